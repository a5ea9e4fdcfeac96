// Scripted answers to modal dialogs (ui/Script.h), shared by every program
// of a run through the environment:
//   AMBREL_UI_SCRIPT   answer lines "program | key [~ text] | steps", used once
//                      each; used line numbers are kept in "<script>.used",
//                      one decimal number a line, under an exclusive flock
//   AMBREL_UI_RECORD   one tab-separated line per dialog:
//                      program kind key text answer
//   AMBREL_UI_TIMEOUT  seconds an unanswered dialog waits for its line
// The host makes a script file of its own when none is given, so that the
// script action "answer N" and every program it starts share one file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/Script.h"

namespace comphost {

struct UiScriptLine {
  std::string program;  // compared without case
  std::string key;      // "*" matches every key
  std::string text;     // when not empty: must occur in the dialog's text
  std::string steps;
};

class UiAnswers {
 public:
  static const char* const kEnvScript;
  static const char* const kEnvRecord;
  static const char* const kEnvTimeout;

  // Reads the environment; makes and exports a script file when none is set.
  bool setUp(std::string* error);
  // Removes the script file (and its ".used") when this host made it.
  void cleanUp();

  const std::string& scriptPath() const { return script_; }
  bool scriptMadeByHost() const { return owned_; }
  double timeoutSeconds() const { return timeout_; }

  bool append(const std::string& line, std::string* error);

  // Takes the first unused line for the program whose key and text match.
  bool take(const std::string& program, const std::string& key, const std::string& text,
            std::string* steps);
  // As take, waiting up to the time-out for the line to be appended;
  // pump runs between looks.
  bool takeWaiting(const std::string& program, const std::string& key, const std::string& text,
                   std::string* steps, const std::function<void()>& pump);

  void record(const std::string& program, const std::string& kind, const std::string& key,
              const std::string& text, const std::string& answer);

  static bool parseLine(const std::string& line, UiScriptLine* out);
  // The button a step list presses among buttons (titles in order);
  // -1 when the steps press none of them.
  static int buttonFor(const std::string& steps, const std::vector<std::string>& buttons);

 private:
  ui::ScriptAnswers shared() const;

  std::string script_;
  std::string record_;
  double timeout_ = 0;
  bool owned_ = false;
};

}  // namespace comphost
