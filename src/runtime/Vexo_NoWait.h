// The mark of a thread that must never wait for another process (a store
// file lock another process may hold for good): for as long as a scope
// lives, the calling thread carries it. The host's threads carry it from
// where each starts (the plug-in's load and every hook on the host's main
// thread, a render job's thread and kick-off thread, the readers of the
// background instances' and Quevane's pipes, an external renderer's
// reader), and a job's stop-lock holders carry it while they hold the stop
// lock. The store's lock waits look at it (PISSLockWaitScope): a wait asked
// for under the mark is a fault. Scopes nest; the innermost names the
// thread.
#pragma once

#include "Vexo_Thread.h"

class Vexo_NoWaitScope {
 public:
  // who: the thread or holder, as the fault names it ("the host's idle
  // hook"); a string that outlives the scope.
  explicit Vexo_NoWaitScope(const char* who);
  ~Vexo_NoWaitScope();
  Vexo_NoWaitScope(const Vexo_NoWaitScope&) = delete;
  Vexo_NoWaitScope& operator=(const Vexo_NoWaitScope&) = delete;

  // Who must not wait on the calling thread; null when it may.
  static const char* who();

 private:
  const char* m_outer;
};

// Runs body on its thread with the mark set from the thread's start: the
// thread of a Vexo_Thread made with it carries the mark in all it does.
class Vexo_NoWaitRunnable : public Vexo_Runnable {
 public:
  Vexo_NoWaitRunnable(Vexo_Runnable* body, const char* who) : m_body(body), m_who(who) {}
  int run() override {
    Vexo_NoWaitScope mark(m_who);
    return m_body->run();
  }
  int stop() override { return m_body->stop(); }
  const char* name() override { return m_body->name(); }

 private:
  Vexo_Runnable* m_body;
  const char* m_who;
};
