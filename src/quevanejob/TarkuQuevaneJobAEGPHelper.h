// The Quevane job's host side: wraps the render jobs' host helper, copies the
// user's saved project into the queue's project folder and writes one queue
// item per queued host render item. Main thread only (every host call).
#pragma once

#include <string>
#include <vector>

#include "TarkuPISSRenderQueue.h"
#include "Vexo_RTFMAEGPHelper.h"

class TarkuQuevaneJobAEGPHelper {
 public:
  TarkuQuevaneJobAEGPHelper();
  ~TarkuQuevaneJobAEGPHelper();
  TarkuQuevaneJobAEGPHelper(const TarkuQuevaneJobAEGPHelper&) = delete;
  TarkuQuevaneJobAEGPHelper& operator=(const TarkuQuevaneJobAEGPHelper&) = delete;

  // The host helper's setup without the numbered backup; 0 on success.
  int setup();
  // Copies the saved project into the queue's project folder under a name
  // no entry there holds. 0 on success; on a failure the copy path stays
  // empty (nothing may name it) and notWrittenFile() names what could not
  // be written.
  int moveProjectIntoPISS();
  // Writes a queue item for every queued host item and commits "RQ.txt";
  // only then are those host items set to unqueued. 0 on success, 1 when
  // the commit fails, else the failing host call's code (nothing written,
  // nothing unqueued).
  int populatePISS(std::vector<int> startFrames, std::vector<int> endFrames, std::vector<double> layerOffsets,
                   std::vector<double> outputFrameRates, std::vector<long> pulldownPhases, std::vector<int> xScales,
                   std::vector<int> yScales, std::vector<int> fieldOrders, std::vector<int> displayStartFrames);

  Vexo_RTFMAEGPHelper* getRenderHelper() { return m_helper; }
  const std::string& getProjectCopyPath() const { return m_projectCopyPath; }
  // The host items populatePISS wrote (0-based render-queue indexes).
  const std::vector<int>& movedItems() const { return m_moved; }
  // The queue file populatePISS could not read whole (nothing was written
  // then), or empty.
  const std::string& unreadableQueueFile() const { return m_unreadableQueueFile; }
  // The file the last moveProjectIntoPISS or populatePISS could not write
  // (nothing was added to the queue then), or empty; and the system's
  // reason (an errno, 0 when not known).
  const std::string& notWrittenFile() const { return m_notWritten; }
  int notWrittenError() const { return m_notWrittenError; }
  // The queue's lock file that the last moveProjectIntoPISS or
  // populatePISS could not take (nothing was tried then), or empty; and
  // why (an errno, 0 when another process held the lock for the whole
  // wait).
  const std::string& lockNotTaken() const { return m_lockNotTaken; }
  int lockError() const { return m_lockError; }
  // The errno of the unreadable queue file, 0 when not known.
  int unreadableQueueFileError() const { return m_unreadableError; }
  // The projects folder when the last moveProjectIntoPISS found no copy
  // number left there, else empty.
  const std::string& noCopyNumberLeftIn() const { return m_noCopyNumberLeftIn; }
  // Then what holds the highest number (the counter file, a copy or a
  // queue file's item), or empty.
  const std::string& copyNumberTop() const { return m_copyNumberTop; }

 private:
  Vexo_RTFMAEGPHelper* m_helper;
  std::string m_projectCopyPath;
  std::vector<int> m_moved;
  std::string m_unreadableQueueFile;
  std::string m_notWritten;
  int m_notWrittenError = 0;
  std::string m_lockNotTaken;
  int m_lockError = 0;
  int m_unreadableError = 0;
  std::string m_noCopyNumberLeftIn;
  std::string m_copyNumberTop;

  void clearProblems();
  // Takes over why the queue's last call failed; false when it named no
  // reason of its own.
  bool takeProblem(const TarkuPISSRenderQueue& queue);
};
