// What the store's readers keep and how the queue files serve a long use:
// a line a reader does not take comes back at the next rewrite, byte for
// byte; a file another user may put at a store name (a FIFO) is refused at
// once and left as it is; the history grows by appends that never read it,
// a move it cannot take is told, and emptying needs no read of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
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

const std::string kLongValue(50000, 'v');

bool isFifo(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Each settings file with a record line whose value is past what a record
// holds (but within the line bound) between two records: after a change
// and a rewrite, the line is in the file as it was.
TEST_F(StoreTest, ASettingsLineNotTakenIsWrittenBackAsItWas) {
  const std::string project = dir + "/project";
  ASSERT_EQ(0, mkdir(project.c_str(), 0700));
  PISSCreateDirectoryPath(store.c_str());
  const std::string longLine = "abc string\tCmdLineArgs " + kLongValue;
  struct Case {
    const char* what;
    std::string path;
    std::string head;  // lines before the long one
    std::function<int()> change;  // makes the object, changes a record, commits
  };
  const std::string perProject = project + "/" TARKU_PISS_PROJECT_CONFIG_FILE;
  const std::vector<Case> cases = {
      {"per-project settings, by path", perProject, "apr-version:1\nabc int\tA 1\n",
       [&] {
         TarkuPISSPerProjectConfig config(project.c_str());
         return config.Add("key", "SpecPreviewCustomStart", 3) && config.Commit();
       }},
      {"per-project settings, through the folder", perProject, "apr-version:1\nabc int\tA 1\n",
       [&] {
         const int folder = open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         TarkuPISSPerProjectConfig config(folder, project.c_str());
         close(folder);
         return config.Add("key", "SpecPreviewCustomStart", 3) && config.Commit();
       }},
      {"frame cache registry", store + "FrameCache.apr", "abc string\tA a\n",
       [&] {
         TarkuPISSFrameCacheRegistry registry;
         return registry.Add("/p.aep", "Root", "/cache") && registry.Commit();
       }},
      {"global settings", store + TARKU_PISS_CONFIG_FILE, "default int\tA 1\n",
       [&] {
         TarkuPISSConfig config;
         return config.Add("default", "B", 2) && config.Commit();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testhome::writeFile(c.path, c.head + longLine + "\nabc int\tZ 9\n"));
    EXPECT_TRUE(c.change());
    const std::string after = testhome::readFile(c.path);
    EXPECT_EQ(1u, storetest::countOf(after, "\n" + longLine + "\n")) << after.size();
    EXPECT_NE(std::string::npos, after.find("\tZ 9\n"));
  }
}

// A queue item, and one of its output modules, each with a record line
// whose value is past what a record holds: the queue's rewrite and the
// move to the history keep both lines.
TEST_F(StoreTest, AQueueLineNotTakenGoesWithItsItem) {
  TarkuPISSRenderQueue probe;
  const std::string queuePath = probe.getPathToQueueFile();
  std::string historyPath = queuePath;
  historyPath.replace(historyPath.rfind(TARKU_PISS_RQ_FILE), std::string::npos, TARKU_PISS_RQ_HISTORY_FILE);
  const std::string itemLine = "\tKeyValuePair string\tCmdLineArgs " + kLongValue;
  const std::string moduleLine = "\t\t\tOM string\tPath " + kLongValue;
  const std::string item = "{\n\tDynamicKVP string\tStatus Done\n" + itemLine +
                           "\n\tKeyValuePair string\tComp Main\n\t{\n\t\t{\n" + moduleLine +
                           "\n\t\t\tOM string\tName a\n\t\t}\n\t}\n}\n";
  ASSERT_TRUE(testhome::writeFile(queuePath, item + item));
  {
    TarkuPISSRenderQueue queue;
    ASSERT_EQ(1, queue.StartTransaction());
    ASSERT_EQ(2, queue.NumberOfRenderQueueItemsInList());
    EXPECT_EQ(1, queue.MoveRenderQueueItemToHistory(1));
    EXPECT_EQ(1, queue.Commit());
  }
  for (const std::string& path : {queuePath, historyPath}) {
    SCOPED_TRACE(path);
    const std::string text = testhome::readFile(path);
    EXPECT_EQ(1u, storetest::countOf(text, "\n" + itemLine + "\n"));
    EXPECT_EQ(1u, storetest::countOf(text, "\n" + moduleLine + "\n"));
    EXPECT_EQ(1u, storetest::countOf(text, "\tComp Main\n"));
  }
}

// A FIFO at each store name another user may put one at: every reader
// returns at once (nothing opens it to wait for a writer), takes nothing,
// replaces nothing, and the FIFO stays.
TEST_F(StoreTest, AFifoAtAStoreNameIsRefusedAtOnceAndLeftAsItIs) {
  const std::string project = dir + "/project";
  ASSERT_EQ(0, mkdir(project.c_str(), 0700));
  const std::string perProject = project + "/" TARKU_PISS_PROJECT_CONFIG_FILE;
  ASSERT_EQ(0, mkfifo(perProject.c_str(), 0666));
  {
    TarkuPISSPerProjectConfig byPath(project.c_str());
    EXPECT_EQ(0, byPath.NumberOfKeyValuePairsInList());
    EXPECT_EQ(1, byPath.Add("key", "SpecPreviewCustomStart", 3));
    EXPECT_EQ(0, byPath.Commit());
    EXPECT_NE(std::string::npos, byPath.whyNotWritten().find("is not read: it is no regular file"))
        << byPath.whyNotWritten();
    const int folder = open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    TarkuPISSPerProjectConfig byFolder(folder, project.c_str());
    close(folder);
    EXPECT_EQ(0, byFolder.Commit());
  }
  EXPECT_TRUE(isFifo(perProject));

  TarkuPISSRenderQueue probe;
  const std::string queuePath = probe.getPathToQueueFile();
  std::string historyPath = queuePath;
  historyPath.replace(historyPath.rfind(TARKU_PISS_RQ_FILE), std::string::npos, TARKU_PISS_RQ_HISTORY_FILE);
  for (const std::string& path : {queuePath, historyPath}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(0, mkfifo(path.c_str(), 0666));
    std::unique_ptr<TarkuPISSRenderQueue> file(path == queuePath ? new TarkuPISSRenderQueue()
                                                                 : new TarkuPISSRenderQueueHistory());
    EXPECT_EQ(0, file->StartTransaction());
    EXPECT_NE(std::string::npos, file->refusal().find("is not read: it is no regular file")) << file->refusal();
    EXPECT_EQ(0, file->Commit());
    EXPECT_TRUE(isFifo(path));
  }
}

// The history: a move appends the item after what the file holds, byte for
// byte; a history cut inside an item, or one at its bound, takes no item
// and says why, the item staying in the queue; emptying needs no read.
TEST_F(StoreTest, TheHistoryGrowsByAppendsAndEmptiesWithoutBeingRead) {
  TarkuPISSRenderQueue probe;
  const std::string queuePath = probe.getPathToQueueFile();
  std::string historyPath = queuePath;
  historyPath.replace(historyPath.rfind(TARKU_PISS_RQ_FILE), std::string::npos, TARKU_PISS_RQ_HISTORY_FILE);
  const std::string item = "{\n\tDynamicKVP string\tStatus Done\n\t{\n\t}\n}\n";
  struct Case {
    const char* what;
    std::string history;  // the history's text before the move ("" for none)
    off_t size;           // made that size (sparse) before its last line, when not 0
    bool moved;
    const char* why;      // in whyNotMoved when not moved
  };
  const std::string earlier = "{\n\tDynamicKVP string\tStatus Failed\n\t{\n\t}\n}\n";
  const std::vector<Case> cases = {
      {"no history yet", "", 0, true, ""},
      {"a history of one item", earlier, 0, true, ""},
      {"a history without its last newline", earlier.substr(0, earlier.size() - 1), 0, true, ""},
      {"a history cut inside an item", earlier.substr(0, earlier.size() - 4), 0, false,
       "does not end with a whole entry"},
      {"a history at its bound", "\n}\n", off_t(kPISSMaxQueueFileBytes) - 2, false, "more than the"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(historyPath.c_str());
    if (!c.history.empty() || c.size) {
      ASSERT_TRUE(testhome::writeFile(historyPath, c.size ? std::string() : c.history));
      if (c.size) {
        ASSERT_EQ(0, truncate(historyPath.c_str(), c.size));
        const int fd = open(historyPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_EQ(ssize_t(c.history.size()), write(fd, c.history.data(), c.history.size()));
        close(fd);
      }
    }
    struct stat before = {};
    stat(historyPath.c_str(), &before);
    ASSERT_TRUE(testhome::writeFile(queuePath, item));
    TarkuPISSRenderQueue queue;
    ASSERT_EQ(1, queue.StartTransaction());
    EXPECT_EQ(c.moved ? 1 : 0, queue.MoveRenderQueueItemToHistory(1));
    EXPECT_EQ(1, queue.Commit());
    if (c.moved) {
      std::string expected = c.history;
      if (!expected.empty() && expected.back() != '\n') expected += '\n';
      EXPECT_EQ(expected + item, testhome::readFile(historyPath));
      EXPECT_EQ("", testhome::readFile(queuePath));
    } else {
      EXPECT_NE(std::string::npos, queue.whyNotMoved().find(c.why)) << queue.whyNotMoved();
      EXPECT_NE(std::string::npos, queue.whyNotMoved().find(historyPath)) << queue.whyNotMoved();
      struct stat after;
      ASSERT_EQ(0, stat(historyPath.c_str(), &after));
      EXPECT_EQ(before.st_size, after.st_size);
      EXPECT_EQ(before.st_ino, after.st_ino);
      EXPECT_EQ(item, testhome::readFile(queuePath));
      // The history no load reads is emptied all the same.
      TarkuPISSRenderQueueHistory history;
      EXPECT_EQ(0, history.StartTransaction());
      EXPECT_FALSE(history.refusal().empty());
      EXPECT_EQ(1, history.EmptyFile());
      EXPECT_EQ("", testhome::readFile(historyPath));
      EXPECT_EQ(1, history.StartTransaction());
      EXPECT_EQ(0, history.NumberOfRenderQueueItemsInList());
      history.CloseFileIfOpen();
    }
  }
}

}  // namespace
