// How the host numbers the files of an image sequence, shared by every job
// that deletes or imports the files a render writes.
#pragma once

#include <stdint.h>

#include <string>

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

// How the host names the files of an image sequence. The frame field of an
// output path is, as the host reads it, the last "[#" followed by nothing
// but "#" up to the next "]".
bool vexoHasSequenceFrameField(const std::string& path);

// The path the host writes an image sequence's files through: a path
// without a frame field gets "_[#####]" before the extension of its name
// (at its end when the name has no extension) when the render has more
// than one frame ("out/Main.png" -> "out/Main_[#####].png"); any other path
// stays as it is.
std::string vexoSequenceOutputPath(const std::string& path, long long frames);

// The file of one number of a sequence: the frame field of path replaced by
// the number, zero-padded to the field's width (a negative number keeps its
// "-" in front). False, and *name empty, for a path without a field.
bool vexoSequenceFileName(const std::string& path, long long number, std::string* name);
