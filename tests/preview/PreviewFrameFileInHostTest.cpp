// A cached preview frame file inside a real comphost, through a small test
// plug-in: stored from a rendered frame, reloaded and restamped after the
// project was opened again, and rejected once a script edits a layer of
// the composition.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <vector>
#include <sstream>
#include <string>

#include "TestFiles.h"
#include "TestHome.h"
#include "TestProcess.h"

namespace {

const char kFixture[] = R"({
  "items": [
    {"type": "solid", "name": "Rings", "width": 48, "height": 20, "color": [0.2, 0.6, 0.9], "pattern": "rings"},
    {"type": "solid", "name": "Grad", "width": 20, "height": 10, "color": [1, 0.5, 0], "pattern": "gradient"},
    {"type": "comp", "name": "Main", "id": 100, "width": 48, "height": 20, "frameRate": 25, "duration": 40,
     "layers": [{"source": "Grad"}, {"source": "Rings"}]}
  ],
  "activeItem": "Main"
})";

std::map<std::string, std::string> parse(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

testhome::ProcessResult runHost(const std::string& dir, const std::string& out, const std::string& script,
                                const std::string& brokenTmpdir = "") {
  std::string plugins = dir + "/plugins";
  mkdir(plugins.c_str(), 0700);
  mkdir(out.c_str(), 0700);
  symlink(FRAMEFILE_PLUGIN_PATH, (plugins + "/framefile.so").c_str());
  EXPECT_TRUE(testhome::writeFile(dir + "/script.txt", script));
  return testhome::runProcess({COMPHOST_PATH, "-noui", "--plugins", plugins, "--script", dir + "/script.txt"},
                              {{"FRAMEFILE_OUT", out},
                               {"XDG_CONFIG_HOME", dir + "/config"},
                               {"XDG_DATA_HOME", dir + "/data"},
                               {"VEXO_BKGRND_INSTANCE", ""},
                               {"COMPHOST_RELEASE", ""},
                               {"COMPHOST_PLUGINS", ""},
                               {"COMPHOST_SUITES", ""},
                               {"COMPHOST_LOG", ""},
                               {"QT_QPA_PLATFORM", "offscreen"},
                               {"FRAMEFILE_BROKEN_TMPDIR", brokenTmpdir}},
                              "", 90);
}

TEST(PreviewHostHelper, FindsEpsAndIllustratorFootageByName) {
  struct Case {
    const char* file;
    const char* eps;
  } cases[] = {{"Logo.AI", "1"}, {"Sound.aif", "0"}, {"a.eps.mov", "1"}, {"plain.png", "0"}};
  std::string dir = testhome::makeTempDir("eps"), out = dir + "/out", script;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    std::string json = dir + "/p" + std::to_string(i) + ".json";
    ASSERT_TRUE(testhome::writeFile(json, std::string(R"({"items": [{"type": "footage", "name": "f", "file": ")") +
                                              cases[i].file + R"(", "width": 8, "height": 8}]})"));
    script += "new " + json + "\nmenu Find EPS Footage\n";
  }
  testhome::ProcessResult run = runHost(dir, out, script + "quit\n");
  ASSERT_EQ(0, run.status) << run.out << run.err;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    auto report = parse(testhome::readFile(out + "/report-" + std::to_string(i + 1) + ".txt"));
    EXPECT_EQ("0", report["rc"]) << cases[i].file;
    EXPECT_EQ(cases[i].eps, report["eps"]) << cases[i].file;
  }
}

TEST(PreviewFrameFileInHost, StoredReloadedRestampedAndRejectedAfterALayerEdit) {
  std::string dir = testhome::makeTempDir("framefile");
  std::string out = dir + "/out";
  ASSERT_TRUE(testhome::writeFile(dir + "/fixture.json", kFixture));
  const std::string project = dir + "/p.aep";
  testhome::ProcessResult run = runHost(dir, out,
                                        "new " + dir + "/fixture.json\n"
                                        "save " + project + "\n"
                                        "menu Store Frame File\n"
                                        "open " + project + "\n"
                                        "menu Load Frame File\n"
                                        "layer-offset Main 0 3\n"
                                        "menu Load Frame File\n"
                                        "quit\n");
  ASSERT_EQ(0, run.status) << run.out << run.err;
  EXPECT_NE(std::string::npos, run.out.find("layer-offset Main 0 3 => ok")) << run.out;
  const std::string log = testhome::readFile(out + "/plugin.log");

  auto stored = parse(testhome::readFile(out + "/report-1.txt"));
  auto reloaded = parse(testhome::readFile(out + "/report-2.txt"));
  auto edited = parse(testhome::readFile(out + "/report-3.txt"));

  // Stored: the saved project's date and the current stamp in the header.
  EXPECT_EQ("0", stored["helper"]) << log;
  EXPECT_EQ("0", stored["result"]) << log;
  EXPECT_NE("0", stored["date"]);
  EXPECT_EQ(stored["current"], stored["stampAndDate"]);

  // Opened again: every item changed at the open, but the project file is
  // the one the frame came from, so the frame loads and carries the new
  // stamp.
  EXPECT_EQ("0", reloaded["result"]) << log;
  EXPECT_EQ("1", reloaded["exists"]);
  EXPECT_EQ(stored["rendered"], reloaded["loaded"]);
  EXPECT_EQ(stored["date"], reloaded["date"]);
  EXPECT_LT(std::stoul(stored["stamp"]), std::stoul(reloaded["stamp"]));
  EXPECT_EQ(reloaded["current"], reloaded["stampAndDate"]);
  EXPECT_NE(stored["stampAndDate"], reloaded["stampAndDate"]);

  // A layer of the composition moved: the project has unsaved changes and
  // the frame is stale; the file is gone.
  EXPECT_EQ("13", edited["result"]) << log;
  EXPECT_EQ("0", edited["exists"]);
  EXPECT_EQ("0", edited["date"]);
  EXPECT_NE(stored["rendered"], edited["rendered"]);
}

// When the private temporary folder cannot be used (TMPDIR is shared and
// the folder of ours in it is a link; the test plug-in points TMPDIR there
// while its preview helper lives), the preview's copy goes beside the
// project into a new owner-only folder of each preview's own: a user's own
// "<project>.bak" and a link planted at a name the copy might take are
// never touched; the copy holds the project (saved by the host when there
// are unsaved changes) and is owner-only; it goes, with its folder, at the
// end of the preview; and the user is told once per process, not at every
// preview.
TEST(PreviewHostHelper, TheCopyBesideTheProjectTakesANewPrivateFolderAndGoesAtTheEnd) {
  std::string dir = testhome::makeTempDir("fallback");
  std::string out = dir + "/out";
  ASSERT_TRUE(testhome::writeFile(dir + "/fixture.json", kFixture));
  const std::string shared = dir + "/shared";
  ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
  ASSERT_EQ(0, chmod(shared.c_str(), 0777));
  ASSERT_EQ(0, mkdir((dir + "/elsewhere").c_str(), 0700));
  ASSERT_EQ(0, symlink((dir + "/elsewhere").c_str(), (shared + "/ambrel-" + std::to_string(getuid())).c_str()));
  const std::string project = dir + "/Film.aep";
  const std::string victim = dir + "/victim.txt";
  ASSERT_TRUE(testhome::writeFile(victim, "the user's own file"));
  ASSERT_TRUE(testhome::writeFile(project + ".bak", "the user's own backup"));
  ASSERT_EQ(0, symlink(victim.c_str(), (project + ".bak.1.aep").c_str()));
  testhome::ProcessResult run = runHost(dir, out,
                                        "new " + dir + "/fixture.json\n"
                                        "save " + project + "\n"
                                        "menu Back Up Project\n"
                                        "menu Back Up Project\n"
                                        "layer-offset Main 0 3\n"
                                        "menu Back Up Project\n"
                                        "quit\n",
                                        shared);
  ASSERT_EQ(0, run.status) << run.out << run.err;
  const std::string log = testhome::readFile(out + "/plugin.log");
  std::vector<std::string> copies;
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    auto report = parse(testhome::readFile(out + "/report-" + std::to_string(n) + ".txt"));
    EXPECT_EQ("0", report["rc"]) << log;
    const std::string copy = report["copy"];
    copies.push_back(copy);
    ASSERT_EQ(0u, copy.find(project + ".ambrel-")) << copy;
    EXPECT_EQ("/Film.aep.bak", copy.substr(copy.rfind('/'))) << copy;
    EXPECT_EQ("1", report["regular"]);
    EXPECT_EQ(n < 3 ? "1" : "0", report["same"]);  // the third holds the unsaved change
    EXPECT_EQ("1", report["project"]);
    EXPECT_EQ("600 700", report["modes"]);
    EXPECT_EQ("0", report["afterwards"]);
  }
  // A new folder for every preview.
  EXPECT_NE(copies[0], copies[1]);
  EXPECT_NE(copies[1], copies[2]);
  EXPECT_EQ("the user's own file", testhome::readFile(victim));
  EXPECT_EQ("the user's own backup", testhome::readFile(project + ".bak"));
  // Nothing of the previews is left beside the project.
  for (const std::string& name : testhome::listFolder(dir))
    EXPECT_EQ(std::string::npos, name.find(".ambrel-")) << name;
  EXPECT_TRUE(testhome::listFolder(dir + "/elsewhere").empty());
  // Told once: one notice (the event history row) for the three previews.
  size_t notices = 0;
  for (size_t at = log.find("[Temporary Folder]"); at != std::string::npos; at = log.find("[Temporary Folder]", at + 1))
    ++notices;
  EXPECT_EQ(1u, notices) << log;
}

}  // namespace
