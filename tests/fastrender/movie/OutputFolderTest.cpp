// The renderer's output folder is emptied only when it lies inside the
// user's private temporary folder (the test's own TMPDIR).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "Vexo_FrameRenderWorker.h"

namespace {

TEST(FrameOutputFolder, OnlyAFolderInsideThePrivateTemporaryFolderMayBeEmptied) {
  const std::string tmp = getenv("TMPDIR");
  mkdir((tmp + "/sub").c_str(), 0700);
  const struct {
    std::string folder;
    bool isPrivate;
  } cases[] = {
      {tmp + "/ambrel-1/", true},       // as the foreground names it (need not exist yet)
      {tmp + "/ambrel-1", true},        // without its separator
      {tmp + "/sub/ambrel-2/", true},   // deeper down
      {tmp + "/", false},               // the temporary folder itself
      {tmp, false},
      {tmp + "/sub/..", false},         // a last part that climbs
      {tmp + "/sub/.", false},
      {tmp + "/../elsewhere/", false},  // a parent outside
      {tmp + "/missing/deeper/", false},
      {"/etc/", false},
      {"/", false},
      {"", false},
      {"relative/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.isPrivate, Vexo_frameOutputFolderIsPrivate(c.folder)) << c.folder;
}

}  // namespace
