// The Quevane job's host side: wraps the render jobs' host helper, copies the
// user's saved project into the queue's project folder and writes one queue
// item per queued host render item. Main thread only (every host call).
#pragma once

#include <functional>
#include <memory>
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
  // Why a write into the queue failed (see the getters below).
  struct Problems {
    std::string unreadableQueueFile;
    int unreadableError = 0;
    std::string unreadableRefusal;
    std::string notWritten;
    int notWrittenError = 0;
    std::string notWrittenWhy;  // why, in words
    std::string lockNotTaken;
    int lockError = 0;
    std::string noCopyNumberLeftIn;
    std::string copyNumberTop;
  };
  // The host's items made into queue items (main thread), and their write
  // into the queue (the store thread: it may wait for the queue's lock).
  struct QueueWrite {
    std::string savedProject;  // POSIX: the host's saved copy of the project
    std::vector<std::unique_ptr<TarkuPISSRenderQueueItem>> items;
    std::vector<int> hostIndexes;  // 0-based render-queue indexes, one per item
    // The write's outcome.
    int err = 0;            // 0 written; else nothing was added
    bool copying = false;   // the failure was the project copy's
    std::string projectCopyPath;
    std::vector<int> moved;
    Problems problems;
  };
  // Main thread: a queue item for every queued host item, read from the
  // host and its saved copy (the copy's path in the projects folder is
  // filled in by the write). Nothing is written. 0, or the failing host
  // call's code (2: the saved copy lacks an item).
  int buildQueueItems(QueueWrite* write, std::vector<int> startFrames, std::vector<int> endFrames,
                      std::vector<double> layerOffsets, std::vector<double> outputFrameRates,
                      std::vector<long> pulldownPhases, std::vector<int> xScales, std::vector<int> yScales,
                      std::vector<int> fieldOrders, std::vector<int> displayStartFrames);
  // Any thread but the main one: copies the saved project into the queue's
  // project folder under a name no entry there holds, names the copy in
  // every item, adds the items to "RQ.txt" and commits. On a failure
  // nothing names a copy (one made by this write is removed) and
  // write->problems says why. abandoned() true just before the commit: the
  // write stops there, nothing added.
  static void writeQueueItems(QueueWrite* write, const std::function<bool()>& abandoned);
  // Main thread, after the write: takes over its outcome; when it was
  // written, the host items it wrote are set to unqueued. write->err.
  int finishQueueWrite(const QueueWrite& write);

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
  // Why that file was not written, in words ("it is a link that belongs to
  // another user ..."), or the system's text for the errno.
  const std::string& notWrittenWhy() const { return m_notWrittenWhy; }
  // The queue's lock file that the last moveProjectIntoPISS or
  // populatePISS could not take (nothing was tried then), or empty; and
  // why (an errno, 0 when another process held the lock for the whole
  // wait).
  const std::string& lockNotTaken() const { return m_lockNotTaken; }
  int lockError() const { return m_lockError; }
  // The errno of the unreadable queue file, 0 when not known.
  int unreadableQueueFileError() const { return m_unreadableError; }
  // The store's refusal of it ("'<file>' is not read: <why>; it is left as
  // it is"), or empty.
  const std::string& unreadableQueueFileRefusal() const { return m_unreadableRefusal; }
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
  std::string m_unreadableRefusal;
  std::string m_notWritten;
  int m_notWrittenError = 0;
  std::string m_notWrittenWhy;
  std::string m_lockNotTaken;
  int m_lockError = 0;
  int m_unreadableError = 0;
  std::string m_noCopyNumberLeftIn;
  std::string m_copyNumberTop;

  void clearProblems();
  // Why the queue's last call failed; false when it named no reason of
  // its own.
  static bool takeProblem(const TarkuPISSRenderQueue& queue, Problems* problems);
};
