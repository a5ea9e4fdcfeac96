// Helpers shared by the project-file tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "RIFXFixture.h"
#include "TestHome.h"

namespace pft {

// Writes bytes into a new file of a fresh folder and returns its path.
inline std::string writeTemp(const std::string& bytes, const std::string& name = "project.aep") {
  const std::string dir = testhome::makeTempDir("pf");
  const std::string path = dir + "/" + name;
  EXPECT_TRUE(testhome::writeFile(path, bytes));
  return path;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Files in a folder (names), to see that no temporary file is left behind.
std::vector<std::string> listFolder(const std::string& dir);

// The log file the tests write.
std::string logPath();

// A byte range [begin, end) of a file.
using Range = std::pair<size_t, size_t>;

// Every byte where a and b differ lies inside one of the allowed ranges, and
// both have the same length.
inline ::testing::AssertionResult onlyChangedIn(const std::string& a, const std::string& b,
                                                const std::vector<Range>& allowed) {
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << "lengths differ: " << a.size() << " vs " << b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    bool ok = false;
    for (const Range& r : allowed) ok = ok || (i >= r.first && i < r.second);
    if (!ok) return ::testing::AssertionFailure() << "unexpected change at offset " << i;
  }
  return ::testing::AssertionSuccess();
}

// The absolute offset of item record `item` / module record (item, module)
// in a fixture file, found by their tags.
inline size_t itemAt(const std::string& file, int item) {
  const size_t at = fx::offsetOf(file, fx::itemTag(item));
  return at == std::string::npos ? at : at - fx::kItemTagAt;
}
inline size_t moduleAt(const std::string& file, int item, int module) {
  const size_t at = fx::offsetOf(file, fx::moduleTag(item, module));
  return at == std::string::npos ? at : at - fx::kModuleTagAt;
}

}  // namespace pft
