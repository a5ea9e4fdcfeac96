/*
 * Stores the plug-in pointer without owning it, and the instance number.
 */
#include "Vexo_BackgroundPlugin.h"

Vexo_BackgroundPlugin::Vexo_BackgroundPlugin(VexoPlugin* plugin, int instance)
    : m_plugin(plugin), m_instance(instance) {}

Vexo_BackgroundPlugin::~Vexo_BackgroundPlugin() {}
