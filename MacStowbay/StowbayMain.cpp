// Stowbay's program: reads its own arguments, sets up logging, then runs
// the window on the UI layer's application object.
#include <stdlib.h>
#include <string.h>

#include <QDateTime>
#include <QLocale>
#include <QTimer>

#include "CacheDataSource.h"
#include "FrameCacheEntry.h"
#include "StowbayDateFormatter.h"
#include "StowbayStartup.h"
#include "StowbayWindow.h"
#include "ui/App.h"
#include "ui/ScriptedModal.h"
#include "VexoProgramUsage.h"

namespace {

// Short date and time in the user's locale.
class LocaleDateFormatter : public StowbayDateFormatter {
 public:
  std::string shortDateAndTime(int64_t seconds) const override {
    const QDateTime t = QDateTime::fromSecsSinceEpoch(seconds);
    return QLocale().toString(t, QLocale::ShortFormat).toUtf8().toStdString();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int answered = vexoAnswerUsage(argc, argv, "Stowbay", kStowbayUsage, {"-lastModified", "-devLogging"});
  if (answered >= 0) return answered;
  const StowbayCommandLine commandLine = parseStowbayCommandLine(argc, argv);
  startStowbaySession(commandLine);

  ui::App app(argc > 0 ? argv[0] : "Stowbay", "Stowbay", false);
  LocaleDateFormatter dates;
  FrameCacheEntry::setDateFormatter(&dates);

  int code = 0;
  {
    CacheDataSource source;
    StowbayWindow window(source);
    window.start();
    const char* control = getenv("AMBREL_UI_CONTROL");
    if (control && !strcmp(control, "1")) window.openControlChannel();
    // Launching finishes once the event loop runs.
    QTimer::singleShot(0, window.panel(), [&window] {
      window.controller().applicationDidFinishLaunching();
      ui::scripted::autoSnapshot(window.panel(), StowbayWindow::kTitle, "launched");
    });
    code = app.exec();
  }
  FrameCacheEntry::setDateFormatter(nullptr);
  return code;
}
