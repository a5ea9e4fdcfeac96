/*
 * Moves one render item from a rendered project file into a copy of another project in two walks
 * over the RIFX data. performCopy runs both with the same walker: the collect walk stores the raw
 * item and output-module records, and the paste walk copies the destination through a writer while
 * the callbacks edit the records in place. Which half of a callback runs depends on m_mode, so it
 * is set before each walk. Callbacks report trouble through m_pasteFailed and mismatch, and
 * performCopy reads those flags after the walk to decide whether the writer may commit.
 */
#include "TarkuRQItemCopier.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include "PlatformUtilities.h"
#include "Vexo_CopyBackPaths.h"
#include "Vexo_Logging.h"
#include "Vexo_RIFXWriter.h"

using namespace TarkuRIFXRecord;

namespace {

// The match is exact and case-sensitive; null and an unknown text, such as "done", both end as
// kStatusError.
uint32_t statusFromText(const char* text) {
  if (text && strcmp(text, "Queued") == 0) return kStatusQueued;
  if (text && strcmp(text, "Done") == 0) return kStatusDone;
  if (text && strcmp(text, "UserStopped") == 0) return kStatusUserStopped;
  return kStatusError;
}

// The user's project path as the host gives it (HFS style) in POSIX form;
// empty (logged) when it has none.
std::string hostPathToPosix(const std::string& hostPath) {
  // A failed conversion is not fatal here: the empty result makes canOpen refuse the project
  // later, unless destinationReadPath supplies the content.
  char posix[4096] = {0};
  if (hostPath.empty() || PlatformUtilities::CFMToPosix(hostPath.c_str(), posix, sizeof posix) != 0) {
    vexo_logError("TarkuRQItemCopier: unable to convert the project path '%s'", hostPath.c_str());
    return std::string();
  }
  return posix;
}

bool canOpen(const std::string& path) {
  if (path.empty()) return false;
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) return false;
  fclose(f);
  return true;
}

// Uses one offset for both records, so they must share a layout, and at + n must lie within each.
void copyBytes(uint8_t* to, const uint8_t* from, size_t at, size_t n) { memcpy(to + at, from + at, n); }

// The flag bits that go with a rendered output module.
const uint16_t kCopiedFlags = 1 | 4 | 8 | 16 | 32;

}  // namespace

TarkuRQItemCopier::TarkuRQItemCopier(bool strict, std::string renderedProject, std::string destinationProject,
                                     long sourceIndex, long destinationIndex, const char* status, long startTime,
                                     long duration)
    : m_strict(strict),
      m_renderedProject(std::move(renderedProject)),
      m_destinationProject(hostPathToPosix(destinationProject)),
      m_sourceIndex(sourceIndex),
      m_destinationIndex(destinationIndex),
      m_status(statusFromText(status)),
      m_startTime(startTime),
      m_duration(duration) {}

TarkuRQItemCopier::~TarkuRQItemCopier() = default;

int TarkuRQItemCopier::performCopy(std::string tempPath) {
  problem.clear();
  if (!canOpen(m_renderedProject)) {
    problem = "the project copy \"" + m_renderedProject + "\" cannot be read (" + strerror(errno) + ")";
    vexo_logError("TarkuRQItemCopier::Original Project does not exist: %s", m_renderedProject.c_str());
    return 0;
  }
  const std::string& destinationSource = destinationReadPath.empty() ? m_destinationProject : destinationReadPath;
  if (!canOpen(destinationSource)) {
    problem = "\"" + m_destinationProject + "\" cannot be read (" + strerror(errno) + ")";
    vexo_logError("TarkuRQItemCopier::Destination Project does not exist: %s", m_destinationProject.c_str());
    return 0;
  }

  // Collect the rendered item.
  vexo_log("TarkuRQItemCopier: Starting parse for data to copy on: %s", m_renderedProject.c_str());
  m_mode = kCollect;
  m_sourceFound = false;
  m_sourceRecord.clear();
  m_sourceModules.clear();
  m_sourceModuleCount = 0;
  try {
    RIFF::File rendered(m_renderedProject);
    // Both walks take the size for hostVersion, which puts module j at the same offset in the
    // collected and the destination records.
    m_walk.begin(outputModuleSize(hostVersion));
    find_data(&rendered);
  } catch (const RIFF::Exception& e) {
    vexo_logError("%s", e.Message.c_str());
    // The exception may come after itemRecords set the flag but before the modules were collected,
    // so a half-read item is dropped.
    m_sourceFound = false;
    problem = "the project copy \"" + m_renderedProject + "\" is not a project file that can be read (" + e.Message +
              ")";
  }
  if (!m_sourceFound) {
    // A reason from the handler above is kept; otherwise the item is named counting from 1, so
    // index 2 reads as item 3.
    if (problem.empty())
      problem = "the project copy \"" + m_renderedProject + "\" holds no render item " +
                std::to_string(m_sourceIndex + 1);
    vexo_logError("TarkuRQItemCopier: An error occurred trying to copy the data from the saved project.");
    return 0;
  }

  // Paste it into a copy of the user's project.
  vexo_log("TarkuRQItemCopier: Starting paste of copied data to destination project: %s",
           m_destinationProject.c_str());
  vexo_log("TarkuRQItemCopier: Using temporary project path: %s", tempPath.c_str());
  m_mode = kPaste;
  m_pasteFailed = false;
  mismatch = false;
  // A write of the result that fails (a full temporary folder) is told as
  // such, never as a project that cannot be read.
  auto notWritten = [&](const Vexo_RIFXWriter& writer) {
    problem = "the temporary file \"" + tempPath + "\" could not be written" +
              (writer.error() ? std::string(" (") + strerror(writer.error()) + ")" : std::string());
  };
  // Lives outside the try block so the handlers can ask the writer whether it, and not the
  // project, caused the failure.
  std::unique_ptr<Vexo_RIFXWriter> output;
  try {
    RIFF::File destination(destinationSource);
    // Created after the project is opened: if opening throws, output is still null and the message
    // blames the project.
    output.reset(new Vexo_RIFXWriter(tempPath.c_str()));
    Vexo_RIFXWriter& writer = *output;
    if (!writer.isOpen()) {
      notWritten(writer);
      return 0;
    }
    m_walk.begin(outputModuleSize(hostVersion), &writer);
    m_walk.copyFile(&destination);
    // Thrown to reach the handler below, which builds the message and skips the commit.
    if (!m_walk.complete())
      throw RIFF::Exception("The render-queue section of \"" + m_destinationProject + "\" ends early.");
    if (!m_walk.itemsRead()) {
      vexo_logError("The destination RQ Index is larger than the size of the RQ!");
      m_pasteFailed = true;
      mismatch = true;
    }
    if (m_pasteFailed) {
      vexo_logError("TarkuRQItemCopier: An error occurred trying to paste the data into the temp project.");
      return 0;
    }
    // Without strict mode a differing module count still commits: the item record is pasted, the
    // destination's module records stay, and the caller gets 1 with mismatch set.
    if (m_strict && mismatch) {
      vexo_logWarning("TarkuRQItemCopier: There is a mismatch between the rendered RQ Item and the item we are "
                      "updating. We need to add a RQItem.");
      return 0;
    }
    if (!writer.commit()) {
      notWritten(writer);
      return 0;
    }
  } catch (const RIFF::Exception& e) {
    vexo_logError("%s", e.Message.c_str());
    vexo_logError("TarkuRQItemCopier: An error occurred trying to paste the data into the temp project.");
    if (output && !output->ok())
      notWritten(*output);
    else
      problem = "\"" + m_destinationProject + "\" is not a project file that can be read (" + e.Message + ")";
    return 0;
  } catch (const TarkuRIFXSectionWalk::Abort&) {
    vexo_logError("TarkuRQItemCopier: An error occurred trying to paste the data into the temp project.");
    if (output && !output->ok())
      notWritten(*output);
    else
      problem = "\"" + m_destinationProject + "\" could not be read as a project file";
    return 0;
  }
  return 1;
}

void TarkuRQItemCopier::sectionItemCount(uint32_t count) { vexo_log("Num Render Queue Items: %ld", long(count)); }

// Returns true only when it has changed the records, which happens in the paste walk alone.
bool TarkuRQItemCopier::itemRecords(uint8_t* records, uint32_t count) {
  if (m_mode == kCollect) {
    // With count 3, indexes 0 to 2 are accepted; a negative index or 3 leaves m_sourceFound false,
    // which performCopy reports.
    if (m_sourceIndex >= 0 && uint64_t(m_sourceIndex) < count) {
      const uint8_t* r = records + size_t(m_sourceIndex) * kRenderItemSize;
      m_sourceRecord.assign(r, r + kRenderItemSize);
      m_sourceFound = true;
    } else {
      m_walk.finish();
    }
    return false;
  }
  vexo_log("Reading render item data.");
  if (m_destinationIndex < 0 || uint64_t(m_destinationIndex) >= count) {
    vexo_logError("The destination RQ Index is larger than the size of the RQ!");
    m_pasteFailed = true;
    mismatch = true;
    return false;
  }
  uint8_t* r = records + size_t(m_destinationIndex) * kRenderItemSize;
  // The whole record goes first, because it would overwrite the status and times if they were
  // written before it.
  memcpy(r, m_sourceRecord.data(), kRenderItemSize);
  putU32(r, kStatus, m_status);
  // The start time moves from the 1970 epoch to the 1904 one; the sum is made in 64 bits and then
  // cut to the field's 32, so 0 is stored as the offset itself.
  putU32(r, kRenderStartTime, uint32_t(int64_t(m_startTime) + kSecondsFrom1904To1970));
  putU32(r, kRenderDuration, uint32_t(m_duration));
  return true;
}

void TarkuRQItemCopier::outputModuleCount(uint32_t item, uint32_t count) {
  const long wanted = m_mode == kCollect ? m_sourceIndex : m_destinationIndex;
  if (long(item) == wanted) vexo_log("Number of Output Modules for RQItem[%ld]: %ld", long(item), long(count));
}

// Collects the wanted item's modules as one block, or overlays chosen fields of that block on the
// destination's modules, paired by position.
bool TarkuRQItemCopier::outputModuleRecords(uint32_t item, uint8_t* records, uint32_t count, size_t recordSize) {
  if (m_mode == kCollect) {
    if (long(item) != m_sourceIndex) return false;
    vexo_log("Getting OMList information for RQItem[%ld]", long(item));
    m_sourceModules.assign(records, records + size_t(count) * recordSize);
    m_sourceModuleCount = count;
    vexo_log("Copied %d OMs for RQItem[%d].", int(count), int(item));
    m_walk.finish();
    return false;
  }
  if (long(item) != m_destinationIndex || m_pasteFailed) return false;
  // Pairing by position needs equal counts: with 2 collected and 3 here, the third would read past
  // m_sourceModules.
  if (count != m_sourceModuleCount) {
    mismatch = true;
    vexo_log("The number of OMs in the source file [%ld] does not match the number of OMs in the destination "
             "file [%ld].", long(m_sourceModuleCount), long(count));
    return false;
  }
  for (uint32_t j = 0; j < count; ++j) {
    uint8_t* to = records + size_t(j) * recordSize;
    const uint8_t* from = m_sourceModules.data() + size_t(j) * recordSize;
    // The comparison must precede the kOMPath copy below, which replaces our path. A difference
    // does not stop the loop; performCopy withholds the commit instead.
    if (m_strict) {
      // The user's project keeps a path as it was typed ("//", "/./"), the
      // rendered copy holds it as the host made it: compared in the one
      // form the row's identity check uses, as the same file.
      const std::string ours = getText(to, kOMPath, kOMPathSize);
      const std::string theirs = getText(from, kOMPath, kOMPathSize);
      if (VexoRecordOutputPathForComparison(ours) != VexoRecordOutputPathForComparison(theirs)) {
        vexo_logDev("The OM output paths dont match: [%s] vs [%s]", ours.c_str(), theirs.c_str());
        mismatch = true;
      }
    }
    // Copied field by field, so bytes of the destination record that are not listed here keep
    // their values.
    copyBytes(to, from, kOMBasedOnTemplate, 4);
    copyBytes(to, from, kOMWord0, 2);
    copyBytes(to, from, kOMWord2, 2);
    // Only the bits in kCopiedFlags (0x3D) come from the source: 0x0043 here and 0x0006 there give
    // 0x0042 | 0x0004 = 0x0046.
    putU16(to, kOMFlags, uint16_t((getU16(to, kOMFlags) & ~kCopiedFlags) | (getU16(from, kOMFlags) & kCopiedFlags)));
    copyBytes(to, from, kOMPath, kOMPathSize);
    copyBytes(to, from, kOMName, kOMNameSize);
    copyBytes(to, from, kOMChannels, 4);
    copyBytes(to, from, kOMCrop, 2);
    copyBytes(to, from, kOMCropTop, 2);
    copyBytes(to, from, kOMCropLeft, 2);
    copyBytes(to, from, kOMCropBottom, 2);
    copyBytes(to, from, kOMCropRight, 2);
    copyBytes(to, from, kOMWord604, 2);
    copyBytes(to, from, kOMWord588, 4);
    copyBytes(to, from, kOMStretch, 2);
    copyBytes(to, from, kOMStretchQuality, 4);
    copyBytes(to, from, kOMWord618, 2);
    copyBytes(to, from, kOMAudio, 2);
    copyBytes(to, from, kOMEmbedding, 4);
    copyBytes(to, from, kOMWord624, 4);
  }
  return true;
}

void TarkuRQItemCopier::writingRecords(bool itemRecords, uint32_t chunkSize) {
  if (itemRecords)
    vexo_log("Writing CHUNK for RenderQueue data.[%d][%d]\n", int(chunkSize), 4);
  else
    vexo_log("Writing CHUNK for OutputModule data.");
}
