/*
 * Runs the plug-in inside the user's host: it puts the commands into the menu, decides for each
 * command whether to act or let the host go on, and steps the one current job from the host's idle
 * calls. A command starts or stops a job through dispatchPluginCommand(), and the idle hook then
 * advances that job in short slices until endCurrentJob() deletes it and resumes what was set
 * aside. Requests arriving from elsewhere are left as flags, and the idle hook picks them up on a
 * later pass. m_currentJob and m_currentJobType belong together and steer nearly all decisions,
 * while m_lock guards the Quevane start request. initializeProcessManager() defines the background
 * programs, and they run only once kickOffVexo() has been reached.
 */
#include "Vexo_ForegroundPlugin.h"
#include "TarkuAEGPUtilities.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "AEGP_SuiteHandler.h"
#include "MacFolders.h"
#include "PlatformUtilities.h"
#include "TarkuLowLevelPlatformInfo.h"
#include "TarkuExternalRenderController.h"
#include "TarkuExternalRenderer.h"
#include "TarkuPISSConfigHelper.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoConfig.h"
#include "VexoJob.h"
#include "VexoLocalEvents.h"
#include "VexoPerfCheck.h"
#include "VexoPlugin.h"
#include "VexoRQProcess.h"
#include "VexoUIManager.h"
#include "Vexo_EventHistory.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"

// The one C entry point handed to the host for both command hooks, before and after the host's own
// handling; registerCommandActions() registers it twice.
extern "C" A_Err vexo_CommandHook(AEGP_GlobalRefcon, AEGP_CommandRefcon, AEGP_Command, AEGP_HookPriority, A_Boolean,
                                  A_Boolean*);

namespace {

// Falls back to the given value when there is no config or the key cannot be read. The optional
// found flag separates a key that holds the default from a key that is absent, which is why
// initializeProcessManager() logs only values that were really set.
int configInt(VexoConfig* config, const char* key, int missing, bool* found = nullptr) {
  int value = missing;
  bool ok = config && config->getValue(key, &value);
  if (found) *found = ok;
  return ok ? value : missing;
}

// The count must not be negative: the cast to size_t would turn -1 into a huge length and the
// string constructor would throw.
std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// The idle loop's sleep while no job runs and nothing is flagged (the
// host's longest single wait).
constexpr A_long kNothingToDoSleepMs = 250;

}  // namespace

// ---------------------------------------------------------------------------
// Construction

Vexo_ForegroundPlugin::Vexo_ForegroundPlugin(VexoPlugin* plugin)
    : m_plugin(plugin),
      m_currentJob(nullptr),
      m_previewType(PREVIEW_JOB_STANDARD),
      m_renderType(RENDER_JOB_QUEVANE),
      m_fastPreviewCmd(0),
      m_fastRenderCmd(0),
      m_specPreviewCmd(0),
      m_precompProxiesCmd(0),
      m_addPrecompProxyCmd(0),
      m_quevaneCmd(0),
      m_specRenderCmd(0),
      m_commitToDiskCmd(0),
      m_stopCmd(0),
      m_settingsCmd(0),
      m_compSettingsCmd(0),
      m_storedMemoryPreference(0.0),
      m_storedMemoryPreferenceRead(false),
      m_lock(new Vexo_Mutex),
      m_lastActivityTick(0),
      m_lastTemplatesWarningTick(0),
      m_jobSliceMs(100),
      m_performanceLevel(AMBREL_PERF_LEVEL_MAXIMUM),
      m_evaluationPeriod(5000),
      m_physicalProcessors(PlatformUtilities::getNumberOfPhysicalCPUs()),
      m_currentJobType(JOB_NONE),
      m_defaultSpecMode(AMBREL_PRO_SPEC_MODE_DISABLED),
      m_specOperationsOn(1),
      m_enabled(0),
      m_allReady(0),
      m_memoryRestorePending(1),
      m_startQuevaneRequest(0),
      m_quevaneStartWaited(false),
      m_lastProxiedCompId(-1),
      m_stopAllSpecRequest(0),
      m_evaluateNow(1),
      m_cacheWarnings(1),
      m_showStatusPopups(1),
      m_resetTickAfterJob(0),
      m_cacheOverflowRequest(0),
      m_inCacheOperation(0),
      m_copyBackRequest(0),
      m_copyBackItem(0),
      m_nextCommand(-1),
      m_restartSpecOperations(0),
      m_restartQuevane(0),
      m_saveRAMPreviewInProgress(0),
      m_exitRequested(0),
      m_disableRequested(0) {
  // The built-in defaults set in the initializer list stand unless the query succeeds, so an
  // unreadable setting changes nothing.
  int mode = 0;
  if (TarkuPISSConfigHelper::queryIntegerSetting(&mode, "AmbrelProSpeculativeMode", "default", nullptr, nullptr))
    m_defaultSpecMode = mode;
  int popups = 1;
  if (TarkuPISSConfigHelper::queryIntegerSetting(&popups, "AmbrelProShowStatusPopups", "default", nullptr, nullptr))
    m_showStatusPopups = popups != 0 ? 1 : 0;
  vexo_log("-=-=-=-=-=-VEXO Foreground Plugin created.-=-=-=-=-=-=-");
}

// The teardown of the external render controllers: the current external
// renderer is stopped and forgotten, then every controller is deleted.
static void destroyExternalRenderControllers(VexoPlugin* owner, std::vector<TarkuExternalRenderController*>* list) {
  if (owner) {
    // The plug-in's pointer to the renderer is cleared before the controllers are deleted, so that
    // nobody can fetch it through getExternalRenderer() while the list is being emptied.
    if (TarkuExternalRenderer* current = owner->getExternalRenderer()) {
      current->stopRender();
      owner->setExternalRenderer(nullptr);
    }
  }
  for (TarkuExternalRenderController* c : *list) delete c;
  list->clear();
}

Vexo_ForegroundPlugin::~Vexo_ForegroundPlugin() {
  // A processor check still sampling ends before the plug-in goes.
  finishCpuCheck();
  // Must come before the lock is deleted: notify() can reach dropQuevaneStartRequest(), which
  // takes m_lock.
  if (VexoRQProcess* rq = m_plugin->getRQProcess()) rq->removeListener(this);
  delete m_lock;
  m_lock = nullptr;
  if (m_currentJob) {
    VexoJob* job = m_currentJob;
    // The member is cleared before the job is aborted, so that code reached from abortJob() or
    // cleanup() does not find a current job that is on its way out.
    m_currentJob = nullptr;
    job->abortJob();
    job->cleanup();
    delete job;
  }
  m_currentJobType = JOB_NONE;
  destroyExternalRenderControllers(m_plugin, &m_externalRenderControllers);
  vexo_log("-=-=-=-=-=-VEXO Foreground Plugin destroyed.-=-=-=-=-=-=-");
}

void Vexo_ForegroundPlugin::triggerIdleHook() { m_plugin->triggerIdleHook(); }

namespace {
// The status icon's tooltip while Quevane's Render waits.
const char* const kQuevaneStartWaitsTip = "Quevane's Render waits until every background instance is Ready.";
}  // namespace

// ---------------------------------------------------------------------------
// The processor check of a started job

void Vexo_ForegroundPlugin::startCpuCheck() {
  // The check object is made at the first started job and reused for later ones. Its callback
  // captures this and only wakes the idle loop; the result is reported from invokeIdleHook() once
  // isSampled() holds. The destructor finishes the check first, as the callback would otherwise
  // outlive the object it points to.
  if (!m_cpuCheck) m_cpuCheck.reset(new VexoPerfCheckRun);
  m_cpuCheck->start(m_plugin, [this]() { triggerIdleHook(); });
}

void Vexo_ForegroundPlugin::finishCpuCheck() {
  if (m_cpuCheck) m_cpuCheck->finish(m_plugin);
}

void Vexo_ForegroundPlugin::requestQuevaneStart() {
  {
    // The lock covers only the change of state and is released before the idle loop is woken.
    // Nothing starts here: serveQuevaneStartRequest() decides on a later idle pass whether the
    // request is carried out, waits or is dropped.
    Vexo_MutexLocker guard(m_lock);
    m_startQuevaneRequest = kQuevaneStartAsked;
  }
  triggerIdleHook();
}

void Vexo_ForegroundPlugin::keepQuevaneStartAfterJob() {
  {
    // A kept request differs from an asked one while a job still runs: the kept one waits for that
    // job to end, whereas an asked one is discarded if the instances are ready but another job is
    // running. Marking it as merely asked here would let the ending job swallow its own retry.
    Vexo_MutexLocker guard(m_lock);
    m_startQuevaneRequest = kQuevaneStartKept;
  }
  vexo_log("The Quevane job started nothing: its start request is kept until every background instance is Ready.");
  triggerIdleHook();
}

bool Vexo_ForegroundPlugin::quevaneStartWaits() const {
  Vexo_MutexLocker guard(m_lock);
  return m_startQuevaneRequest != kNoQuevaneStart;
}

// Returns true only to the caller that really removed a request, so a second call in a row returns
// false. The Stop command relies on this to tell whether a waiting Render was the thing it
// stopped.
bool Vexo_ForegroundPlugin::dropQuevaneStartRequest(const char* who) {
  {
    Vexo_MutexLocker guard(m_lock);
    if (m_startQuevaneRequest == kNoQuevaneStart) return false;
    m_startQuevaneRequest = kNoQuevaneStart;
  }
  vexo_log("Quevane's Render no longer waits: %s drops its request.", who);
  // The idle loop takes the waiting notice away.
  triggerIdleHook();
  return true;
}

void Vexo_ForegroundPlugin::tellQuevaneStartWaits(bool waits) {
  m_plugin->enqueueUIManagerEvent(new VexoTooltipEvent(waits ? kQuevaneStartWaitsTip : ""));
}

void Vexo_ForegroundPlugin::requestCopyBack(int itemIndex) {
  // The item index is stored before the flag is raised, because the idle hook acts as soon as it
  // takes the flag and must find the right item by then.
  m_copyBackItem = itemIndex;
  m_copyBackRequest = 1;
  triggerIdleHook();
}

// ---------------------------------------------------------------------------
// Start-up

void Vexo_ForegroundPlugin::initializeProcessManager() {
  removeJobLeftovers();
  VexoConfig* config = m_plugin->getConfig();
  bool found = false;
  const int enabled = configInt(config, "ambrel.enabled", 1, &found);
  // A value other than 0, such as 1 or 2, counts as enabled, and a missing key does too.
  m_enabled = enabled != 0 ? 1 : 0;
  if (found) vexo_log("VEXO_CONFIG_ENABLED:[%d]\n", enabled);
  m_allReady = 0;
  m_previewType = configInt(config, "ambrel.preview.type", 1, &found);
  if (found) vexo_log("VEXO_PREVIEW_TYPE:[%d]\n", m_previewType.load());
  int renderType = configInt(config, "ambrel.render.type", 1, &found);
  // Only the upper end is limited: a configured 5 becomes 2. A value that matches neither render
  // type in invokeCommandHook() leaves the host's Render command to the host.
  if (renderType > 2) renderType = 2;
  m_renderType = renderType;
  if (found) vexo_log("VEXO_RENDER_TYPE:[%d]\n", m_renderType.load());
  vexo_log("Define BG Procs");
  defineBGProcs();
}

// Only describes the programs to the process managers; kickOffVexo() starts them. Without a config
// one background instance is defined. If the host's own path cannot be found, the plug-in is
// switched off and the function returns before Quevane is defined as well.
void Vexo_ForegroundPlugin::defineBGProcs() {
  VexoConfig* config = m_plugin->getConfig();
  const int count = config ? config->getNumProcesses() : 1;

  char host[1024] = {0};
  if (!m_plugin->getPathToAfterFXdotCOM(host, sizeof host)) {
    vexo_log("Vexo_ForegroundPlugin::defineBGProcs() - unable to determine path to afterfx.com - disabling Ambrel");
    m_allReady = 0;
    m_enabled = 0;
    return;
  }
  char args[1024] = {0};
  if (!config || !config->getValue("ambrel.ae.background.args.mac", args, sizeof args)) snprintf(args, sizeof args, "-noui");
  if (VexoBackgroundProcessManager* manager = m_plugin->getProcessManager())
    manager->defineBackGroundProcesses(host, args, count, true);

  vexo_log("Attempting to find path to rq ui controller");
  char posix[1024] = {0};
  std::string quevane;
  // Quevane is expected beside the plug-in. The last path component is cut off and the slash kept,
  // so "/A/B/X.plugin" gives "/A/B/" and then "/A/B/Quevane.app/Contents/MacOS/Quevane". If the
  // conversion fails, the path stays empty and Quevane is not defined further down.
  if (PlatformUtilities::CFMToPosix(m_plugin->getPluginPath(), posix, sizeof posix) == 0) {
    std::string folder = posix;
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    quevane = folder + "Quevane.app/Contents/MacOS/Quevane";
  }

  // Each argument reaches Quevane whole, whatever blanks the log path holds.
  std::vector<std::string> quevaneArgv;
  if (configInt(config, "ambrel.logging", 0)) {
    char logPath[1024] = {0};
    getLogFilePath(logPath, sizeof logPath);
    quevaneArgv.push_back(logPath);
    // The developer switch counts only when ordinary logging is on, because it follows the log
    // path in the argument list.
    if (configInt(config, "ambrel.dev.logging", 0)) quevaneArgv.push_back("-devLogging");
  }
  std::string quevaneArgs;
  if (!VexoRQProcess::argumentText(quevaneArgv, &quevaneArgs)) {
    vexo_logError("The log path cannot be passed to Quevane whole; Quevane starts without logging.");
    quevaneArgs.clear();
  }

  // Quevane reads the host's major version from this file.
  std::string tmp = MacFolderPath(kMacTemporaryFolder);
  if (!tmp.empty()) {
    std::string versionFile = tmp + "/com.halcyrasoftware.ambpro.aeversioninfo";
    // Private to the user and never written through a link.
    int fd = open(versionFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      char text[16];
      // The file holds a single digit and a newline, for example "8\n", so n is 2 and a write that
      // returns anything else is logged as failed. A failure here does not stop the set-up.
      int n = snprintf(text, sizeof text, "%d\n", m_plugin->hasRelease8Capability() ? 8 : 7);
      if (write(fd, text, static_cast<size_t>(n)) != n) vexo_logError("Unable to write '%s'", versionFile.c_str());
      close(fd);
    }
  }

  if (VexoRQProcess* rq = m_plugin->getRQProcess())
    if (!quevane.empty()) rq->defineBackGroundProcess(quevane.c_str(), quevaneArgs.c_str(), 0, true);
}

// ---------------------------------------------------------------------------
// Command registration and menu state

A_Err Vexo_ForegroundPlugin::setupCommand(AEGP_Command* number, const char* name) {
  // Two steps: the host hands out a free command number, then a menu item is inserted under it.
  // The number is stored by the first step, so it stays in the member even when the insertion
  // fails. Compare overrideCommand(), where the caller sets the member only after success.
  const AEGP_CommandSuite1* commands = m_plugin->getSuiteHandler()->CommandSuite1();
  A_Err err = commands->AEGP_GetUniqueCommand(number);
  if (err != A_Err_NONE) {
    vexo_logError("Internal. Failed to construct an AEGP command for %s. Err=%d file=%s line=%d. ", name, err, __FILE__,
                  __LINE__);
    return err;
  }
  err = commands->AEGP_InsertMenuCommand(*number, name, AEGP_Menu_COMPOSITION, AEGP_MENU_INSERT_AT_BOTTOM);
  if (err != A_Err_NONE)
    vexo_logError("Internal. Failed to insert the menu command for %s. Err=%d file=%s line=%d. ", name, err, __FILE__,
                  __LINE__);
  return err;
}

A_Err Vexo_ForegroundPlugin::overrideCommand(AEGP_Command number, const char* name) {
  // Inserts a menu item under a number fixed in advance rather than one handed out by the host.
  // The callers copy that number into their member only when this succeeds; until then the member
  // is 0, and both the menu update and the command hook pass over it.
  A_Err err = m_plugin->getSuiteHandler()->CommandSuite1()->AEGP_InsertMenuCommand(
      number, name, AEGP_Menu_COMPOSITION, AEGP_MENU_INSERT_AT_BOTTOM);
  if (err != A_Err_NONE)
    vexo_logError("Internal. Failed to insert the menu command for %s. Err=%d file=%s line=%d. ", name, err, __FILE__,
                  __LINE__);
  return err;
}

A_Err Vexo_ForegroundPlugin::registerCommandActions() {
  VexoConfig* config = m_plugin->getConfig();
  int seconds = configInt(config, "ambrel.pro.spec.evaluation.delayInSeconds", 5);
  // The delay is held between 1 second and 5 minutes and then kept in milliseconds: 0 becomes
  // 1000, 500 becomes 300000, and a missing key gives 5000.
  if (seconds < 1) seconds = 1;
  if (seconds > 300) seconds = 300;
  m_evaluationPeriod = seconds * 1000;

  A_Err err = setupCommand(&m_settingsCmd, "Ambrel Pro - Settings...");
  if (err != A_Err_NONE) return err;

  vexo_logAlways("Setting up Fast Preview command");
  // The shortcut is part of the label text, and the blanks push it towards the right edge of the
  // menu. Their number is chosen per label: this shorter name gets 23, the longer Spec Preview
  // name gets 16. Changing a name therefore means adjusting its blanks too.
  std::string text = "Ambrel - Fast Preview" + blanks(23) + "Shift+Space";
  if ((err = overrideCommand(kFastPreviewCommand, text.c_str())) != A_Err_NONE) return err;
  m_fastPreviewCmd = kFastPreviewCommand;

  vexo_logAlways("Setting up Fast Render command");
  if ((err = setupCommand(&m_fastRenderCmd, "Ambrel - Fast Render")) != A_Err_NONE) return err;

  vexo_logAlways("Setting up Spec Preview command");
  text = "Ambrel Pro - Spec Preview" + blanks(16) + "^Space";
  if ((err = overrideCommand(kSpecPreviewCommand, text.c_str())) != A_Err_NONE) return err;
  m_specPreviewCmd = kSpecPreviewCommand;

  vexo_logAlways("Setting up Spec Render command");
  text = "Ambrel Pro - Spec Render" + blanks(17) + "Option+Space";
  if ((err = overrideCommand(kSpecRenderCommand, text.c_str())) != A_Err_NONE) return err;
  m_specRenderCmd = kSpecRenderCommand;

  vexo_logAlways("Setting up Precomp Proxy command");
  // The pieces of the literal are kept apart so that the escape \x11 ends where it should: a
  // hexadecimal escape takes in whatever hexadecimal digits follow it directly.
  text = "Ambrel Pro - Add Precomp Proxy" + blanks(7) + "^Option" "\x11" "Space";
  if ((err = overrideCommand(kAddPrecompProxyCommand, text.c_str())) != A_Err_NONE) return err;
  m_addPrecompProxyCmd = kAddPrecompProxyCommand;

  if ((err = setupCommand(&m_precompProxiesCmd, "Ambrel Pro - Precomp Proxies")) != A_Err_NONE) return err;

  vexo_logAlways("Setting up Quevane command");
  setupCommand(&m_quevaneCmd, "Ambrel Pro - Quevane");  // a failure here does not stop the rest

  vexo_logAlways("Setting up Commit To Disk command");
  text = "Ambrel Pro - Commit To Disk" + blanks(11) + "^" "\x11" "Space";
  if ((err = overrideCommand(kCommitToDiskCommand, text.c_str())) != A_Err_NONE) return err;
  m_commitToDiskCmd = kCommitToDiskCommand;

  vexo_logAlways("Setting up Stop command");
  text = "Ambrel Pro - Stop" + blanks(29) + "Shift+" "\x11" "+X";
  if ((err = overrideCommand(kStopCommand, text.c_str())) != A_Err_NONE) return err;
  m_stopCmd = kStopCommand;

  vexo_logAlways("Registering command hook");
  // Running before the host is what lets invokeCommandHook() claim a command by setting its
  // handled flag. Without this hook none of the menu items would do anything, so a failure is
  // returned, while a failure of the second hook further down is only a warning.
  err = m_plugin->getSuiteHandler()->RegisterSuite4()->AEGP_RegisterCommandHook(
      m_plugin->getPluginId(), AEGP_HP_BeforeHost, AEGP_Command_ALL, vexo_CommandHook, nullptr);
  if (err != A_Err_NONE) {
    vexo_logError("Could not register the command hook. err=%d", err);
    return err;
  }
  // After the host's own: the project the host just opened or saved is
  // noted at once. A host without it has it noted at the next command or
  // idle call instead.
  if (m_plugin->getSuiteHandler()->RegisterSuite4()->AEGP_RegisterCommandHook(
          m_plugin->getPluginId(), AEGP_HP_AfterHost, AEGP_Command_ALL, vexo_CommandHook, nullptr) != A_Err_NONE)
    vexo_logWarning("Could not register the command hook after the host's.");
  return err;
}

A_Err Vexo_ForegroundPlugin::updateMenuHook() {
  const AEGP_CommandSuite1* commands = m_plugin->getSuiteHandler()->CommandSuite1();
  const bool ready = m_enabled && m_allReady;
  const int kind = m_currentJobType;
  // The project is asked for its proxy mode only when the plug-in is ready; otherwise the check
  // marks are left alone and the answer is not needed.
  const bool proxyMode = ready ? projectProxyMode() : false;
  // Fast Preview and Fast Render are greyed out on a machine with a single physical processor; the
  // other commands do not depend on the count.
  const bool fewProcessors = m_physicalProcessors < 2;
  const bool previewRunning = kind == JOB_PREVIEW || kind == JOB_PREVIEW_STOPPING;
  A_Err result = A_Err_NONE;
  auto set = [&](AEGP_Command number, bool enable) {
    result = enable ? commands->AEGP_EnableCommand(number) : commands->AEGP_DisableCommand(number);
  };
  int specMode = -1;  // asked once, only when needed
  // Two menu items need the mode, and -1 means it has not been asked yet, so the first use fetches
  // it and the second reuses it. Mode 1 ticks Spec Preview and mode 2 ticks Spec Render, so the
  // two are not ticked together.
  auto mode = [&]() {
    if (specMode < 0) specMode = activeSpecMode(proxyMode);
    return specMode;
  };

  // Stays enabled while a preview runs, since the same command also stops that preview; the Fast
  // Render, Quevane and Commit To Disk items are greyed out in that state.
  if (m_fastPreviewCmd) set(m_fastPreviewCmd, !fewProcessors && ready && kind != JOB_FAST_RENDER);
  if (m_fastRenderCmd) set(m_fastRenderCmd, !fewProcessors && ready && !previewRunning && kind != JOB_FAST_RENDER);
  if (m_quevaneCmd) set(m_quevaneCmd, ready && !previewRunning && kind != JOB_FAST_RENDER);
  if (m_commitToDiskCmd) set(m_commitToDiskCmd, ready && !previewRunning && kind != JOB_FAST_RENDER);
  // A Quevane Render that waits for the instances can be stopped.
  if (m_stopCmd) set(m_stopCmd, ready || (m_enabled && quevaneStartWaits()));
  if (m_settingsCmd) set(m_settingsCmd, true);
  if (m_compSettingsCmd) set(m_compSettingsCmd, true);
  if (m_specRenderCmd) {
    set(m_specRenderCmd, ready);
    if (ready) commands->AEGP_CheckMarkMenuCommand(m_specRenderCmd, mode() == 2);
  }
  if (m_precompProxiesCmd) {
    set(m_precompProxiesCmd, ready);
    if (ready) commands->AEGP_CheckMarkMenuCommand(m_precompProxiesCmd, proxyMode);
  }
  if (m_addPrecompProxyCmd) set(m_addPrecompProxyCmd, ready);
  if (m_specPreviewCmd) {
    set(m_specPreviewCmd, ready);
    if (ready) commands->AEGP_CheckMarkMenuCommand(m_specPreviewCmd, mode() == 1);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Command dispatch

bool Vexo_ForegroundPlugin::isProjectSavedOnce() {
  // A project that has never been saved has an empty path, and that is the test used here. A
  // failed call or a missing project also counts as not saved, so the Fast Render is refused
  // rather than started without a file.
  const AEGP_ProjSuite5* projects = m_plugin->getSuiteHandler()->ProjSuite5();
  AEGP_ProjectH project = nullptr;
  if (projects->AEGP_GetProjectByIndex(0, &project) != A_Err_NONE || !project) return false;
  char path[1024] = {0};
  if (projects->AEGP_GetProjectPath(project, path, sizeof path) != A_Err_NONE) return false;
  return path[0] != 0;
}

// Stops the speculative work and has the host issue the same command again, so that it is
// dispatched afresh against the job type that then stands. The current pass is marked handled to
// keep the host from acting on it. The restart flag lets endCurrentJob() turn speculative work
// back on after the job that follows. The delay, 500 ms for Commit To Disk, falls between the stop
// and the second issue.
A_Err Vexo_ForegroundPlugin::reissueCommand(AEGP_Command command, A_Boolean* handled, int delayMs) {
  stopAllSpecActivitiesFromIdleHook();
  m_restartSpecOperations = 1;
  *handled = 1;
  if (delayMs > 0) PlatformUtilities::platformSleep(delayMs);
  return m_plugin->getSuiteHandler()->CommandSuite1()->AEGP_DoCommand(command);
}

void Vexo_ForegroundPlugin::deferCommand(AEGP_Command command, A_Boolean* handled) {
  // The command is stored only if the running Commit To Disk may be interrupted, and
  // issueNextCommand() issues it once that job is gone. If not, the command is dropped, yet still
  // marked handled so that the host does not run it.
  if (handlePreEmptionForCTD(handled)) m_nextCommand = command;
  *handled = 1;
}

// Decides the fate of each command the host is about to run. The plug-in's commands go to their
// handlers, the host's Render may be taken over depending on the settings, and the other host
// commands pass through, some of them stopping speculative work on the way. Leaving handled
// untouched means that the host carries on.
A_Err Vexo_ForegroundPlugin::invokeCommandHook(long command, A_Boolean* handled) {
  vexo_log("invokeCommandHook called for : %d", static_cast<int>(command));
  A_Boolean scratch = 0;
  if (!handled) handled = &scratch;
  // An open or save the host carried out since the last command or idle
  // call is noted before this command does anything (a job started at once
  // after a save checks the file saved).
  noteOpenProject();

  // This only tells the user; the command itself continues below and reaches the host.
  if (command == kHostEditRenderSettingsTemplates || command == kHostEditOutputModuleTemplates)
    promptUserToRestartAmbrel();

  if (command == kHostSaveRAMPreview) {
    m_saveRAMPreviewInProgress = 1;
    return A_Err_NONE;
  }

  PluginCommand which = PluginCommand::None;
  if (command == kHostRender) {
    // The render the host's save-RAM-preview issues belongs to the host.
    if (m_saveRAMPreviewInProgress.exchange(0)) return A_Err_NONE;
    if (!m_enabled) return A_Err_NONE;
    switch (m_renderType) {
      case RENDER_JOB_FAST_RENDER: which = PluginCommand::FastRender; break;
      case RENDER_JOB_QUEVANE: which = PluginCommand::Quevane; break;
      default: return A_Err_NONE;
    }
  } else if (command != 0) {
    if (command == m_fastPreviewCmd) which = PluginCommand::FastPreview;
    else if (command == m_fastRenderCmd) which = PluginCommand::FastRender;
    else if (command == m_quevaneCmd) which = PluginCommand::Quevane;
    else if (command == m_commitToDiskCmd) which = PluginCommand::CommitToDisk;
  }
  if (which != PluginCommand::None) return dispatchPluginCommand(which, static_cast<AEGP_Command>(command), handled);

  if (command != 0) {
    if (command == m_specPreviewCmd) return handleSpecPreviewCommand(handled);
    if (command == m_specRenderCmd) return handleSpecRenderCommand(handled);
    if (command == m_precompProxiesCmd) return handlePrecompProxiesCommand(handled);
    if (command == m_addPrecompProxyCmd) return handleAddPrecompProxyCommand(handled);
    if (command == m_settingsCmd) return handleSettingsCommand(handled);
    if (command == m_stopCmd) {
      // A Quevane Render that waits is all there was to stop: no job runs.
      if (dropQuevaneStartRequest("the host's Stop") && !m_currentJob) {
        *handled = 1;
        return A_Err_NONE;
      }
      const A_Err err = tarkuSTOPAnything(handled, false, true);
      // A Quevane job that kept its request as the Stop came has ended now.
      dropQuevaneStartRequest("the host's Stop");
      return err;
    }
    if (command == m_compSettingsCmd) return handleCompSettingsCommand(handled);
  }

  // The host's own commands: never marked handled, except the refusal.
  const int kind = m_currentJobType;
  if (command == kHostIncrementAndSave && m_enabled) rememberActiveProject();
  // Refused only while speculative work or a Commit To Disk is running; in other states both
  // commands go to the host. Marking the command handled is what keeps the host from carrying it
  // out.
  if ((command == kHostRevert || command == kHostCollectFiles) && m_currentJob &&
      (isSpeculativeKind(kind) || kind == JOB_COMMIT_TO_DISK)) {
    char text[1024];
    snprintf(text, sizeof text, "You must stop all %s activities before you can perform a \"%s\"", "Ambrel Pro",
             command == kHostRevert ? "Revert" : "Collect Files");
    m_plugin->enqueueGenericPopup(0, text, "", 1);
    *handled = 1;
    return A_Err_NONE;
  }
  // Goes to the host: what it opens or saves is noted once it has run.
  noteHostFileCommand(command);
  // The stop functions called below want a handled flag to set. They get this local one, because
  // setting the real flag would swallow the user's own command.
  A_Boolean ignored = 0;
  switch (command) {
    case kHostIncrementAndSave:
    case kHostSaveAs:
    case kHostSave:
    case 2166:
    case 2372:
    case 2373:
      _stopSpecPreview(&ignored);
      // A pending evaluation is cancelled and the timer restarted, so speculative work does not
      // start again until a full period, 5 seconds by default, has passed after the save.
      m_evaluateNow = 0;
      m_lastActivityTick = PlatformUtilities::getTickValue();
      break;
    case 3154:
    case 2:
    case 2330:
    case 2331:
    case 3:
      // A speculative preview is ended through its own start/stop toggle and the other speculative
      // kinds and Commit To Disk through the general stop. A running preview, Fast Render or
      // Quevane job is not touched by these commands.
      if (m_currentJob) {
        if (kind == JOB_SPEC_PREVIEW)
          startStopTarkuSpeculativePreview(&ignored);
        else if (kind == JOB_SPEC_RENDER || kind == JOB_PRECOMP_PROXY || kind == JOB_COMMIT_TO_DISK)
          tarkuSTOPAnything(&ignored, false, true);
      }
      m_evaluateNow = 0;
      m_lastActivityTick = PlatformUtilities::getTickValue();
      break;
    default:
      vexo_log("A Non-Ambrel command is going through our Command Hook untouched.");
      break;
  }
  return A_Err_NONE;
}

A_Err Vexo_ForegroundPlugin::dispatchPluginCommand(PluginCommand which, AEGP_Command command, A_Boolean* handled) {
  const int kind = m_currentJobType;
  // Checked before the job type, so an unsaved project is refused whatever is running and no
  // running job is disturbed for it.
  if (which == PluginCommand::FastRender && !isProjectSavedOnce()) {
    m_plugin->enqueueGenericPopup(
        0, "You must save your project at least once before starting a Fast Render with Ambrel Pro.", "", 1);
    *handled = 1;
    return A_Err_NONE;
  }

  // For each command the running job type picks one of a few answers: start, toggle, stop
  // speculative work first, interrupt Quevane, defer until Commit To Disk has ended, or do
  // nothing. The branches that only set handled absorb the command; the default branches leave it
  // unset, so the command goes on to the host.
  switch (which) {
    case PluginCommand::FastPreview:
      switch (kind) {
        case JOB_NONE:
        case JOB_PREVIEW:
          return startStopPreview(handled);
        case JOB_SPEC_PREVIEW:
        case JOB_SPEC_RENDER:
        case JOB_PRECOMP_PROXY:
          return reissueCommand(command, handled, 0);
        case JOB_QUEVANE: {
          A_Err err = A_Err_NONE;
          // Quevane has to give way first; if it does not, no preview starts. The command is
          // marked handled in both cases, since the host has nothing to do with it.
          if (handlePreEmptionForQuevane(handled)) {
            vexo_log("Starting AmbrelPro Fast Preview.");
            err = startStopPreview(handled);
          }
          *handled = 1;
          return err;
        }
        case JOB_COMMIT_TO_DISK:
          deferCommand(command, handled);
          return A_Err_NONE;
        default:
          vexo_logDev("Not doing anything for preview command while job type:[%d] running", kind);
          return A_Err_NONE;
      }

    case PluginCommand::FastRender:
      switch (kind) {
        case JOB_NONE:
          return vexoRender(handled);
        case JOB_PREVIEW:
        case JOB_FAST_RENDER:
          *handled = 1;
          return A_Err_NONE;
        case JOB_SPEC_PREVIEW:
        case JOB_SPEC_RENDER:
        case JOB_PRECOMP_PROXY:
          // Unlike reissueCommand(), this stops the speculative work and starts the render within
          // the same call. The evaluation flag is cleared so that the idle loop does not begin
          // another speculative job on its next pass.
          stopAllSpecActivitiesFromIdleHook();
          m_restartSpecOperations = 1;
          m_evaluateNow = 0;
          return vexoRender(handled);
        case JOB_QUEVANE: {
          A_Err err = A_Err_NONE;
          if (handlePreEmptionForQuevane(handled)) {
            vexo_log("Starting AmbrelPro Fast Render.");
            err = vexoRender(handled);
          }
          *handled = 1;
          return err;
        }
        case JOB_COMMIT_TO_DISK:
          deferCommand(command, handled);
          return A_Err_NONE;
        default:
          vexo_logDev("Not doing anything for render command while job type:[%d] running", kind);
          return A_Err_NONE;
      }

    case PluginCommand::Quevane:
      switch (kind) {
        case JOB_NONE:
          // Starts that come from a command pass true; those from the idle loop and the resumption
          // in endCurrentJob() pass false.
          return tarkuQuevane(handled, true);
        case JOB_PREVIEW:
        case JOB_FAST_RENDER:
          *handled = 1;
          return A_Err_NONE;
        case JOB_SPEC_PREVIEW:
        case JOB_SPEC_RENDER:
        case JOB_PRECOMP_PROXY:
          stopAllSpecActivitiesFromIdleHook();
          m_restartSpecOperations = 1;
          m_evaluateNow = 0;
          return tarkuQuevane(handled, true);
        case JOB_QUEVANE:
          return addItemsToQuevaneQueue(handled);
        case JOB_COMMIT_TO_DISK:
          deferCommand(command, handled);
          return A_Err_NONE;
        default:
          vexo_logDev("Not doing anything for BG render command while job type:[%d] running", kind);
          return A_Err_NONE;
      }

    case PluginCommand::CommitToDisk:
      switch (kind) {
        case JOB_NONE: {
          // Speculative work may be switched on although no job is running. The first pass
          // switches it off, waits half a second and issues the command again; the second finds
          // the switch at 0 and goes on to the commit. If the switch were not cleared first, the
          // command would reissue itself endlessly.
          if (m_specOperationsOn) {
            m_specOperationsOn = 0;
            m_restartSpecOperations = 1;
            PlatformUtilities::platformSleep(500);
            *handled = 1;
            return m_plugin->getSuiteHandler()->CommandSuite1()->AEGP_DoCommand(command);
          }
          A_Err err = tarkuCommitToDisk(handled);
          // With no job started, endCurrentJob() will not come to turn speculative work back on,
          // so it is done here. The exchange makes sure this happens only if it was switched off
          // for a later restart.
          if (err != A_Err_NONE && m_restartSpecOperations.exchange(0)) m_specOperationsOn = 1;
          return err;
        }
        case JOB_PREVIEW:
        case JOB_FAST_RENDER:
          *handled = 1;
          return A_Err_NONE;
        case JOB_SPEC_PREVIEW:
        case JOB_SPEC_RENDER:
        case JOB_PRECOMP_PROXY:
          return reissueCommand(command, handled, 500);
        case JOB_QUEVANE: {
          A_Err err = A_Err_NONE;
          if (handlePreEmptionForQuevane(handled)) {
            vexo_log("Starting AmbrelPro Commit To Disk.");
            err = tarkuCommitToDisk(handled);
          }
          *handled = 1;
          return err;
        }
        default:
          vexo_logDev("Not doing anything for CTD command while job type:[%d] running", kind);
          return A_Err_NONE;
      }

    case PluginCommand::None:
      break;
  }
  return A_Err_NONE;
}

// ---------------------------------------------------------------------------
// Idle loop

void Vexo_ForegroundPlugin::issueNextCommand() {
  // The slot is emptied before the command is issued, because DoCommand can lead back into the
  // command hook, which may defer a new command into the same slot. The value -1 means that
  // nothing is waiting.
  const int next = m_nextCommand.exchange(-1);
  if (next != -1) m_plugin->getSuiteHandler()->CommandSuite1()->AEGP_DoCommand(next);
}

// Ends a finished or aborted job and picks up what it had displaced, in a fixed order: Quevane
// first, then a deferred command, then speculative work. The job pointer and type are cleared
// before any of this, because starting Quevane or dispatching a command depends on no job being
// current.
void Vexo_ForegroundPlugin::endCurrentJob(int result) {
  VexoJob* job = m_currentJob;
  if (!job) return;
  // Has to come before the cleanup, as it still needs the job object. It applies only to a preview
  // that ran to its end while Quevane waits to be resumed.
  if (result == VexoJob::IDLE_DONE && m_currentJobType == JOB_PREVIEW && m_restartQuevane) markPreviewJobStopped(job);
  job->cleanup();
  delete job;
  m_currentJob = nullptr;
  m_currentJobType = JOB_NONE;
  if (m_restartQuevane.exchange(0)) {
    A_Boolean ignored = 0;
    tarkuQuevane(&ignored, false);
  }
  issueNextCommand();
  if (m_restartSpecOperations.exchange(0)) m_specOperationsOn = 1;
  // A tick of 0 makes the next evaluation due at once in the idle hook; otherwise a full period is
  // counted from now.
  m_lastActivityTick = m_resetTickAfterJob.exchange(0) ? 0 : PlatformUtilities::getTickValue();
}

// Steps the job repeatedly until the slice is used up, to keep the host responsive. The time is
// checked after each step, so a step is not cut short: with a slice of 100 ms and steps of 30 ms,
// four steps run and the slice ends at about 120 ms.
void Vexo_ForegroundPlugin::runJobSlice(A_long* maxSleep) {
  *maxSleep = 10;
  const int64_t start = PlatformUtilities::getTickValue();
  VexoJob* job = m_currentJob;
  while (job && job == m_currentJob) {
    const int rc = job->processNextIdleActivity();
    // A step may have stopped the job through a command of its own.
    if (job != m_currentJob) return;
    switch (rc) {
      case VexoJob::IDLE_CONTINUE:
        *maxSleep = 10;
        if (PlatformUtilities::getTickValue() - start < m_jobSliceMs) continue;
        return;
      // A yield gives control back to the host at once, even if time is left in the slice.
      case VexoJob::IDLE_YIELD:
      case VexoJob::IDLE_YIELD_ALT:
        *maxSleep = 10;
        return;
      case VexoJob::IDLE_DONE:
      case VexoJob::IDLE_ABORTED:
        endCurrentJob(rc);
        *maxSleep = 10;
        return;
      default:
        vexo_logError("Unknown IdleActivity state. rc=%d", rc);
        // An unknown state would otherwise be returned on each further pass, so the job is
        // discarded. A deferred command is still issued, as the job it waited for is gone.
        m_currentJob = nullptr;
        job->cleanup();
        delete job;
        m_currentJobType = JOB_NONE;
        issueNextCommand();
        *maxSleep = 10;
        return;
    }
  }
}

// One pass of the main loop. Registration, a pending disable and the kick-off come first because
// the later steps depend on them; then requests and project changes are served, automatic work is
// considered, and at the end the current job gets its slice. The maxSleep value tells the host how
// soon to call again: 10 ms by default, longer when nothing is going on.
A_Err Vexo_ForegroundPlugin::invokeIdleHook(A_long* maxSleep) {
  A_long ignoredSleep = 0;
  if (!maxSleep) maxSleep = &ignoredSleep;
  *maxSleep = 10;
  if (m_plugin->isCommandRegistrationPending()) {
    A_Err err = m_plugin->registerCommandActions();
    if (err != A_Err_NONE) return err;
  }
  if (m_plugin->needsToCheckShortcuts()) m_plugin->checkShortcuts();
  // A disable asked for on another thread is carried out here, on the main
  // thread, where the job is stepped and deleted.
  if (m_disableRequested.exchange(0)) carryOutDisable();
  // The processor check's second is over: its result is reported here.
  if (m_cpuCheck && m_cpuCheck->isSampled()) m_cpuCheck->finish(m_plugin);
  if (m_plugin->isKickOffPending()) kickOffVexo();

  // Runs once per kick-off, after all instances have reported Ready, and puts back the user's
  // setting that kickOffVexo() lowered before starting them. The flag is cleared first so that
  // later passes do not repeat it.
  if (m_memoryRestorePending && m_allReady) {
    m_memoryRestorePending = 0;
    restoreUserMemoryPreference();
  }

  noteOpenProject();
  if (m_copyBackRequest.exchange(0)) performCopyFromQVQ();

  // Stops an idle call that arrives while the cache operation below is still in progress from
  // starting a second one or stepping a job in the middle of it.
  if (m_inCacheOperation) return A_Err_NONE;

  if (m_cacheOverflowRequest) {
    m_inCacheOperation = 1;
    kickStowbay();
    m_cacheOverflowRequest = 0;
    m_evaluateNow = 1;
    m_inCacheOperation = 0;
  }

  // Speculative work belongs to the project it was started for, so all three kinds are stopped
  // when the active project changes.
  if (m_enabled && (m_specPreviewCmd || m_specRenderCmd || m_precompProxiesCmd) && activeProjectChanged()) {
    vexo_logAlways("ACTIVE PROJECT HAS CHANGED!!!");
    A_Boolean ignored = 0;
    _stopSpecPreview(&ignored);
    _stopSpecRender(&ignored);
    _stopSpecProxy(&ignored);
  }

  serveQuevaneStartRequest();

  if (m_stopAllSpecRequest.exchange(0)) stopAllSpecActivitiesFromIdleHook();

  const int64_t now = PlatformUtilities::getTickValue();
  if (!m_evaluateNow && m_enabled && m_specOperationsOn && !m_currentJob && m_currentJobType == JOB_NONE) {
    // The comparison is strict: with the last activity at 10000 and a period of 5000, an
    // evaluation is due from 15001, not at 15000. A tick of 0 skips the wait.
    if (m_lastActivityTick == 0 || m_lastActivityTick + m_evaluationPeriod < now) {
      m_lastActivityTick = now;
      m_evaluateNow = 1;
    }
  }
  if (m_evaluateNow) {
    // The flag is used up and the timer restarted even when the instances are not Ready; the
    // evaluation is then simply skipped and the timer brings the next one.
    m_evaluateNow = 0;
    m_lastActivityTick = now;
    if (m_allReady) evaluateAutomatedJobCriteria();
  }

  // A job in JOB_STARTING is still inside process(), called from startJob(). An idle call that
  // arrives during that time must not step it.
  if (m_currentJob && m_currentJobType != JOB_STARTING && m_jobSliceMs > 0) runJobSlice(maxSleep);
  // No job and nothing flagged: what can start one (a command, a request
  // from another thread, all instances Ready) wakes the host, so the idle
  // loop need not look every 10 ms. The evaluation timer is late by at most
  // this sleep.
  if (!m_currentJob && m_currentJobType == JOB_NONE && !m_evaluateNow && !m_cacheOverflowRequest)
    *maxSleep = kNothingToDoSleepMs;
  return A_Err_NONE;
}

bool Vexo_ForegroundPlugin::instancesReadyForJobs() const {
  if (!m_enabled || !m_allReady) return false;
  VexoBackgroundProcessManager* manager = m_plugin->getProcessManager();
  return manager && manager->allReadyAndAlive();
}

// Quevane's Render waits, as the plug-in's menu items do, until every
// background instance is Ready, and running: an instance that said Ready
// and died before its Ready was read would fail the job's first send, and
// the job would have deleted its first item's earlier output for nothing.
// The request stays until then (the Ready of the last instance wakes this
// loop), or until the user's Stop or a disable drops it. While it waits the
// status icon's tooltip says so.
void Vexo_ForegroundPlugin::serveQuevaneStartRequest() {
  // The decision is made under the lock and noted in these flags; the actions follow after it is
  // released, because starting a job, looking at processes and queuing notices should not happen
  // while other callers wait for the lock.
  bool start = false, waits = false, announce = false, dropped = false, look = false;
  // The instances are asked outside the lock, and only while a request is
  // there to serve.
  bool asked = false;
  {
    Vexo_MutexLocker guard(m_lock);
    asked = m_startQuevaneRequest != kNoQuevaneStart;
  }
  const bool ready = asked && instancesReadyForJobs();
  {
    Vexo_MutexLocker guard(m_lock);
    // The request is read again because it may have changed between the two locks. One that was
    // made in between finds ready still false and waits for a later pass.
    const int request = m_startQuevaneRequest;
    const bool jobRuns = m_currentJob || m_currentJobType != JOB_NONE;
    if (request == kNoQuevaneStart) {
    } else if (!m_enabled) {
      // A request cannot be served while the plug-in is disabled, so it is removed rather than
      // left to fire after a later enable.
      m_startQuevaneRequest = kNoQuevaneStart;
      dropped = true;
    } else if (request == kQuevaneStartKept && jobRuns) {
      // The job that kept it is still ending; it takes its own notices away.
      waits = true;
    } else if (!ready) {
      waits = announce = true;
      // Missing programs are looked for only while no job runs.
      look = !jobRuns;
    } else {
      m_startQuevaneRequest = kNoQuevaneStart;
      // Another job runs: the request is not carried out.
      start = !jobRuns;
    }
  }
  if (dropped) vexo_log("Ambrel Pro is disabled: Quevane's Render no longer waits.");
  if (waits) {
    // An instance whose program is missing is named; one whose program is
    // back is started again.
    const std::string missing = look ? instanceProgramMissing() : std::string();
    const std::string tip = missing.empty() ? std::string(kQuevaneStartWaitsTip) : missing;
    // The idle loop comes by many times a second, so the notices go out only when the waiting
    // begins or the text changes, for example when a missing program is found or comes back.
    if (announce && (!m_quevaneStartWaited || tip != m_quevaneWaitTip)) {
      if (!m_quevaneStartWaited) vexo_log("Quevane's Render waits until every background instance is Ready.");
      m_quevaneStartWaited = true;
      m_quevaneWaitTip = tip;
      if (!missing.empty()) {
        vexo_logWarning("%s", missing.c_str());
        m_plugin->addEventHistory(EVENT_HISTORY_WARNING, "Quevane's Render waits", missing.c_str());
        char* url = m_plugin->getEventHistoryURL();
        m_plugin->enqueueUIManagerEvent(
            new VexoGenericPopupEvent(static_cast<POPUP_TYPE>(1), missing.c_str(), url ? url : "", 0));
        free(url);
      }
      m_plugin->enqueueUIManagerEvent(new VexoTooltipEvent(tip.c_str()));
    }
    return;
  }
  m_quevaneWaitTip.clear();
  m_programMissing.clear();
  // The waiting state and its tooltip are cleared before the start below, so that a job that keeps
  // its request again is announced as a new wait.
  if (m_quevaneStartWaited) {
    m_quevaneStartWaited = false;
    if (start) vexo_log("Every background instance is Ready: Quevane's Render starts now.");
    tellQuevaneStartWaits(false);
  }
  if (start) {
    A_Boolean ignored = 0;
    tarkuQuevane(&ignored, false);
  }
}

std::string Vexo_ForegroundPlugin::instanceProgramMissing() {
  const int64_t now = PlatformUtilities::getTickValue();
  // Looks at the processes at most once a second and returns the previous text in between. A last
  // tick of 0 means that no look has been made yet, so the first call goes through.
  if (m_lastDownLookTick != 0 && now - m_lastDownLookTick < 1000) return m_programMissing;
  m_lastDownLookTick = now;
  m_programMissing.clear();
  VexoBackgroundProcessManager* manager = m_plugin->getProcessManager();
  for (int i = 0; manager && i < manager->getNumProcesses(); ++i) {
    VexoProcess* p = manager->getProcess(i);
    // Instances that are running, or not given up for good, are passed over; the others are either
    // started again or reported.
    if (!p || !p->isDownForGood()) continue;
    const char* command = p->getCommand() ? p->getCommand() : "";
    // A program that is there but may not be run (its mode, a folder on
    // the way) would fail every start: it is named as such, not started.
    const bool present = p->programExists();
    if (present && access(command, X_OK) == 0) {
      vexo_log("The program of background instance %d is back: the instance is started again.", i);
      p->runBackGroundProcess();
      continue;
    }
    // Only the first instance that cannot be started goes into the text, but the loop goes on so
    // that later instances whose programs are back are still started.
    if (m_programMissing.empty()) {
      char text[1400];
      snprintf(text, sizeof text,
               present ? "Quevane's Render waits: background instance %d cannot be started, as its program \"%s\" "
                         "is not executable. It is started again once the program can be run."
                       : "Quevane's Render waits: background instance %d cannot be started, as its program \"%s\" "
                         "is missing. It is started again once the program is back.",
               i, command);
      m_programMissing = text;
    }
  }
  return m_programMissing;
}

// Takes over the job: on success it becomes the current job, on failure it is deleted here, so the
// caller must not use the pointer after a result other than 0. A null job is refused with
// A_Err_PARAMETER and leaves the present state alone.
int Vexo_ForegroundPlugin::startJob(VexoJob* job, AMBREL_JOB_TYPE kind) {
  if (!job) return A_Err_PARAMETER;
  m_evaluateNow = 0;
  // Marks the time in which process() runs, so that the idle hook neither steps the half-started
  // job nor takes the plug-in for free. The real kind is set only after process() has returned 0.
  m_currentJobType = JOB_STARTING;
  m_lastActivityTick = PlatformUtilities::getTickValue();
  if (m_currentJob) {
    VexoJob* old = m_currentJob;
    m_currentJob = nullptr;
    delete old;
  }
  m_currentJob = job;
  int rc = job->process();
  if (rc == 0) {
    m_currentJobType = kind;
  } else {
    m_currentJobType = JOB_NONE;
    if (m_currentJob == job) m_currentJob = nullptr;
    delete job;
  }
  return rc;
}

int Vexo_ForegroundPlugin::readPerformanceLevelSetting() {
  int level = 1;
  if (!m_plugin->getConfigValue("ambrel.performance.level", &level)) {
    vexo_logError("Unable to determine performance level. Using default:%d", 1);
    level = 1;
  }
  return level;
}

bool Vexo_ForegroundPlugin::isHostMultiprocessingOn() { return TarkuAEGPUtilities::isMultiProcessingEnabled(); }

void Vexo_ForegroundPlugin::kickOffVexo() {
  // Cleared first, so the kick-off is not repeated on the next idle pass, whichever way it ends.
  m_plugin->setKickOffPending(false);

  // The host's own multiprocessing rules out running beside it. The plug-in then writes itself
  // into the config as disabled and starts no instance; the dialog can be turned off, but the
  // disabling happens regardless.
  if (m_plugin->hasRelease8Capability() && isHostMultiprocessingOn()) {
    if (configInt(m_plugin->getConfig(), "ambrel.show.disabled.dialog", 1)) {
      askUser1Button("Please Select Multi-processing Method",
                     "To use Ambrel Pro you will need to disable the built-in After Effects multi-processing "
                     "preference and restart After Effects. Upon restart, Ambrel Pro will be enabled.",
                     "OK");
      m_plugin->enqueueUIManagerEvent(new VexoDisabledEvent(0));
      m_plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(3, "Ambrel Pro is Disabled", "", 0));
    }
    m_plugin->setConfigValue("ambrel.enabled", "0");
    m_plugin->writeConfigToDisk();
    // Nothing runs, so the plug-in does not count as enabled either.
    m_enabled = 0;
    return;
  }

  // Enabled from here on, so that a disable asked for while the kick-off
  // runs is not lost.
  m_enabled = 1;
  m_plugin->enqueueUIManagerEvent(new VexoEnabledEvent(0));

  const unsigned ram = TarkuLowLevelPlatformInfo::getTotalRAM();
  // The amount is in megabytes and the limit a little below 2048, so a machine with 2 GB passes
  // while one reporting 1999 gets the warning. The start continues in both cases.
  if (ram < 2000) {
    char text[1024];
    snprintf(text, sizeof text,
             "This system does not meet the minimum system requirements. %s has detected only %ld MB of RAM (min is "
             "2 GB). Performance may be degraded.",
             "Ambrel Pro", static_cast<long>(ram));
    m_plugin->addEventHistory(EVENT_HISTORY_WARNING, "Performance Alert", text);
    char* url = m_plugin->getEventHistoryURL();
    m_plugin->enqueueGenericPopup(
        0, "This system does not meet the minimum system requirements. Performance may be degraded.", url ? url : "",
        0);
    // The URL string is owned by the caller and is released with free(), which accepts null as
    // well.
    free(url);
  }

  m_memoryRestorePending = 1;
  vexo_log("MODIFYING AE PREFS");
  // The order matters: the host's setting is read, then noted on disk, and only then changed. The
  // instances are started after the change. Reading later would pick up the lowered value and take
  // it for the user's own.
  storeAEMemoryLimit();
  rememberUserMemoryPreference();
  const int level = readPerformanceLevelSetting();
  PlatformUtilities::setMaxMemoryKey(-1.0, level);

  // Reset before the instances are started, so that the memory restore and the jobs wait for the
  // Ready of these instances rather than trust an earlier one.
  m_allReady = 0;
  if (VexoBackgroundProcessManager* manager = m_plugin->getProcessManager()) manager->runBackGroundProcesses();

  vexo_log("cleaning up rq.txt file.");
  moveQuevaneSludge();

  if (VexoRQProcess* rq = m_plugin->getRQProcess()) {
    rq->runBackGroundProcess();
    rq->addListener(this);
  }

  setupExternalRenderControllers();

  vexo_logDev("Vexo Enabled.  Process Manager activated");
  m_plugin->addEventHistory(EVENT_HISTORY_INFO, "Ambrel Pro 2 Enabled", "");
}

// Reads the host's current memory preference into m_storedMemoryPreference. On a failure it
// returns with m_storedMemoryPreferenceRead unset, and rememberUserMemoryPreference() then has
// nothing to note. A preference that the host does not hold yet is read as 60.
void Vexo_ForegroundPlugin::storeAEMemoryLimit() {
  const AEGP_PersistentDataSuite1* data = m_plugin->getSuiteHandler()->PersistentDataSuite1();
  AEGP_PersistentBlobH blob = nullptr;
  if (data->AEGP_GetApplicationBlob(&blob) != A_Err_NONE) {
    vexo_logError("getAEMemoryLimit() - unable to call AEGP_GetApplicationBlob()");
    return;
  }
  char key[256] = {0};
  if (!PlatformUtilities::getMaxMemoryKey(key)) {
    vexo_logWarning("Unable to get memory limit key");
    return;
  }
  A_FpLong value = 60.0;
  if (data->AEGP_GetFpLong(blob, "Main Pref Section", key, 60.0, &value) != A_Err_NONE) {
    vexo_log("getAEMemoryLimit() - unable to call AEGP_GetData()");
    return;
  }
  m_storedMemoryPreference = value;
  m_storedMemoryPreferenceRead = true;
  vexo_logAlways("Current Memory Setting: %f", value);
}

namespace {

// The note of the user's memory preference while the host's is lowered.
std::string memoryPreferenceNotePath() {
  char path[1024] = {0};
  calculateLogFilePath(path, sizeof path, "AmbrelProMemoryPreference.txt");
  return path;
}

bool readMemoryPreferenceNote(const std::string& path, double* value) {
  FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "r");
  if (!f) return false;
  char text[64] = {0};
  bool ok = fgets(text, sizeof text, f) != nullptr;
  fclose(f);
  char* end = nullptr;
  double v = ok ? strtod(text, &end) : 0.0;
  // Accepts only a number above 0 and up to 100: "75.000000" is taken, while "abc", "0" and "150"
  // are ignored. Writing the test as !(v > 0.0) also turns away a NaN, which would pass a plain v
  // <= 0.0 check.
  if (!ok || end == text || !(v > 0.0) || v > 100.0) {
    vexo_logWarning("The memory preference note %s is unreadable; it is ignored", path.c_str());
    return false;
  }
  *value = v;
  return true;
}

}  // namespace

// Keeps the user's value on disk for as long as the host's is lowered. Say the user has 75: it is
// noted, the host's value is lowered, and the host ends before all instances are Ready. The next
// start reads the lowered value from the host, finds the note and uses 75 again. The existing note
// is left as it is, since overwriting it would lose the user's value.
void Vexo_ForegroundPlugin::rememberUserMemoryPreference() {
  const std::string note = memoryPreferenceNotePath();
  double noted = 0.0;
  if (readMemoryPreferenceNote(note, &noted)) {
    // An earlier start lowered the preference and never put it back: what
    // the host holds now is that lowered value, not the user's.
    vexo_logWarning(
        "The host's memory preference was left lowered (%f) by an earlier start; the user's value %f is restored "
        "once every instance is ready",
        m_storedMemoryPreferenceRead ? m_storedMemoryPreference : -1.0, noted);
    m_storedMemoryPreference = noted;
    m_storedMemoryPreferenceRead = true;
    return;
  }
  if (!m_storedMemoryPreferenceRead || note.empty()) return;
  FILE* f = fopen(note.c_str(), "w");
  if (!f || fprintf(f, "%f\n", m_storedMemoryPreference) < 0 || fclose(f) != 0) {
    vexo_logError("Unable to note the memory preference in %s", note.c_str());
    // A partly written note might be read as a wrong preference at the next start, so it is
    // removed.
    if (f) unlink(note.c_str());
  }
}

void Vexo_ForegroundPlugin::restoreUserMemoryPreference() {
  double value = m_storedMemoryPreference;
  if (!m_storedMemoryPreferenceRead) {
    value = 60.0;
    vexo_logWarning("The memory preference was not read at the kick-off; restoring the host's default %f", value);
  }
  PlatformUtilities::setMaxMemoryKey(value, m_performanceLevel);
  // The note goes only after the preference has been put back. If the process ended between the
  // two steps, the next start would still find the user's value.
  const std::string note = memoryPreferenceNotePath();
  if (!note.empty()) unlink(note.c_str());
}

// Starts speculative work when nothing runs, choosing by mode: 1 is a preview, 2 a render, 3 a
// precomp proxy, and other values start nothing.
void Vexo_ForegroundPlugin::evaluateAutomatedJobCriteria() {
  if (!m_enabled || !m_specOperationsOn || !(m_specPreviewCmd || m_specRenderCmd)) return;
  const bool proxyMode = projectProxyMode();
  A_Boolean ignored = 0;
  if (!m_currentJob && m_currentJobType == JOB_NONE) {
    // The instances are all Ready, as last heard; one that has ended since
    // (its notice still on its way) would fail the job at once.
    VexoBackgroundProcessManager* manager = m_plugin->getProcessManager();
    if (!manager || !manager->allCanTakeMessages()) return;
    const int mode = activeSpecMode(proxyMode);
    vexo_log("Spec operations flag in config is: %d", mode);
    if (mode == 2) {
      vexo_log("Potentially starting a spec render");
      _startSpecRender(&ignored);
    } else if (mode == 1) {
      vexo_log("Automatically starting a spec preview");
      _startSpecPreview(&ignored);
    } else if (mode == 3) {
      vexo_log("Automatically starting a Precomp proxy");
      _startSpecProxy(&ignored);
    }
  } else if (m_currentJob && isSpeculativeKind(m_currentJobType)) {
    // With a speculative job already running, nothing new is started; the job is told that the
    // user has been active and can react to it.
    m_currentJob->notifyUserActivityOccurred();
  }
}

A_Err Vexo_ForegroundPlugin::invokeDeathHook() {
  vexo_log("Vexo_ForegroundPlugin::invokeDeathHook()");
  // Comes before the early return, as a check can still be sampling when no job is left.
  finishCpuCheck();
  if (!m_enabled || !m_currentJob) return A_Err_NONE;
  const int kind = m_currentJobType;
  if (kind == JOB_QUEVANE)
    vexo_log("User wants to exit AE while the quevane is still going. Stopping it.");
  else
    vexo_log("User wants to exit AE while a job is still going. Stopping it.");
  A_Boolean ignored = 0;
  // A speculative preview is stopped by the same toggle that starts it; the other kinds go through
  // the general stop.
  if (kind == JOB_SPEC_PREVIEW) return startStopTarkuSpeculativePreview(&ignored);
  return tarkuSTOPAnything(&ignored, false, true);
}

// Receives the messages from the Quevane process, for which kickOffVexo() registers this object as
// a listener. The message is owned here and deleted at the end, so the handler must not keep the
// pointer.
void Vexo_ForegroundPlugin::notify(VexoIPCEvent* message) {
  if (!message) return;
  // Quevane's Stop drops a start request that waits (a running job hears
  // the Stop itself).
  if (message->eventType == kVexoProtocolStopRQReqEvent) dropQuevaneStartRequest("Quevane's Stop");
  handleQuevaneRequest(message);
  delete message;
}

