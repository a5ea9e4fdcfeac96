/*
 * Joins a render job to the process manager's event lists and takes it off again while the calling
 * thread keeps serving the idle queue. Removal goes to a helper thread, and runIdleUntil drains
 * the queue until that thread reports back. quiesce polls in the same rhythm, and joins threads
 * only after they report finished.
 */
#include "Vexo_RTFMJobListeners.h"

#include <thread>

#include "PlatformUtilities.h"
#include "VexoBackgroundProcessManager.h"
#include "Vexo_Thread.h"

namespace Vexo_RTFMJobListeners {

void addTo(VexoBackgroundProcessManager* manager, VexoEventListener* listener) {
  if (!manager) return;
  manager->addProcessReadyListener(listener);
  manager->addProcessDeathListener(listener);
  manager->addProtocolViolationListener(listener);
  manager->addAbortedListener(listener);
  manager->addErrorListener(listener);
  manager->addIncomingRenderEventsListener(listener);
  manager->addRenderItemDoneListener(listener);
}

void removeFrom(VexoBackgroundProcessManager* manager, VexoEventListener* listener) {
  if (!manager) return;
  manager->removeProcessDeathListener(listener);
  manager->removeProcessReadyListener(listener);
  manager->removeProtocolViolationListener(listener);
  manager->removeAbortedListener(listener);
  manager->removeErrorListener(listener);
  manager->removeIncomingRenderEventsListener(listener);
  manager->removeRenderItemDoneListener(listener);
}

void removeOnce(std::atomic<bool>& removed, VexoBackgroundProcessManager* manager, VexoEventListener* listener) {
  // exchange sets the flag and reads its old value in one step, so of two racing callers just one
  // removes. The other may return before that removal is complete.
  if (removed.exchange(true)) return;
  removeFrom(manager, listener);
}

void removeWhileRunningIdle(const std::atomic<bool>& removed, const std::function<void()>& remove,
                            const std::function<void()>& runIdle) {
  if (removed) return;
  std::atomic<bool> done(false);
  // The thread borrows done and remove by reference, so it must be joined before this function
  // returns.
  std::thread remover([&remove, &done] {
    remove();
    done = true;
  });
  runIdleUntil([&done] { return done.load(); }, runIdle);
  remover.join();
}

void runIdleUntil(const std::function<bool()>& done, const std::function<void()>& runIdle) {
  // Tested first: if done() already holds, runIdle is not called.
  while (!done()) {
    runIdle();
    PlatformUtilities::platformSleep(1);
  }
}

void quiesce(Vexo_Thread* jobThread, bool& jobThreadStarted, Vexo_Thread* kickoffThread,
             const std::atomic<int>& activeCalls, const std::function<void()>& runIdle) {
  for (;;) {
    runIdle();
    const bool jobThreadRunning = jobThreadStarted && !jobThread->hasFinished();
    const bool kickoffRunning = kickoffThread && !kickoffThread->hasFinished();
    if (!jobThreadRunning && !kickoffRunning && activeCalls == 0) break;
    PlatformUtilities::platformSleep(1);
  }
  if (jobThreadStarted) {
    jobThread->stop();
    jobThreadStarted = false;
  }
  if (kickoffThread) kickoffThread->waitForCompletion();
  // Runs events posted between the last pass's runIdle and its checks.
  runIdle();
}

}  // namespace Vexo_RTFMJobListeners
