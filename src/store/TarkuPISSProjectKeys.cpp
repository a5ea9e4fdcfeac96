/*
 * Both constructors settle name and path first and join them into key last, so a later change to
 * either field leaves key stale.
 */
#include "TarkuPISSProjectKeys.h"

TarkuPISSProjectKeys::TarkuPISSProjectKeys(const char* projectName, const char* projectPath, bool folderOnly)
    : name(projectName ? projectName : ""), path(projectPath ? projectPath : "") {
  if (folderOnly) {
    size_t slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  }
  key = path + TARKU_PISS_KEY_SEPARATOR + name;
}

TarkuPISSProjectKeys::TarkuPISSProjectKeys(const char* projectFilePath) {
  const std::string full = projectFilePath ? projectFilePath : "";
  const size_t slash = full.rfind('/');
  if (slash == std::string::npos) {
    // path stays empty here, so "a.aep" gives the key "::*::a.aep".
    name = full;
  } else {
    name = full.substr(slash + 1);
    // Keeping the slash matches the folderOnly form: "/p/a.aep" gives "/p/::*::a.aep" either way.
    path = full.substr(0, slash + 1);
  }
  key = path + TARKU_PISS_KEY_SEPARATOR + name;
}
