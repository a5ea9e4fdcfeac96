// The plug-in's entry point in real comphost processes: which hosts get a
// running plug-in, what each refusal shows, the role of each background
// instance, which logging switches are read, and which commands reach the
// plug-in's command hook. One table of cases, each in a fresh home.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "TestHome.h"
#include "TestProcess.h"

namespace {

const std::string kStage = std::string(AMBREL_BUILD_DIR) + "/stage";
const std::string kHost = kStage + "/Host.app/Contents/MacOS/comphost";
const std::string kPlugins7 = kStage + "/Host.app/Contents/Plug-ins/AmbrelPro";
const std::string kPlugins8 = kStage + "/Plug-ins-8/AmbrelPro";

const char kNotSupported[] = "Ambrel Pro 2.0.0.138 is not supported in this version of After Effects. ";

enum class Plugins {
  Staged,       // the release-7 build in its staged folder
  Staged8,      // the release-8 build in its staged folder
  TwoCopies,    // two copies of the release-7 build in one folder
  WithHandler,  // the release-7 build and the handler plug-in beside it
};

// Where an expectation looks.
enum class Where { Stdout, HostLog, ForegroundLog, BackgroundLog, History, Settings, UiRecord, LockFile };

struct Expect {
  Where where;
  std::string text;
  int count;  // how often the text occurs (0: never); -1: at least once
};

struct Case {
  const char* name;
  int instance;  // -1: the user's host; else a background instance of that number
  Plugins plugins;
  std::vector<std::pair<std::string, std::string>> settings;  // of AmbrelPro2.cfg
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string hostPrefs;  // the host's preference file before the start (none when empty)
  std::string script;
  int status;
  std::vector<Expect> expects;
};

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

bool copyFile(const std::string& from, const std::string& to) {
  std::string bytes = testhome::readFile(from);
  if (bytes.empty() || !testhome::writeFile(to, bytes)) return false;
  return chmod(to.c_str(), 0755) == 0;
}

// The plug-ins folder of a case.
std::string pluginsFolder(Plugins plugins) {
  if (plugins == Plugins::Staged) return kPlugins7;
  if (plugins == Plugins::Staged8) return kPlugins8;
  const std::string folder = testhome::makeTempDir("plugins");
  // The data files the plug-in reads beside itself.
  for (const char* name : {"AmbrelProFourCCMappings.4cc", "AmbrelProMovieFileOutput.4cc",
                           "KnownTightlyCoupledPlug-Ins.txt", "amb-opts.roous", "amb-opts.ropts"}) {
    EXPECT_TRUE(copyFile(kPlugins7 + "/" + name, folder + "/" + name)) << name;
  }
  EXPECT_TRUE(copyFile(kPlugins7 + "/AmbrelPro.so", folder + "/AmbrelPro.so"));
  if (plugins == Plugins::TwoCopies) {
    EXPECT_TRUE(copyFile(kPlugins7 + "/AmbrelPro.so", folder + "/AmbrelProCopy.so"));
  } else {
    EXPECT_TRUE(copyFile(HANDLER_PLUGIN_PATH, folder + "/Handler.so"));
  }
  return folder;
}

class EntryPoint : public ::testing::Test {
 protected:
  // A fresh home; the plug-in's settings file and, when asked, the host's
  // preference file with its multiprocessing on.
  void makeHome(const Case& c) {
    home = testhome::makeTempDir("home");
    config = home + "/cfg";
    tmp = home + "/tmp";
    for (const std::string& d : {config, home + "/data", tmp, config + "/Halcyra", config + "/Halcyra/Ambrel"}) {
      ASSERT_EQ(0, mkdir(d.c_str(), 0700)) << d;
    }
    std::string text = "ambrel.config.version=2.7\n";
    for (const auto& s : c.settings) text += s.first + "=" + s.second + "\n";
    ASSERT_TRUE(testhome::writeFile(prefsDir() + "/AmbrelPro2.cfg", text));
    if (!c.hostPrefs.empty()) {
      const std::string release = c.plugins == Plugins::Staged8 ? "8.0" : "7.0";
      const std::string folder = config + "/Adobe/After Effects/" + release;
      for (const std::string& d : {config + "/Adobe", config + "/Adobe/After Effects", folder}) mkdir(d.c_str(), 0700);
      ASSERT_TRUE(testhome::writeFile(folder + "/Adobe After Effects " + release + " Prefs", c.hostPrefs));
    }
    // Dialogs of the host are answered with OK and recorded.
    ASSERT_TRUE(testhome::writeFile(home + "/answers.txt", "host | * | press=OK\n"));
  }

  std::string prefsDir() const { return config + "/Halcyra/Ambrel"; }

  std::string fileOf(Where where, int instance) const {
    switch (where) {
      case Where::HostLog: return home + "/host.log";
      case Where::ForegroundLog: return prefsDir() + "/ambPro2-fg.log";
      case Where::BackgroundLog: return prefsDir() + "/ambPro2-bg-" + std::to_string(instance) + ".log";
      case Where::History: return tmp + "/AmbrelEventHistory.html";
      case Where::Settings: return prefsDir() + "/AmbrelPro2.cfg";
      case Where::UiRecord: return home + "/record.txt";
      case Where::LockFile: return tmp + "/AmbrelLockFile.txt";
      case Where::Stdout: break;
    }
    return "";
  }

  testhome::ProcessResult run(const Case& c) {
    const std::string plugins = pluginsFolder(c.plugins);
    std::vector<std::string> args = {kHost, "--plugins", plugins, "--log", home + "/host.log"};
    if (c.plugins == Plugins::Staged8) args.insert(args.end(), {"--release", "8"});
    std::map<std::string, std::string> env = {
        {"HOME", home}, {"XDG_CONFIG_HOME", config}, {"XDG_DATA_HOME", home + "/data"}, {"TMPDIR", tmp},
        {"QT_QPA_PLATFORM", "offscreen"}, {"AMBREL_UI_SCRIPT", home + "/answers.txt"},
        {"AMBREL_UI_RECORD", home + "/record.txt"}, {"AMBREL_UI_TIMEOUT", ""},
        {"COMPHOST_RELEASE", ""}, {"COMPHOST_PLUGINS", ""}, {"COMPHOST_SUITES", ""}, {"COMPHOST_LOG", ""},
        {"VEXO_BKGRND_INSTANCE", ""}, {"VEXO_FOREGRND_PID", ""}, {"VEXO_BKGRND_INPUT_FD", ""},
        {"VEXO_BKGRND_OUTPUT_FD", ""}, {"VEXO_FOREGRND_OUTPUT_FD", ""}, {"VEXO_FOREGRND_INPUT_FD", ""},
        {"HANDLER_COMMANDS", ""}};
    for (const auto& e : c.env) env[e.first] = e.second;
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.instance < 0) return testhome::runProcess(args, env, c.script, 90);

    // A background instance: window-less, its script from a file, and the
    // pipes its foreground would hold. This test holds the other ends, so
    // the instance serves until its script quits.
    int toInstance[2], fromInstance[2];
    EXPECT_EQ(0, pipe(toInstance));
    EXPECT_EQ(0, pipe(fromInstance));
    // Only the instance's own ends are inherited.
    fcntl(toInstance[1], F_SETFD, FD_CLOEXEC);
    fcntl(fromInstance[0], F_SETFD, FD_CLOEXEC);
    // Its answers may fill the pipe only so far: the pipe takes them all.
    fcntl(fromInstance[0], F_SETFL, O_NONBLOCK);
    env["VEXO_BKGRND_INSTANCE"] = std::to_string(c.instance);
    env["VEXO_FOREGRND_PID"] = std::to_string(getpid());
    env["VEXO_BKGRND_INPUT_FD"] = std::to_string(toInstance[0]);
    env["VEXO_BKGRND_OUTPUT_FD"] = std::to_string(fromInstance[1]);
    env["VEXO_FOREGRND_OUTPUT_FD"] = std::to_string(toInstance[1]);
    env["VEXO_FOREGRND_INPUT_FD"] = std::to_string(fromInstance[0]);
    EXPECT_TRUE(testhome::writeFile(home + "/script.txt", c.script));
    args.insert(args.end(), {"-noui", "--script", home + "/script.txt"});
    testhome::ProcessResult r = testhome::runProcess(args, env, "", 90);
    for (int fd : {toInstance[0], toInstance[1], fromInstance[0], fromInstance[1]}) close(fd);
    return r;
  }

  std::string home, config, tmp;
};

TEST_F(EntryPoint, WhichHostsRunThePluginAndInWhichRole) {
  const std::string alert = "host\talert\t" + std::string(kNotSupported) + "\t" + kNotSupported + "\tOK";
  const std::vector<std::pair<std::string, std::string>> plainLogging = {{"ambrel.logging", "1"},
                                                                         {"ambrel.enabled", "0"}};
  const std::vector<std::pair<std::string, std::string>> devLogging = {
      {"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"}, {"ambrel.enabled", "0"}};
  const std::string noWorld3 = "AEGP World Suite:3=off";
  const std::string multiprocessingOn = "[\"MP\"]\n\t\"Enable MP\" = \"1\"\n";
  const std::string soundOn = "[\"Misc Section\"]\n\t\"Play sound when render finishes\" = \"1\"\n";
  const Case cases[] = {
      // A host without World suite 3 shows the not-supported text once and
      // runs on without the plug-in...
      {"no World suite 3, user interface shown", -1, Plugins::Staged, plainLogging, {"--suite", noWorld3}, {},
       "", "idle 0.2\nquit\n", 0,
       {{Where::Stdout, std::string("report: ") + kNotSupported + "\n", 1},
        {Where::UiRecord, alert, 1},
        {Where::ForegroundLog, "After Effects Starting", 0},
        {Where::LockFile, "", 0}}},
      // ...and says nothing when its user interface is suppressed.
      {"no World suite 3, user interface suppressed", 2, Plugins::Staged, plainLogging, {"--suite", noWorld3}, {},
       "", "idle 0.2\nquit\n", 0,
       {{Where::HostLog, "not supported", 0},
        {Where::UiRecord, "not supported", 0},
        {Where::BackgroundLog, "After Effects Starting", 0}}},
      // Two copies of the plug-in in one host: the second finds the first
      // one's marker suite and stays out.
      {"loaded twice", -1, Plugins::TwoCopies, plainLogging, {}, {}, "", "idle 0.3\nquit\n", 0,
       {{Where::HostLog, "loading plug-in ", 2},
        {Where::HostLog, "suite \"Ambrel Suite\" 1 added by a plug-in", 1},
        {Where::ForegroundLog, "After Effects Starting. Ambrel Pro", 1},
        {Where::ForegroundLog, "\tAmbrel initialized\n", 1},
        {Where::ForegroundLog, "\tRegistering command hook\n", 1},
        {Where::ForegroundLog, "-=-=-=-= Tearing down Vexo Plugin -=-=-=-=", 1}}},
      // A command that another plug-in handled is seen by the plug-in's
      // hook but never handed on; one nobody handled is.
      {"a command handled before the plug-in", -1, Plugins::WithHandler, devLogging, {},
       {{"HANDLER_COMMANDS", "2372"}}, "", "idle 0.3\ncommand 2372\ncommand 2373\nquit\n", 0,
       {{Where::HostLog, "loading plug-in ", 2},
        {Where::Stdout, "command 2372 => ok: command 2372 handled by a plug-in\n", 1},
        {Where::ForegroundLog, "Ambrel Command hook invoked with command ID #2372", 1},
        {Where::ForegroundLog, "\tDEV\tReturning err=0 already_handledB=1 handled=0\n", 1},
        {Where::ForegroundLog, "invokeCommandHook called for : 2372", 0},
        {Where::ForegroundLog, "Ambrel Command hook invoked with command ID #2373", 1},
        {Where::ForegroundLog, "invokeCommandHook called for : 2373", 1},
        {Where::ForegroundLog, "\tDEV\tReturning err=0 already_handledB=0 handled=0\n", 1}}},
      // With logging off the developer and thread switches are not read:
      // no developer lines, and the thread column stays.
      {"logging off", -1, Plugins::Staged,
       {{"ambrel.logging", "0"}, {"ambrel.dev.logging", "1"}, {"ambrel.logging.threadInfo", "0"},
        {"ambrel.enabled", "0"}},
       {}, {}, "", "idle 0.3\nquit\n", 0,
       {{Where::ForegroundLog, "\tSetting logging to 0\n", 1},
        {Where::ForegroundLog, "Setting Dev logging", 0},
        {Where::ForegroundLog, "Setting Thread logging", 0},
        {Where::ForegroundLog, "\tDEV\t", 0},
        {Where::ForegroundLog, "\t<Thread=", -1}}},
      // The same switches with logging on are read and applied.
      {"logging on", -1, Plugins::Staged,
       {{"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"}, {"ambrel.logging.threadInfo", "0"},
        {"ambrel.enabled", "0"}},
       {}, {}, "", "idle 0.3\nquit\n", 0,
       {{Where::ForegroundLog, "\tSetting logging to 1\n", 1},
        {Where::ForegroundLog, "\tSetting Dev logging to 1\n", 1},
        {Where::ForegroundLog, "\tSetting Thread logging to 0\n", 1},
        {Where::ForegroundLog, "\tDEV\tAmbrel death hook invoked\n", 1}}},
      // A release-8 host with its own multiprocessing on: the plug-in
      // switches itself off, stores that, and says why in the history.
      {"host multiprocessing on", -1, Plugins::Staged8, {{"ambrel.logging", "1"}}, {}, {}, multiprocessingOn,
       "idle 0.3\nquit\n", 0,
       {{Where::Settings, "\nambrel.enabled=0\n", 1},
        {Where::History, "<td>Ambrel Pro 2 Disabled</td>", 1},
        {Where::History,
         "<td>To use Ambrel Pro you need to disable After Effects multiprocessing and restart After Effects.", 1},
        {Where::ForegroundLog, "is starting.", 0}}},
      // Background instance 0 encodes and leaves the render-finished sound
      // alone; the renderer instances (3 here) switch it off. Each logs to
      // its own file.
      {"background instance 0", 0, Plugins::Staged, {{"ambrel.logging", "1"}}, {}, {}, soundOn,
       "idle 0.3\nquit\n", 0,
       {{Where::BackgroundLog, "\tDisabling tip of the day\n", 1},
        {Where::BackgroundLog, "\tDisabling preview device.\n", 1},
        {Where::BackgroundLog, "\tAmbrel initialized\n", 1},
        {Where::HostLog, "\"Pref_NO_TIPS_AT_STARTUP\" set to 1", 1},
        {Where::HostLog, "quiet errors: alerts are logged from now on", 1},
        {Where::HostLog, "\"Play sound when render finishes\" set to", 0},
        {Where::ForegroundLog, "After Effects Starting", 0},
        {Where::LockFile, "", 0}}},
      {"background instance 3", 3, Plugins::Staged, {{"ambrel.logging", "1"}}, {}, {}, soundOn,
       "idle 0.3\nquit\n", 0,
       {{Where::BackgroundLog, "\tDisabling tip of the day\n", 1},
        {Where::BackgroundLog, "\tAmbrel initialized\n", 1},
        {Where::HostLog, "quiet errors: alerts are logged from now on", 1},
        {Where::HostLog, "\"Misc Section\"/\"Play sound when render finishes\" set to 0", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeHome(c);
    testhome::ProcessResult r = run(c);
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    for (const Expect& e : c.expects) {
      const std::string text = e.where == Where::Stdout ? r.out : testhome::readFile(fileOf(e.where, c.instance));
      if (e.where == Where::LockFile) {
        EXPECT_EQ(e.count != 0, !text.empty()) << "lock file";
        continue;
      }
      if (e.count < 0) {
        EXPECT_NE(std::string::npos, text.find(e.text)) << e.text << "\n" << text;
      } else {
        EXPECT_EQ(size_t(e.count), countOf(text, e.text)) << e.text << "\n" << text;
      }
    }
  }
}

}  // namespace
