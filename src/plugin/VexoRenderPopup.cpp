/*
 * Shows one floating render window and passes its Stop button on to a listener. show() builds the
 * window, then takes away the menu bar and hides host windows; hide() undoes this. A press only
 * sets a flag, which doMessageLoop(), polled by the owner, turns into one call on a separate
 * thread. The window, the present object and the lists of hidden windows are process-wide, so only
 * one render window can be up at a time.
 */
#include "VexoRenderPopup.h"

#include <QImage>
#include <vector>

#include "VexoModalAlerts.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"
#include "Vexo_Thread.h"
#include "ui/IdDialog.h"
#include "ui/Kit.h"

namespace {

const int kWidth = 331;
const int kHeight = 228;

// Process-wide: one render window at a time.
Vexo_Mutex* g_popupLock = nullptr;          // made by the first window, never deleted
VexoRenderPopup* g_presentPopup = nullptr;  // under g_popupLock
ui::IdDialog* g_window = nullptr;           // under g_popupLock
// Set by doMessageLoop() once a press has been passed on and cleared by show(): further presses
// during the same show are ignored.
bool g_stopActedUpon = false;
std::vector<void*> g_hiddenOnShow;
std::vector<void*> g_hiddenOnCollapse;

// Tells the listener once, on its own thread.
class RenderPopupNotifyRunnable : public Vexo_Runnable {
 public:
  explicit RenderPopupNotifyRunnable(VexoRenderPopupListener* listener) : m_listener(listener) {}
  int run() override {
    if (m_listener) m_listener->VexoRenderPopup_Stop();
    return 0;
  }
  int stop() override { return 0; }
  const char* name() override { return "RenderPopupNotifyRunnable"; }

 private:
  VexoRenderPopupListener* m_listener;
};

ui::Point popupTopLeft() {
  ui::Rect area;
  if (!ui::mainScreenAvailable(&area)) {
    vexo_logError("Could not determine the screen center: %u", 0u);
    area = ui::Rect();
  }
  long cx = static_cast<long>((area.x + area.width) / 2);
  long cy = static_cast<long>((area.y + area.height) / 2);
  // With an area of 1000 by 500 at the origin, cy is 250 and is raised to 300, so the corner is
  // 500 - 165 = 335 across and 300 - 114 = 186 down.
  if (cx < 300) cx = 300;
  if (cy < 300) cy = 300;
  return ui::Point{double(cx - kWidth / 2), double(cy - kHeight / 2)};
}

// Hides every visible host window except zoomable document windows.
void hideHostWindows(std::vector<void*>* hidden, bool keepDocuments) {
  for (const ui::host::HostWindow& w : ui::host::windows()) {
    // Only windows that were visible are recorded, so putting the list back does not show one the
    // host had hidden itself.
    if (!w.visible) continue;
    if (keepDocuments && w.windowClass == ui::host::WindowClass::Document && w.zoomBox) continue;
    ui::host::hideWindow(w.handle);
    hidden->push_back(w.handle);
  }
}

void showWindows(const std::vector<void*>& list) {
  for (void* w : list) ui::host::showWindow(w);
}

}  // namespace

VexoRenderPopup::VexoRenderPopup(VexoRenderPopupListener* listener) : m_listener(listener) {
  if (!g_popupLock) g_popupLock = new Vexo_Mutex();
  {
    Vexo_MutexLocker lock(g_popupLock);
    g_presentPopup = this;
  }
  m_cleaner = new VexoThreadCleaner(true, true);
  m_cleanerThread = new Vexo_Thread(m_cleaner);
  m_cleanerThread->start();
}

VexoRenderPopup::~VexoRenderPopup() {
  vexo_log("VexoRenderPopup::~VexoRenderPopup()::Stopping the Runnable.");
  m_cleanerThread->stop();
  delete m_cleaner;
  delete m_cleanerThread;
  // Puts the menu bar and the windows back even when the owner has not called hide() itself.
  hide();
  m_menuBar = ui::host::MenuBarToken();
  {
    Vexo_MutexLocker lock(g_popupLock);
    // A newer object may have registered itself meanwhile; its entry has to stay.
    if (g_presentPopup == this) g_presentPopup = nullptr;
  }
  m_listener = nullptr;
  vexo_log("Destructed VexoRenderPopup");
}

ui::IdDialog* VexoRenderPopup::window() { return g_window; }

void VexoRenderPopup::show() {
  m_stopPressed = false;
  g_stopActedUpon = false;
  ui::Point topLeft = popupTopLeft();
  auto* dlg = new ui::IdDialog(kWidth, kHeight, ui::IdDialog::Kind::Floating);
  if (!dlg->valid()) {
    vexo_logError("VexoRenderPopup::run() Could not create the window: %d", -1);
    delete dlg;
    return;
  }
  dlg->moveContentTo(topLeft);
  {
    Vexo_MutexLocker lock(g_popupLock);
    g_window = dlg;
  }
  // Collapsing hides the remaining host windows; expanding shows them again
  // and brings the render window back to the front.
  dlg->onCollapse = [] {
    g_hiddenOnCollapse.clear();
    // Document windows go as well this time. Those still hidden by show() are not visible, so they
    // stay out of this list and expanding does not bring them back.
    hideHostWindows(&g_hiddenOnCollapse, false);
  };
  dlg->onExpand = [dlg] {
    showWindows(g_hiddenOnCollapse);
    g_hiddenOnCollapse.clear();
    dlg->bringForward();
  };
  dlg->setBackground(ui::Rgba::fromRgb16(0x6363, 0x6464, 0x6666));
  dlg->setTitle("Ambrel Pro Fast Render");
  QImage picture;
  switch (vexoLoadBackgroundPicture(&picture)) {
    case VexoPictureResult::Failed:
      // The window stays hidden until hide().
      return;
    case VexoPictureResult::Loaded:
      dlg->picture(ui::RectTLBR{0, 0, kHeight, kWidth}, picture);
      break;
    case VexoPictureResult::Plain:
      break;
  }
  dlg->setControlFontSize(12);
  m_stopButton = dlg->pushButton(ui::RectTLBR{128, 236, 148, 296}, "Stop");
  if (!m_stopButton) {
    vexo_logError("VexoRenderPopup::run() Could not create the button: %d", -1);
    return;
  }
  m_stopButton->onAction = [](ui::Control*) {
    // Finds the object through the global under the lock rather than through a captured pointer,
    // so a press with no object present does nothing.
    Vexo_MutexLocker lock(g_popupLock);
    if (g_presentPopup) g_presentPopup->abortPressed();
  };
  dlg->staticText(ui::RectTLBR{128, 40, 148, 226}, "Rendering using Ambrel Pro");

  // Reached only when the window and its button exist: after an earlier return the host keeps its
  // menu bar and windows.
  m_menuBar = ui::host::saveAndClearMenuBar();
  g_hiddenOnShow.clear();
  hideHostWindows(&g_hiddenOnShow, true);
  dlg->bringForward();
}

void VexoRenderPopup::abortPressed() { m_stopPressed = true; }

void VexoRenderPopup::doMessageLoop() {
  if (g_stopActedUpon || !m_stopPressed) return;
  m_stopPressed = false;
  g_stopActedUpon = true;
  if (m_stopButton) m_stopButton->setActive(false);
  auto* runnable = new RenderPopupNotifyRunnable(m_listener);
  auto* thread = new Vexo_Thread(runnable);
  thread->start();
  // The cleaner takes over thread and runnable, so the poll returns without waiting for the
  // listener.
  m_cleaner->addThreadToBeCleaned(thread, runnable, true, false);
}

void VexoRenderPopup::preShow() { showWindows(g_hiddenOnShow); }

void VexoRenderPopup::hide() {
  {
    Vexo_MutexLocker lock(g_popupLock);
    if (g_window) {
      delete g_window;
      g_window = nullptr;
      m_stopButton = nullptr;
    }
  }
  ui::host::restoreMenuBar(m_menuBar);
  // Keeps a used token from being restored again when the destructor calls hide() once more.
  m_menuBar = ui::host::MenuBarToken();
  showWindows(g_hiddenOnShow);
  g_hiddenOnShow.clear();
}
