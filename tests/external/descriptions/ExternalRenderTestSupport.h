// Fixture helpers: application bundles with an Info.plist, description files.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "TestHome.h"

namespace extrender {

// Builds macOS application bundles on disk for tests: makeBundle lays out the directories, writes
// the Info.plist text that plist assembles, and has writeFileMode put a runnable stub under the
// name the plist gives as executable.
inline std::string plist(const std::string& executable, const std::string& version,
                         const std::vector<std::string>& extensions) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  // An empty executable or version leaves its key out altogether, so a test can describe a bundle
  // that lacks it.
  if (!executable.empty()) s += "<key>CFBundleExecutable</key><string>" + executable + "</string>\n";
  if (!version.empty()) s += "<key>CFBundleShortVersionString</key><string>" + version + "</string>\n";
  s += "<key>CFBundleDocumentTypes</key><array><dict><key>CFBundleTypeExtensions</key><array>";
  for (const std::string& e : extensions) s += "<string>" + e + "</string>";
  s += "</array></dict></array>\n</dict>\n</plist>\n";
  return s;
}

// Writes a file and gives it the mode.
inline bool writeFileMode(const std::string& path, const std::string& text, mode_t mode) {
  if (!testhome::writeFile(path, text)) return false;
  // chmod sets the mode exactly, as the umask applies only when a file is created.
  return chmod(path.c_str(), mode) == 0;
}

// "<folder>/<name>.app" with Contents/Info.plist and Contents/MacOS/<exe>
// (an executable script); returns the bundle's path.
inline std::string makeBundle(const std::string& folder, const std::string& name, const std::string& exe,
                              const std::string& version, const std::vector<std::string>& extensions) {
  std::string bundle = folder + "/" + name + ".app";
  // Parents come first, since mkdir makes one level at a time; a folder left by an earlier call
  // merely fails with EEXIST, so several bundles can share it.
  mkdir(folder.c_str(), 0755);
  mkdir(bundle.c_str(), 0755);
  mkdir((bundle + "/Contents").c_str(), 0755);
  mkdir((bundle + "/Contents/MacOS").c_str(), 0755);
  testhome::writeFile(bundle + "/Contents/Info.plist", plist(exe, version, extensions));
  // With an empty exe, Contents/MacOS stays empty, matching the plist without its executable key.
  if (!exe.empty()) writeFileMode(bundle + "/Contents/MacOS/" + exe, "#!/bin/sh\nexit 0\n", 0755);
  return bundle;
}

}  // namespace extrender
