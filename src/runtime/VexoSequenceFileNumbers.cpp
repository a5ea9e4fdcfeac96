#include "VexoSequenceFileNumbers.h"

#include "Vexo_Logging.h"

namespace {

int clampToInt(long long v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int(v);
}

}  // namespace

VexoSequenceFileNumbers vexoSequenceFileNumbers(int firstFrame, int lastFrame, int displayStartFrames,
                                                int projectStartFrameOffset, const VexoSequenceNumbering& numbering) {
  long long first, last;
  if (numbering.fromStartNumber) {
    first = (long long)numbering.startNumber;
    last = first + (long long)lastFrame - firstFrame;
  } else {
    const long long shift = (long long)projectStartFrameOffset - displayStartFrames;
    first = (long long)firstFrame + shift;
    last = (long long)lastFrame + shift;
  }
  const VexoSequenceFileNumbers out = {clampToInt(first), clampToInt(last)};
  if (out.first != first || out.last != last)
    vexo_logError("The file numbers of the sequence do not fit: %lld to %lld.", first, last);
  return out;
}
