// Opening addresses and starting programs through the desktop, no shell.
#include "ui/Desktop.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

#include "ui/Kit.h"
#include "ui/Log.h"
#include "ui/Script.h"

namespace ui {
namespace desktop {

namespace {

// The environment is read again for each event, so nothing has to be set up first. Escaping the
// text keeps its tabs and newlines from breaking the one-line record.
void recordEvent(const std::string& kind, const std::string& key, const std::string& text,
                 const std::string& answer) {
  ScriptAnswers::fromEnvironment().record(programName(), kind, key, printable(text), answer);
}

// Test runs note the address instead of opening it.
bool desktopLogged(const std::string& kind, const std::string& text) {
  // Once the variable is set the result is true even if the log cannot be opened, so a test run
  // does not start a browser.
  const char* log = getenv("AMBREL_UI_DESKTOP_LOG");
  if (!log || !*log) return false;
  // Appending lets several processes share the log; a symbolic link at this path is refused, and a
  // new file is readable by its owner only.
  const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    const std::string line = kind + "\t" + printable(text) + "\n";
    if (write(fd, line.data(), line.size()) < 0) perror("desktop log");
    close(fd);
  }
  return true;
}

}  // namespace

bool openUrl(const std::string& url) {
  if (!isOpenableUrl(url)) {
    ui::log("refused to open <%s>: only http, https and file addresses are opened", printable(url).c_str());
    recordEvent("open-url", url, "", "refused");
    return false;
  }
  // Strict parsing rejects a malformed address such as one with "%zz", where the tolerant mode
  // would repair it into something else.
  const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  if (!address.isValid()) {
    ui::log("refused to open <%s>: not a valid address", printable(url).c_str());
    recordEvent("open-url", url, "", "refused");
    return false;
  }
  // Written before the hand-over: "opened" means both checks passed, while the return value tells
  // whether the desktop accepted the address.
  recordEvent("open-url", url, "", "opened");
  if (desktopLogged("open-url", url)) return true;
  return QDesktopServices::openUrl(address);
}

// pid may be null; on failure it receives 0.
bool spawnDetached(const std::string& program, const std::vector<std::string>& args, long long* pid) {
  QStringList arguments;
  for (const std::string& a : args) arguments << QString::fromStdString(a);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // keys() returns a separate list, so removing entries while looping is fine. Only the child's
  // copy of the environment changes.
  for (const QString& name : environment.keys())
    if (name.startsWith("VEXO_")) environment.remove(name);
  QProcess process;
  process.setProgram(QString::fromStdString(program));
  process.setArguments(arguments);
  process.setProcessEnvironment(environment);
  // The child reads end of file at once instead of sharing this program's input.
  process.setStandardInputFile(QProcess::nullDevice());
  qint64 child = 0;
  const bool started = process.startDetached(&child);
  std::string joined;
  // Only for the record: {"a b", "c"} becomes "a b c", so the argument boundaries are lost.
  for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
  recordEvent("spawn", program, joined, started ? "started " + std::to_string(child) : "failed");
  if (pid) *pid = started ? child : 0;
  return started;
}

}  // namespace desktop
}  // namespace ui
