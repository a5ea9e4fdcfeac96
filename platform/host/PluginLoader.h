// Finds the plug-in files in the plug-ins folder, loads them, calls each
// one's general entry point once, and records the effects they export.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "HostApiEntry.h"

namespace comphost {

class Host;

struct PluginDescription {
  std::string generalSymbol = AMBREL_GENERAL_ENTRY;
  std::string generalName;
  bool hasEffectLine = false;
  std::string effectSymbol = AMBREL_EFFECT_ENTRY;
  std::string effectName = AMBREL_EFFECT_DEFAULT_NAME;
  std::string effectMatchName = AMBREL_EFFECT_DEFAULT_NAME;
  std::string effectCategory;
};

struct InstalledEffect {
  AEGP_InstalledEffectKey key = 0;
  std::string name;
  std::string matchName;
  std::string category;
  PF_EffectMainFunc entry = nullptr;
  std::string pluginPath;
};

struct LoadedPlugin {
  std::string path;     // POSIX
  std::string hfsPath;  // as handed to the entry point
  void* handle = nullptr;
  AEGP_PluginID id = 0;
  A_Err entryResult = A_Err_NONE;
  bool loaded = false;  // entry point called and returned 0
};

class PluginLoader {
 public:
  explicit PluginLoader(Host& host);

  // The ".so" files below a folder (not inside ".app" folders), sorted.
  static std::vector<std::string> findPluginFiles(const std::string& folder);
  // Reads "<stem>.description" beside a plug-in; false when it is missing.
  // *error is set for a description that exists but cannot be used.
  static bool readDescription(const std::string& pluginPath, PluginDescription* out,
                              std::string* error);

  // Loads every plug-in of the folder; returns how many loaded.
  int loadAll(const std::string& folder);
  // Loads one plug-in file; false when it could not be loaded.
  bool load(const std::string& path);

  const std::vector<std::unique_ptr<LoadedPlugin>>& plugins() const { return plugins_; }
  const std::vector<InstalledEffect>& effects() const { return effects_; }

 private:
  Host& host_;
  std::vector<std::unique_ptr<LoadedPlugin>> plugins_;
  std::vector<InstalledEffect> effects_;
  AEGP_InstalledEffectKey nextEffectKey_;
};

}  // namespace comphost
