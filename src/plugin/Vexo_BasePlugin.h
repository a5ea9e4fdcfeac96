// The mode object of the plug-in singleton: what the plug-in does in this
// process, foreground (the user's host) or background (an instance).
#pragma once

#include "HostApi.h"

class Vexo_BasePlugin {
 public:
  virtual ~Vexo_BasePlugin() {}
  virtual A_Err registerCommandActions() { return A_Err_NONE; }
  virtual A_Err updateMenuHook() { return A_Err_NONE; }
  virtual A_Err invokeCommandHook(long command, A_Boolean* handled) { return A_Err_NONE; }
  // Called once the host has run a command (the hook after the host's own);
  // carriedOut: the host reports that the command was carried out (false
  // when its action did nothing: a file panel cancelled, a failed open).
  virtual A_Err afterHostCommand(long command, bool carriedOut) { return A_Err_NONE; }
  virtual A_Err invokeIdleHook(A_long* maxSleep) { return A_Err_NONE; }
  virtual A_Err invokeDeathHook() { return A_Err_NONE; }
};
