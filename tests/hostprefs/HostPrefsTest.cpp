// The host's shortcut and preferences files: names per language and
// release, shortcut installation, the memory-limit key and percentage, and
// the localised names.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "MacFolders.h"
#include "PlatformUtilities.h"
#include "TestHome.h"
#include "TestHostContext.h"
#include "Vexo_Logging.h"

namespace {

// ---- Expected file names, written out byte by byte (UTF-8) ----

struct LanguageNames {
  // Each pattern holds one %s, and fill puts the release there.
  const char* shortcuts;  // %s = "7.0" or "8.0"
  const char* prefs;
};
// Indexed by language number: 0 unknown, 1 English, 2 French, 3 German, 4 Japanese, 5 Spanish, 6
// Italian. Unknown uses the English names. The space at the end of the Spanish preferences name is
// part of the name. The French literal is split because a hex escape takes every hex digit that
// follows, and the f of "fs" would be read as one.
const LanguageNames kNames[7] = {
    {"Adobe After Effects %s Shortcuts", "Adobe After Effects %s Prefs"},
    {"Adobe After Effects %s Shortcuts", "Adobe After Effects %s Prefs"},
    {"Adobe After Effects %s Raccourcis",
     "Adobe After Effects %s Pr\xC3\xA9"
     "fs"},
    {"Adobe After Effects %s Tastaturbefehle", "Adobe After Effects %s Einstellungen"},
    {"Adobe After Effects %s "
     "\xE3\x82\xB7\xE3\x83\xA7\xE3\x83\xBC\xE3\x83\x88\xE3\x82\xAB\xE3\x83\x83\xE3\x83\x88",
     "Adobe After Effects %s \xE7\x92\xB0\xE5\xA2\x83\xE8\xA8\xAD\xE5\xAE\x9A"},
    {"M\xC3\xA9todos abreviados Adobe After Effects %s", "Preferencias Adobe After Effects %s "},
    {"Scorciatoie di Adobe After Effects %s", "Preferenze di Adobe After Effects %s"},
};

// Replaces the two characters of the first %s. A pattern without one would make replace throw
// std::out_of_range, so every table entry needs it.
std::string fill(const char* pattern, const char* release) {
  std::string out = pattern;
  out.replace(out.find("%s"), 2, release);
  return out;
}

// The name below the Preferences folder.
std::string relativeName(int language, bool release8, bool shortcuts) {
  const char* release = release8 ? "8.0" : "7.0";
  // The release goes in twice, as folder and in the name: language 2, release 7, shortcuts gives
  // "/Adobe/After Effects/7.0/Adobe After Effects 7.0 Raccourcis".
  return std::string("/Adobe/After Effects/") + release + "/" +
         fill(shortcuts ? kNames[language].shortcuts : kNames[language].prefs, release);
}

// ---- Host file contents ----

const char* const kHostShortcuts =
    "[\"Keyboard Shortcuts\"]\r"
    "\t\"MorvexPreview\" = \"(Shift+Space)\"\r"
    "\t\"MorvexPreviewMisc\" = \"(Option+Shift+Space)\"\r"
    "\t\"MorvexPreviewStop\" = \"(Shift+Cmd+Period)\"\r"
    "\t\"Save\" = \"(Cmd+S)\"\r";

// The six entries in the order the installation writes them, each ended by a CR like the lines of
// kHostShortcuts. The tests compare whole files, so order, tabs and spaces all count.
const char* const kAmbrelEntries =
    "\t\"AmbrelSpacebarPreview\" = \"(Shift+Space)\"\r"
    "\t\"AmbrelMisc1\" = \"(macControl+Space)\"\r"
    "\t\"AmbrelMisc2\" = \"(Option+Space)\"\r"
    "\t\"AmbrelMisc3\" = \"(macControl+Cmd+Space)\"\r"
    "\t\"AmbrelStop\" = \"(Shift+Cmd+X)\"\r"
    "\t\"AmbrelRender\" = \"(macControl+Option+Cmd+Space)\"\r";

// kHostShortcuts after the installation.
std::string installedShortcuts() {
  // Differs from kHostShortcuts in two places. The preview entry loses "(Shift+Space)", the key
  // that the first new entry takes, and the six entries stand directly after the MorvexPreviewStop
  // line, which serves as the anchor. The other lines keep their place and bytes.
  return std::string(
             "[\"Keyboard Shortcuts\"]\r"
             "\t\"MorvexPreview\" = \"()\"\r"
             "\t\"MorvexPreviewMisc\" = \"(Option+Shift+Space)\"\r"
             "\t\"MorvexPreviewStop\" = \"(Shift+Cmd+Period)\"\r") +
         kAmbrelEntries + "\t\"Save\" = \"(Cmd+S)\"\r";
}

// Builds a complete file around one value, so comparing it with the file on disk also shows that
// nothing around the value has moved.
std::string hostPrefs(const std::string& memoryValue) {
  return "[\"Main Pref Section\"]\n"
         "\t\"Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB\" = \"" +
         memoryValue +
         "\"\n"
         "\t\"Pref_NO_TIPS_AT_STARTUP\" = \"0\"\n"
         "[\"MP\"]\n"
         "\t\"Enable MP\" = \"0\"\n";
}

// Resumes one character after each hit, so overlapping matches would be counted too.
int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Every test: its own Preferences folder, settings file, log and context.
class HostPrefs : public ::testing::Test {
 protected:
  // Points XDG_CONFIG_HOME at a fresh folder, so no test touches the user's real files. The log is
  // opened before the context is made and attached, and the language is reset because
  // currentLanguage is static and would carry over from the test before.
  void SetUp() override {
    const char* old = getenv("XDG_CONFIG_HOME");
    savedConfigHome = old ? old : "";
    prefs = testhome::makeTempDir("prefs");
    setenv("XDG_CONFIG_HOME", prefs.c_str(), 1);
    logPath = testhome::makeTempDir("log") + "/hostprefs.log";
    setLoggingEnabled(true);
    setDevLoggingEnabled(true);
    initializeVexoLogging(logPath.c_str());
    context.reset(new TestHostContext);
    PlatformUtilities::setHostContext(context.get());
    PlatformUtilities::currentLanguage = 0;
  }
  void TearDown() override {
    // Detached before the context is destroyed, so PlatformUtilities is not left with a pointer to
    // a deleted object.
    PlatformUtilities::setHostContext(nullptr);
    PlatformUtilities::currentLanguage = 0;
    context.reset();
    cleanupVexoLogging();
    setenv("XDG_CONFIG_HOME", savedConfigHome.c_str(), 1);
  }

  // Reads release8 at the time of the call, as prefsPath does. A path taken before a test switches
  // the release still names the old release's file.
  std::string shortcutsPath(int language) { return prefs + relativeName(language, context->release8, true); }
  std::string prefsPath(int language) { return prefs + relativeName(language, context->release8, false); }

  // Creates the folders first, then replaces the whole file. A failing ASSERT here leaves only
  // this helper; the failure is recorded, but the calling test runs on.
  void writeHostFile(const std::string& path, const std::string& text) {
    ASSERT_TRUE(MacMakeFolders(path.substr(0, path.rfind('/')), 0700));
    ASSERT_TRUE(testhome::writeFile(path, text));
  }
  // Reads the file anew on each call, so a check sees what has been logged up to that point.
  std::string log() { return testhome::readFile(logPath); }

  // Files in the folder of path whose names start with its name.
  std::vector<std::string> siblings(const std::string& path) {
    std::string folder = path.substr(0, path.rfind('/'));
    std::string stem = path.substr(path.rfind('/') + 1);
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d)) {
      // Compares the start of the name only, so the file itself, its ".orig" and any temporary
      // name built by adding a suffix are all counted. A missing folder gives an empty list.
      if (strncmp(e->d_name, stem.c_str(), stem.size()) == 0) names.push_back(e->d_name);
    }
    closedir(d);
    return names;
  }

  std::string savedConfigHome, prefs, logPath;
  std::unique_ptr<TestHostContext> context;
};

// ---------------------------------------------------------------------------
// Names

TEST_F(HostPrefs, TablesHoldTheHostFileNamesInUtf8) {
  // Compares all four tables for each language with names spelled out here in bytes, so a change
  // of encoding or a lost space in a table shows up.
  for (int language = 0; language < AMBREL_LANGUAGE_COUNT; ++language) {
    SCOPED_TRACE(language);
    EXPECT_EQ(relativeName(language, false, true), PlatformUtilities::SHORTCUT_PATHS_70[language]);
    EXPECT_EQ(relativeName(language, true, true), PlatformUtilities::SHORTCUT_PATHS_80[language]);
    EXPECT_EQ(relativeName(language, false, false), PlatformUtilities::PREFS_PATHS_70[language]);
    EXPECT_EQ(relativeName(language, true, false), PlatformUtilities::PREFS_PATHS_80[language]);
  }
}

// The folder comes back in the old Mac form, without slashes, so the test converts it to a POSIX
// path before comparing. The check for '/' makes sure that the first form is not simply the POSIX
// path.
TEST_F(HostPrefs, PreferencesFolderIsGivenHfsStyle) {
  char hfs[1024];
  ASSERT_TRUE(PlatformUtilities::populatePathToPrefs(hfs, sizeof hfs));
  char posix[1024];
  ASSERT_EQ(0, PlatformUtilities::CFMToPosix(hfs, posix, sizeof posix));
  EXPECT_EQ(prefs, posix);
  EXPECT_EQ(nullptr, strchr(hfs, '/')) << hfs;

  // Eight bytes cannot hold the folder's path: the call has to return false and log it, not hand
  // back a cut path.
  char small[8];
  EXPECT_FALSE(PlatformUtilities::populatePathToPrefs(small, sizeof small));
  EXPECT_NE(std::string::npos,
            log().find("PlatformUtilities::insertAmbrelShortcuts CFStringGetCString failed"));
}

// The language is that of the first shortcut file of the release that
// exists; each file is found only at its exact name.
TEST_F(HostPrefs, LanguageComesFromTheShortcutFileThatExists) {
  for (bool release8 : {false, true}) {
    for (int language = 1; language <= 6; ++language) {
      SCOPED_TRACE(std::string(release8 ? "8.0 " : "7.0 ") + std::to_string(language));
      // Starts each round from an empty tree, since a file left from an earlier language could be
      // found first.
      testhome::removeTree(prefs + "/Adobe");
      context->release8 = release8;
      writeHostFile(shortcutsPath(language), kHostShortcuts);
      // A file of the other release does not count.
      context->release8 = !release8;
      // Picks the next language and wraps round, 1 to 2 and 6 to 1, so the decoy in the other
      // release never has the expected language. If the release were ignored, the decoy could
      // decide the result.
      writeHostFile(shortcutsPath(language % 6 + 1), kHostShortcuts);
      context->release8 = release8;
      EXPECT_EQ(language, PlatformUtilities::determineLanguage());
    }
  }
  testhome::removeTree(prefs + "/Adobe");
  // With no shortcut file at all the answer is 0, unknown. The log then holds both outcomes for
  // language 6, rejected and found.
  EXPECT_EQ(0, PlatformUtilities::determineLanguage());
  EXPECT_NE(std::string::npos, log().find("so we are not language: 6"));
  EXPECT_NE(std::string::npos, log().find("Should be Language: 6"));
}

TEST_F(HostPrefs, LocalisedNames) {
  // Expected names by language number, with entry 0 equal to English. Accented and Japanese text
  // is given as UTF-8 bytes, so the result does not depend on the encoding of this source.
  const char* const om[] = {
      "Multi-Machine Sequence",
      "Multi-Machine Sequence",
      "S\xC3\xA9quence machines multiples",
      "Sequenz f\xC3\xBCr mehrere Rechner",
      "\xE3\x83\x9E\xE3\x83\xAB\xE3\x83\x81\xE3\x83\x9E\xE3\x82\xB7\xE3\x83\xB3\xE3\x82\xB7"
      "\xE3\x83\xBC\xE3\x82\xB1\xE3\x83\xB3\xE3\x82\xB9",
      "Secuencia de varios equipos",
      "Sequenza in pi\xC3\xB9 sistemi"};
  const char* const untitled[] = {
      "Untitled Project.aep",
      "Untitled Project.aep",
      "Projet sans titre.aep",
      "Unbenanntes Projekt.aep",
      "\xE5\x90\x8D\xE7\xA7\xB0\xE6\x9C\xAA\xE8\xA8\xAD\xE5\xAE\x9A\xE3\x83\x97\xE3\x83\xAD"
      "\xE3\x82\xB8\xE3\x82\xA7\xE3\x82\xAF\xE3\x83\x88.aep",
      "Proyecto sin t\xC3\xADtulo.aep",
      "Progetto senza titolo.aep"};
  for (int language = 0; language < AMBREL_LANGUAGE_COUNT; ++language) {
    SCOPED_TRACE(language);
    PlatformUtilities::currentLanguage = language;
    // Asserted before the text comparison, so a missing name stops the test here with a plain
    // message.
    ASSERT_NE(nullptr, PlatformUtilities::getLocalizedMultiMachineSequenceOMName());
    EXPECT_STREQ(om[language], PlatformUtilities::getLocalizedMultiMachineSequenceOMName());
    char name[260];
    PlatformUtilities::assignUntitledProjectName(name, sizeof name, language);
    EXPECT_STREQ(untitled[language], name);
  }
  // One past the last name: the lookup has to answer null instead of reading beyond its table.
  PlatformUtilities::currentLanguage = 7;
  EXPECT_EQ(nullptr, PlatformUtilities::getLocalizedMultiMachineSequenceOMName());

  struct Case {
    int language;
    int size;
    const char* expected;
  } cases[] = {
      {9, 260, "Untitled Project.aep"},  // unknown language: English, with an error line
      {-1, 260, "Untitled Project.aep"},
      {2, 21, ""},  // "Projet sans titre.aep" needs 22 bytes: refused, not cut
      {2, 22, "Projet sans titre.aep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    char name[260];
    // Filled with x so that an untouched buffer can be told from one set to the empty string. The
    // refused case has to write a terminator at the start, because callers go on to read the
    // buffer as text.
    memset(name, 'x', sizeof name);
    PlatformUtilities::assignUntitledProjectName(name, c.size, c.language);
    EXPECT_STREQ(c.expected, name);
  }
  EXPECT_NE(std::string::npos, log().find("Invalid ambrel language: 9. Using Unknown(0)."));
  // A null buffer and a length of 0 are both logged and leave memory alone. In the second case not
  // even a terminator fits, so the x has to survive.
  PlatformUtilities::assignUntitledProjectName(nullptr, 10, 1);
  char one[1] = {'x'};
  PlatformUtilities::assignUntitledProjectName(one, 0, 1);
  EXPECT_EQ('x', one[0]);
  EXPECT_NE(std::string::npos, log().find("NULL destination buffer. File="));
  EXPECT_NE(std::string::npos, log().find("Zero length destination buffer. File="));
}

// ---------------------------------------------------------------------------
// Shortcuts

TEST_F(HostPrefs, ShortcutsAreInstalledOnceAfterTheAnchor) {
  std::string path = shortcutsPath(1);
  writeHostFile(path, kHostShortcuts);

  // 2 is the flag for entries newly added behind an anchor. It is not the language number;
  // WithoutSingleton gets the same 2 from a French file.
  EXPECT_EQ(2u, PlatformUtilities::insertAmbrelShortcuts());
  EXPECT_EQ(1, PlatformUtilities::currentLanguage);
  EXPECT_EQ(1, context->language);  // determined on the way
  EXPECT_EQ(installedShortcuts(), testhome::readFile(path));
  EXPECT_EQ(kHostShortcuts, testhome::readFile(path + ".orig"));
  // The run goes on through the other languages, and each missing file is logged once.
  EXPECT_EQ(1, count(log(), "Unable to add shortcuts for language 2"));

  // Again: the old entries are dropped and written once more after the
  // anchor; the file stays the same and nothing is new.
  PlatformUtilities::currentLanguage = 0;
  EXPECT_EQ(0u, PlatformUtilities::insertAmbrelShortcuts());
  // A run that adds nothing new leaves currentLanguage alone, so the 0 set above stays.
  EXPECT_EQ(0, PlatformUtilities::currentLanguage);
  EXPECT_EQ(installedShortcuts(), testhome::readFile(path));
  // The backup is taken anew on each run. After the second one it holds the installed text, and
  // the host's first version is no longer there.
  EXPECT_EQ(installedShortcuts(), testhome::readFile(path + ".orig"));
  // No temporary file is left beside the host's file.
  std::vector<std::string> names = siblings(path);
  // The shortcut file and its ".orig"; a third name would be a temporary file left behind.
  EXPECT_EQ(2u, names.size());
}

// Pins the result of insertShortcut for each shape of file. 8 means that no anchor was found, 2
// that the entries are new, and 0 that earlier entries were replaced or nothing was done; 1, seen
// in later tests, means failure. The preview entry is cleared only when it holds "(Shift+Space)",
// so "(Cmd+P)" stays.
TEST_F(HostPrefs, ShortcutFileCases) {
  const std::string head = "[\"Keyboard Shortcuts\"]\r";
  const std::string stop = "\t\"MorvexPreviewStop\" = \"(Shift+Cmd+Period)\"\r";
  struct Case {
    const char* what;
    std::string before;
    std::string after;
    int result;
  } cases[] = {
      {"no anchor: rewritten unchanged", head + "\t\"Save\" = \"(Cmd+S)\"\r",
       head + "\t\"Save\" = \"(Cmd+S)\"\r", 8},
      {"preview with other keys is kept", head + "\t\"MorvexPreview\" = \"(Cmd+P)\"\r" + stop,
       head + "\t\"MorvexPreview\" = \"(Cmd+P)\"\r" + stop + kAmbrelEntries, 2},
      {"old entries elsewhere after the anchor move up",
       head + stop + "\t\"Open\" = \"(Cmd+O)\"\r\t\"AmbrelStop\" = \"(Cmd+Z)\"\r",
       head + stop + kAmbrelEntries + "\t\"Open\" = \"(Cmd+O)\"\r", 0},
      {"anchor on a last line without end", head + "\t\"MorvexPreviewStop\" = \"(Shift+Cmd+Period)\"",
       head + stop + kAmbrelEntries, 2},
      {"empty file", "", "", 8},
  };
  std::string path = shortcutsPath(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeHostFile(path, c.before);
    // The two texts only have to be non-null. The entries written are the fixed six, as the
    // expected files show.
    EXPECT_EQ(c.result, PlatformUtilities::insertShortcut("x", "y", AMBREL_LANGUAGE_GERMAN));
    EXPECT_EQ(c.after, testhome::readFile(path));
    // The backup holds the text from just before the call, also in the cases where no anchor is
    // found.
    EXPECT_EQ(c.before, testhome::readFile(path + ".orig"));
  }
  EXPECT_NE(std::string::npos,
            log().find("PlatformUtilities::insertAmbrelShortcuts No Preview Key was found"));

  // Null arguments change nothing.
  writeHostFile(path, kHostShortcuts);
  // A null command or key returns 0 before the file is touched. 0 is also the answer for a
  // repeated installation, so the file's content is checked as well.
  EXPECT_EQ(0, PlatformUtilities::insertShortcut(nullptr, "y", AMBREL_LANGUAGE_GERMAN));
  EXPECT_EQ(0, PlatformUtilities::insertShortcut("x", nullptr, AMBREL_LANGUAGE_GERMAN));
  EXPECT_EQ(kHostShortcuts, testhome::readFile(path));
}

// Lines the host's reader may meet (zero bytes, CRLF or LF ends, no end at
// all, lines longer than a read): every byte that is not one of the
// plug-in's entries comes back, in order, and the entries follow the anchor.
TEST_F(HostPrefs, EveryByteOfTheHostsLinesIsKept) {
  using namespace std::string_literals;
  const std::string stop = "\t\"MorvexPreviewStop\" = \"(Shift+Cmd+Period)\"\r";
  const std::string save = "\t\"Save\" = \"(Cmd+S)\"\r";
  // 3000 characters in one value, so the line cannot arrive in a single read of about a thousand
  // bytes and has to be put together again unchanged.
  const std::string longLine = "\t\"Long\" = \"(" + std::string(3000, 'k') + ")\"\r";
  std::string everyByte;
  // CR is left out of the loop and added at the end, where it closes the text. The zero byte and
  // LF stay in the middle, so the case covers both of them too.
  for (int b = 0; b < 256; ++b)
    if (b != '\r') everyByte += char(b);
  everyByte += '\r';
  // The literals carry the s suffix where they hold a zero byte. Without it the string would be
  // built from a char pointer and end at the first zero, and the case would test nothing. The
  // anchor has to be recognised on either side of a zero byte, and an old entry that holds one
  // still counts as the plug-in's own.
  struct Case {
    const char* what;
    std::string before;
    std::string after;
    int result;
  } cases[] = {
      {"zero byte inside a line", "a\0b\rc\r"s + stop, "a\0b\rc\r"s + stop + kAmbrelEntries, 2},
      {"zero bytes only", "\0\0\0"s, "\0\0\0"s, 8},
      {"zero byte on the anchor's line", "x\r\t\"MorvexPreviewStop\" = \0\"(Shift+Cmd+Period)\"\rz\r"s,
       "x\r\t\"MorvexPreviewStop\" = \0\"(Shift+Cmd+Period)\"\r"s + kAmbrelEntries + "z\r", 2},
      {"anchor after a zero byte on its line", "\0\t\"MorvexPreviewStop\" = \"()\"\r"s,
       "\0\t\"MorvexPreviewStop\" = \"()\"\r"s + kAmbrelEntries, 2},
      {"zero byte on a last line without end", stop + "tail\0end"s, stop + kAmbrelEntries + "tail\0end"s, 2},
      {"old entry with a zero byte is dropped", stop + "\t\"AmbrelStop\" = \0\"(Cmd+Z)\"\r"s + save,
       stop + kAmbrelEntries + save, 0},
      {"LF line ends, no anchor", "a\nb\n\0c\n"s, "a\nb\n\0c\n"s, 8},
      {"last line without end", stop + "\t\"Open\" = \"(Cmd+O)\"", stop + kAmbrelEntries + "\t\"Open\" = \"(Cmd+O)\"",
       2},
      {"line longer than a read", longLine + stop + longLine, longLine + stop + kAmbrelEntries + longLine, 2},
      {"a line of every byte value", everyByte + stop, everyByte + stop + kAmbrelEntries, 2},
  };
  std::string path = shortcutsPath(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeHostFile(path, c.before);
    EXPECT_EQ(c.result, PlatformUtilities::insertShortcut("x", "y", AMBREL_LANGUAGE_ENGLISH));
    EXPECT_EQ(c.after, testhome::readFile(path));
    // Compared as std::string with its length, so bytes after a zero are checked as well.
    EXPECT_EQ(c.before, testhome::readFile(path + ".orig"));
  }
}

// A shortcut file edited by hand may end its lines in line feeds or in
// CRLF, or mix them: each is a line end, the plug-in's entries follow the
// anchor's line whole and end as it does, and a second installation
// leaves the file as it is.
TEST_F(HostPrefs, LineFeedAndCrlfEndsAreLineEnds) {
  // Gives the six entries with another line end: it walks from CR to CR, copies the text between
  // and appends end in place of the CR.
  auto entries = [](const std::string& end) {
    std::string all = kAmbrelEntries;
    std::string out;
    for (size_t at = 0, cr; (cr = all.find('\r', at)) != std::string::npos; at = cr + 1)
      out += all.substr(at, cr - at) + end;
    return out;
  };
  // An empty end gives the anchor as a last line that is not terminated.
  auto stop = [](const std::string& end) { return "\t\"MorvexPreviewStop\" = \"(Shift+Cmd+Period)\"" + end; };
  // Many user lines before the anchor: more than one old read of 1023 bytes.
  std::string manyLf, manyCrlf;
  // Builds about 1820 bytes with LF and 1900 with CRLF: ten lines of 20 characters and seventy of
  // 22, plus their ends. Either way the anchor lies well beyond the first 1023 bytes.
  for (int i = 0; i < 80; ++i) {
    std::string entry = "\t\"User" + std::to_string(i) + "\" = \"(Cmd+" + std::to_string(i) + ")\"";
    manyLf += entry + "\n";
    manyCrlf += entry + "\r\n";
  }
  const std::string previewShift = "\t\"MorvexPreview\" = \"(Shift+Space)\"";
  const std::string previewCleared = "\t\"MorvexPreview\" = \"()\"";
  // The new entries copy the end of the anchor's line, not of the first line, which the mixed case
  // shows: the file starts with a CR line, yet the entries end in LF behind an LF anchor. An
  // anchor without an end has none to copy, so the end used elsewhere in the file is taken, CRLF
  // in that case. Old entries are dropped together with their own line ends, whichever kind, so no
  // blank line stays behind.
  struct Case {
    const char* what;
    std::string before;
    std::string after;
    int result;
  } cases[] = {
      {"LF", "a\n" + stop("\n") + "b\n", "a\n" + stop("\n") + entries("\n") + "b\n", 2},
      {"CRLF", "a\r\n" + stop("\r\n") + "b\r\n", "a\r\n" + stop("\r\n") + entries("\r\n") + "b\r\n", 2},
      {"LF, anchor after many lines", manyLf + stop("\n") + manyLf,
       manyLf + stop("\n") + entries("\n") + manyLf, 2},
      {"CRLF, anchor after many lines", manyCrlf + stop("\r\n") + manyCrlf,
       manyCrlf + stop("\r\n") + entries("\r\n") + manyCrlf, 2},
      {"LF, the other preview's key cleared in its own line end", previewShift + "\n" + stop("\n") + "z\n",
       previewCleared + "\n" + stop("\n") + entries("\n") + "z\n", 2},
      {"LF, old entries anywhere are dropped whole", "a\n" + stop("\n") + "b\n" + entries("\n") + "c\n",
       "a\n" + stop("\n") + entries("\n") + "b\nc\n", 0},
      {"old entries of the host's kind in an LF file", stop("\n") + "b\n" + kAmbrelEntries + "c\n",
       stop("\n") + entries("\n") + "b\nc\n", 0},
      {"CRLF, anchor last without end: the file's own end", "a\r\n" + stop(""),
       "a\r\n" + stop("\r\n") + entries("\r\n"), 2},
      {"mixed ends: each line keeps its own", "a\r" + stop("\n") + "b\r\nc\rd\n",
       "a\r" + stop("\n") + entries("\n") + "b\r\nc\rd\n", 2},
      {"lone CR at the end of the file", stop("\r\n") + "\r", stop("\r\n") + entries("\r\n") + "\r", 2},
      {"blank LF lines are lines", "\n\n" + stop("\n") + "\n", "\n\n" + stop("\n") + entries("\n") + "\n", 2},
  };
  std::string path = shortcutsPath(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeHostFile(path, c.before);
    // The result depends on whether old entries were present, 0 if so and 2 if not, and not on the
    // kind of line end.
    EXPECT_EQ(c.result, PlatformUtilities::insertShortcut("x", "y", AMBREL_LANGUAGE_FRENCH));
    EXPECT_EQ(c.after, testhome::readFile(path));
    EXPECT_EQ(c.before, testhome::readFile(path + ".orig"));
    // Again: nothing new, nothing moved.
    EXPECT_EQ(0, PlatformUtilities::insertShortcut("x", "y", AMBREL_LANGUAGE_FRENCH));
    EXPECT_EQ(c.after, testhome::readFile(path));
  }
}

// The stale backup is there to show that it gets removed: a ".orig" left from an earlier run would
// look like a copy of a file that no longer exists. The result is the failure flag 1, and the
// missing file must not be created.
TEST_F(HostPrefs, MissingShortcutFileFailsWithoutBackup) {
  std::string path = shortcutsPath(5);
  writeHostFile(path + ".orig", "stale");
  EXPECT_EQ(1, PlatformUtilities::insertShortcut("x", "y", AMBREL_LANGUAGE_SPANISH));
  EXPECT_FALSE(exists(path));
  EXPECT_FALSE(exists(path + ".orig"));
  EXPECT_NE(std::string::npos, log().find("NOTE. Unable to backup the shortcuts ("));
  // Every language missing: nothing installed, nothing lacking an anchor.
  EXPECT_EQ(0u, PlatformUtilities::insertAmbrelShortcuts());
}

// A write that fails half way (here: the file-size limit) leaves the host's
// file as it was, and no half-written file beside it.
TEST_F(HostPrefs, FailedRewriteLeavesTheShortcutFileWhole) {
  std::string path = shortcutsPath(1);
  writeHostFile(path, kHostShortcuts);
  // The size limit and the ignored signal apply to a whole process, so they are set in a child and
  // cannot disturb the other tests.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ ends the process at the limit. Ignored, it lets the write fail with an
    // error, which is the path under test.
    signal(SIGXFSZ, SIG_IGN);
    // The backup (as large as the file) still fits; the new file does not.
    struct rlimit limit = {strlen(kHostShortcuts) + 16, strlen(kHostShortcuts) + 16};
    // Sixteen bytes above the size of the host's file is less than the six new entries need.
    setrlimit(RLIMIT_FSIZE, &limit);
    int one = PlatformUtilities::insertShortcut("x", "y", AMBREL_LANGUAGE_ENGLISH);
    // Over every language: the failed file counts as nothing added.
    unsigned all = PlatformUtilities::insertAmbrelShortcuts();
    // Packs both results into the one byte of an exit status: 3 * 16 + 0 = 48 is expected. This
    // works while each stays below 16. _exit keeps the child from running the test program's own
    // cleanup.
    _exit(one * 16 + static_cast<int>(all));
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  // The failure bit with what the copying found: the anchor, and no earlier
  // installation (1 + 2).
  EXPECT_EQ(3, WEXITSTATUS(status) / 16);
  // For the run over all languages the failure hides the flag for new entries, so a caller does
  // not take the shortcuts as installed.
  EXPECT_EQ(0, WEXITSTATUS(status) % 16);
  // The host's file still has its old bytes, so the new text cannot have been written straight
  // over it.
  EXPECT_EQ(kHostShortcuts, testhome::readFile(path));
  EXPECT_EQ(kHostShortcuts, testhome::readFile(path + ".orig"));
  // The file and its backup. The unfinished new file has been removed after both failed runs.
  EXPECT_EQ(2u, siblings(path).size());
}

TEST_F(HostPrefs, OtherPreviewProductStopsTheInstallationBeforeRelease8) {
  std::string apps = testhome::makeTempDir("apps");
  std::string morvex = apps + "/Plug-ins/Halcyra Morvex/morvex";
  // The program lies in a bundle nested inside Host.app, while the plug-in folder stands beside
  // the outer one. The lookup has to climb from the inner program to the folder that holds
  // Host.app.
  context->hostExecutable = apps + "/Host.app/Contents/aerendercore.app/Contents/MacOS/After Effects";

  // Asked before the file exists, so the true below comes from the file and not from the path
  // alone.
  EXPECT_FALSE(PlatformUtilities::isMorvexInstalled());
  ASSERT_TRUE(MacMakeFolders(apps + "/Plug-ins/Halcyra Morvex", 0700));
  ASSERT_TRUE(testhome::writeFile(morvex, "x"));
  EXPECT_TRUE(PlatformUtilities::isMorvexInstalled());
  EXPECT_NE(std::string::npos, log().find("pathToMorvexPlugin: " + morvex));

  std::string path = shortcutsPath(1);
  writeHostFile(path, kHostShortcuts);
  // Before release 8 the call gives up early with 0: the host's file is unchanged and there is not
  // even a backup.
  EXPECT_EQ(0, PlatformUtilities::insertShortcut("x", "y", AMBREL_LANGUAGE_ENGLISH));
  EXPECT_EQ(kHostShortcuts, testhome::readFile(path));
  EXPECT_FALSE(exists(path + ".orig"));

  // Release 8 does not look for it.
  context->release8 = true;
  // The path is computed again because release8 has changed, and the file now belongs in the 8.0
  // folder.
  path = shortcutsPath(1);
  writeHostFile(path, kHostShortcuts);
  EXPECT_EQ(2, PlatformUtilities::insertShortcut("x", "y", AMBREL_LANGUAGE_ENGLISH));
  EXPECT_EQ(installedShortcuts(), testhome::readFile(path));

  // No host path, or one far too long: not installed.
  context->hostExecutable.clear();
  EXPECT_FALSE(PlatformUtilities::isMorvexInstalled());
  context->hostExecutable = "/" + std::string(999, 'a') + "/comphost";
  EXPECT_FALSE(PlatformUtilities::isMorvexInstalled());
  EXPECT_NE(std::string::npos, log().find("Path to AE was NULL.. Assuming no Morvex"));
  EXPECT_NE(std::string::npos, log().find("Path was WAY too big, assuming there's no Morvex"));
}

// The line is command, " = ", keys and a CR. One that does not fit becomes an empty string, since
// a cut line would be a broken entry in the host's file.
TEST_F(HostPrefs, ShortcutLineIsRefusedWhenItDoesNotFit) {
  char command[] = "\t\"AmbrelStop\"";
  char keys[] = "\"(Shift+Cmd+X)\"";
  char buf[64];
  PlatformUtilities::assignShortcutLine(buf, sizeof buf, command, keys);
  EXPECT_STREQ("\t\"AmbrelStop\" = \"(Shift+Cmd+X)\"\r", buf);
  char small[16];
  PlatformUtilities::assignShortcutLine(small, sizeof small, command, keys);
  EXPECT_STREQ("", small);

  std::string file = testhome::makeTempDir("line") + "/f";
  FILE* f = fopen(file.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  EXPECT_TRUE(PlatformUtilities::insertShortcutLine(command, keys, f));
  // 1100 characters are more than the line buffer takes. The call has to return false and write
  // nothing, which the comparison of the file with the first line alone confirms.
  std::string huge(1100, 'k');
  EXPECT_FALSE(PlatformUtilities::insertShortcutLine(command, &huge[0], f));
  // Closed before the file is read back, as the line may still be in the stream's buffer.
  fclose(f);
  EXPECT_EQ("\t\"AmbrelStop\" = \"(Shift+Cmd+X)\"\r", testhome::readFile(file));
  EXPECT_NE(std::string::npos, log().find("Installing shortcut: \t\"AmbrelStop\""));
}

// ---------------------------------------------------------------------------
// Memory preference

TEST_F(HostPrefs, MemoryKeyIsTheLastMatchingLine) {
  // Names the language whose preferences file is read, so the file is written at prefsPath(1).
  context->language = 1;
  char key[256];
  // A key counts only if it has the common beginning and its line contains MB. When several match,
  // the later one is returned. Lines may end in LF, in CR or not at all.
  struct Case {
    const char* what;
    std::string text;
    const char* key;  // null: none found
  } cases[] = {
      {"host default", hostPrefs("60.000000"), "Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB"},
      {"last wins", hostPrefs("60.000000") + "\t\"Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_RAM_MB\" = \"30.000000\"",
       "Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_RAM_MB"},
      {"without MB", "\t\"Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL\" = \"60\"\n", nullptr},
      {"CR line ends", "[\"Main Pref Section\"]\r\t\"Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB\" = \"60\"\r",
       "Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB"},
      {"no key", "[\"MP\"]\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeHostFile(prefsPath(1), c.text);
    // Cleared each round, so a key left from the case before cannot pass for a new result.
    memset(key, 0, sizeof key);
    EXPECT_EQ(c.key != nullptr, PlatformUtilities::getMaxMemoryKey(key));
    if (c.key) {
      EXPECT_STREQ(c.key, key);
    }
  }
  // Without the file the call returns false like a file without the key; only the log line tells
  // them apart.
  unlink(prefsPath(1).c_str());
  EXPECT_FALSE(PlatformUtilities::getMaxMemoryKey(key));
  EXPECT_NE(std::string::npos,
            log().find("PlatformUtilities::getMaxMemoryKey Could not open prefs file for reading"));
}

TEST_F(HostPrefs, CurrentPercentageComesFromTheHostPreferences) {
  context->language = 1;
  // The file supplies the name of the key, while the value comes from the host's preferences in
  // fpPreferences. Both are needed for an answer.
  writeHostFile(prefsPath(1), hostPrefs("45.5"));
  context->fpPreferences["Main Pref Section/Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB"] = 45.5;
  EXPECT_DOUBLE_EQ(45.5, PlatformUtilities::getAEMemoryLimitPercentage());

  // Takes away one source at a time: reading the value, the host's preferences as a whole, then
  // the file with the key. Each is restored before the next, and each has to give the default 60.0
  // and its own log line.
  context->failPreferenceRead = true;
  EXPECT_DOUBLE_EQ(60.0, PlatformUtilities::getAEMemoryLimitPercentage());
  context->failPreferenceRead = false;
  context->applicationPreferences = false;
  EXPECT_DOUBLE_EQ(60.0, PlatformUtilities::getAEMemoryLimitPercentage());
  context->applicationPreferences = true;
  unlink(prefsPath(1).c_str());
  EXPECT_DOUBLE_EQ(60.0, PlatformUtilities::getAEMemoryLimitPercentage());
  std::string text = log();
  EXPECT_NE(std::string::npos, text.find("getAEMemoryLimit() - unable to call AEGP_GetData()"));
  EXPECT_NE(std::string::npos, text.find("getAEMemoryLimit() - unable to call AEGP_GetApplicationBlob()"));
  EXPECT_NE(std::string::npos, text.find("Unable to get memory limit key"));
}

TEST_F(HostPrefs, CalculatedPercentage) {
  context->language = 1;
  writeHostFile(prefsPath(1), hostPrefs("60.000000"));
  context->fpPreferences["Main Pref Section/Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB"] = 60.0;
  // The amount to share is available less the amount to leave free. With adjust it also loses
  // 1228, which is 60 percent of 2048 cut to an integer. It is divided among the processes and
  // taken as a percentage of the total, counted as 3000 at most, then held between 10 and 50.
  // First case: (1000 - 512) / 4 = 122, about 6 percent, so 10. The divisions by the process count
  // are integer ones.
  struct Case {
    const char* what;
    unsigned total;
    int available;
    int processes;
    const char* leaveFree;  // setting text; null: cannot be read
    const char* override_;
    int adjust;
    double expected;
    bool low;
  } cases[] = {
      {"clamped up to 10", 2048, 1000, 4, "512", "0", 0, 10.0, false},
      {"share of 3000 at most", 8192, 6000, 4, "512", "0", 0, 1372.0 * 100 / 3000, false},
      {"clamped down to 50", 2048, 20000, 2, "512", "0", 0, 50.0, false},
      {"own use taken off", 2048, 3000, 4, "512", "0", 1, (3000 - 512 - 1228) / 4 * 100.0 / 2048, false},
      {"nothing left to share", 2048, 1000, 4, "512", "0", 1, 10.0, false},
      {"less free than to leave", 2048, 400, 4, "512", "0", 0, 10.0, true},
      {"negative amount to leave", 2048, 3000, 4, "-5", "0", 0, 3000 / 4 * 100.0 / 2048, true},
      {"unreadable amount: 512", 2048, 3000, 4, nullptr, "0", 0, (3000 - 512) / 4 * 100.0 / 2048, false},
      {"no background instance", 2048, 1000, 0, "512", "0", 0, 488 * 100.0 / 2048, false},
      {"setting 60 wins", 2048, 400, 4, "512", "60", 0, 60.0, false},
      {"setting 10 wins", 2048, 20000, 4, "512", "10", 0, 10.0, false},
      {"setting 61 ignored", 2048, 1000, 4, "512", "61", 0, 10.0, false},
      {"setting 9 ignored", 2048, 1000, 4, "512", "9", 0, 10.0, false},
      {"no memory figure", 0, 1000, 4, "512", "0", 0, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All figures are set again for each case, and missingSettings is emptied, because the one
    // context serves the whole loop.
    context->totalRAM = c.total;
    context->availableRAM = c.available;
    context->processes = c.processes;
    context->missingSettings.clear();
    if (c.leaveFree) {
      ASSERT_TRUE(context->setConfigValue("ambrel.memory.free.amountInMegabytes", c.leaveFree));
    } else {
      context->missingSettings.insert("ambrel.memory.free.amountInMegabytes");
    }
    // A setting from 10 to 60 replaces the calculation, and low then stays false even with 400
    // available. The cases with 9 and 61 lie just outside and are ignored.
    ASSERT_TRUE(context->setConfigValue("ambrel.cache.max.memory.setting", c.override_));
    // Starts as the opposite of what is expected, so the check fails if the call does not write
    // the flag.
    bool low = !c.low;
    double result = PlatformUtilities::calculateAEMaxMemoryLimit(c.adjust, &low);
    EXPECT_NEAR(c.expected, result, 1e-9);
    EXPECT_EQ(c.low, low);
    // The stored text has the six decimals of %f, so 10 is kept as "10.000000". Each call stores
    // its result, including one taken from the setting.
    char stored[64];
    snprintf(stored, sizeof stored, "%f", c.expected);
    EXPECT_EQ(stored, context->setting("ambrel.support.bg.mem"));
  }
  // The stored percentage reached the settings file.
  VexoConfig reread(nullptr, VEXO_CONFIG_FILE_NAME);
  // A second config object reads the file itself, so the value cannot come from the context's
  // memory. The last case has a total of 0, hence "0.000000".
  char value[VEXO_CONFIG_VALUE_SIZE];
  ASSERT_TRUE(reread.getValue("ambrel.support.bg.mem", value));
  EXPECT_STREQ("0.000000", value);
  std::string text = log();
  EXPECT_NE(std::string::npos,
            text.find("calculateAEMaxMemoryLimit total:(2048) available:(1000) numProcs:(4) "
                      "configToLeaveFree:(512) Dividable:(488)"));
  EXPECT_NE(std::string::npos, text.find("Using memory percentage from config: 60.000000"));
}

// The value is written in place: the file keeps its length and every other
// byte.
TEST_F(HostPrefs, PercentageIsWrittenIntoTheValueField) {
  context->language = 1;
  // The new text takes the width of the old field: cut when the field is shorter, filled with
  // zeros when it is longer. 45.25 in twelve characters gives "45.250000000", and 45.0 in four
  // gives "45.0". One character would leave only "4", a different number, so such a field and an
  // empty one are refused.
  struct Case {
    const char* before;
    double value;
    const char* after;  // null: refused, file unchanged
  } cases[] = {
      {"60.000000", 45.0, "45.000000"},
      {"60.0", 45.0, "45.0"},
      {"60.000000000", 45.25, "45.250000000"},
      {"100.000000", 45.0, "45.0000000"},
      {"60", 45.0, "45"},
      {"9", 45.0, nullptr},
      {"", 45.0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    std::string before = hostPrefs(c.before);
    writeHostFile(prefsPath(1), before);
    // Returns 1 when the value was written and 0 when there was no usable field or no key. The
    // French call further down gets 2, because that file does not exist.
    int rc = PlatformUtilities::setMaxMemoryKeyForLanguage(c.value, 0, AMBREL_LANGUAGE_ENGLISH, nullptr);
    EXPECT_EQ(c.after ? 1 : 0, rc);
    // Compares the whole file, which shows both the new value and the untouched rest; a refused
    // case has to equal the original text.
    EXPECT_EQ(hostPrefs(c.after ? c.after : c.before), testhome::readFile(prefsPath(1)));
  }
  EXPECT_NE(std::string::npos, log().find("Attempting to write 45.000000 at position "));

  writeHostFile(prefsPath(1), "[\"MP\"]\n");
  EXPECT_EQ(0, PlatformUtilities::setMaxMemoryKeyForLanguage(45.0, 0, AMBREL_LANGUAGE_ENGLISH, nullptr));
  EXPECT_NE(std::string::npos, log().find("PlatformUtilities::setMaxMemoryKey No Key was found"));
  EXPECT_EQ(2, PlatformUtilities::setMaxMemoryKeyForLanguage(45.0, 0, AMBREL_LANGUAGE_FRENCH, nullptr));
}

TEST_F(HostPrefs, OnlyTheEnglishPreferencesExist) {
  writeHostFile(shortcutsPath(1), kHostShortcuts);
  writeHostFile(prefsPath(1), hostPrefs("60.000000"));
  // A value of 45.0 is used as given, and the run tries the file of every language. One success is
  // enough, so there is no message for the user.
  PlatformUtilities::setMaxMemoryKey(45.0, 1);
  EXPECT_EQ(hostPrefs("45.000000"), testhome::readFile(prefsPath(1)));
  EXPECT_EQ(1, PlatformUtilities::currentLanguage);
  EXPECT_EQ(1, context->language);
  EXPECT_TRUE(context->popups.empty());
  EXPECT_TRUE(context->rows.empty());
  // The other languages' missing files are logged, not shown as errors.
  std::string text = log();
  // One line for each of the languages 2 to 6; English was opened.
  EXPECT_EQ(5, count(text, "PlatformUtilities::setMaxMemoryKey Could not open Prefs file for reading"));
  EXPECT_EQ(0, count(text, "ERROR\t"));
}

TEST_F(HostPrefs, NoPreferencesFileAtAll) {
  // Every file is missing, so unlike the test above the user is told, in one popup for the whole
  // run and not one per language. The language stays unknown.
  PlatformUtilities::setMaxMemoryKey(45.0, 1);
  ASSERT_EQ(1u, context->popups.size());
  EXPECT_EQ(0, context->popups[0].kind);
  EXPECT_EQ(
      "Ambrel Pro was unable to adjust the memory limits because your AE prefs file is missing. Please "
      "restart AE.",
      context->popups[0].text);
  EXPECT_EQ("", context->popups[0].link);
  EXPECT_EQ(0, context->popups[0].showClose);
  EXPECT_EQ(0, PlatformUtilities::currentLanguage);
}

TEST_F(HostPrefs, LoweringWithTooLittleMemoryWarnsTheUser) {
  context->language = 1;
  writeHostFile(prefsPath(1), hostPrefs("60.000000"));
  writeHostFile(prefsPath(3), hostPrefs("60.000000"));
  // 400 available against 700 to leave free: nothing remains to share, so the percentage falls to
  // the lower bound 10 and the low-memory flag is raised.
  context->availableRAM = 400;
  ASSERT_TRUE(context->setConfigValue("ambrel.memory.free.amountInMegabytes", "700"));
  // The negative value asks for the percentage to be calculated instead of giving one.
  PlatformUtilities::setMaxMemoryKey(-1.0, 1);
  EXPECT_EQ(hostPrefs("10.000000"), testhome::readFile(prefsPath(1)));
  EXPECT_EQ(hostPrefs("10.000000"), testhome::readFile(prefsPath(3)));
  // Both files are changed, and the language ends as that of the last one written, 3 and not 1.
  EXPECT_EQ(3, PlatformUtilities::currentLanguage);
  EXPECT_EQ("10.000000", context->setting("ambrel.support.bg.mem"));
  // One history row and one popup, although two files were changed: the warning belongs to the
  // calculation, not to each file.
  ASSERT_EQ(1u, context->rows.size());
  EXPECT_EQ(1, context->rows[0].kind);
  EXPECT_EQ("Performance Alert", context->rows[0].title);
  EXPECT_EQ(
      "Ambrel attempts to leave 700 MB of RAM free, however the amount of free memory on you system is "
      "already "
      "lower than that. Try closing other applications or restarting the system to free up memory.",
      context->rows[0].text);
  ASSERT_EQ(1u, context->popups.size());
  EXPECT_EQ("Low Memory Warning. Click here for details.", context->popups[0].text);
  EXPECT_EQ(context->historyURL, context->popups[0].link);
  EXPECT_EQ(33, context->popups[0].showClose);

  // Without a history the notice has no link.
  context->hasHistory = false;
  // Emptied so that the count below covers the second run alone.
  context->popups.clear();
  PlatformUtilities::setMaxMemoryKey(-1.0, 1);
  ASSERT_EQ(1u, context->popups.size());
  EXPECT_EQ("", context->popups[0].link);
}

// Without a singleton the operations still work on the files, with the 7.0
// names and nothing shown.
TEST_F(HostPrefs, WithoutSingleton) {
  PlatformUtilities::setHostContext(nullptr);
  // Uses relativeName directly with release 7, because shortcutsPath would follow the context's
  // release8 and that context is detached here.
  writeHostFile(prefs + relativeName(2, false, true), kHostShortcuts);
  writeHostFile(prefs + relativeName(2, false, false), hostPrefs("60.000000"));
  EXPECT_EQ(2u, PlatformUtilities::insertAmbrelShortcuts());
  EXPECT_EQ(2, PlatformUtilities::currentLanguage);
  char key[256];
  // The key is found in the French file, the only preferences file in this folder.
  EXPECT_TRUE(PlatformUtilities::getMaxMemoryKey(key));
  PlatformUtilities::setMaxMemoryKey(30.0, 0);
  EXPECT_EQ(hostPrefs("30.000000"), testhome::readFile(prefs + relativeName(2, false, false)));
  // The file now says 30, yet the answer is the default 60.0: the current value is asked from the
  // host's preferences, which cannot be reached without a context.
  EXPECT_DOUBLE_EQ(60.0, PlatformUtilities::getAEMemoryLimitPercentage());
}

}  // namespace
