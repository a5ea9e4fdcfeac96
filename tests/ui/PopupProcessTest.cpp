// The render progress window over a real comphost: the host's palettes and
// menu bar are hidden while it shows and restored after; a scripted Stop
// click reaches the listener once, off the main thread; a second click on
// the inactive button does nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include "TestHome.h"
#include "TestProcess.h"

namespace {

bool hasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(RenderPopupInHost, HidesTheHostAndTellsTheListenerOnce) {
  std::string plugins = testhome::makeTempDir("plugins");
  std::string out = testhome::makeTempDir("out");
  ASSERT_EQ(0, symlink(POPUP_PLUGIN_PATH, (plugins + "/popupplugin.so").c_str()));
  const std::string record = out + "/record.txt";
  const std::map<std::string, std::string> env = {
      {"QT_QPA_PLATFORM", "offscreen"},
      {"AMBREL_UI_RECORD", record},
      {"AMBREL_UI_SNAPSHOTS", out + "/snapshots"},
      {"AMBREL_UI_SCRIPT", ""},
      {"AMBREL_UI_SCREEN", "1280x800+24"},
      {"XDG_CONFIG_HOME", testhome::makeTempDir("config")}};
  const std::string script =
      "windows\n"
      "menu Popup Show\n"
      "windows\n"
      "ui host | Ambrel Pro Fast Render | snapshot=host-render-progress-window; press=Stop\n"
      "wait-menu Popup Told enabled 60\n"
      "ui host | Ambrel Pro Fast Render | press=Stop\n"
      "wait-menu Popup Clicked enabled 60\n"
      "answer 0\n"  // the report alert
      "menu Popup Hide\n"
      "windows\n"
      "quit\n";
  testhome::ProcessResult r = testhome::runProcess({COMPHOST_PATH, "--plugins", plugins}, env, script, 120);
  ASSERT_FALSE(r.timedOut) << r.out << r.err;
  EXPECT_EQ(0, r.status) << r.out << r.err;
  const std::string all = "project=visible Tools=visible Info=visible menu-bar=visible";
  EXPECT_TRUE(hasLine(r.out, "windows => ok: " + all)) << r.out;
  EXPECT_TRUE(hasLine(r.out, "windows => ok: project=visible Tools=hidden Info=hidden menu-bar=hidden "
                             "[Ambrel Pro Fast Render]=visible"))
      << r.out;
  EXPECT_TRUE(hasLine(r.out, "wait-menu Popup Told enabled 60 => ok")) << r.out;
  EXPECT_TRUE(hasLine(r.out, "wait-menu Popup Clicked enabled 60 => ok")) << r.out;
  EXPECT_TRUE(hasLine(r.out, "report: listener told 1 time(s), on the main thread: no")) << r.out;
  // Restored: the last "windows" shows everything again.
  EXPECT_EQ(2u, [&] {
    size_t n = 0;
    for (size_t at = r.out.find("windows => ok: " + all + "\n"); at != std::string::npos;
         at = r.out.find("windows => ok: " + all + "\n", at + 1))
      ++n;
    return n;
  }());
  std::string rec = testhome::readFile(record);
  EXPECT_NE(std::string::npos, rec.find("host\tclick\tAmbrel Pro Fast Render\tStop\tpressed\n")) << rec;
  EXPECT_NE(std::string::npos, rec.find("host\tclick\tAmbrel Pro Fast Render\tStop\tinactive\n")) << rec;
  EXPECT_EQ(std::string::npos, rec.find("unanswered")) << rec;
}

}  // namespace
