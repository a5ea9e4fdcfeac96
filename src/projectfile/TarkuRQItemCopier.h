// Puts a rendered render item back into the user's project: writes a copy
// of the user's project in which one item carries the render-item record and
// output-module records of the rendered project copy, with the status, start
// time and duration of its render.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "TarkuRIFXModule.h"

class TarkuRQItemCopier : public TarkuRIFXModule, private TarkuRIFXSectionWalk::Listener {
 public:
  // renderedProject is a POSIX path; destinationProject is the user's
  // project as the host names it (HFS style), converted here; status is the
  // queue item's status text ("Queued", "Done", "UserStopped", else error);
  // startTime in Unix seconds, duration in seconds.
  TarkuRQItemCopier(bool strict, std::string renderedProject, std::string destinationProject, long sourceIndex,
                    long destinationIndex, const char* status, long startTime, long duration);
  ~TarkuRQItemCopier() override;

  // 1 when tempPath now holds the user's project with the item copied in;
  // 0 otherwise, with tempPath left as it was. The mismatch flag is valid
  // afterwards.
  int performCopy(std::string tempPath);

  int hostVersion = 7;
  // Set when the destination item's output modules differ from the rendered
  // ones (count, or path in strict mode), or the destination item is missing.
  bool mismatch = false;
  // After performCopy returned 0: why, in words that finish "... because "
  // (e.g. "\"/x/Film.aep\" is not a project file that can be read (...)");
  // empty for a mismatch, which the caller tells.
  std::string problem;
  // When set, the destination project's content is read from this path
  // (e.g. "/proc/self/fd/<n>" of a file the caller opened and proved)
  // instead of its name; messages still name the project.
  std::string destinationReadPath;

 private:
  enum Mode { kCollect, kPaste };

  void find_data(RIFF::List* list) { m_walk.walkList(list); }

  void sectionItemCount(uint32_t count) override;
  bool itemRecords(uint8_t* records, uint32_t count) override;
  void outputModuleCount(uint32_t item, uint32_t count) override;
  bool outputModuleRecords(uint32_t item, uint8_t* records, uint32_t count, size_t recordSize) override;
  void writingRecords(bool itemRecords, uint32_t chunkSize) override;

  bool m_strict;
  std::string m_renderedProject;
  std::string m_destinationProject;
  long m_sourceIndex;
  long m_destinationIndex;
  uint32_t m_status;
  long m_startTime;
  long m_duration;

  Mode m_mode = kCollect;
  bool m_sourceFound = false;
  std::vector<uint8_t> m_sourceRecord;
  std::vector<uint8_t> m_sourceModules;
  uint32_t m_sourceModuleCount = 0;
  bool m_pasteFailed = false;
  TarkuRIFXSectionWalk m_walk{this};
};
