// Loaded into a host by tests (LD_PRELOAD) to hold it at one moment of "Send
// to AE"'s work on the private copy of the user's project, each moment armed
// by the test writing a new text into its arm file in
// $AMBREL_TEST_HOLD_FOLDER (once per text):
//   - "arm-copywrite": a plug-in's first open() that makes a file in a
//     private folder of "Send to AE" other than the copier's result: the
//     private copy about to be written (its folder made);
//   - "arm-updatewrite": a plug-in's first open() that makes a file in a
//     folder "_APro-Update-": the item about to be copied into the user's
//     project as it is (the try before the render item is added);
//   - "arm-copierwrite": a plug-in's first open() that makes the copier's
//     result ("_APro-Update") in a private folder of "Send to AE": the item
//     about to be copied into the private copy the host saved;
//   - "arm-copyopen": the host program's first open() of a path in a
//     private folder of "Send to AE" (its name holds
//     $AMBREL_TEST_HOLD_COPY, "_APro-SendToAE-"): the host's own open of
//     the copy, before it reads it;
//   - "arm-copysave": the host program's first renameat() into such a
//     folder: the host's save of the copy, after the plug-in checked what
//     the host opened;
//   - "arm-writeback": a plug-in's first renameat2() whose new name is
//     $AMBREL_TEST_HOLD_RENAMEAT2_TO: the result about to take the name of
//     the user's project;
//   - "arm-historylock": the plug-in's first open() of the history's lock
//     file ("RQ-History.txt.lock") in the host program (comphost): the
//     plug-in about to take the history's lock; the held text ends with
//     " on the main thread" or " off the main thread".
// A held thread writes "<folder>/held" and waits until the test opens the
// FIFO "<folder>/release" for writing (HoldPoint.h). Every other call is the
// system's own.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "HoldPoint.h"

namespace {

std::mutex gArmLock;

bool armedAnew(const char* folder, const char* name, std::string* seen) {
  using Open = int (*)(const char*, int, ...);
  static std::atomic<Open> real{nullptr};
  const Open o = holdpoint::realNext(&real, "open");
  if (!o) return false;
  const int fd = o((std::string(folder) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[64] = {0};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0 || *seen == text) return false;
  *seen = text;
  return true;
}

bool inSharedObject(void* caller) {
  Dl_info info;
  return dladdr(caller, &info) && info.dli_fname && strstr(info.dli_fname, ".so");
}

void holdAt(const char* moment, std::string* seen, const std::string& where) {
  const char* folder = getenv("AMBREL_TEST_HOLD_FOLDER");
  if (!folder || !*folder) return;
  {
    std::lock_guard<std::mutex> lock(gArmLock);
    if (!armedAnew(folder, moment, seen)) return;
  }
  holdpoint::holdHere(folder, where);
}

bool inCopyFolder(const char* path) {
  const char* part = getenv("AMBREL_TEST_HOLD_COPY");
  return part && *part && path && strstr(path, part);
}

std::string pathOfFd(int fd) {
  char at[4096] = {0};
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), at, sizeof at - 1);
  return n > 0 ? std::string(at, size_t(n)) : std::string();
}

bool inTheHost() {
  char name[64] = {0};
  const int fd = ::openat(AT_FDCWD, "/proc/self/comm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = read(fd, name, sizeof name - 1);
  close(fd);
  return n > 0 && std::string(name, size_t(n)) == "comphost\n";
}

bool endsWith(const char* path, const char* end) {
  const size_t n = path ? strlen(path) : 0, m = strlen(end);
  return n >= m && strcmp(path + n - m, end) == 0;
}

void openHeld(const char* path, int flags, void* caller) {
  static std::string seenCopy, seenLock, seenWrite, seenCopier, seenUpdate;
  const bool made = (flags & O_CREAT) && inSharedObject(caller) && path;
  if (made && strstr(path, "/_APro-Update-")) holdAt("arm-updatewrite", &seenUpdate, path);
  if (made && inCopyFolder(path) && strstr(path, "/_APro-Update")) holdAt("arm-copierwrite", &seenCopier, path);
  if (made && inCopyFolder(path) && !strstr(path, "/_APro-Update")) holdAt("arm-copywrite", &seenWrite, path);
  if (inCopyFolder(path) && !inSharedObject(caller)) holdAt("arm-copyopen", &seenCopy, path);
  // The held text says whether the thread is the host's main thread.
  if (endsWith(path, "/RQ-History.txt.lock") && inSharedObject(caller) && inTheHost())
    holdAt("arm-historylock", &seenLock,
           std::string(path) + (syscall(SYS_gettid) == getpid() ? " on the main thread" : " off the main thread"));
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
  openHeld(path, flags, __builtin_return_address(0));
  using Open = int (*)(const char*, int, ...);
  static std::atomic<Open> real{nullptr};
  const Open o = holdpoint::realNext(&real, "open");
  if (!o) {
    errno = ENOSYS;
    return -1;
  }
  return o(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  openHeld(path, flags, __builtin_return_address(0));
  using Open = int (*)(const char*, int, ...);
  static std::atomic<Open> real{nullptr};
  const Open o = holdpoint::realNext(&real, "open64");
  if (!o) {
    errno = ENOSYS;
    return -1;
  }
  return o(path, flags, mode);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static std::string seen;
  if (!inSharedObject(__builtin_return_address(0)) && toFolder >= 0) {
    const std::string folder = pathOfFd(toFolder);
    if (inCopyFolder(folder.c_str())) holdAt("arm-copysave", &seen, folder + "/" + (to ? to : ""));
  }
  using Renameat = int (*)(int, const char*, int, const char*);
  static std::atomic<Renameat> real{nullptr};
  const Renameat r = holdpoint::realNext(&real, "renameat");
  if (!r) {
    errno = ENOSYS;
    return -1;
  }
  return r(fromFolder, from, toFolder, to);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  static std::string seen;
  const char* part = getenv("AMBREL_TEST_HOLD_RENAMEAT2_TO");
  if (part && *part && to && strcmp(to, part) == 0 && inSharedObject(__builtin_return_address(0)))
    holdAt("arm-writeback", &seen, to);
  using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);
  static std::atomic<Renameat2> real{nullptr};
  const Renameat2 r = holdpoint::realNext(&real, "renameat2");
  if (!r) {
    errno = ENOSYS;
    return -1;
  }
  return r(fromFolder, from, toFolder, to, flags);
}
