// Shared between the layer's Qt sources.
#pragma once

#include <string>
#include <vector>

#include "ui/Script.h"

class QFileDialog;
class QWidget;

namespace ui {
namespace detail {

// The calling thread becomes the layer's main thread (a program's App).
void becomeMainThread();
void enterModal();
void leaveModal();
// True when a modal with no scripted answer ends at once with its dismiss
// answer (a script is set and the program is not interactive, or the
// platform is off-screen).
bool dismissUnanswered();
// Counts the modal, records it and says so on standard error.
void noteUnanswered(const std::string& kind, const std::string& key, const std::string& text);
// A PNG of the window when AMBREL_UI_SNAPSHOTS is set.
void autoSnapshot(QWidget* w, const std::string& key, const std::string& state);
ScriptAnswers answers();

// Runs an open or save panel modally with the program's scripted answers
// (script key: key; "~ text" looks in text). Fills paths with the scripted
// "choose=" paths or the user's choice; none when cancelled. With several,
// a "choose=" holds comma-separated paths and each step adds; otherwise it
// holds one path and the last step wins. The record gets
// "panel key text <paths, comma-separated|cancel>".
void runFilePanel(QFileDialog& panel, const std::string& key, const std::string& text, bool several,
                  std::vector<std::string>* paths);

}  // namespace detail
}  // namespace ui
