// MD5 names and keys; "Config.txt" and ".AmbrelPro2ProjectConfig.apr".
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "StoreTestSupport.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSFrameCacheRegistry.h"
#include "TarkuPISSMD5.h"
#include "TarkuPISSPerProjectConfig.h"
#include "TarkuPISSProjectKeys.h"

using storetest::StoreTest;

// Each text is hashed twice, once by the one-call helper and once by init, update and final, and
// both must print the same 32 digits. The last row is a project key text; its digest is the
// section that the per-project tests below find in the file for "/Work/::*::Spot".
TEST(StoreMD5, NamesAreRfc1321Digests) {
  // The test suite of RFC 1321, appendix A.5.
  struct Case {
    const char* text;
    const char* name;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {"/Work/::*::Spot", "9e692e0d7335eda17464e73d16208cf0"},
  };
  for (const Case& c : cases) {
    char name[kTarkuMD5NameSize];
    // Filled with a letter that no hex name contains, and without a terminating zero, so a helper
    // that writes too little or forgets the terminator fails the comparison.
    memset(name, 'z', sizeof name);
    _MD5GetPrintableHash(c.text, name);
    EXPECT_STREQ(c.name, name) << c.text;

    // The same through the three steps, fed in uneven chunks.
    TarkuMD5Context context;
    _MD5Init(&context);
    const size_t length = strlen(c.text);
    // Chunks of 7 never line up with the 64-byte block of MD5, so the context has to carry part
    // blocks between calls. The 26 letters go in as 7, 7, 7 and 5 bytes; the empty text makes no
    // update at all, which tests init followed directly by the final step.
    for (size_t at = 0; at < length; at += 7) {
      size_t chunk = length - at < 7 ? length - at : 7;
      _MD5Update(&context, reinterpret_cast<const unsigned char*>(c.text + at), static_cast<unsigned>(chunk));
    }
    char stepped[kTarkuMD5NameSize];
    _MD5FinalPrintableHash(stepped, &context);
    EXPECT_STREQ(c.name, stepped);
    EXPECT_EQ(nullptr, context.state);  // cleared
  }
  // The raw form gives the 16 bytes behind the printed name: "abc" prints as 9001...7f72, so the
  // first byte is 0x90 and the last is 0x72.
  unsigned char digest[kTarkuMD5DigestSize];
  TarkuMD5Context context;
  _MD5Init(&context);
  _MD5Update(&context, reinterpret_cast<const unsigned char*>("abc"), 3);
  _MD5Final(digest, &context);
  EXPECT_EQ(0x90, digest[0]);
  EXPECT_EQ(0x72, digest[15]);
}

TEST_F(StoreTest, MD5OfAFile) {
  const std::string path = dir + "/big.bin";
  // Larger than one read block, so the file is hashed in several reads.
  std::string contents;
  // Only letters go in, with no zero byte among them, because the text helper used for comparison
  // takes a C string and would stop at the first zero.
  for (int i = 0; i < 40000; ++i) contents += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(testhome::writeFile(path, contents));
  char fromFile[kTarkuMD5NameSize], fromText[kTarkuMD5NameSize];
  ASSERT_EQ(1, _generateMD5ForFile(path.c_str(), fromFile));
  _MD5GetPrintableHash(contents.c_str(), fromText);
  EXPECT_STREQ(fromText, fromFile);
  // When the file cannot be read, the file helper returns 0 and leaves the caller's buffer alone.
  // The text helper differs: the next test shows that it empties the name when it fails.
  char untouched[kTarkuMD5NameSize] = "unchanged";
  EXPECT_EQ(0, _generateMD5ForFile((dir + "/missing").c_str(), untouched));
  EXPECT_STREQ("unchanged", untouched);
}

// Where the system's MD5 is unavailable (here: an OpenSSL configuration
// that allows only FIPS algorithms, with no FIPS provider), no name is made
// up: the helpers report the failure and the store refuses the records
// rather than filing every project under one name of 32 zeros. Run in a
// fresh process, since OpenSSL reads its configuration once.
TEST_F(StoreTest, MD5NamesReportAnUnavailableDigest) {
  // The "threadsafe" style starts the test program again for the child and runs this test from its
  // beginning up to EXPECT_EXIT. The setup above that point is therefore repeated in the child and
  // must not depend on anything the parent did before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string conf = dir + "/fips-only.cnf";
  ASSERT_TRUE(testhome::writeFile(conf, "openssl_conf = init\n[init]\nalg_section = algs\n"
                                        "[algs]\ndefault_properties = fips=yes\n"));
  const std::string folder = dir + "/Work/";
  ASSERT_EQ(1, PISSCreateDirectoryPath(folder.c_str()));
  // Expectations that fail inside the child would not reach the parent, so the child counts its
  // failed checks and reports them through its exit code: 0 when there are none, 1 otherwise.
  EXPECT_EXIT(
      {
        setenv("OPENSSL_CONF", conf.c_str(), 1);
        int failures = 0;
        auto check = [&failures](bool ok, const char* what) {
          if (!ok) {
            // Goes to stderr because the death test captures that stream and prints it when the
            // exit code is not the expected one; it is the only sign of which check failed.
            fprintf(stderr, "failed: %s\n", what);
            ++failures;
          }
        };
        char name[kTarkuMD5NameSize];
        memset(name, 'z', sizeof name);
        check(_MD5GetPrintableHash("abc", name) == 0, "text name reported");
        check(name[0] == 0, "text name empty");
        TarkuMD5Context context;
        _MD5Init(&context);
        _MD5Update(&context, reinterpret_cast<const unsigned char*>("abc"), 3);
        check(_MD5FinalPrintableHash(name, &context) == 0 && name[0] == 0, "stepped name reported");
        char fileName[kTarkuMD5NameSize] = "unchanged";
        check(_generateMD5ForFile(conf.c_str(), fileName) == 0, "file name reported");
        check(strcmp(fileName, "unchanged") == 0, "file name untouched");
        TarkuPISSPerProjectConfig config(folder.c_str());
        check(config.Add("/Work/::*::Spot", "SpecPreviewUseSkipFrames", 1) == 0, "record refused");
        check(config.Add("/Work/::*::Spot", "SpecRenderOutputPath", "/out/") == 0, "text record refused");
        check(config.NumberOfKeyValuePairsInList() == 0, "no record kept");
        int value = 0;
        check(config.GetItem(&value, "/Work/::*::Spot", "SpecPreviewUseSkipFrames") == 0, "lookup fails");
        check(log().find("the MD5 digest could not be made") != std::string::npos, "failure logged");
        exit(failures == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A key is the folder, the separator "::*::" and the name. With folderOnly the last part of the
// path is dropped first, so "/Work/Spot" gives the folder "/Work/" and the same key as the first
// row. A path without a slash, or a null one, leaves the folder empty and the key starts with the
// separator.
TEST(StoreKeys, ProjectAndCompositionKeys) {
  struct Case {
    const char* name;
    const char* path;
    bool folderOnly;
    const char* key;
    const char* folder;
  } cases[] = {
      {"Spot", "/Work/", false, "/Work/::*::Spot", "/Work/"},
      {"Spot", "/Work/Spot", true, "/Work/::*::Spot", "/Work/"},
      {"Spot", "/Elsewhere/Spot", true, "/Elsewhere/::*::Spot", "/Elsewhere/"},
      {"Spot", "Spot", true, "::*::Spot", ""},
      {"Spot", nullptr, false, "::*::Spot", ""},
  };
  for (const Case& c : cases) {
    TarkuPISSProjectKeys keys(c.name, c.path, c.folderOnly);
    EXPECT_EQ(c.key, keys.key);
    EXPECT_EQ(c.folder, keys.path);
    EXPECT_EQ(c.name, keys.name);
  }
  // Opened from two folders, one project has two identities.
  TarkuPISSProjectKeys a("Spot", "/A/Spot", true), b("Spot", "/B/Spot", true);
  char na[kTarkuMD5NameSize], nb[kTarkuMD5NameSize];
  _MD5GetPrintableHash(a.key.c_str(), na);
  _MD5GetPrintableHash(b.key.c_str(), nb);
  EXPECT_STRNE(na, nb);
}

TEST_F(StoreTest, ConfigIsCreatedWithItsDefaults) {
  const std::string path = store + "Config.txt";
  {
    // This object stays invalid and without records, so the defaults are checked through a second
    // object made after the block, which reads the file that now exists.
    TarkuPISSConfig first;  // the file is missing: invalid, empty, then made
    EXPECT_EQ(0, first.IsValid());
    EXPECT_EQ(0, first.NumberOfKeyValuePairsInList());
    EXPECT_EQ(path, first.getRootPathToProjectConfigFile());
  }
  EXPECT_EQ(storetest::golden("Config.txt"), testhome::readFile(path));
  EXPECT_NE(std::string::npos, log().find("Ambrel Pro Persistent Information Store has not been initialized."));

  TarkuPISSConfig next;
  EXPECT_EQ(1, next.IsValid());
  EXPECT_EQ(16, next.NumberOfKeyValuePairsInList());
  char* text = nullptr;
  EXPECT_EQ(1, next.GetItem(&text, "default", "SpecRenderRenderSettingsTemplate"));
  EXPECT_STREQ("Current Settings", text);
  free(text);
  // A start value that is no stored setting, so the 20000 below must come from the lookup. The
  // same variable then has to drop from 20000 to 0 when the record asked for holds a string.
  int value = -5;
  EXPECT_EQ(1, next.GetItem(&value, "default", "SizeOfFrameCacheInMB"));
  EXPECT_EQ(20000, value);
  EXPECT_EQ(1, next.GetItem(&value, "default", "SpecRenderOutputPath"));  // existence test of a string
  EXPECT_EQ(0, value);
  // The two lookups treat a wrong type differently: asking for an int on a string record succeeds
  // with 0, while asking for a string on an int record fails. The pointer still held the address
  // freed above, so the null check shows that a failed lookup resets it.
  EXPECT_EQ(0, next.GetItem(&text, "default", "SizeOfFrameCacheInMB"));  // no string value
  EXPECT_EQ(nullptr, text);
  EXPECT_EQ(0, next.GetItem(&value, "default", "NoSuchKey"));
  EXPECT_EQ(0, next.GetItem(&value, "other", "SizeOfFrameCacheInMB"));

  // Walk in file order.
  ASSERT_EQ(1, next.PrepareKeyValuePairList());
  tConfigKVPEntry* e = next.GetNextKeyValuePairInList();
  ASSERT_NE(nullptr, e);
  EXPECT_STREQ("DirectoryLocationOfFrameCache", e->key);
  EXPECT_STREQ((store + "Cache/").c_str(), e->stringValue);
  // Starts at 1 because the first entry was already taken above. The walk ends at the first null,
  // so the total has to match the 16 records counted earlier.
  int n = 1;
  while (next.GetNextKeyValuePairInList()) ++n;
  EXPECT_EQ(16, n);
}

// The whole text is compared, so a changed value, a moved line or a default added a second time
// would all show up.
TEST_F(StoreTest, InitialisingKeepsExistingValuesAndAppendsMissingDefaults) {
  ASSERT_EQ(1, PISSCreateDirectoryPath(store.c_str()));
  const std::string path = store + "Config.txt";
  ASSERT_TRUE(testhome::writeFile(path, storetest::golden("Config-existing.txt")));
  TarkuPISSConfig::initializePISSConfig();
  EXPECT_EQ(storetest::golden("Config-completed.txt"), testhome::readFile(path));
  TarkuPISSConfig::initializePISSConfig();  // a second pass changes nothing
  EXPECT_EQ(storetest::golden("Config-completed.txt"), testhome::readFile(path));
}

TEST_F(StoreTest, ConfigChangesAndTolerantReading) {
  ASSERT_EQ(1, PISSCreateDirectoryPath(store.c_str()));
  const std::string path = store + "Config.txt";
  // A record without a key is skipped but kept; a blank line stops
  // nothing: what follows it is read.
  ASSERT_TRUE(testhome::writeFile(path,
                                  "default string\tSpecRenderOutputPath \n"
                                  "default string\n"
                                  "default int\tSizeOfFrameCacheInMB 300 MB\n"
                                  "default int\tSizeOfFrameCacheInMB 1\n"
                                  "default int\tNotANumber abc\n"
                                  "\n"
                                  "default int\tAfterTheBlankLine 1\n"));
  {
    TarkuPISSConfig config;
    EXPECT_EQ(1, config.IsValid());
    // Seven lines give five records: the line without a key and the blank line do not count, while
    // the two SizeOfFrameCacheInMB lines count separately because duplicates are not merged.
    EXPECT_EQ(5, config.NumberOfKeyValuePairsInList());
    int value = 0;
    EXPECT_EQ(1, config.GetItem(&value, "default", "SizeOfFrameCacheInMB"));
    EXPECT_EQ(300, value);  // trailing text ignored; the first record wins
    // A value that is no number still makes a record, with the value 0. The text "abc" is lost at
    // the next commit, which writes 0 in its place.
    EXPECT_EQ(1, config.GetItem(&value, "default", "NotANumber"));
    EXPECT_EQ(0, value);
    EXPECT_EQ(1, config.GetItem(&value, "default", "AfterTheBlankLine"));
    EXPECT_EQ(1, value);
    char* text = nullptr;
    EXPECT_EQ(1, config.GetItem(&text, "default", "SpecRenderOutputPath"));
    EXPECT_STREQ("", text);  // an empty text as stored
    free(text);

    // A change reaches only the first record with that section and key: 300 becomes -1, while the
    // second SizeOfFrameCacheInMB record keeps its 1.
    EXPECT_EQ(1, config.ChangeItem("default", "SizeOfFrameCacheInMB", -1));
    EXPECT_EQ(0, config.ChangeItem("default", "Missing", 3));
    EXPECT_EQ(1, config.Add("default", "SpecRenderOutputModuleTemplate", "Lossless"));
    // Add does not look for an existing key, so this makes a second record with the same name. The
    // change that follows alters the first, and "Second" stays in the file behind it.
    EXPECT_EQ(1, config.Add("default", "SpecRenderOutputModuleTemplate", "Second"));
    EXPECT_EQ(1, config.ChangeItem("default", "SpecRenderOutputModuleTemplate", "Best Quality"));
    // A null text is stored here as an empty one. AddWithoutHashing of the per-project settings
    // refuses a null text instead.
    EXPECT_EQ(1, config.Add("default", "EmptyText", static_cast<const char*>(nullptr)));
    // Texts that would break the line are refused.
    EXPECT_EQ(0, config.Add("default", "Evil", "line\nother string\tInjected 1"));
    // A blank ends the section on a record line, so "two words" would be read back as the section
    // "two" with the type "words".
    EXPECT_EQ(0, config.Add("two words", "Key", "v"));
    EXPECT_EQ(0, config.ChangeItem("default", "SpecRenderOutputModuleTemplate", "a\nb"));
    EXPECT_EQ(1, config.Commit());
  }
  // Records come first, in the order read and then the order added; the damaged line moves behind
  // them and the blank line is dropped. The refused texts leave no trace, and the refused change
  // leaves "Best Quality" in place.
  EXPECT_EQ(
      "default string\tSpecRenderOutputPath \n"
      "default int\tSizeOfFrameCacheInMB -1\n"
      "default int\tSizeOfFrameCacheInMB 1\n"
      "default int\tNotANumber 0\n"
      "default int\tAfterTheBlankLine 1\n"
      "default string\tSpecRenderOutputModuleTemplate Best Quality\n"
      "default string\tSpecRenderOutputModuleTemplate Second\n"
      "default string\tEmptyText \n"
      "default string\n",
      testhome::readFile(path));
  EXPECT_NE(std::string::npos, log().find("Store: blank line 6 of '" + path + "' skipped"));
  EXPECT_NE(std::string::npos,
            log().find("Store: damaged line 2 of '" + path + "' (no type or no key) kept as it is: [default string]"));

  // Another type makes the object invalid; the line is kept and what
  // follows it is read.
  ASSERT_TRUE(testhome::writeFile(path, "default int\tA 1\ndefault float\tB 2\ndefault int\tC 3\n"));
  {
    TarkuPISSConfig broken;
    // An invalid object can still be used: its two int records can be found, changed and
    // committed, and the line of the unknown type goes through the rewrite untouched.
    EXPECT_EQ(0, broken.IsValid());
    EXPECT_EQ(2, broken.NumberOfKeyValuePairsInList());
    EXPECT_EQ(1, broken.ChangeItem("default", "C", 4));
    EXPECT_EQ(1, broken.Commit());
  }
  EXPECT_EQ("default int\tA 1\ndefault int\tC 4\ndefault float\tB 2\n", testhome::readFile(path));
  EXPECT_NE(std::string::npos, log().find("ProcessOutputModuleItem: int type not yet supported"));
}

// Values come back from a write and a re-read exactly as they were given:
// empty texts, leading and trailing blanks, in every record file.
TEST_F(StoreTest, ValuesSurviveAWriteAndAReRead) {
  ASSERT_EQ(1, PISSCreateDirectoryPath(store.c_str()));
  // One blank separates the key from the value on a line, so "  leading" is written after three
  // blanks and only the first may be taken off. The leading tab matters because a tab also
  // separates the type from the key.
  const char* const values[] = {"", " ", "  leading", "trailing  ", "\ttab first", "plain"};
  {
    TarkuPISSConfig config;
    for (size_t i = 0; i < sizeof values / sizeof *values; ++i)
      ASSERT_EQ(1, config.Add("default", ("Key" + std::to_string(i)).c_str(), values[i]));
    ASSERT_EQ(1, config.Add("default", "After", 7));
    ASSERT_EQ(1, config.Commit());
  }
  const std::string folder = dir + "/P/";
  ASSERT_EQ(1, PISSCreateDirectoryPath(folder.c_str()));
  {
    TarkuPISSPerProjectConfig config(folder.c_str());
    for (size_t i = 0; i < sizeof values / sizeof *values; ++i)
      ASSERT_EQ(1, config.Add("/P/::*::Spot", ("Key" + std::to_string(i)).c_str(), values[i]));
    ASSERT_EQ(1, config.Commit());
  }
  {
    // The registry is given a different section for each value instead of a different key, so here
    // the section has to tell the records apart.
    TarkuPISSFrameCacheRegistry registry;
    for (size_t i = 0; i < sizeof values / sizeof *values; ++i)
      ASSERT_EQ(1, registry.Add(("/P/Spot" + std::to_string(i)).c_str(), "PathToCache", values[i]));
    ASSERT_EQ(1, registry.Commit());
  }
  // The writing objects are gone by now, so these three take their values from the files and not
  // from memory.
  TarkuPISSConfig config;
  TarkuPISSPerProjectConfig perProject(folder.c_str());
  TarkuPISSFrameCacheRegistry registry;
  for (size_t i = 0; i < sizeof values / sizeof *values; ++i) {
    SCOPED_TRACE("value [" + std::string(values[i]) + "]");
    const std::string key = "Key" + std::to_string(i);
    // A successful string lookup hands over memory that the caller must free, so the text is freed
    // after every comparison before the pointer is used again.
    char* text = nullptr;
    ASSERT_EQ(1, config.GetItem(&text, "default", key.c_str()));
    EXPECT_STREQ(values[i], text);
    free(text);
    ASSERT_EQ(1, perProject.GetItem(&text, "/P/::*::Spot", key.c_str()));
    EXPECT_STREQ(values[i], text);
    free(text);
    ASSERT_EQ(1, registry.GetItem(&text, ("/P/Spot" + std::to_string(i)).c_str(), "PathToCache"));
    EXPECT_STREQ(values[i], text);
    free(text);
  }
  // The empty text stays in its place, before the record after it.
  tConfigKVPEntry* first = nullptr;
  ASSERT_EQ(1, config.PrepareKeyValuePairList());
  first = config.GetNextKeyValuePairInList();
  ASSERT_NE(nullptr, first);
  EXPECT_STREQ("Key0", first->key);
  int after = 0;
  EXPECT_EQ(1, config.GetItem(&after, "default", "After"));
  EXPECT_EQ(7, after);
}

// Add takes the plain key text and the file holds its MD5 name as the section. Lookups are given
// the same plain text, so nobody outside the class has to hash anything.
TEST_F(StoreTest, PerProjectFileRoundTrip) {
  const std::string folder = dir + "/Work/";
  ASSERT_EQ(1, PISSCreateDirectoryPath(folder.c_str()));
  const std::string path = folder + ".AmbrelPro2ProjectConfig.apr";
  const char project[] = "/Work/::*::Spot";
  const char main[] = "/Work/::*::Spot::*::Main Comp";
  const char title[] = "/Work/::*::Spot::*::Title";
  {
    TarkuPISSPerProjectConfig config(folder.c_str());
    EXPECT_EQ(path, config.getPathToProjectConfigFile());
    EXPECT_EQ(0, config.NumberOfKeyValuePairsInList());
    EXPECT_EQ(1, config.Add(project, "DirectoryLocationOfFrameCache", "/Volumes/Fast/Cache/"));
    EXPECT_EQ(1, config.Add(project, "SpecPreviewUseSkipFrames", 1));
    EXPECT_EQ(1, config.Add(main, "AmbrelProSpeculativeMode", 2));
    EXPECT_EQ(1, config.Add(main, "SpecRenderOutputPath", "/Volumes/Out/My Renders/"));
    EXPECT_EQ(1, config.Add(title, "SpecPreviewAreaToPreview", 2));
    EXPECT_EQ(1, config.Add(title, "SpecPreviewCustomStart", -12));
    EXPECT_EQ(1, config.Commit());
  }
  EXPECT_EQ(storetest::golden("ProjectConfig.apr"), testhome::readFile(path));

  // Read back (folder without its trailing "/"), changed and written again
  // in the order read.
  TarkuPISSPerProjectConfig config((dir + "/Work").c_str());
  EXPECT_EQ(6, config.NumberOfKeyValuePairsInList());
  int value = 0;
  EXPECT_EQ(1, config.GetItem(&value, main, "AmbrelProSpeculativeMode"));
  EXPECT_EQ(2, value);
  // The section is part of the lookup: the mode was stored for the composition, so asking with the
  // project's key must not find it.
  EXPECT_EQ(0, config.GetItem(&value, project, "AmbrelProSpeculativeMode"));
  char* text = nullptr;
  EXPECT_EQ(1, config.GetItem(&text, main, "SpecRenderOutputPath"));
  EXPECT_STREQ("/Volumes/Out/My Renders/", text);
  free(text);
  EXPECT_EQ(1, config.ChangeItem(title, "SpecPreviewCustomStart", 5));
  EXPECT_EQ(1, config.Commit());
  std::string expected = storetest::golden("ProjectConfig.apr");
  // 26 is the length of "SpecPreviewCustomStart -12": 22 for the key, 1 for the blank and 3 for
  // the value. The count has to change along with either text.
  expected.replace(expected.find("SpecPreviewCustomStart -12"), 26, "SpecPreviewCustomStart 5");
  EXPECT_EQ(expected, testhome::readFile(path));
}

TEST_F(StoreTest, PerProjectFileVersionsAndBadLines) {
  const std::string folder = dir + "/P";
  ASSERT_EQ(1, PISSCreateDirectoryPath(folder.c_str()));
  const std::string path = folder + "/.AmbrelPro2ProjectConfig.apr";
  // The section is the MD5 name of "/Work/::*::Spot", so the records added below under that plain
  // text come out with the same section as this line.
  const std::string body = "9e692e0d7335eda17464e73d16208cf0 int\tA 1\n";
  struct Case {
    std::string contents;
    // Version 1, a higher one and an empty first line let the records be read; version 0, a first
    // line without a usable version and an empty file give none. In the row with damaged lines, B
    // has no value and the next line has no key, so only A and C count, which makes 2.
    int records;
  } cases[] = {
      {"apr-version:1\n" + body, 1},
      {"apr-version:2\n" + body, 1},
      {"apr-version:0\n" + body, 0},
      {"apr-version:\n" + body, 0},
      {"version:1\n" + body, 0},
      {"", 0},
      {"\n" + body, 1},
      {"apr-version:1\n" + body + "9e692e0d7335eda17464e73d16208cf0 int\tB\n" +
           "9e692e0d7335eda17464e73d16208cf0 int\n" + "9e692e0d7335eda17464e73d16208cf0 string\tC text\n",
       2},
      {"apr-version:1\n" + body + "x float\tB 1\n" + body, 2},
      {"apr-version:1\n" + body + "\n" + body, 2},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(testhome::writeFile(path, c.contents));
    // The constructor reads the file, so the contents must be in place before the object is made.
    TarkuPISSPerProjectConfig config(folder.c_str());
    EXPECT_EQ(c.records, config.NumberOfKeyValuePairsInList()) << c.contents;
  }
  const std::string text = log();
  EXPECT_NE(std::string::npos, text.find("APR version for " + path + " is out of date. File Version: 0. APR Version: 1"));
  EXPECT_NE(std::string::npos, text.find("APR version for " + path + " is out of date. File Version: -1."));
  EXPECT_NE(std::string::npos, text.find("PerProjectConfig: stringRemainder was NULL for key: B"));
  EXPECT_NE(std::string::npos, text.find("PerProjectConfig: keyValue was NULL"));
  EXPECT_NE(std::string::npos, text.find("PerProjectConfig:  type not yet supported: float for key: B"));

  // A rewrite keeps the damaged lines and everything after them.
  ASSERT_TRUE(testhome::writeFile(path, "apr-version:1\n" + body + "\nx float\tB 1\n" +
                                            "9e692e0d7335eda17464e73d16208cf0 int\tC 3\n"));
  {
    TarkuPISSPerProjectConfig config(folder.c_str());
    EXPECT_EQ(1, config.Add("/Work/::*::Spot", "D", 4));
    EXPECT_EQ(1, config.Commit());
  }
  EXPECT_EQ("apr-version:1\n" + body + "9e692e0d7335eda17464e73d16208cf0 int\tC 3\n" +
                "9e692e0d7335eda17464e73d16208cf0 int\tD 4\nx float\tB 1\n",
            testhome::readFile(path));
  EXPECT_NE(std::string::npos, log().find("Store: damaged line 4 of '" + path +
                                          "' (unknown type) kept as it is: [x float\tB 1]"));

  // A file whose version line keeps it from being read is not lost by a
  // rewrite: it is kept beside the new file, an earlier kept one stays.
  for (int round = 0; round < 2; ++round) {
    const std::string unread = "apr-version:0\n" + body;
    ASSERT_TRUE(testhome::writeFile(path, unread));
    {
      TarkuPISSPerProjectConfig config(folder.c_str());
      EXPECT_EQ(0, config.NumberOfKeyValuePairsInList());
      EXPECT_EQ(1, config.Add("/Work/::*::Spot", "E", 5));
      EXPECT_EQ(1, config.Commit());
      // The file at the path is now the one this object wrote, so a second commit must not put it
      // aside as if it were the unread one.
      EXPECT_EQ(1, config.Commit());  // kept once
    }
    // The first round finds no kept file and uses ".old"; the second finds that name taken and
    // goes on to ".old.1".
    const std::string kept = path + ".old" + (round ? ".1" : "");
    EXPECT_EQ(unread, testhome::readFile(kept));
    EXPECT_EQ("apr-version:1\n9e692e0d7335eda17464e73d16208cf0 int\tE 5\n", testhome::readFile(path));
    EXPECT_NE(std::string::npos,
              log().find("Per Project Commit: the unread file '" + path + "' is kept as '" + kept + "'"));
  }
  // Two rounds of two commits leave exactly two kept files. Keeping one at each commit would have
  // used ".old" and ".old.1" in the first round and ".old.2" in the second.
  EXPECT_FALSE(storetest::exists(path + ".old.2"));

  // A null or empty folder still gives an object that can be called. It has no project folder, and
  // its commit returns 0 because there is nowhere to write.
  TarkuPISSPerProjectConfig none(nullptr), empty("");
  EXPECT_EQ(nullptr, none.getProjectFolder());
  EXPECT_EQ(nullptr, empty.getProjectFolder());
  TarkuPISSPerProjectConfig given((dir + "/P").c_str());
  EXPECT_EQ(dir + "/P", given.getProjectFolder());
  EXPECT_EQ(0, none.Commit());
  EXPECT_EQ(0, empty.Commit());
  // The section is given as it is here, without hashing, and a null section, key or text is
  // refused.
  EXPECT_EQ(0, none.AddWithoutHashing(nullptr, "k", "v"));
  EXPECT_EQ(0, none.AddWithoutHashing("s", nullptr, 1));
  EXPECT_EQ(0, none.AddWithoutHashing("s", "k", static_cast<const char*>(nullptr)));
  EXPECT_NE(std::string::npos, log().find("PerProjectConfig::PerProjectConfig : pathToProject set to null."));
  EXPECT_NE(std::string::npos, log().find("AddWithoutHashing received a null value for key: k"));
}

// The form on an open folder writes what the path form writes, byte for
// byte, reads it back, keeps an existing file's permission bits and an
// unread file beside the new one, all in the very folder it holds: with the
// folder moved away and a link to another folder put at its old path, the
// file still goes into the folder held, and nothing (no temporary file
// either) lands in the other. A link or a folder at the file's name is
// neither read through nor replaced.
TEST_F(StoreTest, PerProjectFileThroughAnOpenFolder) {
  const std::string folder = dir + "/Work", moved = dir + "/Moved", elsewhere = dir + "/Elsewhere";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
  // Opened before the rename below, because a descriptor follows the folder itself and not its
  // name. From then on "held" leads to Moved, while the old path leads through the link to
  // Elsewhere.
  const int held = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_LE(0, held);
  ASSERT_EQ(0, rename(folder.c_str(), moved.c_str()));
  ASSERT_EQ(0, symlink(elsewhere.c_str(), folder.c_str()));
  const std::string name = ".AmbrelPro2ProjectConfig.apr";
  // "path" is the name the object is given and writes to the log; "file" is where the data must
  // really land. Checking the contents through "path" would look into the wrong folder.
  const std::string path = folder + "/" + name, file = moved + "/" + name;
  auto namesIn = [](const std::string& where) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(where)) names.push_back(entry.path().filename());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    // Comparing the full list also reveals a temporary file left behind.
    std::sort(names.begin(), names.end());
    return names;
  };
  const char project[] = "/Work/::*::Spot";
  const char main[] = "/Work/::*::Spot::*::Main Comp";
  const char title[] = "/Work/::*::Spot::*::Title";
  {
    // The object does not take over the descriptor: the same one serves the later objects and is
    // closed by the test at its end.
    TarkuPISSPerProjectConfig config(held, folder.c_str());
    EXPECT_EQ(folder, config.getProjectFolder());
    EXPECT_EQ(path, config.getPathToProjectConfigFile());
    EXPECT_EQ(1, config.Add(project, "DirectoryLocationOfFrameCache", "/Volumes/Fast/Cache/"));
    EXPECT_EQ(1, config.Add(project, "SpecPreviewUseSkipFrames", 1));
    EXPECT_EQ(1, config.Add(main, "AmbrelProSpeculativeMode", 2));
    EXPECT_EQ(1, config.Add(main, "SpecRenderOutputPath", "/Volumes/Out/My Renders/"));
    EXPECT_EQ(1, config.Add(title, "SpecPreviewAreaToPreview", 2));
    EXPECT_EQ(1, config.Add(title, "SpecPreviewCustomStart", -12));
    EXPECT_EQ(1, config.Commit());
  }
  EXPECT_EQ(storetest::golden("ProjectConfig.apr"), testhome::readFile(file));
  EXPECT_EQ(std::vector<std::string>{name}, namesIn(moved));
  EXPECT_EQ(std::vector<std::string>{}, namesIn(elsewhere));

  // Read back and changed: the permission bits stay.
  ASSERT_EQ(0, chmod(file.c_str(), 0640));
  {
    TarkuPISSPerProjectConfig config(held, folder.c_str());
    EXPECT_EQ(6, config.NumberOfKeyValuePairsInList());
    EXPECT_EQ(1, config.ChangeItem(title, "SpecPreviewCustomStart", 5));
    EXPECT_EQ(1, config.Commit());
  }
  std::string expected = storetest::golden("ProjectConfig.apr");
  expected.replace(expected.find("SpecPreviewCustomStart -12"), 26, "SpecPreviewCustomStart 5");
  EXPECT_EQ(expected, testhome::readFile(file));
  struct stat st;
  ASSERT_EQ(0, stat(file.c_str(), &st));
  // The mask removes the file type from the mode and keeps the permission bits together with the
  // set-id and sticky bits.
  EXPECT_EQ(0640u, st.st_mode & 07777);

  // A file whose version line keeps it from being read is kept beside.
  const std::string body = "9e692e0d7335eda17464e73d16208cf0 int\tA 1\n";
  ASSERT_TRUE(testhome::writeFile(file, "apr-version:0\n" + body));
  {
    TarkuPISSPerProjectConfig config(held, folder.c_str());
    EXPECT_EQ(0, config.NumberOfKeyValuePairsInList());
    EXPECT_EQ(1, config.Add(project, "E", 5));
    EXPECT_EQ(1, config.Commit());
  }
  EXPECT_EQ("apr-version:0\n" + body, testhome::readFile(file + ".old"));
  EXPECT_EQ("apr-version:1\n9e692e0d7335eda17464e73d16208cf0 int\tE 5\n", testhome::readFile(file));
  EXPECT_NE(std::string::npos,
            log().find("Per Project Commit: the unread file '" + path + "' is kept as '" + path + ".old'"));
  EXPECT_EQ(std::vector<std::string>{}, namesIn(elsewhere));

  // A link to a file of records, and a folder, at the name.
  const std::string records = elsewhere + "/records.apr";
  ASSERT_TRUE(testhome::writeFile(records, "apr-version:1\n" + body));
  struct Case {
    const char* what;
    std::function<int()> make;
  };
  const Case cases[] = {
      {"a link", [&] { return symlink(records.c_str(), file.c_str()); }},
      {"a folder", [&] { return mkdir(file.c_str(), 0700); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The ".old" file from the step above has to go, or the list of names below would hold two
    // entries. In the second round the next call removes the link itself and not its target, so
    // the records file survives.
    std::filesystem::remove(file + ".old");
    std::filesystem::remove(file);
    ASSERT_EQ(0, c.make());
    struct stat before;
    // lstat looks at the link and not at what it points to; with stat, the inode compared below
    // would be that of the records file.
    ASSERT_EQ(0, lstat(file.c_str(), &before));
    {
      TarkuPISSPerProjectConfig config(held, folder.c_str());
      // The link's target holds one readable record, so a count of 0 shows that the link was not
      // followed.
      EXPECT_EQ(0, config.NumberOfKeyValuePairsInList());
      EXPECT_EQ(1, config.Add(project, "F", 6));
      // Add works in memory and succeeds; the refusal comes only at the commit, so a caller has to
      // check the result of Commit to know whether anything was stored.
      EXPECT_EQ(0, config.Commit());
    }
    struct stat after;
    ASSERT_EQ(0, lstat(file.c_str(), &after));
    // The same inode means the entry was not replaced, and the single name in the folder means
    // that neither a kept copy nor a temporary file was made.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ((std::vector<std::string>{name}), namesIn(moved));
    EXPECT_NE(std::string::npos, log().find("Store: '" + path + "' is not replaced"));
  }
  // The target still holds its original text, so the refused commit did not write through the link
  // either.
  EXPECT_EQ("apr-version:1\n" + body, testhome::readFile(records));
  close(held);
}
