// Quevane's Render pressed while a background instance cannot be started
// because its program is gone, in real processes: the user's host runs
// from a private copy of the staged host folder, whose background program
// (a link to the host) the test takes away and puts back. The wait is told
// in the status icon's tooltip and a notice, naming the instance and the
// program; a program put back that may not be run is told as not
// executable and not started; once the program is back the plug-in starts
// the instance again and the Render starts. Each moment is shown by the log, never by time.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "HostHarness.h"
#include "TestComphost.h"
#include "TestFiles.h"

namespace {

using namespace pluginhost;

const std::string kQuevane = "Ambrel Pro - Quevane";
const std::string kStarted = "Vexo_ForegroundPlugin::tarkuQuevane()";
const std::string kMissing = "Quevane's Render waits: background instance 1 cannot be started, as its program";
const std::string kNotExecutable = "is not executable. It is started again once the program can be run.";
const std::string kBack = "The program of background instance 1 is back: the instance is started again.";

class QuevaneWaitsForAProgram : public HostSession {
 protected:
  void SetUp() override {
    HostSession::SetUp();
    writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}});
    // The private host folder: the host program copied (the plug-in finds
    // the background program beside the running host), the plug-ins and
    // the background program linked.
    const std::string app = work + "/Host.app/Contents";
    for (const std::string& d : {work + "/Host.app", app, app + "/MacOS", app + "/aerendercore.app",
                                 app + "/aerendercore.app/Contents", app + "/aerendercore.app/Contents/MacOS"})
      ASSERT_EQ(0, mkdir(d.c_str(), 0755)) << d;
    program = app + "/MacOS/comphost";
    ASSERT_TRUE(testhome::writeFile(program, testhome::readFile(kHost)));
    ASSERT_EQ(0, chmod(program.c_str(), 0755));
    ASSERT_EQ(0, symlink((kStage + "/Host.app/Contents/Plug-ins").c_str(), (app + "/Plug-ins").c_str()));
    background = app + "/aerendercore.app/Contents/MacOS/After Effects";
    ASSERT_EQ(0, symlink("../../../MacOS/comphost", background.c_str()));
    ASSERT_EQ(0, symlink("../../../MacOS/comphost", (app + "/aerendercore.app/Contents/MacOS/aerendercore").c_str()));
  }
  std::string since(size_t from) const {
    const std::string log = fgLog();
    return from < log.size() ? log.substr(from) : "";
  }
  std::string program, background;
};

TEST_F(QuevaneWaitsForAProgram, TheWaitIsToldAndTheInstanceStartsOnceItsProgramIsBack) {
  host.reset(new HostProcess({}, {}, program));
  run("wait-menu " + kQuevane + " enabled 90", 100);
  // The program goes, then instance 1 dies: its start again finds nothing
  // to run.
  ASSERT_EQ(0, unlink(background.c_str()));
  const pid_t victim = testhome::backgroundInstance(fgLog(), 1);
  ASSERT_GT(victim, 0) << fgLogTail();
  ASSERT_EQ(0, kill(victim, SIGKILL));
  ASSERT_TRUE(waitForLog("cannot execute file", 60)) << fgLogTail();

  const size_t pressed = fgLog().size();
  ASSERT_TRUE(drive("press=Render"));
  ASSERT_TRUE(waitUntil([&] { return recordCount(kMissing) >= 2; }, 120)) << testhome::readFile(record);
  // The tooltip and a notice say it.
  EXPECT_EQ(1u, recordCount("status-tooltip\ttooltip\t" + kMissing)) << testhome::readFile(record);
  EXPECT_EQ(1u, recordCount("notice\tpopup\t" + kMissing)) << testhome::readFile(record);
  EXPECT_NE(std::string::npos, history().find("Quevane&#39;s Render waits: background instance 1")) << history();
  EXPECT_EQ(std::string::npos, since(pressed).find(kStarted)) << since(pressed);

  // A file is back at the program's name, but may not be run: told as not
  // executable (the tooltip and a notice), and the instance is not started.
  ASSERT_TRUE(testhome::writeFile(background, "not a program"));
  ASSERT_EQ(0, chmod(background.c_str(), 0644));
  ASSERT_TRUE(waitUntil([&] { return recordCount(kNotExecutable) >= 2; }, 120)) << testhome::readFile(record);
  EXPECT_EQ(std::string::npos, since(pressed).find(kBack)) << since(pressed);
  EXPECT_EQ(std::string::npos, since(pressed).find(kStarted)) << since(pressed);
  ASSERT_EQ(0, unlink(background.c_str()));

  // The program is back: the instance is started again, and the Render
  // starts once it is Ready.
  ASSERT_EQ(0, symlink("../../../MacOS/comphost", background.c_str()));
  ASSERT_TRUE(waitForLog(kBack, 60)) << fgLogTail();
  ASSERT_TRUE(waitUntil([&] { return since(pressed).find(kStarted) != std::string::npos; }, 240)) << fgLogTail();
  // One tooltip for the program missing, one for it not executable.
  EXPECT_EQ(2u, recordCount("status-tooltip\ttooltip\t" + kMissing));
  quitAndCheckNothingLeft();
}

}  // namespace
