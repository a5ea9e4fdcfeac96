/*
 * Turns the environment and the command line into one set of start options, and writes most of
 * them back into the environment for child processes. Environment values are taken first and
 * arguments are laid over them; the first bad value ends parsing with a message. Releases,
 * languages and suite switches are exported in the same text forms that the parsers accept, so a
 * child can read back what its parent wrote.
 */
#include "HostOptions.h"

#include <stdlib.h>
#include <string.h>

#include <cerrno>

#include "Script.h"

namespace comphost {

const char* const kEnvRelease = "COMPHOST_RELEASE";
const char* const kEnvLanguage = "COMPHOST_LANGUAGE";
const char* const kEnvPlugins = "COMPHOST_PLUGINS";
const char* const kEnvSuites = "COMPHOST_SUITES";
const char* const kEnvLog = "COMPHOST_LOG";
const char* const kEnvPlatformPadding = "COMPHOST_PLATFORM_PADDING";

namespace {

// The name column is both what parseRelease accepts and what exportHostOptions writes. releaseInfo
// falls back to index 2, so a row put in before 7.0.1 would change that fallback.
const ReleaseInfo kReleases[] = {
    // release, name, major, minor, W3, RAM1, RO3, U11, RQI4, PFW2, prefs80, background
    {Release::R6_5, "6.5", 6, 5, false, false, false, false, false, false, false, "After Effects"},
    {Release::R7, "7", 7, 0, true, true, false, false, false, true, false, "After Effects"},
    {Release::R7_0_1, "7.0.1", 7, 0, true, true, true, false, false, true, false, "After Effects"},
    {Release::R8, "8", 8, 0, true, true, true, true, true, true, true, "aerendercore"},
};

struct LanguageName {
  Language language;
  const char* code;
};
const LanguageName kLanguages[] = {
    {Language::English, "en"}, {Language::French, "fr"},  {Language::German, "de"},
    {Language::Japanese, "ja"}, {Language::Spanish, "es"}, {Language::Italian, "it"},
};

// Accepts --log=x as well as --log x. In the second form *i moves on to the value, so the caller's
// loop does not read it as an option; a value that starts with a dash is taken as it is.
bool takeValue(int argc, char** argv, int* i, std::string* value, std::string* error) {
  const char* arg = argv[*i];
  const char* eq = strchr(arg, '=');
  if (strncmp(arg, "--", 2) == 0 && eq) {
    *value = eq + 1;
    return true;
  }
  if (*i + 1 >= argc) {
    *error = std::string("missing value after ") + arg;
    return false;
  }
  *value = argv[++*i];
  return true;
}

// Row padding: a multiple of 16 bytes up to 4096.
bool parsePadding(const std::string& text, size_t* out) {
  // Four digits are enough for 4096 and keep strtol far from overflow.
  if (text.empty() || text.size() > 4) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  long v = strtol(text.c_str(), nullptr, 10);
  // For example 0, 16 and 4096 pass, while 100 fails because 100 % 16 is 4.
  if (v > 4096 || v % 16 != 0) return false;
  *out = size_t(v);
  return true;
}

// The character after the name must end the argument or be '=', so --suites is not taken for
// --suite.
bool optionIs(const char* arg, const char* name) {
  size_t n = strlen(name);
  return strncmp(arg, name, n) == 0 && (arg[n] == '\0' || arg[n] == '=');
}

// Empty parts are skipped, so X:1=on;;Y:2=off gives two switches and an empty list gives none.
// Switches ahead of a bad one are already in *out when this fails.
bool applySuites(const std::string& list, std::vector<SuiteSwitch>* out, std::string* error) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string one = list.substr(start, end - start);
    if (!one.empty()) {
      SuiteSwitch sw;
      if (!parseSuiteSwitch(one, &sw)) {
        *error = "bad suite switch \"" + one + "\" (expected NAME:VERSION=on|off)";
        return false;
      }
      out->push_back(sw);
    }
    // After the last part this makes start size() + 1, which ends the loop.
    start = end + 1;
  }
  return true;
}

}  // namespace

const ReleaseInfo& releaseInfo(Release release) {
  for (const ReleaseInfo& info : kReleases) {
    if (info.release == release) return info;
  }
  // Reached only for a value outside the table; 7.0.1 is also the default in HostOptions.
  return kReleases[2];
}

bool parseRelease(const std::string& text, Release* release) {
  for (const ReleaseInfo& info : kReleases) {
    if (text == info.name) {
      *release = info.release;
      return true;
    }
  }
  return false;
}

const std::vector<Release>& allReleases() {
  static const std::vector<Release> all = {Release::R6_5, Release::R7, Release::R7_0_1,
                                           Release::R8};
  return all;
}

bool parseLanguage(const std::string& text, Language* language) {
  for (const LanguageName& l : kLanguages) {
    if (text == l.code) {
      *language = l.language;
      return true;
    }
  }
  return false;
}

const char* languageCode(Language language) {
  for (const LanguageName& l : kLanguages) {
    if (l.language == language) return l.code;
  }
  return "en";
}

// Splits from the right, so a name may itself hold colons: "AEGP World Suite:3=on" is cut at '='
// (index 18) and ':' (index 16), which leaves version 3. Nothing is written to *out until all
// parts have been checked.
bool parseSuiteSwitch(const std::string& text, SuiteSwitch* out) {
  size_t eq = text.rfind('=');
  if (eq == std::string::npos) return false;
  size_t colon = text.rfind(':', eq);
  if (colon == std::string::npos || colon == 0) return false;
  std::string state = text.substr(eq + 1);
  if (state != "on" && state != "off") return false;
  std::string version = text.substr(colon + 1, eq - colon - 1);
  if (version.empty() || version.size() > 4) return false;
  for (char c : version) {
    if (c < '0' || c > '9') return false;
  }
  out->name = text.substr(0, colon);
  out->version = static_cast<A_long>(strtol(version.c_str(), nullptr, 10));
  out->on = state == "on";
  return true;
}

bool parseHostOptions(int argc, char** argv, HostOptions* options, std::string* error,
                      bool* helpShown) {
  *helpShown = false;
  // Only the presence of the variable counts; an empty value also marks a background instance.
  options->backgroundInstance = getenv("VEXO_BKGRND_INSTANCE") != nullptr;
  // A bad value here fails the start even if the command line would have replaced it.
  if (const char* v = getenv(kEnvRelease)) {
    if (!parseRelease(v, &options->release)) {
      *error = std::string("bad release in ") + kEnvRelease + ": " + v;
      return false;
    }
  }
  if (const char* v = getenv(kEnvLanguage)) {
    if (!parseLanguage(v, &options->language)) {
      *error = std::string("bad language in ") + kEnvLanguage + ": " + v;
      return false;
    }
  }
  // An empty variable gives an empty folder, which stands for the default one, whereas --plugins
  // refuses an empty value.
  if (const char* v = getenv(kEnvPlugins)) options->pluginsDir = v;
  if (const char* v = getenv(kEnvLog)) options->logPath = v;
  if (const char* v = getenv(kEnvPlatformPadding)) {
    if (!parsePadding(v, &options->platformRowPadding)) {
      *error = std::string("bad row padding in ") + kEnvPlatformPadding + ": " + v;
      return false;
    }
  }
  if (const char* v = getenv(kEnvSuites)) {
    if (!applySuites(v, &options->suiteSwitches, error)) return false;
  }

  bool suitesFromCommandLine = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    std::string value;
    if (strcmp(arg, "-noui") == 0) {
      options->noUi = true;
    } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      *helpShown = true;
      // Arguments after --help are not looked at, while a bad one before it has already ended
      // parsing.
      return true;
    } else if (optionIs(arg, "--release")) {
      if (!takeValue(argc, argv, &i, &value, error)) return false;
      if (!parseRelease(value, &options->release)) {
        *error = "bad release \"" + value + "\" (expected 6.5, 7, 7.0.1 or 8)";
        return false;
      }
    } else if (optionIs(arg, "--language")) {
      if (!takeValue(argc, argv, &i, &value, error)) return false;
      if (!parseLanguage(value, &options->language)) {
        *error = "bad language \"" + value + "\" (expected en, fr, de, ja, es or it)";
        return false;
      }
    } else if (optionIs(arg, "--plugins")) {
      if (!takeValue(argc, argv, &i, &value, error)) return false;
      if (value.empty()) {
        *error = "empty plug-ins folder";
        return false;
      }
      options->pluginsDir = value;
    } else if (optionIs(arg, "--script")) {
      if (!takeValue(argc, argv, &i, &value, error)) return false;
      if (value.empty()) {
        *error = "empty script path";
        return false;
      }
      options->scriptPath = value;
    } else if (optionIs(arg, "--log")) {
      if (!takeValue(argc, argv, &i, &value, error)) return false;
      options->logPath = value;
    } else if (optionIs(arg, "--platform-padding")) {
      if (!takeValue(argc, argv, &i, &value, error)) return false;
      if (!parsePadding(value, &options->platformRowPadding)) {
        *error = "bad platform row padding \"" + value + "\" (expected a multiple of 16 from 0 to 4096)";
        return false;
      }
    } else if (optionIs(arg, "--suite")) {
      if (!takeValue(argc, argv, &i, &value, error)) return false;
      // The first --suite drops the list taken from the environment; later ones add to the new
      // list.
      if (!suitesFromCommandLine) {
        options->suiteSwitches.clear();
        suitesFromCommandLine = true;
      }
      if (!applySuites(value, &options->suiteSwitches, error)) return false;
    } else {
      *error = std::string("unknown option ") + arg;
      return false;
    }
  }
  return true;
}

// Existing values of the variables set here are overwritten. The no-UI flag, the script path and
// the background mark are not passed on.
void exportHostOptions(const HostOptions& options) {
  setenv(kEnvRelease, releaseInfo(options.release).name, 1);
  setenv(kEnvLanguage, languageCode(options.language), 1);
  if (!options.pluginsDir.empty()) setenv(kEnvPlugins, options.pluginsDir.c_str(), 1);
  if (!options.logPath.empty()) setenv(kEnvLog, options.logPath.c_str(), 1);
  setenv(kEnvPlatformPadding, std::to_string(options.platformRowPadding).c_str(), 1);
  std::string suites;
  for (const SuiteSwitch& sw : options.suiteSwitches) {
    if (!suites.empty()) suites += ';';
    suites += sw.name + ":" + std::to_string(sw.version) + (sw.on ? "=on" : "=off");
  }
  // Removing the variable matters when an empty --suite value has cleared an inherited list: a
  // child would otherwise take up the old switches again.
  if (suites.empty()) {
    unsetenv(kEnvSuites);
  } else {
    setenv(kEnvSuites, suites.c_str(), 1);
  }
}

std::string usageText() {
  std::string text =
      "usage: comphost [-noui] [--release 6.5|7|7.0.1|8] [--language en|fr|de|ja|es|it]\n"
      "                [--plugins DIR] [--script FILE] [--log FILE]\n"
      "                [--suite \"NAME:VERSION=on|off\"]... [--platform-padding BYTES]\n"
      "       comphost --help\n"
      "Script actions, one a line (from FILE, else standard input):\n";
  for (const ScriptAction& a : scriptActions()) {
    text += std::string("  ") + a.word + (*a.arguments ? " " : "") + a.arguments + "\n";
  }
  return text;
}

}  // namespace comphost
