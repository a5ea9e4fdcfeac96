// Renderer descriptions: one XML file per external renderer names the
// renderer, the scene extensions it handles, where its executable lives (or
// how to discover it) and, for the state machine and the job sheet, how to
// read its output and build its command line. RenderControlInfo holds one
// parsed description and chooses one of its executables by version;
// RenderExecutable holds one executable entry.
#pragma once

#include <string>
#include <utility>
#include <vector>

class TiXmlElement;

namespace HY {

// Version comparison of renderer and bundle versions: runs of digits are
// compared as numbers, everything else byte by byte; a digit sorts after a
// non-digit and after the end of the text. 9.6 < 10.0, 1.05 == 1.5,
// R10 > R9, 10a > 10. Returns -1, 0 or 1.
int strverscmp(const char* a, const char* b);

// A malloc'ed copy of text[start, end); null when text is null, start is
// negative or end is not greater than start. The caller frees it.
char* r_strdup(const char* text, int start, int end);

// Removes trailing blanks in place.
void trim(char* text);

}  // namespace HY

class RenderExecutable {
 public:
  // text: the element text (a path, or a name pattern for discovery); the
  // tokens "($APPDIR)" and "($USERDIR)" are expanded.
  explicit RenderExecutable(const char* text);
  virtual ~RenderExecutable();

  const char* getLaunchPath() const { return m_launchPath.c_str(); }
  // Sets the launch path as given (no token expansion) and tests it again.
  void setPathToExecutable(const char* path);
  void setDiscoverKey(const char* key) { m_discoverKey = key ? key : ""; }
  const char* getDiscoverKey() const { return m_discoverKey.c_str(); }
  // Looks the executable up with the application finder: the discover key
  // is the extension, the launch path the pattern of the program's name.
  void discoverApplication();
  // exists := the file at the launch path opens for reading.
  void verifyPath();
  const char* getDefaultApplicationPath() const;
  const char* getUserPath();
  void setAdapter(const char* adapter);
  const char* getAdapter() const { return m_adapter.c_str(); }
  bool hasAdapter() const { return m_hasAdapter; }
  void setVersionString(const char* version) { m_version = version ? version : ""; }
  const char* getVersionString() const { return m_version.c_str(); }
  bool usesHFS() const { return m_usesHFS; }
  void setUsesHFS(bool on) { m_usesHFS = on; }
  void dumpInfo() const;

  // Read directly by the classes of the external renderers and the support
  // tool's renderer pane.
  bool m_consoleReader = false;
  bool m_exists = false;
  bool m_fromOverride = false;
  int m_stream = 0;  // 0 standard output, 1 standard error

 private:
  void expandTokens();

  std::string m_launchPath;
  std::string m_discoverKey;
  std::string m_adapter;
  std::string m_version;
  bool m_hasAdapter = false;
  bool m_usesHFS = false;
  std::string m_userPath;
  bool m_userPathKnown = false;
  mutable std::string m_applicationsPath;
};

// Why a description is refused whole: the renderer name it gives and the
// text "Renderer description "NAME" (FILE) is refused: REASON.".
struct RenderDescriptionRefusal {
  std::string rendererName;
  std::string text;
  bool refused() const { return !text.empty(); }
};

class RenderControlInfo {
 public:
  RenderControlInfo();
  virtual ~RenderControlInfo();

  // A new description from a <renderer> element, owned by the caller; null
  // when the element has no executable entry that counts (those for the
  // platform "win" do not). ignoreOverrides leaves "overrides.xml" aside.
  // Each refused pattern is logged with its reason; a description whose
  // patterns pass the bounds (see PatternGuard.h) is refused whole, and
  // refusal, when given, says so (empty otherwise).
  static RenderControlInfo* controlInfoFromElement(const TiXmlElement* element, bool ignoreOverrides);
  static RenderControlInfo* controlInfoFromElement(const TiXmlElement* element, bool ignoreOverrides,
                                                   RenderDescriptionRefusal* refusal);

  void addExtension(const char* extension);
  void addUTI(const char* uti);
  void addExecutable(RenderExecutable* executable);  // takes ownership
  void addProduct(const char* path);
  bool handlesExtension(const char* extension) const;
  const char* getName() const { return m_name.c_str(); }
  void setName(const char* name) { m_name = name ? name : ""; }
  const char* getIconFile() const { return m_iconFile.c_str(); }
  void setIconFile(const char* icon) { m_iconFile = icon ? icon : ""; }
  const std::vector<std::string>& getExtensions() const { return m_extensions; }
  const std::vector<std::string>& getUTIs() const { return m_utis; }
  const std::vector<RenderExecutable*>& getExecutables() const { return m_executables; }
  // (bundle version, launch path) per kept executable.
  const std::vector<std::pair<std::string, std::string>>& getProducts() const { return m_products; }
  // The chosen executable; without a choice the first entry (null when none).
  RenderExecutable* getExecutable();
  const char* getOverridePath() const { return m_overridePath.c_str(); }
  void setOverridePath(const char* path) { m_overridePath = path ? path : ""; }
  void determineCorrectExecutable();
  // The "CFBundleShortVersionString" of the ".app" folder in path; false
  // (version untouched) when the path has no ".app" or the bundle says none.
  static bool getVersionStringForPath(const char* path, std::string* version);
  void dumpInfo() const;
  // The description's patterns that are refused and match nothing, each
  // "the pattern "P" (where it stands) is refused: REASON."
  const std::vector<std::string>& getRefusedPatterns() const { return m_refusedPatterns; }

 private:
  RenderControlInfo(const RenderControlInfo&) = delete;
  RenderControlInfo& operator=(const RenderControlInfo&) = delete;

  std::vector<std::string> m_extensions;
  std::vector<std::string> m_utis;
  std::vector<RenderExecutable*> m_executables;
  std::string m_name;
  std::string m_iconFile;
  std::vector<std::pair<std::string, std::string>> m_products;
  RenderExecutable* m_chosen = nullptr;
  std::string m_overridePath;
  std::vector<std::string> m_refusedPatterns;
};
