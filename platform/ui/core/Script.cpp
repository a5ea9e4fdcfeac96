/*
 * Answers dialogs from a script file and records what was answered. take reads the script line by
 * line, picks the first unused line that fits the program, key and text, and notes its number in
 * "<script>.used"; takeWaiting repeats this until a deadline. The lock on the used file is held
 * from reading the numbers to adding the new one, so two cooperating processes do not take the
 * same line. parseSteps, pressOf and buttonFor then turn the line's steps into a button position.
 */
#include "ui/Script.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <thread>

#include "ui/Log.h"

namespace ui {

const char* const kEnvScript = "AMBREL_UI_SCRIPT";
const char* const kEnvRecord = "AMBREL_UI_RECORD";
const char* const kEnvTimeout = "AMBREL_UI_TIMEOUT";
const char* const kEnvSnapshots = "AMBREL_UI_SNAPSHOTS";

namespace {

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool readAll(int fd, std::string* out) {
  out->clear();
  // The used file is open for appending and may be positioned anywhere, so reading starts by
  // rewinding.
  if (lseek(fd, 0, SEEK_SET) < 0) return false;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  // write may accept only part of the text; the loop goes on from the first byte not yet written.
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Holds the exclusive lock on "<script>.used" while alive.
class UsedLock {
 public:
  explicit UsedLock(const std::string& script) {
    // O_APPEND puts new numbers at the end wherever readAll left the position.
    fd_ = open((script + ".used").c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // flock waits until the present holder lets go. If locking fails, fd() answers -1, which take
    // treats as no lock.
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~UsedLock() {
    if (fd_ >= 0) {
      flock(fd_, LOCK_UN);
      close(fd_);
    }
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

bool parseWhole(const std::string& text, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long n = strtol(text.c_str(), &end, 10);
  // The number must reach the end of the text: "3" passes, "3x" does not.
  if (!end || *end != '\0') return false;
  *out = n;
  return true;
}

}  // namespace

// "Stowbay | Quit? ~ unsaved | press=OK" gives program "Stowbay", key "Quit?", text "unsaved" and
// steps "press=OK". Blank lines, lines starting with '#', and lines without two bars, a program or
// a key are refused, leaving out untouched.
bool ScriptLine::parse(const std::string& raw, ScriptLine* out) {
  std::string line = trim(raw);
  if (line.empty() || line[0] == '#') return false;
  size_t bar1 = line.find('|');
  if (bar1 == std::string::npos) return false;
  size_t bar2 = line.find('|', bar1 + 1);
  if (bar2 == std::string::npos) return false;
  ScriptLine l;
  l.program = trim(line.substr(0, bar1));
  std::string keyField = trim(line.substr(bar1 + 1, bar2 - bar1 - 1));
  size_t tilde = keyField.find('~');
  if (tilde != std::string::npos) {
    l.text = trim(keyField.substr(tilde + 1));
    keyField = trim(keyField.substr(0, tilde));
  }
  l.key = keyField;
  // Everything after the second bar belongs to the steps, further bars included.
  l.steps = trim(line.substr(bar2 + 1));
  if (l.program.empty() || l.key.empty()) return false;
  *out = l;
  return true;
}

std::vector<std::string> splitList(const std::string& arg) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= arg.size()) {
    size_t comma = arg.find(',', start);
    if (comma == std::string::npos) comma = arg.size();
    // Empty items are dropped and blanks are kept: "a,, b" gives "a" and " b".
    if (comma > start) items.push_back(arg.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

std::vector<Step> parseSteps(const std::string& steps) {
  std::vector<Step> out;
  size_t p = 0;
  while (p <= steps.size()) {
    size_t e = steps.find(';', p);
    if (e == std::string::npos) e = steps.size();
    std::string step = trim(steps.substr(p, e - p));
    p = e + 1;
    if (step.empty()) continue;
    // The first '=' splits name from argument, so "choose=/a=b" keeps "/a=b". Without one, the
    // whole step is the name and the argument stays empty.
    size_t eq = step.find('=');
    Step s;
    s.name = trim(step.substr(0, eq));
    if (eq != std::string::npos) s.arg = trim(step.substr(eq + 1));
    out.push_back(s);
  }
  return out;
}

// The first press step decides and later ones are ignored, even when its index or id is not a
// number and the kind stays at its default.
Press pressOf(const std::vector<Step>& steps) {
  Press press;
  for (const Step& s : steps) {
    if (s.name != "press") continue;
    if (s.arg.compare(0, 6, "index:") == 0) {
      if (parseWhole(s.arg.substr(6), &press.number)) press.kind = Press::Index;
    } else if (s.arg.compare(0, 3, "id:") == 0) {
      if (parseWhole(s.arg.substr(3), &press.number)) press.kind = Press::Id;
    } else {
      press.kind = Press::Title;
      press.title = s.arg;
    }
    return press;
  }
  return press;
}

int buttonFor(const std::string& steps, const std::vector<std::string>& buttons) {
  Press press = pressOf(parseSteps(steps));
  switch (press.kind) {
    case Press::Index:
      // Compared as long before the cast, so a huge index is refused rather than narrowed into a
      // valid one.
      return press.number >= 0 && press.number < static_cast<long>(buttons.size()) ? static_cast<int>(press.number)
                                                                                  : -1;
    case Press::Title:
      for (size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i] == press.title) return static_cast<int>(i);
      }
      return -1;
    default:
      // A press by id, or no press step at all, names no position in the list.
      return -1;
  }
}

int alertDismissButton(const std::vector<std::string>& buttons, int defaultIndex) {
  if (buttons.empty()) return -1;
  // Titles are the outer loop, so "Cancel" wins wherever it stands: {"No", "Cancel"} gives 1.
  for (const char* title : {"Cancel", "No"}) {
    for (size_t i = 0; i < buttons.size(); ++i) {
      if (buttons[i] == title) return static_cast<int>(i);
    }
  }
  // A default outside the list falls back to the first button.
  return defaultIndex >= 0 && defaultIndex < static_cast<int>(buttons.size()) ? defaultIndex : 0;
}

std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

ScriptAnswers ScriptAnswers::fromEnvironment() {
  const char* script = getenv(kEnvScript);
  const char* record = getenv(kEnvRecord);
  const char* timeout = getenv(kEnvTimeout);
  double t = 0;
  if (timeout && *timeout) {
    char* end = nullptr;
    double v = strtod(timeout, &end);
    // "2.5" gives 2.5 seconds; text without a leading number, negative values and values of 86400
    // or more leave the timeout at 0.
    if (end != timeout && v >= 0 && v < 86400) t = v;
  }
  return ScriptAnswers(script ? script : "", record ? record : "", t);
}

bool ScriptAnswers::append(const std::string& line, std::string* error) const {
  if (script_.empty()) {
    *error = "no answer script";
    return false;
  }
  // Takes the same lock as take, so a reader holding it does not see the script change halfway.
  UsedLock lock(script_);
  int fd = open(script_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot open " + script_ + ": " + strerror(errno);
    return false;
  }
  // The line feed matters: take leaves a last line without one alone.
  bool ok = writeAll(fd, line + "\n");
  close(fd);
  if (!ok) *error = "cannot write " + script_;
  return ok;
}

bool ScriptAnswers::take(const std::string& program, const std::string& key, const std::string& text,
                         std::string* steps, bool anyKey) const {
  if (script_.empty()) return false;
  UsedLock lock(script_);
  if (lock.fd() < 0) {
    log("cannot lock %s.used", script_.c_str());
    return false;
  }
  std::string usedText, scriptText;
  if (!readAll(lock.fd(), &usedText)) return false;
  int sfd = open(script_.c_str(), O_RDONLY | O_CLOEXEC);
  if (sfd < 0) return false;
  bool ok = readAll(sfd, &scriptText);
  close(sfd);
  if (!ok) return false;
  // The used file holds one line number per line, counted from 1.
  std::set<long> used;
  size_t p = 0;
  while (p < usedText.size()) {
    size_t e = usedText.find('\n', p);
    if (e == std::string::npos) e = usedText.size();
    std::string n = trim(usedText.substr(p, e - p));
    if (!n.empty()) used.insert(strtol(n.c_str(), nullptr, 10));
    p = e + 1;
  }
  long number = 0;
  p = 0;
  while (p < scriptText.size()) {
    size_t e = scriptText.find('\n', p);
    // A line still being written (no newline yet) is not taken.
    if (e == std::string::npos) break;
    // Comments and malformed lines count too, so the numbers stay true only while lines are added
    // at the end; inserting one above would shift the used marks.
    ++number;
    std::string raw = scriptText.substr(p, e - p);
    p = e + 1;
    ScriptLine l;
    if (used.count(number) || !ScriptLine::parse(raw, &l)) continue;
    if (lower(l.program) != lower(program)) continue;
    // A "*" line fits any key, but only for callers that pass anyKey; other keys must match
    // exactly, with case.
    if (l.key == "*" ? !anyKey : l.key != key) continue;
    if (!l.text.empty() && text.find(l.text) == std::string::npos) continue;
    // Marked as used before the steps are handed out; if that fails, no answer is given, so a line
    // is not given twice.
    if (!writeAll(lock.fd(), std::to_string(number) + "\n")) return false;
    *steps = l.steps;
    return true;
  }
  return false;
}

bool ScriptAnswers::takeWaiting(const std::string& program, const std::string& key, const std::string& text,
                                std::string* steps, const std::function<void()>& pump) const {
  // The steady clock keeps the wait right when the system time is changed.
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeout_ * 1000));
  for (;;) {
    // Tried before the deadline is checked, so a timeout of 0 still gets one attempt.
    if (take(program, key, text, steps)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Lets the caller do its own work between attempts, such as handling events, while this thread
    // waits.
    if (pump) pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ScriptAnswers::record(const std::string& program, const std::string& kind, const std::string& key,
                           const std::string& text, const std::string& answer) const {
  if (record_.empty()) return;
  // printable escapes tabs and line feeds inside the fields, so each record stays one line of five
  // tab-separated columns.
  std::string line = printable(program) + "\t" + printable(kind) + "\t" + printable(key) + "\t" + printable(text) +
                     "\t" + printable(answer) + "\n";
  int fd = open(record_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    log("cannot open %s: %s", record_.c_str(), strerror(errno));
    return;
  }
  if (!writeAll(fd, line)) log("cannot write %s", record_.c_str());
  close(fd);
}

}  // namespace ui
