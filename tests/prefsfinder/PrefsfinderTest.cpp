// Prefsfinder prints the machine-wide Preferences folder as this platform
// maps it: the first folder of $XDG_CONFIG_DIRS, else /etc/xdg.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "TestHome.h"
#include "TestProcess.h"

namespace {

// The staged program, beside each build of the plug-in.
const std::string kStage = AMBREL_STAGE_DIR;
const std::string kPrefsfinder = kStage + "/Host.app/Contents/Plug-ins/AmbrelPro/Prefsfinder";
const std::string kPrefsfinder8 = kStage + "/Plug-ins-8/AmbrelPro/Prefsfinder";

struct Case {
  const char* what;
  std::string dirs;  // empty: the variable is removed
  std::vector<std::string> args;
  std::string expected;
};

TEST(Prefsfinder, PrintsTheMachineWidePreferencesFolder) {
  std::string a = testhome::makeTempDir("xdga");
  std::string b = testhome::makeTempDir("xdgb");
  // A folder whose path does not fit the 1022 bytes Prefsfinder takes.
  std::string deep = testhome::makeTempDir("deep");
  while (deep.size() <= 1022) {
    deep += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  const Case cases[] = {
      {"first of two", a + ":" + b, {}, a},
      {"trailing slash", a + "/:" + b, {}, a},
      {"relative entries are no folders", "relative/dir:" + b, {}, b},
      {"arguments ignored", a, {"-h", "--version"}, a},
      {"first folder missing", testhome::root() + "/missing:" + a, {}, "/etc/xdg"},
      {"path too long", deep, {}, "/etc/xdg"},
      {"variable not set", "", {}, "/etc/xdg"},
  };
  ASSERT_EQ(0, access(kPrefsfinder8.c_str(), X_OK));
  for (const Case& c : cases) {
    std::vector<std::string> args = {kPrefsfinder};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testhome::ProcessResult r = testhome::runProcess(args, {{"XDG_CONFIG_DIRS", c.dirs}}, "", 60);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, c.expected + "\n") << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

}  // namespace
