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
