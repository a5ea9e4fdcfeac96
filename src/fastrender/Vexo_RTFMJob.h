// The Fast Render job: renders every queued item of the host's render queue
// with the background instances.
//
// The foreground controller creates it, calls process() once on the host's
// main thread and then processNextIdleActivity() from every idle call until
// the job reports done; then cleanup() and delete. Meanwhile the job runs on
// several threads:
//   - the main thread runs the idle events (everything that calls the host);
//   - the job thread runs the work events (messages to the instances);
//   - a short kick-off thread starts the first item;
//   - the pipe reader threads deliver the instances' replies (notify) and
//     move on to the next item when one ends;
//   - the render progress window's short thread delivers Stop.
// Threads other than the main thread that post an idle event wait until the
// main thread has run it; the main thread never waits for an idle event.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HostApi.h"
#include "TarkuRTFMDefs.h"
#include "VexoIPCEvent.h"
#include "VexoJob.h"
#include "VexoRenderPopup.h"
#include "Vexo_RTFMProjectChanges.h"
#include "Vexo_RenderJobSkeleton.h"
#include "Vexo_Thread.h"
#include "VexoSafeFiles.h"

class Vexo_CondVar;
class Vexo_Mutex;
class VexoPriorityQueue;
class VexoSharedMemory;
class Vexo_RTFMEvent;
class Vexo_RTFMFrameSet;
class Vexo_RTFMKickoffThread;
class Vexo_RIFXRQProperties;
class Vexo_RTFMAEGPHelper;

// The title text of an error code (the table of the render jobs); codes
// without a text of their own get the internal-error text.
const char* vexoErrorStringFor(int code);

// Values adjustFrameValues derives for one render-queue item.
struct Vexo_RTFMItemFrames {
  int firstFrame = 0;
  int lastFrame = 0;
  double layerOffset = 0.0;
  double outputFrameRate = 1.0;
  double compFrameRate = 1.0;
  long pulldownPhase = 0;
  int xScale = 1;
  int yScale = 1;
  int fieldOrder = 0;
  // How far the first and last frame are counted ahead of the
  // composition's own frames: the display-start shift, in whole frames
  // (the host numbers an item's files without it).
  int displayStartFrames = 0;
};

// What adjustFrameValues reads of one item: the project-file record's values
// and the host's times of the item's composition.
struct Vexo_RTFMItemTiming {
  double frameRate = -1.0;   // the item's own rate, -1.0 for the composition's
  double startFrame = 0.0;   // -5.0 composition length, -6.0 work area
  double numFrames = 0.0;    // -5.0 composition length, -6.0 work area
  std::string field;         // field text
  std::string pulldown;      // pulldown text
  int xScale = 1;
  int yScale = 1;
  double compFrameRate = 25.0;
  A_Time workAreaStart{0, 1};
  A_Time displayStart{0, 1};
  A_Time workAreaDuration{0, 1};
  A_Time compDuration{0, 1};
  A_Time timeStep{1, 25};
};

// The frame values of one item (the arithmetic of adjustFrameValues, with
// its log lines).
Vexo_RTFMItemFrames vexoRTFMAdjustItemFrames(int index, const Vexo_RTFMItemTiming& timing);

// The timings of every item of the host's render queue that the helper
// counts, from the records read out of the project copy and the host's
// times; found is false for an item without a record or host times. With
// withTimeStep the compositions' frame steps are read too and must be there.
struct Vexo_RTFMItemTimingRead {
  bool found = false;
  Vexo_RTFMItemTiming timing;
};
std::vector<Vexo_RTFMItemTimingRead> vexoRTFMReadItemTimings(Vexo_RTFMAEGPHelper* helper,
                                                             Vexo_RIFXRQProperties* properties, bool withTimeStep);

// The frame values of every item of the host's render queue that the
// helper counts, from the records read out of the project copy; an item
// without a record or host times gets the defaults (logged).
std::vector<Vexo_RTFMItemFrames> vexoRTFMAdjustAllItemFrames(Vexo_RTFMAEGPHelper* helper,
                                                            Vexo_RIFXRQProperties* properties);

class Vexo_RTFMJob : public VexoJob,
                     public Vexo_Runnable,
                     public VexoEventListener,
                     public VexoRenderPopupListener,
                     public Vexo_RenderJobSkeleton {
 public:
  Vexo_RTFMJob();
  ~Vexo_RTFMJob() override;
  Vexo_RTFMJob(const Vexo_RTFMJob&) = delete;
  Vexo_RTFMJob& operator=(const Vexo_RTFMJob&) = delete;

  // ---- VexoJob ----
  int process() override;
  int processNextIdleActivity() override;
  int cleanup() override;
  int abortJob() override;

  // ---- Vexo_Runnable: the job thread ----
  int run() override;
  int stop() override;
  const char* name() override { return "Vexo_RTFMJob"; }

  // ---- VexoEventListener: replies of the background instances ----
  void notify(VexoIPCEvent* message) override;

  // ---- VexoRenderPopupListener ----
  void VexoRenderPopup_Stop() override;

  // ---- TarkuRTFMDefs (the rest is the skeleton's) ----
  void gotoNextRQItem() override;
  Vexo_RIFXRQProperties* getRQProperties() override { return m_rqProperties; }
  Vexo_RTFMAEGPHelper* getAEGPHelper() override { return m_helper; }
  void bringRQToTheFront() override { m_bringRQForward = true; }
  void stopJob() override;
  long getCurrentRQItemIndex() override { return m_currentItem; }
  long getStartFrame() override;
  long getEndFrame() override;
  int getPurgeRate() override { return m_purgeRate; }

  // ---- The job's own operations ----
  int getNumRenderWorkers() { return m_numLiveProcesses - 1; }
  bool sequenceFileRender() override;
  void adjustFrameValues();
  // The per-item values adjustFrameValues derived (empty before process).
  const std::vector<Vexo_RTFMItemFrames>& itemFrames() const { return m_items; }
  // The RQ-done step: writes the items' states into a copy of the project,
  // puts it in place of the user's project, reloads it and ends idle work.
  // Main thread.
  void finishRender();
  // Steps of the RQ-done step but its end: writes the items' states into a
  // copy of the project, puts it in place of the user's project and
  // reloads it. When the user changed the project during the render (or
  // has another one open), it leaves the project file and the open project
  // as they are and tells the user. Main thread.
  void replaceUsersProject();
  // After the statuses went into the project's file (written: that file),
  // has the host open the project again, only while its path leads to that
  // file, and checks that what the host opened is that file; the user is
  // told otherwise, and the note of the project's file stays untied.
  void reopenWrittenProject(const char* project, const VexoSafeFiles::WrittenFile& written);
  // An error stopped the job (the error event, on the job thread): the
  // user is told once the job ends, when it is known whether the render
  // goes on in the host or stops unfinished.
  void noteErrorForNotice(int code);
  // Has the post-render actions of render-queue item `item` carried out
  // on the main thread and waits for them.
  void invokePostRenderActions(long item);
  // Removes what the end of a Fast Render left behind in hosts that were
  // killed meanwhile (foreground start-up).
  static void removeLeftoversOfGoneHosts();

 private:
  // The body of process().
  int start();
  void sendProgress(int percent) override;
  void reportProgress(bool sequence) override;
  // The item's end with its record (done, 6).
  bool endCurrentItem() override;
  void popup(int kind, const char* text, const char* link, int showClose);
  void popupKind(int kind);
  void errorEvent(int instance, int code, const char* text, const char* path) override;
  // The warning row and notice that the render statuses did not go back
  // into the user's project, and why (the end of "... because ").
  void statusesNotWrittenBack(const char* because);
  // After an error, at the job's end: the notice that the host takes the
  // render over, or that the render stopped unfinished.
  void tellErrorOutcome(bool handedOver, const std::string& projectPath);

  Vexo_RTFMAEGPHelper* m_helper;
  VexoSharedMemory* m_sharedMemory;
  int m_numRQItems;
  Vexo_RIFXRQProperties* m_rqProperties;
  VexoRenderPopup* m_popup;
  std::atomic<bool> m_userStopped;
  int m_numQueued;
  std::atomic<long> m_currentItem;
  int m_purgeRate;
  std::vector<Vexo_RTFMItemFrames> m_items;
  std::atomic<int64_t> m_itemStartTime;
  std::atomic<int64_t> m_itemEndTime;
  std::atomic<bool> m_bringRQForward;
  bool m_release8;
  // The open project and its file when the job started (after its
  // temporary copy was written).
  Vexo_RTFMProjectState m_projectAtStart;
  // The file the project's name led to when the job began (through its
  // links): the statuses go back only into that file, and only while the
  // name still leads to it.
  VexoSafeFiles::ReplaceTarget m_projectTarget;
  // At the end the host had another project open: the render queue is not
  // handed to the host then.
  bool m_otherProjectOpen;
  // An error is to be told at the end: the item it stopped and its code.
  std::atomic<bool> m_errorNoticeDue;
  std::atomic<long> m_errorItem;
  std::atomic<int> m_errorCode;
};
