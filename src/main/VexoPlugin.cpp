/*
 * Holds the plug-in's central object, which owns the host suites, configuration, worker, event
 * history and UI manager, and forwards the host's hooks to the worker. The constructor probes the
 * host and publishes the object as host context; initializePlugin must follow, because it creates
 * the configuration and the worker. A background instance stops there, while a foreground one also
 * gets the event history and process managers, and later the UI and the update check. Many methods
 * accept that a part is absent and fall back to a default or a log line. The destructor takes the
 * parts down in a fixed order, ending those that call back into the plug-in first.
 */
#include "VexoPlugin.h"
#include "TarkuExternalRenderer.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "AEGP_SuiteHandler.h"
#include "MacBundle.h"
#include "PlatformUtilities.h"
#include "TarkuPISSConfig.h"
#include "TarkuAEGPUtilities.h"
#include "TarkuProjectSettingsHostImpl.h"
#include "TarkuQuevaneStoreThread.h"
#include "TarkuRIFXModule.h"
#include "TightlyCoupledEffects.h"
#include "Vexo_PreviewFrameDispatcher.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoConfig.h"
#include "VexoHttpGET.h"
#include "VexoIPCEvent.h"
#include "VexoLocalEvents.h"
#include "VexoModalAlerts.h"
#include "VexoRQProcess.h"
#include "VexoSharedMemory.h"
#include "VexoTemporaryFiles.h"
#include "VexoUpdatePage.h"
#include "VexoStatusIcon.h"
#include "VexoUIManager.h"
#include "Vexo_BackgroundPlugin.h"
#include "Vexo_BackgroundWorkers.h"
#include "Vexo_EventHistory.h"
#include "Vexo_ForegroundPlugin.h"
#include "Vexo_RTFMLeftovers.h"
#include "Vexo_Logging.h"
#include "Vexo_Thread.h"

VexoPlugin* plugin = nullptr;

// Declared here so that registerCommandActions can hand its address to the host.
extern "C" A_Err vexo_UpdateMenuHook(AEGP_GlobalRefcon, AEGP_UpdateMenuRefcon, AEGP_WindowType);

namespace {

// The event-history page's address for the pop-up presets: the singleton's
// history, or null when there is none (yet).
char* singletonEventHistoryURL() {
  // The context is looked up at each call, so the function passed to the pop-up events holds no
  // pointer to a plug-in that may be gone. A returned string is malloc'ed.
  PlatformUtilities::HostContext* context = PlatformUtilities::getHostContext();
  return context ? context->getEventHistoryURL() : nullptr;
}

}  // namespace

VexoPlugin::VexoPlugin(const char* pluginPath, AEGP_PluginID pluginId, const SPBasicSuite* basic,
                       bool isForeground)
    : m_pluginId(pluginId),
      m_suites(nullptr),
      m_config(nullptr),
      m_processManager(nullptr),
      m_rqProcess(nullptr),
      m_worker(nullptr),
      m_hostLanguage(0),
      m_moduleId(0),
      m_eventHistory(nullptr),
      m_uiManager(nullptr),
      m_statusIcon(nullptr),
      m_updateChecker(nullptr),
      m_updateThread(nullptr),
      m_basic(basic),
      m_isForeground(isForeground),
      m_release7(false),
      m_ramPreview(false),
      m_release701(false),
      m_release8(false),
      m_kickOffPending(false),
      m_commandRegistrationPending(false),
      m_shortcutCheckPending(true),
      m_showPerformanceWarning(false),
      m_causeIdleRoutines(nullptr) {
  m_suites = new AEGP_SuiteHandler(basic);
  m_pluginPath = pluginPath ? pluginPath : "";
  // Features are detected by asking for a suite: a null pointer means this host lacks it. The
  // flags are set once here and steer later choices, such as the engine path.
  m_release7 = m_suites->WorldSuite3() != nullptr;
  m_ramPreview = m_suites->RAMPreviewSuite1() != nullptr;
  m_release701 = m_suites->RenderOptionsSuite3() != nullptr;
  m_release8 = m_suites->UtilitySuite11() != nullptr;
  // The project-file rewriters load their option templates from here.
  TarkuRIFXSetPluginContext(TarkuRIFXPluginContextFor(m_pluginPath.c_str(), m_release8));
  // Keeping the bare function pointer lets triggerIdleHook wake the host without going through the
  // suite handler.
  m_causeIdleRoutines = m_suites->UtilitySuite7()->AEGP_CauseIdleRoutinesToBeCalled;
  // Published only now, when the path, suites and feature flags are set. Configuration and event
  // history are still null at this point, and their accessors allow for that.
  PlatformUtilities::setHostContext(this);
  vexo_log("-=-=-=-= Vexo Plugin constructed -=-=-=-=");
}

// Creates the parts that depend on the kind of instance. The configuration comes before the
// worker, which receives this object and can ask it for settings.
void VexoPlugin::initializePlugin(int instance) {
  if (m_release7) vexo_log("AE 7.0 functionality detected");
  if (m_ramPreview) {
    vexo_log("AE 7.0 advanced functionality detected");
    // The callback is set up only where the RAM preview suite was found.
    setupRamPreviewCallback();
  } else
    vexo_log("AE 7.0 advanced functionality NOT detected.");
  if (m_release701) vexo_log("AE 7.0.1 functionality detected");
  if (m_release8) vexo_log("AE 7.0.1+++ functionality detected");

  TarkuPISSConfig::initializePISSConfig();
  TarkuProjectSettingsHostImpl::install();
  m_config = new VexoConfig(m_pluginPath.c_str(), "AmbrelPro2.cfg");

  // A background instance needs only its worker. With no event history or UI manager here,
  // addEventHistory merely logs and enqueueUIManagerEvent discards what it is given.
  if (!m_isForeground) {
    Vexo_BackgroundWorkerFactory workers;
    m_worker = new Vexo_BackgroundPlugin(this, instance, &workers);
    return;
  }
  int warn = 0;
  // The warning is shown only if the key can be read and is not zero; a missing key means no
  // warning.
  m_showPerformanceWarning = m_config->getValue("ambrel.show.performance.warning", &warn) && warn != 0;

  char historyPath[1024] = {0};
  calculateLogFilePath(historyPath, sizeof historyPath, "AmbrelProEventHistory.html");
  // The buffer starts zeroed, so an empty first byte means no log path was found. The page then
  // goes beside the plug-in: a path ending in Name.plugin gives Name.plugin.html.
  if (!historyPath[0]) snprintf(historyPath, sizeof historyPath, "%s.html", m_pluginPath.c_str());
  m_eventHistory = new Vexo_EventHistory(historyPath);
  VexoGenericPopupEvent::setEventHistoryAddressSource(singletonEventHistoryURL);
  // Must come after m_eventHistory is set, or the entry would only reach the log as an error.
  addEventHistory(EVENT_HISTORY_INFO, "Halcyra Ambrel Pro Started", "");

  // Marks the commands as not yet registered; registerCommandActions clears it when the idle event
  // calls it.
  m_commandRegistrationPending = true;
  m_processManager = new VexoBackgroundProcessManager();
  m_rqProcess = new VexoRQProcess();
  m_worker = new Vexo_ForegroundPlugin(this);

  // These tables are filled from the plug-in's path in the foreground only, so they stay empty in
  // a background instance.
  TightlyCoupledEffects::initializeTightlyCoupledList(&m_tightlyCoupled, m_pluginPath.c_str());
  TarkuAEGPUtilities::initializeFourCCMovieList(&m_movieKinds, m_pluginPath.c_str());
  TarkuAEGPUtilities::initializeFourCCFileExtensionMappings(&m_extensionMap, m_pluginPath.c_str());
}

void VexoPlugin::initializeProcessManager() {
  if (!m_isForeground) return;
  // The cast gives null for a missing worker or one of another kind, and the call is then skipped.
  if (auto* fg = dynamic_cast<Vexo_ForegroundPlugin*>(m_worker)) fg->initializeProcessManager();
}

void VexoPlugin::initializeUI() {
  if (!m_isForeground) return;
  m_uiManager = new VexoUIManager();
  // The manager gets this object and the process manager before it starts processing events, so
  // initializePlugin must have run by then.
  m_uiManager->init(this, m_processManager);
  m_uiManager->beginProcessingEvents();
  m_statusIcon = VexoStatusIcon::CreateVexoStatusIcon(this);
  // The icon is optional: creation may give null, and the UI then runs without it.
  if (m_statusIcon) m_statusIcon->show();
}

// Ends the update check. A request in progress is cut off at once; only a
// name look-up cannot be interrupted, and a check still stuck in one after
// two seconds is left to finish on its own: it no longer touches the
// plug-in once stopped, and the checker is not freed under it.
void VexoPlugin::stopUpdateChecker() {
  // The stop request goes out before the wait, so the thread can end within the time allowed.
  if (m_updateChecker) m_updateChecker->stop();
  // 200 rounds of 10 milliseconds make the two seconds. The loop ends early once the thread has
  // finished.
  for (int i = 0; i < 200 && !m_updateThread->hasFinished(); ++i) usleep(10 * 1000);
  if (m_updateThread->hasFinished()) {
    // The thread is joined before it is deleted, and the checker goes last because the thread runs
    // it.
    m_updateThread->waitForCompletion();
    delete m_updateThread;
    delete m_updateChecker;
  } else {
    vexo_logWarning("The update check is still looking up its server; it is left to end by itself");
  }
  // Cleared in both cases: the objects are either deleted or left to the thread that still uses
  // them.
  m_updateThread = nullptr;
  m_updateChecker = nullptr;
}

void VexoPlugin::checkForUpdates() {
  if (!m_isForeground) return;
  const std::string host = vexoUpdateServerHost();
  // Checker and thread are kept as a pair, since stopUpdateChecker needs the first to ask for the
  // stop and the second to wait for it.
  m_updateChecker = new VexoUpdateChecker(this, host.c_str(), "/ambrelpro2/PresentAmbrelProBuild.php");
  m_updateThread = new Vexo_Thread(m_updateChecker);
  m_updateThread->start();
}

A_Err VexoPlugin::registerCommandActions() {
  // Cleared before the attempt, so a failed registration does not leave the flag set.
  m_commandRegistrationPending = false;
  if (!m_worker) return A_Err_NONE;
  A_Err err = m_worker->registerCommandActions();
  // The menu hook is registered only once the worker's commands are in place; otherwise the
  // worker's error is returned.
  if (err == A_Err_NONE)
    err = m_suites->RegisterSuite4()->AEGP_RegisterUpdateMenuHook(m_pluginId, vexo_UpdateMenuHook, nullptr);
  return err;
}

// This and the following hooks pass straight to the worker. Before there is one, or after it is
// torn down, they report no error, so the host carries on.
A_Err VexoPlugin::updateMenuHook() { return m_worker ? m_worker->updateMenuHook() : A_Err_NONE; }

A_Err VexoPlugin::invokeCommandHook(long command, A_Boolean* handled) {
  // Without a worker the handled flag is left as the host set it.
  return m_worker ? m_worker->invokeCommandHook(command, handled) : A_Err_NONE;
}

A_Err VexoPlugin::afterHostCommand(long command, bool carriedOut) {
  return m_worker ? m_worker->afterHostCommand(command, carriedOut) : A_Err_NONE;
}

A_Err VexoPlugin::invokeIdleHook(A_long* maxSleep) {
  return m_worker ? m_worker->invokeIdleHook(maxSleep) : A_Err_NONE;
}

A_Err VexoPlugin::invokeDeathHook() { return m_worker ? m_worker->invokeDeathHook() : A_Err_NONE; }

// Takes over the event: it goes to the UI manager, or is deleted here if there is none. Callers
// must not use or free it afterwards.
int VexoPlugin::enqueueUIManagerEvent(VexoIPCEvent* event) {
  if (!m_uiManager) {
    vexo_logError("UI Manager does not exist. Unable to enqueue VexoIPCEvent: [%d]", event ? event->eventType : -1);
    delete event;
    return 0;
  }
  return m_uiManager->enqueueEvent(event);
}

void VexoPlugin::triggerIdleHook() {
  if (m_causeIdleRoutines) m_causeIdleRoutines();
}

void VexoPlugin::addEventHistory(int kind, const char* title, const char* text) {
  // Happens in a background instance and before initializePlugin has made the history. The entry
  // is then kept in the log, with null texts shown as empty.
  if (!m_eventHistory) {
    vexo_logError("Event History does not exist. Unable to add: [%d] [%s] [%s]", kind, title ? title : "",
                  text ? text : "");
    return;
  }
  m_eventHistory->addEvent(static_cast<E_VEXO_EVENT_HISTORY_TYPE>(kind), title, text);
}

// Follows the same path for text that is already markup; the type is passed on, so the history can
// tell it from plain text.
void VexoPlugin::addEventHistory(int kind, const char* title, const Vexo_HistoryMarkup& text) {
  if (!m_eventHistory) {
    vexo_logError("Event History does not exist. Unable to add: [%d] [%s] [%s]", kind, title ? title : "",
                  text.html().c_str());
    return;
  }
  m_eventHistory->addEvent(static_cast<E_VEXO_EVENT_HISTORY_TYPE>(kind), title, text);
}

// Builds the path of the render engine inside the application bundle that this process runs from.
// Returns 1 on success; on failure returns 0, leaving a usable buffer as an empty string.
int VexoPlugin::getPathToAfterFXdotCOM(char* buffer, int size) {
  if (!buffer || size < 1) return 0;
  memset(buffer, 0, size);
  std::string exe = MacCurrentExecutablePath();
  if (exe.empty()) {
    vexo_logError("VexoPlugin::getPathToAfterFXdotCOM() - Unable to get the current process iD");
    return 0;
  }
  std::string bundle = MacBundleContaining(exe);
  if (bundle.empty()) {
    vexo_logError("VexoPlugin::getPathToAfterFXdotCOM() - GetProcessBundleLocation failed");
    return 0;
  }
  // The engine's executable has a different name in release 8, so the flag set in the constructor
  // decides.
  std::string path = bundle + (m_release8 ? "/Contents/aerendercore.app/Contents/MacOS/aerendercore"
                                          : "/Contents/aerendercore.app/Contents/MacOS/After Effects");
  // One byte is reserved for the terminator: a buffer of 1024 takes a path of up to 1023 bytes.
  if (static_cast<int>(path.size()) > size - 1) {
    // A cut path would start the wrong program: refuse it.
    vexo_logError("VexoPlugin::getPathToAfterFXdotCOM(): CFStringGetCString failed");
    return 0;
  }
  // Copies no terminator; the memset at the top has already supplied it.
  memcpy(buffer, path.c_str(), path.size());
  return 1;
}

void VexoPlugin::checkShortcuts() {
  // Cleared first, so the check counts as done whatever its outcome.
  m_shortcutCheckPending = false;
  unsigned rc = PlatformUtilities::insertAmbrelShortcuts();
  vexo_log("PlatformUtilities::insertAmbrelShortcuts return value: %d", rc);
  // Zero means there is nothing to tell the user.
  if (rc == 0) return;
  // The result is a set of bits, and the order of the tests decides which message wins. Exactly 2
  // is the plain success and the only case that also opens an alert. 18 (16 + 2) reports the
  // Shift+Space conflict, 6 (4 + 2) the overwritten keys, and 10 (8 + 2) the failed update. A lone
  // 4 falls through to the last branch.
  if (rc == 2) {
    const char* text =
        "Ambrel Pro has added keyboard shortcuts for its entries in the Composition menu.  These shortcuts "
        "will be active the next time you start After Effects.";
    addEventHistory(EVENT_HISTORY_INFO, "Ambrel Pro shortcuts added.", text);
    zAlertBox(text, "");
  } else if (rc & 16) {
    addEventHistory(EVENT_HISTORY_WARNING, "Ambrel Pro shortcuts were not added.",
                    "Ambrel Pro has detected the use of the (Shift+Space) keystroke.  Please remove this keystroke "
                    "from your shortcuts file and restart After Effects.");
  } else if ((rc & 2) && (rc & 4)) {
    addEventHistory(EVENT_HISTORY_WARNING, "Ambrel Pro shortcuts added.",
                    "The Ambrel Pro shortcuts have overwritten previously used Morvex shortcut keys.");
  } else if (rc & 8) {
    addEventHistory(EVENT_HISTORY_ERROR, "Ambrel Pro shortcuts were not added.",
                    "Ambrel Pro could not automatically update your After Effects shortcuts file.  Please delete "
                    "the shortcuts file and restart After Effects.");
  } else {
    addEventHistory(EVENT_HISTORY_ERROR, "Ambrel Pro shortcuts were not added.",
                    "Ambrel Pro could not automatically update your After Effects shortcuts file.  Please contact "
                    "Halcyra Support for more information.");
  }
}

// Only writes the host's memory setting to the log; a failure at any step is logged and ends the
// attempt.
void VexoPlugin::logAEMemoryLimit() {
  AEGP_PersistentBlobH blob = nullptr;
  if (m_suites->PersistentDataSuite1()->AEGP_GetApplicationBlob(&blob) != A_Err_NONE) {
    vexo_logError("getAEMemoryLimit() - unable to call AEGP_GetApplicationBlob()");
    return;
  }
  char key[256] = {0};
  // The preference is stored under a key that has to be looked up first; without it there is
  // nothing to read.
  if (!PlatformUtilities::getMaxMemoryKey(key)) {
    vexo_logWarning("Unable to get memory limit key");
    return;
  }
  A_FpLong value = 60.0;
  // 60.0 is both the starting value and the default handed to the host.
  if (m_suites->PersistentDataSuite1()->AEGP_GetFpLong(blob, "Main Pref Section", key, 60.0, &value) != A_Err_NONE) {
    vexo_log("getAEMemoryLimit() - unable to call AEGP_GetData()");
    return;
  }
  vexo_logAlways("Current Memory Setting: %f", value);
}

// Does nothing for a null field, so parts that were never created are skipped. The action runs
// while the field still holds its pointer, and the field is cleared afterwards. The action may
// hold several statements, and the name must be a string literal because it is joined to the log
// text.
#define VEXO_TEARDOWN(field, what, action) \
  if (field) {                             \
    vexo_log("Tearing down " what);        \
    action;                                \
    field = nullptr;                       \
    vexo_log("Done " what);                \
  }

// The order matters: sources of callbacks go first, then the worker, then the services it can
// reach through this object, and the suites near the end. Since fields become null one by one, the
// accessors' null checks also serve during the teardown.
VexoPlugin::~VexoPlugin() {
  vexo_log("-=-=-=-= Tearing down Vexo Plugin -=-=-=-=");
  // The Quevane records and answers still queued are written and sent first,
  // within a bound: a lock another process holds for good never holds the
  // host's quit. Then the plug-in's life ends for the store thread: no task
  // reaches the plug-in from here on (one under way ends first). What is
  // not written stands in the queue folder's journal already, and the next
  // start writes it.
  TarkuQuevaneStoreThread::shutdown();
  // The threads that call back into the plug-in end first: the icon's
  // reader acts on the controller and the settings, the update checker
  // posts to the UI manager.
  VEXO_TEARDOWN(m_statusIcon, "status icon", delete m_statusIcon);
  // stopUpdateChecker uses the thread without a null check, so it relies on the macro's test of
  // the field.
  VEXO_TEARDOWN(m_updateThread, "update checker thread", stopUpdateChecker());
  m_updateChecker = nullptr;
  // The worker is deleted while the configuration, UI manager, process manager and event history
  // still exist.
  VEXO_TEARDOWN(m_worker, "worker", delete m_worker);
  VEXO_TEARDOWN(m_config, "config", delete m_config);
  // Event processing stops before the manager is freed. An event posted after this step is deleted
  // by enqueueUIManagerEvent.
  VEXO_TEARDOWN(m_uiManager, "UI Manager", m_uiManager->stopProcessingEvents(); delete m_uiManager);
  VEXO_TEARDOWN(m_processManager, "process manager", delete m_processManager);
  VEXO_TEARDOWN(m_rqProcess, "RQ process", delete m_rqProcess);
  // Left to the foreground; a background instance removes only what it noted itself, in the steps
  // below.
  if (m_isForeground) {
    // The instances were ended without a word: their segments and
    // temporary files go here, with this process's own temporary files.
    cleanupStaleSegments();
    VexoTemporaryFiles::removeLeftoversOfGoneProcesses();
  }
  // What this process noted for its jobs goes with it.
  VexoTemporaryFiles::removeAll();
  Vexo_RTFMLeftovers::endNotingFilesBesideUsersFiles();
  // The foreground, which owns the renderers, has stopped and forgotten its
  // current one before it went; whatever is left is stopped here.
  if (TarkuExternalRenderer* renderer = m_externalRenderer.exchange(nullptr)) renderer->stopRender();
  // Kept until after the worker and managers, so entries added while they shut down can still be
  // recorded.
  VEXO_TEARDOWN(m_eventHistory, "event history", delete m_eventHistory);
  // The context is withdrawn only if it is still this object, so one published by another plug-in
  // object stays in place.
  if (PlatformUtilities::getHostContext() == this) PlatformUtilities::setHostContext(nullptr);
  VEXO_TEARDOWN(m_suites, "suite handler", delete m_suites);
  m_pluginPath.clear();
  m_basic = nullptr;
  vexo_log("-=-=-=-= Done Tearing down Vexo Plugin -=-=-=-=");
  m_extensionMap.clear();
  m_movieKinds.clear();
  m_tightlyCoupled.clear();
}

// Without a configuration this returns false and leaves the value untouched, so callers should set
// their default beforehand.
bool VexoPlugin::getConfigValue(const char* key, int* value) { return m_config && m_config->getValue(key, value); }

bool VexoPlugin::setConfigValue(const char* key, const char* value) {
  return m_config && m_config->setValue(key, value);
}

// Returns 1 when there is no configuration to write.
int VexoPlugin::writeConfigToDisk() { return m_config ? m_config->writeToDisk() : 1; }

// The number of running processes wins; if none run yet, the configured number is used, and 1
// without a configuration. With none running and 4 configured, the answer is 4.
int VexoPlugin::getNumberOfBackgroundProcesses() {
  if (m_processManager && m_processManager->getNumProcesses() > 0) return m_processManager->getNumProcesses();
  return m_config ? m_config->getNumProcesses() : 1;
}

char* VexoPlugin::getEventHistoryURL() {
  return m_eventHistory ? m_eventHistory->getURL() : nullptr;  // malloc'ed
}

// The new event belongs to enqueueUIManagerEvent from here on, so it is not lost when there is no
// UI manager.
void VexoPlugin::enqueueGenericPopup(int kind, const char* text, const char* link, int showClose) {
  enqueueUIManagerEvent(new VexoGenericPopupEvent(kind, text, link, showClose));
}

// Tests only whether the host hands out its preferences blob; nothing is read from it.
bool VexoPlugin::hasApplicationPreferences() {
  AEGP_PersistentBlobH blob = nullptr;
  return m_suites->PersistentDataSuite1()->AEGP_GetApplicationBlob(&blob) == A_Err_NONE;
}

// Returns false if the blob or the value cannot be had, and then leaves the caller's value alone.
// A null value pointer is allowed and turns the call into a plain test.
bool VexoPlugin::getApplicationFpPreference(const char* section, const char* key, double defaultValue,
                                            double* value) {
  AEGP_PersistentBlobH blob = nullptr;
  if (m_suites->PersistentDataSuite1()->AEGP_GetApplicationBlob(&blob) != A_Err_NONE) return false;
  A_FpLong v = defaultValue;
  if (m_suites->PersistentDataSuite1()->AEGP_GetFpLong(blob, section, key, defaultValue, &v) != A_Err_NONE)
    return false;
  if (value) *value = v;
  return true;
}

// Carries the command registration into idle processing and returns its error code; without a
// plug-in there is nothing to do.
int Vexo_DeferredCommandRegistrationIdleEvent::processEvent() {
  return m_plugin ? m_plugin->registerCommandActions() : A_Err_NONE;
}

// Always returns 0, because checkShortcuts reports its outcome to the user and the event history
// itself.
int Vexo_CheckShortcutsIdleEvent::processEvent() {
  if (m_plugin) m_plugin->checkShortcuts();
  return 0;
}
