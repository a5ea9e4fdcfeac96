/*
 * Keeps a record of the rendered frames of a composition, each with a time stamp, and stores it as
 * a summary file in the composition's cache folder. retrievePISSData creates the record and tries
 * to restore it; a summary that is absent, damaged or made under other settings is rejected, and
 * the cached frames are deleted with it unless the output is a sequence. The synchronize methods
 * bring the record and the frame files into line over a range, clearing resultsUpToDate when an
 * entry is added or dropped. Writer and reader depend on the same field order and must be changed
 * together.
 */
#include "TarkuSpecRenderPISSData.h"
#include "PlatformUtilities.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TarkuProjectSettings.h"
#include "VexoSafeFiles.h"
#include "VexoSequenceFileNumbers.h"
#include "Vexo_Logging.h"

namespace {

// The most frame entries a summary file is read with.
const int32_t kMaxSummaryEntries = 1 << 20;

bool writeInt(FILE* f, int32_t value) {
  // The most significant byte goes first, whatever the machine's own order: 258 is stored as 0, 0,
  // 1, 2. Going through an unsigned value keeps the shifts well defined for negative numbers.
  uint32_t u = static_cast<uint32_t>(value);
  unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                        static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
  return fwrite(b, 1, 4, f) == 4;
}

bool readInt(FILE* f, int32_t* value) {
  unsigned char b[4];
  // On a short read the caller's value is left untouched.
  if (fread(b, 1, 4, f) != 4) return false;
  *value = static_cast<int32_t>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) |
                                uint32_t(b[3]));
  return true;
}

bool writeStamp(FILE* f, const AEGP_TimeStamp& stamp) { return fwrite(stamp.a, 1, 4, f) == 4; }
bool readStamp(FILE* f, AEGP_TimeStamp* stamp) { return fread(stamp->a, 1, 4, f) == 4; }

// Whether the frame file at path counts as rendered: only a regular file of
// this process's user, seen without following a link at its name and
// without opening it (a FIFO there would block the open). Anything else at
// the name (another user's file in a folder others can write, a link, a
// FIFO, a folder) is a frame still to render.
bool isOwnFrameFile(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

const char* const kHeaderNames[4] = {"SelectedRenderSettingTemplate", "SelectedOutputModuleTemplate",
                                     "SelectedOutputModulePathTemplate", "IsSequenceFileOutput"};

}  // namespace

TarkuSpecRenderPISSData::TarkuSpecRenderPISSData(TarkuProjectSettings* s, AEGP_TimeStamp stamp)
    : settings(s), projectTimeStamp(stamp), firstFrame(0), lastFrame(0), resultsUpToDate(false) {}

TarkuSpecRenderPISSData::~TarkuSpecRenderPISSData() = default;

// An activity other than SPEC_RENDER takes the proxy settings. The order of the values has to
// match kHeaderNames, which labels them in the messages. settings is not checked here, so callers
// must have ruled out null.
void TarkuSpecRenderPISSData::headerValues(ETarkuActivityEnum activity, int32_t values[4]) const {
  if (activity == SPEC_RENDER) {
    values[0] = settings->renderRSTemplate;
    values[1] = settings->renderOMTemplate;
    values[2] = settings->renderOutputNameTemplate;
    values[3] = settings->renderIsSequence ? 1 : 0;
  } else {
    values[0] = settings->proxyRSTemplate;
    values[1] = settings->proxyOMTemplate;
    values[2] = settings->proxyOutputNameTemplate;
    values[3] = settings->proxyIsSequence ? 1 : 0;
  }
}

bool TarkuSpecRenderPISSData::isSequenceOutput(ETarkuActivityEnum activity) const {
  return activity == SPEC_RENDER ? settings->renderIsSequence : settings->proxyIsSequence;
}

bool TarkuSpecRenderPISSData::summaryFilePath(ETarkuActivityEnum activity, std::string* path) {
  // Cleared first, so after a failure the path is empty and the callers' messages show empty
  // brackets.
  path->clear();
  if (!settings) return false;
  // An activity outside the enum's range is mapped to INVALID_ACTIVITY, which keeps the index into
  // _TARKU_FEATURE_SUBDIRS within the known values.
  int index = (activity >= SPEC_PREVIEW && activity <= INVALID_ACTIVITY) ? activity : INVALID_ACTIVITY;
  std::string project = settings->projectFolder + settings->projectName;
  TarkuPISSFrameCache view(settings->frameCacheFolder.c_str(), project.c_str(), settings->compName.c_str(),
                           _TARKU_FEATURE_SUBDIRS[index]);
  char folder[1024];
  if (!view.GetCompletePathToFrameCache(folder, sizeof folder)) {
    vexo_logError("Unable to find the frame cache folder of the composition [%s]", settings->compName.c_str());
    return false;
  }
  *path = std::string(folder) + TARKU_SPEC_RENDER_SUMMARY_FILE;
  return true;
}

// The header takes 24 bytes: two version numbers and four settings values of four bytes each.
// readHeader compares them in this order before anything else is used.
bool TarkuSpecRenderPISSData::writeHeader(FILE* f, ETarkuActivityEnum activity) {
  if (!writeInt(f, kMajorVersion)) {
    vexo_logError("Unable to write the major version to the header");
    return false;
  }
  if (!writeInt(f, kMinorVersion)) {
    vexo_logError("Unable to write the minor version to the header");
    return false;
  }
  int32_t values[4];
  headerValues(activity, values);
  for (int i = 0; i < 4; ++i) {
    if (!writeInt(f, values[i])) {
      vexo_logError("Unable to write the %s to the header", kHeaderNames[i]);
      return false;
    }
  }
  return true;
}

// After the header come the time stamp, the up-to-date flag, a path block of kBackupPathSize
// bytes, the first frame, the last frame, the count, and eight bytes for each frame. With 100
// frames that makes 24 + 20 + 800 bytes plus the path block.
bool TarkuSpecRenderPISSData::serializeToDisk(ETarkuActivityEnum activity) {
  if (!settings) {
    vexo_logError("Settings is NULL. Unable to serializeToDisk");
    return false;
  }
  std::string path;
  if (!summaryFilePath(activity, &path)) {
    vexo_logError("Unable to store spec render cache summary file: [%s]", path.c_str());
    return false;
  }
  // The record goes to a private file beside the summary and replaces it
  // only once complete.
  std::string temporary = path + ".XXXXXX";
  // mkstemp writes the name it chose into the string, so temporary afterwards names the real file.
  // Being in the same folder, it can replace the old summary by a rename in one step.
  int fd = mkstemp(&temporary[0]);
  FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!f) {
    // fdopen can fail after mkstemp has succeeded; the descriptor and the empty file then both
    // have to go.
    if (fd >= 0) {
      close(fd);
      unlink(temporary.c_str());
    }
    vexo_logError("Unable to store spec render cache summary file: [%s]", path.c_str());
    return false;
  }
  bool ok = writeHeader(f, activity);
  if (!ok) vexo_logError("Unable to store HEADER for spec render cache summary file: [%s]", path.c_str());
  // In these chained steps the first failure sets ok to false and skips the remaining writes, yet
  // control still reaches the flush, close and unlink below.
  if (ok && !(ok = writeStamp(f, projectTimeStamp))) vexo_logError("Unable to write the timestamp to the header");
  if (ok && !(ok = writeInt(f, resultsUpToDate ? 1 : 0)))
    vexo_logError("Unable to write the resultsUpToDateFlag to the header");
  if (ok) {
    char buffer[kBackupPathSize];
    // The whole block is written, so the bytes after the text must be zero rather than leftovers
    // of the stack. A path too long for the block is cut to kBackupPathSize - 1 characters.
    memset(buffer, 0, sizeof buffer);
    snprintf(buffer, sizeof buffer, "%s", backupProjectPath.c_str());
    if (!(ok = fwrite(buffer, 1, sizeof buffer, f) == sizeof buffer))
      vexo_logError("Unable to write the backProjPath to the header");
  }
  if (ok && !(ok = writeInt(f, firstFrame))) vexo_logError("Unable to write the startFrame to the header");
  if (ok && !(ok = writeInt(f, lastFrame))) vexo_logError("Unable to write the endFrame to the header");
  if (ok && !(ok = writeInt(f, static_cast<int32_t>(frames.size()))))
    vexo_logError("Unable to write the map size to the header");
  for (auto it = frames.begin(); ok && it != frames.end(); ++it) {
    if (!(ok = writeInt(f, it->first))) {
      vexo_logError("Unable to write some of the map contents");
    } else if (!(ok = writeStamp(f, it->second))) {
      vexo_logError("Unable to write some of the map timestamp contents");
    }
  }
  // The contents are forced to disk before the rename; otherwise a crash could leave the summary's
  // name on an incomplete file. Closing can report a late write error, so its result counts as
  // well.
  if (fflush(f) != 0 || fsync(fileno(f)) != 0) ok = false;
  if (fclose(f) != 0) ok = false;
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    vexo_logError("Unable to store spec render cache summary file: [%s] errno=%d", path.c_str(), errno);
    ok = false;
  }
  // A failed write leaves the previous summary as it was.
  if (!ok) unlink(temporary.c_str());
  return ok;
}

// A differing value counts like a read error. Choosing another template or switching sequence
// output therefore makes an existing summary unusable for that activity.
bool TarkuSpecRenderPISSData::readHeader(FILE* f, ETarkuActivityEnum activity) {
  int32_t value = 0;
  if (!readInt(f, &value)) {
    vexo_logError("Unable to read the MAJOR version in the header");
    return false;
  }
  if (value != kMajorVersion) {
    vexo_logError("Header mismatch. MAJOR %d in the file does not match expected value of: %d", value,
                  kMajorVersion);
    return false;
  }
  if (!readInt(f, &value)) {
    vexo_logError("Unable to read the MINOR version in the header");
    return false;
  }
  if (value != kMinorVersion) {
    vexo_logError("Header mismatch. MINOR %d in the file does not match expected value of: %d", value,
                  kMinorVersion);
    return false;
  }
  int32_t expected[4];
  headerValues(activity, expected);
  for (int i = 0; i < 4; ++i) {
    if (!readInt(f, &value)) {
      vexo_logError("Unable to read the %s version in the header", kHeaderNames[i]);
      return false;
    }
    if (value != expected[i]) {
      vexo_logError("Header mismatch. %s %d in the file does not match expected value of: %d", kHeaderNames[i],
                    value, expected[i]);
      return false;
    }
  }
  return true;
}

// Entries are added to frames without emptying it first, which suits the new object that
// retrievePISSData passes in. On success the saved time stamp has replaced the one given to the
// constructor.
bool TarkuSpecRenderPISSData::deserializeFromDisk(ETarkuActivityEnum activity) {
  if (!settings) {
    vexo_logError("Settings is NULL. Unable to deserialize");
    return false;
  }
  std::string path;
  bool ok = summaryFilePath(activity, &path);
  FILE* f = ok ? fopen(path.c_str(), "rb") : nullptr;
  if (!f) {
    // A missing summary is ordinary on a first run and so is not logged as an error, but it takes
    // the same failure path as a damaged one and ends in clearDiskAndMemory.
    vexo_log("Unable to find existing spec render cache summary file: [%s]", path.c_str());
    ok = false;
  }
  if (ok && !(ok = readHeader(f, activity)))
    vexo_logError("Unable to restore HEADER for spec render cache summary file: [%s]", path.c_str());
  if (ok && !(ok = readStamp(f, &projectTimeStamp))) vexo_logError("Unable to read the timestamp from the header");
  int32_t value = 0;
  if (ok) {
    if ((ok = readInt(f, &value)))
      resultsUpToDate = value != 0;
    else
      vexo_logError("Unable to read the isUptoDate in the header");
  }
  if (ok) {
    // The extra zero byte ends the string even if the block in the file contains no terminator.
    char buffer[kBackupPathSize + 1];
    memset(buffer, 0, sizeof buffer);
    if ((ok = fread(buffer, 1, kBackupPathSize, f) == size_t(kBackupPathSize)))
      backupProjectPath = buffer;
    else
      vexo_logError("Unable to read the backupProjPath from the header");
  }
  if (ok) {
    if ((ok = readInt(f, &value)))
      firstFrame = value;
    else
      vexo_logError("Unable to read the startFrame in the header");
  }
  if (ok) {
    if ((ok = readInt(f, &value)))
      lastFrame = value;
    else
      vexo_logError("Unable to read the endFrame in the header");
  }
  int32_t count = 0;
  if (ok && !(ok = readInt(f, &count))) vexo_logError("Unable to read the map size in the header");
  // A composition of three hours at 60 frames a second has 648,000 frames:
  // a count past kMaxSummaryEntries is damage, refused before any entry is
  // read (so a damaged file never costs more than the bound in memory).
  if (ok && (count < 0 || count > kMaxSummaryEntries)) {
    vexo_logError("The spec render cache summary file [%s] names %d frames, not 0 to %d; it is not read",
                  path.c_str(), int(count), int(kMaxSummaryEntries));
    ok = false;
  }
  // Entries are read until the count is reached or the file ends: a count
  // beyond the file's end fails at the first entry that is not there.
  for (int32_t k = 0; ok && k < count; ++k) {
    int32_t frame = 0;
    AEGP_TimeStamp stamp;
    if (!readInt(f, &frame)) {
      vexo_logError("Unable to read an entry:%d frame index entry", k);
      ok = false;
    } else if (!readStamp(f, &stamp)) {
      vexo_logError("Unable to read an entry:%d frame:%d timestamp entry", k, frame);
      ok = false;
    } else {
      // If a frame number occurs twice, the later stamp wins.
      frames[frame] = stamp;
    }
  }
  if (f) fclose(f);
  if (!ok) {
    clearDiskAndMemory(activity);
    return false;
  }
  return true;
}

// For sequence output nothing is cleared, neither files nor memory. Otherwise only the flag and
// the frame map are reset; the range, time stamp and backup path stay. The null test must come
// first because isSequenceOutput reads settings.
void TarkuSpecRenderPISSData::clearDiskAndMemory(ETarkuActivityEnum activity) {
  if (!settings || isSequenceOutput(activity)) return;
  int index = (activity >= SPEC_PREVIEW && activity <= INVALID_ACTIVITY) ? activity : INVALID_ACTIVITY;
  std::string project = settings->projectFolder + settings->projectName;
  // Built from the same parts as in summaryFilePath, so both address the same cache folder.
  TarkuPISSFrameCache view(settings->frameCacheFolder.c_str(), project.c_str(), settings->compName.c_str(),
                           _TARKU_FEATURE_SUBDIRS[index]);
  view.StartTransaction();
  view.DeleteAllFrames();
  view.Commit();
  resultsUpToDate = false;
  frames.clear();
}

// The record decides which files may stay, then the files decide which entries may stay. For range
// 1 to 3 with entries 1 and 2 and files 2 and 3, file 3 is removed and entry 1 is dropped, which
// leaves frame 2 and clears resultsUpToDate.
void TarkuSpecRenderPISSData::synchronizeRangedDiskWithMemory(const char* pattern, int first, int last, int offset) {
  // The range is compared here because the call at the end stores it without touching the flag.
  if (firstFrame != first) {
    firstFrame = first;
    resultsUpToDate = false;
  }
  if (lastFrame != last) {
    lastFrame = last;
    resultsUpToDate = false;
  }
  for (int f = first; f <= last && f >= first; ++f) {
    if (frames.find(f) == frames.end()) TarkuSpecRenderPISSHelper::removeFileFromDisk(pattern, f, offset);
    // Incrementing past INT32_MAX would overflow, so a range that ends there has to be left
    // explicitly.
    if (f == INT32_MAX) break;
  }
  synchronizeMemoryWithRangedDisk(pattern, first, last, offset);
}

// Here the disk decides: files without an entry gain one and entries without a file are lost.
// Entries outside the range are not looked at, and resultsUpToDate is only ever cleared, not set.
void TarkuSpecRenderPISSData::synchronizeMemoryWithRangedDisk(const char* pattern, int first, int last, int offset) {
  firstFrame = first;
  lastFrame = last;
  for (int f = first; f <= last; ++f) {
    char name[1024];
    TarkuSpecRenderPISSHelper::frameFileName(pattern, f, offset, name, sizeof name);
    vexo_logDev("Seeking frame:[%d] file:[%s]", f, name);
    // frameFileName leaves an empty name when it cannot build one; such a frame counts as missing
    // and its entry is dropped.
    const bool present = name[0] && isOwnFrameFile(name);
    auto entry = frames.find(f);
    if (present && entry == frames.end()) {
      const unsigned char* b = reinterpret_cast<const unsigned char*>(projectTimeStamp.a);
      vexo_logDev("Adding frame: %d %d %d %d %d", f, b[0], b[1], b[2], b[3]);
      // The record has no stamp for a file it did not know, so the project's stamp is used.
      frames[f] = projectTimeStamp;
      resultsUpToDate = false;
    } else if (!present && entry != frames.end()) {
      vexo_logDev("Removing frame: %d", f);
      frames.erase(entry);
      resultsUpToDate = false;
    }
    if (f == INT32_MAX) break;
  }
}

// ---- TarkuSpecRenderPISSHelper --------------------------------------------------------------

TarkuSpecRenderPISSData* TarkuSpecRenderPISSHelper::retrievePISSData(bool* restored, TarkuProjectSettings* settings,
                                                                     AEGP_TimeStamp stamp,
                                                                     ETarkuActivityEnum activity) {
  if (!settings) {
    vexo_logError("NULL settings. Unable to retrieve render data");
    return nullptr;
  }
  // A failed restore still returns the object; null comes back only for null settings. The caller
  // has to delete the result and must set *restored to false beforehand, since it is written only
  // on success.
  TarkuSpecRenderPISSData* data = new TarkuSpecRenderPISSData(settings, stamp);
  if (data->deserializeFromDisk(activity)) {
    if (restored) *restored = true;
  } else {
    vexo_log("Unable to load the serialized render data from disk.");
  }
  return data;
}

// Turns the bracketed field into a printf conversion as wide as the text between the brackets:
// "shot_[####].png" becomes "shot_%04d.png". On failure a usable out holds the empty string.
bool TarkuSpecRenderPISSHelper::determineFormatString(const char* pattern, char* out, int size) {
  if (!out || size <= 0) return false;
  out[0] = '\0';
  if (!pattern) return false;
  char buffer[1024];
  snprintf(buffer, sizeof buffer, "%s", pattern);
  // The field runs from the first "[" to the last "]", so brackets elsewhere in the path widen it.
  const char* open = strchr(buffer, '[');
  const char* close = strrchr(buffer, ']');
  if (!open || !close || close < open) return false;
  // The text around the field is taken literally: a "%" in a folder name
  // must not act as a conversion.
  long width = close - open - 1;
  std::string format = PlatformUtilities::formatLiteral(buffer, open);
  // Empty brackets have width 0 and give a plain "%d" without padding.
  format += width > 0 ? "%0" + std::to_string(width) + "d" : std::string("%d");
  format += PlatformUtilities::formatLiteral(close + 1, buffer + strlen(buffer));
  if (format.size() + 1 > size_t(size)) return false;
  memcpy(out, format.c_str(), format.size() + 1);
  return true;
}

bool TarkuSpecRenderPISSHelper::frameFileName(const char* pattern, int frame, int offset, char* out, int size) {
  if (!out || size <= 0) return false;
  out[0] = '\0';
  // The host's own reading of the frame field, so that the name found is
  // the name the host wrote.
  std::string name;
  // The sum is formed in 64 bits, so a large frame number plus the offset cannot overflow. Frame 5
  // with offset 10 asks for the name numbered 15.
  if (!pattern || !vexoSequenceFileName(pattern, int64_t(frame) + offset, &name)) return false;
  // A name that does not fit is refused rather than cut, because a cut name could belong to a
  // different file.
  if (name.size() + 1 > size_t(size)) return false;
  memcpy(out, name.c_str(), name.size() + 1);
  return true;
}

// An empty text means no objection: either nothing is at the name or it is a regular file of this
// user.
std::string TarkuSpecRenderPISSHelper::frameNameProblem(const char* name) {
  struct stat st;
  if (!name || !name[0]) return "it has no file name";
  // lstat examines the name itself; stat would follow a link and describe its target, so the link
  // test below could not succeed.
  if (lstat(name, &st) != 0) {
    if (errno == ENOENT) return "";
    return std::string("the name cannot be looked at: ") + strerror(errno);
  }
  if (S_ISLNK(st.st_mode)) return "a link is at that name";
  if (S_ISFIFO(st.st_mode)) return "a FIFO is at that name";
  if (S_ISDIR(st.st_mode)) return "a folder is at that name";
  if (!S_ISREG(st.st_mode)) return "something that is not a regular file is at that name";
  if (st.st_uid != geteuid()) return "another user's file is at that name";
  return "";
}

void TarkuSpecRenderPISSHelper::removeFileFromDisk(const char* pattern, int frame, int offset) {
  char name[1024];
  if (!frameFileName(pattern, frame, offset, name, sizeof name)) return;
  vexo_logDev("Removing file: [%s]", name);
  // Only a frame file of this user's goes: in a folder others can write, a
  // colleague's file, a link or a FIFO at a frame's name is theirs.
  if (VexoSafeFiles::removeOwnFile(name, geteuid())) return;
  // The reason is looked up only after the removal did not succeed. When there was no file at all
  // the text is empty and nothing is logged.
  const std::string problem = frameNameProblem(name);
  if (!problem.empty()) vexo_log("Left what is at the frame's name [%s]: %s", name, problem.c_str());
}

// Both ends are included, and a last frame below the first removes nothing. A frame whose name
// cannot be built is skipped without ending the loop.
void TarkuSpecRenderPISSHelper::removeFilesFromDisk(const char* pattern, int first, int last, int offset) {
  for (int f = first; f <= last; ++f) {
    removeFileFromDisk(pattern, f, offset);
    if (f == INT32_MAX) break;
  }
}
