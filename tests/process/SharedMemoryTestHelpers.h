// What the shared-memory tests share: names of their own, and checks of
// segments and register entries.
#pragma once

#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "MacFolders.h"
#include "PlatformUtilities.h"
#include "VexoSharedMemory.h"

namespace shmtest {

// Keys are machine-wide and a key is only the sum of the name's characters,
// so names that merely hold a process id collide between test processes
// running side by side. The number n of a name (this process's id and a
// count) is spelt as a runs of 'q' and b runs of '~' (144 a + 157 b with
// a < 157): a sum of its own for every n below 22608.
inline std::string uniqueName() {
  static int counter = 0;
  return "__TEST_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_";
}

inline bool segmentExists(int id) {
  struct shmid_ds ds;
  return shmctl(id, IPC_STAT, &ds) == 0;
}

inline std::string ownRegisterFolder() { return sharedMemoryRegisterRoot() + "/" + std::to_string(getpid()); }

inline bool pathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Waits until cond holds, at most ms milliseconds.
template <typename Cond>
inline bool waitUntil(Cond cond, int ms = 60000) {
  int64_t until = PlatformUtilities::getTickValue() + ms;
  while (!cond()) {
    if (PlatformUtilities::getTickValue() > until) return false;
    PlatformUtilities::platformSleep(1);
  }
  return true;
}

// Gives a segment to another user; false where this process may not.
inline bool giveAway(int id) {
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) != 0) return false;
  ds.shm_perm.uid = geteuid() + 4242;
  return shmctl(id, IPC_SET, &ds) == 0;
}

inline uint32_t lengthField(const VexoSharedMemory& shm) {
  uint32_t n;
  memcpy(&n, static_cast<const char*>(shm.getAddress()) + 1, sizeof n);
  return n;
}

inline char stateByte(const VexoSharedMemory& shm) { return *static_cast<const volatile char*>(shm.getAddress()); }

}  // namespace shmtest
