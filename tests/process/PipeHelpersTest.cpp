// The pipe helpers under the process layer: writing to a pipe whose reader is
// gone, and reading lines that can be woken.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "MacProcesses.h"
#include "PlatformUtilities.h"
#include "VexoProcess.h"

TEST(PipeHelpers, WritingToAPipeWithoutReaderFailsWithoutSignal) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  // The default action of SIGPIPE would end this process here.
  ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
  EXPECT_FALSE(MacWriteAll(p[1], "lost\n", 5));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "the signal this write raised was taken back";
  EXPECT_FALSE(MacWriteAll(-1, "x", 1));
  close(p[1]);
}

TEST(PipeHelpers, LinesLongLinesAndTheLastLine) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  MacPipeReader reader;
  reader.open(p[0]);
  const std::string text = "one\n" + std::string(10, 'a') + "\ntail";
  ASSERT_TRUE(MacWriteAll(p[1], text.data(), text.size()));
  close(p[1]);
  struct Case {
    int n;
    bool ok;
    const char* line;
  } cases[] = {
      {1024, true, "one\n"},
      {5, true, "aaaa"},  // at most n-1 characters; the rest follows
      {1024, true, "aaaaaa\n"},
      {1024, true, "tail"},  // no newline before the end of input
      {1024, false, ""},
      {1024, false, ""},
  };
  for (const Case& c : cases) {
    char buf[1024];
    EXPECT_EQ(reader.readLine(buf, c.n), c.ok);
    EXPECT_STREQ(buf, c.line);
  }
}

TEST(PipeHelpers, AWaitingReaderCanBeWoken) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  MacPipeReader reader;
  reader.open(p[0]);
  bool result = true;
  std::thread t([&] {
    char buf[64];
    result = reader.readLine(buf, sizeof buf);
  });
  PlatformUtilities::platformSleep(20);
  reader.wake();
  t.join();
  EXPECT_FALSE(result);
  EXPECT_TRUE(reader.wasWoken());
  // A new stream forgets the wake-up.
  int q[2];
  ASSERT_EQ(pipe(q), 0);
  reader.open(q[0]);
  ASSERT_TRUE(MacWriteAll(q[1], "x\n", 2));
  char buf[64];
  EXPECT_TRUE(reader.readLine(buf, sizeof buf));
  EXPECT_STREQ(buf, "x\n");
  close(p[1]);
  close(q[1]);
}

// What the logs show of the lines between the plug-in and its children: the
// proxy answer's user name and credentials and a prompt's proposed user
// name keep their keyword only; other lines are shown as they are.
TEST(PipeHelpers, LoggedChildLinesHideTheProxyAnswerAndUserName) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"USERNAME_RESULT=dave\n", "USERNAME_RESULT=(not logged)"},
      {"BASE64_RESULT=ZGF2ZTpodW50ZXIy\n", "BASE64_RESULT=(not logged)"},
      {"USERNAME_RESULT=dave", "USERNAME_RESULT=(not logged)"},
      {"PASSWORD_PROMPT_START\nTITLE=Proxy\nUSERNAME=dave\nPASSWORD_PROMPT_END\n",
       "PASSWORD_PROMPT_START\nTITLE=Proxy\nUSERNAME=(not logged)\nPASSWORD_PROMPT_END\n"},
      {"USERNAME_RESULT=dave\nBASE64_RESULT=ZGF2ZQ==\nPASSWORD_PROMPT_DONE\n",
       "USERNAME_RESULT=(not logged)\nBASE64_RESULT=(not logged)\nPASSWORD_PROMPT_DONE\n"},
      {"ICON_IDLE\n", "ICON_IDLE\n"},
      {"HTTP_PROXY_HOST=proxy.local\n", "HTTP_PROXY_HOST=proxy.local\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.shown, vexoLoggableChildText(c.text));
  }
  EXPECT_EQ("", vexoLoggableChildText(nullptr));
  EXPECT_TRUE(vexoIsSecretChildLine("USERNAME_RESULT=x"));
  EXPECT_FALSE(vexoIsSecretChildLine("PASSWORD_PROMPT_DONE"));

  // Read in pieces: every piece of a long answer line is masked with its
  // keyword, and the line after it is shown again.
  VexoChildLineMask mask;
  EXPECT_EQ("USERNAME_RESULT=(not logged)", mask.shown("USERNAME_RESULT=uuuu"));
  EXPECT_EQ("USERNAME_RESULT=(not logged)", mask.shown("uuuu\n"));
  EXPECT_EQ("BASE64_RESULT=(not logged)", mask.shown("BASE64_RESULT=abc"));
  EXPECT_EQ("BASE64_RESULT=(not logged)", mask.shown("def\n"));
  EXPECT_EQ("PASSWORD_PROMPT_DONE\n", mask.shown("PASSWORD_PROMPT_DONE\n"));
}
