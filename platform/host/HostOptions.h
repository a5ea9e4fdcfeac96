// comphost's start options and the host releases it can stand in for.
#pragma once

#include <string>
#include <vector>

#include "HostApiTypes.h"

namespace comphost {

enum class Release { R6_5, R7, R7_0_1, R8 };

// What a host release decides.
struct ReleaseInfo {
  Release release;
  const char* name;      // as given to --release
  A_long major, minor;   // handed to the general entry point
  bool world3;           // "AEGP World Suite" 3
  bool ramPreview1;      // "AEGP RAM Preview Suite" 1
  bool renderOptions3;   // "AEGP Render Options Suite" 3
  bool utility11;        // "AEGP Utility Suite" 11
  bool rqItem4;          // "AEGP Render Queue Item Suite" 4
  bool pfWorld2;         // "PF World Suite" 2
  bool prefs80;          // preference files of the 8.0 table, else 7.0
  const char* backgroundName;  // background executable in the bundle
};

const ReleaseInfo& releaseInfo(Release release);
bool parseRelease(const std::string& text, Release* release);
const std::vector<Release>& allReleases();

// Languages of the host's preference files (numbering of the plug-in).
enum class Language { English = 1, French, German, Japanese, Spanish, Italian };
bool parseLanguage(const std::string& text, Language* language);
const char* languageCode(Language language);

// An optional suite switched on or off against the release preset.
struct SuiteSwitch {
  std::string name;
  A_long version = 0;
  bool on = true;
};
bool parseSuiteSwitch(const std::string& text, SuiteSwitch* out);  // "NAME:VERSION=on|off"

struct HostOptions {
  bool noUi = false;
  Release release = Release::R7_0_1;
  Language language = Language::English;
  std::string pluginsDir;  // empty: <bundle>/Contents/Plug-ins of the executable
  std::string scriptPath;  // empty: standard input (none in a background instance)
  std::string logPath;     // empty: standard error
  std::vector<SuiteSwitch> suiteSwitches;
  // Bytes by which the rows of platform worlds are longer than those of the
  // frames the host renders (so that plug-ins repack rows); 0 makes both equal.
  size_t platformRowPadding = 16;
  // Set when the process is a background instance started by a plug-in
  // (VEXO_BKGRND_INSTANCE present): it reads no script from standard input.
  bool backgroundInstance = false;
};

// Environment variables through which a host hands its choices on to the
// instances it (or its plug-in) starts; the command line takes precedence.
extern const char* const kEnvRelease;
extern const char* const kEnvLanguage;
extern const char* const kEnvPlugins;
extern const char* const kEnvSuites;
extern const char* const kEnvLog;
extern const char* const kEnvPlatformPadding;

// Reads the environment, then argv. False with a message on bad input;
// *helpShown when --help was asked for.
bool parseHostOptions(int argc, char** argv, HostOptions* options, std::string* error,
                      bool* helpShown);

// Writes the choices into this process's environment, for children.
void exportHostOptions(const HostOptions& options);

std::string usageText();

}  // namespace comphost
