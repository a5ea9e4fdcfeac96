// Scripted answers to dialogs and the record of what was shown, shared by
// every program of a run through the environment:
//   AMBREL_UI_SCRIPT     answer lines "program | key [~ text] | steps", each
//                        used once; used line numbers are kept in
//                        "<script>.used", one a line, under an exclusive flock,
//                        so several processes (or two copies of this code in
//                        one process) never take the same line
//   AMBREL_UI_RECORD     one tab-separated line per event:
//                        program kind key text answer
//   AMBREL_UI_TIMEOUT    seconds an unanswered dialog waits for its line
//   AMBREL_UI_SNAPSHOTS  folder that receives a PNG of every window shown
//
// Steps are separated by ';': "press=<title>", "press=index:<n>",
// "press=id:<n>", "check=0|1", "snapshot=<name>".
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ui {

extern const char* const kEnvScript;
extern const char* const kEnvRecord;
extern const char* const kEnvTimeout;
extern const char* const kEnvSnapshots;

struct ScriptLine {
  std::string program;  // compared without case
  std::string key;      // "*" matches every key
  std::string text;     // when not empty: must occur in the dialog's text
  std::string steps;
  // False for blank lines, comments ('#') and malformed lines.
  static bool parse(const std::string& line, ScriptLine* out);
};

struct Step {
  std::string name;  // "press", "check", "snapshot", ...
  std::string arg;   // what follows '='
};
std::vector<Step> parseSteps(const std::string& steps);
// The comma-separated items of a step's argument ("choose=a,b"), empty
// items left out.
std::vector<std::string> splitList(const std::string& arg);

// A press step resolved against a window's push buttons.
struct Press {
  enum Kind { None, Index, Id, Title } kind = None;
  long number = 0;
  std::string title;
};
Press pressOf(const std::vector<Step>& steps);

// The button a step list presses among buttons (titles in creation order);
// -1 when the steps press none of them.
int buttonFor(const std::string& steps, const std::vector<std::string>& buttons);

// The button an alert takes when nobody answers it (and when it is closed
// without a button): the one titled "Cancel", else "No", else the default
// button (defaultIndex, the first when out of range). Every program's
// alerts follow this one rule, so an unanswered question never takes a
// destructive answer by its position. -1 when there are no buttons.
int alertDismissButton(const std::vector<std::string>& buttons, int defaultIndex);

// Control characters shown as escapes (\t, \n, \r, \xNN).
std::string printable(const std::string& text);

class ScriptAnswers {
 public:
  ScriptAnswers() = default;
  ScriptAnswers(std::string script, std::string record, double timeoutSeconds)
      : script_(std::move(script)), record_(std::move(record)), timeout_(timeoutSeconds) {}
  // Reads the four variables above.
  static ScriptAnswers fromEnvironment();

  const std::string& scriptPath() const { return script_; }
  const std::string& recordPath() const { return record_; }
  double timeoutSeconds() const { return timeout_; }
  bool hasScript() const { return !script_.empty(); }

  // Appends one line to the script.
  bool append(const std::string& line, std::string* error) const;
  // Takes the first unused line for the program whose key and text match;
  // with anyKey false, lines keyed "*" do not match.
  bool take(const std::string& program, const std::string& key, const std::string& text,
            std::string* steps, bool anyKey = true) const;
  // As take, waiting up to the time-out for the line to be appended; pump
  // runs between looks (every 20 ms).
  bool takeWaiting(const std::string& program, const std::string& key, const std::string& text,
                   std::string* steps, const std::function<void()>& pump) const;
  // One record line (nothing without a record file).
  void record(const std::string& program, const std::string& kind, const std::string& key,
              const std::string& text, const std::string& answer) const;

 private:
  std::string script_;
  std::string record_;
  double timeout_ = 0;
};

}  // namespace ui
