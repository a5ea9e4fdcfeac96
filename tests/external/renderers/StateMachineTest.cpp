// The output-line state machine and the argument split, in-process: tables
// of description files and output lines; patterns keep the white space
// written inside them.
#include <regex.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "RenderController.h"
#include "TarkuExternalRenderProcess.h"
#include "TestHome.h"

namespace {

// Records every handler call as "kind:context:text"; a transition switches
// to its context, as the render controller does.
class Recorder : public RenderController {
 public:
  explicit Recorder(const char* path) : RenderController(path) {}
  // Grows in the order the handlers run. The tests compare the whole vector, so an extra, missing
  // or reordered call fails a row just as a wrong text does.
  std::vector<std::string> calls;
  void onError(void* c, const char* t) override { add("error", c, t); }
  void onFrameRendering(void* c, const char* t) override { add("frame", c, t); }
  void onCompletion(void* c, const char* t) override { add("completion", c, t); }
  void onTransition(void* c, const char* t) override {
    add("transition", c, t);
    // The result is dropped because a transition may name a state that does not exist. For "Jump"
    // the call is recorded with "nowhere" as its context and the current state stays "rendering".
    switchToState(static_cast<const char*>(c));
  }

 private:
  // A null context turns into empty text, a null text into "-". So "error::bad scene" came without
  // a context and "completion::-" without a text, while a captured empty string would leave
  // nothing after the last colon.
  void add(const char* kind, void* c, const char* t) {
    calls.push_back(std::string(kind) + ":" + (c ? static_cast<const char*>(c) : "") + ":" + (t ? t : "-"));
  }
};

// Wraps the body in a renderer named "fixture" with the extension "fx" and an executable without a
// platform. InitialStateAndSwitching checks that name and extension, so they must change together.
std::string description(const std::string& body) {
  return "<?xml version=\"1.0\" ?>\n<renderer name=\"fixture\">\n<extension>fx</extension>\n"
         "<executable>/bin/sh</executable>\n" +
         body + "\n</renderer>\n";
}

std::string writeDescription(const std::string& body) {
  const std::string path = testhome::makeTempDir("desc") + "/fixture.xml";
  testhome::writeFile(path, description(body));
  return path;
}

// Several elements are there for single rows of the table: the error pattern for frame 7 overlaps
// the framerender pattern, the second framerender would catch "Second 5" if it were read, and the
// transition to "nowhere" names no state. InitialStateAndSwitching also relies on "loading" being
// the default state.
const char* const kTwoStates = R"(
<monitor><transition to="loading"><stringmatch>^Loading scene</stringmatch></transition></monitor>
<state name="loading" default="1">
  <error><extraction>^ERROR: (.*)</extraction></error>
  <transition to="rendering"><stringmatch>^Scene loaded</stringmatch></transition>
</state>
<state name="rendering">
  <framerender mode="frames"><extraction>^Rendering frame ([0-9]+)</extraction></framerender>
  <framerender><extraction>^Second (.*)</extraction></framerender>
  <error><extraction>^(Rendering frame 7)</extraction><extraction>^ERROR: (.*)</extraction></error>
  <completion><stringmatch>^Render complete</stringmatch></completion>
  <transition to="nowhere"><stringmatch>^Jump</stringmatch></transition>
</state>)";

struct LineCase {
  const char* name;
  const char* body;
  std::vector<const char*> lines;
  // After the lines: the handler calls, the current state.
  std::vector<std::string> calls;
  // Null when the description has no states, and then the controller must report a null name too.
  const char* state;
  // What processInput returned, one entry per line. It is kept apart from the calls because a line
  // can match without a call: "Frame x" matches with an empty group, returns true and records
  // nothing.
  std::vector<bool> matched;
};

// Each row feeds its lines in order to one Recorder, so the state reached by a line decides how
// the next is read. In the second row "Scene loaded" moves from "loading" to "rendering", and only
// then does "Rendering frame 12 of 20" give "frame:frames:12", with the element's mode as context
// and the group as text.
TEST(StateMachine, LinesFireTheFirstMatchingHandler) {
  const std::vector<LineCase> cases = {
      {"initial state reads only its own handlers", kTwoStates,
       {"Rendering frame 3", "ERROR: bad scene"},
       {"error::bad scene"}, "loading", {false, true}},
      {"transition then frames; framerender wins over a matching error", kTwoStates,
       {"Scene loaded", "Rendering frame 7", "Rendering frame 12 of 20", "ERROR: disk full"},
       {"transition:rendering:-", "frame:frames:7", "frame:frames:12", "error::disk full"}, "rendering",
       {true, true, true, true}},
      {"a second framerender element is ignored", kTwoStates,
       {"Scene loaded", "Second 5"}, {"transition:rendering:-"}, "rendering", {true, false}},
      {"the monitor is looked at first in every state", kTwoStates,
       {"Scene loaded", "Loading scene x.lws", "Rendering frame 1"},
       {"transition:rendering:-", "transition:loading:-"}, "loading", {true, true, false}},
      {"a transition to an unknown state leaves the state", kTwoStates,
       {"Scene loaded", "Jump"}, {"transition:rendering:-", "transition:nowhere:-"}, "rendering", {true, true}},
      {"an extraction without a group never matches",
       R"(<state name="a"><framerender><extraction>^Frame [0-9]+</extraction></framerender></state>)",
       {"Frame 4"}, {}, "a", {false}},
      {"an empty group matches without a call",
       R"(<state name="a"><framerender><extraction>^Frame ([0-9]*)</extraction></framerender></state>)",
       {"Frame x", "Frame 9"}, {"frame::9"}, "a", {true, true}},
      {"an expression that does not compile never matches",
       R"(<state name="a"><completion><stringmatch>(unclosed</stringmatch><stringmatch>^done</stringmatch></completion></state>)",
       {"(unclosed", "done"}, {"completion::-"}, "a", {false, true}},
      {"a refused expression never matches, nor does the monitor's",
       R"(<monitor><transition to="b"><stringmatch>^x++++++++++++++++++++++</stringmatch></transition></monitor>
          <state name="a"><framerender><extraction>^F(\d+)</extraction><extraction>^F ([0-9]+)</extraction>
          </framerender><error><extraction>^E((.{100}){100})</extraction>
          <extraction>^E (.*)(.*)\2\1</extraction></error>
          </state><state name="b"/>)",
       {"xxxx", "F12", "F 3", "E bad"}, {"frame::3"}, "a", {false, false, true, false}},
      {"matching is case-sensitive and unanchored",
       R"(<state name="a"><completion><stringmatch>Complete</stringmatch></completion></state>)",
       {"render complete", "Render Complete!"}, {"completion::-"}, "a", {false, true}},
      {"no states: valid, nothing matches", "", {"Rendering frame 1"}, {}, nullptr, {false}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is a temporary string that dies at the end of this statement, so the pointer is
    // good only while the constructor runs.
    Recorder r(writeDescription(c.body).c_str());
    // A fatal failure leaves the whole test, so the rows after this one would not run.
    ASSERT_TRUE(r.isValid());
    std::vector<bool> matched;
    for (const char* line : c.lines) matched.push_back(r.processInput(line));
    EXPECT_EQ(r.calls, c.calls);
    EXPECT_EQ(matched, c.matched);
    if (c.state)
      EXPECT_STREQ(r.getCurrentStateName(), c.state);
    else
      EXPECT_EQ(r.getCurrentStateName(), nullptr);
  }
}

// Patterns are read as written between their tags: two spaces of aligned
// console columns and a tab stay what they are (written as themselves or
// as a character reference), the layout's white space at their ends goes.
// Each line fires what the C library's regexec finds with the patterns as
// meant.
TEST(StateMachine, PatternsKeepTheWhiteSpaceWrittenInsideThem) {
  // Ordinary literals instead of a raw string, so that \t puts a real tab byte into the file. The
  // three patterns cover layout around a pattern, a literal tab and a tab as a character
  // reference.
  const char* body =
      "<state name=\"a\">\n"
      "  <framerender>\n"
      "    <extraction>\n"
      "      ^R90000  ([0-9]{1,3})%\n"
      "    </extraction>\n"
      "    <extraction>^Frame\t([0-9]+)</extraction>\n"
      "  </framerender>\n"
      "  <error><extraction>  ^Error:&#9;(.+)  </extraction></error>\n"
      "</state>";
  // The patterns as meant, in the order the state tries them.
  const std::vector<std::pair<const char*, const char*>> meant = {
      {"frame", "^R90000  ([0-9]{1,3})%"}, {"frame", "^Frame\t([0-9]+)"}, {"error", "^Error:\t(.+)"}};
  // Each pattern gets one line that fits and near misses that differ only in white space, such as
  // one space or a tab in place of two spaces.
  const std::vector<const char*> lines = {"R90000  45%", "R90000 45%", "R90000\t45%", "Frame\t12",
                                          "Frame 12",    "Frame  12",  "Error:\tdisk full", "Error: disk full"};
  // What each line fires ("" for nothing).
  std::vector<std::string> expected;
  // Works out the expected calls without the controller: the patterns are tried in order and the
  // first hit ends the search, as in the state.
  for (const char* line : lines) {
    expected.emplace_back();
    for (const auto& m : meant) {
      regex_t r;
      ASSERT_EQ(0, regcomp(&r, m.second, REG_EXTENDED));
      regmatch_t groups[2];
      const bool found = regexec(&r, line, 2, groups, 0) == 0;
      // Freed before the branches below, since both the continue and the break would otherwise
      // skip it.
      regfree(&r);
      if (!found) continue;
      // The offsets of group 1 count from the start of the line. In "R90000  45%" it runs from 8
      // to 10, which gives the two characters "45" and the call "frame::45".
      expected.back() = std::string(m.first) + "::" +
                        std::string(line + groups[1].rm_so, size_t(groups[1].rm_eo - groups[1].rm_so));
      break;
    }
  }
  // Pins the computed list to written values, so the comparison at the end cannot pass merely
  // because both sides found nothing.
  ASSERT_EQ(expected, (std::vector<std::string>{"frame::45", "", "", "frame::12", "", "", "error::disk full", ""}));
  Recorder r(writeDescription(body).c_str());
  ASSERT_TRUE(r.isValid());
  EXPECT_TRUE(r.refusedPatterns().empty());
  std::vector<std::string> fired;
  for (const char* line : lines) {
    // The growth of the call list tells whether this line fired. A silent line adds an empty
    // entry, which keeps the list aligned with the expected one.
    const size_t before = r.calls.size();
    r.processInput(line);
    fired.push_back(r.calls.size() > before ? r.calls.back() : "");
  }
  EXPECT_EQ(expected, fired);
}

TEST(StateMachine, InitialStateAndSwitching) {
  // Without a default the first state is the initial one. Of several states with default="1" the
  // last wins, "yes" does not count as a default, and a state without a name is passed over.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"(<state name="a"/><state name="b"/>)", "a"},
      {R"(<state name="a"/><state name="b" default="1"/><state name="c" default="1"/>)", "c"},
      {R"(<state name="a"/><state name="b" default="yes"/>)", "a"},
      {R"(<state/><state name="b"/>)", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Recorder r(writeDescription(c.first).c_str());
    ASSERT_TRUE(r.isValid());
    EXPECT_STREQ(r.getCurrentStateName(), c.second);
  }
  Recorder r(writeDescription(kTwoStates).c_str());
  // State names are case-sensitive, and a refused name, null included, leaves the current state
  // alone.
  EXPECT_FALSE(r.switchToState("Rendering"));
  EXPECT_FALSE(r.switchToState(nullptr));
  EXPECT_STREQ(r.getCurrentStateName(), "loading");
  EXPECT_FALSE(r.switchToState("primary.monitor"));
  EXPECT_TRUE(r.switchToState("rendering"));
  EXPECT_STREQ(r.getCurrentStateName(), "rendering");
  // Every render starts again from the state chosen at loading.
  r.switchToInitialState();
  EXPECT_STREQ(r.getCurrentStateName(), "loading");
  EXPECT_STREQ(r.getRendererName(), "fixture");
  EXPECT_TRUE(r.handlesExtension("fx"));
}

TEST(StateMachine, InvalidFiles) {
  const std::string dir = testhome::makeTempDir("bad");
  testhome::writeFile(dir + "/norenderer.xml", "<?xml version=\"1.0\" ?><other/>");
  testhome::writeFile(dir + "/broken.xml", "<renderer name=\"x\"><state");
  // Well-formed, but its only executable is for another platform, which makes it invalid here.
  testhome::writeFile(dir + "/winonly.xml",
                      "<renderer name=\"w\"><executable platform=\"win\">c:\\r.exe</executable></renderer>");
  // The last name is never written to the folder, so it stands for a file that does not exist.
  for (const char* name : {"norenderer.xml", "broken.xml", "winonly.xml", "missing.xml"}) {
    SCOPED_TRACE(name);
    Recorder r((dir + "/" + name).c_str());
    EXPECT_FALSE(r.isValid());
    EXPECT_FALSE(r.processInput("anything"));
  }
  Recorder none(nullptr);
  EXPECT_FALSE(none.isValid());
  EXPECT_EQ(none.getRendererName(), nullptr);
  EXPECT_FALSE(none.handlesExtension("fx"));
}

TEST(ArgumentSplit, BlanksAndQuotedGroups) {
  std::string words120;
  for (int i = 1; i <= 120; ++i) words120 += "w" + std::to_string(i) + " ";
  // The program comes first and then at most 97 words: of w1 to w120 the split keeps w1 to w97 and
  // drops the rest, giving 98 entries.
  std::vector<std::string> first97 = {"/r/prog"};
  for (int i = 1; i <= 97; ++i) first97.push_back("w" + std::to_string(i));
  // Blanks separate words and runs of them count once. A quote at the start of a word opens a
  // group that ends at the next quote or at the end of the text, so "" is an empty argument and
  // two touching groups are two arguments. A quote inside a word is an ordinary character.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {"/r/prog"}},
      {"   ", {"/r/prog"}},
      {"-nogui \"My Scene.c4d\" -frame 1 10", {"/r/prog", "-nogui", "My Scene.c4d", "-frame", "1", "10"}},
      {"  a   b  ", {"/r/prog", "a", "b"}},
      {"-render \"unterminated rest of it", {"/r/prog", "-render", "unterminated rest of it"}},
      {"x\"y z", {"/r/prog", "x\"y", "z"}},
      {"a \"\" b", {"/r/prog", "a", "", "b"}},
      {"\"a b\"\"c d\"", {"/r/prog", "a b", "c d"}},
      {words120, first97},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    TarkuExternalRenderProcess p(0);
    EXPECT_EQ(p.defineBackGroundProcess("/r/prog", c.first.c_str(), 0, true), 1);
    EXPECT_EQ(p.arguments(), c.second);
  }
  TarkuExternalRenderProcess fixed(0);
  // With false as the last argument the list is one fixed word, without the program's path, and
  // the argument text may be null.
  fixed.defineBackGroundProcess("/r/prog", nullptr, 0, false);
  EXPECT_EQ(fixed.arguments(), std::vector<std::string>{"AmbrelPro"});
}

}  // namespace
