// One cached preview frame on disk: a 52-byte big-endian header followed by
// the frame's pixels. The object knows the file's path and the header values
// the current project expects; it writes the file, checks a file on disk
// against the project (asking the host whether the composition changed
// since the file's time stamp), restamps a file that is still valid, and
// reloads its pixels into a frame buffer.
//
// Header (all integers big-endian):
//   0 major version (1)        4 minor version (6)      8 frame index
//  12 host time stamp (4 raw bytes)
//  16 project file modification date (2 bytes high seconds, 4 bytes low
//     seconds, 2 bytes fraction)
//  24 downsample x (16 bits)  26 downsample y (16 bits)
//  28 world type              32 width                 36 height
//  40 frame duration value    44 frame duration scale  48 row bytes
//  52 pixels: row bytes x height
//
// Results: 0 success; store: 1 the file cannot be made or written, 2 a
// header field cannot be written or the object is not set up, 3 fewer
// pixel bytes written than asked; load: 2 the modification date cannot be
// read, 10 the file is unusable, 11 the header or the file's size does not
// match, 12 the pixels cannot be read, 13 the frame is stale. A file that
// does not match or is stale is deleted.
//
// Loads call the host, so every operation runs on the host's main thread.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "HostApi.h"

class TarkuPreviewFrameDiskRepresentation {
 public:
  static const int kHeaderSize = 52;
  static const int32_t kMajorVersion = 1;
  static const int32_t kMinorVersion = 6;

  explicit TarkuPreviewFrameDiskRepresentation(const char* path);
  ~TarkuPreviewFrameDiskRepresentation();
  TarkuPreviewFrameDiskRepresentation(const TarkuPreviewFrameDiskRepresentation&) = delete;
  TarkuPreviewFrameDiskRepresentation& operator=(const TarkuPreviewFrameDiskRepresentation&) = delete;

  // Sets every expected value and marks the object set up.
  void updateHeader(AEGP_ItemH item, const AEGP_TimeStamp* timeStamp, uint64_t modificationDate,
                    const AEGP_DownsampleFactor* downsample, int32_t worldType, int32_t width, int32_t height,
                    int32_t frameIndex, const A_Time* frameDuration, int32_t rowBytes);
  int logHeader();

  // Writes header and size bytes of pixels, through a temporary file in
  // the same folder that is renamed over the path once complete.
  int storeFrameToDisk(const void* data, long size);
  // Checks the file with the time-stamp checks (the flag has no effect) and
  // restamps it when it is still valid.
  int checkFrameOnDisk(bool unused);
  // Checks the file and reads its pixels into buffer, whose rows are
  // destRowBytes apart and which holds size bytes.
  int loadFrameFromDisk(void* buffer, long destRowBytes, long size, bool checkTimeStamps);

  // The same steps over a file the caller opened and positioned:
  // writeHeader writes the header at the current position (0, or 2 when a
  // field cannot be written); readHeader reads it from there and checks it
  // as a load does, keeping the file's stamp, date and row bytes (0, 10 on
  // a short read, 11 on a mismatch); validateHeader adds the time-stamp
  // checks of a load (13 when stale) and deletes nothing;
  // updateHeaderTimeStampOnDisk rewrites the stamp and date and
  // overrideHeaderOnDisk the whole header in place, leaving the position
  // as it was (0, or 2).
  int writeHeader(FILE* f);
  int readHeader(FILE* f);
  int validateHeader(FILE* f);
  int updateHeaderTimeStampOnDisk(FILE* f);
  int overrideHeaderOnDisk(FILE* f);

  const char* getPath() const { return m_path; }
  bool isInitialized() const { return m_initialized; }
  const AEGP_TimeStamp& getTimeStamp() const { return m_timeStamp; }
  uint64_t getModificationDate() const { return m_modificationDate; }
  int32_t getRowBytes() const { return m_rowBytes; }
  const A_Time& getFrameStartTime() const { return m_frameStartTime; }

 private:
  struct FileHeader;
  int load(void* buffer, long destRowBytes, long size, bool checkOnly, bool withStampChecks);
  void encodeHeader(unsigned char* header);
  // Checks got bytes of a header against the expected values: 0, 2, 10 or
  // 11, logged.
  int checkHeader(const unsigned char* header, long got, FileHeader* out);
  // The time-stamp checks of a load: 0 when the frame is valid, 13 when it
  // is stale.
  int checkTimeStamps(const AEGP_TimeStamp& expectedStamp, uint64_t expectedDate, const AEGP_TimeStamp& fileStamp,
                      uint64_t fileDate);
  // Rewrites count bytes of the header at offset in place; false on failure.
  static bool rewriteAt(FILE* f, const unsigned char* bytes, long offset, long count);
  void deleteFile();

  AEGP_ItemH m_item;
  char* m_path;
  AEGP_TimeStamp m_timeStamp;
  AEGP_DownsampleFactor m_downsample;
  int32_t m_worldType;
  A_Time m_frameStartTime;
  A_Time m_frameDuration;
  uint64_t m_modificationDate;
  int32_t m_rowBytes;
  int32_t m_width;
  int32_t m_height;
  int32_t m_frameIndex;
  int32_t m_majorVersion;
  int32_t m_minorVersion;
  bool m_initialized;
};
