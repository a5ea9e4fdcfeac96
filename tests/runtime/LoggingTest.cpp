/*
 * Checks the log writer by reading back the files it leaves: which calls write, how a line looks,
 * and how a full file is rolled to a numbered one. Helpers for time text, log paths and folder
 * creation are tested as well, mainly at their buffer limits and failures. The switches and the
 * current log path are shared by the whole process, so the fixture sets them before each of its
 * tests and restores them afterwards. Tests that need no open log, or must control its start
 * themselves, do without the fixture.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdlib.h>
#include <string.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TestHome.h"
#include "Vexo_Logging.h"

namespace {

// The newline ending the last line adds no empty entry, so the number of entries equals the number
// of lines logged; a file without text gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The names in a folder, without "." and "..".
std::vector<std::string> entries(const std::string& dir) {
  // A folder that cannot be opened also gives an empty list.
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

class Logging : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testhome::makeTempDir("log");
    path = dir + "/ambPro2-fg.log";
    setLoggingEnabled(true);
    setDevLoggingEnabled(false);
    setThreadLoggingEnabled(true);
    initializeVexoLogging(path.c_str());
  }
  void TearDown() override {
    // Closes this test's log before the switches go back to their defaults, so neither carries
    // over into the next test.
    cleanupVexoLogging();
    setLoggingEnabled(true);
    setDevLoggingEnabled(false);
    setThreadLoggingEnabled(true);
  }
  std::string dir, path;
};

// Before logging starts, and after an earlier run of it was cleaned up,
// log calls write nothing anywhere and no log path is known.
TEST(LoggingBeforeInit, WritesNothing) {
  const std::string earlierDir = testhome::makeTempDir("earlier");
  const std::string earlier = earlierDir + "/earlier.log";
  // Logging is started and cleaned up once so that a path left over from that run would show:
  // "lost" would then land in the earlier file.
  initializeVexoLogging(earlier.c_str());
  vexo_logAlways("kept");
  cleanupVexoLogging();

  std::string dir = testhome::makeTempDir("noinit");
  // From an empty working folder, a file created under a relative name would be noticed below. The
  // process stays in this folder after the test.
  ASSERT_EQ(0, chdir(dir.c_str()));
  vexo_logError("lost %d", 1);
  vexo_logAlways("lost");
  vexo_log("lost");
  // The buffer starts with text, so the empty result must come from the call.
  char path[64] = "x";
  getLogFilePath(path, sizeof path);
  EXPECT_STREQ("", path);
  const std::string text = testhome::readFile(earlier);
  EXPECT_NE(std::string::npos, text.find("kept"));
  EXPECT_EQ(std::string::npos, text.find("lost"));
  // Nothing was created in the working folder either.
  EXPECT_EQ(std::vector<std::string>{}, entries(dir));
}

TEST_F(Logging, LineFormatForEveryLevel) {
  setDevLoggingEnabled(true);
  vexo_log("plain %d", 1);
  vexo_logDev("dev %s", "two");
  vexo_logWarning("warn");
  vexo_logToDo("todo");
  vexo_logError("err");
  vexo_logAlways("always");
  setThreadLoggingEnabled(false);
  vexo_logError("no thread");
  vexo_log("plain no thread");

  // Matches a time such as <Thu Jan  1 00:00:00 1970> and a tab; the day is padded with a space,
  // hence [ 0-9].
  const std::string time = R"(<[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}>\t)";
  const std::string thread = "<Thread=" + std::to_string(getCurrentThread()) + ">\t";
  const std::vector<std::string> expected = {
      time + thread + "plain 1",         time + thread + "DEV\tdev two",
      time + thread + "WARNING\twarn",   time + thread + "TO DO:\ttodo",
      time + thread + "ERROR\terr",      time + thread + "always",
      time + "ERROR\tno thread",         time + "plain no thread",
  };
  std::vector<std::string> got = lines(testhome::readFile(path));
  // The counts must agree before the loop indexes both lists.
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(std::regex_match(got[i], std::regex(expected[i]))) << got[i] << "\n  vs " << expected[i];
}

TEST_F(Logging, SwitchesGateTheLevels) {
  // A plain line needs the logging switch and a DEV line needs both switches; the other four are
  // written whatever the switches say.
  struct Case {
    bool logging, dev;
    std::vector<std::string> written;
  } cases[] = {
      {false, false, {"WARNING", "TO DO:", "ERROR", "always"}},
      {false, true, {"WARNING", "TO DO:", "ERROR", "always"}},
      {true, false, {"plain", "WARNING", "TO DO:", "ERROR", "always"}},
      {true, true, {"plain", "DEV", "WARNING", "TO DO:", "ERROR", "always"}},
  };
  // Without the thread field the first ">" and tab end the whole prefix, which the parsing below
  // relies on.
  setThreadLoggingEnabled(false);
  for (const Case& c : cases) {
    // Each case starts without a file, and the next line written creates it again.
    unlink(path.c_str());
    setLoggingEnabled(c.logging);
    setDevLoggingEnabled(c.dev);
    vexo_log("plain");
    vexo_logDev("x");
    vexo_logWarning("x");
    vexo_logToDo("x");
    vexo_logError("x");
    vexo_logAlways("always");
    std::vector<std::string> got;
    for (const std::string& l : lines(testhome::readFile(path))) {
      std::string rest = l.substr(l.find(">\t") + 2);
      // Keeps the text up to the next tab: "WARNING", a tab and "x" gives "WARNING", while "plain"
      // has no tab and stays whole.
      got.push_back(rest.substr(0, rest.find('\t') == std::string::npos ? rest.size() : rest.find('\t')));
    }
    EXPECT_EQ(c.written, got) << "logging=" << c.logging << " dev=" << c.dev;
  }
}

TEST_F(Logging, LongMessageIsWrittenWhole) {
  std::string big(5000, 'x');
  // The bar marks the end of the message, so finding it right before the newline shows that
  // nothing was cut off.
  vexo_logError("%s|", big.c_str());
  EXPECT_NE(std::string::npos, testhome::readFile(path).find(big + "|\n"));
}

TEST_F(Logging, RollsAfter30000LinesNumberingZeroToNine) {
  setThreadLoggingEnabled(false);
  for (int i = 1; i <= 30001; ++i) vexo_logAlways("line %d", i);
  std::vector<std::string> rolled = lines(testhome::readFile(path + ".0.txt"));
  ASSERT_EQ(30001u, rolled.size());
  EXPECT_NE(std::string::npos, rolled.back().find("line 30001"));
  struct stat st;
  EXPECT_NE(0, stat(path.c_str(), &st));  // the next line starts a new file
  vexo_logAlways("line 30002");
  std::vector<std::string> fresh = lines(testhome::readFile(path));
  ASSERT_EQ(1u, fresh.size());
  EXPECT_NE(std::string::npos, fresh[0].find("line 30002"));

  // Rolls 1..9 take the next numbers; the eleventh roll replaces number 0.
  for (int n = 1; n <= 10; ++n) {
    // The automatic roll above already took number 0, so "roll 1" goes to .1.txt, "roll 9" to
    // .9.txt and "roll 10" back to .0.txt.
    vexo_logAlways("roll %d", n);
    rollVexoLogFile();
  }
  for (int n = 1; n <= 9; ++n)
    EXPECT_NE(std::string::npos, testhome::readFile(path + "." + std::to_string(n) + ".txt").find("roll " + std::to_string(n)));
  std::string zero = testhome::readFile(path + ".0.txt");
  EXPECT_NE(std::string::npos, zero.find("roll 10"));
  EXPECT_EQ(std::string::npos, zero.find("line 1\n"));
}

TEST(TimeHelpers, AscTimeBuffers) {
  time_t t = 0;
  char one[1] = {'z'};
  EXPECT_EQ(1, vexo_localAscTime(&t, one, 1));
  EXPECT_STREQ("", one);
  // A null buffer or a size of 0 gives 0, while a single byte, as above, is enough for an empty
  // string and gives 1.
  EXPECT_EQ(0, vexo_localAscTime(&t, nullptr, 10));
  EXPECT_EQ(0, vexo_localAscTime(&t, one, 0));
  char full[64];
  EXPECT_EQ(1, vexo_localAscTime(&t, full, sizeof full));
  EXPECT_EQ(24u, strlen(full));  // asctime text without its newline
  // A short buffer takes size - 2 characters, less the last one (a text of
  // one character keeps it).
  const std::string whole = full;
  struct Case {
    int size;
    size_t kept;
  } cases[] = {{2, 0}, {3, 1}, {4, 1}, {10, 7}, {26, 23}, {27, 24}};
  // Size 10 takes 8 characters and drops the last, leaving 7. Size 3 takes just one and keeps it.
  // At 27 all 25 characters of the asctime text fit, and the one dropped is its newline.
  for (const Case& c : cases) {
    char buffer[64];
    memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(1, vexo_localAscTime(&t, buffer, c.size));
    EXPECT_EQ(whole.substr(0, c.kept), buffer) << "size " << c.size;
    // The first byte beyond the stated size must be untouched.
    EXPECT_EQ('z', buffer[c.size]);
  }
  struct tm* tmv = vexo_localtime(&t);
  ASSERT_NE(nullptr, tmv);
  // tm_year counts from 1900, and time zones west of Greenwich are still in 1969 at time 0.
  EXPECT_TRUE(tmv->tm_year == 70 || tmv->tm_year == 69);
  // The result belongs to the caller, unlike that of the C library's localtime().
  free(tmv);
}

TEST(LogPath, PreferencesHalcyraAmbrel) {
  char dest[1024];
  EXPECT_EQ(1, calculateLogFilePath(dest, sizeof dest, "ambPro2-bg-3.log"));
  std::string expected = std::string(getenv("XDG_CONFIG_HOME")) + "/Halcyra/Ambrel/ambPro2-bg-3.log";
  EXPECT_EQ(expected, dest);
  struct stat st;
  // Asking for the path also creates the folders leading to the log file.
  EXPECT_EQ(0, stat((std::string(getenv("XDG_CONFIG_HOME")) + "/Halcyra/Ambrel").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  char small[8];
  calculateLogFilePath(small, sizeof small, "ambPro2-fg.log");
  EXPECT_EQ(6u, strlen(small));  // at most size - 2 characters
}

TEST(CreateDirectory, MadeExistingAndFailing) {
  std::string dir = testhome::makeTempDir("mk");
  int err = 0;
  EXPECT_TRUE(createDirectoryForPlatform((dir + "/a").c_str(), &err));
  // A folder that already exists counts as success and leaves the error at 0; only a plain file in
  // its place, as below, fails with -1.
  EXPECT_TRUE(createDirectoryForPlatform((dir + "/a").c_str(), &err));
  EXPECT_EQ(0, err);
  testhome::writeFile(dir + "/file", "x");
  EXPECT_FALSE(createDirectoryForPlatform((dir + "/file").c_str(), &err));
  EXPECT_EQ(-1, err);
}

}  // namespace
