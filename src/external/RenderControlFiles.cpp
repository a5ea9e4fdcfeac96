#include "RenderControlFiles.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <tinyxml.h>

#include "MacXmlFiles.h"
#include "RenderControlInfo.h"
#include "TarkuPISSCommon.h"
#include "Vexo_Logging.h"

namespace {
const size_t kMaxXmlFileBytes = 16 * 1024 * 1024;

// White space as TinyXML reads it.
bool isXmlSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string withoutSpace(const std::string& text) {
  std::string out;
  for (char c : text)
    if (!isXmlSpace(c)) out.push_back(c);
  return out;
}

// Whether the element holds a pattern of a description: a matcher of a
// handler of a state or of the monitor, a "pattern" validator, the
// discover pattern of an executable.
bool holdsPattern(const TiXmlElement* e) {
  const std::string name = e->Value();
  const TiXmlNode* parent = e->Parent();
  const std::string parentName = parent && parent->ToElement() ? parent->Value() : "";
  if (name == "extraction" || name == "stringmatch" || name == "transition")
    return parentName == "framerender" || parentName == "error" || parentName == "completion" ||
           parentName == "transition";
  if (name == "validation") {
    const char* type = e->Attribute("type");
    return type && strcasecmp(type, "pattern") == 0;
  }
  return name == "executable" && e->Attribute("discover") && parentName == "renderer";
}

// A pattern's text as written between its tags, from the text read with
// white space kept (written) and condensed: its interior white space as
// written, the white space at its two ends dropped. Where white space
// written as a character reference ("&#32;") stands at an end (the
// condensed text keeps it there), what is written and what is layout
// cannot be told apart, and the condensed text is kept.
std::string patternText(const std::string& written, const std::string& condensed) {
  if (condensed.empty() || isXmlSpace(condensed.front()) || isXmlSpace(condensed.back())) return condensed;
  size_t first = 0, end = written.size();
  while (first < end && isXmlSpace(written[first])) ++first;
  while (end > first && isXmlSpace(written[end - 1])) --end;
  const std::string text = written.substr(first, end - first);
  return withoutSpace(text) == withoutSpace(condensed) ? text : condensed;
}

// Gives each pattern under e the text of its twin under written (the same
// document read with white space kept): the elements of both are walked
// together, as long as they are alike.
void keepPatternTexts(TiXmlElement* e, const TiXmlElement* written) {
  if (holdsPattern(e)) {
    TiXmlText* text = e->FirstChild() ? e->FirstChild()->ToText() : nullptr;
    const TiXmlText* twin = written->FirstChild() ? written->FirstChild()->ToText() : nullptr;
    if (text && twin && !text->CDATA() && !twin->CDATA()) text->SetValue(patternText(twin->ValueStr(), text->ValueStr()));
  }
  TiXmlElement* child = e->FirstChildElement();
  const TiXmlElement* other = written->FirstChildElement();
  for (; child && other; child = child->NextSiblingElement(), other = other->NextSiblingElement()) {
    if (child->ValueStr() != other->ValueStr()) return;
    keepPatternTexts(child, other);
  }
}

}  // namespace

std::string RenderControlFolderPath() {
  std::string root = PISSStoreRootPath();
  if (root.empty()) return root;
  std::string folder = root + AMBRELPRO_STORE_RENDERERS_FOLDER;
  folder.pop_back();  // without its trailing "/"
  return folder;
}

std::string RenderOverridesFilePath() {
  std::string folder = RenderControlFolderPath();
  return folder.empty() ? folder : folder + "/" RENDER_CONTROL_OVERRIDES_FILE;
}

bool isRenderControlFileEntry(const char* folder, const char* name) {
  if (!folder || !name) return false;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  size_t n = strlen(name);
  if (n <= 4) return false;
  if (strcasecmp(name, RENDER_CONTROL_OVERRIDES_FILE) == 0) return false;
  if (strcmp(name + n - 4, ".xml") != 0) return false;
  std::string full = std::string(folder) + "/" + name;
  struct stat st;
  if (stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  return true;
}

bool listRenderControlFiles(const char* folder, std::vector<std::string>* paths) {
  if (!folder) return false;
  DIR* d = opendir(folder);
  if (!d) return false;
  while (struct dirent* e = readdir(d)) {
    if (isRenderControlFileEntry(folder, e->d_name) && paths) paths->push_back(std::string(folder) + "/" + e->d_name);
  }
  closedir(d);
  return true;
}

bool loadXmlFileSafely(const char* path, TiXmlDocument* doc) {
  TiXmlDocument written;
  if (!path || !doc) return false;
  std::string refusal;
  if (!MacLoadXmlFile(path, doc, kMaxXmlFileBytes, &written, &refusal)) {
    if (!refusal.empty()) vexo_logError("XML file %s is refused: %s", path, refusal.c_str());
    return false;
  }
  doc->SetValue(path);  // the file's name, as TinyXML's own loader keeps it
  TiXmlElement* renderer = doc->FirstChildElement("renderer");
  const TiXmlElement* twin = written.FirstChildElement("renderer");
  if (renderer && twin) keepPatternTexts(renderer, twin);
  return true;
}

bool loadRenderControlFile(const char* path, bool ignoreOverrides, RenderControlInfo** info,
                           const std::function<void(const TiXmlElement*, RenderControlInfo*)>& withRenderer,
                           RenderDescriptionRefusal* refusal) {
  if (info) *info = nullptr;
  if (refusal) *refusal = RenderDescriptionRefusal();
  bool ok = false;
  if (path) {
    vexo_log("Loading %s render control file ", path);
    TiXmlDocument doc;
    if (!loadXmlFileSafely(path, &doc)) {
      vexo_logError("Could not load render control file: %s", path);
    } else if (TiXmlElement* renderer = doc.FirstChildElement("renderer")) {
      RenderControlInfo* built = RenderControlInfo::controlInfoFromElement(renderer, ignoreOverrides, refusal);
      if (built && withRenderer) withRenderer(renderer, built);
      if (info) *info = built;
      else delete built;
      ok = true;
    } else {
      vexo_logError("Render control file %s is invalid - renderer tag is missing.", path);
    }
  }
  if (ok) vexo_log("Render control file succesfully loaded.");
  else vexo_logError("RenderController: Error parsing file.");
  return ok;
}
