// The outline of a project file's render queue (its items' statuses and
// output paths) and its comparison with the host's: what tells the file
// that holds the host's project from another project.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RIFFChunk.h"
#include "RIFXFixture.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "Vexo_RIFXQueueOutline.h"

namespace {

// The host's outline of a file's queue: its paths in the host's HFS form.
Vexo_RIFXQueueOutline asTheHostGivesIt(const Vexo_RIFXQueueOutline& file) {
  Vexo_RIFXQueueOutline host = file;
  for (Vexo_RIFXQueueOutline::Item& item : host.items)
    for (std::string& path : item.outputPaths) path = "Macintosh HD" + std::string(path);
  for (Vexo_RIFXQueueOutline::Item& item : host.items)
    for (std::string& path : item.outputPaths)
      for (char& c : path)
        if (c == '/') c = ':';
  return host;
}

TEST(QueueOutline, IsReadFromEitherReleasesRecords) {
  const std::string dir = testhome::makeTempDir("outline");
  for (size_t size : {size_t(652), size_t(708)}) {
    SCOPED_TRACE(size);
    fx::Project p;
    p.items = {fx::makeItem(0, 1, size), fx::makeItem(1, 2, size)};
    const std::string path = dir + "/p" + std::to_string(size) + ".aep";
    ASSERT_TRUE(testhome::writeFile(path, fx::project(p)));
    // Read as the running host's release says, or as the other one.
    for (int hostVersion : {7, 8}) {
      const Vexo_RIFXQueueOutline o = Vexo_ReadRIFXQueueOutline(path.c_str(), hostVersion);
      ASSERT_EQ(2u, o.items.size());
      EXPECT_EQ(2, o.items[0].status);
      EXPECT_EQ(std::vector<std::string>{"/out/item0_0_[####].png"}, o.items[0].outputPaths);
      EXPECT_EQ((std::vector<std::string>{"/out/item1_0_[####].png", "/out/item1_1_[####].png"}),
                o.items[1].outputPaths);
    }
  }
  // A queue of no items is read as such.
  fx::Project empty;
  ASSERT_TRUE(testhome::writeFile(dir + "/empty.aep", fx::project(empty)));
  EXPECT_EQ(0u, Vexo_ReadRIFXQueueOutline((dir + "/empty.aep").c_str(), 7).items.size());
  // A file that is no project, or holds no render queue, is not read.
  for (const std::string& text : {std::string("not a project at all"), fx::rifx("Egg!", {fx::chunk("head", "abc")})}) {
    ASSERT_TRUE(testhome::writeFile(dir + "/none.aep", text));
    EXPECT_THROW(Vexo_ReadRIFXQueueOutline((dir + "/none.aep").c_str(), 7), RIFF::Exception);
  }
}

TEST(QueueOutline, TheFirstDifferenceTellsAnotherProject) {
  fx::Project p;
  p.items = {fx::makeItem(0, 1, 652), fx::makeItem(1, 2, 652)};
  const std::string path = testhome::makeTempDir("outline") + "/p.aep";
  ASSERT_TRUE(testhome::writeFile(path, fx::project(p)));
  const Vexo_RIFXQueueOutline file = Vexo_ReadRIFXQueueOutline(path.c_str(), 7);
  struct Case {
    const char* what;
    std::function<void(Vexo_RIFXQueueOutline*)> change;  // of the host's outline
    std::string difference;                              // empty: the same project
  };
  const std::vector<Case> cases = {
      {"the same queue", [](Vexo_RIFXQueueOutline*) {}, ""},
      {"an item more", [](Vexo_RIFXQueueOutline* h) { h->items.push_back(h->items.back()); },
       "the host's render queue has 3 items, the file's 2"},
      {"another status", [](Vexo_RIFXQueueOutline* h) { h->items[1].status = 6; },
       "render item 2 has status 6 in the host, 2 in the file"},
      {"a module fewer", [](Vexo_RIFXQueueOutline* h) { h->items[1].outputPaths.pop_back(); },
       "render item 2 has 1 output modules in the host, 2 in the file"},
      {"another output path",
       [](Vexo_RIFXQueueOutline* h) { h->items[0].outputPaths[0] = "Macintosh HD:out:other_[####].png"; },
       "output module 1 of render item 1 writes \"Macintosh HD:out:other_[####].png\" in the host, "
       "\"/out/item0_0_[####].png\" in the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vexo_RIFXQueueOutline host = asTheHostGivesIt(file);
    c.change(&host);
    std::string why;
    EXPECT_EQ(c.difference.empty(), Vexo_SameRIFXQueueOutline(host, file, &why)) << why;
    EXPECT_EQ(c.difference, why);
  }
}

}  // namespace
