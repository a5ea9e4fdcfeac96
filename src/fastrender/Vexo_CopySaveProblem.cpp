#include "Vexo_CopySaveProblem.h"

#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "VexoSafeFiles.h"
#include "Vexo_Logging.h"

namespace {

const size_t kLeastProbe = 64 * 1024;
// A probe writes what it asks for: a very large project is probed with
// less, and a disk that takes that much but not the copy goes untold.
const size_t kMostProbe = 64 * 1024 * 1024;

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string vexoCopySaveProblem(const std::string& what, const std::string& copyPosix, const std::string& shownFolder,
                                const std::string& projectPosix) {
  const std::string probed = folderOf(copyPosix);
  const std::string folder = shownFolder.empty() ? probed : shownFolder;
  size_t bytes = kLeastProbe;
  struct stat st;
  if (!projectPosix.empty() && stat(projectPosix.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    bytes = std::min(kMostProbe, std::max(kLeastProbe, size_t(st.st_size)));
  int error = 0;
  const bool takes = !probed.empty() && VexoSafeFiles::folderTakesData(probed.c_str(), &error, bytes);
  std::string text = what + " could not be saved in the folder \"" + folder + "\"";
  if (!takes && error) {
    text += std::string(" (") + strerror(error) + ")";
  } else {
    text += ": the host could not save the copy there";
  }
  vexo_logError("The host's save of the project into %s failed: %s.", copyPosix.c_str(), text.c_str());
  return text;
}
