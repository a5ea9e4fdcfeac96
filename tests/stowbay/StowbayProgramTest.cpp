// The staged Stowbay program as its own process, off-screen, driven through
// its control channel and scripted answers: "-lastModified" at start, a
// snapshot, a project moved to another folder, the settings sheet writing
// "Config.txt" and staying open when the write fails, and quitting.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <thread>

#include "StowbayTestSupport.h"
#include "TarkuPISSPerProjectConfig.h"
#include "TarkuPISSProjectKeys.h"
#include "TestProcess.h"


using stowbaytest::StowbayTest;

namespace {

// Older.aep's frames are stamped T0 and Spot.aep's T1. T0 being the smaller is what makes
// Older.aep the oldest project.
const time_t T0 = 900000000;
const time_t T1 = 1000000000;

// Waits for a condition, polling, for at most a generous bound.
bool waitFor(const std::function<bool()>& done) {
  // 3000 sleeps of 20 ms come to about 60 seconds, plus whatever time the condition itself takes.
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One more check after the last sleep, so a condition that came true during it still counts.
  return done();
}

// Maps each file's path relative to the folder to its contents, so trees at two different places
// compare with ==. Folders appear only as prefixes such as "a/b", so an empty folder leaves no
// entry, and a folder that cannot be opened gives an empty map.
std::map<std::string, std::string> filesBelow(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& path,
                                                                         const std::string& rel) {
    DIR* d = opendir(path.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st;
      // lstat does not follow links, so a link to a folder is not descended into and the walk
      // cannot loop through one.
      if (lstat((path + "/" + n).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode))
        walk(path + "/" + n, rel + n + "/");
      else
        out[rel + n] = testhome::readFile(path + "/" + n);
    }
    closedir(d);
  };
  walk(folder, "");
  return out;
}

// Runs the staged program as a child process. SetUp writes the cache, start() spawns the program
// and connects to its control socket, send() exchanges one command for one reply, and answer()
// queues replies to the questions a command will raise. A test ends with "quit" and exitStatus(),
// which reaps the child.
class StowbayProgram : public StowbayTest {
 protected:
  void SetUp() override {
    StowbayTest::SetUp();
    rootA = dir + "/cacheA";
    spot = dir + "/projects/Spot.aep";
    older = dir + "/projects/Older.aep";
    PISSCreateDirectoryPath((dir + "/projects").c_str());  // the project settings live beside the projects
    addFrames(rootA, spot, "Main Comp", "SPEC_PREVIEW", {1, 2, 3}, 4000, T1);
    // Two frames of 2048 bytes add up to 4096, the "4.00 KB" the first test looks for.
    addFrames(rootA, older, "Intro", "SPEC_PREVIEW", {1, 2}, 2048, T0);
    script = dir + "/answers.txt";
    record = dir + "/record.txt";
    testhome::writeFile(script, "");
  }
  // After exitStatus() pid is -1 and nothing is killed. The kill is for a test that stopped early,
  // so that no child outlives the folder it works in.
  void TearDown() override {
    if (fd >= 0) close(fd);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    StowbayTest::TearDown();
  }

  void start(std::vector<std::string> args) {
    const std::string program = STOWBAY_STAGED_PATH;
    ASSERT_EQ(0, access(program.c_str(), X_OK)) << program;
    std::vector<std::string> env = testhome::childEnvironment(
        {"QT_QPA_PLATFORM=offscreen", "AMBREL_UI_SCREEN=1280x800+24", "AMBREL_UI_NO_ANIMATION=1",
         "AMBREL_UI_CONTROL=1", "AMBREL_UI_SCRIPT=" + script, "AMBREL_UI_RECORD=" + record,
         "AMBREL_UI_SNAPSHOTS=" + dir + "/snapshots", "AMBREL_UI_DESKTOP_LOG=" + dir + "/desktop.txt"});
    args.insert(args.begin(), program);
    // argv and envp point into the strings of args and env, so neither vector may change between
    // here and posix_spawn.
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    ASSERT_EQ(0, posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()));

    // The program names its control socket in the record.
    std::string socketPath;
    // The record is read again on every poll, because the program needs time to start and write
    // the line.
    ASSERT_TRUE(waitFor([&] {
      std::string rec = testhome::readFile(record);
      size_t at = rec.find("Stowbay\tcontrol\t");
      if (at == std::string::npos) return false;
      // The marker "Stowbay\tcontrol\t" is 16 characters long, so the search starts at the field
      // after it, skips that field, and takes the text up to the next tab as the path.
      size_t pathAt = rec.find('\t', at + 16) + 1;
      socketPath = rec.substr(pathAt, rec.find('\t', pathAt) - pathAt);
      return true;
    })) << testhome::readFile(record);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less leaves room for the terminating zero, which the zero-initialised addr already
    // holds.
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, socketPath.c_str(), socketPath.size());
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  }

  // Sends one line and blocks until one line comes back, returned without its newline. Failures
  // come back as text that cannot equal "ok", so the caller's comparison reports them.
  std::string send(const std::string& command) {
    std::string line = command + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "write failed";
    std::string reply;
    char c;
    // Reading byte by byte takes nothing beyond the newline, so the next send() starts at its own
    // reply.
    while (read(fd, &c, 1) == 1) {
      if (c == '\n') return reply;
      reply += c;
    }
    return "closed: " + reply;
  }
  // Must be called before the command that raises the question, since the answer has to be in the
  // script by then.
  void answer(const std::string& line) { ASSERT_TRUE(testhome::appendFile(script, line + "\n")); }
  // The launch is done once the tree has rows (or the cache is empty).
  std::string rowsAfterLaunch() {
    std::string r;
    // The result of waitFor is ignored: a tree that stays empty costs the full wait and then
    // returns "".
    waitFor([&] {
      r = send("rows");
      return !r.empty();
    });
    return r;
  }
  // Blocks until the child ends. A normal exit gives its code, a signal gives 128 plus its number,
  // such as 137 for SIGKILL.
  int exitStatus() {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // The child is reaped, so TearDown must not signal this number again; it could belong to
    // another process by now.
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string rootA, spot, older, script, record;
  pid_t pid = -1;
  int fd = -1;
};

}  // namespace

TEST_F(StowbayProgram, StartsOnTheOldestProjectAndMovesAProjectsCache) {
  start({"-lastModified", "0"});
  const std::string rows = rowsAfterLaunch();
  // The oldest project, selected and expanded down to its kinds.
  // (projects come in the registry's order)
  const size_t at = rows.find("0|Older.aep|2|4.00 KB|");
  ASSERT_NE(std::string::npos, at) << rows;
  // Rows are separated by tabs and their last field is the selection flag, so the two characters
  // before the tab are "|1" for a selected row.
  const size_t end = rows.find('\t', at);
  EXPECT_EQ("|1", rows.substr(end - 2, 2)) << rows;
  // The composition must start right after the tab, which shows that it is the project's first
  // child row.
  EXPECT_EQ(end + 1, rows.find("1|Intro|2|4.00 KB|", end)) << rows;
  EXPECT_NE(std::string::npos, rows.find("\t2|Spec Preview|2|4.00 KB|", end)) << rows;
  EXPECT_EQ("1", send("stats").substr(send("stats").rfind('|') + 1));
  const std::string png = dir + "/Stowbay-program-lastModified.png";
  EXPECT_EQ("ok", send("snapshot " + png));
  EXPECT_TRUE(stowbaytest::exists(png));

  // Move the project to a folder on another file system when one exists.
  std::string volume = dir + "/other-volume";
  // Different st_dev values mean different file systems, where a plain rename fails and the move
  // has to copy the files.
  struct stat here, shm;
  bool separate = false;
  if (stat(dir.c_str(), &here) == 0 && stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev &&
      access("/dev/shm", W_OK) == 0) {
    std::string t = "/dev/shm/stowbay-program-XXXXXX";
    if (mkdtemp(&t[0])) {
      volume = t;
      separate = true;
    }
  }
  const std::string target = volume + "/moved cache";
  PISSCreateDirectoryPath(target.c_str());
  const std::string oldFolder = projectFolder(rootA, older);
  const std::map<std::string, std::string> before = filesBelow(oldFolder);
  // Guards the comparison below, which two empty maps would also pass.
  ASSERT_EQ(2u, before.size());
  answer("Stowbay | Select a new location for the cache files | choose=" + target);
  EXPECT_EQ("ok", send("invoke migrateCache:"));
  EXPECT_FALSE(stowbaytest::exists(oldFolder));
  EXPECT_EQ(before, filesBelow(projectFolder(target, older)));
  // The new location has to reach two places: the registry, checked here, and the project's own
  // settings, read below.
  EXPECT_EQ(target, registryRoot(older));
  TarkuPISSProjectKeys keys(older.c_str());
  TarkuPISSPerProjectConfig config(keys.path.c_str());
  char* value = nullptr;
  ASSERT_TRUE(config.GetItem(&value, keys.key.c_str(), "DirectoryLocationOfFrameCache"));
  EXPECT_EQ(target, std::string(value));
  // The value handed out by GetItem belongs to the caller.
  free(value);
  EXPECT_NE(std::string::npos, send("rows").find("0|Older.aep|2|"));
  EXPECT_EQ(std::string::npos, testhome::readFile(record).find("unanswered"));

  EXPECT_EQ("ok", send("quit"));
  EXPECT_EQ(0, exitStatus());
  // A folder made under /dev/shm lies outside the test's own folder and needs its own removal.
  if (separate) testhome::removeTree(volume);
}

TEST_F(StowbayProgram, TheSheetWritesConfigTxtAndStaysOpenWhenTheWriteFails) {
  start({});
  rowsAfterLaunch();
  // Not asked to: nothing selected at start.
  const std::string rows = send("rows") + "\t";
  // The tab appended to the reply gives the last row the same ending as the others, so one search
  // covers them all.
  EXPECT_EQ(std::string::npos, rows.find("|1\t")) << rows;
  const std::string config = store + "Config.txt";
  const std::string cacheFolder = dir + "/Big Cache";
  PISSCreateDirectoryPath(cacheFolder.c_str());

  // A low limit asks first; "Yes" saves the whole number.
  answer("Stowbay | Cache settings | check=unlimited:0;set=size:0.9;set=path:" + cacheFolder +
         ";check=creation:1;snapshot=Stowbay-program-sheet;press=Save");
  // Asked while Save is being handled. The typed 0.9 is cut to the whole number 0, which the
  // question quotes and the file then stores.
  answer("Stowbay | Are you sure you want to set a low cache limit? ~ \"0\" | press=Yes");
  EXPECT_EQ("ok", send("invoke displaySettingsSheet:"));
  // The state is polled because the "ok" to invoke does not by itself show that the sheet has
  // closed.
  ASSERT_TRUE(waitFor([&] { return send("state") == "window 1 sheet 0"; }));
  std::string text = testhome::readFile(config);
  EXPECT_NE(std::string::npos, text.find("SizeOfFrameCacheInMB 0")) << text;
  // The path was typed without a final slash and is stored with one.
  EXPECT_NE(std::string::npos, text.find("DirectoryLocationOfFrameCache " + cacheFolder + "/")) << text;
  EXPECT_NE(std::string::npos, text.find("SpecPreviewStoreFramesCache 1")) << text;

  // Unlimited is stored as -1.
  answer("Stowbay | Cache settings | check=unlimited:1;press=Save");
  EXPECT_EQ("ok", send("invoke displaySettingsSheet:"));
  ASSERT_TRUE(waitFor([&] { return send("state") == "window 1 sheet 0"; }));
  EXPECT_NE(std::string::npos, testhome::readFile(config).find("SizeOfFrameCacheInMB -1"));

  // "Config.txt" cannot be replaced while a folder stands in its place: an
  // alert, and the sheet stays open.
  unlink(config.c_str());
  PISSCreateDirectoryPath(config.c_str());
  answer("Stowbay | Cache settings | check=unlimited:0;set=size:300;press=Save");
  answer("Stowbay | The cache settings could not be saved | press=OK");
  EXPECT_EQ("ok", send("invoke displaySettingsSheet:"));
  ASSERT_TRUE(waitFor([&] {
    return testhome::readFile(record).find("\talert\tThe cache settings could not be saved\t") != std::string::npos;
  }));
  // The sheet is still open here, and the quit below must work all the same.
  EXPECT_EQ("window 1 sheet 1", send("state"));
  EXPECT_EQ(std::string::npos, testhome::readFile(record).find("unanswered"));

  // Closing the window ends the program.
  EXPECT_EQ("ok", send("quit"));
  EXPECT_EQ(0, exitStatus());
}
