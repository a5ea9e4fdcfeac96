// Entry point of every test program: gives the process a private home.
// With --ambrel-case-files=PATH it writes instead, one line per case,
// "Suite.Case FILE" (the file the case is declared in) into PATH and runs
// nothing: the build labels each case by its file (cmake/AmbrelTesting.cmake).
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "TestHome.h"

namespace {

const char kCaseFiles[] = "--ambrel-case-files=";

int writeCaseFiles(const char* path) {
  std::string text;
  const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
  for (int s = 0; s < all.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *all.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo& info = *suite.GetTestInfo(t);
      text += std::string(suite.name()) + "." + info.name() + " " + info.file() + "\n";
    }
  }
  FILE* f = fopen(path, "we");
  const bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f && fclose(f) != 0) return 1;
  if (!ok) fprintf(stderr, "cannot write the cases' files into %s\n", path);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], kCaseFiles, sizeof kCaseFiles - 1) == 0) return writeCaseFiles(argv[i] + sizeof kCaseFiles - 1);
  testhome::setUp();
  int rc = RUN_ALL_TESTS();
  testhome::tearDown();
  return rc;
}
