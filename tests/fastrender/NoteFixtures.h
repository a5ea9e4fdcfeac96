// What the in-host tests of the open project's note share: a host session
// with the hold library (it holds the host at a moment a test arms and
// lets it go on when told), the user's project opened again at its path,
// another user's links exchanged in for a folder, and the item of
// Quevane's history that "Send to AE" writes back into the project.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "PlatformUtilities.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneRecords.h"
#include "TestFiles.h"
#include "VexoSafeFiles.h"

namespace notefixtures {

// Exchanges two entries in one step.
inline void exchangeNames(const std::string& a, const std::string& b) {
  ASSERT_EQ(0, renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE)) << strerror(errno);
}

// Another user's link at link leading to target.
inline void linkOfAnotherUser(const std::string& target, const std::string& link, uid_t user) {
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  ASSERT_EQ(0, lchown(link.c_str(), user, user));
}

// Where a folder opened with O_PATH is now, wherever an exchange put it
// (empty when that cannot be read).
inline std::string whereIs(int folder) {
  char at[4096] = {0};
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(folder)).c_str(), at, sizeof at - 1);
  return n > 0 ? std::string(at, size_t(n)) : std::string();
}

// How many times part stands in text.
inline size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The last line of text holding part (empty when none does).
inline std::string lastLineWith(const std::string& text, const std::string& part) {
  std::istringstream lines(text);
  std::string last;
  for (std::string line; std::getline(lines, line);)
    if (line.find(part) != std::string::npos) last = line;
  return last;
}

// A project description whose render-queue item is done, as Quevane
// leaves the copy it rendered.
inline std::string renderedDone(std::string json) {
  json.replace(json.find("\"logType\""), 0,
               R"("status": "done", "renderStartTime": 3782844800, "renderDuration": 65, )");
  return json;
}

// The item of Quevane's history to go back into the user's project at
// project: done, its comp "Main" rendered by the copy renderedCopy into
// the TIFF sequence output.
// What the plug-in keeps with a row queued from the project at path: its
// folder's and file's identity, as text (empty when path leads to no file).
inline std::string rowTieOf(const std::string& path) {
  VexoSafeFiles::TrustedFile file;
  if (file.trust(path) != VexoSafeFiles::kReplaceOk) return std::string();
  return file.tie().text();
}

// tie: what ties the row to the project, as the plug-in keeps it (none:
// a row queued before ties were kept).
inline void addHistoryItem(const std::string& project, const std::string& output, const std::string& renderedCopy,
                           const std::string& tie = std::string()) {
  auto* item = new TarkuPISSRenderQueueItem();
  char hfs[4096] = {0}, outputHfs[4096] = {0};
  ASSERT_TRUE(PlatformUtilities::PosixToCFM(project.c_str(), hfs, sizeof hfs));
  ASSERT_TRUE(PlatformUtilities::PosixToCFM(output.c_str(), outputHfs, sizeof outputHfs));
  item->Add("KeyValuePair", "ProjectName", "Project.aep");
  item->Add("KeyValuePair", "Comp", "Main");
  item->Add("KeyValuePair", "OriginalProjectPath", hfs);
  item->Add("KeyValuePair", "TarkuProjectPath", renderedCopy.c_str());
  if (!tie.empty()) item->Add("KeyValuePair", "ProjectTie", tie.c_str());
  item->Add("DynamicKVP", "Status", "Done");
  item->Add("DynamicKVP", "AERQItem", 0);
  item->Add("DynamicKVP", "QVQTimeStarted", 1700000000);
  item->Add("DynamicKVP", "QVQTimeDuration", 65);
  auto* om = new TarkuPISSRenderQueueItemOutputModule();
  om->Add("OutputSettings", "OutputModuleName", "TIFF Sequence");
  om->Add("OutputSettings", "OutputToPath", outputHfs);
  item->AddNewOutputModule(om);
  TarkuQVQAssignItemUID(item);
  TarkuPISSRenderQueueHistory history;
  ASSERT_TRUE(history.StartTransaction());
  history.AddNewRenderQueueItem(item);
  ASSERT_EQ(1, history.Commit());
}

// A composition with a noise solid and one sequence item writing into
// <work>/out/<folder>.
inline std::string projectJson(const std::string& folder) {
  return R"({"items": [)" + pluginhost::grainAndMainItems(48, 27, 3, 1) +
         R"(], "renderQueue": [{"comp": "Main", "logType": "perFrame", "outputModules": [{"template": "TIFF Sequence", "path": "out/)" +
         folder + R"(/f_[#####].tif"}]}]})";
}

// Appends to the history the row of the project at project, done, its comp
// "Main" rendered by renderedCopy into output, tied by tie (none: a row
// queued before ties were kept). Quevane lists the history's rows in the
// order of the file: the row's place there is the one to select. Its
// identifier.
inline std::string addRow(const std::string& project, const std::string& output, const std::string& renderedCopy,
                          const std::string& tie) {
  addHistoryItem(project, output, renderedCopy, tie);
  TarkuPISSRenderQueueHistory history;
  if (!history.StartTransaction()) return std::string();
  history.CloseFileIfOpen();
  TarkuPISSRenderQueueItem* last = nullptr;
  history.PrepareRenderQueueList();
  while (TarkuPISSRenderQueueItem* item = history.GetNextRenderQueueItemInList()) last = item;
  return last ? TarkuQVQItemUID(last) : std::string();
}

// The folder part of the tie the row uid keeps ("?" when there is no row).
inline std::string rowFolderTie(const std::string& uid) {
  TarkuPISSRenderQueueHistory history;
  if (!history.StartTransaction()) return "?";
  history.CloseFileIfOpen();
  int id = -1;
  TarkuPISSRenderQueueItem* item = TarkuQVQFindItem(&history, {uid, -1}, &id);
  if (!item) return "?";
  const std::string tie = TarkuQVQGetString(item, "KeyValuePair", "ProjectTie");
  return tie.substr(0, tie.find(" file="));
}

class NoteSession : public pluginhost::HostSession {
 protected:
  std::string hostLog() const { return work + "/host.log"; }

  // The hold library's folder, with the pipe that lets a held host go on.
  void makeHold() {
    hold = work + "/hold";
    ASSERT_EQ(0, mkdir(hold.c_str(), 0700));
    ASSERT_EQ(0, mkfifo((hold + "/release").c_str(), 0600));
  }
  // The host's environment for the hold library: the open of folder and
  // the plug-in's file about to take the name Project.aep can be held.
  std::vector<std::string> holdEnvironment(const std::string& folder) const {
    return {std::string("LD_PRELOAD=") + AMBREL_HOLD_RENAME_LIBRARY, "AMBREL_TEST_HOLD_FOLDER=" + hold,
            "AMBREL_TEST_HOLD_OPEN=" + folder, "AMBREL_TEST_HOLD_RENAMEAT2_TO=Project.aep"};
  }
  // Arms a moment ("renameat2", "open"); false when it could not.
  bool arm(const std::string& moment) {
    unlink((hold + "/held").c_str());
    return testhome::writeFile(hold + "/arm-" + moment, std::to_string(++armed));
  }
  // Lets the held host go on.
  void release() {
    const int fd = open((hold + "/release").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(1, write(fd, "x", 1));
    close(fd);
  }
  // Waits until the host is held at the armed moment.
  void waitHeld(const std::string& moment) {
    ASSERT_TRUE(waitUntil([&] { return testhome::entryExists(hold + "/held"); }, 180))
        << "not held at the " << moment << "\n" << fgLogTail();
  }

  // The folder everyone may write to (shared), the user's project folder
  // in it (proj) and an owner-only folder of the user's (other).
  void makeFolders(const std::string& shared, const std::string& proj, const std::string& other) {
    ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
    ASSERT_EQ(0, chmod(shared.c_str(), 0777));
    ASSERT_EQ(0, mkdir(proj.c_str(), 0755));
    ASSERT_EQ(0, mkdir(other.c_str(), 0700));
  }
  // The host saves the other project (<work>/other.json) into other and
  // Quevane's rendered copy (<work>/rendered.json) as <work>/rendered.aep.
  void saveOtherAndRendered(const std::string& other) {
    run("new " + work + "/other.json", 30);
    run("save " + other + "/Project.aep", 30);
    run("new " + work + "/rendered.json", 30);
    run("save " + work + "/rendered.aep", 30);
  }
  // The host saves the user's project (<work>/project.json) at path; the
  // note is tied to it and Quevane is ready.
  void saveTiedWithQuevaneReady(const std::string& path, const std::string& fastRenderEntry) {
    run("new " + work + "/project.json", 30);
    run("save " + path, 30);
    run("wait-menu " + fastRenderEntry + " enabled 90", 100);
    ASSERT_TRUE(waitForLog("The open project is tied to its file: " + path, 60)) << fgLogTail();
    ASSERT_TRUE(waitForLog("Received event {5}", 60)) << fgLogTail();  // Quevane is ready
  }
  // The user's project with the bytes queued (its item queued), opened at
  // path and tied.
  void openQueued(const std::string& path, const std::string& queued) {
    ASSERT_TRUE(testhome::writeFile(path + ".queued", queued));
    ASSERT_EQ(0, rename((path + ".queued").c_str(), path.c_str()));
    const size_t tied = logCount("The open project is tied to its file: " + path);
    run("open " + path, 30);
    ASSERT_TRUE(waitForLog("The open project is tied to its file: " + path, 60, tied + 1)) << fgLogTail();
  }

  std::string hold;
  int armed = 0;
};

}  // namespace notefixtures
