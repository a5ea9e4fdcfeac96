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

namespace {

// Where the frame field of path opens and closes; false without one.
bool frameField(const std::string& path, size_t* open, size_t* close) {
  const size_t at = path.rfind("[#");
  if (at == std::string::npos) return false;
  const size_t end = path.find(']', at);
  if (end == std::string::npos) return false;
  for (size_t i = at + 1; i < end; ++i)
    if (path[i] != '#') return false;
  *open = at;
  *close = end;
  return true;
}

}  // namespace

bool vexoHasSequenceFrameField(const std::string& path) {
  size_t open = 0, close = 0;
  return frameField(path, &open, &close);
}

std::string vexoSequenceOutputPath(const std::string& path, long long frames) {
  if (frames <= 1 || path.empty() || vexoHasSequenceFrameField(path)) return path;
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "_[#####]";
  return path.substr(0, dot) + "_[#####]" + path.substr(dot);
}

bool vexoSequenceFileName(const std::string& path, long long number, std::string* name) {
  name->clear();
  size_t open = 0, close = 0;
  if (!frameField(path, &open, &close)) return false;
  const size_t width = close - open - 1;
  const unsigned long long magnitude = number < 0 ? 0ULL - (unsigned long long)number : (unsigned long long)number;
  std::string digits = std::to_string(magnitude);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  if (number < 0) digits.insert(0, "-");
  *name = path.substr(0, open) + digits + path.substr(close + 1);
  return true;
}
