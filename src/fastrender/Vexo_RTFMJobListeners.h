// What the render jobs (Fast Render, Commit To Disk, the speculative render
// and the Quevane queue job) share to listen to the background instances and
// to take themselves down: the listener lists of the process manager they
// join, the removal from those lists while the host's main thread keeps
// running the job's idle queue, and the wait for the job's threads.
//
// The functions keep no state and take no lock of the job: the job keeps
// its own "listeners removed" flag and thread pointers and passes them in,
// so that no thread is joined and nothing is waited for under a job's lock.
#pragma once

#include <atomic>
#include <functional>

class VexoBackgroundProcessManager;
class VexoEventListener;
class Vexo_Thread;

namespace Vexo_RTFMJobListeners {

// Adds the listener to the manager's lists a render job hears: ready,
// death, protocol violation, aborted, error, the incoming render events and
// render item done. Nothing without a manager.
void addTo(VexoBackgroundProcessManager* manager, VexoEventListener* listener);

// Takes the listener off those lists. Each removal waits until a message
// being handed to the listener is done. Nothing without a manager.
void removeFrom(VexoBackgroundProcessManager* manager, VexoEventListener* listener);

// The job's removeListeners: the first call (removed turns true) takes the
// listener off the lists, later calls return at once.
void removeOnce(std::atomic<bool>& removed, VexoBackgroundProcessManager* manager, VexoEventListener* listener);

// Main thread: unless removed is already set, calls remove on a thread of
// its own and runs the job's idle queue (runIdle) until it returns. A reply
// being handled holds its listener list's lock and may wait for an idle
// event (itself or through the kick-off thread): removing the listeners on
// the main thread itself would wait for it for ever.
void removeWhileRunningIdle(const std::atomic<bool>& removed, const std::function<void()>& remove,
                            const std::function<void()>& runIdle);

// Main thread: runs the idle queue until done() holds, checking again every
// millisecond.
void runIdleUntil(const std::function<bool()>& done, const std::function<void()>& runIdle);

// Main thread, once the job's threads were told to stop: runs the idle queue
// until the job thread (when started) and the kick-off thread (when there is
// one) have finished and no call from another thread that may wait for the
// idle queue is active; then joins the job thread (jobThreadStarted turns
// false) and the kick-off thread and runs the idle queue a last time.
void quiesce(Vexo_Thread* jobThread, bool& jobThreadStarted, Vexo_Thread* kickoffThread,
             const std::atomic<int>& activeCalls, const std::function<void()>& runIdle);

}  // namespace Vexo_RTFMJobListeners
