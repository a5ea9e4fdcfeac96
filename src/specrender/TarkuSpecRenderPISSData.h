// What a speculative render or precomposition proxy run knows about the
// frames it left in a composition's feature folder of the frame cache: each
// valid frame with the host time stamp it was valid at, the frame range and
// whether the final output is current. Between runs of the host the record
// lives in one binary file beside the frame files,
// "SpecRenderCacheSummary.txt".
//
// File layout (every integer a 32-bit two's-complement value, most
// significant byte first; a time stamp is its four bytes as they are):
//      0 major version (1)            4 minor version (10)
//      8 render-settings template     12 output-module template
//     16 output name-template         20 sequence-file output (0/1)
//     24 project time stamp          28 results up to date (0/1)
//     32 backup project path, 1024 bytes, zero-filled
//   1056 first frame                1060 last frame
//   1064 n, the number of entries   1068 n x (frame, time stamp)
//
// The four template values come from the composition's settings record
// (the speculative render values for SPEC_RENDER, the proxy values for every
// other activity); a file whose values differ from the current settings is
// unusable, and reading it empties the feature folder (unless the frames are
// the user's own sequence output). The file is written to a temporary file
// in the same folder and renamed over the old one once complete, so a reader
// finds either the old file or the new one, never a half-written one.
#pragma once

#include <stdio.h>

#include <map>
#include <string>

#include "HostApi.h"
#include "TarkuPISSFrameCache.h"

class TarkuProjectSettings;

#define TARKU_SPEC_RENDER_SUMMARY_FILE "SpecRenderCacheSummary.txt"

class TarkuSpecRenderPISSData {
 public:
  static const int32_t kMajorVersion = 1;
  static const int32_t kMinorVersion = 10;
  static const int kBackupPathSize = 1024;
  static const long kFixedSize = 1068;

  // settings is used, not owned.
  TarkuSpecRenderPISSData(TarkuProjectSettings* settings, AEGP_TimeStamp stamp);
  ~TarkuSpecRenderPISSData();
  TarkuSpecRenderPISSData(const TarkuSpecRenderPISSData&) = delete;
  TarkuSpecRenderPISSData& operator=(const TarkuSpecRenderPISSData&) = delete;

  // Writes the whole record; true only when every write succeeded and the
  // file took the place of the old one.
  bool serializeToDisk(ETarkuActivityEnum activity);
  // Reads the file into the record; on any failure (missing file, short
  // read, header mismatch) clears disk and memory and answers false.
  bool deserializeFromDisk(ETarkuActivityEnum activity);
  bool writeHeader(FILE* f, ETarkuActivityEnum activity);
  bool readHeader(FILE* f, ETarkuActivityEnum activity);
  // Empties the composition's feature folder and the frame map, unless the
  // activity's output is the user's own image sequence.
  void clearDiskAndMemory(ETarkuActivityEnum activity);

  // Stores the range, removes files in it that the record does not vouch
  // for, then brings the map in line with the files.
  void synchronizeRangedDiskWithMemory(const char* pattern, int first, int last, int offset);
  // Adds an entry for every frame file in the range without one and drops
  // the entries of missing files. A frame file is there only as a regular
  // file of this process's user (effective uid), looked at with lstat and
  // never opened: another user's file, a link, a FIFO or a folder at a
  // frame's name counts as missing, so that frame is rendered again.
  void synchronizeMemoryWithRangedDisk(const char* pattern, int first, int last, int offset);

  // The summary file's path (the feature folder followed by the file name);
  // false when the folder cannot be had.
  bool summaryFilePath(ETarkuActivityEnum activity, std::string* path);

  // The fields, read and set directly by the host helper and the jobs.
  TarkuProjectSettings* settings;
  std::map<int, AEGP_TimeStamp> frames;
  std::string backupProjectPath;
  AEGP_TimeStamp projectTimeStamp;
  int firstFrame;
  int lastFrame;
  bool resultsUpToDate;

 private:
  // The four header values of the activity: render-settings, output-module
  // and output name-template indexes and the sequence-output flag.
  void headerValues(ETarkuActivityEnum activity, int32_t values[4]) const;
  bool isSequenceOutput(ETarkuActivityEnum activity) const;
};

class TarkuSpecRenderPISSHelper {
 public:
  // A new record (the caller owns it) over settings and stamp, filled from
  // the composition's summary file; *restored becomes true when that file
  // was read, and stays as it was otherwise. Null for null settings.
  static TarkuSpecRenderPISSData* retrievePISSData(bool* restored, TarkuProjectSettings* settings,
                                                   AEGP_TimeStamp stamp, ETarkuActivityEnum activity);
  // Turns a frame-file pattern ("...[####]...") into a printf format with a
  // zero-padded field as wide as the text between the first "[" and the
  // last "]". False (out empty) without both brackets or when the result
  // does not fit size bytes.
  static bool determineFormatString(const char* pattern, char* out, int size);
  // The file name of a frame as the host names it: the pattern's frame
  // field (the last "[#...#]") filled with frame + offset, zero-padded to
  // the field's width. False (out empty) for a pattern without a field or a
  // name that does not fit size bytes.
  static bool frameFileName(const char* pattern, int frame, int offset, char* out, int size);
  // Why a frame cannot be written at name, in words for the user ("another
  // user's file is at that name", "a FIFO is at that name", "a link is at
  // that name", ...); empty when nothing or the user's own regular file is
  // there. Looked at with lstat, never opened.
  static std::string frameNameProblem(const char* name);
  // Removes the frame's file only when it is this user's own regular file;
  // anything else at the name is left as it is.
  static void removeFileFromDisk(const char* pattern, int frame, int offset);
  static void removeFilesFromDisk(const char* pattern, int first, int last, int offset);
};
