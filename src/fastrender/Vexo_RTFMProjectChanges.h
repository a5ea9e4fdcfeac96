// Whether the user changed the project while a Fast Render ran. The end of
// the job writes the items' render statuses into a copy of the project as
// it was when the job started and puts that copy in place of the user's
// project; it may do so only when nothing has happened to the project
// since. What the job looks at, once when it starts (after its temporary
// copy is written) and once at its end:
//   - the host: which project is open (its path), whether it has unsaved
//     changes and the host's current time stamp, which moves on with every
//     change of the project;
//   - the project file: which file it is, its size and modification time.
// The job itself changes neither while it runs.
//
// The host's time stamp also moves when the host sees a footage file
// rewritten on disk (a project that imports the output it renders sees
// that at every render), which is no change of the user's. It tells
// changes apart only for a project without unsaved changes at the start;
// for one with unsaved changes at the start, a moved stamp is settled by
// what the project holds: the host saves the open project once more, and
// that save is compared with the copy the host saved at the start (which
// the job renders and writes the statuses into). The same bytes mean that
// nothing of the user's would be lost.
#pragma once

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <string>

#include "HostApiTypes.h"

struct Vexo_RTFMProjectState {
  // The host answered: the fields up to the stamp hold its answers.
  bool hostKnown = false;
  std::string hostPath;  // the open project's path as the host gives it
  bool dirty = false;    // the open project has unsaved changes
  AEGP_TimeStamp stamp = {};
  // The project file exists: the fields below describe it.
  bool fileKnown = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {0, 0};
  // The copy of the project that the host saved at the start (POSIX path),
  // and which file it was then.
  std::string copyPath;
  bool copyKnown = false;
  dev_t copyDevice = 0;
  ino_t copyInode = 0;
  off_t copySize = 0;
  struct timespec copyModified = {0, 0};
};

enum Vexo_RTFMProjectChange {
  kRTFMProjectUnchanged = 0,
  kRTFMOtherProjectOpen,      // the host has another project open now
  kRTFMProjectFileChanged,    // the project file was saved, replaced or removed
  kRTFMProjectChangedInHost,  // changes in the host that are not on disk
  kRTFMProjectStateUnknown,   // the host could not tell
  // Unsaved changes at the start and at the end, and the time stamp moved:
  // further changes of the user's, or footage files seen anew on disk.
  // What the project holds settles it (vexoRTFMProjectChangeAtEnd).
  kRTFMProjectStampMoved,
};

// Reads the file part of the state for the POSIX path of the project file.
void vexoRTFMReadProjectFile(const char* projectPosix, Vexo_RTFMProjectState* state);
// The whole state now: the host's open project and the project file.
// Host's main thread.
Vexo_RTFMProjectState vexoRTFMReadProjectState(const char* projectPosix);
// Notes copyPosix as the copy the host saved at the start, and which file
// it is.
void vexoRTFMReadProjectCopy(const char* copyPosix, Vexo_RTFMProjectState* state);

// What changed between the state at the job's start and now; the first
// that applies of: another project open, the file changed, changes in the
// host. Changes in the host are unsaved changes that were not there at the
// start and unsaved changes that went without the file changing (the user
// reverted to the saved project); a moved time stamp of a project that had
// unsaved changes at the start and still has gives kRTFMProjectStampMoved.
Vexo_RTFMProjectChange vexoRTFMProjectChange(const Vexo_RTFMProjectState& start, const Vexo_RTFMProjectState& now);
// The same at the end of the job, read now from the host and the file at
// projectPosix, with kRTFMProjectStampMoved settled: unchanged when a new
// save of the open project holds the same bytes as the copy saved at the
// start (that copy still the same file), else changes in the host. Host's
// main thread.
Vexo_RTFMProjectChange vexoRTFMProjectChangeAtEnd(const Vexo_RTFMProjectState& start, const char* projectPosix);
// True when the regular files at a and b hold the same bytes.
bool vexoRTFMSameFileContent(const char* a, const char* b);
// The change in words, for the log.
const char* vexoRTFMProjectChangeText(Vexo_RTFMProjectChange change);
