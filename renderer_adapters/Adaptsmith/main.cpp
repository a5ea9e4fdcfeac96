// Adaptsmith: adds LightWave rendering to the installed plug-in copies.
//
//   Adaptsmith [FOLDER...]
//
// The plug-in copies are searched inside the host application of the tree
// Adaptsmith is installed in (its "Host.app"; without one, the folder that
// holds Adaptsmith.app) and in every folder given.
#include <sys/stat.h>

#include <string>

#include "AdaptsmithWindows.h"
#include "AppController.h"
#include "MacBundle.h"
#include "MacBundleInfo.h"
#include "ui/App.h"

int main(int argc, char** argv) {
  AdaptsmithSources sources;
  std::string stage = MacStageTreeFolder();
  if (!stage.empty()) {
    struct stat st;
    std::string host = stage + "/Host.app";
    if (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) sources.hostApplications.push_back(host);
  }
  std::string bundle = MacCurrentProcessBundlePath();
  // Outside a host's bundle (the release-8 build's folder), the plug-in
  // copy Adaptsmith lies beside is the one to install into.
  if (sources.hostApplications.empty() && !bundle.empty()) {
    sources.folders.push_back(bundle.substr(0, bundle.rfind('/')));
  }
  for (int i = 1; i < argc; ++i) sources.folders.push_back(argv[i]);
  std::string resources = bundle.empty() ? std::string() : bundle + "/Contents/Resources";

  ui::App app(argv[0], "Adaptsmith", false);
  AdaptsmithWindows windows;
  AppController controller(&windows, resources, sources, MacApplicationsFolder());
  windows.setController(&controller);
  if (!controller.awakeFromNib()) return 1;
  return windows.run();
}
