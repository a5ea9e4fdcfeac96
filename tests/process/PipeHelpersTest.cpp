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
