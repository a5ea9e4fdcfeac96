// bench_history ITEMS [MODULES]: writes a Quevane history of ITEMS finished
// items (each with MODULES output modules, 3 by default, and 300-byte
// paths: about 8.3 kB an item), then measures, each in a child process of
// its own so that its peak memory is its own:
//   show     the history list as Quevane fills it (read and rows)
//   send     Send to AE's read of its row (the last item, by identifier)
//   mark     Send to AE's mark of that row ("UpdatedInAE", a streaming rewrite)
//   move     a finished item moved from the queue to the history, committed
//   drawer   the same with the history drawer open: the move, then the
//            list's read of what was appended (the list filled before, not
//            timed)
//   remove   one item removed from the history (the store's streaming rewrite)
//   remove+  Quevane's Remove of one row with the list open: the rewrite and
//            the list's reload (the list filled before, not timed)
//   clear    the queue and the history emptied (Quevane's Clear)
// Prints one table: the phase, wall seconds, peak resident MB, and what it
// found.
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
#include <vector>

#include "RQItemsDataSource.h"
#include "TarkuQuevaneRecords.h"
#include "TarkuPISSCommon.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"

namespace {

std::string field(const char* name, int i, size_t width) {
  std::string v = std::string(name) + "_" + std::to_string(i) + "_";
  while (v.size() < width) v += "abcdefghij";
  return v.substr(0, width);
}

// A path of exactly width bytes.
std::string path(const char* name, int i, size_t width) {
  std::string v = "/Volumes/Projects/Client " + std::to_string(i % 97) + "/Shots/" + name + "_" + std::to_string(i) + "/";
  while (v.size() < width) v += "render-pass/";
  return v.substr(0, width);
}

std::string uidOf(int n) {
  char text[40];
  snprintf(text, sizeof text, "%016x%016x", n * 2654435761u, n + 17u);
  return text;
}

// One finished item as the plug-in writes it: about 25 item records and
// 18 records an output module, the project and output paths 300 bytes.
std::string itemText(int n, int modules) {
  std::string t = "{\n";
  const char* keys[] = {"ProjectName", "Comp", "RQItemName", "RenderSettings", "OutputModuleTemplate",
                        "CmdLineArgs", "Renderer", "Host", "FrameRate", "Resolution", "Quality", "FieldRender",
                        "MotionBlur"};
  for (const char* k : keys) t += "\tKeyValuePair string\t" + std::string(k) + " " + field(k, n, 90) + "\n";
  for (const char* k : {"TarkuProjectPath", "OriginalProjectPath"})
    t += "\tKeyValuePair string\t" + std::string(k) + " " + path(k, n, 300) + "\n";
  t += "\tKeyValuePair string\tQVQItemUID " + uidOf(n) + "\n";
  const char* ints[] = {"StartFrameVal", "EndFrameVal", "AERQItem", "QVQTimeStarted", "QVQTimeDuration",
                        "Width", "Height", "Instances"};
  for (const char* k : ints) t += "\tKeyValuePair int\t" + std::string(k) + " " + std::to_string(n % 9973) + "\n";
  t += "\tDynamicKVP string\tStatus Done\n\t{\n";
  for (int m = 0; m < modules; ++m) {
    t += "\t\t{\n";
    const char* om[] = {"OutputModuleName", "Format", "Codec", "Channels", "Depth", "Color", "Audio",
                        "PostRender", "Crop", "Stretch", "Embed", "Profile", "Quality", "Extra1",
                        "Extra2", "Extra3", "Extra4"};
    for (const char* k : om) t += "\t\t\tOutputSettings string\t" + std::string(k) + " " + field(k, n, 52) + "\n";
    t += "\t\t\tOutputSettings string\tOutputToPath " + path("Output", n * 10 + m, 300) + "\n";
    t += "\t\t}\n";
  }
  t += "\t}\n}\n";
  return t;
}

double peakMB(const rusage& u) { return u.ru_maxrss / 1024.0; }

struct Row {
  std::string phase;
  double seconds;
  double peak;
  std::string found;
};
std::vector<Row> gRows;
// Set by a phase whose set-up is not to be timed: the seconds of its timed
// part, which stand in the table for the phase's.
double gTimed = -1;

// Runs phase in a child; keeps its time and the child's peak memory.
void measure(const char* name, const std::function<std::string()>& phase) {
  fflush(stdout);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    const auto start = std::chrono::steady_clock::now();
    const std::string found = phase();
    const double seconds =
        gTimed >= 0 ? gTimed : std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
  gRows.push_back({name, seconds, peakMB(usage), found});
  fprintf(stderr, "%-8s %8.3f s %9.1f MB  %s\n", name, seconds, peakMB(usage), found);
}

// Times part of a phase whose set-up is not measured: the phase's own
// clock restarts here.
using Clock = std::chrono::steady_clock;
double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string fixed(double seconds) {
  char text[32];
  snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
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
  const std::string lastUid = uidOf(items - 1);
  measure("send", [&] {
    TarkuPISSRenderQueueHistory history;
    std::unique_ptr<TarkuPISSRenderQueueItem> row;
    int place = -1;
    const int read = TarkuQVQFindHistoryItem(&history, {lastUid, items}, &row, &place);
    return std::string(!read ? "not read" : row ? "found at " + std::to_string(place) : "not found");
  });
  measure("mark", [&] {
    TarkuPISSRenderQueueHistory history;
    bool found = false;
    const int done = TarkuQVQSetHistoryInt(&history, {lastUid, items}, TARKU_QVQ_SECTION_DYNAMIC,
                                           TARKU_QVQ_KEY_UPDATED_IN_AE, 1, &found);
    return std::string(!done ? "not written" : found ? "marked" : "not found");
  });
  auto queueOne = [&](int n) {
    FILE* q = fopen(queuePath.c_str(), "w");
    const std::string t = itemText(n, modules);
    fwrite(t.data(), 1, t.size(), q);
    fclose(q);
  };
  auto moveOne = [] {
    TarkuPISSRenderQueue queue;
    if (!queue.StartTransaction()) return std::string("queue not read");
    const int moved = queue.MoveRenderQueueItemToHistory(1);
    const int committed = queue.Commit();
    return std::string(moved && committed ? "moved" : "not moved: " + queue.whyNotMoved());
  };
  queueOne(items);
  measure("move", moveOne);
  queueOne(items + 1);
  // The drawer: the list is filled first (not timed), then the move and
  // the list's read of what was appended are.
  measure("drawer", [&] {
    RQHistoryDataSource rows;
    rows.fillUsingPISS();
    const auto start = Clock::now();
    const std::string moved = moveOne();
    const double moveSeconds = since(start);
    const auto read = Clock::now();
    rows.fillUsingPISS();
    const double readSeconds = since(read);
    gTimed = moveSeconds + readSeconds;
    return moved + " in " + fixed(moveSeconds) + ", appended read in " + fixed(readSeconds) + ", " +
           std::to_string(rows.numberOfChildrenOfItem(nullptr)) + " rows (list filled before: untimed)";
  });
  stat(historyPath.c_str(), &st);
  printf("history: %.1f MB after the moves\n", st.st_size / 1048576.0);
  measure("remove", [&] {
    TarkuPISSRenderQueueHistory history;
    int removed = 0;
    const int done = TarkuQVQRemoveHistoryItems(&history, {{uidOf(items / 2), items / 2 + 1}}, &removed);
    return std::to_string(removed) + " removed" + (done ? "" : " (not written)");
  });
  measure("remove+", [&] {
    RQHistoryDataSource rows;
    rows.fillUsingPISS();
    const auto start = Clock::now();
    const RQItemNode* row = rows.getValueAtRow(items / 3);
    const int done = rows.removeRows({row});
    rows.fillUsingPISS();
    const double seconds = since(start);
    gTimed = seconds;
    return fixed(seconds) + " for the removal and the reload, " + std::to_string(rows.numberOfChildrenOfItem(nullptr)) +
           " rows" + (done ? "" : " (not written)") + " (list filled before: untimed)";
  });
  measure("clear", [] {
    TarkuPISSRenderQueue queue;
    TarkuPISSRenderQueueHistory history;
    const bool emptied = queue.EmptyFile() && history.EmptyFile();
    return std::string(emptied ? "emptied" : "not emptied");
  });
  printf("\n| phase | wall s | peak MB | result |\n|---|---|---|---|\n");
  for (const Row& r : gRows) printf("| %s | %.3f | %.1f | %s |\n", r.phase.c_str(), r.seconds, r.peak, r.found.c_str());
  stat(historyPath.c_str(), &st);
  printf("history: %lld bytes after Clear\n", static_cast<long long>(st.st_size));
  const std::string remove = "rm -rf -- '" + made + "'";
  return system(remove.c_str()) == 0 ? 0 : 1;
}
