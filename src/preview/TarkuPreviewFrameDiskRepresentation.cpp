/*
 * Keeps a preview frame in a file of its own, a big-endian header followed by the raw pixel rows,
 * and decides whether such a file still fits the project. updateHeader() has to come first: it
 * sets the expected values and the flag that storing and loading check. Storing writes header and
 * pixels to a temporary file and renames it into place. Loading checks the header, the file size
 * and, if asked, the time stamps before it reads pixels, and deletes files it finds unusable. The
 * members hold the expected values but also receive what was read, so stamp, date and row bytes
 * can change during a load. Other methods do the header work on a FILE* the caller has opened.
 */
#include "TarkuPreviewFrameDiskRepresentation.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "VexoPlugin.h"
#include "Vexo_Logging.h"

namespace {

// Stores the low n bytes of v with the most significant first, filling from the end: 258 in 4
// bytes becomes 00 00 01 02. Higher bytes of v are dropped.
void putBE(unsigned char* p, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<unsigned char>(v & 0xff);
    v >>= 8;
  }
}

// The reverse of putBE(): 00 00 01 02 gives 258. The result is unsigned, so callers cast it to the
// field's width to get the sign back: FF FF FF FF cast to int32_t is -1.
uint64_t getBE(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Writes all n bytes at offset; the bytes written (fewer on a short write),
// -1 when the first call fails.
long writeAt(int fd, const void* data, long n, off_t offset) {
  // Counts progress over several calls, because pwrite may take fewer bytes than it is given. An
  // interrupted call is simply repeated.
  long done = 0;
  while (done < n) {
    ssize_t w = pwrite(fd, static_cast<const char*>(data) + done, size_t(n - done), offset + done);
    if (w < 0 && errno == EINTR) continue;
    // An error after some progress returns the partial count, not -1, so callers must compare the
    // result with the size they wanted.
    if (w < 0) return done > 0 ? done : -1;
    if (w == 0) break;
    done += w;
  }
  return done;
}

// Reads up to n bytes at offset; the bytes read, -1 when the first call
// fails.
long readAt(int fd, void* data, long n, off_t offset) {
  // Same scheme as writeAt(): interrupted calls are repeated and an error after some progress
  // gives the partial count.
  long done = 0;
  while (done < n) {
    ssize_t r = pread(fd, static_cast<char*>(data) + done, size_t(n - done), offset + done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return done > 0 ? done : -1;
    // Zero means the end of the file, so the result is then smaller than n.
    if (r == 0) break;
    done += r;
  }
  return done;
}

// Large frame files should not crowd the system's file cache.
void dropFromCache(int fd) { posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }

// Four channels of 1, 2 or 4 bytes each. An unknown type gives 0, which load() uses to refuse the
// file.
int bytesPerPixel(int32_t worldType) {
  switch (worldType) {
    case AEGP_WorldType_8: return 4;
    case AEGP_WorldType_16: return 8;
    case AEGP_WorldType_32: return 16;
    default: return 0;
  }
}

// One slice of the encoded header and the message to log when writing it fails. The offsets and
// sizes must agree with encodeHeader(), which fills the bytes, and with checkHeader(), which reads
// them by fixed offsets.
struct Field {
  int offset;
  int size;
  const char* writeError;
};

// The header fields in file order.
const Field kFields[] = {
    {0, 4, "Unable to write the major version to the header"},
    {4, 4, "Unable to write the minor version to the header"},
    {8, 4, "Unable to write the frameIndex to the header"},
    {12, 4, "Unable to write the timestamp to the header"},
    {16, 8, "Unable to write the prject timestamp to the header"},
    {24, 2, "Unable to write the downSampleFactor (x) to the header"},
    {26, 2, "Unable to write the downSampleFactor (y) to the header"},
    {28, 4, "Unable to write the worldType (project color depth) to the header"},
    {32, 4, "Unable to write the width to the header"},
    {36, 4, "Unable to write the height to the header"},
    {40, 4, "Unable to write the duration value to the frame"},
    {44, 4, "Unable to write the duration scale to the frame"},
    {48, 4, "Unable to write the rowBytes to the frame"},
};

// Goes through unsigned char so that a high byte such as FF is logged as 255, not as -1 where char
// is signed.
int stampByte(const AEGP_TimeStamp& s, int i) { return static_cast<unsigned char>(s.a[i]); }

}  // namespace

// Keeps its own copy of the path, freed in the destructor. A null path is logged and leaves m_path
// null, which storing and loading answer with an error. Until updateHeader() runs, the object
// counts as not initialized.
TarkuPreviewFrameDiskRepresentation::TarkuPreviewFrameDiskRepresentation(const char* path)
    : m_item(nullptr),
      m_path(nullptr),
      m_timeStamp(),
      m_downsample{0, 0},
      m_worldType(0),
      m_frameStartTime{0, 0},
      m_frameDuration{0, 0},
      m_modificationDate(0),
      m_rowBytes(0),
      m_width(0),
      m_height(0),
      m_frameIndex(0),
      m_majorVersion(0),
      m_minorVersion(0),
      m_initialized(false) {
  memset(&m_timeStamp, 0, sizeof m_timeStamp);
  if (!path)
    vexo_logError("NULL PATH passed to constructor for TarkuPreviewFrameDiskRepresentation");
  else
    m_path = strdup(path);
}

TarkuPreviewFrameDiskRepresentation::~TarkuPreviewFrameDiskRepresentation() { free(m_path); }

// Sets the values that files are written with and checked against. A null timeStamp, downsample or
// frameDuration keeps the earlier value, and the object counts as initialized all the same.
void TarkuPreviewFrameDiskRepresentation::updateHeader(AEGP_ItemH item, const AEGP_TimeStamp* timeStamp,
                                                       uint64_t modificationDate,
                                                       const AEGP_DownsampleFactor* downsample, int32_t worldType,
                                                       int32_t width, int32_t height, int32_t frameIndex,
                                                       const A_Time* frameDuration, int32_t rowBytes) {
  m_item = item;
  if (timeStamp) m_timeStamp = *timeStamp;
  m_modificationDate = modificationDate;
  if (downsample) m_downsample = *downsample;
  m_worldType = worldType;
  m_width = width;
  m_height = height;
  m_frameIndex = frameIndex;
  if (frameDuration) m_frameDuration = *frameDuration;
  // The start time shares the scale of the duration: for a duration of 1001/30000, frame 3 starts
  // at 3003/30000.
  m_frameStartTime.value = m_frameDuration.value * frameIndex;
  m_frameStartTime.scale = m_frameDuration.scale;
  m_rowBytes = rowBytes;
  m_initialized = true;
}

int TarkuPreviewFrameDiskRepresentation::logHeader() {
  if (!m_initialized) {
    vexo_logError("Preview Frame Disk Rep Header is not yet setup/initialized");
    return 2;
  }
  vexo_logDev(
      "+++ HEADER +++ MAJOR=[%d] MINOR=[%d] FrameIndex:[%d] Timestamp:([%d][%d][%d][%d]) DSF:([%d][%d]) "
      "WorldType:[%d] Width=[%d] Height=[%d] FrameDur=([%d][%d]) RowBytes=(%d)+++ HEADER +++",
      m_majorVersion, m_minorVersion, m_frameIndex, stampByte(m_timeStamp, 0), stampByte(m_timeStamp, 1),
      stampByte(m_timeStamp, 2), stampByte(m_timeStamp, 3), m_downsample.xS, m_downsample.yS, m_worldType, m_width,
      m_height, m_frameDuration.value, int(m_frameDuration.scale), m_rowBytes);
  return 0;
}

// The result of unlink is not looked at, so a file that is already gone causes no error.
void TarkuPreviewFrameDiskRepresentation::deleteFile() {
  if (m_path) unlink(m_path);
}

// Fills the whole header from the members, after setting the version members to the current
// constants. The layout is the one described by kFields.
void TarkuPreviewFrameDiskRepresentation::encodeHeader(unsigned char* header) {
  m_majorVersion = kMajorVersion;
  m_minorVersion = kMinorVersion;
  putBE(header + 0, uint32_t(m_majorVersion), 4);
  putBE(header + 4, uint32_t(m_minorVersion), 4);
  putBE(header + 8, uint32_t(m_frameIndex), 4);
  // The stamp is copied as four plain bytes, with no byte order applied.
  memcpy(header + 12, m_timeStamp.a, 4);
  putBE(header + 16, m_modificationDate, 8);
  putBE(header + 24, uint16_t(m_downsample.xS), 2);
  putBE(header + 26, uint16_t(m_downsample.yS), 2);
  putBE(header + 28, uint32_t(m_worldType), 4);
  putBE(header + 32, uint32_t(m_width), 4);
  putBE(header + 36, uint32_t(m_height), 4);
  putBE(header + 40, uint32_t(m_frameDuration.value), 4);
  putBE(header + 44, uint32_t(m_frameDuration.scale), 4);
  putBE(header + 48, uint32_t(m_rowBytes), 4);
}

// The header values the caller of checkHeader() still needs. The remaining fields are compared
// there and not passed on.
struct TarkuPreviewFrameDiskRepresentation::FileHeader {
  AEGP_TimeStamp stamp;
  uint64_t date;
  int32_t worldType, width, height, rowBytes;
};

// Decodes the header and compares it with the members. The result is 0 for a match, 11 for a
// mismatch, and 2 or 10 for a header that is too short. Stamp, date and row bytes are only handed
// out, for the caller to judge.
int TarkuPreviewFrameDiskRepresentation::checkHeader(const unsigned char* header, long got, FileHeader* out) {
  if (got < kHeaderSize) {
    // The date occupies bytes 16 to 23, so a file that ends inside it, say after 20 bytes, gets
    // its own message and result 2. Other short lengths give 10.
    if (got >= 16 && got < 24) {
      vexo_logError("Unable to read the project modification date from the header of %s", m_path ? m_path : "");
      return 2;
    }
    // A failed read arrives as -1 and is logged as 0 bytes.
    vexo_logError("Unable to read the header of %s (%d bytes)", m_path ? m_path : "", int(got < 0 ? 0 : got));
    return 10;
  }
  const int32_t major = int32_t(getBE(header + 0, 4));
  const int32_t minor = int32_t(getBE(header + 4, 4));
  const int32_t frameIndex = int32_t(getBE(header + 8, 4));
  memcpy(out->stamp.a, header + 12, 4);
  out->date = getBE(header + 16, 8);
  const int16_t dsx = int16_t(getBE(header + 24, 2));
  const int16_t dsy = int16_t(getBE(header + 26, 2));
  out->worldType = int32_t(getBE(header + 28, 4));
  out->width = int32_t(getBE(header + 32, 4));
  out->height = int32_t(getBE(header + 36, 4));
  const int32_t durValue = int32_t(getBE(header + 40, 4));
  const uint32_t durScale = uint32_t(getBE(header + 44, 4));
  out->rowBytes = int32_t(getBE(header + 48, 4));

  if (major != kMajorVersion) {
    vexo_logError("Header mismatch. MAJOR %d in the file does not match expected value of: %d", major, kMajorVersion);
    return 11;
  }
  if (minor != kMinorVersion) {
    vexo_logError("Header mismatch. MINOR %d in the file does not match expected value of: %d", minor, kMinorVersion);
    return 11;
  }
  // Taken over as soon as the versions match, so they stay set even if a later field is refused.
  m_majorVersion = major;
  m_minorVersion = minor;
  if (frameIndex != m_frameIndex) {
    vexo_logError("Mismatched frameIndex. Project:(%d) File:(%d). Discarding this file.", m_frameIndex, frameIndex);
    return 11;
  }
  if (dsx != m_downsample.xS || dsy != m_downsample.yS) {
    vexo_logError("Mismatched downsample factors Project:(%d %d) File:(%d %d). Discarding this file.",
                  m_downsample.xS, m_downsample.yS, dsx, dsy);
    return 11;
  }
  if (out->worldType != m_worldType) {
    vexo_logError("Mismatched worldType. Project:(%d) File:(%d). Discarding this file.", m_worldType, out->worldType);
    return 11;
  }
  if (out->width != m_width) {
    vexo_logError("Mismatched width. Project:(%d) File:(%d). Discarding this file.", m_width, out->width);
    return 11;
  }
  if (out->height != m_height) {
    vexo_logError("Mismatched height. Project:(%d) File:(%d). Discarding this file.", m_height, out->height);
    return 11;
  }
  // Value and scale are compared separately, so 1/25 and 2/50 count as different although they are
  // the same length of time.
  if (durValue != m_frameDuration.value || durScale != m_frameDuration.scale) {
    vexo_logError("Mismatched frame duration. Project:(%d %d) File:(%d %d). Discarding this file.",
                  m_frameDuration.value, int(m_frameDuration.scale), durValue, int(durScale));
    return 11;
  }
  return 0;
}

// Returns 0 if the cached frame may still be used and 13 if not. The stamps are compared first,
// then the host is asked whether the item changed during this frame since the file's stamp. Only
// if it says so do the modification dates decide.
int TarkuPreviewFrameDiskRepresentation::checkTimeStamps(const AEGP_TimeStamp& expectedStamp, uint64_t expectedDate,
                                                         const AEGP_TimeStamp& fileStamp, uint64_t fileDate) {
  const char* path = m_path ? m_path : "";
  if (PlatformUtilities::compareAETimeStamp(&expectedStamp, &fileStamp) == 1) {
    vexo_logError(
        "Data in the cache is newer than the project and is therefore invalid for:%s. Project "
        "timestamp:[%d][%d][%d][%d]  Cache timestamp:[%d][%d][%d][%d] ",
        path, stampByte(expectedStamp, 0), stampByte(expectedStamp, 1), stampByte(expectedStamp, 2),
        stampByte(expectedStamp, 3), stampByte(fileStamp, 0), stampByte(fileStamp, 1), stampByte(fileStamp, 2),
        stampByte(fileStamp, 3));
    return 13;
  }
  // Both start at the pessimistic value: if the host is not asked, err remains an error and the
  // frame is refused.
  A_Boolean changed = 1;
  const long long start = (long long)m_frameDuration.value * (long long)m_frameIndex;
  A_Err err = A_Err_GENERIC;
  // The product is formed in 64 bits because the time value passed to the host has only 32. A
  // duration value of 1001 at frame 3000000 gives 3003000000, above 2147483647, so the host is not
  // asked and the result is 13.
  if (start >= INT32_MIN && start <= INT32_MAX && plugin) {
    A_Time startTime = {int32_t(start), m_frameDuration.scale};
    err = plugin->getSuiteHandler()->RenderSuite2()->AEGP_HasItemChangedSinceTimestamp(m_item, &startTime,
                                                                                        &m_frameDuration, &fileStamp,
                                                                                        &changed);
  }
  if (err != A_Err_NONE) {
    vexo_log("Outdated data in the file: %s", path);
    return 13;
  }
  if (!changed) {
    vexo_log("Header data on disk is up to date for frame: %d in the file: %s", m_frameIndex, path);
    return 0;
  }
  vexo_log("Possibly Outdated data in the file: %s", path);
  // A date of 0 means unknown. Two unknown dates would compare as equal, so they are refused
  // before the comparison below.
  if (expectedDate == 0 || fileDate == 0) {
    vexo_log(
        "loadFrameFromMacDisk. Either the project was not saved now or when the cache was created. Unable to "
        "verify data is up to date in the file: %s",
        path);
    return 13;
  }
  // Equal known dates accept the frame even though the host reported a change.
  return expectedDate == fileDate ? 0 : 13;
}

// Overwrites count bytes at offset and puts the stream back where it was, so callers can go on
// reading or writing from there.
bool TarkuPreviewFrameDiskRepresentation::rewriteAt(FILE* f, const unsigned char* bytes, long offset, long count) {
  const long position = ftell(f);
  if (position < 0) return false;
  // The flush pushes the bytes out of the stream's buffer, so that a write error shows here and
  // not in some later call.
  bool ok = fseek(f, offset, SEEK_SET) == 0 && fwrite(bytes, 1, size_t(count), f) == size_t(count) && fflush(f) == 0;
  // The seek stands before ok so that the position is restored after a failed write too.
  return fseek(f, position, SEEK_SET) == 0 && ok;
}

// Writes at the stream's current position, unlike overrideHeaderOnDisk(), which goes to the start
// of the file and returns.
int TarkuPreviewFrameDiskRepresentation::writeHeader(FILE* f) {
  if (!m_initialized) {
    vexo_logError("Preview Frame Disk Rep Header is not yet setup/initialized");
    return 2;
  }
  unsigned char header[kHeaderSize];
  encodeHeader(header);
  // Written field by field so that the message can name the field that failed. A null stream fails
  // at the first one.
  for (const Field& field : kFields) {
    if (!f || fwrite(header + field.offset, 1, size_t(field.size), f) != size_t(field.size)) {
      vexo_logError("%s", field.writeError);
      return 2;
    }
  }
  return 0;
}

// Reads from the current position and takes over stamp, date and row bytes only when the other
// fields match. On an error those three keep their expected values.
int TarkuPreviewFrameDiskRepresentation::readHeader(FILE* f) {
  if (!m_initialized) {
    vexo_logError("Preview Frame Disk Rep Header is not yet setup/initialized");
    return 10;
  }
  unsigned char header[kHeaderSize];
  const long got = f ? long(fread(header, 1, kHeaderSize, f)) : 0;
  FileHeader h;
  int rc = checkHeader(header, got, &h);
  // Callers of this method get 10 for each kind of short header; the separate result 2 is kept for
  // load().
  if (rc == 2) rc = 10;
  if (rc != 0) return rc;
  m_timeStamp = h.stamp;
  m_modificationDate = h.date;
  m_rowBytes = h.rowBytes;
  return 0;
}

int TarkuPreviewFrameDiskRepresentation::validateHeader(FILE* f) {
  // Saved first, because readHeader() replaces these members with the file's values.
  const AEGP_TimeStamp expectedStamp = m_timeStamp;
  const uint64_t expectedDate = m_modificationDate;
  int rc = readHeader(f);
  if (rc != 0) return rc;
  rc = checkTimeStamps(expectedStamp, expectedDate, m_timeStamp, m_modificationDate);
  // A usable frame gets the project's stamp and date back in the members. After a stale one they
  // keep the file's values. The file itself is not changed here.
  if (rc == 0) {
    m_timeStamp = expectedStamp;
    m_modificationDate = expectedDate;
  }
  return rc;
}

// Rewrites bytes 12 to 23 in one go: the stamp at 12 and the date at 16, which lie next to each
// other in the header.
int TarkuPreviewFrameDiskRepresentation::updateHeaderTimeStampOnDisk(FILE* f) {
  unsigned char bytes[12];
  memcpy(bytes, m_timeStamp.a, 4);
  putBE(bytes + 4, m_modificationDate, 8);
  if (!f || !rewriteAt(f, bytes, 12, 12)) {
    vexo_logError("Unable to write the timestamp to the header");
    return 2;
  }
  return 0;
}

// Replaces the whole header at the start of the file with the current members and leaves the
// stream position as it was.
int TarkuPreviewFrameDiskRepresentation::overrideHeaderOnDisk(FILE* f) {
  if (!m_initialized) {
    vexo_logError("Preview Frame Disk Rep Header is not yet setup/initialized");
    return 2;
  }
  unsigned char header[kHeaderSize];
  encodeHeader(header);
  if (!f || !rewriteAt(f, header, 0, kHeaderSize)) {
    vexo_logError("Unable to write the major version to the header");
    return 2;
  }
  return 0;
}

// Returns 0 once the frame stands under its name, 1 for path or file errors, 2 for header errors
// and 3 if the pixels were written only in part. On failure a file already at that path is left as
// it was.
int TarkuPreviewFrameDiskRepresentation::storeFrameToDisk(const void* data, long size) {
  if (!m_path) {
    vexo_logError("NULL raw file name");
    return 1;
  }
  // The frame appears under its name only once it is complete.
  std::string temp = std::string(m_path) + ".tmpXXXXXX";
  // mkstemp fills in the X characters with a unique name and creates the file. It lies in the same
  // directory as the target, which lets the rename below replace the old file in one step.
  int fd = mkstemp(&temp[0]);
  if (fd < 0) {
    vexo_logError("Unable to store the raw file: %s", m_path);
    return 1;
  }
  // For errors while fd is still open: closes it and removes the temporary file, then passes the
  // result through.
  auto fail = [&](int result) {
    close(fd);
    unlink(temp.c_str());
    return result;
  };
  if (!m_initialized) {
    vexo_logError("Preview Frame Disk Rep Header is not yet setup/initialized");
    return fail(2);
  }
  unsigned char header[kHeaderSize];
  encodeHeader(header);
  for (const Field& f : kFields) {
    if (writeAt(fd, header + f.offset, f.size, f.offset) != f.size) {
      vexo_logError("%s", f.writeError);
      return fail(2);
    }
  }
  // A size of zero or less writes no pixels and leaves a file with just the header.
  const long written = size > 0 ? writeAt(fd, data, size, kHeaderSize) : 0;
  if (written < 0) {
    vexo_logError("Unable to write to fork for %s <%d>", m_path, errno);
    return fail(1);
  }
  if (written < size) {
    vexo_logError("Cannot write ALL the raw file data:%s Only: %d", m_path, int(written));
    return fail(3);
  }
  dropFromCache(fd);
  // close can report a write error that came late, so it is checked before the rename gives the
  // file its name. The descriptor is given up even if close fails, which is why fail() is not used
  // here.
  if (close(fd) != 0 || rename(temp.c_str(), m_path) != 0) {
    vexo_logError("Unable to store the raw file: %s", m_path);
    unlink(temp.c_str());
    return 1;
  }
  vexo_logDev("ALL DONE");
  return 0;
}

// Runs the checks of load() without reading pixels. The argument is ignored and the stamps are
// checked in each case, so a stale or damaged file is deleted here too.
int TarkuPreviewFrameDiskRepresentation::checkFrameOnDisk(bool) { return load(nullptr, 0, 0, true, true); }

int TarkuPreviewFrameDiskRepresentation::loadFrameFromDisk(void* buffer, long destRowBytes, long size,
                                                           bool checkTimeStamps) {
  return load(buffer, destRowBytes, size, false, checkTimeStamps);
}

// Results are 0 for success, 2, 10 or 11 for an unusable header or file, 12 for trouble with the
// pixels and 13 for stale data. Files that fail a check are deleted, while a bad buffer from the
// caller leaves the file in place.
int TarkuPreviewFrameDiskRepresentation::load(void* buffer, long destRowBytes, long size, bool checkOnly,
                                              bool withStampChecks) {
  if (!m_path) {
    vexo_logError("NULL raw file name");
    return 10;
  }
  // Opened for writing as well, because the stamps may be rewritten below. O_NOFOLLOW makes the
  // open fail if the path ends in a symbolic link.
  int fd = open(m_path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // A frame not cached yet is a normal case and goes to the plain log; other failures are logged
    // as errors. Both give 10.
    if (errno == ENOENT) {
      vexo_log("Unable to load (fsref) for %s <%d>", m_path, errno);
      return 10;
    }
    vexo_logError("Unable to open fork for <%s> <%d>", m_path, errno);
    return 10;
  }
  // Deletes the file as well as closing it, so a later load finds no file instead of failing on
  // the same one again.
  auto discard = [&](int result) {
    close(fd);
    deleteFile();
    return result;
  };
  // Kept aside because the members take the file's values further down, before the stamps are
  // compared.
  const AEGP_TimeStamp expectedStamp = m_timeStamp;
  const uint64_t expectedDate = m_modificationDate;
  if (!m_initialized) {
    vexo_logError("Preview Frame Disk Rep Header is not yet setup/initialized");
    return discard(10);
  }

  unsigned char header[kHeaderSize];
  FileHeader h;
  // readAt() runs as an argument, so the buffer is filled before checkHeader() looks at it.
  const int headerResult = checkHeader(header, readAt(fd, header, kHeaderSize, 0), &h);
  if (headerResult != 0) return discard(headerResult);
  const int32_t rowBytes = h.rowBytes, height = h.height, width = h.width, worldType = h.worldType;
  const AEGP_TimeStamp fileStamp = h.stamp;
  const uint64_t fileDate = h.date;
  // The pixels must be exactly what the header announces: rows of at least
  // one pixel each, and nothing missing or left over.
  struct stat st;
  // Worked out in 64 bits. For 1920 by 1080 at 8 bits per channel, a row needs 4 * 1920 = 7680
  // bytes; with rowBytes of 7680 the pixels take 8294400 bytes after the header. Longer, padded
  // rows are accepted, and minRow is 0 for an unknown world type or a zero width.
  const long long pixelBytes = (long long)rowBytes * (long long)height;
  const long long minRow = (long long)bytesPerPixel(worldType) * (long long)width;
  if (fstat(fd, &st) != 0 || height < 0 || width < 0 || rowBytes < minRow || minRow == 0 ||
      (long long)st.st_size != kHeaderSize + pixelBytes) {
    vexo_logError("Mismatched file size. The header of %s announces %d rows of %d bytes; the file holds %lld bytes. "
                  "Discarding this file.",
                  m_path, height, rowBytes, (long long)st.st_size);
    return discard(11);
  }
  // From here the members describe the file. If the stamps turn out stale they stay that way; if
  // the frame is accepted, the project's values return below.
  m_timeStamp = fileStamp;
  m_modificationDate = fileDate;
  m_rowBytes = rowBytes;
  logHeader();

  if (withStampChecks) {
    const int stale = checkTimeStamps(expectedStamp, expectedDate, fileStamp, fileDate);
    if (stale != 0) return discard(stale);
    // The frame was accepted although its stamps differ, so the project's stamps are written into
    // the file and the next check compares against these.
    if (memcmp(expectedStamp.a, fileStamp.a, 4) != 0 || expectedDate != fileDate) {
      m_timeStamp = expectedStamp;
      m_modificationDate = expectedDate;
      unsigned char stamp[12];
      memcpy(stamp, expectedStamp.a, 4);
      putBE(stamp + 4, expectedDate, 8);
      // If either write falls short the header may be half updated, so the file is dropped instead
      // of kept with mixed stamps.
      if (writeAt(fd, stamp, 4, 12) != 4 || writeAt(fd, stamp + 4, 8, 16) != 8) {
        vexo_logError("Unable to set original position in cache file %s err = %d", m_path, errno);
        return discard(13);
      }
    }
  }
  if (checkOnly) {
    close(fd);
    return 0;
  }

  vexo_logDev("Reading DATA");
  // This is the caller's mistake and says nothing about the file, so the file is closed but not
  // deleted.
  if (!buffer || destRowBytes < 1 || size < 0) {
    vexo_logError("No buffer to read the raw file data of %s into", m_path);
    close(fd);
    return 12;
  }
  // With equal row lengths the rows lie the same way in both places and one read is enough. A size
  // smaller than the pixel data is allowed and reads just the first part.
  if (destRowBytes == rowBytes) {
    // The caller's size is what it wants; the file holds no more than its
    // rows.
    if (size > pixelBytes) {
      vexo_logError("Cannot read ALL the raw file data:%s Only: %d", m_path, int(pixelBytes));
      close(fd);
      return 12;
    }
    const long r = readAt(fd, buffer, size, kHeaderSize);
    if (r < 0) {
      vexo_logError("Unable to read the raw file data of %s <%d>", m_path, errno);
      close(fd);
      return 12;
    }
    // The size was checked against the file above, so a short read means the file no longer holds
    // what was measured, and it is discarded.
    if (r < size) {
      vexo_logError("Cannot read ALL the raw file data:%s Only: %d", m_path, int(r));
      return discard(12);
    }
  } else {
    // Copies the shorter of the two row lengths. With 7680 bytes per row in the file and 8000 in
    // the buffer, 7680 are read and the last 320 of each buffer row stay untouched.
    const long n = destRowBytes < rowBytes ? destRowBytes : rowBytes;
    // The last row needs only n bytes, not a full stride: 1080 rows at 8000 with n of 7680 need
    // 8000 * 1079 + 7680 = 8639680 bytes.
    if (height > 0 && (long long)destRowBytes * (height - 1) + n > size) {
      vexo_logError("The buffer of %d bytes cannot hold %d rows of %d bytes", int(size), height, int(destRowBytes));
      close(fd);
      return 12;
    }
    // The buffer advances by destRowBytes and the file by rowBytes, so padding on either side is
    // skipped.
    for (int32_t y = 0; y < height; ++y) {
      const long r = readAt(fd, static_cast<char*>(buffer) + (long long)y * destRowBytes, n,
                            kHeaderSize + (off_t)y * rowBytes);
      if (r < 0) {
        vexo_logError("Unable to read the raw file data of %s <%d>", m_path, errno);
        close(fd);
        return 12;
      }
      if (r < n) {
        vexo_logError("Cannot read ALL the raw file data:%s Only: %d", m_path, int(r));
        return discard(12);
      }
    }
  }
  dropFromCache(fd);
  close(fd);
  vexo_logDev("ALL DONE");
  return 0;
}
