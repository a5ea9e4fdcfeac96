// The floating window shown while a Fast Render (or a Commit To Disk render
// built on it) runs: "Rendering using Ambrel Pro" with a Stop button. While
// it shows, the host's menu bar is taken away and the host's windows other
// than its zoomable document windows are hidden; hide() puts them back.
//
// The owning job polls doMessageLoop() from its idle steps; a pressed Stop
// reaches the listener once per show(), on a short thread of its own, never
// inside the window's event handling.
#pragma once

#include <atomic>

#include "ui/HostChrome.h"

class Vexo_Thread;
class VexoThreadCleaner;
namespace ui {
class Control;
class IdDialog;
}

class VexoRenderPopupListener {
 public:
  virtual ~VexoRenderPopupListener() {}
  virtual void VexoRenderPopup_Stop() = 0;
};

class VexoRenderPopup {
 public:
  explicit VexoRenderPopup(VexoRenderPopupListener* listener);
  virtual ~VexoRenderPopup();
  VexoRenderPopup(const VexoRenderPopup&) = delete;
  VexoRenderPopup& operator=(const VexoRenderPopup&) = delete;

  void show();
  void doMessageLoop();
  void hide();
  // The Stop button's action.
  void abortPressed();
  // Shows the windows hidden by show() (hide() does this itself).
  void preShow();

  // The present window; nullptr when none is shown.
  static ui::IdDialog* window();

 private:
  VexoRenderPopupListener* m_listener;
  std::atomic<bool> m_stopPressed{false};
  VexoThreadCleaner* m_cleaner;
  Vexo_Thread* m_cleanerThread;
  ui::host::MenuBarToken m_menuBar;
  ui::Control* m_stopButton = nullptr;
};
