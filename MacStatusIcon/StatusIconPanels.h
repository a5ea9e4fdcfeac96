// The status icon's small panels: performance warning, render-status
// confirmation, HTTP proxy settings, resources and system information.
// Each is a plain window brought forward by its menu item; with a script
// set (AMBREL_UI_SCRIPT) a shown panel takes its line "AmbrelStatusIcon |
// <title> | steps" with the steps "set=<field>:<text>", "check=0|1",
// "step=<field>:up|down", "press=<button>" and "snapshot=<name>".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "StatusIconActions.h"

class StatusIconPanels {
 public:
  StatusIconPanels(AmbrelStatusIcon* controller, StatusIconActions* actions);
  ~StatusIconPanels();

  // reduced: the warning for the reduced level, else for the maximum.
  void showPerformanceWarning(bool reduced);
  void showRenderStatusConfirmation();
  void showProxySettings();
  void showResourceSettingsPanel();
  void showSystemInfo();

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

// Alerts of the panels: the title, the text and "Ok"; scripted by title.
void statusIconAlert(const StatusIconAlertText& text);
