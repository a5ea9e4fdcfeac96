/*
 * Joins path, separator and name into one key; null arguments count as empty text.
 */
#include "TarkuPISSProjectKeys.h"

TarkuPISSProjectKeys::TarkuPISSProjectKeys(const char* projectName, const char* projectPath, bool folderOnly)
    : name(projectName ? projectName : ""), path(projectPath ? projectPath : "") {
  if (folderOnly) {
    // With folderOnly, /a/b becomes /a/, and a path without a slash becomes empty.
    size_t slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  }
  key = path + TARKU_PISS_KEY_SEPARATOR + name;
}
