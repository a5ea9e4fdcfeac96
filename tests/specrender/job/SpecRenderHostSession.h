// For the speculative render's in-host tests over a private temporary
// folder on a small file system of its own: the folder mounted (in a
// mount namespace of this test's process, which the host inherits) and the
// user's host started with two background instances, the plug-in trying
// the job every second.
#pragma once

#include <stdlib.h>

#include <string>

#include "HostHarness.h"
#include "SmallTmpfs.h"
#include "TestFiles.h"

namespace specrendertest {

class SpecRenderHostSession : public pluginhost::HostSession {
 protected:
  std::string projectPath() const { return work + "/Project.aep"; }

  // Mounts the small file system over TMPDIR (skip says why it could not
  // be, and nothing else is done), then starts the host, which builds the
  // project of projectJson and saves it at projectPath().
  void startOverSmallTemporaryFolder(const std::string& projectJson, std::string* skip) {
    tmp = getenv("TMPDIR");
    ASSERT_NO_FATAL_FAILURE(testhome::mountSmallTmpfsOver(tmp, skip));
    if (!skip->empty()) return;
    pluginhost::writeSettings({{"ambrel.processes", "2"},
                               {"ambrel.logging", "1"},
                               {"ambrel.pro.spec.evaluation.delayInSeconds", "1"}});
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", projectJson));
    host.reset(new pluginhost::HostProcess({}));
    run("new " + work + "/project.json", 60);
    run("save " + projectPath(), 60);
    run("wait-menu Ambrel - Fast Render enabled 90", 100);
  }

  // The private temporary folder (TMPDIR).
  std::string tmp;
};

}  // namespace specrendertest
