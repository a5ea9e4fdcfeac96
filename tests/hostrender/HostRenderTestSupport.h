// Shared pieces of the rendering tests: a window-less host with a project
// built from a description text, frames rendered through the host, the test
// plug-in loaded into the test's own process, and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HostTestSupport.h"

namespace hrtest {

using hosttest::HostUnderTest;

std::string dataPath(const std::string& name);

// A started window-less host; padding: the platform worlds' extra row bytes.
std::unique_ptr<HostUnderTest> makeHost(comphost::Release release = comphost::Release::R7_0_1,
                                        size_t padding = 16);
// Replaces the host's project by one built from a description; relative
// paths are taken against folder. Fails the test on error.
bool build(HostUnderTest& h, const std::string& json, const std::string& folder = "");

comphost::Item* item(HostUnderTest& h, const std::string& name);

// One frame of an item rendered by the host into a frame of that type.
comphost::BufferPtr renderFrame(HostUnderTest& h, const std::string& itemName, long frame, A_long worldType,
                                AEGP_DownsampleFactor ds = {1, 1});
// The compact bytes of a frame (row padding left out).
std::string compactBytes(const comphost::PixelBuffer& b);
// Two byte strings compared without printing them: where they first differ.
::testing::AssertionResult sameBytes(const std::string& a, const std::string& b);
// One pixel of an 8-bit frame: alpha, red, green, blue.
std::vector<int> pixel8(const comphost::PixelBuffer& b, A_long x, A_long y);
// The same checksum the test plug-in computes of the frames it is given.
uint32_t checksum(const comphost::PixelBuffer& b);

// The test plug-in, loaded by the host from its plug-ins folder and reached
// in this process through its exported functions.
struct TestPlugin {
  bool loaded = false;
  std::string soPath;
  const char* (*log)() = nullptr;
  void (*reset)() = nullptr;
  void (*set)(const char* key, long value) = nullptr;
  std::vector<std::string> lines(const std::string& prefix) const;
};
// Puts the plug-in (with its description file) into folder.
void installPlugin(const std::string& folder);
TestPlugin loadPlugin(HostUnderTest& h);

std::vector<std::string> listFolder(const std::string& folder);
long fileSize(const std::string& path);

}  // namespace hrtest
