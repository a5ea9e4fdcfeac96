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

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HostApi.h"
#include "TarkuRTFMDefs.h"
#include "Tarku_CommitToDiskFrames.h"
#include "VexoIPCEvent.h"
#include "VexoJob.h"
#include "Vexo_RTFMAEGPHelper.h"
#include "Vexo_RTFMJob.h"
#include "Vexo_RenderJobSkeleton.h"
#include "Vexo_Thread.h"

class TarkuCommitToDiskSettings;

class Tarku_CommitToDiskJob : public VexoJob,
                              public Vexo_Runnable,
                              public VexoEventListener,
                              public Vexo_RenderJobSkeleton {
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

  // ---- TarkuRTFMDefs (the rest is the skeleton's) ----
  void gotoNextRQItem() override;
  Vexo_RIFXRQProperties* getRQProperties() override { return m_rqProperties; }
  Vexo_RTFMAEGPHelper* getAEGPHelper() override { return m_helper; }
  void bringRQToTheFront() override {}
  void stopJob() override;
  long getCurrentRQItemIndex() override { return m_currentItem; }
  long getStartFrame() override;
  long getEndFrame() override;
  int getPurgeRate() override { return 5; }

  // ---- The job's own operations ----
  int getNumRenderWorkers() { return m_numLiveProcesses - 1; }
  // The processor count, at most the instances counted at the first idle
  // step that are not lost.
  void determineNumSequenceWorkers() override;
  bool sequenceFileRender() override;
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
  // Reaches the finishing step and the frame bookkeeping without a host
  // (tests).
  friend struct Tarku_CommitToDiskJobProbe;
  class TakeOutJobItemEvent;
  int start();
  void sendProgress(int percent) override;
  void reportProgress(bool sequence) override;
  void popup(int kind, const char* text);
  void popupKind(int kind);
  void errorEvent(int instance, int code, const char* text, const char* path) override;
  const char* errorNotice() const override;
  // The finishing step after the job stopped (main thread).
  int finish();
  // Takes the placeholder out and unlocks the selected layers.
  void restoreSelection();
  // Takes out whatever of the placeholder (layer, item) was made.
  void removePlaceholder();
  // Takes the job's own render-queue item out of the queue (deleted, or
  // set unqueued where the host cannot delete it), once. The item is found
  // by its handle, so that no other item is ever taken instead, and an item
  // already gone is left so.
  void takeOutJobItem();
  // The first and last file numbers of the job's sequence output (the
  // frames count from the composition's display start; the host numbers
  // the files without it).
  Vexo_RTFMFileNumbers sequenceFileNumbers();
  // The output is an image sequence: its name holds a frame field and its
  // format is no movie's.
  bool writesSequence() const;
  // The posix names of the files of a sequence output, first to last
  // number; empty for a movie.
  std::vector<std::string> sequenceFrameFiles();
  // What of those is there before the render (never following a link).
  void noteFramesBefore();
  // After an error, for a commit that never finished: removes the frames of
  // the sequence that the render made, and keeps what was the user's (see
  // Tarku_CommitToDiskFrames); the files written over and the links that
  // could not be made again are counted, with the name of the first, for
  // the notice.
  void removePartialFrames();
  // The notice of an error, once the frames are accounted for (main thread).
  void errorPopup();
  bool projectChanged();

  Vexo_RTFMAEGPHelper* m_helper;
  int m_numRQItems;
  Vexo_RIFXRQProperties* m_rqProperties;
  std::atomic<bool> m_userStopped;
  int m_numQueued;
  std::atomic<long> m_currentItem;
  std::vector<Vexo_RTFMItemFrames> m_items;
  std::atomic<int64_t> m_itemStartTime;
  AEGP_LayerH m_placeholderLayer;
  AEGP_ItemH m_placeholderItem;
  std::string m_outputPath;  // host path form
  int m_firstLayer;
  int m_lastLayer;
  int m_keptStart;
  int m_keptEnd;
  long m_itemIndex;
  bool m_sequenceOutput;
  // The output module writes a movie: one file at its name, whatever the
  // name holds.
  bool m_movieOutput;
  AEGP_CompH m_comp;
  AEGP_ProjectH m_project;
  std::string m_projectName;
  std::string m_projectPath;
  A_Time m_spanStart;
  A_Time m_spanEnd;
  TarkuCommitToDiskSettings* m_settings;
  bool m_trackMattes;
  // Whether process() changed the composition (placeholder, locks).
  bool m_compositionChanged;
  bool m_itemTakenOut;
  // The job's render-queue item, by its handle.
  AEGP_RQItemRefH m_itemRef;
  // What stood at the frame names before the render.
  Tarku_CommitToDiskFrames m_frames;
  // After an error: the files that were there before and that the render
  // wrote over, the links of the user's that could not be made again, and
  // the first of each; whether the notice was given.
  int m_writtenOver = 0;
  std::string m_firstWrittenOver;
  int m_linksLost = 0;
  std::string m_firstLinkLost;
  bool m_errorNoticeGiven = false;
  bool m_release8;
};
