// The speculative render host helper inside a real comphost: a test plug-in
// runs it on a fixture project and reports what it found; the tests look at
// the report, the project copy and the frame data on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "TestComphost.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

const char kFixture[] = R"({
  "items": [
    {"type": "solid", "name": "Red", "id": 7, "width": 32, "height": 16, "color": [1, 0, 0], "pattern": "gradient"},
    {"type": "comp", "name": "Main", "id": 100, "width": 32, "height": 16, "frameRate": 25, "duration": 20,
     "layers": [{"source": "Red"}],
     "proxy": {"file": "@PROXY@", "width": 32, "height": 16}, "useProxy": true}
  ],
  "activeItem": "@ACTIVE@"
})";

using testhome::endsWith;
using testhome::pathExists;

class SpecRenderHelperInHost : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testhome::makeTempDir("srhelper");
    plugins = dir + "/plugins";
    out = dir + "/report";
    tmp = dir + "/tmp";
    for (const std::string& d : {plugins, out, tmp}) ASSERT_EQ(0, mkdir(d.c_str(), 0700)) << d;
    ASSERT_EQ(0, symlink(REAL_PLUGIN_PATH, (plugins + "/AmbrelPro.so").c_str()));
    ASSERT_EQ(0, symlink(SR_PLUGIN_PATH, (plugins + "/sr.so").c_str()));
    ASSERT_TRUE(testhome::copyPluginDataFiles(AMBREL_SOURCE_DIR, plugins));
    ASSERT_TRUE(testhome::writeFile(dir + "/main-proxy.png", "not really a picture"));
  }

  // proxy: the file of the composition's proxy, beside the project or
  // absolute.
  void writeFixture(const std::string& active, const std::string& proxy = "main-proxy.png") {
    std::string text = kFixture;
    text.replace(text.find("@ACTIVE@"), 8, active);
    text.replace(text.find("@PROXY@"), 7, proxy);
    ASSERT_TRUE(testhome::writeFile(dir + "/fixture.json", text));
  }

  testhome::ProcessResult host(const std::string& script, std::map<std::string, std::string> env = {}) {
    std::map<std::string, std::string> all = testhome::comphostEnvironment(dir);
    all["SR_OUT"] = out;
    all["TMPDIR"] = tmp;
    for (const auto& e : env) all[e.first] = e.second;
    testhome::ProcessResult run =
        testhome::runComphostScript(COMPHOST_PATH, plugins, dir + "/script.txt", script, {}, all, 120);
    EXPECT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(0, run.status) << run.out << run.err;
    return run;
  }

  std::map<std::string, std::string> report(const std::string& name, int n) {
    std::string text = testhome::readFile(out + "/" + name + "-" + std::to_string(n) + ".txt");
    EXPECT_FALSE(text.empty()) << "no report " << name << " " << n << "\n" << pluginLog();
    return testhome::parseReport(text);
  }
  std::string pluginLog() { return testhome::readFile(out + "/plugin.log"); }

  std::string dir, plugins, out, tmp;
};

}  // namespace

TEST_F(SpecRenderHelperInHost, SetsUpFramesStampsProxyAndRestoresItsData) {
  writeFixture("Main");
  const std::string project = dir + "/Spot.aep";
  host("new " + dir + "/fixture.json\n"
       "save " + project + "\n"
       "menu SR Setup\n"
       "menu SR Add Frames\n"
       "menu SR Check Frames\n"
       "menu SR Proxy Off\n"
       "menu SR Check Frames\n"
       "menu SR Drop\n"
       "menu SR Setup\n"
       "quit\n");

  auto s = report("setup", 1);
  EXPECT_EQ("0", s["rc"]) << pluginLog();
  EXPECT_EQ("Main", s["compName"]);
  EXPECT_EQ("100", s["itemId"]);
  EXPECT_EQ("25", s["compFrameRate"]);
  EXPECT_EQ("1", s["activeItem"]);
  // The user's template writes a movie: the frames go to the composition's
  // folder of the frame cache through the multi-machine sequence template.
  EXPECT_EQ("0", s["directOutput"]);
  EXPECT_TRUE(endsWith(s["outputFolder"], "/SPEC_RENDER/")) << s["outputFolder"];
  EXPECT_EQ(0u, s["outputFolder"].find(dir + "/data/"));
  EXPECT_EQ(s["outputFolder"] + "[########].psd", s["frameOutputPosix"]);
  EXPECT_EQ("4", s["omTemplate"]);
  EXPECT_EQ("0", s["backupReused"]);
  EXPECT_EQ(0u, s["backup"].find(tmp + "/__AProSR.aep")) << s["backup"];
  EXPECT_TRUE(pathExists(s["backup"]));
  EXPECT_GT(testhome::readFile(s["backup"]).size(), 100u);
  EXPECT_EQ("0", s["frames"]);
  EXPECT_EQ("0", s["encodeRc"]);
  // The stored name's template words get their values: the composition's
  // name and the extension of the output module's format.
  EXPECT_TRUE(endsWith(s["finalOutput"], "/Main.mov")) << s["finalOutput"];

  auto a = report("add", 1);
  EXPECT_EQ("1", a["upToDate"]);
  EXPECT_EQ("5", a["frames"]);
  EXPECT_EQ("00000", report("check", 1)["changed"]);

  // Turning the proxy off changes the item, but the helper restamps the
  // frames it holds, so they stay valid; the proxy's file is the user's
  // own, and stays.
  auto p = report("proxy", 1);
  EXPECT_EQ("1", p["used"]);
  EXPECT_EQ("0", p["rc"]);
  EXPECT_EQ("1", p["turnedOff"]);
  EXPECT_EQ("1", p["framesRestamped"]);
  EXPECT_EQ("1", p["dataStampIsProject"]);
  EXPECT_EQ("0", p["usedAfter"]);
  EXPECT_TRUE(pathExists(dir + "/main-proxy.png"));
  EXPECT_EQ("not really a picture", testhome::readFile(dir + "/main-proxy.png"));
  EXPECT_EQ("00000", report("check", 2)["changed"]);

  // The dropped helper wrote the frame data; the next set-up restores it
  // and reuses the backup project, since nothing changed meanwhile.
  EXPECT_TRUE(pathExists(s["outputFolder"] + "SpecRenderCacheSummary.txt"));
  auto again = report("setup", 2);
  EXPECT_EQ("0", again["rc"]);
  EXPECT_EQ("5", again["frames"]);
  EXPECT_EQ("1", again["backupReused"]);
  EXPECT_EQ(s["backup"], again["backup"]);
}

// Turning off a proxy in use deletes its file only when it is a movie
// rendered for the composition, in the composition's proxy folder of the
// frame cache; a proxy the user attached, even one named as the rendered
// movie is named, stays on disk.
TEST_F(SpecRenderHelperInHost, TurningOffAProxyDeletesOnlyAMovieRenderedForTheComposition) {
  // The composition's proxy folder, as the helper finds it.
  writeFixture("Main");
  const std::string project = dir + "/Spot.aep";
  host("new " + dir + "/fixture.json\nsave " + project + "\nmenu SR Setup\nquit\n");
  const std::string proxyFolder = report("setup", 1)["proxyFolder"];
  ASSERT_TRUE(endsWith(proxyFolder, "/PROXY/")) << proxyFolder;
  ASSERT_TRUE(pathExists(proxyFolder)) << proxyFolder;

  struct Case {
    const char* what;
    std::string file;
    bool deleted;
    const char* logged;
  } cases[] = {
      {"the user's movie beside the project", dir + "/Main.mov", false,
       "Kept the Proxy file, it was not rendered for this composition :["},
      {"the user's movie in another folder of the cache", proxyFolder + "../Main.mov", false,
       "Kept the Proxy file, it was not rendered for this composition :["},
      {"the movie rendered into the composition's proxy folder", proxyFolder + "Main.mov", true,
       "Deleted the Proxy file :["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testhome::writeFile(c.file, "a movie"));
    writeFixture("Main", c.file);
    // Each host run numbers its reports from 1 again and adds to the log.
    unlink((out + "/proxy-1.txt").c_str());
    unlink((out + "/plugin.log").c_str());
    host("new " + dir + "/fixture.json\nsave " + project + "\nmenu SR Setup\nmenu SR Proxy Off\nquit\n");
    auto p = report("proxy", 1);
    EXPECT_EQ("1", p["turnedOff"]);  // switched off in every case
    EXPECT_EQ("0", p["usedAfter"]);
    EXPECT_EQ(!c.deleted, pathExists(c.file)) << c.file;
    const std::string log = pluginLog();
    EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
    EXPECT_EQ(c.deleted, log.find("Deleted the Proxy file") != std::string::npos) << log;
  }
}

// When the private temporary folder cannot be used, the job's project copy
// goes beside the project into a new owner-only folder of its own (the
// copy holds the unsaved project, saved by the host, and is owner-only),
// never touches the user's own "Spot.aep.bak", goes with its folder when
// the job ends, and is not recorded for a later job to reuse.
TEST_F(SpecRenderHelperInHost, ACopyBesideTheProjectIsPrivateAndGoesWithTheJob) {
  writeFixture("Main");
  const std::string project = dir + "/Spot.aep";
  const std::string shared = dir + "/shared";
  ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
  ASSERT_EQ(0, chmod(shared.c_str(), 0777));
  ASSERT_EQ(0, mkdir((dir + "/elsewhere").c_str(), 0700));
  ASSERT_EQ(0, symlink((dir + "/elsewhere").c_str(), (shared + "/ambrel-" + std::to_string(getuid())).c_str()));
  ASSERT_TRUE(testhome::writeFile(project + ".bak", "the user's own backup"));
  host("new " + dir + "/fixture.json\n"
       "save " + project + "\n"
       "layer-offset Main 0 2\n"
       "menu SR Setup\n"
       "menu SR Add Frames\n"
       "menu SR Drop\n"
       "quit\n",
       {{"SR_BROKEN_TMPDIR", shared}});
  auto s = report("setup", 1);
  EXPECT_EQ("0", s["rc"]) << pluginLog();
  const std::string copy = s["backup"];
  ASSERT_EQ(0u, copy.find(project + ".ambrel-")) << copy;
  EXPECT_EQ("/Spot.aep.bak", copy.substr(copy.rfind('/'))) << copy;
  EXPECT_EQ("600 700", s["backupModes"]);
  EXPECT_FALSE(pathExists(copy));
  EXPECT_FALSE(pathExists(copy.substr(0, copy.rfind('/'))));
  EXPECT_EQ("the user's own backup", testhome::readFile(project + ".bak"));
  EXPECT_TRUE(testhome::listFolder(dir + "/elsewhere").empty());
  // The user was told (read before the next host writes the page anew).
  const std::string history = testhome::readFile(tmp + "/AmbrelEventHistory.html");
  EXPECT_NE(std::string::npos, history.find("Temporary Folder")) << history;

  // The next job, with the temporary folder usable, makes a copy there.
  host("open " + project + "\nlayer-offset Main 0 2\nmenu SR Setup\nquit\n");
  auto again = report("setup", 1);  // the new host counts its reports anew
  EXPECT_EQ("0", again["rc"]) << pluginLog();
  EXPECT_EQ("0", again["backupReused"]);
  EXPECT_EQ(0u, again["backup"].find(tmp + "/__AProSR.aep")) << again["backup"];
  for (const std::string& name : testhome::listFolder(dir)) EXPECT_EQ(std::string::npos, name.find(".ambrel-")) << name;
}

// The final output's stored name: every template word gets its value, the
// frame-number field of a sequence stays for the host.
TEST_F(SpecRenderHelperInHost, TheFinalOutputNameGetsTheValuesOfItsTemplateWords) {
  writeFixture("Main");
  const std::string project = dir + "/Spot.aep";
  struct Case {
    const char* stored;
    const char* written;
  } cases[] = {{"[projectName]_[compName]_[outputModuleName].[fileExtension]", "Spot_Main_Lossless.mov"},
               {"[compName]_[#####].[fileExtension]", "Main_[#####].mov"},
               {"take [compName] [compName].[fileExtension]", "take Main Main.mov"},
               {"plain.mov", "plain.mov"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    host("new " + dir + "/fixture.json\n"
         "save " + project + "\n"
         "menu SR Setup\n"
         "quit\n",
         {{"SR_OUTPUT_NAME", c.stored}});
    auto s = report("setup", 1);  // each host run numbers its reports from 1
    EXPECT_EQ("0", s["encodeRc"]) << pluginLog();
    const std::string out = s["finalOutput"];
    EXPECT_EQ(c.written, out.substr(out.rfind('/') + 1)) << out;
  }
}

TEST_F(SpecRenderHelperInHost, TheCompositionByActiveItemOrById) {
  writeFixture("Red");
  const std::string project = dir + "/Spot.aep";
  host("new " + dir + "/fixture.json\nsave " + project + "\nmenu SR Setup\nquit\n");
  EXPECT_EQ("1", report("setup", 1)["rc"]);
  EXPECT_NE(std::string::npos, pluginLog().find("Active item is not a composition."));

  host("open " + project + "\nmenu SR Setup\nquit\n", {{"SR_COMP_ID", "100"}});
  auto byId = report("setup", 1);  // each run numbers its reports anew
  EXPECT_EQ("0", byId["rc"]) << pluginLog();
  EXPECT_EQ("Main", byId["compName"]);
  EXPECT_EQ("0", byId["activeItem"]);

  host("open " + project + "\nmenu SR Setup\nquit\n", {{"SR_COMP_ID", "4242"}});
  EXPECT_EQ("1", report("setup", 1)["rc"]);
  EXPECT_NE(std::string::npos, pluginLog().find("Unable to get matchign COMP for:[4242]"));
}
