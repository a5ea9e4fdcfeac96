// Whole comphost processes with the test plug-in, driven by scripts on
// standard input; the echoed results, reports and files are checked.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "HostOptions.h"
#include "HostTestSupport.h"
#include "MacFolders.h"
#include "Preferences.h"
#include "Script.h"
#include "TestHome.h"

using namespace comphost;
using hosttest::contains;
using hosttest::hasLine;

namespace {

const double kTimeout = 60;

// The folders that belong to one test run. Calls of host() on the same object share preferences,
// plug-ins and output files, so a second start sees what the first one left behind; a new object
// begins with fresh folders.
struct HostRun {
  std::string plugins;  // folder with the test plug-in
  std::string config;   // Preferences folder
  std::string out;      // TESTPLUGIN_OUT
  std::string record;   // AMBREL_UI_RECORD

  HostRun() {
    plugins = testhome::makeTempDir("plugins");
    config = testhome::makeTempDir("config");
    out = testhome::makeTempDir("pluginout");
    // Built from out, so it has to follow the line that makes that folder.
    record = out + "/ui-record.txt";
    // The link name matters: tests look for testplugin.so in reported paths and for "testplugin"
    // as the name in log lines. EXPECT is used because gtest's ASSERT macros return from the
    // function and do not compile in a constructor.
    EXPECT_EQ(0, symlink(TEST_PLUGIN_PATH, (plugins + "/testplugin.so").c_str()));
  }

  // Points the child process at this run's folders. The offscreen platform lets Qt run on a
  // machine without a display.
  std::map<std::string, std::string> env() const {
    return {{"XDG_CONFIG_HOME", config}, {"TESTPLUGIN_OUT", out},
            {"AMBREL_UI_RECORD", record}, {"QT_QPA_PLATFORM", "offscreen"},
            {"AMBREL_UI_SCRIPT", ""},     {"COMPHOST_RELEASE", ""},
            {"COMPHOST_PLUGINS", ""},     {"COMPHOST_SUITES", ""},
            {"COMPHOST_LOG", ""}};
  }

  // Callers list options alone; args is a copy, so the program path can be put in front as the
  // first argument. The staged test passes its own copy of the host as program.
  hosttest::ProcessResult host(std::vector<std::string> args, const std::string& script,
                               const std::string& program = COMPHOST_PATH) const {
    args.insert(args.begin(), program);
    return hosttest::runProcess(args, env(), script, kTimeout);
  }

  // The path comes from the host's own Preferences code, so release must be the one the host ran
  // as; without --release the tests here read R7_0_1.
  std::string prefsText(Release release) const {
    return testhome::readFile(Preferences::pathsFor(release, Language::English, config).prefsFile);
  }
};

// Finds the number the host gave a plug-in's menu item, as text, from the first echo line that
// matches; empty if there is none.
std::string commandOf(const std::string& output, const std::string& item) {
  // "menu <item> => ok: command <n> handled by a plug-in"
  for (const std::string& l : hosttest::lines(output)) {
    std::string head = "menu " + item + " => ok: command ";
    if (l.compare(0, head.size(), head) == 0) {
      // For "menu Test Toggle => ok: command 4001 handled by a plug-in" the head is 32 characters,
      // the next space is at 36, and substr(32, 4) gives "4001".
      return l.substr(head.size(), l.find(' ', head.size()) - head.size());
    }
  }
  return "";
}

TEST(HostProcess, ForegroundDrivesThePluginThroughMenusAndHooks) {
  HostRun run;
  // The waits come first, so that quit cannot be reached before the plug-in has enabled both
  // items. "answer 0" stands before the Report line because it is kept for the next alert, which
  // the record then shows closed with OK.
  const std::string script =
      "wait-menu Test Ready enabled 30\n"
      "wait-menu Test Woken enabled 30\n"
      "menu Test Toggle\n"
      "answer 0\n"
      "menu Test Report\n"
      "menu Test Preview\n"
      "command 2303\n"
      "quit\n";
  hosttest::ProcessResult r = run.host({"--plugins", run.plugins}, script);
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(0, r.status) << r.out << r.err;
  const std::string& o = r.out;
  // Started without --release, yet ro3=1 is expected: that is the 7.0.1 row of the preset table
  // below, not the 7 row. The match stops at the volume name because the rest of the path is a
  // temporary folder.
  EXPECT_TRUE(contains(o, "report: loaded: release=7.0 ui=1 w3=1 ram=1 ro3=1 u11=0 rqi4=0 pfw2=1 "
                          "instance=-1 path=Macintosh HD:"))
      << o;
  EXPECT_TRUE(contains(o, "testplugin.so\n"));
  EXPECT_TRUE(hasLine(o, "report: loads=0 memory=60.000000")) << o;
  EXPECT_TRUE(hasLine(o, "report: off-thread call returned 1005")) << o;
  EXPECT_TRUE(hasLine(o, "wait-menu Test Ready enabled 30 => ok")) << o;
  EXPECT_TRUE(hasLine(o, "wait-menu Test Woken enabled 30 => ok")) << o;
  EXPECT_TRUE(hasLine(o, "report: toggled 1, nested command returned 0")) << o;
  // The tests do not fix the numbers of plug-in items, so they are read from the echo and then
  // compared with what the plug-in itself reported.
  std::string toggle = commandOf(o, "Test Toggle");
  std::string reportCmd = commandOf(o, "Test Report");
  EXPECT_FALSE(toggle.empty()) << o;
  EXPECT_TRUE(hasLine(o, "report: command " + reportCmd)) << o;
  // A command that neither a plug-in nor the host acts on still counts as ok, so the exit status
  // stays 0.
  EXPECT_TRUE(hasLine(o, "menu Test Preview => ok: command 3725: no host action")) << o;
  EXPECT_TRUE(hasLine(o, "command 2303 => ok: command 2303: Close All Windows: nothing to do"));
  EXPECT_TRUE(hasLine(o, "quit => ok"));
  // The answered alert, and alerts nobody answered, in the record.
  std::string record = testhome::readFile(run.record);
  // Record fields are separated by tabs; the command text appears twice before the button that
  // closed the alert.
  EXPECT_TRUE(hasLine(record, "host\talert\tcommand " + reportCmd + "\tcommand " + reportCmd +
                                  "\tOK"))
      << record;
  EXPECT_TRUE(contains(record, "\tunanswered\n"));
  // Hooks: the nested and the scripted 2303, the death hook at quit.
  EXPECT_EQ("saw 2303\nsaw 2303\n", testhome::readFile(run.out + "/commands.txt"));
  // An exact match, so it also shows that no background field was written; the staged test, which
  // starts a background instance, finds background=0 in the same file.
  EXPECT_EQ("death idle=yes\n", testhome::readFile(run.out + "/fg-death.txt"));
  // The blob went back into the preference file; the next start reads it.
  EXPECT_TRUE(contains(run.prefsText(Release::R7_0_1), "[\"Test Section\"]\n\t\"Loads\" = \"1\"\n"));
  // The same run object keeps the config folder: the first start reported loads=0 and stored "1",
  // so this one must report loads=1.
  hosttest::ProcessResult again = run.host({"--plugins", run.plugins}, "quit\n");
  EXPECT_TRUE(hasLine(again.out, "report: loads=1 memory=60.000000")) << again.out << again.err;
}

// With -noui the plug-in's reports go to the log in place of the script output, no alert reaches
// the record, and no preference file is made.
TEST(HostProcess, WindowLessHostLogsReportsAndKeepsPreferences) {
  HostRun run;
  std::string log = run.out + "/host.log";
  hosttest::ProcessResult r =
      run.host({"-noui", "--plugins", run.plugins, "--log", log},
               "wait-menu Test Ready enabled 30\nmenu Test Report\nquit\n");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "report:")) << r.out;
  EXPECT_TRUE(hasLine(r.out, "wait-menu Test Ready enabled 30 => ok")) << r.out;
  std::string logText = testhome::readFile(log);
  // The space after ui=0 ends the value, so a longer number would not match.
  EXPECT_TRUE(contains(logText, "report from testplugin: loaded: release=7.0 ui=0 ")) << logText;
  EXPECT_TRUE(contains(logText, "report from testplugin: command ")) << logText;
  EXPECT_TRUE(contains(logText, "effect \"Ambrel Effect\" (Ambrel Effect) installed from " +
                                    run.plugins + "/testplugin.so"))
      << logText;
  EXPECT_TRUE(testhome::readFile(run.record).empty());
  struct stat st;
  // A non-zero result means that nothing can be found at the path; st is there because stat needs
  // a buffer.
  EXPECT_NE(0, stat(Preferences::pathsFor(Release::R7_0_1, Language::English, run.config)
                        .prefsFile.c_str(),
                    &st));
}

TEST(HostProcess, ReleasePresetsSeenByThePlugin) {
  struct Case {
    const char* release;
    Release preset;
    const char* loaded;
  };
  // "7" and "7.0.1" both report release=7.0, so ro3 is the field that tells these two rows apart.
  // The preset column picks the preference path to check.
  const Case cases[] = {
      {"6.5", Release::R6_5, "release=6.5 ui=1 w3=0 ram=0 ro3=0 u11=0 rqi4=0 pfw2=0"},
      {"7", Release::R7, "release=7.0 ui=1 w3=1 ram=1 ro3=0 u11=0 rqi4=0 pfw2=1"},
      {"7.0.1", Release::R7_0_1, "release=7.0 ui=1 w3=1 ram=1 ro3=1 u11=0 rqi4=0 pfw2=1"},
      {"8", Release::R8, "release=8.0 ui=1 w3=1 ram=1 ro3=1 u11=1 rqi4=1 pfw2=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    // Made anew for each case, so that preference files written for one release cannot satisfy the
    // check for the next.
    HostRun run;
    hosttest::ProcessResult r =
        run.host({"--release", c.release, "--plugins", run.plugins}, "quit\n");
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(contains(r.out, std::string("report: loaded: ") + c.loaded + " ")) << r.out;
    // The preference files of the release were made.
    EXPECT_TRUE(contains(run.prefsText(c.preset), "\"Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB\""));
  }
}

TEST(HostProcess, ASecondLoadFindsThePluginsMarkerSuite) {
  HostRun run;
  // Both links lead to the same file, so one host process meets the plug-in twice. The check looks
  // for the line anywhere in the output and holds whichever link is loaded first.
  ASSERT_EQ(0, symlink(TEST_PLUGIN_PATH, (run.plugins + "/zz-copy.so").c_str()));
  hosttest::ProcessResult r = run.host({"--plugins", run.plugins}, "quit\n");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(0, r.status);
  EXPECT_TRUE(hasLine(r.out, "report: already loaded")) << r.out;
}

// Description fields are separated by tabs: kind, entry point, shown name. The third field
// replaces "testplugin" as the name in the log's report lines.
TEST(HostProcess, ADescriptionFileNamesTheEntries) {
  HostRun run;
  std::string log = run.out + "/host.log";
  // Without an effect line the exported effect entry is not installed.
  ASSERT_TRUE(testhome::writeFile(run.plugins + "/testplugin.description",
                                  "# test\ngeneral\tGPMain_Vexo\tTest Plug-in\n"));
  hosttest::ProcessResult r = run.host({"-noui", "--plugins", run.plugins, "--log", log}, "quit\n");
  EXPECT_EQ(0, r.status);
  std::string logText = testhome::readFile(log);
  EXPECT_TRUE(contains(logText, "report from Test Plug-in: loaded: ")) << logText;
  EXPECT_FALSE(contains(logText, "installed from")) << logText;
  // A description that cannot be used keeps the plug-in out.
  ASSERT_TRUE(testhome::writeFile(run.plugins + "/testplugin.description", "general\tGPMain_Vexo\n"));
  // The line now lacks its name field. The host logs the file and line number and still ends with
  // status 0, so a bad description costs the plug-in, not the run. The log path is reused, so the
  // check looks for text the first run had no cause to write.
  r = run.host({"-noui", "--plugins", run.plugins, "--log", log}, "quit\n");
  EXPECT_EQ(0, r.status);
  logText = testhome::readFile(log);
  EXPECT_TRUE(contains(logText, "testplugin.description:1: not a description line")) << logText;
}

// A refused start ends with status 1 and a message on standard error. The newline after a script
// path in the expected text makes sure the message names the whole path and nothing more.
TEST(HostProcess, BadStartOptionsAreRefused) {
  HostRun run;
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--release", "9"}, "bad release \"9\""},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--script", run.out + "/missing-script"}, "cannot read script " + run.out + "/missing-script\n"},
      // A folder opens but cannot be read: it is no empty script.
      {{"-noui", "--script", run.out}, "cannot read script " + run.out + "\n"},
      {{"-noui", "--plugins", run.out + "/no-such-folder"}, "no plug-ins folder"},
  };
  for (const Case& c : cases) {
    hosttest::ProcessResult r = run.host(c.args, "quit\n");
    ASSERT_FALSE(r.timedOut) << c.error;
    EXPECT_EQ(1, r.status) << c.error << "\n" << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "comphost: " + c.error)) << r.err;
    // Empty output shows that the script never began, since a quit that ran would have been echoed
    // as "quit => ok".
    EXPECT_EQ("", r.out) << c.error;
  }
}

// The help lists every script action of the runner's table, the README's
// comphost section shows the same text, and each listed action runs (an
// error for want of arguments, never "unknown action").
TEST(HostProcess, HelpAndReadmeListEveryScriptAction) {
  HostRun run;
  hosttest::ProcessResult help = run.host({"--help"}, "");
  ASSERT_FALSE(help.timedOut);
  EXPECT_EQ(0, help.status) << help.err;
  EXPECT_EQ("", help.err);
  EXPECT_EQ(usageText(), help.out);
  std::string script;
  for (const ScriptAction& a : scriptActions()) {
    // An action whose arguments text is empty is listed without a trailing space; the test reads
    // the first character, so the pointer must not be null.
    const std::string line = std::string("  ") + a.word + (*a.arguments ? " " : "") + a.arguments;
    EXPECT_TRUE(hasLine(help.out, line)) << line << "\n" << help.out;
    // quit is left out here because it would end the run before the actions after it; it is added
    // once at the end.
    if (std::string(a.word) != "quit") script += std::string(a.word) + "\n";
  }
  // An option has to follow a bracket or a space, so the same letters inside a longer word do not
  // count.
  for (const char* option : {"-noui", "--release", "--language", "--plugins", "--script", "--log", "--suite",
                             "--platform-padding", "--help"})
    EXPECT_TRUE(contains(help.out, std::string("[") + option) || contains(help.out, std::string(" ") + option))
        << option;

  // The README shows the help as an indented block in its comphost section.
  const std::string readme = testhome::readFile(std::string(AMBREL_SOURCE_ROOT) + "/README.md");
  const size_t section = readme.find("\n## comphost\n");
  ASSERT_NE(std::string::npos, section);
  // The search starts one past the heading so as not to find it again. In the last section find
  // returns npos, and substr then takes everything up to the end of the file.
  const std::string text = readme.substr(section, readme.find("\n## ", section + 1) - section);
  std::string block;
  // Empty help lines get the four spaces too, so the README must carry them on those lines for the
  // block to match as one string.
  for (const std::string& l : hosttest::lines(help.out)) block += "    " + l + "\n";
  EXPECT_TRUE(contains(text, block)) << "README.md's comphost section should show `comphost --help`:\n" << block;

  // The made-up action is the control: it proves that "unknown action" is the wording the host
  // uses, without which the check in the loop could pass for nothing. Failed actions do not stop
  // the script, but they turn the exit status into 2.
  hosttest::ProcessResult r = run.host({"-noui"}, script + "no-such-action\nquit\n");
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_EQ(2, r.status) << r.out << r.err;
  for (const ScriptAction& a : scriptActions()) {
    if (std::string(a.word) == "quit") continue;
    bool echoed = false;
    for (const std::string& l : hosttest::lines(r.out)) {
      // The 4 is the length of " => ". For the word "menu" the first 8 characters must be "menu =>
      // ", so "wait-menu => " is not taken for it.
      if (l.compare(0, strlen(a.word) + 4, std::string(a.word) + " => ") != 0) continue;
      echoed = true;
      EXPECT_FALSE(contains(l, "unknown action")) << l;
    }
    EXPECT_TRUE(echoed) << a.word << "\n" << r.out;
  }
  EXPECT_TRUE(hasLine(r.out, "no-such-action => error: unknown action \"no-such-action\"")) << r.out;
  EXPECT_TRUE(hasLine(r.out, "quit => ok")) << r.out;
}

// Copies a program and makes it executable, as a newly created stream file has no execute
// permission. A missing or empty source inserts no characters, which sets the stream's fail bit
// and gives false.
bool copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return static_cast<bool>(out) && chmod(to.c_str(), 0755) == 0;
}

TEST(HostProcess, StagedHostStartsItsBackgroundInstances) {
  struct Case {
    const char* release;
    const char* executable;
  };
  // The background executable's name depends on the release. Both names exist in the stage below,
  // so the reported path shows which one the host chose, not merely which one it found.
  const Case cases[] = {{"7.0.1", "After Effects"}, {"8", "aerendercore"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    HostRun run;
    // The install layout: the host, the background executable inside its
    // bundle leading to the same program, the plug-in in Plug-ins.
    std::string app = testhome::makeTempDir("stage") + "/Host.app/Contents";
    ASSERT_TRUE(MacMakeFolders(app + "/MacOS"));
    ASSERT_TRUE(MacMakeFolders(app + "/aerendercore.app/Contents/MacOS"));
    ASSERT_TRUE(MacMakeFolders(app + "/Plug-ins/Test"));
    // A real copy, because a link would resolve to a path outside the staged bundle. No --plugins
    // option is given later, so the host has to find Plug-ins from the layout.
    ASSERT_TRUE(copyFile(COMPHOST_PATH, app + "/MacOS/comphost"));
    for (const char* name : {"aerendercore", "After Effects"}) {
      // The target is relative to the link's own folder: three steps up from
      // aerendercore.app/Contents/MacOS is the outer Contents, which holds MacOS/comphost.
      ASSERT_EQ(0, symlink("../../../MacOS/comphost",
                           (app + "/aerendercore.app/Contents/MacOS/" + name).c_str()));
    }
    ASSERT_EQ(0, symlink(TEST_PLUGIN_PATH, (app + "/Plug-ins/Test/testplugin.so").c_str()));

    // The wait keeps quit from ending the host before the background instance has reported itself
    // ready.
    hosttest::ProcessResult r = run.host({"--release", c.release},
                                         "menu Test Start Background\n"
                                         "wait-menu Test Background Ready enabled 30\n"
                                         "quit\n",
                                         app + "/MacOS/comphost");
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(hasLine(r.out, "report: background started: " + app +
                                   "/aerendercore.app/Contents/MacOS/" + c.executable))
        << r.out;
    EXPECT_TRUE(hasLine(r.out, "wait-menu Test Background Ready enabled 30 => ok")) << r.out;
    // The background instance: no UI, the memory value lowered just before
    // its start, its module and identity registered; then an orderly quit.
    EXPECT_EQ("ui=0 memory=12.500000 io=0 id=0 name=Test\ndeath\n",
              testhome::readFile(run.out + "/bg-0.txt"));
    EXPECT_EQ("death idle=yes background=0\n", testhome::readFile(run.out + "/fg-death.txt"));
    // Its reports went to the log (standard error), not to the script output.
    EXPECT_TRUE(contains(r.err, "report from testplugin: ui=0 memory=12.500000")) << r.err;
    EXPECT_FALSE(contains(r.out, "report: ui=0"));
  }
}

}  // namespace
