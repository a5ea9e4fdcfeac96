// The plug-in loaded by the real host stand-in, in real processes: start-up
// lines, the foreground lock, the roles, the release-8 build, shut-down.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestHome.h"

namespace {

// Starts the staged host as child processes and judges them by exit status, captured output and
// the files they leave. A HostProcess runs from its constructor on, takes script lines through
// send(), and ends with finish(), which closes the script and collects the exit status. SetUp()
// points the environment at fresh directories; the children inherit it and the path helpers read
// it at each call. Hosts started within one case therefore share settings, logs and the lock file,
// while separate cases do not.
const std::string kStage = std::string(AMBREL_BUILD_DIR) + "/stage";
const std::string kHost = kStage + "/Host.app/Contents/MacOS/comphost";
const std::string kPlugin7 = kStage + "/Host.app/Contents/Plug-ins/AmbrelPro/AmbrelPro.so";
const std::string kPlugin8Dir = kStage + "/Plug-ins-8/AmbrelPro";

// One host process: its script arrives on a pipe, its output goes to a file.
class HostProcess {
 public:
  HostProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    // A directory of its own for each process, so hosts running side by side do not mix their
    // output.
    m_out = testhome::makeTempDir("out") + "/stdout.txt";
    int in[2];
    if (pipe(in) != 0) abort();
    m_pid = fork();
    if (m_pid == 0) {
      dup2(in[0], 0);
      int fd = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      // The child must not keep a write end of its own input, or it would never see the end of the
      // script after the parent closes its side.
      close(in[1]);
      // putenv() keeps the pointer instead of copying. The strings live in env, which lasts until
      // execv() replaces the process.
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      // Set after the caller's variables, so it wins over them.
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      std::vector<char*> argv{const_cast<char*>(kHost.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      // execv() finds the end of the arguments by this null pointer.
      argv.push_back(nullptr);
      execv(kHost.c_str(), argv.data());
      // Reached only if execv() failed. _exit() skips the exit handlers and stream buffers copied
      // from the test process; 127 is the shell's code for a command that could not be run.
      _exit(127);
    }
    close(in[0]);
    m_in = in[1];
  }
  ~HostProcess() {
    // After wait() m_pid is -1, so a host already collected is not signalled again under a number
    // the system may have reused. The wait() after the kill keeps the child from staying a zombie.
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
    // Tells the destructor that the descriptor is closed; its number may belong to another file by
    // then.
    m_in = -1;
    return wait();
  }
  int wait() {
    int status = 0;
    // Bounded: a host that does not quit within 60 s is ended.
    for (int i = 0; i < 6000; ++i) {
      // Polls without blocking: 6000 rounds of 10 ms make the 60 seconds.
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        // A death by signal is mapped as shells do it, for example 128 + 9 = 137 for SIGKILL.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    // Lies outside the range of the statuses above, so a timeout cannot be taken for an exit code.
    return -1;
  }
  // Valid only until wait() has collected the process; after that it is -1.
  pid_t pid() const { return m_pid; }
  std::string output() const { return testhome::readFile(m_out); }

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  std::string m_out;
};

std::string prefsDir() { return std::string(getenv("XDG_CONFIG_HOME")) + "/Halcyra/Ambrel"; }
std::string logFile(const std::string& name) { return prefsDir() + "/" + name; }
std::string lockFile() { return std::string(getenv("TMPDIR")) + "/AmbrelLockFile.txt"; }
// True for directories as well; prefsDir() is checked with it.
bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// Turns on plain logging for the next start: the settings file is written
// by a first run, then its logging line is switched on.
void enableLogging() {
  std::string cfg = prefsDir() + "/AmbrelPro2.cfg";
  // The temporary object starts a host, lets it quit at once and is destroyed at the end of the
  // statement, so the file is complete before it is read.
  if (!exists(cfg)) HostProcess({}).finish("quit\n");
  std::string text = testhome::readFile(cfg);
  // The leading line break ties the match to the start of a line, so a longer key with the same
  // ending is not hit.
  size_t at = text.find("\nambrel.logging=");
  ASSERT_NE(std::string::npos, at) << text;
  // Starts one past the match, which itself begins with a line break. The replaced part thus
  // covers the old line without its closing break.
  size_t end = text.find('\n', at + 1);
  text.replace(at, end - at, "\nambrel.logging=1");
  ASSERT_TRUE(testhome::writeFile(cfg, text));
  // Removes what an earlier run may have logged, so the caller reads just the lines of its own
  // start.
  unlink(logFile("ambPro2-fg.log").c_str());
}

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
    // A value inherited from the shell would turn the hosts into background instances; the case
    // that wants one passes it to its own process.
    unsetenv("VEXO_BKGRND_INSTANCE");
  }
};

TEST_F(PluginInHost, ForegroundStartAndShutDownLines) {
  enableLogging();
  HostProcess host({});
  EXPECT_EQ(0, host.finish("idle 0.5\nquit\n")) << host.output();
  std::string log = testhome::readFile(logFile("ambPro2-fg.log"));
  // The tab in front and the line break at the end pin down whole messages. The line about system
  // resources stays open at its end because the number varies by machine.
  const char* inOrder[] = {
      "\tAfter Effects Starting. Ambrel Pro Build information: 2.0.0.138 (Release)\n",
      "\tCurrent System Resources. Number of CPUs=",
      "\tMac PowerPC system running MACH-O\n",
      "\t-=-=-=-= Vexo Plugin constructed -=-=-=-=\n",
      "\tSetting logging to 1\n",
      "\tSetting Dev logging to 0\n",
      "\tSetting Thread logging to 1\n",
      "\tAmbrel initialized\n",
      "\t-=-=-=-= Tearing down Vexo Plugin -=-=-=-=\n",
      "\tTearing down worker\n",
      "\tTearing down config\n",
      "\tTearing down UI Manager\n",
      "\tTearing down process manager\n",
      "\tTearing down RQ process\n",
      "\tTearing down event history\n",
      "\tTearing down suite handler\n",
      "\t-=-=-=-= Done Tearing down Vexo Plugin -=-=-=-=\n",
      "\tStart Running Threads List:\n",
      "\tEnd Running Threads List\n",
      "\tAll Threads should now be dead\n",
  };
  size_t at = 0;
  for (const char* line : inOrder) {
    // Searching on from the previous match is what checks the order; other lines may stand in
    // between.
    size_t found = log.find(line, at);
    ASSERT_NE(std::string::npos, found) << "missing or out of order: " << line << "\n" << log;
    at = found;
  }
  EXPECT_EQ(std::string::npos, log.find("Thread still running")) << log;
}

TEST_F(PluginInHost, SecondForegroundIsRefusedUntilTheFirstQuits) {
  HostProcess first({});
  // No quit is sent and the pipe stays open, so this host keeps running while the second one
  // tries.
  first.send("idle 0.2\n");
  // The first host holds the lock once its plug-in has started.
  std::string pidText;
  // Waits at most 500 times 10 ms, about 5 seconds. Without the loop the file could be read before
  // the plug-in has written it.
  for (int i = 0; i < 500 && pidText.empty(); ++i) {
    pidText = testhome::readFile(lockFile());
    if (pidText.empty()) usleep(10000);
  }
  ASSERT_EQ(std::to_string(first.pid()), pidText);

  HostProcess second({});
  // Just the plug-in declines to run; the host itself starts and quits normally with 0.
  EXPECT_EQ(0, second.finish("quit\n"));
  EXPECT_NE(std::string::npos,
            second.output().find("Ambrel Pro will not run. Process " + pidText + " already running in Ambrel mode."))
      << second.output();
  // The refused process must not overwrite the holder's number.
  EXPECT_EQ(pidText, testhome::readFile(lockFile()));

  EXPECT_EQ(0, first.finish("quit\n"));
  HostProcess third({});
  third.send("idle 0.2\n");
  // Taken now, because finish() resets the stored number to -1.
  pid_t thirdPid = third.pid();
  EXPECT_EQ(0, third.finish("quit\n"));
  // The number is still in the file after the process has ended, so the text alone does not show
  // that the lock is held.
  EXPECT_EQ(std::to_string(thirdPid), testhome::readFile(lockFile()));
  EXPECT_EQ(std::string::npos, third.output().find("will not run"));
}

TEST_F(PluginInHost, WindowlessHostRoles) {
  // Without an instance number a window-less host gets no plug-in.
  HostProcess plain({"-noui"});
  EXPECT_EQ(0, plain.finish("idle 0.2\nquit\n"));
  EXPECT_FALSE(exists(logFile("ambPro2-fg.log")));
  EXPECT_FALSE(exists(lockFile()));
  // The plug-in did not even create its settings directory.
  EXPECT_FALSE(exists(prefsDir()));

  // Instance 3 logs to its own file. A background instance does not read
  // standard input (it shares its parent's), so its script is a file.
  std::string script = testhome::makeTempDir("script") + "/bg.txt";
  testhome::writeFile(script, "idle 0.2\nquit\n");
  HostProcess instance({"-noui", "--script", script}, {"VEXO_BKGRND_INSTANCE=3"});
  // Sends nothing and closes the unused pipe; the quit comes from the script file.
  EXPECT_EQ(0, instance.finish(""));
  std::string log = testhome::readFile(logFile("ambPro2-bg-3.log"));
  EXPECT_NE(std::string::npos, log.find("After Effects Starting. Ambrel Pro"));
  // Background instances do not take the foreground lock, so they can run beside a foreground
  // host.
  EXPECT_FALSE(exists(lockFile()));
}

TEST_F(PluginInHost, ShortcutsInstalledOnceAndKeptAcrossStarts) {
  const std::string shortcuts = std::string(getenv("XDG_CONFIG_HOME")) +
                                "/Adobe/After Effects/7.0/Adobe After Effects 7.0 Shortcuts";
  HostProcess first({});
  EXPECT_EQ(0, first.finish("idle 0.5\nquit\n"));
  std::string once = testhome::readFile(shortcuts);
  // The shortcuts file ends its lines with a carriage return, which the search text includes.
  EXPECT_NE(std::string::npos, once.find("\t\"AmbrelSpacebarPreview\" = \"(Shift+Space)\"\r"));
  EXPECT_NE(std::string::npos, once.find("\t\"AmbrelRender\" = \"(macControl+Option+Cmd+Space)\"\r"));
  HostProcess second({});
  EXPECT_EQ(0, second.finish("idle 0.5\nquit\n"));
  // Compared as a whole, so a second start may neither add the entries again nor rewrite them
  // differently.
  EXPECT_EQ(once, testhome::readFile(shortcuts));
  std::string history = testhome::readFile(std::string(getenv("TMPDIR")) + "/AmbrelEventHistory.html");
  EXPECT_NE(std::string::npos, history.find("Halcyra Ambrel Pro Started"));
}

TEST_F(PluginInHost, Release8BuildRunsUnderRelease8WithoutTheEffectEntry) {
  // Loaded into the test process just to look up its entry points; the host run further down loads
  // it separately.
  void* lib8 = dlopen((kPlugin8Dir + "/AmbrelPro8.so").c_str(), RTLD_LAZY | RTLD_LOCAL);
  // Has to stop the case here: dlsym() on a null handle can search the whole process instead of
  // this library.
  ASSERT_NE(nullptr, lib8) << dlerror();
  EXPECT_NE(nullptr, dlsym(lib8, "GPMain_Vexo"));
  EXPECT_EQ(nullptr, dlsym(lib8, "AmbrelEffectMain"));
  dlclose(lib8);

  // If there is no settings file yet, it is written by a run with the default plug-in; the
  // release-8 host below then reads the same file.
  enableLogging();
  HostProcess host({"--release", "8", "--plugins", kPlugin8Dir});
  EXPECT_EQ(0, host.finish("idle 0.3\nquit\n")) << host.output();
  std::string log = testhome::readFile(logFile("ambPro2-fg.log"));
  EXPECT_NE(std::string::npos, log.find("AE 7.0.1+++ functionality detected")) << log;
  // The release number is part of the path, so the shortcuts of the two releases are kept apart.
  EXPECT_TRUE(exists(std::string(getenv("XDG_CONFIG_HOME")) +
                     "/Adobe/After Effects/8.0/Adobe After Effects 8.0 Shortcuts"));
}

}  // namespace
