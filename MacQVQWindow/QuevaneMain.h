// Quevane's start: command line and logging, the check that the plug-in
// started it, the link to the plug-in (message queue, listener, pipe
// endpoint) and the Ready message; then the window layer runs the
// application.
#pragma once

#include "QuevaneViews.h"

class VexoIfMac;

class QuevaneProgram {
 public:
  virtual ~QuevaneProgram() = default;
  // Shown when Quevane was not started by the plug-in; no window exists.
  virtual void showStartAlert(const QuevaneAlert& alert) = 0;
  // Builds the window and the controller (which attaches itself to
  // vexoIf), runs the event loop and returns its result.
  virtual int runApplication(VexoIfMac* vexoIf) = 0;
};

// The process-wide link objects, made by QuevaneMain and never deleted;
// null before (or without the plug-in).
extern VexoIfMac* g_vexoIf;

// Returns the program's exit status: 255 without the plug-in's
// environment, else the application's result. The endpoint ends the
// process itself on Suicide (0), end of input (1) or a dead parent (1).
int QuevaneMain(int argc, const char* const* argv, QuevaneProgram* program);
