/*
 * Tells whether the open project, or its file on disk, is still as it was when a render began. A
 * snapshot joins what the host reports (path, dirty flag, time stamp) with the file's identity,
 * size and modification time, and two snapshots are compared field by field. The time stamp alone
 * does not settle the matter, so the check at the end then saves the project again and compares it
 * byte for byte with the copy from the start. For that, the state passed in as the start must
 * already carry the copy's details.
 */
#include "Vexo_RTFMProjectChanges.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "VexoPlugin.h"
#include "VexoSafeFiles.h"
#include "VexoTemporaryFiles.h"
#include "Vexo_Logging.h"

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the start's copy is still the file noted at the start.
bool copyUnchanged(const Vexo_RTFMProjectState& start) {
  struct stat st;
  // lstat looks at the name itself, so a link now standing at the copy's path fails the regular
  // file test, even if it leads to the same bytes.
  return start.copyKnown && lstat(start.copyPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_dev == start.copyDevice && st.st_ino == start.copyInode && st.st_size == start.copySize &&
         sameTime(st.st_mtim, start.copyModified);
}

// Saves the open project once more, into a new private file beside the
// start's copy, and compares the two. Host's main thread.
bool openProjectHoldsTheCopy(const Vexo_RTFMProjectState& start) {
  // Checked before the save: a match with a replaced copy would say nothing about the start.
  if (!copyUnchanged(start)) {
    vexo_logWarning("The project copy saved at the start changed or is gone; the project cannot be compared.");
    return false;
  }
  std::string folder, name;
  AEGP_SuiteHandler* suites = plugin ? plugin->getSuiteHandler() : nullptr;
  if (!suites || !VexoSafeFiles::splitPath(start.copyPath, &folder, &name)) return false;
  std::string pattern = folder + "/.ambrel-compare-XXXXXX.aep";
  // mkstemps writes the chosen characters over the X's, so it needs a writable, terminated buffer.
  // Its 4 is the length of ".aep", the suffix it leaves alone.
  std::vector<char> made(pattern.begin(), pattern.end());
  made.push_back('\0');
  const int fd = mkstemps(made.data(), 4);
  if (fd < 0) {
    vexo_logError("Unable to make a file to compare the project in %s (%d)", folder.c_str(), errno);
    return false;
  }
  // Only the reserved name is needed from here on; the host is given a path, not this descriptor.
  close(fd);
  const std::string save = made.data();
  const bool noted = VexoTemporaryFiles::add(save, false);
  bool same = false;
  char hfs[1024] = {0};
  try {
    AEGP_ProjectH project = nullptr;
    A_Err err = suites->ProjSuite5()->AEGP_GetProjectByIndex(0, &project);
    // A path that cannot be converted becomes error 1, which skips the save and is logged like a
    // host error.
    if (!err && !PlatformUtilities::PosixToCFM(save.c_str(), hfs, sizeof hfs)) err = 1;
    if (!err) err = suites->ProjSuite5()->AEGP_SaveProjectToPath(project, hfs);
    if (err)
      vexo_logError("Unable to save the open project for a comparison. rc=%d", err);
    else
      same = vexoRTFMSameFileContent(start.copyPath.c_str(), save.c_str());
  } catch (const AEGP_MissingSuiteException&) {
    vexo_logError("Unable to save the open project for a comparison: the host lacks a suite.");
  }
  // Reached after a failed save or a missing suite too, so the file goes in those cases as well.
  // One that could not be noted is unlinked directly.
  if (noted)
    VexoTemporaryFiles::remove(save);
  else
    unlink(save.c_str());
  return same;
}

}  // namespace

void vexoRTFMReadProjectFile(const char* projectPosix, Vexo_RTFMProjectState* state) {
  // Cleared first, so a state used again does not keep an old answer. The other file fields mean
  // something only while this is true.
  state->fileKnown = false;
  struct stat st;
  // stat follows a link, so for a linked project the values are those of the file it leads to.
  if (!projectPosix || !*projectPosix || stat(projectPosix, &st) != 0) return;
  state->fileKnown = true;
  state->device = st.st_dev;
  state->inode = st.st_ino;
  state->size = st.st_size;
  state->modified = st.st_mtim;
}

Vexo_RTFMProjectState vexoRTFMReadProjectState(const char* projectPosix) {
  Vexo_RTFMProjectState state;
  vexoRTFMReadProjectFile(projectPosix, &state);
  AEGP_SuiteHandler* suites = plugin ? plugin->getSuiteHandler() : nullptr;
  if (!suites) return state;
  try {
    const AEGP_ProjSuite5* ps = suites->ProjSuite5();
    AEGP_ProjectH project = nullptr;
    char path[260] = {0};
    A_Boolean dirty = 0;
    A_Err err = ps->AEGP_GetProjectByIndex(0, &project);
    if (!err) err = ps->AEGP_GetProjectPath(project, path, sizeof path);
    if (!err) err = ps->AEGP_ProjectIsDirty(project, &dirty);
    if (!err) err = suites->RenderSuite2()->AEGP_GetCurrentTimestamp(&state.stamp);
    if (err) {
      vexo_logError("Unable to read the state of the open project. rc=%d", err);
      return state;
    }
    path[sizeof path - 1] = 0;
    state.hostPath = path;
    state.dirty = dirty != 0;
    // Set only after all four host calls succeeded; an earlier failure returns with just the
    // file's part filled in.
    state.hostKnown = true;
  } catch (const AEGP_MissingSuiteException&) {
    vexo_logError("Unable to read the state of the open project: the host lacks a suite.");
  }
  return state;
}

// The first difference found decides. A project saved since the start, with a new size and the
// dirty flag gone from true to false, is reported as a changed file, not as a change in the host.
Vexo_RTFMProjectChange vexoRTFMProjectChange(const Vexo_RTFMProjectState& start, const Vexo_RTFMProjectState& now) {
  if (!start.hostKnown || !now.hostKnown) return kRTFMProjectStateUnknown;
  if (now.hostPath != start.hostPath) return kRTFMOtherProjectOpen;
  // A file unknown in both snapshots counts as equal; one that appeared or vanished counts as
  // changed.
  if (start.fileKnown != now.fileKnown ||
      (now.fileKnown && (now.device != start.device || now.inode != start.inode || now.size != start.size ||
                         now.modified.tv_sec != start.modified.tv_sec ||
                         now.modified.tv_nsec != start.modified.tv_nsec)))
    return kRTFMProjectFileChanged;
  const bool stampMoved = memcmp(&now.stamp, &start.stamp, sizeof now.stamp) != 0;
  if (now.dirty != start.dirty) return kRTFMProjectChangedInHost;
  // A moved stamp counts only while the project is dirty, as it was at the start. If it is clean
  // both times, the stamp is ignored and the result is unchanged.
  if (now.dirty && stampMoved) return kRTFMProjectStampMoved;
  return kRTFMProjectUnchanged;
}

void vexoRTFMReadProjectCopy(const char* copyPosix, Vexo_RTFMProjectState* state) {
  state->copyKnown = false;
  state->copyPath = copyPosix ? copyPosix : "";
  struct stat st;
  // A null path has become an empty string by now, so lstat never receives null.
  if (state->copyPath.empty() || lstat(copyPosix, &st) != 0 || !S_ISREG(st.st_mode)) return;
  state->copyKnown = true;
  state->copyDevice = st.st_dev;
  state->copyInode = st.st_ino;
  state->copySize = st.st_size;
  state->copyModified = st.st_mtim;
}

Vexo_RTFMProjectChange vexoRTFMProjectChangeAtEnd(const Vexo_RTFMProjectState& start, const char* projectPosix) {
  const Vexo_RTFMProjectChange change = vexoRTFMProjectChange(start, vexoRTFMReadProjectState(projectPosix));
  // Only this undecided result is worth another save. It never leaves this function: it becomes
  // unchanged, or changed in the host when the contents differ or the comparison could not be
  // made.
  if (change != kRTFMProjectStampMoved) return change;
  if (openProjectHoldsTheCopy(start)) {
    vexo_log("The time stamp moved, but the open project holds what it held at the start (files on disk changed).");
    return kRTFMProjectUnchanged;
  }
  return kRTFMProjectChangedInHost;
}

bool vexoRTFMSameFileContent(const char* a, const char* b) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular file test then turns down;
  // O_NOFOLLOW refuses a link as the last part of the path.
  const int fa = open(a, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  const int fb = fa >= 0 ? open(b, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK) : -1;
  bool same = false;
  struct stat sa, sb;
  if (fb >= 0 && fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
      sa.st_size == sb.st_size) {
    std::vector<char> ba(65536), bb(65536);
    same = true;
    for (;;) {
      const ssize_t na = read(fa, ba.data(), ba.size());
      if (na < 0 && errno == EINTR) continue;
      if (na <= 0) {
        // Zero is the end of a, a negative count a read error, which counts as different. For two
        // files of 70000 bytes, full reads give 65536, then 4464, then 0.
        same = na == 0;
        // Both must end together.
        if (same) {
          char extra;
          ssize_t nb;
          // b may have grown since its size was taken, so one more byte is asked for; only an end
          // of file there leaves the two equal.
          while ((nb = read(fb, &extra, 1)) < 0 && errno == EINTR) {
          }
          same = nb == 0;
        }
        break;
      }
      size_t got = 0;
      // A read may return fewer bytes than asked for, so b is read until it matches the length of
      // a's block. If b ends or fails early, got stays short and the files count as different.
      while (got < size_t(na)) {
        const ssize_t nb = read(fb, bb.data() + got, size_t(na) - got);
        if (nb < 0 && errno == EINTR) continue;
        if (nb <= 0) break;
        got += size_t(nb);
      }
      if (got != size_t(na) || memcmp(ba.data(), bb.data(), got) != 0) {
        same = false;
        break;
      }
    }
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}

const char* vexoRTFMProjectChangeText(Vexo_RTFMProjectChange change) {
  switch (change) {
    case kRTFMProjectUnchanged:
      return "the project did not change";
    case kRTFMOtherProjectOpen:
      return "another project is open";
    case kRTFMProjectFileChanged:
      return "the project file changed on disk";
    case kRTFMProjectChangedInHost:
      return "the open project has changes that the render did not make";
    case kRTFMProjectStateUnknown:
      return "the state of the project cannot be told";
    case kRTFMProjectStampMoved:
      return "the open project may have changes that the render did not make";
  }
  // Reached only by a value outside the cases above, so the caller gets a text, never null.
  return "the state of the project cannot be told";
}
