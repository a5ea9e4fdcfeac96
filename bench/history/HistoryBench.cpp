// bench_history ITEMS [MODULES]: writes a Quevane history of ITEMS finished
// items (each with MODULES output modules, 3 by default, about 4.9 kB an
// item as the host's queue items are), then measures, each in a child
// process of its own so that its peak memory is its own:
//   show    the history list as Quevane fills it (load and rows)
//   load    the store's load of the history alone
//   move    a finished item moved from the queue to the history, committed
//   remove  one item removed from the history (Quevane's Remove)
//   clear   the queue and the history emptied (Quevane's Clear)
// Each line: the phase, wall seconds, peak resident MB, and what it found.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "RQItemsDataSource.h"
#include "TarkuPISSCommon.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"

namespace {

std::string field(const char* name, int i, size_t width) {
  std::string v = std::string(name) + "_" + std::to_string(i) + "_";
  while (v.size() < width) v += "abcdefghij";
  return v.substr(0, width);
}

// One finished item as the plug-in writes it: about 25 item records and
// 18 records an output module, with paths and names of ordinary length.
std::string itemText(int n, int modules) {
  std::string t = "{\n";
  const char* keys[] = {"ProjectName", "Comp", "TarkuProjectPath", "OriginalProjectPath", "RQItemName",
                        "RenderSettings", "OutputModuleTemplate", "CmdLineArgs", "Renderer", "Host",
                        "FrameRate", "Resolution", "Quality", "FieldRender", "MotionBlur"};
  for (const char* k : keys) t += "\tKeyValuePair string\t" + std::string(k) + " " + field(k, n, 90) + "\n";
  const char* ints[] = {"StartFrameVal", "EndFrameVal", "AERQItem", "QVQTimeStarted", "QVQTimeElapsed",
                        "Width", "Height", "Instances"};
  for (const char* k : ints) t += "\tKeyValuePair int\t" + std::string(k) + " " + std::to_string(n % 9973) + "\n";
  t += "\tDynamicKVP string\tStatus Done\n\t{\n";
  for (int m = 0; m < modules; ++m) {
    t += "\t\t{\n";
    const char* om[] = {"OutputModuleName", "OutputToPath", "Format", "Codec", "Channels", "Depth", "Color",
                        "Audio", "PostRender", "Crop", "Stretch", "Embed", "Profile", "Quality", "Extra1",
                        "Extra2", "Extra3", "Extra4"};
    for (const char* k : om) t += "\t\t\tOutputSettings string\t" + std::string(k) + " " + field(k, n, 52) + "\n";
    t += "\t\t}\n";
  }
  t += "\t}\n}\n";
  return t;
}

double peakMB(const rusage& u) { return u.ru_maxrss / 1024.0; }

// Runs phase in a child; prints its time and the child's peak memory.
void measure(const char* name, const std::function<std::string()>& phase) {
  fflush(stdout);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    const auto start = std::chrono::steady_clock::now();
    const std::string found = phase();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char line[512];
    const int n = snprintf(line, sizeof line, "%.3f %s", seconds, found.c_str());
    if (write(pipeFds[1], line, static_cast<size_t>(n)) < 0) _exit(2);
    _exit(0);
  }
  close(pipeFds[1]);
  char buffer[512] = {0};
  ssize_t got = read(pipeFds[0], buffer, sizeof buffer - 1);
  close(pipeFds[0]);
  int status = 0;
  rusage usage = {};
  wait4(pid, &status, 0, &usage);
  double seconds = 0;
  char found[480] = {0};
  if (got > 0) sscanf(buffer, "%lf %479[^\n]", &seconds, found);
  printf("%-7s %8.3f s %9.1f MB  %s\n", name, seconds, peakMB(usage), found);
}

}  // namespace

int main(int argc, char** argv) {
  const int items = argc > 1 ? atoi(argv[1]) : 100000;
  const int modules = argc > 2 ? atoi(argv[2]) : 3;
  char folder[] = "/tmp/bench_history.XXXXXX";
  const char* base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/bench_history.XXXXXX";
  std::string made(templ);
  if (!mkdtemp(&made[0])) {
    perror("mkdtemp");
    return 1;
  }
  (void)folder;
  setenv("XDG_DATA_HOME", (made + "/data").c_str(), 1);
  TarkuPISSConfig::initializePISSConfig();
  TarkuPISSRenderQueue probe;
  const std::string queuePath = probe.getPathToQueueFile();
  std::string historyPath = queuePath;
  historyPath.replace(historyPath.rfind(TARKU_PISS_RQ_FILE), std::string::npos, TARKU_PISS_RQ_HISTORY_FILE);

  FILE* out = fopen(historyPath.c_str(), "w");
  if (!out) return 1;
  for (int i = 0; i < items; ++i) {
    const std::string t = itemText(i, modules);
    fwrite(t.data(), 1, t.size(), out);
  }
  fclose(out);
  struct stat st;
  stat(historyPath.c_str(), &st);
  printf("history: %d items, %d output modules each, %.1f MB (%lld bytes)\n", items, modules,
         st.st_size / 1048576.0, static_cast<long long>(st.st_size));

  measure("show", [] {
    RQHistoryDataSource rows;
    const bool read = rows.fillUsingPISS();
    return std::to_string(rows.numberOfChildrenOfItem(nullptr)) + " rows" +
           (read ? std::string() : " (not read: " + rows.problem() + ")");
  });
  measure("load", [] {
    TarkuPISSRenderQueueHistory history;
    const int loaded = history.StartTransaction();
    history.CloseFileIfOpen();
    return std::to_string(history.NumberOfRenderQueueItemsInList()) + " items" +
           (loaded ? std::string() : " (not read: " + history.refusal() + ")");
  });
  {
    FILE* q = fopen(queuePath.c_str(), "w");
    const std::string t = itemText(items, modules);
    fwrite(t.data(), 1, t.size(), q);
    fclose(q);
  }
  measure("move", [] {
    TarkuPISSRenderQueue queue;
    if (!queue.StartTransaction()) return std::string("queue not read");
    const int moved = queue.MoveRenderQueueItemToHistory(1);
    const int committed = queue.Commit();
    return std::string(moved && committed ? "moved" : "not moved: " + queue.whyNotMoved());
  });
  stat(historyPath.c_str(), &st);
  printf("history: %.1f MB after the move\n", st.st_size / 1048576.0);
  measure("remove", [] {
    TarkuPISSRenderQueueHistory history;
    if (!history.StartTransaction()) return "not read: " + history.refusal();
    history.DeleteRenderQueueItem(1);
    const int committed = history.Commit();
    return std::to_string(history.NumberOfRenderQueueItemsInList()) + " items left" +
           (committed ? "" : " (not written)");
  });
  measure("clear", [] {
    TarkuPISSRenderQueue queue;
    TarkuPISSRenderQueueHistory history;
    const bool emptied = queue.EmptyFile() && history.EmptyFile();
    return std::string(emptied ? "emptied" : "not emptied");
  });
  stat(historyPath.c_str(), &st);
  printf("history: %lld bytes after Clear\n", static_cast<long long>(st.st_size));
  const std::string remove = "rm -rf -- '" + made + "'";
  return system(remove.c_str()) == 0 ? 0 : 1;
}
