// Small operating-system services used across the system: conversion
// between the host's HFS-style paths and POSIX paths, file copying,
// creation and deletion, processor count and free memory, a millisecond
// clock and sleep, the user's temporary folder, tests on output file names
// and a little arithmetic. All operations are static and keep no shared
// state, so they may run on any thread.
//
// Text results go into buffers the caller supplies with their size; a
// result that does not fit is refused (with an error line), never cut.
#pragma once

#include <stdint.h>
#include <stdio.h>

class PlatformUtilities {
 public:
  // ---- Path conversion (see platform/mac/MacPaths.h for the mapping) ----

  // HFS-style path (taken as a file) to POSIX. 0, or -37 when the input
  // is no path or the result does not fit into out.
  static int CFMToPosix(const char* hfs, char* out, unsigned long size);
  // POSIX path (taken as a folder) to HFS-style, without a trailing ":".
  // True when the result was stored; out is left unchanged otherwise.
  static bool PosixToCFM(const char* posix, char* out, unsigned long size);
  // A POSIX path whose bytes are in the host's encoding, in UTF-8. Host
  // text on this platform is UTF-8 already, so the bytes are copied; out is
  // left unchanged when they do not fit.
  static void PosixMacRomanToPosixUTF8(const char* posix, char* out, unsigned long size);

  // ---- Files ----

  // Copies src to dst (created or emptied) in blocks of 1024 bytes. 0 on
  // success, 1 when a file cannot be opened or a read or write fails.
  static int copyNormalFile(const char* src, const char* dst);
  // copyNormalFile on two HFS-style paths. 0 on success, 1 on any failure.
  static int copyAEFormattedFile(const char* srcHfs, const char* dstHfs);
  // Creates or empties a file. Always true (callers do not test it); a
  // failure is logged.
  static bool createFile(const char* path);
  // Removes a file; true when it was removed.
  static bool deleteFile(const char* path);
  // Removes every file and folder (with its contents) that the shell-style
  // wildcard pattern names. Runs in-process: no shell ever sees the
  // pattern, blanks in it are part of the names, and symbolic links are
  // removed, never followed. Like "rm", refuses "/", "." and "..".
  static void deleteMultipleFiles(const char* pattern);

  // Line readers. Neither writes a terminating zero: callers clear buf and
  // pass one less than its size. getCFMLine reads lines ended by a carriage
  // return and keeps it; getLine reads lines ended by a line feed, a
  // carriage return or a form feed and stores a line feed in its place.
  // Both stop after n bytes (the rest comes with the next call), and return
  // a last line that has no end character as it is. Null at the end of the
  // file, or when buf or f is null or n is below 1.
  static char* getCFMLine(char* buf, int n, FILE* f);
  static char* getLine(char* buf, int n, FILE* f);

  // ---- System facts ----

  // The number of processors; 1 when it cannot be found.
  static int getNumberOfPhysicalCPUs();
  // Memory available to new work, in MB; 0 when unknown.
  static int getAvailableRAM();

  // ---- Time ----

  // Milliseconds of a monotonic clock: never wraps, never jumps with the
  // wall clock. Compare two ticks by their difference.
  static int64_t getTickValue();
  static void platformSleep(int ms);

  // ---- Folders and names ----

  // The user's private temporary folder, HFS-style or POSIX, followed by
  // ":" or "/" when that still fits. 0 on success, the folder look-up's
  // error code when the look-up fails, 1 when the path does not fit.
  static int GetTempDirectory(char* out, int size, bool hfsStyle);
  // The HFS-style path of "__UntitledAmbrel.aep" in the user's temporary
  // folder; out stays empty (with an error line) when there is none or the
  // path does not fit.
  static void assignDefaultProjectPath(char* out, int size);
  // True when name holds "[", one or more "#" and "]" (the host's
  // frame-number field).
  static bool isSequenceFileName(const char* name);
  // True for output names on which the host's skipping of existing files
  // is unsafe: names of at least 4 characters ending in "png" (any case),
  // and with release8Capability (the host offers the release-8 Utility
  // suite) also "psd".
  static bool isSkipExistingFileUnsafeSequenceFileName(const char* name, bool release8Capability);

  // ---- Arithmetic ----

  // a / b rounded towards positive infinity for a positive remainder
  // (7/2 -> 4, -7/2 -> -3). 0, with an error line, when b is 0.
  static int scaleAndRoundUp(int a, int b);
  // (a * d) / (b * c) without overflow of the products; a quotient beyond
  // 64 bits is clamped. 0, with an error line, when b * c is 0.
  static long long crossMultiplyWithoutNumericalOverflow(long long a, long long b, long long c,
                                                         long long d);
  // The same products turned into doubles, then divided.
  static double crossMultiplyWithoutNumericalOverflowDouble(long long a, long long b, long long c,
                                                            long long d);
  // Compares two host time stamps (4 bytes, the last byte the most
  // significant, each unsigned): 1 when b is later, -1 when b is earlier, 0
  // when equal; both null gives 0, only a null gives 1, only b null -1.
  // Stamp is the host's time-stamp record, whose bytes are its member a.
  template <class Stamp>
  static int compareAETimeStamp(const Stamp* a, const Stamp* b) {
    if (!a && !b) return 0;
    if (!a) return 1;
    if (!b) return -1;
    return compareTimeStampBytes(reinterpret_cast<const unsigned char*>(a->a),
                                 reinterpret_cast<const unsigned char*>(b->a));
  }
  static int compareTimeStampBytes(const unsigned char* a, const unsigned char* b);

  // ---- Other platforms ----

  static bool isWin64() { return false; }
  static bool is3GigSwitchEnabled() { return false; }
};
