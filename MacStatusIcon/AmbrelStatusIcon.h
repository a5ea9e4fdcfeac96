// AmbrelStatusIcon's controller: the state it mirrors from the plug-in, the
// command line it is started with, and the interpreter of the lines the
// plug-in writes to it. What the user sees (the status item's picture,
// tooltip and menu, notices and panels) is drawn by a StatusIconView on the
// program's main thread; the interpreter runs on the pipe thread and hands
// every change over to the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

// One pop-up notice as the plug-in describes it.
struct PopupArgs {
  std::string message;
  std::string url;
  int bg = 0;
  int x = 45;
  int y = 10;
  int fontSize = 12;
  int fontRed = 255;
  int fontGreen = 255;
  int fontBlue = 255;
  // How long the notice stays, in milliseconds (the plug-in always sends
  // milliseconds).
  int displayForMs = 3000;
  bool canClose = false;
};

// What the controller changes on screen. Every call comes on the main thread.
class StatusIconView {
 public:
  virtual ~StatusIconView() = default;
  // Pictures 0 "idle_ap2", 1 "green_ap2", 2 "red_ap2", 3 "yellow_ap2";
  // false when that picture was not loaded (the previous one stays).
  virtual bool setImage(int index) = 0;
  virtual void setToolTip(const std::string& tip) = 0;
  virtual void setEnableItemTitle(const std::string& title) = 0;
  virtual void setSpecItemTitle(const std::string& title) = 0;
  virtual void setPopupsItemTitle(const std::string& title) = 0;
  virtual void setMovePlayheadChecked(bool on) = 0;
  virtual void setPerformanceChecks(bool reduced) = 0;
  // Exactly one of the three items checked: 0 first, 1 second, else third.
  virtual void setPreviewChecks(int option) = 0;
  virtual void setRenderChecks(int option) = 0;
  // Removes the render submenu's item (once; later calls do nothing).
  virtual void removeRenderSubmenu() = 0;
  // Inserts "Get Latest Updates" directly above the about item.
  virtual void insertUpdateItem() = 0;
  virtual void setVersionField(const std::string& text) = 0;
  virtual void setShowStatusItemEnabled(bool on) = 0;
  // Takes every notice away, the job-progress notice too.
  virtual void purgeNotices() = 0;
  virtual void createPopup(const PopupArgs& popup) = 0;
  // Shows or updates the job-progress notice from the controller's values.
  virtual void showStatusPopup() = 0;
  virtual void showAuthorizationWindow(const std::string& title, const std::string& prompt,
                                       const std::string& userName) = 0;
};

// The hand-over to the program's main thread.
class StatusIconMainThread {
 public:
  virtual ~StatusIconMainThread() = default;
  // Runs fn on the main thread and returns when it has run.
  virtual void runAndWait(const std::function<void()>& fn) = 0;
  // Runs fn on the main thread later.
  virtual void post(const std::function<void()>& fn) = 0;
};

// The plug-in's side of the pipes as the controller sees it.
class StatusIconLink {
 public:
  virtual ~StatusIconLink() = default;
  // One more line of a block; false at the end of input.
  virtual bool gets(char* buffer, int size) = 0;
  // Writes one line (newline included) to the plug-in.
  virtual void puts(const char* text) = 0;
};

class AmbrelStatusIcon {
 public:
  AmbrelStatusIcon(StatusIconView* view, StatusIconMainThread* main);

  void setLink(StatusIconLink* link) { m_link = link; }

  // Reads the start-up fields (argument 0 is the program's path).
  void parseCommandLineArgs(int argc, const char* const* argv);
  // Brings the menu in line with the state after start-up.
  void applyStartupMenus();

  // One line from the plug-in; reads the rest of a block itself.
  void parseCommand(const char* line);

  // Bring the view in line with the state (on the main thread).
  void setIconByIndex(int index);
  void adjustMenusForEnabled();
  void updateSpecEnabledMenu();
  void updatePopupsEnabledMenu();
  void adjustMenusForProductType();
  void updateMovePlayhead();
  void updatePerfLevel();
  void updatePreviewMode();
  void updateRenderMode();
  void updateRenderStatus() {}
  void updateToolTip(const std::string& tip);

  // Sends one line to the plug-in (a newline is added).
  void send(const std::string& line);

  // State, as read by the views and the menu actions.
  int majorVersion() const { return m_major; }
  int minorVersion() const { return m_minor; }
  int microVersion() const { return m_micro; }
  int buildVersion() const { return m_build; }
  bool isEnabled() const { return m_enabled; }
  int previewOption() const { return m_previewOption; }
  int renderOption() const { return m_renderOption; }
  int specOption() const { return m_specOption; }
  bool isMovePlayheadEnabled() const { return m_movePlayhead; }
  bool isRenderStatusUpdate() const { return m_renderStatusUpdate; }
  bool isPerfLevelReduced() const { return m_perfLevelReduced; }
  bool isDisableRequested() const { return m_disableRequested; }
  void setDisableRequested(bool on) { m_disableRequested = on; }
  bool isUpdateAvailable() const { return m_updateAvail; }
  bool isSpecEnabled() const { return m_specEnabled; }
  void setSpecEnabled(bool on) { m_specEnabled = on; }
  void setSpecOption(int option) { m_specOption = option; }
  bool arePopupsEnabled() const { return m_popupsEnabled; }
  void setPopupsEnabled(bool on) { m_popupsEnabled = on; }
  bool hasLink() const { return m_link != nullptr; }
  bool isLoggingEnabled() const { return m_logging; }
  bool isDevLoggingEnabled() const { return m_devLogging; }
  bool isVersionSevenOrLater() const { return m_versionSevenOrLater; }
  bool isProxyEnabled() const { return m_proxyEnabled; }
  int proxyPort() const { return m_proxyPort; }
  int activity() const { return m_activity; }
  int renderQueueItem() const { return m_rqItem; }
  int progress() const { return m_progress; }
  int totalFrames() const { return m_totalFrames; }
  int completedFrames() const { return m_completedFrames; }
  int pendingFrames() const { return m_pendingFrames; }
  std::string proxyHost() const;
  std::string compName() const;
  std::string eventHistoryURL() const;
  std::string programPath() const;
  std::string versionField() const;
  std::string toolTip() const;

 private:
  // Reads block lines (stripped) until one equal to endMarker; false when
  // the input ended first.
  void readTooltipBlock();
  void parseStatusCommand();
  void readPasswordBlock();
  bool nextLine(std::string* line);
  void onMain(const std::function<void()>& fn);

  StatusIconView* m_view;
  StatusIconMainThread* m_main;
  StatusIconLink* m_link = nullptr;

  std::atomic<int> m_major{0}, m_minor{0}, m_micro{0}, m_build{0};
  std::atomic<bool> m_enabled{false};
  std::atomic<int> m_previewOption{0}, m_renderOption{0}, m_specOption{0};
  std::atomic<bool> m_movePlayhead{false}, m_renderStatusUpdate{false}, m_perfLevelReduced{false};
  std::atomic<bool> m_disableRequested{false}, m_updateAvail{false};
  std::atomic<bool> m_specEnabled{true}, m_popupsEnabled{true};
  std::atomic<bool> m_logging{false}, m_devLogging{false}, m_versionSevenOrLater{false};
  std::atomic<bool> m_proxyEnabled{false};
  std::atomic<int> m_proxyPort{0};
  std::atomic<int> m_activity{0}, m_rqItem{0}, m_progress{0}, m_totalFrames{0}, m_completedFrames{0},
      m_pendingFrames{0};
  std::atomic<bool> m_renderSubmenuRemoved{false};

  mutable std::mutex m_textLock;  // the texts below
  std::string m_proxyHost;
  std::string m_compName;
  std::string m_eventHistoryURL;
  std::string m_programPath;
  std::string m_versionField;
  std::string m_toolTip;
};

// Leading and trailing white space and newlines removed.
std::string statusIconStrip(const std::string& text);
