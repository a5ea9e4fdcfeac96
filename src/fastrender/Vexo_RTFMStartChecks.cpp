#include "Vexo_RTFMStartChecks.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "TarkuAEGPUtilities.h"
#include "Vexo_Logging.h"
#include "Vexo_ProjectNote.h"
#include "Vexo_RTFMAEGPHelper.h"
#include "VexoPlugin.h"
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
  const VexoSafeFiles::ReplaceProblem problem = file.trust(posix, &detail);
  // Nothing at the name, or no regular file: the job saves what the host
  // holds and reads nothing there.
  if (problem == VexoSafeFiles::kReplaceOk || problem == VexoSafeFiles::kReplaceMissing) return std::string();
  const std::string reason = detail.empty() ? vexoRTFMWriteProblemText(vexoRTFMWriteProblemOf(problem)) : detail;
  vexo_logError("%s refused at the start: %s", jobName, reason.c_str());
  return std::string("Ambrel Pro will not perform ") + jobName + " of your project \"" + path +
         "\" (nothing was copied or written): " + reason +
         ". Please open the project from a folder of your own and try again.";
}

std::string vexoRTFMNoteWaitsProblem(const char* jobName) {
  if (!Vexo_ProjectNote::waits()) return std::string();
  char path[1024] = {0};
  if (!TarkuAEGPUtilities::getCurrentProjectPath(path, sizeof path) || !path[0]) return std::string();
  // Since the plug-in wrote the project's file, the host's project is not
  // known to be in it (the note says what happened): neither it nor its
  // outputs are touched until the user's own file command ties it again.
  const std::string reason = Vexo_ProjectNote::whyItWaits();
  vexo_logError("%s refused at the start: %s", jobName, reason.c_str());
  return std::string("Ambrel Pro will not perform ") + jobName + " of your project \"" + path +
         "\" (nothing was copied or written): " + reason + ".";
}

std::string vexoRTFMMovieNameProblem(const std::string& posix) {
  const size_t slash = posix.rfind('/');
  if (posix.empty() || posix[0] != '/' || slash == std::string::npos || slash + 1 == posix.size())
    return std::string();
  const std::string folder = slash == 0 ? std::string("/") : posix.substr(0, slash);
  struct stat entry, holder;
  // Nothing at the name (or no folder: the output folder's own check
  // tells that): the movie takes a free name.
  if (lstat(posix.c_str(), &entry) != 0 || stat(folder.c_str(), &holder) != 0) return std::string();
  // A folder, whoever's and however empty: no file is renamed over it (the
  // host rendering alone fails there with the same reason), and it is never
  // removed to make room for the movie.
  if (S_ISDIR(entry.st_mode))
    return std::string("a folder stands at its name (") + strerror(EISDIR) + "), and a movie never replaces a folder";
  if (VexoSafeFiles::mayReplaceInFolder(holder, entry.st_uid)) return std::string();
  const char* what = S_ISLNK(entry.st_mode) ? "a symbolic link" : "a file";
  return std::string(what) + " of another user (user id " + std::to_string((unsigned long)entry.st_uid) +
         ") stands at its name, in a folder that lets only the owner replace it";
}

std::string vexoRTFMMovieOutputProblem(const char* jobName) {
  if (!plugin || !plugin->getSuiteHandler()) return std::string();
  AEGP_SuiteHandler* suites = plugin->getSuiteHandler();
  const AEGP_RQItemSuite3* rs = suites->RQItemSuite3();
  const AEGP_OutputModuleSuite1* oms = suites->OutputModuleSuite1();
  A_long items = 0;
  // A render queue that cannot be read is told by the job's set-up.
  if (rs->AEGP_GetNumRQItems(&items) != A_Err_NONE) return std::string();
  for (A_long i = 0; i < items; ++i) {
    AEGP_RQItemRefH rq = nullptr;
    A_long state = 0, modules = 0;
    if (rs->AEGP_GetRQItemByIndex(i, &rq) != A_Err_NONE || rs->AEGP_GetRenderState(rq, &state) != A_Err_NONE ||
        state != AEGP_RenderItemStatus_QUEUED || rs->AEGP_GetNumOutputModulesForRQItem(rq, &modules) != A_Err_NONE)
      continue;
    for (A_long j = 0; j < modules; ++j) {
      AEGP_OutputModuleRefH om = nullptr;
      char path[1024] = {0};
      if (oms->AEGP_GetOutputModuleByIndex(rq, j, &om) != A_Err_NONE ||
          oms->AEGP_GetOutputFilePath(rq, om, path, sizeof path) != A_Err_NONE || !path[0])
        continue;
      // An image sequence is written frame by frame under names of its
      // own; an output module without video writes no movie.
      A_long outputs = 0;
      if (PlatformUtilities::isSequenceFileName(path) ||
          (oms->AEGP_GetEnabledOutputs(rq, om, &outputs) == A_Err_NONE && !(outputs & AEGP_OutputType_VIDEO)))
        continue;
      char posix[1024] = {0};
      if (PlatformUtilities::CFMToPosix(path, posix, sizeof posix) != 0 || !posix[0]) continue;
      const std::string reason = vexoRTFMMovieNameProblem(posix);
      if (reason.empty()) continue;
      const std::string item = std::to_string((long)i + 1);
      vexo_logError("%s refused at the start: the movie %s of render queue item %s, output module %ld: %s.",
                    jobName, posix, item.c_str(), (long)j + 1, reason.c_str());
      return std::string("Ambrel Pro will not perform ") + jobName + " of render queue item " + item +
             " (nothing was rendered): its movie \"" + path + "\" (output module " + std::to_string((long)j + 1) +
             ") could not take its name when finished: " + reason +
             ". Please choose another name or folder for the movie, or have the owner remove what stands there, "
             "and try again.";
    }
  }
  return std::string();
}
