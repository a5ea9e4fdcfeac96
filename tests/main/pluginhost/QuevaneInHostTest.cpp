// Quevane as the user's host runs it: started beside the plug-in as a child
// that answers Ready, a history item copied back into the open project
// (the save dialog, the project reopened with the item done and its times,
// "UpdatedInAE" set), and a killed Quevane started again.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "PlatformUtilities.h"
#include "TestFiles.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneRecords.h"
#include "Vexo_RIFXRQProperties.h"

namespace {

using namespace pluginhost;
using testhome::UnwritableFolder;

// Quevane processes whose parent is pid.
std::set<pid_t> quevaneChildrenOf(pid_t pid) {
  std::set<pid_t> children;
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (dirent* e = readdir(proc)) {
    pid_t p = static_cast<pid_t>(atoi(e->d_name));
    if (p <= 0) continue;
    std::string stat = testhome::readFile("/proc/" + std::to_string(p) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != pid || state == 'Z') continue;
    std::string cmdline = testhome::readFile("/proc/" + std::to_string(p) + "/cmdline");
    if (cmdline.find("Quevane.app/Contents/MacOS/Quevane") != std::string::npos) children.insert(p);
  }
  closedir(proc);
  return children;
}

template <class Pred>
bool waitUntil(Pred pred, int seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (pred()) return true;
    usleep(20000);
  }
  return pred();
}

std::string hostPath(const std::string& posix) {
  char out[4096] = {0};
  EXPECT_TRUE(PlatformUtilities::PosixToCFM(posix.c_str(), out, sizeof out)) << posix;
  return out;
}

// A text as a JSON string's contents.
std::string jsonText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

// A project whose one render item of "Main" renders to outputs, one
// output module each.
std::string description(const std::vector<std::string>& outputs, const std::string& extra) {
  std::string modules;
  for (const std::string& output : outputs)
    modules += std::string(modules.empty() ? "" : ", ") + R"({"template": "Lossless", "path": ")" + jsonText(output) +
               R"("})";
  return R"({"items": [{"type": "solid", "name": "Red", "width": 16, "height": 16, "color": [1, 0, 0]},
  {"type": "comp", "name": "Main", "width": 16, "height": 16, "frameRate": 25, "duration": 2,
   "layers": [{"source": "Red"}]}],
  "renderQueue": [{"comp": "Main", )" +
         extra + R"("outputModules": [)" + modules + "]}]}";
}

std::string description(const std::string& output, const std::string& extra) {
  return description(std::vector<std::string>{output}, extra);
}

int updatedInAE(const std::string& uid) {
  TarkuPISSRenderQueueHistory history;
  if (!history.StartTransaction()) return -1;
  history.CloseFileIfOpen();
  int id = -1;
  TarkuPISSRenderQueueItem* item = TarkuQVQFindItem(&history, {uid, -1}, &id);
  int value = -1;
  if (item) item->GetItem(&value, "DynamicKVP", "UpdatedInAE");
  return value;
}

const char kInternalError[] = "An internal After Effects error occurred during the operation.";

const int kStarted = 1700000000;
const int kDuration = 65;

// Adds to the history the finished item rendered from <dir>/rendered.aep,
// to go back into <dir>/Film.aep at render item 0; its identifier, or empty.
// copy, when given, is the project copy the item names instead.
std::string addHistoryItem(const std::string& dir, const std::vector<std::string>& outputs,
                           const std::string& copy = "") {
  auto* item = new TarkuPISSRenderQueueItem();
  item->Add("KeyValuePair", "ProjectName", "Film.aep");
  item->Add("KeyValuePair", "Comp", "Main");
  item->Add("KeyValuePair", "OriginalProjectPath", hostPath(dir + "/Film.aep").c_str());
  item->Add("KeyValuePair", "TarkuProjectPath", (copy.empty() ? dir + "/rendered.aep" : copy).c_str());
  item->Add("DynamicKVP", "Status", "Done");
  item->Add("DynamicKVP", "AERQItem", 0);
  item->Add("DynamicKVP", "QVQTimeStarted", kStarted);
  item->Add("DynamicKVP", "QVQTimeDuration", kDuration);
  for (const std::string& output : outputs) {
    auto* om = new TarkuPISSRenderQueueItemOutputModule();
    om->Add("OutputSettings", "OutputModuleName", "Lossless");
    om->Add("OutputSettings", "OutputToPath", hostPath(output).c_str());
    item->AddNewOutputModule(om);
  }
  const std::string uid = TarkuQVQAssignItemUID(item);
  TarkuPISSRenderQueueHistory history;
  if (!history.StartTransaction()) {
    delete item;
    return std::string();
  }
  history.AddNewRenderQueueItem(item);
  return history.Commit() == 1 ? uid : std::string();
}

std::string addHistoryItem(const std::string& dir, const std::string& output, const std::string& copy = "") {
  return addHistoryItem(dir, std::vector<std::string>{output}, copy);
}

// Writes the descriptions of the user's project (<dir>/user.json) and of
// the copy Quevane rendered (<dir>/rendered.json, done), both rendering to
// output, and adds the rendered item to the history; its identifier, or
// empty.
std::string addRenderedProjectAndHistoryItem(const std::string& dir, const std::vector<std::string>& outputs) {
  if (!testhome::writeFile(dir + "/user.json", description(outputs, "")) ||
      !testhome::writeFile(dir + "/rendered.json",
                           description(outputs, R"("status": "done", "renderStartTime": 3782844800, "renderDuration": 65, )")))
    return std::string();
  return addHistoryItem(dir, outputs);
}

std::string addRenderedProjectAndHistoryItem(const std::string& dir, const std::string& output) {
  return addRenderedProjectAndHistoryItem(dir, std::vector<std::string>{output});
}

// The host's script opens the descriptions in dir and saves them: the copy
// Quevane rendered as rendered.aep and the user's project as Film.aep, the
// user's last (it stays open) where userProjectOpen, else first. Waits for
// the last save. Wrap the call in ASSERT_NO_FATAL_FAILURE.
void saveRenderedAndUserProjects(HostProcess& host, const std::string& dir, bool userProjectOpen) {
  const std::string rendered = "new " + dir + "/rendered.json\nsave " + dir + "/rendered.aep\n";
  const std::string user = "new " + dir + "/user.json\nsave " + dir + "/Film.aep\n";
  host.send(userProjectOpen ? rendered + user : user + rendered);
  const std::string last = dir + (userProjectOpen ? "/Film.aep" : "/rendered.aep");
  ASSERT_TRUE(host.waitForOutput("save " + last + " => ok", 30)) << host.output();
}

// Waits for the Quevane process the host started at the kick-off and for
// its Ready to reach the plug-in. Wrap the call in ASSERT_NO_FATAL_FAILURE.
void waitForQuevaneReady(const HostProcess& host) {
  ASSERT_TRUE(waitUntil([&] { return quevaneChildrenOf(host.pid()).size() == 1; }, 60)) << host.output();
  ASSERT_TRUE(waitUntil([&] {
    return testhome::readFile(logFile("ambPro2-fg.log")).find("Received event {5}") != std::string::npos;
  }, 60));
}

}  // namespace

TEST_F(PluginInHost, QuevaneRunsBesideThePluginAndCopiesAnItemBack) {
  writeSettings({{"ambrel.processes", "1"}, {"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"}});
  TarkuPISSConfig::initializePISSConfig();
  const std::string dir = testhome::makeTempDir("quevane");
  const std::string output = dir + "/out.mov";
  // The finished item of the history: rendered from the copy, to go back
  // into the user's project at render item 0.
  const std::string uid = addRenderedProjectAndHistoryItem(dir, output);
  ASSERT_FALSE(uid.empty());

  HostProcess host({});
  const pid_t hostPid = host.pid();
  ASSERT_NO_FATAL_FAILURE(saveRenderedAndUserProjects(host, dir, true));

  // Started at the kick-off; its Ready reaches the plug-in.
  ASSERT_NO_FATAL_FAILURE(waitForQuevaneReady(host));

  // The user copies the history item back: the plug-in asks to save the
  // open project first, Quevane reports the success.
  addAnswers("host | Ambrel Pro ~ needs to save your current project | press=OK\n"
             "Quevane | Your project information has been synchronized with After Effects | press=Ok\n"
             "Quevane | Quevane Queue | press=Show History\n"
             "Quevane | Quevane Queue | select=0;press=Send to AE\n");
  EXPECT_TRUE(waitUntil([&] { return updatedInAE(uid) == 1; }, 60)) << testhome::readFile(logFile("ambPro2-fg.log"));
  EXPECT_TRUE(waitUntil([&] {
    return testhome::readFile(record).find("Your project information has been synchronized") != std::string::npos;
  }, 30)) << testhome::readFile(record);
  EXPECT_TRUE(waitUntil([&] {
    return testhome::readFile(logFile("ambPro2-fg.log")).find("Reload complete.") != std::string::npos;
  }, 30));
  EXPECT_EQ(std::string::npos, testhome::readFile(record).find("unanswered")) << testhome::readFile(record);

  // The user's project file holds the item done, with its start and time.
  {
    Vexo_RIFXRQProperties reader({25.0});
    ASSERT_NO_THROW(reader.parse((dir + "/Film.aep").c_str()));
    ASSERT_EQ(1u, reader.getRenderQueueItems().size());
    EXPECT_EQ(6, reader.getRenderQueueItems()[0]->progress->readStatus);
    const std::string file = testhome::readFile(dir + "/Film.aep");
    const uint32_t start = static_cast<uint32_t>(kStarted) + 2082844800u;
    std::string times;
    for (uint32_t v : {start, static_cast<uint32_t>(kDuration)})
      for (int shift = 24; shift >= 0; shift -= 8) times += static_cast<char>((v >> shift) & 0xFF);
    EXPECT_NE(std::string::npos, file.find(times));
  }

  // A killed Quevane is started again.
  const pid_t first = *quevaneChildrenOf(hostPid).begin();
  ASSERT_EQ(0, kill(first, SIGKILL));
  ASSERT_TRUE(waitUntil([&] {
    std::set<pid_t> now = quevaneChildrenOf(hostPid);
    return now.size() == 1 && !now.count(first);
  }, 60));

  EXPECT_EQ(0, host.finish("quit\n")) << host.output();
  EXPECT_TRUE(quevaneChildrenOf(hostPid).empty());
}

// Older history rows name copies in the queue's project folder that the
// user emptied by hand; another project's copy then took one of those names
// (as a build that numbered copies from the files present gave it), and the
// other copy is gone (or a FIFO stands at its name). "Send to AE" on such a row, with the row's own project
// open, is refused with an alert that says why: the project keeps its bytes,
// the host asks nothing, and the row is not marked as copied back.
TEST_F(PluginInHost, SendToAERefusesACopyThatIsNotTheProjectItsRowRecorded) {
  writeSettings({{"ambrel.processes", "1"}, {"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"}});
  TarkuPISSConfig::initializePISSConfig();
  const std::string dir = testhome::makeTempDir("quevane");
  std::string projects;
  {
    TarkuPISSRenderQueue queue;
    projects = queue.getPathToProjectsFolder();
  }
  const std::string output = dir + "/out.mov";
  const std::string taken = projects + "APro2QVQProject_1.aep", gone = projects + "APro2QVQProject_2.aep";
  // Row 0 was rendered from copy 1, row 1 from copy 2, both into output.
  const std::string takenUid = addHistoryItem(dir, output, taken);
  const std::string goneUid = addHistoryItem(dir, output, gone);
  // Row 2 names a FIFO someone put at a copy's name.
  const std::string fifo = projects + "APro2QVQProject_3.aep";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string fifoUid = addHistoryItem(dir, output, fifo);
  ASSERT_FALSE(takenUid.empty());
  ASSERT_FALSE(goneUid.empty());
  ASSERT_FALSE(fifoUid.empty());
  // Copy 1 now holds another project, rendered into another file.
  ASSERT_TRUE(testhome::writeFile(dir + "/user.json", description(output, "")));
  ASSERT_TRUE(testhome::writeFile(
      dir + "/other.json",
      description(dir + "/other.mov", R"("status": "done", "renderStartTime": 3782844800, "renderDuration": 9, )")));

  HostProcess host({});
  host.send("new " + dir + "/other.json\nsave " + taken + "\nnew " + dir + "/user.json\nsave " + dir + "/Film.aep\n");
  ASSERT_TRUE(host.waitForOutput("save " + dir + "/Film.aep => ok", 30)) << host.output();
  const std::string before = testhome::readFile(dir + "/Film.aep");
  ASSERT_FALSE(before.empty());
  ASSERT_NO_FATAL_FAILURE(waitForQuevaneReady(host));

  const std::string user = hostPath(dir + "/Film.aep");
  const struct Case {
    int row;
    std::string uid;
    std::string why;
  } cases[] = {
      {0, takenUid,
       "\"Send to AE\" was refused: the project copy \"" + taken +
           "\" is no longer the project this item was rendered from: it does not hold the item's render item with the "
           "same output modules (another project's copy may have taken its name). Nothing was written into \"" +
           user + "\"."},
      {1, goneUid,
       "\"Send to AE\" was refused: the project copy \"" + gone +
           "\" this item was rendered from cannot be read (No such file or directory). Nothing was written into \"" +
           user + "\"."},
      {2, fifoUid,
       "\"Send to AE\" was refused: the project copy \"" + fifo +
           "\" this item was rendered from is not a file. Nothing was written into \"" + user + "\"."},
  };
  addAnswers("Quevane | Quevane Queue | press=Show History\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    addAnswers("Quevane | Ambrel Pro could not update your original AE project | press=Ok\n"
               "Quevane | Quevane Queue | select=" +
               std::to_string(c.row) + ";press=Send to AE\n");
    EXPECT_TRUE(waitUntil([&] { return testhome::readFile(record).find(c.why) != std::string::npos; }, 60))
        << testhome::readFile(record) << testhome::readFile(logFile("ambPro2-fg.log"));
    EXPECT_EQ(before, testhome::readFile(dir + "/Film.aep"));
    EXPECT_NE(1, updatedInAE(c.uid));
  }
  const std::string told = testhome::readFile(record);
  EXPECT_EQ(std::string::npos, told.find("synchronized with After Effects")) << told;
  EXPECT_EQ(std::string::npos, told.find("needs to save your current project")) << told;
  EXPECT_EQ(std::string::npos, told.find("unanswered")) << told;
  EXPECT_EQ(std::string::npos, testhome::readFile(logFile("ambPro2-fg.log")).find("Reloading project")) << told;
  // The other project's copy is left as it is.
  EXPECT_FALSE(testhome::readFile(taken).empty());
  EXPECT_EQ(0, host.finish("quit\n")) << host.output();
}

// The updated project cannot or may not be put in the place of the user's
// project: the project keeps its bytes and its mode, and Quevane tells the
// user that it could not be updated and why.
class CopyBackRefused : public PluginInHost {
 protected:
  // prevent makes the project unwritable; what it returns undoes that when
  // destroyed (null where it cannot be done here). why: the words between
  // the project's name and the rest of the sentence; mode: the project's
  // mode throughout.
  // userOutput: the output path of the user's project, when the user
  // changed it since the item was queued (else the item's own).
  void check(const std::function<std::shared_ptr<void>(const std::string& dir)>& prevent, const std::string& why,
             mode_t mode, const std::string& userOutput = "", bool userProjectOpen = false) {
    writeSettings({{"ambrel.processes", "1"}, {"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"}});
    TarkuPISSConfig::initializePISSConfig();
    const std::string dir = testhome::makeTempDir("quevane");
    const std::string output = dir + "/out.mov";
    // The finished item of the history: rendered from the copy, to go back
    // into the user's project at render item 0.
    const std::string uid = addRenderedProjectAndHistoryItem(dir, output);
    ASSERT_FALSE(uid.empty());
    if (!userOutput.empty()) {
      ASSERT_TRUE(testhome::writeFile(dir + "/user.json", description(dir + "/" + userOutput, "")));
    }

    // The user's project is saved and closed: the copy-back reads it from
    // its file without a question.
    HostProcess host({});
    if (userProjectOpen) {
      ASSERT_NO_FATAL_FAILURE(saveRenderedAndUserProjects(host, dir, true));
    } else {
      ASSERT_NO_FATAL_FAILURE(saveRenderedAndUserProjects(host, dir, false));
    }
    ASSERT_EQ(0, chmod((dir + "/Film.aep").c_str(), 0644));
    ASSERT_NO_FATAL_FAILURE(waitForQuevaneReady(host));

    const std::string before = testhome::readFile(dir + "/Film.aep");
    ASSERT_FALSE(before.empty());
    std::set<std::string> names;
    for (const std::string& name : testhome::listFolder(dir)) names.insert(name);
    {
      std::shared_ptr<void> prevented = prevent(dir);
      if (!prevented) {
        EXPECT_EQ(0, host.finish("quit\n"));
        GTEST_SKIP() << "no way to keep new files out of a folder here";
      }
      addAnswers("Quevane | Ambrel Pro could not update your original AE project | press=Ok\n"
                 "Quevane | Quevane Queue | press=Show History\n"
                 "Quevane | Quevane Queue | select=0;press=Send to AE\n");
      EXPECT_TRUE(waitUntil([&] {
        return testhome::readFile(record).find("Ambrel Pro could not update your original AE project") !=
               std::string::npos;
      }, 60)) << testhome::readFile(record);
      struct stat st;
      ASSERT_EQ(0, stat((dir + "/Film.aep").c_str(), &st));
      EXPECT_EQ(mode, st.st_mode & 07777);
    }
    // The user was told what happened to which project.
    const std::string told = testhome::readFile(record);
    const std::string sentence = "The updated project could not be written over \"" + hostPath(dir + "/Film.aep") +
                                 "\" because " + why;
    const size_t at = told.find(sentence);
    EXPECT_NE(std::string::npos, at) << told;
    if (at != std::string::npos) {
      EXPECT_NE(std::string::npos, told.find("; the project was left as it was.", at + sentence.size())) << told;
    }
    EXPECT_EQ(std::string::npos, told.find(kInternalError)) << told;
    EXPECT_EQ(std::string::npos, told.find("synchronized with After Effects")) << told;
    EXPECT_NE(std::string::npos, testhome::readFile(logFile("ambPro2-fg.log")).find("the project is left as it was"));
    // The project is whole, nothing new lies beside it, and the item is not
    // marked as copied back.
    EXPECT_EQ(before, testhome::readFile(dir + "/Film.aep"));
    std::set<std::string> after;
    for (const std::string& name : testhome::listFolder(dir)) after.insert(name);
    EXPECT_EQ(names, after);
    EXPECT_NE(1, updatedInAE(uid));
    EXPECT_EQ(0, host.finish("quit\n")) << host.output();
  }
};

// No new file can be made in the project's folder: the alert says so, with
// the system's reason.
TEST_F(CopyBackRefused, ACopyBackThatCannotWriteLeavesTheProjectWholeAndTellsTheUser) {
  check(
      [](const std::string& dir) -> std::shared_ptr<void> {
        auto folder = std::make_shared<UnwritableFolder>(dir);
        return folder->usable() ? folder : nullptr;
      },
      std::string("no new file can be made in the project's folder (") +
          strerror(geteuid() == 0 ? EPERM : EACCES) + ")",
      0644);
}

// The user made the project read-only: it is not replaced, as writing into
// it would have failed.
TEST_F(CopyBackRefused, ACopyBackLeavesAReadOnlyProjectAsItIsAndTellsTheUser) {
  check(
      [](const std::string& dir) -> std::shared_ptr<void> {
        return chmod((dir + "/Film.aep").c_str(), 0444) == 0 ? std::make_shared<int>(0) : nullptr;
      },
      "the project file is read-only", 0444);
}

// The same when the user changed the item's output since it was queued (the
// copy-back would otherwise add a render item first): the alert still
// gives the true reason, not an internal error.
TEST_F(CopyBackRefused, AReadOnlyProjectWhoseOutputChangedIsToldAsReadOnly) {
  check(
      [](const std::string& dir) -> std::shared_ptr<void> {
        return chmod((dir + "/Film.aep").c_str(), 0444) == 0 ? std::make_shared<int>(0) : nullptr;
      },
      "the project file is read-only", 0444, "changed.mov");
}

// The same with the user's project open in the host: told at once, before
// the question whether to save it and before a render item is added.
TEST_F(CopyBackRefused, AReadOnlyOpenProjectWhoseOutputChangedIsToldAsReadOnly) {
  check(
      [](const std::string& dir) -> std::shared_ptr<void> {
        return chmod((dir + "/Film.aep").c_str(), 0444) == 0 ? std::make_shared<int>(0) : nullptr;
      },
      "the project file is read-only", 0444, "changed.mov", true);
  EXPECT_EQ(std::string::npos, testhome::readFile(record).find("needs to save your current project"))
      << testhome::readFile(record);
}

// The user's project open in the host, in a folder reached through one
// others may write to ("shared", 0777, not sticky). Another user swaps the
// project's folder for a link of theirs to an owner-only folder of the
// user's holding another "Film.aep": "Send to AE" writes nothing there nor
// in the folder moved aside, tells the user why, and the item is not
// marked as copied back.
TEST_F(CopyBackRefused, AFolderSwappedOnTheOpenProjectsPathIsNeverWrittenInto) {
  if (geteuid() != 0) GTEST_SKIP() << "links of other users can be made only by the superuser";
  const uid_t kOther = 4252;
  writeSettings({{"ambrel.processes", "1"}, {"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"}});
  TarkuPISSConfig::initializePISSConfig();
  const std::string base = testhome::makeTempDir("quevane");
  const std::string shared = base + "/shared", dir = shared + "/proj", privateDir = base + "/private";
  for (const std::string& d : {shared, dir}) {
    ASSERT_EQ(0, mkdir(d.c_str(), 0777));
    ASSERT_EQ(0, chmod(d.c_str(), 0777));
  }
  const std::string output = dir + "/out.mov";
  ASSERT_TRUE(testhome::writeFile(dir + "/user.json", description(output, "")));
  ASSERT_TRUE(testhome::writeFile(
      base + "/rendered.json",
      description(output, R"("status": "done", "renderStartTime": 3782844800, "renderDuration": 65, )")));
  const std::string uid = addHistoryItem(dir, output, base + "/rendered.aep");
  ASSERT_FALSE(uid.empty());
  HostProcess host({});
  const pid_t hostPid = host.pid();
  host.send("new " + base + "/rendered.json\nsave " + base + "/rendered.aep\nnew " + dir + "/user.json\nsave " + dir +
            "/Film.aep\n");
  ASSERT_TRUE(host.waitForOutput("save " + dir + "/Film.aep => ok", 30)) << host.output();
  ASSERT_TRUE(waitUntil([&] { return quevaneChildrenOf(hostPid).size() == 1; }, 60)) << host.output();
  ASSERT_TRUE(waitUntil([&] {
    const std::string log = testhome::readFile(logFile("ambPro2-fg.log"));
    return log.find("Received event {5}") != std::string::npos &&
           log.find("The open project is tied to its file: " + dir + "/Film.aep") != std::string::npos;
  }, 60));
  const std::string opened = testhome::readFile(dir + "/Film.aep");
  ASSERT_EQ(0, mkdir(privateDir.c_str(), 0700));
  const std::string secret = privateDir + "/Film.aep";
  ASSERT_TRUE(testhome::writeFile(secret, opened));
  ASSERT_EQ(0, chmod(secret.c_str(), 0600));
  ASSERT_EQ(0, rename(dir.c_str(), (shared + "/proj-aside").c_str()));
  ASSERT_EQ(0, symlink(privateDir.c_str(), dir.c_str()));
  ASSERT_EQ(0, lchown(dir.c_str(), kOther, kOther));
  addAnswers("Quevane | Ambrel Pro could not update your original AE project | press=Ok\n"
             "Quevane | Quevane Queue | press=Show History\n"
             "Quevane | Quevane Queue | select=0;press=Send to AE\n");
  EXPECT_TRUE(waitUntil([&] {
    return testhome::readFile(record).find("Ambrel Pro could not update your original AE project") != std::string::npos;
  }, 60)) << testhome::readFile(record);
  const std::string told = testhome::readFile(record);
  // The user is told why, and what ties the project again.
  EXPECT_NE(std::string::npos, told.find("The updated project was not written over \"" +
                                         hostPath(dir + "/Film.aep") + "\", and the project was left as it was: " +
                                         dir + "/Film.aep no longer leads to the file that held the project")) << told;
  EXPECT_NE(std::string::npos, told.find("Please save the project with \"Save As...\"")) << told;
  EXPECT_EQ(std::string::npos, told.find("synchronized with After Effects")) << told;
  EXPECT_TRUE(testhome::readFile(secret) == opened);
  EXPECT_EQ(std::vector<std::string>{"Film.aep"}, testhome::listFolder(privateDir));
  EXPECT_TRUE(testhome::readFile(shared + "/proj-aside/Film.aep") == opened);
  EXPECT_NE(1, updatedInAE(uid));
  EXPECT_EQ(0, host.finish("quit\n")) << host.output();
}

// The file the copy-back writes is fixed before the copier reads it. Here
// the host is held while the updated project is written, and another user
// replaces the project by a link to a private 0600 file of the user's: that
// file is never written, the project stays where it went, and the alert
// says why.
TEST_F(CopyBackRefused, ALinkSwappedInDuringTheCopyIsNeverWrittenThrough) {
  writeSettings({{"ambrel.processes", "1"}, {"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"}});
  TarkuPISSConfig::initializePISSConfig();
  const std::string dir = testhome::makeTempDir("quevane");
  const std::string hold = testhome::makeTempDir("hold");
  ASSERT_EQ(0, mkfifo((hold + "/release").c_str(), 0600));
  const std::string secret = hold + "/secret.txt";
  ASSERT_TRUE(testhome::writeFile(secret, "the user's private file"));
  ASSERT_EQ(0, chmod(secret.c_str(), 0600));
  const std::string uid = addRenderedProjectAndHistoryItem(dir, dir + "/out.mov");
  ASSERT_FALSE(uid.empty());

  HostProcess host({}, {std::string("LD_PRELOAD=") + AMBREL_HOLD_RENAME_LIBRARY,
                        "AMBREL_TEST_HOLD_RENAME_TO=_APro-Update", "AMBREL_TEST_HOLD_FOLDER=" + hold});
  ASSERT_NO_FATAL_FAILURE(saveRenderedAndUserProjects(host, dir, false));
  ASSERT_NO_FATAL_FAILURE(waitForQuevaneReady(host));
  const std::string before = testhome::readFile(dir + "/Film.aep");
  ASSERT_FALSE(before.empty());

  addAnswers("Quevane | Ambrel Pro could not update your original AE project | press=Ok\n"
             "Quevane | Quevane Queue | press=Show History\n"
             "Quevane | Quevane Queue | select=0;press=Send to AE\n");
  ASSERT_TRUE(waitUntil([&] { return testhome::entryExists(hold + "/held"); }, 90))
      << testhome::readFile(logFile("ambPro2-fg.log"));
  // The swap, as another user in a folder open to others would make it.
  ASSERT_EQ(0, rename((dir + "/Film.aep").c_str(), (dir + "/moved.aep").c_str()));
  ASSERT_EQ(0, symlink(secret.c_str(), (dir + "/Film.aep").c_str()));
  if (geteuid() == 0) {
    ASSERT_EQ(0, lchown((dir + "/Film.aep").c_str(), 4242, gid_t(-1)));
  }
  {
    const int release = open((hold + "/release").c_str(), O_WRONLY);
    ASSERT_GE(release, 0);
    ASSERT_EQ(1, write(release, "x", 1));
    close(release);
  }
  EXPECT_TRUE(waitUntil([&] {
    return testhome::readFile(record).find("Ambrel Pro could not update your original AE project") !=
           std::string::npos;
  }, 60)) << testhome::readFile(record);
  const std::string told = testhome::readFile(record);
  EXPECT_NE(std::string::npos,
            told.find("because the project's name no longer leads to the file it led to when the copy began"))
      << told;
  EXPECT_EQ("the user's private file", testhome::readFile(secret));
  struct stat st;
  ASSERT_EQ(0, lstat(secret.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  ASSERT_EQ(0, lstat((dir + "/Film.aep").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
  EXPECT_EQ(before, testhome::readFile(dir + "/moved.aep"));
  for (const std::string& name : testhome::listFolder(dir)) EXPECT_EQ(std::string::npos, name.find(".ambrel-")) << name;
  EXPECT_NE(1, updatedInAE(uid));
  EXPECT_EQ(0, host.finish("quit\n")) << host.output();
}

// "Send to AE" through the real host and Quevane, for items whose copy-back
// goes through (output paths in any characters, an output changed since
// queueing) and for those it cannot take, which the alert explains.
class SendToAEInHost : public PluginInHost {
 protected:
  struct Case {
    std::vector<std::string> outputs;      // the item's output paths, under the case's folder
    std::vector<std::string> userOutputs;  // the user's project's now, when changed since queueing
    bool userProjectOpen = false;
    bool untitledOpen = false;  // an untitled project with data is open instead
    // The render items the project holds afterwards (0: one more than the
    // one it had when the output changed since queueing).
    size_t items = 0;
    // Made after the projects are saved; the result undoes it when
    // destroyed (null: not possible here, the case is skipped).
    std::function<std::shared_ptr<void>(const std::string& dir)> damage;
    std::string answers;                 // the host's dialogs the case answers
    bool updated = false;                // the item goes back into the project
    std::function<std::string(const std::string& dir)> told;  // what the alert says (failure)
  };

  void run(const Case& c) {
    writeSettings({{"ambrel.processes", "1"}, {"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"}});
    TarkuPISSConfig::initializePISSConfig();
    const std::string dir = testhome::makeTempDir("quevane");
    std::vector<std::string> outputs, userOutputs;
    for (const std::string& o : c.outputs) outputs.push_back(dir + "/" + o);
    for (const std::string& o : c.userOutputs) userOutputs.push_back(dir + "/" + o);
    const std::string uid = addRenderedProjectAndHistoryItem(dir, outputs);
    ASSERT_FALSE(uid.empty());
    if (!userOutputs.empty()) {
      ASSERT_TRUE(testhome::writeFile(dir + "/user.json", description(userOutputs, "")));
    }
    HostProcess host({});
    if (c.userProjectOpen) {
      ASSERT_NO_FATAL_FAILURE(saveRenderedAndUserProjects(host, dir, true));
    } else {
      ASSERT_NO_FATAL_FAILURE(saveRenderedAndUserProjects(host, dir, false));
    }
    if (c.untitledOpen) {
      ASSERT_TRUE(testhome::writeFile(dir + "/other.json", description(dir + "/other.mov", "")));
      host.send("new " + dir + "/other.json\n");
      ASSERT_TRUE(host.waitForOutput("new " + dir + "/other.json => ok", 30)) << host.output();
    }
    ASSERT_NO_FATAL_FAILURE(waitForQuevaneReady(host));

    std::shared_ptr<void> damaged;
    if (c.damage) {
      damaged = c.damage(dir);
      if (!damaged) {
        EXPECT_EQ(0, host.finish("quit\n"));
        GTEST_SKIP() << "the damage cannot be made here";
      }
    }
    const std::string before = testhome::readFile(dir + "/Film.aep");
    ASSERT_FALSE(before.empty());
    const std::string outcome =
        c.updated ? "Your project information has been synchronized with After Effects"
                  : "Ambrel Pro could not update your original AE project";
    addAnswers(c.answers + "Quevane | " + outcome + " | press=Ok\n" +
               "Quevane | Quevane Queue | press=Show History\n"
               "Quevane | Quevane Queue | select=0;press=Send to AE\n");
    EXPECT_TRUE(waitUntil([&] { return testhome::readFile(record).find(outcome) != std::string::npos; }, 90))
        << testhome::readFile(record) << testhome::readFile(logFile("ambPro2-fg.log"));
    damaged.reset();
    const std::string told = testhome::readFile(record);
    EXPECT_EQ(std::string::npos, told.find("unanswered")) << told;
    EXPECT_EQ(std::string::npos, told.find(kInternalError)) << told;
    if (c.updated) {
      EXPECT_TRUE(waitUntil([&] { return updatedInAE(uid) == 1; }, 30));
      // The project holds the rendered item, done, with the item's output
      // modules; an output changed since queueing got a new render item.
      const size_t items = c.items ? c.items : c.userOutputs.empty() ? 1 : 2;
      Vexo_RIFXRQProperties reader(std::vector<double>(items, 25.0));
      ASSERT_NO_THROW(reader.parse((dir + "/Film.aep").c_str()));
      ASSERT_EQ(items, reader.getRenderQueueItems().size());
      EXPECT_EQ(6, reader.getRenderQueueItems()[items - 1]->progress->readStatus);
      const std::string file = testhome::readFile(dir + "/Film.aep");
      for (const std::string& output : outputs) EXPECT_NE(std::string::npos, file.find(output)) << output;
    } else {
      const std::string sentence = c.told(dir);
      EXPECT_NE(std::string::npos, told.find(sentence)) << sentence << "\n" << told;
      EXPECT_EQ(std::string::npos, told.find("synchronized with After Effects")) << told;
      EXPECT_EQ(before, testhome::readFile(dir + "/Film.aep"));
      EXPECT_NE(1, updatedInAE(uid));
    }
    EXPECT_EQ(0, host.finish("quit\n")) << host.output();
  }

  static const std::vector<std::string>& oddNames() {
    // ":" in folder and file names, blanks, non-ASCII letters, a tab.
    static const std::vector<std::string> names = {"a:b/film:final.mov", "My Renders/shot 1 .mov",
                                                   "R\xC3\xA9" "cits/\xC3\x9C" "ber:\xE6\x98\xA0\xE7\x94\xBB.mov",
                                                   "tab\there/a\tb:c.mov"};
    return names;
  }
};

const char kSaveAndLoadAnother[] =
    "host | Ambrel Pro ~ needs to save your current project and load another project | press=OK\n";
const char kSaveCurrent[] = "host | Ambrel Pro ~ needs to save your current project before | press=OK\n";

// Output paths with ":" in names (the row holds the host's HFS form, the
// copy's records the POSIX one), with blanks, other letters and a tab, in
// several output modules: the copy is the row's project and the item goes
// back, the project closed or open.
TEST_F(SendToAEInHost, OutputPathsInAnyCharactersGoBack) {
  Case c;
  c.outputs = oddNames();
  c.updated = true;
  run(c);
}

TEST_F(SendToAEInHost, OutputPathsInAnyCharactersGoBackIntoTheOpenProject) {
  Case c;
  c.outputs = oddNames();
  c.userProjectOpen = true;
  c.answers = kSaveCurrent;
  c.updated = true;
  run(c);
}

// The user typed the output path with "//" or "/./": the project keeps it
// as typed, the rendered copy holds it as the host made it. The same file:
// the item goes back into the render item it was rendered from, and no
// render item is added, whether the project is closed (another project
// saved, or an untitled one, open) or open.
TEST_F(SendToAEInHost, AnOutputPathTypedWithExtraSlashesOrDotsGoesBackIntoItsOwnItem) {
  const struct Form {
    const char* what;
    bool open, untitled;
    const char* answers;
  } forms[] = {
      {"closed", false, false, ""},
      {"closed, an untitled project open", false, true, ""},
      {"open", true, false, kSaveCurrent},
  };
  for (const Form& form : forms) {
    for (const char* typed : {"a//out.mov", "a/./out.mov", ".//a/./out.mov"}) {
      SCOPED_TRACE(std::string(form.what) + ": " + typed);
      Case c;
      c.outputs = {"a/out.mov"};
      c.userOutputs = {typed};
      c.userProjectOpen = form.open;
      c.untitledOpen = form.untitled;
      c.answers = form.answers;
      c.updated = true;
      c.items = 1;
      run(c);
      const std::string told = testhome::readFile(record);
      EXPECT_EQ(std::string::npos, told.find("needs to be saved")) << told;
      EXPECT_EQ(std::string::npos, told.find("load another project")) << told;
      EXPECT_EQ(std::string::npos, testhome::readFile(logFile("ambPro2-fg.log")).find("Must add RQItem"));
      TearDown();
      SetUp();
    }
  }
}

// "Send to AE" finds no row to copy back: the row was removed from the
// history after Quevane showed it, or another process holds the history's
// lock for longer than the store waits. The alert says which, with the
// history's file; nothing is written into the project.
TEST_F(SendToAEInHost, ARowGoneOrAHistoryLockedPastTheWaitIsToldAsSuch) {
  // The history's file in each case's own home.
  auto historyFile = [] {
    TarkuPISSRenderQueueHistory history;
    return std::string(history.getPathToQueueFile());
  };
  const struct Case {
    const char* what;
    bool locked;
    std::function<std::string()> told;
  } cases[] = {
      {"the row removed", false,
       [&] {
         return "\"Send to AE\" did not update any project: this item is no longer in the Quevane history \"" +
                historyFile() + "\" (it was removed";
       }},
      {"the history locked", true,
       [&] {
         return "\"Send to AE\" did not update any project: the Quevane history \"" + historyFile() +
                "\" stayed locked by another process for the whole wait of 20 s (its lock file \"" + historyFile() +
                ".lock\").";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeSettings({{"ambrel.processes", "1"}, {"ambrel.logging", "1"}});
    TarkuPISSConfig::initializePISSConfig();
    const std::string dir = testhome::makeTempDir("quevane");
    ASSERT_FALSE(addRenderedProjectAndHistoryItem(dir, dir + "/out.mov").empty());
    HostProcess host({});
    ASSERT_NO_FATAL_FAILURE(saveRenderedAndUserProjects(host, dir, true));
    ASSERT_NO_FATAL_FAILURE(waitForQuevaneReady(host));
    // The history shown, with its row.
    const std::string shown = "Quevane\twindow\tQuevane Queue\tpress=Show History\tdone";
    addAnswers("Quevane | Quevane Queue | press=Show History\n");
    ASSERT_TRUE(waitUntil([&] { return testhome::readFile(record).find(shown) != std::string::npos; }, 60))
        << testhome::readFile(record);
    TarkuPISSRenderQueueHistory held;
    ASSERT_TRUE(held.StartTransaction());
    if (!c.locked) {
      held.DeleteAllRenderQueueItems();
      ASSERT_EQ(1, held.Commit());
    }
    const std::string before = testhome::readFile(dir + "/Film.aep");
    addAnswers("Quevane | Ambrel Pro could not update your original AE project | press=Ok\n"
               "Quevane | Quevane Queue | select=0;press=Send to AE\n");
    const std::string expected = c.told();
    EXPECT_TRUE(waitUntil([&] { return testhome::readFile(record).find(expected) != std::string::npos; }, 120))
        << expected << "\n" << testhome::readFile(record);
    held.CloseFileIfOpen();
    const std::string told = testhome::readFile(record);
    EXPECT_EQ(std::string::npos, told.find("unanswered")) << told;
    EXPECT_EQ(std::string::npos, told.find("synchronized with After Effects")) << told;
    EXPECT_EQ(before, testhome::readFile(dir + "/Film.aep"));
    EXPECT_EQ(0, host.finish("quit\n")) << host.output();
    TearDown();
    SetUp();
  }
}

// The user changed the output since queueing: a render item is added and
// the rendered item goes into it, with the project open or closed.
TEST_F(SendToAEInHost, AnOutputChangedSinceQueueingGetsANewRenderItem) {
  Case c;
  c.outputs = {"a:b/out.mov", "second.mov"};
  c.userOutputs = {"changed.mov", "second.mov"};
  c.userProjectOpen = true;
  c.answers = kSaveCurrent;
  c.updated = true;
  run(c);
}

TEST_F(SendToAEInHost, AnOutputChangedSinceQueueingGetsANewRenderItemInAClosedProject) {
  Case c;
  c.outputs = {"a:b/out.mov"};
  c.userOutputs = {"changed.mov"};
  c.answers = kSaveAndLoadAnother;
  c.updated = true;
  run(c);
}

// No new file can be made in the project's folder and the output changed:
// told as such before anything is asked, added or saved.
TEST_F(SendToAEInHost, AFolderThatTakesNoNewFileIsToldWhenTheOutputChanged) {
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "closed");
    Case c;
    c.outputs = {"out.mov"};
    c.userOutputs = {"changed.mov"};
    c.userProjectOpen = open;
    c.damage = [](const std::string& dir) -> std::shared_ptr<void> {
      auto folder = std::make_shared<UnwritableFolder>(dir);
      return folder->usable() ? folder : nullptr;
    };
    c.told = [](const std::string& dir) {
      return "The updated project could not be written over \"" + hostPath(dir + "/Film.aep") +
             "\" because no new file can be made in the project's folder (" +
             strerror(geteuid() == 0 ? EPERM : EACCES) + "); the project was left as it was.";
    };
    run(c);
    if (IsSkipped()) return;
    const std::string told = testhome::readFile(record);
    EXPECT_EQ(std::string::npos, told.find("needs to save your current project")) << told;
    EXPECT_EQ(std::string::npos, told.find("The open project in After Effects needs to be saved")) << told;
    TearDown();
    SetUp();
  }
}

// The user's project was replaced by a file that is no project, also one
// whose bytes the reason quotes hold a line end: the alert comes all the
// same and shows those bytes escaped.
TEST_F(SendToAEInHost, AProjectThatIsNoLongerAProjectFileIsToldAsSuch) {
  struct Replaced {
    const char* what;
    const char* content;
    const char* reason;  // the end of the alert's sentence
  } replaced[] = {
      {"notes", "notes of the user's, no project", ""},
      {"notes with a line end in bytes 12-15", "Hello world!\nThese are my notes, no project",
       "The chunk \"\\x0AThe\" at offset 12 cannot be read.)"},
  };
  for (const Replaced& r : replaced) {
    SCOPED_TRACE(r.what);
    Case c;
    c.outputs = {"out.mov"};
    const std::string content = r.content;
    c.damage = [content](const std::string& dir) -> std::shared_ptr<void> {
      return testhome::writeFile(dir + "/Film.aep", content) ? std::make_shared<int>(0) : nullptr;
    };
    const std::string reason = r.reason;
    c.told = [reason](const std::string& dir) {
      return "\"Send to AE\" could not update \"" + hostPath(dir + "/Film.aep") + "\" because \"" + dir +
             "/Film.aep\" is not a project file that can be read (" + reason;
    };
    run(c);
    if (IsSkipped() || HasFailure()) return;
    TearDown();
    SetUp();
  }
}

// An output path longer than the host takes, changed since queueing: the
// host refuses the new render item, and the alert names the path.
TEST_F(SendToAEInHost, AnOutputPathTheHostRefusesIsNamed) {
  const std::string longName = std::string(200, 'l') + "/" + std::string(120, 'm') + ".mov";
  Case c;
  c.outputs = {longName};
  c.userOutputs = {"changed.mov"};
  c.userProjectOpen = true;
  c.answers = kSaveCurrent;
  c.told = [&](const std::string& dir) {
    const std::string row = hostPath(dir + "/" + longName);
    return "\"Send to AE\" could not update \"" + hostPath(dir + "/Film.aep") +
           "\" because After Effects refused to add a render item for \"Main\" with the output path \"" + row +
           "\" (" + std::to_string(row.size()) + " characters;";
  };
  run(c);
}
