// Writes one zip archive from files and folders on disk through minizip.
//
// Every entry is deflated at zlib's default level and carries its file's
// modification time. Entries are named relative to a base folder.
//
// Failures are reported: opening the archive, opening or writing an entry,
// reading a file and closing the archive each mark the builder as failed
// (failed(), error()), and closeFile() says whether the archive was
// finished. A caller that needs a complete archive checks both.
#pragma once

#include <string>

struct tm_zip_s;

class ZipBuilder {
 public:
  // Opens the archive at path: with append, minizip's "create after" mode
  // (an archive placed after the file's existing content), else a new file
  // that replaces one of the same name. Without a path (null or empty) no
  // archive is opened.
  ZipBuilder(const char* path, bool append);
  virtual ~ZipBuilder();
  ZipBuilder(const ZipBuilder&) = delete;
  ZipBuilder& operator=(const ZipBuilder&) = delete;

  // True while an archive is open.
  bool isOpen() const { return m_zip != nullptr; }

  // Closes the archive and forgets it. True when the archive was written
  // completely: it was open, no failure was met before and the close
  // succeeded. Nothing open: false (true only when nothing ever failed and
  // no archive was asked for).
  bool closeFile();

  // Adds the files of a folder, and with recurse those of its sub-folders
  // (hidden folders are not entered; hidden files are added), each named
  // relative to base. False when folder is absent or empty, or when an
  // entry below it failed. A folder that cannot be listed adds nothing and
  // is not a failure.
  bool addFolderToZip(const char* folder, bool recurse, const char* base);

  // Adds one file as one entry named relative to base (the text of the
  // path behind the first occurrence of base, less the separator after
  // it), or without a base behind the path's first "/". False when the file
  // cannot be read, the base does not occur in the path, no archive is
  // open, or the entry could not be written.
  bool addFileToZip(const char* path, const char* base);

  // Replaces every "\" by "/", in place; null is left alone.
  static void swapInUnixPathSeparators(char* text);

  // Fills time from the file's modification time in local time (the epoch
  // when the file's status cannot be read; a trailing "/" is ignored).
  // True when the status could be read. dosDate is left untouched.
  static bool getFileTime(const char* path, tm_zip_s* time, unsigned long* dosDate);

  // True once anything failed; error() describes the first failure.
  bool failed() const { return m_failed; }
  const std::string& error() const { return m_error; }

 private:
  void fail(const std::string& what);

  void* m_zip;  // minizip's zipFile
  bool m_failed;
  bool m_wasAsked;
  std::string m_error;
};
