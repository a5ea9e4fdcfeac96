#include "Vexo_ProjectCopyBeside.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

}  // namespace

std::string Vexo_ProjectCopyBeside::copyName(const std::string& projectFileName) {
  return projectFileName + kCopySuffix;
}

bool Vexo_ProjectCopyBeside::isCopyBesideProject(const std::string& posix) {
  const size_t n = sizeof kCopySuffix - 1;
  return posix.size() > n && posix.compare(posix.size() - n, n, kCopySuffix) == 0;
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
  if (m_copy.empty() || !isMadeFolder(m_folder, m_made)) {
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
    // Noted as this process's own by its device and inode: only that
    // folder is ever removed under this name.
    struct stat st;
    if (lstat(made.data(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
      vexo_logError("The folder made for the project copy beside %s is not the one made (%s)", projectPosix,
                    made.data());
      return false;
    }
    if (!Vexo_RTFMLeftovers::noteCopyFolderMade(made.data(), st))
      vexo_logWarning("The project copy folder %s could not be noted for removal after a crash.", made.data());
    m_folder = made.data();
    m_made = st;
    m_copy = m_folder + "/" + copyName(name);
  }
  char hfs[1024] = {0};
  if (!PlatformUtilities::PosixToCFM(m_copy.c_str(), hfs, sizeof hfs) || !hfs[0]) {
    vexo_logError("The project copy's path does not fit: %s", m_copy.c_str());
    remove();
    return false;
  }
  *copyHfs = hfs;
  tellOnce(*copyHfs);
  return true;
}

void Vexo_ProjectCopyBeside::remove() {
  if (m_folder.empty()) return;
  if (removeFolder(m_folder, m_made.st_dev, m_made.st_ino, long(getpid()), "this process") &&
      !isMadeFolder(m_folder, m_made))
    vexo_logDev("Removed the project copy %s", m_copy.c_str());
  // Still there, and this process's: the note stays, for the sweep at the
  // end of the process or at the next start.
  if (!isMadeFolder(m_folder, m_made))
    Vexo_RTFMLeftovers::forgetCopyFolder(m_folder, m_made);
  else
    vexo_logWarning("Unable to remove the folder of the project copy %s", m_folder.c_str());
  m_folder.clear();
  m_copy.clear();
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
