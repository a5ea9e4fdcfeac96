/*
 * Does the installer's work on disk: it searches folder trees for plug-in builds and ScreamerNet,
 * copies files into place and rewrites the override file. The folders passed to addPluginDir are
 * the ones installAdapter writes to, so they have to be added first; with none it copies nothing
 * and reports no error. Both file writers fill a temporary file in the target's folder and rename
 * it over the target, so a failed write leaves the old file in place. Failed installs throw
 * UpdateException, while the searches return false.
 */
#include "LightwaveUpdater.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tinyxml.h>

#include "MacFolders.h"
#include "RenderControlFiles.h"

namespace {

const size_t kMessageBytes = 1024;

std::string formatMessage(const char* format, ...) {
  char buffer[kMessageBytes];
  va_list args;
  va_start(args, format);
  // A message with long paths is cut to 1023 bytes plus the closing zero.
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string lastPart(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".", so the result can always be
// followed by a slash and a name.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool copyInto(char* out, size_t size, const std::string& text) {
  if (!out || size == 0) return false;
  snprintf(out, size, "%s", text.c_str());
  return true;
}

bool isFolderEntry(const std::string& folder, const struct dirent* e) {
  if (e->d_type == DT_DIR) return true;
  // Some file systems do not report the entry type, so lstat is asked then. It looks at a link
  // itself, not its target, which keeps the searches out of linked folders and the loops they
  // could form.
  if (e->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return lstat((folder + "/" + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isPluginBuild(const char* name) {
  return strcasecmp(name, "AmbrelPro.so") == 0 || strcasecmp(name, "AmbrelPro8.so") == 0;
}

// Each input character is read once and the result is built apart, so the ampersands written here
// are not escaped a second time.
std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes text to a new file beside path and puts it in path's place, so a
// reader never sees half a file and a link at path is replaced, never
// followed. mode < 0: the mode of the file it replaces, else 0644.
bool replaceFile(const std::string& path, const std::string& text, int mode) {
  if (mode < 0) {
    struct stat st;
    mode = lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? int(st.st_mode & 07777) : int(kRendererDataFileMode);
  }
  // For "/r/overrides.xml" this is "/r/.overrides.xml.XXXXXX", whose last six characters mkostemp
  // fills in. It lies in the same folder because rename cannot move a file to another file system.
  std::string temp = folderOf(path) + "/." + lastPart(path.c_str()) + ".XXXXXX";
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return false;
  // mkostemp makes the file readable by its owner alone, so the mode is set here; fchmod is not
  // narrowed by the umask.
  bool ok = fchmod(fd, mode_t(mode)) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    // write may take only part: if 300 of 500 bytes go out, the next turn sends the remaining 200.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += size_t(n);
  }
  // Some write errors are reported only on closing, so this is checked before the rename puts the
  // file in place.
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace

LightwaveUpdater::LightwaveUpdater() : LightwaveUpdater(RenderControlFolderPath()) {}

LightwaveUpdater::LightwaveUpdater(const std::string& rendererFolder) : m_rendererDir(rendererFolder) {
  // The store's folders are made per user on this platform, so a first run
  // makes the missing ones too.
  if (m_rendererDir.empty() ||
      (!PathFileExists(m_rendererDir.c_str()) && !MacMakeFolders(m_rendererDir, kInstallFolderMode))) {
    throw UpdateException("Could not get access to AmbrelPro2 renderers directory");
  }
}

void LightwaveUpdater::addPluginDir(const char* path) { m_pluginDirs.push_back(path ? path : ""); }

void LightwaveUpdater::installAdapter(const char* path) {
  // The first failure throws, so folders earlier in the list keep the new adapter and later ones
  // are not reached.
  for (const std::string& folder : m_pluginDirs) {
    std::string adapters = folder + "/adapters";
    // A plain file named "adapters" does not open as a folder, so mkdir fails on it and the error
    // is thrown.
    if (!PathFileExists(adapters.c_str()) && mkdir(adapters.c_str(), kInstallFolderMode) != 0) {
      throw UpdateException("Error: could not create Adapters directory");
    }
    copyFile(path, (adapters + "/" + lastPart(path)).c_str(), kAdapterFileMode);
  }
}

void LightwaveUpdater::installRendererXML(const char* path) {
  copyFile(path, (m_rendererDir + "/" + lastPart(path)).c_str(), kRendererDataFileMode);
}

bool LightwaveUpdater::copyFile(const char* from, const char* to, unsigned mode) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  struct stat st;
  // A folder can be opened for reading too, so the type is checked on the open file. Setting in to
  // -1 then leads to the same error as a failed open.
  if (in >= 0 && (fstat(in, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(in);
    in = -1;
  }
  if (in < 0) throw UpdateException(formatMessage("Could not open the file '%s' for copying.", from));
  // A new file beside the target, put in its place when complete: a running
  // copy of the adapter is never written over, and a link at the target is
  // replaced rather than followed.
  std::string target = to;
  std::string temp = folderOf(target) + "/." + lastPart(to) + ".XXXXXX";
  int out = mkostemp(&temp[0], O_CLOEXEC);
  if (out < 0) {
    close(in);
    throw UpdateException(formatMessage("Could not open the file '%s' for writing.", to));
  }
  bool ok = fchmod(out, mode_t(mode)) == 0;
  char block[1024];
  while (ok) {
    ssize_t n = read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    // A read error clears ok before the loop ends; the end of the file, n of 0, ends it with ok
    // still true.
    if (n < 0) ok = false;
    if (n <= 0) break;
    ssize_t done = 0;
    while (ok && done < n) {
      ssize_t w = write(out, block + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += w;
    }
  }
  close(in);
  if (close(out) != 0) ok = false;
  if (ok && rename(temp.c_str(), to) != 0) ok = false;
  if (!ok) {
    unlink(temp.c_str());
    throw UpdateException(formatMessage("Error copying %s to %s", from, to));
  }
  return true;
}

std::vector<std::pair<std::string, std::string>> keptOverrideEntries(const char* path) {
  std::vector<std::pair<std::string, std::string>> kept;
  TiXmlDocument doc;
  if (!loadXmlFileSafely(path, &doc)) return kept;
  TiXmlElement* overrides = doc.FirstChildElement("overrides");
  if (!overrides) return kept;
  for (TiXmlElement* r = overrides->FirstChildElement("renderer"); r; r = r->NextSiblingElement("renderer")) {
    const char* text = r->GetText();
    const char* name = r->Attribute("name");
    // An entry without text or without a name points the reader nowhere.
    if (!text || !*text || !name) continue;
    // The old entry is left out so that the one added by setPathToScreamerNet replaces it instead
    // of standing beside it.
    if (strcasecmp(name, "lightwave") == 0) continue;
    kept.emplace_back(name, text);
  }
  return kept;
}

std::string overridesFileText(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string text = "<?xml version=\"1.0\" ?>";
  text += "\n<overrides version=\"1.0\">";
  text += "\n<!-- Overrides.xml generated by Quillmere -->";
  // Just the name and text of an entry are written back; its other attributes are not carried
  // over.
  for (const auto& e : entries) {
    text += "\n<renderer name=\"" + xmlEscaped(e.first) + "\">" + xmlEscaped(e.second) + "</renderer>";
  }
  text += "\n</overrides>\n";
  return text;
}

void LightwaveUpdater::setPathToScreamerNet(const char* path) {
  std::string file = m_rendererDir + "/" RENDER_CONTROL_OVERRIDES_FILE;
  // The old entries are read before the file is replaced. A missing file gives none, so the first
  // run writes the LightWave entry alone.
  std::vector<std::pair<std::string, std::string>> entries = keptOverrideEntries(file.c_str());
  entries.emplace_back("lightwave", path ? path : "");
  if (!replaceFile(file, overridesFileText(entries), -1)) throw UpdateException("Error writing to overrides.xml");
}

bool PathFileExists(const char* path) {
  if (!path) return false;
  DIR* d = opendir(path);
  if (!d) return false;
  closedir(d);
  return true;
}

bool scanDir(const char* folder, char* out, size_t size) {
  DIR* d = opendir(folder);
  if (!d) return false;
  std::string base = folder;
  bool found = false;
  while (!found) {
    struct dirent* e = readdir(d);
    if (!e) break;
    // Following "." or ".." would search the same folders again without end.
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    // A folder that bears a build's name does not count as a plug-in; it is searched like the
    // others.
    if (isPluginBuild(e->d_name) && !isFolderEntry(base, e)) {
      found = copyInto(out, size, base);
      break;
    }
    if (!isFolderEntry(base, e)) continue;
    // A subfolder listed before the build in this folder is searched to its bottom first, so the
    // copy found need not be the nearest one.
    found = scanDir((base + "/" + e->d_name).c_str(), out, size);
  }
  closedir(d);
  return found;
}

bool findScreamerNet(const char* folder, char* out, size_t size) {
  DIR* d = opendir(folder);
  if (!d) return false;
  std::string base = folder;
  bool found = false;
  while (!found) {
    struct dirent* e = readdir(d);
    if (!e) break;
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    // The folder test comes first, so a folder named "ScreamerNet" is searched for the program
    // instead of being returned itself.
    if (isFolderEntry(base, e)) {
      found = findScreamerNet((base + "/" + e->d_name).c_str(), out, size);
    } else if (strcasecmp(e->d_name, "ScreamerNet") == 0) {
      found = copyInto(out, size, base + "/" + e->d_name);
    }
  }
  closedir(d);
  return found;
}
