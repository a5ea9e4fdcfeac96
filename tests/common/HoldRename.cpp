// Loaded into a host by tests (LD_PRELOAD) to hold the host at one moment
// of its work: the first rename whose new name holds
// $AMBREL_TEST_HOLD_RENAME_TO waits, before it is made, until the test
// lets it go. It writes "<$AMBREL_TEST_HOLD_FOLDER>/held" (holding the new
// name) and then opens the FIFO "<$AMBREL_TEST_HOLD_FOLDER>/release" for
// reading, which waits until the test opens it for writing. Every other
// rename, and that one afterwards, is the system's own.
//
// Two holds more are armed by the test, each time it writes a new text into
// its arm file in $AMBREL_TEST_HOLD_FOLDER (once per text):
//   - $AMBREL_TEST_HOLD_OPEN ("arm-open"): the first open() of exactly that
//     path that the host program itself makes (not a plug-in it loaded).
//     The host opens a project's folder so before it reads the project: a
//     test acts between the plug-in's last look at the path and the host's
//     read.
//   - $AMBREL_TEST_HOLD_RENAMEAT2_TO ("arm-renameat2"): the first
//     renameat2() whose new name holds it, made by a plug-in the host runs:
//     the moment a file the plug-in wrote is about to take its name.
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "HoldPoint.h"

namespace {

std::atomic<bool> gHeld{false};

// Writes "held" into the hold folder (holding text) and waits until the test
// writes into the FIFO "release".
void holdHere(const char* folder, const char* to) {
  // This library replaces rename(): "held" appears through the system's own.
  static auto realRename = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  if (!realRename) return;
  holdpoint::holdHere(folder, to, realRename);
}

void holdIfAsked(const char* to, const char* variable = "AMBREL_TEST_HOLD_RENAME_TO") {
  const char* part = getenv(variable);
  const char* folder = getenv("AMBREL_TEST_HOLD_FOLDER");
  if (!part || !*part || !folder || !*folder || !to) return;
  const char* slash = strrchr(to, '/');
  if (!strstr(slash ? slash + 1 : to, part) || gHeld.exchange(true)) return;
  holdHere(folder, to);
}

// Whether the arm file name in the hold folder holds a text not seen
// before (*seen: the last one taken).
bool armedAnew(const char* folder, const char* name, std::string* seen) {
  const int fd = open((std::string(folder) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[64] = {0};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0 || *seen == text) return false;
  *seen = text;
  return true;
}

// Whether caller lies in a shared object (a plug-in), not in the program.
bool inSharedObject(void* caller) {
  Dl_info info;
  return dladdr(caller, &info) && info.dli_fname && strstr(info.dli_fname, ".so");
}

std::mutex gArmLock;

// The open of path from caller, held when asked for (see the top).
void holdOpenIfAsked(const char* path, void* caller) {
  static std::string seen;
  const char* wanted = getenv("AMBREL_TEST_HOLD_OPEN");
  const char* folder = getenv("AMBREL_TEST_HOLD_FOLDER");
  if (!wanted || !*wanted || !folder || !*folder || !path || strcmp(path, wanted) != 0 || inSharedObject(caller))
    return;
  {
    std::lock_guard<std::mutex> lock(gArmLock);
    if (!armedAnew(folder, "arm-open", &seen)) return;
  }
  holdHere(folder, path);
}

// The renameat2 of a plug-in to name from caller, held when asked for.
void holdRenameat2IfAsked(const char* to, void* caller) {
  static std::string seen;
  const char* part = getenv("AMBREL_TEST_HOLD_RENAMEAT2_TO");
  const char* folder = getenv("AMBREL_TEST_HOLD_FOLDER");
  if (!part || !*part || !folder || !*folder || !to || !strstr(to, part) || !inSharedObject(caller)) return;
  {
    std::lock_guard<std::mutex> lock(gArmLock);
    if (!armedAnew(folder, "arm-renameat2", &seen)) return;
  }
  holdHere(folder, to);
}

int realOpen(const char* name, const char* path, int flags, mode_t mode) {
  using Open = int (*)(const char*, int, ...);
  const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, name));
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  holdOpenIfAsked(path, __builtin_return_address(0));
  return realOpen("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  holdOpenIfAsked(path, __builtin_return_address(0));
  return realOpen("open64", path, flags, mode);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  static auto real =
      reinterpret_cast<int (*)(int, const char*, int, const char*, unsigned int)>(dlsym(RTLD_NEXT, "renameat2"));
  holdRenameat2IfAsked(to, __builtin_return_address(0));
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(fromFolder, from, toFolder, to, flags);
}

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
