// Renderer types read from description files, the rows of the job sheet,
// the sheet's submit (bindings, checks, the AddToQVQ request it sends) and
// the queue window's intake of dropped files, with recording fakes of the
// sheet's window and of the pipe to the plug-in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ExtRenderIntake.h"
#include "ExtRenderSettings.h"
#include "ExtRenderTypes.h"
#include "TestHome.h"
#include "VexoIPCEvent.h"
#include "VexoMetaMessage.h"

namespace {

// Tests the job sheet inside one process, with fakes in place of its window and its link to the
// plug-in. A description is written to a temporary file and read into a renderer type, whose rows
// the controller hands to the fake window as a data source. The tests set row values and path
// fields as a user would, call submit(), and look at the alerts the window collected and the
// messages the link kept. Row values live in the type, not in the sheet, so they carry over when
// one type serves several sheets. The intake tests put file matching in front of the same
// controller.
class FakeSheet : public ExtRenderSheetView {
 public:
  std::string title, input, output;
  RenderableParamsDataSource* source = nullptr;
  bool shown = false;
  std::vector<QuevaneAlert> alerts;
  long selected = -1;
  // Rows the controller asked to edit again, in order of the calls, so a test can compare them
  // with selected.
  std::vector<long> editedRows;
  std::deque<std::string> panelAnswers;  // "" cancels
  std::vector<std::string> panels;

  void setTitle(const std::string& t) override { title = t; }
  void setDataSource(RenderableParamsDataSource* s) override { source = s; }
  void setInputPath(const std::string& p) override { input = p; }
  std::string inputPath() override { return input; }
  void setOutputPath(const std::string& p) override { output = p; }
  std::string outputPath() override { return output; }
  void showWindow() override { shown = true; }
  void orderOut() override { shown = false; }
  void endEditing() override {}
  int runAlert(const QuevaneAlert& a) override {
    alerts.push_back(a);
    return 0;
  }
  long selectedRow() override { return selected; }
  void startEditingValueOfRow(long row) override { editedRows.push_back(row); }
  bool runOpenPanel(const std::string& t, const std::string&, const std::string& folder, const std::string&,
                    std::string* chosen) override {
    return panel("open " + t + " " + folder, chosen);
  }
  bool runSavePanel(const std::string& t, const std::string& folder, const std::string& name,
                    std::string* chosen) override {
    return panel("save " + t + " " + folder + " " + name, chosen);
  }

 private:
  // Notes the request before it looks for an answer, so cancelled panels are listed too. Each call
  // uses up one answer; an empty queue counts as a cancel, and chosen is then left untouched.
  bool panel(const std::string& what, std::string* chosen) {
    panels.push_back(what);
    std::string a = panelAnswers.empty() ? "" : panelAnswers.front();
    if (!panelAnswers.empty()) panelAnswers.pop_front();
    if (a.empty()) return false;
    *chosen = a;
    return true;
  }
};

class CapturingLink : public QuevaneLink {
 public:
  std::vector<std::unique_ptr<VexoMetaMessage>> sent;
  bool fail = false;
  // With fail set, nothing is kept and the caller sees a refused send. Otherwise the list owns the
  // serialized message, so a test can read it after submit() has returned.
  bool sendEventToParent(VexoIPCEvent* event) override {
    if (fail) return false;
    sent.emplace_back(event->serialize());
    return true;
  }
};

// The frames group is one parameter that stands for two rows, Start frame and End frame, and both
// are written behind the single name -frame. The @EXE@ mark is filled in by description().
const char kCinema[] = R"(<?xml version="1.0" ?>
<renderer name="cinema4d" icon="cinema4d">
  <extension>c4d</extension>
  <executable version="1.0">@EXE@</executable>
  <param name="nogui" display="No interface" type="flag" default="1" visible="0" editable="0" sequence="0"/>
  <param name="render" display="Scene" type="path" binding="$FILEIN" quote="1" visible="0" sequence="1"/>
  <param name="frame" display="Frames" type="group" groupname="frames" sequence="2"/>
  <param name="oimage" display="Output" type="path" binding="$FILEOUT" quote="1" transform="frameno_inject" visible="0" sequence="3"/>
  <param name="q" display="Quality" type="list" listdata="quality" optional="1"/>
  <param name="aa" display="Antialiasing" type="bool" optional="1"/>
  <param name="fast" display="Fast" type="flag" optional="1"/>
  <param name="note" display="N" type="string" optional="1"/>
  <paramgroup name="frames">
    <param name="start" display="Start frame" type="int" binding="$FRAME_START">
      <validation type="range" start="0" end="1000000" message="must be a frame number from 0 to 1000000"/>
    </param>
    <param name="end" display="End frame" type="int" binding="$FRAME_END">
      <validation type="range" start="0" end="1000000" message="must be a frame number from 0 to 1000000"/>
    </param>
  </paramgroup>
  <listdata name="quality"><item display="Low">low</item><item display="High">high</item></listdata>
</renderer>
)";

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

class JobSheet : public ::testing::Test {
 protected:
  // The executable is a real file because a description that names a missing one gives an invalid
  // type.
  void SetUp() override {
    dir = testhome::makeTempDir("extjob");
    exe = dir + "/Cinema4D";
    ASSERT_TRUE(testhome::writeFile(exe, "#!/bin/sh\n"));
    renderers = dir + "/Renderers";
    ASSERT_EQ(0, mkdir(renderers.c_str(), 0700));
  }
  // The name replaces cinema4d in both the name and the icon attribute. The path is put in first
  // and survives this step because the file is called Cinema4D, with capitals, and the search
  // heeds case.
  std::string description(const std::string& name = "cinema4d", const std::string& ext = "c4d") const {
    return replaced(replaced(replaced(kCinema, "@EXE@", exe), "cinema4d", name), "<extension>c4d", "<extension>" + ext);
  }
  // Returns the type even when reading failed, so that a test can check isValid() itself. Each
  // call overwrites the same type.xml, so a type must not count on that file afterwards.
  std::unique_ptr<RenderType> type(const std::string& xml) {
    const std::string path = dir + "/type.xml";
    EXPECT_TRUE(testhome::writeFile(path, xml));
    auto t = std::make_unique<RenderType>();
    t->initWithXMLDocument("file://" + path);
    return t;
  }
  // Sets a row's value as the sheet's cell would.
  static void set(RenderableParamsDataSource* s, const std::string& label, const QuevaneCellValue& v) {
    for (long r = 0; r < s->numberOfParams(); ++r)
      if (s->paramAtRowIndex(r)->displayName() == label) return s->setObjectValue(v, r);
    // Marks the test as failed but does not stop it, so a misspelt label shows up instead of
    // passing as a value that was never set.
    ADD_FAILURE() << "no row " << label;
  }
  static std::string value(const VexoMetaMessage* m, const char* key) {
    const char* v = m ? const_cast<VexoMetaMessage*>(m)->getValueUsingKey(key) : nullptr;
    return v ? v : "<none>";
  }

  std::string dir, exe, renderers;
};

}  // namespace

TEST_F(JobSheet, ADescriptionBecomesATypeWithRowsPerParameterAndGroupMember) {
  auto t = type(description());
  ASSERT_TRUE(t->isValid());
  EXPECT_EQ("cinema4d", t->name());
  EXPECT_EQ("cinema4d", t->iconFile());
  // The group counts as one launch parameter, which makes eight. The rows below are nine, because
  // the group's two members take its place.
  EXPECT_EQ(8u, t->launchParamList()->size());
  std::vector<std::string> rows;
  for (const auto& r : t->params()) rows.push_back(r->displayName());
  EXPECT_EQ((std::vector<std::string>{"No interface", "Scene", "Start frame", "End frame", "Output", "Quality",
                                      "Antialiasing", "Fast", "N"}),
            rows);
  ASSERT_NE(nullptr, t->getRenderExecutable());
  EXPECT_EQ(exe, t->getRenderExecutable()->getLaunchPath());

  // Invalid: no renderer, no usable executable, unreadable file (alerted),
  // another URL scheme.
  EXPECT_FALSE(type("<other/>")->isValid());
  EXPECT_FALSE(type(replaced(description(), exe, dir + "/missing"))->isValid());
  std::vector<QuevaneAlert> alerts;
  RenderType broken;
  EXPECT_FALSE(broken.initWithXMLDocument(dir + "/none.xml", [&](const QuevaneAlert& a) { alerts.push_back(a); }));
  ASSERT_EQ(1u, alerts.size());
  EXPECT_EQ(dir + "/none.xml can not be found.", alerts[0].title);
  EXPECT_EQ("Error processing external render control file.", alerts[0].message);
  RenderType remote;
  EXPECT_FALSE(remote.initWithXMLDocument("http://example.invalid/x.xml"));
  EXPECT_TRUE(remote.name().empty());
}

TEST_F(JobSheet, ExtensionsMatchIgnoringCaseWithWildcards) {
  // In lw?* the question mark asks for exactly one character and the star for any number, so lws
  // and lwo2 match but lw does not. The pattern has to cover the whole extension: c4dx is not c4d.
  auto t = type(replaced(description(), "<extension>c4d</extension>", "<extension>c4d</extension><extension>lw?*</extension>"));
  for (const char* yes : {"c4d", "C4D", "c4D", "lws", "LWS", "lwo2"}) EXPECT_TRUE(t->handlesExtension(yes)) << yes;
  for (const char* no : {"c4", "c4dx", "aep", "", "lw"}) EXPECT_FALSE(t->handlesExtension(no)) << no;
}

TEST_F(JobSheet, RowValuesByKind) {
  auto t = type(description());
  // The source is filled with plain pointers to the type's rows, so the type must outlive it.
  RenderableParamsDataSource s;
  for (const auto& r : t->params()) s.addRenderParam(r.get());
  auto param = [&](const std::string& label) {
    for (const auto& r : t->params())
      if (r->displayName() == label) return r->param();
    return static_cast<LaunchParam*>(nullptr);
  };
  // The cases run in order on the same rows, and some rely on the one before: Quality 9 is out of
  // range and leaves low from index 2, and the empty cell value leaves hello in N. An index counts
  // the pop-up's items, where High comes before Low although the description lists Low first.
  struct Case {
    const char* label;
    QuevaneCellValue value;
    const char* text;
  } cases[] = {
      {"Antialiasing", 1LL, "1"},     {"Antialiasing", 0LL, "0"},   {"Antialiasing", -1LL, ""},
      {"Fast", 1LL, "1"},             {"Fast", 0LL, ""},            {"Quality", 0LL, ""},  // "-": none
      {"Quality", 1LL, "high"},       {"Quality", 2LL, "low"},      {"Quality", 9LL, "low"},  // unchanged
      {"N", std::string("hello"), "hello"}, {"N", std::monostate(), "hello"},
  };
  for (const Case& c : cases) {
    set(&s, c.label, c.value);
    EXPECT_EQ(c.text, param(c.label)->getValue()) << c.label;
  }
  EXPECT_EQ("No interface", std::get<std::string>(s.objectValueForColumn("key", 0)));
  // Cells by kind; the pop-up lists "-" first for an optional list.
  EXPECT_EQ(ExtRenderCellKind::CheckBoxWithMixed, ExtRenderCellKindFor(s.paramAtRowIndex(6)));
  // Row numbers follow the list of the first test: 2 is Start frame, 5 Quality, 6 Antialiasing and
  // 7 Fast. Antialiasing is an optional bool and gets the mixed state; Fast is optional too, but a
  // flag has just on and off.
  EXPECT_EQ(ExtRenderCellKind::CheckBox, ExtRenderCellKindFor(s.paramAtRowIndex(7)));
  EXPECT_EQ(ExtRenderCellKind::PopUp, ExtRenderCellKindFor(s.paramAtRowIndex(5)));
  EXPECT_EQ(ExtRenderCellKind::Text, ExtRenderCellKindFor(s.paramAtRowIndex(2)));
  EXPECT_EQ(ExtRenderCellKind::Plain, ExtRenderCellKindFor(nullptr));
  EXPECT_EQ((std::vector<std::string>{"-", "High", "Low"}), s.paramAtRowIndex(5)->popUpItems());
}

TEST_F(JobSheet, SubmitSendsTheJobWithBindingsCommandLineAndParameters) {
  auto t = type(description());
  FakeSheet view;
  CapturingLink link;
  // The controller gets pointers to the view and the link, so both are declared before it and
  // outlive it.
  ExtRenderSettingsWindowController sheet(&view, &link);
  sheet.initWithRenderType(t.get(), "/Volumes/Work/scene.v2.c4d");
  EXPECT_EQ("Add external render: CINEMA4D", view.title);
  EXPECT_EQ("/Volumes/Work/scene.v2.c4d", view.input);
  // The name is cut at its first dot, not its last, so scene.v2.c4d becomes scene.tif.
  EXPECT_EQ("/Volumes/Work/scene.tif", view.output);
  ASSERT_NE(nullptr, view.source);
  EXPECT_EQ(8, view.source->numberOfParams());  // "No interface" is not editable

  set(view.source, "Start frame", std::string("1"));
  set(view.source, "End frame", std::string("10"));
  set(view.source, "Quality", 1LL);
  set(view.source, "Fast", 1LL);
  // Written straight into the field, as typing would do; submit() has to read the path from the
  // view and not from the default it set earlier.
  view.output = "/out dir/shot.tif";
  view.shown = true;
  ASSERT_TRUE(sheet.submit());
  EXPECT_FALSE(view.shown);
  EXPECT_TRUE(view.alerts.empty());
  ASSERT_EQ(1u, link.sent.size());
  const VexoMetaMessage* m = link.sent[0].get();
  EXPECT_STREQ("AddToQVQ", m->getMessageCommand());
  EXPECT_EQ("/Volumes/Work/scene.v2.c4d", value(m, "PosixPathToProjectFile"));
  EXPECT_EQ("/out dir/shot.tif", value(m, "PosixPathToOutput"));
  EXPECT_EQ("cinema4d", value(m, "RenderDefinition"));
  EXPECT_EQ("scene.v2.c4d", value(m, "JobName"));
  // The members of the frames group appear as bare values, 1 10, and two blanks follow them. The
  // transform puts [#] in front of the output's extension, and quote="1" puts both paths in
  // quotes, which keeps "/out dir" in one argument. Antialiasing and N have no value and leave no
  // trace.
  EXPECT_EQ("-nogui -render \"/Volumes/Work/scene.v2.c4d\" -frame 1 10  -oimage \"/out dir/shot[#].tif\" -q high -fast ",
            value(m, "CmdLine"));
  EXPECT_EQ("cinema4d", value(m, "IconFile"));
  EXPECT_EQ("1", value(m, "StartFrame"));
  EXPECT_EQ("10", value(m, "EndFrame"));
  // Start frame, End frame, Quality and Fast make four. The scene and output paths travel under
  // their own keys, and rows without a value are left out.
  EXPECT_EQ("4", value(m, "ParamCount"));
  EXPECT_EQ("start($APBRK)Start frame($APBRK)1", value(m, "p0000"));
  EXPECT_EQ("end($APBRK)End frame($APBRK)10", value(m, "p0001"));
  EXPECT_EQ("q($APBRK)Quality($APBRK)high", value(m, "p0002"));
  EXPECT_EQ("fast($APBRK)Fast($APBRK)1", value(m, "p0003"));
  EXPECT_EQ("<none>", value(m, "p0004"));

  // Without a link nothing is sent, and the sheet still closes.
  ExtRenderSettingsWindowController alone(&view, nullptr);
  alone.initWithRenderType(t.get(), "/a/b.c4d");
  // The frames are not set again: this is the same type, whose rows still hold 1 and 10, so the
  // required values are there.
  EXPECT_TRUE(alone.submit());
  EXPECT_EQ(1u, link.sent.size());
}

TEST_F(JobSheet, RefusedJobsKeepTheSheetOpenWithAMessage) {
  auto t = type(description());
  // The change spoils one thing in a job that is otherwise valid. A message that starts with ~ is
  // a part to look for, not the full text. The lengths are chosen to hit one limit at a time: a
  // path of 965 characters passes the field limit of 1023 but makes the command line too long for
  // the queue, while one of 1101 already fails as a field.
  struct Case {
    const char* what;
    std::function<void(FakeSheet&)> change;
    std::string message;
  } cases[] = {
      {"empty required", [](FakeSheet& v) { set(v.source, "End frame", std::string("")); },
       "End frame must be provided."},
      {"range", [](FakeSheet& v) { set(v.source, "End frame", std::string("2000000")); },
       "End frame: must be a frame number from 0 to 1000000"},
      {"not a number", [](FakeSheet& v) { set(v.source, "End frame", std::string("-5")); },
       "End frame: must be a  number"},
      {"quote in a value", [](FakeSheet& v) { set(v.source, "N", std::string("say \"hi\"")); },
       "N: must not hold double quotes"},
      {"line break in a value", [](FakeSheet& v) { set(v.source, "N", std::string("a\nb")); },
       "N: must not hold line breaks or control characters"},
      {"quote in the scene path", [](FakeSheet& v) { v.input = "/a/\"x.c4d"; }, "Scene: must not hold double quotes"},
      {"line break in the output path", [](FakeSheet& v) { v.output = "/a/x\n.tif"; },
       "Output: must not hold line breaks or control characters"},
      {"command line over the queue's limit", [](FakeSheet& v) { v.output = "/" + std::string(960, 'o') + ".tif"; },
       "~; at most 988 fit."},
      {"field over 1023 characters", [](FakeSheet& v) { v.output = "/" + std::string(1100, 'o'); },
       "The output path is longer than 1023 characters."},
      {"command line over 5119 characters", [](FakeSheet& v) { set(v.source, "N", std::string(5200, 'n')); },
       "The renderer's command line would be longer than 5119 characters. Shorten the paths or values."},
  };
  for (const Case& c : cases) {
    FakeSheet view;
    CapturingLink link;
    ExtRenderSettingsWindowController sheet(&view, &link);
    // One type serves the whole table, so the values of the last case are still in it. Start
    // frame, End frame and N are therefore set back before the next change is made.
    sheet.initWithRenderType(t.get(), "/s/scene.c4d");
    set(view.source, "Start frame", std::string("1"));
    set(view.source, "End frame", std::string("10"));
    set(view.source, "N", std::string(""));
    view.selected = 2;
    view.shown = true;
    c.change(view);
    EXPECT_FALSE(sheet.submit()) << c.what;
    EXPECT_TRUE(view.shown) << c.what;
    EXPECT_TRUE(link.sent.empty()) << c.what;
    ASSERT_EQ(1u, view.alerts.size()) << c.what;
    EXPECT_EQ("Job options are invalid.", view.alerts[0].title) << c.what;
    // The mark is dropped with substr(1) before the search, so "~; at most 988 fit." looks for ";
    // at most 988 fit." anywhere in the message.
    if (c.message[0] == '~')
      EXPECT_NE(std::string::npos, view.alerts[0].message.find(c.message.substr(1))) << view.alerts[0].message;
    else
      EXPECT_EQ(c.message, view.alerts[0].message) << c.what;
  }
  // A pattern that did not compile is reported, never fatal.
  auto bad = type(replaced(description(), R"(<param name="note" display="N" type="string" optional="1"/>)",
                           R"(<param name="note" display="N" type="string"><validation type="pattern">([</validation></param>)"));
  // In this type N has lost its optional mark, so it needs a value for submit() to get as far as
  // the broken pattern.
  FakeSheet view;
  CapturingLink link;
  ExtRenderSettingsWindowController sheet(&view, &link);
  sheet.initWithRenderType(bad.get(), "/s/scene.c4d");
  set(view.source, "Start frame", std::string("1"));
  set(view.source, "End frame", std::string("2"));
  set(view.source, "N", std::string("x"));
  view.selected = 3;
  EXPECT_FALSE(sheet.submit());
  ASSERT_EQ(1u, view.alerts.size());
  EXPECT_EQ("Regular expression is invalid.", view.alerts[0].message);
  // Row 3 is the number the view gave as its selection; the controller asks for editing to go on
  // there.
  EXPECT_EQ(std::vector<long>{3}, view.editedRows);
  // A link that cannot send says so.
  set(view.source, "N", std::string(""));
  auto fine = type(description());
  link.fail = true;
  // The same controller takes a new type, and view.source then shows that type's rows, which is
  // why the frames are set again below.
  sheet.initWithRenderType(fine.get(), "/s/scene.c4d");
  set(view.source, "Start frame", std::string("1"));
  set(view.source, "End frame", std::string("2"));
  EXPECT_FALSE(sheet.submit());
  // The list still holds the alert about the pattern, so the newest one is checked.
  EXPECT_EQ("The job could not be sent to Ambrel Pro.", view.alerts.back().title);
}

TEST_F(JobSheet, PanelsAndPathHelpers) {
  auto t = type(description());
  FakeSheet view;
  ExtRenderSettingsWindowController sheet(&view, nullptr);
  sheet.initWithRenderType(t.get(), "/a/b/scene.c4d");
  // One answer for each of the three panels, in the order of the calls.
  view.panelAnswers = {"", "/c/other.c4d", "/d/out.tif"};
  sheet.chooseInput();  // cancelled
  EXPECT_EQ("/a/b/scene.c4d", view.input);
  sheet.chooseInput();
  EXPECT_EQ("/c/other.c4d", view.input);
  EXPECT_EQ("/a/b/scene.tif", view.output);  // not changed by the input
  sheet.chooseOutput();
  EXPECT_EQ("/d/out.tif", view.output);
  // The second panel starts in /a/b again because the cancelled one changed nothing. The save
  // panel starts there as well, although the input is now in /c: its folder and name come from the
  // output path.
  EXPECT_EQ((std::vector<std::string>{"open Open a Cinema 4D File /a/b", "open Open a Cinema 4D File /a/b",
                                      "save Output images to: /a/b scene.tif"}),
            view.panels);
  sheet.cancel();
  EXPECT_FALSE(view.shown);
  EXPECT_EQ("/a.tif", ExtRenderSettingsWindowController::defaultOutputPath("/a.b.c4d"));
  EXPECT_EQ("/x/y/a.tif", ExtRenderSettingsWindowController::defaultOutputPath("/x/y/a.b.c4d"));
  // A bare name has no folder, so the result is placed in the current one, written as a dot.
  EXPECT_EQ("./noext.tif", ExtRenderSettingsWindowController::defaultOutputPath("noext"));
  // Empty text gives -1 and text without a number gives 0. Leading blanks are skipped and whatever
  // follows the digits is ignored, so "  7x" reads as 7.
  for (auto [text, n] : std::vector<std::pair<std::string, int>>{{"", -1}, {"10", 10}, {"  7x", 7}, {"-3", -3}, {"x", 0}})
    EXPECT_EQ(n, ExtRenderSettingsWindowController::frameReading(text)) << text;
}

TEST_F(JobSheet, TheIntakeMatchesDroppedFilesToRenderers) {
  ASSERT_TRUE(testhome::writeFile(renderers + "/a.xml", description("first", "c4d")));
  ASSERT_TRUE(testhome::writeFile(renderers + "/b.xml", description("second", "C4?")));
  // The description itself is complete; the capital ending of its file name keeps it out, which
  // the refused x.xyz below confirms.
  ASSERT_TRUE(testhome::writeFile(renderers + "/c.XML", description("upper", "xyz")));
  ASSERT_TRUE(testhome::writeFile(renderers + "/Overrides.xml", "<overrides/>"));
  ASSERT_TRUE(testhome::writeFile(renderers + "/first.png", "png"));
  ASSERT_EQ(0, mkdir((dir + "/folder.c4d").c_str(), 0700));
  FakeSheet view;
  std::vector<QuevaneAlert> alerts;
  ExtRenderSettingsWindowController sheet(&view, nullptr);
  ExternalRenderIntake intake([&](const QuevaneAlert& a) { alerts.push_back(a); return 0; }, &sheet);
  intake.setupExternalRenderTypes(renderers);
  std::vector<std::string> names;
  for (const auto& t : intake.renderTypes()) names.push_back(t->name());
  // Sorted so that the check does not depend on the order in which the folder is read.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), names);
  // The icon is a file named after the renderer in the same folder; second has none, which gives
  // an empty path and not an error.
  EXPECT_EQ(renderers + "/first.png", intake.iconPathForRenderer("first"));
  EXPECT_EQ("", intake.iconPathForRenderer("second"));

  const std::string hostAlert = "Queue After Effects projects using the AE Render Queue";
  const std::string cannot = "Can not add the file to the render queue";
  // The host's own extension is refused in any case, but aepx is not taken for it. The folder is
  // refused although its name ends in c4d. The /p paths do not exist, so a missing file can still
  // open the sheet. The path x.c4x fits just the second type, by its pattern C4?.
  struct Case {
    std::string path;
    std::string alert;  // empty: the sheet opens
  } cases[] = {
      {"/p/x.aep", hostAlert}, {"/p/x.AeP", hostAlert}, {"/p/x.AEP", hostAlert}, {"/p/x.aepx", cannot},
      {"/p/noext", cannot},    {dir + "/folder.c4d", cannot}, {"/p/x.xyz", cannot}, {"/p/x.C4D", ""},
      {"/p/x.c4x", ""},
  };
  // Both traces of the last case are cleared first, or an alert or an open sheet left by it would
  // count for this one.
  for (const Case& c : cases) {
    alerts.clear();
    view.shown = false;
    EXPECT_EQ(c.alert.empty(), intake.addExternalRenderJobForPath(c.path)) << c.path;
    EXPECT_EQ(c.alert.empty(), view.shown) << c.path;
    if (c.alert.empty()) {
      EXPECT_TRUE(alerts.empty()) << c.path;
      EXPECT_EQ(c.path, view.input);
    } else {
      ASSERT_EQ(1u, alerts.size()) << c.path;
      EXPECT_EQ(c.alert, alerts[0].title) << c.path;
    }
  }
  // Several files: each on its own.
  alerts.clear();
  // One alert sends a.aep to the host and one refuses c.txt; b.c4d between them still opens the
  // sheet, so a refusal does not end the run.
  intake.addFilesToQueue({"/p/a.aep", "/p/b.c4d", "/p/c.txt"});
  EXPECT_EQ(2u, alerts.size());
  EXPECT_EQ("/p/b.c4d", view.input);
  // The add-job command: cancelled, no file, a file.
  alerts.clear();
  // A chooser that returns false was cancelled and stays silent. One that returns true with an
  // empty path has made a choice that cannot be used, and that is alerted.
  intake.addExternalRenderJob([](const std::string&, const std::string&, std::string*) { return false; });
  EXPECT_TRUE(alerts.empty());
  intake.addExternalRenderJob([](const std::string&, const std::string&, std::string* c) {
    c->clear();
    return true;
  });
  ASSERT_EQ(1u, alerts.size());
  EXPECT_EQ("Invalid file path.", alerts[0].title);
  // Without a folder: no types, every file gets the can-not-add alert.
  ExternalRenderIntake none([&](const QuevaneAlert& a) { alerts.push_back(a); return 0; }, &sheet);
  none.setupExternalRenderTypes(dir + "/missing");
  EXPECT_TRUE(none.renderTypes().empty());
  EXPECT_FALSE(none.addExternalRenderJobForPath("/p/x.c4d"));
  EXPECT_EQ(cannot, alerts.back().title);
}

TEST_F(JobSheet, TheShippedLightWaveDescriptionBuildsTheAdaptersCommandLine) {
  // Set before the description is read, because the renderer's executable is looked up at that
  // point. It is removed again before the first assertion that could leave the test, so that other
  // tests do not inherit it.
  setenv("AMBREL_APPLICATION_DIRS", (std::string(AMBREL_BUILD_DIR) + "/stage/Applications").c_str(), 1);
  auto t = type(testhome::readFile(std::string(AMBREL_RESOURCES_DIR) + "/lightwave.xml"));
  unsetenv("AMBREL_APPLICATION_DIRS");
  ASSERT_TRUE(t->isValid());
  ASSERT_TRUE(t->handlesExtension("LWS"));
  FakeSheet view;
  CapturingLink link;
  ExtRenderSettingsWindowController sheet(&view, &link);
  sheet.initWithRenderType(t.get(), "/scenes/Robot walk.lws");
  EXPECT_EQ("Add external render: LIGHTWAVE", view.title);
  std::vector<std::string> rows;
  for (long r = 0; r < view.source->numberOfParams(); ++r) rows.push_back(view.source->paramAtRowIndex(r)->displayName());
  EXPECT_EQ((std::vector<std::string>{"Start frame", "End frame", "Frame step", "Image format", "Content folder",
                                      "Width", "Height"}),
            rows);
  set(view.source, "Start frame", std::string("1"));
  set(view.source, "End frame", std::string("10"));
  set(view.source, "Image format", 6LL);  // after "-": TIFF 32 bit
  set(view.source, "Content folder", std::string("/content dir"));
  ASSERT_TRUE(sheet.submit()) << (view.alerts.empty() ? "" : view.alerts[0].message);
  ASSERT_EQ(1u, link.sent.size());
  // The path is taken from the type because it depends on where the build placed its staged
  // applications.
  const std::string exe = t->getRenderExecutable()->getLaunchPath();
  // The scene comes last here, without a name before it. The paths with blanks are quoted and stay
  // one argument each. Frame step, Width and Height were not set and do not appear, and the image
  // format gives its value TIFF32, not the label in the pop-up.
  EXPECT_EQ("launch  -t \"" + exe + "\" -s 1 -e 10 -f \"/scenes/Robot walk.tif\" -k TIFF32 -c \"/content dir\" "
            "\"/scenes/Robot walk.lws\" ",
            value(link.sent[0].get(), "CmdLine"));
  EXPECT_EQ("lightwave", value(link.sent[0].get(), "IconFile"));
}
