/*
 * Keeps the user's own choice of renderer executables in one shared map, filled from XML and
 * looked up by exact name.
 */
#include "RendererOverrideMap.h"

#include <stdio.h>

#include <tinyxml.h>

#include "RenderControlFiles.h"

RendererOverrideMap::RendererOverrideMap() {}
RendererOverrideMap::~RendererOverrideMap() {}

RendererOverrideMap* RendererOverrideMap::getInstance() {
  static RendererOverrideMap* instance = new RendererOverrideMap();
  return instance;
}

bool RendererOverrideMap::load(const char* path) {
  // Recorded before the file is read, so printOverrides names the last path tried, even when
  // nothing was loaded from it.
  m_loadedPath = path ? path : "";
  TiXmlDocument doc;
  if (!path || !loadXmlFileSafely(path, &doc)) return true;
  TiXmlElement* root = doc.FirstChildElement("overrides");
  if (!root) return false;
  for (TiXmlElement* r = root->FirstChildElement("renderer"); r; r = r->NextSiblingElement("renderer")) {
    const char* name = r->Attribute("name");
    const char* text = r->GetText();
    // An entry lacking its name attribute or its text is skipped; the assignment lets a later
    // duplicate replace the earlier path.
    if (name && text) m_paths[name] = text;
  }
  return true;
}

const char* RendererOverrideMap::getPathForRenderer(const char* name) const {
  if (!name) return nullptr;
  auto it = m_paths.find(name);
  return it == m_paths.end() ? nullptr : it->second.c_str();
}

void RendererOverrideMap::printOverrides() const {
  fprintf(stderr, "Renderer overrides from '%s':\n", m_loadedPath.c_str());
  for (const auto& p : m_paths) fprintf(stderr, "  %s -> %s\n", p.first.c_str(), p.second.c_str());
}
