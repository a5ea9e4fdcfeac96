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
// Beside each instance count n, the machine's own floor in the same run: n
// copies of comphost alone at once, each rendering its contiguous share of
// the frames into an output of its own, and the Fast Render's time as a
// multiple of that floor. The speed-up against one comphost moves with the
// machine (how well its cores run several processes at once); the multiple
// of the floor says how far the job itself is from what the machine gives.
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
#include <dirent.h>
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
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../common/BenchHost.h"
#include "../common/BenchLog.h"
#include "../common/BenchProcessors.h"

namespace {

using namespace bench;


// The item's own time span, frames [start, start + count) of the
// composition; the whole composition when count is 0.
std::string spanKeys(int start, int count) {
  if (count <= 0) return "";
  return R"("timeSpan": "custom", "start": )" + std::to_string(start) + R"(, "duration": )" + std::to_string(count) +
         ", ";
}

std::string description(int frames, int cost, int start = 0, int count = 0) {
  std::ostringstream d;
  d << R"({"items": [
    {"type": "solid", "name": "Grain", "width": 320, "height": 180, "color": [1, 1, 1, 0.4], "pattern": "noise", "cost": )"
    << cost << R"(},
    {"type": "solid", "name": "Ramp", "width": 320, "height": 180, "color": [0.2, 0.4, 0.9], "pattern": "gradient"},
    {"type": "comp", "name": "Shot", "width": 320, "height": 180, "frameRate": 25, "duration": )"
    << frames << R"(, "layers": [{"source": "Grain", "transferMode": 3}, {"source": "Ramp"}]}],
   "renderQueue": [{"comp": "Shot", "logType": "perFrame", )"
    << spanKeys(start, count) << R"(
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
std::string movieDescription(int frames, int width, int height, int bpc, int start = 0, int count = 0) {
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
   "renderQueue": [{"comp": "Shot", )"
    << spanKeys(start, count) << R"("outputModules": [{"template": "Lossless", "path": "out/shot.mov"}]}]})";
  return d.str();
}

// What ffmpeg writes for the decoded frames of a movie in the given output
// format ("md5": one hash of them all, "framemd5": one a frame).
std::string decodedDigest(const std::string& movie, const char* format) {
  int out[2];
  if (pipe(out) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(out[0]);
    execl("/usr/bin/ffmpeg", "ffmpeg", "-v", "error", "-i", movie.c_str(), "-f", format, "-", (char*)nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = read(out[0], chunk, sizeof chunk)) > 0) text.append(chunk, size_t(n));
  close(out[0]);
  waitpid(pid, nullptr, 0);
  return text;
}

// The decoded frames of a movie, hashed (ffmpeg's MD5 of the raw frames).
std::string movieDigest(const std::string& movie) {
  std::string text = decodedDigest(movie, "md5");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The decoded frames of a movie, each hashed, in order; empty when it does
// not decode.
std::vector<std::string> frameDigests(const std::string& movie) {
  // "stream, dts, pts, duration, size, hash" a line, "#" lines before them.
  std::vector<std::string> digests;
  std::istringstream in(decodedDigest(movie, "framemd5"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    size_t b = comma + 1;
    while (b < line.size() && line[b] == ' ') ++b;
    digests.push_back(line.substr(b));
  }
  return digests;
}

// The processor time a process has used so far (all its threads, user and
// system), in seconds; -1 when it cannot be read.
double processSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command's name, which ends at the last ")".
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = strtoull(field.c_str(), nullptr, 10);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A figure to two decimals, or "-" when it is negative (not measured).
std::string figure(double value) {
  if (value < 0) return "-";
  char text[32];
  snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// The machine's own floor for a job of `frames` frames on n processes: n
// copies of comphost alone at once, copy i rendering its contiguous share
// of the frames, [i * frames / n, (i + 1) * frames / n), from a project of
// its own (the item's time span set to the share) into its own output.
// Every copy loads its project first, as comphost alone does before its
// render; the floor is timed from the first render command sent to the last
// answer. No hand-over, no shared encoder, no job set-up or end: what n
// processes of this machine give for the same frames.
struct Floor {
  double seconds = -1;  // -1: a copy failed
  double load = -1, busy = -1;
  double processor = 0;           // the copies' processor seconds, loading and rendering
  int least = 0, most = 0;        // the fewest and the most frames of a copy
  std::vector<std::string> dirs;  // each copy's folder, in frame order
};

Floor runFloor(const std::string& root, const std::string& name, int frames, int n,
               const std::function<std::string(int start, int count)>& project) {
  Floor floor;
  std::vector<std::unique_ptr<Host>> hosts;
  for (int i = 0; i < n; ++i) {
    const int start = int(long(frames) * i / n), end = int(long(frames) * (i + 1) / n);
    if (end == start) continue;
    floor.least = floor.least == 0 ? end - start : std::min(floor.least, end - start);
    floor.most = std::max(floor.most, end - start);
    const std::string dir = makeDir(root, name + "-" + std::to_string(i));
    floor.dirs.push_back(dir);
    std::vector<std::string> env = homeEnvironment(dir);
    writeFile(dir + "/project.json", project(start, end - start));
    mkdir((dir + "/no-plug-ins").c_str(), 0700);
    hosts.emplace_back(new Host({"-noui", "--plugins", dir + "/no-plug-ins"}, env));
    if (hosts.back()->run("new " + dir + "/project.json", 60) < 0) return floor;
  }
  floor.load = loadAverage1();
  const CpuTimes before = cpuTimes();
  std::vector<size_t> from;
  const double sent = now();
  for (auto& host : hosts) {
    from.push_back(host->lineCount());
    host->send("render-queue");
  }
  // Each answer is stamped when it is read: the copies are waited for in
  // turn, so an answer read late came before the one waited for then, and
  // the latest stamp is the last copy's end.
  double last = sent;
  bool ok = true;
  for (size_t i = 0; i < hosts.size(); ++i) {
    const Host::Line* answer = hosts[i]->waitFor("render-queue => ", 7200, from[i]);
    if (!answer || answer->text.find(" => ok") == std::string::npos) ok = false;
    else last = std::max(last, answer->at);
  }
  floor.busy = busyPercent(before, cpuTimes());
  for (auto& host : hosts) {
    floor.processor += processSeconds(host->pid());
    host->quit();
  }
  if (ok) floor.seconds = last - sent;
  return floor;
}

// "yes" when the copies' movies, one after the other, decode to the frames
// of comphost alone's movie.
bool floorMoviesIdentical(const Floor& floor, const std::vector<std::string>& reference) {
  std::vector<std::string> all;
  for (const std::string& dir : floor.dirs) {
    const std::vector<std::string> part = frameDigests(dir + "/out/shot.mov");
    all.insert(all.end(), part.begin(), part.end());
  }
  return !reference.empty() && all == reference;
}

// True when the copies wrote `frames` files in all, each the same bytes as
// the file of that name comphost alone wrote.
bool floorFilesIdentical(const Floor& floor, const std::string& aloneOut, int frames) {
  int count = 0;
  for (const std::string& dir : floor.dirs) {
    DIR* d = opendir((dir + "/out").c_str());
    if (!d) return false;
    bool same = true;
    while (struct dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      ++count;
      const std::string mine = readFile(dir + "/out/" + name);
      same = same && !mine.empty() && mine == readFile(aloneOut + "/" + name);
    }
    closedir(d);
    if (!same) return false;
  }
  return count == frames;
}

void printFloor(int n, const Floor& floor, double alone, const char* identical) {
  if (floor.seconds < 0) {
    printf("floor, %d x comphost alone at once: a copy failed; its files are in %s\n", n,
           floor.dirs.empty() ? "" : floor.dirs.back().c_str());
    return;
  }
  std::string share = std::to_string(floor.least);
  if (floor.most != floor.least) share += " or " + std::to_string(floor.most);
  printf("floor, %zu x comphost alone at once, each %s frames: %.2f s (%.2fx comphost alone), load %.2f, busy %.0f "
         "%%, processor %.1f s, identical %s\n",
         floor.dirs.size(), share.c_str(), floor.seconds, alone / floor.seconds, floor.load, floor.busy,
         floor.processor, identical);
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
      double alone = -1, aloneLoad = -1, aloneBusy = -1, aloneProcessor = -1;
      {
        Host host({"-noui", "--plugins", dir + "/no-plug-ins"}, env);
        host.run("new " + dir + "/project.json", 60);
        aloneLoad = loadAverage1();
        const CpuTimes before = cpuTimes();
        double sent = 0;
        const double t1 = host.run("render-queue", 7200, nullptr, &sent);
        aloneBusy = busyPercent(before, cpuTimes());
        aloneProcessor = processSeconds(host.pid());
        host.quit();
        if (t1 >= 0) alone = t1 - sent;
      }
      const std::string reference = movieDigest(dir + "/out/shot.mov");
      printf("\n%dx%d, %d bpc: comphost alone %.2f s (%.0f ms a frame), load %.2f, busy %.0f %%, processor %.1f s\n",
             width, height, bpc, alone, alone * 1000 / frames, aloneLoad, aloneBusy, aloneProcessor);
      // The floor at every instance count, the same frames on as many copies
      // of comphost alone at once.
      const std::vector<std::string> referenceFrames = frameDigests(dir + "/out/shot.mov");
      std::map<int, double> floors;
      for (int n : counts) {
        if (n < 2 || floors.count(n)) continue;
        const Floor floor = runFloor(root, "floor" + std::to_string(n), frames, n, [&](int start, int count) {
          return movieDescription(frames, width, height, bpc, start, count);
        });
        printFloor(n, floor, alone,
                   floor.seconds < 0 ? "" : floorMoviesIdentical(floor, referenceFrames) ? "yes" : "NO");
        floors[n] = floor.seconds;
      }
      printf("%-8s %9s %8s %9s %8s %8s %8s %6s %5s %9s %10s %9s %9s %9s %10s\n", "segment", "instances", "render s",
             "speed-up", "floor s", "x floor", "target", "load", "busy", "identical", "wait ms/f", "hand ms/f",
             "copy ms/f", "host ms/f", "rend wait s");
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
          const double floor = floors.count(n) ? floors[n] : -1;
          printf("%-8s %9d %8.2f %8.2fx %8s %8s %7.2fx %6.2f %4.0f%% %9s %10.1f %9.1f %9.1f %9.1f %10.1f\n",
                 (segment == "frame" ? std::to_string(kb) + "K" : std::string("512K")).c_str(), n, job, alone / job,
                 figure(floor).c_str(), figure(floor > 0 ? job / floor : -1).c_str(), 0.9 * (n - 1),
                 load, busy, same ? "yes" : "NO", double(wait) / frames, double(hand) / frames, double(copy) / frames,
                 double(between) / frames, rendererWait);
        }
      }
    }
  }
  printf("\nrender s: the menu command sent to the job's end; target: 0.9 x (instances - 1)\n"
         "floor: as many copies of comphost alone as instances, at once, each rendering its share of the frames\n"
         "  into a movie of its own (the render command sent to the last copy's end); floor s: its time; x floor:\n"
         "  the Fast Render's time as a multiple of it (1.00: as fast as the machine's own floor); identical (on the\n"
         "  floor's line): the copies' movies one after the other decode to comphost alone's frames; processor:\n"
         "  the processor time comphost alone (all the copies for the floor) used, its project's load included\n"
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
  const std::string aloneDir = makeDir(root, "alone");
  {
    const std::string& dir = aloneDir;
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
    const double processor = processSeconds(host.pid());
    host.quit();
    if (t1 < 0) {
      fprintf(stderr, "comphost alone failed\n");
      return 1;
    }
    alone = t1 - sent;
    printf("\ncomphost alone: %.2f s (%.0f ms a frame), load %.2f, busy %.0f %%, processor %.1f s\n", alone,
           alone * 1000 / frames, load, busy, processor);
  }
  // The floor at every instance count, the same frames on as many copies of
  // comphost alone at once.
  std::map<int, double> floors;
  for (int n = 2; n <= maxInstances; n *= 2) {
    const Floor floor = runFloor(root, "floor" + std::to_string(n), frames, n,
                                 [&](int start, int count) { return description(frames, cost, start, count); });
    printFloor(n, floor, alone,
               floor.seconds < 0 ? "" : floorFilesIdentical(floor, aloneDir + "/out", frames) ? "yes" : "NO");
    floors[n] = floor.seconds;
  }
  printf("\n1 instance: not run; the job needs two live background instances and refuses with fewer.\n");
  printf("\n%-9s %8s %8s %8s %8s %8s %9s %8s %8s %6s %5s %10s %8s\n", "instances", "ready s", "cmd s", "render s",
         "end s", "total s", "speed-up", "floor s", "x floor", "load", "busy", "busy s/in", "target");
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
    const double floor = floors[n];
    printf("%-9d %8.2f %8.2f %8.0f %8.0f %8.2f %8.2fx %8s %8s %6.2f %4.0f%% %10.2f %7.2fx\n", n, ready - started,
           chosen - sent, renderPart, endPart, job, alone / job, figure(floor).c_str(),
           figure(floor > 0 ? job / floor : -1).c_str(), load, busy, busiest, 0.85 * n);
    if (rendered != frames) printf("          (the host's log shows %d frames rendered by the instances)\n", rendered);
  }
  printf("\nready s: start of the host to every instance Ready (they start about 5 s apart)\n"
         "cmd s: the menu command sent to its answer (backups, project copy, reading the queue; the 1 s\n"
         "  processor check samples on a thread of its own and is not part of it)\n"
         "render s, end s: the item and the end of the job from the plug-in's log (whole seconds)\n"
         "total s: the menu command sent to the job's end; speed-up: comphost alone / total\n"
         "floor: as many copies of comphost alone as instances, at once, each rendering its share of the frames\n"
         "  (the render command sent to the last copy's end); floor s: its time; x floor: total as a multiple of\n"
         "  it (1.00: as fast as the machine's own floor); identical (on the floor's line): the copies' files are\n"
         "  every frame, each the same bytes as comphost alone's; processor: the processor time comphost alone\n"
         "  (all the copies for the floor) used, its project's load included\n"
         "load: the 1-minute load average at the command; busy: the machine's processor time in use over the\n"
         "  job (/proc/stat, 100 %% = every core)\n"
         "busy s/in: the busiest instance's time in its renders of the item (the host's log); target: 0.85 x\n"
         "  instances\n"
         "Files: %s\n",
         root.c_str());
  return 0;
}
