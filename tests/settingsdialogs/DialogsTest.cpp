// The settings dialogs off-screen in a test process, answered by script:
// the cache overflow choice, the composition preview range check, the
// speculative render output name (pop-up, "V" menu, save panel), the proxy
// dialog's image-sequence templates, and the frame's geometry and keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "DialogTestHost.h"
#include "DialogTestSupport.h"
#include "TarkuCacheOverflowDlgCarbon.h"
#include "TarkuCompSettingsDlgCarbon.h"
#include "TarkuSpecProxySettingsDlgCarbon.h"
#include "TarkuSpecRenderSettingsDlgCarbon.h"
#include "ui/IdDialog.h"

namespace {

using dialogtest::compRecord;

class SettingsDialogs : public dialogtest::OffscreenDialogs {
 protected:
  void SetUp() override {
    OffscreenDialogs::SetUp();
    host.projectPath = dir + "/Show.aep";
    TarkuSettingsDialogHost::set(&host);
  }
  void TearDown() override {
    TarkuSettingsDialogHost::set(nullptr);
    OffscreenDialogs::TearDown();
  }
  // The rectangle of the control with that number while the dialog shows,
  // in window content coordinates (top, left, bottom, right).
  template <class Dialog>
  static void geometryWhenShown(Dialog* dialog, int number, ui::RectTLBR* out) {
    QTimer::singleShot(0, [dialog, number, out] {
      ui::IdDialog* w = dialog->getHandle();
      if (!w) return;
      ui::Control* c = w->find(ui::CtlId{kTarkuDialogSignature, number});
      if (!c) return;
      QWidget* widget = c->widget();
      const QPoint p = widget->mapTo(w->widget(), QPoint(0, 0));
      *out = ui::RectTLBR{p.y(), p.x(), p.y() + widget->height(), p.x() + widget->width()};
    });
  }
  dialogtest::FakeDialogHost host;
};

TEST_F(SettingsDialogs, CacheOverflowReportsTheLastChosenOption) {
  struct Case {
    const char* steps;
    int option;
  } cases[] = {
      {"snapshot=settings-cache-overflow; press=Select", 0},
      {"click=id:201; click=id:202; press=Select", 2},
      {"click=id:202; click=id:201; press=Select", 1},
  };
  for (const Case& c : cases) {
    answer(std::string("host | Ambrel Pro - Cache Limits Exceeded | ") + c.steps);
    TarkuCacheOverflowDlgCarbon* d = TarkuCacheOverflowDlgCarbon::instance();
    EXPECT_EQ(d, TarkuCacheOverflowDlgCarbon::instance());
    ui::RectTLBR third;
    geometryWhenShown(d, 202, &third);
    EXPECT_EQ(1, d->displayWindow(nullptr)) << c.steps;
    EXPECT_EQ(c.option, d->getOption()) << c.steps;
    EXPECT_EQ((ui::RectTLBR{145, 20, 165, 460}), third);
    delete d;
  }
  EXPECT_EQ(std::string::npos, recordText().find("unanswered")) << recordText();
}

TEST_F(SettingsDialogs, CacheOverflowIgnoresKeysAndFailsAsTheFirstChoice) {
  // Escape and Return leave the window open: only "Select" ends it.
  answer("host | Ambrel Pro - Cache Limits Exceeded | click=id:202");
  answer("host | Ambrel Pro - Cache Limits Exceeded | press=Select");
  TarkuCacheOverflowDlgCarbon* d = TarkuCacheOverflowDlgCarbon::instance();
  bool stillOpen = false;
  QTimer::singleShot(0, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return;
    for (int key : {int(Qt::Key_Escape), int(Qt::Key_Return)}) {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QApplication::sendEvent(w, &press);
    }
    stillOpen = w->isVisible();
  });
  EXPECT_EQ(1, d->displayWindow(nullptr));
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(AMBREL_CACHEOVERFLOW_LAUNCH_STOWBAY, d->getOption());
  delete d;

  // In a background instance no window can be made: option 0.
  setenv("VEXO_BKGRND_INSTANCE", "0", 1);
  d = TarkuCacheOverflowDlgCarbon::instance();
  EXPECT_EQ(2, d->displayWindow(nullptr));
  EXPECT_EQ(AMBREL_CACHEOVERFLOW_IGNORE_FOR_SESSION, d->getOption());
  delete d;
  unsetenv("VEXO_BKGRND_INSTANCE");
}

TEST_F(SettingsDialogs, CompPreviewRefusesARangeOutsideTheComposition) {
  std::unique_ptr<TarkuProjectSettings> r(compRecord(host.projectPath));
  r->areaToPreview = 0;
  r->customStart = 0;
  r->customEnd = 99;
  r->dispatchDirection = 5;
  // A range past the composition's end: the alert, the window stays open;
  // corrected, it is saved.
  answer(
      "host | Ambrel Pro - Spec Preview Settings | click=id:302; set=id:303:10; set=id:304:150; "
      "snapshot=settings-spec-preview; press=Save");
  answer("host | * ~ the range of the entire comp is [0,99] | press=OK");
  answer("host | Ambrel Pro - Spec Preview Settings | set=id:304:99; press=Save");
  TarkuCompSettingsDlgCarbon* d = TarkuCompSettingsDlgCarbon::instance();
  ui::RectTLBR save, cancel;
  geometryWhenShown(d, 1, &save);
  geometryWhenShown(d, 2, &cancel);
  EXPECT_EQ(1, d->displayWindow(r.get(), false));
  delete d;
  EXPECT_EQ((ui::RectTLBR{290, 427, 310, 495}), save);
  EXPECT_EQ((ui::RectTLBR{290, 347, 310, 415}), cancel);
  EXPECT_NE(std::string::npos,
            recordText().find("host\talert\tYou have entered an invalid custom range.\\nNote: the range of the entire "
                              "comp is [0,99]"))
      << recordText();
  EXPECT_EQ(2, r->areaToPreview);
  EXPECT_EQ(10, r->customStart);
  EXPECT_EQ(99, r->customEnd);
  EXPECT_EQ(0, r->dispatchDirection);  // the second box is off: 0, whatever was stored

  // The greyed fields still take part: a stored range that no longer fits
  // blocks "Start" until it is corrected; Cancel leaves the record alone.
  r->areaToPreview = 1;
  r->customStart = 120;
  r->customEnd = 130;
  answer("host | Ambrel Pro - Spec Preview Settings | press=Start");
  answer("host | * ~ the range of the entire comp is [0,99] | press=OK");
  answer("host | Ambrel Pro - Spec Preview Settings | press=Cancel");
  d = TarkuCompSettingsDlgCarbon::instance();
  EXPECT_EQ(2, d->displayWindow(r.get(), true));
  delete d;
  EXPECT_EQ(1, r->areaToPreview);
  EXPECT_EQ(120, r->customStart);
  EXPECT_EQ(std::string::npos, recordText().find("unanswered")) << recordText();
}

TEST_F(SettingsDialogs, SpecRenderOutputNameFollowsTemplatesPresetsAndTheSavePanel) {
  std::unique_ptr<TarkuProjectSettings> r(compRecord(host.projectPath));
  r->renderRSTemplate = 0;
  r->renderOMTemplate = 0;
  r->renderOutputNameTemplate = 0;
  r->renderOutputPath = dir + "/out/";
  // A sequence template inserts the frame-number field; the menu's third
  // item is the second preset; "[projectName]" is replaced when stored.
  answer(
      "host | Ambrel Pro - Spec Render Settings | popup=0:2; popup=1:2; click=id:808; "
      "snapshot=settings-spec-render; press=Start");
  answer("host | menu ~ Project Name | pick=item:3");
  TarkuSpecRenderSettingsDlgCarbon* d = TarkuSpecRenderSettingsDlgCarbon::instance();
  EXPECT_EQ(1, d->displayWindow(nullptr, r.get(), true));
  EXPECT_EQ("Show_[compName]_[#####].[fileExtension]", r->renderOutputFilename);
  delete d;
  EXPECT_EQ(1, r->renderRSTemplate);
  EXPECT_EQ(1, r->renderOMTemplate);
  EXPECT_TRUE(r->renderIsSequence);
  EXPECT_EQ(dir + "/out/", r->renderOutputPath);

  // A typed name without extension gets one; a movie template removes the
  // frame-number field again; the chosen folder is stored.
  answer("host | Ambrel Pro - Spec Render Settings | popup=1:1; click=link; press=Save");
  answer("host | Output Movie To: | choose=" + dir + "/other/Typed");
  d = TarkuSpecRenderSettingsDlgCarbon::instance();
  EXPECT_EQ(1, d->displayWindow(nullptr, r.get(), false));
  EXPECT_EQ("Typed.mov", d->displayFilename());
  delete d;
  EXPECT_EQ("Typed.[fileExtension]", r->renderOutputFilename);
  EXPECT_EQ(dir + "/other/", r->renderOutputPath);
  EXPECT_FALSE(r->renderIsSequence);

  // Cancel leaves every field as it was.
  answer("host | Ambrel Pro - Spec Render Settings | popup=1:3; click=link; press=Cancel");
  answer("host | Output Movie To: | choose=/elsewhere/Other");
  d = TarkuSpecRenderSettingsDlgCarbon::instance();
  EXPECT_EQ(2, d->displayWindow(nullptr, r.get(), true));
  delete d;
  EXPECT_EQ("Typed.[fileExtension]", r->renderOutputFilename);
  EXPECT_EQ(dir + "/other/", r->renderOutputPath);
  EXPECT_EQ(0, r->renderOMTemplate);
  EXPECT_EQ(std::string::npos, recordText().find("unanswered")) << recordText();
}

TEST_F(SettingsDialogs, SpecRenderSavePanelAnswerThatCannotBeUsedIsReportedAndChangesNothing) {
  std::unique_ptr<TarkuProjectSettings> r(compRecord(host.projectPath));
  r->renderOMTemplate = 0;
  r->renderOutputPath = dir + "/out/";
  r->renderOutputNameTemplate = -1;  // the stored file name stands
  r->renderOutputFilename = "Kept.[fileExtension]";
  const std::string tooLong = "/" + std::string(1100, 'f') + "/Name";
  for (const std::string& chosen : {std::string("NoFolder"), tooLong}) {
    SCOPED_TRACE(chosen.substr(0, 20));
    answer("host | Ambrel Pro - Spec Render Settings | click=link; press=Save");
    answer("host | Output Movie To: | choose=" + chosen);
    TarkuSpecRenderSettingsDlgCarbon* d = TarkuSpecRenderSettingsDlgCarbon::instance();
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, d->displayWindow(nullptr, r.get(), false));
    const std::string said = testing::internal::GetCapturedStderr();
    delete d;
    EXPECT_NE(std::string::npos, said.find("TarkuSpecRenderSettingsDlgCarbon: couldn't create folder dialog [-1]\n"))
        << said;
    EXPECT_EQ(dir + "/out/", r->renderOutputPath);
    EXPECT_EQ("Kept.[fileExtension]", r->renderOutputFilename);
  }
}

TEST_F(SettingsDialogs, ProxyDialogOffersImageSequenceTemplatesOnly) {
  std::unique_ptr<TarkuProjectSettings> r(compRecord(host.projectPath));
  r->proxyOMTemplate = 0;  // a movie template: the first sequence template shows
  r->proxyRSTemplate = 1;
  r->proxyOutputNameTemplate = 0;
  const std::string path = r->proxyOutputPath;
  // The second item of the pop-up is the third template.
  answer("host | Ambrel Pro - Precomp Proxy Settings | snapshot=settings-precomp-proxy; popup=1:2; press=Save");
  TarkuSpecProxySettingsDlgCarbon* d = TarkuSpecProxySettingsDlgCarbon::instance();
  int shownValue = -1;
  QTimer::singleShot(0, [&] {
    ui::IdDialog* w = d->getHandle();
    for (const auto& c : w->controls())
      if (c->kind() == ui::Control::Kind::Popup && c->rect().top == 70) shownValue = c->value();
  });
  EXPECT_EQ(1, d->displayWindow(nullptr, r.get(), false));
  EXPECT_EQ(4, d->convertToMasterOMList(5) + 5);  // past the list: -1
  EXPECT_EQ(2, d->convertToMasterOMList(1));
  delete d;
  EXPECT_EQ(1, shownValue);
  EXPECT_EQ(2, r->proxyOMTemplate);
  EXPECT_EQ(1, r->proxyRSTemplate);
  EXPECT_TRUE(r->proxyIsSequence);
  EXPECT_EQ("[compName]_[#####].[fileExtension]", r->proxyOutputFilename);
  EXPECT_EQ(path, r->proxyOutputPath);
}

TEST_F(SettingsDialogs, ReturnAcceptsAndEscapeCancels) {
  std::unique_ptr<TarkuProjectSettings> r(compRecord(host.projectPath));
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    int result;
  } cases[] = {{Qt::Key_Return, Qt::NoModifier, 1},
               {Qt::Key_Enter, Qt::NoModifier, 1},
               {Qt::Key_Escape, Qt::NoModifier, 2},
               {Qt::Key_Period, Qt::ControlModifier, 2}};
  for (const Case& c : cases) {
    r->renderOMTemplate = 2;
    TarkuSpecRenderSettingsDlgCarbon* d = TarkuSpecRenderSettingsDlgCarbon::instance();
    // As soon as the window shows, before any script line is looked for.
    QTimer::singleShot(0, [c] {
      if (QWidget* w = QApplication::activeModalWidget()) {
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        QApplication::sendEvent(w, &press);
      }
    });
    EXPECT_EQ(c.result, d->displayWindow(nullptr, r.get(), true)) << c.key;
    delete d;
  }
}

}  // namespace
