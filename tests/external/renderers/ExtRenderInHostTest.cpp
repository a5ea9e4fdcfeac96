// External items rendered from Quevane: the host runs the plug-in, the
// plug-in runs Quevane and its instances; items of "RQ.txt" naming the
// Cinema 4D and the LightWave renderer are rendered by the stand-ins, each
// a child of the host, and end in the history.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../common/HostHarness.h"
#include "MacProcesses.h"
#include "RenderControlFiles.h"
#include "../../common/StoredQueueItems.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneRecords.h"

namespace {

using namespace pluginhost;

const std::string kCinema4D = kStage + "/Applications/Cinema4D.app/Contents/MacOS/Cinema4D";
const std::string kScreamerNet = kStage + "/Applications/Newtek/ScreamerNet.app/Contents/MacOS/ScreamerNet";

void makeFolders(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    mkdir(path.substr(0, at).c_str(), 0700);
  mkdir(path.c_str(), 0700);
}

// The children of parent whose program path ends in name.
std::vector<pid_t> childrenRunning(pid_t parent, const std::string& name) {
  std::vector<pid_t> out;
  for (pid_t child : liveChildrenOf(parent)) {
    char exe[4096];
    const ssize_t n = readlink(("/proc/" + std::to_string(child) + "/exe").c_str(), exe, sizeof exe - 1);
    if (n <= 0) continue;
    const std::string path(exe, size_t(n));
    if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0)
      out.push_back(child);
  }
  return out;
}

using Stored = StoredQueueItem;
std::vector<Stored> stored(bool history) { return storedQueueItems(history); }

// Appends an external item to "RQ.txt" with the records the plug-in writes
// for a job from the job sheet.
void queueExternalItem(const std::string& renderer, const std::string& name, const std::string& scene,
                       const std::string& output, int start, int end, const std::string& cmdLine) {
  auto* item = new TarkuPISSRenderQueueItem();
  TarkuQVQAddString(item, TARKU_QVQ_SECTION_ITEM, "ProjectTypeER", renderer.c_str());
  TarkuQVQAddString(item, TARKU_QVQ_SECTION_ITEM, "OutputER", output.c_str());
  TarkuQVQAddString(item, TARKU_QVQ_SECTION_ITEM, "ProjectName", "*");
  TarkuQVQAddString(item, TARKU_QVQ_SECTION_ITEM, "Comp", name.c_str());
  item->Add(TARKU_QVQ_SECTION_ITEM, "StartFrameVal", start);
  item->Add(TARKU_QVQ_SECTION_ITEM, "EndFrameVal", end);
  TarkuQVQAddString(item, TARKU_QVQ_SECTION_ITEM, "IconfileER", "");
  TarkuQVQAddString(item, TARKU_QVQ_SECTION_ITEM, "OriginalProjectPath", scene.c_str());
  TarkuQVQAddString(item, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_STATUS, TARKU_QVQ_STATUS_QUEUED_EXTERNAL);
  TarkuQVQAddString(item, TARKU_QVQ_SECTION_ITEM, "CmdLineArgs", cmdLine.c_str());
  TarkuQVQAssignItemUID(item);
  auto* module = new TarkuPISSRenderQueueItemOutputModule();
  module->Add(TARKU_QVQ_SECTION_OUTPUT, TARKU_QVQ_KEY_OUTPUT_NAME, "Ext. render");
  item->AddNewOutputModule(module);
  TarkuPISSRenderQueue queue;
  ASSERT_TRUE(queue.StartTransaction());
  ASSERT_TRUE(queue.AddNewRenderQueueItem(item));
  ASSERT_EQ(1, queue.Commit());
}

class ExtRenderInHost : public HostSession {
 protected:
  void SetUp() override {
    HostSession::SetUp();
    takeSnapshots();
    mkdir((work + "/out").c_str(), 0700);
    writeSettings({{"ambrel.processes", "2"},
                   {"ambrel.logging", "1"},
                   {"ambrel.dev.logging", "1"},
                   {"ambrel.performance.level", "1"}});
    TarkuPISSConfig::initializePISSConfig();
    // Our renderer descriptions, finding the staged stand-ins.
    const std::string renderers = RenderControlFolderPath();
    ASSERT_FALSE(renderers.empty());
    makeFolders(renderers);
    for (const char* name : {"cinema4d.xml", "lightwave.xml"}) {
      const std::string text = testhome::readFile(std::string(AMBREL_RESOURCES_DIR) + "/" + name);
      ASSERT_FALSE(text.empty()) << name;
      ASSERT_TRUE(testhome::writeFile(renderers + "/" + name, text));
    }
    scene = work + "/scene.c4d";
    ASSERT_TRUE(testhome::writeFile(scene, "c4d scene"));
  }

  void startHost() {
    host.reset(new HostProcess({}, {"AMBREL_APPLICATION_DIRS=" + kStage + "/Applications"}));
    ASSERT_TRUE(waitUntil([&] { return fgLog().find("Received event {5}") != std::string::npos; }, 120))
        << host->output();
  }
  std::string cinemaArgs(const std::string& out, int first, int last, const std::string& extra) {
    return "-nogui -render \"" + scene + "\" -frame " + std::to_string(first) + " " + std::to_string(last) +
           "  -oimage \"" + out + "[#].png\" " + extra;
  }
  bool jobEnded() const { return fgLog().find("TarkuQuevaneJob::~TarkuQuevaneJob() complete.") != std::string::npos; }

  std::string scene;
};

}  // namespace

TEST_F(ExtRenderInHost, CinemaAndLightWaveItemsRenderFromTheQueue) {
  const std::string lwScene = work + "/shot.lws";
  ASSERT_TRUE(testhome::writeFile(lwScene, testhome::readFile(std::string(AMBREL_SCENERELAY_DATA) + "/shot.lws")));
  mkdir((work + "/out/c4d").c_str(), 0700);
  mkdir((work + "/out/lw").c_str(), 0700);
  queueExternalItem("cinema4d", "c4d job", scene, work + "/out/c4d", 1, 8,
                    cinemaArgs(work + "/out/c4d/frame", 1, 8, "--delay-ms 2000"));
  queueExternalItem("lightwave", "lw job", lwScene, work + "/out/lw", 1, 4,
                    "launch -t \"" + kScreamerNet + "\" -s 1 -e 4 -f \"" + work +
                        "/out/lw/frame_\" -k PNG24 -h 64 -v 48 \"" + lwScene + "\"");
  startHost();
  ASSERT_TRUE(drive("press=Render"));

  // The Cinema 4D stand-in runs as the host's child, niced.
  std::vector<pid_t> c4d;
  ASSERT_TRUE(waitUntil([&] { return !(c4d = childrenRunning(host->pid(), "/Cinema4D")).empty(); }, 120))
      << fgLog();
  int nice = 100;
  EXPECT_TRUE(waitUntil([&] { return (nice = MacGetProcessNice(c4d[0])) == 2; }, 60)) << nice;
  // Quevane shows the frame progress.
  ASSERT_TRUE(waitUntil([&] { return fgLog().find("onExternalRenderStatusUpdate: pDone-> 4") != std::string::npos; }, 120))
      << fgLog();
  ASSERT_TRUE(drive("snapshot=extrender-progress"));
  EXPECT_FALSE(testhome::readFile(snapshots + "/extrender-progress.png").empty());

  // Then the LightWave item, through scenerelay, which becomes ScreamerNet.
  ASSERT_TRUE(waitUntil([&] { return jobEnded(); }, 300)) << fgLog();
  EXPECT_NE(fgLog().find("/adapters/scenerelay"), std::string::npos);
  std::vector<Stored> done = stored(true);
  ASSERT_EQ(2u, done.size());
  EXPECT_EQ("Done", done[0].status);
  EXPECT_EQ("cinema4d", done[0].type);
  EXPECT_EQ("Done", done[1].status);
  EXPECT_EQ("lightwave", done[1].type);
  EXPECT_TRUE(stored(false).empty());
  EXPECT_EQ(8u, testhome::listFolder(work + "/out/c4d").size());
  EXPECT_EQ(4u, testhome::listFolder(work + "/out/lw").size());
  ASSERT_TRUE(drive("press=Show History"));
  ASSERT_TRUE(drive("snapshot=extrender-history"));
  EXPECT_FALSE(testhome::readFile(snapshots + "/extrender-history.png").empty());
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// Text as the event history page shows it (escaped for HTML).
std::string asHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Text as the notice record shows it (line breaks as "\n").
std::string asNotice(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// Descriptions whose patterns the host cannot afford sit beside the shipped
// ones: patterns whose repetitions multiply past any count (compiled while
// the plug-in starts, they would hold it at loading the Renderers folder)
// are refused at once, and a description of 20,000 patterns is refused
// whole with a log line naming it; the host starts and renders a Cinema 4D
// item to Done. An item of the description whose patterns are all refused
// renders with none of them (it ends in Error, its completion unseen), and
// the user is told each refused pattern, where and why, in a notice and
// the history; an item of the description refused whole ends in Error
// with a notice and a history row that name it with the reason.
TEST_F(ExtRenderInHost, DescriptionsWithCostlyPatternsNeitherStopTheHostNorItsRenders) {
  const std::string renderers = RenderControlFolderPath();
  const std::string nested = "()((a{0}){32767}){32767}";
  const std::string deeper = "()(((a{0}){32767}){32767}){32767}";
  ASSERT_TRUE(testhome::writeFile(
      renderers + "/costly.xml",
      "<?xml version=\"1.0\" ?>\n<renderer name=\"costly\"><extension>cst</extension>"
      "<executable discover=\"c4d\">" + deeper + "</executable>"
      "<executable>" + kCinema4D + "</executable>"
      "<monitor><transition to=\"s\"><stringmatch>" + deeper + "</stringmatch></transition></monitor>"
      "<state name=\"s\"><framerender><extraction>" + nested + "</extraction></framerender>"
      "<error><extraction>" + deeper + "</extraction></error></state>"
      "<param name=\"p\"><validation type=\"pattern\">" + nested + "</validation></param></renderer>\n"));
  std::string copies = "<?xml version=\"1.0\" ?>\n<renderer name=\"copies\"><extension>cps</extension><executable>" +
                       kCinema4D + "</executable><state name=\"s\"><framerender>";
  for (int i = 0; i < 20000; ++i) copies += "<stringmatch>.{2047}</stringmatch>";
  copies += "</framerender></state></renderer>\n";
  ASSERT_TRUE(testhome::writeFile(renderers + "/copies.xml", copies));

  mkdir((work + "/out/c4d").c_str(), 0700);
  mkdir((work + "/out/costly").c_str(), 0700);
  mkdir((work + "/out/copies").c_str(), 0700);
  queueExternalItem("cinema4d", "c4d job", scene, work + "/out/c4d", 1, 3, cinemaArgs(work + "/out/c4d/frame", 1, 3, ""));
  queueExternalItem("costly", "costly job", scene, work + "/out/costly", 1, 2,
                    cinemaArgs(work + "/out/costly/frame", 1, 2, ""));
  queueExternalItem("copies", "copies job", scene, work + "/out/copies", 1, 2,
                    cinemaArgs(work + "/out/copies/frame", 1, 2, ""));
  startHost();
  const std::string refused = "Renderer description \"copies\" (" + renderers + "/copies.xml) is refused: it carries "
                              "more than 32 patterns or more than 8192 bytes of them.";
  EXPECT_TRUE(waitUntil([&] { return fgLog().find(refused) != std::string::npos; }, 120)) << fgLog();
  EXPECT_TRUE(waitUntil([&] { return fgLog().find("Installed render controller: costly") != std::string::npos; }, 120))
      << fgLog();
  ASSERT_TRUE(drive("press=Render"));
  ASSERT_TRUE(waitUntil([&] { return jobEnded(); }, 300)) << fgLog();
  EXPECT_EQ(fgLog().find("Installed render controller: copies"), std::string::npos);
  std::vector<Stored> done = stored(true);
  ASSERT_EQ(3u, done.size());
  EXPECT_EQ("Done", done[0].status);
  EXPECT_EQ("cinema4d", done[0].type);
  EXPECT_EQ("Error", done[1].status);
  EXPECT_EQ("costly", done[1].type);
  EXPECT_EQ("Error", done[2].status);
  EXPECT_EQ("copies", done[2].type);
  EXPECT_EQ(3u, testhome::listFolder(work + "/out/c4d").size());
  EXPECT_EQ(2u, testhome::listFolder(work + "/out/costly").size());
  EXPECT_TRUE(testhome::listFolder(work + "/out/copies").empty());

  // Each refused pattern of "costly", where it stands and why, in the order
  // the description is read: executables, states, the monitor, parameters.
  const std::string why = "is refused: a repetition counts more than 1000 (repetitions inside repetitions multiplied).";
  const std::vector<std::string> patterns = {
      "the pattern \"" + deeper + "\" (the discover pattern of an <executable>) " + why,
      "the pattern \"" + nested + "\" (<extraction> of <framerender> in state \"s\") " + why,
      "the pattern \"" + deeper + "\" (<extraction> of <error> in state \"s\") " + why,
      "the pattern \"" + deeper + "\" (<stringmatch> of <transition> in the <monitor>) " + why,
      "the pattern \"" + nested + "\" (the pattern validation of parameter \"p\") " + why,
  };
  std::string told = "Renderer description \"costly\" (" + renderers + "/costly.xml):";
  for (const std::string& p : patterns) told += "\n" + p;
  told += "\nThey match nothing in this render.";
  const std::string h = history();
  EXPECT_NE(h.find(asHtml(told)), std::string::npos) << h;
  EXPECT_NE(h.find(asHtml(refused)), std::string::npos) << h;
  // The notice begins as the row does (what fits of it).
  for (const std::string& n : {"notice\tpopup\t" + asNotice("Renderer description \"costly\" (" + renderers +
                                                               "/costly.xml):\n" + patterns[0] + "\n"),
                               "notice\tpopup\tError rendering External Render File\\n" + refused + "\\n\tshown"})
    EXPECT_TRUE(waitUntil([&] { return testhome::readFile(record).find(n) != std::string::npos; }, 60))
        << n << "\n" << testhome::readFile(record);
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

TEST_F(ExtRenderInHost, FailuresEndAsErrorAndTheQueueGoesOn) {
  mkdir((work + "/out/a").c_str(), 0700);
  mkdir((work + "/out/b").c_str(), 0700);
  queueExternalItem("cinema4d", "fails", scene, work + "/out/a", 1, 10,
                    cinemaArgs(work + "/out/a/frame", 1, 10, "--error-at 5"));
  // No renderer registers this name (the names are compared exactly).
  queueExternalItem("Cinema4D", "unknown", scene, work + "/out/a", 1, 10, cinemaArgs(work + "/out/a/x", 1, 10, ""));
  queueExternalItem("cinema4d", "fine", scene, work + "/out/b", 1, 2, cinemaArgs(work + "/out/b/frame", 1, 2, ""));
  startHost();
  ASSERT_TRUE(drive("press=Render"));
  ASSERT_TRUE(waitUntil([&] { return jobEnded(); }, 300)) << fgLog();
  std::vector<Stored> ended = stored(true);
  ASSERT_EQ(3u, ended.size());
  EXPECT_EQ("Error", ended[0].status);
  EXPECT_EQ("Error", ended[1].status);
  EXPECT_EQ("Done", ended[2].status);
  EXPECT_EQ(4u, testhome::listFolder(work + "/out/a").size());  // frames 1 to 4
  EXPECT_EQ(2u, testhome::listFolder(work + "/out/b").size());
  const std::string h = history();
  EXPECT_NE(h.find("File format unsupported by the quevane queue."), std::string::npos) << h;
  // The user's notices, shown by the status icon.
  const std::string notices = testhome::readFile(record);
  for (const char* n : {"notice\tpopup\tError rendering External Render File\\nrendering failed at frame 5\\n\tshown",
                        "notice\tpopup\tFormat not supported by the render queue.\\n\tshown",
                        "notice\tpopup\tExternal Render completed\\n\\n\tshown"})
    EXPECT_TRUE(waitUntil([&] { return testhome::readFile(record).find(n) != std::string::npos; }, 60)) << n << notices;
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

TEST_F(ExtRenderInHost, StopEndsARendererThatIgnoresSigterm) {
  queueExternalItem("cinema4d", "endless", scene, work + "/out", 1, 10,
                    cinemaArgs(work + "/out/frame", 1, 10, "--ignore-sigterm --delay-ms 600000"));
  startHost();
  ASSERT_TRUE(drive("press=Render"));
  std::vector<pid_t> c4d;
  ASSERT_TRUE(waitUntil([&] { return !(c4d = childrenRunning(host->pid(), "/Cinema4D")).empty(); }, 120))
      << fgLog();
  ASSERT_TRUE(waitUntil([&] { return fgLog().find("onExternalRenderStatusUpdate") != std::string::npos; }, 120));
  addAnswers("Quevane | Are you sure you want to stop Quevane rendering? | press=Yes\n");
  ASSERT_TRUE(drive("press=Stop"));
  EXPECT_EQ(std::string::npos, testhome::readFile(record).find("Error rendering External Render File"));
  // The renderer is gone (SIGTERM alone would not end it).
  EXPECT_TRUE(waitUntil([&] { return !MacProcessExists(c4d[0]) || childrenRunning(host->pid(), "/Cinema4D").empty(); },
                        60));
  ASSERT_TRUE(waitUntil([&] { return jobEnded(); }, 120)) << fgLog();
  std::vector<Stored> ended = stored(true);
  ASSERT_EQ(1u, ended.size());
  EXPECT_EQ("UserStopped", ended[0].status);
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}
