// An application's "Contents/Info.plist" (an XML property list), read as
// the application finder reads it: the program, the version shown to
// users and the document extensions, and through them the look-ups of
// the applications of this machine.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "FuzzSupport.h"
#include "MacBundleInfo.h"

namespace {
std::string g_bundle, g_plist;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  const std::string applications = fuzzsupport::workFolder() + "Applications";
  g_bundle = applications + "/Fuzz.app";
  for (const std::string& folder : {applications, g_bundle, g_bundle + "/Contents", g_bundle + "/Contents/MacOS"})
    mkdir(folder.c_str(), 0700);
  // Programs the property list may name, and the one its name gives.
  for (const char* program : {"Fuzz", "ScreamerNet", "c4d"}) {
    const std::string path = g_bundle + "/Contents/MacOS/" + program;
    fuzzsupport::writeFile(path, reinterpret_cast<const uint8_t*>("#!/bin/sh\n"), 10);
  }
  g_plist = g_bundle + "/Contents/Info.plist";
  setenv("AMBREL_APPLICATION_DIRS", applications.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzzsupport::writeFile(g_plist, data, size)) abort();
  MacBundleInfo info;
  MacReadBundleInfo(g_bundle, &info);
  std::string version;
  MacBundleShortVersion(g_bundle, &version);
  // The program is always a file of the bundle's own Contents/MacOS.
  const std::string program = MacBundleExecutablePath(g_bundle);
  const std::string inside = g_bundle + "/Contents/MacOS/";
  if (!program.empty() &&
      (program.compare(0, inside.size(), inside) != 0 || program.find('/', inside.size()) != std::string::npos))
    abort();
  for (const std::string& extension : info.extensions) MacApplicationsForExtension(extension);
  MacApplicationsForExtension("lws");
  return 0;
}
