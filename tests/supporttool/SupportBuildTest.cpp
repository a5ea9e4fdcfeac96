// A whole support package built in a test home: what the zip lists, that
// it reads back intact, that nothing secret or temporary stays behind, and
// the application controller's flow from the request to the closing alert.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "AmbrelSupportPrefsController.h"
#include "MacFolders.h"
#include "SupportCommandRunner.h"
#include "SupportPackageBuild.h"
#include "SupportTestSupport.h"
#include "TestHome.h"
#include "TestProcess.h"

using supporttest::findEntry;
using supporttest::putFile;
using supporttest::readZip;
using supporttest::ZipEntry;

namespace {

// Builds real support packages from files planted in a temporary home, reads the zip back and
// checks its entries, XML and leftovers. makeHome() empties the shared preference and support
// folders before filling them, so each build starts from the same sources, and packageFolders()
// then looks for temporary folders left behind. Command runners are swapped in to give real
// output, fixed output or a refused start. The controller test drives the same build through fake
// windows: the build runs on its own thread, closes the progress panel and then alerts, so another
// request is needed to join that thread before the alerts are read.
struct Home {
  std::string prefs, support, logs, desktop, attachments, temp;
};

// Logs, settings, store files, host preference files and attachments in the
// test's private home.
Home makeHome() {
  Home h;
  h.prefs = MacFolderPath(kMacPreferencesFolder, true);
  h.support = MacFolderPath(kMacApplicationSupportFolder, true);
  // The log folder lies below the preferences folder, so clearing prefs below empties it too.
  h.logs = h.prefs + "/Halcyra/Ambrel";
  h.desktop = MacFolderPath(kMacDesktopFolder, true);
  h.temp = MacFolderPath(kMacTemporaryFolder, true);
  h.attachments = testhome::makeTempDir("attach");
  supporttest::clearFolder(h.prefs);
  supporttest::clearFolder(h.support);
  putFile(h.prefs + "/Adobe/After Effects 6.5 Prefs", "six five");
  putFile(h.prefs + "/Adobe/After Effects/7.0/Adobe After Effects 7.0 Prefs", "\t\"Memory\" = \"60\"\n");
  putFile(h.prefs + "/Adobe/After Effects/7.0/Adobe After Effects 7.0 Shortcuts", "keys\r");
  putFile(h.prefs + "/Adobe/After Effects/8.0/Adobe After Effects 8.0 Prefs", "eight");
  // Carries a value in encoded form. The later scan searches for it without its padding, so a copy
  // that lost only the padding would still be found.
  putFile(h.logs + "/ambrel-plugin.log", "started\nIPC Recvd: BASE64_RESULT=am9lOnMzY3JldA==\n");
  // The same secret appears twice, inside the host value and under its own key, so both places
  // have to be masked.
  putFile(h.logs + "/AmbrelPro2.cfg",
          "ambrel.config.version=2.7\nambrel.http.proxy.host=joe:s3cret@proxy.local\n"
          "ambrel.http.proxy.password=s3cret\n");
  putFile(h.support + "/Halcyra Software/AmbrelPro2/Config.txt", "default int\tSizeOfFrameCacheInMB 100\n");
  putFile(h.support + "/Halcyra Software/AmbrelPro2/FrameCache.apr", "registry\n");
  putFile(h.support + "/Halcyra Software/AmbrelPro2/RenderQueue/queue1.xml", "<q/>\n");
  putFile(h.support + "/Halcyra Software/AmbrelPro/Config.txt", "older\n");
  // Two attachments share a base name on purpose, to force a rename inside the zip.
  putFile(h.attachments + "/one/notes.txt", "first notes");
  putFile(h.attachments + "/two/notes.txt", "second notes");
  // The length is given because the data contains a zero byte; without it the string would end
  // after 8 bytes instead of 11.
  putFile(h.attachments + "/shot & <1>.png", std::string("\x89PNG\r\n\x1a\n\0\1\2", 11));
  return h;
}

// Returns the entries whose names start with qvx_, the prefix of the package's working folders;
// other files in the temporary folder are ignored.
std::vector<std::string> packageFolders(const std::string& temp) {
  std::vector<std::string> left;
  for (const std::string& n : supporttest::listFolder(temp))
    if (n.rfind("qvx_", 0) == 0) left.push_back(n);
  return left;
}

// Writes a line per command, as if the machine had answered.
class CannedRunner : public SupportCommandRunner {
 public:
  SupportCommandResult run(const std::vector<std::string>& argv, const SupportOutputSink& sink) override {
    SupportCommandResult r;
    r.started = true;
    r.exited = true;
    r.exitStatus = 0;
    // The text names the program, so an entry filled from this runner can be recognised by its
    // first ten characters, "output of ".
    std::string line = "output of " + argv[0] + "\n";
    // Output goes through the sink before the result is returned, and the result then reports a
    // normal exit with status 0.
    sink(line.data(), line.size());
    return r;
  }
};

class RefusingRunner : public SupportCommandRunner {
 public:
  SupportCommandResult run(const std::vector<std::string>&, const SupportOutputSink&) override {
    SupportCommandResult r;
    // Reports that the process could not be started at all, which is different from a command that
    // ran and failed. The sink is not called.
    r.startError = EAGAIN;
    return r;
  }
};

}  // namespace

TEST(SupportBuild, PackageOnTheDesktopListsEverythingAndReadsBackIntact) {
  const Home home = makeHome();
  SupportPackageSources sources = SupportPackageSources::standard();
  SupportPackageRequest request;
  request.username = "Ann & <Bob>";
  request.email = "ann@example.com";
  request.comment = "It broke\ntwice";
  request.filename = home.desktop + "/AmbrelSupport.zip";
  request.fileAttachments = std::vector<std::string>{home.attachments + "/one/notes.txt",
                                                     home.attachments + "/two/notes.txt",
                                                     home.attachments + "/shot & <1>.png"};
  // Runs real commands, so the checks on the user id and memory details see output from the actual
  // machine.
  SupportSpawnRunner runner;
  SupportBuildOutcome outcome = SupportBuildPackage(request, sources, &runner);
  ASSERT_TRUE(outcome.created) << outcome.detail;
  EXPECT_EQ(outcome.title, "The support package has been created.");
  EXPECT_EQ(outcome.message, SupportCreatedMessage(*request.filename));
  EXPECT_NE(outcome.message.find("Please email this file to "), std::string::npos);

  std::vector<ZipEntry> entries;
  ASSERT_TRUE(readZip(*request.filename, &entries));
  // Each entry's checksum is tested before its contents are used below.
  for (const ZipEntry& e : entries) EXPECT_TRUE(e.crcOk) << e.name;
  const char* expected[] = {
      "package.xml",
      "system/system.xml",
      "system/processList.txt",
      "system/hardwareInfo.txt",
      "system/shm.txt",
      "system/hostname.txt",
      "system/ifconfig.txt",
      "system/userInfo.txt",
      "application/AE_65/After Effects 6.5 Prefs",
      "application/AE7/Adobe After Effects 7.0 Prefs",
      "application/AE7/Adobe After Effects 7.0 Shortcuts",
      "application/AE8/Adobe After Effects 8.0 Prefs",
      "application/V1/Config.txt",
      "application/V2/Config.txt",
      "application/V2/FrameCache.apr",
      "application/V2/queue1.xml",
      "application/ambrel-plugin.log",
      "application/AmbrelPro2.cfg",
      "user/notes.txt",
      "user/notes (2).txt",
      "user/shot & <1>.png",
  };
  std::vector<std::string> names = supporttest::zipNames(entries);
  for (const char* name : expected)
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  // Every expected name was found above, so an equal count, 21 here, rules out extra entries.
  EXPECT_EQ(names.size(), sizeof expected / sizeof expected[0]);

  // The first attachment keeps its name and the second gets " (2)" before the extension. Comparing
  // the contents shows that neither overwrote the other.
  EXPECT_EQ(findEntry(entries, "user/notes.txt")->data, "first notes");
  EXPECT_EQ(findEntry(entries, "user/notes (2).txt")->data, "second notes");
  // Compares all 11 bytes, so a copy cut short at the zero byte would fail.
  EXPECT_EQ(findEntry(entries, "user/shot & <1>.png")->data, std::string("\x89PNG\r\n\x1a\n\0\1\2", 11));
  const std::string userInfo = findEntry(entries, "system/userInfo.txt")->data;
  // The first line of the entry must be the numeric id of the user running the test.
  EXPECT_EQ(userInfo.substr(0, userInfo.find('\n')), std::to_string(getuid()));
  EXPECT_NE(findEntry(entries, "system/hardwareInfo.txt")->data.find("MemTotal"), std::string::npos);

  // package.xml and system.xml are well-formed and list every file.
  const std::string packageXml = findEntry(entries, "package.xml")->data;
  std::string error;
  EXPECT_TRUE(supporttest::parsesAsXml(packageXml, &error)) << error;
  EXPECT_TRUE(supporttest::parsesAsXml(findEntry(entries, "system/system.xml")->data, &error)) << error;
  // The name was given with an ampersand and angle brackets, so it must appear escaped here. The
  // comment's line break becomes an element of its own.
  EXPECT_NE(packageXml.find("<user>Ann &amp; &lt;Bob&gt;</user>"), std::string::npos);
  EXPECT_NE(packageXml.find("<comment>It broke<br />twice</comment>"), std::string::npos);
  EXPECT_NE(packageXml.find("<infofile feature=\"AE7\">"), std::string::npos);
  // The path is escaped in the XML only; the zip entry keeps the raw name.
  EXPECT_NE(packageXml.find("<path>user/shot &amp; &lt;1&gt;.png</path>"), std::string::npos);
  for (const std::string& n : names) {
    // The package description does not list itself.
    if (n == "package.xml") continue;
    // A name with an ampersand is escaped in the XML and would not be found in raw form, so only
    // the opening path tag is searched for; its exact form was checked above.
    EXPECT_NE(packageXml.find("<path>" + (n.find('&') == std::string::npos ? n : std::string()) ), std::string::npos)
        << n;
  }

  // Nothing secret in the clear.
  for (const ZipEntry& e : entries) {
    EXPECT_EQ(e.data.find("s3cret"), std::string::npos) << e.name;
    EXPECT_EQ(e.data.find("am9lOnMzY3JldA"), std::string::npos) << e.name;
  }
  // Masking must not go too far: the proxy's host name has to survive.
  EXPECT_NE(findEntry(entries, "application/AmbrelPro2.cfg")->data.find("proxy.local"), std::string::npos);

  // The temporary package folder is gone.
  EXPECT_TRUE(packageFolders(home.temp).empty());

  // An independent reader agrees, where one is installed.
  if (access("/usr/bin/unzip", X_OK) == 0) {
    testhome::ProcessResult r = testhome::runProcess({"/usr/bin/unzip", "-t", *request.filename}, {}, "", 120);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = testhome::runProcess({"/usr/bin/unzip", "-l", *request.filename}, {}, "", 120);
    EXPECT_NE(r.out.find("system/system.xml"), std::string::npos);
  }
}

TEST(SupportBuild, FailuresGiveTheErrorAlertAndLeaveNoTemporaryFolder) {
  const Home home = makeHome();
  SupportPackageSources sources = SupportPackageSources::standard();
  CannedRunner canned;
  const std::string blocked = testhome::makeTempDir("blocked");
  // The rows cover an absent name, an empty name, a target in a folder that does not exist and a
  // target that is itself a folder. The first two share one message and the last two another.
  struct Case {
    std::optional<std::string> filename;
    SupportCommandRunner* runner;
    const char* message;
  } cases[] = {
      {std::nullopt, &canned, "No Filename provided."},
      {std::string(), &canned, "No Filename provided."},
      {blocked + "/missing/AmbrelSupport.zip", &canned, "Could not create support package."},
      {blocked, &canned, "Could not create support package."},  // a folder
  };
  for (const Case& c : cases) {
    SupportPackageRequest request;
    request.filename = c.filename;
    SupportBuildOutcome outcome = SupportBuildPackage(request, sources, c.runner);
    EXPECT_FALSE(outcome.created);
    EXPECT_EQ(outcome.title, "Error creating suppport package.");
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_TRUE(packageFolders(home.temp).empty());
  }
  // A failed build leaves nothing at the target either, not even a partial zip.
  EXPECT_EQ(supporttest::listFolder(blocked), std::vector<std::string>{});

  // A command that cannot be started for want of processes.
  RefusingRunner refusing;
  SupportPackageRequest request;
  // The target is writable this time, so the failure can only come from the runner.
  request.filename = blocked + "/x.zip";
  SupportBuildOutcome outcome = SupportBuildPackage(request, sources, &refusing);
  EXPECT_FALSE(outcome.created);
  EXPECT_EQ(outcome.message, "Could not create support package.");
  EXPECT_FALSE(supporttest::exists(blocked + "/x.zip"));
  EXPECT_TRUE(packageFolders(home.temp).empty());

  // No temporary folder can be made.
  SupportPackageSources noTemp = sources;
  // Only the parent of the temporary folder changes. The target is still writable and the runner
  // answers normally, so this path alone causes the failure.
  noTemp.temporaryParent = blocked + "/absent";
  outcome = SupportBuildPackage(request, noTemp, &canned);
  EXPECT_FALSE(outcome.created);
  EXPECT_EQ(outcome.message, "Could not create support package.");
}

namespace {

// The controller's windows: a save panel that answers as told, a progress
// panel whose modal run waits for the build to close it (also when the
// close comes first), and recorded alerts.
class FakeAppView : public SupportPackageControllerView {
 public:
  // Empty stands for a cancelled save panel.
  std::optional<std::string> answer;
  std::string panelDirectory, panelName;
  int savePanels = 0, progressRuns = 0;
  std::vector<std::string> alerts;

  std::optional<std::string> runSavePanel(const std::string& directory, const std::string& fileName) override {
    ++savePanels;
    panelDirectory = directory;
    panelName = fileName;
    return answer;
  }
  void runProgressPanel() override {
    ++progressRuns;
    std::unique_lock<std::mutex> lock(m_mutex);
    // The time limit turns a build that never closes the panel into a failed check instead of a
    // hang. The predicate covers a close that came before the wait.
    m_cv.wait_for(lock, std::chrono::seconds(240), [this] { return m_closed; });
    EXPECT_TRUE(m_closed);
    // Reset so that the same view can serve the next package; otherwise the next run would return
    // at once.
    m_closed = false;
  }
  void closeProgressPanel() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_cv.notify_all();
  }
  void showAlert(const std::string& title, const std::string& message) override {
    // The alert arrives from the build thread after the panel has closed, when the test may
    // already be running again, so the list is locked.
    std::lock_guard<std::mutex> lock(m_mutex);
    alerts.push_back(title + "|" + message);
  }
  // Returns a copy taken under the lock, so the caller can go through it while the build thread is
  // still able to add to the list.
  std::vector<std::string> alertsSoFar() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return alerts;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_closed = false;
};

// The test sets the form's data directly on the controller, so the pane only has to exist; it
// reports itself hidden and shows nothing.
class NoPane : public SupportPaneView {
 public:
  bool isPackagePanelVisible() override { return false; }
  void showPackagePanel() override {}
  void hidePackagePanel() override {}
  void reloadAttachments() override {}
  std::vector<int> selectedAttachmentRows() override { return {}; }
  void deselectAllAttachments() override {}
  void runAttachPanel(const SupportOpenPanelOptions&, std::function<void(bool, const std::vector<std::string>&)>) override {}
  void showAlert(const std::string&, const std::string&, const std::string&) override {}
};

}  // namespace

TEST(SupportBuild, MakePackageFromTheFormToTheClosingAlert) {
  const Home home = makeHome();
  FakeAppView appView;
  NoPane pane;
  // This name ends up as the user in package.xml, as no other name is set later.
  AmbrelSupportPrefsController prefs(pane, "Ann Example");
  SupportPackageController controller(appView, SupportPackageSources::standard(),
                                      std::unique_ptr<SupportCommandRunner>(new CannedRunner()));
  // Connects the two controllers: a request on the form reaches the package controller, which
  // receives the form's controller to read the data from.
  prefs.setMakePackageHandler([&](AmbrelSupportPrefsController& p) { controller.makePackage(p); });

  // Cancelled save panel: nothing further.
  prefs.makePackage();
  EXPECT_EQ(appView.savePanels, 1);
  EXPECT_EQ(appView.panelDirectory, home.desktop);
  EXPECT_EQ(appView.panelName, "AmbrelSupport.zip");
  // With the save panel cancelled, no build starts, so neither a progress panel nor an alert may
  // appear.
  EXPECT_EQ(appView.progressRuns, 0);
  EXPECT_TRUE(appView.alertsSoFar().empty());

  prefs.createSupportPackage();
  prefs.setCompany(std::string("ACME"));
  prefs.setComment(std::string("see attached"));
  prefs.addToAttachmentTable(home.attachments + "/one/notes.txt");
  const std::string zip = home.desktop + "/AmbrelSupport.zip";
  appView.answer = zip;
  prefs.makePackage();
  EXPECT_EQ(appView.progressRuns, 1);
  // The build thread closed the panel, then alerted; the next request joins it.
  appView.answer.reset();
  prefs.makePackage();
  const std::vector<std::string> alerts = appView.alertsSoFar();
  // Exactly one, since the cancelled requests add none.
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0], std::string("The support package has been created.|") + SupportCreatedMessage(zip));

  std::vector<ZipEntry> entries;
  ASSERT_TRUE(readZip(zip, &entries));
  EXPECT_EQ(findEntry(entries, "user/notes.txt")->data, "first notes");
  EXPECT_EQ(findEntry(entries, "system/processList.txt")->data.substr(0, 10), "output of ");
  const std::string packageXml = findEntry(entries, "package.xml")->data;
  EXPECT_NE(packageXml.find("<user>Ann Example</user>"), std::string::npos);
  EXPECT_NE(packageXml.find("<company>ACME</company>"), std::string::npos);
  // The e-mail was never filled in, and the element is written empty instead of being left out.
  EXPECT_NE(packageXml.find("<email></email>"), std::string::npos);
  EXPECT_NE(packageXml.find("<comment>see attached</comment>"), std::string::npos);
  EXPECT_TRUE(packageFolders(home.temp).empty());

  // An unwritable path: the error alert.
  appView.answer = home.attachments + "/no-such-folder/AmbrelSupport.zip";
  prefs.makePackage();
  appView.answer.reset();
  // Joins the failed build in the same way, again with a cancelled panel.
  prefs.makePackage();
  const std::vector<std::string> after = appView.alertsSoFar();
  // The list is never cleared, so the earlier success is still first and the error comes second.
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1], "Error creating suppport package.|Could not create support package.");
  EXPECT_TRUE(packageFolders(home.temp).empty());
}

TEST(SupportBuild, CreatedMessageShowsTheFileInHfsForm) {
  // The leading slash is replaced by the volume name and a colon, and each further slash becomes a
  // colon, so /home/ann turns into Macintosh HD:home:ann.
  EXPECT_EQ(SupportCreatedMessage("/home/ann/Desktop/AmbrelSupport.zip"),
            "The support package \"Macintosh HD:home:ann:Desktop:AmbrelSupport.zip\" has been created.\n\n"
            "Please email this file to support@halcyra.com");
}
