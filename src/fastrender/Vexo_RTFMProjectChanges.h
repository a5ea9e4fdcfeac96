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
};

enum Vexo_RTFMProjectChange {
  kRTFMProjectUnchanged = 0,
  kRTFMOtherProjectOpen,      // the host has another project open now
  kRTFMProjectFileChanged,    // the project file was saved, replaced or removed
  kRTFMProjectChangedInHost,  // changes in the host that are not on disk
  kRTFMProjectStateUnknown,   // the host could not tell
};

// Reads the file part of the state for the POSIX path of the project file.
void vexoRTFMReadProjectFile(const char* projectPosix, Vexo_RTFMProjectState* state);
// The whole state now: the host's open project and the project file.
// Host's main thread.
Vexo_RTFMProjectState vexoRTFMReadProjectState(const char* projectPosix);

// What changed between the state at the job's start and now; the first
// that applies of: another project open, the file changed, changes in the
// host. Changes in the host are unsaved changes that were not there at the
// start, any change (a moved time stamp) of a project that had unsaved
// changes at the start, and unsaved changes that went without the file
// changing (the user reverted to the saved project).
Vexo_RTFMProjectChange vexoRTFMProjectChange(const Vexo_RTFMProjectState& start, const Vexo_RTFMProjectState& now);
// The change in words, for the log.
const char* vexoRTFMProjectChangeText(Vexo_RTFMProjectChange change);
