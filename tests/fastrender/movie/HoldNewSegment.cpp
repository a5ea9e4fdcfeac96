// Loaded into a host (LD_PRELOAD) by tests to hold a process right after it
// made a System V shared-memory segment, before it does anything more: the
// first shmget() that creates (IPC_CREAT) a segment with the key written in
// decimal into "<$AMBREL_TEST_HOLD_FOLDER>/arm-shmget" makes the segment,
// then writes "<$AMBREL_TEST_HOLD_FOLDER>/held" (holding "<pid> <segment
// id>") and waits until the test opens the FIFO
// "<$AMBREL_TEST_HOLD_FOLDER>/release" for writing. The host's background
// instances inherit the library: the key chooses the process that is held.
// Every other shmget, and that one's result, is the system's own.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "HoldPoint.h"

namespace {

std::atomic<bool> gHeld{false};

// The key the arm file names; false when there is none.
bool armedKey(const char* folder, key_t* key) {
  const int fd = open((std::string(folder) + "/arm-shmget").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[32] = {0};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  char* end = nullptr;
  const long value = strtol(text, &end, 10);
  if (end == text) return false;
  *key = key_t(value);
  return true;
}

void holdHere(const char* folder, int id) {
  holdpoint::holdHere(folder, std::to_string(int(getpid())) + " " + std::to_string(id));
}

}  // namespace

extern "C" int shmget(key_t key, size_t size, int flags) {
  static auto real = reinterpret_cast<int (*)(key_t, size_t, int)>(dlsym(RTLD_NEXT, "shmget"));
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  const int id = real(key, size, flags);
  const char* folder = getenv("AMBREL_TEST_HOLD_FOLDER");
  key_t armed;
  if (id >= 0 && (flags & IPC_CREAT) && folder && *folder && !gHeld.load() && armedKey(folder, &armed) &&
      armed == key && !gHeld.exchange(true)) {
    const int saved = errno;
    holdHere(folder, id);
    errno = saved;
  }
  return id;
}
