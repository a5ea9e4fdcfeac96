/*
 * Gives scripted modals outside the layer's internals access to the script answers, the
 * unanswered-modal handling, snapshots and the modal enter and leave calls. Everything is passed
 * on to ui::detail, with the program name filled in where the answers need it, and no state is
 * kept here.
 */
#include "ui/ScriptedModal.h"

#include <QCoreApplication>

#include "KitInternal.h"
#include "ui/Kit.h"

namespace ui {
namespace scripted {

// Events are processed during the wait, so windows go on painting and timers go on firing until an
// answer is there.
bool takeAnswer(const std::string& key, const std::string& text, std::string* steps) {
  return detail::answers().takeWaiting(programName(), key, text, steps, [] { QCoreApplication::processEvents(); });
}

bool dismissUnanswered() { return detail::dismissUnanswered(); }

void noteUnanswered(const std::string& kind, const std::string& key, const std::string& text) {
  detail::noteUnanswered(kind, key, text);
}

void record(const std::string& kind, const std::string& key, const std::string& text, const std::string& answer) {
  detail::answers().record(programName(), kind, key, text, answer);
}

void autoSnapshot(QWidget* window, const std::string& key, const std::string& state) {
  detail::autoSnapshot(window, key, state);
}

void enterModal() { detail::enterModal(); }
void leaveModal() { detail::leaveModal(); }

}  // namespace scripted
}  // namespace ui
