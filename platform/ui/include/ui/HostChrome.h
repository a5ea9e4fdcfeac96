// The host's own windows and menu bar, for the plug-in's windows that take
// the host over while they show. The host is a Qt program in the same
// process: its top-level widgets carrying the property "ambrelHostWindow"
// ("document" or "palette", with "ambrelZoomable" true for windows with a
// zoom box) are its windows, and the widget carrying "ambrelHostMenuBar" is
// its menu bar. Without such a host every call does nothing.
#pragma once

#include <vector>

namespace ui {
namespace host {

enum class WindowClass { Document, Floating, Other };

struct HostWindow {
  void* handle = nullptr;  // the QWidget
  bool visible = false;
  WindowClass windowClass = WindowClass::Other;
  bool zoomBox = false;
};

// The host's main (document) window; nullptr without one.
void* mainWindow();
// Shows, raises and activates a window (the window manager may refuse focus).
void bringToFront(void* window);
// The host's windows, front to back as far as the toolkit knows.
std::vector<HostWindow> windows();
void hideWindow(void* window);
void showWindow(void* window);

// The menu bar's state before clearing it; restoreMenuBar puts it back.
struct MenuBarToken {
  bool saved = false;
  bool wasVisible = false;
};
MenuBarToken saveAndClearMenuBar();
void restoreMenuBar(const MenuBarToken& token);

}  // namespace host
}  // namespace ui
