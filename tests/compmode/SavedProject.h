// For the compmode tests: a project file as comphost saves it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestComphost.h"
#include "TestHome.h"
#include "TestProcess.h"

namespace compmodetest {

// <folder>/Project.aep as comphost (started with hostArgs) saves it: the
// composition "Shot" of a red solid, queued once with the output modules
// of outputModules (the JSON array's elements).
inline std::string savedShotProject(const std::string& folder, const std::string& outputModules,
                                    const std::vector<std::string>& hostArgs = {}) {
  const std::string work = testhome::makeTempDir("comphost");
  const std::string plugins = testhome::makeTempDir("no-plug-ins");
  const std::string description = work + "/project.json";
  EXPECT_TRUE(testhome::writeFile(description, R"({"items": [
    {"type": "solid", "name": "Red", "width": 16, "height": 16, "color": [1, 0, 0]},
    {"type": "comp", "name": "Shot", "width": 16, "height": 16, "frameRate": 25, "duration": 5,
     "layers": [{"source": "Red"}]}],
  "renderQueue": [{"comp": "Shot", "outputModules": [)" + outputModules + "]}]}"));
  const std::string project = folder + "/Project.aep";
  testhome::ProcessResult r = testhome::runComphostScript(
      COMPHOST_PATH, plugins, work + "/script.txt", "new " + description + "\nsave " + project + "\nquit\n", hostArgs,
      testhome::comphostEnvironment(work), 120);
  EXPECT_EQ(0, r.status) << r.out << r.err;
  return project;
}

}  // namespace compmodetest
