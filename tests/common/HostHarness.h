// Runs the staged host with the staged plug-in from a test: one host
// process per object, its script on a pipe, its output in a file, and a
// private home for every case; HostSession adds the work folder, the
// script lines and the plug-in's logs that cases driving one host share.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestFiles.h"
#include "TestHome.h"

namespace pluginhost {


inline const std::string kStage = std::string(AMBREL_BUILD_DIR) + "/stage";
inline const std::string kHost = kStage + "/Host.app/Contents/MacOS/comphost";
inline const std::string kPlugin7 = kStage + "/Host.app/Contents/Plug-ins/AmbrelPro/AmbrelPro.so";
inline const std::string kPlugin8Dir = kStage + "/Plug-ins-8/AmbrelPro";

// One host process: its script arrives on a pipe, its output goes to a file.
class HostProcess {
 public:
  // program: the host program to run (a copy of the staged one, say).
  HostProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
              const std::string& program = kHost) {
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
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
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
    ASSERT_TRUE(testhome::appendFile(answers, lines));
  }

  static constexpr const char* kShortcutsNoteAnswer =
      "host | Ambrel Pro has added keyboard shortcuts for its entries in the Composition menu.  These shortcuts "
      "will be active the next time you start After Effects. | press=OK";
  std::string answers;
  std::string record;
};

// The items of a project description that render cases share: the noise
// solid "Grain" (each frame costs cost) as the only layer of the 25 fps
// composition "Main", frames long, both width x height. Goes between the
// brackets of "items".
inline std::string grainAndMainItems(int width, int height, int frames, int cost) {
  const std::string size = "\"width\": " + std::to_string(width) + ", \"height\": " + std::to_string(height);
  return R"({"type": "solid", "name": "Grain", )" + size + R"(, "color": [1, 1, 1], "pattern": "noise", "cost": )" +
         std::to_string(cost) + R"(},
    {"type": "comp", "name": "Main", )" + size + R"(, "frameRate": 25, "duration": )" + std::to_string(frames) +
         R"(, "layers": [{"source": "Grain"}]})";
}

// Segments of System V shared memory whose creator is one of pids.
inline std::vector<std::string> sharedSegmentsOf(const std::set<pid_t>& pids) {
  std::vector<std::string> found;
  std::istringstream shm(testhome::readFile("/proc/sysvipc/shm"));
  std::string line;
  std::getline(shm, line);
  while (std::getline(shm, line)) {
    long key, id, perms, size, cpid;
    if (sscanf(line.c_str(), "%ld %ld %lo %ld %ld", &key, &id, &perms, &size, &cpid) == 5 && pids.count(pid_t(cpid)))
      found.push_back(line);
  }
  return found;
}

// The live (not zombie) children of a process.
inline std::set<pid_t> liveChildrenOf(pid_t parent) {
  std::set<pid_t> children;
  for (const std::string& e : testhome::listFolder("/proc")) {
    std::string stat = testhome::readFile("/proc/" + e + "/stat");
    size_t close = stat.rfind(')');
    int ppid = 0;
    char state = 0;
    if (close != std::string::npos && sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == parent && state != 'Z')
      children.insert(pid_t(atoi(e.c_str())));
  }
  return children;
}

// The process runs (it is neither gone nor a zombie).
inline bool processRuns(pid_t pid) {
  std::string stat = testhome::readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && stat[close + 2] != 'Z';
}

// A case that drives one host with the plug-in line by line: a private work
// folder, the host process (started by the case), and what the plug-in
// writes: its foreground log and its event history.
class HostSession : public PluginInHost {
 public:
  // Waits (bounded) until done() holds.
  static bool waitUntil(const std::function<bool()>& done, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (done()) return true;
      usleep(50000);
    }
    return done();
  }

 protected:
  void SetUp() override {
    PluginInHost::SetUp();
    work = testhome::makeTempDir("work");
  }
  void TearDown() override { unsetenv("AMBREL_UI_SNAPSHOTS"); }

  // The plug-in's windows save a picture of what they show into
  // <work>/snapshots.
  void takeSnapshots() {
    snapshots = work + "/snapshots";
    mkdir(snapshots.c_str(), 0700);
    setenv("AMBREL_UI_SNAPSHOTS", snapshots.c_str(), 1);
  }

  // Sends one script line; the host must answer it with "ok" within
  // seconds, but never within less than 120 s: a host's answer can take long
  // on a loaded machine, so a shorter seconds waits 120 s all the same.
  // Sends one script line and waits for its own echo: the script echoes
  // every line, so a line given before has echoes already, and only one
  // more than before is this line's.
  void run(const std::string& line, int seconds) {
    const std::string echo = line + " => ";
    auto echoes = [&](std::string* last) {
      const std::string out = host->output();
      size_t n = 0;
      for (size_t at = out.find(echo); at != std::string::npos; at = out.find(echo, at + 1)) {
        if (at != 0 && out[at - 1] != '\n') continue;
        ++n;
        if (last) *last = out.substr(at, out.find('\n', at) - at);
      }
      return n;
    };
    const size_t before = echoes(nullptr);
    host->send(line + "\n");
    std::string last;
    ASSERT_TRUE(waitUntil([&] { return echoes(&last) > before; }, std::max(seconds, 120))) << line << "\n"
                                                                                          << host->output();
    ASSERT_EQ(0u, last.find(line + " => ok")) << last << "\n" << host->output();
  }

  // When a test kills a background instance around a command: killed,
  // then the command at once; killed and its end met by the plug-in (it
  // reaps the instance), then the command; killed as soon as the host
  // answered the command; killed once afterCommand() holds.
  enum KillMoment { kKilledThenCommand, kKilledAndReapedThenCommand, kKilledWhenTheCommandReturned, kKilledAfter };
  // Sends the script line and kills victim at the moment; each moment is
  // reached by what the log, the host or the process shows, never by a
  // pause. Wrap the call in ASSERT_NO_FATAL_FAILURE.
  void sendKillingAt(KillMoment moment, pid_t victim, const std::string& line,
                     const std::function<bool()>& afterCommand = nullptr, int afterSeconds = 120) {
    switch (moment) {
      case kKilledThenCommand:
        ASSERT_EQ(0, kill(victim, SIGKILL));
        host->send(line + "\n");
        break;
      case kKilledAndReapedThenCommand:
        ASSERT_EQ(0, kill(victim, SIGKILL));
        ASSERT_TRUE(waitForLog("waitpidX( pid=" + std::to_string(victim) + " )", 60)) << fgLogTail();
        host->send(line + "\n");
        break;
      case kKilledWhenTheCommandReturned:
        host->send(line + "\n");
        ASSERT_TRUE(host->waitForOutput(line + " => ok", 120)) << host->output();
        ASSERT_EQ(0, kill(victim, SIGKILL));
        break;
      case kKilledAfter:
        ASSERT_TRUE(afterCommand);
        host->send(line + "\n");
        ASSERT_TRUE(waitUntil(afterCommand, afterSeconds)) << fgLogTail();
        ASSERT_EQ(0, kill(victim, SIGKILL));
        break;
    }
  }

  // After sendKillingAt around "menu <item>": once the plug-in has heard of
  // the end, the item is disabled until the instance's replacement is
  // Ready, so the command may be refused; then it is given again once the
  // item is enabled. logStart: where the case's part of the log begins;
  // what: the case, for the output. *wasRefused tells whether the command
  // was refused. Wrap the call in ASSERT_NO_FATAL_FAILURE.
  void giveAgainOnceEnabled(const std::string& item, size_t logStart, const std::string& what, bool* wasRefused) {
    const std::string menu = "menu " + item;
    const std::string refused = menu + " => error: \"" + item + "\" is disabled";
    ASSERT_TRUE(waitUntil([&] {
      return host->output().find(menu + " => ok") != std::string::npos ||
             host->output().find(refused) != std::string::npos;
    }, 120)) << host->output();
    *wasRefused = host->output().find(refused) != std::string::npos;
    if (*wasRefused) {
      std::cout << what << ": the command was refused until the instance was back" << std::endl;
      EXPECT_NE(std::string::npos, fgLog().find("Background instance 0 has ended", logStart)) << fgLogTail();
      run("wait-menu " + item + " enabled 181", 200);
      run(menu, 120);
    }
  }

  std::string fgLog() const { return testhome::readFile(logFile("ambPro2-fg.log")); }
  std::string bgLog(int n) const { return testhome::readFile(logFile("ambPro2-bg-" + std::to_string(n) + ".log")); }
  // The log's end, for failure messages.
  std::string fgLogTail() const {
    const std::string log = fgLog();
    return log.size() > 8000 ? log.substr(log.size() - 8000) : log;
  }
  // How often the foreground's log holds text.
  size_t logCount(const std::string& text) const {
    const std::string log = fgLog();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // Waits (bounded) until the foreground's log holds text at least times
  // times.
  bool waitForLog(const std::string& text, int seconds, size_t times = 1) const {
    return waitUntil([&] { return logCount(text) >= times; }, seconds);
  }
  // Sends one script line and returns what the host answered after
  // "<line> => ok: ", once it has written the whole answer line (it may not
  // have written all of it yet when the answer starts to show).
  std::string answerOf(const std::string& line) {
    const size_t before = host->output().size();
    host->send(line + "\n");
    const std::string mark = line + " => ok: ";
    std::string answer;
    const bool answered = waitUntil(
        [&] {
          const std::string out = host->output().substr(before);
          const size_t at = out.find(mark);
          const size_t end = at == std::string::npos ? std::string::npos : out.find('\n', at);
          if (end == std::string::npos) return false;
          answer = out.substr(at + mark.size(), end - at - mark.size());
          return true;
        },
        120);
    EXPECT_TRUE(answered) << line << "\n" << host->output().substr(before);
    return answer;
  }
  // The open project's render queue, as the host reports it.
  std::string rqInfo() { return answerOf("rq-info"); }
  // The render queue once every text of wanted is in it: a host that took
  // the queue back from a job renders it in its own time. The last answer
  // when that does not come within seconds.
  std::string rqInfoOnce(const std::vector<std::string>& wanted, int seconds) {
    std::string info;
    for (int i = 0; i <= seconds * 2; ++i) {
      info = rqInfo();
      bool all = true;
      for (const std::string& w : wanted) all = all && info.find(w) != std::string::npos;
      if (all) break;
      usleep(500000);
    }
    return info;
  }
  // Quits the host; afterwards no process it started runs and no segment
  // any of them created is left.
  // status: the host's exit status (2 after a script line it refused).
  void quitAndCheckNothingLeft(pid_t killed = 0, int status = 0) {
    const pid_t hostPid = host->pid();
    std::set<pid_t> children = liveChildrenOf(hostPid);
    EXPECT_EQ(status, host->finish("quit\n")) << host->output();
    for (pid_t child : children) EXPECT_FALSE(processRuns(child)) << child;
    children.insert(hostPid);
    if (killed > 0) children.insert(killed);
    for (const std::string& s : sharedSegmentsOf(children)) ADD_FAILURE() << "segment left: " << s;
  }

  // How many lines of the UI record hold text.
  size_t recordCount(const std::string& text) const {
    size_t n = 0;
    std::istringstream in(testhome::readFile(record));
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
  }
  // A line for the Quevane window, given again until the window applied
  // it (a button appears only once the job's messages have been shown).
  bool drive(const std::string& steps) {
    const std::string key = "Quevane\twindow\tQuevane Queue\t" + steps + "\t";
    for (int attempt = 0; attempt < 600; ++attempt) {
      const size_t before = recordCount(key);
      const size_t doneBefore = recordCount(key + "done");
      addAnswers("Quevane | Quevane Queue | " + steps + "\n");
      if (!waitUntil([&] { return recordCount(key) > before; }, 60)) return false;
      if (recordCount(key + "done") > doneBefore) return true;
      usleep(100000);
    }
    return false;
  }

  std::string history() const { return testhome::readFile(std::string(getenv("TMPDIR")) + "/AmbrelEventHistory.html"); }

  std::string work;
  std::string snapshots;  // set by takeSnapshots
  std::unique_ptr<HostProcess> host;
};

}  // namespace pluginhost
