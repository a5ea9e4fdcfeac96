// Per-process processor use of every process on the machine, standing in
// for the Mac's process monitor sampled twice ("top -l2"): two snapshots of
// /proc/<pid>/stat and /proc/stat a moment apart give each process's share
// of processor time in between. The parsers take the files' text, and the
// snapshot takes the /proc folder as a parameter, so both can be checked
// on fixtures.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// One process as /proc/<pid>/stat shows it.
struct MacProcessTimes {
  int pid = 0;
  std::string name;        // the command name, at most 15 characters
  uint64_t cpuTicks = 0;   // user + system time in clock ticks
  uint64_t startTime = 0;  // clock ticks after boot; tells a reused id apart
};

// The text of /proc/<pid>/stat. The command name is the text between the
// first "(" and the last ")", so names holding blanks or parentheses are
// read whole. False when a field is missing or not a number.
bool MacParseProcessStat(const std::string& text, MacProcessTimes* process);

// The text of /proc/stat: the processor time of all processors together
// (the "cpu" line: user, nice, system, idle, iowait, irq, softirq and
// steal) and the number of processors ("cpu<n>" lines). False without the
// "cpu" line or without any "cpu<n>" line.
bool MacParseSystemStat(const std::string& text, uint64_t* totalTicks, int* cpus);

struct MacProcessSnapshot {
  uint64_t totalTicks = 0;
  int cpus = 0;
  std::vector<MacProcessTimes> processes;
};

// Reads every process of the folder procRoot (normally "/proc"). Processes
// that end while they are read, and entries that cannot be parsed, are
// left out. False when the folder or its "stat" file cannot be read.
bool MacTakeProcessSnapshot(MacProcessSnapshot* snapshot, const std::string& procRoot = "/proc");

// A process's processor use between two snapshots, in percent of one
// processor: 100 is one processor busy the whole time, and a process
// running on several processors can go above it.
struct MacProcessCpuUse {
  int pid = 0;
  std::string name;
  float percent = 0.0f;
};

// The use of every process found in both snapshots (same id and start
// time), busiest first (ties by id). False when the snapshots show no
// passing of time.
bool MacProcessCpuUseBetween(const MacProcessSnapshot& first, const MacProcessSnapshot& second,
                             std::vector<MacProcessCpuUse>* use);

// Two snapshots of procRoot intervalMs apart, turned into the use above.
bool MacSampleProcessCpuUse(int intervalMs, std::vector<MacProcessCpuUse>* use,
                            const std::string& procRoot = "/proc");
