// The Quevane program in a real child process on the off-screen platform,
// driven through scripted lines: Ready on start, the lists of the queue and
// history files in its window, the user's requests on its pipe, the alerts
// of a copy-back, the wake-up file, and its ends.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <QColor>
#include <QImage>
#include <memory>

#include "../store/StoreTestSupport.h"
#include "MacFolders.h"
#include "MacProcesses.h"
#include "PipedChild.h"
#include "PlatformUtilities.h"
#include "Spawn.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneRecords.h"
#include "VexoMetaMessage.h"
#include "VexoProcess.h"
#include "VexoProtocolEvents.h"
#include "VexoQuevaneEvents.h"

namespace {

// How long any one wait of these tests may take: the program starts Qt,
// builds its window and grabs pictures of it, which on a loaded machine (a
// whole test suite in parallel beside other work) takes far longer than
// alone. Only a program that hangs uses it up.
constexpr int kPatienceMs = 150000;

// The program under test, started as instance 0 of this process.
class QuevaneChild : public testhome::PipedChild {
 public:
  QuevaneChild() : PipedChild(QUEVANE_PROGRAM) {}
  std::unique_ptr<VexoMetaMessage> readMessage() { return PipedChild::readMessage(kPatienceMs); }
  int wait() { return PipedChild::wait(kPatienceMs); }
};

std::string command(const std::unique_ptr<VexoMetaMessage>& m) { return m ? m->getMessageCommand() : "<none>"; }

bool exitedWith(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }


class QuevaneProgram : public storetest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    TarkuPISSConfig::initializePISSConfig();
    recordPath = dir + "/record";
    scriptPath = dir + "/script";
    snapshots = dir + "/snapshots";
    desktopLog = dir + "/desktop";
    ASSERT_TRUE(testhome::writeFile(scriptPath, ""));
  }

  std::vector<std::string> env() const {
    return {"QT_QPA_PLATFORM=offscreen", "AMBREL_UI_SCRIPT=" + scriptPath, "AMBREL_UI_RECORD=" + recordPath,
            "AMBREL_UI_SNAPSHOTS=" + snapshots, "AMBREL_UI_DESKTOP_LOG=" + desktopLog, "AMBREL_UI_SCREEN=1280x800+24"};
  }

  void script(const std::string& line) {
    ASSERT_TRUE(testhome::appendFile(scriptPath, line + "\n"));
  }

  // Record lines holding every one of the parts.
  size_t count(const std::vector<std::string>& parts) const {
    size_t n = 0;
    for (const std::string& l : storetest::lines(testhome::readFile(recordPath))) {
      bool all = true;
      for (const std::string& p : parts) all = all && l.find(p) != std::string::npos;
      n += all;
    }
    return n;
  }
  bool waitFor(const std::vector<std::string>& parts, size_t n = 1) const {
    const int64_t until = PlatformUtilities::getTickValue() + kPatienceMs;
    while (PlatformUtilities::getTickValue() < until) {
      if (count(parts) >= n) return true;
      PlatformUtilities::platformSleep(10);
    }
    return false;
  }
  // Snapshots of the window being shown (paths). Only whole pictures: one
  // being written lies beside its place under a longer name until renamed.
  std::vector<std::string> shownSnapshotPaths() const {
    std::vector<std::string> paths;
    if (DIR* d = opendir(snapshots.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, 23, "Quevane-RQWindow-shown-") == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".png") == 0)
          paths.push_back(snapshots + "/" + name);
      }
      closedir(d);
    }
    return paths;
  }
  size_t shownSnapshots() const { return shownSnapshotPaths().size(); }
  // Starts the program, which answers Ready, and has it reload and show its
  // window.
  ::testing::AssertionResult startShown(QuevaneChild& child) {
    if (!child.start(env())) return ::testing::AssertionFailure() << "not started";
    const std::string ready = command(child.readMessage());
    if (ready != "Ready") return ::testing::AssertionFailure() << "first message " << ready;
    if (!child.send(VexoProtocolRQReinitializeEvent(0))) return ::testing::AssertionFailure() << "not sent";
    if (!waitForShown(1)) return ::testing::AssertionFailure() << "never shown";
    return ::testing::AssertionSuccess();
  }
  bool waitForShown(size_t n) const {
    const int64_t until = PlatformUtilities::getTickValue() + kPatienceMs;
    while (PlatformUtilities::getTickValue() < until) {
      if (shownSnapshots() >= n) return true;
      PlatformUtilities::platformSleep(10);
    }
    return false;
  }
  // A window line, answered when the window has applied it. A line the
  // window could not apply yet (the button it presses appears only once a
  // message sent before has been handled) is given again.
  bool drive(const std::string& steps) {
    const std::string key = "Quevane\twindow\tQuevane Queue\t" + steps + "\t";
    const int64_t until = PlatformUtilities::getTickValue() + kPatienceMs;
    while (PlatformUtilities::getTickValue() < until) {
      const size_t before = count({key});
      const size_t doneBefore = count({key + "done"});
      script("Quevane | Quevane Queue | " + steps);
      if (!waitFor({key}, before + 1)) return false;
      if (count({key + "done"}) > doneBefore) return true;
      PlatformUtilities::platformSleep(20);
    }
    return false;
  }

  static TarkuPISSRenderQueueItem* item(const char* comp, const char* status) {
    auto* item = new TarkuPISSRenderQueueItem();
    item->Add("KeyValuePair", "ProjectName", "Film.aep");
    item->Add("KeyValuePair", "Comp", comp);
    item->Add("DynamicKVP", "Status", status);
    item->Add("DynamicKVP", "QVQTimeStarted", 1700000000);
    item->Add("DynamicKVP", "QVQTimeDuration", 65);
    auto* om = new TarkuPISSRenderQueueItemOutputModule();
    om->Add("OutputSettings", "OutputModuleName", "Lossless");
    om->Add("OutputSettings", "OutputToPath", "Macintosh HD:tmp:out.mov");
    item->AddNewOutputModule(om);
    // As the plug-in queues it: with an identifier of its own.
    TarkuQVQAssignItemUID(item);
    return item;
  }
  static void write(bool history, const std::vector<TarkuPISSRenderQueueItem*>& items) {
    std::unique_ptr<TarkuPISSRenderQueue> queue(history ? new TarkuPISSRenderQueueHistory()
                                                        : new TarkuPISSRenderQueue());
    ASSERT_TRUE(queue->StartTransaction());
    for (auto* i : items) queue->AddNewRenderQueueItem(i);
    ASSERT_EQ(1, queue->Commit());
  }

  std::string recordPath, scriptPath, snapshots, desktopLog;
};

}  // namespace

TEST_F(QuevaneProgram, ListsTheQueueAndHistoryAndCopiesBackAnItem) {
  write(false, {item("Main", "Queued"), item("Titles", "Queued")});
  auto* done = item("Intro", "Done");
  const std::string uid = TarkuQVQAssignItemUID(done);
  write(true, {item("Old", "Error"), done});
  QuevaneChild child;
  ASSERT_TRUE(child.start(env()));
  EXPECT_EQ("Ready", command(child.readMessage()));

  ASSERT_TRUE(child.send(VexoProtocolRQReinitializeEvent(0)));
  ASSERT_TRUE(waitForShown(1));
  ASSERT_TRUE(drive("press=Show History"));
  ASSERT_TRUE(drive("snapshot=quevane-lists"));
  EXPECT_FALSE(testhome::readFile(snapshots + "/quevane-lists.png").empty());

  // Copy back the second history row: the request names it by identifier.
  ASSERT_TRUE(drive("select=1;press=Send to AE"));
  auto request = child.readMessage();
  ASSERT_EQ("CopyToAE", command(request));
  EXPECT_STREQ("2", request->getValueUsingKey("QVQItemIndex"));
  ASSERT_NE(nullptr, request->getValueUsingKey("QVQItemUID"));
  EXPECT_EQ(uid, request->getValueUsingKey("QVQItemUID"));

  script("Quevane | Your project information has been synchronized with After Effects | press=Ok");
  ASSERT_TRUE(child.send(VexoProtocolRQCopyToAECompleteEvent(0, 2, 0, 1, 1, "done")));
  EXPECT_TRUE(waitFor({"Quevane\talert\tYour project information has been synchronized with After Effects", "\tOk"}));

  EXPECT_EQ(0u, count({"unanswered"}));

  child.closeInput();
  EXPECT_TRUE(exitedWith(child.wait(), 1));
}

TEST_F(QuevaneProgram, TransportButtonsSendPauseResumeAndStop) {
  write(false, {item("Main", "Queued"), item("Titles", "Queued")});
  QuevaneChild child;
  ASSERT_TRUE(startShown(child));

  // Nothing renders: Render asks the plug-in to start the queue.
  ASSERT_TRUE(drive("press=Render"));
  EXPECT_EQ("StartRQRequest", command(child.readMessage()));

  ASSERT_TRUE(child.send(VexoProtocolRQItemStateEvent(0, "/u/p.aep", "/a/p.aep", 0, 1)));
  ASSERT_TRUE(child.send(VexoProtocolRQItemStatusEvent(0, "/u/p.aep", "/a/p.aep", 0, 3, 10, 30, 4, 9, false)));
  // Pause acts on the rendering item once its rows have landed: the icon
  // then counts one item waiting.
  ASSERT_TRUE(waitFor({"Quevane\tdock-icon\tprogress\t3/10\t1"}));
  ASSERT_TRUE(drive("press=Pause"));
  EXPECT_EQ("PauseRQRequest", command(child.readMessage()));

  // The job marks its item paused in the queue file, has the lists
  // reloaded and reports the state.
  {
    TarkuPISSRenderQueue queue;
    ASSERT_TRUE(queue.StartTransaction());
    queue.PrepareRenderQueueList();
    TarkuPISSRenderQueueItem* first = queue.GetNextRenderQueueItemInList();
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(1, first->ChangeItem("DynamicKVP", "Status", "Paused"));
    ASSERT_EQ(1, queue.Commit());
  }
  ASSERT_TRUE(child.send(VexoProtocolRQReinitializeEvent(0)));
  ASSERT_TRUE(child.send(VexoProtocolRQItemStateEvent(0, "/u/p.aep", "/a/p.aep", 0, 4)));
  ASSERT_TRUE(drive("press=Continue"));
  EXPECT_EQ("ResumeRQRequest", command(child.readMessage()));
  ASSERT_TRUE(drive("snapshot=quevane-rendering"));

  script("Quevane | Are you sure you want to stop Quevane rendering? | press=Yes");
  ASSERT_TRUE(drive("press=Stop"));
  EXPECT_EQ("StopRQRequest", command(child.readMessage()));
  EXPECT_EQ(0u, count({"unanswered"}));

  ASSERT_TRUE(child.send(VexoProtocolSuicideEvent(0)));
  EXPECT_TRUE(exitedWith(child.wait(), 0));
}

TEST_F(QuevaneProgram, TheWakeUpFileBringsTheWindowForward) {
  QuevaneChild child;
  ASSERT_TRUE(child.start(env()));
  EXPECT_EQ("Ready", command(child.readMessage()));
  // Hidden until asked: a window line is still applied to the hidden window.
  ASSERT_TRUE(drive("snapshot=quevane-hidden"));
  EXPECT_EQ(0u, shownSnapshots());
  ASSERT_TRUE(testhome::writeFile(MacFolderPath(kMacTemporaryFolder) + "/com.HalcyraSoftware.AmbrelPro.QVQ.txt",
                                  "Open\n"));
  // Unhiding reloads once more: shown at least once.
  EXPECT_TRUE(waitForShown(1));
  ASSERT_TRUE(child.send(VexoProtocolSuicideEvent(0)));
  EXPECT_TRUE(exitedWith(child.wait(), 0));
}

TEST_F(QuevaneProgram, WithoutThePluginItAlertsAndEnds) {
  QuevaneChild child;
  ASSERT_TRUE(child.start(env(), false));
  EXPECT_TRUE(exitedWith(child.wait(), 255));
  EXPECT_EQ(1u, count({"Quevane\talert\tThe Quevane Queue could not be started."}));
}

TEST_F(QuevaneProgram, RevealAndPlayHandTheOutputToTheDesktop) {
  const std::string movie = dir + "/out movie.mov";
  ASSERT_TRUE(testhome::writeFile(movie, "m"));
  char hfs[4096] = {0};
  ASSERT_TRUE(PlatformUtilities::PosixToCFM(movie.c_str(), hfs, sizeof hfs));
  auto* done = new TarkuPISSRenderQueueItem();
  done->Add("KeyValuePair", "Comp", "Intro");
  done->Add("DynamicKVP", "Status", "Done");
  auto* om = new TarkuPISSRenderQueueItemOutputModule();
  om->Add("OutputSettings", "OutputModuleName", "Lossless");
  om->Add("OutputSettings", "OutputToPath", hfs);
  done->AddNewOutputModule(om);
  write(true, {done});
  QuevaneChild child;
  ASSERT_TRUE(child.start(env()));
  EXPECT_EQ("Ready", command(child.readMessage()));
  ASSERT_TRUE(drive("press=Show History"));
  ASSERT_TRUE(drive("select=0;press=Play"));
  ASSERT_TRUE(drive("press=Reveal"));
  // Passed on as one argument each, never through a shell: recorded here,
  // once the window's store queue has read the item's outputs.
  std::vector<std::string> logged;
  const int64_t until = PlatformUtilities::getTickValue() + kPatienceMs;
  while ((logged = storetest::lines(testhome::readFile(desktopLog))).size() < 2 &&
         PlatformUtilities::getTickValue() < until)
    PlatformUtilities::platformSleep(10);
  ASSERT_EQ(2u, logged.size()) << testhome::readFile(desktopLog);
  EXPECT_EQ("open-url\tfile://" + dir + "/out%20movie.mov", logged[0]);
  EXPECT_EQ("reveal\t" + movie, logged[1]);
  EXPECT_EQ(0u, count({"unanswered"}));
  child.closeInput();
  EXPECT_TRUE(exitedWith(child.wait(), 1));
}

TEST_F(QuevaneProgram, TheIconShowsTheRendersProgressAndCountThenTheNormalPicture) {
  write(false, {item("Main", "Queued"), item("Titles", "Queued"), item("Credits", "Queued")});
  QuevaneChild child;
  ASSERT_TRUE(startShown(child));

  // The first item renders: two items are still listed.
  ASSERT_TRUE(child.send(VexoProtocolRQItemStateEvent(0, "/u/p.aep", "/a/p.aep", 0, 1)));
  ASSERT_TRUE(child.send(VexoProtocolRQItemStatusEvent(0, "/u/p.aep", "/a/p.aep", 0, 3, 10, 30, 4, 9, false)));
  ASSERT_TRUE(waitFor({"Quevane\tdock-icon\tprogress\t3/10\t2"}));
  ASSERT_TRUE(drive("dock=dock-3;snapshot=quevane-rendering-3"));
  ASSERT_TRUE(child.send(VexoProtocolRQItemStatusEvent(0, "/u/p.aep", "/a/p.aep", 0, 8, 10, 80, 9, 2, false)));
  ASSERT_TRUE(waitFor({"Quevane\tdock-icon\tprogress\t8/10\t2"}));
  ASSERT_TRUE(drive("dock=dock-8"));
  // The item completes: the normal picture comes back.
  ASSERT_TRUE(child.send(VexoProtocolRQItemStateEvent(0, "/u/p.aep", "/a/p.aep", 0, 5)));
  ASSERT_TRUE(waitFor({"Quevane\tdock-icon\tnormal"}));
  ASSERT_TRUE(drive("dock=dock-done"));

  const QImage three(QString::fromStdString(snapshots + "/dock-3.png"));
  const QImage eight(QString::fromStdString(snapshots + "/dock-8.png"));
  const QImage done(QString::fromStdString(snapshots + "/dock-done.png"));
  const QImage normal(QString::fromStdString(std::string(QUEVANE_RESOURCES) + "/full_ap2.png"));
  ASSERT_FALSE(three.isNull());
  ASSERT_FALSE(normal.isNull());
  ASSERT_EQ(normal.size(), three.size());
  // The bar along the bottom: filled to 3/10 and to 8/10 of its width.
  const int row = three.height() - 12, x = three.width() / 2;
  auto red = [](const QColor& c) { return c.red() > 150 && c.green() < 120; };
  EXPECT_FALSE(red(three.pixelColor(x, row)));
  EXPECT_TRUE(red(eight.pixelColor(x, row)));
  EXPECT_EQ(normal.convertToFormat(QImage::Format_ARGB32), done.convertToFormat(QImage::Format_ARGB32));

  ASSERT_TRUE(child.send(VexoProtocolSuicideEvent(0)));
  EXPECT_TRUE(exitedWith(child.wait(), 0));
}

TEST_F(QuevaneProgram, TheDeleteKeyAsksAndRemovesTheSelectedItemFromTheQueueFile) {
  write(false, {item("Main", "Queued"), item("Titles", "Queued"), item("Credits", "Queued")});
  QuevaneChild child;
  ASSERT_TRUE(startShown(child));
  script("Quevane | Are you sure that you want to remove the selected queued item(s)? | press=Yes");
  ASSERT_TRUE(drive("selectqueue=1;delete=queue;snapshot=quevane-after-delete"));
  EXPECT_TRUE(waitFor({"Quevane\talert\tAre you sure that you want to remove the selected queued item(s)?", "\tYes"}));
  // The removal is written by the window's store queue once the answer is
  // in: the file is looked at until it shows it.
  std::vector<std::string> left;
  const int64_t until = PlatformUtilities::getTickValue() + kPatienceMs;
  do {
    left.clear();
    TarkuPISSRenderQueue queue;
    ASSERT_TRUE(queue.StartTransaction());
    queue.PrepareRenderQueueList();
    while (TarkuPISSRenderQueueItem* i = queue.GetNextRenderQueueItemInList())
      left.push_back(TarkuQVQGetString(i, "KeyValuePair", "Comp"));
    if (left.size() == 2) break;
    PlatformUtilities::platformSleep(10);
  } while (PlatformUtilities::getTickValue() < until);
  EXPECT_EQ((std::vector<std::string>{"Main", "Credits"}), left);
  EXPECT_EQ(0u, count({"unanswered"}));
  ASSERT_TRUE(child.send(VexoProtocolSuicideEvent(0)));
  EXPECT_TRUE(exitedWith(child.wait(), 0));
}

namespace {

// The Comp values of the items in the queue file or the history file.
std::vector<std::string> listed(bool history) {
  std::unique_ptr<TarkuPISSRenderQueue> queue(history ? new TarkuPISSRenderQueueHistory() : new TarkuPISSRenderQueue());
  std::vector<std::string> comps;
  if (!queue->StartTransaction()) return {"<unreadable>"};
  queue->PrepareRenderQueueList();
  while (TarkuPISSRenderQueueItem* i = queue->GetNextRenderQueueItemInList())
    comps.push_back(TarkuQVQGetString(i, "KeyValuePair", "Comp"));
  return comps;
}

}  // namespace

// Destructive questions nobody answers take the dismiss answer ("No"):
// Clear empties neither file, the Delete key removes no item, and Stop sends
// no request.
TEST_F(QuevaneProgram, UnansweredQuestionsRemoveNothing) {
  write(false, {item("Main", "Queued"), item("Titles", "Queued")});
  write(true, {item("Intro", "Done")});
  QuevaneChild child;
  ASSERT_TRUE(startShown(child));

  ASSERT_TRUE(drive("press=Clear"));
  EXPECT_TRUE(waitFor({"Quevane\talert\tPermanently delete ALL Quevane Queue items?", "\tunanswered"}));
  ASSERT_TRUE(drive("selectqueue=1;delete=queue"));
  EXPECT_TRUE(
      waitFor({"Quevane\talert\tAre you sure that you want to remove the selected queued item(s)?", "\tunanswered"}));
  EXPECT_EQ((std::vector<std::string>{"Main", "Titles"}), listed(false));
  EXPECT_EQ((std::vector<std::string>{"Intro"}), listed(true));

  // While an item renders: Stop unanswered sends nothing, so the next
  // request on the pipe is the Pause that follows.
  ASSERT_TRUE(child.send(VexoProtocolRQItemStateEvent(0, "/u/p.aep", "/a/p.aep", 0, 1)));
  ASSERT_TRUE(drive("press=Stop"));
  EXPECT_TRUE(waitFor({"Quevane\talert\tAre you sure you want to stop Quevane rendering?", "\tunanswered"}));
  ASSERT_TRUE(drive("press=Pause"));
  EXPECT_EQ("PauseRQRequest", command(child.readMessage()));
  EXPECT_EQ(3u, count({"\tunanswered"}));

  ASSERT_TRUE(child.send(VexoProtocolSuicideEvent(0)));
  EXPECT_TRUE(exitedWith(child.wait(), 0));
}

// The "Add Job" button and the File menu's "Add Render Job" open the
// add-job panel; a host project chosen in it gets its alert.
TEST_F(QuevaneProgram, AddJobButtonAndMenuOpenTheAddJobPanel) {
  const std::string project = dir + "/Film.aep";
  ASSERT_TRUE(testhome::writeFile(project, "project"));
  QuevaneChild child;
  ASSERT_TRUE(startShown(child));
  for (const char* steps : {"press=Add Job", "menu=File/Add Render Job"}) {
    SCOPED_TRACE(steps);
    const size_t panels = count({"Quevane\tpanel\topen-panel\t"});
    const size_t alerts = count({"Quevane\talert\tQueue After Effects projects using the AE Render Queue"});
    script("Quevane | open-panel | choose=" + project);
    script("Quevane | Queue After Effects projects using the AE Render Queue | press=Ok");
    ASSERT_TRUE(drive(steps));
    EXPECT_TRUE(waitFor({"Quevane\tpanel\topen-panel\t", "\t" + project}, panels + 1));
    EXPECT_TRUE(waitFor({"Quevane\talert\tQueue After Effects projects using the AE Render Queue", "\tOk"}, alerts + 1));
  }
  EXPECT_TRUE(waitFor({"Quevane\tmenu-bar\tFile/Add Render Job\t\taddExternalRenderJob:"}));
  EXPECT_EQ(0u, count({"unanswered"}));
  ASSERT_TRUE(child.send(VexoProtocolSuicideEvent(0)));
  EXPECT_TRUE(exitedWith(child.wait(), 0));
}

// Started over an empty queue, the window shows the logo in place of the
// status area from its first showing on: neither the auto snapshot taken
// as it is shown nor a later one has the progress bar.
TEST_F(QuevaneProgram, AnEmptyQueueShowsNoStatusAreaAfterStartUp) {
  QuevaneChild child;
  ASSERT_TRUE(child.start(env()));
  EXPECT_EQ("Ready", command(child.readMessage()));
  // Still hidden after its set-up: the window already holds the logo.
  ASSERT_TRUE(drive("snapshot=quevane-empty-set-up"));
  ASSERT_TRUE(child.send(VexoProtocolRQReinitializeEvent(0)));
  ASSERT_TRUE(waitForShown(1));
  ASSERT_TRUE(drive("snapshot=quevane-empty-after-start"));
  std::vector<std::string> shots = shownSnapshotPaths();
  ASSERT_FALSE(shots.empty());
  shots.push_back(snapshots + "/quevane-empty-set-up.png");
  shots.push_back(snapshots + "/quevane-empty-after-start.png");
  for (const std::string& path : shots) {
    SCOPED_TRACE(path);
    const QImage shot(QString::fromStdString(path));
    ASSERT_FALSE(shot.isNull());
    // The status area's 20-point bar spans x 12 .. width - 12 at y 48 .. 68
    // below the menu bar; with the logo in its place that row is the
    // window's background all along.
    const int top = shot.height() - 600;  // the content is 600 high
    const QColor background = shot.pixelColor(3, top + 3);
    int differing = 0;
    for (int x = 12; x < shot.width() - 12; ++x) differing += shot.pixelColor(x, top + 58) != background;
    EXPECT_EQ(0, differing);
  }
  ASSERT_TRUE(child.send(VexoProtocolSuicideEvent(0)));
  EXPECT_TRUE(exitedWith(child.wait(), 0));
}
