// Adaptsmith's windows on the UI layer: the main window with its three
// phase texts and the install button, the ScreamerNet window run as a
// modal session, the alerts and the open panel.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AppController.h"

namespace ui {
class IdDialog;
}

class AdaptsmithWindows : public AdaptsmithView {
 public:
  AdaptsmithWindows();
  ~AdaptsmithWindows() override;

  void setController(AppController* controller) { m_controller = controller; }
  // Runs the main window until the application ends; the status to exit with.
  int run();

  void centreMainWindow() override;
  bool runScreamerPanel() override;
  void stopScreamerPanel() override;
  int alert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
            int defaultIndex) override;
  bool chooseFile(const std::string& title, const std::string& startFolder, std::string* path) override;
  void terminate(int code) override;

 private:
  void centre(ui::IdDialog* window, int width, int height);

  AppController* m_controller = nullptr;
  std::unique_ptr<ui::IdDialog> m_main;
  std::unique_ptr<ui::IdDialog> m_screamer;
  bool m_screamerRunning = false;
  bool m_screamerStopped = false;
  bool m_terminated = false;
  int m_exitCode = 0;
};
