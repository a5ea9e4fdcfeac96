// The Maintenance pane's logic: the maintenance run over the chosen boxes,
// the logging level written to "AmbrelPro2.cfg", the sweep folder menu and
// the per-project sweep on a thread of its own behind a modal progress
// panel with a stop button. The window layer implements MaintenanceView.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class MaintenanceView {
 public:
  enum Box { kQueue, kLogs, kSettings, kCache };
  virtual ~MaintenanceView() = default;
  virtual bool isChecked(Box box) = 0;
  virtual void uncheckAll() = 0;
  virtual bool scanSubfolders() = 0;
  // An alert; the index of the button pressed.
  virtual int runAlert(const std::string& title, const std::string& message,
                       const std::vector<std::string>& buttons) = 0;
  virtual int loggingLevelIndex() = 0;
  virtual void selectLoggingLevel(int index) = 0;
  // Replaces the sweep pop-up's menu: the folder's name with its icon, a
  // separator, "Other...".
  virtual void setFolderMenu(const std::string& title, const std::string& folderPath) = 0;
  virtual void selectFirstFolderItem() = 0;
  // The folder panel (folders only, one at a time) opened on directory.
  virtual std::optional<std::string> runFolderPanel(const std::string& directory) = 0;
  // Shows the progress panel (indeterminate, animating) and runs it
  // modally until closeProgressPanel. Main thread.
  virtual void runProgressPanel() = 0;
  // Sweep thread: returns once the progress panel is up (and a stop
  // pressed at once has been seen) or the sweep was stopped.
  virtual void waitForProgressPanel() {}
  // Any thread: stops the bar, ends the modal loop, hides the panel.
  virtual void closeProgressPanel() = 0;
  // Any thread: runs fn on the main thread (after the panel closed).
  virtual void onMainThread(std::function<void()> fn) = 0;
};

// Title of the alert that reports a logging level that could not be written.
extern const char* const kLoggingLevelNotSavedTitle;

class SupportMaintenance {
 public:
  explicit SupportMaintenance(MaintenanceView& view);
  ~SupportMaintenance();

  void executeMaintenance();
  void setupLoggingInfo();
  // Writes the chosen level; the restart alert, or, when the settings file
  // cannot be written, an alert saying so.
  void onLoggingLevelChange();
  void setupMenuUsingPath(const std::string& path);
  void chooseAprLocation();
  void removeAPRFiles();
  void stopAPRKiller();
  // The sweep thread's body.
  void cleanAPRFiles(const std::string& folder, bool recurse);

  const std::string& currentAprPath() const { return m_currentAprPath; }
  // The folder's name in the menu: the text after the last ":" of its
  // volume-style path ("Root:a:b" for "/a/b").
  static std::string menuTitleForPath(const std::string& path);
  // The two logging keys' values for a menu index.
  static std::pair<const char*, const char*> loggingValuesForIndex(int index);
  // The menu index for the two logging switches.
  static int loggingIndexFor(bool logging, bool devLogging);
  // The sweep waits this long before it starts (tests set 0).
  static int s_startDelayMs;

 private:
  MaintenanceView& m_view;
  std::string m_currentAprPath = "/";
  std::thread m_sweep;
};
