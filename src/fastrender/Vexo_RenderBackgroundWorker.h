// The sequence render worker of a background instance: renders one whole
// render-queue item of a project copy with skip existing files on, so that
// several instances rendering the same image-sequence item each take the
// frames no other has written yet. A layer with the plug-in's hidden effect
// lets the render be paused, stopped and followed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "HostApi.h"
#include "Vexo_BackgroundPlugin.h"

class Vexo_CondVar;
class Vexo_Mutex;
class VexoProtocolRenderItemEvent;

// The host work of the sequence render worker.
class Vexo_RenderAEGPHelper {
 public:
  Vexo_RenderAEGPHelper();
  virtual ~Vexo_RenderAEGPHelper();

  // Opens a project (HFS-style path) as the instance's project.
  int loadProject(const char* path);
  // Saves the open project to a path (HFS-style).
  int saveProject(const char* path);
  // Only the item at index renders: the other items are set done where the
  // host needs it, the item's composition gets the effect layer, and the
  // item's post-render actions are noted.
  int setupProjectForQuevane(int index);
  int AddEffectLayer(AEGP_CompH comp);
  int removeAmbrelEffect();
  int getNumRQItems(long* count);
  int getRQItemStatus(long index, long* status);
  // The host's render-log folder of the item (malloc'ed), or "NONE".
  char* getAELogPath();
  int modifyProjectSettings(bool) { return 0; }
  int restoreProjectSettings() { return 0; }
  bool hasPostRenderAction() const { return m_postRenderAction; }

 private:
  bool m_postRenderAction;
  AEGP_ProjectH m_project;
  AEGP_CompH m_comp;
  AEGP_LayerH m_effectLayer;
  std::string m_projectPath;
  int m_index;
};

class Vexo_RenderBackgroundWorker : public Vexo_BackgroundPlugin::RenderItemWorker {
 public:
  Vexo_RenderBackgroundWorker();
  ~Vexo_RenderBackgroundWorker() override;
  Vexo_RenderBackgroundWorker(const Vexo_RenderBackgroundWorker&) = delete;
  Vexo_RenderBackgroundWorker& operator=(const Vexo_RenderBackgroundWorker&) = delete;

  // Reader thread: the item of the task just entered; it starts unpaused.
  void accept(const VexoProtocolRenderItemEvent* request) override;
  bool isStopped(const VexoProtocolRenderItemEvent* request) const override;
  // Main thread: renders the item the message names, unless a stop came
  // after it was taken in; a Pause that came after it was taken in holds
  // the render until Resume.
  void process(VexoProtocolRenderItemEvent* request) override;
  int getEndReason() const override { return m_endReason; }
  bool isStopRequested() const override { return m_stop != 0; }
  // The project the answer names (the post-render project).
  const char* getProjectPath() const override { return m_postRenderProjectPath.c_str(); }
  char* getAELogPath() override;
  bool busy() const override { return m_busy != 0; }
  bool isPaused() const override { return m_paused != 0; }
  // Reader thread: flags and the pause condition only; stop also ends the
  // accepted item, begun or not.
  void pause() override;
  void resume() override;
  void stop() override;
  // The render call of the hidden effect: 517 when the render is to stop;
  // while paused it waits until resumed (or stopped).
  int effectRenderCall();
  void handlePostRenderShuffle();

 private:
  Vexo_RenderAEGPHelper* m_helper;
  std::atomic<int> m_busy;
  int m_endReason;
  std::atomic<int> m_stop;
  std::string m_projectPath;
  std::string m_postRenderProjectPath;
  int m_rqIndex;
  int m_instance;
  int m_renderType;
  std::string m_receivedProjectPath;
  std::atomic<int> m_paused;
  // The projects this worker handed back (POSIX): the next item may start
  // from one; each goes at the first item that does not start from it.
  std::vector<std::string> m_handedBack;
  // A failed item's render logs, kept until the next item.
  std::vector<std::string> m_keptAfterFailure;
  Vexo_Mutex* m_pauseLock;
  Vexo_CondVar* m_pauseCondition;
  // The accepted item (the request's address, compared only while that
  // request is alive: the controller deletes it after process returns, and
  // takes in no other before a Cleanup), 0 once a stop came. Guarded by
  // m_itemLock, with the move from accepted to begun (stop flag cleared,
  // busy set), so that a stop lands either before the item begins (it never
  // begins) or after (the render is cancelled).
  Vexo_Mutex* m_itemLock;
  std::uintptr_t m_accepted;
};
