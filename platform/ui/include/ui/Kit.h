// The UI layer's application side (Qt underneath).
//
// Every call here runs on the main thread: the host's thread that attached
// the plug-in (plugin::attach), or the thread that made a program's ui::App.
// A call from any other thread, in a background instance
// (VEXO_BKGRND_INSTANCE set), or before either is refused: it returns its
// failure value and logs "UI refused". Exceptions: ui::post,
// ui::runOnMainAndWait and App::exitFromAnyThread (ui/App.h).
#pragma once

#include <string>

#include "ui/Geometry.h"

class QWidget;
class QFont;

namespace ui {

// True when windows may be made now (see above); logs the refusal with what.
bool available(const char* what);

// The program name used for scripted answers and the record ("host" in the
// plug-in and in comphost).
void setProgramName(const std::string& name);
const std::string& programName();

// The main screen's available area, y down (global coordinates). The
// environment variable AMBREL_UI_SCREEN=WxH[+top] fixes it for tests.
// False when no screen is known.
bool mainScreenAvailable(Rect* out);

// Fonts by pixel size: system and label fonts, bold system fonts, and the
// fixed-pitch font ("Monaco" and every other fixed-pitch name).
enum class FontKind { System, Bold, Fixed };
QFont font(FontKind kind, int pixelSize);

// The plug-in inside a host that may or may not be a Qt program.
namespace plugin {
// On the host's main thread, foreground role only: records the thread.
void attach();
// Makes sure an application object exists (the host's own, or one made
// here with the platform list ending in "offscreen"); false when the UI is
// unavailable.
bool ensureApp();
// Gives the plug-in's non-modal windows their events: at most 5 ms of event
// processing, deferred deletes, and scripted clicks for floating windows.
// Never runs inside a modal loop.
void pump();
// Closes every plug-in window; deletes the application object when this
// layer made it.
void detach();
bool attached();
}  // namespace plugin

// Modal loops currently running (IdDialog::runAppModal, alerts).
int modalDepth();

namespace test {
// Saves a PNG of the widget as "<dir>/<name>.png", dir being
// AMBREL_UI_SNAPSHOTS or "ui-snapshots" in the working folder. Returns the
// path, empty on failure.
std::string snapshot(QWidget* widget, const std::string& name);
// Counts modals that nobody answered in this process (shared by every copy
// of this layer in the process through the application object).
int unansweredCount();
}  // namespace test

}  // namespace ui
