// The user's choice of executable per renderer, from "overrides.xml" in the
// Renderers folder: one process-wide map from renderer name to path.
//
//   <?xml version="1.0" ?>
//   <overrides version="1.0">
//   <renderer name="lightwave">/path/to/ScreamerNet</renderer>
//   </overrides>
#pragma once

#include <map>
#include <string>

class RendererOverrideMap {
 public:
  // The process's map, created empty on the first call and never deleted.
  // Created and read on the thread that reads the renderer descriptions.
  static RendererOverrideMap* getInstance();

  // Adds the file's entries (a later entry of a name wins; entries already in
  // the map stay). True when the file was read and also when it could not be
  // opened or parsed (map unchanged); false when it has no <overrides>.
  bool load(const char* path);
  // The path for exactly that name, or null; owned by the map.
  const char* getPathForRenderer(const char* name) const;
  void printOverrides() const;

  virtual ~RendererOverrideMap();

 private:
  RendererOverrideMap();
  std::map<std::string, std::string> m_paths;
  std::string m_loadedPath;
};
