/*
 * Supplies platform services: path conversion between HFS and POSIX form, file copying and
 * removal, clock, memory figures and clamped arithmetic, plus edits to the host's own shortcut and
 * preference files. The host edits share one route: hostFilePath joins the Preferences folder with
 * a table entry chosen by release and language, and insertAmbrelShortcuts and setMaxMemoryKey
 * repeat the work for each language from English up. The context set through setHostContext
 * supplies release, language, configuration and user messages; while it is null, defaults and log
 * lines take its place. currentLanguage records the last language whose file was changed.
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
#include <vector>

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
  // The terminating zero counts: a text of 10 bytes needs a size of at least 11.
  if (!out || text.size() + 1 > size) return false;
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// Count of entries that could not be removed by the last removeEntry walk
// of this thread.
thread_local int removeFailures = 0;

// Returns 0 even after a failure, because another value would stop nftw at once. The walk thus
// removes what it can and the count tells removeTree whether anything stayed. An entry that is
// already gone is no failure.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  if (remove(path) != 0 && errno != ENOENT) ++removeFailures;
  return 0;
}

// Removes path; a folder with everything in it. Links are removed, never
// followed.
bool removeTree(const char* path) {
  // The counter is shared by the walks of this thread, so each one has to start it from zero.
  removeFailures = 0;
  struct stat st;
  // lstat looks at the link itself, so a link to a folder is not taken for a folder and goes to
  // the plain remove below. A path that does not exist counts as removed.
  if (lstat(path, &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return remove(path) == 0 || errno == ENOENT;
  // FTW_DEPTH visits the contents before their folder, which remove() needs since it takes only
  // empty folders. FTW_PHYS keeps the walk from following links out of the tree. At most 32
  // folders are held open at a time.
  if (nftw(path, removeEntry, 32, FTW_DEPTH | FTW_PHYS) != 0) return false;
  return removeFailures == 0;
}

// The last component of a path, trailing "/" ignored.
std::string lastComponent(const char* path) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // The root is the one path that keeps its slash, which lets deleteMultipleFiles recognise it.
  if (p == "/") return p;
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Path conversion

int PlatformUtilities::CFMToPosix(const char* hfs, char* out, unsigned long size) {
  // The conversion goes to a string first and is copied only when it fits, so out is unchanged on
  // failure. Both kinds of failure return the same code and differ only in the log.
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

// Copies the bytes as they are, without changing their encoding. There is no return value and out
// stays untouched when the text does not fit, so a caller has to check the size beforehand, as
// hostFilePath does.
void PlatformUtilities::PosixMacRomanToPosixUTF8(const char* posix, char* out, unsigned long size) {
  if (!posix || !store(posix, out, size)) vexo_log("Failed first conversion src: %s", posix ? posix : "");
}

// ---------------------------------------------------------------------------
// Files

int PlatformUtilities::copyNormalFile(const char* src, const char* dst) {
  // Returns 0 on success and 1 on failure. The source is opened before the destination, so a
  // missing source does not create or empty the destination.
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
  // fread returns 0 both at the end of the file and on an error, so ferror has to tell a complete
  // copy from a broken one.
  if (ferror(in)) ok = false;
  fclose(in);
  // The last buffered bytes may reach the disk only at fclose, so its result decides success as
  // much as fwrite does.
  if (fclose(out) != 0) ok = false;
  return ok ? 0 : 1;
}

int PlatformUtilities::copyAEFormattedFile(const char* srcHfs, const char* dstHfs) {
  char src[1024];
  char dst[1024];
  memset(src, 0, sizeof src);
  memset(dst, 0, sizeof dst);
  // Stays 1 when either conversion fails, so the closing log line covers conversion and copy
  // failures alike.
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
  // Mode "w" empties a file that already exists at the path.
  FILE* f = path ? fopen(path, "w") : nullptr;
  if (f)
    fclose(f);
  else
    vexo_logWarning("PlatformUtilities::createFile: unable to create %s", path ? path : "");
  return true;
}

// unlink, never remove(): a folder at the name stays, however empty (the
// system answers EISDIR), and a link goes without what it leads to.
bool PlatformUtilities::deleteFile(const char* path) {
  if (!path || !*path) {
    // Sets errno as a failed unlink would, so a caller that reads it finds no stale value from an
    // earlier call.
    errno = ENOENT;
    return false;
  }
  return unlink(path) == 0;
}

// Expands the pattern and removes each match, folders with their contents. Failures are counted
// and logged and do not stop the loop, so one stubborn entry leaves the others removed. The caller
// gets no result.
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
      // A pattern such as "dir/.*" may match "." and "..", and removing those would take the
      // folder itself or its parent. The last component is compared, so "dir/.." is caught as
      // well.
      if (last == "/" || last == "." || last == "..") {
        vexo_logError("PlatformUtilities::deleteMultipleFiles() refusing to remove %s", path);
        ++failures;
        continue;
      }
      if (!removeTree(path)) ++failures;
    }
  } else if (rc != GLOB_NOMATCH) {
    // A pattern without matches is not a failure; other glob errors are.
    ++failures;
  }
  globfree(&found);
  vexo_logDev("PlatformUtilities::deleteMultipleFiles() RC: %d", failures == 0 ? 0 : 1);
}

// Reads up to and including a carriage return (13), or n bytes. No terminating zero is written, so
// the caller must use *length or clear the buffer first. Null means that nothing could be read.
char* PlatformUtilities::getCFMLine(char* buf, int n, FILE* f, int* length) {
  if (length) *length = 0;
  if (!buf || n < 1 || !f) return nullptr;
  int stored = 0;
  while (stored < n) {
    int c = fgetc(f);
    if (c == EOF) break;
    buf[stored++] = static_cast<char>(c);
    if (c == 13) break;
  }
  if (stored == 0) return nullptr;
  if (length) *length = stored;
  return buf;
}

// Ends a line at a line feed, carriage return or form feed and stores '\n' in its place. No
// terminating zero is added, so callers clear the buffer and pass one byte less than its size. A
// longer line comes back in pieces, and a CRLF pair yields an additional line holding only '\n'.
// One byte is consumed for each byte stored, which setMaxMemoryKeyForLanguage relies on for file
// positions.
char* PlatformUtilities::getLine(char* buf, int n, FILE* f) {
  if (!buf || n < 1 || !f) return nullptr;
  int stored = 0;
  while (stored < n) {
    int c = fgetc(f);
    if (c == EOF) return stored > 0 ? buf : nullptr;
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
    // Shifting by 20 bits divides by 1,048,576: 8,589,934,592 bytes become 8192 MB. A failed query
    // leaves 0.
    uint64_t mb = bytes >> 20;
    megabytes = mb > INT_MAX ? INT_MAX : static_cast<long>(mb);
  }
  vexo_logDev("PlatformUtilities::getAvailableRAM() = %ldMB", megabytes);
  return static_cast<int>(megabytes);
}

// ---------------------------------------------------------------------------
// Time

int64_t PlatformUtilities::getTickValue() {
  // The monotonic clock is not moved when the system time is set, so differences between two
  // values are usable as durations. The value itself is no calendar time.
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void PlatformUtilities::platformSleep(int ms) {
  if (ms <= 0) return;
  // 1500 ms become 1 s and 500,000,000 ns; the nanosecond part has to stay below one second.
  struct timespec req = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // When a signal interrupts the sleep, nanosleep stores the remaining time back in req, so the
  // next round sleeps only the rest and not the full time again.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

// ---------------------------------------------------------------------------
// Folders and names

int PlatformUtilities::GetTempDirectory(char* out, int size, bool hfsStyle) {
  // Returns 0 on success, the folder lookup's own error code, or 1 for the other failures. out is
  // cleared early, so it holds an empty string after a failure.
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
  // The separator and a new terminating zero need length + 2 bytes. When only the path itself
  // fits, it is returned without the separator, and still with 0, so a caller that appends a name
  // has to check the end.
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
    // The system's own temporary folder, named only: nothing is written
    // there by this call.
    std::string fallback;
    if (!MacPosixToHFS("/private/tmp/__Ambrel.aep", &fallback) ||
        !store(fallback, out, static_cast<unsigned long>(size)))
      memset(out, 0, static_cast<size_t>(size));
    vexo_logError("assignDefaultProjectPath unable to determine the temp directory. Using: %s file=%s line=%d",
                  out, __FILE__, __LINE__);
    return;
  }
  // The folder ends in ":" already; a second one would name its parent.
  std::string path = folder;
  // GetTempDirectory leaves the ":" out when its buffer is exactly full, so it is added here only
  // when missing.
  if (path.empty() || path.back() != ':') path += ':';
  path += "__UntitledAmbrel.aep";
  if (!store(path, out, static_cast<unsigned long>(size)))
    vexo_logError("assignDefaultProjectPath: the path %s does not fit %d bytes", path.c_str(), size);
}

// True when a "[", one or more "#" and a "]" follow each other directly: "f_[#####].tif" matches,
// while "f_[].tif" and "f_[##.tif" do not. After a failed bracket the search goes on from the
// character that broke the run, so a later bracket can still match.
bool PlatformUtilities::isSequenceFileName(const char* name) {
  if (!name) return false;
  const char* p = name;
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
  // Only the last three characters are compared, without regard to case. The length test above
  // keeps this pointer inside the name.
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
  // The 64-bit type matters for INT_MIN / -1, whose result 2,147,483,648 does not fit an int; it
  // is clamped to INT_MAX below.
  long long quotient = static_cast<long long>(a) / b;
  long long remainder = static_cast<long long>(a) - quotient * b;
  // Division cuts toward zero, so for a positive divisor only a positive remainder calls for one
  // more: 7 / 2 gives 3 with remainder 1 and becomes 4, while -7 / 2 gives -3, which is already
  // the rounded-up value.
  if (remainder > 0) ++quotient;
  if (quotient > INT_MAX) return INT_MAX;
  if (quotient < INT_MIN) return INT_MIN;
  return static_cast<int>(quotient);
}

// Computes (a * d) / (b * c), cut toward zero: for 3, 2, 5, 4 it is 12 / 10 = 1. The products of
// two 64-bit values fit into 128 bits, so only the quotient needs clamping to the range of the
// result.
long long PlatformUtilities::crossMultiplyWithoutNumericalOverflow(long long a, long long b, long long c,
                                                                   long long d) {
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

// Byte 3 weighs most and byte 0 least, so the first difference from the top decides. The result is
// 1 when b is greater and -1 when a is greater, the reverse of strcmp: for a = {9,0,0,1} and b =
// {0,0,0,2} it is 1. Both arrays need four bytes.
int PlatformUtilities::compareTimeStampBytes(const unsigned char* a, const unsigned char* b) {
  for (int i = 3; i >= 0; --i) {
    if (b[i] > a[i]) return 1;
    if (b[i] < a[i]) return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The host's preference files and localised names

int PlatformUtilities::currentLanguage = 0;

// Every name is UTF-8 (host text on this platform); the host stand-in names
// its files with the same bytes. Row 0 (unknown) equals row 1 (English).
const char* const PlatformUtilities::SHORTCUT_PATHS_70[AMBREL_LANGUAGE_COUNT] = {
    "/Adobe/After Effects/7.0/Adobe After Effects 7.0 Shortcuts",
    "/Adobe/After Effects/7.0/Adobe After Effects 7.0 Shortcuts",
    "/Adobe/After Effects/7.0/Adobe After Effects 7.0 Raccourcis",
    "/Adobe/After Effects/7.0/Adobe After Effects 7.0 Tastaturbefehle",
    "/Adobe/After Effects/7.0/Adobe After Effects 7.0 ショートカット",
    "/Adobe/After Effects/7.0/Métodos abreviados Adobe After Effects 7.0",
    "/Adobe/After Effects/7.0/Scorciatoie di Adobe After Effects 7.0",
};

// Used instead of the 7.0 table when the context reports release 8. Rows stand in the order of the
// language numbers, and each starts with "/" because hostFilePath appends it directly to the
// folder.
const char* const PlatformUtilities::SHORTCUT_PATHS_80[AMBREL_LANGUAGE_COUNT] = {
    "/Adobe/After Effects/8.0/Adobe After Effects 8.0 Shortcuts",
    "/Adobe/After Effects/8.0/Adobe After Effects 8.0 Shortcuts",
    "/Adobe/After Effects/8.0/Adobe After Effects 8.0 Raccourcis",
    "/Adobe/After Effects/8.0/Adobe After Effects 8.0 Tastaturbefehle",
    "/Adobe/After Effects/8.0/Adobe After Effects 8.0 ショートカット",
    "/Adobe/After Effects/8.0/Métodos abreviados Adobe After Effects 8.0",
    "/Adobe/After Effects/8.0/Scorciatoie di Adobe After Effects 8.0",
};

// The Spanish names end in one blank.
const char* const PlatformUtilities::PREFS_PATHS_70[AMBREL_LANGUAGE_COUNT] = {
    "/Adobe/After Effects/7.0/Adobe After Effects 7.0 Prefs",
    "/Adobe/After Effects/7.0/Adobe After Effects 7.0 Prefs",
    "/Adobe/After Effects/7.0/Adobe After Effects 7.0 Préfs",
    "/Adobe/After Effects/7.0/Adobe After Effects 7.0 Einstellungen",
    "/Adobe/After Effects/7.0/Adobe After Effects 7.0 環境設定",
    "/Adobe/After Effects/7.0/Preferencias Adobe After Effects 7.0 ",
    "/Adobe/After Effects/7.0/Preferenze di Adobe After Effects 7.0",
};

// The row order has to match the shortcut tables, since the language found through a shortcut file
// also selects the preferences file here.
const char* const PlatformUtilities::PREFS_PATHS_80[AMBREL_LANGUAGE_COUNT] = {
    "/Adobe/After Effects/8.0/Adobe After Effects 8.0 Prefs",
    "/Adobe/After Effects/8.0/Adobe After Effects 8.0 Prefs",
    "/Adobe/After Effects/8.0/Adobe After Effects 8.0 Préfs",
    "/Adobe/After Effects/8.0/Adobe After Effects 8.0 Einstellungen",
    "/Adobe/After Effects/8.0/Adobe After Effects 8.0 環境設定",
    "/Adobe/After Effects/8.0/Preferencias Adobe After Effects 8.0 ",
    "/Adobe/After Effects/8.0/Preferenze di Adobe After Effects 8.0",
};

// Indexed by language number. assignUntitledProjectName uses row 0 for a number outside the table,
// so that row must stay filled.
const char* const PlatformUtilities::UNTITLED_PROJECT_NAMES[AMBREL_LANGUAGE_COUNT] = {
    "Untitled Project.aep",        // unknown
    "Untitled Project.aep",        // English
    "Projet sans titre.aep",       // French
    "Unbenanntes Projekt.aep",     // German
    "名称未設定プロジェクト.aep",  // Japanese
    "Proyecto sin título.aep",     // Spanish
    "Progetto senza titolo.aep",   // Italian
};

const char* const PlatformUtilities::MULTIMACHINE_OM_NAMES[AMBREL_LANGUAGE_COUNT] = {
    "Multi-Machine Sequence",       // unknown
    "Multi-Machine Sequence",       // English
    "Séquence machines multiples",  // French
    "Sequenz für mehrere Rechner",  // German
    "マルチマシンシーケンス",       // Japanese
    "Secuencia de varios equipos",  // Spanish
    "Sequenza in più sistemi",      // Italian
};

namespace {

// Borrowed, not owned: setHostContext stores the pointer and nothing here deletes it, so the
// context must stay alive while it is registered.
PlatformUtilities::HostContext* gHostContext = nullptr;

// Lines of the host's files are read in chunks of at most this many bytes.
const int kHostLineSize = 1024;

// The memory-limit entry of the preferences file holds both texts.
const char* const kMemoryKeyMark = "Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_";
const char* const kMemoryKeyUnit = "MB";
const char* const kMainPrefSection = "Main Pref Section";
// The answer of getAEMemoryLimitPercentage whenever the host's own setting cannot be read.
const double kDefaultMemoryPercentage = 60.0;
const int kDefaultLeaveFreeMB = 512;

// The plug-in's shortcut entries, in the order written: the tab-led quoted
// command and the quoted key combination.
struct ShortcutEntry {
  const char* command;
  const char* keys;
};
const ShortcutEntry kAmbrelShortcuts[] = {
    {"\t\"AmbrelSpacebarPreview\"", "\"(Shift+Space)\""},
    {"\t\"AmbrelMisc1\"", "\"(macControl+Space)\""},
    {"\t\"AmbrelMisc2\"", "\"(Option+Space)\""},
    {"\t\"AmbrelMisc3\"", "\"(macControl+Cmd+Space)\""},
    {"\t\"AmbrelStop\"", "\"(Shift+Cmd+X)\""},
    {"\t\"AmbrelRender\"", "\"(macControl+Option+Cmd+Space)\""},
};
// Derived from the array, so an entry added above is written by insertShortcut and recognised by
// isAmbrelShortcutLine without further edits.
const size_t kAmbrelShortcutCount = sizeof kAmbrelShortcuts / sizeof kAmbrelShortcuts[0];

// The entries of the maker's other preview product; its stop entry is the
// anchor after which the plug-in's entries go.
const char* const kMorvexPreview = "\t\"MorvexPreview\"";
const char* const kMorvexPreviewMisc = "\t\"MorvexPreviewMisc\"";
const char* const kMorvexPreviewStop = "\t\"MorvexPreviewStop\"";
const char* const kShiftSpaceKeys = "\"(Shift+Space)\"";

// Without a context the answer is false, which selects the 7.0 tables and turns on the Morvex
// check in insertShortcut.
bool hasRelease8() { return gHostContext && gHostContext->hasRelease8Capability(); }

int singletonLanguage() { return gHostContext ? gHostContext->getHostLanguage() : 0; }

// The singleton's language, determined (and cached in the singleton) when
// it is still 0.
int ensureSingletonLanguage() {
  // A result of 0 means that no language was found. It is stored too, but does not count as known,
  // so the next call searches the files again.
  int language = singletonLanguage();
  if (language != 0) return language;
  language = PlatformUtilities::determineLanguage();
  if (gHostContext) gHostContext->setHostLanguage(language);
  return language;
}

const char* const* shortcutTable() {
  return hasRelease8() ? PlatformUtilities::SHORTCUT_PATHS_80 : PlatformUtilities::SHORTCUT_PATHS_70;
}

const char* const* prefsTable() {
  return hasRelease8() ? PlatformUtilities::PREFS_PATHS_80 : PlatformUtilities::PREFS_PATHS_70;
}

enum HostPathResult {
  kHostPathOK = 0,
  kHostPathNoPrefsFolder = 1,  // the Preferences folder could not be found
  kHostPathNotConverted = 2,   // conversion failed, or the path is too long
};

// The POSIX path of a host file: the Preferences folder followed by the
// table's entry for the language.
HostPathResult hostFilePath(const char* const* table, int language, char* out, size_t size) {
  // Tested before the table is indexed below. Language 0 is accepted and reads the row that equals
  // English.
  if (language < 0 || language >= AMBREL_LANGUAGE_COUNT) {
    vexo_logError("PlatformUtilities: no host file for language %d", language);
    return kHostPathNotConverted;
  }
  char hfs[PATH_MAX];
  memset(hfs, 0, sizeof hfs);
  if (!PlatformUtilities::populatePathToPrefs(hfs, sizeof hfs)) return kHostPathNoPrefsFolder;
  char posix[PATH_MAX];
  memset(posix, 0, sizeof posix);
  if (PlatformUtilities::CFMToPosix(hfs, posix, sizeof posix) != 0) {
    vexo_logWarning("Failed to convert: %s", hfs);
    return kHostPathNotConverted;
  }
  std::string path = std::string(posix) + table[language];
  // The size is checked here because PosixMacRomanToPosixUTF8 could not report that the path did
  // not fit, and out would then be returned without a path.
  if (path.size() + 1 > size) {
    vexo_logError("PlatformUtilities: the path %s does not fit %zu bytes", path.c_str(), size);
    return kHostPathNotConverted;
  }
  if (language == AMBREL_LANGUAGE_JAPANESE)
    memcpy(out, path.c_str(), path.size() + 1);
  else
    PlatformUtilities::PosixMacRomanToPosixUTF8(path.c_str(), out, size);
  return kHostPathOK;
}

// Without a context the row goes to the log instead, so the message is not lost.
void addHistoryRow(int kind, const char* title, const char* text) {
  if (gHostContext)
    gHostContext->addEventHistory(kind, title, text);
  else
    vexo_logError("Event History does not exist. Unable to add: [%d] [%s] [%s]", kind, title, text);
}

void showPopup(int kind, const char* text, const char* link, int showClose) {
  if (gHostContext)
    gHostContext->enqueueGenericPopup(kind, text, link, showClose);
  else
    vexo_log("No user interface. Notice not shown: %s", text);
}

// Writes all of text; false on a short write.
bool writeText(FILE* f, const char* text) {
  size_t n = strlen(text);
  return fwrite(text, 1, n, f) == n;
}

// A line of the host's shortcut file as read: its bytes, zero bytes
// included, so that it is matched and copied whole, and its end as it was
// (a carriage return, a line feed, both, or none on a last line).
struct ReadLine {
  std::string bytes;
  size_t endSize = 0;
  bool contains(const char* text) const {
    return memmem(bytes.data(), bytes.size(), text, strlen(text)) != nullptr;
  }
  // Gives the end exactly as it was read, or an empty string for a last line without one.
  std::string end() const { return bytes.substr(bytes.size() - endSize); }
  bool writeTo(FILE* f) const { return fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(); }
};

// Reads one whole line, however long, with its end: a carriage return, a
// line feed, or a carriage return followed by a line feed (the host writes
// the first; a file edited by hand may have either of the others). False
// at the end of the file.
bool readShortcutLine(FILE* f, ReadLine* line) {
  // Cleared at the start, so one ReadLine can serve a whole loop.
  line->bytes.clear();
  line->endSize = 0;
  int c;
  while ((c = getc(f)) != EOF) {
    line->bytes += static_cast<char>(c);
    if (c == '\n') {
      line->endSize = 1;
      break;
    }
    if (c == '\r') {
      line->endSize = 1;
      // A carriage return may be a complete end or half of a CRLF, which only the next byte shows.
      // A byte that belongs to the next line is pushed back; one byte of push-back is all that
      // ungetc guarantees.
      int next = getc(f);
      if (next == '\n') {
        line->bytes += '\n';
        line->endSize = 2;
      } else if (next != EOF) {
        ungetc(next, f);
      }
      break;
    }
  }
  // A last line without an end still counts as a line, with endSize 0; false comes only when not a
  // single byte was left.
  return !line->bytes.empty();
}

// The line without its end characters, for log lines.
std::string withoutLineEnd(const char* line) {
  std::string s(line);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

// Looks only for the quoted command, so an entry whose keys the user has changed is recognised
// too.
bool isAmbrelShortcutLine(const ReadLine& line) {
  for (const ShortcutEntry& e : kAmbrelShortcuts) {
    if (line.contains(e.command)) return true;
  }
  return false;
}

// Writes one of the plug-in's entries ended by the given line end: the
// host's own form ("%s = %s\r") for a carriage return.
bool writeShortcutEntry(const ShortcutEntry& entry, const std::string& end, FILE* f) {
  // The casts are sound because insertShortcutLine only formats the two texts and does not write
  // to them.
  if (end == "\r")
    return PlatformUtilities::insertShortcutLine(const_cast<char*>(entry.command), const_cast<char*>(entry.keys), f);
  std::string line = std::string(entry.command) + " = " + entry.keys;
  vexo_log("Installing shortcut: %s", line.c_str());
  line += end;
  if (!f || !writeText(f, line.c_str())) {
    vexo_logError("PlatformUtilities::insertAmbrelShortcuts Failed to write to the file:%s", withoutLineEnd(line.c_str()).c_str());
    return false;
  }
  return true;
}

// The folder that holds the host application: the executable's path up to
// the host's bundle (its first component ending in ".app"); the
// executable's own folder when it lies in no bundle.
std::string hostApplicationFolder(const std::string& executable) {
  // For "/Apps/Host.app/Contents/MacOS/Host" the component "Host.app" starts at 6 and the result
  // is "/Apps". The first match wins, so a helper bundle nested inside the host's bundle does not
  // shift the result.
  size_t start = 0;
  while (start < executable.size()) {
    size_t end = executable.find('/', start);
    if (end == std::string::npos) end = executable.size();
    size_t length = end - start;
    // The length has to exceed 4, so a component that is just ".app" is no bundle. The result
    // leaves out the slash before the bundle; for a relative path that begins with the bundle it
    // is empty.
    if (length > 4 && executable.compare(end - 4, 4, ".app") == 0)
      return start == 0 ? std::string() : executable.substr(0, start - 1);
    start = end + 1;
  }
  size_t slash = executable.rfind('/');
  return slash == std::string::npos ? std::string(".") : executable.substr(0, slash);
}

// The text written into a value field of the given width: "%f" of the
// value, cut to the width, or filled with zeros of the fraction when the
// field is wider. Empty when even the whole-number part does not fit,
// since a cut there would change the value.
std::string fitValueToField(double value, size_t width) {
  // "%f" gives six decimals, so 45.5 becomes "45.500000". A width of 4 yields "45.5", a width of
  // 12 yields "45.500000000", and a width of 1 yields an empty text because "45" needs two places.
  // Digits are cut, not rounded: 49.9 in two places is "49".
  char formatted[512];
  int n = snprintf(formatted, sizeof formatted, "%f", value);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof formatted || width == 0) return std::string();
  std::string text(formatted);
  size_t point = text.find('.');
  size_t whole = point == std::string::npos ? text.size() : point;
  if (width < whole) return std::string();
  if (text.size() >= width) return text.substr(0, width);
  if (point == std::string::npos) text += '.';
  while (text.size() < width) text += '0';
  return text;
}

}  // namespace

unsigned PlatformUtilities::HostContext::getTotalRAM() { return TarkuLowLevelPlatformInfo::getTotalRAM(); }

int PlatformUtilities::HostContext::getAvailableRAM() { return PlatformUtilities::getAvailableRAM(); }

void PlatformUtilities::setHostContext(HostContext* context) { gHostContext = context; }

PlatformUtilities::HostContext* PlatformUtilities::getHostContext() { return gHostContext; }

// Gives the Preferences folder as an HFS path, without adding a separator at the end. out is
// written only on success.
bool PlatformUtilities::populatePathToPrefs(char* out, int size) {
  if (!out || size < 1) return false;
  char folder[PATH_MAX];
  memset(folder, 0, sizeof folder);
  int err = MacFindFolder(kMacPreferencesFolder, true, folder, sizeof folder);
  if (err != kMacNoErr) {
    vexo_logError("PlatformUtilities::insertAmbrelShortcuts FSFindFolder failed (%d)", err);
    return false;
  }
  std::string hfs;
  if (!MacPosixToHFS(folder, &hfs)) {
    vexo_logError("PlatformUtilities::insertAmbrelShortcuts CFURLCopyFileSystemPath failed");
    return false;
  }
  if (!store(hfs, out, static_cast<unsigned long>(size))) {
    vexo_logError("PlatformUtilities::insertAmbrelShortcuts CFStringGetCString failed");
    return false;
  }
  return true;
}

// Takes the first language whose shortcut file can be opened, in table order from English up; 0
// when none can. Which files are tried depends on the release the context reports.
int PlatformUtilities::determineLanguage() {
  for (int language = AMBREL_LANGUAGE_ENGLISH; language < AMBREL_LANGUAGE_COUNT; ++language) {
    char path[PATH_MAX];
    memset(path, 0, sizeof path);
    // Gives up at once and does not try the next language, since the folder lookup and its
    // conversion are the same for all of them.
    if (hostFilePath(shortcutTable(), language, path, sizeof path) != kHostPathOK) return 0;
    FILE* f = fopen(path, "r");
    if (f) {
      fclose(f);
      vexo_logAlways("Should be Language: %d", language);
      return language;
    }
    vexo_logWarning("Cannot find: (%s) so we are not language: %d", path, language);
  }
  return 0;
}

void PlatformUtilities::assignShortcutLine(char* buf, int size, char* command, char* keys) {
  if (!buf || size < 1) return;
  memset(buf, 0, static_cast<size_t>(size));
  if (!command || !keys) {
    vexo_logError("PlatformUtilities::assignShortcutLine: no command or keys");
    return;
  }
  int n = snprintf(buf, static_cast<size_t>(size), "%s = %s\r", command, keys);
  // snprintf returns the length the full text would need, so a result of size or more means that
  // it was cut. The buffer is cleared in that case: half an entry must not reach the host's file,
  // and insertShortcutLine takes an empty buffer as the failure sign.
  if (n < 0 || n >= size) {
    memset(buf, 0, static_cast<size_t>(size));
    vexo_logError("PlatformUtilities::assignShortcutLine: the entry of %s does not fit %d bytes", command,
                  size);
  }
}

bool PlatformUtilities::insertShortcutLine(char* command, char* keys, FILE* f) {
  char line[kHostLineSize];
  assignShortcutLine(line, sizeof line, command, keys);
  if (!line[0]) return false;
  vexo_log("Installing shortcut: %s", withoutLineEnd(line).c_str());
  if (!f || !writeText(f, line)) {
    vexo_logError("PlatformUtilities::insertAmbrelShortcuts Failed to write to the file:%s",
                  withoutLineEnd(line).c_str());
    return false;
  }
  return true;
}

// Looks for the plug-in file below the folder that holds the host. Whatever keeps the path from
// being formed counts as "not installed", so insertShortcut then goes ahead with its edit.
bool PlatformUtilities::isMorvexInstalled() {
  char executable[1024];
  memset(executable, 0, sizeof executable);
  if (!gHostContext || gHostContext->getPathToAfterFXdotCOM(executable, sizeof executable) != 1 ||
      !executable[0]) {
    vexo_log("PlatformUtilities::isMorvexInstalled(): Path to AE was NULL.. Assuming no Morvex");
    return false;
  }
  std::string path = hostApplicationFolder(executable) + "/Plug-ins/Halcyra Morvex/morvex";
  if (path.size() > 1024) {
    vexo_log("PlatformUtilities::isMorvexInstalled(): Path was WAY too big, assuming there's no Morvex");
    return false;
  }
  vexo_logDev("pathToMorvexPlugin: %s", path.c_str());
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Returns a set of bits: 1 for a failure, 2 when the entries were added for the first time, 8 when
// the anchor line is missing. 0 means that existing entries were renewed or nothing had to be
// done. Bit 1 can come together with 2 or 8, so test the bits and do not compare the whole value.
int PlatformUtilities::insertShortcut(const char* command, const char* keys, AMBREL_LANGUAGE lang) {
  if (!command || !keys) return 0;
  if (!hasRelease8()) {
    if (isMorvexInstalled()) {
      vexo_log("PlatformUtilities::insertAmbrelShortcuts  Morvex detected, not modifying shortcuts");
      return 0;
    }
  } else {
    vexo_logDev("Skipping Morvex detection");
  }

  char path[PATH_MAX];
  memset(path, 0, sizeof path);
  HostPathResult where = hostFilePath(shortcutTable(), lang, path, sizeof path);
  if (where == kHostPathNoPrefsFolder) {
    vexo_log("NOTE. PlatformUtilities::insertAmbrelShortcuts  could not populatePathToPrefs");
    return 1;
  }
  if (where != kHostPathOK) return 1;

  // The backup keeps the file as it was before this edit; the edit reads it.
  std::string backup = std::string(path) + ".orig";
  // unlink takes away an old backup, or a link at its name, so the copy creates a new file and
  // does not write through the link. A folder at that name stays and makes the copy fail, which
  // ends the edit before the host's file is touched.
  deleteFile(backup.c_str());
  if (copyNormalFile(path, backup.c_str()) != 0) {
    vexo_log("NOTE. Unable to backup the shortcuts (%s) to (%s)", path, backup.c_str());
    return 1;
  }
  FILE* in = fopen(backup.c_str(), "rb");
  if (!in) {
    vexo_log("PlatformUtilities::insertAmbrelShortcuts Could not open shortcuts file for reading: (%s)",
             backup.c_str());
    return 1;
  }

  // The new content goes to a file beside the host's file, which is
  // replaced only once everything was written: a failure or a crash never
  // leaves the host with a cut-off shortcut file.
  std::string temporary = std::string(path) + ".XXXXXX";
  // mkstemp replaces the six X characters in place, so it needs a writable, zero-terminated
  // buffer. The name stays in the host file's folder because rename cannot move a file to another
  // file system.
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back(0);
  int fd = mkstemp(name.data());
  FILE* out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!out) {
    // When fdopen fails the descriptor is still open and the empty file already exists, so both
    // have to be cleaned up here. After a successful fdopen, fclose closes the descriptor.
    if (fd >= 0) {
      close(fd);
      unlink(name.data());
    }
    fclose(in);
    vexo_log(
        "PlatformUtilities::insertAmbrelShortcuts Could not open a new shortcuts file for writting: (%s)",
        path);
    return 1;
  }
  struct stat original;
  // mkstemp creates the file for its owner only. Without this copy of the mode bits the host's
  // file would lose its permissions at the rename.
  if (stat(path, &original) == 0) fchmod(fd, original.st_mode & 07777);

  bool found = false;
  bool fresh = true;
  bool failed = false;
  // Every byte read that is not one of the plug-in's entries is written
  // back as it was, zero bytes and all, in its order. The lines the plug-in
  // writes end as the line they follow does, so that a file with line
  // feeds or CRLF ends gets no stray carriage return; a line without an
  // end takes the first end the file uses (a carriage return when none).
  std::string fileEnd;
  ReadLine line;
  while (readShortcutLine(in, &line)) {
    // The first end found is remembered for an anchor line that is itself the last line and has
    // none.
    if (fileEnd.empty() && line.endSize > 0) fileEnd = line.end();
    // The three marks include the closing quote, so the first one does not match the longer names
    // "MorvexPreviewMisc" and "MorvexPreviewStop".
    if (line.contains(kMorvexPreview)) {
      if (line.contains(kShiftSpaceKeys)) {
        // The other product's preview would take the plug-in's key.
        std::string cleared = std::string(kMorvexPreview) + " = \"()\"" + line.end();
        if (!writeText(out, cleared.c_str())) {
          vexo_log("PlatformUtilities::insertAmbrelShortcuts Failed: Unable to remove old shortcut");
          failed = true;
        }
      } else if (!line.writeTo(out)) {
        failed = true;
      }
    } else if (line.contains(kMorvexPreviewMisc)) {
      if (!line.writeTo(out)) failed = true;
    } else if (line.contains(kMorvexPreviewStop)) {
      std::string end = line.endSize > 0 ? line.end() : (fileEnd.empty() ? std::string("\r") : fileEnd);
      // An anchor without an end gets one first; otherwise the first new entry would be joined to
      // the same line.
      if (!line.writeTo(out) || (line.endSize == 0 && !writeText(out, end.c_str()))) failed = true;
      // Stops at the first entry that cannot be written, since the new file is then discarded as a
      // whole.
      for (size_t i = 0; !failed && i < kAmbrelShortcutCount; ++i) {
        if (!writeShortcutEntry(kAmbrelShortcuts[i], end, out)) failed = true;
      }
      found = true;
      fresh = true;
    } else if (isAmbrelShortcutLine(line)) {
      // An earlier installation: dropped, its fresh copy follows the anchor.
      fresh = false;
    } else if (!line.writeTo(out)) {
      failed = true;
    }
    if (failed) {
      vexo_logError("PlatformUtilities::insertAmbrelShortcuts Failed to write to the file:%s", path);
      break;
    }
  }
  // The loop also ends when reading breaks off. Without this test a half-read backup would pass
  // for a complete file and replace the host's.
  if (!failed && ferror(in)) {
    vexo_logError("PlatformUtilities::insertAmbrelShortcuts Could not open shortcuts file for reading: (%s)",
                  backup.c_str());
    failed = true;
  }
  fclose(in);

  if (!failed) {
    // fflush hands the buffered bytes to the system and fsync asks it to write them out, in that
    // order. Both come before the rename, so that the host's name does not move to content that is
    // not yet written.
    if (fflush(out) != 0 || fsync(fd) != 0) failed = true;
  }
  if (fclose(out) != 0) failed = true;
  // rename exchanges the file in one step: a reader sees either the old or the new content.
  if (!failed && rename(name.data(), path) != 0) {
    vexo_logError("PlatformUtilities::insertAmbrelShortcuts Failed to write to the file:%s", path);
    failed = true;
  }
  // What the copying found is reported also after a failed write, beside
  // the failure bit; the host's file then stays as it was.
  int result = 0;
  if (failed) {
    unlink(name.data());
    result = 1;
  }
  // Without the anchor no entries were written, and the rest of the file was copied. The
  // first-time bit is considered only when the anchor was found.
  if (!found) {
    result |= 8;
    vexo_logWarning("PlatformUtilities::insertAmbrelShortcuts No Preview Key was found");
  } else if (fresh) {
    result |= 2;
    vexo_logWarning("PlatformUtilities::Added Short cuts for the first time");
  }
  return result;
}

// Returns 2 when at least one language's file received the entries for the first time, else 8 when
// at least one file had no anchor, else 0. Failures are logged and do not stop the other
// languages.
unsigned PlatformUtilities::insertAmbrelShortcuts() {
  ensureSingletonLanguage();
  bool added = false;
  bool noAnchor = false;
  for (int language = AMBREL_LANGUAGE_ENGLISH; language < AMBREL_LANGUAGE_COUNT; ++language) {
    vexo_log("Installing shortcuts for language %d", language);
    int rc = insertShortcut(kAmbrelShortcuts[0].command, kAmbrelShortcuts[0].keys,
                            static_cast<AMBREL_LANGUAGE>(language));
    if (rc == 1) vexo_log("Unable to add shortcuts for language %d", language);
    // A failed rewrite leaves that file as it was: nothing was added to it.
    if ((rc & 2) && !(rc & 1)) {
      // The last language that was added wins, and getLocalizedMultiMachineSequenceOMName reads it
      // later.
      currentLanguage = language;
      added = true;
    }
    if (rc & 8) noAnchor = true;
  }
  if (added) return 2;
  return noAnchor ? 8 : 0;
}

// Finds the name under which the host stores its memory limit, from "Pref_" up to the next quote.
// key needs 256 bytes: up to 255 characters and the terminating zero. When several lines match,
// the last one wins.
bool PlatformUtilities::getMaxMemoryKey(char* key) {
  if (!key) return false;
  int language = ensureSingletonLanguage();
  char path[PATH_MAX];
  memset(path, 0, sizeof path);
  HostPathResult where = hostFilePath(prefsTable(), language, path, sizeof path);
  if (where == kHostPathNoPrefsFolder) {
    vexo_logWarning("Unable to populate the path to the prefs files for getMaxMemoryKey");
    return false;
  }
  if (where != kHostPathOK) return false;

  vexo_log("Checking the prefs file: (%s) for reading", path);
  FILE* f = fopen(path, "rb");
  if (!f) {
    vexo_log("PlatformUtilities::getMaxMemoryKey Could not open prefs file for reading: (%s)", path);
    return false;
  }
  bool found = false;
  char line[kHostLineSize];
  for (;;) {
    memset(line, 0, sizeof line);
    // getLine adds no terminating zero; the cleared buffer and the byte held back here supply it
    // for the string searches.
    if (!getLine(line, sizeof line - 1, f)) break;
    if (!strstr(line, kMemoryKeyMark) || !strstr(line, kMemoryKeyUnit)) continue;
    // Cannot be null, because the mark found above itself begins with "Pref_".
    const char* begin = strstr(line, "Pref_");
    const char* end = strchr(begin, '"');
    if (!end) continue;
    size_t length = static_cast<size_t>(end - begin);
    if (length > 255) {
      vexo_logError("PlatformUtilities::getMaxMemoryKey the key of <%s> is longer than 255 characters",
                    withoutLineEnd(line).c_str());
      continue;
    }
    memcpy(key, begin, length);
    key[length] = 0;
    found = true;
  }
  fclose(f);
  if (found) {
    vexo_log("Max Memory Key: %s", key);
    return true;
  }
  vexo_logWarning("PlatformUtilities::getMaxMemoryKey No Key was found");
  return false;
}

// Reads the limit in two steps: the key's name comes from the preferences file and its value from
// the running host. Each failure gives the default percentage, so the caller needs no error path.
double PlatformUtilities::getAEMemoryLimitPercentage() {
  HostContext* context = gHostContext;
  if (!context || !context->hasApplicationPreferences()) {
    vexo_logError("getAEMemoryLimit() - unable to call AEGP_GetApplicationBlob()");
    return kDefaultMemoryPercentage;
  }
  char key[256];
  memset(key, 0, sizeof key);
  if (!getMaxMemoryKey(key)) {
    vexo_logWarning("Unable to get memory limit key");
    return kDefaultMemoryPercentage;
  }
  double value = kDefaultMemoryPercentage;
  if (!context->getApplicationFpPreference(kMainPrefSection, key, kDefaultMemoryPercentage, &value)) {
    vexo_log("getAEMemoryLimit() - unable to call AEGP_GetData()");
    return kDefaultMemoryPercentage;
  }
  vexo_log("Current Memory Setting: %f", value);
  return value;
}

// Divides the memory left for background instances and expresses one share as a percentage of
// aeMax. With total 8000, available 4512, 512 to leave free, a current limit of 60 percent, adjust
// 1 and two processes: 4000 - 1800 = 2200, 1100 each, and 1100 of 3000 is about 36.7 percent. The
// result is also stored in the configuration and written to disk, so a call has a lasting effect.
double PlatformUtilities::calculateAEMaxMemoryLimit(int adjust, bool* lowMemory) {
  HostContext* context = gHostContext;
  long total = context ? static_cast<long>(context->getTotalRAM())
                       : static_cast<long>(TarkuLowLevelPlatformInfo::getTotalRAM());
  long available = context ? context->getAvailableRAM() : getAvailableRAM();
  int processes = context ? context->getNumberOfBackgroundProcesses() : 0;
  bool low = false;

  int leaveFree = kDefaultLeaveFreeMB;
  if (!context || !context->getConfigValue("ambrel.memory.free.amountInMegabytes", &leaveFree)) {
    // Set again because the failed read was given the address of leaveFree.
    leaveFree = kDefaultLeaveFreeMB;
    vexo_logError(
        "calculateAEMaxMemoryLimit - Unable to read config value for amount of memory to leave free. Using "
        "default: %d",
        leaveFree);
  } else if (leaveFree < 0) {
    vexo_logError(
        "calculateAEMaxMemoryLimit - Configured amount of memory:%d to leave free is smaller than the "
        "minimum.  Using minimum: %d",
        leaveFree, 0);
    leaveFree = 0;
    low = true;
  }

  long dividable = available - leaveFree;
  vexo_log(
      "calculateAEMaxMemoryLimit total:(%d) available:(%d) numProcs:(%d) configToLeaveFree:(%d) "
      "Dividable:(%d)",
      static_cast<int>(total), static_cast<int>(available), processes, leaveFree,
      static_cast<int>(dividable));
  if (leaveFree > available) {
    low = true;
    // The configured reserve cannot be kept, so the default one is tried: with 1200 MB available
    // and 2000 MB configured, 1200 - 512 = 688 MB remain to be divided. low stays set and leads to
    // the user's warning.
    dividable = available - kDefaultLeaveFreeMB;
    if (available < kDefaultLeaveFreeMB) {
      vexo_log("calculateAEMaxMemoryLimit - We do not have enough free memory for the default. Using zero.");
      dividable = available;
    }
  }

  // The memory one host process can address.
  long aeMax = total > 3000 ? 3000 : total;
  double percentage = 0.0;
  // A total of 0 skips the division by aeMax and leaves the percentage at 0, which
  // setMaxMemoryKeyForLanguage takes as "write nothing" unless a configured value replaces it
  // below.
  if (aeMax > 0) {
    double current = getAEMemoryLimitPercentage();
    long aeUse = static_cast<long>(static_cast<double>(aeMax) * current / 100.0);
    if (adjust == 1) {
      dividable -= aeUse;
      vexo_log("Adjusting for %ld MB of potential AE memory use", aeUse);
    } else {
      vexo_log("NOT Adjusting for %ld MB of potential AE memory use", aeUse);
    }
    long perProcess = 0;
    if (dividable <= 0) {
      percentage = 10.0;
    } else {
      // With no background instance (yet) the whole amount is one share.
      long shares = processes > 0 ? processes : 1;
      perProcess = dividable / shares;
      percentage = static_cast<double>(perProcess) * 100.0 / static_cast<double>(aeMax);
      // The calculated share is held between 10 and 50 percent, so many processes or little memory
      // do not push the limit below 10.
      if (percentage < 10.0) percentage = 10.0;
      if (percentage > 50.0) percentage = 50.0;
    }
    vexo_log("aemax: %ld available: %ld perprocess: %ld percentage: %f", aeMax, available, perProcess,
             percentage);
  }

  if (lowMemory) *lowMemory = low;
  vexo_log("New Calculated memory percentage: %lf", percentage);

  int configured = 0;
  // A configured value from 10 to 60 replaces the calculated one after the clamp, so it may exceed
  // 50. It also withdraws the low-memory warning. Values outside that range are ignored.
  if (context && context->getConfigValue("ambrel.cache.max.memory.setting", &configured) &&
      configured >= 10 && configured <= 60) {
    percentage = configured;
    if (lowMemory) *lowMemory = false;
    vexo_log("Using memory percentage from config: %lf", percentage);
  }

  if (context) {
    char text[512];
    snprintf(text, sizeof text, "%f", percentage);
    context->setConfigValue("ambrel.support.bg.mem", text);
    context->writeConfigToDisk();
  }
  return percentage;
}

// Overwrites the limit in place in one language's preferences file. Returns 1 when a value was
// written, 0 when none was, and 2 when the file could not be opened. A negative value asks for the
// calculated limit.
int PlatformUtilities::setMaxMemoryKeyForLanguage(double value, int adjust, AMBREL_LANGUAGE lang,
                                                  bool* lowMemory) {
  char path[PATH_MAX];
  memset(path, 0, sizeof path);
  HostPathResult where = hostFilePath(prefsTable(), lang, path, sizeof path);
  if (where == kHostPathNoPrefsFolder) {
    vexo_logWarning("Unable to populate the path to the prefs files for setMaxMemoryKey");
    return 0;
  }
  if (where != kHostPathOK) return 0;

  // "r+b" changes an existing file without emptying or creating it, and binary mode keeps ftell
  // positions equal to byte offsets.
  FILE* f = fopen(path, "r+b");
  if (!f) {
    // A file that cannot be opened is logged as an error only for the host's own language, or
    // while that is unknown (0). For another language it is just a note.
    int own = singletonLanguage();
    if (own == 0 || own == lang)
      vexo_logError("PlatformUtilities::setMaxMemoryKey Could not open Prefs file for reading: (%s)", path);
    else
      vexo_logAlways("PlatformUtilities::setMaxMemoryKey Could not open Prefs file for reading: (%s)", path);
    return 2;
  }
  if (value < 0) {
    // Calculated only after the file was opened, so a language without a file does not cause the
    // calculation and its configuration write.
    value = calculateAEMaxMemoryLimit(adjust, lowMemory);
    if (value == 0) {
      fclose(f);
      return 0;
    }
  }
  vexo_log("Setting mem limit to: %f", value);

  bool matched = false;
  bool written = false;
  char line[kHostLineSize];
  for (;;) {
    // Taken before the line is read, because the place of the value is counted from the line's
    // first byte.
    long lineStart = ftell(f);
    memset(line, 0, sizeof line);
    if (lineStart < 0 || !getLine(line, sizeof line - 1, f)) break;
    if (!strstr(line, kMemoryKeyMark)) continue;
    vexo_log("Processing Pref Line: <%s>", withoutLineEnd(line).c_str());
    if (!strstr(line, kMemoryKeyUnit)) continue;
    matched = true;
    // The value lies between the first pair of quotes after the "=" that
    // follows the key.
    const char* equals = strchr(strstr(line, "Pref_"), '=');
    const char* open = equals ? strchr(equals, '"') : nullptr;
    const char* close = open ? strchr(open + 1, '"') : nullptr;
    if (!close) {
      vexo_logError("PlatformUtilities::setMaxMemoryKey No value in: <%s>", withoutLineEnd(line).c_str());
      continue;
    }
    size_t width = static_cast<size_t>(close - open - 1);
    // With a line that starts at byte 1000 and an opening quote at index 60, the value starts at
    // 1000 + 61 = 1061.
    long position = lineStart + static_cast<long>(open + 1 - line);
    // The text fills the old field exactly, so the closing quote and all bytes after it keep their
    // places and the file does not change its length.
    std::string text = fitValueToField(value, width);
    if (text.empty()) {
      vexo_logError(
          "PlatformUtilities::setMaxMemoryKey %f does not fit the %zu characters of the value in <%s>", value,
          width, withoutLineEnd(line).c_str());
      continue;
    }
    // The C library requires a reposition between reading and writing on the same stream, and
    // reading has already moved past the value.
    if (fseek(f, position, SEEK_SET) != 0) break;
    vexo_log("Attempting to write %s at position %ld", text.c_str(), position);
    errno = 0;
    size_t wrote = fwrite(text.data(), 1, text.size(), f);
    // Pushes the bytes out now, so a write error is seen for this line and not first at fclose.
    if (fflush(f) != 0) wrote = 0;
    if (wrote != text.size())
      vexo_log("FAILED to write %s to file. Wrote %d of %d bytes. Errno = %d", text.c_str(),
               static_cast<int>(wrote), static_cast<int>(text.size()), errno);
    else
      written = true;
    // Needed before the stream may be read again. Reading goes on at the closing quote, so the
    // rest of this line comes back without the key and is not handled twice.
    if (fseek(f, position + static_cast<long>(text.size()), SEEK_SET) != 0) break;
  }
  if (!matched) vexo_logError("PlatformUtilities::setMaxMemoryKey No Key was found");
  if (fclose(f) != 0) written = false;
  return written ? 1 : 0;
}

// Tries the files of every language and remembers the last one that was written in
// currentLanguage. Whether the user is told of a problem is decided only after the loop.
void PlatformUtilities::setMaxMemoryKey(double value, int adjust) {
  ensureSingletonLanguage();
  bool lowMemory = false;
  bool success = false;
  bool missing = false;
  for (int language = AMBREL_LANGUAGE_ENGLISH; language < AMBREL_LANGUAGE_COUNT; ++language) {
    vexo_log("Attempt to set Max Memory Preference for language %d", language);
    int rc = setMaxMemoryKeyForLanguage(value, adjust, static_cast<AMBREL_LANGUAGE>(language), &lowMemory);
    if (rc == 1) {
      currentLanguage = language;
      success = true;
    } else if (rc == 2) {
      missing = true;
    }
  }
  // One written file is enough: a missing file of another language is reported only when no
  // language succeeded.
  if (missing && !success) {
    showPopup(0,
              "Ambrel Pro was unable to adjust the memory limits because your AE prefs file is missing. "
              "Please restart AE.",
              "", 0);
  }
  if (lowMemory) {
    // Read again for the text, with the same default as in calculateAEMaxMemoryLimit, because that
    // function returns only the flag and not the amount.
    int leaveFree = kDefaultLeaveFreeMB;
    if (!gHostContext || !gHostContext->getConfigValue("ambrel.memory.free.amountInMegabytes", &leaveFree))
      leaveFree = kDefaultLeaveFreeMB;
    char text[1024];
    snprintf(text, sizeof text,
             "Ambrel attempts to leave %d MB of RAM free, however the amount of free memory on you system is "
             "already lower than that. Try closing other applications or restarting the system to free up "
             "memory.",
             leaveFree);
    addHistoryRow(1, "Performance Alert", text);
    char* url = gHostContext ? gHostContext->getEventHistoryURL() : nullptr;
    showPopup(0, "Low Memory Warning. Click here for details.", url ? url : "", 33);
    // The URL is released here after the popup call; free(nullptr) does nothing when there was
    // none.
    free(url);
  }
}

// Returns a pointer into the static table, which the caller must not free. Before a language was
// recorded, row 0 gives the English name.
const char* PlatformUtilities::getLocalizedMultiMachineSequenceOMName() {
  if (currentLanguage < 0 || currentLanguage >= AMBREL_LANGUAGE_COUNT) return nullptr;
  return MULTIMACHINE_OM_NAMES[currentLanguage];
}

void PlatformUtilities::assignUntitledProjectName(char* out, int size, int lang) {
  if (!out) {
    vexo_logError("NULL destination buffer. File=%s Line=%d", __FILE__, __LINE__);
    return;
  }
  if (size <= 0) {
    vexo_logError("Zero length destination buffer. File=%s Line=%d", __FILE__, __LINE__);
    return;
  }
  // An unknown number is replaced before the table is indexed, so the caller still gets a usable
  // name.
  if (lang < 0 || lang >= AMBREL_LANGUAGE_COUNT) {
    vexo_logError("Invalid ambrel language: %d. Using Unknown(0). File=%s Line=%d", lang, __FILE__, __LINE__);
    lang = 0;
  }
  const char* name = UNTITLED_PROJECT_NAMES[lang];
  if (!store(name, out, static_cast<unsigned long>(size))) {
    // store leaves the buffer untouched when the name does not fit, so it is emptied here and no
    // old content passes for a name.
    out[0] = 0;
    vexo_logError("assignUntitledProjectName: %s does not fit %d bytes", name, size);
  }
}

// Doubles each "%" in the range from, up to but not including to, so that the text prints
// unchanged as part of a printf format: "50% done" becomes "50%% done". An empty range gives an
// empty string.
std::string PlatformUtilities::formatLiteral(const char* from, const char* to) {
  std::string s;
  for (const char* p = from; p < to; ++p) {
    if (*p == '%') s += '%';
    s += *p;
  }
  return s;
}
