/*
 * Plays the host application for a plug-in under test. A test installs a State and passes
 * basicSuite() to the plug-in, whose acquire call then hands out function tables by suite name and
 * version. Functions in those tables either give fixed answers or work on the installed State,
 * reading settings from it and recording hooks, menu items, opened projects and issued commands.
 * dispatch() closes the loop by sending a command back into the plug-in through the recorded hook.
 * Only a bare pointer to the State is kept, so it must be installed before the calls that use it
 * and outlive them.
 */
#include "PluginFakeHost.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "VexoPlugin.h"

// The hooks the plug-in's entry point file defines; the controllers register
// them with the host.
extern "C" A_Err vexo_UpdateMenuHook(AEGP_GlobalRefcon, AEGP_UpdateMenuRefcon, AEGP_WindowType) {
  // With no plug-in present the hook reports success, so a late call from the host does nothing.
  return plugin ? plugin->updateMenuHook() : A_Err_NONE;
}

extern "C" A_Err vexo_CommandHook(AEGP_GlobalRefcon, AEGP_CommandRefcon, AEGP_Command command, AEGP_HookPriority,
                                  A_Boolean alreadyHandled, A_Boolean* handled) {
  // Returning here leaves *handled as the caller set it; dispatch() starts it at 0, so a command
  // without a plug-in counts as unhandled.
  if (alreadyHandled || !plugin) return A_Err_NONE;
  return plugin->invokeCommandHook(command, handled);
}

namespace fakehost {
namespace {

// Not owned. The suite functions take no context argument for the fake, so they reach the current
// test's State through this pointer.
State* g_state = nullptr;

// insertMenuCommand uses a null result to detect duplicates, while the enable, disable and check
// functions turn it into A_Err_PARAMETER.
MenuItem* mutableItem(AEGP_Command command) {
  for (MenuItem& m : g_state->menu)
    if (m.command == command) return &m;
  return nullptr;
}

// ---- Utility ----
A_Err getSuppressInteractiveUI(A_Boolean* suppressed) {
  *suppressed = 0;
  return A_Err_NONE;
}
A_Err reportInfo(AEGP_PluginID, const A_char*) { return A_Err_NONE; }
A_Err startQuietErrors(AEGP_ErrReportState*) { return A_Err_NONE; }
// The id is the same for every caller, which does no harm here because the other functions ignore
// the plug-in id they receive.
A_Err registerWithAEGP(AEGP_GlobalRefcon, const A_char*, AEGP_PluginID* id) {
  *id = 77;
  return A_Err_NONE;
}
A_Err getMainHWND(AEGP_PlatformWindowRef* window) {
  *window = nullptr;
  return A_Err_NONE;
}
A_Err causeIdle() {
  // Only counts the request. The idle hook is not run from here, so idle work happens only when
  // something calls the stored hook.
  ++g_state->idleWakeUps;
  return A_Err_NONE;
}

// ---- Register ----
A_Err registerIdleHook(AEGP_PluginID, AEGP_IdleHook fn, AEGP_IdleRefcon) {
  g_state->idleHook = fn;
  return A_Err_NONE;
}
A_Err registerDeathHook(AEGP_PluginID, AEGP_DeathHook fn, AEGP_DeathRefcon) {
  g_state->deathHook = fn;
  return A_Err_NONE;
}
A_Err registerCommandHook(AEGP_PluginID, AEGP_HookPriority priority, AEGP_Command command, AEGP_CommandHook fn,
                          AEGP_CommandRefcon) {
  // dispatch() calls the hook with before-host priority for whatever command it is given, so a
  // registration for anything narrower or later is refused. One hook is kept, and a second
  // registration replaces the first.
  if (priority != AEGP_HP_BeforeHost || command != AEGP_Command_ALL) return A_Err_PARAMETER;
  g_state->commandHook = fn;
  return A_Err_NONE;
}
A_Err registerUpdateMenuHook(AEGP_PluginID, AEGP_UpdateMenuHook fn, AEGP_UpdateMenuRefcon) {
  g_state->updateMenuHook = fn;
  return A_Err_NONE;
}
A_Err registerIO(AEGP_PluginID, void*, const AEIO_ModuleInfo*, const AEIO_FunctionBlock2*) { return A_Err_NONE; }

// ---- Command ----
A_Err getUniqueCommand(AEGP_Command* command) {
  *command = g_state->nextUnique++;
  return A_Err_NONE;
}
A_Err insertMenuCommand(AEGP_Command command, const A_char* name, AEGP_MenuID menu, A_long after) {
  // Simulated failure comes before the argument checks and adds nothing to the menu, so a later
  // lookup of this command finds no item.
  if (command == g_state->failInsertOf) return A_Err_GENERIC;
  if (menu != AEGP_Menu_COMPOSITION || after != AEGP_MENU_INSERT_AT_BOTTOM || mutableItem(command))
    return A_Err_PARAMETER;
  MenuItem m;
  m.command = command;
  m.name = name;
  g_state->menu.push_back(m);
  return A_Err_NONE;
}
A_Err enableCommand(AEGP_Command command) {
  MenuItem* m = mutableItem(command);
  if (!m) return A_Err_PARAMETER;
  m->enabled = true;
  return A_Err_NONE;
}
A_Err disableCommand(AEGP_Command command) {
  MenuItem* m = mutableItem(command);
  if (!m) return A_Err_PARAMETER;
  m->enabled = false;
  return A_Err_NONE;
}
A_Err checkMarkMenuCommand(AEGP_Command command, A_Boolean check) {
  MenuItem* m = mutableItem(command);
  if (!m) return A_Err_PARAMETER;
  m->checked = check != 0;
  return A_Err_NONE;
}
A_Err doCommand(AEGP_Command command) {
  A_Err err = A_Err_NONE;
  // The hook runs before the command is recorded, so if it issues another command from inside, the
  // inner one appears first in issued. Menu state is not consulted: a disabled command is still
  // delivered.
  bool handled = dispatch(command, &err);
  g_state->issued.emplace_back(command, handled);
  return err;
}

// ---- Persistent data ----
AEGP_PersistentBlobH kBlob = reinterpret_cast<AEGP_PersistentBlobH>(0x1234);
A_Err getApplicationBlob(AEGP_PersistentBlobH* blob) {
  *blob = kBlob;
  return A_Err_NONE;
}
A_Err doesKeyExist(AEGP_PersistentBlobH, const A_char*, const A_char*, A_Boolean* exists) {
  *exists = 0;
  return A_Err_NONE;
}
// Only "Enable MP" in section "MP" comes from the State; other keys return the caller's default.
// Since setLong discards its value, a write never changes what is read back here.
A_Err getLong(AEGP_PersistentBlobH, const A_char* section, const A_char* key, A_long dephault, A_long* value) {
  *value = strcmp(section, "MP") == 0 && strcmp(key, "Enable MP") == 0 ? g_state->multiprocessing : dephault;
  return A_Err_NONE;
}
A_Err setLong(AEGP_PersistentBlobH, const A_char*, const A_char*, A_long) { return A_Err_NONE; }
// The key is matched by substring, so variants such as Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB all
// read the same memoryPreference.
A_Err getFpLong(AEGP_PersistentBlobH, const A_char* section, const A_char* key, A_FpLong dephault, A_FpLong* value) {
  *value = strcmp(section, "Main Pref Section") == 0 && strstr(key, "Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_")
               ? g_state->memoryPreference
               : dephault;
  return A_Err_NONE;
}
A_Err getData(AEGP_PersistentBlobH, const A_char*, const A_char*, A_u_long, const void*, void*) {
  return A_Err_NOT_FOUND;
}
A_Err setData(AEGP_PersistentBlobH, const A_char*, const A_char*, A_u_long, const void*) { return A_Err_NONE; }
A_Err getDataHandle(AEGP_PluginID, AEGP_PersistentBlobH, const A_char*, const A_char*, AEGP_MemHandle,
                    AEGP_MemHandle* handle) {
  *handle = nullptr;
  return A_Err_NOT_FOUND;
}
A_Err getString(AEGP_PersistentBlobH, const A_char*, const A_char*, const A_char*, A_u_long, A_char*) {
  return A_Err_NOT_FOUND;
}

// ---- Project ----
AEGP_ProjectH kProject = reinterpret_cast<AEGP_ProjectH>(0x5678);
A_Err getProjectByIndex(A_long index, AEGP_ProjectH* project) {
  *project = index == 0 ? kProject : nullptr;
  return index == 0 ? A_Err_NONE : A_Err_PARAMETER;
}
A_Err getProjectPath(AEGP_ProjectH, A_char* buf, A_u_long size) {
  // The terminator counts towards the size: a 29-character path needs a 30-byte buffer. A smaller
  // one is left untouched rather than filled with a cut-off path.
  if (g_state->projectPath.size() + 1 > size) return A_Err_BUFFER_TOO_SMALL;
  memcpy(buf, g_state->projectPath.c_str(), g_state->projectPath.size() + 1);
  return A_Err_NONE;
}

// The open project has a name only once saved; no item is active.
A_Err getProjectName(AEGP_ProjectH, A_char* buf, A_u_long size) {
  if (size < 1) return A_Err_BUFFER_TOO_SMALL;
  buf[0] = 0;
  return A_Err_NONE;
}
// Item handles are 0x1000 plus the item's index plus 1; the root folder
// is 0x1000.
const uintptr_t kItemBase = 0x1000;
// The offset keeps the first item distinct from both null and the root folder: index 0 becomes
// 0x1001.
AEGP_ItemH itemHandle(size_t index) { return reinterpret_cast<AEGP_ItemH>(kItemBase + index + 1); }
int itemIndex(AEGP_ItemH item) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(item);
  // With two items only 0x1001 and 0x1002 pass. Null, the root folder and handles past the end
  // give -1, which callers report as a bad handle or, in getNextItem, treat as the start when the
  // handle is null.
  if (v <= kItemBase || v > kItemBase + g_state->items.size()) return -1;
  return int(v - kItemBase - 1);
}
A_Err getActiveItem(AEGP_ItemH* item) {
  *item = g_state->activeItem >= 0 ? itemHandle(size_t(g_state->activeItem)) : nullptr;
  return A_Err_NONE;
}
A_Err setActiveItem(AEGP_ItemH item) {
  const int i = itemIndex(item);
  // Null is refused as well, so the active item can be changed through this call but not cleared.
  if (i < 0) return A_Err_BAD_HANDLE;
  g_state->activeItem = i;
  return A_Err_NONE;
}
A_Err getNextItem(AEGP_ProjectH, AEGP_ItemH item, AEGP_ItemH* next) {
  // A null item starts the walk. With two items the sequence is null, 0x1001, 0x1002, null, and
  // the end is a success with a null result, not an error.
  const int i = item ? itemIndex(item) : -1;
  if (item && i < 0) return A_Err_BAD_HANDLE;
  const size_t n = size_t(i + 1);
  *next = n < g_state->items.size() ? itemHandle(n) : nullptr;
  return A_Err_NONE;
}
A_Err itemType(AEGP_ItemH item, A_long* type) {
  const int i = itemIndex(item);
  if (i < 0) return A_Err_BAD_HANDLE;
  *type = g_state->items[size_t(i)].first;
  return A_Err_NONE;
}
A_Err typeName(A_long type, A_char* buf, A_u_long size) {
  snprintf(buf, size, "type %d", int(type));
  return A_Err_NONE;
}
A_Err itemName(AEGP_ItemH item, A_char* buf, A_u_long size) {
  const int i = itemIndex(item);
  if (i < 0) return A_Err_BAD_HANDLE;
  snprintf(buf, size, "%s", g_state->items[size_t(i)].second.c_str());
  return A_Err_NONE;
}
A_Err openProjectFromPath(const A_char* path, AEGP_ProjectH* project) {
  // The failing path is rejected before it is recorded, so opened lists successful opens only. A
  // success returns the same project handle each time and leaves projectPath unchanged.
  if (path == g_state->failingProject) return A_Err_PARAMETER;
  g_state->opened.push_back(path);
  *project = kProject;
  return A_Err_NONE;
}
A_Err getProjectRootFolder(AEGP_ProjectH, AEGP_ItemH* root) {
  *root = reinterpret_cast<AEGP_ItemH>(kItemBase);
  return A_Err_NONE;
}

// The braces zero every table, so an entry the constructor does not fill stays null. Code that
// starts using another suite function needs a fake assigned here first.
struct Tables {
  AEGP_UtilitySuite7 utility{};
  AEGP_ItemSuite7 item{};
  AEGP_RegisterSuite4 reg{};
  AEGP_CommandSuite1 command{};
  AEGP_PersistentDataSuite1 data{};
  AEGP_ProjSuite5 project{};
  char world[64]{};  // acquired only as a capability test
  Tables() {
    utility.AEGP_GetSuppressInteractiveUI = getSuppressInteractiveUI;
    utility.AEGP_ReportInfo = reportInfo;
    utility.AEGP_StartQuietErrors = startQuietErrors;
    utility.AEGP_RegisterWithAEGP = registerWithAEGP;
    utility.AEGP_GetMainHWND = getMainHWND;
    utility.AEGP_CauseIdleRoutinesToBeCalled = causeIdle;
    reg.AEGP_RegisterIdleHook = registerIdleHook;
    reg.AEGP_RegisterDeathHook = registerDeathHook;
    reg.AEGP_RegisterCommandHook = registerCommandHook;
    reg.AEGP_RegisterUpdateMenuHook = registerUpdateMenuHook;
    reg.AEGP_RegisterIO = registerIO;
    command.AEGP_GetUniqueCommand = getUniqueCommand;
    command.AEGP_InsertMenuCommand = insertMenuCommand;
    command.AEGP_EnableCommand = enableCommand;
    command.AEGP_DisableCommand = disableCommand;
    command.AEGP_CheckMarkMenuCommand = checkMarkMenuCommand;
    command.AEGP_DoCommand = doCommand;
    data.AEGP_GetApplicationBlob = getApplicationBlob;
    data.AEGP_DoesKeyExist = doesKeyExist;
    data.AEGP_GetLong = getLong;
    data.AEGP_SetLong = setLong;
    data.AEGP_GetFpLong = getFpLong;
    data.AEGP_GetData = getData;
    data.AEGP_SetData = setData;
    data.AEGP_GetDataHandle = getDataHandle;
    data.AEGP_GetString = getString;
    project.AEGP_GetProjectByIndex = getProjectByIndex;
    project.AEGP_GetProjectPath = getProjectPath;
    project.AEGP_GetProjectName = getProjectName;
    project.AEGP_OpenProjectFromPath = openProjectFromPath;
    project.AEGP_GetProjectRootFolder = getProjectRootFolder;
    item.AEGP_GetActiveItem = getActiveItem;
    item.AEGP_SetActiveItem = setActiveItem;
    item.AEGP_GetNextItem = getNextItem;
    item.AEGP_GetItemType = itemType;
    item.AEGP_GetTypeName = typeName;
    item.AEGP_GetItemName = itemName;
  }
};

// Built on first use and shared by all tests in the process; this works because the tables hold no
// per-test data, which lives in the State.
Tables& tables() {
  static Tables t;
  return t;
}

A_Err acquire(const char* name, A_long version, const void** suite) {
  *suite = nullptr;
  Tables& t = tables();
  const std::string n = name;
  // Version 11 is offered only when release8 is set, and it receives the same table as version 7.
  // Any name and version pair not listed leaves *suite null and ends in A_Err_MISSING_SUITE.
  if (n == kAEGPUtilitySuite && (version == 7 || (version == 11 && g_state->release8))) *suite = &t.utility;
  else if (n == kAEGPRegisterSuite && version == 4) *suite = &t.reg;
  else if (n == kAEGPCommandSuite && version == 1) *suite = &t.command;
  else if (n == kAEGPPersistentDataSuite && version == 1) *suite = &t.data;
  else if (n == kAEGPProjSuite && version == 5) *suite = &t.project;
  else if (n == kAEGPItemSuite && version == 7) *suite = &t.item;
  else if (n == kAEGPWorldSuite && (version == 2 || version == 3)) *suite = t.world;
  return *suite ? A_Err_NONE : A_Err_MISSING_SUITE;
}

// Nothing to free or count, as the tables are static.
A_Err release(const char*, A_long) { return A_Err_NONE; }

const SPBasicSuite kBasic = {acquire, release};

}  // namespace

const MenuItem* State::item(AEGP_Command command) const {
  for (const MenuItem& m : menu)
    if (m.command == command) return &m;
  return nullptr;
}

// Names are not checked for duplicates on insertion, so with two equal names the earlier item is
// returned.
const MenuItem* State::item(const std::string& name) const {
  for (const MenuItem& m : menu)
    if (m.name == name) return &m;
  return nullptr;
}

State& state() { return *g_state; }
void install(State* state) { g_state = state; }
const SPBasicSuite* basicSuite() { return &kBasic; }

bool dispatch(AEGP_Command command, A_Err* err) {
  A_Boolean handled = 0;
  A_Err e = A_Err_NONE;
  // Without a registered hook the command is unhandled and the error is A_Err_NONE. handled and
  // the error are independent, so a caller that needs to see a failure must pass err.
  if (g_state->commandHook) e = g_state->commandHook(nullptr, nullptr, command, AEGP_HP_BeforeHost, 0, &handled);
  if (err) *err = e;
  return handled != 0;
}

}  // namespace fakehost
