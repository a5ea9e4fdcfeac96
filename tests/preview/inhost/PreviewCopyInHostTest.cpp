// The Fast Preview's copy of the project in real processes: the user's host
// with the plug-in and two background instances that render every frame.
// The copy the instances open is the host's own save of what it holds,
// whatever the file at the project's path holds by then; a copy the host
// cannot save is told with its folder and the system's reason.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include "HostHarness.h"
#include "PreviewFixtures.h"
#include "SmallTmpfs.h"
#include "TestFiles.h"

namespace {

using namespace pluginhost;
using namespace previewfixtures;

const int kFrames = 20;

// The noise solid "Grain" of that colour as the only layer of "Main".
std::string projectJson(const std::string& color) { return grainProjectJson(color, kFrames); }

class PreviewCopy : public PreviewSession {
 protected:
  PreviewCopy() : PreviewSession(projectJson("[1, 1, 1]")) {}
  std::string project() const { return work + "/Project.aep"; }
};

// The host holds its saved project, clean; then the file at its path is
// overwritten in place with another project (the same composition, the
// solid of another colour). The Fast Preview's instances render what the
// host holds: every frame in the host's cache equals the host's own render
// of its project, none the other project's. The file at the path stays as
// it was put there, and the preview's copy is the user's alone.
TEST_F(PreviewCopy, TheInstancesRenderTheProjectTheHostHoldsNotTheFileAtItsPath) {
  ASSERT_TRUE(testhome::writeFile(work + "/other.json", projectJson("[1, 0.3, 0]")));
  std::map<int, std::string> otherSums;
  {
    // A host without the plug-in saves the other project and renders it.
    HostProcess maker({"--plugins", testhome::makeTempDir("noplugins")});
    ASSERT_EQ(0, maker.finish("new " + work + "/other.json\nsave " + work + "/Other.aep\nram-preview\ncache-sums\n"
                              "quit\n"))
        << maker.output();
    otherSums = sumsIn(maker.output());
    ASSERT_EQ(size_t(kFrames), otherSums.size()) << maker.output();
  }
  const std::string other = testhome::readFile(work + "/Other.aep");
  ASSERT_FALSE(other.empty());

  startHost(project());
  {
    const int fd = open(project().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ssize_t(other.size()), write(fd, other.data(), other.size()));
    close(fd);
  }
  ASSERT_NO_FATAL_FAILURE(previewInTheInstances(kFrames));
  const std::map<int, std::string> previewed = cacheSums();
  EXPECT_EQ(size_t(kFrames), previewed.size()) << host->output();

  // What the host renders alone, every cached frame purged first.
  run("command 2372", 60);
  const size_t from = host->output().size();
  run("ram-preview", 300);
  EXPECT_NE(std::string::npos, host->output().find(std::to_string(kFrames) + " frames of \"Main\", 0 from the cache, " +
                                                   std::to_string(kFrames) + " rendered",
                                                   from))
      << host->output().substr(from);
  const std::map<int, std::string> alone = cacheSums();
  ASSERT_EQ(size_t(kFrames), alone.size()) << host->output();
  EXPECT_EQ(alone, previewed);
  for (const auto& f : alone) EXPECT_NE(otherSums[f.first], f.second) << "frame " << f.first;

  EXPECT_TRUE(testhome::readFile(project()) == other) << "the file at the project's path changed";
  struct stat st;
  ASSERT_EQ(0, stat((std::string(getenv("TMPDIR")) + "/.__AProP.aep").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// The private temporary folder on a small file system of its own, full to
// its last block: the host cannot save the preview's copy there. The user
// reads the folder and the system's reason in an alert (the event history
// lives in that folder), and nothing is rendered or played.
TEST_F(PreviewCopy, ACopyTheFullTemporaryFolderCannotTakeIsToldByTheFolderAndTheSystemsReason) {
  const std::string tmp = getenv("TMPDIR");
  std::string skip;
  ASSERT_NO_FATAL_FAILURE(testhome::mountSmallTmpfsOver(tmp, &skip));
  if (!skip.empty()) GTEST_SKIP() << skip;
  startHost(project());
  const std::string saved = testhome::readFile(project());
  const std::string told =
      "Ambrel Pro cannot perform a Fast Preview because the copy of the project that the background instances "
      "preview could not be saved in the folder \"" + tmp + "\" (No space left on device).";
  ASSERT_NO_FATAL_FAILURE(testhome::fillToTheLastBlock(tmp + "/filler"));
  addAnswers("host | Ambrel Pro ~ cannot perform a Fast Preview | press=OK\n");
  host->send("menu " + kFastPreview + "\n");
  EXPECT_TRUE(waitUntil([&] { return recordCount(told) >= 1; }, 120)) << testhome::readFile(record) << fgLogTail();
  ASSERT_TRUE(host->waitForOutput("menu " + kFastPreview + " => ", 120)) << host->output();
  unlink((tmp + "/filler").c_str());
  EXPECT_EQ(1u, recordCount(told)) << testhome::readFile(record);
  EXPECT_EQ(std::string::npos, host->output().find("checkin Main frame")) << host->output();
  EXPECT_EQ(std::string::npos, host->output().find("playback 22")) << host->output();
  EXPECT_TRUE(testhome::readFile(project()) == saved) << "the project file changed";
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

}  // namespace
