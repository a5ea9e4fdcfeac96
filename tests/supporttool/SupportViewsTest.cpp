// The support tool's window and dark views off-screen: the band of pane
// buttons and its highlight, the rounded button faces, the window's place
// and the pane switch that keeps the bottom-left corner.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <QMenuBar>
#include <QToolButton>

#include "SupportDarkViews.h"
#include "SupportToolWindow.h"
#include "ui/App.h"
#include "ui/MenuBar.h"

using namespace supportui;

namespace {

int greyAt(const QImage& img, int x, int y) { return qRed(img.pixel(x, y)); }

void offscreen() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("AMBREL_UI_NO_ANIMATION", "1", 1);
  setenv("AMBREL_UI_SCREEN", "1280x800+24", 1);
}

}  // namespace

TEST(SupportViews, ToolbarBandSelectionAndButtonPlaces) {
  offscreen();
  ui::App app("supporttool", "AmbrelSupportTool", false);
  NSDarkToolBar bar;
  bar.resize(400, 65);
  std::vector<QToolButton*> buttons;
  for (const char* t : {"One", "Two", "Three"}) {
    auto* b = new QToolButton();
    b->setText(t);
    b->setGeometry(10, 0, 90, 50);
    bar.addButton(b);
    buttons.push_back(b);
  }
  EXPECT_EQ(buttons[0]->x(), 10);
  EXPECT_EQ(buttons[1]->x(), buttons[0]->x() + buttons[0]->width() + 9);
  EXPECT_EQ(buttons[2]->x(), buttons[1]->x() + buttons[1]->width() + 9);

  // Out-of-range indexes leave the highlight where it was.
  for (int bad : {-1, 3}) {
    bar.setSelectedIdx(1);
    bar.setSelectedIdx(bad);
    EXPECT_EQ(bar.selectedIdx(), 1);
  }
  bar.setSelectedIdxByButton(buttons[2]);
  EXPECT_EQ(bar.selectedIdx(), 2);
  QToolButton stranger;
  bar.setSelectedIdxByButton(&stranger);
  EXPECT_EQ(bar.selectedIdx(), 2);

  for (QToolButton* b : buttons) b->hide();  // the band alone
  const QImage img = bar.grab().toImage();
  const int hx = buttons[2]->x() + 2;
  EXPECT_NEAR(greyAt(img, buttons[0]->x() + 2, 20), 69, 1);  // band white 0.27
  EXPECT_NEAR(greyAt(img, hx, 20), 89, 1);                    // highlight white 0.35
  EXPECT_NEAR(greyAt(img, buttons[2]->x() - 5, 20), 102, 1);  // its left edge white 0.4
  EXPECT_NEAR(greyAt(img, 5, 63), 89, 1);                     // bottom lines: 0.35 ...
  EXPECT_NEAR(greyAt(img, 5, 62), 48, 1);                     // ... and 0.19 above it
}

TEST(SupportViews, DarkButtonFaces) {
  offscreen();
  ui::App app("supporttool", "AmbrelSupportTool", false);
  const QImage normal = DarkButton::imageOfButtonWithSize(QSize(100, 30), false);
  const QImage pressed = DarkButton::imageOfButtonWithSize(QSize(100, 30), true);
  EXPECT_GT(greyAt(normal, 50, 3), greyAt(normal, 50, 26));  // lighter at the top
  EXPECT_NEAR(greyAt(pressed, 50, 3), 115, 1);               // flat white 0.45
  EXPECT_NEAR(greyAt(pressed, 50, 26), 115, 1);
}

TEST(SupportViews, WindowPlaceAndPaneSwitchKeepTheBottomLeftCorner) {
  offscreen();
  ui::App app("supporttool", "AmbrelSupportTool", false);
  AmbrelSupportPrefsWindow w;
  EXPECT_EQ(w.window()->windowTitle().toStdString(), "Halcyra Software: AmbrelSupportTool");
  w.showWindow();
  EXPECT_EQ(w.toolbarIdentifiers(),
            (std::vector<std::string>{"Information", "3D Renderers", "Maintenance", "Support"}));
  EXPECT_EQ(w.window()->toolbar()->selectedIdx(), 0);
  CocoaRect first = w.cocoaFrame();
  EXPECT_EQ(first.x, 150);
  for (const char* pane : {"Maintenance", "Support", "3D Renderers", "Information"}) {
    w.displayViewForIdentifier(pane, true);
    CocoaRect f = w.cocoaFrame();
    EXPECT_EQ(f.x, first.x) << pane;
    EXPECT_EQ(f.y, first.y) << pane;
    QWidget* view = w.window()->contentSubview()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).at(0);
    EXPECT_EQ(f.w, view->width()) << pane;
    EXPECT_EQ(f.h, view->height() + 65 + 20) << pane;
  }
  w.displayViewForIdentifier("No such pane", false);
  EXPECT_EQ(w.cocoaFrame().h, first.h);
}

// The menu bar's items show their panes as the band's buttons do: the
// band's highlight follows, the bottom-left corner stays, and the window
// keeps the pane's size with the menu bar above the band.
TEST(SupportViews, MenuBarItemsShowTheirPanes) {
  offscreen();
  ui::App app("supporttool", "AmbrelSupportTool", false);
  AmbrelSupportPrefsWindow w;
  w.showWindow();
  const CocoaRect first = w.cocoaFrame();
  QMenuBar* bar = w.window()->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->geometry().top(), 0);
  EXPECT_EQ(w.window()->toolbar()->y(), bar->height());
  struct Case {
    const char* item;
    int index;
  } cases[] = {{"View/Maintenance", 2}, {"View/Support", 3}, {"View/Information", 0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(ui::pickMenuItem(bar, c.item)) << c.item;
    EXPECT_EQ(w.window()->toolbar()->selectedIdx(), c.index) << c.item;
    QWidget* view = w.window()->contentSubview()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).at(0);
    const CocoaRect f = w.cocoaFrame();
    EXPECT_EQ(f.x, first.x) << c.item;
    EXPECT_EQ(f.y, first.y) << c.item;
    EXPECT_EQ(f.h, view->height() + 65 + 20) << c.item;
    EXPECT_EQ(w.window()->height(), view->height() + 65 + bar->height()) << c.item;
  }
  EXPECT_FALSE(ui::pickMenuItem(bar, "View/No such pane"));
}
