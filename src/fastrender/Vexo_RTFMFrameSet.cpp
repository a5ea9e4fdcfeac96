/*
 * Shares the frames of one range among numbered render workers and notes which frames came back. A
 * request pairs the next frame with the worker at the front of the free queue; a done report
 * stores the status and puts that worker at the back, which lets a refused request succeed later.
 * The advanced set differs in looking ahead for open frames. Table, queue and next-frame position
 * change together under one lock, which the protected helpers expect their caller to hold.
 */
#include "Vexo_RTFMFrameSet.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "TarkuRTFMDefs.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"

// The process id keeps names from two running hosts apart. The buffer comes from malloc and
// belongs to the caller, who must free it; null when allocation fails.
char* tarkuRTFMSegmentName(int worker) {
  char* name = static_cast<char*>(malloc(1024));
  if (!name) return nullptr;
  snprintf(name, 1024, "__RENDER_SHARED_MEMORY_%d_%d_", static_cast<int>(getpid()), worker);
  return name;
}

Vexo_RTFMFrameSet::Vexo_RTFMFrameSet(long start, long end, int numProcs)
    : m_start(start), m_end(end), m_next(start), m_numProcs(numProcs), m_lock(new Vexo_Mutex()),
      m_lastFrameRendered(false) {
  // With end below start the table stays empty, since the negative count would turn into a huge
  // size_t.
  if (end >= start) m_status.assign(static_cast<size_t>(end - start + 1), FRAME_STATUS_OPEN);
  // Numbering starts at 1 because instance 0 receives the encode work.
  for (int i = 1; i <= numProcs; ++i) m_freeWorkers.push_back(i);
}

Vexo_RTFMFrameSet::~Vexo_RTFMFrameSet() { delete m_lock; }

bool Vexo_RTFMFrameSet::takeWorker(int* worker) {
  if (m_freeWorkers.empty()) {
    vexo_logError("FrameSet has no free worker for frame %ld. Nothing handed out.", m_next);
    return false;
  }
  if (worker) *worker = m_freeWorkers.front();
  m_freeWorkers.pop_front();
  return true;
}

// Frames 10 to 14 give five entries: 14 has offset 4 and is inside, 15 has offset 5 and is not.
bool Vexo_RTFMFrameSet::insideSet(long frame) const {
  return frame >= m_start && frame - m_start < static_cast<long>(m_status.size());
}

void Vexo_RTFMFrameSet::logOutside(long frame) const {
  vexo_logError(" Messed up frameSet.  frameNum=%ld start=%d end=%d frameSet size=%d", frame,
                static_cast<int>(m_start), static_cast<int>(m_end), static_cast<int>(m_status.size()));
}

// A frame is handed out only together with a free worker: past the end, or
// with every worker busy, the set stays as it is.
long Vexo_RTFMFrameSet::getNextFrame(int* worker, bool* last) {
  Vexo_MutexLocker lock(m_lock);
  long f = m_next;
  if (f > m_end) {
    vexo_log("FrameSet was asked to return a frame to render (%d) past the end of the frameset. Returning -1",
             static_cast<int>(f));
    return FRAMESET_NO_MORE_FRAMES;
  }
  if (!takeWorker(worker)) return FRAMESET_NO_FREE_WORKER;
  if (last) *last = f == m_end;
  m_next = f + 1;
  return f;
}

void Vexo_RTFMFrameSet::setInitialFrameStatus(long, int) {}

bool Vexo_RTFMFrameSet::moreFrames() {
  Vexo_MutexLocker lock(m_lock);
  return m_next <= m_end;
}

void Vexo_RTFMFrameSet::setFrameStatus(long frame, int status, int worker) {
  Vexo_MutexLocker lock(m_lock);
  if (insideSet(frame))
    m_status[static_cast<size_t>(frame - m_start)] = status;
  else
    logOutside(frame);
  if (status == FRAME_STATUS_DONE) {
    // Done outside the bounds test, so a reply for a frame the table lacks still gives its worker
    // back.
    m_freeWorkers.push_back(worker);
    // Means only that the end frame came back; earlier frames may still be with other workers.
    if (frame == m_end) {
      vexo_log("Vexo_RTFMFrameSet::setFrameStatus() - last frame has been rendered.");
      m_lastFrameRendered = true;
    }
  }
}

void Vexo_RTFMFrameSet::logContents() {
  Vexo_MutexLocker lock(m_lock);
  vexo_logDev("Frame Set Contents:");
  for (size_t i = 0; i < m_status.size(); ++i) vexo_logDev("%d)[%d]", static_cast<int>(i), m_status[i]);
}

int Vexo_RTFMFrameSet::getFrameStatus(long frame) {
  Vexo_MutexLocker lock(m_lock);
  return insideSet(frame) ? m_status[static_cast<size_t>(frame - m_start)] : -1;
}

std::vector<int> Vexo_RTFMFrameSet::freeWorkers() {
  Vexo_MutexLocker lock(m_lock);
  return std::vector<int>(m_freeWorkers.begin(), m_freeWorkers.end());
}

bool Vexo_RTFMFrameSet::lastFrameRendered() {
  Vexo_MutexLocker lock(m_lock);
  return m_lastFrameRendered;
}

// The frame after the one handed out is the next open one; frames marked
// valid beforehand are stepped over.
long Vexo_AdvancedRTFMFrameSet::getNextFrame(int* worker, bool* last) {
  Vexo_MutexLocker lock(m_lock);
  long f = m_next;
  if (f > m_end) {
    vexo_log("FrameSet was asked to return a frame to render (%d) past the end of the frameset. Returning -1",
             static_cast<int>(f));
    return FRAMESET_NO_MORE_FRAMES;
  }
  if (!takeWorker(worker)) return FRAMESET_NO_FREE_WORKER;
  // Stays one past the end if no open frame follows. In a set 0 to 5 with 1, 2 and 5 marked done
  // beforehand, the calls return 0, 3 and 4, and 4 is reported as last.
  long next = m_end + 1;
  for (long g = f + 1; g <= m_end; ++g) {
    if (insideSet(g) && m_status[static_cast<size_t>(g - m_start)] == FRAME_STATUS_OPEN) {
      next = g;
      break;
    }
  }
  if (last) *last = next > m_end;
  m_next = next;
  return f;
}

void Vexo_AdvancedRTFMFrameSet::setInitialFrameStatus(long frame, int status) {
  Vexo_MutexLocker lock(m_lock);
  if (insideSet(frame))
    m_status[static_cast<size_t>(frame - m_start)] = status;
  else
    logOutside(frame);
}
