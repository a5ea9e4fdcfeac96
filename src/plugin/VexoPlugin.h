// The one object per host process that owns everything the plug-in keeps
// while the host runs. The entry point creates it and stores it in the
// global `plugin`; the death hook deletes it.
#pragma once

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "HostApi.h"
#include "PlatformUtilities.h"
#include "VexoEvent.h"

class AEGP_SuiteHandler;
class VexoConfig;
class VexoBackgroundProcessManager;
class VexoRQProcess;
class Vexo_BasePlugin;
class Vexo_EventHistory;
class Vexo_HistoryMarkup;
class VexoUIManager;
class VexoIPCEvent;
class VexoStatusIcon;
class VexoUpdateChecker;
class Vexo_Thread;
class TarkuExternalRenderer;

class VexoPlugin : public PlatformUtilities::HostContext {
 public:
  VexoPlugin(const char* pluginPath, AEGP_PluginID pluginId, const SPBasicSuite* basic, bool isForeground);
  ~VexoPlugin() override;
  VexoPlugin(const VexoPlugin&) = delete;
  VexoPlugin& operator=(const VexoPlugin&) = delete;

  void initializePlugin(int instance);
  void initializeProcessManager();
  void initializeUI();
  void checkForUpdates();

  A_Err registerCommandActions();
  A_Err updateMenuHook();
  A_Err invokeCommandHook(long command, A_Boolean* handled);
  A_Err afterHostCommand(long command, bool carriedOut);
  A_Err invokeIdleHook(A_long* maxSleep);
  A_Err invokeDeathHook();

  // The UI manager takes the event; without one it is deleted.
  int enqueueUIManagerEvent(VexoIPCEvent* event);
  // Asks the host to call the idle hooks soon. Safe from any thread.
  void triggerIdleHook();

  // The host executable to start as background instance; 1 on success.
  int getPathToAfterFXdotCOM(char* buffer, int size) override;
  bool needsToCheckShortcuts() const { return m_shortcutCheckPending; }
  void checkShortcuts();
  void logAEMemoryLimit();

  // Adds an event-history row, or logs that there is no history.
  void addEventHistory(int kind, const char* title, const char* text) override;
  // The same with a text that carries markup of its own.
  void addEventHistory(int kind, const char* title, const Vexo_HistoryMarkup& text);

  // What the host-preference helpers and the CPU check ask of the plug-in.
  bool getConfigValue(const char* key, int* value) override;
  bool setConfigValue(const char* key, const char* value) override;
  int writeConfigToDisk() override;
  int getNumberOfBackgroundProcesses() override;
  char* getEventHistoryURL() override;
  void enqueueGenericPopup(int kind, const char* text, const char* link, int showClose) override;
  bool hasApplicationPreferences() override;
  bool getApplicationFpPreference(const char* section, const char* key, double defaultValue,
                                  double* value) override;

  AEGP_PluginID getPluginId() const { return m_pluginId; }
  AEGP_SuiteHandler* getSuiteHandler() { return m_suites; }
  VexoConfig* getConfig() { return m_config; }
  VexoBackgroundProcessManager* getProcessManager() { return m_processManager; }
  VexoRQProcess* getRQProcess() { return m_rqProcess; }
  Vexo_BasePlugin* getWorker() { return m_worker; }
  const char* getPluginPath() const { return m_pluginPath.c_str(); }
  Vexo_EventHistory* getEventHistory() { return m_eventHistory; }
  VexoUIManager* getUIManager() { return m_uiManager; }
  // The status-icon client (foreground only); null otherwise.
  VexoStatusIcon* getStatusIcon() { return m_statusIcon; }
  const SPBasicSuite* getBasicSuite() const { return m_basic; }
  bool isForeground() const override { return m_isForeground; }
  int getHostLanguage() const override { return m_hostLanguage; }
  void setHostLanguage(int language) override { m_hostLanguage = language; }
  AEGP_PluginID getModuleId() const { return m_moduleId; }
  void setModuleId(AEGP_PluginID id) { m_moduleId = id; }

  bool hasRelease7Capability() const { return m_release7; }
  bool hasRAMPreviewCapability() const { return m_ramPreview; }
  bool hasRelease701Capability() const { return m_release701; }
  bool hasRelease8Capability() const override { return m_release8; }

  // The external renderer of the Quevane item now rendering (not owned:
  // the foreground's controllers own it); null when none.
  TarkuExternalRenderer* getExternalRenderer() const { return m_externalRenderer; }
  void setExternalRenderer(TarkuExternalRenderer* renderer) { m_externalRenderer = renderer; }

  bool isKickOffPending() const { return m_kickOffPending; }
  void setKickOffPending(bool on) { m_kickOffPending = on; }
  bool isCommandRegistrationPending() const { return m_commandRegistrationPending; }
  bool getShowPerformanceWarning() const override { return m_showPerformanceWarning; }

  std::set<std::string>& tightlyCoupledEffects() { return m_tightlyCoupled; }
  std::set<std::string>& movieFileKinds() { return m_movieKinds; }
  std::map<std::string, std::vector<std::string>>& fileExtensionMap() { return m_extensionMap; }

 private:
  void stopUpdateChecker();

  std::set<std::string> m_tightlyCoupled;
  AEGP_PluginID m_pluginId;
  AEGP_SuiteHandler* m_suites;
  VexoConfig* m_config;
  VexoBackgroundProcessManager* m_processManager;
  VexoRQProcess* m_rqProcess;
  Vexo_BasePlugin* m_worker;
  std::string m_pluginPath;
  int m_hostLanguage;
  AEGP_PluginID m_moduleId;
  std::set<std::string> m_movieKinds;
  std::map<std::string, std::vector<std::string>> m_extensionMap;
  Vexo_EventHistory* m_eventHistory;
  VexoUIManager* m_uiManager;
  VexoStatusIcon* m_statusIcon;
  VexoUpdateChecker* m_updateChecker;
  std::atomic<TarkuExternalRenderer*> m_externalRenderer{nullptr};
  Vexo_Thread* m_updateThread;
  const SPBasicSuite* m_basic;
  bool m_isForeground;
  bool m_release7;
  bool m_ramPreview;
  bool m_release701;
  bool m_release8;
  std::atomic<bool> m_kickOffPending;
  std::atomic<bool> m_commandRegistrationPending;
  std::atomic<bool> m_shortcutCheckPending;
  bool m_showPerformanceWarning;
  // The host's wake-up call, taken on the main thread at construction so
  // that other threads never go through the suite cache.
  A_Err (*m_causeIdleRoutines)(void);
};

// The process's singleton; null before the entry point and after the death hook.
extern VexoPlugin* plugin;

// A deferred step of the plug-in, processed from an idle queue on the
// host's main thread.
class Vexo_IdleEvent : public VexoEvent {
 public:
  Vexo_IdleEvent() : VexoEvent(0) {}
  // The step's host error code.
  virtual int processEvent() = 0;
  // Non-zero: the idle call returns after this event instead of going on
  // with the queue.
  virtual int returnAfterProcessing() { return 0; }
};

// Registers the menu commands (VexoPlugin::registerCommandActions) and
// answers its result.
class Vexo_DeferredCommandRegistrationIdleEvent : public Vexo_IdleEvent {
 public:
  explicit Vexo_DeferredCommandRegistrationIdleEvent(VexoPlugin* plugin) : m_plugin(plugin) {}
  int processEvent() override;

 private:
  VexoPlugin* m_plugin;
};

// Checks the host's keyboard shortcuts (VexoPlugin::checkShortcuts).
class Vexo_CheckShortcutsIdleEvent : public Vexo_IdleEvent {
 public:
  explicit Vexo_CheckShortcutsIdleEvent(VexoPlugin* plugin) : m_plugin(plugin) {}
  int processEvent() override;

 private:
  VexoPlugin* m_plugin;
};
