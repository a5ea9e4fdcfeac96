// A host session whose host is started with a hold library (LD_PRELOAD)
// that stops a thread at a chosen moment until the test lets it go: the
// library waits on the FIFO "release" in the folder hold.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "HostHarness.h"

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
  std::string hold;
};

}  // namespace pluginhost
