#include "Vexo_ProjectCopyBeside.h"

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

bool isOwnFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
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
  if (m_copy.empty() || !isOwnFolder(m_folder)) {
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
    m_folder = made.data();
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
  if (VexoSafeFiles::removeOwnTree(m_folder.c_str(), geteuid()))
    vexo_logDev("Removed the project copy %s", m_copy.c_str());
  else
    vexo_logWarning("Unable to remove the folder of the project copy %s", m_folder.c_str());
  m_folder.clear();
  m_copy.clear();
}
