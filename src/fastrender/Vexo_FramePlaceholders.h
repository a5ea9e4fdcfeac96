// The zero-length placeholder files through which a renderer instance steers
// the host's render of an item with skip-existing-files on: the host skips
// every frame whose file already exists, so the folder always holds the
// placeholders from just after the previously requested frame up to just
// before the frame to render next.
#pragma once

#include <string>

class Vexo_FramePlaceholders {
 public:
  // folder ends with a separator; frame files are "Ambrel_%08d.amb" with
  // the frame plus the project frame offset.
  Vexo_FramePlaceholders(const std::string& folder, int projectFrameOffset);

  // First request of the item: placeholders for startFrame .. frame - 1.
  void first(int startFrame, int frame);
  // A later request: the previous frame's file and the current range are
  // removed; placeholders for previousRequest + 1 .. frame - 1 are made.
  void next(int previousRequest, int frame);

  // Placeholders for frame .. endFrame as well, so that the host skips
  // every frame still ahead of it; a later request removes them with the
  // rest of the range.
  void last(int frame, int endFrame);

  std::string fileName(int frame) const;
  int rangeFirst() const { return m_first; }
  int rangeLast() const { return m_last; }
  int previousFrame() const { return m_previous; }

 private:
  void create();

  std::string m_folder;
  int m_offset;
  int m_first;
  int m_last;
  int m_previous;
};

// The size of a renderer's shared-memory segment in bytes from the setting
// "ambrel.render.shared.memory.sizeInKilobytes.mac" (readable = whether the
// setting could be read): 512 KB when unreadable or below 4 KB.
unsigned long Vexo_frameSegmentSize(bool readable, int kilobytes);
