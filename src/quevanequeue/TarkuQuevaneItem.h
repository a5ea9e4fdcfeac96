// One host item of the Quevane queue in memory, as the queue job renders
// it: the records it needs, read once from the stored item.
#pragma once

#include <string>
#include <vector>

class TarkuPISSRenderQueueItem;

class TarkuQuevaneItem {
 public:
  // Reads the fields from the stored item; position is the item's 0-based
  // position in "RQ.txt" when it was picked.
  TarkuQuevaneItem(TarkuPISSRenderQueueItem* stored, int position);
  virtual ~TarkuQuevaneItem();
  TarkuQuevaneItem(const TarkuQuevaneItem&) = delete;
  TarkuQuevaneItem& operator=(const TarkuQuevaneItem&) = delete;

  // Kept for derived items: it changes nothing and nothing calls it.
  void modifyOMPathsForPause() {}

  int m_startFrame = 0;
  int m_endFrame = 0;
  int m_aeRQItemIndex = 0;
  int m_queuePosition = -1;
  std::string m_originalProjectPath;
  std::string m_projectCopyPath;
  double m_layerOffset = 0;
  double m_outputFrameRate = 0;
  double m_compFrameRate = 0;
  int m_pulldownPhase = 0;
  int m_xScale = 0;
  int m_yScale = 0;
  int m_fieldOrder = 0;
  int m_sequenceFlag = 0;
  bool m_skipExistingFiles = false;
  std::string m_status;
  std::vector<std::string> m_outputPaths;
  int m_tightlyCoupledRanges = 0;
  int m_projectFrameOffset = 0;
  // The item's stable identifier ("QVQItemUID"); empty for items written
  // without one. The job names its item by it in later loads.
  std::string m_uid;
  // False when a text record the job needs was missing (logged).
  bool m_complete = true;

 protected:
  // For derived items that fill every field themselves.
  TarkuQuevaneItem() = default;
};
