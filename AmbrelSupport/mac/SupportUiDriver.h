// The support tool's dialogs, panels and scripted driving on the UI layer:
// alerts, open and save panels, a modal session on a window, and the steps
// of scripted answers (AMBREL_UI_SCRIPT) applied to the tool's windows.
//
// A modal takes the first unused script line of the program whose key is
// its title (untitled panels: "open-panel", "save-panel"). The tool's
// non-modal windows (the preferences window, the package panel) take lines
// keyed by their titles too, one at a time, while no modal is up.
//
// Steps (separated by ';'):
//   press=<title> | press=index:<n>   click a button
//   set=<name>:<text>                 type into a field (object name)
//   check=<title>:0|1                 set a check box
//   pick=<name>:<item title>|item:<n> choose a pop-up's item
//   select=<row>[,<row>...]           select rows of the window's table
//   edit=<row>:<column>:<text>        hand a value to a table cell
//   choose=<path>[,<path>...] | cancel  answer a panel
//   close                             close the window
//   menu=<menu>/<item>                choose an item of the window's menu bar
//   snapshot=<name>                   save a PNG of the window
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace supportui {

// One button alert or several, the UI layer's alert with the title as its
// message; the index of the button pressed (when nobody answers, the
// layer's dismiss answer: "Cancel", else "No", else the first button).
int runAlert(QWidget* parent, const std::string& title, const std::string& message,
             const std::vector<std::string>& buttons);

struct PanelOptions {
  std::string title;  // empty: untitled ("open-panel" / "save-panel")
  std::string prompt;
  std::string directory;
  std::string fileName;  // save panel: the proposed name
  bool chooseFiles = true;
  bool chooseDirectories = false;
  bool multiple = false;
  bool createDirectories = true;
};
// The UI layer's open and save panels; the chosen paths, nothing when
// cancelled.
std::optional<std::vector<std::string>> runOpenPanel(QWidget* parent, const PanelOptions& options);
std::optional<std::string> runSavePanel(QWidget* parent, const PanelOptions& options);

// Applies steps to a window; false when a step found nothing to act on.
bool applySteps(QWidget* window, const std::string& steps);

// Applies any scripted line waiting for one of the windows (in the order
// given, visible ones only). Returns true when a line was taken.
bool pollWindows(const std::vector<QWidget*>& windows);

// A modal session on a dialog: end() may come from any thread, also before
// run(), which then returns at once.
class ModalSession {
 public:
  explicit ModalSession(QDialog* dialog) : dialog_(dialog) {}
  // Shows the dialog modally until end(); the code given to end.
  int run();
  void end(int code);
  // Forgets an earlier end() before a new session.
  void reset() {
    ended_ = false;
    shown_ = false;
  }
  // True once the dialog is up and its scripted steps, if any, were applied.
  bool shown() const { return shown_.load(); }

 private:
  QDialog* dialog_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> shown_{false};
  std::atomic<int> code_{0};
};

// True while a modal of this tool runs.
bool modalRunning();

// The records of the layer's record file for a shown dialog.
void record(const std::string& kind, const std::string& key, const std::string& text, const std::string& answer);

}  // namespace supportui
