// The rewrite of the render-item records in instance 0's project copy.
#include <dirent.h>
#include <gtest/gtest.h>

#include "../projectfile/ProjectFileTestUtil.h"
#include "../projectfile/RIFXFixture.h"
#include "TarkuSpecRenderBackgroundWorker.h"

namespace {

using pft::Range;

// Skips names that begin with a dot, which drops the "." and ".." entries. A folder that cannot be
// opened counts as 0.
size_t entries(const std::string& dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

Range field(size_t base, size_t at, size_t n) { return Range(base + at, base + at + n); }

// Three records give index 1 a neighbour on both sides, so a write to the wrong record shows up,
// and make 3 the first index past the end.
fx::Project threeItems() {
  fx::Project p;
  for (int i = 0; i < 3; ++i) p.items.push_back(fx::makeItem(i, 1, 652));
  return p;
}

}  // namespace

TEST(SpecRenderCopyRewrite, OnlyTheChosenItemChanges) {
  for (bool proxy : {false, true}) {
    SCOPED_TRACE(proxy ? "precomposition proxy" : "speculative render");
    const std::string src = fx::project(threeItems());
    const std::string srcPath = pft::writeTemp(src);
    const std::string dstPath = testhome::makeTempDir("sr") + "/copy.aep";
    TarkuSpecRenderRIFXHelper helper(proxy);
    ASSERT_TRUE(helper.rewrite(srcPath.c_str(), dstPath.c_str(), 1));
    const std::string copy = testhome::readFile(dstPath);
    // The offset is found in the source but also used on the copy, which holds because the rewrite
    // must leave everything outside the allowed ranges as it was.
    const size_t chosen = pft::itemAt(src, 1);
    // Both modes may touch the fields at 82 and 430 of the chosen record; the one at 418 may
    // change for a proxy alone, and otherwise must keep the source's value.
    std::vector<Range> allowed = {field(chosen, 82, 4), field(chosen, 430, 4)};
    if (proxy) allowed.push_back(field(chosen, 418, 4));
    EXPECT_TRUE(pft::onlyChangedIn(src, copy, allowed));
    EXPECT_EQ(1u, fx::get32(copy, chosen + 82));
    EXPECT_EQ(0u, fx::get32(copy, chosen + 430));
    if (proxy) {
      EXPECT_EQ(0u, fx::get32(copy, chosen + 418));
    } else {
      EXPECT_EQ(fx::get32(src, chosen + 418), fx::get32(copy, chosen + 418));
    }
  }
}

TEST(SpecRenderCopyRewrite, MalformedSectionsAndMissingItemsWriteNothing) {
  const std::string good = fx::project(threeItems());
  // The item count announces more records than the record chunk holds.
  std::string overCount = good;
  // The search must succeed before the replace below, which would throw on npos.
  const size_t at = fx::offsetOf(good, fx::lhd3(3));
  ASSERT_NE(std::string::npos, at);
  overCount.replace(at, fx::lhd3(3).size(), fx::lhd3(1000000));
  struct Case {
    const char* what;
    std::string file;
    // The first case asks for index 0, which the intact file has, so its refusal can come only
    // from the inflated count.
    int index;
  } cases[] = {{"count beyond its chunk", overCount, 0}, {"no such item", good, 3}, {"negative index", good, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string srcPath = pft::writeTemp(c.file);
    const std::string dir = testhome::makeTempDir("sr");
    const std::string dstPath = dir + "/copy.aep";
    // The destination exists beforehand, so a failed rewrite that truncated or replaced it would
    // be noticed.
    ASSERT_TRUE(testhome::writeFile(dstPath, "before"));
    TarkuSpecRenderRIFXHelper helper(false);
    EXPECT_FALSE(helper.rewrite(srcPath.c_str(), dstPath.c_str(), c.index));
    EXPECT_EQ("before", testhome::readFile(dstPath));
    EXPECT_EQ(1u, entries(dir));  // no temporary file left
  }
  TarkuSpecRenderRIFXHelper helper(false);
  // A source that cannot be read is also reported as false.
  EXPECT_FALSE(helper.rewrite("/nonexistent/file.aep", (testhome::makeTempDir("sr") + "/x.aep").c_str(), 0));
}
