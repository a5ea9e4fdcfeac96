// The status icon's menu actions and panel checks without a display: the
// lines each action sends, the performance-level exchange, the proxy and
// resources panels' rules and settings, the queue window's wake-up file
// and the start of the sibling programs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "StatusIconActions.h"
#include "TestHome.h"
#include "VexoConfig.h"
#include "VexoLocalEvents.h"
#include "VexoUpdatePage.h"
#include "ui/Desktop.h"
#include "ui/NumberText.h"

namespace {

class QuietView : public StatusIconView {
 public:
  bool setImage(int) override { return true; }
  void setToolTip(const std::string&) override {}
  void setEnableItemTitle(const std::string&) override {}
  void setSpecItemTitle(const std::string& t) override { spec = t; }
  void setPopupsItemTitle(const std::string& t) override { popups = t; }
  void setMovePlayheadChecked(bool) override {}
  void setPerformanceChecks(bool) override {}
  void setPreviewChecks(int) override {}
  void setRenderChecks(int) override {}
  void removeRenderSubmenu() override {}
  void insertUpdateItem() override {}
  void setVersionField(const std::string&) override {}
  void setShowStatusItemEnabled(bool) override {}
  void purgeNotices() override {}
  void createPopup(const PopupArgs&) override {}
  void showStatusPopup() override {}
  void showAuthorizationWindow(const std::string&, const std::string&, const std::string&) override {}
  std::string spec, popups;
};

class SentLines : public StatusIconLink {
 public:
  bool gets(char*, int) override { return false; }
  void puts(const char* text) override { sent += text; }
  std::string sent;
};

class IconActions : public ::testing::Test {
 protected:
  IconActions() : icon(&view, nullptr), actions(&icon) { icon.setLink(&link); }
  std::string take() {
    std::string out;
    out.swap(link.sent);
    return out;
  }
  void start(std::vector<const char*> fields) {
    fields.insert(fields.begin(), "/Apps/Plug-ins/AmbrelStatusIcon.app/Contents/MacOS/AmbrelStatusIcon");
    icon.parseCommandLineArgs(static_cast<int>(fields.size()), fields.data());
  }
  QuietView view;
  SentLines link;
  AmbrelStatusIcon icon;
  StatusIconActions actions;
};

TEST_F(IconActions, MenuItemsSendTheirLines) {
  struct Case {
    std::function<void()> act;
    std::string lines;
  } cases[] = {
      {[&] { actions.toggleAmbrel("Disable"); }, "DISABLE\n"},
      {[&] { actions.toggleAmbrel("Enable"); }, "ENABLE\n"},
      {[&] { actions.toggleMovePlayhead(); }, "MOVE_PLAYHEAD_ENABLE\n"},
      {[&] { actions.preview(0); }, "PREVIEW_STD\n"},
      {[&] { actions.preview(1); }, "PREVIEW_RAM\n"},
      {[&] { actions.preview(2); }, "PREVIEW_SRAM\n"},
      {[&] { actions.render(0); }, "AE_RENDER\n"},
      {[&] { actions.render(1); }, "FAST_RENDER\n"},
      {[&] { actions.render(2); }, "QVQ_RENDER\n"},
      {[&] { actions.setDefaultSpeculativeOperationMode(0); }, "DEFAULT_SPEC_MODE_DISABLED\n"},
      {[&] { actions.setDefaultSpeculativeOperationMode(1); }, "DEFAULT_SPEC_MODE_PREVIEW\n"},
      {[&] { actions.setDefaultSpeculativeOperationMode(2); }, "DEFAULT_SPEC_MODE_RENDER\n"},
      {[&] { actions.stopAllSpeculativeOperations(); }, "STOP_ALL_SPEC_OPERATIONS\n"},
      {[&] { actions.updateRQStatusConfYes(); }, "RENDER_STATUS_ENABLE\n"},
      {[&] { EXPECT_TRUE(actions.toggleUpdateRQStatus()); }, ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    cases[i].act();
    EXPECT_EQ(cases[i].lines, take()) << i;
  }
  EXPECT_EQ(2, icon.specOption());
  icon.parseCommand("MOVE_PLAYHEAD_ENABLED");
  actions.toggleMovePlayhead();
  EXPECT_EQ("MOVE_PLAYHEAD_DISABLE\n", take());
  icon.parseCommand("RENDER_STATUS_ENABLED");
  EXPECT_FALSE(actions.toggleUpdateRQStatus());
  EXPECT_EQ("RENDER_STATUS_DISABLE\n", take());
}

TEST_F(IconActions, PopupsAndSpeculativeItemsChangeStateAndTitleAtOnce) {
  actions.togglePopups("Disable Status Popups");
  EXPECT_EQ("POPUPS_DISABLED\n", take());
  EXPECT_FALSE(icon.arePopupsEnabled());
  EXPECT_EQ("Enable Status Popups", view.popups);
  actions.togglePopups(view.popups);
  EXPECT_EQ("POPUPS_ENABLED\n", take());
  EXPECT_EQ("Disable Status Popups", view.popups);
  actions.toggleSpeculativeOperationMode("Disable Spec Operations");
  EXPECT_EQ("SPEC_MODE_DISABLE\n", take());
  EXPECT_EQ("Enable Spec Operations", view.spec);
  actions.toggleSpeculativeOperationMode(view.spec);
  EXPECT_EQ("SPEC_MODE_ENABLE\n", take());
  EXPECT_TRUE(icon.isSpecEnabled());
}

TEST_F(IconActions, ALevelChangeRestartsTheInstancesThroughDisableAndEnable) {
  start({"2", "0", "0", "138", "1"});  // enabled
  EXPECT_TRUE(actions.wantsReducedPerfWarning());
  EXPECT_FALSE(actions.wantsMaxPerfWarning());
  actions.setReducedPriority();
  EXPECT_EQ("PERF_LEVEL_REDUCED\nDISABLE\n", take());
  EXPECT_TRUE(icon.isDisableRequested());
  icon.parseCommand("DISABLED");
  icon.parseCommand("PERF_LEVEL_AT_REDUCED");
  EXPECT_EQ("ENABLE\n", take());
  EXPECT_FALSE(icon.isDisableRequested());
  EXPECT_TRUE(actions.wantsMaxPerfWarning());
  // While disabled only the level line goes out, and its answer sends nothing.
  actions.setMaxPriority();
  EXPECT_EQ("PERF_LEVEL_MAXIMUM\n", take());
  icon.parseCommand("PERF_LEVEL_AT_MAXIMUM");
  EXPECT_EQ("", take());
}

TEST_F(IconActions, TheProxyPanelChecksItsEntriesBeforeSending) {
  using A = StatusIconActions::ProxyAnswer;
  EXPECT_EQ(A::InvalidHost, actions.proxySettingsOK(true, "", "3128", false));
  EXPECT_EQ(A::InvalidPort, actions.proxySettingsOK(true, "proxy", "0", false));
  EXPECT_EQ(A::InvalidPort, actions.proxySettingsOK(true, "proxy", "", false));
  EXPECT_EQ(A::InvalidPort, actions.proxySettingsOK(true, "proxy", "3128", true));
  EXPECT_EQ("", take()) << "nothing sent for a refused entry";
  EXPECT_EQ(A::Sent, actions.proxySettingsOK(true, "proxy", "3128", false));
  EXPECT_EQ("HTTP_PROXY_HOST=proxy\nHTTP_PROXY_PORT=3128\nHTTP_PROXY=1\n", take());
  EXPECT_EQ(A::Sent, actions.proxySettingsOK(false, "", "abc", true));
  EXPECT_EQ("HTTP_PROXY=0\n", take());
}

TEST(StatusIconSteppers, MemoryStepsByMultiplesOf512AndProcessorsStayAtLeastOne) {
  struct Case {
    int value, step, memory;
  } memory[] = {{1000, 1, 1024}, {1000, -1, 512}, {1024, -1, 512}, {1024, 1, 1536},
                {0, -1, 0},      {0, 1, 512},     {100, -1, 0},    {-700, 1, 0}};
  for (const Case& k : memory) EXPECT_EQ(k.memory, StatusIconActions::stepMemory(k.value, k.step)) << k.value;
  EXPECT_EQ(1, StatusIconActions::stepProcessors(1, -1));
  EXPECT_EQ(1, StatusIconActions::stepProcessors(-5, 1));
  EXPECT_EQ(4, StatusIconActions::stepProcessors(3, 1));
}

TEST(StatusIconResources, SavingWritesProcessesPlusOneAndTheFreeMemory) {
  using S = StatusIconActions::SaveAnswer;
  EXPECT_EQ(S::InvalidEntry, StatusIconActions::saveResources(true, 3, 1024));
  EXPECT_EQ(S::InvalidProcessors, StatusIconActions::saveResources(false, 0, 1024));
  ASSERT_EQ(S::Saved, StatusIconActions::saveResources(false, 3, 1536));
  {
    VexoConfig config(nullptr, "AmbrelPro2.cfg");
    const std::string file = testhome::readFile(config.getFilePath());
    EXPECT_NE(std::string::npos, file.find("ambrel.processes=4\n")) << file;
    EXPECT_NE(std::string::npos, file.find("ambrel.memory.free.amountInMegabytes=1536\n")) << file;
    config.setValue("ambrel.support.bg.mem", "37");
    ASSERT_EQ(0, config.writeToDisk());
  }
  const StatusIconResources shown = StatusIconActions::loadResources();
  EXPECT_EQ(3, shown.processors);
  EXPECT_EQ(1536, shown.freeMemory);
  EXPECT_TRUE(shown.hasBackgroundPercent);
  EXPECT_EQ("37", shown.backgroundPercent);
  std::string info;
  ASSERT_TRUE(StatusIconActions::systemInformation(&info));
  EXPECT_EQ("37", info);
}

TEST(StatusIconUpdatePage, TheMenuItemAndTheNoticeLinkOpenOnePageOnTheUpdateServer) {
  // Tests point the update server at this machine (the settings file has no
  // key for it); the update notice carries the page the item opens.
  const std::string testHost = getenv("AMBREL_TEST_UPDATE_HOST");
  EXPECT_EQ("https://" + testHost + "/ambrelpro2/update.html", StatusIconActions::updatePageURL());
  VexoGenericPopupEvent notice(5);
  EXPECT_EQ(StatusIconActions::updatePageURL(), std::string(notice.getToasterInfo().link));
  EXPECT_EQ(std::string::npos, testhome::readFile(VexoConfig(nullptr, "AmbrelPro2.cfg").getFilePath()).find("ambrel.update"));
  unsetenv("AMBREL_TEST_UPDATE_HOST");
  EXPECT_EQ("https://www.halcyra.com/ambrelpro2/update.html", StatusIconActions::updatePageURL());
  EXPECT_EQ("www.halcyra.com", vexoUpdateServerHost());
  setenv("AMBREL_TEST_UPDATE_HOST", testHost.c_str(), 1);
}

TEST(StatusIconResources, AFileThatCannotBeWrittenIsReportedNotTakenAsSaved) {
  std::string path;
  {
    VexoConfig config(nullptr, "AmbrelPro2.cfg");
    path = config.getFilePath();
  }
  ASSERT_FALSE(path.empty());
  unlink(path.c_str());
  // A folder where the settings file belongs: no write can succeed.
  ASSERT_EQ(0, mkdir(path.c_str(), 0700));
  EXPECT_EQ(StatusIconActions::SaveAnswer::WriteFailed, StatusIconActions::saveResources(false, 3, 1024));
  rmdir(path.c_str());
}

TEST(StatusIconWakeUp, WritesOpenIntoAPrivateFileAndNeverThroughALink) {
  const std::string dir = testhome::makeTempDir("wake");
  const std::string file = dir + "/com.HalcyraSoftware.AmbrelPro.QVQ.txt";
  ASSERT_TRUE(testhome::writeFile(file, "something longer\n"));
  ASSERT_TRUE(StatusIconActions::wakeQuevane(file));
  EXPECT_EQ("Open\n", testhome::readFile(file));
  unlink(file.c_str());
  ASSERT_TRUE(StatusIconActions::wakeQuevane(file));
  struct stat st;
  ASSERT_EQ(0, stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // A link at the file's place is refused and its target left alone.
  const std::string target = dir + "/target";
  ASSERT_TRUE(testhome::writeFile(target, "keep"));
  unlink(file.c_str());
  ASSERT_EQ(0, symlink(target.c_str(), file.c_str()));
  EXPECT_FALSE(StatusIconActions::wakeQuevane(file));
  EXPECT_EQ("keep", testhome::readFile(target));
  // So is a FIFO, without waiting for a reader.
  unlink(file.c_str());
  ASSERT_EQ(0, mkfifo(file.c_str(), 0600));
  EXPECT_FALSE(StatusIconActions::wakeQuevane(file));
  EXPECT_FALSE(StatusIconActions::wakeQuevane(""));
}

TEST_F(IconActions, SiblingProgramsAreFoundBesideTheIconsBundle) {
  EXPECT_EQ("/a/b/", StatusIconActions::siblingFolder("/a/b/AmbrelStatusIcon.app/Contents/MacOS/AmbrelStatusIcon"));
  EXPECT_EQ("", StatusIconActions::siblingFolder("AmbrelStatusIcon.app/Contents/MacOS/AmbrelStatusIcon"));
  EXPECT_EQ("", StatusIconActions::siblingFolder("/usr/bin/icon"));

  const std::string folder = testhome::makeTempDir("plugins");
  const std::string self = folder + "/AmbrelStatusIcon.app/Contents/MacOS/AmbrelStatusIcon";
  std::vector<const char*> fields = {self.c_str(), "2", "0", "0", "138", "1", "0", "0", "host", "0", "url", "0", "0",
                                     "0", "0", "1", "1"};
  icon.parseCommandLineArgs(static_cast<int>(fields.size()), fields.data());
  std::vector<std::pair<std::string, std::vector<std::string>>> started;
  const StatusIconActions::Starter starter = [&](const std::string& p, const std::vector<std::string>& a) {
    started.push_back({p, a});
    return true;
  };
  // Not staged yet: nothing starts.
  EXPECT_FALSE(actions.launchStowbay(starter));
  EXPECT_FALSE(actions.launchSupportApp(starter));
  EXPECT_TRUE(started.empty());

  for (const char* name : {"Stowbay", "AmbrelSupportTool"}) {
    const std::string macos = folder + "/" + name + ".app/Contents/MacOS";
    std::filesystem::create_directories(macos);
    ASSERT_TRUE(testhome::writeFile(macos + "/" + name, "#!/bin/sh\n"));
    chmod((macos + "/" + name).c_str(), 0755);
  }
  EXPECT_TRUE(actions.launchStowbay(starter));
  EXPECT_TRUE(actions.launchSupportApp(starter));
  ASSERT_EQ(2u, started.size());
  EXPECT_EQ(folder + "/Stowbay.app/Contents/MacOS/Stowbay", started[0].first);
  EXPECT_EQ((std::vector<std::string>{"-devLogging", "/tmp"}), started[0].second);
  EXPECT_EQ(folder + "/AmbrelSupportTool.app/Contents/MacOS/AmbrelSupportTool", started[1].first);
  EXPECT_TRUE(started[1].second.empty());
  // Stowbay's arguments follow the logging switches.
  icon.parseCommand("X");  // nothing changes the switches
  fields[15] = "0";
  icon.parseCommandLineArgs(static_cast<int>(fields.size()), fields.data());
  EXPECT_TRUE(actions.stowbayArguments().empty());
  fields[15] = "1";
  fields[16] = "0";
  icon.parseCommandLineArgs(static_cast<int>(fields.size()), fields.data());
  EXPECT_EQ((std::vector<std::string>{"/tmp"}), actions.stowbayArguments());
}

TEST(StatusIconDesktopRules, OnlyHttpHttpsAndFileAddressesOpen) {
  struct Case {
    const char* url;
    bool open;
  } cases[] = {{"http://www.halcyra.com/", true},
               {"HTTPS://example.org/a?b=c", true},
               {"file:///tmp/AmbrelEventHistory.html", true},
               {"javascript:alert(1)", false},
               {"ftp://example.org/", false},
               {"/etc/passwd", false},
               {"\"; rm -rf ~; \"", false},
               {"http://example.org/\nsecond", false},
               {"", false}};
  for (const Case& k : cases) EXPECT_EQ(k.open, ui::desktop::isOpenableUrl(k.url)) << k.url;
}

TEST(StatusIconDesktopRules, TheSystemProxyComesFromTheEnvironment) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {{"http://proxy.local:3128/", true, "proxy.local", 3128},
               {"proxy:8080", true, "proxy", 8080},
               {"http://user:secret@proxy:80", true, "proxy", 80},
               {"proxy", false, "", 0},
               {"proxy:0", false, "", 0},
               {"proxy:70000", false, "", 0},
               {"proxy:80x", false, "", 0},
               {":80", false, "", 0}};
  for (const Case& k : cases) {
    std::string host;
    int port = 0;
    EXPECT_EQ(k.ok, ui::desktop::parseProxyAddress(k.text, &host, &port)) << k.text;
    if (k.ok) {
      EXPECT_EQ(k.host, host);
      EXPECT_EQ(k.port, port);
    }
  }
  unsetenv("http_proxy");
  setenv("HTTP_PROXY", "http://upper:1080", 1);
  std::string host;
  int port = 0;
  ASSERT_TRUE(ui::desktop::systemHttpProxy(&host, &port));
  EXPECT_EQ("upper", host);
  setenv("http_proxy", "lower:3128", 1);
  ASSERT_TRUE(ui::desktop::systemHttpProxy(&host, &port));
  EXPECT_EQ("lower", host);
  EXPECT_EQ(3128, port);
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  EXPECT_FALSE(ui::desktop::systemHttpProxy(&host, &port));
}

TEST(StatusIconDesktopRules, NumberFieldsTakeWholeNumbersOnly) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  } cases[] = {{"42", true, 42}, {" -7 ", true, -7}, {"+3", true, 3}, {"", false, 0}, {"4a", false, 0},
               {"1.5", false, 0}, {"99999999999", false, 0}, {"-", false, 0}};
  for (const Case& k : cases) {
    int v = 0;
    EXPECT_EQ(k.ok, ui::parseWholeNumber(k.text, &v)) << k.text;
    if (k.ok) { EXPECT_EQ(k.value, v) << k.text; }
  }
  EXPECT_EQ("1536", ui::formatWholeNumber(1536));
}

}  // namespace
