// What the host core asks of its user interface. The window-less host
// ("-noui") has none; the foreground host's is built on Qt (QtFrontend).
#pragma once

#include <string>

namespace comphost {

class HostUi {
 public:
  virtual ~HostUi() = default;
  // The main window, as handed to plug-ins; nullptr without one.
  virtual void* mainWindow() = 0;
  // A modal information alert with one button ("OK"); returns when it is
  // answered (by the user or a script line) or dismissed.
  virtual void informationAlert(const std::string& text) = 0;
  // The Composition menu changed.
  virtual void menusChanged() {}
  // The open project was replaced or changed by a script action.
  virtual void projectChanged() {}
  // The windows and the menu bar with their visibility, for scripts.
  virtual std::string windowsText() { return "no windows"; }
  // The plug-ins' modal dialogs in this process that ended because nobody
  // answered them (the host's own information alerts do not count); the
  // last one's key.
  virtual int unansweredDialogs(std::string* lastKey) { return 0; }
};

// No windows and no dialogs.
class NoUi : public HostUi {
 public:
  void* mainWindow() override { return nullptr; }
  void informationAlert(const std::string&) override {}
};

}  // namespace comphost
