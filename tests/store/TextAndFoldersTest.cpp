// Store folders, the record line, the tokeniser and the file-system helpers.
#include <string.h>

#include <set>

#include "StoreTestSupport.h"
#include "TarkuPISSFileIO.h"

using storetest::StoreTest;

namespace {

// Runs the store's path, record-line, tokeniser and file-system helpers against real folders and
// checks return values, output buffers and log text. Tests on StoreTest work in a private folder
// whose XDG_DATA_HOME also decides where the store lies, while the StoreText tests touch only
// character buffers and need no fixture. The listing helper turns the linked list of entries into
// a sorted set and frees it, so the expectations do not depend on the order in which the disk
// returns names. In listings, kind 0 means files and links and kind 1 means folders.
std::set<std::string> listing(const std::string& path, int type, int* result) {
  sDirectoryOrFileListEntry *head = nullptr, *tail = nullptr;
  // Starting at -1 exposes a call that leaves the count alone. Refused listings go through the
  // same check, so they too must report 0.
  int count = -1;
  *result = PISSGetDirectoryOrFileList(path.c_str(), type, &head, &tail, &count);
  std::set<std::string> names;
  for (sDirectoryOrFileListEntry* e = head; e; e = e->next) names.insert(e->name);
  // The set merges equal names, so an entry listed twice would make it smaller than the count.
  EXPECT_EQ(static_cast<int>(names.size()), count);
  // The names were copied into the set, so the entries can go now.
  PISSFreeDirectoryOrFileList(head);
  return names;
}

}  // namespace

TEST_F(StoreTest, StoreFoldersFollowTheApplicationSupportFolder) {
  const std::string support = dir + "/data/";
  EXPECT_EQ(support + "Halcyra Software/AmbrelPro2/", store);
  struct Case {
    int (*assign)(char*, int);
    std::string expected;
  } cases[] = {
      {assignAmbrelProRootConfigDirectoryPath, store},
      {assignAmbrelProRenderQueueDefaultDirectoryPath, store + "RenderQueue/"},
      {assignAmbrelProFrameCacheDefaultDirectoryPath, store + "Cache/"},
      {assignAmbrelProFrameCacheRegistryFilePath, store + "FrameCache.apr"},
  };
  for (const Case& c : cases) {
    char buffer[1024];
    // The filler proves that the terminating NUL is written by the call and is not a leftover
    // zero.
    memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(1, c.assign(buffer, sizeof buffer));
    EXPECT_EQ(c.expected, buffer);

    // The path needs size - 2 characters: one byte less is refused whole.
    std::vector<char> exact(c.expected.size() + 2, 'z');
    EXPECT_EQ(1, c.assign(exact.data(), static_cast<int>(exact.size())));
    EXPECT_EQ(c.expected, exact.data());
    // For a 50-character path, 52 bytes are accepted and 51 refused, although 51 would hold the
    // text and its NUL.
    std::vector<char> small(c.expected.size() + 1, 'z');
    EXPECT_EQ(0, c.assign(small.data(), static_cast<int>(small.size())));
    // A refusal leaves an empty string, never a shortened path that could name another folder.
    EXPECT_STREQ("", small.data());

    // One byte has room for the NUL alone: the call fails but still terminates the buffer.
    char one[1] = {'z'};
    EXPECT_EQ(0, c.assign(one, 1));
    EXPECT_EQ(0, one[0]);
    EXPECT_EQ(0, c.assign(nullptr, 10));
    EXPECT_EQ(0, c.assign(buffer, 0));
  }
  EXPECT_NE(std::string::npos, log().find("ERROR\tassignAmbrelProRootConfigPath invalid arguments"));
}

TEST(StoreText, TokeniserAndClipping) {
  char twoWords[] = "first\tsecond";
  char* save = nullptr;
  EXPECT_STREQ("first", TarkuPISSstrtok_r(twoWords, " \t", &save));
  EXPECT_STREQ("second", TarkuPISSstrtok_r(nullptr, " \t", &save));
  // Once the tokens are used up, further calls with the same saved position keep returning null.
  EXPECT_EQ(nullptr, TarkuPISSstrtok_r(nullptr, " \t", &save));

  char lead[] = "  \t word  rest of it ";
  save = nullptr;
  EXPECT_STREQ("word", TarkuPISSstrtok_r(lead, " \t", &save));
  // Clipping works on the rest that the tokeniser saved. It drops blanks at the front only, so the
  // last space stays.
  EXPECT_STREQ("rest of it ", TarkuPISSClipPrefixedWhiteSpace(save, " \t"));

  char last[] = "only";
  save = nullptr;
  EXPECT_STREQ("only", TarkuPISSstrtok_r(last, " \t", &save));
  EXPECT_EQ(0, *save);  // the saved position is the terminating NUL
  EXPECT_EQ(nullptr, TarkuPISSClipPrefixedWhiteSpace(save, " \t"));

  // Text made up of separators gives no token at all, not an empty one.
  char blanks[] = " \t \t";
  save = nullptr;
  EXPECT_EQ(nullptr, TarkuPISSstrtok_r(blanks, " \t", &save));

  char text[] = "abc";
  EXPECT_EQ(nullptr, TarkuPISSClipPrefixedWhiteSpace(nullptr, " "));
  // Without a set of blanks the text comes back untouched. EXPECT_EQ on char pointers compares
  // addresses, so this checks for the very same pointer.
  EXPECT_EQ(text, TarkuPISSClipPrefixedWhiteSpace(text, nullptr));
  char spaces[] = "   ";
  EXPECT_EQ(nullptr, TarkuPISSClipPrefixedWhiteSpace(spaces, " "));
}

TEST(StoreText, RecordLines) {
  struct Case {
    const char* line;
    // Counts section, type and key but not the value: a line that ends after its key still gives
    // 3, with a null value.
    int tokens;
    const char* section;
    const char* type;
    const char* key;
    const char* value;  // null: missing
  } cases[] = {
      {"default string\tSpecRenderOutputModuleTemplate Lossless", 3, "default", "string",
       "SpecRenderOutputModuleTemplate", "Lossless"},
      {"default string\tSpecRenderRenderSettingsTemplate Current Settings", 3, "default", "string",
       "SpecRenderRenderSettingsTemplate", "Current Settings"},
      {"default int\tSizeOfFrameCacheInMB -1", 3, "default", "int", "SizeOfFrameCacheInMB", "-1"},
      // The value is everything after the one blank that ends the key, as
      // stored: empty, or with its leading and trailing blanks.
      {"default string\tSpecRenderOutputPath ", 3, "default", "string", "SpecRenderOutputPath", ""},
      {"default string\tKey   trailing  ", 3, "default", "string", "Key", "  trailing  "},
      {"default string\tKey\t tabbed", 3, "default", "string", "Key", " tabbed"},
      {"default string\tSpecRenderOutputPath", 3, "default", "string", "SpecRenderOutputPath", nullptr},
      {" \t  ", 0, nullptr, nullptr, nullptr, nullptr},
      {"", 0, nullptr, nullptr, nullptr, nullptr},
      {"lonely", 1, "lonely", nullptr, nullptr, nullptr},
      {"section string", 2, "section", "string", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Each case gets its own writable copy. For the empty line, &line[0] points at the terminating
    // NUL, which is valid to read.
    std::string line = c.line;
    // These start without a value, so the splitter has to set all four, even for a blank line
    // where each must come back null.
    char *section, *type, *key, *value;
    EXPECT_EQ(c.tokens, PISSSplitRecordLine(&line[0], &section, &type, &key, &value)) << c.line;
    // Null equals only null here, which keeps a missing value apart from an empty one.
    auto same = [](const char* a, const char* b) { return (!a && !b) || (a && b && !strcmp(a, b)); };
    EXPECT_TRUE(same(c.section, section)) << c.line;
    EXPECT_TRUE(same(c.type, type)) << c.line;
    EXPECT_TRUE(same(c.key, key)) << c.line;
    EXPECT_TRUE(same(c.value, value)) << c.line << " value " << (value ? value : "(null)");
  }
}

TEST_F(StoreTest, ListingsSizesAndCounts) {
  const std::string root = dir + "/tree";
  storetest::makeFile(root + "/a.raw", 10);
  storetest::makeFile(root + "/b.raw", 20);
  storetest::makeFile(root + "/sub/c.raw", 30);
  storetest::makeFile(root + "/sub/deeper/d.raw", 40);
  ASSERT_EQ(0, mkdir((root + "/empty").c_str(), 0777));
  // Following this link would take a recursive walk out of the test folder and over the whole
  // disk.
  ASSERT_EQ(0, symlink("/", (root + "/link").c_str()));

  int result = 0;
  // The link is listed with the files although its target is a folder, and it is absent from the
  // folder list below.
  EXPECT_EQ((std::set<std::string>{"a.raw", "b.raw", "link"}), listing(root, 0, &result));
  EXPECT_EQ(1, result);
  EXPECT_EQ((std::set<std::string>{"sub", "empty"}), listing(root, 1, &result));
  EXPECT_EQ(1, result);
  // An empty and a missing folder both list nothing; only the result, 1 or 0, tells them apart.
  EXPECT_TRUE(listing(root + "/empty", 0, &result).empty());
  EXPECT_EQ(1, result);
  EXPECT_TRUE(listing(root + "/missing", 0, &result).empty());
  EXPECT_EQ(0, result);
  EXPECT_TRUE(listing(root, 2, &result).empty());
  EXPECT_EQ(0, result);

  sDirectoryOrFileListEntry *head = nullptr, *tail = nullptr;
  int count = 0;
  EXPECT_EQ(0, PISSGetDirectoryOrFileList(root.c_str(), 0, &head, &tail, nullptr));
  EXPECT_EQ(0, PISSGetDirectoryOrFileList(root.c_str(), 0, nullptr, &tail, &count));
  EXPECT_EQ(0, PISSGetDirectoryOrFileList(nullptr, 0, &head, &tail, &count));

  // The link counts as itself and is never followed.
  const uint64_t linkSize = 1;  // the length of its target "/"
  EXPECT_EQ(100 + linkSize, PISSGetSizeOfDirectoryContents(root.c_str()));
  // Four regular files and the link make 5; the folders themselves are not counted.
  EXPECT_EQ(5u, PISSGetFileCount(root.c_str()));
  EXPECT_EQ(0u, PISSGetSizeOfDirectoryContents((root + "/missing").c_str()));
  EXPECT_EQ(0u, PISSGetFileCount((root + "/missing").c_str()));
  EXPECT_EQ(30u, PISSGetSizeOfFileContents((root + "/sub/c.raw").c_str()));
  EXPECT_EQ(0u, PISSGetSizeOfFileContents((root + "/nothing").c_str()));
  EXPECT_NE(std::string::npos, log().find("GetSizeOfFileContents: Could not stat on filepath: " + root + "/nothing"));

  EXPECT_EQ(1, PISSDeleteFile((root + "/a.raw").c_str()));
  EXPECT_EQ(0, PISSDeleteFile((root + "/a.raw").c_str()));
}

TEST_F(StoreTest, FoldersAreMadeWithoutAShell) {
  // Characters a shell would act on are plain characters here.
  const std::string odd = dir + "/with \"quotes\" $(touch " + dir + "/pwned) `x`/and/parents";
  // The slash before "pwned" splits the odd name, so one call has to create several missing
  // levels.
  EXPECT_EQ(1, PISSCreateDirectoryPath(odd.c_str()));
  EXPECT_TRUE(storetest::exists(odd));
  // This file would appear only if the $(touch ...) part had been executed.
  EXPECT_FALSE(storetest::exists(dir + "/pwned"));
  EXPECT_EQ(1, PISSCreateDirectoryPath((odd + "/").c_str()));  // already there

  storetest::makeFile(dir + "/plain", 1);
  // A regular file in the middle of the path cannot hold a folder.
  EXPECT_EQ(0, PISSCreateDirectoryPath((dir + "/plain/below").c_str()));
  EXPECT_EQ(0, PISSCreateDirectoryPath(""));
  // A single name of 5000 characters is far beyond the usual Linux limits of 255 bytes for a name
  // and 4096 for a path.
  EXPECT_EQ(0, PISSCreateDirectoryPath(std::string(5000, 'a').c_str()));
}

TEST_F(StoreTest, AtomicRewriteKeepsPermissionsAndLeavesNoTemporaryFile) {
  const std::string folder = dir + "/atomic";
  ASSERT_EQ(1, PISSCreateDirectoryPath(folder.c_str()));
  const std::string path = folder + "/file.txt";
  ASSERT_TRUE(PISSWriteFileAtomically(path, "one\n"));
  // A replacement file would normally get default permissions, so 0640 survives the second write
  // only if it is carried over.
  ASSERT_EQ(0, chmod(path.c_str(), 0640));
  ASSERT_TRUE(PISSWriteFileAtomically(path, "two\n"));
  EXPECT_EQ("two\n", testhome::readFile(path));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // The mask drops the file-type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(0640u, st.st_mode & 07777);
  int result = 0;
  // A temporary file left beside the target would show up as a second name.
  EXPECT_EQ((std::set<std::string>{"file.txt"}), listing(folder, 0, &result));

  // A folder that cannot be written keeps the old file.
  EXPECT_FALSE(PISSWriteFileAtomically(dir + "/missing/file.txt", "x"));
  EXPECT_FALSE(PISSWriteFileAtomically("", "x"));
}
