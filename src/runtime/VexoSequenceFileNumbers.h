// How the host numbers the files of an image sequence, shared by every job
// that deletes or imports the files a render writes.
#pragma once

#include <stdint.h>

// The file numbers of the frames firstFrame..lastFrame of a render, both
// inclusive. The render jobs count frames from the composition's display
// start, displayStartFrames ahead of the host, which numbers the file of a
// frame by the frame's place in the composition (without the display start)
// plus the project's starting frame (projectStartFrameOffset), or, when the
// output module numbers its files from a start number, from that number on.
// Numbers beyond the range of int are cut to it (logged).
struct VexoSequenceFileNumbers {
  int first;
  int last;
};

// How an output module numbers its files.
struct VexoSequenceNumbering {
  bool fromStartNumber = false;
  uint32_t startNumber = 0;
};

VexoSequenceFileNumbers vexoSequenceFileNumbers(int firstFrame, int lastFrame, int displayStartFrames,
                                                int projectStartFrameOffset, const VexoSequenceNumbering& numbering);
