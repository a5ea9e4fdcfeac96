// comphost alone, without the plug-in, renders a project description below
// a folder of its own: what the host itself writes is what a job that
// spreads the same work must write.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "HostHarness.h"
#include "TestFiles.h"

// Renders json's render queue with comphost alone in folder (made here,
// with an empty plug-ins folder); makeFolders(folder) first makes the
// output folders the description names.
inline void renderAloneInHost(const std::string& folder, const std::string& json,
                              const std::function<void(const std::string&)>& makeFolders) {
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  ASSERT_EQ(0, mkdir((folder + "/plugins").c_str(), 0700));
  ASSERT_NO_FATAL_FAILURE(makeFolders(folder));
  ASSERT_TRUE(testhome::writeFile(folder + "/project.json", json));
  pluginhost::HostProcess plain({"--plugins", folder + "/plugins"});
  plain.send("new " + folder + "/project.json\nrender-queue\n");
  ASSERT_TRUE(plain.waitForOutput("render-queue => ok", 300)) << plain.output();
  EXPECT_EQ(0, plain.finish("quit\n"));
}
