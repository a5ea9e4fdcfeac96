/*
 * Creates and deletes the empty numbered files that make the host pass over frames of an item. One
 * inclusive range of frames is remembered between calls: a first request starts it, a later one
 * replaces it, and the closing call stretches it to the end frame. A separate function turns a
 * kilobyte setting into a segment size.
 */
#include "Vexo_FramePlaceholders.h"

#include <stdio.h>

#include "PlatformUtilities.h"
#include "Vexo_Logging.h"

Vexo_FramePlaceholders::Vexo_FramePlaceholders(const std::string& folder, int projectFrameOffset)
    : m_folder(folder), m_offset(projectFrameOffset), m_first(0), m_last(-1), m_previous(-1) {}

std::string Vexo_FramePlaceholders::fileName(int frame) const {
  char name[64];
  snprintf(name, sizeof name, "Ambrel_%08d.amb", frame + m_offset);
  return m_folder + name;
}

void Vexo_FramePlaceholders::create() {
  for (int f = m_first; f <= m_last; ++f) PlatformUtilities::createFile(fileName(f).c_str());
}

void Vexo_FramePlaceholders::first(int startFrame, int frame) {
  m_previous = -1;
  m_first = startFrame;
  m_last = frame - 1;
  create();
}

// After first(0, 7), next(7, 10) deletes 0 to 6 and makes 8 and 9; next(10, 12) then deletes 7 to
// 9 and makes 11. A rendered frame's own file therefore outlives one more request.
void Vexo_FramePlaceholders::next(int previousRequest, int frame) {
  if (m_previous != -1) {
    const std::string f = fileName(m_previous);
    if (!PlatformUtilities::deleteFile(f.c_str())) vexo_log("UNABLE TO DELETE FILE:%s", f.c_str());
  }
  for (int f = m_first; f <= m_last; ++f) {
    const std::string name = fileName(f);
    if (!PlatformUtilities::deleteFile(name.c_str())) vexo_log("UNABLE TO DELETE FILE:%s", name.c_str());
  }
  m_previous = previousRequest;
  m_first = previousRequest + 1;
  m_last = frame - 1;
  create();
}

void Vexo_FramePlaceholders::last(int frame, int endFrame) {
  if (m_first > m_last) m_first = frame;
  // After next(7, 10), last(10, 20) makes 10 to 20, and the remembered range becomes 8 to 20.
  const int first = frame < m_first ? m_first : frame;
  if (endFrame > m_last) m_last = endFrame;
  for (int f = first; f <= endFrame; ++f) PlatformUtilities::createFile(fileName(f).c_str());
}

unsigned long Vexo_frameSegmentSize(bool readable, int kilobytes) {
  const int kDefault = 512, kMinimum = 4;
  if (!readable) {
    vexo_logWarning(
        "Vexo_FrameRenderWorker::determineSHMemSize - Unable to determine Mac shared mem size. Using default:%d",
        kDefault);
    kilobytes = kDefault;
  } else if (kilobytes < kMinimum) {
    vexo_logWarning(
        "Vexo_FrameRenderWorker::determineSHMemSize - Mac shared mem size too small: %d. Min is: %d. Using default: "
        "%d",
        kilobytes, kMinimum, kDefault);
    kilobytes = kDefault;
  }
  return (unsigned long)(kilobytes) * 1024ul;
}
