#include "VexoSharedMemory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "MacFolders.h"
#include "MacProcesses.h"
#include "PlatformUtilities.h"
#include "VexoSafeFiles.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"

namespace {

// How a side of the mailbox waits between looks at the state byte. Right
// after progress the other side usually answers within microseconds (it is
// copying the next chunk), so the wait first spins for about 200 us; after
// that it sleeps, 50 us at first and twice as long after every idle look,
// never longer than 4 ms, so that a waiter that has waited long still
// answers each chunk within about 4 ms while costing little CPU when idle.
class MailboxWait {
 public:
  MailboxWait() { progress(); }
  void progress() {
    m_spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
    m_sleepMicroseconds = 0;
  }
  void idle() {
    if (m_sleepMicroseconds == 0 && std::chrono::steady_clock::now() < m_spinUntil) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#else
      std::this_thread::yield();
#endif
      return;
    }
    m_sleepMicroseconds = m_sleepMicroseconds == 0 ? kFirstSleepMicroseconds
                                                    : std::min(m_sleepMicroseconds * 2, kMaxSleepMicroseconds);
    std::this_thread::sleep_for(std::chrono::microseconds(m_sleepMicroseconds));
  }

 private:
  static constexpr int kSpinMicroseconds = 200;
  static constexpr int kFirstSleepMicroseconds = 50;
  static constexpr int kMaxSleepMicroseconds = 4000;
  std::chrono::steady_clock::time_point m_spinUntil;
  int m_sleepMicroseconds = 0;
};

// How long a read waits on an empty slot before it looks whether the
// writer is still attached, and how often it looks again.
constexpr std::chrono::milliseconds kWriterLookInterval(100);

const char kStateWrite = 'W';
const char kStateRead = 'R';
const char kStateCleanup = 'C';

// Guards the register; made once and never deleted, so that a handle
// destroyed during process teardown still finds it.
Vexo_Mutex* _sharedMemoryMtcMutex = nullptr;
std::once_flag mutexOnce;
std::once_flag firstTime;

// A segment this process makes or made: its key is noted before the segment
// is made, its id once it exists (-1 until then).
struct RegisteredSegment {
  int key;
  int id;
};

// The segments created by this process and not yet removed, in creation
// order, with those being made right now.
std::vector<RegisteredSegment>& sharedMemoryRegistry() {
  static std::vector<RegisteredSegment>* list = new std::vector<RegisteredSegment>;
  return *list;
}

Vexo_Mutex* registerMutex() {
  std::call_once(mutexOnce, [] { _sharedMemoryMtcMutex = new Vexo_Mutex; });
  return _sharedMemoryMtcMutex;
}

// Opens the folder name inside dirFd (making it first, private to this
// user, when asked) without following a link, and accepts it only when it
// belongs to this user. -1 otherwise.
int openOwnFolderAt(int dirFd, const char* name, bool create) {
  if (dirFd < 0) return -1;
  if (create && mkdirat(dirFd, name, 0700) != 0 && errno != EEXIST) return -1;
  int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR)
      vexo_logWarning("SharedMemory: '%s' is not a folder of this user; the register is not used", name);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != getuid()) {
    vexo_logWarning("SharedMemory: '%s' is not a folder of this user; the register is not used", name);
    close(fd);
    return -1;
  }
  return fd;
}

// The folder that holds one register folder per process (.../Ambrel/fg_pid),
// reached one level at a time from the user's private temporary folder.
int openRegisterRoot(bool create) {
  std::string tmp = MacFolderPath(kMacTemporaryFolder);
  if (tmp.empty()) return -1;
  int base = open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int ambrel = openOwnFolderAt(base, "Ambrel", create);
  if (base >= 0) close(base);
  int root = openOwnFolderAt(ambrel, "fg_pid", create);
  if (ambrel >= 0) close(ambrel);
  return root;
}

std::string ownPidName() { return std::to_string(static_cast<int>(getpid())); }

// Rewrites the register file whole with the ids of the list: written beside
// it and renamed over it, so that a crash never leaves a half-written one.
// Called under the register lock.
void writeRegisterFile() {
  int root = openRegisterRoot(true);
  int folder = openOwnFolderAt(root, ownPidName().c_str(), true);
  if (root >= 0) close(root);
  if (folder < 0) return;
  int fd = openat(folder, "SharedMemoryRegister.new", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    close(folder);
    return;
  }
  std::string text;
  for (const RegisteredSegment& s : sharedMemoryRegistry()) {
    char line[32];
    snprintf(line, sizeof line, "%i %i\n", s.id, s.key);
    text += line;
  }
  bool ok = VexoSafeFiles::writeAll(fd, text.data(), text.size());
  if (close(fd) != 0) ok = false;
  if (!ok || renameat(folder, "SharedMemoryRegister.new", folder, "SharedMemoryRegister") != 0)
    unlinkat(folder, "SharedMemoryRegister.new", 0);
  close(folder);
}

// Deletes this process's register file and its folder.
void removeRegisterFile() {
  int root = openRegisterRoot(false);
  if (root < 0) return;
  const std::string name = ownPidName();
  int folder = openOwnFolderAt(root, name.c_str(), false);
  if (folder >= 0) {
    unlinkat(folder, "SharedMemoryRegister", 0);
    close(folder);
    unlinkat(root, name.c_str(), AT_REMOVEDIR);
  }
  close(root);
}

bool isDecimalName(const char* s) {
  if (!*s || strlen(s) > 10) return false;
  for (const char* p = s; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// Removes a segment of a dead process only when it belongs to this user and
// was made by that process: segment ids are reused by the system, so the id
// alone may by now name a live process's segment.
void removeStaleSegment(int shmId, pid_t creator) {
  struct shmid_ds ds;
  if (shmctl(shmId, IPC_STAT, &ds) != 0) return;
  if (ds.shm_perm.uid != geteuid() || ds.shm_perm.cuid != geteuid()) return;
  if (ds.shm_cpid != creator) return;
  shmctl(shmId, IPC_RMID, nullptr);
}

// Removes what one line of a register names, when the dead (or ending)
// process creator made it: the segment of the id, and the one that holds
// the key now. A process may have ended between making a segment and
// noting its id; its key was noted before, and the segment is found by it.
void removeRegisteredSegment(int id, int key, pid_t creator) {
  if (id >= 0) removeStaleSegment(id, creator);
  if (key == IPC_PRIVATE) return;
  const int holder = shmget(key, 0, 0);
  if (holder >= 0 && holder != id) removeStaleSegment(holder, creator);
}

inline char loadState(const void* address) {
  return __atomic_load_n(static_cast<const char*>(address), __ATOMIC_ACQUIRE);
}

inline void storeState(void* address, char state) {
  __atomic_store_n(static_cast<char*>(address), state, __ATOMIC_RELEASE);
}

// Hands the slot over (from -> to) unless the other side stored 'C' in the
// meantime, which must never be overwritten.
inline bool passState(void* address, char from, char to) {
  char expected = from;
  return __atomic_compare_exchange_n(static_cast<char*>(address), &expected, to, false,
                                     __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

inline void storeLength(void* address, uint32_t length) {
  memcpy(static_cast<char*>(address) + 1, &length, sizeof length);
}

}  // namespace

std::string sharedMemoryRegisterRoot() {
  std::string tmp = MacFolderPath(kMacTemporaryFolder);
  return tmp.empty() ? std::string() : tmp + "/Ambrel/fg_pid";
}

// The System V key of a segment name. Segment names differ only in a few
// digits (process id, instance number), so a sum of the characters would
// give the same key to names whose digits are a permutation of each other
// ("_12_3_" and "_13_2_"): two hosts on one machine, or a segment left
// behind by a killed host, would then make a new segment fail to allocate.
// FNV-1a spreads such names over the whole key space. An empty or missing
// name gives 0 (IPC_PRIVATE), which allocation refuses; no other name does.
int hash(const char* name) {
  if (!name || !*name) return 0;
  uint32_t h = 2166136261u;
  for (const char* p = name; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
  if (h == 0) h = 1;
  return static_cast<int>(h);
}

namespace {

// Writes the register after a change (deletes it once it lists nothing).
// Called under the register lock.
void saveRegister() {
  if (sharedMemoryRegistry().empty()) {
    removeRegisterFile();
  } else {
    writeRegisterFile();
  }
}

}  // namespace

void registerSegmentKey(int key) {
  Vexo_MutexLocker guard(registerMutex());
  sharedMemoryRegistry().push_back({key, -1});
  writeRegisterFile();
}

void forgetSegmentKey(int key) {
  Vexo_MutexLocker guard(registerMutex());
  std::vector<RegisteredSegment>& list = sharedMemoryRegistry();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->key == key && it->id == -1) {
      list.erase(it);
      break;
    }
  }
  saveRegister();
}

void registerNewSegment(int key, int id) {
  Vexo_MutexLocker guard(registerMutex());
  std::vector<RegisteredSegment>& list = sharedMemoryRegistry();
  auto it = list.begin();
  while (it != list.end() && !(it->key == key && it->id == -1)) ++it;
  if (it != list.end())
    it->id = id;
  else
    list.push_back({key, id});
  writeRegisterFile();
}

void deregisterSegment(int id) {
  Vexo_MutexLocker guard(registerMutex());
  std::vector<RegisteredSegment>& list = sharedMemoryRegistry();
  for (auto it = list.begin(); it != list.end();) it = (it->id == id) ? list.erase(it) : it + 1;
  saveRegister();
}

void cleanupStaleSegments() {
  Vexo_MutexLocker guard(registerMutex());
  vexo_log("SharedMemory::cleanupStaleSegments() entered.");
  int rootFd = openRegisterRoot(false);
  if (rootFd < 0) return;
  int listFd = dup(rootFd);
  DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
  if (!dir) {
    if (listFd >= 0) close(listFd);
    close(rootFd);
    return;
  }
  std::vector<int> pids;
  while (struct dirent* e = readdir(dir))
    if (isDecimalName(e->d_name)) pids.push_back(atoi(e->d_name));
  for (int pid : pids) {
    vexo_log("SharedMemory::cleanupStaleSegments() checking pid=%i", pid);
    if (pid <= 0 || MacProcessExists(pid)) continue;
    vexo_log("SharedMemory::cleanupStaleSegments() for invalid pid=%i", pid);
    std::string name = std::to_string(pid);
    int folderFd = openOwnFolderAt(rootFd, name.c_str(), false);
    if (folderFd < 0) continue;
    int fileFd = openat(folderFd, "SharedMemoryRegister", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fileFd >= 0) {
      if (FILE* f = fdopen(fileFd, "r")) {
        // "<id> <key>" a line; the id is -1 for a segment whose making was
        // under way. A line of an id alone names no key.
        char line[64];
        while (fgets(line, sizeof line, f)) {
          int shmId = -1, key = IPC_PRIVATE;
          if (sscanf(line, "%i %i", &shmId, &key) < 1) continue;
          vexo_log("SharedMemory::cleanupStaleSegments() for shmId=%i key=%i", shmId, key);
          removeRegisteredSegment(shmId, key, static_cast<pid_t>(pid));
        }
        fclose(f);
      } else {
        close(fileFd);
      }
      unlinkat(folderFd, "SharedMemoryRegister", 0);
    }
    unlinkat(folderFd, "SharedMemoryRegister.new", 0);
    close(folderFd);
    unlinkat(rootFd, name.c_str(), AT_REMOVEDIR);
  }
  closedir(dir);
  close(rootFd);
}

void removeOwnSegments() {
  Vexo_MutexLocker guard(registerMutex());
  std::vector<RegisteredSegment>& list = sharedMemoryRegistry();
  if (list.empty()) return;
  // Marked for removal: each goes as soon as no process has it attached
  // any more (this one's attachments end with the process). One still
  // being made is found by its key.
  for (const RegisteredSegment& s : list) removeRegisteredSegment(s.id, s.key, getpid());
  list.clear();
  removeRegisterFile();
}

VexoSharedMemory::VexoSharedMemory()
    : m_key(0),
      m_segmentId(-1),
      m_size(0),
      m_address(nullptr),
      m_createdHere(false),
      m_readOnly(false) {
  registerMutex();
  std::call_once(firstTime, [] { cleanupStaleSegments(); });
}

VexoSharedMemory::~VexoSharedMemory() {
  vexo_log("Destructing Shared Memory");
  detach();
}

bool VexoSharedMemory::allocateAndAttach(const char* name, unsigned long size, bool readOnly) {
  if (m_address || m_segmentId != -1) detach();
  if (!name) name = "";
  if (size == 0 || size > 0xFFFFFFFFul) {
    vexo_logError("VexoSharedMemory::allocateAndAttach() shmget( %s:%i ) failed (errno: %d) (bytes: %lu)",
                  name, hash(name), EINVAL, size);
    resetHandle();
    return false;
  }
  m_size = static_cast<uint32_t>(size);
  m_name = name;
  m_readOnly = readOnly;
  m_key = hash(name);
  // The key is noted before the segment exists: a process ended right after
  // making it (before its id is noted) leaves a segment the sweep still
  // finds.
  registerSegmentKey(m_key);
  int id = shmget(m_key, size, IPC_CREAT | IPC_EXCL | 0600);
  if (id < 0) {
    const int error = errno;
    forgetSegmentKey(m_key);
    vexo_logError("VexoSharedMemory::allocateAndAttach() shmget( %s:%i ) failed (errno: %d) (bytes: %d)",
                  name, m_key, error, static_cast<int>(m_size));
    detach();
    return false;
  }
  m_segmentId = id;
  registerNewSegment(m_key, id);
  m_createdHere = true;
  void* address = shmat(id, nullptr, readOnly ? SHM_RDONLY : 0);
  if (address == reinterpret_cast<void*>(-1)) {
    vexo_logError("VexoSharedMemory::allocateAndAttach() shmat( %s ) failed. ErrNo=[%d]", name, errno);
    detach();  // removes the segment it could not use
    return false;
  }
  m_address = address;
  if (!verifyOwnSegment("allocateAndAttach")) {
    detach();
    return false;
  }
  return true;
}

bool VexoSharedMemory::attach(const char* name, unsigned long size, bool readOnly) {
  if (m_address || m_segmentId != -1) detach();
  if (!name) name = "";
  m_name = name;
  m_readOnly = readOnly;
  m_key = hash(name);
  if (m_key == IPC_PRIVATE || size == 0 || size > 0xFFFFFFFFul) {
    // Key 0 would make a new private segment instead of finding one.
    vexo_logError("VexoSharedMemory::allocate() shmget( %s:%i ) failed (errno: %d)", name, m_key, EINVAL);
    resetHandle();
    return false;
  }
  m_size = static_cast<uint32_t>(size);
  int id = shmget(m_key, size, 0600);
  if (id < 0) {
    vexo_logError("VexoSharedMemory::allocate() shmget( %s:%i ) failed (errno: %d)", name, m_key, errno);
    resetHandle();
    return false;
  }
  m_segmentId = id;
  m_createdHere = false;
  void* address = shmat(id, nullptr, readOnly ? SHM_RDONLY : 0);
  if (address == reinterpret_cast<void*>(-1)) {
    vexo_logWarning("VexoSharedMemory::allocate() shmat( %s ) failed. Errno=[%d]", name, errno);
    resetHandle();
    return false;
  }
  m_address = address;
  if (!verifyOwnSegment("attach")) {
    detach();
    return false;
  }
  return true;
}

// Nothing in a segment is trusted before it is known to be this user's own,
// closed to everybody else, and of the size both sides stream with.
bool VexoSharedMemory::verifyOwnSegment(const char* who) {
  struct shmid_ds ds;
  if (shmctl(m_segmentId, IPC_STAT, &ds) != 0) {
    vexo_logError("VexoSharedMemory::%s() shmctl( %s, IPC_STAT ) failed. Errno=[%d]", who, m_name.c_str(),
                  errno);
    return false;
  }
  const uid_t me = geteuid();
  if (ds.shm_perm.uid != me || ds.shm_perm.cuid != me || (ds.shm_perm.mode & 077) != 0 ||
      ds.shm_segsz != m_size) {
    vexo_logError("VexoSharedMemory::%s() segment %s (id %d) refused: owner %u, creator %u, mode %o, %lu bytes "
                  "where %u bytes of this user's own were expected",
                  who, m_name.c_str(), m_segmentId, static_cast<unsigned>(ds.shm_perm.uid),
                  static_cast<unsigned>(ds.shm_perm.cuid), static_cast<unsigned>(ds.shm_perm.mode & 0777),
                  static_cast<unsigned long>(ds.shm_segsz), m_size);
    return false;
  }
  return true;
}

void VexoSharedMemory::detach() {
  if (m_address) {
    if (shmdt(m_address) != 0)
      vexo_logWarning("VexoSharedMemory::detach() shmdt( %s ) failed. Errno=[%d]", m_name.c_str(), errno);
    m_address = nullptr;
  }
  if (m_createdHere && m_segmentId != -1) {
    if (shmctl(m_segmentId, IPC_RMID, nullptr) == 0)
      deregisterSegment(m_segmentId);
    else
      vexo_logWarning("VexoSharedMemory::detach() shmctl( IPC_RMID ) failed. Errno=[%d]", errno);
  }
  resetHandle();
}

void VexoSharedMemory::resetHandle() {
  m_stopWaiting = false;
  m_segmentId = -1;
  m_createdHere = false;
  m_readOnly = false;
  m_name.clear();
  m_size = 0;
  m_address = nullptr;
}

void VexoSharedMemory::setForWriting() {
  if (m_address && !m_readOnly) storeState(m_address, kStateWrite);
}

void VexoSharedMemory::setForCleanup() {
  if (m_address && !m_readOnly) storeState(m_address, kStateCleanup);
}

bool VexoSharedMemory::canWrite() const { return m_address && loadState(m_address) == kStateWrite; }

bool VexoSharedMemory::canRead() const { return m_address && loadState(m_address) == kStateRead; }

int VexoSharedMemory::writeData(int n, const char* src) {
  if (!m_address || m_readOnly || m_size <= static_cast<uint32_t>(kHeaderSize)) return -1;
  if (n <= 0) return 0;
  const uint32_t capacity = m_size - kHeaderSize;
  char* payload = static_cast<char*>(m_address) + kHeaderSize;
  uint32_t chunk = static_cast<uint32_t>(n) < capacity ? static_cast<uint32_t>(n) : capacity;
  int written = 0;
  MailboxWait wait;
  while (written < n) {
    if (m_stopWaiting) return written;
    char state = loadState(m_address);
    if (state == kStateCleanup) return written;
    if (state == kStateWrite) {
      memcpy(payload, src + written, chunk);
      storeLength(m_address, chunk);
      if (!passState(m_address, kStateWrite, kStateRead)) return written;  // 'C' arrived
      written += static_cast<int>(chunk);
      uint32_t remaining = static_cast<uint32_t>(n - written);
      if (remaining < capacity) chunk = remaining;
      wait.progress();
    } else {
      wait.idle();
    }
  }
  return written;
}

int VexoSharedMemory::readData(int n, char* dst) {
  if (!m_address || m_readOnly || m_size <= static_cast<uint32_t>(kHeaderSize)) return -1;
  if (n <= 0) return 0;
  const uint32_t capacity = m_size - kHeaderSize;
  const char* payload = static_cast<const char*>(m_address) + kHeaderSize;
  uint32_t chunk = static_cast<uint32_t>(n) < capacity ? static_cast<uint32_t>(n) : capacity;
  int taken = 0;
  MailboxWait wait;
  // While the slot stays empty the writer is looked for now and then: a
  // writer whose process ended has let go of the segment (the system
  // detaches a process's segments when it ends), and its stream never
  // goes on. A writer that is alive but slow is waited for.
  auto lastProgress = std::chrono::steady_clock::now();
  auto lastLook = lastProgress;
  while (taken < n) {
    if (m_stopWaiting) return taken;
    char state = loadState(m_address);
    if (state == kStateCleanup) return taken;
    if (state == kStateRead) {
      memcpy(dst + taken, payload, chunk);
      storeLength(m_address, 0);
      if (!passState(m_address, kStateRead, kStateWrite)) return taken;  // 'C' arrived
      taken += static_cast<int>(chunk);
      uint32_t remaining = static_cast<uint32_t>(n - taken);
      if (remaining < capacity) chunk = remaining;
      wait.progress();
      lastProgress = std::chrono::steady_clock::now();
    } else {
      wait.idle();
      const auto now = std::chrono::steady_clock::now();
      if (now - lastProgress >= kWriterLookInterval && now - lastLook >= kWriterLookInterval) {
        lastLook = now;
        // Alone on the segment, and the slot still empty: the last chunk
        // the writer stored before it ended has been taken already.
        if (attachCount() == 1 && loadState(m_address) != kStateRead) {
          vexo_logWarning("VexoSharedMemory::readData() %s: the writer is gone after %d of %d bytes",
                          m_name.c_str(), taken, n);
          return taken;
        }
      }
    }
  }
  return taken;
}

void VexoSharedMemory::stopWaiting() { m_stopWaiting = true; }

int VexoSharedMemory::attachCount() const {
  if (m_segmentId == -1) return -1;
  struct shmid_ds ds;
  if (shmctl(m_segmentId, IPC_STAT, &ds) != 0) return -1;
  return static_cast<int>(ds.shm_nattch);
}
