// The time to name the next project copy of the Quevane queue when a copy
// holds the highest number (2147483647), so that the lowest number no copy
// and no item names is looked for, with histories of 1,000 to 50,000 items
// and as many copies in the projects folder. Runs in a private home made
// under the temporary folder and removed at the end.
//
// Usage: bench_copynumbers
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"

namespace {

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

std::string copyName(long long n) { return "APro2QVQProject_" + std::to_string(n) + ".aep"; }

bool writeText(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

int main() {
  char home[] = "/tmp/bench-copynumbers-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("HOME", home, 1);
  setenv("XDG_CONFIG_HOME", (std::string(home) + "/cfg").c_str(), 1);
  setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
  TarkuPISSConfig::initializePISSConfig();
  std::string projects, history;
  {
    TarkuPISSRenderQueue queue;
    projects = queue.getPathToProjectsFolder();
    history = queue.getPathToQueueFile();
  }
  history.replace(history.rfind("RQ.txt"), std::string::npos, "RQ-History.txt");
  printf("%10s %10s %12s\n", "items", "copies", "ms per name");
  for (int items : {1000, 10000, 50000}) {
    std::string text;
    for (int i = 1; i <= items; ++i)
      text += "{\n\tKeyValuePair string\tTarkuProjectPath " + projects + copyName(i) +
              "\n\tDynamicKVP string\tStatus Done\n}\n";
    if (!writeText(history, text)) return 2;
    for (int i = 1; i <= items; ++i)
      if (!writeText(projects + copyName(i), "RIFX")) return 3;
    if (!writeText(projects + copyName(INT_MAX), "RIFX top")) return 4;
    const int rounds = 5;
    const double start = now();
    for (int r = 0; r < rounds; ++r) {
      TarkuPISSRenderQueue queue;
      char path[1024];
      if (!queue.CreateBackupProjectName(path, sizeof path) || std::string(path) != projects + copyName(items + 1))
        return 5;
    }
    printf("%10d %10d %12.2f\n", items, items, (now() - start) * 1000 / rounds);
    fflush(stdout);
  }
  const std::string command = std::string("rm -rf '") + home + "'";
  return system(command.c_str()) == 0 ? 0 : 6;
}
