// A host session whose host is started with a hold library (LD_PRELOAD)
// that stops a thread at a chosen moment until the test lets it go: the
// library waits on the FIFO "release" in the folder hold.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "HostHarness.h"
#include "TestFiles.h"

namespace pluginhost {

class HeldThreadSession : public HostSession {
 protected:
  // processes: how many background instances the settings ask for.
  void startWithHold(const std::string& processes) {
    writeSettings({{"ambrel.processes", processes}, {"ambrel.logging", "1"}});
    hold = work + "/hold";
    ASSERT_EQ(0, mkdir(hold.c_str(), 0700));
    ASSERT_EQ(0, mkfifo((hold + "/release").c_str(), 0600));
  }
  // Lets the held thread go on.
  void release() {
    const int fd = open((hold + "/release").c_str(), O_WRONLY | O_CLOEXEC);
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
  }
#ifdef AMBREL_HOLD_AFTER_LOG_LIBRARY
  // Starts the host with the hold library armed for the thread that logs a
  // line holding heldAfter.
  void startHeldAfter(const std::string& heldAfter) {
    host.reset(new HostProcess({}, {std::string("LD_PRELOAD=") + AMBREL_HOLD_AFTER_LOG_LIBRARY,
                                    "AMBREL_TEST_HOLD_FOLDER=" + hold, "AMBREL_TEST_HOLD_AFTER_LOG=" + heldAfter}));
  }
#endif
  // Whether the armed thread is held (waits for it).
  bool waitHeld() {
    return waitUntil([&] { return testhome::entryExists(hold + "/held"); }, 240);
  }
  std::string hold;
};

}  // namespace pluginhost
