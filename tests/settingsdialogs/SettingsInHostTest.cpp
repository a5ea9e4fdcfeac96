// The settings commands in the user's host (the staged comphost with the
// staged plug-in), answered by script: "Ambrel Pro - Settings..." shows the
// project settings window, where a composition switched to "Spec Render"
// and saved is stored with mode 2; a changed cache folder offers Migrate
// (the frames move) and Delete (they are removed); "Ambrel Pro - Spec
// Render" opens its dialog with Start, and the other speculative-mode
// commands switch the stored modes.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "HostHarness.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuPISSFrameCache.h"
#include "TarkuPISSProjectKeys.h"

using namespace pluginhost;

namespace {

const std::string kSettings = "Ambrel Pro - Settings...";
const std::string kSpecRender = "Ambrel Pro - Spec Render" + std::string(17, ' ') + "Option+Space";
const std::string kSpecPreview = "Ambrel Pro - Spec Preview" + std::string(16, ' ') + "^Space";
const std::string kAddProxy = "Ambrel Pro - Add Precomp Proxy" + std::string(7, ' ') + "^Option\x11Space";
const std::string kProxies = "Ambrel Pro - Precomp Proxies";
const std::string kStop = "Ambrel Pro - Stop" + std::string(29, ' ') + "Shift+\x11+X";

std::string description(const std::string& active = "Main") {
  return R"({"items": [
    {"type": "solid", "name": "Red", "width": 8, "height": 8, "color": [1, 0, 0]},
    {"type": "comp", "name": "Main", "width": 8, "height": 8, "frameRate": 25, "duration": 4,
     "layers": [{"source": "Red"}]},
    {"type": "comp", "name": "Nested", "width": 8, "height": 8, "frameRate": 25, "duration": 4,
     "layers": [{"source": "Main"}]},
    {"type": "comp", "name": "Outer", "width": 8, "height": 8, "frameRate": 25, "duration": 4,
     "layers": [{"source": "Main"}, {"source": "Nested"}, {"source": "Red"}]}],
    "activeItem": ")" +
         active + "\"}";
}

class SettingsInHost : public PluginInHost {
 protected:
  void SetUp() override {
    PluginInHost::SetUp();
    dir = testhome::makeTempDir("projects");
    // The windows' pictures go to the case's own folder.
    setenv("AMBREL_UI_SNAPSHOTS", (dir + "/snapshots").c_str(), 1);
    ASSERT_TRUE(testhome::writeFile(dir + "/show.json", description()));
    ASSERT_TRUE(testhome::writeFile(dir + "/outer.json", description("Outer")));
  }
  void TearDown() override {
    unsetenv("AMBREL_UI_SNAPSHOTS");
    PluginInHost::TearDown();
  }

  // Saves the described project at path with the host alone.
  void makeProject(const std::string& path, const std::string& json = "show.json") {
    HostProcess maker({"-noui", "--plugins", testhome::makeTempDir("none")});
    EXPECT_EQ(0, maker.finish("new " + dir + "/" + json + "\nsave " + path + "\nquit\n")) << maker.output();
  }

  // The speculative mode of a composition of the project as the plug-in
  // reads it (composition, project, then global level); -1 when none.
  int storedMode(const std::string& project, const std::string& comp) {
    TarkuPISSProjectKeys keys(project.c_str(), (dir + "/").c_str(), true);
    TarkuPISSCompKeys c;
    c.key = keys.key + TARKU_PISS_KEY_SEPARATOR + comp;
    c.name = comp;
    c.project = &keys;
    int v = -1;
    if (!TarkuPISSConfigHelper::queryIntegerSetting(&v, "AmbrelProSpeculativeMode", "default", &keys, &c)) return -1;
    return v;
  }

  std::string projectSetting(const std::string& project, const char* key) {
    TarkuPISSProjectKeys keys(project.c_str(), (dir + "/").c_str(), true);
    char text[4096] = {0};
    if (!TarkuPISSConfigHelper::queryStringSetting(text, sizeof text, key, "default", &keys, nullptr)) return "";
    return text;
  }

  int projectInteger(const std::string& project, const char* key) {
    TarkuPISSProjectKeys keys(project.c_str(), (dir + "/").c_str(), true);
    int v = -1;
    if (!TarkuPISSConfigHelper::queryIntegerSetting(&v, key, "default", &keys, nullptr)) return -1;
    return v;
  }

  // Runs the host with the script; each line must answer "ok".
  void runHost(const std::string& script, const std::vector<std::string>& mustBeOk, int seconds = 120) {
    HostProcess host({});
    host.send(script + "quit\n");
    // Bounded: every line has its own bound; the host ends after "quit".
    ASSERT_TRUE(host.waitForOutput("quit => ok", seconds)) << host.output();
    ASSERT_EQ(0, host.finish("")) << host.output();
    for (const std::string& line : mustBeOk)
      EXPECT_NE(std::string::npos, host.output().find(line + " => ok")) << line << "\n" << host.output();
    output = host.output();
  }

  std::string dir, output;
};

TEST_F(SettingsInHost, ProjectWindowStoresACompositionsModeAtOnce) {
  writeSettings({{"ambrel.logging", "1"}, {"ambrel.enabled", "0"}});
  makeProject(dir + "/Show.aep");
  // Row 0 is "Main", row 1 "Nested". The "Settings" button of a row that is
  // off only alerts; a cancelled preview dialog puts the row back; "Spec
  // Render" with its dialog saved and "Precomp Proxy" (no dialog) are
  // stored at once; then "Ok".
  runHost("wait-menu " + kSettings +
              " enabled 60\n"
              "open " +
              dir +
              "/Show.aep\n"
              "ui host | Ambrel Pro - Project Settings | snapshot=settings-project-window; cell-click=0:Action; "
              "cell=0:Mode:Spec Preview; cell=0:Mode:Spec Render; cell=1:Mode:Precomp Proxy\n"
              "ui host | No settings available. | press=Ok\n"
              "ui host | Ambrel Pro - Spec Preview Settings | press=Cancel\n"
              "ui host | Ambrel Pro - Spec Render Settings | snapshot=settings-spec-render-from-window; press=Save\n"
              "ui host | Ambrel Pro - Project Settings | snapshot=settings-project-window-after; press=Ok\n"
              "menu " +
              kSettings + "\n",
          {"menu " + kSettings});
  EXPECT_EQ(2, storedMode("Show.aep", "Main"));
  EXPECT_EQ(3, storedMode("Show.aep", "Nested"));
  EXPECT_TRUE(exists(dir + "/.AmbrelPro2ProjectConfig.apr"));
  const std::string rec = testhome::readFile(record);
  EXPECT_NE(std::string::npos, rec.find("host\talert\tNo settings available.\t")) << rec;
  EXPECT_NE(std::string::npos, rec.find("host\tdialog\tAmbrel Pro - Spec Preview Settings\t\tcancelled")) << rec;
  EXPECT_NE(std::string::npos, rec.find("host\tdialog\tAmbrel Pro - Spec Render Settings\t\taccepted")) << rec;
  EXPECT_NE(std::string::npos, rec.find("host\tdialog\tAmbrel Pro - Project Settings\t\t1")) << rec;
  EXPECT_EQ(std::string::npos, rec.find("unanswered")) << rec;
}

TEST_F(SettingsInHost, ChangedCacheFolderOffersMigrateAndDelete) {
  writeSettings({{"ambrel.logging", "1"}, {"ambrel.enabled", "0"}});
  // A project with frames is asked what to do with them; one without is
  // stored without a question (with the check box it was given).
  struct Case {
    std::string answer;  // empty: no frames, no question
  } cases[] = {{"Migrate"}, {"Delete"}, {""}};
  int questions = 0;
  for (const Case& c : cases) {
    const std::string name = (c.answer.empty() ? std::string("Empty") : c.answer) + ".aep";
    makeProject(dir + "/" + name);
    const std::string key = dir + "/" + name;
    const std::string oldRoot = testhome::makeTempDir("cacheA"), newRoot = testhome::makeTempDir("cacheB");
    {
      TarkuPISSProjectKeys keys(name.c_str(), (dir + "/").c_str(), true);
      ASSERT_TRUE(TarkuPISSConfigHelper::addOrUpdateProjectStringSetting(&keys, "DirectoryLocationOfFrameCache",
                                                                         oldRoot.c_str()));
      if (!c.answer.empty()) {
        TarkuPISSFrameCache view(oldRoot.c_str(), key.c_str(), "Main", "SPEC_PREVIEW");
        for (int f : {1, 2}) ASSERT_EQ(1, view.TestFunctionToCreateAFrameFile(f));
      }
    }
    char oldProject[4096] = {0}, newProject[4096] = {0};
    {
      TarkuPISSFrameCache view(oldRoot.c_str(), key.c_str());
      ASSERT_EQ(1, view.GetCompletePathToProject(oldProject, sizeof oldProject));
    }
    std::string script = "wait-menu " + kSettings + " enabled 60\n";
    script += "open " + key + "\n";
    script += "ui host | Ambrel Pro - Project Settings | press=Browse...\n";
    script += "ui host | Select a new location for the cache files | choose=" + newRoot + "\n";
    script += "ui host | Ambrel Pro - Project Settings | check=1; press=Ok\n";
    if (!c.answer.empty())
      script += "ui host | Ambrel Pro Cache Warning | snapshot=settings-cache-warning; press=" + c.answer + "\n";
    script += "menu " + kSettings + "\n";
    runHost(script, {"menu " + kSettings});
    questions += !c.answer.empty();
    EXPECT_EQ(newRoot, projectSetting(name, "DirectoryLocationOfFrameCache")) << name;
    EXPECT_EQ(1, projectInteger(name, "SpecPreviewStoreFramesCache")) << name;
    if (!c.answer.empty()) { EXPECT_FALSE(exists(oldProject)) << name << " " << oldProject; }
    {
      TarkuPISSFrameCache view(newRoot.c_str(), key.c_str());
      view.GetCompletePathToProject(newProject, sizeof newProject);
    }
    if (c.answer == "Migrate") {
      TarkuPISSFrameCache view(newRoot.c_str(), key.c_str(), "Main");
      char comp[4096] = {0};
      ASSERT_EQ(1, view.GetCompletePathToComposition(comp, sizeof comp));
      EXPECT_TRUE(exists(std::string(comp) + "SPEC_PREVIEW/00000001.raw")) << comp << "\n" << output;
      EXPECT_TRUE(exists(std::string(comp) + "SPEC_PREVIEW/00000002.raw")) << comp;
    } else if (c.answer == "Delete") {
      EXPECT_FALSE(exists(std::string(newProject) + "/")) << newProject;
    }
    const std::string rec = testhome::readFile(record);
    size_t asked = 0;
    for (size_t at = rec.find("\tAmbrel Pro Cache Warning\t"); at != std::string::npos;
         at = rec.find("\tAmbrel Pro Cache Warning\t", at + 1))
      ++asked;
    EXPECT_EQ(static_cast<size_t>(questions), asked) << name << "\n" << rec;
    EXPECT_EQ(std::string::npos, rec.find("unanswered")) << rec;
  }
}

TEST_F(SettingsInHost, SpeculativeModeCommands) {
  writeSettings({{"ambrel.logging", "1"}, {"ambrel.processes", "1"}});
  makeProject(dir + "/Render.aep");
  makeProject(dir + "/Outer.aep", "outer.json");
  // Spec Render opens its dialog with Start; Spec Preview then switches the
  // composition from speculative render to speculative preview, and a
  // second time off. Add Precomp Proxy marks both selected nested
  // compositions and switches the project's proxies on.
  const std::vector<std::string> lines = {
      "menu " + kSpecRender,
      "wait-menu " + kSpecRender + " checked 30",
      "menu " + kSpecPreview,
      "wait-menu " + kSpecPreview + " checked 30",
      "wait-menu " + kSpecRender + " unchecked 30",
      "menu " + kSpecPreview,
      "wait-menu " + kSpecPreview + " unchecked 30",
      "open " + dir + "/Outer.aep",
      "select Outer 0 1",
      "menu " + kAddProxy,
      "wait-menu " + kProxies + " checked 30",
  };
  std::string script = "wait-menu " + kStop + " enabled 120\nopen " + dir + "/Render.aep\n" +
                       "ui host | Ambrel Pro - Spec Render Settings | snapshot=settings-spec-render-command; "
                       "press=Start\n";
  for (const std::string& line : lines) script += line + "\n";
  runHost(script, lines, 240);
  EXPECT_EQ(0, storedMode("Render.aep", "Main"));
  EXPECT_EQ(3, storedMode("Outer.aep", "Main"));
  EXPECT_EQ(3, storedMode("Outer.aep", "Nested"));
  const std::string rec = testhome::readFile(record);
  EXPECT_NE(std::string::npos, rec.find("host\tdialog\tAmbrel Pro - Spec Render Settings\t\taccepted")) << rec;
  EXPECT_EQ(std::string::npos, rec.find("unanswered")) << rec;
}

}  // namespace
