// The render progress window over a Qt host in the same process: the host's
// palettes and menu bar go while it shows and come back after; the project
// window stays; collapse and expand; Stop reaches the listener once, on its
// own thread, and only when the job polls.
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "DialogTestSupport.h"
#include "VexoRenderPopup.h"
#include "ui/IdDialog.h"

namespace {

class Listener : public VexoRenderPopupListener {
 public:
  void VexoRenderPopup_Stop() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    thread = std::this_thread::get_id();
    changed.notify_all();
  }
  bool waitForCalls(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls >= n; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  std::thread::id thread;
};

class RenderPopup : public dialogtest::OffscreenDialogs {
 protected:
  void SetUp() override {
    OffscreenDialogs::SetUp();
    project = new QMainWindow;
    project->setProperty("ambrelHostWindow", "document");
    project->setProperty("ambrelZoomable", true);
    project->menuBar()->addMenu("File");
    project->menuBar()->setProperty("ambrelHostMenuBar", true);
    project->show();
    for (QWidget*& p : palettes) {
      p = new QWidget(nullptr, Qt::Tool);
      p->setProperty("ambrelHostWindow", "palette");
      p->show();
    }
    // A document window without a zoom box is hidden too.
    plainDocument = new QWidget;
    plainDocument->setProperty("ambrelHostWindow", "document");
    plainDocument->show();
  }
  void TearDown() override {
    delete plainDocument;
    for (QWidget* p : palettes) delete p;
    delete project;
    OffscreenDialogs::TearDown();
  }
  // project, palettes, plain document, menu bar
  std::string hostState() const {
    std::string s = project->isVisible() ? "P" : "p";
    for (QWidget* p : palettes) s += p->isVisible() ? "T" : "t";
    s += plainDocument->isVisible() ? "D" : "d";
    s += project->menuBar()->isVisible() ? "M" : "m";
    return s;
  }
  QPushButton* stopButton() const {
    ui::IdDialog* w = VexoRenderPopup::window();
    return w ? w->widget()->findChild<QPushButton*>() : nullptr;
  }

  QMainWindow* project = nullptr;
  QWidget* palettes[2] = {nullptr, nullptr};
  QWidget* plainDocument = nullptr;
};

TEST_F(RenderPopup, ShowsOverTheHostAndPutsItBackWhenHidden) {
  ASSERT_EQ("PTTDM", hostState());
  Listener listener;
  auto* popup = new VexoRenderPopup(&listener);
  EXPECT_EQ(nullptr, VexoRenderPopup::window());
  popup->show();
  ui::IdDialog* w = VexoRenderPopup::window();
  ASSERT_NE(nullptr, w);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ("Ambrel Pro Fast Render", w->widget()->windowTitle().toStdString());
  EXPECT_EQ(QRect(640 - 165, 400 - 114, 331, 228), w->widget()->geometry());
  ASSERT_NE(nullptr, stopButton());
  EXPECT_EQ("Stop", stopButton()->text().toStdString());
  EXPECT_EQ(QRect(236, 128, 60, 20), stopButton()->geometry());
  bool textFound = false;
  for (QLabel* l : w->widget()->findChildren<QLabel*>()) {
    if (l->text() == "Rendering using Ambrel Pro") {
      textFound = true;
      EXPECT_EQ(QRect(40, 128, 186, 20), l->geometry());
    }
  }
  EXPECT_TRUE(textFound);
  ui::test::snapshot(w->widget(), "plugin-render-progress-window");
  // Palettes, the document without zoom box and the menu bar are gone.
  EXPECT_EQ("Pttdm", hostState());

  // Collapsing hides the rest; expanding brings it back.
  w->widget()->showMinimized();
  EXPECT_EQ("pttdm", hostState());
  w->widget()->showNormal();
  EXPECT_EQ("Pttdm", hostState());

  popup->hide();
  EXPECT_EQ(nullptr, VexoRenderPopup::window());
  EXPECT_EQ("PTTDM", hostState());
  delete popup;
  EXPECT_EQ("PTTDM", hostState());
  EXPECT_EQ(0, listener.count());
}

TEST_F(RenderPopup, StopReachesTheListenerOnceOnItsOwnThreadWhenPolled) {
  Listener listener;
  VexoRenderPopup popup(&listener);
  popup.show();
  // Pressed but not polled: nobody is told.
  answer("host | Ambrel Pro Fast Render | press=Stop");
  ui::plugin::pump();
  EXPECT_NE(std::string::npos, recordText().find("host\tclick\tAmbrel Pro Fast Render\tStop\tpressed\n"));
  EXPECT_EQ(0, listener.count());
  ASSERT_TRUE(stopButton()->isEnabled());
  // The first poll tells the listener on a thread of its own and makes the
  // button inactive.
  popup.doMessageLoop();
  EXPECT_FALSE(stopButton()->isEnabled());
  ASSERT_TRUE(listener.waitForCalls(1));
  EXPECT_NE(std::this_thread::get_id(), listener.thread);
  // A second click does nothing.
  answer("host | Ambrel Pro Fast Render | press=Stop");
  ui::plugin::pump();
  EXPECT_NE(std::string::npos, recordText().find("host\tclick\tAmbrel Pro Fast Render\tStop\tinactive\n"));
  popup.abortPressed();  // even a press that got through is not acted upon again
  popup.doMessageLoop();
  popup.doMessageLoop();
  popup.hide();
  EXPECT_EQ(1, listener.count());
}

TEST_F(RenderPopup, StopPressedButNeverPolledAndHideWithoutShow) {
  Listener listener;
  {
    VexoRenderPopup popup(&listener);
    // hide() without show(): nothing saved, nothing shown.
    popup.hide();
    EXPECT_EQ("PTTDM", hostState());
    popup.show();
    popup.abortPressed();
    popup.hide();
  }
  EXPECT_EQ("PTTDM", hostState());
  EXPECT_EQ(0, listener.count());
  // Floating windows leave "*" answers for modal dialogs.
  Listener second;
  VexoRenderPopup popup(&second);
  popup.show();
  answer("host | * | press=index:0");
  ui::plugin::pump();
  popup.doMessageLoop();
  EXPECT_TRUE(stopButton()->isEnabled());
  popup.hide();
  EXPECT_EQ(0, second.count());
}

}  // namespace
