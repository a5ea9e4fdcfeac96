// Loaded into a host by tests (LD_PRELOAD) to hold the host at one moment
// of its work: the first rename whose new name holds
// $AMBREL_TEST_HOLD_RENAME_TO waits, before it is made, until the test
// lets it go. It writes "<$AMBREL_TEST_HOLD_FOLDER>/held" (holding the new
// name) and then opens the FIFO "<$AMBREL_TEST_HOLD_FOLDER>/release" for
// reading, which waits until the test opens it for writing. Every other
// rename, and that one afterwards, is the system's own.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace {

std::atomic<bool> gHeld{false};

void holdIfAsked(const char* to, const char* variable = "AMBREL_TEST_HOLD_RENAME_TO") {
  const char* part = getenv(variable);
  const char* folder = getenv("AMBREL_TEST_HOLD_FOLDER");
  if (!part || !*part || !folder || !*folder || !to) return;
  const char* slash = strrchr(to, '/');
  if (!strstr(slash ? slash + 1 : to, part) || gHeld.exchange(true)) return;
  const std::string held = std::string(folder) + "/held";
  const std::string partial = held + ".new";
  const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const ssize_t n = write(fd, to, strlen(to));
    (void)n;
    close(fd);
  }
  // Whole when it appears.
  static auto realRename = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  if (realRename) realRename(partial.c_str(), held.c_str());
  int release;
  while ((release = open((std::string(folder) + "/release").c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (release >= 0) {
    char c;
    while (read(release, &c, 1) < 0 && errno == EINTR) {
    }
    close(release);
  }
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static auto realRename = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  holdIfAsked(to);
  if (!realRename) {
    errno = ENOSYS;
    return -1;
  }
  return realRename(from, to);
}

// The same for renameat (a rename between held folders), asked for by
// $AMBREL_TEST_HOLD_RENAMEAT_TO.
extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static auto realRenameat =
      reinterpret_cast<int (*)(int, const char*, int, const char*)>(dlsym(RTLD_NEXT, "renameat"));
  holdIfAsked(to, "AMBREL_TEST_HOLD_RENAMEAT_TO");
  if (!realRenameat) {
    errno = ENOSYS;
    return -1;
  }
  return realRenameat(fromFolder, from, toFolder, to);
}
