// Adaptsmith: adds LightWave rendering to the installed plug-in copies.
//
//   Adaptsmith [FOLDER...]
//
// The plug-in copies are searched inside the host application of the tree
// Adaptsmith is installed in when Adaptsmith lies inside it (its
// "Host.app"); otherwise (the release-8 build's folder, which lies beside
// the host) in the folder that holds Adaptsmith.app; and in every folder
// given.
#include <sys/stat.h>

#include <string>

#include "AdaptsmithWindows.h"
#include "AppController.h"
#include "MacBundle.h"
#include "MacBundleInfo.h"
#include "VexoProgramUsage.h"
#include "ui/App.h"

namespace {

const char kUsage[] =
    "usage: Adaptsmith [FOLDER...]\n"
    "  installs the LightWave adapter into the plug-in copy Adaptsmith is staged with and\n"
    "  into the first plug-in copy found in each FOLDER, the LightWave description and its\n"
    "  icon into the store's Renderers folder, and records where ScreamerNet lies\n";

}  // namespace

int main(int argc, char** argv) {
  const int answered = vexoAnswerUsage(argc, argv, "Adaptsmith", kUsage, {});
  if (answered >= 0) return answered;
  AdaptsmithSources sources;
  const std::string bundle = MacCurrentProcessBundlePath();
  const std::string stage = MacStageTreeFolder();
  if (!stage.empty() && !bundle.empty()) {
    struct stat st;
    const std::string host = stage + "/Host.app";
    if (bundle.compare(0, host.size() + 1, host + "/") == 0 && stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      sources.hostApplications.push_back(host);
  }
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
