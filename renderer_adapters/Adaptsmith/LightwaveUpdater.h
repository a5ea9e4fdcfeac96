// Adaptsmith's installer logic: the plug-in folders it installs into, the
// copies it makes, the searches for plug-in copies and for ScreamerNet, and
// the override file that tells the external-renderer machinery where
// ScreamerNet lies.
#pragma once

#include <stddef.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

class UpdateException : public std::exception {
 public:
  explicit UpdateException(std::string message) : m_message(std::move(message)) {}
  ~UpdateException() override = default;
  const char* what() const noexcept override { return m_message.c_str(); }

 private:
  std::string m_message;
};

// Modes of what is installed: the adapter is run by the plug-in, the
// description and its icon are data; nothing is writable by others.
enum : unsigned {
  kAdapterFileMode = 0755,
  kRendererDataFileMode = 0644,
  kInstallFolderMode = 0755,
};

class LightwaveUpdater {
 public:
  // Uses the store's Renderers folder (the one the external-renderer
  // machinery reads), making it when it is missing. Throws
  // "Could not get access to AmbrelPro2 renderers directory".
  LightwaveUpdater();
  // The same with another renderer folder.
  explicit LightwaveUpdater(const std::string& rendererFolder);

  const std::vector<std::string>& pluginDirs() const { return m_pluginDirs; }
  const std::string& rendererDir() const { return m_rendererDir; }

  // Appends a copy of path (duplicates kept).
  void addPluginDir(const char* path);
  // Copies the adapter into "<folder>/adapters/" of every plug-in folder.
  void installAdapter(const char* path);
  // Copies a file (the description or its icon) into the renderer folder.
  void installRendererXML(const char* path);
  // Rewrites "overrides.xml" in the renderer folder with every other
  // renderer's entry kept and the "lightwave" entry, pointing at path, last.
  void setPathToScreamerNet(const char* path);
  // Copies from into to, creating or replacing to; the copy gets the mode
  // given. True on success; throws on failure.
  bool copyFile(const char* from, const char* to, unsigned mode = kRendererDataFileMode);

 private:
  std::vector<std::string> m_pluginDirs;
  std::string m_rendererDir;
};

// Depth first below folder, in listing order, never through symbolic
// links: the first folder that holds a plug-in build ("AmbrelPro.so" or
// "AmbrelPro8.so", any letter case). True with that folder in out.
bool scanDir(const char* folder, char* out, size_t size);
// Depth first below folder, in listing order, never through symbolic
// links: the first file (not folder) named "ScreamerNet" in any letter
// case. True with its full path in out.
bool findScreamerNet(const char* folder, char* out, size_t size);
// True when path opens as a folder.
bool PathFileExists(const char* path);

// The renderer override file's contents, for the kept entries and the
// LightWave one (written last). Names and paths are escaped for XML.
std::string overridesFileText(const std::vector<std::pair<std::string, std::string>>& entries);
// Entries of an override file worth keeping when the LightWave entry is
// replaced: each "renderer" with text and a name other than "lightwave" in
// any case, in document order. Empty when the file is missing or unreadable.
std::vector<std::pair<std::string, std::string>> keptOverrideEntries(const char* path);
