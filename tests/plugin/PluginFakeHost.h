// A small in-process host for the plug-in's controllers: the suites they
// call (Utility, Register, Command, Persistent Data, Project), recording
// what the plug-in asks, and the global hooks the plug-in registers.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "HostApi.h"

namespace fakehost {

struct MenuItem {
  AEGP_Command command = 0;
  std::string name;
  bool enabled = false;
  bool checked = false;
};

struct State {
  // Suites offered beyond the required ones.
  bool release8 = false;
  // Menu and commands.
  std::vector<MenuItem> menu;
  AEGP_Command nextUnique = 10000;
  AEGP_Command failInsertOf = -1;  // AEGP_InsertMenuCommand fails for this number
  AEGP_CommandHook commandHook = nullptr;
  AEGP_UpdateMenuHook updateMenuHook = nullptr;
  AEGP_IdleHook idleHook = nullptr;
  AEGP_DeathHook deathHook = nullptr;
  // Commands issued through AEGP_DoCommand, with the handled flag the hooks
  // left.
  std::vector<std::pair<AEGP_Command, bool>> issued;
  std::atomic<int> idleWakeUps{0};
  // Application preferences.
  double memoryPreference = 60.0;
  A_long multiprocessing = 0;
  // The open project's path; empty: never saved.
  std::string projectPath;
  // The open project's items in project order (item type, name); the
  // active one (-1: none); the paths opened, a project that fails to open.
  std::vector<std::pair<A_long, std::string>> items;
  int activeItem = -1;
  std::vector<std::string> opened;
  std::string failingProject;

  const MenuItem* item(AEGP_Command command) const;
  const MenuItem* item(const std::string& name) const;
};

// The host of the running test; set with install().
State& state();
void install(State* state);
const SPBasicSuite* basicSuite();

// Runs a command the way the host does: every registered hook, before the
// host. Returns the handled flag.
bool dispatch(AEGP_Command command, A_Err* err = nullptr);

}  // namespace fakehost
