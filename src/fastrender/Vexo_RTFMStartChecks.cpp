#include "Vexo_RTFMStartChecks.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "PlatformUtilities.h"
#include "TarkuAEGPUtilities.h"
#include "Vexo_Logging.h"
#include "Vexo_RTFMAEGPHelper.h"
#include "VexoSafeFiles.h"

std::string vexoRTFMTemporaryFolderProblem(const char* jobName) {
  char temp[1024] = {0};
  if (PlatformUtilities::GetTempDirectory(temp, sizeof temp, false) != 0 || !temp[0]) {
    const char* tmpdir = getenv("TMPDIR");
    const std::string base = tmpdir && *tmpdir == '/' ? tmpdir : "/tmp";
    vexo_logError("No private temporary folder: %s cannot run.", jobName);
    return std::string("Ambrel Pro cannot perform ") + jobName +
           " because your private temporary folder cannot be used: neither \"" + base + "\" nor the folder \"ambrel-" +
           std::to_string((unsigned long)getuid()) +
           "\" in it is a folder of your own that only you can open. The background instances keep their project "
           "copies and rendered frames there. Please fix the temporary folder (or TMPDIR) and try again.";
  }
  // A folder of the user's that cannot take a new file (no write
  // permission, a read-only or full file system) would let the job start
  // and fail at its first project copy.
  int error = 0;
  const bool takesFile = VexoSafeFiles::folderTakesNewFile(temp, &error);
  // An empty file needs no room: a full file system still takes one.
  if (takesFile && VexoSafeFiles::folderTakesData(temp, &error)) return std::string();
  std::string folder = temp;
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string what = takesFile ? "cannot take data" : "cannot take a new file";
  vexo_logError("The private temporary folder %s %s (%s): %s cannot run.", folder.c_str(), what.c_str(),
                strerror(error), jobName);
  return std::string("Ambrel Pro cannot perform ") + jobName + " because your private temporary folder \"" + folder +
         "\" " + what + " (" + strerror(error) +
         "). The background instances keep their project copies and rendered frames there. Please fix the temporary "
         "folder (or TMPDIR) and try again.";
}

std::string vexoRTFMProjectNameProblem(const char* jobName) {
  char path[1024] = {0};
  // A project never saved has no name of its own yet: the job saves the
  // host's project into a copy of its own.
  if (!TarkuAEGPUtilities::getCurrentProjectPath(path, sizeof path) || !path[0]) return std::string();
  char posix[1024] = {0};
  if (PlatformUtilities::CFMToPosix(path, posix, sizeof posix) != 0 || !posix[0]) return std::string();
  std::string detail;
  VexoSafeFiles::TrustedFile file;
  const VexoSafeFiles::ReplaceProblem problem = file.trust(posix, true, &detail);
  // Nothing at the name, or no regular file: the job saves what the host
  // holds and reads nothing there.
  if (problem == VexoSafeFiles::kReplaceOk || problem == VexoSafeFiles::kReplaceMissing) return std::string();
  const std::string reason = detail.empty() ? vexoRTFMWriteProblemText(vexoRTFMWriteProblemOf(problem)) : detail;
  vexo_logError("%s refused at the start: %s", jobName, reason.c_str());
  return std::string("Ambrel Pro will not perform ") + jobName + " of your project \"" + path +
         "\" (nothing was copied or written): " + reason +
         (problem == VexoSafeFiles::kReplaceNotTheOpenedFile
              ? ". Please save the project again and try again."
              : ". Please open the project from a folder of your own and try again.");
}
