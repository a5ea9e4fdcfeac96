// Quevane's program: the application object, then the start-up of the link
// to the plug-in, then the window and its event loop.

#include "QuevaneMain.h"
#include "QuevaneStartup.h"
#include "QuevaneWindow.h"
#include "ui/App.h"
#include "ui/Script.h"
#include "VexoProgramUsage.h"

namespace {

class QtProgram : public QuevaneProgram {
 public:
  explicit QtProgram(ui::App* app) : m_app(app) {}

  void showStartAlert(const QuevaneAlert& alert) override {
    // No window exists yet: a window of its own runs the alert.
    QuevaneWindow none(nullptr);
    none.runAlert(alert);
  }

  int runApplication(VexoIfMac* vexoIf) override {
    QuevaneWindow window(vexoIf);
    window.awake(QuevaneWakeUpFilePath());
    return m_app->exec();
  }

 private:
  ui::App* m_app;
};

}  // namespace

int main(int argc, char** argv) {
  const int answered = vexoAnswerUsage(argc, argv, "Quevane", kQuevaneUsage, {"-devLogging"});
  if (answered >= 0) return answered;
  // Qt sees the program's path only; Quevane reads its own arguments.
  ui::App app(argc > 0 ? argv[0] : "Quevane", "Quevane", false);
  QtProgram program(&app);
  return QuevaneMain(argc, argv, &program);
}
