// What a host killed (kill -9) while it writes beside the user's files
// leaves there, and the next start's sweep: the private folder of a new
// file (the settings file, a backup, a Quevane copy-back), the Fast
// Render's new project file, and the folder of a project copy beside the
// project, with a whole copy in it or a copy being written. Each is noted
// before it is made; the sweep removes them once their process is gone,
// and nothing of a process that still runs.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PlatformUtilities.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "VexoSafeFiles.h"
#include "VexoTemporaryFiles.h"
#include "Vexo_ProjectCopyBeside.h"
#include "Vexo_Logging.h"
#include "Vexo_RTFMLeftovers.h"

namespace {

std::string leftBeside(const std::string& dir) {
  std::string left;
  for (const std::string& f : testhome::listFolder(dir))
    if (f.find(".ambrel-") != std::string::npos) left += f + " ";
  return left;
}

std::string records(const std::string& tmp) {
  std::string left;
  for (const std::string& f : testhome::listFolder(tmp))
    if (f.compare(0, 7, "ambrel-") == 0) left += f + " ";
  return left;
}

// Runs step in a child process that notes its files beside the user's in
// tmp, as a plug-in does from its start; the child says when step is done
// and waits to be killed. Its process id; -1 when step failed.
pid_t runUntilKilled(const std::string& tmp, const std::function<bool()>& step) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    Vexo_RTFMLeftovers::noteFilesBesideUsersFiles(tmp);  // "" : where a plug-in notes them
    if (!step()) _exit(1);
    const char done = 'x';
    if (write(ready[1], &done, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char got = 0;
  ssize_t n;
  do {
    n = read(ready[0], &got, 1);
  } while (n < 0 && errno == EINTR);
  close(ready[0]);
  if (n != 1) {
    waitpid(child, nullptr, 0);
    return -1;
  }
  return child;
}

TEST(RTFMLeftovers, WhatAKillLeavesBesideTheUsersFilesIsSweptAtTheNextStart) {
  struct Case {
    const char* what;
    // Run in the child: dir holds the project "Film.aep", tmp is the
    // private temporary folder.
    std::function<bool(const std::string& dir, const std::string& tmp)> step;
  } cases[] = {
      {"a new settings file or backup, written, not yet renamed",
       [](const std::string& dir, const std::string&) {
         const int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
         std::unique_ptr<VexoSafeFiles::NewFile> file = VexoSafeFiles::NewFile::make(folder, "Film.aep", 0600);
         if (!file || !VexoSafeFiles::writeAll(file->fd(), "RIFX half", 9)) return false;
         file.release();  // the kill comes before it is put in place
         return true;
       }},
      {"the Fast Render's new project file, written, not yet renamed",
       [](const std::string& dir, const std::string& tmp) {
         auto* leftovers = new Vexo_RTFMLeftovers(tmp);
         const std::string project = dir + "/Film.aep";
         if (!leftovers->begin(project) ||
             !testhome::writeFile(leftovers->finalOutputPath(), "RIFX rewritten"))
           return false;
         std::unique_ptr<Vexo_RTFMStagingFile> staging = leftovers->makeStagingFile(project);
         if (!staging || !staging->fill(leftovers->finalOutputPath().c_str())) return false;
         staging.release();
         return true;
       }},
      {"a project copy beside the project, whole",
       [](const std::string& dir, const std::string&) {
         char hfs[1024] = {0};
         std::string copy;
         auto* beside = new Vexo_ProjectCopyBeside();
         return PlatformUtilities::PosixToCFM((dir + "/Film.aep").c_str(), hfs, sizeof hfs) &&
                beside->make(hfs, &copy) &&
                VexoSafeFiles::copyFile((dir + "/Film.aep").c_str(), beside->copyPosix().c_str(), 0600);
       }},
      {"a project copy beside the project, being written",
       [](const std::string& dir, const std::string&) {
         char hfs[1024] = {0};
         std::string copy, name;
         auto* beside = new Vexo_ProjectCopyBeside();
         if (!PlatformUtilities::PosixToCFM((dir + "/Film.aep").c_str(), hfs, sizeof hfs) ||
             !beside->make(hfs, &copy))
           return false;
         const int folder = VexoSafeFiles::openFolderOf(beside->copyPosix(), &name);
         std::unique_ptr<VexoSafeFiles::NewFile> file = VexoSafeFiles::NewFile::make(folder, name, 0600);
         if (!file || !VexoSafeFiles::writeAll(file->fd(), "RIFX", 4)) return false;
         file.release();
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testhome::makeTempDir("beside");
    const std::string tmp = dir + "/tmp";
    ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
    ASSERT_TRUE(testhome::writeFile(dir + "/Film.aep", "RIFX the user's project"));

    const pid_t child = runUntilKilled(tmp, [&] { return c.step(dir, tmp); });
    ASSERT_GT(child, 0);
    const std::string made = leftBeside(dir);
    EXPECT_NE("", made) << "nothing was made beside the project";
    EXPECT_NE(std::string::npos, made.find("-" + std::to_string(long(child)) + "-")) << made;
    // The process still runs: nothing of it is removed.
    EXPECT_EQ(0, Vexo_RTFMLeftovers::removeLeftoversOfGoneHosts(tmp));
    EXPECT_EQ(made, leftBeside(dir));

    ASSERT_EQ(0, kill(child, SIGKILL));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_NE("", records(tmp)) << "nothing was noted";

    EXPECT_GT(Vexo_RTFMLeftovers::removeLeftoversOfGoneHosts(tmp), 0);
    EXPECT_EQ("", leftBeside(dir));
    EXPECT_EQ("", records(tmp));
    EXPECT_EQ((std::vector<std::string>{"Film.aep", "tmp"}), testhome::listFolder(dir));
    EXPECT_EQ("RIFX the user's project", testhome::readFile(dir + "/Film.aep"));
  }
}

// Sets an environment variable for the scope.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    const char* was = getenv(name);
    had_ = was != nullptr;
    if (had_) old_ = was;
    setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// Without a usable private temporary folder (the case in which project
// copies lie beside the project), the note goes into the plug-in's folder
// of logs, and the sweep at the next start finds it there.
TEST(RTFMLeftovers, WithoutATemporaryFolderTheCopyBesideTheProjectIsStillSwept) {
  const std::string base = testhome::makeTempDir("notemp");
  const std::string dir = base + "/work";
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(dir + "/Film.aep", "RIFX the user's project"));
  ASSERT_EQ(0, mkdir((base + "/shared").c_str(), 0777));
  ASSERT_EQ(0, chmod((base + "/shared").c_str(), 0777));
  ASSERT_EQ(0, mkdir((base + "/elsewhere").c_str(), 0700));
  ASSERT_EQ(0, symlink((base + "/elsewhere").c_str(),
                       (base + "/shared/ambrel-" + std::to_string(getuid())).c_str()));
  EnvGuard tmp("TMPDIR", base + "/shared");
  EnvGuard config("XDG_CONFIG_HOME", base + "/config");
  ASSERT_EQ("", VexoTemporaryFiles::folder());
  const std::string logs = Vexo_RTFMLeftovers::fallbackRecordFolder();
  ASSERT_EQ(base + "/config/Halcyra/Ambrel/", logs);

  const pid_t child = runUntilKilled("", [&] {
    char hfs[1024] = {0};
    std::string copy;
    auto* beside = new Vexo_ProjectCopyBeside();
    return PlatformUtilities::PosixToCFM((dir + "/Film.aep").c_str(), hfs, sizeof hfs) && beside->make(hfs, &copy) &&
           VexoSafeFiles::copyFile((dir + "/Film.aep").c_str(), beside->copyPosix().c_str(), 0600);
  });
  ASSERT_GT(child, 0);
  ASSERT_EQ(0, kill(child, SIGKILL));
  ASSERT_EQ(child, waitpid(child, nullptr, 0));
  EXPECT_NE("", leftBeside(dir));
  EXPECT_NE("", records(logs)) << "nothing was noted";

  EXPECT_GT(Vexo_RTFMLeftovers::removeLeftoversOfGoneHosts(""), 0);
  EXPECT_EQ("", leftBeside(dir));
  EXPECT_EQ("", records(logs));
  EXPECT_EQ("RIFX the user's project", testhome::readFile(dir + "/Film.aep"));
  EXPECT_TRUE(testhome::listFolder(base + "/elsewhere").empty());
}

// The sweep removes only this user's entries whose names carry the gone
// process's id, in the places its record names: a planted link, another
// process's folder and the user's own files beside them stay.
TEST(RTFMLeftovers, TheSweepRemovesOnlyTheGoneProcesssOwnEntries) {
  const std::string dir = testhome::makeTempDir("sweep");
  const std::string tmp = dir + "/tmp";
  const std::string outside = dir + "/outside";
  ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
  ASSERT_EQ(0, mkdir(outside.c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(outside + "/keep.aep", "kept"));
  ASSERT_TRUE(testhome::writeFile(dir + "/Film.aep", "RIFX"));
  const pid_t child = runUntilKilled(tmp, [&] {
    const int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    std::unique_ptr<VexoSafeFiles::NewFile> file = VexoSafeFiles::NewFile::make(folder, "Film.aep", 0600);
    if (!file) return false;
    file.release();
    return true;
  });
  ASSERT_GT(child, 0);
  ASSERT_EQ(0, kill(child, SIGKILL));
  ASSERT_EQ(child, waitpid(child, nullptr, 0));
  // Beside the gone process's folder: a link with its prefix, a folder of
  // another process, a name that only starts the same.
  const std::string prefix = VexoSafeFiles::stagingPrefixOf(long(child));
  const std::string link = prefix + "LINKED";
  const std::string other = VexoSafeFiles::stagingPrefixOf(long(getpid())) + "OTHERS";
  const std::string longer = prefix + "LONGER1";
  ASSERT_EQ(0, symlink(outside.c_str(), (dir + "/" + link).c_str()));
  ASSERT_EQ(0, mkdir((dir + "/" + other).c_str(), 0700));
  ASSERT_EQ(0, mkdir((dir + "/" + longer).c_str(), 0700));
  // A record whose folder holds a zero byte: what stands before it (the
  // folder above) is never taken for the folder.
  const std::string cut = "N " + dir + std::string(1, '\0') + "/sub/" + prefix + "\n";
  const std::string record = Vexo_RTFMLeftovers::besideRecordPath(tmp, child);
  ASSERT_TRUE(testhome::writeFile(record, cut + testhome::readFile(record)));
  EXPECT_EQ(1, Vexo_RTFMLeftovers::removeLeftoversOfGoneHosts(tmp));
  std::vector<std::string> expected{link, longer, other, "Film.aep", "outside", "tmp"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, testhome::listFolder(dir));
  EXPECT_EQ((std::vector<std::string>{"keep.aep"}), testhome::listFolder(outside));
  EXPECT_EQ("", records(tmp));
}


// The log of this process in a fresh file, for the scope.
class LogGuard {
 public:
  LogGuard() : path_(testhome::makeTempDir("log") + "/sweep.log") {
    setLoggingEnabled(true);
    initializeVexoLogging(path_.c_str());
  }
  ~LogGuard() { cleanupVexoLogging(); }
  std::string text() const { return testhome::readFile(path_); }

 private:
  std::string path_;
};

// A folder of the user's: "footage" with two files.
void makeFootage(const std::string& path) {
  ASSERT_EQ(0, mkdir(path.c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(path + "/a.mov", "frames a"));
  ASSERT_TRUE(testhome::writeFile(path + "/b.mov", "frames b"));
}

void expectFootage(const std::string& path) {
  EXPECT_EQ((std::vector<std::string>{"a.mov", "b.mov"}), testhome::listFolder(path)) << path;
  EXPECT_EQ("frames a", testhome::readFile(path + "/a.mov"));
  EXPECT_EQ("frames b", testhome::readFile(path + "/b.mov"));
}

// The one entry beside the project whose name starts with start.
std::string entryStarting(const std::string& dir, const std::string& start) {
  for (const std::string& f : testhome::listFolder(dir))
    if (f.compare(0, start.size(), start) == 0) return f;
  return "";
}

// The lines of the log that tell of path ("Left <path>..." or "<path>, made
// by ..."), in order.
std::vector<std::string> linesAbout(const std::string& log, const std::string& path) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    const size_t named = line.find(path);
    // The path itself, not a longer name that starts with it.
    if (named != std::string::npos && (named + path.size() == line.size() || line[named + path.size()] == ':' ||
                                       line[named + path.size()] == ',' || line[named + path.size()] == '.'))
      lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// In a project folder others can write to, what a killed process left
// there is swapped, renamed, added to or opened before the sweep, as
// another user could. The sweep removes only the folders the process made,
// while they are still those folders, and in them only the entries the
// code makes; nothing of the user's goes. The process's two records (of
// the project rewrite and of its files beside the user's) both name the
// folder by its prefix, and the proven lines name each folder made: every
// entry that stays is logged once, after the proven lines acted, with its
// reason, and an entry a proven line removed is not logged as unproven.
TEST(RTFMLeftovers, TheSweepRemovesOnlyTheFoldersTheProcessMadeAndCanStillProve) {
  struct Case {
    const char* what;
    // Changes dir after the kill; staging and copy are the names of the
    // private folder of the new file and of the project copy folder.
    std::function<void(const std::string& dir, const std::string& staging, const std::string& copy)> change;
    // What must be there afterwards (besides Film.aep, tmp, and what
    // expectAfter checks).
    std::vector<std::string> left;
    std::function<void(const std::string& dir, const std::string& staging, const std::string& copy)> expectAfter;
    // The one line of the log about each entry ("" for none): the private
    // folder, the project copy folder, a folder named by the process's
    // kind that it never made ("@S-abcdef").
    const char* staging;
    const char* copy;
    const char* other;
  } cases[] = {
      {"nothing changed",
       [](const std::string&, const std::string&, const std::string&) {}, {},
       [](const std::string&, const std::string&, const std::string&) {},
       "Removed @, made by process", "Removed @, made by process", ""},
      {"the record also names the project copy folder as an older version did (by its prefix only)",
       [](const std::string& dir, const std::string&, const std::string& copy) {
         const std::string pid = copy.substr(copy.rfind(".ambrel-") + 8, copy.size() - copy.rfind(".ambrel-") - 8 - 7);
         const std::string record = Vexo_RTFMLeftovers::besideRecordPath(dir + "/tmp", pid_t(std::stol(pid)));
         const std::string text = testhome::readFile(record);
         ASSERT_NE("", text);
         ASSERT_TRUE(testhome::writeFile(record, text + "S " + dir + "/" + copy.substr(0, copy.size() - 6) + "\n"));
       },
       {},
       [](const std::string&, const std::string&, const std::string&) {},
       "Removed @, made by process", "Removed @, made by process", ""},
      {"the user's folder renamed to the name of the private folder, which was moved away",
       [](const std::string& dir, const std::string& staging, const std::string&) {
         ASSERT_EQ(0, rename((dir + "/" + staging).c_str(), (dir + "/moved").c_str()));
         makeFootage(dir + "/footage");
         ASSERT_EQ(0, rename((dir + "/footage").c_str(), (dir + "/" + staging).c_str()));
       },
       {"moved", "@S"},
       [](const std::string& dir, const std::string& staging, const std::string&) { expectFootage(dir + "/" + staging); },
       "Left @: it is not the folder process", "Removed @, made by process", ""},
      {"the user's folder renamed to the name of the project copy folder, which was moved away",
       [](const std::string& dir, const std::string&, const std::string& copy) {
         ASSERT_EQ(0, rename((dir + "/" + copy).c_str(), (dir + "/moved").c_str()));
         makeFootage(dir + "/footage");
         ASSERT_EQ(0, rename((dir + "/footage").c_str(), (dir + "/" + copy).c_str()));
       },
       {"moved", "@C"},
       [](const std::string& dir, const std::string&, const std::string& copy) { expectFootage(dir + "/" + copy); },
       "Removed @, made by process", "Left @: it is not the folder process", ""},
      {"the user's folder renamed to a name of the process's kind that it never made",
       [](const std::string& dir, const std::string& staging, const std::string&) {
         makeFootage(dir + "/footage");
         const std::string named = staging.substr(0, staging.size() - 6) + "abcdef";
         ASSERT_EQ(0, rename((dir + "/footage").c_str(), (dir + "/" + named).c_str()));
       },
       {"@S-abcdef"},
       [](const std::string& dir, const std::string& staging, const std::string&) {
         expectFootage(dir + "/" + staging.substr(0, staging.size() - 6) + "abcdef");
       },
       "Removed @, made by process", "Removed @, made by process",
       "Left @: nothing proves that process"},
      {"an entry added to the private folder",
       [](const std::string& dir, const std::string& staging, const std::string&) {
         ASSERT_TRUE(testhome::writeFile(dir + "/" + staging + "/notes.txt", "the user's notes"));
       },
       {"@S"},
       [](const std::string& dir, const std::string& staging, const std::string&) {
         EXPECT_EQ((std::vector<std::string>{"notes.txt"}), testhome::listFolder(dir + "/" + staging));
         EXPECT_EQ("the user's notes", testhome::readFile(dir + "/" + staging + "/notes.txt"));
       },
       "Left @, made by process", "Removed @, made by process", ""},
      {"a folder and a link added to the project copy folder",
       [](const std::string& dir, const std::string&, const std::string& copy) {
         makeFootage(dir + "/" + copy + "/footage");
         ASSERT_EQ(0, symlink("../Film.aep", (dir + "/" + copy + "/Film.aep.bak.2.aep").c_str()));
       },
       {"@C"},
       [](const std::string& dir, const std::string&, const std::string& copy) {
         EXPECT_EQ((std::vector<std::string>{"Film.aep.bak.2.aep", "footage"}), testhome::listFolder(dir + "/" + copy));
         expectFootage(dir + "/" + copy + "/footage");
       },
       "Removed @, made by process", "Left @, made by process", ""},
      {"the private folder opened to others",
       [](const std::string& dir, const std::string& staging, const std::string&) {
         ASSERT_EQ(0, chmod((dir + "/" + staging).c_str(), 0755));
       },
       {"@S"},
       [](const std::string& dir, const std::string& staging, const std::string&) {
         EXPECT_EQ((std::vector<std::string>{"Film.aep"}), testhome::listFolder(dir + "/" + staging));
       },
       "Left @, made by process", "Removed @, made by process", ""},
      {"the project copy folder opened to others",
       [](const std::string& dir, const std::string&, const std::string& copy) {
         ASSERT_EQ(0, chmod((dir + "/" + copy).c_str(), 0770));
       },
       {"@C"},
       [](const std::string& dir, const std::string&, const std::string& copy) {
         EXPECT_EQ(1u, testhome::listFolder(dir + "/" + copy).size());
       },
       "Removed @, made by process", "Left @, made by process", ""},
  };
  // The reason of a folder opened to others, after "made by process <pid>".
  const std::map<std::string, std::string> opened = {
      {"the private folder opened to others", "staging: it is no longer owner-only (its mode is 0755)."},
      {"the project copy folder opened to others", "copy: it is no longer owner-only (its mode is 0770)."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testhome::makeTempDir("swapped");
    const std::string tmp = dir + "/tmp";
    ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
    ASSERT_TRUE(testhome::writeFile(dir + "/Film.aep", "RIFX the user's project"));
    const pid_t child = runUntilKilled(tmp, [&] {
      // The record of a project rewrite; a new file for the project,
      // written, not yet renamed; a project copy folder with the copy in it.
      auto* rewrite = new Vexo_RTFMLeftovers(tmp);
      if (!rewrite->begin(dir + "/Film.aep")) return false;
      const int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
      std::unique_ptr<VexoSafeFiles::NewFile> file = VexoSafeFiles::NewFile::make(folder, "Film.aep", 0600);
      if (!file || !VexoSafeFiles::writeAll(file->fd(), "RIFX half", 9)) return false;
      file.release();
      char hfs[1024] = {0};
      std::string copy;
      auto* beside = new Vexo_ProjectCopyBeside();
      return PlatformUtilities::PosixToCFM((dir + "/Film.aep").c_str(), hfs, sizeof hfs) &&
             beside->make(hfs, &copy) &&
             VexoSafeFiles::copyFile((dir + "/Film.aep").c_str(), beside->copyPosix().c_str(), 0600);
    });
    ASSERT_GT(child, 0);
    ASSERT_EQ(0, kill(child, SIGKILL));
    ASSERT_EQ(child, waitpid(child, nullptr, 0));
    const std::string staging = entryStarting(dir, VexoSafeFiles::stagingPrefixOf(long(child)));
    const std::string copy = entryStarting(dir, "Film.aep.ambrel-" + std::to_string(long(child)) + "-");
    ASSERT_NE("", staging);
    ASSERT_NE("", copy);
    c.change(dir, staging, copy);

    LogGuard log;
    Vexo_RTFMLeftovers::removeLeftoversOfGoneHosts(tmp);
    std::vector<std::string> expected{"Film.aep", "tmp"};
    const std::string other = staging.substr(0, staging.size() - 6) + "abcdef";
    for (const std::string& l : c.left) {
      if (l == "@S")
        expected.push_back(staging);
      else if (l == "@C")
        expected.push_back(copy);
      else if (l == "@S-abcdef")
        expected.push_back(other);
      else
        expected.push_back(l);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, testhome::listFolder(dir));
    c.expectAfter(dir, staging, copy);
    EXPECT_EQ("RIFX the user's project", testhome::readFile(dir + "/Film.aep"));
    EXPECT_EQ("", records(tmp));

    // One line about each entry, with its reason; nothing about the
    // moved-away folders.
    const std::string text = log.text();
    const std::string pid = std::to_string(long(child));
    for (const auto& entry : {std::make_pair(dir + "/" + staging, c.staging), std::make_pair(dir + "/" + copy, c.copy),
                              std::make_pair(dir + "/" + other, c.other)}) {
      const std::vector<std::string> lines = linesAbout(text, entry.first);
      if (!*entry.second) {
        EXPECT_TRUE(lines.empty()) << entry.first << "\n" << text;
        continue;
      }
      ASSERT_EQ(1u, lines.size()) << entry.first << "\n" << text;
      std::string want = entry.second;
      want.replace(want.find('@'), 1, entry.first);
      EXPECT_NE(std::string::npos, lines[0].find(want)) << lines[0];
      EXPECT_NE(std::string::npos, lines[0].find(pid)) << lines[0];
    }
    EXPECT_TRUE(linesAbout(text, dir + "/moved").empty()) << text;
    const auto reason = opened.find(c.what);
    if (reason != opened.end()) {
      const std::string& which = reason->second;
      const std::string path = dir + "/" + (which.compare(0, 7, "staging") == 0 ? staging : copy);
      const std::string tail = which.substr(which.find(':'));
      EXPECT_NE(std::string::npos, text.find("Left " + path + ", made by process " + pid + tail)) << text;
    }
  }
}

// The case seen: while the host runs, another user renames a folder of the
// user's to a name of the host's own private folders; the host's own sweep
// when it ends leaves it, and the log says so.
TEST(RTFMLeftovers, AProcessEndingLeavesAFolderRenamedToTheNameOfItsOwn) {
  const std::string dir = testhome::makeTempDir("ending");
  const std::string tmp = dir + "/tmp";
  ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(dir + "/Film.aep", "RIFX the user's project"));
  const std::string log = testhome::makeTempDir("log") + "/host.log";
  const pid_t child = fork();
  if (child == 0) {
    setLoggingEnabled(true);
    initializeVexoLogging(log.c_str());
    Vexo_RTFMLeftovers::noteFilesBesideUsersFiles(tmp);
    const int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    // A write beside the project: its place is noted.
    if (folder < 0 || !VexoSafeFiles::writeFileAt(folder, "Film.aep", "RIFX new", 8, 0600)) _exit(1);
    makeFootage(dir + "/footage");
    if (rename((dir + "/footage").c_str(), (dir + "/" + VexoSafeFiles::stagingPrefix() + "abcdef").c_str()) != 0)
      _exit(2);
    Vexo_RTFMLeftovers::endNotingFilesBesideUsersFiles();
    cleanupVexoLogging();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status));
  const std::string renamed = dir + "/" + VexoSafeFiles::stagingPrefixOf(long(child)) + "abcdef";
  expectFootage(renamed);
  EXPECT_EQ("RIFX new", testhome::readFile(dir + "/Film.aep"));
  EXPECT_NE(std::string::npos, testhome::readFile(log).find("Left " + renamed + ": nothing proves"))
      << testhome::readFile(log);
  EXPECT_EQ("", records(tmp));
}

}  // namespace
