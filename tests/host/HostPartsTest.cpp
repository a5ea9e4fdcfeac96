// comphost's smaller parts: start options, HFS paths, plug-in discovery,
// dialog answers and the script driver (in-process, no plug-in).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HostTestSupport.h"
#include "MacFolders.h"
#include "Projects.h"
#include "Script.h"
#include "TestHome.h"

using namespace comphost;
using hosttest::HostUnderTest;

namespace {

// Feeds tables of inputs to the smaller parts of comphost and compares the results. Options pass
// through environment variables, which belong to the whole process, so those tests clear them
// before setting their own. Path, folder-search and line-parsing checks call functions directly,
// while others start a HostUnderTest and look at its plug-ins, answers or printed output. Dialog
// answers travel through a script file: one side appends a line, a reader takes it, and a taken
// line is not handed out again. The driver tests run script lines against a started host and read
// back the echoes.
TEST(HostOptions, CommandLineAndInheritedEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    // Defaulting to false lets the rows for refused input stop after this field; the remaining
    // members are not compared for them.
    bool ok = false;
    bool noUi = false;
    Release release = Release::R7_0_1;
    Language language = Language::English;
    std::string plugins = "";
    std::string script = "";
    size_t switches = 0;
  };
  // The command line wins over the environment: --release 8 beats an inherited 7. A --suite switch
  // replaces the inherited list and does not add to it, so that row expects 1 switch, while the
  // inherited list of two, split at the semicolon, gives 2. A bad inherited value such as 7.1 is
  // refused just like a bad argument.
  const Case cases[] = {
      {{}, {}, true, false, Release::R7_0_1, Language::English, "", "", 0},
      {{"-noui"}, {}, true, true, Release::R7_0_1, Language::English, "", "", 0},
      {{"--release", "8", "--language=ja", "--plugins", "/p", "--script", "/s"}, {}, true, false,
       Release::R8, Language::Japanese, "/p", "/s", 0},
      {{"--release=6.5"}, {}, true, false, Release::R6_5, Language::English, "", "", 0},
      {{"-noui"},
       {{"COMPHOST_RELEASE", "7"}, {"COMPHOST_PLUGINS", "/inherited"},
        {"COMPHOST_SUITES", "AEGP World Suite:3=off;PF World Suite:2=on"}},
       true, true, Release::R7, Language::English, "/inherited", "", 2},
      {{"--release", "8", "--suite", "AEGP RAM Preview Suite:1=off"},
       {{"COMPHOST_RELEASE", "7"}, {"COMPHOST_SUITES", "AEGP World Suite:3=off"}},
       true, false, Release::R8, Language::English, "", "", 1},
      {{"--release", "9"}, {}, false},
      {{"--release"}, {}, false},
      {{"--language", "xx"}, {}, false},
      {{"--suite", "World=off"}, {}, false},
      {{"--plugins="}, {}, false},
      {{"--frobnicate"}, {}, false},
      {{}, {{"COMPHOST_RELEASE", "7.1"}}, false},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    hosttest::EnvScope env;
    // Values from the shell that runs the tests would otherwise show up in rows that expect
    // defaults. VEXO_BKGRND_INSTANCE is cleared too, since backgroundInstance is expected to be
    // false below.
    for (const char* n : {"COMPHOST_RELEASE", "COMPHOST_LANGUAGE", "COMPHOST_PLUGINS",
                          "COMPHOST_SUITES", "COMPHOST_LOG", "VEXO_BKGRND_INSTANCE"}) {
      env.unset(n);
    }
    for (const auto& kv : c.env) env.set(kv.first, kv.second);
    // The pointers refer to strings owned by the case table, which outlives the call. No null
    // entry closes the array, so the parser has to go by the count.
    std::vector<char*> argv = {const_cast<char*>("comphost")};
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    HostOptions o;
    std::string error;
    bool help = false;
    EXPECT_EQ(c.ok, parseHostOptions(static_cast<int>(argv.size()), argv.data(), &o, &error, &help));
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(c.noUi, o.noUi);
    EXPECT_EQ(c.release, o.release);
    EXPECT_EQ(c.language, o.language);
    EXPECT_EQ(c.plugins, o.pluginsDir);
    EXPECT_EQ(c.script, o.scriptPath);
    EXPECT_EQ(c.switches, o.suiteSwitches.size());
    EXPECT_FALSE(o.backgroundInstance);
  }
}

// Passes settings from one instance to the next through the environment alone: the second parse
// gets just -noui as an argument, so release, language, folder and suite switch can reach it only
// by way of exportHostOptions.
TEST(HostOptions, ExportedChoicesReachTheNextInstance) {
  hosttest::EnvScope env;
  for (const char* n : {"COMPHOST_RELEASE", "COMPHOST_LANGUAGE", "COMPHOST_PLUGINS",
                        "COMPHOST_SUITES", "COMPHOST_LOG"}) {
    env.unset(n);
  }
  HostOptions first;
  first.release = Release::R8;
  first.language = Language::German;
  first.pluginsDir = "/plug-ins";
  // The name contains spaces and the switch is off, so the round trip has to keep both the full
  // name and the false state.
  first.suiteSwitches = {{"AEGP RAM Preview Suite", 1, false}};
  exportHostOptions(first);
  // A value here is what makes the next instance report backgroundInstance; the table test above
  // clears the variable and expects false.
  env.set("VEXO_BKGRND_INSTANCE", "2");
  char name[] = "aerendercore";
  char noui[] = "-noui";
  char* argv[] = {name, noui};
  HostOptions next;
  std::string error;
  bool help = false;
  ASSERT_TRUE(parseHostOptions(2, argv, &next, &error, &help)) << error;
  EXPECT_TRUE(next.noUi);
  EXPECT_TRUE(next.backgroundInstance);
  EXPECT_EQ(Release::R8, next.release);
  EXPECT_EQ(Language::German, next.language);
  EXPECT_EQ("/plug-ins", next.pluginsDir);
  ASSERT_EQ(1u, next.suiteSwitches.size());
  EXPECT_EQ("AEGP RAM Preview Suite", next.suiteSwitches[0].name);
  EXPECT_FALSE(next.suiteSwitches[0].on);
}

TEST(HfsPaths, BothWays) {
  struct Case {
    const char* posix;
    const char* hfs;
  };
  // Separators swap roles: a slash becomes a colon, and a colon inside a name becomes a slash, so
  // /tmp/a:b/c turns into Macintosh HD:tmp:a/b:c. A path under /Volumes starts with that volume's
  // name, and other paths start with Macintosh HD.
  const Case cases[] = {
      {"/home/u/Host.app/Contents/Plug-ins/AmbrelPro/AmbrelPro.so",
       "Macintosh HD:home:u:Host.app:Contents:Plug-ins:AmbrelPro:AmbrelPro.so"},
      {"/Volumes/Render Disk/projects/a.aep", "Render Disk:projects:a.aep"},
      {"/tmp/a:b/c", "Macintosh HD:tmp:a/b:c"},
      {"/Volumes/Odd:Name/x", "Odd/Name:x"},
  };
  // Running each pair in both directions proves that the conversion loses nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.posix);
    std::string hfs, posix;
    ASSERT_TRUE(hostPosixToHfs(c.posix, &hfs));
    EXPECT_EQ(c.hfs, hfs);
    ASSERT_TRUE(hostHfsToPosix(c.hfs, &posix));
    EXPECT_EQ(c.posix, posix);
  }
  std::string out;
  // An HFS path must begin with a volume name, so relative and empty input is refused in both
  // directions.
  EXPECT_FALSE(hostPosixToHfs("relative/path", &out));
  EXPECT_FALSE(hostPosixToHfs("", &out));
  EXPECT_FALSE(hostHfsToPosix(":no volume", &out));
  EXPECT_FALSE(hostHfsToPosix("", &out));
}

TEST(PluginDiscovery, FolderAndDescriptions) {
  EXPECT_EQ("/s/Host.app/Contents/Plug-ins",
            Host::defaultPluginsFolder("/s/Host.app/Contents/MacOS/comphost"));
  // The render program sits in an app nested inside the host's bundle, yet it must find the outer
  // bundle's folder so that both programs load the same plug-ins.
  EXPECT_EQ("/s/Host.app/Contents/Plug-ins",
            Host::defaultPluginsFolder(
                "/s/Host.app/Contents/aerendercore.app/Contents/MacOS/aerendercore"));
  // Outside a bundle, the folder is looked for beside the executable.
  EXPECT_EQ("/build/platform/host/Plug-ins",
            Host::defaultPluginsFolder("/build/platform/host/comphost"));

  std::string dir = testhome::makeTempDir("plugins");
  for (const char* sub : {"/AmbrelPro", "/AmbrelPro/Quevane.app/Contents/MacOS", "/.hidden"}) {
    ASSERT_TRUE(MacMakeFolders(dir + sub));
  }
  // The one-letter contents show that the search goes by name and place and does not open the
  // files. The text file, the library inside the .app bundle and the one in the hidden folder must
  // be left out.
  for (const char* file : {"/AmbrelPro/AmbrelPro.so", "/AmbrelPro/notes.txt", "/Zed.so",
                           "/AmbrelPro/Quevane.app/Contents/MacOS/inside.so", "/.hidden/h.so"}) {
    ASSERT_TRUE(testhome::writeFile(dir + file, "x"));
  }
  // Comparing whole vectors also fixes the order: AmbrelPro/AmbrelPro.so comes before Zed.so.
  std::vector<std::string> expected = {dir + "/AmbrelPro/AmbrelPro.so", dir + "/Zed.so"};
  EXPECT_EQ(expected, PluginLoader::findPluginFiles(dir));

  struct Case {
    const char* text;
    bool usable;
    bool effect;
  };
  // Fields are separated by tabs, and a carriage return at the line end is tolerated. The general
  // line is required with both its symbol and its name; the effect line is optional and cannot
  // stand alone.
  const Case cases[] = {
      {"# AmbrelPro\ngeneral\tGPMain_Vexo\tAmbrel Pro\n"
       "effect\tAmbrelEffectMain\tAmbrel Effect\tAmbrel Effect\tAmbrel\n",
       true, true},
      {"general\tGPMain_Vexo\tAmbrel Pro\r\n", true, false},
      {"general\tGPMain_Vexo\n", false, false},
      {"effect\tAmbrelEffectMain\tAmbrel Effect\tAmbrel Effect\tAmbrel\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(testhome::writeFile(dir + "/AmbrelPro/AmbrelPro.description", c.text));
    PluginDescription d;
    std::string error;
    // The result and the error answer different questions: true means a description was found,
    // while a non-empty error means its contents cannot be used. A caller has to check both.
    EXPECT_TRUE(PluginLoader::readDescription(dir + "/AmbrelPro/AmbrelPro.so", &d, &error));
    EXPECT_EQ(c.usable, error.empty()) << error;
    if (c.usable) {
      EXPECT_EQ("GPMain_Vexo", d.generalSymbol);
      EXPECT_EQ(c.effect, d.hasEffectLine);
      if (c.effect) {
        EXPECT_EQ("Ambrel Effect", d.effectMatchName);
      }
    }
  }
  PluginDescription d;
  std::string error;
  // Nothing named Zed.description was written, so this time the result itself is false.
  EXPECT_FALSE(PluginLoader::readDescription(dir + "/Zed.so", &d, &error));
}

TEST(PluginDiscovery, FilesThatAreNoPluginsAreSkipped) {
  HostUnderTest h(hosttest::noUiOptions());
  ASSERT_TRUE(h.started());
  std::string dir = h->pluginsFolder();
  // The suffix makes this file a candidate, but it is no library and has no description beside it.
  // Loading must pass over it and leave the plug-in list empty.
  ASSERT_TRUE(testhome::writeFile(dir + "/broken.so", "not a shared object"));
  EXPECT_EQ(0, h->loadPlugins());
  EXPECT_TRUE(h->plugins().plugins().empty());
}

// ---- dialog answers -----------------------------------------------------------

TEST(DialogAnswers, ScriptLinesAndButtons) {
  struct Case {
    const char* line;
    bool ok;
    const char* program = "";
    const char* key = "";
    const char* text = "";
    const char* steps = "";
  };
  // Bars split a line into program, key and steps, and a tilde splits an optional text off the
  // key. Blanks around the parts are dropped, while the steps stay one unparsed string, semicolons
  // included. Comments, lines with too few parts and lines with an empty program are refused.
  const Case cases[] = {
      {"host | * | press=index:1", true, "host", "*", "", "press=index:1"},
      {"Quevane | Ambrel Pro ~ stop | press=Yes; snapshot=x", true, "Quevane", "Ambrel Pro",
       "stop", "press=Yes; snapshot=x"},
      {"  # comment", false},
      {"host | *", false},
      {"| * | press=OK", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    UiScriptLine l;
    ASSERT_EQ(c.ok, UiAnswers::parseLine(c.line, &l));
    if (!c.ok) continue;
    EXPECT_EQ(c.program, l.program);
    EXPECT_EQ(c.key, l.key);
    EXPECT_EQ(c.text, l.text);
    EXPECT_EQ(c.steps, l.steps);
  }
  // Button numbers count from 0, so with two buttons index:2 is already out of range. A result of
  // -1 covers that, a number that does not parse, and steps without a press.
  const std::vector<std::string> buttons = {"OK", "Cancel"};
  EXPECT_EQ(0, UiAnswers::buttonFor("press=index:0", buttons));
  EXPECT_EQ(1, UiAnswers::buttonFor("snapshot=a; press=Cancel", buttons));
  EXPECT_EQ(-1, UiAnswers::buttonFor("press=index:2", buttons));
  EXPECT_EQ(-1, UiAnswers::buttonFor("press=index:x", buttons));
  EXPECT_EQ(-1, UiAnswers::buttonFor("check=1", buttons));
}

TEST(DialogAnswers, EachLineIsTakenOnceAcrossReaders) {
  hosttest::EnvScope env;
  std::string dir = testhome::makeTempDir("answers");
  env.set("AMBREL_UI_SCRIPT", dir + "/script");
  env.set("AMBREL_UI_RECORD", dir + "/record");
  // An inherited timeout should not influence the takeWaiting call near the end.
  env.unset("AMBREL_UI_TIMEOUT");
  // Two readers share one script, as separate processes would. What one takes must be invisible to
  // the other, so the record of used lines has to live outside the objects, in script.used.
  UiAnswers a, b;
  std::string error;
  ASSERT_TRUE(a.setUp(&error)) << error;
  ASSERT_TRUE(b.setUp(&error)) << error;
  // The path came from AMBREL_UI_SCRIPT, so the host must not count the file as its own.
  EXPECT_FALSE(a.scriptMadeByHost());
  ASSERT_TRUE(a.append("Quevane | * | press=index:0", &error));
  ASSERT_TRUE(a.append("host | Other | press=index:0", &error));
  ASSERT_TRUE(a.append("HOST | * ~ rest | press=index:2", &error));
  ASSERT_TRUE(a.append("host | * | press=index:1", &error));
  std::string steps;
  EXPECT_TRUE(a.take("host", "Title", "the rest of it", &steps));
  EXPECT_EQ("press=index:2", steps);
  EXPECT_TRUE(b.take("host", "Title", "text", &steps));
  EXPECT_EQ("press=index:1", steps);
  EXPECT_FALSE(a.take("host", "Title", "text", &steps));
  EXPECT_TRUE(b.take("host", "Other", "text", &steps));
  EXPECT_TRUE(a.take("quevane", "Anything", "", &steps));
  EXPECT_FALSE(a.takeWaiting("host", "Title", "text", &steps, nullptr));
  // Lines in the order they were used.
  EXPECT_EQ("3\n4\n2\n1\n", testhome::readFile(dir + "/script.used"));
  // Tabs separate the fields and a newline ends the entry, so both are escaped inside a field to
  // keep one dialog on one line.
  a.record("host", "alert", "key\tx", "line\nbreak", "OK");
  EXPECT_EQ("host\talert\tkey\\tx\tline\\nbreak\tOK\n", testhome::readFile(dir + "/record"));
}

TEST(DialogAnswers, HostMakesAndRemovesItsOwnScript) {
  // Kept outside the inner scope because the path is checked after the host has been destroyed.
  std::string script;
  {
    HostUnderTest h(hosttest::noUiOptions());
    ASSERT_TRUE(h.started());
    script = h->answers().scriptPath();
    EXPECT_TRUE(h->answers().scriptMadeByHost());
    // The path is also placed in the environment, where child processes inherit it and can read
    // the same script.
    EXPECT_EQ(script, getenv("AMBREL_UI_SCRIPT"));
    EXPECT_TRUE(MacIsPrivateFolder(script.substr(0, script.rfind('/'))));
    h->shutdown();
  }
  struct stat st;
  EXPECT_NE(0, stat(script.c_str(), &st));
}

// ---- script driver ------------------------------------------------------------

A_Err enableAll(AEGP_GlobalRefcon, AEGP_UpdateMenuRefcon, AEGP_WindowType) {
  const void* p = nullptr;
  // The hook's parameters carry no suite table, so it asks the running host for one. The release
  // below must name the same suite and version as this request.
  Host::current()->basicSuite()->AcquireSuite(kAEGPCommandSuite, 1, &p);
  auto cmd = static_cast<const AEGP_CommandSuite1*>(p);
  for (const MenuItem& item : Host::current()->menus().composition()) {
    // Skipping "Off" leaves one item that exists but is disabled, which the menu and wait-menu
    // rows below rely on.
    if (item.name != "Off") cmd->AEGP_EnableCommand(item.command);
  }
  Host::current()->basicSuite()->ReleaseSuite(kAEGPCommandSuite, 1);
  return A_Err_NONE;
}

// Claims just the numbers handed out by uniqueCommand. Built-in ones such as 2303 stay unhandled,
// so the host's own replies appear in the echoes.
A_Err handleAll(AEGP_GlobalRefcon, AEGP_CommandRefcon, AEGP_Command cmd, AEGP_HookPriority,
                A_Boolean, A_Boolean* handled) {
  if (cmd >= Commands::kFirstUniqueCommand) *handled = 1;
  return A_Err_NONE;
}

TEST(Script, ActionsAndTheirEchoes) {
  HostUnderTest h(hosttest::noUiOptions());
  ASSERT_TRUE(h.started());
  AEGP_PluginID id = h->hooks().newIdentity("test", nullptr);
  AEGP_Command on = h->commands().uniqueCommand();
  AEGP_Command off = h->commands().uniqueCommand();
  // The script finds this item as plain "Test Item"; the padding and the \x11T at the end are not
  // part of the text it has to give. T is no hex digit, so the escape stops after 11.
  ASSERT_EQ(A_Err_NONE, h->menus().insert(on, "Test Item            \x11T", 5, -1));
  ASSERT_EQ(A_Err_NONE, h->menus().insert(off, "Off", 5, -1));
  ASSERT_EQ(A_Err_NONE, h->hooks().addUpdateMenuHook(id, enableAll, nullptr));
  ASSERT_EQ(A_Err_NONE, h->hooks().addCommandHook(id, AEGP_HP_BeforeHost, 0, handleAll, nullptr));
  // Command numbers are assigned at run time, so the expected echo is built from the actual one.
  const std::string n = std::to_string(on);
  struct Case {
    const char* line;
    std::string echo;  // empty: nothing echoed
  };
  // The rows run in order against one host, so their effects add up: the accepted "answer" and
  // "ui" rows leave lines that are taken after the loop. Seconds must lie between 0 and 86400,
  // which is why 100000 is refused. A wait-menu that runs out of time reports the item's state at
  // that point, disabled or missing.
  const Case cases[] = {
      {"", ""},
      {"# a comment", ""},
      {"menu Test Item", "menu Test Item => ok: command " + n + " handled by a plug-in"},
      {"menu Off", "menu Off => error: \"Off\" is disabled"},
      {"menu Nothing", "menu Nothing => error: no Composition-menu item \"Nothing\""},
      {"menu", "menu => error: missing menu item text"},
      {"command 2303", "command 2303 => ok: command 2303: Close All Windows: nothing to do"},
      {"command 3011", "command 3011 => ok: command 3011: Fonts Window: nothing to do"},
      {"command 2166", "command 2166 => error: command 2166: Import File...: not available yet"},
      {"command 5", "command 5 => error: command 5: Save: the project has never been saved"},
      {"command 2", "command 2 => ok: command 2: New Project: an untitled project"},
      {"command 17", "command 17 => error: command 17: unknown command"},
      {"command -3", "command -3 => error: expected a command number"},
      {"idle 0.05", "idle 0.05 => ok"},
      {"idle soon", "idle soon => error: expected seconds (0 to 86400)"},
      {"idle 100000", "idle 100000 => error: expected seconds (0 to 86400)"},
      {"wait-menu Test Item enabled 5", "wait-menu Test Item enabled 5 => ok"},
      {"wait-menu Off enabled 0.1", "wait-menu Off enabled 0.1 => error: timed out: \"Off\" is disabled"},
      {"wait-menu Gone disabled 0", "wait-menu Gone disabled 0 => error: timed out: \"Gone\" is missing"},
      {"wait-menu Off maybe 1", "wait-menu Off maybe 1 => error: expected: wait-menu TEXT enabled|disabled SECONDS"},
      {"answer 1", "answer 1 => ok"},
      {"answer x", "answer x => error: expected a button number (0 to 99)"},
      {"ui Quevane | Add ~ job | press=OK", "ui Quevane | Add ~ job | press=OK => ok"},
      {"ui host | no steps", "ui host | no steps => error: expected: ui PROGRAM | KEY [~ TEXT] | STEPS"},
      {"windows", "windows => ok: no windows"},
      {"windows all", "windows all => error: windows takes no argument"},
      {"open /nonexistent/p.aep", "open /nonexistent/p.aep => error: cannot open /nonexistent/p.aep: No such file or directory"},
      {"save /nonexistent/p.aep", "save /nonexistent/p.aep => error: cannot write in /nonexistent: No such file or directory"},
      {"new /nonexistent/p.json", "new /nonexistent/p.json => error: cannot read /nonexistent/p.json: No such file or directory"},
      {"open", "open => error: missing path"},
      {"render now", "render now => error: unknown action \"render\""},
      {"quit now", "quit now => error: quit takes no argument"},
  };
  ScriptRunner runner(h.host());
  int expectedFailures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Output accumulates over the whole test, so cutting off the earlier length leaves what this
    // line printed.
    std::string before = h.output();
    bool ok = runner.execute(c.line);
    std::string printed = h.output().substr(before.size());
    EXPECT_EQ(c.echo.empty() ? "" : c.echo + "\n", printed);
    if (!ok) ++expectedFailures;
  }
  // The runner's own count must agree with the number of false returns, since run derives its exit
  // status from failures.
  EXPECT_EQ(expectedFailures, runner.failures());
  // "answer N" leaves a line for the next host dialog.
  std::string steps;
  // The number passes through unchanged, so "answer 1" presses index 1, the second button.
  EXPECT_TRUE(h->answers().take("host", "any", "any", &steps));
  EXPECT_EQ("press=index:1", steps);
  // "ui LINE" leaves the line as it was given.
  EXPECT_TRUE(h->answers().take("quevane", "Add", "Add a job", &steps));
  // The line matched although the program was written in lower case, because "job" occurs in "Add
  // a job".
  EXPECT_EQ("press=OK", steps);
}

// Counts through the refcon instead of setting a flag, so a hook that runs twice is noticed as
// well as one that never runs.
A_Err countingDeath(AEGP_GlobalRefcon, AEGP_DeathRefcon refcon) {
  ++*static_cast<int*>(refcon);
  return A_Err_NONE;
}

TEST(Script, RunEndsAtQuitOrAtTheEndOfTheScript) {
  struct Case {
    const char* script;
    int status;
    bool quitEchoed;
  };
  // Status 0 means that no action failed. The unknown action in the last row gives 2, yet the
  // script goes on and still reaches its quit.
  const Case cases[] = {
      {"idle 0.01\nquit\nidle 0.01\n", 0, true},
      {"idle 0.01\n", 0, false},
      {"bogus\nquit\n", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // A new host for each row keeps output and hooks from an earlier run out of the counts.
    HostUnderTest h(hosttest::noUiOptions());
    ASSERT_TRUE(h.started());
    int deaths = 0;
    AEGP_PluginID id = h->hooks().newIdentity("test", nullptr);
    ASSERT_EQ(A_Err_NONE, h->hooks().addDeathHook(id, countingDeath, &deaths));
    auto script = ScriptSource::fromText(c.script);
    EXPECT_EQ(c.status, h->run(script.get()));
    // The death hook must have run exactly once by the time run returns, whether the script quit
    // or simply ended.
    EXPECT_EQ(1, deaths);
    // Without the quit echo, one line must remain in each row. The first script prints idle and
    // quit, 2 - 1 = 1; if the idle after quit ran as well, the result would be 2.
    EXPECT_EQ(c.quitEchoed, hosttest::hasLine(h.output(), "quit => ok"));
    // Nothing after quit runs.
    EXPECT_EQ(1u, hosttest::lines(h.output()).size() - (c.quitEchoed ? 1 : 0));
  }
}

}  // namespace
