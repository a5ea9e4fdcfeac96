// The shell's part in the note of the host's open project: it hands the
// host's commands and its idle calls to the note, which decides
// (Vexo_ProjectNote.h holds the rule).
#include "Vexo_ForegroundPlugin.h"
#include "Vexo_ProjectNote.h"

void Vexo_ForegroundPlugin::noteHostFileCommand(long command) { Vexo_ProjectNote::commandComing(command); }

A_Err Vexo_ForegroundPlugin::afterHostCommand(long command, bool carriedOut) {
  // The open or save the host just ran is decided now, before anything
  // else can happen on this thread; one the host did not carry out ties
  // nothing.
  Vexo_ProjectNote::commandDone(command, carriedOut);
  return A_Err_NONE;
}

void Vexo_ForegroundPlugin::noteOpenProject() { Vexo_ProjectNote::look(); }
