/*
 * Turns two readings of a /proc tree into a sorted list of per-process processor use.
 * MacSampleProcessCpuUse takes a snapshot, sleeps, takes another and hands both to
 * MacProcessCpuUseBetween, which pairs processes and divides their tick differences by the time
 * passed. A snapshot reads the system totals first, then walks the numbered folders, and the text
 * parsers decode what it reads. No state survives a call, and results are built in locals and
 * handed over only on success, so a failed call leaves the caller's output as it was.
 */
#include "MacProcessInfo.h"

#include <dirent.h>
#include <errno.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <utility>

#include "MacSystemInfo.h"

namespace {

// An unsigned decimal number that is the whole token; false otherwise.
bool parseNumber(const std::string& token, uint64_t* value) {
  if (token.empty()) return false;
  uint64_t v = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before the multiplication so that v * 10 + digit cannot wrap. With v at
    // 1844674407370955161 a digit of 5 still passes, giving UINT64_MAX, and a 6 is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

std::vector<std::string> splitBlanks(const std::string& text) {
  std::vector<std::string> tokens;
  std::istringstream in(text);
  std::string token;
  while (in >> token) tokens.push_back(token);
  return tokens;
}

void sleepMs(int ms) {
  if (ms <= 0) return;
  struct timespec request = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the time not yet slept back into request, so after a signal the loop sleeps
  // the rest and not the whole interval again.
  while (nanosleep(&request, &request) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool MacParseProcessStat(const std::string& text, MacProcessTimes* process) {
  if (!process) return false;
  size_t open = text.find('(');
  size_t close = text.rfind(')');
  // A last ")" before the first "(" would make the length close - open - 1 wrap when the name is
  // cut out below.
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  uint64_t pid = 0;
  std::vector<std::string> head = splitBlanks(text.substr(0, open));
  // The upper bound keeps the cast to int below from changing the id.
  if (head.size() != 1 || !parseNumber(head[0], &pid) || pid == 0 || pid > 0x7fffffff) return false;
  // After the name: state (field 3), ... utime (14), stime (15), ...
  // starttime (22).
  std::vector<std::string> fields = splitBlanks(text.substr(close + 1));
  // Field numbers count from 1 and the split text begins at field 3, so fields 14, 15 and 22 sit
  // at indexes 11, 12 and 19.
  const size_t kUtime = 14 - 3, kStime = 15 - 3, kStartTime = 22 - 3;
  if (fields.size() <= kStartTime) return false;
  uint64_t utime = 0, stime = 0, start = 0;
  if (!parseNumber(fields[kUtime], &utime) || !parseNumber(fields[kStime], &stime) ||
      !parseNumber(fields[kStartTime], &start))
    return false;
  process->pid = static_cast<int>(pid);
  process->name = text.substr(open + 1, close - open - 1);
  process->cpuTicks = utime + stime;
  process->startTime = start;
  return true;
}

bool MacParseSystemStat(const std::string& text, uint64_t* totalTicks, int* cpus) {
  if (!totalTicks || !cpus) return false;
  bool haveTotal = false;
  uint64_t total = 0;
  int count = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 3, "cpu") != 0) continue;
    std::vector<std::string> tokens = splitBlanks(line);
    if (tokens.empty()) continue;
    if (tokens[0] == "cpu") {
      // user nice system idle iowait irq softirq steal; the guest times
      // that may follow are counted in user and nice already.
      if (tokens.size() < 5) return false;
      uint64_t sum = 0;
      for (size_t i = 1; i < tokens.size() && i <= 8; ++i) {
        uint64_t v = 0;
        if (!parseNumber(tokens[i], &v)) return false;
        sum += v;
      }
      total = sum;
      haveTotal = true;
    } else {
      uint64_t index = 0;
      // The index is parsed only to check its form. Gaps in the numbering do no harm: "cpu0" and
      // "cpu2" count as two.
      if (parseNumber(tokens[0].substr(3), &index)) ++count;
    }
  }
  if (!haveTotal || count == 0) return false;
  *totalTicks = total;
  *cpus = count;
  return true;
}

bool MacTakeProcessSnapshot(MacProcessSnapshot* snapshot, const std::string& procRoot) {
  if (!snapshot) return false;
  std::string text;
  MacProcessSnapshot taken;
  if (!MacReadTextFile((procRoot + "/stat").c_str(), &text) ||
      !MacParseSystemStat(text, &taken.totalTicks, &taken.cpus))
    return false;
  DIR* folder = opendir(procRoot.c_str());
  if (!folder) return false;
  while (struct dirent* entry = readdir(folder)) {
    uint64_t pid = 0;
    // Process folders have all-digit names, so this passes over ".", "..", "stat" and "self".
    if (!parseNumber(entry->d_name, &pid)) continue;
    MacProcessTimes process;
    if (!MacReadTextFile((procRoot + "/" + entry->d_name + "/stat").c_str(), &text)) continue;
    if (!MacParseProcessStat(text, &process)) continue;
    taken.processes.push_back(process);
  }
  closedir(folder);
  *snapshot = std::move(taken);
  return true;
}

bool MacProcessCpuUseBetween(const MacProcessSnapshot& first, const MacProcessSnapshot& second,
                             std::vector<MacProcessCpuUse>* use) {
  // Equal totals would make elapsed zero, and a smaller second total would wrap the unsigned
  // subtraction.
  if (!use || second.totalTicks <= first.totalTicks || second.cpus <= 0) return false;
  // Ticks of one processor that passed between the snapshots.
  double elapsed = static_cast<double>(second.totalTicks - first.totalTicks) / second.cpus;
  // The map points into first.processes, which must stay unchanged while it is in use.
  std::map<int, const MacProcessTimes*> before;
  for (const MacProcessTimes& p : first.processes) before[p.pid] = &p;
  std::vector<MacProcessCpuUse> out;
  for (const MacProcessTimes& p : second.processes) {
    auto found = before.find(p.pid);
    if (found == before.end() || found->second->startTime != p.startTime) continue;
    uint64_t earlier = found->second->cpuTicks;
    MacProcessCpuUse u;
    u.pid = p.pid;
    u.name = p.name;
    // If 800 ticks passed over 4 processors, elapsed is 200: a process that gained 50 ticks shows
    // 25 percent, one that gained 400 shows 200. A count that went backwards gives 0 instead of a
    // wrapped difference.
    u.percent = p.cpuTicks > earlier ? static_cast<float>((p.cpuTicks - earlier) * 100.0 / elapsed) : 0.0f;
    out.push_back(u);
  }
  std::sort(out.begin(), out.end(), [](const MacProcessCpuUse& a, const MacProcessCpuUse& b) {
    return a.percent != b.percent ? a.percent > b.percent : a.pid < b.pid;
  });
  *use = std::move(out);
  return true;
}

bool MacSampleProcessCpuUse(int intervalMs, std::vector<MacProcessCpuUse>* use, const std::string& procRoot) {
  MacProcessSnapshot first, second;
  if (!MacTakeProcessSnapshot(&first, procRoot)) return false;
  // An interval of zero or less does not wait. The two totals may then be equal, and the last step
  // returns false.
  sleepMs(intervalMs);
  if (!MacTakeProcessSnapshot(&second, procRoot)) return false;
  return MacProcessCpuUseBetween(first, second, use);
}
