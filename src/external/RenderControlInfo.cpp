/*
 * Turns a <renderer> element into the executables that can be opened on this machine and picks the
 * one whose described version suits the installed bundle. controlInfoFromElement checks the
 * patterns first, then builds each entry: the constructor expands tokens and tests the path, and
 * an override or a discovery may replace the path and have it tested again. Entries that pass are
 * kept next to a pair of bundle version and path, and determineCorrectExecutable sorts both lists
 * with HY::strverscmp to choose. The description owns its executables, while the choice is only a
 * pointer into that list.
 */
#include "RenderControlInfo.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include <tinyxml.h>

#include "AppFinder.h"
#include "MacBundleInfo.h"
#include "MacFolders.h"
#include "PatternGuard.h"
#include "RendererOverrideMap.h"
#include "Vexo_Logging.h"

namespace HY {

namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Compares two runs of digits as numbers of any length.
int compareDigitRuns(const char* a, size_t na, const char* b, size_t nb) {
  // Leading zeros carry no value, but the last digit stays, so "000" becomes "0" and not an empty
  // run.
  while (na > 1 && *a == '0') {
    ++a;
    --na;
  }
  while (nb > 1 && *b == '0') {
    ++b;
    --nb;
  }
  // Without leading zeros the longer run is the larger number, so 10 beats 9 without converting to
  // an integer that could overflow. With equal lengths the byte order is the numeric order.
  if (na != nb) return na < nb ? -1 : 1;
  int c = memcmp(a, b, na);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// Walks both texts in step, taking a whole run of digits at a time. A result of 0 does not mean
// identical texts: "1.05" and "1.5" compare equal, and null equals the empty text.
int strverscmp(const char* a, const char* b) {
  if (a == b) return 0;
  if (!a) a = "";
  if (!b) b = "";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  for (;;) {
    bool dp = *p && isDigit(*p);
    bool dq = *q && isDigit(*q);
    if (dp && !dq) return 1;
    if (dq && !dp) return -1;
    if (dp && dq) {
      const unsigned char* ep = p;
      const unsigned char* eq = q;
      while (*ep && isDigit(*ep)) ++ep;
      while (*eq && isDigit(*eq)) ++eq;
      int c = compareDigitRuns(reinterpret_cast<const char*>(p), static_cast<size_t>(ep - p),
                               reinterpret_cast<const char*>(q), static_cast<size_t>(eq - q));
      if (c != 0) return c;
      // Each side skips its own run, since equal numbers may differ in length, as "05" and "5" do.
      p = ep;
      q = eq;
      continue;
    }
    if (!*p && !*q) return 0;
    // The text that ends first sorts first, so "1.0" comes before "1.0b".
    if (!*p) return -1;
    if (!*q) return 1;
    if (*p != *q) return *p > *q ? 1 : -1;
    ++p;
    ++q;
  }
}

// Only the order of the offsets is checked, not the length of text, so the caller must pass an end
// that lies within it.
char* r_strdup(const char* text, int start, int end) {
  if (!text || start < 0 || end <= start) return nullptr;
  size_t n = static_cast<size_t>(end - start);
  char* out = static_cast<char*>(malloc(n + 1));
  if (!out) return nullptr;
  memcpy(out, text + start, n);
  out[n] = '\0';
  return out;
}

// Only the space character is removed; a trailing tab or line end stays and also shields the
// spaces before it.
void trim(char* text) {
  if (!text) return;
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

}  // namespace HY

// ---------------------------------------------------------------------------
// RenderExecutable

RenderExecutable::RenderExecutable(const char* text) : m_launchPath(text ? text : "") {
  expandTokens();
  verifyPath();
}

RenderExecutable::~RenderExecutable() {}

void RenderExecutable::expandTokens() {
  // Every "($APPDIR)" first, then every "($USERDIR)". The search goes on
  // after each inserted folder, so a folder name holding a token cannot make
  // the expansion run forever.
  static const char kAppDir[] = "($APPDIR)";
  static const char kUserDir[] = "($USERDIR)";
  struct Token {
    const char* token;
    size_t length;
  };
  // The sizes leave out the terminating zero, giving 9 and 10 characters to replace.
  const Token tokens[] = {{kAppDir, sizeof kAppDir - 1}, {kUserDir, sizeof kUserDir - 1}};
  for (const Token& t : tokens) {
    size_t at = m_launchPath.find(t.token);
    if (at == std::string::npos) continue;
    // The comparison is of addresses, which works because the table holds the very pointer
    // kAppDir. The folder is copied into a string once per token and reused for each occurrence;
    // when it is empty, the token simply vanishes and "($USERDIR)/bin/x" becomes "/bin/x".
    std::string folder = (t.token == kAppDir) ? getDefaultApplicationPath() : getUserPath();
    while (at != std::string::npos) {
      m_launchPath.replace(at, t.length, folder);
      at = m_launchPath.find(t.token, at + folder.size());
    }
  }
}

void RenderExecutable::setPathToExecutable(const char* path) {
  m_launchPath = path ? path : "";
  verifyPath();
}

// Must run after each change of the launch path, because m_exists describes the path of the last
// test. Being readable is all that is tested; the execute permission is not looked at.
void RenderExecutable::verifyPath() {
  // Opened without blocking, so a named pipe in place of a program cannot
  // stall the reader.
  m_exists = false;
  if (m_launchPath.empty()) return;
  int fd = open(m_launchPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    m_exists = true;
    close(fd);
  }
}

// The launch path serves as the search pattern and is then overwritten by the result, so the
// pattern is gone after the call. When nothing is found the path is emptied and the entry counts
// as missing.
void RenderExecutable::discoverApplication() {
  // One byte more than the finder is told of, and zeroed, so the text stays terminated even if all
  // 1024 bytes are filled.
  char buffer[1025];
  memset(buffer, 0, sizeof buffer);
  if (HY::AppFinder::findApplicationForExtension(m_discoverKey.c_str(), m_launchPath.c_str(), buffer, 1024)) {
    m_launchPath = buffer;
    verifyPath();
  } else {
    m_launchPath.clear();
    m_exists = false;
  }
}

// The folder is asked for again on each call and stored in the member, so the returned pointer
// holds only until the next call.
const char* RenderExecutable::getDefaultApplicationPath() const {
  // "/Applications" as this platform maps it.
  m_applicationsPath = MacApplicationsFolder();
  return m_applicationsPath.c_str();
}

// The first answer is kept for the life of the object, a failure included. A missing home folder,
// or one longer than 1023 bytes, gives an empty text and not null.
const char* RenderExecutable::getUserPath() {
  if (!m_userPathKnown) {
    m_userPath = MacHomeFolder();
    if (m_userPath.empty()) fprintf(stderr, "\nFSFindFolder failed (%d)", kMacFileNotFoundErr);
    if (m_userPath.size() > 1023) {
      fprintf(stderr, "CFStringGetCString failed");
      m_userPath.clear();
    }
    m_userPathKnown = true;
  }
  return m_userPath.c_str();
}

// An empty adapter still counts as having one; null empties the text and leaves the flag as it
// was.
void RenderExecutable::setAdapter(const char* adapter) {
  m_adapter = adapter ? adapter : "";
  if (adapter) m_hasAdapter = true;
}

void RenderExecutable::dumpInfo() const {
  fprintf(stderr, "RenderExecutable: path '%s' discover '%s' adapter '%s' version '%s' exists %d override %d stream %d\n",
          m_launchPath.c_str(), m_discoverKey.c_str(), m_adapter.c_str(), m_version.c_str(), m_exists ? 1 : 0,
          m_fromOverride ? 1 : 0, m_stream);
}

// ---------------------------------------------------------------------------
// RenderControlInfo

RenderControlInfo::RenderControlInfo() {}

RenderControlInfo::~RenderControlInfo() {
  for (RenderExecutable* e : m_executables) delete e;
}

void RenderControlInfo::addExtension(const char* extension) {
  if (extension) m_extensions.push_back(extension);
}

void RenderControlInfo::addUTI(const char* uti) {
  if (uti) m_utis.push_back(uti);
}

void RenderControlInfo::addExecutable(RenderExecutable* executable) {
  if (executable) m_executables.push_back(executable);
}

// A path outside a bundle, or a bundle that names no version, is entered as "1.0", because the
// lookup leaves the preset value untouched on failure.
void RenderControlInfo::addProduct(const char* path) {
  std::string version = "1.0";
  getVersionStringForPath(path, &version);
  m_products.emplace_back(version, path ? path : "");
}

// The comparison is exact, so case matters and a leading dot would have to be in the description
// too.
bool RenderControlInfo::handlesExtension(const char* extension) const {
  if (!extension) return false;
  for (const std::string& e : m_extensions)
    if (e == extension) return true;
  return false;
}

// The fallback to the first entry is remembered, so executables added after this call do not
// change the answer until determineCorrectExecutable runs again.
RenderExecutable* RenderControlInfo::getExecutable() {
  if (!m_chosen && !m_executables.empty()) m_chosen = m_executables.front();
  return m_chosen;
}

bool RenderControlInfo::getVersionStringForPath(const char* path, std::string* version) {
  if (!path || !*path) return false;
  const char* app = strstr(path, ".app");
  if (!app) return false;
  // The 4 keeps ".app" itself: "/Applications/Foo.app/Contents/MacOS/foo" gives
  // "/Applications/Foo.app". With nested bundles the outermost one is asked.
  std::string bundle(path, static_cast<size_t>(app - path) + 4);
  std::string v;
  if (!MacBundleShortVersion(bundle, &v)) return false;
  if (version) *version = v;
  return true;
}

// Products are sorted newest first and executables oldest first, both stably, so equal versions
// keep the order of the description. The newest product settles the path, and the described
// versions then settle which entry with that path is used.
void RenderControlInfo::determineCorrectExecutable() {
  if (m_products.empty()) return;
  std::stable_sort(m_products.begin(), m_products.end(),
                   [](const std::pair<std::string, std::string>& x, const std::pair<std::string, std::string>& y) {
                     return HY::strverscmp(x.first.c_str(), y.first.c_str()) > 0;
                   });
  std::stable_sort(m_executables.begin(), m_executables.end(), [](const RenderExecutable* x, const RenderExecutable* y) {
    return HY::strverscmp(x->getVersionString(), y->getVersionString()) < 0;
  });
  const std::string& newestVersion = m_products.front().first;
  const std::string& newestPath = m_products.front().second;
  RenderExecutable* candidate = nullptr;
  for (RenderExecutable* e : m_executables) {
    // Because versions rise, the last entry accepted is the highest one not above the bundle. With
    // bundle 9.5 and entries 8, 9 and 10 on the same path, 8 is taken, 9 replaces it and 10 is
    // passed over. If only 10 and 11 exist, 10 is taken since there is no candidate yet, and 11 is
    // not.
    bool lookedAt = HY::strverscmp(newestVersion.c_str(), e->getVersionString()) >= 0 || !candidate;
    if (lookedAt && strcasecmp(e->getLaunchPath(), newestPath.c_str()) == 0) candidate = e;
  }
  m_chosen = candidate;
}

RenderControlInfo* RenderControlInfo::controlInfoFromElement(const TiXmlElement* element, bool ignoreOverrides) {
  return controlInfoFromElement(element, ignoreOverrides, nullptr);
}

RenderControlInfo* RenderControlInfo::controlInfoFromElement(const TiXmlElement* element, bool ignoreOverrides,
                                                             RenderDescriptionRefusal* refusal) {
  // Emptied before the first return, so a null result for another reason is not mistaken for a
  // refusal.
  if (refusal) *refusal = RenderDescriptionRefusal();
  if (!element) return nullptr;
  // Every pattern is compiled while the description is read and every
  // console line goes through the matchers of the monitor and of the
  // current state, so what a description may carry is bounded before its
  // parts are built: the number and bytes of its patterns, then what the
  // matchers one line meets cost it. Each pattern that is refused is named
  // with its reason.
  const HY::DescriptionPatterns patterns = HY::countDescriptionPatterns(element);
  const TiXmlDocument* doc = element->GetDocument();
  const char* rendererName = element->Attribute("name");
  const std::string named = std::string("Renderer description \"") + (rendererName ? rendererName : "") + "\" (" +
                            (doc && doc->Value() ? doc->Value() : "") + ")";
  std::vector<std::string> refused;
  for (const HY::RefusedPattern& r : patterns.refused) {
    refused.push_back(r.text());
    vexo_logError("%s: %s It matches nothing.", named.c_str(), r.text().c_str());
  }
  // Single refused patterns were only logged and collected above; this test alone drops the whole
  // description, before anything has been allocated.
  if (!patterns.withinBounds()) {
    const std::string text = named + " is refused: " + patterns.refusal() + ".";
    vexo_logError("%s", text.c_str());
    if (refusal) *refusal = RenderDescriptionRefusal{rendererName ? rendererName : "", text};
    return nullptr;
  }
  RenderControlInfo* info = new RenderControlInfo();
  info->m_refusedPatterns = refused;
  if (const char* name = element->Attribute("name")) info->setName(name);
  if (const char* icon = element->Attribute("icon")) info->setIconFile(icon);

  for (const TiXmlElement* e = element->FirstChildElement("extension"); e; e = e->NextSiblingElement("extension"))
    if (e->GetText()) info->addExtension(e->GetText());
  for (const TiXmlElement* e = element->FirstChildElement("uti"); e; e = e->NextSiblingElement("uti"))
    if (e->GetText()) info->addUTI(e->GetText());

  const char* overridePath = nullptr;
  if (element->Attribute("name"))
    overridePath = RendererOverrideMap::getInstance()->getPathForRenderer(element->Attribute("name"));

  // Counts the entries meant for this platform before it is known whether their programs exist. A
  // description whose programs are not installed therefore still yields an object, with an empty
  // list, and only one without such entries yields null.
  int counted = 0;
  for (const TiXmlElement* e = element->FirstChildElement("executable"); e; e = e->NextSiblingElement("executable")) {
    const char* platform = e->Attribute("platform");
    if (platform && strcmp(platform, "win") == 0) continue;
    ++counted;
    const char* text = e->GetText() ? e->GetText() : "";
    RenderExecutable* exe = new RenderExecutable(text);
    // The key is the text as written, while the constructor has expanded the tokens in the launch
    // path.
    exe->setDiscoverKey(text);
    if (const char* stream = e->Attribute("stream")) {
      if (strcmp(stream, "stdout") == 0) exe->m_stream = 0;
      else if (strcmp(stream, "stderr") == 0) exe->m_stream = 1;
    }
    if (const char* adapter = e->Attribute("adapter")) exe->setAdapter(adapter);
    // Recorded even when overrides are ignored, so the caller can still show the path.
    if (overridePath) info->setOverridePath(overridePath);
    // An override takes the place of discovery and applies to each entry. The entries then share
    // one path and one bundle version, and only their version attributes tell them apart in the
    // final choice.
    if (!ignoreOverrides && overridePath) {
      exe->setPathToExecutable(overridePath);
      exe->m_fromOverride = true;
    } else if (const char* discover = e->Attribute("discover")) {
      exe->setDiscoverKey(discover);
      exe->discoverApplication();
    }
    if (const char* version = e->Attribute("version")) exe->setVersionString(version);
    // A missing or non-numeric attribute does not report success, so the flag keeps its default.
    int value = 0;
    if (e->QueryIntAttribute("consoleReader", &value) == TIXML_SUCCESS) exe->m_consoleReader = value != 0;
    if (e->QueryIntAttribute("hfs", &value) == TIXML_SUCCESS) exe->setUsesHFS(value != 0);
    // Tested only now, since the override or the discovery may have changed the result of the
    // constructor's test.
    if (!exe->m_exists) {
      delete exe;
      continue;
    }
    // From here the description owns the entry. Adding the product right after it keeps a matching
    // path in both lists, so the choice below finds a candidate whenever an entry was kept.
    info->addExecutable(exe);
    info->addProduct(exe->getLaunchPath());
  }
  if (counted == 0) {
    delete info;
    return nullptr;
  }
  info->determineCorrectExecutable();
  return info;
}

void RenderControlInfo::dumpInfo() const {
  fprintf(stderr, "RenderControlInfo: name '%s' icon '%s' override '%s'\n", m_name.c_str(), m_iconFile.c_str(),
          m_overridePath.c_str());
  for (const std::string& e : m_extensions) fprintf(stderr, "  extension %s\n", e.c_str());
  for (const std::string& u : m_utis) fprintf(stderr, "  uti %s\n", u.c_str());
  for (const auto& p : m_products) fprintf(stderr, "  product %s %s\n", p.first.c_str(), p.second.c_str());
  for (const RenderExecutable* e : m_executables) e->dumpInfo();
}
