// AmbrelStatusIcon's controller without a display: the command line, the
// lines the plug-in writes (with their blocks), and what each changes on the
// view, recorded by a stand-in view.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "AmbrelStatusIcon.h"

namespace {

// Turns each view call into a short text in calls, in the order the controller makes them. Tests
// compare the whole vector, so an extra, missing or reordered call fails as surely as a wrong
// value. Rewording a text here means rewording the expected lists below.
class RecordingView : public StatusIconView {
 public:
  // Goes through add, which returns true, so the controller is told that every image change
  // worked.
  bool setImage(int index) override { return add("image " + std::to_string(index)); }
  void setToolTip(const std::string& tip) override { add("tip " + tip); }
  void setEnableItemTitle(const std::string& t) override { add("enable item " + t); }
  void setSpecItemTitle(const std::string& t) override { add("spec item " + t); }
  void setPopupsItemTitle(const std::string& t) override { add("popups item " + t); }
  void setMovePlayheadChecked(bool on) override { add(std::string("playhead ") + (on ? "on" : "off")); }
  void setPerformanceChecks(bool reduced) override { add(std::string("perf ") + (reduced ? "reduced" : "maximum")); }
  void setPreviewChecks(int option) override { add("preview " + std::to_string(option)); }
  void setRenderChecks(int option) override { add("render " + std::to_string(option)); }
  void removeRenderSubmenu() override { add("remove render submenu"); }
  void insertUpdateItem() override { add("insert update item"); }
  void setVersionField(const std::string& text) override { add("version " + text); }
  void setShowStatusItemEnabled(bool on) override { add(std::string("show status ") + (on ? "on" : "off")); }
  void purgeNotices() override { add("purge"); }
  // The arguments are kept whole in popups while calls gets only the word popup, so a popup's
  // fields have to be checked through popups.
  void createPopup(const PopupArgs& p) override {
    popups.push_back(p);
    add("popup");
  }
  void showStatusPopup() override { add("status popup"); }
  void showAuthorizationWindow(const std::string& title, const std::string& prompt, const std::string& user) override {
    add("password [" + title + "] [" + prompt + "] [" + user + "]");
  }
  bool add(const std::string& s) {
    calls.push_back(s);
    return true;
  }
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
  std::vector<std::string> calls;
  std::vector<PopupArgs> popups;
};

// The plug-in's side: lines still to come, lines written to it.
class ScriptedLink : public StatusIconLink {
 public:
  // False on an empty queue stands for the end of input. A line longer than the buffer is cut to
  // size - 1 characters and a terminator, and its remainder is dropped with it: the next call
  // starts on the next line.
  bool gets(char* buffer, int size) override {
    if (lines.empty()) return false;
    snprintf(buffer, static_cast<size_t>(size), "%s", lines.front().c_str());
    lines.pop_front();
    return true;
  }
  void puts(const char* text) override { sent.push_back(text); }
  std::deque<std::string> lines;
  std::vector<std::string> sent;
};

// Holds one controller wired to a recording view and a scripted link. The state of icon and the
// records in view and link build up over several feed calls within a test.
class StatusIconInterpreter : public ::testing::Test {
 protected:
  StatusIconInterpreter() : icon(&view, nullptr) { icon.setLink(&link); }
  // Feeds lines the way the pipe does: the first to parseCommand, the rest
  // read by the blocks; every line left over is a command of its own.
  void feed(std::vector<std::string> lines) {
    // Appends the newline that the callers leave out of their lists.
    for (auto& l : lines) link.lines.push_back(l + "\n");
    // The queue is checked afresh on each pass because parseCommand may itself take lines from it:
    // a block's opening line makes the controller read on through gets up to the end line. Walking
    // the list with an index would hand those lines out twice.
    while (!link.lines.empty()) {
      // Copied before the pop, since pop_front destroys the string that c_str would point into.
      std::string first = link.lines.front();
      link.lines.pop_front();
      icon.parseCommand(first.c_str());
    }
  }
  RecordingView view;
  ScriptedLink link;
  // Declared after view and link, so it is destroyed first, while the objects it points to still
  // exist.
  AmbrelStatusIcon icon;
};

using Lines = std::vector<std::string>;

// An empty expected list means the line must leave the view alone, as with PREVIEW_BEHAVIOR=3,
// which is out of range. Repeats count too: two UPDATE_AVAIL lines insert the menu item once.
TEST_F(StatusIconInterpreter, EachLineChangesItsStateAndView) {
  struct Case {
    Lines in;
    Lines view;
  } cases[] = {
      {{"icon_idle"}, {"image 0"}},  // whole keywords ignore letter case
      {{"ICON_WORKING"}, {"image 1"}},
      {{"ICON_STARTING"}, {"image 3"}},
      {{"ENABLED"}, {"enable item Disable", "image 2"}},
      {{"DISABLED"}, {"enable item Enable", "purge", "show status off"}},
      {{"PREVIEW_BEHAVIOR=2"}, {"preview 2"}},
      {{"PREVIEW_BEHAVIOR=3"}, {}},
      {{"PREVIEW_BEHAVIOR=-1"}, {}},
      {{"RENDER_BEHAVIOR=1"}, {"render 1"}},
      {{"SPEC_MODE_DEFAULT=1"}, {}},
      {{"SPEC_MODE_DISABLED"}, {"spec item Enable Spec Operations"}},
      {{"POPUPS_DISABLED"}, {"popups item Enable Status Popups"}},
      {{"MOVE_PLAYHEAD_ENABLED"}, {"playhead on"}},
      {{"PERF_LEVEL_AT_REDUCED"}, {"perf reduced"}},
      {{"UPDATE_AVAIL", "UPDATE_AVAIL"}, {"insert update item"}},
      {{"VERSION 2.1"}, {"version 2.1"}},
      {{"VERSION=2.1"}, {"version =2.1"}},
      {{"comp_name=x"}, {}},  // prefixes count letter case: unknown
      {{"UPDATE_STATUS"}, {"status popup"}},
      {{"TOOLTIP_START", "a", "b", "TOOLTIP_END"}, {"tip a\nb"}},
      {{"TOOLTIP_START", "TOOLTIP_END"}, {"tip "}},
      // A text line escaped by the plug-in stays text.
      {{"TOOLTIP_START", "\\TOOLTIP_END", "DISABLED", "TOOLTIP_END"}, {"tip TOOLTIP_END\nDISABLED"}},
      {{"PASSWORD_PROMPT_START", "TITLE=Proxy", "PROMPT=Needs you", "USERNAME=bob", "PASSWORD_PROMPT_END"},
       {"password [Proxy] [Needs you] [bob]"}},
      {{"PASSWORD_PROMPT_START", "PASSWORD_PROMPT_END"},
       {"password [Ambrel Authentication] [Ambrel requires access to an HTTP proxy] []"}},
  };
  for (const Case& c : cases) {
    // Built anew for every row, so no state carries over from one row to the next and rows can be
    // added or moved freely.
    RecordingView v;
    ScriptedLink l;
    AmbrelStatusIcon i(&v, nullptr);
    i.setLink(&l);
    for (auto& s : c.in) l.lines.push_back(s + "\n");
    while (!l.lines.empty()) {
      std::string first = l.lines.front();
      l.lines.pop_front();
      i.parseCommand(first.c_str());
    }
    // The row's first line is printed on failure to identify it, so a row needs at least one input
    // line.
    EXPECT_EQ(c.view, v.calls) << c.in[0];
  }
}

TEST_F(StatusIconInterpreter, ProxyAndProgressValues) {
  feed({"HTTP_PROXY=1"});
  EXPECT_TRUE(icon.isProxyEnabled());
  // The proxy is switched off last, which shows that the host and port survive it.
  feed({"HTTP_PROXY_HOST=proxy.local", "HTTP_PROXY_PORT=8080", "HTTP_PROXY=0"});
  EXPECT_EQ("proxy.local", icon.proxyHost());
  EXPECT_EQ(8080, icon.proxyPort());
  EXPECT_FALSE(icon.isProxyEnabled());

  // UPDATE_STATUS ends the list, and the values are then read from the controller's own accessors,
  // not from the view.
  feed({"AMBREL_ACTIVITY=2", "COMP_NAME=Comp 1", "RENDER_QUEUE_ITEM=3", "RENDER_PROGRESS=40", "TOTAL_FRAMES=100",
        "COMPLETED_FRAMES=40", "PENDING_FRAMES=60", "UPDATE_STATUS"});
  EXPECT_EQ(2, icon.activity());
  EXPECT_EQ("Comp 1", icon.compName());
  EXPECT_EQ(3, icon.renderQueueItem());
  EXPECT_EQ(40, icon.progress());
  EXPECT_EQ(100, icon.totalFrames());
  EXPECT_EQ(40, icon.completedFrames());
  EXPECT_EQ(60, icon.pendingFrames());
  // A new activity clears the counters.
  feed({"AMBREL_ACTIVITY=5"});
  EXPECT_EQ(0, icon.progress());
  EXPECT_EQ(0, icon.totalFrames());
}

TEST_F(StatusIconInterpreter, PopupBlockValuesAndDisplayTimeInMilliseconds) {
  // One line of every kind goes into a single block. BOGUS=1 matches nothing and must be skipped
  // without ending the block.
  feed({"POPUP_START", "TEXT_START", "line one", "\\TEXT_END", "TEXT_END", "URL=file:///tmp/h.html", "BG=4", "X_OFFSET=-3",
        "Y_OFFSET=12", "FONT_SIZE=14", "FONT_RED=1", "FONT_GREEN=2", "FONT_BLUE=3", "DISPLAY_SLEEP=5000", "SHOW_X=1",
        "BOGUS=1", "POPUP_END"});
  ASSERT_EQ(1u, view.popups.size());
  const PopupArgs& p = view.popups[0];
  // Every text line keeps a newline, the last included, unlike the tooltip, where a and b give
  // a\nb. The escaped \TEXT_END loses its backslash and does not close the text.
  EXPECT_EQ("line one\nTEXT_END\n", p.message);
  EXPECT_EQ("file:///tmp/h.html", p.url);
  EXPECT_EQ(0, p.bg);  // 4 is out of range
  EXPECT_EQ(45, p.x);  // negative ignored
  EXPECT_EQ(12, p.y);
  EXPECT_EQ(14, p.fontSize);
  EXPECT_EQ(1, p.fontRed);
  EXPECT_EQ(2, p.fontGreen);
  EXPECT_EQ(3, p.fontBlue);
  EXPECT_EQ(5000, p.displayForMs);
  EXPECT_TRUE(p.canClose);
  // 900 ms stays 900 ms (not 900 seconds); no line keeps 3000 ms.
  feed({"POPUP_START", "DISPLAY_SLEEP=900", "POPUP_END", "POPUP_START", "POPUP_END"});
  // popups is never emptied, so the totals run on: 1, then 3, then 4. ASSERT stops the test before
  // a missing entry is indexed.
  ASSERT_EQ(3u, view.popups.size());
  EXPECT_EQ(900, view.popups[1].displayForMs);
  EXPECT_EQ(3000, view.popups[2].displayForMs);
  // A negative time is kept (it makes the notice stay until it is closed),
  // unlike the offsets, sizes and colours, whose negative values are ignored.
  feed({"POPUP_START", "DISPLAY_SLEEP=-1", "FONT_SIZE=-4", "POPUP_END"});
  ASSERT_EQ(4u, view.popups.size());
  EXPECT_EQ(-1, view.popups[3].displayForMs);
  // Compared with the previous popup, whose block had no FONT_SIZE line, so the start value need
  // not be repeated here.
  EXPECT_EQ(view.popups[2].fontSize, view.popups[3].fontSize);
}

// The version text joins fields 1 to 4 with dots: 2, 0, 0 and 138 give 2.0.0.138.
TEST_F(StatusIconInterpreter, CommandLineFieldsAreReadInTheirGroups) {
  struct Case {
    std::vector<const char*> argv;
    bool enabled, spec, popups, proxy, reduced;
    int preview, render, port;
    std::string host, url, version;
  } cases[] = {
      // Program and fields 1 to 4 only: the version, the rest at its start values.
      {{"/x/AmbrelStatusIcon", "2", "0", "0", "138"}, false, true, true, false, false, 0, 0, 0, "",
       "file:///private/tmp/AmbrelEventHistory.html", "version: 2.0.0.138"},
      // Stops after field 8: the proxy group is not read at all.
      {{"/x/AmbrelStatusIcon", "2", "0", "0", "138", "1", "2", "1", "proxy"}, true, true, true, false, false, 2, 0, 0,
       "", "file:///private/tmp/AmbrelEventHistory.html", "version: 2.0.0.138"},
      // All 18; field 13 of 2 is not the reduced level.
      {{"/x/AmbrelStatusIcon", "2", "0", "0", "138", "1", "1", "1", "", "3128", "file:///h.html", "1", "0", "2", "2",
        "1", "0", "0", "1"},
       true, true, false, true, false, 1, 2, 3128, "", "file:///h.html", "version: 2.0.0.138"},
  };
  for (const Case& c : cases) {
    RecordingView v;
    AmbrelStatusIcon i(&v, nullptr);
    // The count includes the program path, so the three rows pass 5, 9 and 19.
    i.parseCommandLineArgs(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(c.enabled, i.isEnabled());
    EXPECT_EQ(c.spec, i.isSpecEnabled());
    EXPECT_EQ(c.popups, i.arePopupsEnabled());
    EXPECT_EQ(c.proxy, i.isProxyEnabled());
    EXPECT_EQ(c.reduced, i.isPerfLevelReduced());
    EXPECT_EQ(c.preview, i.previewOption());
    EXPECT_EQ(c.render, i.renderOption());
    EXPECT_EQ(c.port, i.proxyPort());
    EXPECT_EQ(c.host, i.proxyHost());
    EXPECT_EQ(c.url, i.eventHistoryURL());
    EXPECT_EQ(c.version, i.versionField());
    EXPECT_EQ("/x/AmbrelStatusIcon", i.programPath());
  }
  // Field 13 of 1 is the reduced level; a host before release 7 loses the
  // render submenu once.
  std::vector<const char*> argv = {"/x/A", "2", "0", "0", "138", "0", "0", "0", "", "0", "u", "0", "0", "1", "0", "0",
                                   "0", "1", "0"};
  RecordingView v;
  AmbrelStatusIcon i(&v, nullptr);
  i.parseCommandLineArgs(static_cast<int>(argv.size()), argv.data());
  EXPECT_TRUE(i.isPerfLevelReduced());
  i.applyStartupMenus();
  // Must not remove the submenu a second time: the expected list has that call once, among the
  // startup calls and ahead of the spec item.
  i.adjustMenusForProductType();
  EXPECT_EQ((Lines{"version version: 2.0.0.138", "preview 0", "render 0", "enable item Enable", "purge", "show status off",
                   "remove render submenu", "spec item Disable Spec Operations", "popups item Disable Status Popups",
                   "playhead off", "perf reduced", "show status off"}),
            v.calls);
}

// The pending request is used up by the first level line, which sends ENABLE and clears the flag.
// The second level line finds it cleared and sends nothing, so the count stays at 1.
TEST_F(StatusIconInterpreter, LevelChangeThatDisabledThePluginEnablesItAgain) {
  icon.setDisableRequested(true);
  feed({"PERF_LEVEL_AT_MAXIMUM"});
  EXPECT_EQ((std::vector<std::string>{"ENABLE\n"}), link.sent);
  EXPECT_FALSE(icon.isDisableRequested());
  feed({"PERF_LEVEL_AT_REDUCED"});
  EXPECT_EQ(1u, link.sent.size());
}

}  // namespace
