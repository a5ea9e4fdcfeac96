// The plug-in in a background instance: serves the foreground over its pipes.
#pragma once

#include "Vexo_BasePlugin.h"

class VexoPlugin;

class Vexo_BackgroundPlugin : public Vexo_BasePlugin {
 public:
  Vexo_BackgroundPlugin(VexoPlugin* plugin, int instance);
  ~Vexo_BackgroundPlugin() override;
  int getInstanceNumber() const { return m_instance; }

 private:
  VexoPlugin* m_plugin;
  int m_instance;
};
