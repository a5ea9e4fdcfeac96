// One host item of the Quevane queue in memory, as the queue job renders
// it: the records it needs, read once from the stored item.
#pragma once

#include <string>
#include <vector>

#include "VexoSequenceFileNumbers.h"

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
  // How far "StartFrameVal" is counted ahead of the composition's own
  // frames (its display start), "DisplayStartFrames"; 0 for items written
  // without the record.
  int m_displayStartFrames = 0;
  // How each output module numbers its files, in module order, as the
  // project copy holds it; the job fills it before it deletes old files.
  // An empty list numbers every module by frame.
  std::vector<VexoSequenceNumbering> m_outputNumbering;
  // False when the job could not learn the numbering: no sequence file is
  // then deleted, as none is known to be this render's.
  bool m_outputNumberingKnown = true;
  // The POSIX path through which each output module writes, as the host
  // names its files (an image sequence named without a frame field gets
  // the host's own field), in module order; the job fills it with the
  // numbering. An empty entry, or none, means the module's own path.
  std::vector<std::string> m_hostOutputPaths;
  // Per output module, in module order: true when it writes a movie (its
  // format is a movie's), one file at its name whatever the name holds,
  // "[###]" included; the job fills it with the numbering. A module with no
  // entry is taken as its name says.
  std::vector<bool> m_movieOutputs;
  bool writesMovie(size_t module) const { return module < m_movieOutputs.size() && m_movieOutputs[module]; }
  // The item's stable identifier ("QVQItemUID"); empty for items written
  // without one. The job names its item by it in later loads.
  std::string m_uid;
  // How Quevane shows the item (TarkuQVQShownName), for the user's texts.
  std::string m_shown;
  // False when a text record the job needs was missing (logged).
  bool m_complete = true;

 protected:
  // For derived items that fill every field themselves.
  TarkuQuevaneItem() = default;
};
