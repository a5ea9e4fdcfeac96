// The host's preference and shortcut files: names per release and language,
// reading, the application blob, and writing back without losing edits.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "HostTestSupport.h"
#include "MacFolders.h"
#include "TestHome.h"

using namespace comphost;
using hosttest::HostUnderTest;

namespace {

// Uses stat, which follows links: a link whose target is gone counts as missing, and a folder
// counts as present. A failure of stat for some other reason also reads as false.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(PreferenceFiles, NamesPerReleaseAndLanguage) {
  struct Case {
    Release release;
    Language language;
    const char* prefs;
    const char* shortcuts;
  };
  // Names are UTF-8 and are compared byte for byte, so the space at the end of the Spanish
  // preferences name counts. The French literal is split after \xA9 because the f that follows is
  // a hex digit and would otherwise be read as part of the escape.
  const Case cases[] = {
      {Release::R7_0_1, Language::English, "7.0/Adobe After Effects 7.0 Prefs",
       "7.0/Adobe After Effects 7.0 Shortcuts"},
      {Release::R6_5, Language::English, "7.0/Adobe After Effects 7.0 Prefs",
       "7.0/Adobe After Effects 7.0 Shortcuts"},
      {Release::R8, Language::English, "8.0/Adobe After Effects 8.0 Prefs",
       "8.0/Adobe After Effects 8.0 Shortcuts"},
      {Release::R7, Language::French, "7.0/Adobe After Effects 7.0 Pr\xC3\xA9" "fs",
       "7.0/Adobe After Effects 7.0 Raccourcis"},
      {Release::R8, Language::German, "8.0/Adobe After Effects 8.0 Einstellungen",
       "8.0/Adobe After Effects 8.0 Tastaturbefehle"},
      {Release::R8, Language::Japanese,
       "8.0/Adobe After Effects 8.0 \xE7\x92\xB0\xE5\xA2\x83\xE8\xA8\xAD\xE5\xAE\x9A",
       "8.0/Adobe After Effects 8.0 \xE3\x82\xB7\xE3\x83\xA7\xE3\x83\xBC\xE3\x83\x88\xE3\x82\xAB"
       "\xE3\x83\x83\xE3\x83\x88"},
      {Release::R7, Language::Spanish, "7.0/Preferencias Adobe After Effects 7.0 ",
       "7.0/M\xC3\xA9todos abreviados Adobe After Effects 7.0"},
      {Release::R8, Language::Italian, "8.0/Preferenze di Adobe After Effects 8.0",
       "8.0/Scorciatoie di Adobe After Effects 8.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefs);
    Preferences::Paths p = Preferences::pathsFor(c.release, c.language, "/P");
    EXPECT_EQ(std::string("/P/Adobe/After Effects/") + c.prefs, p.prefsFile);
    EXPECT_EQ(std::string("/P/Adobe/After Effects/") + c.shortcuts, p.shortcutsFile);
  }
}

TEST(PreferenceFiles, LineForms) {
  struct Case {
    const char* line;
    // False for a line that the parser must refuse. The key, bytes and binary columns are then
    // only placeholders and are not compared.
    bool entry;
    const char* key;
    // A std::string, since a value may hold zero bytes: hex "4100ff" decodes to the three bytes 41
    // 00 ff, and a C string would end after the first.
    std::string bytes;
    bool binary;
  };
  // Tabs or spaces may stand before the key, and text after the closing quote is ignored. A single
  // hex digit makes no whole byte, so hex:"4" is refused. A missing value is refused too, whereas
  // a pair of quotes with nothing between them is a valid empty value.
  const Case cases[] = {
      {"\t\"Enable MP\" = \"0\"", true, "Enable MP", "0", false},
      {"  \"Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB\" = \"45.00000\" trailing", true,
       "Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB", "45.00000", false},
      {"\t\"Device\" = hex:\"4100ff\"", true, "Device", std::string("A\0\xff", 3), true},
      {"\t\"Empty\" = \"\"", true, "Empty", "", false},
      {"\t\"Bad\" = hex:\"4\"", false, "", "", false},
      {"\t\"NoValue\" =", false, "", "", false},
      {"[\"MP\"]", false, "", "", false},
      {"# a comment", false, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string key;
    PrefValue value;
    // Both outcomes go through this one check. It is fatal because the comparisons below read key
    // and value, which hold an entry only after a successful parse.
    ASSERT_EQ(c.entry, Preferences::parseEntryLine(c.line, &key, &value));
    if (!c.entry) continue;
    EXPECT_EQ(c.key, key);
    EXPECT_EQ(c.bytes, value.bytes);
    EXPECT_EQ(c.binary, value.binary);
    // What is written reads back the same.
    std::string again;
    PrefValue back;
    ASSERT_TRUE(Preferences::parseEntryLine(Preferences::formatEntryLine(key, value), &again, &back));
    EXPECT_EQ(value.bytes, back.bytes);
  }
  // Text that cannot stand between quotes is written as hex.
  EXPECT_EQ("\t\"k\" = hex:\"61220a\"", Preferences::formatEntryLine("k", {"a\"\n", false}));
  // The section name comes back without its brackets and quotes, in the form that serves as the
  // outer key for patchText.
  std::string section;
  EXPECT_TRUE(Preferences::parseSectionLine("[\"Main Pref Section\"]", &section));
  EXPECT_EQ("Main Pref Section", section);
}

// The whole result is compared as one string, so a dropped comment, a moved line or a changed line
// end fails the test just as a wrong value does.
TEST(PreferenceFiles, PatchingKeepsEveryOtherLine) {
  // Line ends are mixed on purpose of the check: newlines first, a carriage return after ["MP"],
  // and none after the last line. Existing ends are kept, and the unterminated last line gets a
  // newline before anything is appended after it.
  const std::string text =
      "# written by hand\n"
      "[\"Main Pref Section\"]\n"
      "\t\"Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB\" = \"12.50000\"\n"
      "\t\"Pref_NO_TIPS_AT_STARTUP\" = \"0\"\n"
      "something odd\n"
      "[\"MP\"]\r"
      "\t\"Enable MP\" = \"0\"";
  // Section name, then key, then new value. The memory key is not in the map, so its line must
  // come through as it was.
  std::map<std::string, std::map<std::string, PrefValue>> keys;
  keys["Main Pref Section"]["Pref_NO_TIPS_AT_STARTUP"] = {"1", false};
  // This key has no line in the text. It goes to the end of its own section, after "something odd"
  // and before ["MP"], not to the end of the file.
  keys["Main Pref Section"]["New Key"] = {"x", false};
  keys["MP"]["Enable MP"] = {"1", false};
  // A section that the text lacks is appended at the end with its own header line.
  keys["Fresh Section"]["Loads"] = {"3", false};
  const std::string expected =
      "# written by hand\n"
      "[\"Main Pref Section\"]\n"
      "\t\"Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB\" = \"12.50000\"\n"
      "\t\"Pref_NO_TIPS_AT_STARTUP\" = \"1\"\n"
      "something odd\n"
      "\t\"New Key\" = \"x\"\n"
      "[\"MP\"]\r"
      "\t\"Enable MP\" = \"1\"\n"
      "[\"Fresh Section\"]\n"
      "\t\"Loads\" = \"3\"\n";
  EXPECT_EQ(expected, Preferences::patchText(text, keys));
}

TEST(PreferenceFiles, ShortcutsMapToHostNumbers) {
  Preferences prefs;
  // The extra lines can simply be appended because the default text ends in a carriage return,
  // which the end of this test checks. Without it the first added line would run into the last
  // default one.
  prefs.parseShortcutsText(Preferences::defaultShortcutsText() +
                           "\t\"AmbrelSpacebarPreview\" = \"(Shift+Space)\"\r"
                           "\t\"AmbrelRender\" = \"(macControl+Option+Cmd+Space)\"\r"
                           "\t\"SomethingElse\" = \"()\"\r");
  struct Case {
    const char* name;
    const char* keys;
    // Zero for a name that has no host number. Such an entry still stays in the list.
    AEGP_Command command;
  };
  // Entries keep the order of the text, the three default ones first. The parentheses around the
  // keys are removed, so "()" gives an empty key string.
  const Case expected[] = {
      {"MorvexPreview", "Shift+Space", 3720},
      {"MorvexPreviewMisc", "Option+Shift+Space", 3721},
      {"MorvexPreviewStop", "Shift+Cmd+Period", 3722},
      {"AmbrelSpacebarPreview", "Shift+Space", 3725},
      {"AmbrelRender", "macControl+Option+Cmd+Space", 3728},
      {"SomethingElse", "", 0},
  };
  // Fatal, because the loop below indexes six entries and a shorter list would be read past its
  // end.
  ASSERT_EQ(6u, prefs.shortcuts().size());
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(expected[i].name, prefs.shortcuts()[i].name);
    EXPECT_EQ(expected[i].keys, prefs.shortcuts()[i].keys);
    EXPECT_EQ(expected[i].command, prefs.shortcuts()[i].command);
  }
  // Every line of the default file ends in a carriage return.
  EXPECT_EQ('\r', Preferences::defaultShortcutsText().back());
  EXPECT_EQ(std::string::npos, Preferences::defaultShortcutsText().find('\n'));
}

TEST(HostPreferences, ForegroundCreatesReadsAndMergesAtQuit) {
  // French on release 8 takes an accented file name all the way through the file system, not just
  // through pathsFor.
  HostOptions o = hosttest::uiOptions(Release::R8);
  o.language = Language::French;
  HostUnderTest h(o);
  ASSERT_TRUE(h.started()) << h.startError();
  const std::string prefsFile = h->prefs().paths().prefsFile;
  EXPECT_TRUE(hosttest::contains(prefsFile, "/8.0/Adobe After Effects 8.0 Pr\xC3\xA9" "fs"));
  ASSERT_TRUE(exists(prefsFile));
  ASSERT_TRUE(exists(h->prefs().paths().shortcutsFile));
  // The defaults, then the render templates of the release, written at once.
  std::string created = testhome::readFile(prefsFile);
  // Only the beginning is compared, since the render template sections follow the defaults in the
  // same file.
  EXPECT_EQ(Preferences::defaultPrefsText(), created.substr(0, Preferences::defaultPrefsText().size()));
  EXPECT_TRUE(hosttest::contains(created, "[\"Output Module Preference Section v9\"]\n"));
  EXPECT_TRUE(hosttest::contains(created, "[\"Render Settings Preference Section v5\"]\n"));

  auto p = h.suite<AEGP_PersistentDataSuite1>(kAEGPPersistentDataSuite, 1);
  AEGP_PersistentBlobH blob = nullptr;
  p->AEGP_GetApplicationBlob(&blob);
  EXPECT_EQ(A_Err_NONE, p->AEGP_SetLong(blob, "MP", "Enable MP", 1));
  // Four bytes are given and the language sets the other sixteen to zero. The saved hex is
  // therefore 43617264 followed by 32 zero digits, 40 digits for 20 bytes.
  unsigned char device[20] = {'C', 'a', 'r', 'd'};
  EXPECT_EQ(A_Err_NONE, p->AEGP_SetData(blob, "MacOS Video Preview Pref Section", "Device", 20, device));
  // Meanwhile the memory value is rewritten in place, as the plug-in does.
  std::string text = testhome::readFile(prefsFile);
  size_t at = text.find("60.000000");
  ASSERT_NE(std::string::npos, at);
  // Old and new text are both nine characters long, so nothing else in the file moves.
  text.replace(at, 9, "12.500000");
  ASSERT_TRUE(testhome::writeFile(prefsFile, text));

  // Shutdown merges the two keys set through the suite into the file as it stands now. The memory
  // key was not set through the suite, so the edit made on disk has to survive; writing back the
  // values loaded at start would restore 60.000000.
  h->shutdown();
  std::string saved = testhome::readFile(prefsFile);
  EXPECT_TRUE(hosttest::contains(saved, "\"Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB\" = \"12.500000\""));
  EXPECT_TRUE(hosttest::contains(saved, "\t\"Enable MP\" = \"1\"\n"));
  EXPECT_TRUE(hosttest::contains(saved, "\"Device\" = hex:\"43617264000000000000000000000000"
                                        "00000000\""));
}

// A preferences file the user keeps elsewhere behind a link stays behind
// it, with its mode, when the host writes it back; nothing is left beside
// it.
TEST(HostPreferences, ALinkedFileStaysALinkWithItsMode) {
  HostUnderTest h(hosttest::uiOptions());
  ASSERT_TRUE(h.started()) << h.startError();
  const std::string prefsFile = h->prefs().paths().prefsFile;
  const std::string elsewhere = testhome::makeTempDir("dotfiles");
  const std::string real = elsewhere + "/prefs.txt";
  // rename works only within one file system, so the temporary folder and the configuration folder
  // must share one.
  ASSERT_EQ(0, rename(prefsFile.c_str(), real.c_str()));
  // With a common umask of 022 a newly made file would get 0644, so 0600 shows whether the
  // write-back keeps the mode.
  ASSERT_EQ(0, chmod(real.c_str(), 0600));
  ASSERT_EQ(0, symlink(real.c_str(), prefsFile.c_str()));
  auto p = h.suite<AEGP_PersistentDataSuite1>(kAEGPPersistentDataSuite, 1);
  AEGP_PersistentBlobH blob = nullptr;
  p->AEGP_GetApplicationBlob(&blob);
  EXPECT_EQ(A_Err_NONE, p->AEGP_SetLong(blob, "MP", "Enable MP", 1));
  h->shutdown();
  struct stat st;
  // lstat looks at the link itself. stat would follow it and report a regular file even if the
  // link were intact.
  ASSERT_EQ(0, lstat(prefsFile.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(hosttest::contains(testhome::readFile(real), "\t\"Enable MP\" = \"1\"\n"));
  ASSERT_EQ(0, stat(real.c_str(), &st));
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(0600u, st.st_mode & 07777);
  // Counts what lies beside the real file, that file included. A leftover temporary file would
  // make it 2, and a folder that cannot be opened leaves it 0, so both fail the check for 1.
  size_t entries = 0;
  if (DIR* d = opendir(elsewhere.c_str())) {
    while (struct dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      entries += n != "." && n != "..";
    }
    closedir(d);
  }
  EXPECT_EQ(1u, entries);
}

TEST(HostPreferences, ReadAtStartByEveryInstance) {
  HostUnderTest first(hosttest::uiOptions());  // makes the files
  const std::string prefsFile = first->prefs().paths().prefsFile;
  // The first host lives until the end of the test, so the edit and the second read happen while
  // it is still running.
  std::string text = testhome::readFile(prefsFile);
  text.replace(text.find("60.000000"), 9, "33.000000");
  ASSERT_TRUE(testhome::writeFile(prefsFile, text));
  // A later instance (same Preferences folder) sees the edit.
  hosttest::EnvScope env;
  env.set("XDG_CONFIG_HOME", first.configDir());
  Preferences later;
  std::string error;
  // Release and language must name the same file that the first host made from the default
  // options; otherwise another path would be read and the edit would not be seen.
  ASSERT_TRUE(later.load(Preferences::pathsFor(Release::R7_0_1, Language::English, first.configDir()),
                         false, &error));
  ASSERT_NE(nullptr, later.get("Main Pref Section", Preferences::kMemoryKey));
  EXPECT_EQ("33.000000", later.get("Main Pref Section", Preferences::kMemoryKey)->bytes);
}

TEST(HostPreferences, WindowLessInstancesNeverWrite) {
  // Both rounds start from the options without a user interface; the second also marks the host as
  // a background instance.
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "background instance" : "-noui");
    HostOptions o = hosttest::noUiOptions();
    o.backgroundInstance = background;
    HostUnderTest h(o);
    ASSERT_TRUE(h.started()) << h.startError();
    const std::string prefsFile = h->prefs().paths().prefsFile;
    EXPECT_FALSE(exists(prefsFile));
    // The defaults are there all the same.
    ASSERT_NE(nullptr, h->prefs().get("MP", "Enable MP"));
    auto p = h.suite<AEGP_PersistentDataSuite1>(kAEGPPersistentDataSuite, 1);
    AEGP_PersistentBlobH blob = nullptr;
    p->AEGP_GetApplicationBlob(&blob);
    // A changed value gives shutdown something to save. Without it, a missing file could just mean
    // that there was nothing to write.
    EXPECT_EQ(A_Err_NONE, p->AEGP_SetLong(blob, "Main Pref Section", "Pref_NO_TIPS_AT_STARTUP", 1));
    h->shutdown();
    EXPECT_FALSE(exists(prefsFile));
  }
}

// Preferences::load is called directly, without a host. It must return false and give a message,
// not carry on with the defaults.
TEST(HostPreferences, UnreadableFileStopsTheStart) {
  HostOptions o = hosttest::uiOptions();
  // A folder at the path of the file makes reading fail for every user. Taking away the read
  // permission would not stop a test that runs as root.
  std::string config = testhome::makeTempDir("config");
  Preferences::Paths paths = Preferences::pathsFor(o.release, o.language, config);
  // A folder where the file should be.
  ASSERT_TRUE(MacMakeFolders(paths.prefsFile));
  Preferences prefs;
  std::string error;
  EXPECT_FALSE(prefs.load(paths, true, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
