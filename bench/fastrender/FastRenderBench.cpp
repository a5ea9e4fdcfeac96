// Fast Render against comphost alone, in one run: a CPU-bound TIFF-sequence
// item rendered by the user's host with the plug-in and 2, 4, ... background
// instances (up to the number of processors this process may use), and by comphost alone without the
// plug-in. Prints each speed-up and where the time goes: instance start to
// Ready, the job's set-up (the menu command: backups, project copy, reading
// the queue, the CPU check), the render itself, and the end of the job
// (project rewrite and reload), beside the time the instances spent
// rendering (from the host's log, which the instances write too).
//
// With one background instance the job refuses to run (it needs two live
// ones), so the series starts at two.
//
// Every job is timed from the moment its command is sent, with the 1-minute
// load average at the start and how busy the machine was over the job.
//
// Usage: bench_fastrender [frames, default 120] [cost, default 700] [max instances]
//        bench_fastrender movie [frames, default 60] [max instances] [sizes] [depths] [segments] [instances]
//   (the movie mode: see movieMain; lists are comma-separated, e.g. 1920x1080 8,32 default,frame 2,4,8)
//        bench_fastrender timeline [frames, default 30] [instances, default 4] [size, default 320x180]
//                                  [bpc, default 8] [settle s, default 2]
//   (one movie item's Fast Render, its steps stamped in milliseconds from the command)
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

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../common/BenchHost.h"
#include "../common/BenchLog.h"
#include "../common/BenchProcessors.h"

namespace {

using namespace bench;


std::string description(int frames, int cost) {
  std::ostringstream d;
  d << R"({"items": [
    {"type": "solid", "name": "Grain", "width": 320, "height": 180, "color": [1, 1, 1, 0.4], "pattern": "noise", "cost": )"
    << cost << R"(},
    {"type": "solid", "name": "Ramp", "width": 320, "height": 180, "color": [0.2, 0.4, 0.9], "pattern": "gradient"},
    {"type": "comp", "name": "Shot", "width": 320, "height": 180, "frameRate": 25, "duration": )"
    << frames << R"(, "layers": [{"source": "Grain", "transferMode": 3}, {"source": "Ramp"}]}],
   "renderQueue": [{"comp": "Shot", "logType": "perFrame",
                    "outputModules": [{"template": "TIFF Sequence", "path": "out/s_[#####].tif"}]}]})";
  return d.str();
}


// Seconds each background instance spent rendering, from the host's log,
// which the instances share with the user's host: an instance's host logs
// "comphost[PID] render queue: 1 item done, N frames rendered, M skipped in
// S s" when its render of the item ends (their own render logs go with the
// job). The user's host (foreground) renders nothing itself.
std::map<int, double> instanceRenderSeconds(const std::string& hostLog, int foreground, int* frames) {
  std::map<int, double> seconds;
  *frames = 0;
  std::istringstream in(readFile(hostLog));
  std::string line;
  while (std::getline(in, line)) {
    int pid = 0, at = -1, rendered = 0, skipped = 0;
    double s = 0;
    if (sscanf(line.c_str(), "comphost[%d] render queue: %n", &pid, &at) != 1 || at < 0) continue;
    const size_t done = line.find(" done, ", size_t(at));
    if (done == std::string::npos ||
        sscanf(line.c_str() + done, " done, %d frames rendered, %d skipped in %lf s", &rendered, &skipped, &s) != 3) {
      continue;
    }
    if (pid == foreground) continue;
    seconds[pid] += s;
    *frames += rendered;
  }
  return seconds;
}

// A movie item of CPU-bound frames: a noise solid whose cost keeps a frame
// near the same time at every size (about 165 ms at cost 700 for 320x180).
std::string movieDescription(int frames, int width, int height, int bpc) {
  const long cost = std::max(1L, long(700.0 * 320 * 180 / (double(width) * height) + 0.5));
  std::ostringstream d;
  d << R"({"bitsPerChannel": )" << bpc << R"(, "items": [
    {"type": "solid", "name": "Grain", "width": )" << width << R"(, "height": )" << height
    << R"(, "color": [1, 1, 1, 0.4], "pattern": "noise", "cost": )" << cost << R"(},
    {"type": "solid", "name": "Ramp", "width": )" << width << R"(, "height": )" << height
    << R"(, "color": [0.2, 0.4, 0.9], "pattern": "gradient"},
    {"type": "comp", "name": "Shot", "width": )" << width << R"(, "height": )" << height
    << R"(, "frameRate": 25, "duration": )" << frames
    << R"(, "layers": [{"source": "Grain", "transferMode": 3}, {"source": "Ramp"}]}],
   "renderQueue": [{"comp": "Shot", "outputModules": [{"template": "Lossless", "path": "out/shot.mov"}]}]})";
  return d.str();
}

// The decoded frames of a movie, hashed (ffmpeg's MD5 of the raw frames).
std::string movieDigest(const std::string& movie) {
  int out[2];
  if (pipe(out) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(out[0]);
    execl("/usr/bin/ffmpeg", "ffmpeg", "-v", "error", "-i", movie.c_str(), "-f", "md5", "-", (char*)nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char chunk[256];
  ssize_t n;
  while ((n = read(out[0], chunk, sizeof chunk)) > 0) text.append(chunk, size_t(n));
  close(out[0]);
  waitpid(pid, nullptr, 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Fast Render of movie items: instance 0 encodes, 1..n-1 render single
// frames. For each frame size, depth and segment size: comphost alone, then
// 2, 3, ... instances; each speed-up, whether the output is identical, and
// where instance 0's main thread spent the item.
int movieMain(int argc, char** argv) {
  const int frames = argc > 2 ? atoi(argv[2]) : 60;
  const long cores = usableProcessors();
  const int maxInstances = argc > 3 ? atoi(argv[3]) : int(cores);
  // Optional: only these sizes ("320x180,1920x1080"), depths ("8,32"),
  // segments ("default,frame") and instance counts ("2,4,8").
  auto list = [](const char* text, const char* fallback) {
    std::vector<std::string> items;
    std::string all = text ? text : fallback;
    size_t b = 0;
    while (b <= all.size()) {
      size_t e = all.find(',', b);
      if (e == std::string::npos) e = all.size();
      if (e > b) items.push_back(all.substr(b, e - b));
      b = e + 1;
    }
    return items;
  };
  const std::vector<std::string> sizes = list(argc > 4 ? argv[4] : nullptr, "320x180,1920x1080");
  const std::vector<std::string> depths = list(argc > 5 ? argv[5] : nullptr, "8,32");
  const std::vector<std::string> segments = list(argc > 6 ? argv[6] : nullptr, "default,frame");
  std::vector<int> counts;
  for (const std::string& c : list(argc > 7 ? argv[7] : nullptr, "")) counts.push_back(atoi(c.c_str()));
  if (counts.empty())
    for (int n = 2; n <= maxInstances; ++n) counts.push_back(n);
  const char* tmp = getenv("TMPDIR");
  const std::string root = makeDir(tmp && *tmp ? tmp : "/tmp", "bench-fastrender-movie");
  printf("Fast Render of one movie item (QuickTime, PNG frames), %d frames; %ld processors usable\n", frames, cores);
  for (const std::string& size : sizes) {
    int width = 0, height = 0;
    if (sscanf(size.c_str(), "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) continue;
    for (const std::string& depth : depths) {
      const int bpc = atoi(depth.c_str());
      const std::string text = movieDescription(frames, width, height, bpc);
      // comphost alone.
      const std::string dir = makeDir(root, "alone");
      std::vector<std::string> env = homeEnvironment(dir);
      writeFile(dir + "/project.json", text);
      mkdir((dir + "/no-plug-ins").c_str(), 0700);
      double alone = -1, aloneLoad = -1, aloneBusy = -1;
      {
        Host host({"-noui", "--plugins", dir + "/no-plug-ins"}, env);
        host.run("new " + dir + "/project.json", 60);
        aloneLoad = loadAverage1();
        const CpuTimes before = cpuTimes();
        double sent = 0;
        const double t1 = host.run("render-queue", 7200, nullptr, &sent);
        aloneBusy = busyPercent(before, cpuTimes());
        host.quit();
        if (t1 >= 0) alone = t1 - sent;
      }
      const std::string reference = movieDigest(dir + "/out/shot.mov");
      printf("\n%dx%d, %d bpc: comphost alone %.2f s (%.0f ms a frame), load %.2f, busy %.0f %%\n", width, height,
             bpc, alone, alone * 1000 / frames, aloneLoad, aloneBusy);
      printf("%-8s %9s %8s %9s %8s %6s %5s %9s %10s %9s %9s %9s %10s\n", "segment", "instances", "render s",
             "speed-up", "target", "load", "busy", "identical", "wait ms/f", "hand ms/f", "copy ms/f", "host ms/f",
             "rend wait s");
      for (const std::string& segment : segments) {
        // A frame-sized segment: the frame's bytes (16 per pixel at 32 bpc,
        // 4 otherwise) and the mailbox's 5 header bytes, in kilobytes.
        const long frameBytes = long(width) * height * (bpc == 32 ? 16 : bpc == 16 ? 8 : 4);
        const long kb = segment == "frame" ? (frameBytes + 5 + 1023) / 1024 : 512;
        for (int n : counts) {
          if (n < 2) continue;
          const std::string fdir = makeDir(root, "fast" + std::to_string(n));
          std::vector<std::string> fenv = homeEnvironment(fdir);
          mkdir((fdir + "/cfg/Halcyra").c_str(), 0700);
          mkdir((fdir + "/cfg/Halcyra/Ambrel").c_str(), 0700);
          writeFile(fdir + "/cfg/Halcyra/Ambrel/AmbrelPro2.cfg",
                    "ambrel.config.version=2.7\nambrel.processes=" + std::to_string(n) +
                        "\nambrel.logging=1\nambrel.render.backupwarning=0\n"
                        "ambrel.render.shared.memory.sizeInKilobytes.mac=" +
                        std::to_string(kb) + "\n");
          writeFile(fdir + "/project.json", text);
          Host host({}, fenv);
          host.run("new " + fdir + "/project.json", 60);
          host.run("save " + fdir + "/Project.aep", 60);
          const double ready = host.run("wait-menu Ambrel - Fast Render enabled 900", 1000);
          const double load = loadAverage1();
          const CpuTimes before = cpuTimes();
          double sent = 0;
          const double chosen = host.run("menu Ambrel - Fast Render", 600, nullptr, &sent);
          const double ended = host.run("wait-menu Ambrel - Fast Render enabled 7200", 7300);
          const double busy = busyPercent(before, cpuTimes());
          std::string info;
          host.run("rq-info", 60, &info);
          host.quit();
          if (ready < 0 || chosen < 0 || ended < 0 || info.find("status 6") == std::string::npos) {
            printf("%-8s %9d the run failed (%s); its files are in %s\n", segment.c_str(), n, info.c_str(),
                   fdir.c_str());
            continue;
          }
          const double job = ended - sent;
          const bool same = !reference.empty() && movieDigest(fdir + "/out/shot.mov") == reference;
          // Instance 0's main thread over the item, from its log line.
          const std::string bg = readFile(fdir + "/cfg/Halcyra/Ambrel/ambPro2-bg-0.log");
          int wait = -1, hand = -1, copy = -1, between = -1;
          size_t at = bg.rfind("Encoder main thread per item: ");
          if (at != std::string::npos)
            sscanf(bg.c_str() + at,
                   "Encoder main thread per item: waiting %d ms, hand-over %d ms, copies %d ms, between frames %d ms",
                   &wait, &hand, &copy, &between);
          // The renderers' time held between frames (their total waits).
          double rendererWait = 0;
          for (int i = 1; i < n; ++i) {
            const std::string r = readFile(fdir + "/cfg/Halcyra/Ambrel/ambPro2-bg-" + std::to_string(i) + ".log");
            size_t w = r.rfind("Total wait time was: ");
            if (w != std::string::npos) rendererWait += atof(r.c_str() + w + 21) / 1000.0;
          }
          printf("%-8s %9d %8.2f %8.2fx %7.2fx %6.2f %4.0f%% %9s %10.1f %9.1f %9.1f %9.1f %10.1f\n",
                 (segment == "frame" ? std::to_string(kb) + "K" : std::string("512K")).c_str(), n, job, alone / job,
                 0.9 * (n - 1), load, busy, same ? "yes" : "NO", double(wait) / frames, double(hand) / frames,
                 double(copy) / frames, double(between) / frames, rendererWait);
        }
      }
    }
  }
  printf("\nrender s: the menu command sent to the job's end; target: 0.9 x (instances - 1)\n"
         "load: the 1-minute load average at the command; busy: the machine's processor time in use over the\n"
         "job (/proc/stat, 100 %% = every core)\n"
         "identical: the decoded frames equal comphost's own movie (ffmpeg MD5)\n"
         "instance 0's main thread per frame: wait = for the frame to be announced, hand = streaming it out of\n"
         "the renderer's segment, copy = into the host's frame, host = compositing and encoding between frames\n"
         "rend wait s: the renderers' summed time held between frames\n"
         "Files: %s\n",
         root.c_str());
  return 0;
}

// One movie item's Fast Render, its steps stamped in milliseconds from the
// moment the command is sent: every line of the host's output and the first
// line of every kind in the plug-in's logs (the foreground's and each
// instance's) as they appear: the set-up, instance 0's first frame request,
// the frames, and the end (rewrite, replace, reload of the project).
int timelineMain(int argc, char** argv) {
  const int frames = argc > 2 ? atoi(argv[2]) : 30;
  const int n = argc > 3 ? atoi(argv[3]) : 4;
  int width = 320, height = 180;
  if (argc > 4) sscanf(argv[4], "%dx%d", &width, &height);
  const int bpc = argc > 5 ? atoi(argv[5]) : 8;
  const int settle = argc > 6 ? atoi(argv[6]) : 2;
  const char* tmp = getenv("TMPDIR");
  const std::string root = makeDir(tmp && *tmp ? tmp : "/tmp", "bench-fastrender-timeline");
  const std::string dir = makeDir(root, "fast" + std::to_string(n));
  std::vector<std::string> env = homeEnvironment(dir);
  const std::string cfg = dir + "/cfg/Halcyra/Ambrel";
  mkdir((dir + "/cfg/Halcyra").c_str(), 0700);
  mkdir(cfg.c_str(), 0700);
  writeFile(cfg + "/AmbrelPro2.cfg", "ambrel.config.version=2.7\nambrel.processes=" + std::to_string(n) +
                                         "\nambrel.logging=1\nambrel.render.backupwarning=0\n");
  writeFile(dir + "/project.json", movieDescription(frames, width, height, bpc));
  Host host({}, env);
  host.run("new " + dir + "/project.json", 60);
  host.run("save " + dir + "/Project.aep", 60);
  if (host.run("wait-menu Ambrel - Fast Render enabled 900", 1000) < 0) return 1;
  if (settle > 0) sleep(unsigned(settle));
  LogTimeline logs;
  logs.follow("fg", cfg + "/ambPro2-fg.log");
  for (int i = 0; i < n; ++i) logs.follow("bg" + std::to_string(i), cfg + "/ambPro2-bg-" + std::to_string(i) + ".log");
  printf("Fast Render of a movie item of %d frames of %dx%d at %d bpc, %d instances; load %.2f\n", frames, width,
         height, bpc, n, loadAverage1());
  const size_t from = host.lineCount();
  const CpuTimes before = cpuTimes();
  const double t0 = now();
  logs.setStart(t0);
  host.send("menu Ambrel - Fast Render");
  logs.stamp(t0, "host", "menu Ambrel - Fast Render (sent)");
  // The job has ended when the menu item is enabled again.
  host.send("wait-menu Ambrel - Fast Render enabled 3600");
  size_t next = from;
  double endAt = t0 + 3700;
  bool ended = false;
  while (now() < endAt) {
    host.pollLines(1);
    for (; next < host.lines().size(); ++next) {
      const Host::Line& l = host.lines()[next];
      logs.stamp(l.at, "host", l.text);
      if (!ended && l.text.rfind("wait-menu Ambrel - Fast Render enabled 3600 => ", 0) == 0) {
        ended = true;
        printf("           busy %.0f %% of the machine from the command to the job's end\n",
               busyPercent(before, cpuTimes()));
        endAt = now() + 0.5;
      }
    }
    logs.poll();
  }
  logs.summary();
  std::string info;
  host.run("rq-info", 60, &info);
  printf("%s\nFiles: %s\n", info.c_str(), dir.c_str());
  host.quit();
  return ended && info.find("status 6") != std::string::npos ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Each figure shows as soon as it is measured, also into a file.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!twoProcessorsOrSay("bench_fastrender", usableProcessors())) return 1;
  if (argc > 1 && std::string(argv[1]) == "movie") return movieMain(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "timeline") return timelineMain(argc, argv);
  const int frames = argc > 1 ? atoi(argv[1]) : 120;
  const int cost = argc > 2 ? atoi(argv[2]) : 700;
  const long cores = usableProcessors();
  const int maxInstances = argc > 3 ? atoi(argv[3]) : int(cores);
  const char* tmp = getenv("TMPDIR");
  const std::string root = makeDir(tmp && *tmp ? tmp : "/tmp", "bench-fastrender");
  printf("Fast Render of one TIFF-sequence item, %d frames of 320x180 at cost %d; %ld processors usable\n", frames, cost, cores);

  // comphost alone.
  double alone = 0;
  {
    const std::string dir = makeDir(root, "alone");
    std::vector<std::string> env = homeEnvironment(dir);
    writeFile(dir + "/project.json", description(frames, cost));
    mkdir((dir + "/no-plug-ins").c_str(), 0700);
    Host host({"-noui", "--plugins", dir + "/no-plug-ins"}, env);
    host.run("new " + dir + "/project.json", 60);
    const double load = loadAverage1();
    const CpuTimes before = cpuTimes();
    double sent = 0;
    const double t1 = host.run("render-queue", 3600, nullptr, &sent);
    const double busy = busyPercent(before, cpuTimes());
    host.quit();
    if (t1 < 0) {
      fprintf(stderr, "comphost alone failed\n");
      return 1;
    }
    alone = t1 - sent;
    printf("\ncomphost alone: %.2f s (%.0f ms a frame), load %.2f, busy %.0f %%\n", alone, alone * 1000 / frames, load,
           busy);
  }
  printf("\n1 instance: not run; the job needs two live background instances and refuses with fewer.\n");
  printf("\n%-9s %8s %8s %8s %8s %8s %9s %6s %5s %10s %8s\n", "instances", "ready s", "cmd s", "render s", "end s",
         "total s", "speed-up", "load", "busy", "busy s/in", "target");
  for (int n = 2; n <= maxInstances; n *= 2) {
    const std::string dir = makeDir(root, "fast" + std::to_string(n));
    std::vector<std::string> env = homeEnvironment(dir);
    mkdir((dir + "/cfg/Halcyra").c_str(), 0700);
    mkdir((dir + "/cfg/Halcyra/Ambrel").c_str(), 0700);
    writeFile(dir + "/cfg/Halcyra/Ambrel/AmbrelPro2.cfg",
              "ambrel.config.version=2.7\nambrel.processes=" + std::to_string(n) +
                  "\nambrel.logging=1\nambrel.render.backupwarning=0\n");
    writeFile(dir + "/project.json", description(frames, cost));
    Host host({"--log", dir + "/host.log"}, env);
    const int foreground = int(host.pid());
    host.run("new " + dir + "/project.json", 60);
    const double started = host.run("save " + dir + "/Project.aep", 60);
    const double ready = host.run("wait-menu Ambrel - Fast Render enabled 600", 700);
    const double load = loadAverage1();
    const CpuTimes before = cpuTimes();
    double sent = 0;
    const double chosen = host.run("menu Ambrel - Fast Render", 600, nullptr, &sent);
    // The item is done when the instances' last answer moved the job on;
    // the job has ended when the menu item is enabled again.
    const double ended = host.run("wait-menu Ambrel - Fast Render enabled 3600", 3700);
    const double busy = busyPercent(before, cpuTimes());
    std::string info;
    host.run("rq-info", 60, &info);
    host.quit();
    if (ready < 0 || chosen < 0 || ended < 0 || info.find("status 6") == std::string::npos) {
      printf("%-9d the run failed (%s); its files are in %s\n", n, info.c_str(), dir.c_str());
      continue;
    }
    // Where the job's time went, from the plug-in's log (whole seconds).
    const std::string log = readFile(dir + "/cfg/Halcyra/Ambrel/ambPro2-fg.log");
    const double itemStart = logStamp(log, "Starting to render: 0");
    const double itemDone = logStamp(log, "We're done this render item.");
    const double rewrite = logStamp(log, "About to start RIFX rewrite");
    const double complete = logStamp(log, "Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
    const double job = ended - sent;
    const double endPart = (rewrite >= 0 && complete >= 0) ? complete - rewrite : -1;
    const double renderPart = (itemStart >= 0 && itemDone >= 0) ? itemDone - itemStart : job;
    int rendered = 0;
    const std::map<int, double> busySeconds = instanceRenderSeconds(dir + "/host.log", foreground, &rendered);
    double busiest = 0;
    for (const auto& b : busySeconds) busiest = b.second > busiest ? b.second : busiest;
    printf("%-9d %8.2f %8.2f %8.0f %8.0f %8.2f %8.2fx %6.2f %4.0f%% %10.2f %7.2fx\n", n, ready - started,
           chosen - sent, renderPart, endPart, job, alone / job, load, busy, busiest, 0.85 * n);
    if (rendered != frames) printf("          (the host's log shows %d frames rendered by the instances)\n", rendered);
  }
  printf("\nready s: start of the host to every instance Ready (they start about 5 s apart)\n"
         "cmd s: the menu command sent to its answer (backups, project copy, reading the queue; the 1 s\n"
         "  processor check samples on a thread of its own and is not part of it)\n"
         "render s, end s: the item and the end of the job from the plug-in's log (whole seconds)\n"
         "total s: the menu command sent to the job's end; speed-up: comphost alone / total\n"
         "load: the 1-minute load average at the command; busy: the machine's processor time in use over the\n"
         "  job (/proc/stat, 100 %% = every core)\n"
         "busy s/in: the busiest instance's time in its renders of the item (the host's log); target: 0.85 x\n"
         "  instances\n"
         "Files: %s\n",
         root.c_str());
  return 0;
}
