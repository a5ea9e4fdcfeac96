// Command outputs: programs run directly, output kept byte for byte,
// missing programs and failed starts told apart, and a bounded wait.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "SupportCommandRunner.h"
#include "SupportPackage.h"
#include "SupportTestSupport.h"
#include "TestHome.h"

using supporttest::putFile;

namespace {

std::unique_ptr<SupportPackage> newPackage() {
  return std::unique_ptr<SupportPackage>(
      SupportPackage::createSupportPackage(testhome::makeTempDir("tmp").c_str()));
}

std::string program(const char* name) {
  std::string p = SupportFindSystemProgram(name);
  EXPECT_FALSE(p.empty()) << name;
  return p;
}

// A runner that answers as told, without starting anything.
class FakeRunner : public SupportCommandRunner {
 public:
  SupportCommandResult answer;
  std::string output;
  std::vector<std::vector<std::string>> calls;
  SupportCommandResult run(const std::vector<std::string>& argv, const SupportOutputSink& sink) override {
    calls.push_back(argv);
    if (answer.started && !output.empty() && !sink(output.data(), output.size())) answer.sinkFailed = true;
    return answer;
  }
};

}  // namespace

TEST(SupportCapture, SystemProgramsAreFoundByAbsolutePath) {
  const std::string id = SupportFindSystemProgram("id");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(id[0], '/');
  EXPECT_EQ(SupportFindSystemProgram("no-such-program-here"), "");
  EXPECT_EQ(SupportFindSystemProgram("../bin/id"), "");
  EXPECT_EQ(SupportFindSystemProgram(""), "");
}

TEST(SupportCapture, OutputByteForByteAppendedAndListedOnce) {
  auto package = newPackage();
  ASSERT_TRUE(package);
  const std::string src = testhome::makeTempDir("src");
  std::string text = std::string(3000, 'x') + "\n" + "short line\n" + std::string(1023, 'y') + "\nno newline";
  putFile(src + "/input.txt", text);

  package->addOutputToSys({program("cat"), src + "/input.txt"}, "out.txt", false);
  package->addOutputToSys({program("echo"), "second", "part"}, "out.txt", true);
  package->addOutputToSys({program("id"), "-u"}, "userInfo.txt", false);
  package->addOutputToSys({program("id")}, "userInfo.txt", true);

  const std::string sys = package->getPathToSys();
  EXPECT_EQ(testhome::readFile(sys + "/out.txt"), text + "second part\n");
  const std::string user = testhome::readFile(sys + "/userInfo.txt");
  EXPECT_EQ(user.substr(0, user.find('\n')), std::to_string(getuid()));
  EXPECT_NE(user.find("uid=" + std::to_string(getuid())), std::string::npos);
  EXPECT_EQ(package->systemList(), (std::vector<std::string>{"system/out.txt", "system/userInfo.txt"}));

  // Created anew without append.
  package->addOutputToSys({program("echo"), "fresh"}, "out.txt", false);
  EXPECT_EQ(testhome::readFile(sys + "/out.txt"), "fresh\n");
  package->removePackageFolder();
}

TEST(SupportCapture, CommandsRunWithoutShellAndWithMinimalEnvironment) {
  auto package = newPackage();
  ASSERT_TRUE(package);
  setenv("SUPPORT_TEST_SECRET", "do-not-pass", 1);
  // Shell syntax stays text: one argument, nothing expanded or run.
  package->addOutputToSys({program("echo"), "$(id) ; `id` > x"}, "echo.txt", false);
  package->addOutputToSys({program("env")}, "env.txt", false);
  unsetenv("SUPPORT_TEST_SECRET");
  const std::string sys = package->getPathToSys();
  EXPECT_EQ(testhome::readFile(sys + "/echo.txt"), "$(id) ; `id` > x\n");
  const std::string env = testhome::readFile(sys + "/env.txt");
  EXPECT_EQ(env.find("SUPPORT_TEST_SECRET"), std::string::npos);
  EXPECT_NE(env.find("PATH=/usr/bin:/bin"), std::string::npos);
  EXPECT_NE(env.find("LANG=C"), std::string::npos);
  package->removePackageFolder();
}

TEST(SupportCapture, MissingProgramsLeaveAnErrorLineNotAnExit) {
  auto package = newPackage();
  ASSERT_TRUE(package);
  const std::string dir = testhome::makeTempDir("bin");
  putFile(dir + "/notexec", "#!/bin/sh\necho hi\n");
  chmod((dir + "/notexec").c_str(), 0644);
  struct Case {
    std::vector<std::string> argv;
    const char* output;
    const char* expect;
  } cases[] = {
      {{"ip", "addr"}, "ifconfig.txt", "*** ip: command not available on this system\n"},
      {{dir + "/absent"}, "absent.txt", "*** could not start "},
      {{dir + "/notexec"}, "notexec.txt", "*** could not start "},
  };
  for (const Case& c : cases) {
    package->addOutputToSys(c.argv, c.output, false);
    const std::string text = testhome::readFile(std::string(package->getPathToSys()) + "/" + c.output);
    EXPECT_EQ(text.substr(0, strlen(c.expect)), c.expect) << c.output;
  }
  EXPECT_EQ(package->systemList().size(), 3u);
  package->removePackageFolder();
}

// A capture whose output pipe cannot be made ends the build with "error
// creating pipe.".
TEST(SupportCapture, APipeThatCannotBeMadeEndsTheBuild) {
  auto package = newPackage();
  ASSERT_TRUE(package);
  FakeRunner runner;
  runner.answer.started = false;
  runner.answer.startError = EMFILE;
  runner.answer.pipeFailed = true;
  package->setCommandRunner(&runner);
  std::string message = "no exception";
  try {
    package->addOutputToSys({program("id")}, "userInfo.txt", false);
  } catch (const SupportPackageException& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "error creating pipe.");
  package->removePackageFolder();
}

// The real runner says so when no descriptor is left for the pipe. The
// sanitizers' runtime needs descriptors of its own to check memory, so
// this runs in the plain build only.
#if !defined(__SANITIZE_ADDRESS__)
TEST(SupportCapture, TheRunnerTellsAPipeThatCannotBeMade) {
  SupportSpawnRunner runner;
  const std::string id = program("id");
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
  std::vector<int> taken;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  const SupportCommandResult r = runner.run({id}, [](const char*, size_t) { return true; });
  for (int fd : taken) close(fd);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
  EXPECT_FALSE(r.started);
  EXPECT_TRUE(r.pipeFailed);
}
#endif

TEST(SupportCapture, AStartThatFailsForWantOfProcessesEndsTheBuild) {
  auto package = newPackage();
  ASSERT_TRUE(package);
  FakeRunner runner;
  runner.answer.started = false;
  runner.answer.startError = EAGAIN;
  package->setCommandRunner(&runner);
  EXPECT_THROW(package->addOutputToSys({"/usr/bin/top", "-b"}, "processList.txt", false), SupportPackageException);
  ASSERT_EQ(runner.calls.size(), 1u);

  // An output that cannot be written ends it too.
  FakeRunner writer;
  writer.answer.started = true;
  writer.answer.exited = true;
  writer.answer.exitStatus = 0;
  writer.answer.sinkFailed = true;
  package->setCommandRunner(&writer);
  EXPECT_THROW(package->addOutputToSys({"/usr/bin/hostname"}, "hostname.txt", false), SupportPackageException);
  package->removePackageFolder();
}

TEST(SupportCapture, ACommandThatDoesNotEndIsStopped) {
  SupportSpawnRunner runner(0.3);
  SupportCommandResult r = runner.run({program("sleep"), "600"}, [](const char*, size_t) { return true; });
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGKILL);

  // A capture notes it in the output file.
  auto package = newPackage();
  ASSERT_TRUE(package);
  package->setCommandRunner(&runner);
  package->addOutputToSys({program("sleep"), "600"}, "slow.txt", false);
  const std::string text = testhome::readFile(std::string(package->getPathToSys()) + "/slow.txt");
  EXPECT_NE(text.find("did not finish in time"), std::string::npos);
  package->removePackageFolder();
}

TEST(SupportCapture, ExitStatusAndNoStartOfRelativePaths) {
  SupportSpawnRunner runner;
  auto sink = [](const char*, size_t) { return true; };
  SupportCommandResult r = runner.run({program("false")}, sink);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitStatus, 1);
  r = runner.run({"id"}, sink);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.startError, ENOENT);
  r = runner.run({}, sink);
  EXPECT_FALSE(r.started);
}
