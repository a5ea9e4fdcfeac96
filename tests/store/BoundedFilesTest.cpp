// The bounds of the store's text files: the line reader (a line's bound, the
// whole file's bound looked at before reading and kept while reading), and
// each settings or queue file past its bound refused by name, used as
// unreadable and never replaced, renamed or kept beside.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSFileIO.h"
#include "TarkuPISSFrameCacheRegistry.h"
#include "TarkuPISSPerProjectConfig.h"
#include "TarkuPISSRenderQueue.h"

namespace {

using storetest::StoreTest;

struct ReadCase {
  const char* what;
  std::string text;
  size_t maxFile;
  size_t maxLine;
  std::vector<std::string> lines;  // read before the end or the refusal
  bool refused;
};

std::vector<std::string> readAll(const std::string& path, size_t maxFile, size_t maxLine, bool* refused,
                                 std::string* why) {
  FILE* f = fopen(path.c_str(), "r");
  EXPECT_TRUE(f) << path;
  std::vector<std::string> lines;
  if (!f) return lines;
  PISSLineReader reader(f, path, maxFile, maxLine);
  std::string line;
  while (reader.read(&line)) lines.push_back(line);
  *refused = reader.refused();
  *why = reader.why();
  fclose(f);
  return lines;
}

TEST_F(StoreTest, TheLineReaderKeepsItsBounds) {
  const std::vector<ReadCase> cases = {
      {"lines", "a b\nc d\n", 100, 10, {"a b", "c d"}, false},
      {"no final newline", "a b\nc d", 100, 10, {"a b", "c d"}, false},
      {"blank lines", "\n\nx\n", 100, 10, {"", "", "x"}, false},
      {"crlf: the CR is the line's", "ab\r\ncd\r\n", 100, 3, {"ab\r", "cd\r"}, false},
      {"crlf one past the line bound", "abc\r\n", 100, 3, {}, true},
      {"a line exactly at the bound", "abcde\nfg\n", 100, 5, {"abcde", "fg"}, false},
      {"a last line at the bound, no newline", "ab\nabcde", 100, 5, {"ab", "abcde"}, false},
      {"a line one past the bound", "ab\nabcdef\ngh\n", 100, 5, {"ab"}, true},
      {"a file exactly at the bound", "abcd\nefg\n", 9, 10, {"abcd", "efg"}, false},
      {"a file one past the bound", "abcd\nefgh\n", 9, 10, {}, true},
      {"empty", "", 0, 10, {}, false},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/lines.txt";
    ASSERT_TRUE(testhome::writeFile(path, c.text));
    bool refused = false;
    std::string why;
    EXPECT_EQ(c.lines, readAll(path, c.maxFile, c.maxLine, &refused, &why));
    EXPECT_EQ(c.refused, refused) << why;
  }
  // Each refusal is logged once, naming the file.
  EXPECT_NE(std::string::npos, log().find("Store: '" + dir + "/lines.txt' is not read: its line 2 is longer than 5 "
                                          "bytes; it is left as it is"))
      << log();
  EXPECT_NE(std::string::npos, log().find("it holds 10 bytes, more than the 9 a store file may hold")) << log();
}

// A file within its bound when it is opened, grown past it while it is
// read: refused as soon as the bytes read pass the bound.
TEST_F(StoreTest, TheLineReaderRefusesAFileThatGrowsPastItsBound) {
  const std::string path = dir + "/growing.txt";
  ASSERT_TRUE(testhome::writeFile(path, "one\n"));
  FILE* f = fopen(path.c_str(), "r");
  ASSERT_TRUE(f);
  PISSLineReader reader(f, path, 16, 100);
  {
    FILE* w = fopen(path.c_str(), "a");
    ASSERT_TRUE(w);
    fputs("two\nthree\nfour\nfive\n", w);
    fclose(w);
  }
  std::vector<std::string> lines;
  std::string line;
  while (reader.read(&line)) lines.push_back(line);
  fclose(f);
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), lines);
  EXPECT_TRUE(reader.refused());
  EXPECT_NE(std::string::npos, reader.why().find("grew past the 16 bytes")) << reader.why();
}

// A sparse file of that many bytes at path, starting with text: it takes
// no room on disk.
void sparseFile(const std::string& path, const std::string& text, off_t size) {
  ASSERT_TRUE(testhome::writeFile(path, text));
  ASSERT_EQ(0, truncate(path.c_str(), size));
}

struct FileState {
  ino_t inode;
  off_t size;
  bool operator==(const FileState& o) const { return inode == o.inode && size == o.size; }
};

FileState stateOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
  return {st.st_ino, st.st_size};
}

// The settings files, each one byte past its bound (sparse): every object
// reading one is empty, its Commit writes nothing, and the file stays as
// it was, with no second name beside it.
TEST_F(StoreTest, SettingsFilesPastTheirBoundAreRefusedAndLeftAsTheyAre) {
  const std::string project = dir + "/project";
  ASSERT_EQ(0, mkdir(project.c_str(), 0700));
  const std::string perProject = project + "/" TARKU_PISS_PROJECT_CONFIG_FILE;
  PISSCreateDirectoryPath(store.c_str());
  const std::string config = store + TARKU_PISS_CONFIG_FILE;
  const std::string registry = store + "FrameCache.apr";
  const off_t past = off_t(kPISSMaxSettingsFileBytes) + 1;

  ASSERT_NO_FATAL_FAILURE(sparseFile(perProject, "apr-version:1\nabc string\tk v\n", past));
  ASSERT_NO_FATAL_FAILURE(sparseFile(config, "default int\tSizeOfFrameCacheInMB 5\n", past));
  ASSERT_NO_FATAL_FAILURE(sparseFile(registry, "abc string\tk v\n", past));
  const FileState perProjectBefore = stateOf(perProject), configBefore = stateOf(config),
                  registryBefore = stateOf(registry);
  {
    TarkuPISSPerProjectConfig byPath(project.c_str());
    EXPECT_EQ(0, byPath.NumberOfKeyValuePairsInList());
    EXPECT_EQ(1, byPath.Add("key", "SpecPreviewCustomStart", 3));
    EXPECT_EQ(0, byPath.Commit());
    const int folder = open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    TarkuPISSPerProjectConfig byFolder(folder, project.c_str());
    close(folder);
    EXPECT_EQ(0, byFolder.NumberOfKeyValuePairsInList());
    EXPECT_EQ(1, byFolder.Add("key", "SpecPreviewCustomStart", 3));
    EXPECT_EQ(0, byFolder.Commit());

    TarkuPISSConfig global;
    EXPECT_EQ(0, global.IsValid());
    EXPECT_EQ(0, global.NumberOfKeyValuePairsInList());
    EXPECT_EQ(0, global.Commit());
    TarkuPISSConfig::initializePISSConfig();

    TarkuPISSFrameCacheRegistry caches;
    EXPECT_EQ(0, caches.NumberOfKeyValuePairsInList());
    EXPECT_EQ(0, caches.Commit());
  }
  EXPECT_TRUE(stateOf(perProject) == perProjectBefore);
  EXPECT_TRUE(stateOf(config) == configBefore);
  EXPECT_TRUE(stateOf(registry) == registryBefore);
  EXPECT_FALSE(storetest::exists(perProject + ".old"));
  for (const std::string& file : {perProject, config, registry})
    EXPECT_NE(std::string::npos, log().find("Store: '" + file + "' is not read: it holds " + std::to_string(past) +
                                            " bytes, more than the " + std::to_string(kPISSMaxSettingsFileBytes) +
                                            " a store file may hold; it is left as it is"))
        << file;
}

// The queue past its bound: the load fails telling the file and EFBIG, so
// that nothing is committed over it; the file stays as it was.
TEST_F(StoreTest, AQueuePastItsBoundIsNotLoadedAndLeftAsItIs) {
  TarkuPISSRenderQueue probe;
  const std::string queue = probe.getPathToQueueFile();
  ASSERT_NO_FATAL_FAILURE(sparseFile(queue, "{\n", off_t(kPISSMaxQueueFileBytes) + 1));
  const FileState before = stateOf(queue);
  TarkuPISSRenderQueue rq;
  EXPECT_EQ(0, rq.StartTransaction());
  EXPECT_EQ(queue, rq.getPathNotRead());
  EXPECT_EQ(EFBIG, rq.getReadError());
  EXPECT_TRUE(stateOf(queue) == before);

  // One line past the line bound fails the load too.
  std::string text = "{\n\tKeyValuePair string\tName " + std::string(kPISSMaxLineBytes, 'x') + "\n}\n";
  ASSERT_TRUE(testhome::writeFile(queue, text));
  TarkuPISSRenderQueue again;
  EXPECT_EQ(0, again.StartTransaction());
  EXPECT_EQ(EFBIG, again.getReadError());
  EXPECT_EQ(text, testhome::readFile(queue));
}

// Writers never write what the readers refuse: a value or a name past its
// bound is refused, and so a record line stays within the line bound.
TEST_F(StoreTest, WritersRefuseTextsPastTheBounds) {
  const std::string project = dir + "/project";
  ASSERT_EQ(0, mkdir(project.c_str(), 0700));
  TarkuPISSPerProjectConfig config(project.c_str());
  EXPECT_EQ(1, config.Add("key", "SpecRenderOutputPath", std::string(kPISSMaxValueBytes, 'v').c_str()));
  EXPECT_EQ(0, config.Add("key", "SpecRenderOutputPath", std::string(kPISSMaxValueBytes + 1, 'v').c_str()));
  EXPECT_EQ(0, config.Add("key", std::string(kPISSMaxTokenBytes + 1, 'k').c_str(), 1));
  EXPECT_EQ(1, config.Commit());
  TarkuPISSPerProjectConfig back(project.c_str());
  EXPECT_EQ(1, back.NumberOfKeyValuePairsInList());
}

// The store's opener: nothing at a name holds it (a FIFO is refused at
// once), a link is refused when links are not followed and, by default,
// when it belongs to another user, another user's file when only this
// user's are taken; a link to nothing reads as missing and says so; each
// refusal says why without quoting the file. Table of what stands at the
// name.
TEST_F(StoreTest, TheOpenerNeverWaitsAndTakesOnlyWhatItIsAskedFor) {
  enum Kind { kRegular, kFifo, kLink, kAnotherUsersLink, kDanglingLink, kFolder, kAnotherUsers, kNothing };
  struct Case {
    const char* what;
    Kind kind;
    bool noFollow, ownOnly;
    bool opened;
    const char* why;  // part of the reason when refused
  } cases[] = {
      {"a regular file of the user", kRegular, true, true, true, ""},
      {"a FIFO", kFifo, false, false, false, "no regular file"},
      {"a link, links followed", kLink, false, false, true, ""},
      {"a link, links not followed", kLink, true, false, false, "it is a link, which is not followed"},
      {"another user's link", kAnotherUsersLink, false, false, false,
       "it is a link that belongs to another user (user id 65534), which is not followed"},
      {"the user's link to nothing", kDanglingLink, false, false, false, "it is a link to a file that does not exist"},
      {"a folder", kFolder, true, true, false, "it is a folder"},
      {"another user's file, any owner taken", kAnotherUsers, true, false, true, ""},
      {"another user's file, the user's own only", kAnotherUsers, true, true, false, "it belongs to another user"},
      {"nothing", kNothing, true, true, false, ""},
  };
  const std::string kContent = "held-inside-7731\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.kind == kAnotherUsers || c.kind == kAnotherUsersLink) && geteuid() != 0) {
      std::cout << "skipped (another user's file needs root to make): " << c.what << std::endl;
      continue;
    }
    const std::string path = dir + "/at-the-name";
    const std::string target = dir + "/target";
    unlink(path.c_str());
    rmdir(path.c_str());
    ASSERT_TRUE(testhome::writeFile(target, kContent));
    switch (c.kind) {
      case kRegular: ASSERT_TRUE(testhome::writeFile(path, kContent)); break;
      case kFifo: ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); break;
      case kLink: ASSERT_EQ(0, symlink(target.c_str(), path.c_str())); break;
      case kAnotherUsersLink:
        ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
        ASSERT_EQ(0, lchown(path.c_str(), 65534, 65534));
        break;
      case kDanglingLink: ASSERT_EQ(0, symlink((dir + "/nothing").c_str(), path.c_str())); break;
      case kFolder: ASSERT_EQ(0, mkdir(path.c_str(), 0700)); break;
      case kAnotherUsers:
        ASSERT_TRUE(testhome::writeFile(path, kContent));
        ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
        break;
      case kNothing: break;
    }
    PISSStoreOpen opened = PISSOpenStoreFile(
        AT_FDCWD, path, (c.noFollow ? kStoreFileNoLinks : 0u) | (c.ownOnly ? kStoreFileOwnOnly : 0u));
    FILE* f = opened.file;
    const std::string& why = opened.why;
    EXPECT_EQ(c.opened, f != nullptr) << why;
    EXPECT_EQ(c.kind == kNothing || c.kind == kDanglingLink, opened.missing);
    if (f) {
      char line[64] = {0};
      EXPECT_TRUE(fgets(line, sizeof line, f));
      EXPECT_EQ(kContent, line);
      fclose(f);
    } else if (c.kind != kNothing) {
      EXPECT_NE(0, opened.error);
      EXPECT_NE(std::string::npos, why.find(c.why)) << why;
      EXPECT_EQ(std::string::npos, why.find("held-inside")) << why;
    }
    unlink(path.c_str());
    rmdir(path.c_str());
  }
}

}  // namespace
