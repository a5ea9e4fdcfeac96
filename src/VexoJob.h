// The base of every long operation that the foreground controller drives
// from the host's idle hook, one bounded step at a time.
#pragma once

class VexoJob {
 public:
  // Results of processNextIdleActivity().
  enum {
    IDLE_DONE = 0,       // finished normally
    IDLE_CONTINUE = 1,   // call again at once while the slice lasts
    IDLE_YIELD = 2,      // nothing more to do in this idle call
    IDLE_ABORTED = 3,    // aborted or failed; cleanup follows
    IDLE_YIELD_ALT = 4,  // treated like IDLE_YIELD
  };

  virtual ~VexoJob() {}
  virtual void notifyUserActivityOccurred() {}
  // 0 means the job started.
  virtual int process() { return 1; }
  virtual int processNextIdleActivity() { return IDLE_ABORTED; }
  virtual int cleanup() { return 1; }
  virtual int abortJob() = 0;
};

// Drives the current job on the calling (host main) thread, the way the
// foreground controller's idle loop does: start, time slices of steps, and
// the end (cleanup and deletion). The controller adds its own actions
// around a job's end; the runner only keeps the life cycle right.
class VexoJobRunner {
 public:
  VexoJobRunner() : m_job(nullptr) {}
  ~VexoJobRunner();
  VexoJobRunner(const VexoJobRunner&) = delete;
  VexoJobRunner& operator=(const VexoJobRunner&) = delete;

  // Calls process(); on 0 the job becomes current, otherwise it is deleted
  // without cleanup(). Returns the result of process(), or -1 (and deletes
  // the new job) while another job is current.
  int start(VexoJob* job);

  // Calls processNextIdleActivity() while it answers IDLE_CONTINUE and
  // fewer than sliceMs milliseconds have passed; returns the last answer.
  // An answer other than 0 to 4 is logged as unknown. When isEnding() is
  // true for the answer, the caller ends the job with endJob().
  int runSlice(int sliceMs);
  static bool isEnding(int result);

  // cleanup() and deletion of the current job; nothing when there is none.
  void endJob();
  VexoJob* current() const { return m_job; }

 private:
  VexoJob* m_job;
};
