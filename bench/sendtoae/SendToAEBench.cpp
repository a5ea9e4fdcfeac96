// bench_sendtoae: "Send to AE" in the real host (comphost with the plug-in,
// and Quevane) while another process holds the history's lock
// (RQ-History.txt.lock) or the queue's (RQ.txt.lock) for good, with a
// history of BENCH_ITEMS finished items before the row (10000,100000 by
// default; about 8 kB an item). The plug-in is held right before it takes
// the history's lock for the row's read; the other process takes the lock
// and the plug-in goes on. From then until Quevane tells the answer, the
// host is asked "rq-info" again and again: the longest time one answer
// took is the longest the host's main thread answered nothing. Prints one
// row a case: items, lock, longest no-answer ms, the answers counted, the
// seconds until Quevane told, and what it told.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "LockHolder.h"
#include "NoteFixtures.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneRecords.h"
#include "TestFiles.h"

namespace {

using namespace pluginhost;
using namespace notefixtures;
using Clock = std::chrono::steady_clock;

const char kSynchronized[] = "Your project information has been synchronized with After Effects";
const char kCouldNot[] = "Ambrel Pro could not update your original AE project";

std::string field(const char* name, int i, size_t width) {
  std::string v = std::string(name) + "_" + std::to_string(i) + "_";
  while (v.size() < width) v += "abcdefghij";
  return v.substr(0, width);
}

// A finished item of another project, about 8 kB (as bench_history writes).
std::string fillerItem(int n) {
  std::string t = "{\n";
  for (const char* k : {"ProjectName", "Comp", "RQItemName", "RenderSettings", "OutputModuleTemplate", "Renderer"})
    t += "\tKeyValuePair string\t" + std::string(k) + " " + field(k, n, 90) + "\n";
  for (const char* k : {"TarkuProjectPath", "OriginalProjectPath"})
    t += "\tKeyValuePair string\t" + std::string(k) + " /Volumes/Projects/" + field(k, n, 280) + "\n";
  char uid[40];
  snprintf(uid, sizeof uid, "%016x%016x", n * 2654435761u, n + 17u);
  t += "\tKeyValuePair string\tQVQItemUID " + std::string(uid) + "\n";
  for (const char* k : {"StartFrameVal", "EndFrameVal", "AERQItem", "QVQTimeStarted", "QVQTimeDuration"})
    t += "\tKeyValuePair int\t" + std::string(k) + " " + std::to_string(n % 9973) + "\n";
  t += "\tDynamicKVP string\tStatus Done\n\t{\n";
  for (int m = 0; m < 3; ++m) {
    t += "\t\t{\n";
    for (const char* k : {"OutputModuleName", "Format", "Codec", "Channels", "Depth", "Color", "Audio", "PostRender",
                          "Crop", "Stretch", "Embed", "Profile", "Quality", "Extra1", "Extra2", "Extra3", "Extra4"})
      t += "\t\t\tOutputSettings string\t" + std::string(k) + " " + field(k, n, 52) + "\n";
    t += "\t\t\tOutputSettings string\tOutputToPath /Volumes/Out/" + field("Output", n * 10 + m, 290) + "\n";
    t += "\t\t}\n";
  }
  t += "\t}\n}\n";
  return t;
}

std::string projectJson() {
  return R"({"items": [)" + grainAndMainItems(48, 27, 3, 1) +
         R"(], "renderQueue": [{"comp": "Main", "logType": "perFrame", "outputModules": [{"template": "TIFF Sequence", "path": "out/a/f_[#####].tif"}]}]})";
}

class SendToAEBench : public NoteSession {};

TEST_F(SendToAEBench, TheHostAnswersWhileAnotherProcessHoldsALock) {
  if (geteuid() != 0) GTEST_SKIP() << "run as the superuser, as the in-host tests";
  std::vector<int> sizes;
  std::istringstream list(getenv("BENCH_ITEMS") ? getenv("BENCH_ITEMS") : "10000,100000");
  for (std::string n; std::getline(list, n, ',');) sizes.push_back(atoi(n.c_str()));
  // BENCH_LOCKS=history or queue: that lock's cases alone.
  const std::string locks = getenv("BENCH_LOCKS") ? getenv("BENCH_LOCKS") : "history,queue";
  writeSettings({{"ambrel.processes", "1"}, {"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"}});
  printf("| history items | lock held for good | longest no-answer ms | at s | answers | over 100 ms | told after s | told |\n");
  printf("|---|---|---|---|---|---|---|---|\n");
  for (const int items : sizes) {
    for (const bool historyLock : {true, false}) {
      if (locks.find(historyLock ? "history" : "queue") == std::string::npos) continue;
      const std::string base = work + "/" + std::to_string(items) + (historyLock ? "h" : "q");
      ASSERT_EQ(0, mkdir(base.c_str(), 0700));
      for (const char* f : {"/out", "/out/a", "/proj", "/elsewhere", "/hold"})
        ASSERT_EQ(0, mkdir((base + f).c_str(), 0700));
      hold = base + "/hold";
      ASSERT_EQ(0, mkfifo((hold + "/release").c_str(), 0600));
      const std::string path = base + "/proj/Project.aep";
      ASSERT_TRUE(testhome::writeFile(base + "/project.json", projectJson()));
      ASSERT_TRUE(testhome::writeFile(base + "/rendered.json", renderedDone(projectJson())));
      host.reset(new HostProcess({"--log", hostLog()},
                                 {"AMBREL_UI_TIMEOUT=600", std::string("LD_PRELOAD=") + AMBREL_HOLD_SEND_TO_AE_LIBRARY,
                                  "AMBREL_TEST_HOLD_FOLDER=" + hold}));
      const size_t readies = logCount("Received event {5}");
      run("new " + base + "/rendered.json", 30);
      run("save " + base + "/rendered.aep", 30);
      run("new " + base + "/project.json", 30);
      run("save " + path, 30);
      run("save " + base + "/elsewhere/Open.aep", 30);
      ASSERT_TRUE(waitForLog("Received event {5}", 120, readies + 1)) << fgLogTail();
      TarkuPISSConfig::initializePISSConfig();
      std::string queueFile;
      {
        TarkuPISSRenderQueue queue;
        queueFile = queue.getPathToQueueFile();
      }
      std::string historyFile = queueFile;
      historyFile.replace(historyFile.rfind("RQ.txt"), std::string::npos, "RQ-History.txt");
      {
        FILE* out = fopen(historyFile.c_str(), "w");
        ASSERT_NE(nullptr, out);
        for (int i = 0; i < items; ++i) {
          const std::string t = fillerItem(i);
          fwrite(t.data(), 1, t.size(), out);
        }
        fclose(out);
      }
      ASSERT_NO_FATAL_FAILURE(addHistoryItem(path, base + "/out/a/f_[#####].tif", base + "/rendered.aep",
                                             rowTieOf(path)));
      const size_t before = recordCount(kSynchronized) + recordCount(kCouldNot);
      quevanetest::LockHolder holder;
      ASSERT_TRUE(arm("historylock"));
      addAnswers(std::string("Quevane | ") + kCouldNot + " | press=Ok\n" + "Quevane | " + kSynchronized +
                 " | press=Ok\n" + "Quevane | Quevane Queue | press=Show History\n" +
                 "Quevane | Quevane Queue | select=" + std::to_string(items) + ";press=Send to AE\n");
      ASSERT_TRUE(waitUntil([&] { return testhome::entryExists(hold + "/held"); }, 600)) << fgLogTail();
      ASSERT_TRUE(holder.take(historyLock ? historyFile + ".lock" : queueFile + ".lock"));
      const auto start = Clock::now();
      ASSERT_NO_FATAL_FAILURE(release());
      double longest = 0, longestAt = 0;
      int answers = 0, slow = 0;
      while (recordCount(kSynchronized) + recordCount(kCouldNot) == before &&
             std::chrono::duration<double>(Clock::now() - start).count() < 300) {
        const size_t size = host->output().size();
        const auto asked = Clock::now();
        host->send("rq-info\n");
        while (host->output().find("rq-info => ok", size) == std::string::npos) usleep(2000);
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        slow += took > 100;
        if (took > longest) {
          longest = took;
          longestAt = std::chrono::duration<double>(asked - start).count();
        }
        ++answers;
      }
      const double toldAfter = std::chrono::duration<double>(Clock::now() - start).count();
      const std::string said = testhome::readFile(record);
      const size_t a = said.rfind(kSynchronized), b = said.rfind(kCouldNot);
      const size_t at = a == std::string::npos ? b : b == std::string::npos ? a : std::max(a, b);
      std::string told = at == std::string::npos ? "nothing" : said.substr(at, said.find('\n', at) - at);
      if (told.size() > 160) told = told.substr(0, 160) + "...";
      printf("| %d | %s | %.0f | %.2f | %d | %d | %.1f | %s |\n", items,
             historyLock ? "RQ-History.txt.lock" : "RQ.txt.lock", longest, longestAt, answers, slow, toldAfter,
             told.c_str());
      fflush(stdout);
      holder.release();
      EXPECT_EQ(0, host->finish("quit\n")) << host->output();
      host.reset();
    }
  }
}

}  // namespace
