/*
 * Sets up and launches comphost runs for tests, then recognises the background instances they
 * leave behind. A run is put together from copied data files, an environment map and a script, and
 * runProcess carries it out. The lookups work on the text of a plug-in log: they take pids from it
 * and confirm each against /proc, because a logged child may have ended or be another kind of
 * program.
 */
#include "TestComphost.h"

#include <stdlib.h>

#include "TestHome.h"

namespace testhome {

const char* const kPluginDataFiles[3] = {"KnownTightlyCoupledPlug-Ins.txt", "AmbrelProMovieFileOutput.4cc",
                                         "AmbrelProFourCCMappings.4cc"};

bool copyPluginDataFiles(const std::string& sourceDir, const std::string& plugins) {
  for (const char* name : kPluginDataFiles) {
    std::string text = readFile(sourceDir + "/resources/" + name);
    // readFile gives an empty string for a file it cannot read, so an empty source counts as a
    // failure too. Files copied before the failure stay in place.
    if (text.empty() || !writeFile(plugins + "/" + name, text)) return false;
  }
  return true;
}

std::map<std::string, std::string> comphostEnvironment(const std::string& dir) {
  return {{"XDG_CONFIG_HOME", dir + "/config"},
          {"XDG_DATA_HOME", dir + "/data"},
          {"VEXO_BKGRND_INSTANCE", ""},
          {"COMPHOST_RELEASE", ""},
          {"COMPHOST_PLUGINS", ""},
          {"COMPHOST_SUITES", ""},
          {"COMPHOST_LOG", ""},
          {"QT_QPA_PLATFORM", "offscreen"}};
}

ProcessResult runComphostScript(const std::string& comphost, const std::string& plugins,
                                const std::string& scriptPath, const std::string& script,
                                const std::vector<std::string>& extra, const std::map<std::string, std::string>& env,
                                double timeoutSeconds) {
  // Returns before any process starts, with the reason in err.
  if (!writeFile(scriptPath, script)) {
    ProcessResult failed;
    failed.err = "cannot write " + scriptPath;
    return failed;
  }
  std::vector<std::string> argv = {comphost, "-noui", "--plugins", plugins, "--script", scriptPath};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return runProcess(argv, env, "", timeoutSeconds);
}

pid_t firstBackgroundInstance(const std::string& pluginLog) {
  const std::string mark = "Child pid is: ";
  for (size_t at = pluginLog.find(mark); at != std::string::npos; at = pluginLog.find(mark, at + 1)) {
    // atoi stops at the first character that is not a digit, so "Child pid is: 412" followed by
    // more log text gives 412, and text without a number gives 0, which is passed over.
    const pid_t pid = pid_t(atoi(pluginLog.c_str() + at + mark.size()));
    if (pid <= 0) continue;
    // An ended process has no cmdline to read; the empty text then fails the "-noui" test.
    const std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline.find(std::string("-noui")) != std::string::npos) return pid;
  }
  return 0;
}

pid_t backgroundInstance(const std::string& pluginLog, int number) {
  const std::string mark = "Child pid is: ";
  const std::string wanted = "VEXO_BKGRND_INSTANCE=" + std::to_string(number);
  for (size_t at = pluginLog.find(mark); at != std::string::npos; at = pluginLog.find(mark, at + 1)) {
    const pid_t pid = pid_t(atoi(pluginLog.c_str() + at + mark.size()));
    if (pid <= 0) continue;
    const std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline.find(std::string("-noui")) == std::string::npos) continue;
    std::string environ = readFile("/proc/" + std::to_string(pid) + "/environ");
    // Entries in environ are separated by NUL bytes. Each is compared whole, so a search for
    // instance 1 does not match the entry of instance 12.
    for (size_t b = 0; b < environ.size();) {
      size_t e = environ.find('\0', b);
      if (e == std::string::npos) e = environ.size();
      if (environ.compare(b, e - b, wanted) == 0) return pid;
      b = e + 1;
    }
  }
  return 0;
}

bool logTellsInstanceDeath(const std::string& pluginLog) {
  return pluginLog.find("A background instance of AE died during a render.") != std::string::npos ||
         pluginLog.find("could not be sent: it is not running.") != std::string::npos;
}

}  // namespace testhome
