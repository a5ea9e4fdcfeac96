// AmbrelStatusIcon: started by the plug-in with the pipes in its
// environment and 18 start-up fields; puts its item into the status area
// and mirrors the plug-in's state until the plug-in goes away.
#include <string>

#include "AmbrelStatusIcon.h"
#include "StatusIconIPC.h"
#include "StatusIconViews.h"
#include "VexoProgramUsage.h"
#include "Vexo_Logging.h"
#include "ui/App.h"

namespace {

const char kUsage[] =
    "usage: AmbrelStatusIcon MAJOR MINOR MICRO BUILD [ENABLED PREVIEW PROXY HOST PORT HISTORY\n"
    "                        PLAYHEAD STATUS LEVEL RENDER LOGGING DEVLOGGING POPUPS RELEASE7]\n"
    "  AmbrelStatusIcon is the plug-in's status item: the plug-in starts it with its pipes\n"
    "  in the environment and these 18 fields: the version (4 numbers), the plug-in enabled\n"
    "  (0|1), the preview mode (0-2), the HTTP proxy (0|1, host, port), the event-history\n"
    "  address, move playhead, render-status updates (0|1), the performance level (1 reduced),\n"
    "  the render mode (0-2), logging, developer logging, pop-ups and host release 7 (0|1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Only the first field is looked at: later ones are free text.
  const int answered = vexoAnswerUsage(argc, argv, "AmbrelStatusIcon", kUsage, {}, 1);
  if (answered >= 0) return answered;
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
