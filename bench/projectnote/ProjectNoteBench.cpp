// bench_projectnote [items] [rounds]
//
// What the plug-in adds to the host's own Open, Save and Save As of a
// project whose render queue holds `items` items (default 2000): each
// command is timed from the moment it is sent to the host's answer, `rounds`
// times (default 15), in a host without the plug-in and in one with it
// (two instances, Ready and idle). The plug-in notes the project's file
// after each of these commands, comparing the render queue read from the
// file with the one the host reports. Each command is sent once the host's
// loop has settled after the one before (the idle round the command before
// triggered: the host's user interface takes in the changed project, the
// plug-in's idle work), so that its time is its own. Prints the median of
// each and the difference; the host's UI and menus take part in both, so the
// difference is more than the note. Then the note alone, in this process,
// on the project file the host saved: the walk of its path, the read of its
// render queue through the file held and the comparison with the host's
// (its paths in the host's form), timed `rounds` times. AMBREL_BENCH_STAGE
// runs another build's stage tree (the previous landing beside this one).
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "../common/BenchHost.h"
#include "PlatformUtilities.h"
#include "RIFFChunk.h"
#include "VexoSafeFiles.h"
#include "Vexo_RIFXQueueOutline.h"

using namespace bench;

namespace {

std::string projectJson(int items) {
  std::ostringstream j;
  j << R"({"items": [{"type": "solid", "name": "Grain", "width": 64, "height": 36, "pattern": "noise"},
    {"type": "comp", "name": "Main", "width": 64, "height": 36, "frameRate": 25, "duration": 2,
     "layers": [{"source": "Grain"}]}],
  "renderQueue": [)";
  for (int i = 0; i < items; ++i)
    j << (i ? ",\n" : "") << R"({"comp": "Main", "outputModules": [{"template": "TIFF Sequence", "path": "out/item-)"
      << i << R"(/f_[#####].tif"}]})";
  j << "]}";
  return j.str();
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Times {
  std::vector<double> open, save, saveAs;
};

// Times the three commands in one host; false when the host did not answer.
bool timeCommands(const std::string& dir, bool withPlugin, int items, int rounds, Times* t) {
  std::vector<std::string> env = homeEnvironment(dir);
  mkdir((dir + "/cfg/Halcyra").c_str(), 0700);
  mkdir((dir + "/cfg/Halcyra/Ambrel").c_str(), 0700);
  writeFile(dir + "/cfg/Halcyra/Ambrel/AmbrelPro2.cfg",
            "ambrel.config.version=2.7\nambrel.processes=2\nambrel.logging=1\nambrel.render.backupwarning=0\n");
  writeFile(dir + "/project.json", projectJson(items));
  mkdir((dir + "/no-plug-ins").c_str(), 0700);
  std::vector<std::string> args;
  if (!withPlugin) args = {"--plugins", dir + "/no-plug-ins"};
  Host host(args, env);
  const std::string project = dir + "/Project.aep";
  if (host.run("new " + dir + "/project.json", 300) < 0 || host.run("save " + project, 300) < 0) return false;
  if (withPlugin && host.run("wait-menu Ambrel - Fast Render enabled 900", 1000) < 0) return false;
  usleep(2000000);  // the start's own work settles
  // Each command is timed alone, once the host's loop has settled: the idle
  // round after a command runs the host's user interface, whose update after
  // an Open or a Save As takes hundreds of milliseconds at 2000 items, and
  // would fall into the next command's time, or not, by the moment its line
  // comes. The host's loop runs for 0.3 s after each command, and an idle
  // round under way ends before the host reads the next line.
  auto timed = [&](const std::string& line, std::vector<double>* into) {
    double sent = 0;
    const double answered = host.run(line, 300, nullptr, &sent);
    if (answered < 0) return false;
    into->push_back((answered - sent) * 1000);
    return host.run("idle 0.3", 300) >= 0;
  };
  for (int r = 0; r < rounds; ++r) {
    if (!timed("command 5", &t->save) || !timed("open " + project, &t->open) ||
        !timed("save " + dir + "/Project " + std::to_string(r % 2) + ".aep", &t->saveAs) ||
        !timed("open " + project, &t->open))
      return false;
  }
  host.quit();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const int items = argc > 1 ? atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? atoi(argv[2]) : 15;
  const char* tmp = getenv("TMPDIR");
  const std::string root = makeDir(tmp && *tmp ? tmp : "/tmp", "bench-projectnote");
  printf("Open and Save of a project of %d render items, %d rounds; stage %s; load average %.2f\n", items, rounds,
         kStage.c_str(), loadAverage1());
  Times alone, with;
  if (!timeCommands(makeDir(root, "alone"), false, items, rounds, &alone)) {
    printf("the host without the plug-in did not answer; files in %s\n", root.c_str());
    return 1;
  }
  if (!timeCommands(makeDir(root, "plugin"), true, items, rounds, &with)) {
    printf("the host with the plug-in did not answer; files in %s\n", root.c_str());
    return 1;
  }
  printf("%-10s %12s %12s %12s\n", "command", "alone ms", "plug-in ms", "added ms");
  const struct {
    const char* name;
    const std::vector<double>& a;
    const std::vector<double>& b;
  } rows[] = {{"Open", alone.open, with.open}, {"Save", alone.save, with.save}, {"Save As", alone.saveAs, with.saveAs}};
  for (const auto& row : rows)
    printf("%-10s %12.1f %12.1f %12.1f\n", row.name, median(row.a), median(row.b), median(row.b) - median(row.a));

  // The note alone, on the project the host without the plug-in saved.
  const std::string saved = root + "/note.aep";
  {
    const std::string json = root + "/note.json";
    writeFile(json, projectJson(items));
    const std::string dir = makeDir(root, "save");
    std::vector<std::string> env = homeEnvironment(dir);
    mkdir((dir + "/no-plug-ins").c_str(), 0700);
    Host host({"--plugins", dir + "/no-plug-ins"}, env);
    if (host.run("new " + json, 300) < 0 || host.run("save " + saved, 300) < 0) {
      printf("the project was not saved\n");
      return 1;
    }
    host.quit();
  }
  Vexo_RIFXQueueOutline hosts;
  try {
    hosts = Vexo_ReadRIFXQueueOutline(saved.c_str(), 7);
  } catch (const RIFF::Exception& e) {
    printf("the saved project cannot be read: %s\n", e.Message.c_str());
    return 1;
  }
  for (Vexo_RIFXQueueOutline::Item& item : hosts.items)
    for (std::string& path : item.outputPaths) {
      char hfs[4096] = {0};
      PlatformUtilities::PosixToCFM(path.c_str(), hfs, sizeof hfs);
      path = hfs;
    }
  std::vector<double> notes;
  for (int r = 0; r < rounds; ++r) {
    const double start = now();
    std::string why;
    const bool tied = VexoSafeFiles::noteProjectFile(
        saved,
        [&](int fd, std::string* differs) {
          const Vexo_RIFXQueueOutline file =
              Vexo_ReadRIFXQueueOutline(("/proc/self/fd/" + std::to_string(fd)).c_str(), 7);
          return Vexo_SameRIFXQueueOutline(hosts, file, differs);
        },
        nullptr, &why);
    notes.push_back((now() - start) * 1000);
    if (!tied) {
      printf("the note was not tied: %s\n", why.c_str());
      return 1;
    }
  }
  printf("%-10s %12.2f ms (median of %d; the file's walk, read and comparison)\n", "the note", median(notes), rounds);
  printf("(load average %.2f at the end)\n", loadAverage1());
  return 0;
}
