// The renderer every external item of the Quevane queue is rendered
// through: one per renderer description file, made at kick-off and kept
// for the life of the plug-in. It is the description's state machine over
// the renderer's output, the renderer its listener (the Quevane job)
// follows, and the feedback handler of the child process it starts for
// each render.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "RenderController.h"
#include "TarkuExternalRenderer.h"

class TarkuExternalRenderProcess;

class TarkuExternalRenderController : public RenderController,
                                      public TarkuExternalRenderer,
                                      public TarkuExternalRenderProcessFeedbackHandler {
 public:
  explicit TarkuExternalRenderController(const char* definitionPath);
  ~TarkuExternalRenderController() override;

  // RenderController
  void onError(void* context, const char* text) override;
  void onFrameRendering(void* context, const char* text) override;
  void onCompletion(void* context, const char* text) override;
  void onTransition(void* context, const char* toState) override;

  // TarkuExternalRenderer
  bool reset() override;
  bool startRender() override;
  bool stopRender() override;
  bool resumeRender() override { return true; }
  bool pauseRender() override { return true; }
  bool restartRender() override { return true; }
  const char* name() override { return "Generic RenderController"; }

  // TarkuExternalRenderProcessFeedbackHandler
  void onExternalRenderFeedback(char* line) override;
  void onExternalProcessEnded(bool showError, const char* text) override;

  // The plug-in file's location as the host gives it (HFS-style); adapter
  // programs live in "adapters" beside it. Set once at kick-off.
  static void setPluginPath(const char* path);
  // The program path startRender would launch for this description (empty
  // when no executable is chosen).
  std::string programPath();
  // The child's id while a render runs, else -1.
  int getProcessId();

 private:
  void finish(bool success, bool showPopup, const char* text);
  // Names each refused pattern of the description with its reason in the
  // log, the event history and a notice.
  void tellRefusedPatterns();
  void deleteProcess();

  TarkuExternalRenderProcess* m_process;
  std::atomic<bool> m_finished;
  std::mutex m_completionLock;
  // The process is replaced on the job's thread and read by getProcessId.
  std::mutex m_processLock;
};
