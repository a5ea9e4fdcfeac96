// The plug-in in the user's own host: reads its switches at start-up and
// defines the child processes it supervises.
#pragma once

#include <atomic>

#include "Vexo_BasePlugin.h"

class VexoPlugin;

class Vexo_ForegroundPlugin : public Vexo_BasePlugin {
 public:
  explicit Vexo_ForegroundPlugin(VexoPlugin* plugin);
  ~Vexo_ForegroundPlugin() override;

  // Start-up: the switches from the settings file, then defineBGProcs().
  void initializeProcessManager();
  // Defines the background instances and Quevane in their process objects.
  void defineBGProcs();

  // The host's idle call: deferred command registration and the one-time
  // shortcut check.
  A_Err invokeIdleHook(A_long* maxSleep) override;

  bool isEnabled() const { return m_enabled != 0; }
  void setEnabledFlag(bool on) { m_enabled = on ? 1 : 0; }
  bool allBackgroundInstancesReady() const { return m_allReady != 0; }
  int getPreviewType() const { return m_previewType; }
  int getRenderType() const { return m_renderType; }

 private:
  VexoPlugin* m_plugin;
  // Written by reader threads and the status-icon client as well as the
  // host's main thread.
  std::atomic<int> m_enabled;
  std::atomic<int> m_allReady;
  std::atomic<int> m_previewType;
  std::atomic<int> m_renderType;
};
