// What the benchmarks read from the plug-in's logs: a log followed as it
// grows, the last figure after a key, the time stamp of a log line.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <stdio.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BenchHost.h"

namespace bench {

// New lines of a growing log file; each call hands out the lines written
// since the last one.
struct LogTail {
  std::string path;
  size_t offset = 0;
  std::string partial;
  std::vector<std::string> next() {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    if (!in) return lines;
    in.seekg(0, std::ios::end);
    const size_t size = size_t(in.tellg());
    if (size < offset) offset = 0;  // rolled over
    if (size == offset) return lines;
    in.seekg(std::streamoff(offset));
    std::string text(size - offset, '\0');
    in.read(&text[0], std::streamsize(text.size()));
    offset = size;
    partial += text;
    size_t nl;
    while ((nl = partial.find('\n')) != std::string::npos) {
      lines.push_back(partial.substr(0, nl));
      partial.erase(0, nl + 1);
    }
    return lines;
  }
};

// A number that follows `key` in the last line of the log holding it; -1
// when there is none.
inline double lastValue(const std::string& log, const std::string& key) {
  size_t at = log.rfind(key);
  if (at == std::string::npos) return -1;
  return atof(log.c_str() + at + key.size());
}

// The text of a log line after its prefix (stamp, level, thread), which ends
// at the line's last tab.
inline std::string logText(const std::string& line) {
  const size_t tab = line.rfind('\t');
  return tab == std::string::npos ? line : line.substr(tab + 1);
}

// The time (whole seconds, local time) of the first log line holding text;
// -1 when there is none. Log lines begin with "<Www Mmm dd hh:mm:ss yyyy>".
inline double logStamp(const std::string& log, const std::string& text) {
  size_t at = log.find(text);
  if (at == std::string::npos) return -1;
  size_t line = log.rfind('\n', at);
  line = line == std::string::npos ? 0 : line + 1;
  struct tm tm = {};
  if (!strptime(log.c_str() + line + 1, "%a %b %d %H:%M:%S %Y", &tm)) return -1;
  tm.tm_isdst = -1;
  return double(mktime(&tm));
}

// Lines of the plug-in's logs stamped as they appear, in milliseconds from
// t0 (the bench reads them every millisecond or so, which is as precise as
// the logs' own whole-second stamps are not). Of every kind of line (its
// text with the digits left out) the first in each log is printed; the
// others are counted, and summary() gives their count and the time of the
// last one. With everyLine set, every line of the first log is printed.
class LogTimeline {
 public:
  explicit LogTimeline(double t0 = 0) : t0_(t0) {}
  void setStart(double t0) { t0_ = t0; }
  // Follows a log from its current end; `who` names it in the output.
  void follow(const std::string& who, const std::string& path) {
    Log log;
    log.who = who;
    log.tail.path = path;
    log.tail.next();
    logs_.push_back(log);
  }
  void stamp(double at, const std::string& who, const std::string& text) const {
    printf("%9.1f ms  %-5s %s\n", (at - t0_) * 1000.0, who.c_str(), text.substr(0, 130).c_str());
  }
  // Prints the new lines; true when one of them holds `watch`.
  bool poll(const std::string& watch = "") {
    bool found = false;
    for (size_t k = 0; k < logs_.size(); ++k) {
      Log& log = logs_[k];
      for (const std::string& line : log.tail.next()) {
        const std::string text = logText(line);
        const double at = now();
        if (!watch.empty() && text.find(watch) != std::string::npos) found = true;
        std::string kind;
        for (char c : text)
          if (c < '0' || c > '9') kind += c;
        Kind& seen = log.kinds[kind];
        if (seen.count++ == 0 || (everyLine && k == 0)) stamp(at, log.who, text);
        seen.last = at;
        seen.lastText = text;
      }
    }
    return found;
  }
  // The kinds of line seen more than once: count, and the last one.
  void summary() const {
    for (const Log& log : logs_)
      for (const auto& k : log.kinds)
        if (k.second.count > 1)
          printf("           %-5s %5d x, last at %9.1f ms: %s\n", log.who.c_str(), k.second.count,
                 (k.second.last - t0_) * 1000.0, k.second.lastText.substr(0, 100).c_str());
  }
  bool everyLine = false;

 private:
  struct Kind {
    int count = 0;
    double last = 0;
    std::string lastText;
  };
  struct Log {
    std::string who;
    LogTail tail;
    std::map<std::string, Kind> kinds;
  };
  double t0_;
  std::vector<Log> logs_;
};

}  // namespace bench
