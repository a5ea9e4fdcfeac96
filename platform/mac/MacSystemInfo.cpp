/*
 * Works out how many processors and how much memory the process can count on, from /proc, the
 * control group files and sysconf. The machine-level functions read a file, pass its text to a
 * parser and then scale or bound the number. MacProcessorCount starts from the online processors
 * and each later source can only lower the count, while the total memory falls back to sysconf
 * when its file gives nothing. Nothing is cached, so each call sees the current state.
 */
#include "MacSystemInfo.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Skips blanks; returns the position of the next other character.
size_t skipBlanks(const std::string& text, size_t pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  return pos;
}

// Reads an unsigned decimal number at pos; false when there is none or it
// does not fit 64 bits.
bool readNumber(const std::string& text, size_t* pos, uint64_t* value) {
  size_t p = *pos;
  uint64_t v = 0;
  size_t start = p;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
    uint64_t digit = static_cast<uint64_t>(text[p] - '0');
    // Refuses a digit that would wrap the value. On failure neither pos nor value is changed.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
    ++p;
  }
  if (p == start) return false;
  *pos = p;
  *value = v;
  return true;
}

}  // namespace

bool MacReadTextFile(const char* path, std::string* text) {
  if (!path || !text) return false;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string out;
  char buf[4096];
  // Files under /proc commonly report a size of zero, so the end is found by reading until read
  // returns 0.
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > (1u << 20)) break;  // no /proc file we read is this big
  }
  close(fd);
  *text = out;
  return true;
}

bool MacParseMemInfoField(const std::string& text, const char* field, uint64_t* kB) {
  if (!field || !kB) return false;
  // The colon makes the match exact: "Active" finds "Active:" but not "Active(anon):".
  std::string name = std::string(field) + ":";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (text.compare(pos, name.size(), name) == 0) {
      size_t p = skipBlanks(text, pos + name.size());
      uint64_t value = 0;
      if (!readNumber(text, &p, &value) || p > end) return false;
      p = skipBlanks(text, p);
      std::string unit = text.substr(p, end - p);
      while (!unit.empty() && (unit.back() == ' ' || unit.back() == '\r')) unit.pop_back();
      if (unit != "kB") return false;  // a count, not an amount of memory
      *kB = value;
      return true;
    }
    pos = end + 1;
  }
  return false;
}

bool MacParseMemInfoTotal(const std::string& text, uint64_t* kB) {
  return MacParseMemInfoField(text, "MemTotal", kB);
}

bool MacParseMemInfoAvailable(const std::string& text, uint64_t* kB) {
  if (MacParseMemInfoField(text, "MemAvailable", kB)) return true;
  // Kernels before 3.14 do not give MemAvailable: estimate it.
  uint64_t memFree = 0, buffers = 0, cached = 0;
  if (!MacParseMemInfoField(text, "MemFree", &memFree)) return false;
  // These two may be missing and then count as 0, which only lowers the estimate.
  MacParseMemInfoField(text, "Buffers", &buffers);
  MacParseMemInfoField(text, "Cached", &cached);
  *kB = memFree + buffers + cached;
  return true;
}

bool MacParseCgroupCpuMax(const std::string& text, int* cpus) {
  if (!cpus) return false;
  size_t p = skipBlanks(text, 0);
  uint64_t quota = 0, period = 0;
  if (!readNumber(text, &p, &quota)) return false;  // "max": no quota
  p = skipBlanks(text, p);
  if (!readNumber(text, &p, &period) || period == 0 || quota == 0) return false;
  // Rounds up: a quota of 150000 in a period of 100000 gives 249999 / 100000 = 2 processors. The
  // cap on the next line keeps the cast to int in range.
  uint64_t whole = (quota + period - 1) / period;
  *cpus = whole > 1000000 ? 1000000 : static_cast<int>(whole);
  return true;
}

bool MacParseCgroupPath(const std::string& text, std::string* path) {
  if (!path) return false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    // The unified hierarchy has the id 0 and an empty controller list, hence the two colons in a
    // row.
    if (text.compare(pos, 3, "0::") == 0) {
      *path = text.substr(pos + 3, end - pos - 3);
      // The caller appends this path to a folder name, so it must begin with "/". The output is
      // already assigned here even when the result is false.
      return !path->empty() && (*path)[0] == '/';
    }
    pos = end + 1;
  }
  return false;
}

int MacProcessorCount() {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online < 1) return 0;
  int count = online > 1000000 ? 1000000 : static_cast<int>(online);

  cpu_set_t set;
  CPU_ZERO(&set);
  // If the call fails, the online count stands.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int allowed = CPU_COUNT(&set);
    if (allowed >= 1 && allowed < count) count = allowed;
  }

  std::string text, group, cpuMax;
  int quota = 0;
  // A path holding ".." is passed over: the kernel shows that form for a group outside the root of
  // the process's cgroup namespace, so it does not name a folder below the mount.
  if (MacReadTextFile("/proc/self/cgroup", &text) && MacParseCgroupPath(text, &group) &&
      group.find("..") == std::string::npos) {
    // A group "/a/b" gives "/sys/fs/cgroup/a/b/cpu.max"; the root group adds nothing, which avoids
    // a double slash.
    std::string file = "/sys/fs/cgroup" + (group == "/" ? std::string() : group) + "/cpu.max";
    if (MacReadTextFile(file.c_str(), &cpuMax) && MacParseCgroupCpuMax(cpuMax, &quota) &&
        quota >= 1 && quota < count)
      count = quota;
  }
  return count;
}

uint64_t MacTotalMemoryBytes() {
  std::string text;
  uint64_t kB = 0;
  if (MacReadTextFile("/proc/meminfo", &text) && MacParseMemInfoTotal(text, &kB) && kB > 0)
    return kB * 1024;
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  // Both factors are widened first, so the product is formed in 64 bits even where long has 32.
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

bool MacAvailableMemoryBytes(uint64_t* bytes) {
  std::string text;
  uint64_t kB = 0;
  if (!bytes || !MacReadTextFile("/proc/meminfo", &text) || !MacParseMemInfoAvailable(text, &kB))
    return false;
  *bytes = kB * 1024;
  return true;
}
