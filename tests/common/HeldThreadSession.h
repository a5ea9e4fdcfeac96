// A host session whose host is started with a hold library (LD_PRELOAD)
// that stops a thread at a chosen moment until the test lets it go: the
// library waits on the FIFO "release" in the folder hold (and, for a second
// hold at the same time, in the folder secondHold()).
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "HostHarness.h"
#include "TestFiles.h"

namespace pluginhost {

// The host's LD_PRELOAD for the hold libraries libs (separated by ':').
// A test program built with AddressSanitizer runs a host built so too,
// whose sanitizer runtime must stay the first library loaded: without it
// the runtime intercepts neither thread starts nor memory copies. Its
// runtime (a shared library) goes first then.
inline std::string preloadOf(const std::string& libs) {
  std::string runtime;
  Dl_info info;
  void* init = dlsym(RTLD_DEFAULT, "__asan_init");
  if (init && dladdr(init, &info) && info.dli_fname && strstr(info.dli_fname, ".so")) runtime = info.dli_fname;
  return "LD_PRELOAD=" + (runtime.empty() ? libs : runtime + ":" + libs);
}

class HeldThreadSession : public HostSession {
 protected:
  // processes: how many background instances the settings ask for.
  void startWithHold(const std::string& processes) {
    writeSettings({{"ambrel.processes", processes}, {"ambrel.logging", "1"}});
    hold = work + "/hold";
    ASSERT_EQ(0, mkdir(hold.c_str(), 0700));
    ASSERT_EQ(0, mkfifo((hold + "/release").c_str(), 0600));
    ASSERT_EQ(0, mkdir(secondHold().c_str(), 0700));
    ASSERT_EQ(0, mkfifo((secondHold() + "/release").c_str(), 0600));
  }
  std::string secondHold() const { return hold + "/second"; }
  // Lets the held thread go on (the one held in folder: hold when empty).
  void release(const std::string& folder = "") {
    const int fd = open(((folder.empty() ? hold : folder) + "/release").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(1, write(fd, "x", 1));
    close(fd);
  }
  // Before each row of a table: no host, no log of an earlier row, nothing
  // held.
  void freshRow() {
    host.reset();
    for (const char* name : {"ambPro2-fg.log", "ambPro2-bg-0.log", "ambPro2-bg-1.log"})
      unlink(logFile(name).c_str());
    unlink((hold + "/held").c_str());
    unlink((secondHold() + "/held").c_str());
  }
#ifdef AMBREL_HOLD_AFTER_LOG_LIBRARY
  // Starts the host with the hold library armed for the thread that logs a
  // line holding heldAfter and, when given, for the host's thread that logs
  // a line holding second (held in secondHold()); env: more of the host's
  // environment.
  void startHeldAfter(const std::string& heldAfter, const std::string& second = "",
                      const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = {preloadOf(AMBREL_HOLD_AFTER_LOG_LIBRARY),
                                    "AMBREL_TEST_HOLD_FOLDER=" + hold, "AMBREL_TEST_HOLD_AFTER_LOG=" + heldAfter};
    if (!second.empty()) all.push_back("AMBREL_TEST_HOLD_AFTER_LOG_SECOND=" + second);
    all.insert(all.end(), env.begin(), env.end());
    host.reset(new HostProcess({}, all));
  }
#endif
  // Whether the armed thread is held (waits for it; the one held in folder:
  // hold when empty).
  bool waitHeld(const std::string& folder = "") {
    return waitUntil([&] { return testhome::entryExists((folder.empty() ? hold : folder) + "/held"); }, 240);
  }
  std::string hold;
};

}  // namespace pluginhost
