// Driving the host by script: one action a line, from a file or standard
// input, each echoed on the host's output with its result:
//   "<action> => ok[: detail]"   or   "<action> => error: <reason>"
// Blank lines and lines starting with '#' are skipped.
//
// The actions and their arguments are the table scriptActions(), which
// `comphost --help` prints; what each does is said at its handler. Paths
// are POSIX paths.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace comphost {

class Host;

// One action of the script language: its first word and its arguments as
// the usage shows them.
struct ScriptAction {
  const char* word;
  const char* arguments;
};
// Every action the runner knows, in the order the usage lists them. A
// word that is not here is an unknown action.
const std::vector<ScriptAction>& scriptActions();

// Script lines, read on a thread of their own so that the main loop keeps
// running while it waits for the next line.
class ScriptSource {
 public:
  // nullptr with *error when the file cannot be read.
  static std::unique_ptr<ScriptSource> fromFile(const std::string& path, std::string* error);
  static std::unique_ptr<ScriptSource> fromStandardInput(Host& host);
  // For tests: the given text.
  static std::unique_ptr<ScriptSource> fromText(const std::string& text);
  ~ScriptSource();

  // The next line when one is there (never blocks). *ended when every line
  // has been taken and the input has ended.
  bool next(std::string* line, bool* ended);

 private:
  ScriptSource() = default;
  void push(const std::string& line);
  void finish();

  std::mutex mutex_;
  std::deque<std::string> lines_;
  bool ended_ = false;
  std::thread reader_;
};

class ScriptRunner {
 public:
  explicit ScriptRunner(Host& host) : host_(host) {}

  // Runs one line; false when the action failed. Echoes the result.
  bool execute(const std::string& line);
  int failures() const { return failures_; }

  // Longest time an "idle" or "wait-menu" action may ask for.
  static constexpr double kMaxSeconds = 24 * 3600.0;

 private:
  bool run(const std::string& word, const std::string& rest, std::string* detail);
  bool project(const std::string& word, const std::string& path, std::string* detail);
  bool menu(const std::string& text, std::string* detail);
  bool command(const std::string& number, std::string* detail);
  bool idle(const std::string& seconds, std::string* detail);
  bool waitMenu(const std::string& args, std::string* detail);
  bool answer(const std::string& number, std::string* detail);
  bool renderQueue(const std::string& args, std::string* detail);
  bool ramPreview(const std::string& args, std::string* detail);
  bool cacheBudget(const std::string& args, std::string* detail);
  bool effectAbout(const std::string& args, std::string* detail);
  bool selectLayers(const std::string& args, std::string* detail);
  bool layerOffset(const std::string& args, std::string* detail);
  bool renderQueueInfo(const std::string& args, std::string* detail);
  bool layerChange(const std::string& args, std::string* detail);
  bool compDuration(const std::string& args, std::string* detail);
  bool workArea(const std::string& args, std::string* detail);
  bool renderFrame(const std::string& args, std::string* detail);
  bool currentTime(const std::string& args, std::string* detail);
  bool commandOnLog(const std::string& args, std::string* detail);
  bool waitPlayback(const std::string& args, std::string* detail);

  Host& host_;
  int failures_ = 0;
  // Unanswered plug-in dialogs already reported.
  int unansweredSeen_ = 0;
  long playbacksSeen_ = 0;
  std::chrono::steady_clock::time_point previousStart_, actionStart_;
};

}  // namespace comphost
