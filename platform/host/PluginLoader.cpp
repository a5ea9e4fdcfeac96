/*
 * Walks a folder tree for shared libraries, opens each one and calls its general entry point.
 * loadAll takes the paths from findPluginFiles and hands them to load, which reads the description
 * text beside a library first, because the names of the symbols to look up come from it. The
 * identity is made before the entry call, since its id and refcon are arguments of that call. Once
 * the entry point has been called the plug-in gets a record, even if it returned an error; an
 * earlier failure leaves only a log line.
 */
#include "PluginLoader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "Projects.h"
#include "Host.h"
#include "HostLog.h"

namespace comphost {

namespace {

// The starting folder is depth 0, so /p/a/b/c/d/x.so is found below /p, but nothing inside a
// folder of d is. The limit also ends the descent when a folder link points back up the tree.
constexpr int kMaxFolderDepth = 4;

// The size test comes first: without it the subtraction would wrap around for a short name.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Sorting the names in each folder makes the load order, and with it the effect keys, independent
// of readdir. A folder that cannot be opened adds nothing and is no error.
void collect(const std::string& folder, int depth, std::vector<std::string>* out) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    // Besides hidden names this drops "." and "..", which would send the recursion back into the
    // same tree.
    if (name.empty() || name[0] == '.') continue;
    names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    struct stat st;
    // stat follows links, so a linked library or folder counts as its target and a dangling link
    // is skipped.
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Companion applications live beside the plug-in; they hold no plug-ins.
      if (!endsWith(name, ".app") && depth < kMaxFolderDepth) collect(path, depth + 1, out);
    } else if (S_ISREG(st.st_mode) && endsWith(name, ".so")) {
      out->push_back(path);
    }
  }
}

// Empty fields are kept, so "general", tab, "Main", tab gives three fields, the last one empty.
// There is always at least one field, which lets readDescription use f[0] unchecked.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

std::vector<std::string> PluginLoader::findPluginFiles(const std::string& folder) {
  std::vector<std::string> out;
  collect(folder, 0, &out);
  return out;
}

// True means only that the file could be opened, so the caller must test *error too. Nothing here
// clears *error; it has to be empty on entry.
bool PluginLoader::readDescription(const std::string& pluginPath, PluginDescription* out,
                                   std::string* error) {
  // The last three characters are cut unchecked, so the path must end in ".so".
  std::string descPath = pluginPath.substr(0, pluginPath.size() - 3) + AMBREL_PLUGIN_DESCRIPTION_EXT;
  std::ifstream in(descPath);
  if (!in) return false;
  PluginDescription d;
  std::string line;
  int number = 0;
  bool general = false;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = splitTabs(line);
    if (f[0] == "general" && f.size() == 3 && !f[1].empty()) {
      d.generalSymbol = f[1];
      d.generalName = f[2];
      general = true;
    } else if (f[0] == "effect" && f.size() == 5 && !f[1].empty() && !f[2].empty() &&
               !f[3].empty()) {
      d.hasEffectLine = true;
      d.effectSymbol = f[1];
      d.effectName = f[2];
      d.effectMatchName = f[3];
      d.effectCategory = f[4];
    } else {
      *error = descPath + ":" + std::to_string(number) + ": not a description line";
      return true;
    }
  }
  if (!general) *error = descPath + ": no general entry";
  *out = d;
  return true;
}

PluginLoader::PluginLoader(Host& host) : host_(host), nextEffectKey_(kFirstPluginEffectKey) {}

int PluginLoader::loadAll(const std::string& folder) {
  int loaded = 0;
  std::vector<std::string> files = findPluginFiles(folder);
  if (files.empty()) hostLog("no plug-ins in %s", folder.c_str());
  for (const std::string& path : files) {
    if (load(path)) ++loaded;
  }
  return loaded;
}

bool PluginLoader::load(const std::string& rawPath) {
  // The path as it lies in the plug-ins folder (links are not resolved):
  // the plug-in finds its data files beside it.
  std::string path = rawPath;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
      hostLog("plug-in %s not loaded: no current folder", rawPath.c_str());
      return false;
    }
    path = std::string(cwd) + "/" + path;
  }
  PluginDescription desc;
  std::string descError;
  bool described = readDescription(path, &desc, &descError);
  if (!descError.empty()) {
    hostLog("plug-in %s not loaded: %s", path.c_str(), descError.c_str());
    return false;
  }

  std::string hfs;
  // Tested before dlopen, so that no code of the library runs when its path cannot be handed on.
  if (!hostPosixToHfs(path, &hfs) || hfs.size() > kMaxHfsPathLength) {
    hostLog("plug-in %s not loaded: its path is longer than %zu bytes in HFS form", path.c_str(),
            kMaxHfsPathLength);
    return false;
  }

  // RTLD_NOW makes an unresolved function fail here, with a message, and not at some later call
  // into the plug-in.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    hostLog("plug-in %s not loaded: %s", path.c_str(), dlerror());
    return false;
  }
  auto entry = reinterpret_cast<AEGP_PluginInitFunc>(dlsym(handle, desc.generalSymbol.c_str()));
  if (!entry) {
    hostLog("plug-in %s not loaded: no entry point %s", path.c_str(), desc.generalSymbol.c_str());
    dlclose(handle);
    return false;
  }

  // The record lives on the heap, so the hfsPath pointer given to the entry point stays good after
  // the move into plugins_.
  auto plugin = std::make_unique<LoadedPlugin>();
  plugin->path = path;
  plugin->hfsPath = hfs;
  plugin->handle = handle;
  std::string name = desc.generalName;
  if (name.empty()) {
    size_t slash = path.rfind('/');
    // For "/p/Blur.so" the slash is at 2 and the size is 10, so 10 - 2 - 4 = 4 characters remain:
    // "Blur".
    name = path.substr(slash + 1, path.size() - slash - 4);
  }
  plugin->id = host_.hooks().newIdentity(name, nullptr);
  PluginIdentity* identity = host_.hooks().identity(plugin->id);

  const ReleaseInfo& release = host_.release();
  hostLog("loading plug-in %s (id %d) for release %s", path.c_str(), plugin->id, release.name);
  {
    Host::CallbackScope scope(host_);
    plugin->entryResult =
        entry(const_cast<SPBasicSuite*>(host_.basicSuite()), release.major, release.minor,
              plugin->hfsPath.c_str(), "", plugin->id, &identity->refcon);
  }
  plugin->loaded = plugin->entryResult == A_Err_NONE;
  if (!plugin->loaded) {
    // Hooks it did register stay: a plug-in may keep serving after a
    // failed module registration.
    hostLog("plug-in %s not loaded: its entry point returned %d", path.c_str(),
            plugin->entryResult);
  }

  // The effect entry of the same file.
  void* effectSym = dlsym(handle, desc.effectSymbol.c_str());
  // Without a description the exported symbol is enough; with one, an effect line is needed as
  // well.
  if (plugin->loaded && effectSym && (!described || desc.hasEffectLine)) {
    InstalledEffect effect;
    effect.key = nextEffectKey_++;
    effect.name = desc.effectName;
    effect.matchName = desc.effectMatchName;
    effect.category = desc.effectCategory;
    effect.entry = reinterpret_cast<PF_EffectMainFunc>(effectSym);
    effect.pluginPath = path;
    effects_.push_back(effect);
    hostLog("effect \"%s\" (%s) installed from %s", effect.name.c_str(),
            effect.matchName.c_str(), path.c_str());
  }
  plugins_.push_back(std::move(plugin));
  // The library stays loaded until the process ends.
  return plugins_.back()->loaded;
}

}  // namespace comphost
