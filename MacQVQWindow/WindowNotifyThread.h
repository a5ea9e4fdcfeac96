// Watches the wake-up file in the user's private temporary folder: every
// write to it (AmbrelStatusIcon writes "Open\n") calls the handler once;
// writes that arrive while the handler's work is pending coalesce. The
// handler runs on the watcher thread and only hands work to the main
// thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class WindowNotifyThread {
 public:
  using Handler = std::function<void()>;

  WindowNotifyThread() = default;
  ~WindowNotifyThread();
  WindowNotifyThread(const WindowNotifyThread&) = delete;
  WindowNotifyThread& operator=(const WindowNotifyThread&) = delete;

  // Creates the file when missing (mode 0600, never through a link) and
  // starts watching it. False, with the log lines of each failed attempt
  // and "Could not create or open IPC file", when the file cannot be made
  // after six attempts; the window then reacts only to the plug-in.
  bool start(const std::string& path, Handler onWrite);
  // Ends the watch and joins the thread (the program never needs to; tests
  // and shutdown do).
  void stop();
  bool isWatching() const { return m_thread.joinable(); }

 private:
  void notifyThreadFunc();

  std::string m_path;
  std::string m_name;
  Handler m_onWrite;
  int m_inotify = -1;
  int m_stopFd = -1;
  std::thread m_thread;
};
