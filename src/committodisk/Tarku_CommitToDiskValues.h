// The numbers a Commit To Disk job derives before it renders: the frame
// values of every render-queue item (its own item's range comes from the
// time span of the selected layers) and the name of the first frame of an
// image-sequence result.
#pragma once

#include <string>

#include "Vexo_RTFMJob.h"

// Time to frames at rate r, in the fixed-point way of the job:
// trunc(r * 10000) * value / (scale * 10000).
double tarkuCTDTimeToFrames(const A_Time& t, double r);

// The frame values of item index. For the job's own item (jobItem) the
// range is the selected layers' span [spanStart, spanEnd); both ends are
// counted in the same numbering, that of the composition's display start.
Vexo_RTFMItemFrames tarkuCTDAdjustItemFrames(int index, const Vexo_RTFMItemTiming& timing, bool jobItem,
                                             const A_Time& spanStart, const A_Time& spanEnd);

// The first frame of a sequence named by outputPath: the characters
// between its first "[" and its last "]" are replaced by startFrame written
// with at least that many digits (all of its digits when it has more), in
// *outputPath itself; the name returned is that path without the two
// brackets. A path without such brackets is returned unchanged.
std::string tarkuCTDFirstFrameName(std::string* outputPath, int startFrame);
