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

// Clears the name of a frame a render is about to write (the render then
// makes the file itself), as the host's own writer treats what stands
// there: a file or a link is removed; anything else (a folder, a pipe, a
// device) is refused and left. True when the name is free afterwards;
// false when something stays, so that the frame would never be written:
// what is refused, or a file or link the folder does not let this user
// remove (another user's, in a sticky shared folder). *reason (may be null)
// then says what stands there and why it stays, without the path
// ("another user's pipe stands at its name (not a regular file)", "another
// user's file stands at its name and cannot be removed (Operation not
// permitted)").
bool vexoClearFrameName(const std::string& path, std::string* reason);

// The frames of a render item whose names still held, after the deletion
// before its render, something the render cannot replace
// (vexoClearFrameName): such a frame would never be written.
struct VexoTakenFrames {
  std::string firstPath;    // the first such frame
  std::string firstReason;  // what stands there, and why it stays
  int count = 0;
  void note(const std::string& path, const std::string& reason) {
    if (count++ == 0) {
      firstPath = path;
      firstReason = reason;
    }
  }
  // The text that fails the item, which `item` names ("Render-queue item
  // 2"): the frame's name and the reason.
  std::string text(const std::string& item) const;
};
