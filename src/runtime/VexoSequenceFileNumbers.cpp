/*
 * Works out which file numbers a render's frames get, turns an output path and a number into a
 * file name, and clears such a name on disk before the render writes there. The path functions
 * share one parser, frameField, so they agree on what counts as a frame field. Only
 * vexoClearFrameName touches the disk.
 */
#include "VexoSequenceFileNumbers.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // The sums are done in long long because startNumber may exceed int. With start number 5, frames
  // 10 to 19 become 5 to 14.
  if (numbering.fromStartNumber) {
    first = (long long)numbering.startNumber;
    last = first + (long long)lastFrame - firstFrame;
  } else {
    // With a display start of 100 and a project offset of 1 the shift is -99, so frame 110 gets
    // number 11.
    const long long shift = (long long)projectStartFrameOffset - displayStartFrames;
    first = (long long)firstFrame + shift;
    last = (long long)lastFrame + shift;
  }
  const VexoSequenceFileNumbers out = {clampToInt(first), clampToInt(last)};
  // A clamped value that differs from the wide one shows that it was cut; the log gives the uncut
  // numbers.
  if (out.first != first || out.last != last)
    vexo_logError("The file numbers of the sequence do not fit: %lld to %lld.", first, last);
  return out;
}

namespace {

// Where the frame field of path opens and closes; false without one.
bool frameField(const std::string& path, size_t* open, size_t* close) {
  // Only the last "[#" is tried: "a[##]_[#x].png" has no field, although an earlier group would
  // fit.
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
  // A dot before the last slash belongs to a folder: "out.v1/Main" becomes "out.v1/Main_[#####]".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "_[#####]";
  return path.substr(0, dot) + "_[#####]" + path.substr(dot);
}

bool vexoSequenceFileName(const std::string& path, long long number, std::string* name) {
  name->clear();
  size_t open = 0, close = 0;
  if (!frameField(path, &open, &close)) return false;
  const size_t width = close - open - 1;
  // Negated as unsigned, since the lowest long long has no positive counterpart.
  const unsigned long long magnitude = number < 0 ? 0ULL - (unsigned long long)number : (unsigned long long)number;
  std::string digits = std::to_string(magnitude);
  // For width 5, 12 gives "00012" and -12 gives "-00012"; 123456 keeps all its digits.
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  if (number < 0) digits.insert(0, "-");
  *name = path.substr(0, open) + digits + path.substr(close + 1);
  return true;
}

bool vexoClearFrameName(const std::string& path, std::string* reason) {
  if (path.empty()) return true;
  struct stat st;
  // lstat looks at a link itself, so a dangling link is still found, and unlink below leaves its
  // target alone.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    if (reason) *reason = std::string("its name cannot be looked at (") + strerror(errno) + ")";
    return false;
  }
  const bool others = st.st_uid != geteuid();
  const std::string whose = others ? "another user's " : "a ";
  // As the host's own writer does: a file is written anew and a link
  // replaced; anything else at the name is refused, never removed.
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    const char* what = S_ISDIR(st.st_mode)    ? "folder"
                       : S_ISFIFO(st.st_mode) ? "pipe"
                       : S_ISSOCK(st.st_mode) ? "socket"
                                              : "device";
    if (reason) *reason = whose + what + " stands at its name (not a regular file)";
    return false;
  }
  // ENOENT here means the entry vanished after the lstat, which leaves the name free as well.
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  if (reason)
    *reason = whose + (S_ISLNK(st.st_mode) ? "link" : "file") + " stands at its name and cannot be removed (" +
              strerror(errno) + ")";
  return false;
}

// Expects at least one earlier note(), which supplies the path and reason quoted here.
std::string VexoTakenFrames::text(const std::string& item) const {
  std::string text = item + " failed: its frame \"" + firstPath + "\" cannot be written: " + firstReason + ".";
  if (count > 1) text += " " + std::to_string(count) + " of its frames cannot be written; the first is named here.";
  return text;
}
