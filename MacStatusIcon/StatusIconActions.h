// What the status item's menu items and the panels' buttons do: the lines
// they send to the plug-in, the checks of the panels' entries, the
// settings the resources panel reads and writes, the wake-up of the queue
// window and the start of the sibling programs found beside the icon.
// Plain logic on the controller; the views call it on the main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "AmbrelStatusIcon.h"

// An alert's title and text (one "Ok" button).
struct StatusIconAlertText {
  const char* title;
  const char* text;
};
extern const StatusIconAlertText kInvalidProxyHostAlert;
extern const StatusIconAlertText kInvalidProxyPortAlert;
extern const StatusIconAlertText kInvalidEntryAlert;
extern const StatusIconAlertText kInvalidCpusAlert;
extern const StatusIconAlertText kSettingsNotSavedAlert;

// The resources panel's figures.
struct StatusIconResources {
  int processors = 0;  // what the processor field shows: processes - 1
  int freeMemory = 512;
  bool hasBackgroundPercent = false;
  std::string backgroundPercent;
};

class StatusIconActions {
 public:
  // start runs a program without a shell, not waiting for it.
  using Starter = std::function<bool(const std::string& program, const std::vector<std::string>& args)>;

  explicit StatusIconActions(AmbrelStatusIcon* controller) : m_c(controller) {}

  void toggleAmbrel(const std::string& enableItemTitle);
  void toggleMovePlayhead();
  void togglePopups(const std::string& popupsItemTitle);
  void toggleSpeculativeOperationMode(const std::string& specItemTitle);
  // True when the performance warning for that level is to be shown.
  bool wantsReducedPerfWarning() const { return !m_c->isPerfLevelReduced(); }
  bool wantsMaxPerfWarning() const { return m_c->isPerfLevelReduced(); }
  // The warning's buttons: the level line, and DISABLE while enabled (the
  // plug-in's level answer then sends ENABLE).
  void setReducedPriority();
  void setMaxPriority();
  // True when the confirmation window is to be shown.
  bool toggleUpdateRQStatus();
  void updateRQStatusConfYes();
  // 0 disabled, 1 preview, 2 render.
  void setDefaultSpeculativeOperationMode(int option);
  void preview(int option);
  void render(int option);
  void stopAllSpeculativeOperations();

  enum class ProxyAnswer { Sent, InvalidHost, InvalidPort };
  // The proxy panel's OK: checks the entries and sends the lines.
  ProxyAnswer proxySettingsOK(bool checked, const std::string& host, const std::string& portText,
                              bool portRefused);

  // The resources panel, from "AmbrelPro2.cfg".
  static StatusIconResources loadResources();
  static int stepMemory(int value, int step);
  static int stepProcessors(int value, int step);
  enum class SaveAnswer { Saved, InvalidEntry, InvalidProcessors, WriteFailed };
  static SaveAnswer saveResources(bool entryRefused, int processors, int freeMemory);
  // The system information text ("ambrel.support.bg.mem"); false when unset.
  static bool systemInformation(std::string* text);

  // The update page, the one the update notice's link opens too.
  static std::string updatePageURL();

  // Writes "Open\n" to the queue window's wake-up file (created 0600 when
  // missing, never through a link or into anything but a regular file).
  static bool wakeQuevane(const std::string& wakeUpFile);
  // The folder that holds the icon's bundle: the program path up to
  // "AmbrelStatusIcon.app"; empty when the path does not hold it.
  static std::string siblingFolder(const std::string& programPath);
  // Starts "<folder>/<bundle>"'s program; false, with a log line, when it
  // is not there or did not start.
  bool launchSibling(const std::string& bundle, const std::vector<std::string>& args, const Starter& start);
  bool launchStowbay(const Starter& start);
  bool launchSupportApp(const Starter& start);
  std::vector<std::string> stowbayArguments() const;

 private:
  void setPriority(const char* line);
  AmbrelStatusIcon* m_c;
};
