// The plug-in's side of AmbrelStatusIcon: follows every event the UI
// manager delivers, keeps one state per background instance, derives the
// picture the status icon shows, and turns events into the text lines the
// icon program reads. VexoStatusIconOSX adds the child process, the line
// protocol in both directions and the proxy password prompt.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "VexoIPCEvent.h"
#include "VexoLocalEvents.h"
#include "VexoProcess.h"
#include "Vexo_ForegroundPlugin.h"
#include "Vexo_Mutex.h"
#include "Vexo_Thread.h"

class VexoPlugin;

// The combined state of the background instances, as the icon shows it.
enum BGProcessState { ICON_STARTING = 0, ICON_IDLE = 1, ICON_WORKING = 2, ICON_DEAD = 3 };

// The text shown when the plug-in has nothing else to say.
extern const char* const kVexoStatusIconDefaultTip;  // "Halcyra Ambrel Pro"

class VexoStatusIcon : public VexoEventListener {
 public:
  // Creates the client of this platform; the plug-in keeps and deletes it.
  static VexoStatusIcon* CreateVexoStatusIcon(VexoPlugin* plugin);

  explicit VexoStatusIcon(VexoPlugin* plugin);
  virtual ~VexoStatusIcon();
  VexoStatusIcon(const VexoStatusIcon&) = delete;
  VexoStatusIcon& operator=(const VexoStatusIcon&) = delete;

  // On the UI manager's event thread; the event is only borrowed.
  void notify(VexoIPCEvent* event) override;

  virtual void changeIcon(BGProcessState state) = 0;
  virtual void showPopup(ToasterPopupInfo info) = 0;
  virtual void updateIsAvailable() = 0;
  virtual void show() = 0;
  virtual void enabled() = 0;
  virtual void disabled() = 0;
  virtual void setPreviewBehavior(PREVIEW_JOB_TYPE kind) = 0;
  virtual void setRenderBehavior(RENDER_JOB_TYPE kind) = 0;
  virtual void showProgress(AMBREL_JOB_TYPE job, const char* compName, int rqItem, int percent, int totalFrames,
                            int completedFrames, int pendingFrames) = 0;
  virtual void updateToolTip(const char* tip) = 0;
  virtual void shouldShowStatusPopups(bool on) { m_showStatusPopups = on; }

  VexoPlugin* getVexoPlugin() const { return m_plugin; }
  // The state of instance i (0 starting, 1 idle, 2 working, 3 dead); -1
  // outside the instances.
  int getInstanceState(int i) const;
  BGProcessState getIconState() const { return static_cast<BGProcessState>(m_iconState.load()); }

 protected:
  // The foreground controller, or null (a background instance has none).
  Vexo_ForegroundPlugin* controller() const;
  // The most derived class registers with the UI manager at the end of its
  // constructor and deregisters first in its destructor, so that no event
  // reaches a half-built or half-destroyed client.
  void registerWithUIManager();
  void deregister();

  VexoPlugin* m_plugin;
  std::atomic<int> m_previewKind;
  std::atomic<int> m_renderKind;
  std::atomic<bool> m_showStatusPopups;

 private:
  void instanceReady(int i);
  // Instance i ended (its death, or its Suicide sent): dead, and the system
  // is not ready until every instance has said Ready again.
  void instanceEnded(int i);
  void instanceStarting(int i);
  void progress(VexoProgressUpdateEvent* event);
  void updateState();
  void popupOfKind(POPUP_TYPE kind);

  // Follows the process manager's number of instances, which may grow
  // after the client was made (instances defined at a later kick-off).
  void syncInstanceCount();

  // Touched by the UI manager's event thread only; atomics so that tests
  // and the log may read them from elsewhere. The first m_count entries
  // are the instances.
  static const int kMostInstances = VexoProcess::kMaxProcesses;
  std::atomic<int> m_states[kMostInstances];
  std::atomic<int> m_count;
  std::atomic<int> m_iconState;
  int m_lastPercent;
  bool m_waitingForProgress;
  bool m_hold;
  bool m_registered;
};

class VexoStatusIconOSX : public VexoStatusIcon, public VexoProcess {
 public:
  explicit VexoStatusIconOSX(VexoPlugin* plugin);
  ~VexoStatusIconOSX() override;

  // VexoProcess is a runnable as well; its name wins.
  const char* name() override { return "VexoStatusIconOSX"; }

  void changeIcon(BGProcessState state) override;
  void showPopup(ToasterPopupInfo info) override;
  void updateIsAvailable() override;
  void show() override;
  void enabled() override;
  void disabled() override;
  void setPreviewBehavior(PREVIEW_JOB_TYPE kind) override;
  void setRenderBehavior(RENDER_JOB_TYPE kind) override;
  void showProgress(AMBREL_JOB_TYPE job, const char* compName, int rqItem, int percent, int totalFrames,
                    int completedFrames, int pendingFrames) override;
  void updateToolTip(const char* tip) override;

  // One line from the icon program, on the process's reader thread.
  void handleStdout(char* line) override;

  void refresh();
  void sendMovePlayheadInfo();
  void sendPerfLevelReduced();
  void sendProxyInfo();
  void changeMovePlayhead(bool on);
  void changePerfLevelReduced(bool reduced);
  void changeHttpProxy(const char* value);
  void changeHttpProxyHost(const char* value);
  void changeHttpProxyPort(const char* value);
  void sendToIconSpecEnabled();
  void sendToIconSpecDisabled();
  void sendToIconDefaultSpecMode(AMBREL_PRO_SPEC_MODE mode);
  void sendToIconShowPopupsMode(bool on);

  // Asks the icon program for proxy credentials and waits (polling every
  // 100 ms) for its answer. 0 with *cancelled false and both buffers filled
  // (bounded by their sizes) when the user answered; 0 with *cancelled true
  // when the user cancelled; -1 when the icon was restarted meanwhile or the
  // client is being destroyed.
  int promptUserForPassword(const char* title, const char* prompt, char* userName, int userNameSize,
                            char* credentials, int credentialsSize, bool* cancelled);

  // The program the client starts and the argument text it gives it; empty
  // when the plug-in's path cannot be converted.
  std::string programPath() const;
  std::string startupArguments();

 private:
  // Writes text as one whole under the icon lock; dropped when the icon
  // program does not run.
  void send(const std::string& text);
  std::string settingText(const char* key);
  int settingInt(const char* key, int fallback);

  std::atomic<bool> m_updateAvailable;
  // Password prompt: the answers arrive on the reader thread.
  Vexo_Mutex m_promptLock;  // guards the two result texts
  std::string m_userNameResult;
  std::string m_credentialsResult;
  // The answer keyword whose value the next piece of output continues (a
  // line longer than the reader's buffer comes in pieces); empty otherwise.
  std::string m_continuedAnswer;
  bool m_haveUserName;
  bool m_haveCredentials;
  std::atomic<bool> m_promptDone;
  std::atomic<bool> m_abortPrompt;
  std::atomic<bool> m_promptIdle;
  Vexo_Mutex* m_iconLock;
};

// Text lines of the icon protocol carry free text (tooltips, notice texts)
// between marker lines. A text line that begins with a backslash, or that
// would read as a marker, is sent with one more backslash in front; the
// icon removes one leading backslash from every text line. So no text can
// end its block early or smuggle a command line in.
std::string vexoEscapeIconText(const char* text);
// Values of one-line fields (titles, prompts, names, links): line breaks
// become blanks, so that a value stays on its line.
std::string vexoIconLineValue(const char* text);
