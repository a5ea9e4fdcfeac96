// The child's end of the pipes, driven directly: the test plays the parent,
// writes framed text into the child's input and reads its answers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FramedMessages.h"
#include "MacProcesses.h"
#include "ProcessTestSupport.h"
#include "Spawn.h"
#include "TestProcess.h"
#include "VexoMetaMessage.h"


namespace {

// A test child started with pipes of the test's own making.
class DirectChild {
 public:
  ~DirectChild() {
    // A descriptor of -1 was never opened or is already closed, so an end given up by closeInput()
    // is not closed twice. This body runs before m_proc is destroyed, so a child still running has
    // its input ended first.
    for (int* fd : {&m_toChild, &m_fromChild})
      if (*fd >= 0) close(*fd);
  }

  // Leaves out the variables named in drop; parentPid stands for the parent.
  bool start(const std::string& role, int instance, const std::vector<std::string>& drop = {},
             int parentPid = getpid()) {
    // Index 0 of each pair is the read end and index 1 the write end: the child reads in[0] and
    // writes out[1], the test writes in[1] and reads out[0].
    int in[2], out[2];
    // Without O_CLOEXEC the child would inherit in[1], the write end of its own input, and would
    // not see end of input when the test closes its copy.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::pair<std::string, int>> vars = {
        {"VEXO_BKGRND_INSTANCE", instance},   {"VEXO_FOREGRND_PID", parentPid},
        {"VEXO_BKGRND_OUTPUT_FD", out[1]},    {"VEXO_BKGRND_INPUT_FD", in[0]},
        {"VEXO_FOREGRND_OUTPUT_FD", in[1]},   {"VEXO_FOREGRND_INPUT_FD", out[0]}};
    std::vector<std::string> set;
    for (auto& v : vars)
      if (std::find(drop.begin(), drop.end(), v.first) == drop.end())
        set.push_back(v.first + "=" + std::to_string(v.second));
    std::vector<std::string> env = testhome::childEnvironment(set, {"VEXO_"});
    bool ok = m_proc.start(AMBREL_TEST_CHILD, {role}, &env, {in[0], out[1]});
    // The test's copies of the child's ends must go: while out[1] stayed open here, reading the
    // answers would not reach end of file after the child's exit. The other two ends are kept even
    // when the start failed, and the destructor closes them.
    close(in[0]);
    close(out[1]);
    m_toChild = in[1];
    m_fromChild = out[0];
    return ok;
  }

  bool send(const std::string& text) { return MacWriteAll(m_toChild, text.data(), text.size()); }
  // Ends only the child's input; its answers can still be read afterwards.
  void closeInput() {
    close(m_toChild);
    m_toChild = -1;
  }

  // The next whole message from the child, parsed; null on time-out.
  std::unique_ptr<VexoMetaMessage> readMessage(int ms = 60000) { return m_messages.read(m_fromChild, ms); }

  int wait(int ms = 10000) { return m_proc.wait(ms); }
  pid_t pid() const { return m_proc.pid(); }
  std::string log() const { return testhome::readFile(childLogPath(pid())); }

 private:
  Spawned m_proc;
  int m_toChild = -1;
  int m_fromChild = -1;
  testhome::FramedMessages m_messages;
};

// A missing message and a missing key both give "<missing>", so a comparison fails with readable
// text instead of using a null pointer.
std::string value(const std::unique_ptr<VexoMetaMessage>& m, const char* key) {
  const char* v = m ? m->getValueUsingKey(key) : nullptr;
  return v ? v : "<missing>";
}

std::string command(const std::unique_ptr<VexoMetaMessage>& m) { return m ? m->getMessageCommand() : "<none>"; }

// False for a wait that gave no status (-1) and for a child ended by a signal, not only for a
// different exit code.
bool exitedWith(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

}  // namespace

TEST(ChildSide, AnUnusableEnvironmentEndsTheChildAtOnce) {
  // The start itself succeeds each time; the lack of the variable shows only in the child's exit
  // code and log. An exit status keeps eight bits, so 255 is also what exit( -1 ) would give.
  for (const char* missing : {"VEXO_FOREGRND_PID", "VEXO_BKGRND_INPUT_FD", "VEXO_BKGRND_OUTPUT_FD"}) {
    SCOPED_TRACE(missing);
    DirectChild child;
    ASSERT_TRUE(child.start("--role=ae", 0, {missing}));
    int status = child.wait();
    EXPECT_TRUE(exitedWith(status, 255)) << status;
    EXPECT_NE(child.log().find(std::string("getenv( '") + missing + "' ) failed. Exitting."), std::string::npos);
  }
}

TEST(ChildSide, BackgroundInstanceRequestsReachTheirListeners) {
  DirectChild child;
  ASSERT_TRUE(child.start("--role=ae", 3));
  auto ready = child.readMessage();
  // Ready has to be taken off the pipe first, or it would be read as the echo of the first case.
  ASSERT_EQ(command(ready), "Ready");

  // One child serves all cases in order, and each text must cause exactly one echo, since an extra
  // one would be read by the next case. In the oversized case the 1100 'p' characters push the
  // Cleanup message over the limit, and the RenderItem written right behind it must still be
  // recognized. Its path holds ": ", which must stay part of the value.
  struct Case {
    const char* what;
    std::string text;
    const char* listener;  // the echo's ProjectFilePath
    int type;
    const char* summaryPart;
  } cases[] = {
      {"a stray line is dropped, the next message is handled",
       "not a message\nVexo-MSG:Cleanup\nVexo-MSGEND:\n", "echo/cleanup", 3, "instance=3"},
      {"preview list", "Vexo-MSG:PreviewSetup\nVexo-MSGEND:\n", "echo/preview", 31, "instance=3"},
      {"render list, a missing key gives -666",
       "Vexo-MSG:FrameRenderWork\nVexo-SharedMemorySegmentName:seg\nVexo-FrameToRender:12\nVexo-MSGEND:\n",
       "echo/render", 19, "segment=seg;frame=12;last=-666"},
      {"an unknown command is ignored", "Vexo-MSG:ready\nVexo-MSGEND:\nVexo-MSG:Abort\nVexo-MSGEND:\n",
       "echo/abort", 2, "instance=3"},
      {"a message of more than 1023 characters is refused",
       "Vexo-MSG:Cleanup\nVexo-Pad:" + std::string(1100, 'p') + "\nVexo-MSGEND:\nVexo-MSG:RenderItem\n"
       "Vexo-RenderQueueIndex:4\nVexo-ProjectFilePath:/p/a: b.aep\nVexo-RenderType:1\nVexo-MSGEND:\n",
       "echo/renderItem", 1, "index=4;path=/p/a: b.aep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(child.send(c.text));
    auto echo = child.readMessage();
    // The test child's listeners answer with an Error message as a carrier: the listener's name is
    // in ProjectFilePath, the message type in ErrorCode and the fields it read in ErrorString.
    ASSERT_EQ(command(echo), "Error");
    EXPECT_EQ(value(echo, "ProjectFilePath"), c.listener);
    EXPECT_EQ(value(echo, "ErrorCode"), std::to_string(c.type));
    EXPECT_NE(value(echo, "ErrorString").find(c.summaryPart), std::string::npos) << value(echo, "ErrorString");
  }
  // Read after the last echo, when the child has already worked through the rejected input sent
  // before it.
  std::string log = child.log();
  EXPECT_NE(log.find("VexoAEChildIPC-3: ignoring invalid input 'not a message"), std::string::npos);
  EXPECT_NE(log.find("ignoring unrecognized command 'ready'"), std::string::npos);
  EXPECT_NE(log.find("refused a message of more than 1023 characters"), std::string::npos);

  // Suicide: both listeners of its list hear it, then the program ends with 0.
  ASSERT_TRUE(child.send("Vexo-MSG:Suicide\nVexo-MSGEND:\n"));
  // The two reads run in the order of the declarators, so first holds the earlier echo.
  auto first = child.readMessage(), second = child.readMessage();
  EXPECT_EQ(value(first, "ProjectFilePath"), "echo/suicideA");
  EXPECT_EQ(value(second, "ProjectFilePath"), "echo/suicideB");
  EXPECT_TRUE(exitedWith(child.wait(), 0));
}

TEST(ChildSide, EndOfInputEndsTheChildAlsoInTheMiddleOfAMessage) {
  DirectChild child;
  ASSERT_TRUE(child.start("--role=ae", 0));
  ASSERT_EQ(command(child.readMessage()), "Ready");
  ASSERT_TRUE(child.send("Vexo-MSG:Cleanup\nVexo-Pad:1\n"));
  // Lets the child take in the unfinished message before its input ends. Bytes already in the pipe
  // are delivered before end of input, so a slow child still gets both lines.
  PlatformUtilities::platformSleep(50);
  child.closeInput();
  EXPECT_TRUE(exitedWith(child.wait(), 1));
  // The test's read end is still open, so an echo written before the exit would be found here.
  EXPECT_EQ(child.readMessage(500), nullptr) << "the partial message reached no listener";
  EXPECT_NE(child.log().find("VexoChildIPC::getInputFromParent() - fgets() returned NULL. Exitting."),
            std::string::npos);
}

TEST(ChildSide, AGoneParentEndsTheChildWhileItsPipeStaysOpen) {
  // A stand-in parent that the test can end, while the pipes stay the test's.
  Spawned parent;
  ASSERT_TRUE(parent.start("/bin/sleep", {"60"}));
  DirectChild child;
  ASSERT_TRUE(child.start("--role=ae", 0, {}, parent.pid()));
  ASSERT_EQ(command(child.readMessage()), "Ready");
  parent.kill(SIGKILL);
  // The wait also reaps the killed process. Until then it would remain a zombie whose pid still
  // exists, and a check of that pid could take it for alive.
  ASSERT_NE(parent.wait(), -1);
  const int64_t gone = PlatformUtilities::getTickValue();
  int status = child.wait(5000);
  EXPECT_TRUE(exitedWith(status, 1)) << status;
  printf("child ended %lld ms after its parent\n",
         static_cast<long long>(PlatformUtilities::getTickValue() - gone));
  EXPECT_NE(child.log().find("VexoParentProcessMonitor::run() - parent process " + std::to_string(parent.pid()) +
                             " is dead, calling exit( 1 )."),
            std::string::npos);
}

TEST(ChildSide, QuevaneMessagesReachItsListeners) {
  DirectChild child;
  ASSERT_TRUE(child.start("--role=rq", 0));
  ASSERT_EQ(command(child.readMessage()), "Ready");
  struct Case {
    const char* what;
    std::string text;
    int type;
    const char* summaryPart;
  } cases[] = {
      {"Indeterminate 2 reads as false",
       "Vexo-MSG:RQItemStatusUpdate\nVexo-FramesDone:5\nVexo-Indeterminate:2\nVexo-MSGEND:\n", 34,
       "indeterminate=0;done=5"},
      {"Indeterminate 1 reads as true", "Vexo-MSG:RQItemStatusUpdate\nVexo-Indeterminate:1\nVexo-MSGEND:\n", 34,
       "indeterminate=1"},
      {"a reply the plug-in sends", "junk\nVexo-MSG:AddToQVQComplete\nVexo-ReturnValue:0\nVexo-MSGEND:\n", 47,
       "instance=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(child.send(c.text));
    // Both listeners hear each message, A before B, so every case takes two reads. Here the type
    // is carried in QVQItemIndex and the summary in ExtraInfo.
    for (const char* listener : {"A;", "B;"}) {
      auto echo = child.readMessage();
      ASSERT_EQ(command(echo), "CopyToAEComplete");
      EXPECT_EQ(value(echo, "QVQItemIndex"), std::to_string(c.type));
      // rfind with position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(value(echo, "ExtraInfo").rfind(listener, 0), 0u) << value(echo, "ExtraInfo");
      EXPECT_NE(value(echo, "ExtraInfo").find(c.summaryPart), std::string::npos) << value(echo, "ExtraInfo");
    }
  }
  ASSERT_TRUE(child.send("Vexo-MSG:Suicide\nVexo-MSGEND:\n"));
  EXPECT_TRUE(exitedWith(child.wait(), 0));
  EXPECT_NE(child.log().find("Background Process received a suicide request."), std::string::npos);
  EXPECT_NE(child.log().find("VexoRQChildIPC-0: ignoring invalid input 'junk"), std::string::npos);
}
