#include "RenderControlFiles.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <tinyxml.h>

#include "MacXmlFiles.h"
#include "RenderControlInfo.h"
#include "TarkuPISSCommon.h"
#include "Vexo_Logging.h"

namespace {
const size_t kMaxXmlFileBytes = 16 * 1024 * 1024;
}

std::string RenderControlFolderPath() {
  std::string root = PISSStoreRootPath();
  if (root.empty()) return root;
  std::string folder = root + AMBRELPRO_STORE_RENDERERS_FOLDER;
  folder.pop_back();  // without its trailing "/"
  return folder;
}

std::string RenderOverridesFilePath() {
  std::string folder = RenderControlFolderPath();
  return folder.empty() ? folder : folder + "/" RENDER_CONTROL_OVERRIDES_FILE;
}

bool isRenderControlFileEntry(const char* folder, const char* name) {
  if (!folder || !name) return false;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  size_t n = strlen(name);
  if (n <= 4) return false;
  if (strcasecmp(name, RENDER_CONTROL_OVERRIDES_FILE) == 0) return false;
  if (strcmp(name + n - 4, ".xml") != 0) return false;
  std::string full = std::string(folder) + "/" + name;
  struct stat st;
  if (stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  return true;
}

bool listRenderControlFiles(const char* folder, std::vector<std::string>* paths) {
  if (!folder) return false;
  DIR* d = opendir(folder);
  if (!d) return false;
  while (struct dirent* e = readdir(d)) {
    if (isRenderControlFileEntry(folder, e->d_name) && paths) paths->push_back(std::string(folder) + "/" + e->d_name);
  }
  closedir(d);
  return true;
}

bool loadXmlFileSafely(const char* path, TiXmlDocument* doc) {
  if (!path || !MacLoadXmlFile(path, doc, kMaxXmlFileBytes)) return false;
  doc->SetValue(path);  // the file's name, as TinyXML's own loader keeps it
  return true;
}

bool loadRenderControlFile(const char* path, bool ignoreOverrides, RenderControlInfo** info,
                           const std::function<void(const TiXmlElement*, RenderControlInfo*)>& withRenderer,
                           RenderDescriptionRefusal* refusal) {
  if (info) *info = nullptr;
  if (refusal) *refusal = RenderDescriptionRefusal();
  bool ok = false;
  if (path) {
    vexo_log("Loading %s render control file ", path);
    TiXmlDocument doc;
    if (!loadXmlFileSafely(path, &doc)) {
      vexo_logError("Could not load render control file: %s", path);
    } else if (TiXmlElement* renderer = doc.FirstChildElement("renderer")) {
      RenderControlInfo* built = RenderControlInfo::controlInfoFromElement(renderer, ignoreOverrides, refusal);
      if (built && withRenderer) withRenderer(renderer, built);
      if (info) *info = built;
      else delete built;
      ok = true;
    } else {
      vexo_logError("Render control file %s is invalid - renderer tag is missing.", path);
    }
  }
  if (ok) vexo_log("Render control file succesfully loaded.");
  else vexo_logError("RenderController: Error parsing file.");
  return ok;
}
