// The render controller with real renderer processes (the stand-ins):
// progress, completion, failure, the stop, what reaches the listener and
// the user's notices.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "MacProcesses.h"
#include "TarkuExternalRenderC4D.h"
#include "TarkuExternalRenderController.h"
#include "TarkuExternalRenderProcess.h"
#include "TarkuPISSConfig.h"
#include "TarkuExternalRenderFactory.h"
#include "TarkuExternalRenderer.h"
#include "TarkuPISSRenderQueueItem.h"
#include "TestHome.h"
#include "TestHostContext.h"
#include "VexoIPCEvent.h"

namespace {

// kCinema4D is built from kStage at start-up. The two must stay in this order, because objects of
// one source file are initialized in the order they are defined.
const std::string kStage = AMBREL_STAGE_DIR;
const std::string kCinema4D = kStage + "/Applications/Cinema4D.app/Contents/MacOS/Cinema4D";

// What a listener hears, with a wait for the end.
class Listener : public TarkuExternalRenderListener {
 public:
  void onExternalRenderCompleted(bool success) override {
    std::lock_guard<std::mutex> lock(m);
    // Ends are collected in a list rather than kept as a flag, so a second report shows up. The
    // tests compare with a one-element vector, and {true, true} would fail as surely as {false}.
    ends.push_back(success);
    cv.notify_all();
  }
  void onExternalRenderStarted() override {
    std::lock_guard<std::mutex> lock(m);
    ++starts;
  }
  // Keeps the range start, the reported frame and the range end; the two long values are dropped.
  // Frame 2 of an item from 1 to 3 is stored as {1, 2, 3}.
  void onExternalRenderStatusUpdate(int s, int f, int e, long, long) override {
    std::lock_guard<std::mutex> lock(m);
    updates.emplace_back(s, f, e);
  }
  // Waits (bounded generously) until an end arrived.
  bool waitForEnd() {
    std::unique_lock<std::mutex> lock(m);
    // The wait gives up the mutex while it sleeps, so the callbacks can take it. The predicate
    // also covers an end that came before the wait began, so no notification can be missed. After
    // 90 seconds without an end the result is false.
    return cv.wait_for(lock, std::chrono::seconds(90), [this] { return !ends.empty(); });
  }
  // Guards ends, starts and updates. A test takes it to read them, but must not hold it while it
  // waits for the controller, since a callback would then block on it.
  std::mutex m;
  std::condition_variable cv;
  std::vector<bool> ends;
  int starts = 0;
  std::vector<std::tuple<int, int, int>> updates;
};

// Writes a one-state description under a fixed file name, so two calls for the same folder share
// one path. A null stream leaves the attribute out. Program and stream go into the XML unescaped
// and must hold no characters special to it.
std::string writeCinemaDescription(const std::string& folder, const std::string& program, const char* stream) {
  std::string text = "<?xml version=\"1.0\" ?>\n<renderer name=\"cinema4d\">\n<extension>c4d</extension>\n"
                     "<executable";
  if (stream) text += std::string(" stream=\"") + stream + "\"";
  // Each extraction pattern hands on its bracketed part. "Rendering frame 5" gives the frame 5,
  // and "Error: rendering failed at frame 5" gives the text that ends up in the user's notice.
  text += ">" + program + "</executable>\n"
          "<state name=\"render\" default=\"1\">\n"
          "<framerender><extraction>^Rendering frame ([0-9]+)</extraction></framerender>\n"
          "<error><extraction>^Error: ([[:print:]]*)</extraction></error>\n"
          "<completion><stringmatch>^Rendering successful</stringmatch></completion>\n"
          "</state>\n</renderer>\n";
  const std::string path = folder + "/cinema4d.xml";
  testhome::writeFile(path, text);
  return path;
}

// Builds an item from stored records. A start or end of -1 writes no record for it, which the item
// then shows as -1, so a missing range can be tested as well as a given one.
std::unique_ptr<TarkuExternalQuevaneItem> makeItem(const std::string& args, int start, int end) {
  TarkuPISSRenderQueueItem stored;
  stored.Add("DynamicKVP", "Status", "QueuedExternalRender");
  if (start != -1) stored.Add("KeyValuePair", "StartFrameVal", start);
  if (end != -1) stored.Add("KeyValuePair", "EndFrameVal", end);
  stored.Add("KeyValuePair", "ProjectTypeER", "cinema4d");
  stored.Add("KeyValuePair", "CmdLineArgs", args.c_str());
  // A second record under a key already stored above, with another value. It lets a test tell
  // which of the two a lookup returns.
  stored.Add("DynamicKVP", "ProjectTypeER", "shadowed");
  // The stored records go away when this function returns, so the tests rely on the item needing
  // nothing from them after its constructor.
  return std::unique_ptr<TarkuExternalQuevaneItem>(new TarkuExternalQuevaneItem(&stored, 3));
}

// Gives each test its own host context, temporary folder and scene file. Notices and history rows
// gather in the host, so a test that renders several times clears them between renders or counts
// them together.
class RenderProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.reset(new TestHostContext());
    PlatformUtilities::setHostContext(host.get());
    folder = testhome::makeTempDir("render");
    scene = folder + "/scene.c4d";
    testhome::writeFile(scene, "scene");
  }
  // Unregisters the host while it still exists. The fixture frees it only after TearDown, so the
  // registered raw pointer does not outlive it.
  void TearDown() override { PlatformUtilities::setHostContext(nullptr); }

  // Renders the item through a controller of the description and waits for
  // its end.
  void render(TarkuExternalRenderController* c, TarkuExternalQuevaneItem* item, Listener* l) {
    // The order matters: the reset ends whatever the controller was still rendering, and only then
    // do the new item and listener go in. Item and listener are plain pointers and must live until
    // the end has been reported. A failed ASSERT here leaves just this helper; the calling test
    // goes on.
    c->reset();
    c->setRenderItem(item);
    c->addListener(l);
    c->addListener(l);  // kept once
    c->startRender();
    ASSERT_TRUE(l->waitForEnd());
  }
  // The paths are quoted so that a space in the temporary folder does not split them. The extra
  // switches come last: args("--quiet", 1, 10) ends in "-frame 1 10 --quiet". The out folder is
  // not made here, so a test that wants the images creates it first.
  std::string args(const std::string& extra, int first, int last) {
    return "-nogui -render \"" + scene + "\" -oimage \"" + folder + "/out/frame.png\" -frame " +
           std::to_string(first) + " " + std::to_string(last) + " " + extra;
  }

  std::unique_ptr<TestHostContext> host;
  std::string folder;
  std::string scene;
};

TEST_F(RenderProcessTest, ItemReadsItsRecords) {
  auto item = makeItem("-a \"b c\"", 4, 9);
  EXPECT_EQ(item->m_status, "QueuedExternalRender");
  EXPECT_EQ(item->m_startFrame, 4);
  EXPECT_EQ(item->m_endFrame, 9);
  EXPECT_EQ(item->m_queuePosition, 3);
  EXPECT_EQ(item->getProjectType(), "cinema4d");
  EXPECT_STREQ(item->getCmdLineArguments(), "-a \"b c\"");
  std::string value;
  // The lookup returns 1 for a key it finds and 0 for an unknown or null key. The value comes from
  // the KeyValuePair record, which was added before the "shadowed" one.
  EXPECT_EQ(item->getStringForKey("ProjectTypeER", value), 1);
  EXPECT_EQ(value, "cinema4d");  // the first record of a key wins
  EXPECT_EQ(item->getStringForKey("missing", value), 0);
  EXPECT_EQ(item->getStringForKey(nullptr, value), 0);
  auto noRange = makeItem("", -1, -1);
  EXPECT_EQ(noRange->m_startFrame, -1);
  EXPECT_EQ(noRange->m_endFrame, -1);
}

// Goes through the start by hand instead of calling render(), because it has to look at the
// running child between the start and the end.
TEST_F(RenderProcessTest, SuccessfulRenderAtReducedPriority) {
  mkdir((folder + "/out").c_str(), 0755);
  TarkuExternalRenderController c(writeCinemaDescription(folder, kCinema4D, nullptr).c_str());
  ASSERT_TRUE(c.isValid());
  // Has to be set before the start, as the child lowers its priority right after the fork. Level 1
  // is expected to give a nice value of 2.
  host->setConfigValue("ambrel.performance.level", "1");
  // The delay keeps the renderer alive long enough for the loop below to see its nice value.
  auto item = makeItem(args("--delay-ms 300", 1, 3), 1, 3);
  Listener l;
  c.reset();
  c.setRenderItem(item.get());
  c.addListener(&l);
  c.startRender();
  // The child runs niced while it renders (it sets its own value right
  // after the fork, so the first looks may still see the host's).
  int nice = 100;
  // Looks up to 6000 times, 5 ms apart, so for about 30 seconds at most. The initial 100 lies
  // outside the range of nice values and cannot be taken for a real reading.
  for (int i = 0; i < 6000 && nice != 2; ++i) {
    const int pid = c.getProcessId();
    // The start can return before there is a child, so a process id that is not positive is
    // skipped and asked for again.
    if (pid > 0) nice = MacGetProcessNice(pid);
    if (nice != 2) usleep(5000);
  }
  EXPECT_EQ(nice, 2);
  ASSERT_TRUE(l.waitForEnd());
  // The listeners are dropped right after the end was reported; the stop
  // waits until the output reader is done.
  c.stopRender();
  // Taken only after the stop. The stop waits for the output reader, and a callback blocked on
  // this mutex could keep that reader from finishing.
  std::lock_guard<std::mutex> lock(l.m);
  EXPECT_EQ(l.starts, 1);
  EXPECT_EQ(l.ends, std::vector<bool>{true});
  const std::vector<std::tuple<int, int, int>> frames = {{1, 1, 3}, {1, 2, 3}, {1, 3, 3}};
  EXPECT_EQ(l.updates, frames);
  ASSERT_EQ(host->popups.size(), 1u);
  EXPECT_EQ(host->popups[0].kind, 7);
  EXPECT_EQ(host->popups[0].text, "External Render completed\n");
  // The renderer puts the frame number, in four digits, before the extension of the -oimage path:
  // frame.png becomes frame0001.png for frame 1.
  for (const char* f : {"frame0001.png", "frame0002.png", "frame0003.png"})
    EXPECT_FALSE(testhome::readFile(folder + "/out/" + f).empty()) << f;
  EXPECT_EQ(c.listenerCount(), 0u);
}

// One render of frames 1 to 10. The extra switches go to the renderer, the stream into its
// description, and frames is the number of status updates expected, so 10 means that each frame
// was reported.
struct FailureCase {
  const char* name;
  const char* extra;
  const char* stream;
  bool success;
  int frames;
  const char* popup;  // null: no notice
};

// Success hangs on the completion line, not on the frames: without that line all ten frames are
// reported and the render still fails, with no notice. With an error at frame 5, five updates
// arrive first, so that frame was announced before the error. A description without a stream
// attribute reads standard output, so a renderer that writes only to standard error seems silent.
TEST_F(RenderProcessTest, FailuresAndOutputKinds) {
  mkdir((folder + "/out").c_str(), 0755);
  const std::vector<FailureCase> cases = {
      {"error at frame 5", "--error-at 5", nullptr, false, 5,
       "Error rendering External Render File\nrendering failed at frame 5"},
      {"no completion line", "--no-completion", nullptr, false, 10, nullptr},
      {"prints nothing", "--quiet", nullptr, false, 0, nullptr},
      {"over-long lines come in pieces", "--long-line 5000", nullptr, true, 10, "External Render completed\n"},
      {"standard error only, read as the description says", "--stderr", "stderr", true, 10,
       "External Render completed\n"},
      {"standard error only, description reads standard output", "--stderr", nullptr, false, 0, nullptr},
  };
  for (const FailureCase& fc : cases) {
    SCOPED_TRACE(fc.name);
    // The host is shared by all cases of this test, so the notices of the previous case have to go
    // before this one is counted.
    host->popups.clear();
    // The stream is part of the description, so each case writes the file anew and reads it with a
    // controller of its own.
    TarkuExternalRenderController c(writeCinemaDescription(folder, kCinema4D, fc.stream).c_str());
    ASSERT_TRUE(c.isValid());
    auto item = makeItem(args(fc.extra, 1, 10), 1, 10);
    Listener l;
    render(&c, item.get(), &l);
    // The reader reports the end of the output after the completion; the
    // listener has heard exactly one end.
    c.stopRender();
    std::lock_guard<std::mutex> lock(l.m);
    EXPECT_EQ(l.ends, std::vector<bool>{fc.success});
    EXPECT_EQ(int(l.updates.size()), fc.frames);
    if (fc.popup) {
      ASSERT_EQ(host->popups.size(), 1u);
      EXPECT_EQ(host->popups[0].text, fc.popup);
    } else {
      EXPECT_TRUE(host->popups.empty());
    }
  }
}

TEST_F(RenderProcessTest, EveryRenderStartsFromTheInitialState) {
  // "Loading scene" leads from "wait" to "render"; in "render" it is an
  // error, so a render read from where the previous one left the machine
  // would fail.
  const std::string d = folder + "/states.xml";
  // The state "wait" has no frame or completion matcher. Two updates and a successful end
  // therefore show that the run passed through the transition, and did so on the second run too.
  testhome::writeFile(d, "<renderer name=\"cinema4d\"><executable>" + kCinema4D + "</executable>"
                         "<state name=\"wait\" default=\"1\"><transition to=\"render\">"
                         "<stringmatch>^Loading scene</stringmatch></transition></state>"
                         "<state name=\"render\">"
                         "<framerender><extraction>^Rendering frame ([0-9]+)</extraction></framerender>"
                         "<error><extraction>^(Loading scene)</extraction></error>"
                         "<completion><stringmatch>^Rendering successful</stringmatch></completion></state>"
                         "</renderer>");
  mkdir((folder + "/out").c_str(), 0755);
  TarkuExternalRenderController c(d.c_str());
  ASSERT_TRUE(c.isValid());
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto item = makeItem(args("", 1, 2), 1, 2);
    Listener l;
    render(&c, item.get(), &l);
    std::lock_guard<std::mutex> lock(l.m);
    EXPECT_EQ(l.ends, std::vector<bool>{true});
    EXPECT_EQ(l.updates.size(), 2u);
  }
  // A reset while a render runs ends it without telling its listener, and
  // the next render on the same controller is heard from start to end.
  auto endless = makeItem(args("--delay-ms 600000", 1, 2), 1, 2);
  Listener first;
  c.reset();
  c.setRenderItem(endless.get());
  c.addListener(&first);
  c.startRender();
  auto item = makeItem(args("", 1, 2), 1, 2);
  Listener second;
  // The reset inside render() is what ends the endless render. Its item and its listener are still
  // in scope here, as they must be while that render is wound up.
  render(&c, item.get(), &second);
  std::lock_guard<std::mutex> lock(second.m);
  EXPECT_EQ(second.ends, std::vector<bool>{true});
  std::lock_guard<std::mutex> lock1(first.m);
  EXPECT_TRUE(first.ends.empty());
}

// The renderer is a shell script that checks its own descriptors and prints an error line for each
// of the host's that it finds open. One such line would turn the successful end into a failure.
TEST_F(RenderProcessTest, NoDescriptorOfTheHostReachesTheRenderer) {
  // Descriptors the host holds open without close-on-exec.
  const int file = open("/dev/null", O_RDONLY);
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // Numbers 0 to 2 are the standard streams, which the child has anyway. As open hands out the
  // lowest free number, a file at 3 or above means the pipe ends opened after it are above 2 as
  // well.
  ASSERT_GE(file, 3);
  const std::string program = folder + "/fdcheck";
  std::string script = "#!/bin/sh\n";
  // $$ is the shell's own process id, so /proc/$$/fd/N exists only if descriptor N came through to
  // the script.
  for (int fd : {file, fds[0], fds[1]})
    script += "[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo \"Error: descriptor " + std::to_string(fd) +
              " is open\"\n";
  // Printed last, so an error line for an open descriptor is read before the completion line.
  script += "echo done\n";
  testhome::writeFile(program, script);
  // The script is started as a program, which needs the execute permission.
  chmod(program.c_str(), 0755);
  const std::string d = folder + "/fd.xml";
  testhome::writeFile(d, "<renderer name=\"fd\"><executable>" + program + "</executable><state name=\"s\">"
                         "<error><extraction>^Error: (.*)</extraction></error>"
                         "<completion><stringmatch>^done</stringmatch></completion></state></renderer>");
  TarkuExternalRenderController c(d.c_str());
  ASSERT_TRUE(c.isValid());
  auto item = makeItem("", 1, 1);
  Listener l;
  render(&c, item.get(), &l);
  c.stopRender();
  std::lock_guard<std::mutex> lock(l.m);
  EXPECT_EQ(l.ends, std::vector<bool>{true});
  // Tells which descriptor leaked, as an error notice would carry the text the script printed.
  // With no notices the loop checks nothing; the end above is what decides.
  for (const auto& p : host->popups) EXPECT_EQ(p.text, "External Render completed\n");
  close(file);
  close(fds[0]);
  close(fds[1]);
}

// The child ignores SIGTERM and would wait ten minutes, so it can be gone after the stop only if
// the stop goes further than that signal.
TEST_F(RenderProcessTest, StopEndsARendererThatIgnoresSigterm) {
  TarkuExternalRenderController c(writeCinemaDescription(folder, kCinema4D, nullptr).c_str());
  mkdir((folder + "/out").c_str(), 0755);
  auto item = makeItem(args("--ignore-sigterm --delay-ms 600000", 1, 10), 1, 10);
  Listener l;
  c.reset();
  c.setRenderItem(item.get());
  c.addListener(&l);
  c.startRender();
  int pid = -1;
  for (int i = 0; i < 6000 && pid <= 0; ++i) {
    pid = c.getProcessId();
    if (pid <= 0) usleep(5000);
  }
  ASSERT_GT(pid, 0);
  // The renderer runs and ignores SIGTERM before it is stopped.
  auto ignoresTerm = [pid] {
    const std::string status = testhome::readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("SigIgn:\t");
    if (at == std::string::npos) return false;
    // SigIgn is a hexadecimal mask that starts 8 characters after the label begins, behind the
    // colon and tab. Signal n is bit n - 1: SIGTERM is 15, so bit 14, and a mask of 4000 means it
    // is ignored.
    const unsigned long long mask = strtoull(status.c_str() + at + 8, nullptr, 16);
    return (mask & (1ull << (SIGTERM - 1))) != 0;
  };
  bool ignoring = false;
  for (int i = 0; i < 6000 && !(ignoring = ignoresTerm()); ++i) usleep(5000);
  // Without this check the stop could reach the child before it had set up its signal handling.
  // SIGTERM alone would then end it, and the test would show nothing about a stubborn renderer.
  ASSERT_TRUE(ignoring);
  c.stopRender();
  // The stop returns once the child is gone and the listener was told.
  EXPECT_FALSE(MacProcessExists(pid));
  std::lock_guard<std::mutex> lock(l.m);
  // A stop counts as a failed end for the listener, but the user gets no notice of it.
  EXPECT_EQ(l.ends, std::vector<bool>{false});
  EXPECT_TRUE(host->popups.empty());
}

TEST_F(RenderProcessTest, MissingProgramAndNoRenderer) {
  // No usable executable: a failed end, no start.
  TarkuExternalRenderController none(writeCinemaDescription(folder, folder + "/no/such/Cinema4D", nullptr).c_str());
  // A description is valid even if its program does not exist. The missing program comes out when
  // a render starts.
  ASSERT_TRUE(none.isValid());
  auto item = makeItem("", 1, 2);
  {
    Listener l;
    // Although no process runs, the listener still hears an end; otherwise this call would wait
    // the full 90 seconds and fail.
    render(&none, item.get(), &l);
    std::lock_guard<std::mutex> lock(l.m);
    EXPECT_EQ(l.ends, std::vector<bool>{false});
    EXPECT_EQ(l.starts, 0);
    ASSERT_EQ(host->popups.size(), 1u);
    EXPECT_EQ(host->popups[0].kind, 0);
    EXPECT_EQ(host->popups[0].text,
              "Error rendering External Render File\nCan not find any application to render this item.");
  }
  // The program goes missing after the description was read.
  host->popups.clear();
  const std::string program = folder + "/Gone";
  // The program has to exist and be executable while the description is read, and is removed
  // afterwards. That leads to a different notice from the one for a program that was missing from
  // the beginning.
  testhome::writeFile(program, "#!/bin/sh\nexit 0\n");
  chmod(program.c_str(), 0755);
  TarkuExternalRenderController c(writeCinemaDescription(folder, program, nullptr).c_str());
  ASSERT_TRUE(c.isValid());
  unlink(program.c_str());
  {
    Listener l;
    render(&c, item.get(), &l);
    std::lock_guard<std::mutex> lock(l.m);
    EXPECT_EQ(l.ends, std::vector<bool>{false});
  }
  ASSERT_EQ(host->popups.size(), 1u);
  EXPECT_EQ(host->popups[0].kind, 0);
  EXPECT_EQ(host->popups[0].text, "Error rendering External Render File\n3D Render app. not found.");

  // A command line that does not fit is never cut: the item fails.
  host->popups.clear();
  {
    TarkuExternalRenderController fits(writeCinemaDescription(folder, kCinema4D, nullptr).c_str());
    // 1024 characters are already too many. The item is turned down before any start is reported.
    auto longItem = makeItem(std::string(1024, 'a'), 1, 2);
    Listener l;
    render(&fits, longItem.get(), &l);
    std::lock_guard<std::mutex> lock(l.m);
    EXPECT_EQ(l.ends, std::vector<bool>{false});
    EXPECT_EQ(l.starts, 0);
    ASSERT_EQ(host->popups.size(), 1u);
    EXPECT_EQ(host->popups[0].text, "Error rendering External Render File\nThe command line of this item is too long.");
  }

  // The factory's choice: exact renderer name, first controller wins.
  TarkuExternalRenderController second(writeCinemaDescription(folder, kCinema4D, nullptr).c_str());
  std::vector<TarkuExternalRenderController*> list;
  EXPECT_EQ(TarkuExternalRenderFactory::findRenderer(list, "cinema4d"), nullptr);
  list = {&c, &second};
  // Both controllers carry the name "cinema4d", so the order of the list decides and c is
  // returned. The cast brings the pointer to the base type the factory returns, so that the two
  // can be compared.
  EXPECT_EQ(TarkuExternalRenderFactory::findRenderer(list, "cinema4d"), static_cast<TarkuExternalRenderer*>(&c));
  EXPECT_EQ(TarkuExternalRenderFactory::findRenderer(list, "Cinema4D"), nullptr);
  EXPECT_EQ(TarkuExternalRenderFactory::findRenderer(list, nullptr), nullptr);
}

TEST_F(RenderProcessTest, AdapterProgramLivesBesideThePlugin) {
  const std::string d = folder + "/lw.xml";
  // The adapter attribute changes what is started: the path comes from the adapter's name and the
  // plug-in's folder, not from the text of the element.
  testhome::writeFile(d, "<renderer name=\"lightwave\"><extension>lws</extension>"
                         "<executable adapter=\"scenerelay\">" + kCinema4D + "</executable></renderer>");
  TarkuExternalRenderController c(d.c_str());
  ASSERT_TRUE(c.isValid());
  char hfs[1024];
  ASSERT_TRUE(PlatformUtilities::PosixToCFM("/opt/host/Plug-ins/AmbrelPro.plugin", hfs, sizeof hfs));
  // Set after the controller was built and still effective, so programPath() works the path out
  // when it is asked. The last part of the plug-in's path is replaced by "adapters" and the
  // adapter's name.
  TarkuExternalRenderController::setPluginPath(hfs);
  EXPECT_EQ(c.programPath(), "/opt/host/Plug-ins/adapters/scenerelay");
  // The plug-in path is shared by all controllers, so it is cleared to keep it out of other tests.
  TarkuExternalRenderController::setPluginPath(nullptr);
}

// A renderer whose description has a refused pattern still renders, and
// the user reads which pattern, where and why, in a notice and the event
// history, when it starts: here the frame pattern, so no progress comes.
// A description its patterns refuse whole is kept by the scan, taken for
// its name only when no description that was read has it, and fails its
// item with a notice and an error row that name it with the reason.
TEST_F(RenderProcessTest, RefusedPatternsAndDescriptionsAreToldWhenTheirRendererRuns) {
  mkdir((folder + "/out").c_str(), 0755);
  const std::string d = folder + "/cinema4d.xml";
  testhome::writeFile(d, "<renderer name=\"cinema4d\"><executable>" + kCinema4D + "</executable>"
                         "<state name=\"render\">"
                         "<framerender><extraction>^Rendering (frame) ([0-9]+)\\1</extraction></framerender>"
                         "<error><extraction>^Error: (.{1,255})</extraction></error>"
                         "<completion><stringmatch>^Rendering successful</stringmatch></completion></state>"
                         "</renderer>");
  TarkuExternalRenderController c(d.c_str());
  ASSERT_TRUE(c.isValid());
  auto item = makeItem(args("", 1, 3), 1, 3);
  Listener l;
  render(&c, item.get(), &l);
  c.stopRender();
  // The same text is expected in the notice and in the history row. It holds the file's path, so
  // it is put together here from d.
  const std::string told = "Renderer description \"cinema4d\" (" + d +
                           "):\nthe pattern \"^Rendering (frame) ([0-9]+)\\1\" (<extraction> of <framerender> in "
                           "state \"render\") is refused: it holds the back-reference \"\\1\", which no matcher "
                           "bounded in time can follow.\nThey match nothing in this render.";
  {
    std::lock_guard<std::mutex> lock(l.m);
    EXPECT_EQ(l.ends, std::vector<bool>{true});
    EXPECT_TRUE(l.updates.empty());
  }
  // The refusal is told at the start and the completion at the end, which fixes the order of the
  // two notices.
  ASSERT_EQ(host->popups.size(), 2u);
  EXPECT_EQ(host->popups[0].kind, 1);
  EXPECT_EQ(host->popups[0].text, told);
  EXPECT_EQ(host->popups[1].text, "External Render completed\n");
  ASSERT_EQ(host->rows.size(), 1u);
  EXPECT_EQ(host->rows[0].kind, 2);
  EXPECT_EQ(host->rows[0].title, "External Render: renderer description patterns refused");
  EXPECT_EQ(host->rows[0].text, told);

  // Refused whole, beside one that is read under the same name.
  const std::string dir = testhome::makeTempDir("Renderers");
  // The two patterns differ only in their last letter. Both belong to one state, so a console line
  // meets both, and it is their cost taken together, 1200 against a limit of 1100, that gets the
  // description refused.
  testhome::writeFile(dir + "/costly.xml", "<renderer name=\"costly\"><executable>" + kCinema4D +
                                               "</executable><state name=\"s\"><error>"
                                               "<stringmatch>([ab]?){0,119}c</stringmatch>"
                                               "<stringmatch>([ab]?){0,119}d</stringmatch></error></state></renderer>");
  std::vector<TarkuExternalRenderController*> list;
  scanExternalRenderControllers(dir, &list);
  ASSERT_EQ(list.size(), 1u);
  TarkuExternalRenderController* refused = list[0];
  EXPECT_FALSE(refused->isValid());
  EXPECT_STREQ(refused->getRendererName(), "costly");
  const std::string why = "Renderer description \"costly\" (" + dir +
                          "/costly.xml) is refused: the patterns one console line meets (those of state \"s\") "
                          "cost it 1200 instructions, more than the 1100 a line may take.";
  EXPECT_EQ(refused->descriptionRefusal().text, why);
  testhome::writeFile(folder + "/costly.xml",
                      "<renderer name=\"costly\"><executable>" + kCinema4D + "</executable></renderer>");
  TarkuExternalRenderController read((folder + "/costly.xml").c_str());
  ASSERT_TRUE(read.isValid());
  // The refused controller comes first in the list and still loses: a description that could be
  // read goes before the order of the list.
  EXPECT_EQ(TarkuExternalRenderFactory::findRenderer({refused, &read}, "costly"),
            static_cast<TarkuExternalRenderer*>(&read));
  TarkuExternalRenderer* found = TarkuExternalRenderFactory::findRenderer(list, "costly");
  ASSERT_EQ(found, static_cast<TarkuExternalRenderer*>(refused));
  host->popups.clear();
  host->rows.clear();
  Listener failed;
  render(refused, item.get(), &failed);
  {
    std::lock_guard<std::mutex> lock(failed.m);
    EXPECT_EQ(failed.ends, std::vector<bool>{false});
    EXPECT_EQ(failed.starts, 0);
  }
  // No process was started at all. The refused controller goes straight to the failed end, with
  // the reason in the notice and, without the notice's first line, in the history row.
  EXPECT_EQ(refused->getProcessId(), -1);
  ASSERT_EQ(host->popups.size(), 1u);
  EXPECT_EQ(host->popups[0].kind, 0);
  EXPECT_EQ(host->popups[0].text, "Error rendering External Render File\n" + why);
  ASSERT_EQ(host->rows.size(), 1u);
  EXPECT_EQ(host->rows[0].kind, 1);
  EXPECT_EQ(host->rows[0].title, "External Render refused");
  EXPECT_EQ(host->rows[0].text, why);
  // The scan hands over controllers that the caller has to delete. The controller named read is a
  // local object and is not in this list.
  for (auto* controller : list) delete controller;
}

// Refused patterns past what a notice holds (1023 bytes): the notice names
// those that fit, cut each to 300 bytes, and counts the others; the
// history row names them all, whole.
TEST_F(RenderProcessTest, ANoticeOfManyRefusedPatternsCountsThoseItCannotHold) {
  mkdir((folder + "/out").c_str(), 0755);
  std::string matchers;
  std::vector<std::string> patterns;
  for (int i = 0; i < 8; ++i) {
    // Each pattern is 404 bytes long: 400 letters, two brackets and the back-reference. Each has
    // its own letter, from a to h, so the notice shows which ones it names.
    patterns.push_back("(" + std::string(400, char('a' + i)) + ")\\1");
    matchers += "<stringmatch>" + patterns.back() + "</stringmatch>";
  }
  const std::string d = folder + "/many.xml";
  testhome::writeFile(d, "<renderer name=\"cinema4d\"><executable>" + kCinema4D + "</executable>"
                         "<state name=\"render\"><error>" + matchers + "</error>"
                         "<completion><stringmatch>^Rendering successful</stringmatch></completion></state>"
                         "</renderer>");
  TarkuExternalRenderController c(d.c_str());
  ASSERT_TRUE(c.isValid());
  auto item = makeItem(args("", 1, 1), 1, 1);
  Listener l;
  render(&c, item.get(), &l);
  c.stopRender();
  ASSERT_EQ(host->popups.size(), 2u);
  const std::string notice = host->popups[0].text;
  EXPECT_LE(notice.size(), 1023u);
  // The words before the letters, up to and including the opening bracket, take 14 bytes. A line
  // cut to 300 bytes therefore keeps 286 letters, and the dots follow.
  EXPECT_EQ(0u, notice.find("Renderer description \"cinema4d\" (" + d + "):\nthe pattern \"(" +
                            std::string(300 - 14, 'a') + "...\nthe pattern \"(" + std::string(300 - 14, 'b') +
                            "...\n"))
      << notice;
  // With its dots and line break a cut line takes 304 bytes. Three would make 912, and the text
  // around them would push the notice past 1023 bytes. So two patterns are named and 8 - 2 = 6 are
  // counted.
  EXPECT_NE(notice.find("...\n... and 6 more, named in the event history.\nThey match nothing in this render."),
            std::string::npos)
      << notice;
  ASSERT_EQ(host->rows.size(), 1u);
  for (const std::string& p : patterns)
    EXPECT_NE(host->rows[0].text.find("the pattern \"" + p + "\" (<stringmatch> of <error> in state \"render\") is "
                                      "refused: it holds the back-reference"),
              std::string::npos);
}

TEST_F(RenderProcessTest, ControllerScanOfTheRenderersFolder) {
  const std::string dir = testhome::makeTempDir("Renderers");
  writeCinemaDescription(dir, kCinema4D, nullptr);
  testhome::writeFile(dir + "/OVERRIDES.xml", "<overrides version=\"1.0\"/>");
  testhome::writeFile(dir + "/upper.XML", "<renderer name=\"u\"><executable>/bin/sh</executable></renderer>");
  testhome::writeFile(dir + "/x.xml", "<renderer name=\"x\"><executable>/bin/sh</executable></renderer>");
  // Broken off before any name, so the scan drops it, unlike a well-formed description that is
  // refused for its patterns and stays in the list.
  testhome::writeFile(dir + "/bad.xml", "<renderer");
  mkdir((dir + "/sub.xml").c_str(), 0755);
  std::vector<TarkuExternalRenderController*> list;
  scanExternalRenderControllers(dir, &list);
  std::vector<std::string> names;
  for (auto* c : list) names.push_back(c->getRendererName());
  // The order in which a folder lists its files is not fixed, so the names are sorted before they
  // are compared.
  std::sort(names.begin(), names.end());
  // Left out are the overrides file, the name ending in .XML in capitals, the broken file and the
  // folder called sub.xml.
  EXPECT_EQ(names, (std::vector<std::string>{"cinema4d", "x"}));
  // A folder that does not exist adds nothing, and what an earlier scan put in the list stays
  // there.
  scanExternalRenderControllers(dir + "/missing", &list);
  EXPECT_EQ(list.size(), 2u);
  for (auto* c : list) delete c;
}

}  // namespace

namespace {

// An item as the Cinema 4D renderer reads it: scene, output and range.
std::unique_ptr<TarkuExternalQuevaneItem> makeC4DItem(const std::string& scene, const std::string& output, int start,
                                                      int end) {
  // There is no CmdLineArgs record here: the renderer under test builds its command line itself
  // from the scene, the output and the range.
  TarkuPISSRenderQueueItem stored;
  stored.Add("DynamicKVP", "Status", "QueuedExternalRender");
  stored.Add("KeyValuePair", "StartFrameVal", start);
  stored.Add("KeyValuePair", "EndFrameVal", end);
  stored.Add("KeyValuePair", "ProjectTypeER", "cinema4d");
  stored.Add("KeyValuePair", "OriginalProjectPath", scene.c_str());
  stored.Add("KeyValuePair", "OutputER", output.c_str());
  return std::unique_ptr<TarkuExternalQuevaneItem>(new TarkuExternalQuevaneItem(&stored, 0));
}

TEST_F(RenderProcessTest, Cinema4DRendererRendersTheItemWithItsFixedCommandLine) {
  mkdir((folder + "/out").c_str(), 0755);
  const std::string output = folder + "/out/c4d.png";
  auto item = makeC4DItem(scene, output, 2, 4);
  TarkuExternalRenderC4D renderer(kCinema4D.c_str());
  EXPECT_EQ(kCinema4D, renderer.program());
  renderer.reset();
  renderer.setRenderItem(item.get());
  std::string line;
  // The command line can be asked for as soon as the item is set, before anything is started.
  ASSERT_TRUE(renderer.commandLine(&line));
  EXPECT_EQ("-nogui -render \"" + scene + "\" -frame 2 4 -oimage \"" + output + "\"", line);
  Listener l;
  renderer.addListener(&l);
  renderer.startRender();
  ASSERT_TRUE(l.waitForEnd());
  renderer.stopRender();
  {
    std::lock_guard<std::mutex> lock(l.m);
    EXPECT_EQ(l.starts, 1);
    EXPECT_EQ(l.ends, std::vector<bool>{true});
    const std::vector<std::tuple<int, int, int>> frames = {{2, 2, 4}, {2, 3, 4}, {2, 4, 4}};
    EXPECT_EQ(l.updates, frames);
  }
  for (const char* f : {"c4d0002.png", "c4d0003.png", "c4d0004.png"})
    EXPECT_FALSE(testhome::readFile(folder + "/out/" + f).empty()) << f;
  EXPECT_EQ(renderer.listenerCount(), 0u);

  // A path with a double quote would end its field: nothing is started,
  // the listener hears a failed end. The default program is the store's.
  auto quoted = makeC4DItem(folder + "/a\" -x \"b.c4d", output, 1, 1);
  renderer.reset();
  renderer.setRenderItem(quoted.get());
  EXPECT_FALSE(renderer.commandLine(&line));
  Listener refused;
  renderer.addListener(&refused);
  renderer.startRender();
  ASSERT_TRUE(refused.waitForEnd());
  EXPECT_EQ(refused.starts, 0);
  EXPECT_EQ(refused.ends, std::vector<bool>{false});
  // The configuration has to be set up before the renderer below is created without a program,
  // since it then takes its program from there.
  TarkuPISSConfig::initializePISSConfig();
  EXPECT_NE(std::string::npos, TarkuExternalRenderC4D().program().find("CINEMA 4D"));
}

// Records the process notices it is given (and owns them).
class ProcessNotices : public VexoEventListener {
 public:
  void notify(VexoIPCEvent* e) override {
    std::lock_guard<std::mutex> lock(m);
    seen.emplace_back(e->eventType, e->backgroundInstanceNumber);
    // The two numbers are copied before the event is deleted. As each call deletes what it gets, a
    // listener that is registered twice needs a separate event for each call.
    delete e;
    cv.notify_all();
  }
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(90), [&] { return seen.size() >= count; });
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<int, int>> seen;
};

// Ignores both the output and the end. The notices under test go to the event listeners, not to
// this handler.
class EndOnly : public TarkuExternalRenderProcessFeedbackHandler {
 public:
  void onExternalRenderFeedback(char*) override {}
  void onExternalProcessEnded(bool, const char*) override {}
};

TEST(RenderProcessListeners, StartAndDeathNoticesReachEveryRegisteredListener) {
  ProcessNotices starting, death, removed;
  EndOnly handler;
  const std::string folder = testhome::makeTempDir("notices");
  ASSERT_TRUE(testhome::writeFile(folder + "/scene.c4d", "scene"));
  // Created after the listeners and the handler it is given, and so destroyed before them.
  TarkuExternalRenderProcess process(0);
  // A renderer that waits long after its frame, until it is stopped.
  const std::string args = "-nogui -render \"" + folder + "/scene.c4d\" -oimage \"" + folder +
                           "/f.png\" -frame 1 1 --delay-ms 600000";
  // The 7 is the instance number, which comes back as the second value of each notice recorded
  // below.
  process.defineBackGroundProcess(kCinema4D.c_str(), args.c_str(), 7, true);
  process.setFeedbackHandler(&handler);
  process.addProcessStartingListener(&starting);
  process.addProcessDeathListener(&death);
  // Unlike a render controller, which keeps a listener once, the process calls a listener as often
  // as it was registered, hence the two death notices below.
  process.addProcessDeathListener(&death);  // called twice
  process.addProcessDeathListener(&removed);
  process.addProcessStartingListener(&removed);
  EXPECT_TRUE(process.removeProcessDeathListener(&removed));
  EXPECT_TRUE(process.removeProcessStartingListener(&removed));
  // Removing a listener that is no longer registered reports false and does no more.
  EXPECT_FALSE(process.removeProcessStartingListener(&removed));
  process.runBackGroundProcess();
  ASSERT_TRUE(starting.waitFor(1));
  EXPECT_TRUE(death.seen.empty());
  // A stop that asks for it tells the death listeners.
  process.stopBackGroundProcess(true);
  // Waits for both notices, as one would be there even if the second registration had been
  // ignored.
  ASSERT_TRUE(death.waitFor(2));
  std::lock_guard<std::mutex> lock(death.m);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{kVexoProcessStartingEvent, 7}}), starting.seen);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{kVexoProcessDeathEvent, 7}, {kVexoProcessDeathEvent, 7}}), death.seen);
  EXPECT_TRUE(removed.seen.empty());
}

}  // namespace
