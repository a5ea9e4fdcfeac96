/*
 * Reads the enabled, preview and render switches from the configuration, then describes the
 * background instances and Quevane to their process objects. initializeProcessManager() does the
 * reading and ends in defineBGProcs(), which can still clear the enabled flag. Without a
 * configuration the defaults apply, and a process object that is null is skipped. Later,
 * invokeIdleHook() does the work that has to wait for the host's idle calls.
 */
#include "Vexo_ForegroundPlugin.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "MacFolders.h"
#include "PlatformUtilities.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoConfig.h"
#include "VexoPlugin.h"
#include "VexoRQProcess.h"
#include "Vexo_Logging.h"

namespace {

// Answers missing when the key can't be read; found lets the caller tell a stored 1 from a default
// of 1.
int configInt(VexoConfig* config, const char* key, int missing, bool* found = nullptr) {
  int value = missing;
  bool ok = config && config->getValue(key, &value);
  if (found) *found = ok;
  return ok ? value : missing;
}

}  // namespace

Vexo_ForegroundPlugin::Vexo_ForegroundPlugin(VexoPlugin* plugin)
    : m_plugin(plugin), m_enabled(1), m_allReady(0), m_previewType(1), m_renderType(1) {}

Vexo_ForegroundPlugin::~Vexo_ForegroundPlugin() {}

void Vexo_ForegroundPlugin::initializeProcessManager() {
  VexoConfig* config = m_plugin->getConfig();
  bool found = false;
  m_enabled = configInt(config, "ambrel.enabled", 1, &found);
  if (found) vexo_log("VEXO_CONFIG_ENABLED:[%d]\n", m_enabled.load());
  m_allReady = 0;
  m_previewType = configInt(config, "ambrel.preview.type", 1, &found);
  if (found) vexo_log("VEXO_PREVIEW_TYPE:[%d]\n", m_previewType.load());
  int renderType = configInt(config, "ambrel.render.type", 1, &found);
  // Limited in a local first, so that threads reading m_renderType don't see a stored 5, only the
  // 2 it becomes.
  if (renderType > 2) renderType = 2;
  m_renderType = renderType;
  if (found) vexo_log("VEXO_RENDER_TYPE:[%d]\n", m_renderType.load());
  vexo_log("Define BG Procs");
  // Comes last because it may set m_enabled to 0, which the reads above would overwrite.
  defineBGProcs();
}

void Vexo_ForegroundPlugin::defineBGProcs() {
  VexoConfig* config = m_plugin->getConfig();
  const int count = config ? config->getNumProcesses() : 1;

  char host[1024] = {0};
  if (!m_plugin->getPathToAfterFXdotCOM(host, sizeof host)) {
    vexo_log("Vexo_ForegroundPlugin::defineBGProcs() - unable to determine path to afterfx.com - disabling Ambrel");
    // Without the host's path neither the instances nor Quevane are defined. Only the flags in
    // memory change; the stored setting stays as it is.
    m_allReady = 0;
    m_enabled = 0;
    return;
  }
  char args[1024] = {0};
  if (!config || !config->getValue("ambrel.ae.background.args.mac", args, sizeof args)) snprintf(args, sizeof args, "-noui");
  if (VexoBackgroundProcessManager* manager = m_plugin->getProcessManager())
    manager->defineBackGroundProcesses(host, args, count, true);

  vexo_log("Attempting to find path to rq ui controller");
  char posix[1024] = {0};
  std::string quevane;
  // Zero means the path was converted. Quevane is expected beside the plug-in: /p/x gives
  // /p/Quevane.app/Contents/MacOS/Quevane. On failure the path stays empty and the last step
  // defines nothing.
  if (PlatformUtilities::CFMToPosix(m_plugin->getPluginPath(), posix, sizeof posix) == 0) {
    std::string folder = posix;
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    quevane = folder + "Quevane.app/Contents/MacOS/Quevane";
  }

  std::string quevaneArgs;
  if (configInt(config, "ambrel.logging", 0)) {
    char logPath[1024] = {0};
    getLogFilePath(logPath, sizeof logPath);
    quevaneArgs = logPath;
    if (configInt(config, "ambrel.dev.logging", 0)) quevaneArgs += " -devLogging";
  }

  // Quevane reads the host's major version from this file.
  std::string tmp = MacFolderPath(kMacTemporaryFolder);
  if (!tmp.empty()) {
    std::string versionFile = tmp + "/com.halcyrasoftware.ambpro.aeversioninfo";
    if (FILE* f = fopen(versionFile.c_str(), "w")) {
      fprintf(f, "%d\n", m_plugin->hasRelease8Capability() ? 8 : 7);
      fclose(f);
    }
  }

  if (VexoRQProcess* rq = m_plugin->getRQProcess())
    if (!quevane.empty()) rq->defineBackGroundProcess(quevane.c_str(), quevaneArgs.c_str(), 0, true);
}

A_Err Vexo_ForegroundPlugin::invokeIdleHook(A_long* maxSleep) {
  if (maxSleep) *maxSleep = 10;
  if (m_plugin->isCommandRegistrationPending()) {
    // An error goes straight back to the host, so the shortcut check waits for a later idle call.
    A_Err err = m_plugin->registerCommandActions();
    if (err != A_Err_NONE) return err;
  }
  if (m_plugin->needsToCheckShortcuts()) m_plugin->checkShortcuts();
  return A_Err_NONE;
}
