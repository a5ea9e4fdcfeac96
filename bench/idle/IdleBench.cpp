// The cost of doing nothing, and the speed of answering: a host with its
// background instances Ready and no job (the CPU each process used over a
// while, from /proc), and one background instance of the bench's own,
// driven over its pipes like the plug-in's foreground does: the time from
// a PreviewSetup request to its Ready answer (the request waits for the
// instance's idle hook) and from a request that does not fit the instance's
// state to its answers (handled on the instance's reader thread), each
// after the instance has been idle for a while.
//
// Usage: bench_idle [seconds, default 10] [instances, default 2] [round trips, default 20]
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../common/BenchHost.h"
#include "../common/BenchProcessors.h"
#include "VexoMetaMessage.h"
#include "VexoProcess.h"
#include "VexoProtocolEvents.h"

namespace {

using namespace bench;

// utime + stime of a process in clock ticks, its parent and its name.
struct ProcStat {
  long long ticks = -1;
  int parent = 0;
  std::string name;
};

ProcStat procStat(int pid) {
  ProcStat s;
  std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return s;
  s.name = text.substr(open + 1, close - open - 1);
  std::vector<std::string> fields;
  size_t b = close + 2;
  while (b < text.size()) {
    size_t e = text.find(' ', b);
    if (e == std::string::npos) e = text.size();
    fields.push_back(text.substr(b, e - b));
    b = e + 1;
  }
  // Fields after the name: state(0) ppid(1) ... utime(11) stime(12).
  if (fields.size() < 13) return s;
  s.parent = atoi(fields[1].c_str());
  s.ticks = atoll(fields[11].c_str()) + atoll(fields[12].c_str());
  return s;
}

std::vector<int> childrenOf(int parent) {
  std::vector<int> kids;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      int pid = atoi(e->d_name);
      if (pid > 0 && procStat(pid).parent == parent) kids.push_back(pid);
    }
    closedir(d);
  }
  std::sort(kids.begin(), kids.end());
  return kids;
}

// The environment variable VEXO_BKGRND_INSTANCE of a process, or "".
std::string instanceOf(int pid) {
  std::string env = readFile("/proc/" + std::to_string(pid) + "/environ");
  const std::string key = "VEXO_BKGRND_INSTANCE=";
  for (size_t b = 0; b < env.size();) {
    size_t e = env.find('\0', b);
    if (e == std::string::npos) e = env.size();
    if (env.compare(b, key.size(), key) == 0) return env.substr(b + key.size(), e - b - key.size());
    b = e + 1;
  }
  return "";
}

// Percent of one core each process used over `seconds`.
std::map<int, double> cpuOver(const std::vector<int>& pids, double seconds) {
  const double hz = double(sysconf(_SC_CLK_TCK));
  std::map<int, long long> before;
  for (int p : pids) before[p] = procStat(p).ticks;
  const double t0 = now();
  usleep(useconds_t(seconds * 1e6));
  const double t1 = now();
  std::map<int, double> out;
  for (int p : pids) {
    long long after = procStat(p).ticks;
    out[p] = (before[p] < 0 || after < 0) ? -1 : 100.0 * double(after - before[p]) / hz / (t1 - t0);
  }
  return out;
}

double loadAverage() {
  double l = -1;
  sscanf(readFile("/proc/loadavg").c_str(), "%lf", &l);
  return l;
}

// One background instance driven over its pipes.
class Instance {
 public:
  explicit Instance(const std::vector<std::string>& env) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) abort();
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<std::string> e = env;
      e.push_back("VEXO_BKGRND_INSTANCE=1");
      e.push_back("VEXO_FOREGRND_PID=" + std::to_string(getppid()));
      e.push_back("VEXO_BKGRND_INPUT_FD=" + std::to_string(toChild[0]));
      e.push_back("VEXO_BKGRND_OUTPUT_FD=" + std::to_string(fromChild[1]));
      e.push_back("VEXO_FOREGRND_OUTPUT_FD=-1");
      e.push_back("VEXO_FOREGRND_INPUT_FD=-1");
      close(toChild[1]);
      close(fromChild[0]);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> envp;
      for (std::string& s : e) envp.push_back(&s[0]);
      envp.push_back(nullptr);
      const char* argv[] = {kHost.c_str(), "-noui", nullptr};
      execve(kHost.c_str(), const_cast<char**>(argv), envp.data());
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    to_ = toChild[1];
    from_ = fromChild[0];
  }
  ~Instance() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int pid() const { return pid_; }
  bool send(VexoIPCEvent* event) {
    char text[kVexoMessageBufferSize];
    if (!vexoFrameEvent(event, text, sizeof text)) return false;
    const size_t n = strlen(text);
    return write(to_, text, n) == ssize_t(n);
  }
  // The command of the next whole answer, or "" when none came in time.
  std::string next(double seconds) {
    const double end = now() + seconds;
    for (;;) {
      size_t at = buffer_.find("Vexo-MSGEND:\n");
      if (at != std::string::npos) {
        std::string text = buffer_.substr(0, at + 13);
        buffer_.erase(0, at + 13);
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        std::unique_ptr<VexoMetaMessage> m(VexoMetaMessageFactory::parse(0, buf.data()));
        return m && m->getMessageCommand() ? m->getMessageCommand() : "?";
      }
      const double left = end - now();
      if (left <= 0) return "";
      struct pollfd p = {from_, POLLIN, 0};
      if (poll(&p, 1, int(left * 1000) + 1) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, size_t(n));
    }
  }

 private:
  int pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

struct Spread {
  double median = -1, worst = -1;
};

Spread spread(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.worst = v.back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // The host is Ready when its Fast Render item is enabled.
  if (!twoProcessorsOrSay("bench_idle", usableProcessors())) return 1;
  const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
  const int instances = argc > 2 ? atoi(argv[2]) : 2;
  const int trips = argc > 3 ? atoi(argv[3]) : 20;
  const char* tmp = getenv("TMPDIR");
  const std::string root = makeDir(tmp && *tmp ? tmp : "/tmp", "bench-idle");
  printf("Idle cost over %.0f s and answer times; load average %.1f at the start\n", seconds, loadAverage());

  // A host with its instances Ready and nothing to do.
  {
    const std::string dir = makeDir(root, "host");
    std::vector<std::string> env = homeEnvironment(dir);
    mkdir((dir + "/cfg/Halcyra").c_str(), 0700);
    mkdir((dir + "/cfg/Halcyra/Ambrel").c_str(), 0700);
    writeFile(dir + "/cfg/Halcyra/Ambrel/AmbrelPro2.cfg",
              "ambrel.config.version=2.7\nambrel.processes=" + std::to_string(instances) +
                  "\nambrel.logging=1\nambrel.render.backupwarning=0\n");
    writeFile(dir + "/project.json",
              R"({"items": [{"type": "solid", "name": "Grain", "width": 320, "height": 180, "pattern": "noise"},
                  {"type": "comp", "name": "Shot", "width": 320, "height": 180, "frameRate": 25, "duration": 10,
                   "layers": [{"source": "Grain"}]}]})");
    Host host({}, env);
    host.run("new " + dir + "/project.json", 60);
    host.run("save " + dir + "/Project.aep", 60);
    const double t0 = now();
    const double ready = host.run("wait-menu Ambrel - Fast Render enabled 900", 1000);
    if (ready < 0) {
      printf("the instances did not become Ready; files in %s\n", dir.c_str());
      return 1;
    }
    printf("\nHost with %d instances: Ready after %.1f s\n", instances, ready - t0);
    usleep(3000000);  // the start's own work settles
    std::vector<int> pids{host.pid()};
    for (int kid : childrenOf(host.pid())) pids.push_back(kid);
    const double load = loadAverage();
    std::map<int, double> cpu = cpuOver(pids, seconds);
    printf("%-8s %-44s %10s\n", "pid", "process", "% of core");
    for (int p : pids) {
      std::string what = p == host.pid() ? "foreground (comphost + plug-in)" : procStat(p).name;
      const std::string inst = p == host.pid() ? "" : instanceOf(p);
      if (!inst.empty()) what = procStat(p).name + ", VEXO_BKGRND_INSTANCE " + inst;
      printf("%-8d %-44s %10.2f\n", p, what.c_str(), cpu[p]);
    }
    printf("(load average %.1f before, %.1f after)\n", load, loadAverage());
    host.quit();
  }

  // One instance of the bench's own.
  {
    const std::string dir = makeDir(root, "instance");
    std::vector<std::string> env = homeEnvironment(dir);
    mkdir((dir + "/cfg/Halcyra").c_str(), 0700);
    mkdir((dir + "/cfg/Halcyra/Ambrel").c_str(), 0700);
    writeFile(dir + "/cfg/Halcyra/Ambrel/AmbrelPro2.cfg", "ambrel.config.version=2.7\nambrel.logging=1\n");
    Instance in(env);
    const double t0 = now();
    const std::string first = in.next(300);
    if (first != "Ready") {
      printf("the instance did not say Ready (%s); files in %s\n", first.c_str(), dir.c_str());
      return 1;
    }
    printf("\nOne instance of its own: Ready %.2f s after its start\n", now() - t0);
    usleep(3000000);
    std::map<int, double> cpu = cpuOver({in.pid()}, seconds);
    printf("idle, %.0f s: %.2f %% of a core\n", seconds, cpu[in.pid()]);
    std::vector<double> setup, violation;
    for (int i = 0; i < trips; ++i) {
      // Idle for a while first, as between a user's jobs.
      usleep(300000 + 37000 * (i % 7));
      VexoProtocolPreviewSetupEvent request(1);
      double s = now();
      in.send(&request);
      std::string a = in.next(60);
      if (a != "Ready") {
        printf("PreviewSetup answered %s\n", a.empty() ? "nothing" : a.c_str());
        return 1;
      }
      setup.push_back((now() - s) * 1000);
      VexoProtocolCleanupEvent cleanup(1);
      in.send(&cleanup);
      usleep(200000 + 29000 * (i % 5));
      // In the idle state a preview frame request does not fit: the reader
      // thread answers a violation and Ready at once.
      VexoProtocolPreviewEvent work(1, "/none.aep", "Main", "__SHARED_MEMORY_1_1_", 7, 4096, 0, 9, 0, 256);
      s = now();
      in.send(&work);
      std::string v1 = in.next(60), v2 = in.next(60);
      if (v2 != "Ready") {
        printf("the misfit request answered %s, %s\n", v1.c_str(), v2.c_str());
        return 1;
      }
      violation.push_back((now() - s) * 1000);
    }
    Spread a = spread(setup), b = spread(violation);
    printf("PreviewSetup to Ready (through the idle hook): median %.2f ms, worst %.2f ms over %d\n", a.median,
           a.worst, trips);
    printf("misfit request to violation and Ready (reader thread): median %.2f ms, worst %.2f ms over %d\n",
           b.median, b.worst, trips);
    printf("(load average %.1f)\n", loadAverage());
  }
  printf("\nFiles: %s\n", root.c_str());
  return 0;
}
