// The plug-in loaded by the real host stand-in, in real processes: start-up
// lines, the foreground lock, the roles, the release-8 build, shut-down.
#include "HostHarness.h"

namespace {

using namespace pluginhost;

TEST_F(PluginInHost, ForegroundStartAndShutDownLines) {
  // Called before the host is created, since the log is expected to contain "Setting logging to 1"
  // from the plug-in's start.
  enableLogging();
  HostProcess host({});
  EXPECT_EQ(0, host.finish("idle 0.5\nquit\n")) << host.output();
  std::string log = testhome::readFile(logFile("ambPro2-fg.log"));
  const char* inOrder[] = {
      "\tAfter Effects Starting. Ambrel Pro Build information: 2.0.0.138 (Release)\n",
      "\tCurrent System Resources. Number of CPUs=",
      "\tMac PowerPC system running MACH-O\n",
      "\t-=-=-=-= Vexo Plugin constructed -=-=-=-=\n",
      "\tSetting logging to 1\n",
      "\tSetting Dev logging to 0\n",
      "\tSetting Thread logging to 1\n",
      "\tAmbrel initialized\n",
      "\t-=-=-=-= Tearing down Vexo Plugin -=-=-=-=\n",
      "\tTearing down worker\n",
      "\tTearing down config\n",
      "\tTearing down UI Manager\n",
      "\tTearing down process manager\n",
      "\tTearing down RQ process\n",
      "\tTearing down event history\n",
      "\tTearing down suite handler\n",
      "\t-=-=-=-= Done Tearing down Vexo Plugin -=-=-=-=\n",
      "\tStart Running Threads List:\n",
      "\tEnd Running Threads List\n",
      "\tAll Threads should now be dead\n",
  };
  // Each search starts at the previous match, so the listed lines must appear in this order,
  // though other lines may stand between them.
  size_t at = 0;
  for (const char* line : inOrder) {
    size_t found = log.find(line, at);
    // Stops at the first missing line: carrying npos on as the next start would make every later
    // search fail too.
    ASSERT_NE(std::string::npos, found) << "missing or out of order: " << line << "\n" << log;
    // Stays on the start of the match, not past it. This works because the listed lines all
    // differ; a line listed twice would match the same place twice.
    at = found;
  }
  EXPECT_EQ(std::string::npos, log.find("Thread still running")) << log;
}

TEST_F(PluginInHost, SecondForegroundIsRefusedUntilTheFirstQuits) {
  writeSettings({{"ambrel.enabled", "0"}});
  HostProcess first({});
  // No "quit" is sent yet, so this host is still running when the second one starts.
  first.send("idle 0.2\n");
  // The first host holds the lock once its plug-in has started.
  std::string pidText;
  // 6000 polls with 10 ms sleeps give the start at least 60 seconds. On a timeout pidText stays
  // empty and the assertion below fails.
  for (int i = 0; i < 6000 && pidText.empty(); ++i) {
    pidText = testhome::readFile(lockFile());
    if (pidText.empty()) usleep(10000);
  }
  ASSERT_EQ(std::to_string(first.pid()), pidText);

  HostProcess second({});
  // Status 0: only the plug-in refuses to run, while the host itself starts and quits normally.
  EXPECT_EQ(0, second.finish("quit\n"));
  EXPECT_NE(std::string::npos,
            second.output().find("Ambrel Pro will not run. Process " + pidText + " already running in Ambrel mode."))
      << second.output();
  // The refused start must not overwrite the running holder's pid.
  EXPECT_EQ(pidText, testhome::readFile(lockFile()));

  EXPECT_EQ(0, first.finish("quit\n"));
  HostProcess third({});
  third.send("idle 0.2\n");
  pid_t thirdPid = third.pid();
  EXPECT_EQ(0, third.finish("quit\n"));
  // The pid is still in the file after its process has quit, so the file's content alone does not
  // mean that a host is running.
  EXPECT_EQ(std::to_string(thirdPid), testhome::readFile(lockFile()));
  EXPECT_EQ(std::string::npos, third.output().find("will not run"));
}

TEST_F(PluginInHost, WindowlessHostRoles) {
  // Without an instance number a window-less host gets no plug-in.
  HostProcess plain({"-noui"});
  EXPECT_EQ(0, plain.finish("idle 0.2\nquit\n"));
  // No log, lock or preferences folder: these are the traces a plug-in start would leave.
  EXPECT_FALSE(exists(logFile("ambPro2-fg.log")));
  EXPECT_FALSE(exists(lockFile()));
  EXPECT_FALSE(exists(prefsDir()));

  // Instance 3 logs to its own file. A background instance does not read
  // standard input (it shares its parent's), so its script is a file.
  // Without the pipes its foreground names it cannot serve anyone: it ends
  // at once with status 255.
  std::string script = testhome::makeTempDir("script") + "/bg.txt";
  testhome::writeFile(script, "idle 0.2\nquit\n");
  HostProcess instance({"-noui", "--script", script}, {"VEXO_BKGRND_INSTANCE=3"});
  EXPECT_EQ(255, instance.finish(""));
  std::string log = testhome::readFile(logFile("ambPro2-bg-3.log"));
  // The instance gets as far as writing its start line before it ends with 255.
  EXPECT_NE(std::string::npos, log.find("After Effects Starting. Ambrel Pro"));
  EXPECT_FALSE(exists(lockFile()));
}

TEST_F(PluginInHost, ShortcutsInstalledOnceAndKeptAcrossStarts) {
  writeSettings({{"ambrel.enabled", "0"}});
  // The release number is in both the folder and the file name. A host started without --release
  // uses 7.0; the release-8 test below looks under 8.0.
  const std::string shortcuts = std::string(getenv("XDG_CONFIG_HOME")) +
                                "/Adobe/After Effects/7.0/Adobe After Effects 7.0 Shortcuts";
  HostProcess first({});
  EXPECT_EQ(0, first.finish("idle 0.5\nquit\n"));
  std::string once = testhome::readFile(shortcuts);
  // The search text includes the "\r" after the closing quote, so the entry must also end its line
  // with a carriage return.
  EXPECT_NE(std::string::npos, once.find("\t\"AmbrelSpacebarPreview\" = \"(Shift+Space)\"\r"));
  EXPECT_NE(std::string::npos, once.find("\t\"AmbrelRender\" = \"(macControl+Option+Cmd+Space)\"\r"));
  // The first installation is announced in the note alert, answered by the
  // script.
  const std::string note = kShortcutsNoteAnswer;
  // Turns the answer line into the expected record line. The 7 skips "host | ": for "host | Some
  // text | press=OK" the marker is found at 16, and 16 - 7 = 9 characters give "Some text".
  const std::string answered =
      "host\talert\t" + note.substr(7, note.find(" | press=OK") - 7) + "\t\tOK\n";
  // Only the host's own lines: the status icon records what it shows too.
  auto hostRecord = [&] {
    // The file is read again on each call, so the check after the second start also sees what that
    // start recorded.
    std::string lines, all = testhome::readFile(record);
    for (size_t at = 0, end; at < all.size(); at = end + 1) {
      end = all.find('\n', at);
      // A last line without a line end still counts: end becomes the size, and at = end + 1 then
      // ends the loop.
      if (end == std::string::npos) end = all.size();
      if (all.compare(at, 5, "host\t") == 0) lines += all.substr(at, end - at) + "\n";
    }
    return lines;
  };
  EXPECT_EQ(answered, hostRecord());
  HostProcess second({});
  EXPECT_EQ(0, second.finish("idle 0.5\nquit\n"));
  // Compares the whole file, so a second start that added the entries again, or rewrote them
  // differently, would fail here.
  EXPECT_EQ(once, testhome::readFile(shortcuts));
  EXPECT_EQ(answered, hostRecord());  // no second alert
  std::string history = testhome::readFile(std::string(getenv("TMPDIR")) + "/AmbrelEventHistory.html");
  EXPECT_NE(std::string::npos, history.find("Halcyra Ambrel Pro Started"));
}

TEST_F(PluginInHost, Release8WithTheHostsMultiprocessingStartsDisabled) {
  // Starts from enabled, so the "ambrel.enabled=0" found at the end must come from the host's run.
  writeSettings({{"ambrel.enabled", "1"}});
  std::string prefs = getenv("XDG_CONFIG_HOME");
  // mkdir makes one level at a time, so the path grows from parent to child. Its result is not
  // checked here; a folder that could not be made shows up when the preferences file is written.
  for (const char* part : {"/Adobe", "/After Effects", "/8.0"}) {
    prefs += part;
    mkdir(prefs.c_str(), 0700);
  }
  // Must exist before the host starts, as the plug-in is expected to be disabled from the start.
  ASSERT_TRUE(testhome::writeFile(prefs + "/Adobe After Effects 8.0 Prefs", "[\"MP\"]\n\t\"Enable MP\" = \"1\"\n"));
  HostProcess host({"--release", "8", "--plugins", kPlugin8Dir});
  EXPECT_EQ(0, host.finish("idle 0.5\nquit\n")) << host.output();
  // Disabled at start (no background instance), with its history row.
  EXPECT_NE(std::string::npos, testhome::readFile(prefsDir() + "/AmbrelPro2.cfg").find("ambrel.enabled=0"));
  std::string history = testhome::readFile(std::string(getenv("TMPDIR")) + "/AmbrelEventHistory.html");
  EXPECT_NE(std::string::npos, history.find("Ambrel Pro 2 Disabled")) << history;
  EXPECT_EQ(std::string::npos, testhome::readFile(record).find("unanswered"));
}

TEST_F(PluginInHost, UnansweredDialogEndsTheScriptsWaitWithAnError) {
  writeSettings({{"ambrel.enabled", "0"}});
  // Leaves the shortcuts note without an answer; the shortcuts test above has it answered with OK.
  ASSERT_TRUE(testhome::writeFile(answers, ""));
  HostProcess host({});
  // The wait would last a minute; the dismissed note ends it.
  EXPECT_EQ(2, host.finish("idle 60\nquit\n"));
  EXPECT_NE(std::string::npos,
            host.output().find("idle 60 => error: dialog \"Ambrel Pro has added keyboard shortcuts for its entries "
                               "in the Composition menu."))
      << host.output();
  EXPECT_NE(std::string::npos, testhome::readFile(record).find("\tunanswered\n"));
}

TEST_F(PluginInHost, Release8BuildRunsUnderRelease8WithoutTheEffectEntry) {
  // Loaded into the test process only to look up its exported names. RTLD_LOCAL keeps its symbols
  // from resolving references in libraries loaded later.
  void* lib8 = dlopen((kPlugin8Dir + "/AmbrelPro8.so").c_str(), RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib8) << dlerror();
  EXPECT_NE(nullptr, dlsym(lib8, "GPMain_Vexo"));
  EXPECT_EQ(nullptr, dlsym(lib8, "AmbrelEffectMain"));
  dlclose(lib8);

  enableLogging();
  HostProcess host({"--release", "8", "--plugins", kPlugin8Dir});
  EXPECT_EQ(0, host.finish("idle 0.3\nquit\n")) << host.output();
  std::string log = testhome::readFile(logFile("ambPro2-fg.log"));
  EXPECT_NE(std::string::npos, log.find("AE 7.0.1+++ functionality detected")) << log;
  // The shortcuts go into the 8.0 folder, following the release the host was started with.
  EXPECT_TRUE(exists(std::string(getenv("XDG_CONFIG_HOME")) +
                     "/Adobe/After Effects/8.0/Adobe After Effects 8.0 Shortcuts"));
}

}  // namespace
