// Lists the renderers of the store's Renderers folder the way the plug-in's
// kick-off reads them: overrides first, then every description file in
// listing order. One line per usable description on standard output:
//   <name> <launch path> declared=<declared version> bundle=<bundle version>
// or "<name> none" when none of its executables is there. The log lines go
// to the log file given as the first argument.
#include <stdio.h>

#include <string>
#include <vector>

#include "RenderControlFiles.h"
#include "RenderControlInfo.h"
#include "RendererOverrideMap.h"
#include "Vexo_Logging.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: renderer_scan LOGFILE\n");
    return 2;
  }
  initializeVexoLogging(argv[1]);
  setLoggingEnabled(true);
  setDevLoggingEnabled(true);

  std::string folder = RenderControlFolderPath();
  RendererOverrideMap* overrides = RendererOverrideMap::getInstance();
  vexo_logDev("Scanning directory \"%s\" for render control files.", folder.c_str());
  overrides->load(RenderOverridesFilePath().c_str());
  std::vector<std::string> files;
  if (!listRenderControlFiles(folder.c_str(), &files)) {
    vexo_logError("Warning: Could not open renderers definition directory.");
    return 0;
  }
  for (const std::string& file : files) {
    RenderControlInfo* info = nullptr;
    if (!loadRenderControlFile(file.c_str(), false, &info) || !info) {
      delete info;
      continue;
    }
    vexo_logDev("Installed render controller: %s", info->getName());
    RenderExecutable* exe = info->getExecutable();
    if (!exe) {
      printf("%s none\n", info->getName());
    } else {
      std::string bundle = "1.0";
      RenderControlInfo::getVersionStringForPath(exe->getLaunchPath(), &bundle);
      printf("%s %s declared=%s bundle=%s%s\n", info->getName(), exe->getLaunchPath(), exe->getVersionString(),
             bundle.c_str(), exe->m_fromOverride ? " override" : "");
    }
    delete info;
  }
  cleanupVexoLogging();
  return 0;
}
