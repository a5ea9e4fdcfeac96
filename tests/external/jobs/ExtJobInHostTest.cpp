// An external render job added the way a user adds one: the host runs the
// plug-in, the plug-in runs Quevane, a scene file is dropped on Quevane's
// window, the job sheet opens for the renderer, refuses what it must, and
// its Submit reaches the plug-in, which queues the item in RQ.txt; Quevane
// reloads and lists the item with the renderer's icon.
#include <sys/stat.h>

#include <QColor>
#include <QImage>
#include <memory>

#include "../../main/pluginhost/HostHarness.h"
#include "PlatformUtilities.h"
#include "RenderControlFiles.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneRecords.h"

namespace {

using namespace pluginhost;

template <class Pred>
bool waitUntil(Pred pred, int seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (pred()) return true;
    usleep(20000);
  }
  return pred();
}

void makeFolders(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    mkdir(path.substr(0, at).c_str(), 0700);
  mkdir(path.c_str(), 0700);
}

const char kSheet[] = "Add external render: CINEMA4D";

class ExtJobInHost : public PluginInHost {
 protected:
  bool recorded(const std::string& text, int seconds = 60) {
    return waitUntil([&] { return testhome::readFile(record).find(text) != std::string::npos; }, seconds);
  }
  // A window line of Quevane, answered once the window applied it.
  bool drive(const std::string& key, const std::string& steps, const std::string& before = std::string()) {
    addAnswers(before + "Quevane | " + key + " | " + steps + "\n");
    return recorded("Quevane\twindow\t" + key + "\t" + steps + "\tdone");
  }
  std::string fgLog() { return testhome::readFile(logFile("ambPro2-fg.log")); }
};

}  // namespace

TEST_F(ExtJobInHost, ADroppedSceneIsQueuedThroughTheJobSheet) {
  writeSettings({{"ambrel.processes", "1"}, {"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"}});
  TarkuPISSConfig::initializePISSConfig();
  const std::string dir = testhome::makeTempDir("extjob");
  const std::string snapshots = dir + "/snapshots";
  setenv("AMBREL_UI_SNAPSHOTS", snapshots.c_str(), 1);

  // The renderer: our description, pointing at the staged stand-in, and its
  // icon in the store's Renderers folder.
  const std::string renderers = RenderControlFolderPath();
  ASSERT_FALSE(renderers.empty());
  makeFolders(renderers);
  std::string description = testhome::readFile(std::string(AMBREL_RESOURCES_DIR) + "/cinema4d.xml");
  ASSERT_FALSE(description.empty());
  ASSERT_TRUE(testhome::writeFile(renderers + "/cinema4d.xml", description));
  QImage icon(32, 32, QImage::Format_ARGB32);
  icon.fill(QColor(30, 120, 200));
  ASSERT_TRUE(icon.save(QString::fromStdString(renderers + "/cinema4d.png"), "PNG"));
  const std::string scene = dir + "/scene.c4d";
  ASSERT_TRUE(testhome::writeFile(scene, "c4d scene"));

  HostProcess host({}, {"AMBREL_APPLICATION_DIRS=" + kStage + "/Applications"});
  ASSERT_TRUE(waitUntil([&] { return fgLog().find("Received event {5}") != std::string::npos; }, 90)) << host.output();

  // A host project is refused with the alert that points to the host.
  ASSERT_TRUE(drive("Quevane External", "drop=" + dir + "/film.aep",
                    "Quevane | Queue After Effects projects using the AE Render Queue | press=Ok\n"));
  ASSERT_TRUE(recorded("Quevane\talert\tQueue After Effects projects using the AE Render Queue\t"
                       "Please use After Effects to queue renders.\tOk"));

  // The scene opens the sheet, titled with the renderer's name in capitals.
  ASSERT_TRUE(drive("Quevane External", "drop=" + scene));
  ASSERT_TRUE(drive(kSheet, "snapshot=extjob-sheet"));
  EXPECT_FALSE(testhome::readFile(snapshots + "/extjob-sheet.png").empty());

  // Nothing filled in: the required frames are asked for, the sheet stays.
  ASSERT_TRUE(drive(kSheet, "press=Submit", "Quevane | Job options are invalid. ~ Frames must be provided. | press=Ok\n"));
  EXPECT_TRUE(recorded("Quevane\talert\tJob options are invalid.\tFrames must be provided.\tOk"));
  // A quote in the output path could split the renderer's arguments.
  ASSERT_TRUE(drive(kSheet, "set=Start frame:1;set=End frame:10;output=" + dir + "/a\"b.tif;press=Submit",
                    "Quevane | Job options are invalid. ~ Output: must not hold double quotes | press=Ok\n"));
  EXPECT_TRUE(recorded("Quevane\talert\tJob options are invalid.\tOutput: must not hold double quotes\tOk"));

  // Frames 1 to 10: Submit sends AddToQVQ, the plug-in queues the item.
  ASSERT_TRUE(drive(kSheet, "output=" + dir + "/out/scene.tif;snapshot=extjob-sheet-filled;press=Submit"));
  ASSERT_TRUE(waitUntil([&] { return fgLog().find("Received an AddToQVQEvent") != std::string::npos; }, 60))
      << fgLog();
  std::string status, cmdLine, p0, p1, type;
  int start = 0, end = 0;
  ASSERT_TRUE(waitUntil([&] {
    TarkuPISSRenderQueue queue;
    if (!queue.StartTransaction()) return false;
    queue.CloseFileIfOpen();
    queue.PrepareRenderQueueList();
    TarkuPISSRenderQueueItem* item = queue.GetNextRenderQueueItemInList();
    if (!item) return false;
    status = TarkuQVQGetStatus(item);
    cmdLine = TarkuQVQGetString(item, "KeyValuePair", "CmdLineArgs");
    p0 = TarkuQVQGetString(item, "KeyValuePair", "p0000");
    p1 = TarkuQVQGetString(item, "KeyValuePair", "p0001");
    type = TarkuQVQGetString(item, "KeyValuePair", "ProjectTypeER");
    item->GetItem(&start, "KeyValuePair", "StartFrameVal");
    item->GetItem(&end, "KeyValuePair", "EndFrameVal");
    return true;
  }, 60)) << fgLog();
  EXPECT_EQ("QueuedExternalRender", status);
  EXPECT_EQ("cinema4d", type);
  EXPECT_EQ("-nogui -render \"" + scene + "\" -frame 1 10  -oimage \"" + dir + "/out/scene[#].tif\"", cmdLine);
  EXPECT_EQ("start($APBRK)Start frame($APBRK)1", p0);
  EXPECT_EQ("end($APBRK)End frame($APBRK)10", p1);
  EXPECT_EQ(1, start);
  EXPECT_EQ(10, end);

  // Quevane reloads on the plug-in's answer and lists the item with the
  // renderer's icon.
  EXPECT_TRUE(waitUntil([&] {
    const size_t before = testhome::readFile(record).size();
    addAnswers("Quevane | Quevane External | listed=scene.c4d\n");
    if (!waitUntil([&] { return testhome::readFile(record).size() > before; }, 30)) return false;
    return testhome::readFile(record).find("listed=scene.c4d\tdone") != std::string::npos;
  }, 60));
  ASSERT_TRUE(drive("Quevane Queue", "snapshot=extjob-queue"));
  EXPECT_EQ(std::string::npos, testhome::readFile(record).find("unanswered")) << testhome::readFile(record);

  EXPECT_EQ(0, host.finish("quit\n")) << host.output();
}
