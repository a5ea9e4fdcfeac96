// The Fast Preview of a project whose file is gone, in real processes: the
// user's host with the plug-in and two background instances. The host still
// holds the project, so the preview renders what it holds, as for a file
// that is there; the frames it caches carry no project file date.
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include "HostHarness.h"
#include "PreviewFixtures.h"
#include "TestFiles.h"

namespace {

using namespace pluginhost;
using namespace previewfixtures;

const int kFrames = 12;

class PreviewRemovedProject : public PreviewSession {
 protected:
  PreviewRemovedProject() : PreviewSession(grainProjectJson("[0.2, 0.6, 1]", kFrames)) {}
};

// The project is saved, clean, and its file is then removed. The Fast
// Preview renders every frame in the instances (none fails, no alert), and
// what it cached equals the host's own render of the project it holds. The
// file stays gone: the preview never writes at the project's path.
TEST_F(PreviewRemovedProject, TheProjectTheHostHoldsIsPreviewedWhenItsFileIsGone) {
  const std::string project = work + "/Gone.aep";
  startHost(project);
  ASSERT_EQ(0, unlink(project.c_str()));

  ASSERT_NO_FATAL_FAILURE(previewInTheInstances(kFrames));
  EXPECT_GE(logCount("its cached frames carry no project file date"), 1u) << fgLogTail();
  EXPECT_EQ(0u, logCount("Unable to determine the active project file last modified timestamp")) << fgLogTail();
  EXPECT_EQ(0u, recordCount("cannot perform a Fast Preview")) << testhome::readFile(record);
  const std::map<int, std::string> previewed = cacheSums();
  EXPECT_EQ(size_t(kFrames), previewed.size()) << host->output();

  // What the host renders alone, every cached frame purged first.
  run("command 2372", 60);
  run("ram-preview", 300);
  const std::map<int, std::string> alone = cacheSums();
  ASSERT_EQ(size_t(kFrames), alone.size()) << host->output();
  EXPECT_EQ(alone, previewed);
  EXPECT_NE(0, access(project.c_str(), F_OK)) << "a file appeared at the project's path";
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

}  // namespace
