// The distributed RAM preview against comphost's own RAM preview, in one
// run: a CPU-bound composition previewed through "Ambrel - Fast Preview" by
// the user's host with the given numbers of background instances, with
// "ambrel.preview.use.foreground" off and on, at 8 and 32 bits per channel,
// and by comphost alone. A preview is timed from the moment the command is
// sent to the host's playback line, at the settings' default logging, with
// how busy the machine was meanwhile. Where the time goes comes from a
// second session of the same case with developer logging on (its statistics
// line needs it, and developer logging slows the job): the instances' own
// render time, the hand-over (a frame's time from hand-out to check-in less
// its render time: the request, the pixels' copy, the wait for the main
// thread), the main thread's check-ins, the foreground's own renders, and
// the dispatcher thread's pauses.
//
// Usage: bench_ramprev [frames, default 60] [cost, default 700] [instances] [depths] [foreground] [settle s]
//          instances: a list, e.g. 8 or 2,4,8 (default 1, 2, 4, ... up to the number of processors this process may use)
//          depths: 8, 32 or 8,32 (default); foreground: off, on or off,on (default)
//          settle: seconds between every instance Ready and the command (default 2)
//        bench_ramprev timeline [frames] [cost] [instances, default 8] [bpc, default 8] [settle s, default 2]
//          one preview's steps in milliseconds from the command; AMBREL_BENCH_AFTER=1 also
//          stamps what the host and the plug-in do after the playback
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../common/BenchHost.h"
#include "../common/BenchLog.h"
#include "../common/BenchProcessors.h"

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

std::vector<std::string> split(const std::string& all) {
  std::vector<std::string> items;
  size_t b = 0;
  while (b <= all.size()) {
    size_t e = all.find(',', b);
    if (e == std::string::npos) e = all.size();
    if (e > b) items.push_back(all.substr(b, e - b));
    b = e + 1;
  }
  return items;
}

// The plug-in's settings for a case: logging as given (empty: the default).
std::string settingsFolder(const std::string& dir, int instances, int fg, const std::string& logging) {
  const std::string cfg = dir + "/cfg/Halcyra/Ambrel";
  mkdir((dir + "/cfg/Halcyra").c_str(), 0700);
  mkdir(cfg.c_str(), 0700);
  writeFile(cfg + "/AmbrelPro2.cfg", "ambrel.config.version=2.7\nambrel.processes=" + std::to_string(instances) +
                                         "\n" + logging + "ambrel.preview.type=1\nambrel.preview.use.foreground=" +
                                         std::to_string(fg) + "\n");
  return cfg;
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

// One preview in a running host: the project is made, saved and the command
// sent once every instance is Ready and `settle` seconds have passed.
struct Preview {
  bool ok = false;
  double seconds = -1;  // the command sent to the playback line
  double busy = -1;     // the machine's busy share meanwhile, percent
  double load = -1;     // the 1-minute load average at the command
  std::string played;
};

Preview runPreview(Host& host, const std::string& dir, int frames, int cost, int bpc, int settle) {
  Preview p;
  const std::string json = dir + "/project" + std::to_string(bpc) + ".json";
  writeFile(json, description(frames, cost, bpc));
  host.run("new " + json, 60);
  host.run("save " + dir + "/Project" + std::to_string(bpc) + ".aep", 60);
  if (host.run("wait-menu " + kFastPreview + " enabled 900", 1000) < 0) return p;
  if (settle > 0) sleep(unsigned(settle));
  p.load = loadAverage1();
  const size_t from = host.lineCount();
  const CpuTimes before = cpuTimes();
  const double sent = now();
  host.send("menu " + kFastPreview);
  const Host::Line* played = host.waitFor("playback ", 3600, from);
  const CpuTimes after = cpuTimes();
  if (!played) return p;
  p.seconds = played->at - sent;
  p.busy = busyPercent(before, after);
  p.played = played->text;
  // The answer to wait-playback comes once the preview job has been
  // cleaned up; the next command must not find it running.
  host.run("wait-playback 600", 700);
  p.ok = p.played.find(std::to_string(frames) + " from the cache") != std::string::npos;
  return p;
}

// One preview with n instances (foreground off), its steps stamped in ms
// from the moment the command is sent: every line of the host's output and
// the first line of every kind in the plug-in's logs (the foreground's and
// each instance's), as they appear.
int timeline(const std::string& root, int frames, int cost, int n, int bpc, int settle) {
  const bool after = getenv("AMBREL_BENCH_AFTER") && atoi(getenv("AMBREL_BENCH_AFTER")) == 1;
  const std::string dir = makeDir(root, "timeline");
  std::vector<std::string> env = homeEnvironment(dir);
  const std::string cfg = settingsFolder(dir, n, 0, "ambrel.logging=1\n");
  Host host({}, env);
  writeFile(dir + "/project.json", description(frames, cost, bpc));
  host.run("new " + dir + "/project.json", 60);
  host.run("save " + dir + "/Project.aep", 60);
  if (host.run("wait-menu " + kFastPreview + " enabled 900", 1000) < 0) return 1;
  if (settle > 0) sleep(unsigned(settle));
  LogTimeline logs;
  logs.follow("fg", cfg + "/ambPro2-fg.log");
  for (int i = 0; i < n; ++i) logs.follow("bg" + std::to_string(i), cfg + "/ambPro2-bg-" + std::to_string(i) + ".log");
  printf("Fast Preview of %d frames of 320x180 at cost %d, %d bpc, %d instances; load %.2f\n", frames, cost, bpc, n,
         loadAverage1());
  const size_t from = host.lineCount();
  const CpuTimes before = cpuTimes();
  const double t0 = now();
  logs.setStart(t0);
  host.send("menu " + kFastPreview);
  logs.stamp(t0, "host", "menu " + kFastPreview + " (sent)");
  size_t next = from;
  double played = -1, endAt = t0 + 3600;
  bool waitSent = false;
  while (now() < endAt) {
    host.pollLines(1);
    for (; next < host.lines().size(); ++next) {
      const Host::Line& l = host.lines()[next];
      logs.stamp(l.at, "host", l.text);
      if (played < 0 && l.text.rfind("playback ", 0) == 0) {
        played = l.at;
        printf("           busy %.0f %% of the machine from the command to the playback\n",
               busyPercent(before, cpuTimes()));
        endAt = after ? now() + 600 : now();
        logs.everyLine = after;
      }
      if (after && l.text.rfind("wait-playback", 0) == 0) endAt = now() + 0.5;
    }
    if (after && played >= 0 && !waitSent) {
      host.send("wait-playback 600");
      waitSent = true;
    }
    logs.poll();
  }
  logs.summary();
  printf("Files: %s\n", dir.c_str());
  host.quit();
  return played >= 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!twoProcessorsOrSay("bench_ramprev", usableProcessors())) return 1;
  const char* tmp = getenv("TMPDIR");
  const std::string root = makeDir(tmp && *tmp ? tmp : "/tmp", "bench-ramprev");
  if (argc > 1 && !strcmp(argv[1], "timeline")) {
    return timeline(root, argc > 2 ? atoi(argv[2]) : 60, argc > 3 ? atoi(argv[3]) : 700, argc > 4 ? atoi(argv[4]) : 8,
                    argc > 5 ? atoi(argv[5]) : 8, argc > 6 ? atoi(argv[6]) : 2);
  }
  const int frames = argc > 1 ? atoi(argv[1]) : 60;
  const int cost = argc > 2 ? atoi(argv[2]) : 700;
  const long cores = usableProcessors();
  std::vector<int> counts;
  if (argc > 3)
    for (const std::string& c : split(argv[3])) counts.push_back(atoi(c.c_str()));
  if (counts.empty())
    for (int n = 1; n <= cores; n *= 2) counts.push_back(n);
  std::vector<int> depths;
  for (const std::string& d : split(argc > 4 ? argv[4] : "8,32")) depths.push_back(atoi(d.c_str()));
  std::vector<int> foregrounds;
  for (const std::string& f : split(argc > 5 ? argv[5] : "off,on")) foregrounds.push_back(f == "on" ? 1 : 0);
  const int settle = argc > 6 ? atoi(argv[6]) : 2;
  printf("RAM preview of a composition of %d frames of 320x180 at cost %d; %ld processors usable\n", frames, cost, cores);

  // comphost alone.
  std::map<int, double> alone;
  for (int bpc : depths) {
    const std::string dir = makeDir(root, "alone" + std::to_string(bpc));
    std::vector<std::string> env = homeEnvironment(dir);
    writeFile(dir + "/project.json", description(frames, cost, bpc));
    mkdir((dir + "/no-plug-ins").c_str(), 0700);
    Host host({"-noui", "--plugins", dir + "/no-plug-ins"}, env);
    host.run("new " + dir + "/project.json", 60);
    const double load = loadAverage1();
    const CpuTimes before = cpuTimes();
    double sent = 0;
    const double t1 = host.run("ram-preview", 3600, nullptr, &sent);
    const double busy = busyPercent(before, cpuTimes());
    host.quit();
    if (t1 < 0) {
      fprintf(stderr, "comphost alone failed\n");
      return 1;
    }
    alone[bpc] = t1 - sent;
    printf("comphost alone, %2d bpc: %.2f s (%.0f ms a frame), load %.2f, busy %.0f %%\n", bpc, alone[bpc],
           alone[bpc] * 1000 / frames, load, busy);
  }

  printf("\n%-4s %-3s %3s %8s %8s %7s %6s %5s | %7s %5s %5s %7s %8s %8s %7s %10s\n", "inst", "fg", "bpc", "total s",
         "speed-up", "target", "load", "busy", "dev s", "fg f", "bg f", "fg s", "bg rnd s", "handov s", "chkin s",
         "sleeps s");
  for (int fg : foregrounds) {
    for (int n : counts) {
      if (n < 1) continue;
      // Timed at the default logging ...
      std::map<int, Preview> timed;
      {
        const std::string dir = makeDir(root, "prev" + std::to_string(n) + (fg ? "fg" : ""));
        std::vector<std::string> env = homeEnvironment(dir);
        settingsFolder(dir, n, fg, "");
        Host host({}, env);
        for (int bpc : depths) timed[bpc] = runPreview(host, dir, frames, cost, bpc, settle);
        host.quit();
      }
      // ... and broken down in a session with developer logging.
      const std::string dir = makeDir(root, "dev" + std::to_string(n) + (fg ? "fg" : ""));
      std::vector<std::string> env = homeEnvironment(dir);
      const std::string cfg = settingsFolder(dir, n, fg, "ambrel.logging=1\nambrel.dev.logging=1\n");
      Host host({}, env);
      for (int bpc : depths) {
        const Preview& t = timed[bpc];
        const Preview d = runPreview(host, dir, frames, cost, bpc, settle);
        if (!t.ok) {
          printf("%-4d %-3s %3d the run failed (%s); its files are in %s\n", n, fg ? "on" : "off", bpc,
                 t.played.c_str(), root.c_str());
          continue;
        }
        // The statistics are written at the job's end, before its playback.
        const Stats s = d.ok ? statsFrom(readFile(cfg + "/ambPro2-fg.log")) : Stats();
        printf("%-4d %-3s %3d %8.2f %7.2fx %6.2fx %6.2f %4.0f%% | %7.2f %5.0f %5.0f %7.2f %8.2f %8.2f %7.2f %4.0f %5.2f\n",
               n, fg ? "on" : "off", bpc, t.seconds, alone[bpc] / t.seconds, 0.85 * n, t.load, t.busy, d.seconds,
               s.fgFrames, s.bgFrames, s.fgTime, s.bgRender, s.handOver, s.checkin, s.sleeps, s.sleepTime);
      }
      host.quit();
    }
  }
  printf("\ntotal s: the Fast Preview command sent to the host's playback line (every frame checked in),\n"
         "  at the default logging; speed-up: comphost's own RAM preview / total; target: 0.85 x instances\n"
         "load: the 1-minute load average at the command; busy: the machine's processor time in use\n"
         "  from the command to the playback (/proc/stat, 100 %% = every core)\n"
         "After |, from a second session with developer logging: dev s: its total s\n"
         "fg f, bg f: frames rendered by the foreground and by the instances; fg s: the foreground's render time\n"
         "bg rnd s: the instances' render time, summed; handov s: the instances' frames from hand-out to check-in,\n"
         "  less their render time, summed; chkin s: the main thread's check-ins\n"
         "sleeps s: the dispatcher thread's pauses (count, seconds)\n"
         "Files: %s\n",
         root.c_str());
  return 0;
}
