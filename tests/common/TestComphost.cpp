#include "TestComphost.h"

#include "TestHome.h"

namespace testhome {

const char* const kPluginDataFiles[3] = {"KnownTightlyCoupledPlug-Ins.txt", "AmbrelProMovieFileOutput.4cc",
                                         "AmbrelProFourCCMappings.4cc"};

bool copyPluginDataFiles(const std::string& sourceDir, const std::string& plugins) {
  for (const char* name : kPluginDataFiles) {
    std::string text = readFile(sourceDir + "/resources/" + name);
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
  if (!writeFile(scriptPath, script)) {
    ProcessResult failed;
    failed.err = "cannot write " + scriptPath;
    return failed;
  }
  std::vector<std::string> argv = {comphost, "-noui", "--plugins", plugins, "--script", scriptPath};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return runProcess(argv, env, "", timeoutSeconds);
}

}  // namespace testhome
