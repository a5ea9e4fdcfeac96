// Runs the staged host with the staged plug-in from a test: one host
// process per object, its script on a pipe, its output in a file, and a
// private home for every case.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "TestHome.h"

namespace pluginhost {


inline const std::string kStage = std::string(AMBREL_BUILD_DIR) + "/stage";
inline const std::string kHost = kStage + "/Host.app/Contents/MacOS/comphost";
inline const std::string kPlugin7 = kStage + "/Host.app/Contents/Plug-ins/AmbrelPro/AmbrelPro.so";
inline const std::string kPlugin8Dir = kStage + "/Plug-ins-8/AmbrelPro";

// One host process: its script arrives on a pipe, its output goes to a file.
class HostProcess {
 public:
  HostProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    m_out = testhome::makeTempDir("out") + "/stdout.txt";
    int in[2];
    if (pipe(in) != 0) abort();
    m_pid = fork();
    if (m_pid == 0) {
      dup2(in[0], 0);
      int fd = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      close(in[1]);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      std::vector<char*> argv{const_cast<char*>(kHost.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(kHost.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    m_in = in[1];
  }
  ~HostProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      wait();
    }
    if (m_in >= 0) close(m_in);
  }
  void send(const std::string& lines) {
    ssize_t n = write(m_in, lines.data(), lines.size());
    (void)n;
  }
  // Sends the rest of the script and waits for the end; the exit status.
  int finish(const std::string& lines) {
    send(lines);
    close(m_in);
    m_in = -1;
    return wait();
  }
  int wait() {
    int status = 0;
    // Bounded: a host that does not quit within 200 s is ended. Quitting
    // waits for instances that are still starting, which on a loaded
    // machine takes far longer than alone.
    for (int i = 0; i < 20000; ++i) {
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return -1;
  }
  pid_t pid() const { return m_pid; }
  std::string output() const { return testhome::readFile(m_out); }
  // Waits (bounded) until the output holds text.
  bool waitForOutput(const std::string& text, int seconds) {
    for (int i = 0; i < seconds * 50; ++i) {
      if (output().find(text) != std::string::npos) return true;
      usleep(20000);
    }
    return output().find(text) != std::string::npos;
  }

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  std::string m_out;
};

inline std::string prefsDir() { return std::string(getenv("XDG_CONFIG_HOME")) + "/Halcyra/Ambrel"; }
inline std::string logFile(const std::string& name) { return prefsDir() + "/" + name; }
inline std::string lockFile() { return std::string(getenv("TMPDIR")) + "/AmbrelLockFile.txt"; }
inline bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// Writes the plug-in's settings file before a start: the keys given, every
// other key at its default.
inline void writeSettings(const std::vector<std::pair<std::string, std::string>>& settings) {
  mkdir((std::string(getenv("XDG_CONFIG_HOME")) + "/Halcyra").c_str(), 0700);
  mkdir(prefsDir().c_str(), 0700);
  std::string text = "ambrel.config.version=2.7\n";
  for (const auto& s : settings) text += s.first + "=" + s.second + "\n";
  ASSERT_TRUE(testhome::writeFile(prefsDir() + "/AmbrelPro2.cfg", text));
}

// Plain logging on, the plug-in disabled (it starts no background
// instances): for the cases about start-up and shut-down.
inline void enableLogging() { writeSettings({{"ambrel.logging", "1"}, {"ambrel.enabled", "0"}}); }

class PluginInHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(exists(kHost)) << "the stage tree is missing: build the 'stage' target";
    // A fresh home for every case.
    std::string home = testhome::makeTempDir("home");
    for (const char* d : {"/cfg", "/data", "/tmp"}) mkdir((home + d).c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/cfg").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("TMPDIR", (home + "/tmp").c_str(), 1);
    unsetenv("VEXO_BKGRND_INSTANCE");
    // The plug-in's dialogs are answered from this file (first start in a
    // fresh home: the note that the shortcuts were added), and recorded.
    answers = home + "/answers.txt";
    record = home + "/ui-record.txt";
    ASSERT_TRUE(testhome::writeFile(answers, std::string(kShortcutsNoteAnswer) + "\n"));
    setenv("AMBREL_UI_SCRIPT", answers.c_str(), 1);
    setenv("AMBREL_UI_RECORD", record.c_str(), 1);
    unsetenv("AMBREL_UI_TIMEOUT");
  }
  // Appends answer lines ("program | key [~ text] | steps").
  void addAnswers(const std::string& lines) {
    ASSERT_TRUE(testhome::writeFile(answers, testhome::readFile(answers) + lines));
  }

  static constexpr const char* kShortcutsNoteAnswer =
      "host | Ambrel Pro has added keyboard shortcuts for its entries in the Composition menu.  These shortcuts "
      "will be active the next time you start After Effects. | press=OK";
  std::string answers;
  std::string record;
};

}  // namespace pluginhost
