// The plug-in in the user's own host: ten items at the bottom of the
// Composition menu and their state, the dispatch of every host command
// before the host sees it, the idle loop that registers the commands, starts
// the background instances and Quevane, restores the host's memory
// preference once every instance is ready and runs the one current job in
// time slices, and the controls the status icon calls.
//
// Everything that calls the host runs on its main thread, inside a host
// call. Other threads (pipe readers, the user-interface manager, the status
// icon's reader, job threads) only set requests that the idle loop carries
// out; every value they share with it is atomic.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "HostApi.h"
#include "TarkuExitListener.h"
#include "VexoIPCEvent.h"
#include "Vexo_BasePlugin.h"

class VexoPlugin;
class VexoJob;
class Vexo_Mutex;
class TarkuProtocolAddToQVQEvent;
class TarkuProjectSettings;
class TarkuExternalRenderController;
class VexoPerfCheckRun;

// The kind of the one job the foreground runs.
enum AMBREL_JOB_TYPE {
  JOB_NONE = 0,
  JOB_PREVIEW = 1,
  JOB_FAST_RENDER = 2,
  JOB_SPEC_PREVIEW = 3,
  JOB_QUEVANE = 4,
  JOB_SPEC_RENDER = 5,
  JOB_COMMIT_TO_DISK = 6,
  JOB_PREVIEW_STOPPING = 7,
  JOB_STARTING = 8,
  JOB_PRECOMP_PROXY = 9,
};

// How a preview is made.
enum PREVIEW_JOB_TYPE {
  PREVIEW_JOB_STANDARD = 0,
  PREVIEW_JOB_RAM = 1,
  PREVIEW_JOB_SHIFT_RAM = 2,
};

// What the host's render command does.
enum RENDER_JOB_TYPE {
  RENDER_JOB_HOST = 0,
  RENDER_JOB_FAST_RENDER = 1,
  RENDER_JOB_QUEVANE = 2,
};

enum AMBREL_PERF_LEVEL {
  AMBREL_PERF_LEVEL_MAXIMUM = 0,
  AMBREL_PERF_LEVEL_REDUCED = 1,
};

// The default speculative work.
enum AMBREL_PRO_SPEC_MODE {
  AMBREL_PRO_SPEC_MODE_DISABLED = 0,
  AMBREL_PRO_SPEC_MODE_PREVIEW = 1,
  AMBREL_PRO_SPEC_MODE_RENDER = 2,
};


class Vexo_ForegroundPlugin : public Vexo_BasePlugin, public VexoEventListener, public TarkuExitListener {
 public:
  // Host command numbers the dispatch knows.
  enum {
    kHostOpenProject = 3,
    kHostSave = 5,
    kHostSaveAs = 6,
    kHostRevert = 7,
    kHostEditRenderSettingsTemplates = 2149,
    kHostEditOutputModuleTemplates = 2150,
    kHostRender = 2221,
    kHostSaveRAMPreview = 2268,
    kHostRAMPreview = 2285,
    kHostCollectFiles = 2482,
    kHostIncrementAndSave = 3088,
    kFastPreviewCommand = 3725,
    kAddPrecompProxyCommand = 3728,
    kStopCommand = 3729,
    kSpecPreviewCommand = 3730,
    kSpecRenderCommand = 3731,
    kCommitToDiskCommand = 3732,
  };

  explicit Vexo_ForegroundPlugin(VexoPlugin* plugin);
  ~Vexo_ForegroundPlugin() override;
  Vexo_ForegroundPlugin(const Vexo_ForegroundPlugin&) = delete;
  Vexo_ForegroundPlugin& operator=(const Vexo_ForegroundPlugin&) = delete;

  // ---- Start-up and idle loop ----
  // The switches from the settings file, then defineBGProcs().
  void initializeProcessManager();
  // Removes what render jobs of hosts that are gone left in the temporary
  // folder (defined with the job commands).
  void removeJobLeftovers();
  // Defines the background instances and Quevane in their process objects.
  void defineBGProcs();
  A_Err invokeIdleHook(A_long* maxSleep) override;
  // Starts the background instances and Quevane (whenever the kick-off is
  // pending: after start-up and after enableVexo).
  void kickOffVexo();
  void storeAEMemoryLimit();
  // The user's own memory preference is noted in a file of the plug-in's
  // preferences folder while the host's preference is lowered, so that a
  // host that dies before every instance is ready does not leave the
  // lowered value to be taken for the user's at the next start. Called at
  // the kick-off after storeAEMemoryLimit: a note left by an earlier start
  // gives the value to restore; otherwise the value just read is noted.
  void rememberUserMemoryPreference();
  // Puts the user's value back and removes the note.
  void restoreUserMemoryPreference();
  void kickStowbay();
  void evaluateAutomatedJobCriteria();
  // Stops a running job when the host quits.
  A_Err invokeDeathHook() override;

  // ---- Commands, menu state and dispatch ----
  A_Err registerCommandActions() override;
  A_Err setupCommand(AEGP_Command* number, const char* name);
  A_Err overrideCommand(AEGP_Command number, const char* name);
  A_Err updateMenuHook() override;
  A_Err invokeCommandHook(long command, A_Boolean* handled) override;
  A_Err afterHostCommand(long command, bool carriedOut) override;
  // The note of the host's open project (the rule and its words lie with
  // the note itself, in the Fast Render's Vexo_ProjectNote.h):
  // noteHostFileCommand before a host command goes to the host,
  // afterHostCommand once it ran, noteOpenProject at every command and idle
  // call. Main thread only.
  void noteHostFileCommand(long command);
  void noteOpenProject();

  // ---- Controls (the status icon calls them from its own threads) ----
  int enableVexo();
  int disableVexo();
  void setActiveAndIdle(bool ready);
  int setPerformanceLevel(int level);
  void setPreviewType(int kind);
  void setRenderType(int kind);
  int getPreviewType() const { return m_previewType; }
  int getRenderType() const { return m_renderType; }
  void setShouldShowStatusPopups(bool on);
  void setDefaultSpecOperationsMode(int mode);
  void enableSpecOperationsMode();
  void disableSpecOperationsMode();
  void stopAllSpecActivities();
  void toggleSpecOperationsMode();
  // The host's RAM-preview purge callback lands here.
  A_Err purgePreviewFrame(AEGP_FrameReceiptH* receipt);
  // The warning shown when the user edits the host's render templates.
  void promptUserToRestartAmbrel();

  // Requests of Quevane (its process's reader thread); the controller owns
  // the message.
  void notify(VexoIPCEvent* message) override;
  // Start, CopyToAE and AddToQVQ from Quevane; the message stays the caller's.
  void handleQuevaneRequest(VexoIPCEvent* message);
  // Adds an external render job to the queue file: 0, or -1 on failure.
  // Adds the external render job to the Quevane queue (touches nothing of
  // the plug-in, so the store thread may run it past the plug-in's end).
  static int addItemToRQPISS(TarkuProtocolAddToQVQEvent* message);
  // Copies the requested history item back into the user's project and
  // answers Quevane (main thread, from the idle loop).
  void performCopyFromQVQ();
  // Adds a render item for comp with the output paths and saves the open
  // project to projectPath; 1, with the new item's index, or 0 with *why
  // (when given) saying why, in words that finish "... because ".
  int addRQItemForCopyFromQVQ(const std::string& comp, const std::string& projectPath,
                              const std::vector<std::string>& outputPaths, int* index, std::string* why = nullptr);
  void bringHostToFront();
  // ---- TarkuExitListener: an exit was requested ----
  void TarkuExitListener_Stop() override { m_exitRequested = 1; }
  bool isExitRequested() const { return m_exitRequested != 0; }

  // ---- Developer timing helpers (nothing in the product calls them) ----
  // Opens the project at the host-style path, repairs its contents and
  // hands out its root folder.
  A_Err devOpenProject(const char* hfsPath, AEGP_ItemH* rootP);
  // Makes the project's first composition the active item; an error when
  // there is none.
  A_Err devActivateFirstComp();
  // Times the host's own RAM preview of the first composition: the
  // milliseconds, logged as "AE RAM Preview Time"; -1 without a composition.
  long devTimeHostRAMPreview();
  // The plug-in's fast preview of the first composition.
  A_Err devFastPreviewFirstComp();

  // ---- The current job ----
  // The common start of a job: clears evaluate-now, marks JOB_STARTING,
  // notes the activity, deletes a job still referenced, makes the new job
  // current and calls its process(). 0: the job runs as `kind`; otherwise
  // the job is deleted and the kind is JOB_NONE. The result is returned.
  int startJob(VexoJob* job, AMBREL_JOB_TYPE kind);
  VexoJob* getCurrentJob() const { return m_currentJob; }
  AMBREL_JOB_TYPE getCurrentJobType() const { return static_cast<AMBREL_JOB_TYPE>(m_currentJobType.load()); }

  // ---- Job start and stop operations ----
  // Each takes the handled flag of the command that caused it and sets it
  // when it acted. The jobs behind them come with their own code; until
  // then each logs that its job is not available and acts on nothing.
  A_Err startStopPreview(A_Boolean* handled);
  // Starts a preview of kind 0 (standard), 1 (RAM) or 2 (shift-RAM), or
  // stops the running one when it may not start.
  A_Err startPreviewJob(int kind, A_Boolean* handled);
  A_Err stopPreview(A_Boolean* handled);
  // The processor check of other processes for a job that has just
  // started (a preview or a Fast Render): a check still sampling is
  // finished first, then the new one samples for a second on a thread of
  // its own and its result is reported by the idle loop.
  void startCpuCheck();
  // Waits for a check still sampling and reports its result (main thread).
  void finishCpuCheck();
  A_Err vexoRender(A_Boolean* handled);
  A_Err tarkuQuevane(A_Boolean* handled, bool moveHostItems);
  A_Err addItemsToQuevaneQueue(A_Boolean* handled);
  A_Err tarkuCommitToDisk(A_Boolean* handled);
  A_Err tarkuSTOPAnything(A_Boolean* handled, bool requeue, bool reinitialiseQuevane);
  bool handlePreEmptionForQuevane(A_Boolean* handled);
  bool handlePreEmptionForCTD(A_Boolean* handled);
  void endSpecJob();
  void runSpecJob(VexoJob* job, int type);
  A_Err _startSpecPreview(A_Boolean* handled);
  A_Err _stopSpecPreview(A_Boolean* handled);
  A_Err _startSpecRender(A_Boolean* handled);
  A_Err _stopSpecRender(A_Boolean* handled);
  A_Err _startSpecProxy(A_Boolean* handled);
  // The next composition in precomposition-proxy mode after the last
  // proxied one, in project order (wrapping round); -1 when there is none.
  // Stored as the last proxied composition and returned.
  int updateLastProxiedCompID();
  A_Err _stopSpecProxy(A_Boolean* handled);
  A_Err stopAllSpecActivitiesFromIdleHook();
  A_Err startStopTarkuSpeculativePreview(A_Boolean* handled);
  // Settings and speculative-mode commands.
  A_Err handleSettingsCommand(A_Boolean* handled);
  A_Err handleCompSettingsCommand(A_Boolean* handled);
  A_Err handleSpecPreviewCommand(A_Boolean* handled);
  A_Err handleSpecRenderCommand(A_Boolean* handled);
  A_Err handlePrecompProxiesCommand(A_Boolean* handled);
  A_Err handleAddPrecompProxyCommand(A_Boolean* handled);
  // The settings windows and the speculative-mode switches behind them
  // (Vexo_ForegroundPluginSettings.cpp).
  A_Err invokeAmbrelProProjectSettings(A_Boolean* handled);
  A_Err invokeAmbrelProCompSettings(A_Boolean* handled);
  // 0 when the dialog was confirmed, 1 when it was cancelled.
  A_Err invokeAmbrelSpecRenderSettings(A_Boolean* handled);
  // True when cancelled.
  bool invokeAmbrelSpecProxySettings(A_Boolean* handled);
  A_Err startStopTarkuSpeculativePreviewThroughSettings(A_Boolean* handled);
  A_Err startStopTarkuSpeculativeRender(A_Boolean* handled);
  A_Err startStopTarkuSpeculativeProxy(A_Boolean* handled);
  A_Err addSpeculativeProxies(A_Boolean* handled);

  // ---- State, for the status icon, the jobs and tests ----
  bool isEnabled() const { return m_enabled != 0; }
  void setEnabledFlag(bool on) { m_enabled = on ? 1 : 0; }
  bool allBackgroundInstancesReady() const { return m_allReady != 0; }
  int getPerformanceLevel() const { return m_performanceLevel; }
  bool areSpecOperationsOn() const { return m_specOperationsOn != 0; }
  int getDefaultSpecOperationsMode() const { return m_defaultSpecMode; }
  bool shouldShowStatusPopups() const { return m_showStatusPopups != 0; }
  bool showCacheWarningsInThisRun() const { return m_cacheWarnings != 0; }
  void setCacheOverflowRequest() { m_cacheOverflowRequest = 1; }
  // Evaluate speculative work at the next idle call and again after the
  // current job (a speculative job that found its results unusable).
  void requestSpecReevaluation() {
    m_evaluateNow = 1;
    m_lastActivityTick = 0;
    m_resetTickAfterJob = 1;
  }
  // Quevane's Render: the Quevane job starts at the next idle call once
  // every background instance is Ready and running; until then the request
  // waits (the status icon's tooltip says so) and stays until the job starts
  // or the user stops (Quevane's Stop, the host's Stop) or disables.
  void requestQuevaneStart();
  // Called by a Quevane job started by Quevane's Render that found, as it
  // was to start its first item, an instance not Ready and running: the job
  // ends without starting anything, and the start request stays, to be
  // taken once that job has ended.
  void keepQuevaneStartAfterJob();
  // Whether a Quevane start request waits.
  bool quevaneStartWaits() const;
  void requestCopyBack(int itemIndex);
  bool isMemoryRestorePending() const { return m_memoryRestorePending != 0; }
  double getStoredMemoryPreference() const { return m_storedMemoryPreference; }
  int getEvaluationPeriod() const { return m_evaluationPeriod; }
  int64_t getLastActivityTick() const { return m_lastActivityTick; }
  bool isEvaluateNow() const { return m_evaluateNow != 0; }
  int getNextCommand() const { return m_nextCommand; }
  bool isRestartSpecOperations() const { return m_restartSpecOperations != 0; }
  bool isDisableRequested() const { return m_disableRequested != 0; }
  AEGP_Command getFastPreviewCommand() const { return m_fastPreviewCmd; }
  AEGP_Command getFastRenderCommand() const { return m_fastRenderCmd; }
  AEGP_Command getSpecPreviewCommand() const { return m_specPreviewCmd; }
  AEGP_Command getPrecompProxiesCommand() const { return m_precompProxiesCmd; }
  AEGP_Command getAddPrecompProxyCommand() const { return m_addPrecompProxyCmd; }
  AEGP_Command getQuevaneCommand() const { return m_quevaneCmd; }
  AEGP_Command getSpecRenderCommand() const { return m_specRenderCmd; }
  AEGP_Command getCommitToDiskCommand() const { return m_commitToDiskCmd; }
  AEGP_Command getStopCommand() const { return m_stopCmd; }
  AEGP_Command getSettingsCommand() const { return m_settingsCmd; }

  // The answers of the cache overflow dialog, carried out by kickStowbay.
  void carryOutCacheOverflowOption(int option);

  // The external renderer controllers, one per renderer description file,
  // in the order the files were found at kick-off; owned.
  const std::vector<TarkuExternalRenderController*>& getExternalRenderControllers() const {
    return m_externalRenderControllers;
  }

 private:
  enum class PluginCommand { None, FastPreview, FastRender, Quevane, CommitToDisk };

  A_Err dispatchPluginCommand(PluginCommand which, AEGP_Command command, A_Boolean* handled);
  A_Err reissueCommand(AEGP_Command command, A_Boolean* handled, int delayMs);
  void deferCommand(AEGP_Command command, A_Boolean* handled);
  bool isProjectSavedOnce();
  // The readiness the plug-in's menu items follow (enabled, every instance
  // has said Ready since it last started) and, known at once when one ends,
  // every instance can be handed a message now. A job started otherwise
  // would fail on its first send.
  bool instancesReadyForJobs() const;
  // Takes a waiting Quevane start request when the job can start, tells
  // the user that it waits, and starts the job (main thread, idle loop).
  void serveQuevaneStartRequest();
  // The user's Stop drops a waiting Quevane start request; who says which
  // Stop. False when none waited.
  bool dropQuevaneStartRequest(const char* who);
  // What the status icon's tooltip says while a start request waits ("" is
  // the icon's own tip).
  void tellQuevaneStartWaits(bool waits);
  // While Quevane's Render waits (no job runs): at most once a second, each
  // background instance down for good is started again once its program is
  // back. The tooltip's text for the first whose program is missing; empty
  // when none is.
  std::string instanceProgramMissing();
  void endCurrentJob(int result);
  void runJobSlice(A_long* maxSleep);
  void carryOutDisable();
  void issueNextCommand();
  void triggerIdleHook();
  bool isHostMultiprocessingOn();
  int readPerformanceLevelSetting();
  void logNoJob(const char* operation);
  void markPreviewJobStopped(VexoJob* job);

  // What the speculative code and the dialogs answer; their own code
  // answers through these once it exists.
  int activeSpecMode(bool proxyMode);
  bool projectProxyMode();
  void rememberActiveProject();
  bool activeProjectChanged();
  void moveQuevaneSludge();
  void setupExternalRenderControllers();
  int askUser1Button(const char* title, const char* text, const char* button);
  int askUserWithCheckbox(const char* title, const char* text, const char* label, bool ticked);

  int askUserWithCheckboxAndCancel(const char* title, const char* text, const char* label, bool ticked,
                                   bool* cancelled);
  int askCacheOverflowOption();
  // The open project's path and name for the settings: saved, never saved,
  // too long for the settings' bounds (refused, never cut), or unreadable.
  enum class ProjectPathState { Saved, Unsaved, TooLong, Unreadable };
  ProjectPathState readSettingsProjectPath(std::string* path, std::string* name);
  void refuseLongProjectPath();
  // Stores a settings record; a failed write is reported and answers false.
  bool storeSettings(TarkuProjectSettings* record);
  void stopTheThree();
  void clearSmartProxy(TarkuProjectSettings* record);
  A_Err checkSpecRenderSetup();

  static bool isSpeculativeKind(int kind) {
    return kind == JOB_SPEC_PREVIEW || kind == JOB_SPEC_RENDER || kind == JOB_PRECOMP_PROXY;
  }

  VexoPlugin* m_plugin;
  VexoJob* m_currentJob;
  std::atomic<int> m_previewType;
  std::atomic<int> m_renderType;
  AEGP_Command m_fastPreviewCmd;
  AEGP_Command m_fastRenderCmd;
  AEGP_Command m_specPreviewCmd;
  AEGP_Command m_precompProxiesCmd;
  AEGP_Command m_addPrecompProxyCmd;
  AEGP_Command m_quevaneCmd;
  AEGP_Command m_specRenderCmd;
  AEGP_Command m_commitToDiskCmd;
  AEGP_Command m_stopCmd;
  AEGP_Command m_settingsCmd;
  AEGP_Command m_compSettingsCmd;
  double m_storedMemoryPreference;
  bool m_storedMemoryPreferenceRead;
  Vexo_Mutex* m_lock;
  int64_t m_lastActivityTick;
  int64_t m_lastTemplatesWarningTick;
  int m_jobSliceMs;
  std::atomic<int> m_performanceLevel;
  int m_evaluationPeriod;
  int m_physicalProcessors;
  std::atomic<int> m_currentJobType;
  std::atomic<int> m_defaultSpecMode;
  std::atomic<int> m_specOperationsOn;
  std::atomic<int> m_enabled;
  std::atomic<int> m_allReady;
  std::atomic<int> m_memoryRestorePending;
  // The Quevane start request (under m_lock): none, asked by Quevane's
  // Render, or kept by a Quevane job that could not start its first item
  // (taken once that job has ended).
  enum { kNoQuevaneStart = 0, kQuevaneStartAsked = 1, kQuevaneStartKept = 2 };
  int m_startQuevaneRequest;
  // A Quevane start request is waiting for the instances, and the user has
  // been told (main thread only).
  bool m_quevaneStartWaited;
  // What the tooltip says while Quevane's Render waits, and the last look
  // at the instances down for good (ticks, ms) with what it found.
  std::string m_quevaneWaitTip;
  int64_t m_lastDownLookTick = 0;
  std::string m_programMissing;
  int m_lastProxiedCompId;
  std::atomic<int> m_stopAllSpecRequest;
  std::atomic<int> m_evaluateNow;
  std::atomic<int> m_cacheWarnings;
  std::atomic<int> m_showStatusPopups;
  std::atomic<int> m_resetTickAfterJob;
  std::atomic<int> m_cacheOverflowRequest;
  std::atomic<int> m_inCacheOperation;
  std::atomic<int> m_copyBackRequest;
  std::atomic<int> m_copyBackItem;
  std::string m_copyBackUID;  // under m_lock
  // Shared by the foreground operations.
  std::atomic<int> m_nextCommand;
  std::atomic<int> m_restartSpecOperations;
  std::atomic<int> m_restartQuevane;
  std::atomic<int> m_saveRAMPreviewInProgress;
  std::atomic<int> m_exitRequested;
  // A disable asked for on another thread, carried out by the idle loop.
  std::atomic<int> m_disableRequested;
  std::vector<TarkuExternalRenderController*> m_externalRenderControllers;
  // The processor check of the last started job (main thread only).
  std::unique_ptr<VexoPerfCheckRun> m_cpuCheck;
};
