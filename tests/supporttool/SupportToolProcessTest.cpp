// The staged AmbrelSupportTool run off-screen, driven by scripted answers:
// a support package made from the Support pane, the error alert of an
// unwritable zip path, the Maintenance pane's run, logging menu and sweep,
// and the 3D Renderers pane writing "overrides.xml" that the plug-in's
// reader takes at its next start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "AmbrelCleaner.h"
#include "MacFolders.h"
#include "SupportTestSupport.h"
#include "TestHome.h"
#include "TestProcess.h"
#include "VexoConfig.h"

using supporttest::putFile;

namespace {

// The stage folder is a macro holding a string literal, joined to the path at compile time, so the
// tests need the staged application in place before they run.
const char* const kTool =
    AMBREL_STAGE_DIR "/Host.app/Contents/Plug-ins/AmbrelPro/AmbrelSupportTool.app/Contents/MacOS/AmbrelSupportTool";

// What one finished run leaves to check: its exit status and output, the record of what happened
// on screen, and the folder it used for temporary files.
struct ToolRun {
  testhome::ProcessResult result;
  std::string record;
  std::string temp;  // the tool's temporary folder
};

// Runs the tool with the script lines (program "AmbrelSupportTool").
ToolRun runTool(const std::vector<std::string>& lines) {
  ToolRun run;
  const std::string dir = testhome::makeTempDir("tool");
  // Each run gets its own temporary folder through TMPDIR, so whatever is found there afterwards
  // was left by this run of the tool.
  run.temp = dir + "/tmp";
  mkdir(run.temp.c_str(), 0700);
  // The XDG specification asks for a runtime folder that only its owner can access, hence mode
  // 0700.
  mkdir((dir + "/runtime").c_str(), 0700);
  std::string script;
  // Every line is prefixed with the program's name. What follows names a window or alert, then a
  // bar, then the steps for it separated by semicolons, for example "Support Package |
  // press=Cancel".
  for (const std::string& l : lines) script += "AmbrelSupportTool | " + l + "\n";
  testhome::writeFile(dir + "/script", script);
  // The tool is started without arguments, so the script, the record and the screen settings all
  // reach it through the environment.
  std::map<std::string, std::string> env = {
      {"QT_QPA_PLATFORM", "offscreen"},  {"AMBREL_UI_SCRIPT", dir + "/script"},
      {"AMBREL_UI_RECORD", dir + "/record"}, {"AMBREL_UI_NO_ANIMATION", "1"},
      {"AMBREL_UI_SCREEN", "1280x800+24"}, {"AMBREL_UI_SNAPSHOTS", dir + "/snapshots"},
      {"TMPDIR", run.temp}, {"XDG_RUNTIME_DIR", dir + "/runtime"}};
  run.result = testhome::runProcess({kTool}, env, "", 120);
  // Read after the process has ended, so the record is complete.
  run.record = testhome::readFile(dir + "/record");
  return run;
}

bool recorded(const ToolRun& run, const std::string& text) { return run.record.find(text) != std::string::npos; }

std::string unzip(const std::string& option, const std::string& zip) {
  testhome::ProcessResult r = testhome::runProcess({"/usr/bin/unzip", option, zip}, {}, "", 60);
  // On failure the text starts with "FAILED" and carries both output streams. The callers'
  // searches then miss their text and print the reason in the test log.
  return r.status == 0 ? r.out : "FAILED " + r.out + r.err;
}

// What the tool left in its temporary folder.
std::string leftovers(const std::string& folder) {
  // Each name is followed by a space, so an empty string means an empty folder and a failing check
  // shows the names that were left.
  std::string names;
  for (const std::string& n : supporttest::listFolder(folder)) names += n + " ";
  return names;
}

// The title of the main window with the separator already attached; callers append the steps
// directly.
std::string mainWindow() { return "Halcyra Software: AmbrelSupportTool | "; }

}  // namespace

TEST(SupportToolProcess, MakesThePackageFromTheSupportPane) {
  const std::string prefs = MacFolderPath(kMacPreferencesFolder, true);
  const std::string desktop = MacFolderPath(kMacDesktopFolder, true);
  mkdir(desktop.c_str(), 0755);
  // These two files lie where the tool is expected to collect from, and both names are looked for
  // in the archive below.
  putFile(prefs + "/Adobe/After Effects/7.0/Adobe After Effects 7.0 Prefs", "prefs\n");
  putFile(prefs + "/Halcyra/Ambrel/ambrel-plugin.log", "started\n");
  // Two files with the same name in different folders, so that packing them into one folder has to
  // resolve a clash.
  const std::string attach = testhome::makeTempDir("attach");
  putFile(attach + "/one/notes.txt", "first");
  putFile(attach + "/two/notes.txt", "second");
  const std::string zip = desktop + "/AmbrelSupport.zip";

  // The form first gets a bad address, whose alert is answered by the third line, and then a good
  // one. The company and the comment contain characters that XML reserves, to exercise the
  // escaping in package.xml.
  ToolRun run = runTool({
      mainWindow() + "press=Support;snapshot=supporttool-window-support;press=Create Support Package...",
      "Support Package | set=Company:Acme & Sons;set=E-mail:not an address;set=E-mail:jane@example.com;"
      "set=Comment:It stops <sometimes>;press=Add...",
      "Invalid email address | press=Ok",
      "Select file(s) to attach: | choose=" + attach + "/one/notes.txt," + attach + "/two/notes.txt",
      "Support Package | snapshot=supporttool-package-panel;press=Make Package",
      "save-panel | choose=" + zip,
      "The support package has been created. | press=Ok",
      mainWindow() + "close",
  });
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  // "unanswered" is recorded for a dialog that no script line answered, so its absence shows that
  // the script and the dialogs matched up.
  EXPECT_FALSE(recorded(run, "unanswered")) << run.record;
  EXPECT_TRUE(recorded(run, "Invalid email address")) << run.record;

  const std::string list = unzip("-l", zip);
  for (const char* name : {"package.xml", "system.xml", "ambrel-plugin.log", "Adobe After Effects 7.0 Prefs",
                           "notes.txt", "userInfo.txt", "hardwareInfo.txt"})
    EXPECT_NE(list.find(name), std::string::npos) << name << "\n" << list;
  // Both attachments of the same name are kept.
  EXPECT_NE(list.find("user/notes.txt"), std::string::npos) << list;
  // The second file gets a number before its extension instead of replacing the first.
  EXPECT_NE(list.find("user/notes (2).txt"), std::string::npos) << list;
  const std::string test = unzip("-t", zip);
  // unzip -t reads each entry and compares its checksum, which the listing above does not do.
  EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
  // The form's values went into package.xml, escaped.
  testhome::ProcessResult xml = testhome::runProcess({"/usr/bin/unzip", "-p", zip, "package.xml"}, {}, "", 60);
  // "Acme & Sons" was typed, so the ampersand must appear here as an entity.
  EXPECT_NE(xml.out.find("Acme &amp; Sons"), std::string::npos) << xml.out;
  EXPECT_NE(xml.out.find("jane@example.com"), std::string::npos) << xml.out;
  EXPECT_EQ(leftovers(run.temp), "");
}

TEST(SupportToolProcess, AnUnwritableZipPathGivesTheErrorAlert) {
  // A regular file is used where the zip's parent folder should be. Creating something below it
  // fails whatever the user's rights are, which a read-only folder would not ensure when the tests
  // run as root.
  const std::string blocker = testhome::makeTempDir("blocked") + "/a-file";
  putFile(blocker, "not a folder");
  ToolRun run = runTool({
      mainWindow() + "press=Support;press=Create Support Package...",
      "Support Package | press=Make Package",
      "save-panel | choose=" + blocker + "/AmbrelSupport.zip",
      "Error creating suppport package. | snapshot=supporttool-error-alert;press=Ok",
      mainWindow() + "close",
  });
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  // The record separates kind, title, message and button with tabs. The texts are compared letter
  // by letter with what the tool shows, spelling included.
  EXPECT_TRUE(recorded(run, "alert\tError creating suppport package.\tCould not create support package.\tOk"))
      << run.record;
  EXPECT_FALSE(recorded(run, "unanswered")) << run.record;
  // The temporary package folder is gone.
  EXPECT_EQ(leftovers(run.temp), "");
}

TEST(SupportToolProcess, MaintenancePaneRunsLoggingAndSweep) {
  // Both folder strings end in a slash, as the file names are appended to them directly.
  const std::string logs = AmbrelCleaner::settingsFolder();
  const std::string store = AmbrelCleaner::storeFolder(2);
  putFile(logs + "ambrel-plugin.log", "log");
  putFile(logs + "AmbrelPro2.cfg", "ambrel.config.version=2.7\n");
  putFile(store + "Config.txt", "c");
  putFile(store + "FrameCache.apr", "r");
  putFile(store + "Cache/proj/comp/frame1.png", "f");
  putFile(store + "RenderQueue/q1.xml", "q");
  // Belongs to none of the ticked groups, so it must survive the run.
  putFile(store + "Other.txt", "stays");
  const std::string root = testhome::makeTempDir("projects");
  // Three files bear the name the sweep looks for: two below the chosen root, one of them in a
  // sub-folder, and a third that can be reached from the root just through a symbolic link.
  putFile(root + "/.AmbrelPro2ProjectConfig.apr", "a");
  putFile(root + "/show/.AmbrelPro2ProjectConfig.apr", "b");
  putFile(root + "/show/project.aep", "keep");
  const std::string outside = testhome::makeTempDir("outside");
  putFile(outside + "/.AmbrelPro2ProjectConfig.apr", "not below the chosen folder");
  // An ASSERT, because without the link the check that the sweep does not follow it would prove
  // nothing.
  ASSERT_EQ(symlink(outside.c_str(), (root + "/link").c_str()), 0);

  // The order counts: the run with its question comes first, then the logging menu, then the
  // sweep. Choosing the folder item opens a panel that the next line answers. The count of 2 in
  // the closing alert is part of the title being matched, so a sweep through the link, which would
  // count 3, would leave that line unused.
  ToolRun run = runTool({
      mainWindow() + "press=Maintenance;check=Render queue files:1;check=Log files:1;check=Settings files:1;"
                     "check=Frame cache:1;snapshot=supporttool-maintenance-checked;press=Run Maintenance",
      "Are you sure you want to reset your settings | press=Yes",
      "Maintenace tasks completed. | press=Ok",
      mainWindow() + "snapshot=supporttool-maintenance-after-run;pick=Logging:item:2",
      "Please restart After Effects for the setting to take effect. | press=Ok",
      mainWindow() + "pick=Folder:item:2",
      "open-panel | choose=" + root,
      mainWindow() + "check=Scan sub-folders:1;snapshot=supporttool-maintenance-folder;press=Find & Delete",
      "Find & Delete APR files has completed. ~ 2 file(s) | press=Ok",
      mainWindow() + "close",
  });
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_FALSE(recorded(run, "unanswered")) << run.record;
  EXPECT_TRUE(recorded(run, "Maintenace tasks completed.")) << run.record << run.result.err;
  // Exactly the chosen files are gone.
  EXPECT_FALSE(supporttest::exists(logs + "ambrel-plugin.log"));
  // Each ticked group is represented by at least one file here, including a cached frame several
  // folders deep.
  EXPECT_FALSE(supporttest::exists(store + "Config.txt"));
  EXPECT_FALSE(supporttest::exists(store + "FrameCache.apr"));
  EXPECT_FALSE(supporttest::exists(store + "Cache/proj/comp/frame1.png"));
  EXPECT_FALSE(supporttest::exists(store + "RenderQueue/q1.xml"));
  EXPECT_TRUE(supporttest::exists(store + "Other.txt"));
  // The logging menu wrote both keys.
  const std::string cfg = testhome::readFile(logs + "AmbrelPro2.cfg");
  // Read after the tool has quit, so this checks what was really saved and not just what the menu
  // showed.
  EXPECT_NE(cfg.find("ambrel.logging=1"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("ambrel.dev.logging=1"), std::string::npos) << cfg;
  // The sweep removed the two files below the chosen folder, not through
  // the link.
  EXPECT_FALSE(supporttest::exists(root + "/.AmbrelPro2ProjectConfig.apr"));
  EXPECT_FALSE(supporttest::exists(root + "/show/.AmbrelPro2ProjectConfig.apr"));
  EXPECT_TRUE(supporttest::exists(root + "/show/project.aep"));
  // The linked folder's own file is still there, which confirms from the other side that the link
  // was not followed.
  EXPECT_TRUE(supporttest::exists(outside + "/.AmbrelPro2ProjectConfig.apr"));
}

// Nobody answers the reset question (off-screen): it takes its dismiss
// answer, "No", and nothing is removed.
TEST(SupportToolProcess, AnUnansweredResetQuestionRemovesNothing) {
  // The tests share one home folder and an earlier run may have removed these files, so they are
  // written again here.
  const std::string logs = AmbrelCleaner::settingsFolder();
  const std::string store = AmbrelCleaner::storeFolder(2);
  putFile(logs + "ambrel-plugin.log", "log");
  putFile(store + "Config.txt", "c");
  // There is deliberately no line for the reset question between pressing the button and closing
  // the window.
  ToolRun run = runTool({
      mainWindow() + "press=Maintenance;check=Log files:1;check=Settings files:1;press=Run Maintenance",
      mainWindow() + "close",
  });
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_TRUE(recorded(run, "alert\tAre you sure you want to reset your settings\t")) << run.record;
  // Unlike in the other tests, this entry is wanted: it proves that the question was shown and
  // closed without an answer.
  EXPECT_TRUE(recorded(run, "unanswered")) << run.record;
  EXPECT_FALSE(recorded(run, "Maintenace tasks completed.")) << run.record;
  EXPECT_TRUE(supporttest::exists(logs + "ambrel-plugin.log"));
  EXPECT_TRUE(supporttest::exists(store + "Config.txt"));
}

// The menu bar reaches the panes: its Maintenance item shows the pane
// whose check boxes and run button the next steps use, Information and
// Support show theirs.
TEST(SupportToolProcess, TheMenuBarShowsThePanes) {
  const std::string logs = AmbrelCleaner::settingsFolder();
  putFile(logs + "ambrel-plugin.log", "log");
  // The pane is reached by the menu alone, without pressing its button in the window. Answering
  // "No" keeps the log file and still shows that the check box and the run button worked.
  ToolRun run = runTool({
      mainWindow() + "menu=View/Maintenance;check=Log files:1;press=Run Maintenance",
      "Are you sure you want to reset your settings | press=No",
      mainWindow() + "menu=View/Information;snapshot=supporttool-menu-information",
      mainWindow() + "menu=View/Support;press=Create Support Package...",
      "Support Package | press=Cancel",
      mainWindow() + "close",
  });
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.err.find("found nothing"), std::string::npos) << run.result.err;
  // A menu record holds the item's path, an empty field and the name of its action, separated by
  // tabs; the double tab is that empty field.
  for (const char* item : {"menu-bar\tView/Maintenance\t\tdoMaintenance:", "menu-bar\tView/Information\t\tdoInfo:",
                           "menu-bar\tView/Support\t\tdoSupport:"})
    EXPECT_TRUE(recorded(run, item)) << item << "\n" << run.record;
  // The question appears after Run Maintenance is pressed, so its record shows that the menu item
  // really led to the working pane.
  EXPECT_TRUE(recorded(run, "alert\tAre you sure you want to reset your settings\t")) << run.record;
  EXPECT_FALSE(recorded(run, "unanswered")) << run.record;
  EXPECT_TRUE(supporttest::exists(logs + "ambrel-plugin.log"));
}

TEST(SupportToolProcess, TheSweepStopsOnRequest) {
  const std::string root = testhome::makeTempDir("projects");
  putFile(root + "/.AmbrelPro2ProjectConfig.apr", "a");
  // Stop is pressed while the progress window is up. The closing alert still comes, and its count
  // of 0 is part of the title the script has to match.
  ToolRun run = runTool({
      mainWindow() + "snapshot=supporttool-window-information;press=Maintenance;pick=Folder:item:2",
      "open-panel | choose=" + root,
      mainWindow() + "press=Find & Delete",
      "Removing Project Settings Files | snapshot=supporttool-sweep-progress;press=Stop",
      "Find & Delete APR files has completed. ~ 0 file(s) | press=Ok",
      mainWindow() + "close",
  });
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_FALSE(recorded(run, "unanswered")) << run.record;
  // The count alone could be wrong, so the file itself is checked too.
  EXPECT_TRUE(supporttest::exists(root + "/.AmbrelPro2ProjectConfig.apr"));
}

TEST(SupportToolProcess, RendererPaneWritesOverridesThePluginReads) {
  const std::string support = MacFolderPath(kMacApplicationSupportFolder, true);
  const std::string renderers = support + "/Halcyra Software/AmbrelPro2/Renderers";
  // Describes one renderer to the tool: its name, its file extension and the pattern its
  // executable's name must match. The tool later writes overrides.xml into this same folder.
  putFile(renderers + "/cinema4d.xml",
          "<?xml version=\"1.0\" ?>\n<renderer name=\"cinema4d\"><extension>c4d</extension>"
          "<executable discover=\"c4d\">^Cinema4D$</executable></renderer>\n");
  // The folder name has spaces and an ampersand, so the path must survive the script, the XML
  // escaping and the reading back. The file name fits the pattern "^Cinema4D$" above.
  const std::string exe = testhome::makeTempDir("c4d & co") + "/Cinema4D";
  putFile(exe, "#!/bin/sh\n");
  // The file gets execute permission so that it can pass for a program.
  chmod(exe.c_str(), 0755);
  // Row 0 is the renderer described above; its mode is changed before the path is entered, and
  // nothing is expected on disk until Apply is pressed.
  ToolRun run = runTool({
      mainWindow() + "press=3D Renderers;snapshot=supporttool-renderers-before;select=0;edit=0:mode:1;"
                     "edit=0:path:" + exe + ";snapshot=supporttool-renderers-specified;press=Apply",
      "You have successfully updated your 3D renderer settings. | press=Ok",
      mainWindow() + "close",
  });
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_FALSE(recorded(run, "unanswered")) << run.record;
  const std::string overrides = testhome::readFile(renderers + "/overrides.xml");
  EXPECT_NE(overrides.find("<renderer name=\"cinema4d\">"), std::string::npos) << overrides;
  // In the file the ampersand must be escaped, or the XML would not be well formed.
  EXPECT_NE(overrides.find("c4d &amp; co"), std::string::npos) << overrides;

  // The plug-in's reader, at its next start, takes the given path.
  const std::string log = testhome::makeTempDir("scan") + "/scan.log";
  // A separate process does the reading, so it can know the path just from the files on disk, as a
  // newly started plug-in would.
  testhome::ProcessResult scan = testhome::runProcess({RENDERER_SCAN_PATH, log}, {}, "", 60);
  EXPECT_EQ(scan.status, 0) << scan.err;
  // The path comes back with a plain ampersand, which shows that writing and reading agree on the
  // escaping.
  EXPECT_NE(scan.out.find("cinema4d " + exe), std::string::npos) << scan.out;
}
