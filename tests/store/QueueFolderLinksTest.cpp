// What the store does with whatever stands at a queue file's name in a
// folder others may write: a link of this user is followed to its file, a
// link of another user is refused and told by name, nothing is ever made
// through a link, no shadow or temporary becomes a second name of a link,
// and a refusal says why without a word of what the file holds. The links
// of "another user" are made by the test and handed to user 65534 (lchown),
// which needs root; those rows are skipped otherwise.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "TarkuPISSFileIO.h"
#include "TarkuPISSRenderQueue.h"

namespace {

using QueueFiles = storetest::QueueFilesTest;

const uid_t kOther = 65534;
// Put in every file outside the queue folder: never in a text or the log.
const char kMarker[] = "outside-secret-4471";

std::string itemText(const std::string& name, const std::string& uid) {
  return "{\n\tKeyValuePair string\tName " + name + "\n\tKeyValuePair string\tQVQItemUID " + uid +
         "\n\tDynamicKVP string\tStatus Done\n\t{\n\t\t{\n\t\t\tOutputSettings string\tOutputToPath /out/" + name +
         ".mov\n\t\t}\n\t}\n}\n";
}

// What stands at the store file's name.
enum Kind {
  kOwnLinkToFile,
  kOwnLinkToNothing,
  kOthersLinkToFile,
  kOthersLinkToNothing,
  kOthersLinkToFolder,
  kFifo,
  kFolder,
  kOthersFile,  // a teammate's regular file: the share's ordinary case
};

const char* kindName(Kind kind) {
  switch (kind) {
    case kOwnLinkToFile: return "the user's link to a file";
    case kOwnLinkToNothing: return "the user's link to nothing";
    case kOthersLinkToFile: return "another user's link to a file";
    case kOthersLinkToNothing: return "another user's link to nothing";
    case kOthersLinkToFolder: return "another user's link to a folder";
    case kFifo: return "a FIFO";
    case kFolder: return "a folder";
    case kOthersFile: return "another user's file";
  }
  return "?";
}

// What the store does with the file.
enum Role {
  kLoadCommit,  // loads it, then writes it back (a transaction)
  kReplace,     // writes it whole without reading it (a commit's shadow)
  kAppend,      // appends an item to it (a move to the history)
  kRewrite,     // streams it into a new file (a removal from the history)
  kKeep,        // keeps the history as it stands under its name (a rewrite's shadow)
  kHint,        // reads it for a hint and rewrites it (the copy counter)
};

const char* roleName(Role role) {
  switch (role) {
    case kLoadCommit: return "load and commit";
    case kReplace: return "replaced";
    case kAppend: return "appended to";
    case kRewrite: return "streamed rewrite";
    case kKeep: return "kept as the shadow";
    case kHint: return "counter";
  }
  return "?";
}

// What becomes of the file outside the queue folder that a link leads to.
enum Outside { kNoOutside, kLeftAsItWas, kWrittenThrough, kStillMissing };

const char kOthersLink[] = "is a link that belongs to another user (user id 65534), which is not followed";
const char kNothingMade[] = "it is a link to a file that does not exist, and no file is made through a link";

struct Expect {
  Kind kind;
  Role role;
  bool done;         // the store call succeeds
  const char* told;  // part of what the user is told (refusal, write or move reason); "" when done
  Outside outside;
};

// The rule, row by row: the user's link is followed to its file; to
// nothing, it is never followed to make one (a read finds no file, a write
// is refused); another user's link is refused whatever it leads to; a FIFO
// or a folder is never read or appended to, and a folder never replaced.
// A shadow kept as a second name is never a link, nor put over one: the
// rewrite goes on without it. The counter is a hint: its refusal is only
// logged.
const Expect kTable[] = {
    {kOwnLinkToFile, kLoadCommit, true, "", kWrittenThrough},
    {kOwnLinkToFile, kReplace, true, "", kWrittenThrough},
    {kOwnLinkToFile, kAppend, true, "", kWrittenThrough},
    {kOwnLinkToFile, kRewrite, true, "", kWrittenThrough},
    {kOwnLinkToFile, kKeep, true, "", kLeftAsItWas},
    {kOwnLinkToFile, kHint, true, "", kWrittenThrough},
    {kOwnLinkToNothing, kLoadCommit, false, "it is a link to a file that does not exist", kStillMissing},
    {kOwnLinkToNothing, kReplace, false, kNothingMade, kStillMissing},
    {kOwnLinkToNothing, kAppend, false, kNothingMade, kStillMissing},
    {kOwnLinkToNothing, kRewrite, true, "", kStillMissing},  // no history: nothing to remove
    {kOwnLinkToNothing, kKeep, true, "", kStillMissing},
    {kOwnLinkToNothing, kHint, true, "", kStillMissing},
    {kOthersLinkToFile, kLoadCommit, false, kOthersLink, kLeftAsItWas},
    {kOthersLinkToFile, kReplace, false, kOthersLink, kLeftAsItWas},
    {kOthersLinkToFile, kAppend, false, kOthersLink, kLeftAsItWas},
    {kOthersLinkToFile, kRewrite, false, kOthersLink, kLeftAsItWas},
    {kOthersLinkToFile, kKeep, true, "", kLeftAsItWas},
    {kOthersLinkToFile, kHint, true, "", kLeftAsItWas},
    {kOthersLinkToNothing, kLoadCommit, false, kOthersLink, kStillMissing},
    {kOthersLinkToNothing, kReplace, false, kOthersLink, kStillMissing},
    {kOthersLinkToNothing, kAppend, false, kOthersLink, kStillMissing},
    {kOthersLinkToNothing, kRewrite, false, kOthersLink, kStillMissing},
    {kOthersLinkToNothing, kKeep, true, "", kStillMissing},
    {kOthersLinkToNothing, kHint, true, "", kStillMissing},
    {kOthersLinkToFolder, kLoadCommit, false, kOthersLink, kLeftAsItWas},
    {kOthersLinkToFolder, kReplace, false, kOthersLink, kLeftAsItWas},
    {kOthersLinkToFolder, kAppend, false, kOthersLink, kLeftAsItWas},
    {kOthersLinkToFolder, kRewrite, false, kOthersLink, kLeftAsItWas},
    {kOthersLinkToFolder, kKeep, true, "", kLeftAsItWas},
    {kOthersLinkToFolder, kHint, true, "", kLeftAsItWas},
    {kFifo, kLoadCommit, false, "it is no regular file", kNoOutside},
    {kFifo, kReplace, true, "", kNoOutside},  // the FIFO is replaced by the file, never opened
    {kFifo, kAppend, false, "it is no regular file", kNoOutside},
    {kFifo, kRewrite, false, "it is no regular file", kNoOutside},
    {kFifo, kKeep, true, "", kNoOutside},
    {kFifo, kHint, true, "", kNoOutside},
    {kFolder, kLoadCommit, false, "it is a folder", kNoOutside},
    {kFolder, kReplace, false, "it is a folder", kNoOutside},
    {kFolder, kAppend, false, "it is a folder", kNoOutside},
    {kFolder, kRewrite, false, "it is a folder", kNoOutside},
    {kFolder, kKeep, true, "", kNoOutside},
    {kFolder, kHint, true, "", kNoOutside},
    {kOthersFile, kLoadCommit, true, "", kNoOutside},
    {kOthersFile, kReplace, true, "", kNoOutside},
    {kOthersFile, kAppend, true, "", kNoOutside},
    {kOthersFile, kRewrite, true, "", kNoOutside},
    {kOthersFile, kKeep, true, "", kNoOutside},
    {kOthersFile, kHint, true, "", kNoOutside},
};

// Which store file each role is tried at, and the call that does it.
struct Place {
  const char* name;  // in the queue folder
  Role role;
};
const Place kPlaces[] = {
    {TARKU_PISS_RQ_FILE, kLoadCommit},
    {TARKU_PISS_RQ_SHADOW_FILE, kReplace},
    {TARKU_PISS_RQ_HISTORY_FILE, kLoadCommit},
    {TARKU_PISS_RQ_HISTORY_FILE, kAppend},
    {TARKU_PISS_RQ_HISTORY_FILE, kRewrite},
    {TARKU_PISS_RQ_HISTORY_SHADOW_FILE, kReplace},
    {TARKU_PISS_RQ_HISTORY_SHADOW_FILE, kKeep},
    {TARKU_PISS_RQ_PROJECTS_FOLDER "/" TARKU_PISS_RQ_COUNTER_FILE, kHint},
};

struct FileState {
  bool there = false;
  bool folder = false;
  ino_t inode = 0;
  std::string text;
};

FileState stateOf(const std::string& path) {
  FileState s;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return s;
  s.there = true;
  s.folder = S_ISDIR(st.st_mode);
  s.inode = st.st_ino;
  if (S_ISREG(st.st_mode)) s.text = testhome::readFile(path);
  return s;
}

void emptyFolder(const std::string& folder) {
  std::string failed;
  // Everything below the folder, not the folder itself.
  const std::string parent = folder.substr(0, folder.rfind('/', folder.size() - 2) + 1);
  const std::string name = folder.substr(parent.size(), folder.size() - parent.size() - (folder.back() == '/'));
  if (storetest::exists(folder)) {
    ASSERT_EQ(kPISSRemoved, PISSRemoveTreeBelow(parent, name, &failed)) << failed;
  }
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755)) << folder;
}

class QueueFolderLinks : public QueueFiles {
 protected:
  void SetUp() override {
    QueueFiles::SetUp();
    queueFolder = queuePath.substr(0, queuePath.rfind('/') + 1);
    outside = dir + "/outside/";
  }

  // Plants kind at the name, the queue files around it as a queue in use.
  void plant(const Place& place, Kind kind) {
    emptyFolder(queueFolder.substr(0, queueFolder.size() - 1));
    ASSERT_EQ(0, mkdir((queueFolder + TARKU_PISS_RQ_PROJECTS_FOLDER).c_str(), 0755));
    emptyFolder(outside.substr(0, outside.size() - 1));
    const bool counter = place.role == kHint;
    const std::string itemName = std::string("from-") + kMarker;
    const std::string fileText = counter ? "7\n" : itemText(itemName, "uid-outside");
    ASSERT_TRUE(testhome::writeFile(queuePath, itemText("a", "uid-a")));
    ASSERT_TRUE(testhome::writeFile(historyPath, itemText("h1", "uid-h1") + itemText("h2", "uid-h2")));
    at = queueFolder + place.name;
    unlink(at.c_str());
    target = outside + "target";
    switch (kind) {
      case kOwnLinkToFile:
      case kOthersLinkToFile: ASSERT_TRUE(testhome::writeFile(target, fileText)); break;
      case kOthersLinkToFolder: ASSERT_EQ(0, mkdir(target.c_str(), 0755)); break;
      default: break;
    }
    switch (kind) {
      case kOwnLinkToFile:
      case kOwnLinkToNothing:
      case kOthersLinkToFile:
      case kOthersLinkToNothing:
      case kOthersLinkToFolder:
        ASSERT_EQ(0, symlink(target.c_str(), at.c_str()));
        if (kind == kOthersLinkToFile || kind == kOthersLinkToNothing || kind == kOthersLinkToFolder) {
          ASSERT_EQ(0, lchown(at.c_str(), kOther, kOther));
        }
        break;
      case kFifo: ASSERT_EQ(0, mkfifo(at.c_str(), 0666)); break;
      case kFolder: ASSERT_EQ(0, mkdir(at.c_str(), 0755)); break;
      case kOthersFile:
        ASSERT_TRUE(testhome::writeFile(at, fileText));
        ASSERT_EQ(0, chown(at.c_str(), kOther, kOther));
        ASSERT_EQ(0, chmod(at.c_str(), 0666));
        break;
    }
  }

  // Runs the store call of the role; what the user would be told.
  bool run(Role role, std::string* told) {
    TarkuPISSRenderQueue queue;
    TarkuPISSRenderQueueHistory history;
    bool done = false;
    switch (role) {
      case kLoadCommit:
      case kReplace:
        if (at.find(TARKU_PISS_RQ_HISTORY_FILE) != std::string::npos ||
            at.find(TARKU_PISS_RQ_HISTORY_SHADOW_FILE) != std::string::npos) {
          done = history.StartTransaction(nullptr) == 1 && history.Commit() == 1;
          history.CloseFileIfOpen();
        } else {
          done = queue.StartTransaction() == 1 && queue.Commit() == 1;
          queue.CloseFileIfOpen();
        }
        break;
      case kAppend:
        done = queue.StartTransaction() == 1 && queue.MoveRenderQueueItemToHistory(1) == 1 && queue.Commit() == 1;
        queue.CloseFileIfOpen();
        break;
      case kRewrite:
      case kKeep: {
        int changed = 0;
        done = history.RewriteEachItem(
                   [](TarkuPISSRenderQueueItem&, int place) {
                     return place == 1 ? TarkuPISSRenderQueueHistory::kDropItem
                                       : TarkuPISSRenderQueueHistory::kKeepItem;
                   },
                   nullptr, &changed) == 1;
        break;
      }
      case kHint: {
        char name[4096];
        done = queue.CreateBackupProjectName(name, sizeof name) == 1;
        break;
      }
    }
    *told = queue.refusal() + " | " + queue.getWriteReason() + " | " + queue.whyNotMoved() + " | " +
            queue.getReadReason() + " | " + history.refusal() + " | " + history.getWriteReason() + " | " +
            history.getReadReason();
    return done;
  }

  std::string queueFolder, outside, at, target;
};

bool isOthers(Kind kind) {
  return kind == kOthersLinkToFile || kind == kOthersLinkToNothing || kind == kOthersLinkToFolder ||
         kind == kOthersFile;
}

bool isLink(Kind kind) { return kind <= kOthersLinkToFolder; }

TEST_F(QueueFolderLinks, ALinkIsFollowedOnlyWhereTheUserOwnsItAndNothingIsMadeThroughOne) {
  int rows = 0;
  for (const Place& place : kPlaces) {
    for (const Expect& e : kTable) {
      if (e.role != place.role) continue;
      SCOPED_TRACE(std::string(place.name) + ", " + roleName(place.role) + ": " + kindName(e.kind));
      if (isOthers(e.kind) && geteuid() != 0) {
        std::cout << "skipped (another user's entry needs root to make): " << kindName(e.kind) << std::endl;
        continue;
      }
      plant(place, e.kind);
      if (HasFatalFailure()) return;
      ++rows;
      const FileState before = stateOf(target);
      char linkBefore[4096] = {0};
      if (isLink(e.kind)) {
        ASSERT_GT(readlink(at.c_str(), linkBefore, sizeof linkBefore - 1), 0);
      }
      std::string told;
      const bool done = run(place.role, &told);
      EXPECT_EQ(e.done, done) << told;
      if (*e.told) {
        EXPECT_NE(std::string::npos, told.find(e.told)) << told;
      }
      EXPECT_EQ(std::string::npos, told.find(kMarker)) << told;
      // The file outside the queue folder.
      const FileState after = stateOf(target);
      switch (e.outside) {
        case kNoOutside: break;
        case kStillMissing: EXPECT_FALSE(after.there) << "made through the link: " << target; break;
        case kLeftAsItWas:
          EXPECT_TRUE(after.there);
          EXPECT_EQ(before.inode, after.inode);
          EXPECT_EQ(before.text, after.text);
          EXPECT_EQ(before.folder, after.folder);
          break;
        case kWrittenThrough:
          EXPECT_TRUE(after.there);
          EXPECT_TRUE(before.inode != after.inode || before.text != after.text) << "not written through the link";
          break;
      }
      // A link at the name stays, as it was.
      if (isLink(e.kind)) {
        char linkAfter[4096] = {0};
        EXPECT_GT(readlink(at.c_str(), linkAfter, sizeof linkAfter - 1), 0) << "the link is gone";
        EXPECT_STREQ(linkBefore, linkAfter);
      }
      // No other name in the queue folder became a link (no shadow, no
      // temporary is a second name of one), and nothing was left beside.
      for (const char* name : {TARKU_PISS_RQ_FILE, TARKU_PISS_RQ_SHADOW_FILE, TARKU_PISS_RQ_HISTORY_FILE,
                               TARKU_PISS_RQ_HISTORY_SHADOW_FILE}) {
        const std::string path = queueFolder + name;
        if (path == at) continue;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0) {
          EXPECT_FALSE(S_ISLNK(st.st_mode)) << path << " is a link";
        }
      }
      // A refused write leaves the file at the name as it stood: a FIFO or a
      // folder stays one.
      struct stat st;
      if (e.kind == kFolder && !e.done) {
        EXPECT_TRUE(lstat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
      }
      if (e.kind == kFifo && !e.done) {
        EXPECT_TRUE(lstat(at.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
      }
    }
  }
  // Every place with every kind of entry (the rows of another user's
  // entries need root).
  EXPECT_EQ(geteuid() == 0 ? 64 : 32, rows);
  // The log names files and reasons, never what a file outside holds.
  EXPECT_EQ(std::string::npos, log().find(kMarker));
}

// What "Ambrel Pro - Quevane" reads before it adds an item (the copy
// numbers the queue and the history name): a FIFO or a folder at either
// file is told with the opener's reason, never as the system's bare
// "Invalid argument".
TEST_F(QueueFolderLinks, AQueueFileThatIsNoRegularFileIsToldWithTheOpenersReason) {
  struct Case {
    const char* file;
    Kind kind;
    const char* reason;
  } cases[] = {
      {TARKU_PISS_RQ_FILE, kFifo, "it is no regular file"},
      {TARKU_PISS_RQ_FILE, kFolder, "it is a folder"},
      {TARKU_PISS_RQ_HISTORY_FILE, kFifo, "it is no regular file"},
      {TARKU_PISS_RQ_HISTORY_FILE, kFolder, "it is a folder"},
      {TARKU_PISS_RQ_HISTORY_FILE, kOthersLinkToNothing, kOthersLink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + kindName(c.kind));
    if (isOthers(c.kind) && geteuid() != 0) continue;
    plant(Place{c.file, kHint}, c.kind);
    if (HasFatalFailure()) return;
    TarkuPISSRenderQueue queue;
    char name[4096];
    EXPECT_EQ(0, queue.CreateBackupProjectName(name, sizeof name));
    EXPECT_EQ(queueFolder + c.file, queue.getPathNotRead());
    EXPECT_NE(std::string::npos, queue.getReadReason().find(c.reason)) << queue.getReadReason();
    EXPECT_EQ(std::string::npos, queue.getReadReason().find("Invalid argument"));
  }
  // A FIFO at the queue file: its load is refused with the reason, and
  // the log holds no word of any file (the history's items among them).
  plant(Place{TARKU_PISS_RQ_FILE, kLoadCommit}, kFifo);
  TarkuPISSRenderQueue queue;
  EXPECT_EQ(0, queue.StartTransaction());
  EXPECT_NE(std::string::npos, queue.refusal().find("it is no regular file")) << queue.refusal();
  EXPECT_EQ(std::string::npos, log().find("uid-h1"));
}

// The case the share's rule is for: another user's link at the history
// leads to a file of the user's that does not exist; a move of a finished
// item whose records hold a stray line neither makes that file nor loses
// the item, and says why.
TEST_F(QueueFolderLinks, AMoveToTheHistoryNeverMakesAFileThroughAnotherUsersLink) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's link needs root to make";
  const std::string home = dir + "/home";
  ASSERT_EQ(0, mkdir(home.c_str(), 0700));
  ASSERT_EQ(0, mkdir((home + "/.ssh").c_str(), 0700));
  const std::string keys = home + "/.ssh/authorized_keys";
  const std::string queueFolder = queuePath.substr(0, queuePath.rfind('/') + 1);
  std::string item = itemText("teammate", "uid-t");
  item.insert(item.find("\t{"), "\tssh-ed25519 AAAA teammate@box\n");
  ASSERT_TRUE(testhome::writeFile(queuePath, item));
  ASSERT_EQ(0, symlink(keys.c_str(), historyPath.c_str()));
  ASSERT_EQ(0, lchown(historyPath.c_str(), kOther, kOther));
  TarkuPISSRenderQueue queue;
  ASSERT_EQ(1, queue.StartTransaction());
  EXPECT_EQ(0, queue.MoveRenderQueueItemToHistory(1));
  EXPECT_NE(std::string::npos, queue.whyNotMoved().find("'" + historyPath + "' takes no item: it " + kOthersLink))
      << queue.whyNotMoved();
  queue.CloseFileIfOpen();
  struct stat st;
  EXPECT_NE(0, lstat(keys.c_str(), &st)) << "made through the link";
  EXPECT_EQ(item, testhome::readFile(queuePath));
  ASSERT_EQ(0, lstat(historyPath.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The history's own readers refuse it the same way.
  TarkuPISSRenderQueueHistory history;
  EXPECT_EQ(0, history.StartTransaction(nullptr));
  EXPECT_NE(std::string::npos, history.refusal().find(kOthersLink)) << history.refusal();
  EXPECT_NE(0, lstat(keys.c_str(), &st));
  EXPECT_EQ(std::string::npos, log().find("ssh-ed25519"));
}

}  // namespace
