// The per-item table that hands out frames to render workers and records
// which frames came back. A render job makes one for each render-queue
// item; the job thread asks it for frames, the pipe reader threads of the
// background instances report finished frames. Every operation that reads
// or changes the table holds the set's own lock.
#pragma once

#include <deque>
#include <vector>

class Vexo_Mutex;

enum {
  FRAME_STATUS_OPEN = 0,  // not yet rendered
  FRAME_STATUS_DONE = 2,  // rendered
};

// getNextFrame's answer when every frame has been handed out.
#define FRAMESET_NO_MORE_FRAMES (-1L)
// getNextFrame's answer when no worker is free: nothing is handed out and
// the set is unchanged; ask again once a frame has come back.
#define FRAMESET_NO_FREE_WORKER (-2L)

class Vexo_RTFMFrameSet {
 public:
  // Frames start to end inclusive (none when end is below start), all
  // open; workers 1 to numProcs free, in that order.
  Vexo_RTFMFrameSet(long start, long end, int numProcs);
  virtual ~Vexo_RTFMFrameSet();
  Vexo_RTFMFrameSet(const Vexo_RTFMFrameSet&) = delete;
  Vexo_RTFMFrameSet& operator=(const Vexo_RTFMFrameSet&) = delete;

  // The next frame to render, and the free worker that takes it (*worker)
  // and whether it is the last one (*last). FRAMESET_NO_MORE_FRAMES past the
  // end, FRAMESET_NO_FREE_WORKER when every worker is busy; in both cases
  // no worker is taken and *worker and *last are left as they were.
  virtual long getNextFrame(int* worker, bool* last);
  // Marks a frame valid before the first getNextFrame; only the advanced
  // set keeps it.
  virtual void setInitialFrameStatus(long frame, int status);
  // True while frames remain to be handed out.
  virtual bool moreFrames();

  // Records a frame's new status; FRAME_STATUS_DONE also frees the worker.
  void setFrameStatus(long frame, int status, int worker);
  // Writes the statuses to the developer log.
  void logContents();
  void setNumProcs(int) {}

  // For tests and the jobs' progress: the stored status (-1 outside the
  // set), the free workers in queue order, the last-frame-rendered flag.
  int getFrameStatus(long frame);
  std::vector<int> freeWorkers();
  bool lastFrameRendered();

 protected:
  // Takes the front free worker; false when there is none.
  bool takeWorker(int* worker);
  bool insideSet(long frame) const;
  void logOutside(long frame) const;

  std::vector<int> m_status;
  std::deque<int> m_freeWorkers;
  long m_start;
  long m_end;
  long m_next;
  int m_numProcs;
  Vexo_Mutex* m_lock;
  bool m_lastFrameRendered;
};

// A set for renders that skip frames already valid: frames given a nonzero
// initial status are never handed out (the start frame excepted).
class Vexo_AdvancedRTFMFrameSet : public Vexo_RTFMFrameSet {
 public:
  using Vexo_RTFMFrameSet::Vexo_RTFMFrameSet;
  long getNextFrame(int* worker, bool* last) override;
  void setInitialFrameStatus(long frame, int status) override;
};
