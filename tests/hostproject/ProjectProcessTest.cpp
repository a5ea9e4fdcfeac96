// Whole comphost processes, foreground (off-screen) and window-less, that
// build a project from a description, save it, reopen it and save it again.
#include <gtest/gtest.h>

#include "HostProjectTestSupport.h"
#include "TestHome.h"

namespace {

TEST(ProjectProcess, NewSaveOpenSaveInBothModes) {
  struct Mode {
    const char* name;
    std::vector<std::string> args;
  };
  const Mode modes[] = {{"foreground", {}}, {"window-less", {"-noui"}}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    const std::string dir = testhome::makeTempDir("proc");
    const std::string plugins = testhome::makeTempDir("plugins");
    const std::string script = "new " + hptest::dataPath("full.json") + "\n" +
                               "save " + dir + "/a.aep\n" +
                               "open " + dir + "/a.aep\n" +
                               "save " + dir + "/b.aep\n" +
                               "new " + dir + "/missing.json\n" +
                               "open " + dir + "/missing.aep\n" +
                               "quit\n";
    std::vector<std::string> args = {COMPHOST_PATH, "--plugins", plugins};
    args.insert(args.end(), m.args.begin(), m.args.end());
    hosttest::ProcessResult r = hosttest::runProcess(
        args,
        {{"XDG_CONFIG_HOME", testhome::makeTempDir("config")}, {"QT_QPA_PLATFORM", "offscreen"},
         {"COMPHOST_RELEASE", ""}, {"COMPHOST_PLUGINS", ""}, {"COMPHOST_SUITES", ""}, {"COMPHOST_LOG", ""}},
        script, 60);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(2, r.status) << r.err;  // the two failing actions
    EXPECT_TRUE(hosttest::hasLine(r.out, "new " + hptest::dataPath("full.json") + " => ok: 8 items, 3 render items"))
        << r.out;
    EXPECT_TRUE(hosttest::hasLine(r.out, "save " + dir + "/a.aep => ok: 8 items, 3 render items")) << r.out;
    EXPECT_TRUE(hosttest::hasLine(r.out, "open " + dir + "/a.aep => ok: 8 items, 3 render items")) << r.out;
    EXPECT_TRUE(hosttest::contains(r.out, "new " + dir + "/missing.json => error: cannot read")) << r.out;
    EXPECT_TRUE(hosttest::contains(r.out, "open " + dir + "/missing.aep => error: cannot open")) << r.out;
    const std::string a = hptest::readBytes(dir + "/a.aep");
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, hptest::readBytes(dir + "/b.aep"));
  }
}

}  // namespace
