// What the benchmarks share: a private home for the user's host, the host
// process fed line by line, files and folders, the clock.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// AMBREL_BENCH_STAGE runs another build's stage tree (a before-and-after
// comparison in one run).
const std::string kStage = getenv("AMBREL_BENCH_STAGE") ? getenv("AMBREL_BENCH_STAGE") : AMBREL_STAGE_DIR;
const std::string kHost = kStage + "/Host.app/Contents/MacOS/comphost";

inline double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A private home: HOME, XDG folders and TMPDIR inside dir.
inline std::vector<std::string> homeEnvironment(const std::string& dir) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!strncmp(*e, "HOME=", 5) || !strncmp(*e, "XDG_", 4) || !strncmp(*e, "TMPDIR=", 7) ||
        !strncmp(*e, "AMBREL_UI_", 10) || !strncmp(*e, "VEXO_", 5))
      continue;
    env.push_back(*e);
  }
  for (const char* sub : {"/cfg", "/data", "/tmp", "/out"}) mkdir((dir + sub).c_str(), 0700);
  env.push_back("HOME=" + dir);
  env.push_back("XDG_CONFIG_HOME=" + dir + "/cfg");
  env.push_back("XDG_DATA_HOME=" + dir + "/data");
  env.push_back("TMPDIR=" + dir + "/tmp");
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("AMBREL_UI_SCRIPT=" + dir + "/answers.txt");
  writeFile(dir + "/answers.txt",
            "host | Ambrel Pro has added keyboard shortcuts for its entries in the Composition menu.  These "
            "shortcuts will be active the next time you start After Effects. | press=OK\n");
  return env;
}

// A host process fed line by line. Every output line is kept with the time
// it was read; the bench reads whenever it waits, so a line's time is when
// the host printed it, within the poll.
class Host {
 public:
  struct Line {
    double at;
    std::string text;
  };

  Host(const std::vector<std::string>& args, std::vector<std::string> env) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      close(in[1]);
      close(out[0]);
      std::vector<char*> argv{const_cast<char*>(kHost.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(&e[0]);
      envp.push_back(nullptr);
      execve(kHost.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Host() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Sends a line and waits for its answer; the time the answer came, or -1.
  // sentAt, when given, receives the time the line was sent.
  double run(const std::string& line, double seconds, std::string* answer = nullptr, double* sentAt = nullptr) {
    const size_t from = lines_.size();
    if (sentAt) *sentAt = now();
    if (!send(line)) return -1;
    const Line* got = waitFor(line + " => ", seconds, from);
    if (!got) return -1;
    if (answer) *answer = got->text;
    return got->text.find(" => ok") != std::string::npos ? got->at : -1;
  }
  // Sends a line without waiting for its answer.
  bool send(const std::string& line) {
    std::string text = line + "\n";
    return write(in_, text.data(), text.size()) == ssize_t(text.size());
  }
  // The first line from index `from` on that begins with prefix, waiting
  // up to seconds for it; nullptr when none came.
  const Line* waitFor(const std::string& prefix, double seconds, size_t from) {
    const double end = now() + seconds;
    for (size_t i = from;; ) {
      for (; i < lines_.size(); ++i)
        if (lines_[i].text.compare(0, prefix.size(), prefix) == 0) return &lines_[i];
      const double left = end - now();
      if (left <= 0 || !read(int(left * 1000) + 1)) return nullptr;
    }
  }
  // The output lines that came within ms milliseconds (at most) and were
  // not handed out by an earlier call.
  std::vector<std::string> pollLines(int ms) {
    if (polled_ == lines_.size()) read(ms);
    std::vector<std::string> out;
    for (; polled_ < lines_.size(); ++polled_) out.push_back(lines_[polled_].text);
    return out;
  }
  // Every line so far, with the time it was read.
  const std::vector<Line>& lines() const { return lines_; }
  size_t lineCount() const { return lines_.size(); }
  pid_t pid() const { return pid_; }
  void quit() {
    run("quit", 60);
    close(in_);
    in_ = -1;
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // Reads what arrives within ms; false when the host's output ended.
  bool read(int ms) {
    struct pollfd p = {out_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char chunk[4096];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    const double at = now();
    buffer_.append(chunk, size_t(n));
    size_t nl;
    while ((nl = buffer_.find('\n')) != std::string::npos) {
      lines_.push_back({at, buffer_.substr(0, nl)});
      buffer_.erase(0, nl + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  std::vector<Line> lines_;
  size_t polled_ = 0;
};

// The machine's processor time from /proc/stat: all of it and the part not
// idle (idle and iowait left out), in clock ticks.
struct CpuTimes {
  unsigned long long total = 0, busy = 0;
};

inline CpuTimes cpuTimes() {
  CpuTimes t;
  std::ifstream in("/proc/stat");
  std::string cpu;
  unsigned long long v[8] = {0};
  in >> cpu;
  for (unsigned long long& x : v) in >> x;
  for (unsigned long long x : v) t.total += x;
  t.busy = t.total - v[3] - v[4];
  return t;
}

// How busy the whole machine was between two readings, in percent (100:
// every core busy all the time).
inline double busyPercent(const CpuTimes& from, const CpuTimes& to) {
  const double total = double(to.total - from.total);
  return total > 0 ? 100.0 * double(to.busy - from.busy) / total : -1;
}

// The 1-minute load average.
inline double loadAverage1() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

inline std::string makeDir(const std::string& base, const std::string& name) {
  std::string templ = base + "/" + name + "-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) abort();
  return buf.data();
}

}  // namespace bench
