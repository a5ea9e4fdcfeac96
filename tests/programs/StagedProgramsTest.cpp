// The staged companion programs beside each build of the plug-in. The
// release-8 folder holds every program and file of the release-7 one.
// Started by hand: "--help" prints the usage on standard output, an unknown option
// prints it on standard error with status 2 (scenerelay and Prefsfinder
// keep their own conventions), and neither sets anything up: no log file,
// no window, no dialog.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestHome.h"
#include "TestProcess.h"

namespace {

const std::string kStage = AMBREL_STAGE_DIR;
const char* const kPluginFolders[] = {"Host.app/Contents/Plug-ins/AmbrelPro", "Plug-ins-8/AmbrelPro"};

struct Program {
  const char* name;
  const char* path;  // inside the plug-in folder
};
const Program kCompanions[] = {
    {"Quevane", "Quevane.app/Contents/MacOS/Quevane"},
    {"AmbrelStatusIcon", "AmbrelStatusIcon.app/Contents/MacOS/AmbrelStatusIcon"},
    {"Stowbay", "Stowbay.app/Contents/MacOS/Stowbay"},
    {"AmbrelSupportTool", "AmbrelSupportTool.app/Contents/MacOS/AmbrelSupportTool"},
    {"Adaptsmith", "Adaptsmith.app/Contents/MacOS/Adaptsmith"},
};

bool startsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

class ProgramUsage : public ::testing::Test {
 protected:
  // Runs the program in a fresh private temporary folder (where the
  // companion programs log) with the UI answered from an empty script.
  testhome::ProcessResult run(const std::string& program, const std::vector<std::string>& args) {
    const std::string dir = testhome::makeTempDir("usage");
    tmp = dir + "/tmp";
    record = dir + "/record.txt";
    const std::string script = dir + "/script.txt";
    EXPECT_TRUE(testhome::writeFile(script, ""));
    EXPECT_EQ(0, mkdir(tmp.c_str(), 0700));
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return testhome::runProcess(argv,
                                {{"TMPDIR", tmp},
                                 {"QT_QPA_PLATFORM", "offscreen"},
                                 {"AMBREL_UI_SCRIPT", script},
                                 {"AMBREL_UI_RECORD", record},
                                 {"AMBREL_UI_TIMEOUT", "1"},
                                 {"AMBREL_UI_CONTROL", ""},
                                 {"XDG_CONFIG_DIRS", ""},
                                 {"VEXO_FOREGRND_PID", ""},
                                 {"VEXO_BKGRND_INSTANCE", ""},
                                 {"VEXO_BKGRND_INPUT_FD", ""},
                                 {"VEXO_BKGRND_OUTPUT_FD", ""},
                                 {"VEXO_FOREGRND_INPUT_FD", ""},
                                 {"VEXO_FOREGRND_OUTPUT_FD", ""}},
                                "", 120);
  }
  // Nothing was logged and no window or dialog was shown.
  void expectNothingSetUp(const std::string& what) {
    EXPECT_EQ(testhome::listFolder(tmp), std::vector<std::string>{}) << what;
    EXPECT_EQ(testhome::readFile(record), "") << what;
  }
  std::string tmp, record;
};

TEST_F(ProgramUsage, CompanionProgramsAnswerHelpAndUnknownOptions) {
  for (const char* folder : kPluginFolders) {
    for (const Program& p : kCompanions) {
      const std::string program = kStage + "/" + folder + "/" + p.path;
      const std::string usage = std::string("usage: ") + p.name;
      for (const char* help : {"--help", "-h"}) {
        const std::string what = program + " " + help;
        testhome::ProcessResult r = run(program, {help});
        ASSERT_FALSE(r.timedOut) << what;
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        EXPECT_TRUE(startsWith(r.out, usage)) << what << "\n" << r.out;
        EXPECT_EQ(r.err, "") << what;
        expectNothingSetUp(what);
      }
      const std::string what = program + " --no-such-option";
      testhome::ProcessResult r = run(program, {"--no-such-option"});
      ASSERT_FALSE(r.timedOut) << what;
      EXPECT_EQ(r.status, 2) << what << "\n" << r.err;
      EXPECT_EQ(r.out, "") << what;
      EXPECT_TRUE(startsWith(r.err, std::string(p.name) + ": unknown option --no-such-option\n" + usage))
          << what << "\n" << r.err;
      expectNothingSetUp(what);
    }
  }
}

// scenerelay is run by the plug-in with a mode first; Prefsfinder prints
// its one line whatever it is given.
TEST_F(ProgramUsage, ScenerelayAndPrefsfinderKeepTheirConventions) {
  struct Case {
    const char* path;
    std::vector<std::string> args;
    int status;
    const char* out;  // what standard output holds
    const char* err;  // what standard error starts with
  } cases[] = {
      {"adapters/scenerelay", {"--help"}, 0, "\nusage: scenerelay [-sepofvhki] (launch | launch_cfm | rqinfo)", ""},
      {"adapters/scenerelay", {"-h"}, 0, "\nusage: scenerelay [-sepofvhki] (launch | launch_cfm | rqinfo)", ""},
      {"adapters/scenerelay", {"--no-such-option"}, 1, "\nScenerelay: ERROR: Unknown mode '--no-such-option'\n", ""},
      {"Prefsfinder", {"--help"}, 0, "/etc/xdg\n", ""},
      {"Prefsfinder", {"--no-such-option"}, 0, "/etc/xdg\n", ""},
  };
  for (const char* folder : kPluginFolders) {
    for (const Case& c : cases) {
      const std::string program = kStage + "/" + folder + "/" + c.path;
      const std::string what = program + " " + c.args[0];
      testhome::ProcessResult r = run(program, c.args);
      ASSERT_FALSE(r.timedOut) << what;
      EXPECT_EQ(r.status, c.status) << what;
      EXPECT_NE(r.out.find(c.out), std::string::npos) << what << "\n" << r.out;
      EXPECT_TRUE(startsWith(r.err, c.err)) << what << "\n" << r.err;
      expectNothingSetUp(what);
    }
  }
}

TEST(ReleaseEightStage, HoldsEveryProgramAndFileOfTheReleaseSevenFolder) {
  namespace fs = std::filesystem;
  const fs::path seven = kStage + "/" + kPluginFolders[0];
  const fs::path eight = kStage + "/" + kPluginFolders[1];
  size_t count = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(seven)) {
    std::string relative = fs::relative(e.path(), seven).string();
    if (relative == "AmbrelPro.so") relative = "AmbrelPro8.so";
    EXPECT_TRUE(fs::exists(eight / relative)) << relative;
    ++count;
  }
  EXPECT_GT(count, 10u);
  EXPECT_TRUE(fs::exists(eight / "Stowbay.app/Contents/MacOS/Stowbay"));
}

// Started by hand without the plug-in's pipes, the status icon says why it
// ends at once.
TEST_F(ProgramUsage, TheStatusIconStartedByHandSaysWhyItEnds) {
  for (const char* folder : kPluginFolders) {
    const std::string program = kStage + "/" + folder + "/AmbrelStatusIcon.app/Contents/MacOS/AmbrelStatusIcon";
    testhome::ProcessResult r = run(program, {"2", "0", "0", "138"});
    ASSERT_FALSE(r.timedOut) << program;
    EXPECT_EQ(r.status, 255) << program;
    EXPECT_NE(r.err.find("AmbrelStatusIcon: VexoChildIPC::VexoChildIPC() getenv( 'VEXO_FOREGRND_PID' ) failed."),
              std::string::npos)
        << program << "\n" << r.err;
  }
}

}  // namespace
