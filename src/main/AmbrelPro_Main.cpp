// The plug-in's entry point: decides the role of the plug-in in this host
// process, refuses to start where it must not run, opens the log, creates
// the singleton and registers the hooks through which the host drives it.
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "AEGP_SuiteHandler.h"
#include "AmbrelAEIO.h"
#include "MacFolders.h"
#include "TarkuAEGPUtilities.h"
#include "TarkuLowLevelPlatformInfo.h"
#include "TarkuPISSFileIO.h"
#include "TarkuQuevaneStoreThread.h"
#include "VexoConfig.h"
#include "VexoLocalEvents.h"
#include "VexoPlugin.h"
#include "Vexo_ForegroundPlugin.h"
#include "VexoModalAlerts.h"
#include "ui/Kit.h"
#include "Vexo_RTFMLeftovers.h"
#include "Vexo_Logging.h"
#include "Vexo_Thread.h"

namespace {

const char* kProductName = "Ambrel Pro";
const int kVersion[4] = {2, 0, 0, 138};
const char* kBuildTag = "(Release)";
const char* kLockFileName = "AmbrelLockFile.txt";

// The marker suite: its presence in the host's global list means that a
// copy of the plug-in is already loaded in this process.
extern "C" A_Err Ambrel_Suite(A_long) { return 0; }
struct AmbrelSuite1 {
  A_Err (*Ambrel_Suite)(A_long);
};
const AmbrelSuite1 kAmbrelSuite = {Ambrel_Suite};

// The foreground lock: a file in the user's private temporary folder that
// holds the process id of the foreground host and an exclusive lock for
// the host's whole life. The lock, not the id, decides: a reused process
// id never blocks a start, and a crashed host leaves no stale lock.
int g_lockFd = -1;

// 1 when another live foreground holds the lock (its id in *otherPid),
// 0 when this process now holds it, -1 when the lock file cannot be used.
int takeForegroundLock(pid_t* otherPid) {
  std::string dir = MacFolderPath(kMacTemporaryFolder);
  if (dir.empty()) return -1;
  std::string path = dir + "/" + kLockFileName;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    close(fd);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    char buf[32] = {0};
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    *otherPid = n > 0 ? static_cast<pid_t>(atoi(buf)) : 0;
    close(fd);
    return 1;
  }
  char buf[32];
  int len = snprintf(buf, sizeof buf, "%i", static_cast<int>(getpid()));
  if (ftruncate(fd, 0) != 0 || pwrite(fd, buf, len, 0) != len) {
    close(fd);
    return -1;
  }
  g_lockFd = fd;  // held until the process ends
  return 0;
}

}  // namespace

extern "C" {
A_Err vexo_UpdateMenuHook(AEGP_GlobalRefcon, AEGP_UpdateMenuRefcon, AEGP_WindowType);
A_Err vexo_CommandHook(AEGP_GlobalRefcon, AEGP_CommandRefcon, AEGP_Command, AEGP_HookPriority, A_Boolean,
                       A_Boolean*);
A_Err vexo_IdleHook(AEGP_GlobalRefcon, AEGP_IdleRefcon, A_long*);
A_Err vexo_DeathHook(AEGP_GlobalRefcon, AEGP_DeathRefcon);
}

int isAmbrelAlreadyLoaded(const SPBasicSuite* basic) {
  const void* suitesPtr = nullptr;
  A_Err acquireErr = basic->AcquireSuite(kSPSuitesSuite, kSPSuitesSuiteVersion2, &suitesPtr);
  const SPSuitesSuite2* suites = static_cast<const SPSuitesSuite2*>(suitesPtr);
  if (!suites) {
    if (acquireErr == A_Err_NONE) basic->ReleaseSuite(kSPSuitesSuite, kSPSuitesSuiteVersion2);
    return 0;
  }
  SPSuiteRef found = nullptr;
  A_Err findErr = acquireErr == A_Err_NONE ? suites->FindSuite(nullptr, "Ambrel Suite", 1, 1, &found) : A_Err_GENERIC;
  if (findErr == A_Err_NONE && found) {
    if (basic->ReleaseSuite("Ambrel Suite", 1) == A_Err_NONE) basic->ReleaseSuite(kSPSuitesSuite, kSPSuitesSuiteVersion2);
    return 1;
  }
  if (findErr != A_Err_NONE && findErr != A_Err_NOT_FOUND) return 0;
  SPSuiteRef added = nullptr;
  if (suites->AddSuite(nullptr, nullptr, "Ambrel Suite", 1, 1, &kAmbrelSuite, &added) == A_Err_NONE)
    basic->ReleaseSuite(kSPSuitesSuite, kSPSuitesSuiteVersion2);
  return 0;
}

namespace {

void reportInfo(AEGP_SuiteHandler& suites, AEGP_PluginID id, const char* text) {
  suites.UtilitySuite7()->AEGP_ReportInfo(id, text);
}

A_Err startPlugin(SPBasicSuite* basic, const A_char* filePath, AEGP_PluginID pluginId) {
  AEGP_SuiteHandler suites(basic);

  A_Boolean suppressed = 0;
  if (suites.UtilitySuite7()->AEGP_GetSuppressInteractiveUI(&suppressed) != A_Err_NONE) suppressed = 0;

  if (!suites.WorldSuite3()) {
    if (!suppressed) {
      char text[256];
      snprintf(text, sizeof text, "%s %d.%d.%d.%d is not supported in this version of After Effects. ",
               kProductName, kVersion[0], kVersion[1], kVersion[2], kVersion[3]);
      reportInfo(suites, pluginId, text);
    }
    return A_Err_NONE;
  }

  if (isAmbrelAlreadyLoaded(basic)) return A_Err_NONE;

  const char* role = getenv("VEXO_BKGRND_INSTANCE");
  const bool foreground = role == nullptr;
  int instance = -1;
  char logName[32];
  if (foreground) {
    if (suppressed) return A_Err_NONE;
    pid_t other = 0;
    int lock = takeForegroundLock(&other);
    if (lock == 1) {
      char text[256];
      snprintf(text, sizeof text, "%s will not run. Process %i already running in Ambrel mode.", kProductName,
               static_cast<int>(other));
      reportInfo(suites, pluginId, text);
      return A_Err_NONE;
    }
    snprintf(logName, sizeof logName, "ambPro2-fg.log");
  } else {
    instance = atoi(role);
    snprintf(logName, sizeof logName, "ambPro2-bg-%i.log", instance);
  }

  char logPath[1024];
  calculateLogFilePath(logPath, sizeof logPath, logName);
  initializeVexoLogging(logPath);

  vexo_logAlways("After Effects Starting. %s Build information: %d.%d.%d.%d %s", kProductName, kVersion[0],
                 kVersion[1], kVersion[2], kVersion[3], kBuildTag);
  vexo_logAlways("Current System Resources. Number of CPUs=%d. RAM= %ld MB.",
                 TarkuLowLevelPlatformInfo::getNumberOfCPUs(),
                 static_cast<long>(TarkuLowLevelPlatformInfo::getTotalRAM()));
  vexo_logAlways("Mac PowerPC system running MACH-O");

  // Every new file put beside the user's files from here on is noted, so
  // that what a kill leaves there is removed at the next start.
  Vexo_RTFMLeftovers::noteFilesBesideUsersFiles();
  plugin = new VexoPlugin(filePath, pluginId, basic, foreground);
  // The store thread's tasks reach the plug-in from here until its end.
  TarkuQuevaneStoreThread::pluginBegins(plugin);
  // The plug-in's windows live on the host's main thread, foreground only.
  if (foreground) vexoAttachUI(filePath);
  plugin->initializePlugin(instance);

  VexoConfig* config = plugin->getConfig();
  int logging = 0;
  if (!config->getValue("ambrel.logging", &logging)) logging = 0;
  vexo_log("Setting logging to %d", logging);
  setLoggingEnabled(logging != 0);
  if (logging) {
    int dev = 0;
    if (!config->getValue("ambrel.dev.logging", &dev)) dev = 0;
    vexo_log("Setting Dev logging to %d", dev);
    setDevLoggingEnabled(dev != 0);
    int thread = 1;
    if (!config->getValue("ambrel.logging.threadInfo", &thread)) thread = 1;
    vexo_log("Setting Thread logging to %d", thread);
    setThreadLoggingEnabled(thread != 0);
  }

  bool disabledForMultiprocessing = false;
  if (foreground && plugin->hasRelease8Capability() && TarkuAEGPUtilities::isMultiProcessingEnabled()) {
    // The host's own multiprocessing and the background instances exclude
    // each other: the plug-in stays off until the user switches it off.
    config->setValue("ambrel.enabled", "0");
    config->writeToDisk();
    disabledForMultiprocessing = true;
  }

  if (foreground) {
    plugin->initializeProcessManager();
    plugin->initializeUI();
    plugin->checkForUpdates();
    auto* fg = dynamic_cast<Vexo_ForegroundPlugin*>(plugin->getWorker());
    if (fg && !fg->isEnabled()) {
      plugin->enqueueUIManagerEvent(new VexoDisabledEvent(0));
      plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(3, "Ambrel Pro is Disabled", "", 0));
      if (disabledForMultiprocessing) {
        const char* text =
            "To use Ambrel Pro you need to disable After Effects multiprocessing and restart After Effects.";
        plugin->addEventHistory(1, "Ambrel Pro 2 Disabled", text);
        plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(10, text, nullptr, 0));
      }
    } else {
      plugin->setKickOffPending(true);
    }
  } else {
    // The hidden effect in this process finds the singleton through this
    // variable: the whole address, in decimal.
    char ref[32];
    snprintf(ref, sizeof ref, "%" PRIuPTR, reinterpret_cast<uintptr_t>(plugin));
    setenv("VEXO_BKGRND_PLUGIN_REF", ref, 1);
  }

  const AEGP_RegisterSuite4* reg = plugin->getSuiteHandler()->RegisterSuite4();
  A_Err err = reg->AEGP_RegisterIdleHook(pluginId, vexo_IdleHook, nullptr);
  if (err != A_Err_NONE) {
    vexo_logError("Could not register the idle hook");
    return err;
  }
  err = reg->AEGP_RegisterDeathHook(pluginId, vexo_DeathHook, nullptr);
  if (err != A_Err_NONE) {
    vexo_logError("Could not register the death hook");
    return err;
  }
  vexo_log("Ambrel initialized");
  if (foreground) return A_Err_NONE;

  // Background instance: the host's own multiprocessing (or its tip of the
  // day) and its preview device are switched off, and a window-less host
  // shows no error dialogs.
  if (plugin->hasRelease8Capability()) {
    vexo_log("Disabling multi processing");
    err = TarkuAEGPUtilities::disableMultiProcessing();
  } else {
    vexo_log("Disabling tip of the day");
    err = TarkuAEGPUtilities::disableTipOfTheDay();
  }
  vexo_log("Disabling preview device.");
  TarkuAEGPUtilities::setPreviewDevice("", nullptr);
  if (err == A_Err_NONE) {
    AEGP_ErrReportState quiet;
    err = plugin->getSuiteHandler()->UtilitySuite7()->AEGP_StartQuietErrors(&quiet);
  }
  // The frame hand-over module of this instance: the encoder (input) module
  // in instance 0, the worker (output) module in the renderer instances.
  AEIO_ModuleInfo info;
  AEIO_FunctionBlock2 block;
  memset(&info, 0, sizeof info);
  memset(&block, 0, sizeof block);
  if (instance == 0) {
    if (err == A_Err_NONE) err = ConstructAmbrelAEIOModuleInfoEncoder(basic, &info);
    if (err == A_Err_NONE) err = ConstructAmbrelAEIOFunctionBlockEncoder(&block);
  } else {
    if (err == A_Err_NONE) err = ConstructAmbrelAEIOModuleInfoWorker(basic, &info);
    if (err == A_Err_NONE) err = ConstructAmbrelAEIOFunctionBlockWorker(&block);
    TarkuAEGPUtilities::disableRenderFinishedSound();
  }
  if (err == A_Err_NONE) err = reg->AEGP_RegisterIO(pluginId, nullptr, &info, &block);
  if (err == A_Err_NONE) {
    AEGP_PluginID moduleId = 0;
    err = plugin->getSuiteHandler()->UtilitySuite7()->AEGP_RegisterWithAEGP(nullptr, "Ambrel IO", &moduleId);
    if (err == A_Err_NONE) {
      plugin->setModuleId(moduleId);
      vexo_log("Ambrel AEIO initialized");
    }
  }
  if (err != A_Err_NONE) vexo_logError("Could not register the AEIO components. err=%d", err);
  return err;
}

}  // namespace

extern "C" AMBREL_PLUGIN_EXPORT A_Err GPMain_Vexo(SPBasicSuite* pica_basicP, A_long major_version,
                                                 A_long minor_version, const A_char* file_path,
                                                 const A_char* res_path, AEGP_PluginID plugin_id,
                                                 AEGP_GlobalRefcon* global_refconPV) {
  // The plug-in's load runs on the host's main thread, which never waits
  // for a store file lock.
  PISSLockWaitScope noWait(PISSLockWaitScope::kNoWait, "the plug-in's load");
  try {
    return startPlugin(pica_basicP, file_path, plugin_id);
  } catch (const AEGP_MissingSuiteException& e) {
    // A required suite is missing: the plug-in does not start, the host goes on.
    vexo_logError("A required host suite is missing. err=%d", e.err);
    return e.err;
  }
}

// The host's hooks run on its main thread, which never waits for a store
// file lock (a lock another process may hold for good): each hook says so
// to the store, which takes a wait asked for there as a fault.
extern "C" A_Err vexo_UpdateMenuHook(AEGP_GlobalRefcon, AEGP_UpdateMenuRefcon, AEGP_WindowType) {
  PISSLockWaitScope noWait(PISSLockWaitScope::kNoWait, "the host's menu update");
  return plugin ? plugin->updateMenuHook() : A_Err_NONE;
}

extern "C" A_Err vexo_CommandHook(AEGP_GlobalRefcon, AEGP_CommandRefcon, AEGP_Command command,
                                  AEGP_HookPriority priority, A_Boolean already_handled, A_Boolean* handledP) {
  PISSLockWaitScope noWait(PISSLockWaitScope::kNoWait, "a host command");
  // After the host's own: told that the command ran, and whether it was
  // carried out.
  if (priority == AEGP_HP_AfterHost) return plugin ? plugin->afterHostCommand(command, already_handled != 0) : A_Err_NONE;
  vexo_log("Ambrel Command hook invoked with command ID #%d\n", command);
  A_Err err = A_Err_NONE;
  if (!already_handled && plugin) err = plugin->invokeCommandHook(command, handledP);
  vexo_logDev("Returning err=%d already_handledB=%d handled=%d", err, already_handled, handledP ? *handledP : 0);
  return err;
}

extern "C" A_Err vexo_IdleHook(AEGP_GlobalRefcon, AEGP_IdleRefcon, A_long* max_sleepP) {
  PISSLockWaitScope noWait(PISSLockWaitScope::kNoWait, "the host's idle hook");
  // The plug-in's non-modal windows get their events here.
  ui::plugin::pump();
  return plugin ? plugin->invokeIdleHook(max_sleepP) : A_Err_NONE;
}

extern "C" A_Err vexo_DeathHook(AEGP_GlobalRefcon, AEGP_DeathRefcon) {
  PISSLockWaitScope noWait(PISSLockWaitScope::kNoWait, "the host's death hook");
  vexo_logDev("Ambrel death hook invoked");
  A_Err err = A_Err_NONE;
  if (plugin) {
    err = plugin->invokeDeathHook();
    delete plugin;
    plugin = nullptr;
  }
  vexoDetachUI();
  displayRunningThreads();
  vexo_log("All Threads should now be dead");
  cleanupVexoTime();
  cleanupVexoLogging();
  return err;
}
