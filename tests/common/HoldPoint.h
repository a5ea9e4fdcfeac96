// The handshake of the LD_PRELOAD holds the tests load into a host: the held
// process writes "<folder>/held" whole (written beside it, then renamed),
// holding a text that says where it stands, and then waits until the test
// opens the FIFO "<folder>/release" for writing. Header only: each hold
// library is one translation unit of its own.
#ifndef AMBREL_TESTS_HOLD_POINT_H
#define AMBREL_TESTS_HOLD_POINT_H

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace holdpoint {

// Holds the calling thread at this point. renameFn makes "held" appear: a
// hold that replaces rename() passes the system's own. Returns without
// waiting when "held" could not be made.
template <typename RenameFn>
void holdHere(const char* folder, const std::string& text, RenameFn renameFn) {
  const std::string held = std::string(folder) + "/held";
  const std::string partial = held + ".new";
  const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const ssize_t n = write(fd, text.data(), text.size());
    (void)n;
    close(fd);
  }
  if (renameFn(partial.c_str(), held.c_str()) != 0) return;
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

inline void holdHere(const char* folder, const std::string& text) { holdHere(folder, text, ::rename); }

// The system's own definition of name, the one a hold library's function of
// that name wraps; looked up once into *cache (any thread may call it).
template <typename Fn>
Fn realNext(std::atomic<Fn>* cache, const char* name) {
  Fn f = cache->load();
  if (!f) {
    f = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    cache->store(f);
  }
  return f;
}

}  // namespace holdpoint

#endif
