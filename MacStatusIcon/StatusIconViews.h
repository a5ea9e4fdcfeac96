// What AmbrelStatusIcon shows: the status item with its menu, the about
// window, a short notice per pop-up and the proxy password panel, on the
// UI layer. Everything here runs on the program's main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "AmbrelStatusIcon.h"

class QImage;

// Runs the controller's view changes on the main thread.
class UiMainThread : public StatusIconMainThread {
 public:
  void runAndWait(const std::function<void()>& fn) override;
  void post(const std::function<void()>& fn) override;
};

class QtStatusIconView : public StatusIconView {
 public:
  QtStatusIconView();
  ~QtStatusIconView() override;

  // The controller whose state the menu actions read and whose lines they
  // send; raw writes lines (newline included) to the plug-in.
  void connect(AmbrelStatusIcon* controller, std::function<void(const std::string&)> raw);
  // Loads the four state pictures and the about background from the
  // bundle; a missing one leaves its slot empty.
  void loadImages();
  // The picture shown before the first state: "red_ap2".
  void showStartPicture();

  bool setImage(int index) override;
  void setToolTip(const std::string& tip) override;
  void setEnableItemTitle(const std::string& title) override;
  void setSpecItemTitle(const std::string& title) override;
  void setPopupsItemTitle(const std::string& title) override;
  void setMovePlayheadChecked(bool on) override;
  void setPerformanceChecks(bool reduced) override;
  void setPreviewChecks(int option) override;
  void setRenderChecks(int option) override;
  void removeRenderSubmenu() override;
  void insertUpdateItem() override;
  void setVersionField(const std::string& text) override;
  void setShowStatusItemEnabled(bool on) override;
  void purgeNotices() override;
  void createPopup(const PopupArgs& popup) override;
  void showStatusPopup() override;
  void showAuthorizationWindow(const std::string& title, const std::string& prompt,
                               const std::string& userName) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};
