// Scripted answers for windows that programs build themselves (alerts,
// panels and sheets made with plain Qt widgets): the same script, record
// and snapshot rules as the layer's own dialogs (ui/Script.h).
#pragma once

#include <string>

class QWidget;

namespace ui {
namespace scripted {

// Takes the first unused script line for this program whose key and text
// match, waiting up to AMBREL_UI_TIMEOUT while events keep flowing. False
// when none came.
bool takeAnswer(const std::string& key, const std::string& text, std::string* steps);
// True when a window left without an answer ends at once with its dismiss
// answer (off-screen, or a script without AMBREL_UI_INTERACTIVE=1).
bool dismissUnanswered();
// Counts, records and reports a window nobody answered.
void noteUnanswered(const std::string& kind, const std::string& key, const std::string& text);
// One record line (program name filled in).
void record(const std::string& kind, const std::string& key, const std::string& text, const std::string& answer);
// A PNG of the window under AMBREL_UI_SNAPSHOTS, named after program, key
// and state.
void autoSnapshot(QWidget* window, const std::string& key, const std::string& state);
// Brackets a modal loop, so modalDepth() counts it.
void enterModal();
void leaveModal();

}  // namespace scripted
}  // namespace ui
