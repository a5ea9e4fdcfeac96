// The note of the open project after a reopen that was not tied, and after
// saves whose path another user led into another folder, in real
// processes: the user's host with the plug-in, its background instances and
// Quevane. Every moment another user acts at is forced: by the hold library
// (the plug-in's file about to take its name, the host's open of the
// project's folder) or by the host's file panel waiting for its answer.
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "NoteFixtures.h"
#include "TarkuPISSConfig.h"
#include "TestComphost.h"
#include "TestFiles.h"

namespace {

using namespace pluginhost;
using namespace notefixtures;
using testhome::listFolder;

const std::string kFastRender = "Ambrel - Fast Render";
const std::string kCommit = "Ambrel Pro - Commit To Disk" + std::string(11, ' ') + "^\x11Space";

// A composition with a noise solid and one sequence item writing into
// <work>/out/<folder>.
std::string projectJson(const std::string& folder) {
  return R"({"items": [)" + grainAndMainItems(96, 54, 6, 100) +
         R"(], "renderQueue": [{"comp": "Main", "logType": "perFrame", "outputModules": [{"template": "TIFF Sequence", "path": "out/)" +
         folder + R"(/f_[#####].tif"}]}]})";
}

class NoteWaits : public NoteSession {
 protected:
  // What a row leaves as it was: the other project (or the earlier
  // version), its folder and its outputs, and the user's own folder.
  struct Kept {
    int folder;
    std::string bytes;
    std::vector<std::string> listing;
  };
  static Kept keep(int folder) {
    const std::string at = whereIs(folder);
    return Kept{folder, testhome::readFile(at + "/Project.aep"), listFolder(at)};
  }
  static void stillAsKept(const Kept& kept, bool sameBytes) {
    const std::string at = whereIs(kept.folder);
    if (sameBytes) {
      EXPECT_TRUE(testhome::readFile(at + "/Project.aep") == kept.bytes) << at;
    }
    EXPECT_EQ(kept.listing, listFolder(at)) << at;
  }

  void SetUp() override {
    NoteSession::SetUp();
    writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"}});
  }

  // A Fast Render whose reopen the host makes through another user's
  // folder (theirs) put in for the project's folder (proj) as the host
  // opens it: the host holds the other project under the project's name,
  // and the note waits.
  void untiedReopenThrough(const std::string& proj, const std::string& theirs) {
    addAnswers("host | Ambrel Backups | press=index:0\n"
               "host | Ambrel Pro Fast Render ~ The render statuses were written | press=OK\n");
    const size_t before = recordCount("but the project now open is not the one the statuses went into");
    const size_t ended = logCount("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
    ASSERT_TRUE(arm("renameat2"));
    run("menu " + kFastRender, 30);
    ASSERT_NO_FATAL_FAILURE(waitHeld("renameat2"));
    ASSERT_TRUE(arm("open"));
    ASSERT_NO_FATAL_FAILURE(release());
    ASSERT_NO_FATAL_FAILURE(waitHeld("open"));
    exchangeNames(proj, theirs);
    ASSERT_NO_FATAL_FAILURE(release());
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 180, ended + 1)) << fgLogTail();
    ASSERT_TRUE(waitUntil(
        [&] { return recordCount("but the project now open is not the one the statuses went into") > before; }, 60))
        << testhome::readFile(record);
  }
};

// Each row acts while the note waits (after the Fast Render's reopen, held
// so that the host opened another project of the user's under the
// project's name) or while a save of the project is led into another
// folder of the user's holding a file with the same render queue. In every
// row the other project keeps its bytes, its folder and its outputs, the
// user's files are as they were, and the user is told what was not done
// and what ties the project again.
TEST_F(NoteWaits, NothingTiesTheProjectToAnotherFileOfTheUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "links of other users can be made only by the superuser";
  const uid_t kOther = 4252;
  const std::string shared = work + "/shared", proj = shared + "/proj", other = work + "/other";
  const std::string earlier = shared + "/earlier";
  const std::string path = proj + "/Project.aep";
  ASSERT_NO_FATAL_FAILURE(makeHold());
  ASSERT_EQ(0, mkdir((work + "/out").c_str(), 0700));
  for (const char* f : {"/out/a", "/out/other"}) ASSERT_EQ(0, mkdir((work + f).c_str(), 0700));
  ASSERT_NO_FATAL_FAILURE(makeFolders(shared, proj, other));
  ASSERT_EQ(0, mkdir(earlier.c_str(), 0755));
  ASSERT_TRUE(testhome::writeFile(work + "/project.json", projectJson("a")));
  ASSERT_TRUE(testhome::writeFile(work + "/other.json", projectJson("other")));
  // The copy Quevane rendered of the user's project, its item done.
  ASSERT_TRUE(testhome::writeFile(work + "/rendered.json", renderedDone(projectJson("a"))));
  // The file panels wait for their answers: a test acts while one is up.
  std::vector<std::string> environment = holdEnvironment(proj);
  environment.push_back("AMBREL_UI_TIMEOUT=240");
  host.reset(new HostProcess({"--log", hostLog()}, environment));
  saveOtherAndRendered(other);
  // The user's earlier version: the same render queue, another work area.
  run("new " + work + "/project.json", 30);
  run("work-area Main 0 5", 30);
  run("save " + earlier + "/Project.aep", 30);
  ASSERT_NO_FATAL_FAILURE(saveTiedWithQuevaneReady(path, kFastRender));
  TarkuPISSConfig::initializePISSConfig();
  const std::string queued = testhome::readFile(path);
  const std::string theOther = testhome::readFile(other + "/Project.aep");
  const std::string theEarlier = testhome::readFile(earlier + "/Project.aep");
  ASSERT_NE(theEarlier, queued);
  // Another user's links, made aside and exchanged in for the project's
  // folder in one step: to the other project's owner-only folder, and to
  // the user's earlier version.
  const std::string theirs = shared + "/theirs", toEarlier = shared + "/to-earlier";
  ASSERT_NO_FATAL_FAILURE(linkOfAnotherUser(other, theirs, kOther));
  ASSERT_NO_FATAL_FAILURE(linkOfAnotherUser(earlier, toEarlier, kOther));
  // The folders, wherever an exchange put them.
  const int userFolder = open(proj.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int otherFolder = open(other.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int earlierFolder = open(earlier.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(userFolder, 0);
  ASSERT_GE(otherFolder, 0);
  ASSERT_GE(earlierFolder, 0);

  auto told = [&](const std::string& text) { return recordCount(text); };
  // The last line of the record holding part.
  auto lastTold = [&](const std::string& part) { return lastLineWith(testhome::readFile(record), part); };

  // A Fast Render whose reopen the host makes through another user's link
  // put in for the project's folder as the host opens it: the host holds
  // the other project under the project's name, and the note waits.
  auto untiedReopen = [&] { untiedReopenThrough(proj, theirs); };
  // A file panel the user cancels, with another user's exchange of the
  // project's folder for the link while it is up: the panel waits for its
  // answer, which is given only once the exchange is done.
  auto cancelledWhileExchanged = [&](int command, const std::string& panel) {
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (answers + ".used").c_str(), IN_OPEN), 0);
    host->send("command " + std::to_string(command) + "\n");
    struct pollfd p = {watch, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 120000)) << "the panel did not ask for its answer";
    close(watch);
    exchangeNames(proj, theirs);
    addAnswers("host | " + panel + " | cancel\n");
    ASSERT_TRUE(host->waitForOutput("command " + std::to_string(command) + " => error", 120)) << host->output();
  };
  // A Fast Render refused at its start; the refusal names the path.
  size_t fastRefusals = 0;
  auto fastRenderRefused = [&] {
    addAnswers("host | Ambrel Pro Fast Render | press=OK\n");
    const size_t ended = logCount("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
    EXPECT_NO_FATAL_FAILURE(run("menu " + kFastRender, 30));
    EXPECT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 120, ended + 1)) << fgLogTail();
    const std::string refusal = "(nothing was copied or written): " + path;
    ++fastRefusals;
    EXPECT_TRUE(waitUntil([&] { return told(refusal) >= fastRefusals; }, 60)) << testhome::readFile(record);
    return lastTold(refusal);
  };
  // What the host opened, by its own log.
  auto hostOpens = [&] {
    const std::string log = testhome::readFile(hostLog());
    return countOf(log, "comphost[" + std::to_string(long(host->pid())) + "] opened ");
  };
  // "Send to AE" into the open project, the host's save held at its open
  // of the project's folder while another user acts (after the save's own
  // check of the folders, before the plug-in looks at the file saved).
  const std::string stopped = "\"Send to AE\" stopped after After Effects saved your project";
  auto sendToAEWhileTheSaveIsHeld = [&](const std::function<void()>& act) {
    ASSERT_NO_FATAL_FAILURE(addHistoryItem(path, work + "/out/a/f_[#####].tif", work + "/rendered.aep"));
    const size_t before = told(stopped);
    ASSERT_TRUE(arm("open"));
    addAnswers("host | Ambrel Pro ~ needs to save your current project before | press=OK\n"
               "host | Ambrel Pro Send to AE | press=OK\n"
               "Quevane | Ambrel Pro could not update your original AE project | press=Ok\n"
               "Quevane | Quevane Queue | press=Show History\n"
               "Quevane | Quevane Queue | select=0;press=Send to AE\n");
    ASSERT_NO_FATAL_FAILURE(waitHeld("open"));
    act();
    ASSERT_NO_FATAL_FAILURE(release());
    // Told in the host and in Quevane.
    ASSERT_TRUE(waitUntil([&] { return told(stopped) >= before + 2; }, 120)) << testhome::readFile(record)
                                                                            << fgLogTail();
  };


  struct Row {
    const char* what;
    std::function<void()> arrange;  // brings the note to the row's state (nothing when it is there)
    int theOtherOne;                // the folder of the project the path is led to
    std::function<std::string()> act;  // the row's command; what the user was told
    std::string toldPart;              // a part of it
    bool userFileWritten;              // the user's own save writes the user's file
    std::function<void()> putBack;
  };
  const std::string openAgain = "Please open your project again (Open or Revert) and try again.";
  // "Send to AE" whose save is held while the project's folder is
  // exchanged with exchangedWith (leading to the user's earlier version);
  // the folders are exchanged back after the row.
  auto sendToAERow = [&](const char* what, const std::string& exchangedWith) {
    return Row{what, [] {}, earlierFolder,
               [&, exchangedWith] {
                 const size_t opened = hostOpens();
                 EXPECT_NO_FATAL_FAILURE(sendToAEWhileTheSaveIsHeld([&] { exchangeNames(proj, exchangedWith); }));
                 // The host keeps the user's project: nothing was opened.
                 EXPECT_EQ(opened, hostOpens());
                 return lastTold(stopped);
               },
               "Nothing else was opened or written, and After Effects keeps your project open as it is. Please "
               "check the project's folder: once its path leads to your project's folder again, save the project "
               "and try again.",
               true,
               [&, exchangedWith] {
                 exchangeNames(proj, exchangedWith);
                 ASSERT_NO_FATAL_FAILURE(openQueued(path, queued));
               }};
  };
  const std::vector<Row> rows = {
      {"a cancelled Open after an untied reopen, the folder exchanged while the panel is up",
       [&] {
         ASSERT_NO_FATAL_FAILURE(untiedReopen());
         exchangeNames(proj, theirs);  // the path leads to the user's file again
       },
       otherFolder,
       [&] {
         EXPECT_NO_FATAL_FAILURE(cancelledWhileExchanged(3, "open-panel"));
         return fastRenderRefused();
       },
       openAgain, false, [&] { exchangeNames(proj, theirs); }},
      {"a cancelled Save As after an untied reopen, the folder exchanged while the panel is up", [] {}, otherFolder,
       [&] {
         EXPECT_NO_FATAL_FAILURE(cancelledWhileExchanged(6, "save-panel"));
         return fastRenderRefused();
       },
       openAgain, false, [] {}},
      {"the Quevane job after an untied reopen", [] {}, otherFolder,
       [&] {
         addAnswers("host | Ambrel Pro ~ will not perform the Quevane job | press=OK\n");
         const size_t before = told("will not perform the Quevane job of your project");
         const size_t copied = logCount("Copying: ");
         EXPECT_NO_FATAL_FAILURE(run("menu Ambrel Pro - Quevane", 60));
         EXPECT_TRUE(waitUntil([&] { return told("will not perform the Quevane job of your project") > before; }, 60));
         EXPECT_EQ(copied, logCount("Copying: ")) << fgLogTail();
         return lastTold("will not perform the Quevane job of your project");
       },
       openAgain, false, [] {}},
      {"Commit To Disk after an untied reopen", [] {}, otherFolder,
       [&] {
         addAnswers("host | Ambrel Pro ~ will not perform Commit To Disk | press=OK\n");
         const size_t before = told("will not perform Commit To Disk of your project");
         EXPECT_NO_FATAL_FAILURE(run("select Main 0", 30));
         EXPECT_NO_FATAL_FAILURE(run("menu " + kCommit, 60));
         EXPECT_TRUE(waitUntil([&] { return told("will not perform Commit To Disk of your project") > before; }, 60));
         return lastTold("will not perform Commit To Disk of your project");
       },
       openAgain, false,
       [&] {
         exchangeNames(proj, theirs);  // the user's folder at the path again
         ASSERT_NO_FATAL_FAILURE(openQueued(path, queued));
       }},
      sendToAERow("Send to AE's save, another user's link to the user's earlier version put in for the project's "
                  "folder",
                  toEarlier),
      sendToAERow("Send to AE's save, two folders of the user's exchanged", earlier),
      {"the user's Save into a folder exchanged while the host saves, then Save As", [] {}, earlierFolder,
       [&] {
         EXPECT_TRUE(arm("open"));
         host->send("command 5\n");
         EXPECT_NO_FATAL_FAILURE(waitHeld("open"));
         EXPECT_NO_FATAL_FAILURE(exchangeNames(proj, earlier));
         EXPECT_NO_FATAL_FAILURE(release());
         EXPECT_TRUE(host->waitForOutput("command 5 => ok", 120)) << host->output();
         const std::string refusal = fastRenderRefused();
         // Save As ties the project again, wherever it saves it.
         const std::string again = shared + "/again";
         EXPECT_EQ(0, mkdir(again.c_str(), 0755));
         const size_t tied = logCount("The open project is tied to its file: " + again + "/Project.aep");
         EXPECT_NO_FATAL_FAILURE(run("save " + again + "/Project.aep", 30));
         EXPECT_TRUE(waitForLog("The open project is tied to its file: " + again + "/Project.aep", 60, tied + 1))
             << fgLogTail();
         return refusal;
       },
       "a save is tied only there. Please save the project with \"Save As...\", which ties it to the file it saves, "
       "and try again.",
       true, [&] { exchangeNames(proj, earlier); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(row.arrange());
    const Kept theOther = keep(row.theOtherOne);
    const Kept users = keep(userFolder);
    const std::vector<std::string> outputsOfOther = listFolder(work + "/out/other");
    const std::vector<std::string> outputsOfA = listFolder(work + "/out/a");
    const std::string lastTie = "The open project is tied to its file: " + path;
    const size_t tiesBefore = logCount(lastTie);
    const std::string said = row.act();
    std::cout << "[ row ] " << row.what << "\n[ told] " << said << "\n";
    EXPECT_NE(std::string::npos, said.find(row.toldPart)) << said;
    // Nothing tied the note to the path's file.
    EXPECT_EQ(tiesBefore, logCount(lastTie)) << fgLogTail();
    stillAsKept(theOther, true);
    EXPECT_EQ(outputsOfOther, listFolder(work + "/out/other"));
    EXPECT_EQ(outputsOfA, listFolder(work + "/out/a"));
    stillAsKept(users, !row.userFileWritten);
    ASSERT_NO_FATAL_FAILURE(row.putBack());
  }
  EXPECT_TRUE(testhome::readFile(whereIs(otherFolder) + "/Project.aep") == theOther);
  EXPECT_TRUE(testhome::readFile(whereIs(earlierFolder) + "/Project.aep") == theEarlier);
  for (int fd : {userFolder, otherFolder, earlierFolder}) close(fd);
  // The two cancelled panels are the script's failures.
  EXPECT_EQ(2, host->finish("quit\n")) << host->output();
}


// A command the host did not carry out ties nothing, and "Send to AE"
// writes only where its advice leads: into the user's project. The user's
// folder (proj) and an owner-only folder holding the user's earlier
// version with the same render queue (earlier) sit in a folder everyone
// may write to; another project, with a footage file, sits in an
// owner-only folder of its own. Every folder exchange is made while the
// host's file panel waits for its answer, or while the host's save is held.
TEST_F(NoteWaits, ACommandThatOpenedOrSavedNothingTiesNothing) {
  const std::string shared = work + "/shared", proj = shared + "/proj", earlier = shared + "/earlier";
  const std::string theirs = shared + "/theirs", path = proj + "/Project.aep";
  ASSERT_NO_FATAL_FAILURE(makeHold());
  for (const char* f : {"/out", "/out/a", "/out/other"}) ASSERT_EQ(0, mkdir((work + f).c_str(), 0700));
  ASSERT_NO_FATAL_FAILURE(makeFolders(shared, proj, earlier));
  ASSERT_EQ(0, mkdir(theirs.c_str(), 0700));
  // The other project's footage, in a folder nobody exchanges.
  ASSERT_EQ(0, mkdir((work + "/media").c_str(), 0700));
  const std::string footage = work + "/media/still.png";
  ASSERT_TRUE(testhome::writeFile(footage, "a still"));
  ASSERT_TRUE(testhome::writeFile(work + "/project.json", projectJson("a")));
  std::string other = projectJson("other");
  other.replace(other.find("], \"renderQueue\""), 0,
                R"(, {"type": "footage", "name": "Still", "file": ")" + footage + R"(", "width": 16, "height": 16})");
  ASSERT_TRUE(testhome::writeFile(work + "/other.json", other));
  ASSERT_TRUE(testhome::writeFile(work + "/rendered.json", renderedDone(projectJson("a"))));
  std::vector<std::string> environment = holdEnvironment(proj);
  environment.push_back("AMBREL_UI_TIMEOUT=240");
  host.reset(new HostProcess({"--log", hostLog()}, environment));
  saveOtherAndRendered(theirs);
  run("new " + work + "/project.json", 30);
  run("work-area Main 0 5", 30);
  run("save " + earlier + "/Project.aep", 30);
  ASSERT_NO_FATAL_FAILURE(saveTiedWithQuevaneReady(path, kFastRender));
  TarkuPISSConfig::initializePISSConfig();
  const std::string queued = testhome::readFile(path);
  const int userFolder = open(proj.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int earlierFolder = open(earlier.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int theirFolder = open(theirs.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // The rows are queued from the user's project in its folder.
  const std::string rowTie = rowTieOf(path);
  ASSERT_FALSE(rowTie.empty());
  ASSERT_GE(userFolder, 0);
  ASSERT_GE(earlierFolder, 0);
  ASSERT_GE(theirFolder, 0);
  const std::string theEarlier = testhome::readFile(earlier + "/Project.aep");
  const std::string theOther = testhome::readFile(theirs + "/Project.aep");

  auto told = [&](const std::string& text) { return recordCount(text); };
  auto lastTold = [&](const std::string& part) { return lastLineWith(testhome::readFile(record), part); };
  // A file panel the user cancels; act runs while it waits for its answer.
  auto cancelled = [&](int command, const std::string& panel, const std::function<void()>& act) {
    const std::string failed = "command " + std::to_string(command) + " => error";
    const size_t before = countOf(host->output(), failed);
    const size_t nothing = logCount("The host's file command opened and saved nothing");
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (answers + ".used").c_str(), IN_OPEN), 0);
    host->send("command " + std::to_string(command) + "\n");
    struct pollfd p = {watch, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 120000)) << "the panel did not ask for its answer";
    close(watch);
    act();
    addAnswers("host | " + panel + " | cancel\n");
    ASSERT_TRUE(waitUntil([&] { return countOf(host->output(), failed) > before; }, 120)) << host->output();
    ASSERT_TRUE(waitForLog("The host's file command opened and saved nothing", 60, nothing + 1)) << fgLogTail();
  };
  size_t fastRefusals = 0;
  auto fastRenderRefused = [&] {
    addAnswers("host | Ambrel Pro Fast Render | press=OK\n");
    const size_t ended = logCount("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
    EXPECT_NO_FATAL_FAILURE(run("menu " + kFastRender, 30));
    EXPECT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 120, ended + 1)) << fgLogTail();
    const std::string refusal = "(nothing was copied or written): " + path;
    ++fastRefusals;
    EXPECT_TRUE(waitUntil([&] { return told(refusal) >= fastRefusals; }, 60)) << testhome::readFile(record);
    return lastTold(refusal);
  };
  // "Send to AE" of a new history row for the user's project; hold: its
  // save is held at the open of the project's folder while act runs.
  // Returns what Quevane told.
  const std::string synchronized = "Your project information has been synchronized with After Effects";
  const std::string couldNot = "Ambrel Pro could not update your original AE project";
  auto sendToAE = [&](bool hold, const std::function<void()>& act) {
    EXPECT_NO_FATAL_FAILURE(addHistoryItem(path, work + "/out/a/f_[#####].tif", work + "/rendered.aep", rowTie));
    const size_t before = told(synchronized) + told(couldNot);
    if (hold) {
      EXPECT_TRUE(arm("open"));
    }
    addAnswers("host | Ambrel Pro ~ needs to save your current project before | press=OK\n"
               "host | Ambrel Pro Send to AE | press=OK\n"
               "Quevane | " + couldNot + " | press=Ok\n"
               "Quevane | " + synchronized + " | press=Ok\n"
               "Quevane | Quevane Queue | press=Show History\n"
               "Quevane | Quevane Queue | select=0;press=Send to AE\n");
    if (hold) {
      EXPECT_NO_FATAL_FAILURE(waitHeld("open"));
      act();
      EXPECT_NO_FATAL_FAILURE(release());
    }
    EXPECT_TRUE(waitUntil([&] { return told(synchronized) + told(couldNot) > before; }, 120))
        << testhome::readFile(record) << fgLogTail();
    // The last of the two alerts, to the end of its line.
    const std::string said = testhome::readFile(record);
    const size_t a = said.rfind(synchronized), b = said.rfind(couldNot);
    const size_t at = a == std::string::npos ? b : b == std::string::npos ? a : std::max(a, b);
    return at == std::string::npos ? std::string() : said.substr(at, said.find('\n', at) - at);
  };
  const std::string tiedAtPath = "The open project is tied to its file: " + path;

  struct Row {
    const char* what;
    std::function<void()> arrange;
    int theOtherOne;                   // the folder the path is led into
    std::function<std::string()> act;  // what the user was told
    std::vector<std::string> toldParts;
    bool userFileWritten;
    bool tiesAtPath;  // the user's own command ties the project at its path again
    std::function<void()> putBack;
  };
  const std::vector<Row> rows = {
      {"a cancelled Open with no reopen involved, the user's folder and the earlier version's owner-only folder "
       "exchanged while the panel is up",
       [] {}, earlierFolder,
       [&] {
         EXPECT_NO_FATAL_FAILURE(cancelled(3, "open-panel", [&] { exchangeNames(proj, earlier); }));
         return fastRenderRefused();
       },
       {"no longer leads to the file that held the project when it was opened or last saved"}, false, false,
       [&] { exchangeNames(proj, earlier); }},
      {"a cancelled Open after an untied reopen, a footage file of the open project written while the panel is up",
       [&] {
         // The Fast Render's reopen made through the other project's folder
         // put in for the project's folder as the host opens it.
         ASSERT_NO_FATAL_FAILURE(untiedReopenThrough(proj, theirs));
       },
       theirFolder,
       [&] {
         EXPECT_NO_FATAL_FAILURE(
             cancelled(3, "open-panel", [&] { EXPECT_TRUE(testhome::writeFile(footage, "the same still, anew")); }));
         const std::string refusal = fastRenderRefused();
         // File > New: nothing waits any more, and "Send to AE" never names
         // an empty path.
         const size_t forgot = logCount("the note no longer waits");
         EXPECT_NO_FATAL_FAILURE(run("command 2", 30));
         EXPECT_TRUE(waitForLog("the note no longer waits", 60, forgot + 1)) << fgLogTail();
         const std::string sent = sendToAE(false, [] {});
         std::cout << "[ told] after File > New: " << sent << "\n";
         EXPECT_EQ(std::string::npos, sent.find("\"\"")) << sent;
         EXPECT_NE(std::string::npos, sent.find("leads into another folder now")) << sent;
         return refusal;
       },
       {"The project now open may be another one under its name", "Please open your project again (Open or Revert)"},
       false, false,
       [&] {
         exchangeNames(proj, theirs);
         ASSERT_NO_FATAL_FAILURE(openQueued(path, queued));
       }},
      {"Send to AE stopped by the earlier version's folder put in for the project's folder during its save, then "
       "its advice followed: the folder checked and put back, and Send to AE again",
       [] {}, earlierFolder,
       [&] {
         const std::string stopped = sendToAE(true, [&] { exchangeNames(proj, earlier); });
         std::cout << "[ told] at the stop: " << lastTold("\"Send to AE\" stopped after") << "\n";
         EXPECT_NE(std::string::npos, lastTold("\"Send to AE\" stopped after").find("Please check the project's folder"));
         EXPECT_NE(std::string::npos, stopped.find(couldNot)) << stopped;
         // The user puts the folder back and saves the project.
         exchangeNames(proj, earlier);
         const size_t tied = logCount(tiedAtPath);
         EXPECT_NO_FATAL_FAILURE(run("command 5", 30));
         EXPECT_TRUE(waitForLog(tiedAtPath, 60, tied + 1)) << fgLogTail();
         return sendToAE(false, [] {});
       },
       {synchronized}, true, true, [] {}},
      {"Send to AE stopped the same way, then the project saved with Save As elsewhere and Send to AE again", [] {},
       earlierFolder,
       [&] {
         sendToAE(true, [&] { exchangeNames(proj, earlier); });
         const std::string again = shared + "/again";
         EXPECT_EQ(0, mkdir(again.c_str(), 0755));
         EXPECT_NO_FATAL_FAILURE(run("save " + again + "/Project.aep", 30));
         const std::string sent = sendToAE(false, [] {});
         EXPECT_EQ(std::string::npos, sent.find(synchronized)) << sent;
         return sent;
       },
       {"leads into another folder now than the one your project was queued from",
        "Please check that the project's path leads to your project's folder and send the item again."},
       false, false,
       [&] {
         exchangeNames(proj, earlier);
         ASSERT_NO_FATAL_FAILURE(openQueued(path, queued));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(row.arrange());
    const Kept theOtherOne = keep(row.theOtherOne);
    const Kept users = keep(userFolder);
    const std::vector<std::string> outputsOfOther = listFolder(work + "/out/other");
    const std::vector<std::string> outputsOfA = listFolder(work + "/out/a");
    const size_t tiesBefore = logCount(tiedAtPath);
    const std::string said = row.act();
    std::cout << "[ row ] " << row.what << "\n[ told] " << said << "\n";
    for (const std::string& part : row.toldParts) EXPECT_NE(std::string::npos, said.find(part)) << said;
    if (!row.tiesAtPath) {
      EXPECT_EQ(tiesBefore, logCount(tiedAtPath)) << fgLogTail();
    }
    stillAsKept(theOtherOne, true);
    EXPECT_EQ(outputsOfOther, listFolder(work + "/out/other"));
    EXPECT_EQ(outputsOfA, listFolder(work + "/out/a"));
    stillAsKept(users, !row.userFileWritten);
    ASSERT_NO_FATAL_FAILURE(row.putBack());
  }
  EXPECT_TRUE(testhome::readFile(whereIs(earlierFolder) + "/Project.aep") == theEarlier);
  EXPECT_TRUE(testhome::readFile(whereIs(theirFolder) + "/Project.aep") == theOther);
  for (int fd : {userFolder, earlierFolder, theirFolder}) close(fd);
  EXPECT_EQ(2, host->finish("quit\n")) << host->output();
}

}  // namespace
