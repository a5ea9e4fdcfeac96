// bench_quevanestop [ITEMS...]: the host's Stop of a Quevane job while
// another process holds the queue's or the history's lock, with a history
// of ITEMS finished items (10000 and 100000 by default; three output
// modules each, 300-byte paths).
//
// The Stop is measured on the job's own code, in-process: abortJob,
// cleanup and the job's deletion, exactly what the host's Stop command runs
// for a Quevane job (a whole host with its instances would measure the
// instances' start, not the Stop). Each row runs in a child process of its
// own, so its peak resident memory is its own:
//   - the queue holds two queued items; the job picks and starts the first;
//   - a grandchild takes the lock (flock, as Quevane's window does) and
//     keeps it;
//   - "end": the item's done message comes first, so its record (the
//     rewrite of RQ.txt and the move to the history) waits for the lock;
//     "stop": the item is rendering, so the Stop's own record waits;
//   - the Stop is timed; then the plug-in's end (the store thread's
//     bounded shutdown; what the lock keeps stands in the journal already) and the next
//     start's enable call, both with the lock still held; then the lock is
//     let go and the time until the record is written (from the journal)
//     is taken too.
// Each line: the history size, the lock held, the moment, the Stop's wall
// milliseconds, the milliseconds until the record landed after the lock was
// let go, the row's peak resident MB, and what was recorded.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "TarkuPISSCommon.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneJob.h"
#include "TarkuQuevaneRecords.h"
#include "TarkuQuevaneStoreThread.h"
#include "VexoProtocolEvents.h"
#include "Vexo_Logging.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string field(const char* name, int i, size_t width) {
  std::string v = std::string(name) + "_" + std::to_string(i) + "_";
  while (v.size() < width) v += "abcdefghij";
  return v.substr(0, width);
}

// One finished history item: the item's records, and per output module its
// settings with a 300-byte output path.
std::string historyItemText(int n, int modules) {
  std::string t = "{\n";
  t += "\tKeyValuePair string\tQVQItemUID " + field("uid", n, 32) + "\n";
  t += "\tKeyValuePair string\tTarkuProjectPath /" + field("copies/APro2QVQProject", n, 299) + "\n";
  t += "\tKeyValuePair string\tOriginalProjectPath /" + field("projects/Film", n, 299) + "\n";
  const char* keys[] = {"ProjectName", "Comp", "RQItemName", "RenderSettings", "OutputModuleTemplate"};
  for (const char* k : keys) t += "\tKeyValuePair string\t" + std::string(k) + " " + field(k, n, 40) + "\n";
  const char* ints[] = {"StartFrameVal", "EndFrameVal", "AERQItem", "QVQTimeStarted", "QVQTimeDuration"};
  for (const char* k : ints) t += "\tKeyValuePair int\t" + std::string(k) + " " + std::to_string(n % 9973) + "\n";
  t += "\tDynamicKVP string\tStatus Done\n\t{\n";
  for (int m = 0; m < modules; ++m) {
    t += "\t\t{\n";
    t += "\t\t\tOutputSettings string\tOutputModuleName TIFF Sequence\n";
    t += "\t\t\tOutputSettings string\tOutputToPath /" + field("renders/shot/f", n * 10 + m, 299) + "\n";
    t += "\t\t}\n";
  }
  t += "\t}\n}\n";
  return t;
}

// A queued item as the move into the queue writes it, with its identifier
// and a sequence output that keeps existing files (nothing to delete).
void addQueuedItem(TarkuPISSRenderQueue* queue, const char* comp) {
  auto* item = new TarkuPISSRenderQueueItem();
  item->Add("KeyValuePair", "ProjectName", "Film.aep");
  item->Add("KeyValuePair", "OriginalProjectPath", "Macintosh HD:tmp:Film.aep");
  item->Add("KeyValuePair", "TarkuProjectPath", "/nowhere/APro2QVQProject_1.aep");
  item->Add("DynamicKVP", "Status", "Queued");
  item->Add("DynamicKVP", "AERQItem", 0);
  item->Add("KeyValuePair", "StartFrameVal", 0);
  item->Add("KeyValuePair", "EndFrameVal", 9);
  item->Add("KeyValuePair", "SEFCompatible", 1);
  item->Add("KeyValuePair", "Comp", comp);
  item->Add("KeyValuePair", "SkipExistingFiles", "On");
  for (int m = 0; m < 3; ++m) {
    auto* om = new TarkuPISSRenderQueueItemOutputModule();
    om->Add("OutputSettings", "OutputModuleName", "TIFF Sequence");
    om->Add("OutputSettings", "OutputToPath", ("Macintosh HD:" + field("renders", m, 280) + ":f_[#####].tif").c_str());
    item->AddNewOutputModule(om);
  }
  TarkuQVQAssignItemUID(item);
  queue->AddNewRenderQueueItem(item);
}

// A grandchild that holds path's flock until the pipe closes.
struct Holder {
  pid_t pid = -1;
  int go = -1;
  bool take(const std::string& path) {
    int ready[2], wait[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(wait, O_CLOEXEC) != 0) return false;
    const char* p = path.c_str();
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(wait[1]);
      const int fd = open(p, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
      char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? '1' : '0';
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      char c;
      while (read(wait[0], &c, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(wait[0]);
    go = wait[1];
    char ok = '0';
    const bool got = read(ready[0], &ok, 1) == 1 && ok == '1';
    close(ready[0]);
    return got;
  }
  void release() {
    if (go >= 0) close(go);
    go = -1;
    if (pid > 0) waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

struct Row {
  const char* lock;  // "none", "history", "queue"
  const char* moment;  // "end", "stop"
};

// One row, in the calling (child) process: "<stop ms> <landed ms> <what>".
std::string runRow(const Row& row, const std::string& queuePath, const std::string& historyPath) {
  {
    TarkuPISSRenderQueue queue;
    if (!queue.StartTransaction()) return "0 0 queue-not-read";
    queue.DeleteAllRenderQueueItems();
    addQueuedItem(&queue, "First");
    addQueuedItem(&queue, "Second");
    if (!queue.Commit()) return "0 0 queue-not-written";
  }
  struct stat before;
  const off_t historyBefore = stat(historyPath.c_str(), &before) == 0 ? before.st_size : 0;
  auto* job = new TarkuQuevaneJob(false);
  job->gotoNextRQItem();
  TarkuQuevaneStoreThread::drain();
  if (job->getCurrentRQItemIndex() != 0) return "0 0 not-started";
  Holder holder;
  const std::string lock = std::string(row.lock);
  if (lock != "none" && !holder.take((lock == "history" ? historyPath : queuePath) + ".lock"))
    return "0 0 lock-not-taken";
  if (std::string(row.moment) == "end")
    job->notify(new VexoProtocolFrameEncodeTaskDoneEvent(0, 0, "Macintosh HD:tmp:copy.aep"));
  // The host's Stop.
  const Clock::time_point stopStart = Clock::now();
  job->abortJob();
  job->cleanup();
  delete job;
  const double stopMs = msSince(stopStart);
  // The plug-in's end with the lock still held: bounded, what is left is
  // journaled. Then the next start's enable step (its main-thread part),
  // the lock still held.
  const Clock::time_point quitStart = Clock::now();
  const int journaled = TarkuQuevaneStoreThread::shutdown();
  const double quitMs = msSince(quitStart);
  const Clock::time_point enableStart = Clock::now();
  TarkuQuevaneStartStoreWork();
  const double enableMs = msSince(enableStart);
  const Clock::time_point releaseAt = Clock::now();
  holder.release();
  TarkuQuevaneStoreThread::drain();
  const double landedMs = msSince(releaseAt);
  // What the record says now.
  std::string what;
  for (const bool history : {false, true}) {
    TarkuPISSRenderQueue* q = history ? new TarkuPISSRenderQueueHistory() : new TarkuPISSRenderQueue();
    if (!history) {
      if (q->StartTransaction()) {
        q->CloseFileIfOpen();
        q->PrepareRenderQueueList();
        if (TarkuPISSRenderQueueItem* first = q->GetNextRenderQueueItemInList())
          what += std::string("queue:") + TarkuQVQGetString(first, "KeyValuePair", "Comp") + "=" +
                  TarkuQVQGetStatus(first);
      }
    } else {
      // The history is not loaded (it may be large): its last item is the
      // one moved there, if any.
      // Only an item this row moved there.
      struct stat st;
      if (stat(historyPath.c_str(), &st) == 0 && st.st_size > historyBefore) {
        FILE* f = fopen(historyPath.c_str(), "r");
        std::string tail(4096, '\0');
        if (f && st.st_size > 4096) fseek(f, -4096, SEEK_END);
        const size_t n = f ? fread(&tail[0], 1, tail.size(), f) : 0;
        if (f) fclose(f);
        tail.resize(n);
        // The last item's records, from its opening "{" at the start of a
        // line.
        const size_t start = tail.rfind("\n{\n");
        const std::string last = start == std::string::npos ? std::string() : tail.substr(start);
        const size_t status = last.find("Status ");
        if (last.find("Comp First") != std::string::npos && status != std::string::npos)
          what += ", history-last:First=" + last.substr(status + 7, last.find('\n', status) - status - 7);
      }
    }
    delete q;
  }
  char line[400];
  snprintf(line, sizeof line, "%.2f %.2f %.2f %d %.2f %s", stopMs, quitMs, enableMs, journaled, landedMs,
           what.c_str());
  return line;
}

void measure(int items, double historyMB, const Row& row, const std::string& queuePath,
             const std::string& historyPath) {
  fflush(stdout);
  int fds[2];
  if (pipe(fds) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string result = runRow(row, queuePath, historyPath);
    if (write(fds[1], result.data(), result.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  char buffer[512] = {0};
  const ssize_t got = read(fds[0], buffer, sizeof buffer - 1);
  close(fds[0]);
  int status = 0;
  rusage usage = {};
  wait4(pid, &status, 0, &usage);
  double stopMs = 0, quitMs = 0, enableMs = 0, landedMs = 0;
  int journaled = 0;
  char what[400] = {0};
  if (got > 0)
    sscanf(buffer, "%lf %lf %lf %d %lf %399[^\n]", &stopMs, &quitMs, &enableMs, &journaled, &landedMs, what);
  printf("| %7d | %6.1f | %-7s | %-4s | %9.2f | %8.2f | %9.2f | %9d | %11.2f | %7.1f | %s |\n", items, historyMB,
         row.lock, row.moment, stopMs, quitMs, enableMs, journaled, landedMs, usage.ru_maxrss / 1024.0, what);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(atoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000};
  const char* base = getenv("TMPDIR");
  std::string made = std::string(base && *base ? base : "/tmp") + "/bench_quevanestop.XXXXXX";
  if (!mkdtemp(&made[0])) {
    perror("mkdtemp");
    return 1;
  }
  setenv("XDG_DATA_HOME", (made + "/data").c_str(), 1);
  TarkuPISSConfig::initializePISSConfig();
  setLoggingEnabled(true);
  initializeVexoLogging((made + "/bench.log").c_str());
  const std::string queuePath = TarkuPISSRenderQueue().getPathToQueueFile();
  std::string historyPath = queuePath;
  historyPath.replace(historyPath.rfind(TARKU_PISS_RQ_FILE), std::string::npos, TARKU_PISS_RQ_HISTORY_FILE);

  const Row rows[] = {{"none", "end"},    {"none", "stop"},  {"history", "end"},
                      {"history", "stop"}, {"queue", "end"}, {"queue", "stop"}};
  printf("| history items | history MB | lock held | at | Stop ms | quit ms | enable ms | journaled | landed ms | "
         "peak MB | recorded |\n");
  printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const int items : sizes) {
    FILE* out = fopen(historyPath.c_str(), "w");
    if (!out) return 1;
    for (int i = 0; i < items; ++i) {
      const std::string t = historyItemText(i, 3);
      fwrite(t.data(), 1, t.size(), out);
    }
    fclose(out);
    struct stat st;
    stat(historyPath.c_str(), &st);
    for (const Row& row : rows) measure(items, st.st_size / 1048576.0, row, queuePath, historyPath);
  }
  cleanupVexoLogging();
  const std::string remove = "rm -rf -- '" + made + "'";
  return system(remove.c_str()) == 0 ? 0 : 1;
}
