// The desktop services and the notice controls of the layer, off-screen:
// addresses are opened only for http, https and file (noted, not opened,
// in test runs; sibling programs: DesktopProcessTest.cpp), the link text
// view keeps its links and hands a click to the opener, the floating panel
// converts bottom-up frames, and the panel controls refuse, step and wipe.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QUrl>
#include <memory>
#include <string>

#include "TestHome.h"
#include "ui/Desktop.h"
#include "ui/FloatingPanel.h"
#include "ui/PanelControls.h"

namespace {

// Runs the desktop services and panel controls against an off-screen Qt application that all tests
// of the suite share. Each test gets a new log file, named through an environment variable, in
// which the opener notes addresses instead of opening them; reading that file back shows what got
// through. A second variable fixes the screen at 1280 x 800 with a 24-point panel, so that window
// positions can be checked as exact numbers.
class UiDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Has to be set before the application is made, since Qt picks its platform plug-in then.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps referring to argc and argv, so they must outlive this function.
    static int argc = 1;
    static char name[] = "uitest";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app;
    app = nullptr;
  }
  void SetUp() override {
    log = testhome::makeTempDir("desktop") + "/desktop.txt";
    setenv("AMBREL_UI_DESKTOP_LOG", log.c_str(), 1);
    setenv("AMBREL_UI_SCREEN", "1280x800+24", 1);
  }
  void TearDown() override {
    unsetenv("AMBREL_UI_DESKTOP_LOG");
    unsetenv("AMBREL_UI_SCREEN");
  }
  static QApplication* app;
  std::string log;
};
QApplication* UiDesktop::app = nullptr;

TEST_F(UiDesktop, OnlyHttpHttpsAndFileAddressesReachTheOpener) {
  EXPECT_TRUE(ui::desktop::openUrl("http://www.halcyra.com/kb?a=1&b=2"));
  EXPECT_TRUE(ui::desktop::openUrl("file:///tmp/AmbrelEventHistory.html"));
  EXPECT_FALSE(ui::desktop::openUrl("\"; touch /tmp/x; \""));
  EXPECT_FALSE(ui::desktop::openUrl("javascript:alert(1)"));
  // The whole file is compared, so this also shows that the refused addresses left no line.
  EXPECT_EQ("open-url\thttp://www.halcyra.com/kb?a=1&b=2\nopen-url\tfile:///tmp/AmbrelEventHistory.html\n",
            testhome::readFile(log));
}

TEST_F(UiDesktop, TheLinkTextViewKeepsItsLinkAndAClickGoesToTheOpener) {
  ui::LinkTextView view(nullptr);
  view.setPlainMessage("Rendering failed.\n");
  view.appendLink("Click here for more info.", "https://www.halcyra.com/kb/12", ui::Rgba{0.8f, 0.8f, 1.0f, 1.0f});
  EXPECT_EQ("https://www.halcyra.com/kb/12", view.lastLink());
  EXPECT_EQ("Rendering failed.\nClick here for more info.", view.toPlainText().toStdString());
  // Emits the view's signal in place of a real click. The second address is refused on this path
  // as well and adds nothing to the log.
  emit view.anchorClicked(QUrl("https://www.halcyra.com/kb/12"));
  emit view.anchorClicked(QUrl("javascript:alert(1)"));
  EXPECT_EQ("open-url\thttps://www.halcyra.com/kb/12\n", testhome::readFile(log));
}

TEST_F(UiDesktop, FloatingPanelsPlaceBottomUpFramesBelowThePanel) {
  double w = 0, h = 0, top = 0;
  ASSERT_TRUE(ui::mainScreenFrame(&w, &h, &top));
  EXPECT_EQ(1280, w);
  EXPECT_EQ(800, h);
  EXPECT_EQ(24, top);
  ui::FloatingPanel panel;
  // The frame counts from the bottom: its top edge is at 667 + 99 = 766, which is 800 - 766 = 34
  // from the top.
  panel.setBottomUpFrame(ui::Rect{1070, 667, 200, 99}, false);
  EXPECT_EQ(QRect(1070, 34, 200, 99), panel.geometry()) << "10 points below the 24-point panel";
  panel.orderFront();
  EXPECT_TRUE(panel.isVisible());
  // Showing the panel must not take the focus from the active window.
  EXPECT_FALSE(panel.isActiveWindow());
  panel.setOpacity(0.5);
  EXPECT_NEAR(0.5, panel.opacity(), 0.01);
  panel.orderOut();
  EXPECT_FALSE(panel.isVisible());
}

TEST_F(UiDesktop, PanelControlsRefuseStepAndWipe) {
  ui::NumberField field(nullptr);
  std::string refused;
  field.onRefusedText = [&](const std::string& t) { refused = t; };
  field.setText("12x");
  // Text that is no number goes to the callback, and the value stays as it was.
  EXPECT_FALSE(field.endEditing());
  EXPECT_EQ("12x", refused);
  EXPECT_EQ(0, field.value());
  field.setValue(1536);
  EXPECT_TRUE(field.endEditing());
  EXPECT_EQ(1536, field.value());

  ui::Stepper stepper(nullptr);
  int total = 0;
  stepper.onStep = [&](int s) { total += s; };
  stepper.stepUp();
  stepper.stepUp();
  stepper.stepDown();
  // Steps arrive as +1 and -1: 1 + 1 - 1 = 1.
  EXPECT_EQ(1, total);

  ui::SecureField secret(nullptr);
  secret.setText("hunter2");
  EXPECT_EQ(QLineEdit::Password, secret.echoMode());
  // Taking the text also empties the field, so it can be fetched only once.
  EXPECT_EQ("hunter2", secret.takeText());
  EXPECT_TRUE(secret.text().isEmpty());
}

}  // namespace
