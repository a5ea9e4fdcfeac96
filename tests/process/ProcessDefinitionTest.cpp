// The parent's side without a child: argv of a process definition, the
// manager's bounds, and the environment a test gives a child.
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ProcessTestSupport.h"
#include "TestProcess.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoProcess.h"

namespace {

std::vector<std::string> argvOf(const VexoProcess& p) {
  std::vector<std::string> out;
  for (char* const* a = p.getArgv(); *a; ++a) out.push_back(*a);
  return out;
}

}  // namespace

TEST(ProcessDefinition, ArgumentStringSplit) {
  testLogPath();
  struct Case {
    const char* what;
    const char* arguments;
    bool commandAsArgv0;
    std::vector<std::string> argv;
  } cases[] = {
      {"one option", "-noui", true, {"/bin/cmd", "-noui"}},
      {"fixed argv[0]", "-noui", false, {"AmbrelPro", "-noui"}},
      {"quoted group keeps blanks", "\"/a dir/p q.aep\" -x", true, {"/bin/cmd", "/a dir/p q.aep", "-x"}},
      {"open quote takes the rest", "-a \"b c  d", true, {"/bin/cmd", "-a", "b c  d"}},
      {"blanks in a row", "  a    b  ", true, {"/bin/cmd", "a", "b"}},
      {"empty quotes", "\"\" x", true, {"/bin/cmd", "", "x"}},
      {"quote inside an argument", "ab\"c d\"", true, {"/bin/cmd", "ab\"c", "d\""}},
      {"empty", "", true, {"/bin/cmd"}},
      {"missing", nullptr, true, {"/bin/cmd"}},
  };
  for (const Case& c : cases) {
    VexoProcess p;
    EXPECT_EQ(p.defineBackGroundProcess("/bin/cmd", c.arguments, 4, c.commandAsArgv0), 1);
    EXPECT_EQ(argvOf(p), c.argv) << c.what;
    EXPECT_EQ(p.getInstanceNum(), 4);
  }
  std::string many;
  for (int i = 0; i < 120; ++i) many += "w" + std::to_string(i) + " ";
  VexoProcess p;
  p.defineBackGroundProcess("/bin/cmd", many.c_str(), 0, true);
  std::vector<std::string> argv = argvOf(p);
  ASSERT_EQ(argv.size(), 98u) << "argv[0] and 97 arguments";
  EXPECT_EQ(argv[97], "w96");
  EXPECT_EQ(p.getArgv()[98], nullptr);
}

TEST(ProcessDefinition, ManagerBounds) {
  const std::string log = testLogPath();
  VexoBackgroundProcessManager m;
  Recorder r;
  m.addProcessReadyListener(&r);  // before definition: reaches no instance
  m.defineBackGroundProcesses("/bin/cmd", "-noui", 20, true);
  EXPECT_TRUE(fileContains(log, "Maximum number of processes allowed at this time is: 16. Using that value instead "
                                "of the one determined from config which was:20"));
  ASSERT_EQ(m.getNumProcesses(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.getProcess(i)->getInstanceNum(), i);
  EXPECT_EQ(m.getProcess(-1), nullptr);
  EXPECT_EQ(m.getProcess(16), nullptr);
  EXPECT_FALSE(m.removeProcessReadyListener(&r));
  // Removing a listener that only some instances have: false, and gone from those.
  static_cast<VexoBackgroundProcess*>(m.getProcess(3))->addErrorListener(&r);
  EXPECT_FALSE(m.removeErrorListener(&r));
  EXPECT_FALSE(static_cast<VexoBackgroundProcess*>(m.getProcess(3))->removeErrorListener(&r));
  // Nothing runs: sends fail without touching the event when out of range.
  VexoProtocolCleanupEvent e(-7);
  EXPECT_FALSE(m.sendCleanupEvent(16, &e));
  EXPECT_EQ(e.backgroundInstanceNumber, -7);
  EXPECT_FALSE(m.sendCleanupEvent(5, &e)) << "not running";
  EXPECT_EQ(e.backgroundInstanceNumber, 5);
  // Defining again replaces the children (the earlier ones are freed).
  m.defineBackGroundProcesses("/bin/cmd", "", 2, false);
  EXPECT_TRUE(fileContains(log, "Memory leak. _processes object getting clobbered"));
  EXPECT_EQ(m.getNumProcesses(), 2);
  EXPECT_EQ(argvOf(*m.getProcess(1)), (std::vector<std::string>{"AmbrelPro"}));
}

// A test's setting for a child takes the place of the caller's: a second
// copy behind the inherited one would never be read by the child's getenv.
TEST(ChildEnvironment, ASettingReplacesTheInheritedVariableAndDroppedPrefixesGo) {
  setenv("AMBREL_UI_SCRIPT", "/callers/answers.txt", 1);
  setenv("VEXO_BKGRND_INSTANCE", "7", 1);
  const std::vector<std::string> env =
      testhome::childEnvironment({"AMBREL_UI_SCRIPT=/test/answers.txt", "AMBREL_UI_RECORD=/test/record.txt",
                                  "AMBREL_UI_RECORD=/test/later.txt"},
                                 {"VEXO_"});
  unsetenv("AMBREL_UI_SCRIPT");
  unsetenv("VEXO_BKGRND_INSTANCE");
  std::vector<std::string> named;
  for (const std::string& e : env)
    if (e.rfind("AMBREL_UI_", 0) == 0 || e.rfind("VEXO_", 0) == 0) named.push_back(e);
  EXPECT_EQ((std::vector<std::string>{"AMBREL_UI_SCRIPT=/test/answers.txt", "AMBREL_UI_RECORD=/test/later.txt"}), named);
  EXPECT_NE(env.end(), std::find(env.begin(), env.end(), "HOME=" + std::string(getenv("HOME"))));
}
