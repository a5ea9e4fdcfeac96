// The icon program with real pipes, as the plug-in starts it: its menu
// items chosen by script send their lines, its panels store the settings,
// the queue window's wake-up file is written, the sibling programs start
// once they are staged beside it, and the notices and the job-progress
// notice show on screen (read from the UI record and the snapshots).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "MacFolders.h"
#include "MacProcesses.h"
#include "Spawn.h"
#include "TestHome.h"
#include "TestProcess.h"
#include "VexoConfig.h"


namespace {

const std::string kStagedIcon =
    std::string(AMBREL_BUILD_DIR) + "/stage/Host.app/Contents/Plug-ins/AmbrelPro/AmbrelStatusIcon.app";

bool waitUntil(const std::function<bool()>& done, int seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (done()) return true;
    usleep(20000);
  }
  return done();
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class IconProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    work = testhome::makeTempDir("icon");
    plugins = work + "/Plug-ins";
    // The icon's bundle copied into a plug-in folder of the test's own, so
    // that the siblings beside it are the test's to stage.
    std::filesystem::create_directories(plugins);
    std::filesystem::copy(kStagedIcon, plugins + "/AmbrelStatusIcon.app", std::filesystem::copy_options::recursive);
    script = work + "/script.txt";
    record = work + "/record.txt";
    snapshots = work + "/snapshots";
    desktop = work + "/desktop.txt";
    mkdir(snapshots.c_str(), 0700);
    testhome::writeFile(script, "");
  }
  void TearDown() override {
    // AMBREL_KEEP_SNAPSHOTS=<folder> keeps the pictures for a look.
    if (const char* keep = getenv("AMBREL_KEEP_SNAPSHOTS"))
      std::filesystem::copy(snapshots, keep, std::filesystem::copy_options::recursive |
                                                 std::filesystem::copy_options::overwrite_existing);
    if (m_toIcon >= 0) close(m_toIcon);
    if (m_started) {
      m_icon.kill(SIGTERM);
      m_icon.wait(30000);
    }
    if (m_fromIcon >= 0) close(m_fromIcon);
  }

  // waiting: lines already in the pipe when the icon starts, as the plug-in
  // leaves them when the icon's start takes longer than the plug-in waits.
  void start(const std::vector<std::string>& fields, const std::string& waiting = "") {
    int in[2], out[2];
    ASSERT_EQ(0, pipe2(in, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    ASSERT_EQ(static_cast<ssize_t>(waiting.size()), write(in[1], waiting.data(), waiting.size()));
    std::vector<std::string> env = testhome::childEnvironment(
        {"QT_QPA_PLATFORM=offscreen", "AMBREL_UI_NO_TRAY=1", "AMBREL_UI_NO_ANIMATION=1",
         "AMBREL_UI_SCREEN=1280x800+24", "AMBREL_UI_SCRIPT=" + script, "AMBREL_UI_RECORD=" + record,
         "AMBREL_UI_SNAPSHOTS=" + snapshots, "AMBREL_UI_DESKTOP_LOG=" + desktop,
         "STATUSICON_TEST_OUT=" + work + "/started.txt", "http_proxy=", "HTTP_PROXY=", "VEXO_BKGRND_INSTANCE=0",
         "VEXO_FOREGRND_PID=" + std::to_string(getpid()), "VEXO_BKGRND_OUTPUT_FD=" + std::to_string(out[1]),
         "VEXO_BKGRND_INPUT_FD=" + std::to_string(in[0]), "VEXO_FOREGRND_OUTPUT_FD=" + std::to_string(in[1]),
         "VEXO_FOREGRND_INPUT_FD=" + std::to_string(out[0])},
        {"VEXO_"});
    ASSERT_TRUE(m_icon.start(program(), fields, &env, {in[0], out[1]}));
    m_started = true;
    close(in[0]);
    close(out[1]);
    m_toIcon = in[1];
    m_fromIcon = out[0];
    ASSERT_TRUE(waitUntil([&] { return iconLog().find("AmbrelStatusIcon application started") != std::string::npos; }, 60))
        << iconLog();
    ASSERT_TRUE(recorded("menu-check\tperformance\t", 60)) << readRecord();
  }
  std::string program() const { return plugins + "/AmbrelStatusIcon.app/Contents/MacOS/AmbrelStatusIcon"; }
  std::string iconLog() const {
    return testhome::readFile(MacFolderPath(kMacTemporaryFolder) + "/AmbrelPro-StatusIcon.log");
  }
  std::string readRecord() const { return testhome::readFile(record); }
  bool recorded(const std::string& text, int seconds) {
    return waitUntil([&] { return readRecord().find("AmbrelStatusIcon\t" + text) != std::string::npos; }, seconds);
  }
  void answer(const std::string& line) {
    ASSERT_TRUE(testhome::appendFile(script, line + "\n"));
  }
  void pick(const std::string& title) {
    answer("AmbrelStatusIcon | status-menu | pick=" + title);
    ASSERT_TRUE(recorded("status-menu\t" + title + "\t\tpicked", 60)) << readRecord();
  }
  void tell(const std::string& text) { ASSERT_TRUE(MacWriteAll(m_toIcon, text.data(), text.size())); }
  // The next line the icon writes to the plug-in.
  std::string line() {
    while (true) {
      const size_t nl = m_pending.find('\n');
      if (nl != std::string::npos) {
        std::string l = m_pending.substr(0, nl);
        m_pending.erase(0, nl + 1);
        return l;
      }
      pollfd p{m_fromIcon, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) return "<nothing within 60 s>";
      char buf[512];
      const ssize_t n = read(m_fromIcon, buf, sizeof buf);
      if (n <= 0) return "<end>";
      m_pending.append(buf, static_cast<size_t>(n));
    }
  }
  std::vector<std::string> fields(bool enabled) {
    return {"2", "0", "0", "138", enabled ? "1" : "0", "0", "0", "", "0",
            "file:///tmp/AmbrelEventHistory.html", "0", "0", "0", "0", "1", "1", "1", "1"};
  }

  std::string work, plugins, script, record, snapshots, desktop;
  Spawned m_icon;
  bool m_started = false;
  int m_toIcon = -1, m_fromIcon = -1;
  std::string m_pending;
};

TEST_F(IconProgram, MenuItemsSendTheirLinesAndThePanelsStoreTheirSettings) {
  start(fields(true));

  pick("Fast Render");
  EXPECT_EQ("FAST_RENDER", line());
  pick("Ambrel RAM Preview");
  EXPECT_EQ("PREVIEW_RAM", line());
  pick("Disable Status Popups");
  EXPECT_EQ("POPUPS_DISABLED", line());
  EXPECT_TRUE(recorded("menu-item\tpopups\tEnable Status Popups", 30)) << readRecord();

  // A level change: the warning, then the level and DISABLE; the plug-in's
  // answer makes the icon send ENABLE.
  answer("AmbrelStatusIcon | Performance Level | snapshot=performance-warning;press=Restart Instances");
  pick("Reduced Performance");
  EXPECT_EQ("PERF_LEVEL_REDUCED", line());
  EXPECT_EQ("DISABLE", line());
  tell("DISABLED\nPERF_LEVEL_AT_REDUCED\n");
  EXPECT_EQ("ENABLE", line());

  // The proxy panel refuses port 0 with its alert and sends the three lines
  // for 3128.
  answer("AmbrelStatusIcon | HTTP Proxy | check=1;set=host:proxy.local;set=port:0;press=OK");
  answer("AmbrelStatusIcon | You have entered an invalid proxy port. | press=Ok");
  answer("AmbrelStatusIcon | HTTP Proxy | set=port:3128;snapshot=proxy-panel;press=OK");
  pick("HTTP Proxy...");
  EXPECT_EQ("HTTP_PROXY_HOST=proxy.local", line());
  EXPECT_EQ("HTTP_PROXY_PORT=3128", line());
  EXPECT_EQ("HTTP_PROXY=1", line());
  EXPECT_NE(std::string::npos, readRecord().find("You have entered an invalid proxy port."));

  // The resources panel: 3 processors stored as 4; 1000 MB stepped up is
  // 1024. A text that is no number is refused with its alert first.
  answer("AmbrelStatusIcon | Resources | set=processors:three;press=Save");
  answer("AmbrelStatusIcon | You have entered an invalid entry. | press=Ok");
  answer("AmbrelStatusIcon | Resources | set=processors:3;set=memory:1000;step=memory:up;snapshot=resources-panel;"
         "press=Save");
  pick("Resources...");
  ASSERT_TRUE(recorded("panel\tResources\t\tSave", 30));
  ASSERT_TRUE(waitUntil([&] { return count(readRecord(), "panel\tResources\t\tSave") >= 2; }, 60)) << readRecord();
  ASSERT_TRUE(waitUntil([&] {
    VexoConfig config(nullptr, "AmbrelPro2.cfg");
    return testhome::readFile(config.getFilePath()).find("ambrel.processes=4\n") != std::string::npos;
  }, 30));
  {
    VexoConfig config(nullptr, "AmbrelPro2.cfg");
    const std::string file = testhome::readFile(config.getFilePath());
    EXPECT_NE(std::string::npos, file.find("ambrel.memory.free.amountInMegabytes=1024\n")) << file;
  }
  EXPECT_NE(std::string::npos, readRecord().find("You have entered an invalid entry."));

  // The queue window's wake-up file, in the user's private folder.
  const std::string wakeUp = MacFolderPath(kMacTemporaryFolder) + "/com.HalcyraSoftware.AmbrelPro.QVQ.txt";
  pick("Show Quevane Queue");
  EXPECT_TRUE(waitUntil([&] { return testhome::readFile(wakeUp) == "Open\n"; }, 30)) << iconLog() << readRecord();

  // The event-history page goes to the desktop's opener, no shell.
  pick("Event History");
  EXPECT_TRUE(waitUntil([&] {
    return testhome::readFile(desktop).find("open-url\tfile:///tmp/AmbrelEventHistory.html\n") != std::string::npos;
  }, 30)) << testhome::readFile(desktop);

  // Nothing is left unanswered, and the panels were drawn.
  EXPECT_EQ(std::string::npos, readRecord().find("unanswered")) << readRecord();
  for (const char* png : {"performance-warning.png", "proxy-panel.png", "resources-panel.png"})
    EXPECT_TRUE(std::filesystem::exists(snapshots + "/" + png)) << png;
}

TEST_F(IconProgram, StowbayAndTheSupportToolStartOnceStagedBesideTheIcon) {
  // The real stage holds both beside the icon.
  const std::string staged = std::filesystem::path(kStagedIcon).parent_path().string();
  EXPECT_TRUE(std::filesystem::exists(staged + "/Stowbay.app/Contents/MacOS/Stowbay"));
  EXPECT_TRUE(std::filesystem::exists(staged + "/AmbrelSupportTool.app/Contents/MacOS/AmbrelSupportTool"));

  start(fields(false));
  pick("Stowbay");
  EXPECT_TRUE(waitUntil([&] { return iconLog().find("Unable to launch " + plugins + "/Stowbay.app") != std::string::npos; }, 30))
      << iconLog();
  pick("AmbrelSupportTool");
  EXPECT_TRUE(waitUntil([&] {
    return iconLog().find("Unable to launch " + plugins + "/AmbrelSupportTool.app") != std::string::npos;
  }, 30));

  // Stand-ins that note their arguments.
  for (const char* name : {"Stowbay", "AmbrelSupportTool"}) {
    const std::string macos = plugins + "/" + name + ".app/Contents/MacOS";
    std::filesystem::create_directories(macos);
    ASSERT_TRUE(testhome::writeFile(macos + "/" + name, std::string("#!/bin/sh\necho \"") + name +
                                                            " [$*] ${VEXO_FOREGRND_PID:-no pipes}\" >> \"$STATUSICON_TEST_OUT\"\n"));
    chmod((macos + "/" + name).c_str(), 0755);
  }
  answer("AmbrelStatusIcon | status-menu | pick=Stowbay");
  answer("AmbrelStatusIcon | status-menu | pick=AmbrelSupportTool");
  const std::string out = work + "/started.txt";
  ASSERT_TRUE(waitUntil([&] { return count(testhome::readFile(out), "\n") >= 2; }, 60)) << readRecord();
  const std::string started = testhome::readFile(out);
  EXPECT_NE(std::string::npos, started.find("Stowbay [-devLogging /tmp] no pipes\n")) << started;
  EXPECT_NE(std::string::npos, started.find("AmbrelSupportTool [] no pipes\n")) << started;
  EXPECT_TRUE(recorded("spawn\t" + plugins + "/Stowbay.app/Contents/MacOS/Stowbay\t-devLogging /tmp\tstarted ", 30));
}

// The icon staged beside the release-8 build starts the Stowbay staged
// beside it: the real program runs, with the icon's logging arguments.
TEST_F(IconProgram, TheReleaseEightIconStartsTheStowbayStagedBesideIt) {
  const std::string staged8 = std::string(AMBREL_BUILD_DIR) + "/stage/Plug-ins-8/AmbrelPro";
  std::filesystem::remove_all(plugins + "/AmbrelStatusIcon.app");
  for (const char* bundle : {"AmbrelStatusIcon.app", "Stowbay.app"})
    std::filesystem::copy(staged8 + "/" + bundle, plugins + "/" + bundle, std::filesystem::copy_options::recursive);
  start(fields(false));
  pick("Stowbay");
  const std::string stowbay = plugins + "/Stowbay.app/Contents/MacOS/Stowbay";
  const std::string spawned = "spawn\t" + stowbay + "\t-devLogging /tmp\tstarted ";
  ASSERT_TRUE(recorded(spawned, 60)) << readRecord() << iconLog();
  const std::string rec = readRecord();
  const pid_t pid = static_cast<pid_t>(atol(rec.c_str() + rec.find(spawned) + spawned.size()));
  ASSERT_GT(pid, 0) << rec;
  // Stowbay keeps its window open: it is ended at the end of the test, once
  // it is known to be that program.
  struct EndStowbay {
    pid_t pid;
    std::string program;
    ~EndStowbay() {
      std::error_code error;
      if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string() == program)
        kill(pid, SIGTERM);
    }
  } end{pid, std::filesystem::weakly_canonical(stowbay).string()};
  const std::string stowbayLog = MacFolderPath(kMacTemporaryFolder) + "/AmbrelPro-stwb.log";
  EXPECT_TRUE(waitUntil([&] {
    return testhome::readFile(stowbayLog).find("*** Stowbay: new session started") != std::string::npos;
  }, 60)) << testhome::readFile(stowbayLog);
  EXPECT_EQ(std::string::npos, iconLog().find("Unable to launch")) << iconLog();
}

TEST_F(IconProgram, LinesWaitingInThePipeAtItsStartAreEachHandledInOrder) {
  start(fields(true), "ICON_STARTING\nICON_WORKING\nICON_IDLE\nPOPUP_START\nTEXT_START\nWaiting notice\nTEXT_END\n"
                      "DISPLAY_SLEEP=3000\nPOPUP_END\n");
  EXPECT_TRUE(recorded("notice\tpopup\tWaiting notice\\n\tshown ", 30)) << readRecord();
  const std::string shown = readRecord();
  const size_t yellow = shown.find("AmbrelStatusIcon\tstatus-image\tyellow_ap2");
  const size_t green = shown.find("AmbrelStatusIcon\tstatus-image\tgreen_ap2");
  const size_t idle = shown.find("AmbrelStatusIcon\tstatus-image\tidle_ap2");
  ASSERT_NE(std::string::npos, yellow) << shown;
  ASSERT_NE(std::string::npos, idle) << shown;
  EXPECT_LT(yellow, green) << shown;
  EXPECT_LT(green, idle) << shown;
  for (const char* line : {"ICON_STARTING", "ICON_WORKING", "ICON_IDLE", "POPUP_START"})
    EXPECT_NE(std::string::npos, iconLog().find(std::string("IPC Recvd: ") + line + "\n")) << line;
}

TEST_F(IconProgram, NoticesStackAndTheJobProgressNoticeFollowsTheJob) {
  start(fields(true));
  // Three pop-ups stack downwards, each with its size.
  for (int i = 1; i <= 3; ++i) {
    std::string text = "Notice number " + std::to_string(i) + (i == 2 ? std::string(60, '.') : "");
    tell("POPUP_START\nTEXT_START\n" + text + "\nTEXT_END\n" + (i == 3 ? "URL=http://www.halcyra.com/kb\n" : "") +
         "DISPLAY_SLEEP=3000\nPOPUP_END\n");
  }
  EXPECT_TRUE(recorded("notice\tpopup\tNotice number 1\\n\tshown 200x74", 30)) << readRecord();
  EXPECT_TRUE(recorded("notice\tpopup\tNotice number 2" + std::string(60, '.') + "\\n\tshown 200x117", 30))
      << readRecord();
  EXPECT_TRUE(recorded("notice\tpopup\tNotice number 3\\n\\nClick here for more info.\tshown 200x93", 30))
      << readRecord();
  for (int i = 1; i <= 3; ++i)
    EXPECT_TRUE(std::filesystem::exists(snapshots + "/AmbrelStatusIcon-notice-" + std::to_string(i) + ".png"));

  // A job: the sticky notice with its counters and times, brought up to
  // date every second.
  auto progress = [&](int percent) {
    tell("AMBREL_ACTIVITY=2\nCOMP_NAME=Main\nRENDER_QUEUE_ITEM=1\nRENDER_PROGRESS=" + std::to_string(percent) +
         "\nTOTAL_FRAMES=0\nCOMPLETED_FRAMES=0\nPENDING_FRAMES=0\nUPDATE_STATUS\n");
  };
  progress(0);
  EXPECT_TRUE(recorded("notice\tprogress\tFast Render\\nRender Queue Item:\\t1\\nElapsed Time:\\t\\t00:00:00\\n"
                       "Remaining Time:\\t??:??:??\\n\tshown 200x130",
                       30))
      << readRecord();
  ASSERT_TRUE(recorded("notice\tprogress\tFast Render\\nRender Queue Item:\\t1\\nElapsed Time:\\t\\t00:00:02", 60));
  progress(50);
  // The estimate follows the next report: elapsed e at 50 % leaves e.
  ASSERT_TRUE(waitUntil([&] {
    const std::string r = readRecord();
    const size_t at = r.rfind("Remaining Time:\\t00:00:");
    return at != std::string::npos && r.find("??:??:??", at) == std::string::npos &&
           r.substr(at).find("\ttext") != std::string::npos;
  }, 60)) << readRecord();
  progress(-1);
  EXPECT_TRUE(recorded("notice\tprogress\t\tgone", 60)) << readRecord();
  // The show-status item brings it back.
  pick("Show Status");
  EXPECT_TRUE(waitUntil([&] { return count(readRecord(), "notice\tprogress\tFast Render") >= 4; }, 30));

  // DISABLED takes every notice away at once.
  tell("DISABLED\n");
  EXPECT_TRUE(recorded("menu-item\tenable\tEnable", 30));
  EXPECT_TRUE(waitUntil([&] {
    const std::string r = readRecord();
    return count(r, "\tshown ") <= count(r, "\tgone");
  }, 60)) << readRecord();
  EXPECT_TRUE(std::filesystem::exists(snapshots + "/AmbrelStatusIcon-progress-1.png"));
}

}  // namespace
