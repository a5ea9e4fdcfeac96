#include "Vexo_ProjectCopyBeside.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "PlatformUtilities.h"
#include "VexoLocalEvents.h"
#include "VexoPlugin.h"
#include "VexoSafeFiles.h"
#include "Vexo_RTFMLeftovers.h"
#include "Vexo_EventHistory.h"
#include "Vexo_Logging.h"

namespace {

const char kCopySuffix[] = ".bak";
const char kFolderInfix[] = ".ambrel-";

// The descriptors of removed copy folders whose paths the instances were
// handed. An instance may still be carrying out a request through such a
// path ("/proc/<pid>/fd/<n>/...") when the job ends: the Cleanup has no
// answer, so the job cannot wait for it. Were the descriptor closed, the
// next folder or file this process opens could take the number <n>, and
// that request would reach it. So the number stays taken, by the removed
// folder, where nothing can be made any more. Only the oldest of more than
// kRetiredKept goes: an instance works through its requests one at a time,
// and every later job waits for the instances' answers, so no request
// outlives that many jobs.
constexpr size_t kRetiredKept = 64;

std::mutex& retiredLock() {
  static std::mutex* lock = new std::mutex();  // lives to the end of the process
  return *lock;
}

std::deque<int>& retiredFolders() {
  static std::deque<int>* held = new std::deque<int>();  // lives to the end of the process
  return *held;
}

void retireFolderDescriptor(int fd) {
  if (fd < 0) return;
  int oldest = -1;
  {
    std::lock_guard<std::mutex> hold(retiredLock());
    std::deque<int>& held = retiredFolders();
    held.push_back(fd);
    if (held.size() > kRetiredKept) {
      oldest = held.front();
      held.pop_front();
    }
  }
  if (oldest >= 0) close(oldest);
}

// Once per process: a notice and a warning row in the event history.
void tellOnce(const std::string& copy) {
  static std::atomic<bool> told(false);
  vexo_logWarning("The private temporary folder cannot be used; the project copy is %s", copy.c_str());
  if (told.exchange(true) || !plugin) return;
  const char text[] =
      "Ambrel Pro cannot use your private temporary folder. The copies of the project that previews and renders "
      "work on are written into a private folder beside the project and removed when the job ends.";
  plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(2, text, nullptr, 0));
  plugin->addEventHistory(EVENT_HISTORY_WARNING, "Temporary Folder", text);
}

// True while path still leads to the folder that was made (st).
bool isMadeFolder(const std::string& path, const struct stat& made) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         st.st_dev == made.st_dev && st.st_ino == made.st_ino;
}

// The copies a job and its instances put in the folder: "<project>.bak",
// the preview instances' "<project>.bak.<n>.aep", and the speculative
// render instances' "<project>.bak_AProSRB.aep" and "…_AProSRE.aep", each
// also with "-pR" (the copy saved before it is rewritten).
bool isCopyName(const std::string& entry, const std::string& copy) {
  if (entry == copy) return true;
  for (const char* instance : {"_AProSRB.aep", "_AProSRE.aep"})
    for (const char* saved : {"", "-pR"})
      if (entry == copy + instance + saved) return true;
  const std::string tail = ".aep";
  if (entry.size() <= copy.size() + 1 + tail.size() || entry.compare(0, copy.size(), copy) != 0 ||
      entry[copy.size()] != '.' || entry.compare(entry.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const size_t from = copy.size() + 1, to = entry.size() - tail.size();
  return entry.find_first_not_of("0123456789", from) == to;
}

// True when the open folder holds nothing.
bool isEmptyFolder(int fd) {
  const int listing = dup(fd);
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) close(listing);
    return false;
  }
  rewinddir(dir);
  bool empty = true;
  while (struct dirent* e = readdir(dir))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) empty = false;
  closedir(dir);
  return empty;
}

}  // namespace

std::string Vexo_ProjectCopyBeside::copyName(const std::string& projectFileName) {
  return projectFileName + kCopySuffix;
}

bool Vexo_ProjectCopyBeside::isCopyBesideProject(const std::string& posix) {
  const size_t n = sizeof kCopySuffix - 1;
  return posix.size() > n && posix.compare(posix.size() - n, n, kCopySuffix) == 0;
}

bool Vexo_ProjectCopyBeside::isThroughHeldFolder(const std::string& posix) {
  // "/proc/<digits>/fd/<digits>/"
  const std::string proc = "/proc/";
  if (posix.compare(0, proc.size(), proc) != 0) return false;
  size_t at = proc.size();
  const size_t pidEnd = posix.find_first_not_of("0123456789", at);
  if (pidEnd == std::string::npos || pidEnd == at || posix.compare(pidEnd, 4, "/fd/") != 0) return false;
  at = pidEnd + 4;
  const size_t fdEnd = posix.find_first_not_of("0123456789", at);
  return fdEnd != std::string::npos && fdEnd != at && posix[fdEnd] == '/';
}

bool Vexo_ProjectCopyBeside::heldFolderIsMade() const {
  struct stat st;
  return m_folderFd >= 0 && fstat(m_folderFd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0 && st.st_dev == m_made.st_dev && st.st_ino == m_made.st_ino;
}

bool Vexo_ProjectCopyBeside::make(const std::string& projectHfs, std::string* copyHfs) {
  copyHfs->clear();
  char projectPosix[1024] = {0};
  if (PlatformUtilities::CFMToPosix(projectHfs.c_str(), projectPosix, sizeof projectPosix) != 0 ||
      !projectPosix[0]) {
    vexo_logError("Unable to convert %s to posix", projectHfs.c_str());
    return false;
  }
  std::string folder, name;
  if (!VexoSafeFiles::splitPath(projectPosix, &folder, &name)) {
    vexo_logError("The project path %s names no file", projectPosix);
    return false;
  }
  if (m_copy.empty() || !heldFolderIsMade() || !isMadeFolder(m_folder, m_made)) {
    remove();
    // mkdtemp makes the folder exclusively, with mode 0700. The name
    // carries this process's id, and the place is noted before the folder
    // is made: a host killed meanwhile leaves nothing for good.
    const std::string prefix = folder + "/" + name + kFolderInfix + std::to_string(long(getpid())) + "-";
    if (!Vexo_RTFMLeftovers::noteCopyFolder(prefix))
      vexo_logWarning("The project copy folder beside %s could not be noted for removal after a crash.",
                      projectPosix);
    std::string pattern = prefix + "XXXXXX";
    std::vector<char> made(pattern.begin(), pattern.end());
    made.push_back('\0');
    if (!mkdtemp(made.data())) {
      vexo_logError("Unable to make a folder for the project copy beside %s (%d)", projectPosix, errno);
      return false;
    }
    // Opened at once, never through a link, and held: everything in it is
    // reached through this descriptor from now on. It must be the user's,
    // owner-only and empty: a folder someone put at the name meanwhile is
    // never used (nor removed).
    std::string madeFolder, madeName;
    VexoSafeFiles::splitPath(made.data(), &madeFolder, &madeName);
    const int parent = open(madeFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fd = parent < 0 ? -1 : openat(parent, madeName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parent >= 0) close(parent);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0 ||
        !isEmptyFolder(fd)) {
      vexo_logError("The folder made for the project copy beside %s is not the one made (%s)", projectPosix,
                    made.data());
      if (fd >= 0) close(fd);
      return false;
    }
    // Noted as this process's own by its device and inode: only that
    // folder is ever removed under this name.
    if (!Vexo_RTFMLeftovers::noteCopyFolderMade(made.data(), st))
      vexo_logWarning("The project copy folder %s could not be noted for removal after a crash.", made.data());
    m_folder = made.data();
    m_made = st;
    m_folderFd = fd;
    m_copyName = copyName(name);
    // The path the host and the instances reach the copy by: through the
    // held folder, whatever its name leads to later.
    const std::string held = "/proc/" + std::to_string(long(getpid())) + "/fd/" + std::to_string(fd);
    struct stat through;
    if (stat(held.c_str(), &through) != 0 || through.st_dev != st.st_dev || through.st_ino != st.st_ino) {
      vexo_logError("The folder made for the project copy beside %s cannot be reached through %s", projectPosix,
                    held.c_str());
      remove();
      return false;
    }
    m_copy = held + "/" + m_copyName;
  }
  char hfs[1024] = {0};
  if (!PlatformUtilities::PosixToCFM(m_copy.c_str(), hfs, sizeof hfs) || !hfs[0]) {
    vexo_logError("The project copy's path does not fit: %s", m_copy.c_str());
    remove();
    return false;
  }
  *copyHfs = hfs;
  tellOnce(m_folder + "/" + m_copyName);
  return true;
}

void Vexo_ProjectCopyBeside::emptyHeldFolder() {
  const int listing = m_folderFd >= 0 ? dup(m_folderFd) : -1;
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) close(listing);
    return;
  }
  // The listing shares its offset with the held descriptor: from the start.
  rewinddir(dir);
  std::vector<std::string> own;
  while (struct dirent* e = readdir(dir)) {
    const std::string entry = e->d_name;
    struct stat in;
    if (isCopyName(entry, m_copyName) && fstatat(m_folderFd, entry.c_str(), &in, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(in.st_mode) && in.st_uid == geteuid())
      own.push_back(entry);
  }
  closedir(dir);
  for (const std::string& entry : own) unlinkat(m_folderFd, entry.c_str(), 0);
}

void Vexo_ProjectCopyBeside::remove() {
  if (m_folder.empty()) {
    if (m_folderFd >= 0) close(m_folderFd);
    m_folderFd = -1;
    return;
  }
  if (removeFolder(m_folder, m_made.st_dev, m_made.st_ino, long(getpid()), "this process") &&
      !isMadeFolder(m_folder, m_made))
    vexo_logDev("Removed the project copy %s", (m_folder + "/" + m_copyName).c_str());
  if (!isMadeFolder(m_folder, m_made)) {
    // Its name no longer leads to it: a folder that another user moved
    // aside keeps nothing of the user's.
    if (heldFolderIsMade()) {
      emptyHeldFolder();
      vexo_logWarning("The folder of the project copy %s was moved away from its name; the copies in it were removed",
                      m_folder.c_str());
    }
    Vexo_RTFMLeftovers::forgetCopyFolder(m_folder, m_made);
  } else {
    // Still there, and this process's: the note stays, for the sweep at
    // the end of the process or at the next start.
    vexo_logWarning("Unable to remove the folder of the project copy %s", m_folder.c_str());
  }
  // Its path through the descriptor was handed out: the number stays this
  // folder's (see retireFolderDescriptor).
  if (!m_copy.empty())
    retireFolderDescriptor(m_folderFd);
  else if (m_folderFd >= 0)
    close(m_folderFd);
  m_folderFd = -1;
  m_folder.clear();
  m_copy.clear();
  m_copyName.clear();
}

int Vexo_ProjectCopyBeside::removeFolder(const std::string& path, dev_t dev, ino_t ino, long pid,
                                        const char* whose) {
  std::string parent, name;
  if (!VexoSafeFiles::splitPath(path, &parent, &name)) return 0;
  // "<project file name>.ambrel-<pid>-XXXXXX" of that process.
  const std::string mark = kFolderInfix + std::to_string(pid) + "-";
  const size_t unique = 6;
  if (name.size() <= mark.size() + unique ||
      name.compare(name.size() - unique - mark.size(), mark.size(), mark) != 0)
    return 0;
  for (size_t i = name.size() - unique; i < name.size(); ++i)
    if (!isalnum(static_cast<unsigned char>(name[i]))) return 0;
  const std::string copy = copyName(name.substr(0, name.size() - unique - mark.size()));
  return Vexo_RTFMLeftovers::removeMadeFolder(path, dev, ino,
                                              [&](const std::string& entry) { return isCopyName(entry, copy); },
                                              whose);
}
