// Project backup, the temporary project copy, reloading, and output files
// (see Vexo_RTFMAEGPHelper.h).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "TarkuAEGPUtilities.h"
#include "TarkuLowLevelPlatformInfo.h"
#include "VexoPlugin.h"
#include "VexoSequenceFileNumbers.h"
#include "Vexo_ForegroundPlugin.h"
#include "VexoModalAlerts.h"
#include "Vexo_Logging.h"
#include "Vexo_RTFMAEGPHelper.h"
#include "VexoTemporaryFiles.h"
#include "Vexo_EventHistory.h"
#include "Vexo_RenderQueueItem.h"
#include "VexoSafeFiles.h"
#include "Vexo_ProjectCopyBeside.h"
#include "Vexo_CopySaveProblem.h"

#define RTFM_FILE "src/Vexo_RTFMAEGPHelper"

namespace {

// The backup notice: the plug-in's modal alert with a check box (logged,
// and answered as dismissed where no window can be shown).
int backupQuestion(const char* title, const char* text, const char* label, bool ticked) {
  vexo_log("Dialog \"%s\" [%s]: %s", title, label, text);
  return showModalDialogWithCheckbox(const_cast<char*>(title), const_cast<char*>(text), const_cast<char*>(label),
                                     ticked);
}

AEGP_SuiteHandler* suites() { return plugin->getSuiteHandler(); }

const char kBackupFolderName[] = "Ambrel Backups";
const char kTemporaryCopyPrefix[] = ".__AProR";
// Seconds from 1904-01-01 (the platform's date origin) to 1970-01-01.
const uint64_t kSeconds1904To1970 = 2082844800ULL;

Vexo_CheckboxDialog gCheckboxDialog = nullptr;

// The temporary copy this process writes: one private file, made once and
// reused (overwritten) by every later job of the process.
std::string gTemporaryCopy;

const char kCounterName[] = "backup-count.ambrel";

std::string backupName(const std::string& base, unsigned n) { return base + "_" + std::to_string(n) + ".aep"; }

// A numbered backup may only be pruned when it is what this code wrote: a
// regular file of the user (not a link, not a folder), not the project file
// itself (known by the identity of the file held for the copy, not by
// whatever its name leads to now), and holding a project file.
bool isBackupOfThisProject(int folder, const std::string& name, const struct stat& project, uid_t owner) {
  struct stat st;
  if (!VexoSafeFiles::isOwnRegularFileAt(folder, name.c_str(), owner) ||
      fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  if (project.st_dev == st.st_dev && project.st_ino == st.st_ino) return false;
  char magic[5] = {0};
  return VexoSafeFiles::readFileAt(folder, name.c_str(), magic, sizeof magic) == 4 && memcmp(magic, "RIFX", 4) == 0;
}

const char kSecondChoiceBase[] = "AmbrelProBackup";

// The number n of a name "<prefix><n>.aep" (decimal digits only); 0 when
// the name is not of that form.
unsigned numberIn(const char* name, const std::string& prefix) {
  const size_t length = strlen(name);
  if (length <= prefix.size() + 4 || strncmp(name, prefix.c_str(), prefix.size()) != 0 ||
      strcmp(name + length - 4, ".aep") != 0)
    return 0;
  const size_t digits = length - prefix.size() - 4;
  if (digits > 9) return 0;
  unsigned n = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = name[prefix.size() + i];
    if (c < '0' || c > '9') return 0;
    n = n * 10 + unsigned(c - '0');
  }
  return n;
}

// The highest number of the backups in the open folder, under the
// project's base name or the second-choice name; 0 when there is none.
unsigned highestBackupNumber(int folder, const std::string& base) {
  int listing = dup(folder);
  DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
  if (!d) {
    if (listing >= 0) close(listing);
    return 0;
  }
  unsigned highest = 0;
  const std::string first = base + "_", second = std::string(kSecondChoiceBase) + "_";
  while (struct dirent* e = readdir(d)) {
    unsigned n = numberIn(e->d_name, first);
    if (n == 0) n = numberIn(e->d_name, second);
    if (n > highest) highest = n;
  }
  closedir(d);
  return highest;
}

bool entryAt(int folder, const std::string& name) {
  struct stat st;
  // A name too long for the folder is not there (the copy to it fails and
  // the second-choice name is taken).
  return fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || (errno != ENOENT && errno != ENAMETOOLONG);
}

// Whether backup number n is taken, under either name.
bool backupNumberTaken(int folder, const std::string& base, unsigned n) {
  return entryAt(folder, backupName(base, n)) || entryAt(folder, backupName(kSecondChoiceBase, n));
}

// The counter of numbered backups in the open backup folder: the next
// number, written back at once (a new file renamed over the old one). An
// empty counter starts at 1; a first line without a number counts as 1.
// A counter that cannot be read (missing, not a regular file) or written,
// or that leads to a backup that is there, gives way to the number after
// the highest backup present, so that no backup is ever replaced.
unsigned nextBackupNumber(int folder, const std::string& base) {
  unsigned n = 0;
  char text[32] = {0};
  long got = VexoSafeFiles::readFileAt(folder, kCounterName, text, sizeof text);
  if (got == 0) {
    n = 1;
  } else if (got > 0) {
    if (char* end = strchr(text, '\n')) *end = 0;
    int last = 1;
    if (sscanf(text, "%i", &last) != 1) last = 1;
    // A number that cannot be followed starts the numbering again.
    n = (last < 0 || last == INT_MAX) ? 1 : unsigned(last) + 1;
  } else {
    vexo_logWarning("The backup counter %s cannot be read; numbering after the backups present.", kCounterName);
  }
  if (n == 0 || backupNumberTaken(folder, base, n)) {
    n = highestBackupNumber(folder, base) + 1;
    for (int tries = 0; tries < 1000 && backupNumberTaken(folder, base, n); ++tries) ++n;
  }
  char line[32];
  int len = snprintf(line, sizeof line, "%u\n", n);
  if (!VexoSafeFiles::writeFileAt(folder, kCounterName, line, size_t(len), 0666))
    vexo_logWarning("Unable to write the backup counter %s (%d)", kCounterName, errno);
  return n;
}

}  // namespace

Vexo_RTFMFileNumbers vexoRTFMSequenceFileNumbers(const Vexo_RenderQueueItem* record, int firstFrame, int lastFrame,
                                                 int projectStartFrameOffset, int displayStartFrames) {
  VexoSequenceNumbering numbering;
  numbering.fromStartNumber = record && record->numbersFromStartNumber(0, &numbering.startNumber);
  const VexoSequenceFileNumbers n =
      vexoSequenceFileNumbers(firstFrame, lastFrame, displayStartFrames, projectStartFrameOffset, numbering);
  return {n.first, n.last};
}

Vexo_RTFMWriteProblem vexoRTFMWriteProblemOf(VexoSafeFiles::ReplaceProblem problem) {
  switch (problem) {
    case VexoSafeFiles::kReplaceOk:
      return kRTFMWriteOk;
    case VexoSafeFiles::kReplaceMissing:
      return kRTFMProjectFileMissing;
    case VexoSafeFiles::kReplaceReadOnly:
      return kRTFMProjectFileReadOnly;
    case VexoSafeFiles::kReplaceNotPermitted:
      return kRTFMProjectFileNotPermitted;
    case VexoSafeFiles::kReplaceReadOnlyFileSystem:
      return kRTFMProjectReadOnlyFileSystem;
    case VexoSafeFiles::kReplaceFolderNotWritable:
      return kRTFMProjectFolderReadOnly;
    case VexoSafeFiles::kReplaceTargetChanged:
      return kRTFMProjectFileReplaced;
    case VexoSafeFiles::kReplaceLinkRefused:
      return kRTFMProjectLinkRefused;
    case VexoSafeFiles::kReplaceNotReplaceable:
      return kRTFMProjectNotReplaceable;
    case VexoSafeFiles::kReplaceNotTheOpenedFile:
      return kRTFMProjectNotTheOpenedFile;
    case VexoSafeFiles::kReplaceNoSource:
    case VexoSafeFiles::kReplaceWriteFailed:
      break;
  }
  return kRTFMProjectFolderReadOnly;
}

Vexo_RTFMWriteProblem vexoRTFMProjectWriteProblem(const std::string& projectPosix, bool mustExist,
                                                  const VexoSafeFiles::ReplaceTarget* fixed, std::string* detail,
                                                  VexoSafeFiles::ReplaceTarget* held) {
  if (held) *held = VexoSafeFiles::ReplaceTarget();
  std::string ignored;
  if (!detail) detail = &ignored;
  detail->clear();
  if (projectPosix.empty()) return kRTFMProjectFileMissing;
  const bool begun = fixed && fixed->known;
  // The project is reached as at every later step: a link of another user
  // at its name is never followed, and (before the work begins) the walk
  // must end at the file the note of the host's project is tied to.
  VexoSafeFiles::TrustedFile file;
  switch (file.trust(projectPosix, detail, !begun && mustExist)) {
    case VexoSafeFiles::kReplaceOk:
      break;
    case VexoSafeFiles::kReplaceLinkRefused:
      // Once the work began, the name was swapped since.
      return begun ? kRTFMProjectFileReplaced : kRTFMProjectLinkRefused;
    case VexoSafeFiles::kReplaceNotTheOpenedFile:
      return kRTFMProjectNotTheOpenedFile;
    default: {
      // Nothing there, or something that is no regular file.
      int folder = -1;
      std::string name, end;
      if (VexoSafeFiles::followTrustedLinks(projectPosix, &folder, &name, &end) != VexoSafeFiles::kReplaceOk)
        return mustExist || begun ? kRTFMProjectFileMissing : kRTFMProjectFolderReadOnly;
      struct stat st;
      const bool present = fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      const int error = errno;
      Vexo_RTFMWriteProblem why = kRTFMWriteOk;
      if (present)
        why = kRTFMProjectNotAFile;
      else if (error != ENOENT && error != ENOTDIR)
        why = kRTFMProjectFolderReadOnly;
      else if (mustExist || begun)
        why = kRTFMProjectFileMissing;
      else if (faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
        why = kRTFMProjectFolderReadOnly;
      close(folder);
      return why;
    }
  }
  if (begun) {
    struct stat now;
    const VexoSafeFiles::ReplaceProblem still = VexoSafeFiles::checkReplaceTarget(projectPosix.c_str(), *fixed, &now);
    if (still != VexoSafeFiles::kReplaceOk) return vexoRTFMWriteProblemOf(still);
  }
  // The one rule of what may be written, as at the replacement itself (the
  // new file is renamed over the project: its folder counts too).
  const VexoSafeFiles::ReplaceProblem access = file.writeProblem();
  if (access != VexoSafeFiles::kReplaceOk) return vexoRTFMWriteProblemOf(access);
  if (faccessat(file.folder(), ".", W_OK | X_OK, AT_EACCESS) != 0) return kRTFMProjectFolderReadOnly;
  if (held) *held = file.target();
  return kRTFMWriteOk;
}

std::string vexoRTFMWhatStandsAt(const std::string& projectPosix) {
  struct stat st;
  if (projectPosix.empty() || stat(projectPosix.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::string();
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a named pipe (FIFO)";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  return "something that is not a file";
}

const char* vexoRTFMWriteProblemText(Vexo_RTFMWriteProblem problem) {
  switch (problem) {
    case kRTFMWriteOk:
      return "nothing stands in the way";
    case kRTFMProjectFileMissing:
      return "the project file is missing";
    case kRTFMProjectNotAFile:
      return "the project path does not name a file";
    case kRTFMProjectFileReadOnly:
      return "the project file is read-only";
    case kRTFMProjectFolderReadOnly:
      return "no file can be written in the folder of the project";
    case kRTFMProjectFileNotPermitted:
      return "you have no permission to write the project file";
    case kRTFMProjectReadOnlyFileSystem:
      return "the project file lies on a read-only file system";
    case kRTFMProjectFileReplaced:
      return "the project's name no longer leads to the file it led to when the render began (it was replaced, "
             "moved or made a link to another file)";
    case kRTFMProjectLinkRefused:
      return "the project's name is a symbolic link of another user, who is not the owner of the folder that holds "
             "it";
    case kRTFMProjectNotReplaceable:
      return "the project file belongs to another user, in a folder that lets only the owner replace it";
    case kRTFMProjectNotTheOpenedFile:
      return "the project's path does not lead to the file known to hold the project the host holds";
  }
  return "the project file cannot be written";
}

std::string vexoRTFMBackupFolder(const std::string& projectHfs) {
  std::string folder = projectHfs;
  const size_t colon = folder.size() > 1 ? folder.rfind(':') : std::string::npos;
  if (colon != std::string::npos && colon >= 1) {
    folder.resize(colon);
    // Only a project whose own folder is a backup folder was opened from
    // the backups; the name elsewhere in the path means nothing.
    const size_t above = folder.rfind(':');
    if (folder.compare(above == std::string::npos ? 0 : above + 1, std::string::npos, kBackupFolderName) == 0)
      return folder;
  }
  return folder + ":" + kBackupFolderName;
}

void vexoRTFMTellSetupFailure(const char* title, const char* jobName, const std::string& reason, int err) {
  const std::string why = reason.empty() ? "its set-up failed (error " + std::to_string(err) + ")" : reason;
  const std::string text = std::string("Ambrel Pro cannot perform ") + jobName + " because " + why +
                           ". Nothing was rendered. Please check the project and the free space of your disks "
                           "(the private temporary folder too) and try again.";
  vexo_logError("%s could not be set up (error %d): %s.", jobName, err, why.c_str());
  if (plugin) plugin->addEventHistory(EVENT_HISTORY_ERROR, "Render Ended", text.c_str());
  showModalDialogWith1Button(title, text.c_str(), "OK");
}

void Vexo_RTFMAEGPHelper::setCheckboxDialog(Vexo_CheckboxDialog dialog) { gCheckboxDialog = dialog; }

uint64_t Vexo_RTFMAEGPHelper::getProjectFileDateSeconds() const {
  return (static_cast<uint64_t>(m_fileDateHigh) << 32) | m_fileDateLow;
}

Vexo_RTFMNumberedBackup vexoRTFMMakeNumberedBackup(const std::string& projectPosix, const std::string& projectShownAs,
                                                   const std::string& folderPosix, const std::string& fileName,
                                                   int count, uid_t owner, const VexoSafeFiles::ReplaceTarget* held) {
  Vexo_RTFMNumberedBackup result;
  // Only a saved project is backed up: a missing or empty file (a project
  // moved away after it was opened) would only make an empty backup. The
  // project is reached once, never through a link of another user, and
  // copied from the file opened then.
  VexoSafeFiles::TrustedFile project;
  std::string refused;
  const bool isHeld = held && held->known && held->folder;
  VexoSafeFiles::ReplaceProblem trusted =
      isHeld ? project.hold(*held) : project.trust(projectPosix, &refused, true);
  if (trusted == VexoSafeFiles::kReplaceTargetChanged) {
    result.problem = "The project file " + projectPosix + " was not copied: its name no longer holds the file "
                                                          "checked when the render began.";
    return result;
  }
  if (trusted == VexoSafeFiles::kReplaceLinkRefused || trusted == VexoSafeFiles::kReplaceNotTheOpenedFile) {
    result.problem = "The project file " + projectPosix + " was not copied: " + refused + ".";
    return result;
  }
  struct stat source;
  if (trusted != VexoSafeFiles::kReplaceOk) {
    if (stat(projectPosix.c_str(), &source) != 0) {
      result.problem = "The project file " + projectPosix + " is missing.";
      return result;
    }
    result.problem = "The project file " + projectPosix + " is not a file.";
    return result;
  }
  source = project.state();
  if (source.st_size == 0) {
    result.problem = "The project file " + projectPosix + " is empty.";
    return result;
  }
  // The folder is made when missing and used only when it is a real folder
  // of the user: in a folder others may write to, "Ambrel Backups" could
  // have been made first by someone else, or be a link to anywhere.
  VexoSafeFiles::FolderProblem why = VexoSafeFiles::kFolderOk;
  int folder = -1;
  std::string folderShown = folderPosix;
  if (isHeld) {
    // Beside the project in the folder held since the start, or that
    // folder itself when the project already lies in a backup folder.
    std::string projectFolder;
    VexoSafeFiles::splitPath(projectPosix, &projectFolder, nullptr);
    struct stat st;
    if (folderPosix == projectFolder) {
      folder = openat(project.folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folder >= 0 && (fstat(folder, &st) != 0 || st.st_uid != owner)) {
        close(folder);
        folder = -1;
        why = VexoSafeFiles::kFolderNotOwned;
      } else if (folder < 0) {
        why = VexoSafeFiles::kFolderUnusable;
      }
    } else {
      folder = VexoSafeFiles::openOwnFolderAt(project.folder(), kBackupFolderName, owner, true, 0777, &why);
    }
    // The folder's own path now, for the log and the user.
    const std::string own = folder >= 0 ? VexoSafeFiles::pathOfFolder(folder) : std::string();
    if (!own.empty()) folderShown = own;
  } else {
    folder = VexoSafeFiles::openOwnFolder(folderPosix.c_str(), owner, true, 0777, &why);
  }
  if (folder < 0) {
    result.problem = "The backup folder " + folderShown + " cannot be used: " + VexoSafeFiles::folderProblemText(why);
    return result;
  }

  std::string ext = fileName.size() >= 4 ? fileName.substr(fileName.size() - 4) : "";
  vexo_logDev("Extension: %s", ext.c_str());
  std::string base = ext == ".aep" ? fileName.substr(0, fileName.size() - 4) : fileName;

  unsigned n = nextBackupNumber(folder, base);
  result.number = n;
  std::string name = backupName(base, n);

  long old = static_cast<long>(n) - count;
  if (count > 0 && old > 0) {
    std::string oldName = backupName(base, static_cast<unsigned>(old));
    struct stat st;
    if (isBackupOfThisProject(folder, oldName, source, owner))
      VexoSafeFiles::removeOwnFileAt(folder, oldName.c_str(), owner);
    else if (fstatat(folder, oldName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      vexo_logWarning("Not deleting %s/%s: it is not a backup of this project.", folderShown.c_str(), oldName.c_str());
  }

  std::string path = folderShown + "/" + name;
  vexo_log("Copying: %s to %s", projectShownAs.c_str(), path.c_str());
  // Never over a backup (or anything else) that is there.
  bool made = project.copyToNew(folder, name.c_str());
  if (!made) {
    vexo_log("Trying a backup to a different name.");
    name = backupName(kSecondChoiceBase, n);
    path = folderShown + "/" + name;
    vexo_log("Trying second copy: %s to %s", projectShownAs.c_str(), path.c_str());
    made = project.copyToNew(folder, name.c_str());
  }
  close(folder);
  if (!made) {
    result.problem = "The project file " + projectPosix + " could not be copied into " + folderShown;
    return result;
  }
  result.made = true;
  result.path = path;
  return result;
}

void Vexo_RTFMAEGPHelper::makeNumberedBackup() {
  // The backup folder: beside the project, or the project's own folder when
  // the project already lies in a backup folder.
  const std::string hfsFolder = vexoRTFMBackupFolder(m_projectPath);
  char posixFolder[1024] = {0};
  PlatformUtilities::CFMToPosix(hfsFolder.c_str(), posixFolder, sizeof posixFolder);

  std::string name = m_projectPath.substr(m_projectPath.rfind(':') == std::string::npos
                                              ? 0
                                              : m_projectPath.rfind(':') + 1);
  int count = 10;
  if (!plugin->getConfigValue("ambrel.render.backup.count", &count)) count = 10;

  char projectPosix[1024] = {0};
  PlatformUtilities::CFMToPosix(m_projectPath.c_str(), projectPosix, sizeof projectPosix);
  m_numberedBackupPath.clear();
  {
    // A project that was never saved has no file to back up.
    char hostPath[260] = {0};
    if (m_project && suites()->ProjSuite5()->AEGP_GetProjectPath(m_project, hostPath, sizeof hostPath) == 0 &&
        !hostPath[0]) {
      vexo_log("The project was never saved: there is no file to back up.");
      return;
    }
  }
  Vexo_RTFMNumberedBackup backup =
      vexoRTFMMakeNumberedBackup(projectPosix, m_projectPath, posixFolder, name, count, geteuid(), &m_heldProject);
  if (!backup.made) {
    // The render goes on without a backup; the notice would claim a copy
    // that does not exist, so the user reads why there is none instead.
    vexo_logWarning("No backup of the project was made. %s", backup.problem.c_str());
    if (plugin)
      plugin->addEventHistory(EVENT_HISTORY_WARNING, kBackupFolderName,
                              ("No backup of the project was made. " + backup.problem).c_str());
    return;
  }
  char hfs[1024] = {0};
  PlatformUtilities::PosixToCFM(backup.path.c_str(), hfs, sizeof hfs);
  m_numberedBackupPath = hfs;

  int warn = 1;
  if (!plugin->getConfigValue("ambrel.render.backupwarning", &warn)) warn = 1;
  if (!warn) return;
  std::string text = "Ambrel Pro has copied the on-disk version of your project to: \"" + m_numberedBackupPath + "\"";
  Vexo_CheckboxDialog dialog = gCheckboxDialog ? gCheckboxDialog : backupQuestion;
  if (dialog(kBackupFolderName, text.c_str(), "Don't show this again", false) == 1) {
    plugin->setConfigValue("ambrel.render.backupwarning", "0");
    plugin->writeConfigToDisk();
  }
}

// A private file in the user's temporary folder (owner-only, unpredictable
// name), made on first use and reused by later jobs of this process.
std::string Vexo_RTFMAEGPHelper::temporaryCopyPath() {
  char folder[1024] = {0};
  if (PlatformUtilities::GetTempDirectory(folder, sizeof folder, false) != 0 || !folder[0]) return "";
  std::string dir = folder;
  if (dir.back() != '/') dir += '/';
  struct stat st;
  if (!gTemporaryCopy.empty() && gTemporaryCopy.compare(0, dir.size(), dir) == 0 &&
      lstat(gTemporaryCopy.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
    return gTemporaryCopy;
  std::string templ = dir + kTemporaryCopyPrefix + "-XXXXXX.aep";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  int fd = mkstemps(buf.data(), 4);
  if (fd < 0) {
    vexo_logError("Unable to create a temporary project copy in %s (%d)", dir.c_str(), errno);
    return "";
  }
  close(fd);
  gTemporaryCopy = buf.data();
  // Reused by later jobs; it goes when this process ends.
  VexoTemporaryFiles::add(gTemporaryCopy, false);
  return gTemporaryCopy;
}

int Vexo_RTFMAEGPHelper::backupProject(bool numberedBackup) {
  if (m_projectPath.empty()) {
    int err = determineProjectInformation();
    if (err) return err;
  }
  if (numberedBackup) makeNumberedBackup();

  std::string tempPosix = temporaryCopyPath();
  char tempHfs[1024] = {0};
  if (tempPosix.empty() || !PlatformUtilities::PosixToCFM(tempPosix.c_str(), tempHfs, sizeof tempHfs)) {
    // Beside the project, in a private folder of this job's own.
    if (!m_copyBeside) m_copyBeside.reset(new Vexo_ProjectCopyBeside());
    std::string beside;
    if (!m_copyBeside->make(m_projectPath, &beside) || beside.size() >= sizeof tempHfs) {
      vexo_logError("Cannot save a temporary copy of the project. proj=%s. rc=%d file=%s line=%d",
                    m_projectPath.c_str(), 1, RTFM_FILE, __LINE__);
      return 1;
    }
    snprintf(tempHfs, sizeof tempHfs, "%s", beside.c_str());
    tempPosix = m_copyBeside->copyPosix();
  }
  vexo_logDev("Backup project path is: %s", tempHfs);

  // What the job renders is what the host holds: the host saves its
  // project into the job's copy, unsaved changes or not. The file at the
  // project's path is never read for it (another file may stand there by
  // now; only the numbered backup copies the file held since the start).
  A_Err err = suites()->ProjSuite5()->AEGP_SaveProjectToPath(m_project, tempHfs);
  if (err) {
    vexo_logError("Cannot save a temporary copy of the project. proj=%s. rc=%d file=%s line=%d",
                  m_projectPath.c_str(), err, RTFM_FILE, __LINE__);
    // The user reads the copy's folder and the system's reason (a full
    // private temporary folder, say), not only that the copy failed. A
    // copy beside the project is shown by its folder's own path.
    char projectPosix[1024] = {0};
    PlatformUtilities::CFMToPosix(m_projectPath.c_str(), projectPosix, sizeof projectPosix);
    const bool beside = m_copyBeside && !tempPosix.empty() && tempPosix == m_copyBeside->copyPosix();
    m_setupFailure = vexoCopySaveProblem("the copy of the project that the background instances open", tempPosix,
                                         beside ? m_copyBeside->folderPosix() : std::string(), projectPosix);
    return err;
  }
  vexo_logDev("Saved project to path: %s", tempHfs);
  if ((err = suites()->RenderSuite2()->AEGP_GetCurrentTimestamp(&m_projectTimeStamp))) {
    vexo_logError(" Unable to determine the project timestamp. rc=%d file=%s line=%d", err, RTFM_FILE, __LINE__);
    return err;
  }
  int rc = assignLastModifiedProjectFileTimeStamp();
  if (!tempPosix.empty()) chmod(tempPosix.c_str(), 0600);
  if (rc) {
    vexo_logError(" Unable to determine the active project file last modified timestamp. rc=%d file=%s line=%d", rc,
                  RTFM_FILE, __LINE__);
    return rc;
  }
  m_backupProjectPath = tempHfs;
  return 0;
}

int Vexo_RTFMAEGPHelper::assignLastModifiedProjectFileTimeStamp() {
  m_fileDateHigh = 0;
  m_fileDateLow = 0;
  m_fileDateFraction = 0;
  if (!m_project) {
    vexo_logError("Project is NULL");
    return 0;
  }
  A_Boolean dirty = 0;
  A_Err err = suites()->ProjSuite5()->AEGP_ProjectIsDirty(m_project, &dirty);
  if (err) {
    vexo_logError("Cannot verify if the project needs to be saved. proj=%s. rc=%d file=%s line=%d",
                  m_projectPath.c_str(), err, RTFM_FILE, __LINE__);
    return err;
  }
  if (dirty) {
    vexo_logWarning(
        "Unable to store additional cache information. The most recent changes have not been saved to disk: %s",
        m_projectPath.c_str());
    return 0;
  }
  char posix[1023] = {0};
  int rc = PlatformUtilities::CFMToPosix(m_projectPath.c_str(), posix, sizeof posix);
  if (rc) {
    vexo_logError("Unable to convert %s to posix (%d)", m_projectPath.c_str(), rc);
    return 1;
  }
  struct stat st;
  if (stat(posix, &st) != 0) {
    vexo_logError("Unable to open fs ref for %s <%d>", posix, errno);
    return 1;
  }
  uint64_t seconds = static_cast<uint64_t>(st.st_mtim.tv_sec) + kSeconds1904To1970;
  m_fileDateHigh = static_cast<uint16_t>(seconds >> 32);
  m_fileDateLow = static_cast<uint32_t>(seconds);
  m_fileDateFraction = static_cast<uint16_t>((static_cast<uint64_t>(st.st_mtim.tv_nsec) << 16) / 1000000000ULL);
  vexo_log("Last Modified Date/Time for %s is [%d][%d][%d]", posix, m_fileDateHigh, static_cast<int>(m_fileDateLow),
           m_fileDateFraction);
  return 0;
}

int Vexo_RTFMAEGPHelper::loadProject(const char* path) {
  vexo_logDev("Invoking AEGP_OpenProjectFromPath:%s", path);
  AEGP_ProjectH project = nullptr;
  A_Err err = suites()->ProjSuite5()->AEGP_OpenProjectFromPath(path, &project);
  if (err) {
    vexo_log("Unable to load project: %s", path);
    return err;
  }
  TarkuAEGPUtilities::repairProjectContents();
  return 0;
}

int Vexo_RTFMAEGPHelper::isProjectPathWriteable(Vexo_RTFMWriteProblem* problem, std::string* projectPosix,
                                                std::string* detail, VexoSafeFiles::ReplaceTarget* held) {
  if (problem) *problem = kRTFMWriteOk;
  if (projectPosix) projectPosix->clear();
  if (detail) detail->clear();
  auto refuse = [problem](Vexo_RTFMWriteProblem why) {
    if (problem) *problem = why;
    return 0;
  };
  AEGP_ProjectH project = nullptr;
  A_Err err = suites()->ProjSuite5()->AEGP_GetProjectByIndex(0, &project);
  if (err) {
    vexo_logError("Vexo_RTFMAEGPHelper::isProjectPathWriteable()::ERROR. There is no active project. rc=%d ", err);
    return refuse(kRTFMProjectFileMissing);
  }
  char path[260] = {0};
  if ((err = suites()->ProjSuite5()->AEGP_GetProjectPath(project, path, sizeof path))) {
    vexo_logError("Vexo_RTFMAEGPHelper::isProjectPathWriteable()::ERROR.  Unable to determine the project path. rc=%d",
                  err);
    return refuse(kRTFMProjectFileMissing);
  }
  // A project never saved has no file yet: its default path need not
  // exist. A saved project's file must still be there.
  const bool saved = path[0] != 0;
  if (!saved) PlatformUtilities::assignDefaultProjectPath(path, sizeof path);
  char posix[1024] = {0};
  PlatformUtilities::CFMToPosix(path, posix, sizeof posix);
  if (projectPosix) *projectPosix = posix;
  // Checked without opening or making anything: a file moved away after
  // the project was opened must not come back empty at its old name. The
  // file must be the one the note of the host's project is tied to: a
  // project whose note is not tied is refused, never trusted as it stands.
  std::string why_detail;
  const Vexo_RTFMWriteProblem why = vexoRTFMProjectWriteProblem(posix, saved, nullptr, &why_detail, &m_heldProject);
  if (held) *held = m_heldProject;
  if (detail) *detail = why_detail;
  if (why == kRTFMWriteOk) return 1;
  // The detail, when there is one, says the reason with the names it
  // concerns; the reason is not said twice.
  vexo_logWarning("Project file %s is not writable: %s.", posix,
                  why_detail.empty() ? vexoRTFMWriteProblemText(why) : why_detail.c_str());
  return refuse(why);
}

void Vexo_RTFMAEGPHelper::startForeGroundRender() {
  vexo_logAlways("Starting Foreground Renderer. %s %d", RTFM_FILE, __LINE__);
  suites()->RenderQueueSuite1()->AEGP_SetRenderQueueState(AEGP_RenderQueueState_RENDERING);
}

int Vexo_RTFMAEGPHelper::deleteOutputFiles(long item) {
  const AEGP_RQItemSuite3* rs = suites()->RQItemSuite3();
  AEGP_RQItemRefH rq = nullptr;
  A_Err err = rs->AEGP_GetRQItemByIndex(static_cast<A_long>(item), &rq);
  if (err) {
    vexo_logError("Failed AEGP_GetRQItemByIndex(). File=%s Line=%d Err=%d", RTFM_FILE, __LINE__, err);
    return err;
  }
  A_long modules = 0;
  if ((err = rs->AEGP_GetNumOutputModulesForRQItem(rq, &modules))) {
    vexo_logError("Failed AEGP_GetNumOutputModulesForRQItem");
    return err;
  }
  for (A_long j = 0; j < modules; ++j) {
    AEGP_OutputModuleRefH om = nullptr;
    char path[1024] = {0};
    if ((err = suites()->OutputModuleSuite1()->AEGP_GetOutputModuleByIndex(rq, j, &om))) {
      vexo_logError("Failed AEGP_GetOutputModuleByIndex");
      return err;
    }
    if ((err = suites()->OutputModuleSuite1()->AEGP_GetOutputFilePath(rq, om, path, sizeof path))) {
      vexo_logError("Failed AEGP_GetOutputFilePath");
      return err;
    }
    // The file the render writes: an image sequence named without a frame
    // field is written under the host's own names, never at the name.
    const std::string written = hostOutputPath(item, j);
    if (!writesMovie(item, j) && PlatformUtilities::isSequenceFileName(written.empty() ? path : written.c_str())) {
      vexo_log("Sequence output for OM[%ld]. Not deleting for performance reasons.", static_cast<long>(j));
      continue;
    }
    char posix[1024] = {0};
    if (PlatformUtilities::CFMToPosix(path, posix, sizeof posix) != 0) continue;
    vexo_log("Deleting OM[%ld] File: %s", static_cast<long>(j), posix);
    PlatformUtilities::deleteFile(posix);
  }
  return 0;
}

int Vexo_RTFMAEGPHelper::deleteSequenceFiles(long item, int firstFrame, int lastFrame, VexoTakenFrames* taken) {
  if (taken) *taken = VexoTakenFrames();
  if (writesMovie(item, 0)) {
    // One file at its name, which holds no frame numbers.
    vexo_log("Render-queue item %ld writes a movie: no numbered file is deleted.", item);
    return 0;
  }
  AEGP_RQItemRefH rq = nullptr;
  A_Err err = suites()->RQItemSuite3()->AEGP_GetRQItemByIndex(static_cast<A_long>(item), &rq);
  if (err) {
    vexo_logError("Vexo_RTFMAEGPHelper::deleteSequenceFiles()::Failed AEGP_GetRQItemByIndex(). File=%s Line=%d Err=%d",
                  RTFM_FILE, __LINE__, err);
    return err;
  }
  AEGP_OutputModuleRefH om = nullptr;
  if ((err = suites()->OutputModuleSuite1()->AEGP_GetOutputModuleByIndex(rq, 0, &om))) {
    vexo_logError("Vexo_RTFMAEGPHelper::deleteSequenceFiles()::Failed AEGP_GetOutputModuleByIndex(0).");
    return err;
  }
  char path[1024] = {0};
  if ((err = suites()->OutputModuleSuite1()->AEGP_GetOutputFilePath(rq, om, path, sizeof path))) {
    vexo_logError("Failed AEGP_GetOutputFilePath");
    return err;
  }
  char posix[1024] = {0};
  PlatformUtilities::CFMToPosix(path, posix, sizeof posix);
  // A name without a frame field: the files under the host's own names.
  const std::string written = hostOutputPath(item, 0);
  if (!written.empty() && written.size() < sizeof posix) memcpy(posix, written.c_str(), written.size() + 1);
  char pattern[1024] = {0};
  if (!generateSeqFileFormatString(posix, pattern)) return 1;
  for (int f = firstFrame; f <= lastFrame; ++f) {
    char name[1024];
    std::string why;
    if (!formatSeqFileName(pattern, f, name, sizeof name) || vexoClearFrameName(name, &why)) continue;
    // The instances skip a frame whose name is taken: it would never be
    // written.
    vexo_logError("The frame %s cannot be written: %s.", name, why.c_str());
    if (taken) taken->note(name, why);
  }
  return 0;
}

void Vexo_RTFMAEGPHelper::REALLYdeleteOutputFiles(long item, std::vector<Vexo_RenderQueueItem*> items) {
  if (item < 0 || item >= static_cast<long>(items.size()) || !items[item]) {
    vexo_logError("REALLYdeleteOutputFiles: no record %ld of %d", item, static_cast<int>(items.size()));
    return;
  }
  const std::vector<std::string>& list = items[item]->deleteList;
  for (size_t j = 0; j < list.size(); ++j) {
    if (!vexoRTFMWritesMovie(items[item], j) && PlatformUtilities::isSequenceFileName(list[j].c_str())) {
      vexo_log("Sequence output for OM[%ld]. Not deleting for performance reasons.", static_cast<long>(j));
      continue;
    }
    char posix[1024] = {0};
    if (PlatformUtilities::CFMToPosix(list[j].c_str(), posix, sizeof posix) != 0) continue;
    vexo_log("Deleting OM[%ld] File: %s", static_cast<long>(j), posix);
    // Another process may still hold the file for a moment: up to ten
    // tries, half a second apart, while it exists.
    for (int attempt = 0; attempt < 10 && access(posix, F_OK) == 0; ++attempt) {
      if (PlatformUtilities::deleteFile(posix)) {
        vexo_log("Finally deleted %s.", posix);
        break;
      }
      // A folder at the name is never removed: no later try would either.
      if (errno == EISDIR) {
        vexo_logWarning("Left the folder at the output's name %s: a folder is never removed.", posix);
        break;
      }
      PlatformUtilities::platformSleep(500);
    }
  }
}

// The pattern keeps every character of the path as itself ("%" doubled) and
// puts one zero-padded number field in place of "[...]".
int Vexo_RTFMAEGPHelper::generateSeqFileFormatString(const char* path, char* out) {
  const char* open = path ? strchr(path, '[') : nullptr;
  const char* close = path ? strchr(path, ']') : nullptr;
  if (!open || !close || close < open) {
    vexo_log("Unable to find [ or ]");
    return 0;
  }
  std::string pattern = PlatformUtilities::formatLiteral(path, open) + "%0" + std::to_string(close - open - 1) + "d" +
                        PlatformUtilities::formatLiteral(close + 1, close + 1 + strlen(close + 1));
  if (pattern.size() >= 1024) {
    vexo_logError("Sequence pattern too long for %s", path);
    return 0;
  }
  memcpy(out, pattern.c_str(), pattern.size() + 1);
  return 1;
}

bool Vexo_RTFMAEGPHelper::formatSeqFileName(const char* pattern, long frame, char* out, size_t size) {
  std::string s;
  for (const char* p = pattern; *p; ++p) {
    if (*p != '%') {
      s += *p;
    } else if (p[1] == '%') {
      s += '%';
      ++p;
    } else {
      char* end = nullptr;
      long width = strtol(p + 1, &end, 10);
      if (!end || *end != 'd' || width < 0 || width > 64) return false;
      char number[96];
      snprintf(number, sizeof number, "%0*ld", static_cast<int>(width), frame);
      s += number;
      p = end;
    }
  }
  if (s.size() >= size) return false;
  memcpy(out, s.c_str(), s.size() + 1);
  return true;
}

int Vexo_RTFMAEGPHelper::_genreateSeqFileImportString(const char* path, char* out) {
  const char* open = path ? strchr(path, '[') : nullptr;
  const char* close = path ? strchr(path, ']') : nullptr;
  if (!open || !close || close < open) {
    vexo_log("Unable to find [ or ]");
    return 0;
  }
  std::string width = std::to_string(close - open - 1);
  std::string pattern = PlatformUtilities::formatLiteral(path, open + 1) + "%0" + width + "d-%0" + width + "d" + PlatformUtilities::formatLiteral(close, close + strlen(close));
  if (pattern.size() >= 1024) return 0;
  memcpy(out, pattern.c_str(), pattern.size() + 1);
  return 1;
}
