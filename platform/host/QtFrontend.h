// The foreground host's user interface on Qt: a small main window with the
// Composition menu and the open project (items, render queue with states),
// information alerts that scripts can answer, and the main loop's waiting
// done by Qt's event processing.
#pragma once

#include <memory>
#include <string>

#include "HostUi.h"
#include "MainLoop.h"

class QApplication;
class QLabel;
class QMainWindow;
class QMenu;
class QSocketNotifier;
class QTimer;
class QWidget;

namespace comphost {

class Host;

class QtFrontend : public HostUi, public LoopWaiter {
 public:
  // Chooses the Qt platform (off-screen without a display) and makes the
  // application object; call before anything else of Qt.
  static QApplication* makeApplication();

  explicit QtFrontend(Host& host);
  ~QtFrontend() override;

  // Builds and shows the main window.
  void create();
  void destroy();

  void* mainWindow() override;
  void informationAlert(const std::string& text) override;
  void menusChanged() override;
  void projectChanged() override;
  std::string windowsText() override;
  int unansweredDialogs(std::string* lastKey) override;
  void wait(int wakeFd, int timeoutMs) override;

 private:
  void rebuildCompositionMenu();
  void showProject();
  void installShortcuts();
  bool interactive() const;

  Host& host_;
  QMainWindow* window_ = nullptr;
  QWidget* palettes_[2] = {nullptr, nullptr};
  QMenu* composition_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* timer_ = nullptr;
  QTimer* projectTimer_ = nullptr;
  QLabel* projectView_ = nullptr;
  std::string shownProject_;
  bool woken_ = false;
  bool timedOut_ = false;
};

}  // namespace comphost
