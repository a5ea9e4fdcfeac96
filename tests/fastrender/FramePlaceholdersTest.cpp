// The placeholder files of a renderer instance, request by request, and the
// size of its shared-memory segment from the setting.
#include <dirent.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "TestHome.h"
#include "Vexo_FramePlaceholders.h"

namespace {

std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

std::string name(int n) {
  char b[64];
  snprintf(b, sizeof b, "Ambrel_%08d.amb", n);
  return b;
}

TEST(FramePlaceholders, EachRequestLeavesThePlaceholdersUpToTheFrameToRender) {
  const std::string folder = testhome::makeTempDir("frames") + "/";
  Vexo_FramePlaceholders p(folder, 100);

  // A first request for the start frame makes none.
  p.first(10, 10);
  EXPECT_TRUE(filesIn(folder).empty());

  // The host writes frame 10 itself; the next request is frame 14.
  testhome::writeFile(folder + name(110), "");
  p.next(10, 14);
  EXPECT_EQ((std::set<std::string>{name(110), name(111), name(112), name(113)}), filesIn(folder));

  // The host writes 14; then frame 15 right after it: the previous frame's
  // file and the last range go, no new placeholder is made.
  testhome::writeFile(folder + name(114), "");
  p.next(14, 15);
  EXPECT_EQ((std::set<std::string>{name(114)}), filesIn(folder));
  EXPECT_EQ(14, p.previousFrame());
  EXPECT_GT(p.rangeFirst(), p.rangeLast());
}

TEST(FramePlaceholders, SegmentSizeFromTheSetting) {
  struct Case {
    bool readable;
    int kilobytes;
    unsigned long bytes;
  };
  const Case cases[] = {{true, 512, 524288}, {true, 3, 524288}, {false, 64, 524288}, {true, 4, 4096},
                        {true, 8100, 8100ul * 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kilobytes);
    EXPECT_EQ(c.bytes, Vexo_frameSegmentSize(c.readable, c.kilobytes));
  }
}

}  // namespace
