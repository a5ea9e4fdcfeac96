/*
 * Takes in the foreground's requests on the pipe's reader thread, in notify, and does the host
 * work for them on the main thread, in invokeIdleHook and handleRequest. A request enters a task
 * by moving m_bgTask away from idle, waits in m_requests, and is taken by an idle call, one per
 * call, which passes it to the worker of that task. Requests that must reach a render already
 * running skip the queue, since the main thread is then inside that render. Only a Cleanup puts
 * the state back to idle; finishing or failing the work does not. The atomic state and the two
 * set-up flags are what the threads share, so they are set before a request is queued.
 */
#include "Vexo_BackgroundPlugin.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "AmbrelAEIO.h"
#include "VexoAEChildIPC.h"
#include "VexoEvent.h"
#include "VexoLocalEvents.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "Vexo_Logging.h"

namespace {

// The sleep an instance asks of the host while nothing is queued (the
// host's longest single wait): every request that arrives wakes the host at
// once (notify triggers the idle hooks), so looking again every 2 ms would
// only burn the CPU.
constexpr A_long kNothingQueuedSleepMs = 250;

// Workers of an instance that has none for a task yet: every task fails
// with the answer the foreground expects for a failed worker, and the log
// says why.
void logNoWorker(const char* what) {
  vexo_logError("Vexo_BackgroundPlugin: this instance has no %s worker; the request fails.", what);
}

// Refuses previews. The set-up's failure code is not looked at by handleRequest, which answers
// Ready all the same; the refusal reaches the foreground at the first preview request, as error
// 13.
class NoPreviewWorker : public Vexo_BackgroundPlugin::PreviewWorker {
 public:
  bool isCleanupTriggered() const override { return m_cleanup; }
  int process(VexoProtocolPreviewSetupEvent*, VexoAEChildIPC*) override {
    // A new set-up forgets the last Cleanup. With the flag still up, handleRequest would take the
    // coming failure for a result of that Cleanup and send no error.
    m_cleanup = false;
    logNoWorker("preview");
    return 1;
  }
  int process(VexoProtocolPreviewEvent*, VexoAEChildIPC*) override {
    logNoWorker("preview");
    return 1;
  }
  void triggerCleanup() override { m_cleanup = true; }
  void cleanup() override {}

 private:
  // Atomic because notify raises it on the reader thread while the idle hook reads it on the main
  // thread.
  std::atomic<bool> m_cleanup{false};
};

// Refuses frame rendering: the set-up returns 1, which becomes error 9, and a frame request that
// still follows gives error 10.
class NoFrameRenderWorker : public Vexo_BackgroundPlugin::FrameRenderWorker {
 public:
  // Staying false makes notify queue each frame request, so that it is refused from the idle hook
  // through processFirstRenderEvent.
  bool isRenderStarted() const override { return false; }
  bool isCleanupTriggered() const override { return m_cleanup; }
  int setupRender(VexoProtocolFrameRenderTaskSetupEvent*, VexoAEChildIPC*) override {
    m_cleanup = false;
    logNoWorker("frame render");
    return 1;
  }
  int processFirstRenderEvent(VexoProtocolFrameRenderEvent*) override {
    logNoWorker("frame render");
    return 1;
  }
  int processRenderEvent(VexoProtocolFrameRenderEvent*) override { return 1; }
  void cleanupRenderer() override {}
  void triggerCleanup() override { m_cleanup = true; }
  // A heap copy, not the literal itself, because handleRequest passes the result to free().
  char* getAELogPath() override { return strdup("NONE"); }

 private:
  std::atomic<bool> m_cleanup{false};
};

// Refuses encoding at the set-up, whose 1 becomes error 4. Frames that come later are queued, as
// set-up never counts as begun, and are then dropped without another error.
class NoFrameEncoderWorker : public Vexo_BackgroundPlugin::FrameEncoderWorker {
 public:
  bool isSetupBegun() const override { return false; }
  // While this is false the idle hook does not call startEncoding.
  bool hasFirstFrameArrived() const override { return false; }
  bool isCleanupTriggered() const override { return m_cleanup; }
  int setupEncode(VexoProtocolFrameEncodeTaskSetupEvent*, VexoAEChildIPC*) override {
    m_cleanup = false;
    logNoWorker("frame encoder");
    return 1;
  }
  int processFrame(VexoProtocolFrameEncodeEvent*) override { return 1; }
  void startEncoding() override {}
  void triggerCleanup() override { m_cleanup = true; }

 private:
  std::atomic<bool> m_cleanup{false};
};

// Refuses whole items. process only logs; the answer comes from the end reason.
class NoRenderItemWorker : public Vexo_BackgroundPlugin::RenderItemWorker {
 public:
  void accept(const VexoProtocolRenderItemEvent*) override {}
  // False lets the request through to process. A true here would make handleRequest drop it
  // without an answer.
  bool isStopped(const VexoProtocolRenderItemEvent*) const override { return false; }
  void process(VexoProtocolRenderItemEvent*) override { logNoWorker("render item"); }
  // handleRequest turns -99 into error 12 with the log path "NONE", followed by Ready, so the
  // foreground is not left waiting.
  int getEndReason() const override { return -99; }
  bool isStopRequested() const override { return false; }
  const char* getProjectPath() const override { return ""; }
  char* getAELogPath() override { return strdup("NONE"); }
  bool busy() const override { return false; }
  bool isPaused() const override { return false; }
  void pause() override {}
  void resume() override {}
  void stop() override {}
};

// Refuses speculative renders. Success is non-zero for this worker, unlike the others, so the 0
// from process together with a false isStopping gives error 32.
class NoSpecRenderWorker : public Vexo_BackgroundPlugin::SpecRenderWorker {
 public:
  bool isStopping() const override { return false; }
  int process(VexoProtocolSpecRenderSetupEvent*, VexoAEChildIPC*) override {
    logNoWorker("speculative render");
    return 0;
  }
  void cleanup() override {}
};

class NoWorkers : public Vexo_BackgroundPlugin::WorkerFactory {
 public:
  Vexo_BackgroundPlugin::PreviewWorker* createPreviewWorker() override { return new NoPreviewWorker; }
  Vexo_BackgroundPlugin::FrameRenderWorker* createFrameRenderWorker() override { return new NoFrameRenderWorker; }
  Vexo_BackgroundPlugin::FrameEncoderWorker* createFrameEncoderWorker() override {
    return new NoFrameEncoderWorker;
  }
  Vexo_BackgroundPlugin::RenderItemWorker* createRenderItemWorker() override { return new NoRenderItemWorker; }
  Vexo_BackgroundPlugin::SpecRenderWorker* createSpecRenderWorker() override { return new NoSpecRenderWorker; }
};

}  // namespace

// The set-up flags start as done=1, pending=0, meaning no set-up is outstanding, so the idle hook
// may take whatever is queued first.
Vexo_BackgroundPlugin::Vexo_BackgroundPlugin(VexoPlugin* plugin, int instanceNumber, WorkerFactory* factory)
    : m_plugin(plugin),
      m_instance(instanceNumber),
      m_childIPC(nullptr),
      m_readyMessage(nullptr),
      m_violationMessage(nullptr),
      m_requests(nullptr),
      m_renderItemWorker(nullptr),
      m_frameEncoderWorker(nullptr),
      m_frameRenderWorker(nullptr),
      m_previewWorker(nullptr),
      m_specRenderWorker(nullptr),
      m_stop(0),
      m_bgTask(TASK_IDLE),
      m_memoryLogged(0),
      m_setupDone(1),
      m_setupPending(0),
      m_aeioHeader(new AmbrelAEIO_RequiredHeader()) {
  // Everything a request may touch exists before the pipe's reader can
  // deliver one.
  NoWorkers none;
  WorkerFactory* make = factory ? factory : &none;
  m_requests = new VexoPriorityQueue(false);
  // A factory without a worker for a task leaves it to the stand-in.
  m_previewWorker = make->createPreviewWorker();
  if (!m_previewWorker) m_previewWorker = none.createPreviewWorker();
  m_frameRenderWorker = make->createFrameRenderWorker();
  if (!m_frameRenderWorker) m_frameRenderWorker = none.createFrameRenderWorker();
  m_frameEncoderWorker = make->createFrameEncoderWorker();
  if (!m_frameEncoderWorker) m_frameEncoderWorker = none.createFrameEncoderWorker();
  m_renderItemWorker = make->createRenderItemWorker();
  if (!m_renderItemWorker) m_renderItemWorker = none.createRenderItemWorker();
  m_specRenderWorker = make->createSpecRenderWorker();
  if (!m_specRenderWorker) m_specRenderWorker = none.createSpecRenderWorker();
  m_readyMessage = new VexoProtocolReadyEvent(m_instance);
  m_violationMessage = new VexoProtocolViolationEvent(m_instance, "Background Plugin", "Protocol Violation", 1);

  m_childIPC = new VexoAEChildIPC(m_instance);
  // All six registrations lead to the same notify, which tells the requests apart by eventType
  // alone.
  m_childIPC->addAbortListener(this);
  m_childIPC->addCleanupListener(this);
  m_childIPC->addPreviewEventListener(this);
  m_childIPC->addRenderItemListener(this);
  m_childIPC->addSuicideListener(this);
  m_childIPC->addIncomingRenderEventsListener(this);

  // Comes last, because Ready invites the foreground to send work and the listeners must be in
  // place by then.
  sendReady();
  vexo_logDev("-=-=-=-=-=-VEXO Background Plugin created.-=-=-=-=-=-=-");
}

Vexo_BackgroundPlugin::~Vexo_BackgroundPlugin() {
  // An idle call from here on takes nothing from the queue.
  m_stop = 1;
  // The reader ends first, so that no request reaches what is torn down.
  delete m_childIPC;
  // With a null pointer sendReady, sendViolation and sendError do nothing. The workers were handed
  // this pointer too and are deleted after it, so their destructors must not use it.
  m_childIPC = nullptr;
  delete m_requests;  // with the requests still in it
  delete m_readyMessage;
  delete m_violationMessage;
  delete m_renderItemWorker;
  delete m_previewWorker;
  delete m_frameRenderWorker;
  delete m_frameEncoderWorker;
  delete m_specRenderWorker;
  delete m_aeioHeader;
  vexo_logDev("-=-=-=-=-=-VEXO Background Plugin destroyed.-=-=-=-=-=-=-");
}

// Only raises the flag. notify goes on accepting requests, and those left in the queue stay there
// until the destructor.
void Vexo_BackgroundPlugin::stop() { m_stop = 1; }

void Vexo_BackgroundPlugin::triggerIdleHook() {
  if (m_plugin) m_plugin->triggerIdleHook();
}

// One message object, built in the constructor, serves every Ready. Both threads send it, so it
// must not be changed after construction.
void Vexo_BackgroundPlugin::sendReady() {
  if (m_childIPC) m_childIPC->sendReadyEvent(m_readyMessage);
}

void Vexo_BackgroundPlugin::sendViolation() {
  if (m_childIPC) m_childIPC->sendProtocolViolationEvent(m_violationMessage);
}

// The event lives on the stack and is gone when this returns. No Ready is added; a caller that
// wants one sends it itself.
void Vexo_BackgroundPlugin::sendError(const char* projectFilePath, const char* errorString, int errorCode) {
  VexoProtocolErrorEvent error(m_instance, projectFilePath, errorString, errorCode);
  if (m_childIPC) m_childIPC->sendErrorEvent(&error);
}

// The text is used as a format with the task state as its one argument: "_bgTask=%d" during a
// frame render logs "_bgTask=2". The running task is left as it is. The request is deleted here,
// so the caller must not touch it afterwards.
void Vexo_BackgroundPlugin::violation(VexoIPCEvent* request, const char* text) {
  vexo_logError(text, m_bgTask.load());
  sendViolation();
  sendReady();
  delete request;
}

void Vexo_BackgroundPlugin::queueRequest(VexoIPCEvent* request) { m_requests->enqueue(request); }

// Owns the message: each path queues it, deletes it, or gives it to violation, which deletes it. A
// queued message may be handled and deleted by the main thread at once, so nothing here may read
// it after queueRequest.
void Vexo_BackgroundPlugin::notify(VexoIPCEvent* message) {
  if (!message) return;
  const int type = message->eventType;
  vexo_log("Vexo_BackgroundPlugin::notify(%d) called. Task=%d", type, m_bgTask.load());
  switch (type) {
    case kVexoProtocolSuicideEvent:
      vexo_logError("Background Process received a suicide request.");
      // The segments this instance created and its temporary files go
      // first; the log is written line by line, nothing else needs to run.
      vexoRemoveOwnLeftovers();
      // _exit runs no destructors and does not flush the stdio buffers, so output still held in
      // them would be lost.
      fflush(stdout);
      fflush(stderr);
      _exit(0);

    case kVexoProtocolPreviewSetupEvent:
      vexo_log("Received Preview Setup Request.");
      if (m_bgTask == TASK_IDLE) {
        // The task is entered here, not when the idle hook gets to the request, so that a second
        // set-up arriving in between is already refused.
        m_bgTask = TASK_PREVIEW;
        queueRequest(message);
      } else {
        violation(message, "Received a Preview Setup CDM  while busy doing something else. _bgTask=%d");
      }
      break;

    case kVexoProtocolPreviewEvent:
      vexo_log("Received Preview Request.");
      if (m_bgTask == TASK_PREVIEW)
        queueRequest(message);
      else
        violation(message,
                  "Received a Preview CDM  (but we are not in preview mode) while busy doing something else. "
                  "_bgTask=%d");
      break;

    case kVexoProtocolRenderItemEvent:
      vexo_log("Received RenderItem Request.");
      if (m_bgTask == TASK_IDLE) {
        // State and accept come before the queueing, because handleRequest checks both and may run
        // as soon as the item is in the queue. Queued first, a good item could be answered with a
        // violation.
        m_bgTask = TASK_RENDER_ITEM;
        m_renderItemWorker->accept(static_cast<VexoProtocolRenderItemEvent*>(message));
        queueRequest(message);
      } else {
        violation(message, "Received a RenderItem CMD while busy doing something else. _bgTask=%d");
      }
      break;

    case kVexoProtocolPauseEvent:
      vexo_log("Received Pause Request.");
      // Handled at once: the main thread is busy inside process while an item renders, so a queued
      // Pause would be seen only after the item had ended. When idle there is nothing to hold and
      // the request is dropped without an answer.
      if (m_bgTask == TASK_RENDER_ITEM) {
        m_renderItemWorker->pause();
        delete message;
      } else if (m_bgTask == TASK_IDLE) {
        delete message;
      } else {
        violation(message, "Received a Pause CMD while not rendering to sequence.");
      }
      break;

    case kVexoProtocolResumeEvent:
      vexo_log("Received a Resume Request.");
      if (m_bgTask == TASK_RENDER_ITEM) {
        m_renderItemWorker->resume();
        delete message;
      } else if (m_bgTask == TASK_IDLE) {
        delete message;
      } else {
        violation(message, "Received a Resume CMD while not rendering to sequence.");
      }
      break;

    case kVexoProtocolFrameRenderTaskSetupEvent:
      if (m_bgTask == TASK_IDLE) {
        m_bgTask = TASK_FRAME_RENDER;
        // The pair done/pending goes from 1/0 at rest to 0/1 while the set-up is queued, 0/0 while
        // it runs, and back to 1/0. It must read 0/1 before the request is queued, or the idle
        // hook could handle the set-up first and have its result overwritten. The encode and
        // speculative set-ups do the same.
        m_setupDone = 0;
        m_setupPending = 1;
        queueRequest(message);
      } else {
        violation(message, "Received a FrameRenderTaskSetup while busy doing something else. _bgTask=%d");
      }
      break;

    case kVexoProtocolFrameEncodeTaskSetupEvent:
      if (m_bgTask == TASK_IDLE) {
        m_bgTask = TASK_FRAME_ENCODE;
        m_setupDone = 0;
        m_setupPending = 1;
        queueRequest(message);
      } else {
        violation(message, "Received a FrameEncodeTaskSetup while busy doing something else: %d");
      }
      break;

    case kVexoProtocolSpecRenderSetupEvent:
      if (m_bgTask == TASK_IDLE) {
        m_bgTask = TASK_SPEC_RENDER;
        m_setupDone = 0;
        m_setupPending = 1;
        queueRequest(message);
      } else {
        violation(message, "Received a SpecRenderSetup event while busy doing something else. _bgTask=%d");
      }
      break;

    case kVexoProtocolFrameRenderEvent:
      if (m_bgTask != TASK_FRAME_RENDER) {
        violation(message, "Received a Frame Render while NOT doing Frame Render Work.");
      } else if (!m_frameRenderWorker->isRenderStarted()) {
        vexo_log("Enqueueing first frame request.");
        queueRequest(message);
      } else {
        // A non-zero result means the worker has been cleaned up, so it is logged and not
        // reported.
        if (m_frameRenderWorker->processRenderEvent(static_cast<VexoProtocolFrameRenderEvent*>(message)) != 0)
          vexo_log("Not sending error notification - cleanup requested.");
        delete message;
      }
      break;

    case kVexoProtocolFrameEncodeEvent:
      if (m_bgTask != TASK_FRAME_ENCODE) {
        violation(message, "We received a FrameEncode request but we're not encoding frames.");
      } else if (!m_frameEncoderWorker->isSetupBegun()) {
        queueRequest(message);
      } else {
        m_frameEncoderWorker->processFrame(static_cast<VexoProtocolFrameEncodeEvent*>(message));
        delete message;
      }
      break;

    case kVexoProtocolCleanupEvent: {
      // Read once, as the branches below change the state. The flush drops waiting requests, but
      // not one the idle hook has already taken; handleRequest checks the state or the stop for
      // those. notify itself sends no answer to a Cleanup.
      const int task = m_bgTask;
      vexo_log("Cleanup (flushing idle queue) NOTIFY for job=%d", task);
      m_requests->flush();
      switch (task) {
        case TASK_FRAME_ENCODE:
          vexo_log("Cleanup FrameEncoderWorker.");
          // Leaving the task first keeps a later idle call from starting the encoder that is being
          // cleaned up.
          m_bgTask = TASK_IDLE;
          m_frameEncoderWorker->triggerCleanup();
          break;
        case TASK_SPEC_RENDER:
          vexo_log("Cleanup the SpecRenderSetup Worker");
          m_bgTask = TASK_IDLE;
          // Waits for a running set-up to finish, so the reader thread delivers nothing more until
          // then.
          m_specRenderWorker->cleanup();
          break;
        case TASK_FRAME_RENDER:
          vexo_log("Cleanup FrameRenderWorker.");
          m_bgTask = TASK_IDLE;
          m_requests->flush();
          // cleanupRenderer is main-thread work, so an event is left for the idle hook. It is
          // queued after the flush, which would otherwise remove it. triggerCleanup may run here,
          // and makes a failure of the interrupted render count as expected.
          queueRequest(new VexoProtocolFrameRenderCleanupEvent(message->backgroundInstanceNumber));
          m_frameRenderWorker->triggerCleanup();
          break;
        case TASK_RENDER_ITEM:
          vexo_log("Cleanup RenderBackgroundWorker.");
          // A paused render is held until Resume, so it is let go first and can then come to its
          // end.
          if (m_renderItemWorker->isPaused()) m_renderItemWorker->resume();
          // Busy or not: the idle hook may have taken the item without
          // having begun it yet. The stop comes before the state leaves the
          // task, so that the idle hook, reading the state, finds the item
          // stopped.
          m_renderItemWorker->stop();
          m_bgTask = TASK_IDLE;
          break;
        case TASK_PREVIEW:
          vexo_log("Cleanup PreviewWorker.");
          m_bgTask = TASK_IDLE;
          m_requests->flush();
          m_previewWorker->triggerCleanup();
          // As with the renderer, the worker's cleanup belongs to the main thread and is left to
          // the idle hook.
          queueRequest(new PreviewCleanupBGEvent());
          break;
        default:
          break;
      }
      m_bgTask = TASK_IDLE;
      delete message;
      break;
    }

    default:  // Abort and anything else waits for the idle hook
      queueRequest(message);
      break;
  }
  // An encode task wakes the host even with an empty queue: its frames are processed above without
  // being queued, yet only an idle call can notice the first one and start the encoder.
  if (!m_requests->isEmpty() || m_bgTask == TASK_FRAME_ENCODE) triggerIdleHook();
}

// Takes at most one request per call and returns to the host. The sleep asked for is 30 ms once
// stopped, 2 ms while requests remain and 250 ms when none do.
A_Err Vexo_BackgroundPlugin::invokeIdleHook(A_long* maxSleep) {
  A_long ignored = 0;
  if (!maxSleep) maxSleep = &ignored;
  *maxSleep = 30;
  if (!m_memoryLogged) {
    m_memoryLogged = 1;
    if (m_plugin) m_plugin->logAEMemoryLimit();
  }
  if (!m_stop) {
    *maxSleep = 2;
    // Both flags are 0 exactly while a set-up runs: an idle call the host
    // makes from inside it takes nothing.
    VexoIPCEvent* request = nullptr;
    if (!m_requests->isEmpty() && (m_setupDone || m_setupPending))
      request = static_cast<VexoIPCEvent*>(m_requests->nextEvent());
    if (!request) {
      // Reached only when no request was taken, so that, outside a set-up, frames still queued go
      // to the worker before encoding starts.
      if (m_bgTask == TASK_FRAME_ENCODE && m_frameEncoderWorker->hasFirstFrameArrived())
        m_frameEncoderWorker->startEncoding();
    } else {
      vexo_logDev("Background process has received some work.");
      vexo_logDev("Processing event: %d", request->eventType);
      handleRequest(request);
      // handleRequest and the workers only borrow the request; it ends here whatever the outcome.
      delete request;
    }
  }
  // With three requests queued, this call handles one and asks for another call, which does the
  // same for the second. It also covers requests that arrived during the work.
  if (!m_requests->isEmpty())
    triggerIdleHook();
  else if (!m_stop)
    *maxSleep = kNothingQueuedSleepMs;
  return A_Err_NONE;
}

// Runs one request to its end, which for a render can be long; a Cleanup may change m_bgTask on
// the reader thread meanwhile. This method never changes that state itself.
void Vexo_BackgroundPlugin::handleRequest(VexoIPCEvent* request) {
  switch (request->eventType) {
    case kVexoProtocolSpecRenderSetupEvent:
      vexo_log("Received a SpecRenderSetupEvent.");
      // Both flags are now 0, which shuts out nested idle calls until m_setupDone is set after the
      // worker returns.
      m_setupPending = 0;
      // Non-zero is success here. A failure caused by a stop is not reported.
      if (!m_specRenderWorker->process(static_cast<VexoProtocolSpecRenderSetupEvent*>(request), m_childIPC) &&
          !m_specRenderWorker->isStopping())
        sendError("TODO: FILL THIS IN", "Error gathering data for SpecRenderSetup", 32);
      m_setupDone = 1;
      break;

    case kVexoProtocolFrameRenderTaskSetupEvent: {
      vexo_logDev("Received a FrameRenderTaskSetup.");
      m_setupPending = 0;
      int rc = m_frameRenderWorker->setupRender(static_cast<VexoProtocolFrameRenderTaskSetupEvent*>(request),
                                                m_childIPC);
      m_setupDone = 1;
      if (rc != 0) {
        // A set-up that fails because of a Cleanup is what the foreground asked for, so it gets no
        // error.
        if (m_frameRenderWorker->isCleanupTriggered())
          vexo_log("Ignoring error as cleanup was requested.");
        else
          sendError("TODO: FILL THIS IN", "Error setting up RenderWorker for rendering.", 9);
      }
      vexo_logDev("Leaving idlehook for FrameRenderTaskSetup.");
      break;
    }

    case kVexoProtocolFrameRenderEvent: {
      // notify checked this already, but a Cleanup can end the task after the request has left the
      // queue, where the flush no longer reaches it.
      if (m_bgTask != TASK_FRAME_RENDER) {
        vexo_logError("Received a request to Frame Render while not doing Frame Render work.");
        sendViolation();
        sendReady();
        break;
      }
      int rc = m_frameRenderWorker->processFirstRenderEvent(static_cast<VexoProtocolFrameRenderEvent*>(request));
      if (rc != 0) {
        if (m_frameRenderWorker->isCleanupTriggered()) {
          vexo_log("Ignoring error as we're cleaning up.");
        } else {
          char* path = m_frameRenderWorker->getAELogPath();
          // An item that was not Done at the end (-99) is told apart as error 11; any other
          // failure is error 10.
          if (rc == -99)
            sendError(path ? path : "NONE", "Render queue state of requested render item was not DONE at end of render.",
                      11);
          else
            sendError(path ? path : "NONE", "Error processing first frame in Render.", 10);
          free(path);
        }
      }
      // Runs after success and failure alike. If a Cleanup came during the render, its queued
      // event calls this again, so the worker must accept a second call.
      m_frameRenderWorker->cleanupRenderer();
      vexo_logDev("Finished processFirstRenderEvent");
      break;
    }

    case kVexoProtocolFrameRenderCleanupEvent:
      // No check of the task: notify has already set it to idle when it queued this event.
      m_frameRenderWorker->cleanupRenderer();
      break;

    case kVexoProtocolFrameEncodeTaskSetupEvent: {
      vexo_log("Received a FrameEncodeTaskSetup.");
      m_setupPending = 0;
      int rc = m_frameEncoderWorker->setupEncode(static_cast<VexoProtocolFrameEncodeTaskSetupEvent*>(request),
                                                 m_childIPC);
      m_setupDone = 1;
      if (rc != 0) {
        if (m_frameEncoderWorker->isCleanupTriggered())
          vexo_log("Ignoring error. Cleanup was requested.");
        else
          sendError("TODO: FILL THIS IN", "Error setting up EncoderWorker for an encode.", 4);
      }
      vexo_logDev("Leaving idleHook for FrameEncodeTaskSetup.");
      break;
    }

    case kVexoProtocolFrameEncodeEvent:
      if (m_bgTask != TASK_FRAME_ENCODE) {
        vexo_logError("Received a request to Frame Encode while not doing Frame Encode work.");
        sendViolation();
        sendReady();
        break;
      }
      // Handles the frames that arrived before the set-up had begun. The result is not looked at.
      m_frameEncoderWorker->processFrame(static_cast<VexoProtocolFrameEncodeEvent*>(request));
      break;

    case kVexoProtocolRenderItemEvent: {
      vexo_log("Processing RenderItem Request.");
      auto* item = static_cast<VexoProtocolRenderItemEvent*>(request);
      // The state first: a Cleanup stops the item before it ends the task.
      const bool inTask = m_bgTask == TASK_RENDER_ITEM;
      // Tested before the task state, since a Cleanup makes both tests fail: the item is stopped
      // and the state is idle. The other order would answer an ordinary Cleanup with a violation.
      if (m_renderItemWorker->isStopped(item)) {
        // A Cleanup came after the request was taken: it gets no answer.
        vexo_log("The RenderItem request was stopped before it began.");
        break;
      }
      if (!inTask) {
        vexo_logError("Received RenderItem request while doing something else.");
        sendViolation();
        sendReady();
        break;
      }
      m_renderItemWorker->process(item);
      const int reason = m_renderItemWorker->getEndReason();
      // End reason 0 covers both a finished item and a stopped one, so the stop request decides.
      // Only a finished item gets RenderItemDone and Ready; an end reason other than 0 and -99
      // gets no answer here.
      if (reason == 0 && m_renderItemWorker->isStopRequested()) {
        vexo_log("Render has completed, but we were asked to stop.");
      } else if (reason == 0) {
        VexoProtocolRenderItemDoneEvent done(m_instance, 0, m_renderItemWorker->getProjectPath());
        if (m_childIPC) m_childIPC->sendRenderItemDoneEvent(&done);
        sendReady();
      } else if (reason == -99) {
        char* path = m_renderItemWorker->getAELogPath();
        sendError(path ? path : "NONE", "Failed Sequence File Render", 12);
        free(path);
        sendReady();
      }
      break;
    }

    case kVexoProtocolPreviewSetupEvent:
      vexo_log("Processing Preview Setup Request.");
      // Clears what an earlier preview left before the new one is prepared.
      m_previewWorker->cleanup();
      m_previewWorker->process(static_cast<VexoProtocolPreviewSetupEvent*>(request), m_childIPC);
      sendReady();
      break;

    case kVexoProtocolPreviewEvent: {
      vexo_log("Processing Preview Request.");
      auto* preview = static_cast<VexoProtocolPreviewEvent*>(request);
      if (m_previewWorker->process(preview, m_childIPC) == 0) {
        // Ready is sent only on success. A failure sends error 13 alone, and one during a Cleanup
        // sends nothing.
        sendReady();
      } else if (m_previewWorker->isCleanupTriggered()) {
        vexo_log("Ignoring error processing whilea  cleanup had been triggered");
      } else {
        sendError(preview->ProjectFilePath, "Failed to do preview", 13);
      }
      break;
    }

    case kPreviewCleanupBGEvent:
      m_previewWorker->cleanup();
      break;

    default:
      // Types that notify queued by default end here: they are logged, and invokeIdleHook deletes
      // them.
      vexo_logDev("Not handling event of type:[%d]", request->eventType);
      break;
  }
}
