// Bundle information and the application database, standing in for the
// bundle and LaunchServices look-ups of the Mac:
//
// - A ".app" folder describes itself in "Contents/Info.plist", an XML
//   property list. The keys read here: "CFBundleExecutable" (the main
//   program in Contents/MacOS), "CFBundleShortVersionString" (the version
//   shown to users) and "CFBundleDocumentTypes" (each entry's
//   "CFBundleTypeExtensions": the file extensions the application opens).
// - The applications this machine knows are the ".app" folders found in the
//   configured application folders ($AMBREL_APPLICATION_DIRS, folders
//   separated by ":", in that order) and then in the stage tree the running
//   program was started from (see MacStageTreeFolder). Folders are searched
//   a few levels deep; a bundle is not searched inside.
#pragma once

#include <string>
#include <vector>

struct MacBundleInfo {
  std::string executable;                  // CFBundleExecutable; empty when not given
  std::string shortVersion;                // CFBundleShortVersionString; empty when not given
  std::vector<std::string> extensions;     // every CFBundleTypeExtensions entry, in file order
  bool hasShortVersion = false;
};

// Reads "<bundle>/Contents/Info.plist". False when the file is missing,
// unreadable, not a regular file or not a well-formed property list.
bool MacReadBundleInfo(const std::string& bundlePath, MacBundleInfo* info);

// The bundle's "CFBundleShortVersionString"; false when it has none.
bool MacBundleShortVersion(const std::string& bundlePath, std::string* version);

// The bundle's main program: Contents/MacOS/<CFBundleExecutable>, or, without
// that key, Contents/MacOS/<bundle name without ".app">. Empty when the
// folder is not a bundle or the program is not there.
std::string MacBundleExecutablePath(const std::string& bundlePath);

// The folders whose applications are known, in look-up order (configured
// folders first, then the stage tree); only folders that exist.
std::vector<std::string> MacApplicationFolders();

// The folder that stands for "/Applications": the first configured
// application folder, else the stage tree's "Applications" folder when the
// program runs from a stage tree, else "/Applications".
std::string MacApplicationsFolder();

// The stage tree the running program lies in: of the folder holding its
// outermost ".app" and the two folders above it, the first that has an
// "Applications" folder (so the programs of the release-8 plug-in folder
// "<tree>/Plug-ins-8/AmbrelPro", which lies outside the host's bundle, share
// the tree of the host's own); without one, the folder holding the
// outermost ".app". Empty when the program runs outside a bundle.
std::string MacStageTreeFolder();

// Every known application bundle, in look-up order, without duplicates.
std::vector<std::string> MacKnownApplications();

// The applications that open files of the extension (compared without
// regard to case, given without a dot), in look-up order: the first one is
// the default application.
std::vector<std::string> MacApplicationsForExtension(const std::string& extension);
