/*
 * Works out, by arithmetic on times and strings, which frames a render-queue item covers and what
 * its first sequence file is called. tarkuCTDAdjustItemFrames() resolves rate and range first,
 * converting times with tarkuCTDTimeToFrames(), then derives the pulldown phase from the start and
 * finally rounds the start to a whole frame. The frame range includes the composition's display
 * start, whereas pulldown phase and layer offset are counted without it.
 */
#include "Tarku_CommitToDiskValues.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "Vexo_Logging.h"

namespace {

long pulldownCode(const char* phase) {
  static const struct {
    const char* phase;
    long code;
  } kPhases[] = {{"WSSWW", 1}, {"SSWWW", 2}, {"SWWWS", 3}, {"WWWSS", 4}, {"WWSSW", 5}};
  for (const auto& p : kPhases)
    if (strncmp(phase, p.phase, 5) == 0) return p.code;
  return 0;
}

// The phase after its last two letters moved to the front.
const char* shiftedPhase(const char* phase) {
  // Each result is again one of the five phases, so a shifted phase still has a code.
  static const struct {
    const char* from;
    const char* to;
  } kShift[] = {{"WSSWW", "WWWSS"}, {"WWSSW", "SWWWS"}, {"WWWSS", "SSWWW"}, {"SWWWS", "WSSWW"}, {"SSWWW", "WWSSW"}};
  for (const auto& s : kShift)
    if (strcmp(phase, s.from) == 0) return s.to;
  return phase;
}

}  // namespace

double tarkuCTDTimeToFrames(const A_Time& t, double r) {
  // Truncating the rate can leave a result just under a whole frame: at 29.97003 fps q is 299700,
  // and 1001/30000 s gives 0.999999, not 1. Callers must round.
  const int64_t q = int64_t(r * 10000.0);
  const double num = double(q * int64_t(t.value));
  const double den = double(uint64_t(uint32_t(t.scale)) * 10000ULL);
  return den != 0.0 ? num / den : 0.0;
}

Vexo_RTFMItemFrames tarkuCTDAdjustItemFrames(int index, const Vexo_RTFMItemTiming& t, bool jobItem,
                                             const A_Time& spanStart, const A_Time& spanEnd) {
  Vexo_RTFMItemFrames out;
  const double c = t.compFrameRate;
  const double r = t.frameRate == -1.0 ? c : t.frameRate;
  out.outputFrameRate = r;
  out.compFrameRate = c;
  vexo_log("Field: %s", t.field.c_str());
  if (t.field == "Upper Field First")
    out.fieldOrder = 1;
  else if (t.field == "Lower Field First")
    out.fieldOrder = 2;
  out.xScale = t.xScale;
  out.yScale = t.yScale;

  double s = t.startFrame;
  // -5 and -6 are markers, not frame numbers: composition start and work-area start. For the job's
  // own item both mean the start of the selected layers' span.
  if (s == -5.0)
    s = jobItem ? tarkuCTDTimeToFrames(spanStart, r) : 0.0;
  else if (s == -6.0)
    s = tarkuCTDTimeToFrames(jobItem ? spanStart : t.workAreaStart, r);
  // For a start of 0 or more, true when its fraction is at least one half: 12.5 compares 12 with
  // 13.
  const bool halfOrMore = long(s) != long(s + 0.5);
  const double scale = double(uint32_t(t.displayStart.scale));
  const double a = scale != 0.0 ? double(int32_t(t.displayStart.value)) * r / scale : 0.0;
  const double R = s + a;
  vexo_log("resultStartFrame: %lf", R);
  vexo_log("startFrameAdjustment: %lf", a);
  double n = t.numFrames;
  if (long(n) == -5)
    n = tarkuCTDTimeToFrames(t.compDuration, r);
  else if (long(n) == -6)
    n = tarkuCTDTimeToFrames(t.workAreaDuration, r);
  // Inclusive, hence the - 1 in both branches: a job span from 1 s to 3 s at 25 fps with display
  // start 0 covers frames 25 to 74.
  long end;
  if (jobItem) {
    // The span's end in the start frame's numbering: shifted by the
    // display start like the start is.
    end = long(ceil(tarkuCTDTimeToFrames(spanEnd, r) + a)) - 1;
  } else {
    // Rounding the length up makes a partial last frame count: start 0 and 49.5 frames end at 49.
    end = long(R) + long(ceil(n)) - 1;
  }

  char phase[6] = "NOPUL";
  if (t.pulldown.size() >= 5 && pulldownCode(t.pulldown.c_str()) != 0) {
    std::string original = t.pulldown.substr(0, 5);
    std::string adjusted = original;
    if (halfOrMore) {
      vexo_log("Adjusting Pulldown");
      adjusted = shiftedPhase(original.c_str());
    }
    const std::string twice = adjusted + adjusted;
    // The phase is rotated by the start's position in the five-frame cycle. With "WSSWW" and k =
    // 2, the doubled text read from its third letter gives "SWWWS", code 3; the buffer size cuts
    // it to five letters.
    long k = long(R - a) % 5;
    if (k < 0) k += 5;
    snprintf(phase, sizeof phase, "%s", twice.c_str() + k);
    vexo_log("Original Pulldown: %s", original.c_str());
    vexo_log("Adjusted Pulldown: %s", adjusted.c_str());
    vexo_log("Final Pulldown: %s", phase);
  }
  out.layerOffset = R - a;
  // How far the frames run ahead of the host's file numbers, as for Fast
  // Render: the files a post-render action imports are numbered without it.
  out.displayStartFrames = int(long(R) - long(R - a));
  int start = int(long(R));
  const double difference = R - double(long(R));
  // Lifts a start that fell just short of a whole frame: 0.999999 becomes 1, while exactly 0.5
  // stays at 0.
  if (difference > 0.5) {
    vexo_log("The difference is: %f", difference);
    ++start;
  }
  out.firstFrame = start;
  out.lastFrame = int(end);
  vexo_log("RTFMJob Frame Set for rqItem:%d is (%d %d)", index, out.firstFrame, out.lastFrame);
  out.pulldownPhase = pulldownCode(phase);
  return out;
}

std::string tarkuCTDFirstFrameName(std::string* path, int startFrame) {
  vexo_logDev("sequence <%s>", path->c_str());
  const size_t open = path->find('[');
  const size_t close = path->rfind(']');
  if (open == std::string::npos || close == std::string::npos || close < open) return *path;
  const int width = int(close - open - 1);
  char digits[64];
  snprintf(digits, sizeof digits, "%0*d", width, startFrame);
  vexo_logDev("TEMP BUFFER: <%s>", digits);
  // With "shot_[#####].png" and frame 12, *path becomes "shot_[00012].png" and the returned name
  // "shot_00012.png".
  path->replace(open + 1, size_t(width), digits);
  std::string name = *path;
  name.erase(name.rfind(']'), 1);
  name.erase(name.find('['), 1);
  return name;
}
