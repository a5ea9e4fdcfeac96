#include "UiAnswers.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <thread>

#include "HostLog.h"
#include "MacFolders.h"
#include "MacProcesses.h"

namespace comphost {

const char* const UiAnswers::kEnvScript = "AMBREL_UI_SCRIPT";
const char* const UiAnswers::kEnvRecord = "AMBREL_UI_RECORD";
const char* const UiAnswers::kEnvTimeout = "AMBREL_UI_TIMEOUT";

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
    fd_ = open((script + ".used").c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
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

// Answer files "comphost-<pid>-answers.txt" (and their ".used") of hosts
// that are gone, in the temporary folder; a running host's are kept.
void removeStaleAnswerFiles(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const std::string prefix = "comphost-";
  while (struct dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    char* end = nullptr;
    long pid = strtol(name.c_str() + prefix.size(), &end, 10);
    if (pid <= 0 || !end) continue;
    std::string rest = end;
    if (rest != "-answers.txt" && rest != "-answers.txt.used") continue;
    if (MacProcessExists(pid_t(pid))) continue;
    std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) continue;
    if (unlink(path.c_str()) == 0) hostLog("removed the answers file %s of a host that is gone", path.c_str());
  }
  closedir(dir);
}

}  // namespace

bool UiAnswers::setUp(std::string* error) {
  const char* script = getenv(kEnvScript);
  const char* record = getenv(kEnvRecord);
  const char* timeout = getenv(kEnvTimeout);
  record_ = record ? record : "";
  timeout_ = 0;
  if (timeout && *timeout) {
    char* end = nullptr;
    double t = strtod(timeout, &end);
    if (end != timeout && t >= 0 && t < 86400) timeout_ = t;
  }
  if (script && *script) {
    script_ = script;
    owned_ = false;
    return true;
  }
  std::string folder = MacFolderPath(kMacTemporaryFolder);
  if (folder.empty()) {
    *error = "no private temporary folder for the dialog answers";
    return false;
  }
  removeStaleAnswerFiles(folder);
  script_ = folder + "/comphost-" + std::to_string(getpid()) + "-answers.txt";
  int fd = open(script_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot make " + script_ + ": " + strerror(errno);
    return false;
  }
  close(fd);
  unlink((script_ + ".used").c_str());
  owned_ = true;
  setenv(kEnvScript, script_.c_str(), 1);
  return true;
}

void UiAnswers::cleanUp() {
  if (!owned_) return;
  unlink(script_.c_str());
  unlink((script_ + ".used").c_str());
  owned_ = false;
}

bool UiAnswers::append(const std::string& line, std::string* error) {
  if (script_.empty()) {
    *error = "no answer script";
    return false;
  }
  UsedLock lock(script_);
  int fd = open(script_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot open " + script_ + ": " + strerror(errno);
    return false;
  }
  bool ok = writeAll(fd, line + "\n");
  close(fd);
  if (!ok) *error = "cannot write " + script_;
  return ok;
}

bool UiAnswers::parseLine(const std::string& raw, UiScriptLine* out) {
  std::string line = trim(raw);
  if (line.empty() || line[0] == '#') return false;
  size_t bar1 = line.find('|');
  if (bar1 == std::string::npos) return false;
  size_t bar2 = line.find('|', bar1 + 1);
  if (bar2 == std::string::npos) return false;
  UiScriptLine l;
  l.program = trim(line.substr(0, bar1));
  std::string keyField = trim(line.substr(bar1 + 1, bar2 - bar1 - 1));
  size_t tilde = keyField.find('~');
  if (tilde != std::string::npos) {
    l.text = trim(keyField.substr(tilde + 1));
    keyField = trim(keyField.substr(0, tilde));
  }
  l.key = keyField;
  l.steps = trim(line.substr(bar2 + 1));
  if (l.program.empty() || l.key.empty()) return false;
  *out = l;
  return true;
}

bool UiAnswers::take(const std::string& program, const std::string& key, const std::string& text,
                     std::string* steps) {
  if (script_.empty()) return false;
  UsedLock lock(script_);
  if (lock.fd() < 0) {
    hostLog("cannot lock %s.used", script_.c_str());
    return false;
  }
  std::string usedText, scriptText;
  if (!readAll(lock.fd(), &usedText)) return false;
  int sfd = open(script_.c_str(), O_RDONLY | O_CLOEXEC);
  if (sfd < 0) return false;
  bool ok = readAll(sfd, &scriptText);
  close(sfd);
  if (!ok) return false;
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
    ++number;
    std::string raw = scriptText.substr(p, e - p);
    p = e + 1;
    UiScriptLine l;
    if (used.count(number) || !parseLine(raw, &l)) continue;
    if (lower(l.program) != lower(program)) continue;
    if (l.key != "*" && l.key != key) continue;
    if (!l.text.empty() && text.find(l.text) == std::string::npos) continue;
    if (!writeAll(lock.fd(), std::to_string(number) + "\n")) return false;
    *steps = l.steps;
    return true;
  }
  return false;
}

bool UiAnswers::takeWaiting(const std::string& program, const std::string& key,
                            const std::string& text, std::string* steps,
                            const std::function<void()>& pump) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(timeout_ * 1000));
  for (;;) {
    if (take(program, key, text, steps)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (pump) pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void UiAnswers::record(const std::string& program, const std::string& kind,
                       const std::string& key, const std::string& text,
                       const std::string& answer) {
  if (record_.empty()) return;
  std::string line = printableText(program) + "\t" + printableText(kind) + "\t" +
                     printableText(key) + "\t" + printableText(text) + "\t" +
                     printableText(answer) + "\n";
  int fd = open(record_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    hostLog("cannot open %s: %s", record_.c_str(), strerror(errno));
    return;
  }
  if (!writeAll(fd, line)) hostLog("cannot write %s", record_.c_str());
  close(fd);
}

int UiAnswers::buttonFor(const std::string& steps, const std::vector<std::string>& buttons) {
  // Steps are separated by ';'.
  size_t p = 0;
  while (p <= steps.size()) {
    size_t e = steps.find(';', p);
    if (e == std::string::npos) e = steps.size();
    std::string step = trim(steps.substr(p, e - p));
    p = e + 1;
    if (step.compare(0, 6, "press=") != 0) continue;
    std::string what = step.substr(6);
    if (what.compare(0, 6, "index:") == 0) {
      char* end = nullptr;
      long n = strtol(what.c_str() + 6, &end, 10);
      if (end && *end == '\0' && n >= 0 && n < static_cast<long>(buttons.size())) {
        return static_cast<int>(n);
      }
      return -1;
    }
    for (size_t i = 0; i < buttons.size(); ++i) {
      if (buttons[i] == what) return static_cast<int>(i);
    }
    return -1;
  }
  return -1;
}

}  // namespace comphost
