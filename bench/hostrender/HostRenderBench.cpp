// The baseline of every render speed-up: comphost rendering a render queue
// alone, one process, no plug-in. For projects of several frame sizes and
// per-pixel costs it runs comphost with a script (new project, render-queue,
// quit), reads the render time the host reports and the whole process time,
// and prints them side by side, per frame and per second.
//
// Each project is a composition with a noise solid and a rings solid (both
// carrying the cost), a nested composition and a gradient background; the
// queue item writes a PNG sequence.
//
// Usage: bench_hostrender [frames per case, default 12] [--quick]
//   --quick: only the two smallest sizes.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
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

namespace {

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

std::string description(int w, int h, int cost, int frames) {
  std::ostringstream d;
  d << R"({"items": [
    {"type": "solid", "name": "Grain", "width": )" << w << R"(, "height": )" << h
    << R"(, "color": [1, 1, 1, 0.3], "pattern": "noise", "cost": )" << cost << R"(},
    {"type": "solid", "name": "Rings", "width": )" << h << R"(, "height": )" << h
    << R"(, "color": [1, 0.8, 0.1], "pattern": "rings", "cost": )" << cost << R"(},
    {"type": "solid", "name": "Ramp", "width": )" << w << R"(, "height": )" << h
    << R"(, "color": [0.2, 0.4, 0.9], "pattern": "gradient"},
    {"type": "comp", "name": "Badge", "width": )" << h << R"(, "height": )" << h
    << R"(, "frameRate": 25, "duration": )" << frames << R"(, "layers": [{"source": "Rings"}]},
    {"type": "comp", "name": "Main", "width": )" << w << R"(, "height": )" << h
    << R"(, "frameRate": 25, "duration": )" << frames << R"(,
     "layers": [{"source": "Grain", "transferMode": 3}, {"source": "Badge"}, {"source": "Ramp"}]}],
   "renderQueue": [{"comp": "Main", "timeSpan": "compLength",
                    "outputModules": [{"template": "PNG Sequence", "path": "out/f_[#####].png"}]}]})";
  return d.str();
}

// Runs comphost with the script on its standard input; its standard output
// comes back.
bool runHost(const std::string& dir, const std::string& script, std::string* out) {
  std::string scriptPath = dir + "/script.txt", outPath = dir + "/stdout.txt", plugins = dir + "/no-plug-ins";
  mkdir(plugins.c_str(), 0700);
  std::ofstream(scriptPath) << script;
  std::vector<std::string> args = {COMPHOST_PATH, "-noui", "--plugins", plugins, "--script", scriptPath,
                                   "--log", dir + "/comphost.log"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(outPath);
  std::stringstream all;
  all << in.rdbuf();
  *out = all.str();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void removeTree(const std::string& path) {
  // Only what this program made: the output files, the project's files.
  std::string out = path + "/out";
  for (int i = 0; i < 100000; ++i) {
    char name[64];
    snprintf(name, sizeof name, "/f_%05d.png", i);
    if (unlink((out + name).c_str()) != 0) break;
  }
  rmdir(out.c_str());
  for (const char* f : {"/project.json", "/script.txt", "/stdout.txt", "/comphost.log"}) unlink((path + f).c_str());
  rmdir((path + "/no-plug-ins").c_str());
  rmdir(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 12;
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (atoi(argv[i]) > 0) {
      frames = atoi(argv[i]);
    } else {
      fprintf(stderr, "usage: bench_hostrender [frames per case] [--quick]\n");
      return 1;
    }
  }
  struct Size {
    const char* name;
    int w, h;
  };
  std::vector<Size> sizes = {{"320x180", 320, 180}, {"640x360", 640, 360}, {"1280x720", 1280, 720},
                             {"1920x1080", 1920, 1080}};
  if (quick) sizes.resize(2);
  const int costs[] = {0, 20, 80};
  const char* tmp = getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-hostrender-XXXXXX";

  printf("comphost rendering a queue alone: %d frames a case, PNG sequence, 8 bits per channel\n", frames);
  printf("%-10s %5s %8s %10s %9s %11s %10s\n", "size", "cost", "frames", "render s", "ms/frame", "Mpixel/s",
         "process s");
  fflush(stdout);
  for (const Size& s : sizes) {
    for (int cost : costs) {
      std::vector<char> dirName(base.begin(), base.end());
      dirName.push_back('\0');
      if (!mkdtemp(dirName.data())) {
        perror("mkdtemp");
        return 1;
      }
      std::string dir = dirName.data();
      mkdir((dir + "/out").c_str(), 0700);
      std::ofstream(dir + "/project.json") << description(s.w, s.h, cost, frames);
      std::string out;
      double t0 = now();
      bool ok = runHost(dir, "new " + dir + "/project.json\nrender-queue\nquit\n", &out);
      double process = now() - t0;
      double seconds = -1;
      long rendered = 0;
      size_t at = out.find("render-queue => ok: ");
      if (ok && at != std::string::npos) {
        sscanf(out.c_str() + at, "render-queue => ok: %*d %*s done, %ld frames rendered, %*d skipped in %lf s",
               &rendered, &seconds);
      }
      if (!ok || seconds < 0 || rendered != frames) {
        fprintf(stderr, "bench_hostrender: %s cost %d failed:\n%s\n", s.name, cost, out.c_str());
        removeTree(dir);
        return 2;
      }
      double perFrame = seconds * 1000.0 / frames;
      double mpix = seconds > 0 ? double(s.w) * s.h * frames / seconds / 1e6 : 0;
      printf("%-10s %5d %8d %10.3f %9.1f %11.2f %10.3f\n", s.name, cost, frames, seconds, perFrame, mpix, process);
      fflush(stdout);
      removeTree(dir);
    }
  }
  return 0;
}
