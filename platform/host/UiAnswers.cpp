/*
 * Decides which answer script the run uses and passes every dialog request on to the ui library.
 * setUp must come first: it fills the paths and the time-out from which shared() builds a helper
 * for each call. Used lines are tracked on disk beside the script, not in this object, so programs
 * naming the same script share them.
 */
#include "UiAnswers.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "MacFolders.h"

namespace comphost {

const char* const UiAnswers::kEnvScript = "AMBREL_UI_SCRIPT";
const char* const UiAnswers::kEnvRecord = "AMBREL_UI_RECORD";
const char* const UiAnswers::kEnvTimeout = "AMBREL_UI_TIMEOUT";

bool UiAnswers::setUp(std::string* error) {
  ui::ScriptAnswers env = ui::ScriptAnswers::fromEnvironment();
  record_ = env.recordPath();
  timeout_ = env.timeoutSeconds();
  // A script given from outside is used as it stands and stays unowned, so cleanUp leaves it on
  // disk.
  if (env.hasScript()) {
    script_ = env.scriptPath();
    owned_ = false;
    return true;
  }
  std::string folder = MacFolderPath(kMacTemporaryFolder);
  if (folder.empty()) {
    *error = "no private temporary folder for the dialog answers";
    return false;
  }
  // The process id keeps hosts running at the same time apart; process 812 gets
  // "comphost-812-answers.txt".
  script_ = folder + "/comphost-" + std::to_string(getpid()) + "-answers.txt";
  int fd = open(script_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot make " + script_ + ": " + strerror(errno);
    return false;
  }
  close(fd);
  // Process ids recur: a leftover ".used" file would mark line numbers of the new, empty script as
  // already spent.
  unlink((script_ + ".used").c_str());
  // Set only once the file exists, so a failed setUp leaves cleanUp nothing to remove.
  owned_ = true;
  // Programs started after this inherit the path.
  setenv(kEnvScript, script_.c_str(), 1);
  // A script made here holds only what the host's own script actions put in
  // it: on a real display, dialogs without an answer wait for the user.
  setenv("AMBREL_UI_INTERACTIVE", "1", 1);
  return true;
}

void UiAnswers::cleanUp() {
  if (!owned_) return;
  unlink(script_.c_str());
  unlink((script_ + ".used").c_str());
  owned_ = false;
}


ui::ScriptAnswers UiAnswers::shared() const { return ui::ScriptAnswers(script_, record_, timeout_); }

bool UiAnswers::append(const std::string& line, std::string* error) { return shared().append(line, error); }

bool UiAnswers::take(const std::string& program, const std::string& key, const std::string& text,
                     std::string* steps) {
  return shared().take(program, key, text, steps);
}

bool UiAnswers::takeWaiting(const std::string& program, const std::string& key, const std::string& text,
                            std::string* steps, const std::function<void()>& pump) {
  return shared().takeWaiting(program, key, text, steps, pump);
}

void UiAnswers::record(const std::string& program, const std::string& kind, const std::string& key,
                       const std::string& text, const std::string& answer) {
  shared().record(program, kind, key, text, answer);
}

bool UiAnswers::parseLine(const std::string& line, UiScriptLine* out) {
  ui::ScriptLine l;
  // On a line that does not parse, *out keeps its old value.
  if (!ui::ScriptLine::parse(line, &l)) return false;
  *out = UiScriptLine{l.program, l.key, l.text, l.steps};
  return true;
}

int UiAnswers::buttonFor(const std::string& steps, const std::vector<std::string>& buttons) {
  return ui::buttonFor(steps, buttons);
}

}  // namespace comphost
