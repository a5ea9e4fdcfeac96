// Adaptsmith's installer logic on temporary folders: the plug-in and
// ScreamerNet searches, the copies and their modes, the override file, and
// the controller's flows through a recording view.
#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "AppController.h"
#include "LightwaveUpdater.h"
#include "MacPaths.h"
#include "TestHome.h"

namespace {

using testhome::makeTempDir;
using testhome::readFile;
using testhome::writeFile;

// Makes a folder with all its parents. Results of mkdir are ignored because the upper folders
// usually exist already.
void mkdirs(const std::string& path) {
  std::string part;
  size_t at = 0;
  while (at != std::string::npos) {
    // Starting at at + 1 skips the leading slash. For "/a/b" the search stops at 2 and makes "/a",
    // then finds no further slash, and substr up to npos makes "/a/b".
    at = path.find('/', at + 1);
    part = path.substr(0, at);
    mkdir(part.c_str(), 0755);
  }
}

// Makes the parent folders first, so tests can name deep paths directly. The path needs a slash. A
// failed write marks the test as failed but returns only from this helper.
void touch(const std::string& path, const std::string& text = "x") {
  mkdirs(path.substr(0, path.rfind('/')));
  ASSERT_TRUE(writeFile(path, text));
}

// Uses lstat, so a link reports its own mode and not its target's. The 0 for a missing path lets
// tests use it as "not there".
unsigned modeOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Turns the buffer-filling search functions into ones that return a string, with "" for not found,
// so both searches can be compared in one line.
std::string found(bool (*search)(const char*, char*, size_t), const std::string& folder) {
  char out[1024] = {0};
  return search(folder.c_str(), out, sizeof out) ? out : "";
}

TEST(AdaptsmithSearch, PluginFolderIsTheOneHoldingABuild) {
  std::string root = makeTempDir("scan");
  touch(root + "/a/b/Plug-ins/AmbrelPro/AmbrelPro.so");
  // The result is the folder that holds the build, not the build itself, however deep it lies
  // below the start.
  EXPECT_EQ(found(scanDir, root + "/a"), root + "/a/b/Plug-ins/AmbrelPro");
  // Any letter case, and the release-8 build.
  touch(root + "/caps/Plug/AMBRELPRO.SO");
  EXPECT_EQ(found(scanDir, root + "/caps"), root + "/caps/Plug");
  touch(root + "/r8/Plug-ins-8/AmbrelPro/AmbrelPro8.so");
  EXPECT_EQ(found(scanDir, root + "/r8"), root + "/r8/Plug-ins-8/AmbrelPro");
  // Reached only through a link to a folder: not found.
  mkdirs(root + "/linked");
  ASSERT_EQ(symlink((root + "/a/b").c_str(), (root + "/linked/b").c_str()), 0);
  EXPECT_EQ(found(scanDir, root + "/linked"), "");
  // A folder named like the build is searched, never chosen.
  mkdirs(root + "/dir/AmbrelPro.so/inner");
  EXPECT_EQ(found(scanDir, root + "/dir"), "");
  // A start folder that does not exist gives a plain "not found".
  EXPECT_EQ(found(scanDir, root + "/missing"), "");
}

TEST(AdaptsmithSearch, ScreamerNetIsAFileOfThatNameInAnyCase) {
  std::string root = makeTempDir("sn");
  touch(root + "/Newtek/LightWave/Programs/screamernet");
  // Unlike the plug-in search, this one returns the path of the file itself, in the letter case
  // found on disk.
  EXPECT_EQ(found(findScreamerNet, root + "/Newtek"), root + "/Newtek/LightWave/Programs/screamernet");
  // A folder named ScreamerNet is searched, never chosen.
  mkdirs(root + "/only-folder/ScreamerNet/empty");
  EXPECT_EQ(found(findScreamerNet, root + "/only-folder"), "");
  // The folder and the file share a name: the search has to pass over the folder as a result, yet
  // still go into it.
  touch(root + "/inside/ScreamerNet/ScreamerNet");
  EXPECT_EQ(found(findScreamerNet, root + "/inside"), root + "/inside/ScreamerNet/ScreamerNet");
  EXPECT_EQ(found(findScreamerNet, root + "/missing"), "");
  // PathFileExists answers true for a folder and false for an ordinary file, whatever its name
  // suggests.
  EXPECT_TRUE(PathFileExists(root.c_str()));
  EXPECT_FALSE(PathFileExists((root + "/inside/ScreamerNet/ScreamerNet").c_str()));
}

// Gives each test its own temporary root with three source files. The renderers folder is only
// named here; creating it is left to the LightwaveUpdater constructor.
class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    umask(0);  // the modes must not depend on the caller's mask
    root = makeTempDir("install");
    renderers = root + "/store/Renderers";
    touch(root + "/res/scenerelay", "#!/bin/sh\necho adapter\n");
    touch(root + "/res/lightwave.xml", "<renderer name=\"lightwave\"/>\n");
    touch(root + "/res/lightwave.png", "PNG");
  }
  std::string root, renderers;
};

TEST_F(Installer, CopiesGetTheirModesAndFoldersAreMade) {
  LightwaveUpdater up(renderers);
  // Neither this folder nor its parent "store" was made by the fixture, so the constructor has to
  // make both.
  EXPECT_EQ(modeOf(renderers), 0755u);
  mkdirs(root + "/p1");
  mkdirs(root + "/p2");
  up.addPluginDir((root + "/p1").c_str());
  up.addPluginDir((root + "/p2").c_str());
  // The repeated folder is kept, which gives the count of 3 below; the second copy has to
  // overwrite the first without an error.
  up.addPluginDir((root + "/p1").c_str());  // recorded twice, copied twice
  EXPECT_EQ(up.pluginDirs().size(), 3u);
  up.installAdapter((root + "/res/scenerelay").c_str());
  up.installRendererXML((root + "/res/lightwave.xml").c_str());
  // The picture goes through the same call as the XML: the method copies a file into the renderers
  // folder whatever its type.
  up.installRendererXML((root + "/res/lightwave.png").c_str());
  for (const char* p : {"/p1", "/p2"}) {
    // The adapters folder did not exist in either plug-in folder, so installAdapter has to create
    // it. The adapter is executable at 0755, while the description files below are 0644.
    EXPECT_EQ(modeOf(root + p + "/adapters"), 0755u) << p;
    EXPECT_EQ(modeOf(root + p + "/adapters/scenerelay"), 0755u) << p;
    EXPECT_EQ(readFile(root + p + "/adapters/scenerelay"), readFile(root + "/res/scenerelay"));
  }
  EXPECT_EQ(modeOf(renderers + "/lightwave.xml"), 0644u);
  EXPECT_EQ(modeOf(renderers + "/lightwave.png"), 0644u);
  EXPECT_EQ(readFile(renderers + "/lightwave.png"), "PNG");
}

TEST_F(Installer, ALinkAtTheTargetIsReplacedNotFollowed) {
  // Built before the link is made, since the constructor creates the folder the link is placed in.
  LightwaveUpdater up(renderers);
  touch(root + "/elsewhere.txt", "keep me");
  ASSERT_EQ(symlink((root + "/elsewhere.txt").c_str(), (renderers + "/lightwave.xml").c_str()), 0);
  up.installRendererXML((root + "/res/lightwave.xml").c_str());
  // Writing through the link would have changed this file. It has to keep its text while the
  // target becomes an ordinary file with the source's content.
  EXPECT_EQ(readFile(root + "/elsewhere.txt"), "keep me");
  EXPECT_EQ(readFile(renderers + "/lightwave.xml"), readFile(root + "/res/lightwave.xml"));
  // modeOf does not follow links, so 0644 also shows that the link itself is gone.
  EXPECT_EQ(modeOf(renderers + "/lightwave.xml"), 0644u);
}

TEST_F(Installer, FailuresCarryTheirMessages) {
  // Each case pairs one action with the exact message of its exception, because that text is what
  // the user gets to see.
  struct Case {
    const char* name;
    std::function<void(LightwaveUpdater&)> act;
    std::string message;
  };
  std::string blocked = root + "/blocked";
  touch(blocked + "/adapters");  // a file where the folder should be
  std::vector<Case> cases = {
      {"missing source", [&](LightwaveUpdater& u) { u.installRendererXML((root + "/res/none.xml").c_str()); },
       "Could not open the file '" + root + "/res/none.xml' for copying."},
      {"source is a folder", [&](LightwaveUpdater& u) { u.installRendererXML((root + "/res").c_str()); },
       "Could not open the file '" + root + "/res' for copying."},
      {"target folder missing",
       [&](LightwaveUpdater& u) { u.copyFile((root + "/res/lightwave.xml").c_str(), (root + "/no/such/x").c_str()); },
       "Could not open the file '" + root + "/no/such/x' for writing."},
      {"adapters not a folder",
       [&](LightwaveUpdater& u) {
         // Recorded before the folder exists: addPluginDir only notes the path, and the folder is
         // needed first when installAdapter runs.
         u.addPluginDir((root + "/ok").c_str());
         mkdirs(root + "/ok");
         // Comes second on purpose. The first folder is served before the failure, which the check
         // after the loop depends on.
         u.addPluginDir(blocked.c_str());
         u.installAdapter((root + "/res/scenerelay").c_str());
       },
       "Error: could not create Adapters directory"},
  };
  for (const Case& c : cases) {
    // A new updater for each case, so plug-in folders recorded by one do not carry over to the
    // next.
    LightwaveUpdater up(renderers);
    try {
      c.act(up);
      // Reached only when nothing was thrown; without it a missing exception would pass unnoticed.
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const UpdateException& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
  // The folder before the failing one keeps its copy.
  EXPECT_EQ(modeOf(root + "/ok/adapters/scenerelay"), 0755u);
  // No half-written file is left behind.
  EXPECT_EQ(access((root + "/no/such").c_str(), F_OK), -1);
}

TEST_F(Installer, RendererFolderThatCannotBeMadeIsRefused) {
  // An ordinary file in the middle of the path blocks the creation of a folder even for root,
  // which a permission bit would not do.
  touch(root + "/file");
  try {
    LightwaveUpdater up(root + "/file/Renderers");
    ADD_FAILURE() << "no exception";
  } catch (const UpdateException& e) {
    EXPECT_STREQ(e.what(), "Could not get access to AmbrelPro2 renderers directory");
  }
}

// Runs setPathToScreamerNet on different earlier files. Unreadable or foreign content counts as no
// entries; otherwise other renderers stay in order, while LightWave entries in any letter case and
// entries without a name or path are dropped.
TEST_F(Installer, OverridesKeepOtherEntriesAndPutLightwaveLastEscaped) {
  struct Case {
    const char* name;
    const char* before;  // null: no file
    std::vector<std::pair<std::string, std::string>> kept;
  };
  const Case cases[] = {
      {"no file", nullptr, {}},
      {"not XML", "<overrides><renderer", {}},
      {"no overrides element", "<?xml version=\"1.0\" ?>\n<other/>\n", {}},
      {"entries kept in order",
       "<?xml version=\"1.0\" ?>\n<overrides version=\"1.0\">\n"
       "<renderer name=\"cinema4d\">/opt/C4D &amp; co/Cinema4D</renderer>\n"
       "<renderer name=\"Lightwave\">/old/ScreamerNet</renderer>\n"
       "<renderer name=\"empty\"></renderer>\n"
       "<renderer>/nameless</renderer>\n"
       "<renderer name=\"maya\">/opt/maya/Render</renderer>\n"
       "<renderer name=\"LIGHTWAVE\">/older</renderer>\n"
       "</overrides>\n",
       {{"cinema4d", "/opt/C4D & co/Cinema4D"}, {"maya", "/opt/maya/Render"}}},
  };
  // Holds each of the characters & < > and " to exercise the escaping. The file is not created, so
  // the path is recorded without having to exist.
  const std::string screamer = root + "/Light & <Wave> \"9\"/ScreamerNet";
  for (const Case& c : cases) {
    LightwaveUpdater up(renderers);
    std::string file = renderers + "/overrides.xml";
    // Clears the file of the case before, so that "no file" really starts without one.
    unlink(file.c_str());
    if (c.before) {
      ASSERT_TRUE(writeFile(file, c.before));
      // Differs from the 0644 of a new file, so the mode check below can tell a kept mode from a
      // default one.
      chmod(file.c_str(), 0600);
    }
    up.setPathToScreamerNet(screamer.c_str());
    std::vector<std::pair<std::string, std::string>> expected = c.kept;
    expected.emplace_back("lightwave", screamer);
    // Compares with the text built from the expected entries; the literal checks after the loop
    // pin the format itself.
    EXPECT_EQ(readFile(file), overridesFileText(expected)) << c.name;
    // Read back exactly, the LightWave entry last.
    std::vector<std::pair<std::string, std::string>> back = keptOverrideEntries(file.c_str());
    // keptOverrideEntries leaves LightWave entries out, so the one just added is taken off before
    // the comparison. What remains has to match the kept entries, with &amp; read back as a plain
    // &.
    expected.pop_back();
    EXPECT_EQ(back, expected) << c.name;
    // The file's mode stays; a new file is 0644.
    EXPECT_EQ(modeOf(file), c.before ? 0600u : 0644u) << c.name;
  }
  // The text left by the last case. rfind with position 0 matches only at the very start, so a
  // result of 0 means the file begins with this header.
  std::string text = readFile(renderers + "/overrides.xml");
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" ?>\n<overrides version=\"1.0\">\n"
                      "<!-- Overrides.xml generated by Quillmere -->\n<renderer name=",
                      0),
            0u)
      << text;
  // The closing tag of the root element follows directly, which shows that the LightWave entry is
  // the last one and that its special characters are escaped.
  EXPECT_NE(text.find("\n<renderer name=\"lightwave\">" + root +
                      "/Light &amp; &lt;Wave&gt; &quot;9&quot;/ScreamerNet</renderer>\n</overrides>\n"),
            std::string::npos);
}

TEST_F(Installer, OverridesThatCannotBeReplacedAreAnError) {
  LightwaveUpdater up(renderers);
  // A folder where the file should be: it can be neither read nor replaced.
  mkdirs(renderers + "/overrides.xml/inner");
  try {
    up.setPathToScreamerNet("/x");
    ADD_FAILURE() << "no exception";
  } catch (const UpdateException& e) {
    EXPECT_STREQ(e.what(), "Error writing to overrides.xml");
  }
  // The failed attempt has to leave the folder and its content alone.
  EXPECT_TRUE(PathFileExists((renderers + "/overrides.xml/inner").c_str()));
  // No temporary file is left behind.
  int entries = 0;
  // Counts visible names and hidden ones that begin with ".overrides". The entries "." and ".."
  // are left out, so a leftover temporary file would raise the count from 1 to 2.
  if (DIR* d = opendir(renderers.c_str())) {
    while (struct dirent* e = readdir(d)) entries += e->d_name[0] != '.' || strncmp(e->d_name, ".overrides", 10) == 0;
    closedir(d);
  }
  // Only the overrides.xml folder itself. Had the folder failed to open, the count would be 0 and
  // the test would fail too.
  EXPECT_EQ(entries, 1);
}

// A view that records what the controller shows and answers from a list.
class FakeView : public AdaptsmithView {
 public:
  // One line for each call in the order of arrival; tests look through these by prefix.
  std::vector<std::string> events;
  // Button indexes, used up from the front, one for each alert. Once the list is empty, an alert
  // answers with its default button.
  std::deque<int> alertAnswers;
  std::deque<std::string> chosenFiles;  // "" = cancel
  std::function<void()> inPanel;         // what the user does in the ScreamerNet window
  // Set by stopScreamerPanel and returned by runScreamerPanel, which is how the controller learns
  // whether the window was ended on purpose.
  bool stopped = false;
  // The -1 means that terminate has not been called.
  int exitCode = -1;

  void centreMainWindow() override { events.push_back("centre"); }
  // Stands in for a modal window: it runs inPanel once and returns. Clearing stopped first keeps
  // the result of an earlier window out of this one.
  bool runScreamerPanel() override {
    events.push_back("panel");
    stopped = false;
    if (inPanel) inPanel();
    return stopped;
  }
  void stopScreamerPanel() override {
    events.push_back("stop");
    stopped = true;
  }
  int alert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
            int defaultIndex) override {
    // The buttons are not recorded, so tests check an alert by title and text and steer it by
    // index.
    events.push_back("alert " + title + " | " + text);
    int a = alertAnswers.empty() ? defaultIndex : alertAnswers.front();
    if (!alertAnswers.empty()) alertAnswers.pop_front();
    return a;
  }
  bool chooseFile(const std::string& title, const std::string& start, std::string* path) override {
    events.push_back("panel " + title + " in " + start);
    std::string f = chosenFiles.empty() ? "" : chosenFiles.front();
    if (!chosenFiles.empty()) chosenFiles.pop_front();
    // An empty entry or an empty list acts as a cancel and leaves *path untouched.
    if (f.empty()) return false;
    *path = f;
    return true;
  }
  // Only notes the code, so the test goes on and can look at what the controller did before and
  // after.
  void terminate(int code) override {
    events.push_back("terminate " + std::to_string(code));
    exitCode = code;
  }
  // True when some event begins with the prefix. Both the ScreamerNet window and the file chooser
  // log events starting with "panel", so has("panel") matches either.
  bool has(const std::string& prefix) const {
    return std::any_of(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  }
};

// Adds a set of applications to the installer's files: one ordinary host, one helper that holds a
// plug-in copy but must be passed over, and a separate folder with the release-8 build.
class Controller : public Installer {
 protected:
  void SetUp() override {
    Installer::SetUp();
    apps = root + "/Applications";
    touch(apps + "/Newtek/ScreamerNet.app/Contents/MacOS/ScreamerNet");
    touch(root + "/hosts/Host.app/Contents/MacOS/Host");
    touch(root + "/hosts/Host.app/Contents/Plug-ins/AmbrelPro/AmbrelPro.so");
    // The helper is told apart by its executable, winapphelper, which appears both as a file and
    // in Info.plist. Its plug-in copy below is real, so only the exclusion can keep it out of the
    // results.
    touch(root + "/hosts/Helper.app/Contents/MacOS/winapphelper");
    touch(root + "/hosts/Helper.app/Contents/Info.plist",
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
          "<string>winapphelper</string></dict></plist>");
    touch(root + "/hosts/Helper.app/Contents/Plug-ins/AmbrelPro/AmbrelPro.so");
    touch(root + "/r8/AmbrelPro/AmbrelPro8.so");
  }
  // With false the controller gets no places to look in at all.
  AdaptsmithSources sources(bool withHosts) {
    AdaptsmithSources s;
    if (withHosts) {
      // Missing.app is not created; a host that is absent should add nothing and cause no error.
      s.hostApplications = {root + "/hosts/Host.app", root + "/hosts/Helper.app", root + "/hosts/Missing.app"};
      // Listed twice to show that duplicates are kept and not merged.
      s.folders = {root + "/r8", root + "/r8"};
    }
    return s;
  }
  std::string overrides() const { return readFile(renderers + "/overrides.xml"); }
  std::string apps;
  FakeView view;
};

TEST_F(Controller, FindsPluginCopiesButNotThroughTheWindowsHelper) {
  AppController c(&view, root + "/res", sources(true), apps);
  ASSERT_TRUE(c.awakeFromNib(renderers));
  // Host applications come before folders, and /r8 appears once for each time it was given.
  // Helper.app and Missing.app are absent.
  std::vector<std::string> expected = {root + "/hosts/Host.app/Contents/Plug-ins/AmbrelPro", root + "/r8/AmbrelPro",
                                       root + "/r8/AmbrelPro"};
  EXPECT_EQ(c.updater()->pluginDirs(), expected);
  EXPECT_EQ(view.events.front(), "centre");
}

TEST_F(Controller, DiscoverShowsTheHfsPathAndRecordsThePosixOne) {
  AppController c(&view, root + "/res", sources(true), apps);
  ASSERT_TRUE(c.awakeFromNib(renderers));
  // Used in order by the two discovery questions and the final success alert.
  view.alertAnswers = {1, 0, 0};  // No, then Yes, then Ok
  // Runs inside update, at the moment the window would be open, so discovery is tested in the
  // state in which a user would start it.
  view.inPanel = [&] {
    c.discoverScreamerNet();  // "No": the window stays
    EXPECT_FALSE(view.stopped);
    // Declining must not write anything, so the overrides file must not exist yet.
    EXPECT_EQ(access((renderers + "/overrides.xml").c_str(), F_OK), -1);
    c.discoverScreamerNet();
  };
  c.update();
  std::string screamer = apps + "/Newtek/ScreamerNet.app/Contents/MacOS/ScreamerNet";
  std::string hfs;
  // The expected text is built with the same conversion the alert is meant to show, while the file
  // below has to hold the POSIX form.
  ASSERT_TRUE(MacPosixToHFS(screamer, &hfs));
  EXPECT_TRUE(view.has("alert Use discovered version of ScreamerNet? | Auto discovery has found ScreamerNet in the "
                       "following location:\n\n'" + hfs + "'\n\n "));
  EXPECT_NE(overrides().find("<renderer name=\"lightwave\">" + screamer + "</renderer>"), std::string::npos);
  EXPECT_TRUE(view.has("alert Update successful - Please restart After Effects | Restart After Effects for the "
                       "settings to take effect."));
  EXPECT_EQ(view.exitCode, 0);
  EXPECT_EQ(modeOf(root + "/r8/AmbrelPro/adapters/scenerelay"), 0755u);
  EXPECT_EQ(modeOf(root + "/hosts/Host.app/Contents/Plug-ins/AmbrelPro/adapters/scenerelay"), 0755u);
  // The helper's copy got no adapters folder; 0 is what modeOf gives for a missing path.
  EXPECT_EQ(modeOf(root + "/hosts/Helper.app/Contents/Plug-ins/AmbrelPro/adapters"), 0u);
}

// Without a plug-in copy the description and ScreamerNet's place are still
// recorded, but the end says that no copy was updated, naming each folder
// given that is not there.
TEST_F(Controller, WithoutPluginCopiesTheDescriptionIsStillInstalled) {
  AdaptsmithSources none = sources(false);
  // The first folder does not exist; the second exists but holds no plug-in. Only the first may be
  // named in the closing message.
  none.folders = {root + "/absent", root + "/res"};
  AppController c(&view, root + "/res", none, apps);
  ASSERT_TRUE(c.awakeFromNib(renderers));
  // The empty entry cancels the first chooser and the second supplies a path. That file is not
  // created: the chosen path is recorded as given.
  view.chosenFiles = {"", root + "/picked/ScreamerNet"};
  view.inPanel = [&] {
    c.browseForScreamerNet();  // cancelled: the window stays
    EXPECT_FALSE(view.stopped);
    c.browseForScreamerNet();
  };
  c.update();
  // The chooser opens in the Newtek folder below the applications folder when there is one.
  EXPECT_TRUE(view.has("panel Locate ScreamerNet in " + apps + "/Newtek"));
  EXPECT_EQ(modeOf(renderers + "/lightwave.xml"), 0644u);
  EXPECT_EQ(modeOf(renderers + "/lightwave.png"), 0644u);
  EXPECT_NE(overrides().find(root + "/picked/ScreamerNet"), std::string::npos);
  EXPECT_FALSE(view.has("alert Update successful"));
  EXPECT_TRUE(view.has(std::string("alert ") + AppController::kNoCopyUpdatedTitle +
                       " | No installed copy of the plug-in was found, so the LightWave adapter was not installed. "
                       "Start Adaptsmith with the folder that holds the plug-in.\n\nThere is no folder '" +
                       root + "/absent'."))
      << view.events.back();
  // Ends with 1 because no copy was updated, although the description and the ScreamerNet path
  // were stored.
  EXPECT_EQ(view.exitCode, 1);
}

TEST_F(Controller, NotDiscoveredKeepsTheWindowAndCancelEndsIncomplete) {
  // This applications folder does not exist, so discovery has nothing to find.
  AppController c(&view, root + "/res", sources(true), root + "/NoApplications");
  ASSERT_TRUE(c.awakeFromNib(renderers));
  view.alertAnswers = {0, 0, 1, 0};  // Okay; "No" to cancel; "Yes" to cancel; Ok
  view.inPanel = [&] {
    c.discoverScreamerNet();
    // The first cancel is answered with "No", so the controller must still be running; the second,
    // answered with "Yes", ends it.
    c.cancelScreamerNet();
    EXPECT_FALSE(c.terminated());
    c.cancelScreamerNet();
  };
  c.update();
  EXPECT_TRUE(view.has("alert Could not automatically discover ScreamerNet | ScreamerNet could not be automatically "
                       "discovered."));
  EXPECT_TRUE(view.has("alert Update process incomplete. | A ScreamerNet location has not been specified.\n\nPlease "
                       "run this application again if Lightwave files are unsupported by the AP2 quevane queue."));
  EXPECT_FALSE(view.has("alert Update successful"));
  // Giving up on ScreamerNet is the user's choice and ends with 0, unlike the run without any
  // plug-in copy.
  EXPECT_EQ(view.exitCode, 0);
  EXPECT_EQ(access((renderers + "/overrides.xml").c_str(), F_OK), -1);
  // What was copied stays.
  EXPECT_EQ(modeOf(root + "/r8/AmbrelPro/adapters/scenerelay"), 0755u);
}

TEST_F(Controller, CopyErrorShowsTheMessageAndStaysOpen) {
  // A file with the folder's name makes installAdapter throw for this plug-in copy.
  touch(root + "/r8/AmbrelPro/adapters");  // a file: no adapters folder can be made
  AppController c(&view, root + "/res", sources(true), apps);
  ASSERT_TRUE(c.awakeFromNib(renderers));
  c.update();
  EXPECT_TRUE(view.has("alert An error has occurred. | Error: could not create Adapters directory"));
  // The error ends the update before the ScreamerNet window is opened.
  EXPECT_FALSE(view.has("panel"));
  EXPECT_FALSE(c.terminated());
  // A missing adapter resource is no error: the ScreamerNet window comes next.
  unlink((root + "/res/scenerelay").c_str());
  c.update();
  EXPECT_TRUE(view.has("panel"));
  EXPECT_EQ(view.exitCode, 0);  // nobody located ScreamerNet
}

TEST_F(Controller, NoRendererFolderEndsAfterTheErrorAlert) {
  touch(root + "/file");
  AppController c(&view, root + "/res", sources(true), apps);
  // The failure is reported by the return value as well as by the alert, and the controller ends
  // with 1 before any update.
  EXPECT_FALSE(c.awakeFromNib(root + "/file/Renderers"));
  EXPECT_TRUE(view.has("alert An error has occurred. | Could not get access to AmbrelPro2 renderers directory"));
  EXPECT_EQ(view.exitCode, 1);
}

}  // namespace
