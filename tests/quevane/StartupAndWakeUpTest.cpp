// Quevane's command line, host-version icon, the history's reveal and play
// actions, and the wake-up watcher.
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "AppController.h"
#include "HistoryView.h"
#include "PlatformUtilities.h"
#include "QuevaneFakes.h"
#include "QuevaneStartup.h"
#include "MacFolders.h"
#include "WindowNotifyThread.h"

using namespace qvqtest;

namespace {

class QuevaneStartupTest : public QuevaneTest {};

std::string hfs(const std::string& posix) {
  char out[1024] = {0};
  // EXPECT and not ASSERT: a fatal assertion returns without a value and can't be used in a
  // function that returns a string.
  EXPECT_TRUE(PlatformUtilities::PosixToCFM(posix.c_str(), out, sizeof out));
  return out;
}

}  // namespace

// The first argument that is not exactly "-devLogging" decides: "0" sets logging up but leaves it
// off, a path turns it on, and "ab" gives no logging even with a path after it. "-devLoggingX" is
// no flag, so it counts as such a first argument. The flag may stand before or after, but alone it
// sets nothing.
TEST_F(QuevaneStartupTest, TheCommandLineDecidesLogging) {
  struct Case {
    std::vector<const char*> args;
    bool setUp, on, dev;
  } cases[] = {
      {{}, false, false, false},
      {{"0"}, true, false, false},
      {{"/some/log.txt", "-devLogging"}, true, true, true},
      {{"-devLogging"}, false, false, false},
      {{"-devLogging", "/some/log.txt"}, true, true, true},
      {{"ab", "/some/log.txt"}, false, false, false},
      {{"-devLoggingX"}, true, true, false},
      {{"0", "x", "-devLogging"}, true, false, true},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"Quevane"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    QuevaneArguments a = QuevaneParseArguments(static_cast<int>(argv.size()), argv.data());
    // Joins the arguments so that a failure names its row; the row without arguments gives an
    // empty name.
    std::string name;
    for (const char* s : c.args) name += std::string(s) + " ";
    EXPECT_EQ(c.setUp, a.setUpLogging) << name;
    EXPECT_EQ(c.on, a.loggingOn) << name;
    EXPECT_EQ(c.dev, a.devLogging) << name;
  }
}

TEST_F(QuevaneStartupTest, WithoutThePluginQuevaneRefusesToStart) {
  // Removed explicitly, since the environment the tests run in may have it set.
  unsetenv("VEXO_FOREGRND_PID");
  EXPECT_FALSE(QuevaneHasPluginEnvironment());
  QuevaneAlert alert = QuevaneNotStartedAlert();
  EXPECT_EQ("The Quevane Queue could not be started.", alert.title);
  EXPECT_EQ((std::vector<std::string>{"OK"}), alert.buttons);
  EXPECT_EQ(255, kQuevaneNotStartedStatus);
}

TEST_F(QuevaneStartupTest, TheHostVersionChoosesTheRowIcon) {
  const std::string path = QuevaneHostVersionFilePath();
  ASSERT_FALSE(path.empty());
  // A find result of 0 means that the path begins with the temporary folder.
  EXPECT_EQ(0u, path.find(MacFolderPath(kMacTemporaryFolder)));
  struct Case {
    const char* contents;  // null: no file
    const char* icon;
  } cases[] = {{"7\n", "iconAE7.png"}, {"8\n", "icon.png"}, {"\n", "icon.png"}, {"", "icon.png"},
               {"x7\n", "icon.png"},   {nullptr, "icon.png"}};
  for (const Case& c : cases) {
    // Without this the row with no file would still find the one written by the row before.
    unlink(path.c_str());
    if (c.contents) {
      ASSERT_TRUE(testhome::writeFile(path, c.contents));
    }
    EXPECT_EQ(c.icon, QuevaneHostVersionIcon(path)) << (c.contents ? c.contents : "(none)");
  }
  // A link in its place is not followed.
  const std::string elsewhere = dir + "/seven";
  // The target holds "7", which would give iconAE7.png if it were read, so getting icon.png shows
  // that the link was refused.
  ASSERT_TRUE(testhome::writeFile(elsewhere, "7\n"));
  unlink(path.c_str());
  ASSERT_EQ(0, symlink(elsewhere.c_str(), path.c_str()));
  EXPECT_EQ("icon.png", QuevaneHostVersionIcon(path));
  // Later tests write to this same path and would otherwise write through the link.
  unlink(path.c_str());
}

TEST_F(QuevaneStartupTest, TheControllerTakesTheRowIconFromTheHostVersion) {
  ManualMainThread main;
  RecordingView view;
  ASSERT_TRUE(testhome::writeFile(QuevaneHostVersionFilePath(), "7\n"));
  AppController seven(&view, &main, nullptr);
  seven.awakeFromNib();
  EXPECT_EQ("iconAE7.png", seven.rowIconName());
  ASSERT_TRUE(testhome::writeFile(QuevaneHostVersionFilePath(), "8\n"));
  AppController eight(&view, &main, nullptr);
  eight.awakeFromNib();
  EXPECT_EQ("icon.png", eight.rowIconName());
}

// The limits are inclusive. For a window 500 wide, x = -480 puts the right edge at 20 and centres
// it, while -479 leaves 21 points and does not. With a height of 400, y = -380 puts the top edge
// at 20, which also centres.
TEST_F(QuevaneStartupTest, AWindowMostlyOffTheScreenIsCentred) {
  struct Case {
    double x, y;
    bool centred;
  } cases[] = {
      {100, 100, false},
      {1280 - 20, 100, true},   // its left edge at the screen's right edge less 20
      {1280 - 21, 100, false},
      {20 - 500, 100, true},    // at most 20 points left on the left side
      {21 - 500, 100, false},
      {100, 20 - 400, true},    // below the bottom
      {100, 5000, false},       // the top edge is not tested
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.centred, QuevaneWindowNeedsCentring(c.x, c.y, 500, 400, 1280)) << c.x << "," << c.y;
}

TEST_F(QuevaneStartupTest, HistoryOutputsAreRevealedAndPlayed) {
  const std::string out = dir + "/Renders";
  storetest::makeFile(out + "/shot.mov", 1);
  storetest::makeFile(out + "/seq/shot_0001.tif", 1);
  auto* movie = storedItem("movie", "Done", {hfs(out + "/shot.mov")});
  // The #### pattern is no file on disk, so only the folder is converted and the pattern is
  // appended after a colon.
  auto* sequence = storedItem("sequence", "Done", {hfs(out + "/seq") + ":shot_[####].tif"});
  // This file is never created, so the lookup must fail although the stored path is well formed.
  auto* gone = storedItem("gone", "Done", {hfs(out + "/moved.mov")});
  auto* external = storedItem("external", "Done");  // its module has a name only
  // The order here gives the row numbers 0 to 3 used below, and the file must be written before
  // refresh() reads it.
  writeFile(true, {movie, sequence, gone, external});
  RecordingView view;
  RQHistoryDataSource source;
  source.refresh();
  HistoryView history(&view, &source);

  view.historyRow = -1;
  history.revealInFinder();
  history.launchOutput();
  EXPECT_TRUE(view.alerts.empty() && view.revealed.empty() && view.opened.empty()) << "no selection: nothing";

  view.historyRow = 0;
  history.revealInFinder();
  history.launchOutput();
  EXPECT_EQ((std::vector<std::string>{out + "/shot.mov"}), view.revealed);
  EXPECT_EQ((std::vector<std::string>{out + "/shot.mov"}), view.opened);

  view.historyRow = 1;
  history.revealInFinder();
  EXPECT_EQ(out + "/seq", view.revealed.back()) << "a sequence reveals its folder";
  history.launchOutput();
  // The single alert comes from playing; revealing the sequence raised none.
  ASSERT_EQ(1u, view.alerts.size());
  EXPECT_EQ("The rendered output for the module \"OM sequence\" could not be played.", view.alerts[0].title);
  EXPECT_EQ(1u, view.opened.size());

  view.historyRow = 2;
  history.revealInFinder();
  history.launchOutput();
  // One alert from the sequence plus one for each of the two actions on the missing file.
  ASSERT_EQ(3u, view.alerts.size());
  EXPECT_EQ("Rendered output for the module \"OM gone\" was not found.", view.alerts[1].title);
  EXPECT_EQ(view.alerts[1].title, view.alerts[2].title);

  view.historyRow = 3;
  history.revealInFinder();
  EXPECT_EQ("Rendered output for the module \"\" was not found.", view.alerts.back().title);
  // Only the movie and the sequence's folder were revealed; the two failing rows added nothing.
  EXPECT_EQ(2u, view.revealed.size());
}

TEST_F(QuevaneStartupTest, SequencePathHelpers) {
  EXPECT_TRUE(HistoryView::isSequence("Disk:Renders:shot_[####].tif"));
  // The underscore before the bracket is required.
  EXPECT_FALSE(HistoryView::isSequence("Disk:Renders:shot[####].tif"));
  EXPECT_FALSE(HistoryView::isSequence(nullptr));
  char folder[1025] = {0};
  HistoryView::stripOffSequenceFilename("Disk:Renders:shot_[####].tif", folder, 1024);
  EXPECT_STREQ("Disk:Renders", folder);
  char untouched[16] = "keep";
  // Without a colon there is no folder to cut out and the buffer is not written, so a caller must
  // initialise it.
  HistoryView::stripOffSequenceFilename("no-colon_[#].tif", untouched, sizeof untouched);
  EXPECT_STREQ("keep", untouched);
  char small[5] = {0};
  // The folder "Disk:Renders" is cut to fit: 5 bytes hold 4 characters and the terminator.
  HistoryView::stripOffSequenceFilename("Disk:Renders:x", small, sizeof small);
  EXPECT_STREQ("Disk", small);
  EXPECT_EQ("", HistoryView::CFMToPosix(""));
}

TEST_F(QuevaneStartupTest, WritingTheWakeUpFileShowsTheWindow) {
  const std::string path = QuevaneWakeUpFilePath();
  ASSERT_EQ(0u, path.find(MacFolderPath(kMacTemporaryFolder)));
  unlink(path.c_str());

  // Guards wakeUps and, further down, the controller's pending work; both change on a watcher's
  // thread.
  std::mutex lock;
  std::condition_variable changed;
  int wakeUps = 0;
  WindowNotifyThread watcher;
  ASSERT_TRUE(watcher.start(path, [&] {
    std::lock_guard<std::mutex> guard(lock);
    ++wakeUps;
    changed.notify_all();
  }));
  struct stat st;
  // lstat, since stat would follow a link and report its target as a regular file.
  ASSERT_EQ(0, lstat(path.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 0777) << "created private";
  EXPECT_EQ(0, wakeUps) << "creating the file is no wake-up";

  // Waits for at least the count, because one write may be reported more than once. The 30 seconds
  // are only an upper limit.
  auto waitFor = [&](int count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(30), [&] { return wakeUps >= count; });
  };
  ASSERT_TRUE(testhome::writeFile(path, "Open\n"));
  EXPECT_TRUE(waitFor(1));
  // Another file in the folder is not a wake-up; the next write is.
  ASSERT_TRUE(testhome::writeFile(path + ".other", "Open\n"));
  int before;
  {
    std::lock_guard<std::mutex> guard(lock);
    before = wakeUps;
  }
  ASSERT_TRUE(testhome::writeFile(path, "Open\n"));
  EXPECT_TRUE(waitFor(before + 1));
  watcher.stop();
  EXPECT_FALSE(watcher.isWatching());

  // The controller's own watcher: unhide, then reload and show, handed to
  // the main thread.
  struct SignallingMainThread : ManualMainThread {
    std::mutex* lock;
    std::condition_variable* changed;
    // Runs on the watcher's thread. It only queues the work and wakes the test; the test runs it
    // later on its own thread.
    void post(std::function<void()> work) override {
      std::lock_guard<std::mutex> guard(*lock);
      ManualMainThread::post(std::move(work));
      changed->notify_all();
    }
  } main;
  // Both pointers must be set before awakeFromNib() starts the watcher, since post() dereferences
  // them.
  main.lock = &lock;
  main.changed = &changed;
  RecordingView view;
  AppController controller(&view, &main, nullptr);
  controller.awakeFromNib(path);
  // Drops the calls made during set-up, so that what is recorded from here on comes from the
  // wake-up.
  view.calls.clear();
  ASSERT_TRUE(testhome::writeFile(path, "Open\n"));
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return !main.pending.empty(); }));
  }
  EXPECT_TRUE(view.calls.empty()) << "the watcher never touches the window";
  std::deque<std::function<void()>> work;
  {
    // The work is moved out under the lock but run after its release: the mutex is not recursive,
    // so work that posts again would deadlock if it ran while the lock is held.
    std::lock_guard<std::mutex> guard(lock);
    work.swap(main.pending);
  }
  for (auto& w : work) w();
  ASSERT_FALSE(view.calls.empty());
  EXPECT_EQ("unhide", view.calls.front());
  EXPECT_TRUE(view.called("display"));
}

TEST_F(QuevaneStartupTest, TheWakeUpFileIsNeverReachedThroughALink) {
  const std::string path = QuevaneWakeUpFilePath();
  unlink(path.c_str());
  const std::string target = dir + "/victim";
  ASSERT_TRUE(testhome::writeFile(target, "keep"));
  // Sets a known mode whatever the umask, so the check below would notice if start() had changed
  // the target to 0600.
  chmod(target.c_str(), 0644);
  ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
  WindowNotifyThread watcher;
  EXPECT_FALSE(watcher.start(path, [] {}));
  struct stat st;
  ASSERT_EQ(0, stat(target.c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777);
  EXPECT_EQ("keep", testhome::readFile(target));
  EXPECT_NE(std::string::npos, log().find("Could not create or open IPC file"));
  unlink(path.c_str());
}
