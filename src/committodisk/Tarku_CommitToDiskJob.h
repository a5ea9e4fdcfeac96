// Commit To Disk: renders the layers the user selected in the active
// composition with every background instance into one movie or image
// sequence, then shows the result in one footage layer in their place.
//
// The foreground controller creates the job and calls, on the host's main
// thread, setup() (checks and the transfer-mode warning),
// promptForRenderSettings() (the settings dialog; adds the job's own
// render-queue item) and process() (placeholder layer, locked selection,
// job thread); then processNextIdleActivity() from every idle call until
// the job reports done, then cleanup() and delete. It drives the frame
// render and encoder workers with the render-job core of Fast Render
// (render type 2) and, like Fast Render, runs on the main thread (host
// calls), the job thread (messages to the instances), a short kick-off
// thread and the pipe reader threads (notify).
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "HostApi.h"
#include "TarkuRTFMDefs.h"
#include "VexoIPCEvent.h"
#include "VexoJob.h"
#include "Vexo_RTFMJob.h"
#include "Vexo_Thread.h"

class TarkuCommitToDiskSettings;

class Tarku_CommitToDiskJob : public VexoJob, public Vexo_Runnable, public VexoEventListener, public TarkuRTFMDefs {
 public:
  Tarku_CommitToDiskJob();
  ~Tarku_CommitToDiskJob() override;
  Tarku_CommitToDiskJob(const Tarku_CommitToDiskJob&) = delete;
  Tarku_CommitToDiskJob& operator=(const Tarku_CommitToDiskJob&) = delete;

  // ---- The command's entry steps (main thread) ----
  // 0 goes on; anything else ends the command.
  int setup();
  // Nonzero when the dialog was confirmed and the item was added.
  int promptForRenderSettings();

  // ---- VexoJob ----
  int process() override;
  int processNextIdleActivity() override;
  int cleanup() override;
  int abortJob() override;

  // ---- Vexo_Runnable: the job thread ----
  int run() override;
  int stop() override;
  const char* name() override { return "Vexo_RTFMJob"; }

  // ---- VexoEventListener ----
  void notify(VexoIPCEvent* message) override;

  // ---- TarkuRTFMDefs ----
  void gotoNextRQItem() override;
  Vexo_RIFXRQProperties* getRQProperties() override { return m_rqProperties; }
  Vexo_RTFMAEGPHelper* getAEGPHelper() override { return m_helper; }
  void bringRQToTheFront() override {}
  const char* getEncoderProjPath() override;
  bool getError() override { return m_error; }
  void setError(bool error) override { m_error = error; }
  void stopJob() override;
  char* getSHMEMSegmentName(int worker) override;
  int getNumSequenceRenderWorkers() override { return m_numSequenceWorkers; }
  long getCurrentRQItemIndex() override { return m_currentItem; }
  VEXO_RTFM_PROCESS_STATE getProcessState(int instance) override;
  void setProcessState(int instance, VEXO_RTFM_PROCESS_STATE state) override;
  void setNumSequenceRenderWorkers(int workers) override { m_numSequenceWorkers = workers; }
  void stopIdleProcessing() override { m_idleDone = true; }
  long getStartFrame() override;
  long getEndFrame() override;
  int getPurgeRate() override { return 5; }
  int getPulldownMode() override { return m_pulldownMode; }
  long getNextFrame(int* worker, bool* last) override;
  double getOutputFrameRate() override { return m_outputFrameRate; }
  double getCompFrameRate() override { return m_compFrameRate; }
  int getProjectStartFrameOffset() override { return m_projectStartFrameOffset; }

  // ---- The job's own operations ----
  void addIdleEvent(Vexo_RTFMEvent* event);
  void addWorkEvent(Vexo_RTFMEvent* event);
  int getNumRenderWorkers() { return m_numLiveProcesses - 1; }
  void determineNumSequenceWorkers();
  bool sequenceFileRender();
  int getProcNum(const char* segmentName);
  // Fills the per-item frame values (main thread, from process()).
  void adjustFrameValues();
  void updateFootageLayer(int) {}
  // Has the post-render actions of render-queue item `item` carried out
  // on the main thread and waits for them.
  void invokePostRenderActions(long item);

  // What the entry steps and process() left (for tests).
  int firstSelectedLayer() const { return m_firstLayer; }
  int lastSelectedLayer() const { return m_lastLayer; }
  long jobItemIndex() const { return m_itemIndex; }
  TarkuCommitToDiskSettings* settings() const { return m_settings; }
  const std::vector<Vexo_RTFMItemFrames>& itemFrames() const { return m_items; }
  int keptStartFrame() const { return m_keptStart; }
  int keptEndFrame() const { return m_keptEnd; }

 private:
  int start();
  void runIdleEvents();
  void postIdleAndWait(Vexo_RTFMEvent* event, Vexo_CondVar* cond);
  void registerListeners();
  void removeListeners();
  void removeListenersFromMainThread();
  void quiesceThreads();
  void sendProgress(int percent);
  void reportProgress(bool sequence);
  void historyRow(int type, const char* title, const char* text);
  void popup(int kind, const char* text);
  void popupKind(int kind);
  void errorEvent(int instance, int code, const char* text, const char* path);
  bool onMainThread() const;
  // The finishing step after the job stopped (main thread).
  int finish();
  // Takes the placeholder out and unlocks the selected layers.
  void restoreSelection();
  bool projectChanged();

  Vexo_RTFMAEGPHelper* m_helper;
  std::atomic<double> m_outputFrameRate;
  std::atomic<double> m_compFrameRate;
  int m_projectStartFrameOffset;
  Vexo_Mutex* m_cleanupLock;
  Vexo_Mutex* m_stopLock;
  int m_numRQItems;
  Vexo_Thread* m_jobThread;
  Vexo_CondVar* m_workSignal;
  VexoPriorityQueue* m_workQueue;
  VexoPriorityQueue* m_idleQueue;
  Vexo_RTFMFrameSet* m_frameSet;
  Vexo_Mutex* m_frameSetLock;
  Vexo_RIFXRQProperties* m_rqProperties;
  std::atomic<bool> m_userStopped;
  std::atomic<int> m_numSequenceWorkers;
  std::atomic<int> m_numLiveProcesses;
  int m_numQueued;
  std::atomic<long> m_currentItem;
  std::atomic<int> m_lastPercent;
  std::vector<Vexo_RTFMItemFrames> m_items;
  std::atomic<bool> m_threadStop;
  std::atomic<bool> m_idleDone;
  bool m_firstIdle;
  bool m_cleanedUp;
  std::atomic<bool> m_stopped;
  std::atomic<bool> m_error;
  std::atomic<int> m_pulldownMode;
  std::atomic<int> m_itemDoneCount;
  std::atomic<int> m_framesAccepted;
  std::atomic<int64_t> m_itemStartTime;
  Vexo_Mutex* m_pathLock;
  std::string m_encoderProjPath;
  Vexo_Mutex* m_processStateLock;
  std::vector<VEXO_RTFM_PROCESS_STATE> m_processStates;
  Vexo_RTFMKickoffThread* m_kickoff;
  Vexo_Thread* m_kickoffThread;
  AEGP_LayerH m_placeholderLayer;
  AEGP_ItemH m_placeholderItem;
  std::string m_outputPath;  // host path form
  int m_firstLayer;
  int m_lastLayer;
  int m_keptStart;
  int m_keptEnd;
  long m_itemIndex;
  bool m_sequenceOutput;
  AEGP_CompH m_comp;
  AEGP_ProjectH m_project;
  std::string m_projectName;
  std::string m_projectPath;
  A_Time m_spanStart;
  A_Time m_spanEnd;
  std::atomic<bool> m_listenersRemoved;
  TarkuCommitToDiskSettings* m_settings;
  bool m_trackMattes;
  // Whether process() changed the composition (placeholder, locks).
  bool m_compositionChanged;
  std::atomic<int> m_activeCalls;
  std::thread::id m_mainThread;
  bool m_jobThreadStarted;
  bool m_release8;
};
