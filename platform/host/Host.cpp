/*
 * Joins the host's parts in one object and takes it from start to shutdown. The first host made
 * becomes the current one, which the main-thread check consults. start has to succeed before
 * plug-ins are loaded, as it installs the suites, reads the preferences and settles the plug-ins
 * folder. run then alternates script lines with turns of the main loop and ends in shutdown.
 * Whenever the project is replaced, projectReplaced clears what the parts kept of the old one.
 */
#include "Host.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "HostLog.h"
#include "MacFolders.h"
#include "Script.h"

namespace comphost {

namespace {
// Atomic because checkMainThread reads it from whatever thread a call comes in on.
std::atomic<Host*> gCurrent{nullptr};

// The size test keeps the subtraction from wrapping when the text is shorter than the tail.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

Host::Host(const HostOptions& options)
    : options_(options),
      mainThread_(pthread_self()),
      loop_(new MainLoop(*this)),
      hooks_(*this),
      commands_(*this),
      plugins_(*this),
      io_(*this),
      effects_(*this),
      projects_(*this),
      rendering_(*this),
      cache_(*this),
      renderQueue_(*this) {
  Host* expected = nullptr;
  // Takes the place only if it is empty, so a later host never displaces the first.
  if (!gCurrent.compare_exchange_strong(expected, this)) {
    hostLog("a second host was made in this process; the suites keep using the first");
  }
  // The listener reads ui_ when it is called, so an interface set later by setUi gets the changes.
  menus_.setChangeListener([this] { ui_->menusChanged(); });
  worlds_.setPlatformPadding(options_.platformRowPadding);
  projects_.setReplacedListener([this] { projectReplaced(); });
  // The project present from the beginning gets its change listener the same way as a later one.
  projectReplaced();
}

Host::~Host() {
  // The project goes first, while the suites still answer: its footage
  // tells the plug-ins' input modules.
  projects_.reset();
  Host* self = this;
  // Clears the place only if this host holds it; the end of a second host leaves the first
  // registered.
  gCurrent.compare_exchange_strong(self, nullptr);
}

Host* Host::current() { return gCurrent.load(); }

void Host::projectReplaced() {
  cache_.projectReplaced();
  stamps_.projectReplaced();
  io_.projectReplaced();
  rendering_.renderer().forgetFiles();
  // The listener belongs to the project, so each new one needs it set again. Without it, edits
  // would not reach the stamps and outdated cached frames would still pass as valid.
  projects_.current().setChangeListener(
      [this](Item* item, const Project::ChangeSpan* span) { stamps_.changed(item, span); });
}

bool Host::onMainThread() const { return pthread_equal(mainThread_, pthread_self()) != 0; }

// Gives a general error when there is no host and a thread error off the main thread; the function
// name serves only the log.
A_Err checkMainThread(const char* function) {
  Host* host = Host::current();
  if (!host) return A_Err_GENERIC;
  if (!host->onMainThread()) {
    hostLog("%s called off the main thread: refused", function);
    return A_Err_WRONG_THREAD;
  }
  return A_Err_NONE;
}

// Looks for the outermost bundle, so a helper nested in it shares its folder:
// "/A/Comp.app/Contents/X.app/Contents/MacOS/x" gives "/A/Comp.app/Contents/Plug-ins". Outside a
// bundle the folder lies beside the executable: "/opt/bin/host" gives "/opt/bin/Plug-ins".
std::string Host::defaultPluginsFolder(const std::string& executable) {
  std::string outer;
  size_t pos = 0;
  while ((pos = executable.find('/', pos + 1)) != std::string::npos) {
    std::string prefix = executable.substr(0, pos);
    if (endsWith(prefix, ".app") && outer.empty()) outer = prefix;
  }
  if (!outer.empty()) return outer + "/Contents/Plug-ins";
  size_t slash = executable.rfind('/');
  return (slash == std::string::npos ? std::string(".") : executable.substr(0, slash)) +
         "/Plug-ins";
}

// On failure it sets the error and leaves started_ false, so a later call goes through all the
// steps again; after a success further calls do nothing.
bool Host::start(std::string* error) {
  if (started_) return true;
  // The thread that calls start becomes the main thread, even if another one made the host.
  mainThread_ = pthread_self();

  installHostSuites(suites_, release());
  // The switches come after the installation, because an unknown suite name or version ends the
  // start.
  for (const SuiteSwitch& sw : options_.suiteSwitches) {
    if (!suites_.setOffered(sw.name, sw.version, sw.on)) {
      *error = "unknown suite \"" + sw.name + "\" " + std::to_string(sw.version);
      return false;
    }
  }

  std::string prefsFolder = MacFolderPath(kMacPreferencesFolder);
  if (prefsFolder.empty()) {
    *error = "no Preferences folder";
    return false;
  }
  // Only a foreground host writes the preferences, here and at shutdown.
  bool foreground = !options_.noUi && !options_.backgroundInstance;
  if (!prefs_.load(Preferences::pathsFor(options_.release, options_.language, prefsFolder),
                   foreground, error)) {
    return false;
  }
  hostLog("preferences %s (%zu shortcuts)", prefs_.paths().prefsFile.c_str(),
          prefs_.shortcuts().size());
  // Time stamps keep growing across runs of the foreground host.
  {
    const std::string& prefsFile = prefs_.paths().prefsFile;
    size_t slash = prefsFile.rfind('/');
    std::string statePath = slash == std::string::npos ? std::string() : prefsFile.substr(0, slash) + "/comphost Time Stamps.txt";
    stamps_.start(statePath, foreground);
  }
  // The render templates live in the preferences; the host's own go in at
  // the first start (and are written at once by the foreground host, so
  // that its instances see them).
  if (installDefaultTemplates(prefs_, options_.release, options_.language)) {
    hostLog("render templates installed in the preferences");
    std::string prefsError;
    if (foreground && !prefs_.save(&prefsError)) {
      hostLog("preferences not saved: %s", prefsError.c_str());
    }
  }

  if (!answers_.setUp(error)) return false;

  if (options_.pluginsDir.empty()) {
    char exe[PATH_MAX];
    // readlink adds no terminating zero, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
      *error = "cannot find the host executable";
      return false;
    }
    exe[n] = '\0';
    pluginsFolder_ = defaultPluginsFolder(exe);
  } else {
    char resolved[PATH_MAX];
    struct stat st;
    if (!realpath(options_.pluginsDir.c_str(), resolved) || stat(resolved, &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
      *error = "no plug-ins folder " + options_.pluginsDir;
      return false;
    }
    pluginsFolder_ = resolved;
    // The resolved path is written back so that the options exported below carry it instead of the
    // path as given.
    options_.pluginsDir = pluginsFolder_;
  }
  exportHostOptions(options_);
  started_ = true;
  hostLog("release %s%s, plug-ins in %s", release().name, options_.noUi ? ", -noui" : "",
          pluginsFolder_.c_str());
  return true;
}

void Host::setUi(HostUi* ui) { ui_ = ui ? ui : &noUi_; }

const SPBasicSuite* Host::basicSuite() const { return hostBasicSuite(); }

int Host::loadPlugins() { return plugins_.loadAll(pluginsFolder_); }

void Host::updateMenus() {
  hooks_.runUpdateMenuHooks(hasUi() ? AEGP_WindType_PROJECT : AEGP_WindType_NONE);
}

void Host::printLine(const std::string& line) {
  // The lock keeps a line and its newline together when several threads print; the flush lets a
  // reader see the line at once.
  std::lock_guard<std::mutex> lock(outMutex_);
  fputs(line.c_str(), out_);
  fputc('\n', out_);
  fflush(out_);
}

// Without an interface the report only goes to the log. Otherwise it is printed, and the alert
// follows unless errors are quiet. An unknown id is named by its number, as in "plug-in 7".
void Host::reportInfo(AEGP_PluginID id, const std::string& text) {
  PluginIdentity* who = hooks_.identity(id);
  std::string name = who ? who->name : "plug-in " + std::to_string(id);
  if (!hasUi()) {
    hostLog("report from %s: %s", name.c_str(), printableText(text).c_str());
    return;
  }
  printLine("report: " + printableText(text));
  if (quietErrors_) {
    hostLog("report from %s (quiet): %s", name.c_str(), printableText(text).c_str());
    return;
  }
  ui_->informationAlert(text);
}

// A ready script line goes before the loop, which turns only when the script has none to give.
// Without a script the loop runs until a quit is requested. The result is 2 if any script line
// failed, else 0.
int Host::run(ScriptSource* script) {
  ScriptRunner runner(*this);
  while (!loop_->quitRequested()) {
    std::string line;
    bool ended = false;
    if (script && script->next(&line, &ended)) {
      runner.execute(line);
      continue;
    }
    if (script && ended) {
      hostLog("end of script");
      break;
    }
    loop_->runOnce(MainLoop::kMaxWaitMs);
  }
  shutdown();
  return runner.failures() ? 2 : 0;
}

void Host::shutdown() {
  if (shutDown_) return;
  // Set first, so that a call made from a death hook returns at once. The hooks run before the
  // save, so preferences they change are still written.
  shutDown_ = true;
  hooks_.runDeathHooks();
  if (!options_.noUi && !options_.backgroundInstance) {
    std::string error;
    if (!prefs_.save(&error)) hostLog("preferences not saved: %s", error.c_str());
  }
  answers_.cleanUp();
}

}  // namespace comphost
