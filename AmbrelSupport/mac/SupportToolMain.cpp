// AmbrelSupportTool: one window with the Information, 3D Renderers,
// Maintenance and Support panes. The application controller answers the
// Support pane's package requests.
#include <QTimer>

#include "SupportCommandRunner.h"
#include "SupportPackageBuild.h"
#include "SupportToolWindow.h"
#include "VexoProgramUsage.h"
#include "ui/App.h"
#include "ui/Notifications.h"

int main(int argc, char** argv) {
  const int answered = vexoAnswerUsage(argc, argv, "AmbrelSupportTool",
                                       "usage: AmbrelSupportTool\n"
                                       "  opens the support tool's window; it takes no options\n",
                                       {});
  if (answered >= 0) return answered;
  ui::App app(argv[0], "AmbrelSupportTool", false);

  supportui::AmbrelSupportPrefsWindow window;
  SupportPackageController packages(window, SupportPackageSources::standard());
  AmbrelSupportPrefsController& prefs = window.prefs();
  ui::Notifications::shared().observe(kSupportMakePackageNotification, &prefs,
                                      [&packages, &prefs](const void*, const ui::UserInfo&) {
                                        packages.makePackage(prefs);
                                      });
  window.showWindow();

  // Scripted lines for the tool's own windows are taken while the tool is
  // idle (no modal up, no package being built).
  QTimer script;
  QObject::connect(&script, &QTimer::timeout, [&window] {
    if (!window.busy()) supportui::pollWindows(window.scriptableWindows());
  });
  script.start(50);

  return app.exec();
}
