// The UI layer's logic without Qt: colours, values, the manual scheduler,
// notifications, and the scripted answers shared by every program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

#include "TestHome.h"
#include "ui/Color.h"
#include "ui/DataSource.h"
#include "ui/Geometry.h"
#include "ui/Notifications.h"
#include "ui/Scheduler.h"
#include "ui/Script.h"

namespace {

// Hue is a fraction of the full turn, so green is 1/3, blue 2/3 and magenta 5/6. Grey and black
// have no hue of their own; the cases pin it, and their saturation, to 0. Thirds and sixths have
// no exact float form, hence the tolerance of 1e-5.
TEST(UiColor, HsbRoundTripsAndBrightnessScaling) {
  struct Case {
    ui::Rgba rgb;
    float hue, sat, bri;
  };
  const Case cases[] = {
      {{1, 0, 0, 1}, 0.0f, 1, 1},       {{0, 1, 0, 1}, 1 / 3.0f, 1, 1}, {{0, 0, 1, 1}, 2 / 3.0f, 1, 1},
      {{0.5f, 0.5f, 0.5f, 1}, 0, 0, 0.5f}, {{1, 0, 1, 1}, 5 / 6.0f, 1, 1}, {{0, 0, 0, 1}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ui::Hsb h = ui::toHsb(c.rgb);
    EXPECT_NEAR(c.hue, h.hue, 1e-5);
    EXPECT_NEAR(c.sat, h.saturation, 1e-5);
    EXPECT_NEAR(c.bri, h.brightness, 1e-5);
    // The way back starts from the computed colour and not from the table, so an error in either
    // direction shows up against the original channels.
    ui::Rgba back = ui::fromHsb(h, 1);
    EXPECT_NEAR(c.rgb.r, back.r, 1e-5);
    EXPECT_NEAR(c.rgb.g, back.g, 1e-5);
    EXPECT_NEAR(c.rgb.b, back.b, 1e-5);
  }
  // Brightness times the factor, capped at 1; alpha kept.
  ui::Rgba grey{0.4f, 0.4f, 0.4f, 0.5f};
  EXPECT_NEAR(0.8f, ui::scaleBrightness(grey, 2).g, 1e-5);
  // 0.4 times 4 would be 1.6, which is held at 1.0, while 0.4 times 2 stays below the cap at 0.8.
  EXPECT_NEAR(1.0f, ui::scaleBrightness(grey, 4).g, 1e-5);
  EXPECT_FLOAT_EQ(0.5f, ui::scaleBrightness(grey, 4).a);
  // The alerts' grey from 16-bit channels.
  ui::Rgba alert = ui::Rgba::fromRgb16(0x6363, 0x6464, 0x6666);
  // 0x6363 is 0x63 times 257, and 65535 is 255 times 257, so each of these 16-bit channels is the
  // same fraction of full scale as its 8-bit value and the round trip has to be exact.
  EXPECT_EQ(0x63, alert.red8());
  EXPECT_EQ(0x64, alert.green8());
  EXPECT_EQ(0x66, alert.blue8());
}

TEST(UiValue, TextAndNumbers) {
  // An empty value reads as empty text here and as 0 from valueInt below.
  EXPECT_EQ("", ui::valueText(ui::Value()));
  EXPECT_EQ("abc", ui::valueText(ui::Value(std::string("abc"))));
  EXPECT_EQ("42", ui::valueText(ui::Value(42LL)));
  EXPECT_EQ("2.5", ui::valueText(ui::Value(2.5)));
  EXPECT_EQ(17, ui::valueInt(ui::Value(std::string("17"))));
  EXPECT_EQ(0, ui::valueInt(ui::Value()));
  ui::RectTLBR r{198, 151, 218, 211};
  // The four numbers are top, left, bottom and right: the width is 211 - 151 = 60 and the height
  // 218 - 198 = 20.
  EXPECT_EQ(60, r.width());
  EXPECT_EQ(20, r.height());
}

// Each task logs the time it sees while it runs, so the expected strings check the order of the
// calls and the clock at each one.
TEST(UiScheduler, ManualTimeRunsDueTasksInOrder) {
  ui::ManualScheduler s;
  std::vector<std::string> log;
  s.after(30, [&] { log.push_back("a@" + std::to_string(s.now())); });
  s.after(10, [&] { log.push_back("b@" + std::to_string(s.now())); });
  ui::Scheduler::Id tick = s.every(20, [&] { log.push_back("t@" + std::to_string(s.now())); });
  ui::Scheduler::Id never = s.after(15, [&] { log.push_back("never"); });
  // Due at 15, this task falls inside the second advance below, so only the cancel keeps it out of
  // the log.
  s.cancel(never);
  s.advance(5);
  EXPECT_TRUE(log.empty());
  s.advance(45);  // now 50
  // One advance from 5 to 50 stops at each due time: tasks see 10, 20, 30 and 40, not 50. The
  // order follows the due times and not the order of the calls that scheduled them. The repeating
  // task is next due at 60.
  EXPECT_EQ((std::vector<std::string>{"b@10", "t@20", "a@30", "t@40"}), log);
  // A task that cancels the repeating one and schedules another.
  log.clear();
  // Due at once, at 50, this runs before the tick at 60 and cancels it. The task it adds is due at
  // 55, inside the advance already under way, and must still run in that same advance.
  s.after(0, [&] {
    s.cancel(tick);
    s.after(5, [&] { log.push_back("late@" + std::to_string(s.now())); });
  });
  s.advance(100);
  EXPECT_EQ((std::vector<std::string>{"late@55"}), log);
  // Nothing is left once the repeating task is cancelled and the single ones have run; a forgotten
  // tick would still count here.
  EXPECT_EQ(0u, s.pending());
}

TEST(UiNotifications, ObserversByNameAndSender) {
  ui::Notifications n;
  int sender = 0, other = 0;
  std::vector<std::string> seen;
  // A null sender observes the name from any sender; the second observer is bound to the address
  // of one sender.
  n.observe("RemoveQueuedItems", nullptr, [&](const void*, const ui::UserInfo&) { seen.push_back("any"); });
  ui::Notifications::Token only =
      n.observe("RemoveQueuedItems", &sender, [&](const void*, const ui::UserInfo& i) {
        seen.push_back("sender:" + (i.count("k") ? i.at("k") : std::string()));
      });
  n.post("RemoveQueuedItems", &sender, {{"k", "v"}});
  n.post("RemoveQueuedItems", &other);
  n.post("Other", &sender);
  // The first post reaches both observers in the order they registered, the second only the one
  // without a sender, and the post under another name reaches neither.
  EXPECT_EQ((std::vector<std::string>{"any", "sender:v", "any"}), seen);
  // The token takes away one observer alone; the other, registered under the same name, must still
  // be told.
  n.remove(only);
  seen.clear();
  n.post("RemoveQueuedItems", &sender);
  EXPECT_EQ((std::vector<std::string>{"any"}), seen);
}

TEST(UiScript, LinesStepsAndButtons) {
  struct Case {
    const char* line;
    bool ok;
    const char* program;
    const char* key;
    const char* text;
    const char* steps;
  };
  // A line needs a program, a key and steps, parted by "|". Blanks around the parts are dropped,
  // and "~" splits the key from a piece of the window's text.
  const Case cases[] = {
      {"host | * | press=index:1", true, "host", "*", "", "press=index:1"},
      {" Quevane | Title ~ part of it | press=OK; snapshot=x ", true, "Quevane", "Title", "part of it",
       "press=OK; snapshot=x"},
      {"# comment", false, "", "", "", ""},
      {"host | key", false, "", "", "", ""},
      {" | key | steps", false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ui::ScriptLine l;
    ASSERT_EQ(c.ok, ui::ScriptLine::parse(c.line, &l));
    if (!c.ok) continue;
    EXPECT_EQ(c.program, l.program);
    EXPECT_EQ(c.key, l.key);
    EXPECT_EQ(c.text, l.text);
    EXPECT_EQ(c.steps, l.steps);
  }
  // The blank before the second ";" is dropped, so the argument is the number 2, while the blank
  // inside "a b" is kept.
  std::vector<ui::Step> steps = ui::parseSteps("check=1; press=id:2 ;snapshot=a b");
  ASSERT_EQ(3u, steps.size());
  EXPECT_EQ("check", steps[0].name);
  EXPECT_EQ("1", steps[0].arg);
  // The press is found among the other steps wherever it stands; "id:" and "index:" give different
  // kinds of press.
  ui::Press press = ui::pressOf(steps);
  EXPECT_EQ(ui::Press::Id, press.kind);
  EXPECT_EQ(2, press.number);
  EXPECT_EQ("a b", steps[2].arg);

  const std::vector<std::string> buttons = {"OK", "Cancel"};
  // An index counts from 0: with two buttons, 1 is Cancel and 2 is past the end. A label that
  // matches no button and steps without a press give -1 as well.
  EXPECT_EQ(1, ui::buttonFor("press=index:1", buttons));
  EXPECT_EQ(-1, ui::buttonFor("press=index:2", buttons));
  EXPECT_EQ(1, ui::buttonFor("snapshot=x; press=Cancel", buttons));
  EXPECT_EQ(-1, ui::buttonFor("press=Retry", buttons));
  EXPECT_EQ(-1, ui::buttonFor("check=1", buttons));
  // Record fields are parted by tabs and records by newlines, so a raw tab or newline in a field
  // would break the layout.
  EXPECT_EQ("a\\tb\\n\\x01", ui::printable("a\tb\n\x01"));

  // A step's list argument: empty items left out.
  EXPECT_EQ((std::vector<std::string>{"/a", "/b c"}), ui::splitList("/a,/b c"));
  EXPECT_EQ((std::vector<std::string>{"/a", "/b"}), ui::splitList(",/a,,/b,"));
  EXPECT_TRUE(ui::splitList("").empty());
}

// The one rule every program's unanswered alert follows: Cancel, else No,
// else the default button; never a button by its position.
TEST(UiScript, AnUnansweredAlertTakesCancelElseNoElseTheDefault) {
  // The dismiss value is an index into the buttons, or -1 when there are none to take.
  struct Case {
    std::vector<std::string> buttons;
    int defaultIndex;
    int dismiss;
  } cases[] = {
      {{"No", "Yes"}, 0, 0},          // "Permanently delete ALL ...?" and the reset question
      {{"Yes", "No"}, 0, 1},          // delete, stop, low cache limit
      {{"Yes", "No", "Cancel"}, 0, 2},  // Cancel before No
      {{"OK", "Cancel"}, 0, 1},
      {{"Ok"}, 0, 0},
      {{"Keep", "Delete"}, 0, 0},     // no Cancel or No: the default, not the last
      {{"Delete", "Keep"}, 1, 1},
      {{"Keep", "Delete"}, 7, 0},     // a default out of range: the first
      {{}, 0, -1},
  };
  for (const Case& c : cases) {
    std::string names;
    for (const std::string& b : c.buttons) names += b + " ";
    EXPECT_EQ(c.dismiss, ui::alertDismissButton(c.buttons, c.defaultIndex)) << names << c.defaultIndex;
  }
}

// The calls build on each other: each successful take uses up a line, so moving or adding one
// changes what the later ones find.
TEST(UiScript, LinesAreTakenOnceByKeyTextAndProgram) {
  std::string dir = testhome::makeTempDir("ui");
  ui::ScriptAnswers a(dir + "/script.txt", dir + "/record.txt", 0);
  std::string error;
  ASSERT_TRUE(a.append("host | * | press=index:0", &error)) << error;
  ASSERT_TRUE(a.append("host | Ambrel Pro Warning ~ templates | check=1; press=OK", &error));
  ASSERT_TRUE(a.append("Quevane | * | press=index:1", &error));
  std::string steps;
  // A window that takes only lines naming it leaves "*" lines alone.
  EXPECT_FALSE(a.take("host", "Ambrel Pro Fast Render", "", &steps, false));
  // The first "*" line wins by its place in the script, although the next line names this window.
  // The program name matches whatever its case.
  EXPECT_TRUE(a.take("HOST", "Ambrel Pro Warning", "If ... templates are changed", &steps));
  EXPECT_EQ("press=index:0", steps);  // the first matching line
  // The same call now gets the second line, because the first is used up and the text contains
  // "templates".
  EXPECT_TRUE(a.take("host", "Ambrel Pro Warning", "If ... templates are changed", &steps));
  EXPECT_EQ("check=1; press=OK", steps);
  // Both host lines are gone; the one still left is for another program.
  EXPECT_FALSE(a.take("host", "Ambrel Pro Warning", "", &steps));
  // Two processes never take the same line.
  ASSERT_TRUE(a.append("host | * | press=index:2", &error));
  // The child works on its own copy of the answers object, so the parent can learn that the line
  // is taken only through something kept outside memory.
  pid_t child = fork();
  if (child == 0) {
    std::string s;
    // _exit leaves without the exit handlers and buffered output inherited from the test process,
    // which would otherwise run or be written twice.
    _exit(a.take("host", "x", "", &s) ? 0 : 1);
  }
  int status = 0;
  // Waiting here fixes the order: the child has taken the line before the parent tries for it.
  waitpid(child, &status, 0);
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_FALSE(a.take("host", "x", "", &steps));
  // The line for the other program has survived all the takes made for the host.
  EXPECT_TRUE(a.take("quevane", "x", "", &steps));
  a.record("host", "dialog", "Key", "line1\nline2", "OK");
  EXPECT_EQ("host\tdialog\tKey\tline1\\nline2\tOK\n", testhome::readFile(dir + "/record.txt"));
}

}  // namespace
