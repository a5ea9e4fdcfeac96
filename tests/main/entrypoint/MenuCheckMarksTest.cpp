// The check marks of the plug-in's Composition-menu items in a real host
// whose background instance is ready: Spec Preview on a composition in
// speculative preview, Spec Render on one in speculative render, Precomp
// Proxies with the project's proxy switch on, and none without settings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "TarkuPISSConfigHelper.h"
#include "TarkuPISSProjectKeys.h"
#include "TestHome.h"
#include "TestProcess.h"

namespace {

const std::string kStage = std::string(AMBREL_BUILD_DIR) + "/stage";
const std::string kHost = kStage + "/Host.app/Contents/MacOS/comphost";

const std::string kSpecPreview = "Ambrel Pro - Spec Preview" + std::string(16, ' ') + "^Space";
const std::string kSpecRender = "Ambrel Pro - Spec Render" + std::string(17, ' ') + "Option+Space";
const std::string kProxies = "Ambrel Pro - Precomp Proxies";
const std::string kStop = "Ambrel Pro - Stop" + std::string(29, ' ') + "Shift+\x11+X";

// A project whose active composition is the one named.
std::string description(const std::string& active) {
  return R"({"items": [
    {"type": "solid", "name": "Red", "width": 8, "height": 8, "color": [1, 0, 0]},
    {"type": "comp", "name": "A", "width": 8, "height": 8, "frameRate": 25, "duration": 10,
     "layers": [{"source": "Red"}]},
    {"type": "comp", "name": "B", "width": 8, "height": 8, "frameRate": 25, "duration": 10,
     "layers": [{"source": "A"}]}],
    "activeItem": ")" + active + "\"}";
}

TEST(MenuCheckMarks, ShownForTheActiveCompositionsModeAndTheProxySwitch) {
  const std::string home = testhome::makeTempDir("home");
  const std::string config = home + "/cfg", data = home + "/data", tmp = home + "/tmp";
  const std::string dir = home + "/projects";
  for (const std::string& d : {config, data, tmp, dir, config + "/Halcyra", config + "/Halcyra/Ambrel"}) {
    ASSERT_EQ(0, mkdir(d.c_str(), 0700)) << d;
  }
  ASSERT_TRUE(testhome::writeFile(config + "/Halcyra/Ambrel/AmbrelPro2.cfg",
                                  "ambrel.config.version=2.7\nambrel.processes=1\nambrel.logging=1\n"));
  // The first start in a fresh home tells the user that the shortcuts were
  // added: the answer is ready.
  const std::string answers = home + "/answers.txt";
  ASSERT_TRUE(testhome::writeFile(answers,
                                  "host | Ambrel Pro has added keyboard shortcuts for its entries in the Composition "
                                  "menu.  These shortcuts will be active the next time you start After Effects. | "
                                  "press=OK\n"));
  const std::map<std::string, std::string> env = {
      {"HOME", home}, {"XDG_CONFIG_HOME", config}, {"XDG_DATA_HOME", data}, {"TMPDIR", tmp},
      {"QT_QPA_PLATFORM", "offscreen"}, {"AMBREL_UI_SCRIPT", answers}, {"AMBREL_UI_TIMEOUT", ""},
      {"COMPHOST_RELEASE", ""}, {"COMPHOST_PLUGINS", ""}, {"COMPHOST_SUITES", ""}, {"COMPHOST_LOG", ""},
      {"VEXO_BKGRND_INSTANCE", ""}};

  // Four saved projects in one folder, made by the host alone.
  ASSERT_TRUE(testhome::writeFile(dir + "/a.json", description("A")));
  ASSERT_TRUE(testhome::writeFile(dir + "/b.json", description("B")));
  std::string script;
  for (const char* p : {"Preview", "Render", "Proxies", "Plain"}) {
    script += std::string("new ") + dir + (std::string(p) == "Render" ? "/b.json\n" : "/a.json\n");
    script += "save " + dir + "/" + p + ".aep\n";
  }
  testhome::ProcessResult made =
      testhome::runProcess({kHost, "-noui", "--plugins", testhome::makeTempDir("none")}, env, script + "quit\n", 60);
  ASSERT_EQ(0, made.status) << made.out << made.err;

  // The stored settings, as the plug-in's settings commands store them:
  // A of "Preview.aep" in speculative preview, B of "Render.aep" in
  // speculative render, the proxy switch of "Proxies.aep" on.
  TarkuPISSProjectKeys preview("Preview.aep", (dir + "/").c_str(), true);
  TarkuPISSProjectKeys render("Render.aep", (dir + "/").c_str(), true);
  TarkuPISSProjectKeys proxies("Proxies.aep", (dir + "/").c_str(), true);
  auto comp = [](TarkuPISSProjectKeys& project, const char* name) {
    TarkuPISSCompKeys keys;
    keys.key = project.key + TARKU_PISS_KEY_SEPARATOR + name;
    keys.name = name;
    keys.project = &project;
    return keys;
  };
  TarkuPISSCompKeys a = comp(preview, "A"), b = comp(render, "B");
  ASSERT_TRUE(TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(&a, "AmbrelProSpeculativeMode", 1));
  ASSERT_TRUE(TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(&b, "AmbrelProSpeculativeMode", 2));
  ASSERT_TRUE(TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(&proxies, "AmbrelProUseSmartProxy", 1));

  // The user's host with one background instance; each project in turn.
  struct State {
    const char* project;
    const char* preview;
    const char* render;
    const char* proxies;
  };
  const State states[] = {
      {"Preview", "checked", "unchecked", "unchecked"},
      {"Render", "unchecked", "checked", "unchecked"},
      {"Proxies", "unchecked", "unchecked", "checked"},
      {"Plain", "unchecked", "unchecked", "unchecked"},
  };
  script = "wait-menu " + kStop + " enabled 120\n";
  std::vector<std::string> checks;
  for (const State& s : states) {
    script += "open " + dir + "/" + s.project + ".aep\n";
    for (const auto& item : {std::make_pair(kSpecPreview, s.preview), std::make_pair(kSpecRender, s.render),
                             std::make_pair(kProxies, s.proxies)}) {
      const std::string line = "wait-menu " + item.first + " " + item.second + " 20";
      script += line + "\n";
      checks.push_back(line);
    }
  }
  script += "quit\n";
  testhome::ProcessResult r = testhome::runProcess({kHost}, env, script, 240);
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_EQ(0, r.status) << r.out << r.err;
  for (const std::string& line : checks) {
    EXPECT_NE(std::string::npos, r.out.find(line + " => ok\n")) << line << "\n" << r.out;
  }
}

}  // namespace
