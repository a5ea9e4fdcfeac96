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
//        bench_ramprev timeline [frames] [cost] [instances]: one preview's
//        steps in milliseconds from the command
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

#include "../common/BenchHost.h"

namespace {

using namespace bench;

const std::string kFastPreview = "Ambrel - Fast Preview";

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

// New lines of a growing log file.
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

// One preview with n instances (foreground off), its steps stamped in ms
// from the command as the bench sees them appear: the host's output lines
// and selected lines of the plug-in's logs, read every millisecond.
int timeline(const std::string& root, int frames, int cost, int n) {
  const std::string dir = makeDir(root, "timeline");
  std::vector<std::string> env = homeEnvironment(dir);
  const std::string cfg = dir + "/cfg/Halcyra/Ambrel";
  mkdir((dir + "/cfg/Halcyra").c_str(), 0700);
  mkdir(cfg.c_str(), 0700);
  writeFile(cfg + "/AmbrelPro2.cfg", "ambrel.config.version=2.7\nambrel.processes=" + std::to_string(n) +
                                         "\nambrel.logging=1\nambrel.preview.type=1\nambrel.preview.use.foreground=0\n");
  Host host({}, env);
  writeFile(dir + "/project.json", description(frames, cost, 8));
  host.run("new " + dir + "/project.json", 60);
  host.run("save " + dir + "/Project.aep", 60);
  if (host.run("wait-menu " + kFastPreview + " enabled 600", 700) < 0) return 1;
  sleep(2);  // the instances settle
  std::vector<LogTail> logs(size_t(n) + 1);
  logs[0].path = cfg + "/ambPro2-fg.log";
  for (int i = 0; i < n; ++i) logs[size_t(i) + 1].path = cfg + "/ambPro2-bg-" + std::to_string(i) + ".log";
  for (LogTail& l : logs) l.next();
  const char* const marks[] = {"Invoking Ambrel RAM preview", "gatherCompositionSettings called", "checkNonAmbrelProcessCpuUsage",
                               "Preview Started", "READY. worker", "Processing a preview setup event",
                               "Processing Preview Request", "Loading project", "Rendering frame", "Rendered frame",
                               "Preview Job is done", "Invoking RAM Preview Playback"};
  const double t0 = now();
  host.send("menu " + kFastPreview);
  bool played = false;
  auto stamp = [&](const std::string& who, const std::string& line) {
    printf("%8.1f ms  %-4s %s\n", (now() - t0) * 1000.0, who.c_str(), line.substr(0, 110).c_str());
  };
  while (!played && now() - t0 < 600) {
    for (const std::string& line : host.pollLines(1)) {
      if (line.rfind("checkin ", 0) == 0 || line.rfind("playback ", 0) == 0 || line.find(" => ") != std::string::npos)
        stamp("host", line);
      if (line.rfind("playback ", 0) == 0) played = true;
    }
    for (size_t k = 0; k < logs.size(); ++k)
      for (const std::string& line : logs[k].next())
        for (const char* m : marks)
          if (line.find(m) != std::string::npos) {
            const size_t tab = line.rfind('\t');
            stamp(k == 0 ? "fg" : "bg" + std::to_string(k - 1), tab == std::string::npos ? line : line.substr(tab + 1));
            break;
          }
  }
  host.quit();
  return played ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && !strcmp(argv[1], "timeline")) {
    // bench_ramprev timeline [frames, default 60] [cost, default 700] [instances, default 8]
    const char* tmp = getenv("TMPDIR");
    const std::string root = makeDir(tmp && *tmp ? tmp : "/tmp", "bench-ramprev");
    return timeline(root, argc > 2 ? atoi(argv[2]) : 60, argc > 3 ? atoi(argv[3]) : 700, argc > 4 ? atoi(argv[4]) : 8);
  }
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
