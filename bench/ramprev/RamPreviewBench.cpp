// The distributed RAM preview against comphost's own RAM preview, in one
// run: a CPU-bound composition previewed through "Ambrel - Fast Preview" by
// the user's host with 1, 2, 4, ... background instances (up to the number
// of cores), with "ambrel.preview.use.foreground" off and on, at 8 and 32
// bits per channel, and by comphost alone. Prints each speed-up and where
// the time goes, from the plug-in's statistics: the instances' own render
// time, the hand-over (a frame's time from hand-out to check-in less its
// render time: the request, the pixels' copy, the wait for the main
// thread), the main thread's check-ins, the foreground's own renders, and
// the dispatcher thread's pauses.
//
// Usage: bench_ramprev [frames, default 60] [cost, default 700] [max instances]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kStage = AMBREL_STAGE_DIR;
const std::string kHost = kStage + "/Host.app/Contents/MacOS/comphost";
const std::string kFastPreview = "Ambrel - Fast Preview";

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A CPU-bound composition: noise whose every pixel costs `cost` rounds.
std::string description(int frames, int cost, int bpc) {
  std::ostringstream d;
  d << R"({"bitsPerChannel": )" << bpc << R"(, "items": [
    {"type": "solid", "name": "Grain", "width": 320, "height": 180, "color": [1, 1, 1, 0.4], "pattern": "noise", "cost": )"
    << cost << R"(},
    {"type": "solid", "name": "Ramp", "width": 320, "height": 180, "color": [0.2, 0.4, 0.9], "pattern": "gradient"},
    {"type": "comp", "name": "Shot", "width": 320, "height": 180, "frameRate": 25, "duration": )"
    << frames << R"(, "layers": [{"source": "Grain", "transferMode": 3}, {"source": "Ramp"}]}],
   "activeItem": "Shot"})";
  return d.str();
}

// A private home: HOME, XDG folders and TMPDIR inside dir.
std::vector<std::string> homeEnvironment(const std::string& dir) {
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

// A host process fed line by line; each answer line is stamped when read.
class Host {
 public:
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
  double run(const std::string& line, double seconds, std::string* answer = nullptr) {
    std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) != ssize_t(text.size())) return -1;
    const double end = now() + seconds;
    for (;;) {
      size_t nl;
      while ((nl = buffer_.find('\n')) != std::string::npos) {
        std::string got = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (got.compare(0, line.size() + 4, line + " => ") == 0) {
          if (answer) *answer = got;
          return got.find(" => ok") != std::string::npos ? now() : -1;
        }
      }
      const double left = end - now();
      if (left <= 0) return -1;
      struct pollfd p = {out_, POLLIN, 0};
      if (poll(&p, 1, int(left * 1000) + 1) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return -1;
      buffer_.append(chunk, size_t(n));
    }
  }
  void quit() {
    run("quit", 60);
    close(in_);
    in_ = -1;
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

std::string makeDir(const std::string& base, const std::string& name) {
  std::string templ = base + "/" + name + "-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) abort();
  return buf.data();
}

// A number that follows `key` in the last line of the log holding it.
double lastValue(const std::string& log, const std::string& key) {
  size_t at = log.rfind(key);
  if (at == std::string::npos) return -1;
  return atof(log.c_str() + at + key.size());
}

struct Stats {
  double fgFrames = -1, bgFrames = -1, fgTime = -1, bgRender = -1, handOver = -1, checkin = -1, sleeps = -1,
         sleepTime = -1;
};

Stats statsFrom(const std::string& log) {
  Stats s;
  s.fgFrames = lastValue(log, "<fg frames: ");
  s.bgFrames = lastValue(log, "<bg frames: ");
  s.fgTime = lastValue(log, "<aggregate fg time: ");
  s.bgRender = lastValue(log, "<bg render time: ");
  s.handOver = lastValue(log, "<bg hand-over and wait: ");
  s.checkin = lastValue(log, "<check-in time: ");
  s.sleeps = lastValue(log, "<dispatcher sleeps: ");
  size_t at = log.rfind("<dispatcher sleeps: ");
  if (at != std::string::npos) {
    size_t comma = log.find(", ", at);
    if (comma != std::string::npos) s.sleepTime = atof(log.c_str() + comma + 2);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? atoi(argv[1]) : 60;
  const int cost = argc > 2 ? atoi(argv[2]) : 700;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  const int maxInstances = argc > 3 ? atoi(argv[3]) : int(cores);
  const char* tmp = getenv("TMPDIR");
  const std::string root = makeDir(tmp && *tmp ? tmp : "/tmp", "bench-ramprev");
  printf("RAM preview of a composition of %d frames of 320x180 at cost %d; %ld cores\n", frames, cost, cores);

  // comphost alone, at 8 and 32 bpc.
  std::map<int, double> alone;
  for (int bpc : {8, 32}) {
    const std::string dir = makeDir(root, "alone" + std::to_string(bpc));
    std::vector<std::string> env = homeEnvironment(dir);
    writeFile(dir + "/project.json", description(frames, cost, bpc));
    mkdir((dir + "/no-plug-ins").c_str(), 0700);
    Host host({"-noui", "--plugins", dir + "/no-plug-ins"}, env);
    host.run("new " + dir + "/project.json", 60);
    const double t0 = now();
    const double t1 = host.run("ram-preview", 3600);
    host.quit();
    if (t1 < 0) {
      fprintf(stderr, "comphost alone failed\n");
      return 1;
    }
    alone[bpc] = t1 - t0;
    printf("comphost alone, %2d bpc: %.2f s (%.0f ms a frame)\n", bpc, alone[bpc], alone[bpc] * 1000 / frames);
  }

  printf("\n%-4s %-3s %3s %8s %8s %7s %5s %5s %8s %8s %8s %8s %10s\n", "inst", "fg", "bpc", "total s", "speed-up",
         "target", "fg f", "bg f", "fg s", "bg rnd s", "handov s", "chkin s", "sleeps s");
  for (int fg : {0, 1}) {
    for (int n = 1; n <= maxInstances; n *= 2) {
      const std::string dir = makeDir(root, "prev" + std::to_string(n) + (fg ? "fg" : ""));
      std::vector<std::string> env = homeEnvironment(dir);
      mkdir((dir + "/cfg/Halcyra").c_str(), 0700);
      mkdir((dir + "/cfg/Halcyra/Ambrel").c_str(), 0700);
      writeFile(dir + "/cfg/Halcyra/Ambrel/AmbrelPro2.cfg",
                "ambrel.config.version=2.7\nambrel.processes=" + std::to_string(n) +
                    "\nambrel.logging=1\nambrel.dev.logging=1\nambrel.preview.type=1\nambrel.preview.use.foreground=" +
                    std::to_string(fg) + "\n");
      Host host({}, env);
      for (int bpc : {8, 32}) {
        const std::string json = dir + "/project" + std::to_string(bpc) + ".json";
        writeFile(json, description(frames, cost, bpc));
        host.run("new " + json, 60);
        host.run("save " + dir + "/Project" + std::to_string(bpc) + ".aep", 60);
        const double ready = host.run("wait-menu " + kFastPreview + " enabled 600", 700);
        const double chosen = host.run("menu " + kFastPreview, 600);
        std::string played;
        const double done = host.run("wait-playback 3600", 3700, &played);
        if (ready < 0 || chosen < 0 || done < 0 ||
            played.find(std::to_string(frames) + " from the cache") == std::string::npos) {
          printf("%-4d %-3s %3d the run failed (%s); its files are in %s\n", n, fg ? "on" : "off", bpc, played.c_str(),
                 dir.c_str());
          continue;
        }
        // The statistics are written at the job's end, before its playback.
        const Stats s = statsFrom(readFile(dir + "/cfg/Halcyra/Ambrel/ambPro2-fg.log"));
        const double total = done - chosen;
        printf("%-4d %-3s %3d %8.2f %7.2fx %6.2fx %5.0f %5.0f %8.2f %8.2f %8.2f %8.2f %4.0f %5.2f\n", n, fg ? "on" : "off",
               bpc, total, alone[bpc] / total, 0.85 * n, s.fgFrames, s.bgFrames, s.fgTime, s.bgRender, s.handOver,
               s.checkin, s.sleeps, s.sleepTime);
        fflush(stdout);
      }
      host.quit();
    }
  }
  printf("\ntotal s: the Fast Preview command to the playback (every frame checked in)\n"
         "speed-up: comphost's own RAM preview / total; target: 0.85 x instances\n"
         "fg f, bg f: frames rendered by the foreground and by the instances; fg s: the foreground's render time\n"
         "bg rnd s: the instances' render time, summed; handov s: the instances' frames from hand-out to check-in,\n"
         "  less their render time, summed; chkin s: the main thread's check-ins\n"
         "sleeps s: the dispatcher thread's pauses (count, seconds)\n"
         "Files: %s\n",
         root.c_str());
  return 0;
}
