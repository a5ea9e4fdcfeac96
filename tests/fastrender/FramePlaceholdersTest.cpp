// The placeholder files of a renderer instance, request by request, and the
// size of its shared-memory segment from the setting.
#include <dirent.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "TestHome.h"
#include "Vexo_FramePlaceholders.h"
#include "Vexo_FrameRenderWorker.h"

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

TEST(FramePlaceholders, TheLastPlaceholdersRunToTheEndFrameAndGoWithTheNextRequest) {
  const std::string folder = testhome::makeTempDir("frames") + "/";
  Vexo_FramePlaceholders p(folder, 1);
  p.first(0, 2);
  testhome::writeFile(folder + name(3), "");  // the host writes frame 2
  // From the current frame 2 to the end frame 5: every frame still ahead
  // has a placeholder, so the host skips them all.
  p.last(2, 5);
  EXPECT_EQ((std::set<std::string>{name(1), name(2), name(3), name(4), name(5), name(6)}), filesIn(folder));
  EXPECT_EQ(0, p.rangeFirst());
  EXPECT_EQ(5, p.rangeLast());
  // A later request removes them with the rest of the range.
  p.next(2, 4);
  EXPECT_EQ((std::set<std::string>{name(4)}), filesIn(folder));
  // A helper for a frame's result holds nothing and changes nothing.
  { FrameResultHelper helper; }
  EXPECT_EQ((std::set<std::string>{name(4)}), filesIn(folder));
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
