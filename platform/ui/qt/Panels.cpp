/*
 * Shows a pop-up menu modally and returns the 1-based position of the chosen line, or 0 for none.
 * A zero-delay timer set before exec() fires inside the menu's own event loop; there a scripted
 * answer is taken, or a menu nobody will answer is closed. Otherwise the user's choice counts.
 */
#include "ui/Panels.h"

#include <stdlib.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include "KitInternal.h"
#include "ui/Kit.h"
#include "ui/Log.h"
#include "ui/Script.h"

namespace ui {

// Separators use up a number though they cannot be chosen: in {"Open", "-", "Quit"} Quit is 3.
// Without an anchor, at is taken as a screen position.
int popUpMenu(const std::vector<std::string>& items, QWidget* anchor, Point at) {
  if (!available("menu")) return 0;
  std::string joined;
  for (const std::string& s : items) joined += (joined.empty() ? "" : "|") + s;
  QMenu menu(anchor);
  std::vector<QAction*> actions;
  for (const std::string& s : items)
    actions.push_back(s == "-" ? menu.addSeparator() : menu.addAction(QString::fromUtf8(s.c_str())));
  int answer = 0;
  bool answered = false, unanswered = false;
  QTimer::singleShot(0, &menu, [&] {
    detail::autoSnapshot(&menu, "menu", "shown");
    std::string steps;
    if (detail::answers().takeWaiting(programName(), "menu", joined, &steps,
                                      [] { QCoreApplication::processEvents(); })) {
      answered = true;
      for (const Step& s : parseSteps(steps)) {
        if (s.name == "snapshot") test::snapshot(&menu, s.arg);
        if (s.name != "pick") continue;
        // A pick names a line as "item:3" or by its exact title. One that fits no line leaves the
        // answer as it was, and the last valid pick wins.
        if (s.arg.compare(0, 5, "item:") == 0) {
          const int n = atoi(s.arg.c_str() + 5);
          if (n >= 1 && n <= static_cast<int>(items.size()) && items[n - 1] != "-") answer = n;
        } else {
          for (size_t i = 0; i < items.size(); ++i)
            if (items[i] == s.arg && items[i] != "-") answer = static_cast<int>(i) + 1;
        }
      }
      menu.close();
    } else if (detail::dismissUnanswered()) {
      unanswered = true;
      detail::noteUnanswered("menu", "menu", joined);
      menu.close();
    }
  });
  const QPoint global = anchor ? anchor->mapToGlobal(QPoint(int(at.x), int(at.y))) : QPoint(int(at.x), int(at.y));
  detail::enterModal();
  QAction* picked = menu.exec(global);
  detail::leaveModal();
  // Once a script has answered, its result stands, even when that is 0.
  if (!answered && picked) {
    for (size_t i = 0; i < actions.size(); ++i)
      if (actions[i] == picked) answer = static_cast<int>(i) + 1;
  }
  // An unanswered menu was already recorded by noteUnanswered().
  if (!unanswered) detail::answers().record(programName(), "menu", "menu", joined, std::to_string(answer));
  return answer;
}

}  // namespace ui
