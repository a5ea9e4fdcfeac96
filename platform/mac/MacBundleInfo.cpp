/*
 * Reads the Info.plist of ".app" folders and searches the machine's application folders for such
 * bundles. MacApplicationFolders supplies the roots, collectBundles walks each of them for
 * MacKnownApplications, and MacApplicationsForExtension then reads the plist of each bundle found.
 * The stage tree, the last of these roots, is worked out from the path of the running program.
 * Nothing is cached: each call looks at the environment and the disk again, so results follow
 * changes but repeated look-ups cost a full walk.
 */
#include "MacBundleInfo.h"

#include <dirent.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include <tinyxml.h>

#include "MacBundle.h"
#include "MacXmlFiles.h"

namespace {

// Info.plist files are small; anything larger is not one.
const size_t kMaxPlistBytes = 4 * 1024 * 1024;
// How deep below an application folder bundles are looked for.
const int kMaxApplicationDepth = 4;
// How far above the folder holding a program's outermost bundle its stage
// tree may lie: the release-8 plug-in folder "<tree>/Plug-ins-8/AmbrelPro"
// lies beside the host, outside any bundle, two folders below its tree.
const int kMaxStageTreeRise = 2;

// The length test keeps a folder named just ".app" from counting as a bundle. The comparison
// respects case, so "Tool.APP" is an ordinary folder here.
bool endsWithApp(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0;
}

// stat follows links, so a link to a folder counts as a folder. This is what lets collectBundles
// meet the same folder twice.
bool isFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const char* elementText(const TiXmlElement* e) {
  const char* t = e ? e->GetText() : nullptr;
  return t ? t : "";
}

// The value element that follows <key>name</key> in a <dict>.
const TiXmlElement* dictValue(const TiXmlElement* dict, const char* name) {
  // A property list keeps keys and values as alternating siblings, so the value is simply the next
  // element. Only direct children are visited, which keeps a key of a nested dictionary from
  // matching. When a value is left out, the next element may be another key; callers therefore
  // check the element's type before using it.
  for (const TiXmlElement* k = dict->FirstChildElement("key"); k; k = k->NextSiblingElement("key")) {
    if (std::string(elementText(k)) == name) return k->NextSiblingElement();
  }
  return nullptr;
}

// A null or wrongly typed element adds nothing, so the caller can pass the result of dictValue
// straight in. Entries are kept as written, repeats included.
void readExtensions(const TiXmlElement* types, std::vector<std::string>* out) {
  if (!types || std::string(types->Value()) != "array") return;
  for (const TiXmlElement* d = types->FirstChildElement("dict"); d; d = d->NextSiblingElement("dict")) {
    const TiXmlElement* exts = dictValue(d, "CFBundleTypeExtensions");
    if (!exts || std::string(exts->Value()) != "array") continue;
    for (const TiXmlElement* s = exts->FirstChildElement("string"); s; s = s->NextSiblingElement("string")) {
      std::string e = elementText(s);
      if (!e.empty()) out->push_back(e);
    }
  }
}

std::string bundleName(const std::string& bundlePath) {
  std::string p = bundlePath;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (endsWithApp(name)) name.erase(name.size() - 4);
  return name;
}

// Depth-first over one application folder, sorted by name so that every
// run lists the same order; bundles are recorded and not entered. Folders
// already seen (through links) are skipped.
void collectBundles(const std::string& folder, int depth, std::set<std::pair<dev_t, ino_t>>* seen,
                    std::vector<std::string>* out) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // The device and inode pair identifies a folder whatever path led to it. Recording it before
  // descending ends link cycles, and since the set is shared between roots, a folder reached from
  // two of them is walked once, at its first place.
  if (!seen->insert(std::make_pair(st.st_dev, st.st_ino)).second) return;
  DIR* d = opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string full = folder + "/" + n;
    if (!isFolder(full)) continue;
    if (endsWithApp(n)) {
      out->push_back(full);
    } else if (depth < kMaxApplicationDepth) {
      // A root has depth 0 and folders down to depth 4 are read. Below a root, "a/b/c/d/X.app" is
      // therefore found, but "a/b/c/d/e/X.app" is not.
      collectBundles(full, depth + 1, seen, out);
    }
  }
}

// MacBundleContaining yields the innermost bundle, so the search restarts from the folder above
// each hit until none is left. For "/T/Host.app/Contents/Tool.app/Contents/MacOS/Tool" it meets
// Tool.app first and returns "/T/Host.app".
std::string outermostBundle(const std::string& path) {
  std::string found;
  std::string p = path;
  for (std::string b = MacBundleContaining(p); !b.empty(); b = MacBundleContaining(p)) {
    found = b;
    size_t slash = b.rfind('/');
    // A relative name without a slash would be cut to itself and found again forever, so the loop
    // must stop here.
    if (slash == std::string::npos || slash == 0) break;
    p = b.substr(0, slash);
  }
  return found;
}

}  // namespace

// Clears *info before reading, so a failed read leaves empty fields and not those of an earlier
// bundle. True means only that the file was loaded; each field may still be empty.
bool MacReadBundleInfo(const std::string& bundlePath, MacBundleInfo* info) {
  if (!info) return false;
  *info = MacBundleInfo();
  TiXmlDocument doc;
  if (!MacLoadXmlFile(bundlePath + "/Contents/Info.plist", &doc, kMaxPlistBytes)) return false;
  const TiXmlElement* plist = doc.FirstChildElement("plist");
  const TiXmlElement* dict = plist ? plist->FirstChildElement("dict") : nullptr;
  if (!dict) return true;  // a well-formed file without the dictionary says nothing
  const TiXmlElement* v = dictValue(dict, "CFBundleExecutable");
  if (v && std::string(v->Value()) == "string") info->executable = elementText(v);
  v = dictValue(dict, "CFBundleShortVersionString");
  if (v && std::string(v->Value()) == "string") {
    info->shortVersion = elementText(v);
    // Set even when the string is empty, so a version given as empty differs from one not given.
    info->hasShortVersion = true;
  }
  readExtensions(dictValue(dict, "CFBundleDocumentTypes"), &info->extensions);
  return true;
}

bool MacBundleShortVersion(const std::string& bundlePath, std::string* version) {
  MacBundleInfo info;
  if (!MacReadBundleInfo(bundlePath, &info) || !info.hasShortVersion) return false;
  if (version) *version = info.shortVersion;
  return true;
}

// The bundle's own name is used when the plist can't be read, or when its program name is missing,
// empty or contains a "/". "/A/Foo.app" then gives "/A/Foo.app/Contents/MacOS/Foo".
std::string MacBundleExecutablePath(const std::string& bundlePath) {
  if (!isFolder(bundlePath)) return std::string();
  MacBundleInfo info;
  std::string name;
  if (MacReadBundleInfo(bundlePath, &info) && !info.executable.empty() &&
      info.executable.find('/') == std::string::npos)
    name = info.executable;
  else
    name = bundleName(bundlePath);
  if (name.empty()) return std::string();
  std::string exe = bundlePath + "/Contents/MacOS/" + name;
  return isRegularFile(exe) ? exe : std::string();
}

std::string MacStageTreeFolder() {
  std::string bundle = outermostBundle(MacCurrentExecutablePath());
  if (bundle.empty()) return std::string();
  size_t slash = bundle.rfind('/');
  if (slash == std::string::npos) return std::string();
  const std::string holder = slash == 0 ? std::string("/") : bundle.substr(0, slash);
  // The tree is the first of the holding folder and the folders just above
  // it that has an "Applications" folder; without one, the holding folder.
  std::string folder = holder;
  // For a bundle in "/T/Plug-ins-8/AmbrelPro" this tests that folder, then "/T/Plug-ins-8", then
  // "/T", and goes no higher.
  for (int rise = 0; rise <= kMaxStageTreeRise; ++rise) {
    if (isFolder(folder == "/" ? "/Applications" : folder + "/Applications")) return folder;
    if (folder == "/") break;
    slash = folder.rfind('/');
    folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
  }
  return holder;
}

std::vector<std::string> MacApplicationFolders() {
  std::vector<std::string> out;
  if (const char* dirs = getenv("AMBREL_APPLICATION_DIRS")) {
    std::string all = dirs;
    size_t start = 0;
    // Empty, relative and missing entries are dropped: "/A::rel:/B/" gives "/A" and "/B" if both
    // exist. A trailing colon leaves one last empty piece, which is dropped too.
    while (start <= all.size()) {
      size_t colon = all.find(':', start);
      std::string one = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      while (one.size() > 1 && one.back() == '/') one.pop_back();
      if (!one.empty() && one[0] == '/' && isFolder(one)) out.push_back(one);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  std::string stage = MacStageTreeFolder();
  if (!stage.empty() && isFolder(stage)) out.push_back(stage);
  return out;
}

// Looks only at the entry before the first colon and, unlike MacApplicationFolders, doesn't check
// that it exists. Callers must be ready for a folder that is not there.
std::string MacApplicationsFolder() {
  if (const char* dirs = getenv("AMBREL_APPLICATION_DIRS")) {
    std::string all = dirs;
    std::string first = all.substr(0, all.find(':'));
    while (first.size() > 1 && first.back() == '/') first.pop_back();
    if (!first.empty() && first[0] == '/') return first;
  }
  std::string stage = MacStageTreeFolder();
  if (!stage.empty()) return stage + "/Applications";
  return "/Applications";
}

std::vector<std::string> MacKnownApplications() {
  std::vector<std::string> out;
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const std::string& folder : MacApplicationFolders()) collectBundles(folder, 0, &seen, &out);
  return out;
}

// Reads each known bundle's plist in look-up order, passing over those that can't be read.
std::vector<std::string> MacApplicationsForExtension(const std::string& extension) {
  std::vector<std::string> out;
  if (extension.empty()) return out;
  for (const std::string& app : MacKnownApplications()) {
    MacBundleInfo info;
    if (!MacReadBundleInfo(app, &info)) continue;
    for (const std::string& e : info.extensions) {
      if (strcasecmp(e.c_str(), extension.c_str()) == 0) {
        out.push_back(app);
        // One match is enough; going on would list an application twice if it names both "jpg" and
        // "JPG".
        break;
      }
    }
  }
  return out;
}
