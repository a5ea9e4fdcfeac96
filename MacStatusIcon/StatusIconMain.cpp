// AmbrelStatusIcon: started by the plug-in with the pipes in its
// environment and 18 start-up fields; puts its item into the status area
// and mirrors the plug-in's state until the plug-in goes away.
#include <string>

#include "AmbrelStatusIcon.h"
#include "StatusIconIPC.h"
#include "StatusIconViews.h"
#include "Vexo_Logging.h"
#include "ui/App.h"

int main(int argc, char** argv) {
  initializeAndDetermineVexoLogging("AmbrelPro-StatusIcon.log", nullptr);
  setLoggingEnabled(true);

  ui::App app(argc > 0 ? argv[0] : "AmbrelStatusIcon", "AmbrelStatusIcon", false);
  // Threads are native here: the pipe reader may always hand work over.
  vexo_log("NOW MULTI-THREADED");
  vexo_log("awakeFromNib");

  UiMainThread mainThread;
  QtStatusIconView view;
  AmbrelStatusIcon controller(&view, &mainThread);

  // The pipe link. A line that arrives now waits for the event loop: the
  // interpreter hands every change to this thread, so no line is acted on
  // before the start-up below has ended.
  IconRunner runner(&controller);
  vexo_log("Started IPC thread");
  view.connect(&controller, [&runner](const std::string& line) { runner.puts(line.c_str()); });

  view.loadImages();
  view.showStartPicture();

  controller.parseCommandLineArgs(argc, argv);
  for (int i = 1; i < argc; ++i) vexo_log("start-up field %d: %s", i, argv[i]);
  setLoggingEnabled(controller.isLoggingEnabled());
  setDevLoggingEnabled(controller.isDevLoggingEnabled());
  vexo_log("AmbrelStatusIcon application started");
  controller.applyStartupMenus();

  return app.exec();
}
