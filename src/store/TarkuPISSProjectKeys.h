// Identities of a host project and of a composition in the store.
//
// A project key is the project's folder, "::*::" and its file name; a
// composition key is the project key, "::*::" and the composition's name.
// Store sections are named by the MD5 names of these keys.
#pragma once

#include <string>

#define TARKU_PISS_KEY_SEPARATOR "::*::"

class TarkuPISSProjectKeys {
 public:
  // With folderOnly the path is cut after its last "/" (the "/" stays; a
  // path without "/" becomes empty). Null texts count as empty.
  TarkuPISSProjectKeys(const char* name, const char* path, bool folderOnly);
  // From the project file's full path alone: the name is what follows the
  // last "/" (all of it without one), the folder what precedes it with the
  // "/" (empty without one). A null path counts as empty.
  explicit TarkuPISSProjectKeys(const char* projectFilePath);

  std::string key;   // path + "::*::" + name
  std::string name;  // the project's file name
  std::string path;  // the project's folder
};

// Filled in place by its owner (the project settings record).
class TarkuPISSCompKeys {
 public:
  std::string key;                        // project key + "::*::" + composition name
  std::string name;                       // the composition's name
  TarkuPISSProjectKeys* project = nullptr;  // not owned
};
