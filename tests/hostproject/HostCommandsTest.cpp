// The host's File commands, template editors, Save RAM Preview and Collect
// Files, run as menu choices would, with file panels answered by the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <vector>

#include "HostProjectTestSupport.h"
#include "Projects.h"
#include "TestHome.h"

using namespace comphost;

namespace {

// Answers file panels by their titles; a title without an answer cancels.
class PanelUi : public hosttest::RecordingUi {
 public:
  // An answer serves one panel only: it is erased once given, so a second panel with the same
  // title cancels. An answer still in the map afterwards means that its panel was never opened,
  // which the table test checks after each row.
  bool choosePath(const std::string& panel, const std::string& title, std::string* path) override {
    asked.push_back(panel + " " + title);
    auto it = answers.find(title);
    if (it == answers.end()) return false;
    *path = it->second;
    answers.erase(it);
    return true;
  }
  std::map<std::string, std::string> answers;
  std::vector<std::string> asked;
};

// Succeeds for folders as well as files, and counts every failure of stat as absent.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Commands in the order the hook met them. It lives at file level because recordCommand is a plain
// function handed to the host and can capture nothing from the test.
std::vector<AEGP_Command> gSeen;
// Only takes notes: it writes nothing through its last argument and reports no error, so the host
// goes on to do the command's own work.
A_Err recordCommand(AEGP_GlobalRefcon, AEGP_CommandRefcon, AEGP_Command command, AEGP_HookPriority, A_Boolean,
                    A_Boolean*) {
  gSeen.push_back(command);
  return A_Err_NONE;
}

// With the root folder this makes three items. The active composition and its work area of 3
// frames out of 10 matter later, when Save RAM Preview takes both from here.
const char kSmall[] = R"({
  "items": [
    {"type": "solid", "name": "Red", "width": 8, "height": 8, "color": [1, 0, 0]},
    {"type": "comp", "name": "Main", "width": 8, "height": 8, "frameRate": 25, "duration": 10,
     "workArea": {"start": 2, "duration": 3}, "layers": [{"source": "Red"}]}
  ],
  "activeItem": "Main"
})";

// One host and one project carry through the whole test, so each step starts from the state the
// step before it left.
TEST(HostCommands, EachCommandDoesItsFileWork) {
  auto h = hptest::makeHost();
  // Declared after the host and therefore destroyed before it, which is why the test's last line
  // takes it out of the host again.
  PanelUi ui;
  (*h)->setUi(&ui);
  Projects& projects = (*h)->projects();
  const std::string dir = testhome::makeTempDir("commands");
  ASSERT_TRUE(testhome::writeFile(dir + "/small.json", kSmall));
  // Plain text is enough for the import, and the same text later identifies the collected copy.
  ASSERT_TRUE(testhome::writeFile(dir + "/still.png", "not really a picture"));
  std::string error;
  // A project built from a description has no path yet, so the first rows find Save, Revert and
  // Increment and Save refused.
  ASSERT_TRUE(projects.newFromDescription(dir + "/small.json", &error)) << error;
  gSeen.clear();
  AEGP_PluginID id = (*h)->hooks().newIdentity("recorder", nullptr);
  // The hook is registered for command 0 and still hears both 2268 and 2221 below, so 0 covers
  // commands of different numbers.
  ASSERT_EQ(A_Err_NONE, (*h)->hooks().addCommandHook(id, AEGP_HP_BeforeHost, 0, recordCommand, nullptr));

  struct Case {
    AEGP_Command command;
    std::string panel;   // the title answered, empty: none
    std::string answer;  // the path given
    A_Err err;
    std::string result;  // what the host did
    std::string path;    // the open project's path afterwards
    size_t items;        // the open project's items afterwards (root folder included)
  };
  // The order of the rows matters. Save As gives the project the path Film.aep, the next two saves
  // move it on to Film 2.aep and Film 3.aep, the import raises the count from 3 items to 4, and
  // Revert brings it back to 3 from the saved file. Close Project leaves just the root folder,
  // hence 1. A failed row must leave path and count as they were.
  const Case cases[] = {
      {5, "", "", A_Err_NOT_NOW, "Save: the project has never been saved", "", 3},
      {7, "", "", A_Err_NOT_NOW, "Revert: the project has never been saved", "", 3},
      {3088, "", "", A_Err_NOT_NOW, "Increment and Save: the project has never been saved", "", 3},
      {6, "", "", A_Err_NOT_NOW, "Save As...: no file chosen", "", 3},
      {6, "Save Project As", dir + "/Film.aep", A_Err_NONE, "Save As...: " + dir + "/Film.aep", dir + "/Film.aep", 3},
      {3088, "", "", A_Err_NONE, "Increment and Save: " + dir + "/Film 2.aep", dir + "/Film 2.aep", 3},
      {3088, "", "", A_Err_NONE, "Increment and Save: " + dir + "/Film 3.aep", dir + "/Film 3.aep", 3},
      {2166, "Import File", dir + "/still.png", A_Err_NONE,
       "Import File...: " + dir + "/still.png, 4 items, 0 render items", dir + "/Film 3.aep", 4},
      {2166, "Import File", dir + "/none.png", A_Err_NOT_FOUND, "", dir + "/Film 3.aep", 4},
      {7, "", "", A_Err_NONE, "Revert: " + dir + "/Film 3.aep, 3 items, 0 render items", dir + "/Film 3.aep", 3},
      {3154, "", "", A_Err_NONE, "Close Project: an untitled project", "", 1},
      {3, "", "", A_Err_NOT_NOW, "Open Project...: no file chosen", "", 1},
      {3, "Open Project", dir + "/small.json", A_Err_GENERIC, "", "", 1},
      {3, "Open Project", dir + "/Film.aep", A_Err_NONE,
       "Open Project...: " + dir + "/Film.aep, 3 items, 0 render items", dir + "/Film.aep", 3},
      {2149, "", "", A_Err_NONE,
       "Render Settings Templates...: Best Settings, Current Settings, Draft Settings, Multi-Machine Settings",
       dir + "/Film.aep", 3},
      {2150, "", "", A_Err_NONE,
       "Output Module Templates...: Lossless, PNG Sequence, PNG Sequence with Alpha, TIFF Sequence, "
       "Multi-Machine Sequence, Movie with Audio, Preview Frames_HIDDEN",
       dir + "/Film.aep", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.command) + " " + c.answer);
    // Rows without a panel title leave the map empty, so a panel that opens all the same is
    // cancelled, as in the two "no file chosen" rows.
    if (!c.panel.empty()) ui.answers[c.panel] = c.answer;
    Commands::Outcome outcome;
    EXPECT_EQ(c.err, (*h)->commands().dispatch(c.command, &outcome)) << outcome.hostAction;
    // The rows for the absent picture and for the JSON file opened as a project give no text; for
    // them the error code, path and count are checked.
    if (!c.result.empty()) { EXPECT_EQ(c.result, outcome.hostAction); }
    EXPECT_EQ(c.path, projects.current().path);
    EXPECT_EQ(c.items, projects.current().walk().size());
    EXPECT_TRUE(ui.answers.empty());
  }
  // Increment and Save writes a further file each time and leaves the earlier ones in place.
  for (const char* f : {"/Film.aep", "/Film 2.aep", "/Film 3.aep"}) EXPECT_TRUE(exists(dir + f)) << f;

  // Save RAM Preview queues the active composition's work area and issues
  // the Render command itself, through the command hooks.
  gSeen.clear();
  ui.answers["Save RAM Preview"] = dir + "/preview.mov";
  Commands::Outcome outcome;
  EXPECT_EQ(A_Err_NONE, (*h)->commands().dispatch(2268, &outcome)) << outcome.hostAction;
  // Exact equality shows that Render was issued once, and after the hook had already heard Save
  // RAM Preview. The table's own commands were recorded too, so the list had to be cleared first.
  EXPECT_EQ((std::vector<AEGP_Command>{2268, 2221}), gSeen);
  ASSERT_EQ(1u, projects.current().renderQueue().size());
  EXPECT_EQ(AEGP_RenderItemStatus_DONE, projects.current().renderQueue()[0]->status());
  // A position of 0 makes this a prefix check, so the host may add more text. The 3 frames are the
  // work area's duration, not the composition's 10.
  EXPECT_EQ(0u, outcome.hostAction.find("Save RAM Preview: \"Main\" queued to " + dir + "/preview.mov; Render: "
                                        "1 item done, 3 frames rendered"))
      << outcome.hostAction;
  EXPECT_TRUE(exists(dir + "/preview.mov"));

  // Collect Files: the project and its footage in a new folder, two files
  // of one name kept apart; the collected project uses the copies, the open
  // one its own files. An existing folder is refused.
  ASSERT_EQ(0, mkdir((dir + "/sub").c_str(), 0700));
  // The same file name as the first picture but other content, so a mix-up of the two copies would
  // show.
  ASSERT_TRUE(testhome::writeFile(dir + "/sub/still.png", "another picture"));
  ASSERT_TRUE(projects.saveAs(dir + "/Film.aep", &error)) << error;
  // The import order decides the copies' names: the first keeps still.png, the second becomes "2
  // still.png".
  for (const char* file : {"/still.png", "/sub/still.png"}) {
    ui.answers["Import File"] = dir + file;
    ASSERT_EQ(A_Err_NONE, (*h)->commands().dispatch(2166, &outcome)) << outcome.hostAction;
  }
  ui.answers["Collect Files"] = dir + "/Collected";
  EXPECT_EQ(A_Err_NONE, (*h)->commands().dispatch(2482, &outcome)) << outcome.hostAction;
  // The count covers the two imported pictures; neither the project file nor the rendered
  // preview.mov is in it.
  EXPECT_EQ("Collect Files: " + dir + "/Collected/Film.aep and 2 files", outcome.hostAction);
  EXPECT_EQ("not really a picture", testhome::readFile(dir + "/Collected/(Footage)/still.png"));
  EXPECT_EQ("another picture", testhome::readFile(dir + "/Collected/(Footage)/2 still.png"));
  // Asks for the current project on each call, so the same lambda serves before and after another
  // project is opened.
  auto footagePaths = [&]() {
    std::vector<std::string> paths;
    for (Item* item : projects.current().walk()) {
      if (item->footage && item->footage->kind == FootageKind::File) paths.push_back(item->footage->path);
    }
    return paths;
  };
  EXPECT_EQ((std::vector<std::string>{dir + "/still.png", dir + "/sub/still.png"}), footagePaths());
  ASSERT_TRUE(projects.open(dir + "/Collected/Film.aep", &error)) << error;
  EXPECT_EQ((std::vector<std::string>{dir + "/Collected/(Footage)/still.png", dir + "/Collected/(Footage)/2 still.png"}),
            footagePaths());
  ui.answers["Collect Files"] = dir + "/Collected";
  EXPECT_EQ(A_Err_PARAMETER, (*h)->commands().dispatch(2482, &outcome));
  EXPECT_EQ("Collect Files: " + dir + "/Collected exists already", outcome.hostAction);
  (*h)->setUi(nullptr);
}

}  // namespace
