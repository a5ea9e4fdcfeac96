// The path of one frame of an image-sequence pattern, which the proxy job
// imports as the first file of the rendered sequence.
#include <gtest/gtest.h>

#include <string>

#include "Tarku2_SpecProxyJob.h"

namespace {

struct Case {
  const char* pattern;
  long frame;
  int size;
  const char* expected;
};

TEST(ConvertOutputPath, ReplacesTheBracketsByTheZeroPaddedFrame) {
  const std::string longName(100, 'x');
  const Case cases[] = {
      {"/out/Pre_[#####].png", 12, 1024, "/out/Pre_00012.png"},
      // A number with more digits than the brackets hold keeps its leading ones.
      {"/out/Pre_[#####].png", 123456, 1024, "/out/Pre_12345.png"},
      {"/out/[########].psd", 0, 1024, "/out/00000000.psd"},
      {"/out/[#].png", 7, 1024, "/out/7.png"},
      // The first "[" and the last "]" delimit the field.
      {"/o[u]t/a_[##].png", 3, 1024, "/o000000003.png"},
      {"/out/a[].png", 5, 1024, "/out/a.png"},
      // Without both brackets, or with them the wrong way round: unchanged.
      {"/out/movie.mov", 3, 1024, "/out/movie.mov"},
      {"/out/a[##.png", 3, 1024, "/out/a[##.png"},
      {"/out/a##].png", 3, 1024, "/out/a##].png"},
      {"/out/a]##[.png", 3, 1024, "/out/a]##[.png"},
      // At most size - 2 characters.
      {"/out/[##].png", 4, 8, "/out/0"},
  };
  for (const Case& c : cases) {
    char out[1024];
    convertOutputPath(c.pattern, c.frame, out, c.size);
    EXPECT_EQ(std::string(c.expected), out) << c.pattern << " frame " << c.frame;
  }
}

TEST(ConvertOutputPath, WideFieldsAreFilledWholeWithLeadingZeros) {
  const std::string field(80, '#');
  char out[1024];
  convertOutputPath(("/out/[" + field + "].png").c_str(), 42, out, sizeof out);
  EXPECT_EQ("/out/" + std::string(78, '0') + "42.png", out);
}

}  // namespace
