/*
 * Converts paths between HFS and POSIX style, copies and removes files, reads lines, and answers
 * small questions about memory, time, file names and numbers. Path results pass through store(),
 * which copies a whole string or nothing, so the converters and folder methods share one size
 * rule. copyAEFormattedFile() chains CFMToPosix() and copyNormalFile(), and
 * assignDefaultProjectPath() builds on GetTempDirectory(). deleteMultipleFiles() expands its
 * pattern and hands the accepted matches to removeTree(). The only state kept between calls is a
 * per-thread failure counter for folder walks.
 */
#include "PlatformUtilities.h"

#include <errno.h>
#include <ftw.h>
#include <glob.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "MacFolders.h"
#include "MacPaths.h"
#include "MacSystemInfo.h"
#include "TarkuLowLevelPlatformInfo.h"
#include "Vexo_Logging.h"

namespace {

// Path conversion error: no path could be made of the input (bdNamErr).
const int kPathConversionErr = -37;

// Copies text with its terminating zero into out; false when it does not
// fit (out untouched).
bool store(const std::string& text, char* out, unsigned long size) {
  if (!out || text.size() + 1 > size) return false;
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// Count of entries that could not be removed by the last removeEntry walk
// of this thread.
thread_local int removeFailures = 0;

// Callback for nftw(), which has no argument for caller data, hence the counter outside it. It
// returns 0 even after a failure, because any other value would end the walk early. An entry that
// has gone meanwhile (ENOENT) counts as removed.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  if (remove(path) != 0 && errno != ENOENT) ++removeFailures;
  return 0;
}

// Removes path; a folder with everything in it. Links are removed, never
// followed.
bool removeTree(const char* path) {
  removeFailures = 0;
  struct stat st;
  // lstat() looks at a link itself, so a link to a folder takes the plain remove() below and its
  // target stays. A path that does not exist counts as success.
  if (lstat(path, &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return remove(path) == 0 || errno == ENOENT;
  // FTW_DEPTH visits the contents before the folder, which must be empty when remove() reaches it;
  // FTW_PHYS keeps the walk from going through links. 32 limits the folders nftw() holds open at
  // once, not the depth of the tree.
  if (nftw(path, removeEntry, 32, FTW_DEPTH | FTW_PHYS) != 0) return false;
  return removeFailures == 0;
}

// The last component of a path, trailing "/" ignored.
std::string lastComponent(const char* path) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return p;
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Path conversion

int PlatformUtilities::CFMToPosix(const char* hfs, char* out, unsigned long size) {
  std::string posix;
  if (!hfs || !MacHFSToPosix(hfs, &posix)) {
    vexo_log("Failed on data file:<%s>. Failed to CFURLCreateWithFileSystemPath.", hfs ? hfs : "");
    return kPathConversionErr;
  }
  if (!store(posix, out, size)) {
    vexo_logError("PlatformUtilities::CFMToPosix: the POSIX path of <%s> does not fit %lu bytes", hfs,
                  size);
    return kPathConversionErr;
  }
  return 0;
}

bool PlatformUtilities::PosixToCFM(const char* posix, char* out, unsigned long size) {
  std::string hfs;
  if (!posix || !MacPosixToHFS(posix, &hfs)) {
    vexo_log("Failed URL conversion src: %s", posix ? posix : "");
    return false;
  }
  if (!store(hfs, out, size)) {
    vexo_log("Failed system path conversion src: %s", posix);
    return false;
  }
  return true;
}

void PlatformUtilities::PosixMacRomanToPosixUTF8(const char* posix, char* out, unsigned long size) {
  if (!posix || !store(posix, out, size)) vexo_log("Failed first conversion src: %s", posix ? posix : "");
}

// ---------------------------------------------------------------------------
// Files

int PlatformUtilities::copyNormalFile(const char* src, const char* dst) {
  FILE* in = src ? fopen(src, "rb") : nullptr;
  if (!in) {
    vexo_logAlways("NOTE. PlatformUtilities::copyNormalFile(): Unable to find the src file: %s",
                   src ? src : "");
    return 1;
  }
  FILE* out = dst ? fopen(dst, "wb") : nullptr;
  if (!out) {
    vexo_logAlways("NOTE. PlatformUtilities::copyNormalFile(): Unable to find the dest file: %s",
                   dst ? dst : "");
    fclose(in);
    return 1;
  }
  char block[1024];
  bool ok = true;
  size_t n;
  while ((n = fread(block, 1, sizeof block, in)) > 0) {
    if (fwrite(block, 1, n, out) != n) {
      ok = false;
      break;
    }
  }
  // fread() returns 0 at the end of the file and on an error alike; ferror() tells them apart.
  if (ferror(in)) ok = false;
  fclose(in);
  // Buffered bytes may be written only here, so a full disk can first show up as a failing
  // fclose().
  if (fclose(out) != 0) ok = false;
  return ok ? 0 : 1;
}

int PlatformUtilities::copyAEFormattedFile(const char* srcHfs, const char* dstHfs) {
  char src[1024];
  char dst[1024];
  memset(src, 0, sizeof src);
  memset(dst, 0, sizeof dst);
  int rc = 1;
  if (CFMToPosix(srcHfs, src, sizeof src) != 0) {
    vexo_log("Unable to convert CFM proj path:%s to posix", srcHfs ? srcHfs : "");
  } else if (CFMToPosix(dstHfs, dst, sizeof dst) != 0) {
    vexo_log("Unable to convert CFM dest path:%s to posix", dstHfs ? dstHfs : "");
  } else {
    rc = copyNormalFile(src, dst);
  }
  if (rc != 0) vexo_log("Failed posix file copy of:%s to:%s", srcHfs ? srcHfs : "", dstHfs ? dstHfs : "");
  return rc;
}

bool PlatformUtilities::createFile(const char* path) {
  FILE* f = path ? fopen(path, "w") : nullptr;
  if (f)
    fclose(f);
  else
    vexo_logWarning("PlatformUtilities::createFile: unable to create %s", path ? path : "");
  return true;
}

bool PlatformUtilities::deleteFile(const char* path) { return path && remove(path) == 0; }

void PlatformUtilities::deleteMultipleFiles(const char* pattern) {
  if (!pattern || !*pattern) return;
  vexo_logDev("PlatformUtilities::deleteMultipleFiles() removing: %s", pattern);
  glob_t found;
  memset(&found, 0, sizeof found);
  int rc = glob(pattern, GLOB_NOSORT, nullptr, &found);
  int failures = 0;
  if (rc == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) {
      const char* path = found.gl_pathv[i];
      std::string last = lastComponent(path);
      // A pattern such as "dir/.*" can match "dir/." and "dir/..", which name the folder itself
      // and its parent. A refused match counts as a failure, but the loop goes on with the rest.
      if (last == "/" || last == "." || last == "..") {
        vexo_logError("PlatformUtilities::deleteMultipleFiles() refusing to remove %s", path);
        ++failures;
        continue;
      }
      if (!removeTree(path)) ++failures;
    }
  } else if (rc != GLOB_NOMATCH) {
    ++failures;
  }
  globfree(&found);
  vexo_logDev("PlatformUtilities::deleteMultipleFiles() RC: %d", failures == 0 ? 0 : 1);
}

char* PlatformUtilities::getCFMLine(char* buf, int n, FILE* f) {
  if (!buf || n < 1 || !f) return nullptr;
  int stored = 0;
  while (stored < n) {
    int c = fgetc(f);
    // c is an int so that byte 255 stays distinct from EOF. Bytes read before the end of the file
    // are still handed out; the following call then returns null.
    if (c == EOF) return stored > 0 ? buf : nullptr;
    buf[stored++] = static_cast<char>(c);
    if (c == 13) return buf;
  }
  return buf;
}

char* PlatformUtilities::getLine(char* buf, int n, FILE* f) {
  if (!buf || n < 1 || !f) return nullptr;
  int stored = 0;
  while (stored < n) {
    int c = fgetc(f);
    if (c == EOF) return stored > 0 ? buf : nullptr;
    // Each of the three characters ends a line by itself, so a carriage return followed by a line
    // feed gives the line and then an empty one.
    if (c == 10 || c == 13 || c == 12) {
      buf[stored] = '\n';
      return buf;
    }
    buf[stored++] = static_cast<char>(c);
  }
  return buf;
}

// ---------------------------------------------------------------------------
// System facts

int PlatformUtilities::getNumberOfPhysicalCPUs() { return TarkuLowLevelPlatformInfo::getNumberOfCPUs(); }

int PlatformUtilities::getAvailableRAM() {
  uint64_t bytes = 0;
  long megabytes = 0;
  if (MacAvailableMemoryBytes(&bytes)) {
    // The shift divides by 1048576 and drops a part megabyte: 8589934592 bytes give 8192. The cap
    // below keeps the final cast to int in range.
    uint64_t mb = bytes >> 20;
    megabytes = mb > INT_MAX ? INT_MAX : static_cast<long>(mb);
  }
  vexo_logDev("PlatformUtilities::getAvailableRAM() = %ldMB", megabytes);
  return static_cast<int>(megabytes);
}

// ---------------------------------------------------------------------------
// Time

int64_t PlatformUtilities::getTickValue() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void PlatformUtilities::platformSleep(int ms) {
  if (ms <= 0) return;
  // 1500 ms become 1 s and 500000000 ns; nanosleep() rejects a nanosecond part of 1000000000 or
  // more, hence the split.
  struct timespec req = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // A signal ends nanosleep() early with EINTR and leaves the remaining time in req, so the loop
  // sleeps just the rest instead of starting over.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

// ---------------------------------------------------------------------------
// Folders and names

int PlatformUtilities::GetTempDirectory(char* out, int size, bool hfsStyle) {
  if (!out || size < 1) return 1;
  memset(out, 0, static_cast<size_t>(size));
  char folder[PATH_MAX];
  int err = MacFindFolder(kMacTemporaryFolder, true, folder, sizeof folder);
  if (err != kMacNoErr) {
    vexo_logError("PlatformUtilities::GetTempDirectory FSFindFolder failed (%d)", err);
    return err;
  }
  std::string path = folder;
  if (hfsStyle && !MacPosixToHFS(folder, &path)) {
    vexo_logError("PlatformUtilities::GetTempDirectory CFURLCopyFileSystemPath failed");
    return 1;
  }
  if (!store(path, out, static_cast<unsigned long>(size))) {
    vexo_logError("PlatformUtilities::GetTempDirectory CFStringGetCString failed");
    return 1;
  }
  size_t length = path.size();
  // The separator and the terminating zero need two bytes beyond the path. A path of 10 characters
  // gets its separator from size 12 on; with size 11 it is stored without one and the result is
  // still 0.
  if (length + 2 <= static_cast<size_t>(size)) {
    out[length] = hfsStyle ? ':' : '/';
    out[length + 1] = 0;
  }
  return 0;
}

void PlatformUtilities::assignDefaultProjectPath(char* out, int size) {
  if (!out || size < 1) return;
  memset(out, 0, static_cast<size_t>(size));
  char folder[PATH_MAX];
  if (GetTempDirectory(folder, sizeof folder, true) != 0) {
    vexo_logError("assignDefaultProjectPath unable to determine the temp directory. Using: %s file=%s line=%d",
                  out, __FILE__, __LINE__);
    return;
  }
  // The folder ends in ":" already; a second one would name its parent.
  std::string path = folder;
  // GetTempDirectory() leaves the ":" off when it does not fit, so its presence is tested, not
  // assumed.
  if (path.empty() || path.back() != ':') path += ':';
  path += "__UntitledAmbrel.aep";
  if (!store(path, out, static_cast<unsigned long>(size)))
    vexo_logError("assignDefaultProjectPath: the path %s does not fit %d bytes", path.c_str(), size);
}

bool PlatformUtilities::isSequenceFileName(const char* name) {
  if (!name) return false;
  const char* p = name;
  // Each round starts at the next "[", so an earlier bracket does not hide a later field: in
  // "a[1]_[###].png" the first bracket has no "#" after it and the second one matches.
  for (;;) {
    p = strchr(p, '[');
    if (!p) {
      vexo_logDev("No open bracket found");
      return false;
    }
    ++p;
    int hashes = 0;
    while (*p == '#') {
      ++hashes;
      ++p;
    }
    if (hashes > 0 && *p == ']') {
      vexo_log("The filename is a sequence");
      return true;
    }
  }
}

bool PlatformUtilities::isSkipExistingFileUnsafeSequenceFileName(const char* name, bool release8Capability) {
  if (!name) return false;
  size_t length = strlen(name);
  if (length < 4) return false;
  // Only the last three characters are compared and no dot is looked for: "shot.PNG" and "xpng"
  // both match.
  const char* ext = name + length - 3;
  if (strcasecmp(ext, "png") == 0) {
    vexo_log("PNG sequence: %s", name);
    return true;
  }
  if (release8Capability && strcasecmp(ext, "psd") == 0) {
    vexo_log("PSD sequence: %s", name);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Arithmetic

int PlatformUtilities::scaleAndRoundUp(int a, int b) {
  if (b == 0) {
    vexo_logError("PlatformUtilities::scaleAndRoundUp(%d, 0): division by zero", a);
    return 0;
  }
  // The division truncates towards zero, so with a positive b only a positive remainder needs the
  // step up: 7/2 gives 3 remainder 1, hence 4, while -7/2 gives -3 remainder -1 and stays. In 64
  // bits INT_MIN / -1 is 2147483648, which is then clamped to INT_MAX.
  long long quotient = static_cast<long long>(a) / b;
  long long remainder = static_cast<long long>(a) - quotient * b;
  if (remainder > 0) ++quotient;
  if (quotient > INT_MAX) return INT_MAX;
  if (quotient < INT_MIN) return INT_MIN;
  return static_cast<int>(quotient);
}

long long PlatformUtilities::crossMultiplyWithoutNumericalOverflow(long long a, long long b, long long c,
                                                                   long long d) {
  // A product of two 64-bit values is at most 2^126 in size and fits in 128 bits. The quotient is
  // cut towards zero: a=3, d=10, b=4, c=5 give 30 / 20 = 1.
  __int128 numerator = static_cast<__int128>(a) * d;
  __int128 denominator = static_cast<__int128>(b) * c;
  if (denominator == 0) {
    vexo_logError("PlatformUtilities::crossMultiplyWithoutNumericalOverflow: division by zero");
    return 0;
  }
  __int128 quotient = numerator / denominator;
  if (quotient > LLONG_MAX) return LLONG_MAX;
  if (quotient < LLONG_MIN) return LLONG_MIN;
  return static_cast<long long>(quotient);
}

double PlatformUtilities::crossMultiplyWithoutNumericalOverflowDouble(long long a, long long b, long long c,
                                                                      long long d) {
  __int128 numerator = static_cast<__int128>(a) * d;
  __int128 denominator = static_cast<__int128>(b) * c;
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}

int PlatformUtilities::compareTimeStampBytes(const unsigned char* a, const unsigned char* b) {
  // The first differing byte decides, starting at the most significant one. With a = {255,0,0,1}
  // and b = {0,0,0,2}, byte 3 gives 1 although byte 0 of a is larger.
  for (int i = 3; i >= 0; --i) {
    if (b[i] > a[i]) return 1;
    if (b[i] < a[i]) return -1;
  }
  return 0;
}
