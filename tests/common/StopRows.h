// What the stop tests read of a stopped job: the files of a folder with
// their bytes and times, the requests each background instance took after
// the job's last Cleanup, and whether a thread of the host waits on a lock.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <sstream>
#include <string>

#include "TestFiles.h"

namespace stoprows {

struct FileState {
  std::string bytes;
  long long size = -1;
  long long mtimeNs = -1;
  bool operator==(const FileState& o) const { return bytes == o.bytes && size == o.size && mtimeNs == o.mtimeNs; }
  bool operator!=(const FileState& o) const { return !(*this == o); }
};

// Every file of folder by name: its bytes, size and modification time.
inline std::map<std::string, FileState> folderState(const std::string& folder) {
  std::map<std::string, FileState> files;
  for (const std::string& name : testhome::listFolder(folder)) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    FileState f;
    f.bytes = testhome::readFile(path);
    f.size = (long long)st.st_size;
    f.mtimeNs = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    files[name] = f;
  }
  return files;
}

// "name bytes mtime-seconds, …" for the report.
inline std::string describe(const std::map<std::string, FileState>& files) {
  std::ostringstream out;
  for (const auto& f : files) {
    if (out.tellp() > 0) out << ", ";
    out << f.first << " " << f.second.size << " B @" << f.second.mtimeNs / 1000000000LL;
  }
  return files.empty() ? "(none)" : out.str();
}

// The requests (item, frame-render set-up, frame, encoder set-up, frame to
// encode) a background instance's log shows after the last Cleanup it
// took; -1 when it took no Cleanup.
inline int requestsAfterLastCleanup(const std::string& bgLog) {
  const std::string cleanup = "Vexo_BackgroundPlugin::notify(3) called.";
  const size_t at = bgLog.rfind(cleanup);
  if (at == std::string::npos) return -1;
  int n = 0;
  for (const char* type : {"notify(1) ", "notify(18) ", "notify(19) ", "notify(20) ", "notify(21) "}) {
    const std::string line = std::string("Vexo_BackgroundPlugin::") + type;
    for (size_t p = bgLog.find(line, at); p != std::string::npos; p = bgLog.find(line, p + 1)) ++n;
  }
  return n;
}

// Whether thread tid of process pid is in a futex wait (a lock or a
// condition), read from /proc: the stop that waits for a send under way.
inline bool threadWaitsInFutex(pid_t pid, pid_t tid) {
  const std::string syscall =
      testhome::readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
  return syscall.compare(0, 4, "202 ") == 0;
}

// The count of what in text from offset from.
inline size_t countFrom(const std::string& text, const std::string& what, size_t from = 0) {
  size_t n = 0;
  for (size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace stoprows
