// For comphost test plug-ins: their output folder and the "key=value"
// reports they write into it for the test to read.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>
#include <map>
#include <sstream>
#include <string>

#include "AEGP_SuiteHandler.h"
#include "Vexo_Logging.h"

namespace testplugin {

// Takes the output folder from the environment variable and logs the
// plug-in (developer lines too) to <folder>/plugin.log. False, and nothing
// started, when the variable is not set.
inline bool openOutput(const char* variable, std::string* folder) {
  const char* value = getenv(variable);
  if (!value) return false;
  *folder = value;
  setLoggingEnabled(true);
  setDevLoggingEnabled(true);
  initializeVexoLogging((*folder + "/plugin.log").c_str());
  return true;
}

// Adds each name as an enabled item at the bottom of the Composition menu
// and notes its command in commands; stops at the first error.
inline A_Err addCompositionMenuItems(AEGP_SuiteHandler* suites, std::initializer_list<const char*> names,
                                     std::map<AEGP_Command, std::string>* commands) {
  A_Err err = A_Err_NONE;
  for (const char* name : names) {
    AEGP_Command cmd = 0;
    if (!err) err = suites->CommandSuite1()->AEGP_GetUniqueCommand(&cmd);
    if (!err)
      err = suites->CommandSuite1()->AEGP_InsertMenuCommand(cmd, name, AEGP_Menu_COMPOSITION,
                                                            AEGP_MENU_INSERT_AT_BOTTOM);
    if (!err) err = suites->CommandSuite1()->AEGP_EnableCommand(cmd);
    if (!err) (*commands)[cmd] = name;
  }
  return err;
}

// Registers the plug-in's hook for every command (before the host's own)
// and its death hook.
inline A_Err registerCommandAndDeathHooks(AEGP_SuiteHandler* suites, AEGP_PluginID id, AEGP_CommandHook commandHook,
                                          AEGP_DeathHook deathHook) {
  A_Err err = suites->RegisterSuite4()->AEGP_RegisterCommandHook(id, AEGP_HP_BeforeHost, AEGP_Command_ALL,
                                                                 commandHook, nullptr);
  if (!err) err = suites->RegisterSuite4()->AEGP_RegisterDeathHook(id, deathHook, nullptr);
  return err;
}

// "key=value" lines.
class Report {
 public:
  template <class T>
  void add(const std::string& key, const T& value) {
    text_ << key << "=" << value << "\n";
  }

  bool write(const std::string& path) const {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    std::string s = text_.str();
    bool ok = fwrite(s.data(), 1, s.size(), f) == s.size();
    return fclose(f) == 0 && ok;
  }

  // Writes <folder>/<name>-<n>.txt, n counting this plug-in's reports of
  // that name from 1.
  bool writeNumbered(const std::string& folder, const std::string& name) const {
    static std::map<std::string, int> runs;
    return write(folder + "/" + name + "-" + std::to_string(++runs[name]) + ".txt");
  }

 private:
  std::ostringstream text_;
};

}  // namespace testplugin
