// Background instance 0's part of a speculative render or precomposition
// proxy run: it opens the project copy the foreground saved, finds the
// composition by id and prepares one stage:
//   stage 1 (file generation) queues the composition with the chosen
//     templates and frame output path and saves a copy for the renderers;
//   stage 3 (encode) imports the cached frames as an image sequence, lays
//     them over a duplicate of the composition whose layers show no video,
//     queues that with the final output path and saves a copy.
// It answers with SpecRenderSetupDone, built from a TarkuSpecRenderItem over
// the queued item, and closes the project.
#pragma once

#include <atomic>

#include "HostApi.h"
#include "TarkuRIFXModule.h"
#include "TarkuSpecRenderTypes.h"
#include "Vexo_BackgroundPlugin.h"

class TarkuSpecRenderItem;
class Vexo_Mutex;
class VexoAEChildIPC;
class VexoProtocolSpecRenderSetupEvent;
class VexoProtocolSpecRenderSetupDoneEvent;

// The host work of one set-up. Results: 0 for success, else 1 or the
// host's error code (logged).
class TarkuSRBackgroundAEGP {
 public:
  TarkuSRBackgroundAEGP();
  ~TarkuSRBackgroundAEGP();
  TarkuSRBackgroundAEGP(const TarkuSRBackgroundAEGP&) = delete;
  TarkuSRBackgroundAEGP& operator=(const TarkuSRBackgroundAEGP&) = delete;

  int loadProject(char const* path);
  int closeProject();
  int assignActiveItem();
  int assignActiveComp();
  int assignActiveCompByID(int id);
  int gatherInfoForRenderRun(char const* project, char const* output, int rsIndex, int omIndex,
                             E_TARKU_SPECRENDER_TYPE kind);
  int gatherInfoForEncodeRun(char const* project, char const* output, int rsIndex, int omIndex,
                             char const* footageFolder, int first, int last);
  // A new answer for instance 0 (the caller deletes it); null without a
  // render item.
  VexoProtocolSpecRenderSetupDoneEvent* getSpecRenderSetupDoneEvent(int stage);

  AEGP_ItemH getItem() const { return m_item; }
  AEGP_CompH getComp() const { return m_comp; }
  int getRQIndex() const { return m_rqIndex; }
  const char* getProjectCopyPath() const { return m_projectCopyPath; }
  TarkuSpecRenderItem* getRenderItem() const { return m_renderItem; }

 private:
  // The copy's host path: the temporary folder + name + tempSuffix, or the
  // project path + besideSuffix when there is no temporary folder.
  bool makeCopyPath(const char* project, const char* tempSuffix, const char* besideSuffix);
  // Saves the open project to the copy path with the queued item's
  // skip-existing-files switch set to skipExisting (through an
  // intermediate file followed by "-pR"); 0 on success.
  int saveRewrittenCopy(uint32_t skipExisting, bool precompProxy);

  AEGP_ItemH m_item;
  AEGP_CompH m_comp;
  int m_rqIndex;
  char m_projectCopyPath[1024];
  TarkuSpecRenderItem* m_renderItem;
  double m_compFrameRate;
  double m_firstFrame;
  AEGP_ProjectH m_project;
};

// Rewrites the render-item records of a saved project copy: the item to
// render skips existing files and loses its carried storage word; for a
// precomposition proxy it renders the composition's whole length.
class TarkuSpecRenderRIFXHelper : public TarkuRIFXModule, private TarkuRIFXSectionWalk::Listener {
 public:
  explicit TarkuSpecRenderRIFXHelper(bool precompProxy = false);
  ~TarkuSpecRenderRIFXHelper() override;

  // Writes dest from src (POSIX paths); true when the copy was written. A
  // file whose render-queue section is malformed (a record list that does
  // not hold exactly the records it announces) or that has no item rqIndex
  // gives false and leaves dest as it was.
  bool rewrite(char const* src, char const* dest, int rqIndex);
  void find_data(RIFF::List* list) { m_walk.walkList(list); }

  int hostVersion = 7;
  // The skip-existing-files switch written into the chosen item.
  uint32_t skipExisting = 1;

 private:
  void sectionItemCount(uint32_t count) override;
  bool itemRecords(uint8_t* records, uint32_t count) override;
  void outputModuleCount(uint32_t item, uint32_t count) override;
  void writingRecords(bool itemRecords, uint32_t chunkSize) override;

  int m_rqIndex = -1;
  bool m_precompProxy;
  bool m_itemChanged = false;
  TarkuRIFXSectionWalk m_walk{this};
};

class TarkuSpecRenderBackgroundWorker : public Vexo_BackgroundPlugin::SpecRenderWorker {
 public:
  TarkuSpecRenderBackgroundWorker();
  ~TarkuSpecRenderBackgroundWorker() override;
  TarkuSpecRenderBackgroundWorker(const TarkuSpecRenderBackgroundWorker&) = delete;
  TarkuSpecRenderBackgroundWorker& operator=(const TarkuSpecRenderBackgroundWorker&) = delete;

  bool isStopping() const override { return m_stop.load() != 0; }
  // Host main thread: 1 when SpecRenderSetupDone was sent, else 0.
  int process(VexoProtocolSpecRenderSetupEvent* request, VexoAEChildIPC* ipc) override;
  // Pipe reader thread: sets the stop flag and returns once no set-up runs.
  void cleanup() override;

 private:
  std::atomic<int> m_stop;
  TarkuSRBackgroundAEGP* m_helper;
  Vexo_Mutex* m_mutex;
};
