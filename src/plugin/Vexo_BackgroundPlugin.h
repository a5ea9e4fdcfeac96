// The plug-in in a background instance: owns the instance's end of the pipes
// to the foreground, takes the foreground's requests, decides which are
// handled at once on the pipe's reader thread and which wait for the host's
// idle hook on the main thread, hands each to one of five workers, and
// answers with Ready, RenderItemDone, Error and ProtocolViolation.
//
// Host suites may be called only on the host's main thread, so everything
// that starts host work runs from the idle hook. While a render started from
// the idle hook runs, later frame requests are handled on the reader thread,
// where they only release or feed the running render.
#pragma once

#include <atomic>

#include "HostApi.h"
#include "VexoIPCEvent.h"
#include "Vexo_BasePlugin.h"

class VexoPlugin;
class VexoAEChildIPC;
class VexoPriorityQueue;
class VexoProtocolReadyEvent;
class VexoProtocolViolationEvent;
class VexoProtocolPreviewSetupEvent;
class VexoProtocolPreviewEvent;
class VexoProtocolRenderItemEvent;
class VexoProtocolFrameRenderTaskSetupEvent;
class VexoProtocolFrameRenderEvent;
class VexoProtocolFrameEncodeTaskSetupEvent;
class VexoProtocolFrameEncodeEvent;
class VexoProtocolSpecRenderSetupEvent;
class AmbrelAEIO_RequiredHeader;

class Vexo_BackgroundPlugin : public Vexo_BasePlugin, public VexoEventListener {
 public:
  // The task the instance is busy with (`_bgTask`).
  enum {
    TASK_IDLE = 0,
    TASK_PREVIEW = 1,
    TASK_FRAME_RENDER = 2,
    TASK_FRAME_ENCODE = 3,
    TASK_RENDER_ITEM = 4,
    TASK_SPEC_RENDER = 5,
  };

  // What the controller asks of its five workers. Operations marked "main"
  // run on the host's main thread (from the idle hook), "reader" on the
  // pipe's reader thread; the workers make their reader-thread operations
  // safe against their own main-thread work.

  // RAM preview frames.
  class PreviewWorker {
   public:
    virtual ~PreviewWorker() {}
    virtual bool isCleanupTriggered() const = 0;
    // main: prepares a new preview, clears the abort and cleanup flags.
    virtual int process(VexoProtocolPreviewSetupEvent* request, VexoAEChildIPC* ipc) = 0;
    // main: renders the requested frames; 0 on success.
    virtual int process(VexoProtocolPreviewEvent* request, VexoAEChildIPC* ipc) = 0;
    virtual void triggerCleanup() = 0;  // reader
    virtual void cleanup() = 0;         // main
  };

  // The renderer side of Fast Render.
  class FrameRenderWorker {
   public:
    virtual ~FrameRenderWorker() {}
    virtual bool isRenderStarted() const = 0;
    virtual bool isCleanupTriggered() const = 0;
    virtual int setupRender(VexoProtocolFrameRenderTaskSetupEvent* request, VexoAEChildIPC* ipc) = 0;  // main
    // main: renders the item; 0, -99 (item not Done afterwards) or another
    // failure.
    virtual int processFirstRenderEvent(VexoProtocolFrameRenderEvent* request) = 0;
    // reader: releases the running render for the next frame; 1 when the
    // worker has been cleaned up.
    virtual int processRenderEvent(VexoProtocolFrameRenderEvent* request) = 0;
    virtual void cleanupRenderer() = 0;  // main
    virtual void triggerCleanup() = 0;   // reader
    // A malloc'ed copy of the host's render-log path, or "NONE".
    virtual char* getAELogPath() = 0;
  };

  // The encoder side of Fast Render.
  class FrameEncoderWorker {
   public:
    virtual ~FrameEncoderWorker() {}
    virtual bool isSetupBegun() const = 0;
    virtual bool hasFirstFrameArrived() const = 0;
    virtual bool isCleanupTriggered() const = 0;
    virtual int setupEncode(VexoProtocolFrameEncodeTaskSetupEvent* request, VexoAEChildIPC* ipc) = 0;  // main
    virtual int processFrame(VexoProtocolFrameEncodeEvent* request) = 0;  // either thread
    virtual void startEncoding() = 0;                                     // main
    virtual void triggerCleanup() = 0;                                    // reader
  };

  // Renders one whole render-queue item. A stop is recorded against the
  // item the controller took in, so that a Cleanup that comes after the
  // idle hook has taken the request, but before the render has begun,
  // still stops it: that item never begins. A Pause is kept the same way.
  class RenderItemWorker {
   public:
    virtual ~RenderItemWorker() {}
    // reader: the request is the item of the task just entered (before it
    // is queued). The item starts unpaused: a Pause that comes after this,
    // before or after its render has begun, holds the render until Resume.
    virtual void accept(const VexoProtocolRenderItemEvent* request) = 0;
    // either thread: whether the request is no longer the item to render
    // (a stop came after it was taken in).
    virtual bool isStopped(const VexoProtocolRenderItemEvent* request) const = 0;
    // main: renders the item, unless it was stopped before it began; then
    // it renders nothing, and reports a stop with end reason 0.
    virtual void process(VexoProtocolRenderItemEvent* request) = 0;
    // 0 ended normally, -99 failed sequence render, another value otherwise.
    virtual int getEndReason() const = 0;
    virtual bool isStopRequested() const = 0;
    virtual const char* getProjectPath() const = 0;
    virtual char* getAELogPath() = 0;  // malloc'ed, or "NONE"
    virtual bool busy() const = 0;
    virtual bool isPaused() const = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // reader: stops the item taken in, whether or not it has begun.
    virtual void stop() = 0;
  };

  // Speculative render set-up stages.
  class SpecRenderWorker {
   public:
    virtual ~SpecRenderWorker() {}
    virtual bool isStopping() const = 0;
    // main: non-zero on success (the worker answers SpecRenderSetupDone).
    virtual int process(VexoProtocolSpecRenderSetupEvent* request, VexoAEChildIPC* ipc) = 0;
    // Sets the stop flag and waits for a running set-up to finish.
    virtual void cleanup() = 0;
  };

  // Makes the five workers; the controller owns what it returns. A null
  // worker leaves its task to a stand-in that refuses it.
  class WorkerFactory {
   public:
    virtual ~WorkerFactory() {}
    virtual PreviewWorker* createPreviewWorker() = 0;
    virtual FrameRenderWorker* createFrameRenderWorker() = 0;
    virtual FrameEncoderWorker* createFrameEncoderWorker() = 0;
    virtual RenderItemWorker* createRenderItemWorker() = 0;
    virtual SpecRenderWorker* createSpecRenderWorker() = 0;
  };

  // Opens the pipes of this instance (the process ends when the environment
  // names none) and sends Ready. Without a factory the instance has workers
  // that refuse every task with its Error answer. plugin may be null (no
  // memory line, no idle wake-ups).
  Vexo_BackgroundPlugin(VexoPlugin* plugin, int instanceNumber, WorkerFactory* factory = nullptr);
  ~Vexo_BackgroundPlugin() override;
  Vexo_BackgroundPlugin(const Vexo_BackgroundPlugin&) = delete;
  Vexo_BackgroundPlugin& operator=(const Vexo_BackgroundPlugin&) = delete;

  // The idle hook takes no more requests.
  void stop();
  // Reader thread: a request from the foreground, owned from now on.
  void notify(VexoIPCEvent* message) override;
  // Main thread: host work. Always 0.
  A_Err invokeIdleHook(A_long* maxSleep) override;

  int getInstanceNumber() const { return m_instance; }
  int getTaskState() const { return m_bgTask; }
  VexoAEChildIPC* getChildIPC() { return m_childIPC; }
  PreviewWorker* getPreviewWorker() { return m_previewWorker; }
  FrameRenderWorker* getFrameRenderWorker() { return m_frameRenderWorker; }
  FrameEncoderWorker* getFrameEncoderWorker() { return m_frameEncoderWorker; }
  RenderItemWorker* getRenderItemWorker() { return m_renderItemWorker; }
  SpecRenderWorker* getSpecRenderWorker() { return m_specRenderWorker; }
  // The frame geometry record of this instance's frame hand-over module.
  AmbrelAEIO_RequiredHeader* getAEIOHeader() { return m_aeioHeader; }

 private:
  void handleRequest(VexoIPCEvent* request);
  void queueRequest(VexoIPCEvent* request);
  // Logs text (with the task state where it holds "%d"), sends the
  // violation message and Ready, and deletes the request.
  void violation(VexoIPCEvent* request, const char* text);
  void sendReady();
  void sendViolation();
  void sendError(const char* projectFilePath, const char* errorString, int errorCode);
  void triggerIdleHook();

  VexoPlugin* m_plugin;
  int m_instance;
  VexoAEChildIPC* m_childIPC;
  VexoProtocolReadyEvent* m_readyMessage;
  VexoProtocolViolationEvent* m_violationMessage;
  VexoPriorityQueue* m_requests;
  RenderItemWorker* m_renderItemWorker;
  FrameEncoderWorker* m_frameEncoderWorker;
  FrameRenderWorker* m_frameRenderWorker;
  PreviewWorker* m_previewWorker;
  SpecRenderWorker* m_specRenderWorker;
  // Shared by the reader thread and the idle hook.
  std::atomic<int> m_stop;
  std::atomic<int> m_bgTask;
  int m_memoryLogged;
  std::atomic<int> m_setupDone;
  std::atomic<int> m_setupPending;
  AmbrelAEIO_RequiredHeader* m_aeioHeader;
};
