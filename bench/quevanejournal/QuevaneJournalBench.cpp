// bench_quevanejournal [ROUNDS] [FOLDER]: what keeping an item's end in
// this process's journal adds to a Quevane job's end.
//
// The end is measured on the job's own code, in-process: the item's done
// message as an instance's reader thread hands it to the job (notify),
// which records the end: its change is appended to the journal (write and
// fdatasync) before it is posted to the store thread. Rounds alternate
// between the journal as it is and a journal that cannot be kept (a folder
// at its name: the append gives up at once), so that both are measured side
// by side on the same disk. The store folder is made in FOLDER (default:
// the current folder, which is on the disk the build is on; /tmp may be a
// RAM file system, where fdatasync costs nothing). The append alone
// (TarkuQuevaneJournal::append, then takeOut) is timed too.
// Each line: what was measured, the median and the 90th percentile in
// milliseconds over ROUNDS rounds.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneJob.h"
#include "TarkuQuevaneJournal.h"
#include "TarkuQuevaneRecords.h"
#include "TarkuQuevaneStoreThread.h"
#include "VexoProtocolEvents.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void writeQueuedItem() {
  TarkuPISSRenderQueue queue;
  if (!queue.StartTransaction()) return;
  queue.DeleteAllRenderQueueItems();
  auto* item = new TarkuPISSRenderQueueItem();
  item->Add("KeyValuePair", "ProjectName", "Film.aep");
  item->Add("KeyValuePair", "OriginalProjectPath", "Macintosh HD:tmp:Film.aep");
  item->Add("KeyValuePair", "TarkuProjectPath", "/nowhere/APro2QVQProject_1.aep");
  item->Add("DynamicKVP", "Status", "Queued");
  item->Add("DynamicKVP", "AERQItem", 0);
  item->Add("KeyValuePair", "StartFrameVal", 0);
  item->Add("KeyValuePair", "EndFrameVal", 9);
  item->Add("KeyValuePair", "SEFCompatible", 1);
  item->Add("KeyValuePair", "Comp", "Main");
  item->Add("KeyValuePair", "SkipExistingFiles", "On");
  auto* om = new TarkuPISSRenderQueueItemOutputModule();
  om->Add("OutputSettings", "OutputModuleName", "TIFF Sequence");
  om->Add("OutputSettings", "OutputToPath", "Macintosh HD:nowhere:f_[#####].tif");
  item->AddNewOutputModule(om);
  TarkuQVQAssignItemUID(item);
  queue.AddNewRenderQueueItem(item);
  queue.Commit();
}

struct Stats {
  std::vector<double> ms;
  void print(const char* what) {
    std::sort(ms.begin(), ms.end());
    const double median = ms.empty() ? 0 : ms[ms.size() / 2];
    const double p90 = ms.empty() ? 0 : ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
    printf("%-44s median %8.3f ms   p90 %8.3f ms   (%zu rounds)\n", what, median, p90, ms.size());
  }
};

// One job's end, timed: the done message of its picked item.
double timedEnd() {
  writeQueuedItem();
  auto* job = new TarkuQuevaneJob(false);
  job->gotoNextRQItem();
  TarkuQuevaneStoreThread::drain();
  const auto start = Clock::now();
  job->notify(new VexoProtocolFrameEncodeTaskDoneEvent(0, 0, "Macintosh HD:tmp:copy.aep"));
  const double ms = msSince(start);
  TarkuQuevaneStoreThread::drain();
  job->abortJob();
  job->cleanup();
  delete job;
  TarkuQuevaneStoreThread::drain();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 200;
  std::string base = argc > 2 ? argv[2] : ".";
  std::string folder = base + "/quevanejournal-XXXXXX";
  if (!mkdtemp(&folder[0])) {
    perror("mkdtemp");
    return 1;
  }
  setenv("XDG_DATA_HOME", folder.c_str(), 1);
  TarkuPISSConfig::initializePISSConfig();
  const std::string own = TarkuQuevaneJournal::path(int(getpid()));
  printf("store folder: %s\n", folder.c_str());
  Stats kept, notKept, append;
  for (int i = 0; i < rounds; ++i) {
    // Alternating: the journal kept, then not (a folder at its name).
    kept.ms.push_back(timedEnd());
    mkdir(own.c_str(), 0700);
    notKept.ms.push_back(timedEnd());
    rmdir(own.c_str());
    const auto start = Clock::now();
    const uint64_t id = TarkuQuevaneJournal::append(
        "record", {{"uid", "0123456789abcdef0123456789abcdef"}, {"status", "Done"}, {"times", "1"},
                   {"started", "1700000000"}, {"duration", "12"}, {"pause", "-1"}, {"end", "1"}});
    append.ms.push_back(msSince(start));
    TarkuQuevaneJournal::takeOut(id);
  }
  kept.print("job's end, its change kept in the journal");
  notKept.print("job's end, no journal (cannot be kept)");
  append.print("journal append alone (write + fdatasync)");
  std::sort(kept.ms.begin(), kept.ms.end());
  std::sort(notKept.ms.begin(), notKept.ms.end());
  printf("added to a job's end (median): %.3f ms\n", kept.ms[kept.ms.size() / 2] - notKept.ms[notKept.ms.size() / 2]);
  TarkuQuevaneStoreThread::shutdown();
  std::string rm = "rm -rf '" + folder + "'";
  if (system(rm.c_str()) != 0) fprintf(stderr, "could not remove %s\n", folder.c_str());
  return 0;
}
