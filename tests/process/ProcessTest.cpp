// The parent's side: starting, watching, restarting and stopping real
// children, the background instances' replies and sends, Quevane's process,
// and children ending with their parent (argv, the manager's bounds and the
// children's environment: ProcessDefinitionTest.cpp).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ProcessTestSupport.h"
#include "Spawn.h"
#include "TestProcess.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoLocalEvents.h"
#include "VexoProcess.h"
#include "VexoRQProcess.h"

namespace {

bool isOurLiveChild(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

const char* const kChildVariables[] = {"VEXO_BKGRND_INSTANCE",  "VEXO_FOREGRND_PID",       "VEXO_BKGRND_OUTPUT_FD",
                                       "VEXO_BKGRND_INPUT_FD",  "VEXO_FOREGRND_OUTPUT_FD", "VEXO_FOREGRND_INPUT_FD"};

// The value of NAME in a "NAME=value;..." report.
std::string reported(const std::string& report, const std::string& name) {
  size_t at = report.find(name + "=");
  if (at == std::string::npos) return "<absent>";
  at += name.size() + 1;
  return report.substr(at, report.find(';', at) - at);
}

std::string lastErrorText(Recorder& r, int instance, const std::string& prefix) {
  std::string text;
  for (const Seen& s : r.all())
    if (s.type == kVexoProtocolErrorEvent && s.instance == instance && s.more.rfind(prefix, 0) == 0) text = s.more;
  return text;
}

// Asks instance i of the test child for a report (a RenderItem with a code)
// and returns the text of its answer.
std::string askReport(VexoBackgroundProcessManager& m, Recorder& errors, int i, int code, const std::string& prefix) {
  size_t before = errors.count([&](const Seen& s) { return s.instance == i && s.more.rfind(prefix, 0) == 0; });
  VexoProtocolRenderItemEvent request(0, 1, "/p/a.aep", code);
  if (!m.sendRenderItemEvent(i, &request)) return "<not sent>";
  if (!errors.waitFor(before + 1, [&](const Seen& s) { return s.instance == i && s.more.rfind(prefix, 0) == 0; }))
    return "<no answer>";
  return lastErrorText(errors, i, prefix);
}

}  // namespace

TEST(ProcessStart, AProgramThatCannotRunIsNotStarted) {
  const std::string log = testLogPath();
  const std::string missing = testhome::makeTempDir("cmd") + "/missing";
  VexoProcess p;
  p.defineBackGroundProcess(missing.c_str(), "", 0, true);
  p.runBackGroundProcess();
  EXPECT_TRUE(waitUntil([&] { return fileContains(log, "cannot execute file '" + missing + "'"); }));
  EXPECT_FALSE(p.isRunning());
  EXPECT_EQ(p.getProcessId(), -1);
  EXPECT_FALSE(p.puts("Vexo-MSG:Ready\nVexo-MSGEND:\n"));

  VexoProcess undefined;
  undefined.runBackGroundProcess();
  EXPECT_TRUE(fileContains(log, "VexoProcess::runBackGroundProcess() cannot execute file 'NULL'"));
}

TEST(ProcessStart, AFailedExecIsADeathAndAStopEndsTheRestarts) {
  const std::string log = testLogPath();
  // Readable but not a program: the exec fails in the child.
  const std::string script = testhome::makeTempDir("cmd") + "/not-a-program";
  ASSERT_TRUE(testhome::writeFile(script, "nothing to run\n"));
  Recorder deaths, starts;
  VexoProcess p;
  p.defineBackGroundProcess(script.c_str(), "-noui", 2, true);
  p.addProcessDeathListener(&deaths);
  p.addProcessStartingListener(&starts);
  p.runBackGroundProcess();
  ASSERT_TRUE(starts.waitForType(kVexoProcessStartingEvent, 2, 1, 60000));
  for (const char* name : kChildVariables) EXPECT_EQ(getenv(name), nullptr) << name;
  ASSERT_TRUE(deaths.waitForType(kVexoProcessDeathEvent, 2, 1, 60000));
  // Stopped in the pause before the restart: it must not come back.
  ASSERT_TRUE(waitUntil([&] { return !p.isRunning(); }, 60000));
  p.stopBackGroundProcess(true);
  PlatformUtilities::platformSleep(1200);
  EXPECT_EQ(starts.countType(kVexoProcessStartingEvent), 1u);
  EXPECT_EQ(deaths.countType(kVexoProcessDeathEvent), 1u) << "a stop of a child not running gives no notice";
  EXPECT_FALSE(p.isRunning());
  EXPECT_TRUE(fileContains(log, "returned status 65280"));  // exit status 255
  EXPECT_FALSE(fileContains(log, "Fatal error in child")) << "nothing is logged between fork and exec";
}

// Three background instances of the test child: Ready, sends and replies,
// priorities, a killed instance restarted, a partial reply, and the stop.
TEST(BackgroundInstances, StartWatchRestartAndStop) {
  const std::string log = testLogPath();
  // Descriptors the children must not inherit, one beyond 1023.
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  ASSERT_EQ(dup2(leaked, 1500), 1500);

  Recorder ready, deaths, starts, errors, replies, incoming, outgoing, cleanupCopies;
  VexoBackgroundProcessManager m;
  m.defineBackGroundProcesses(AMBREL_TEST_CHILD, "--role=ae", 3, true);
  m.addProcessReadyListener(&ready);
  m.addProcessDeathListener(&deaths);
  m.addProcessStartingListener(&starts);
  m.addErrorListener(&errors);
  m.addPreviewFrameDoneListener(&replies);
  m.addRenderItemDoneListener(&replies);
  m.addAbortedListener(&replies);
  m.addProtocolViolationListener(&replies);
  m.addIncomingRenderEventsListener(&incoming);
  m.addOutgoingRenderEventsListener(&outgoing);
  m.addCleanupEventListener(&cleanupCopies);
  m.runBackGroundProcesses();

  // A send during the first starts waits until that instance has started.
  bool earlySent = false;
  std::thread early([&] {
    VexoProtocolCleanupEvent e(0);
    earlySent = m.sendCleanupEvent(2, &e);
  });
  ASSERT_TRUE(ready.waitFor(3, [](const Seen& s) { return s.type == kVexoProtocolReadyEvent; }, 120000));
  early.join();
  EXPECT_TRUE(earlySent);
  EXPECT_TRUE(errors.waitFor(1, [](const Seen& s) { return s.instance == 2 && s.text == "echo/cleanup"; }));
  EXPECT_EQ(cleanupCopies.countType(kVexoProtocolCleanupEvent, 2), 1u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ready.countType(kVexoProtocolReadyEvent, i), 1u) << i;
    EXPECT_EQ(starts.countType(kVexoProcessStartingEvent, i), 1u) << i;
  }
  for (const char* name : kChildVariables) EXPECT_EQ(getenv(name), nullptr) << name;

  // The child's environment and descriptors.
  std::string env = askReport(m, errors, 1, 100, "VEXO_");
  EXPECT_EQ(reported(env, "VEXO_BKGRND_INSTANCE"), "1");
  EXPECT_EQ(reported(env, "VEXO_FOREGRND_PID"), std::to_string(getpid()));
  EXPECT_EQ(reported(env, "argv"), std::string(AMBREL_TEST_CHILD) + "|--role=ae");
  for (const char* name : kChildVariables) EXPECT_NE(reported(env, name), "missing") << name;
  std::string fds = askReport(m, errors, 1, 101, "fds=");
  std::set<int> open;
  for (size_t at = 4; at < fds.size(); at = fds.find(',', at) + 1) {
    open.insert(atoi(fds.c_str() + at));
    if (fds.find(',', at) == std::string::npos) break;
  }
  EXPECT_EQ(open, (std::set<int>{0, 1, 2, atoi(reported(env, "VEXO_BKGRND_OUTPUT_FD").c_str()),
                                 atoi(reported(env, "VEXO_BKGRND_INPUT_FD").c_str())}))
      << fds << ": only the standard three and the child's two pipe ends";
  close(1500);
  close(leaked);

  // Sends write the instance number into the event; copies go to the list.
  VexoProtocolFrameRenderEvent work(-5, "__RENDER_SHARED_MEMORY_1_2_", 12, 0, 0, 10, 1);
  EXPECT_FALSE(m.sendFrameRenderEvent(-1, &work));
  EXPECT_FALSE(m.sendFrameRenderEvent(3, &work));
  EXPECT_EQ(work.backgroundInstanceNumber, -5);
  EXPECT_TRUE(m.sendFrameRenderEvent(2, &work));
  EXPECT_EQ(work.backgroundInstanceNumber, 2);
  EXPECT_EQ(outgoing.countType(kVexoProtocolFrameRenderEvent, 2), 1u);
  EXPECT_TRUE(errors.waitFor(1, [](const Seen& s) {
    return s.instance == 2 && s.text == "echo/render" && s.more.find("frame=12;last=1") != std::string::npos;
  }));

  // Every reply reaches its list, with the instance's number.
  VexoProtocolRenderItemEvent everyReply(0, 1, "/p", 104);
  ASSERT_TRUE(m.sendRenderItemEvent(0, &everyReply));
  EXPECT_TRUE(incoming.waitFor(6, [](const Seen& s) { return s.instance == 0; }));
  EXPECT_TRUE(replies.waitFor(4, [](const Seen& s) { return s.instance == 0; }));
  std::set<int> incomingTypes, replyTypes;
  for (const Seen& s : incoming.all()) incomingTypes.insert(s.type);
  for (const Seen& s : replies.all()) replyTypes.insert(s.type);
  EXPECT_EQ(incomingTypes, (std::set<int>{22, 23, 24, 25, 26, 41}));
  EXPECT_EQ(replyTypes, (std::set<int>{7, 8, 9, 11}));
  EXPECT_EQ(incoming.count([](const Seen& s) { return s.type == 22 && s.code == 0x8000; }), 1u)
      << "a frame size of 2^31 arrives unchanged";

  // A stray line, an unknown command and an over-long reply are dropped;
  // the Ready after them arrives.
  VexoProtocolRenderItemEvent noise(0, 1, "/p", 102);
  ASSERT_TRUE(m.sendRenderItemEvent(1, &noise));
  ASSERT_TRUE(ready.waitForType(kVexoProtocolReadyEvent, 1, 2));
  EXPECT_TRUE(fileContains(log, "received invalid message command from instance 1\n'Bogus'"));
  EXPECT_TRUE(fileContains(log, "refused a message of more than 1023 characters from instance 1"));
  EXPECT_EQ(errors.count([](const Seen& s) { return s.more.size() > 1000; }), 0u);

  // Priorities reach the children.
  m.setBackGroundProcessPriorities(PROCESS_PRIORITY_REDUCED);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(askReport(m, errors, i, 103, "nice="), "nice=2") << i;

  // Instance 0 is killed; instance 1 ends in the middle of a reply and is
  // stopped in the pause before its restart.
  const pid_t first0 = m.getProcess(0)->getProcessId();
  ASSERT_GT(first0, 0);
  ASSERT_EQ(kill(first0, SIGKILL), 0);
  VexoProtocolRenderItemEvent half(0, 1, "/p", 105);
  ASSERT_TRUE(m.sendRenderItemEvent(1, &half));
  ASSERT_TRUE(deaths.waitForType(kVexoProcessDeathEvent, 0));
  ASSERT_TRUE(deaths.waitForType(kVexoProcessDeathEvent, 1));
  ASSERT_TRUE(waitUntil([&] { return !m.getProcess(1)->isRunning(); }, 60000));
  m.getProcess(1)->stopBackGroundProcess(false);
  EXPECT_EQ(errors.count([](const Seen& s) { return s.text == "half"; }), 0u) << "the partial reply is dropped";
  VexoProtocolCleanupEvent lost(0);
  EXPECT_FALSE(m.sendCleanupEvent(0, &lost)) << "nothing is sent between a death and the restart";

  ASSERT_TRUE(starts.waitForType(kVexoProcessStartingEvent, 0, 2, 60000));
  ASSERT_TRUE(ready.waitForType(kVexoProtocolReadyEvent, 0, 2, 60000));
  const pid_t second0 = m.getProcess(0)->getProcessId();
  EXPECT_GT(second0, 0);
  EXPECT_NE(second0, first0);
  EXPECT_FALSE(isOurLiveChild(first0)) << "the killed child was reaped";
  EXPECT_EQ(askReport(m, errors, 0, 103, "nice="), "nice=2") << "the level survives a restart";
  EXPECT_EQ(starts.countType(kVexoProcessStartingEvent, 1), 1u) << "instance 1 stayed stopped";
  EXPECT_EQ(m.getProcess(1)->getProcessId(), -1);
  EXPECT_TRUE(fileContains(log, "returned status 1792"));  // instance 1 ended with status 7

  // A text sent from a thread of its own.
  VexoProtocolCleanupEvent viaThread(0);
  char* text = static_cast<char*>(malloc(kVexoMessageBufferSize));
  ASSERT_TRUE(vexoFrameEvent(&viaThread, text, kVexoMessageBufferSize));
  VexoIPCSenderRunnable sender(text, kVexoMessageBufferSize, m.getProcess(0));
  Vexo_Thread senderThread(&sender);
  senderThread.start();
  senderThread.waitForCompletion();
  EXPECT_TRUE(errors.waitFor(1, [](const Seen& s) { return s.instance == 0 && s.text == "echo/cleanup"; }));

  // Suicide ends instance 2 with status 0; it is stopped before its restart.
  const pid_t pid2 = m.getProcess(2)->getProcessId();
  EXPECT_TRUE(m.getProcess(2)->attemptSuicideMessage());
  ASSERT_TRUE(deaths.waitForType(kVexoProcessDeathEvent, 2));
  ASSERT_TRUE(waitUntil([&] { return !m.getProcess(2)->isRunning(); }, 60000));
  m.getProcess(2)->stopBackGroundProcess(true);
  EXPECT_TRUE(fileContains(log, "waitpidX( pid=" + std::to_string(pid2) + " ) returned status 0"));
  EXPECT_FALSE(isOurLiveChild(pid2));

  // Stopping reaps every child; a stop of a child not running gives no notice.
  const size_t deathsBefore = deaths.all().size();
  m.stopBackGroundProcesses();
  EXPECT_FALSE(isOurLiveChild(second0));
  EXPECT_EQ(deaths.countType(kVexoProcessDeathEvent, 0), 3u) << "the reader's notice and the stop's";
  EXPECT_EQ(deaths.all().size(), deathsBefore + 2) << "none for instances 1 and 2, which were not running";
  VexoProtocolCleanupEvent after(0);
  EXPECT_FALSE(m.sendCleanupEvent(0, &after));
  EXPECT_EQ(cleanupCopies.countType(kVexoProtocolCleanupEvent), 1u);
  m.getProcess(0)->stopBackGroundProcess(true);
  EXPECT_EQ(deaths.all().size(), deathsBefore + 2);
  EXPECT_TRUE(fileContains(log, "Stopping background process:VexoProcess"));
  EXPECT_FALSE(fileContains(log, "killing thread")) << "every reader ended by itself";
}

// A quit right after the start: the stops usually reach the instances before
// their reader threads have made the first start. A start that comes after
// its stop starts no child, so every stop returns and no child is left.
TEST(BackgroundInstances, AStopBeforeTheFirstStartStartsNothing) {
  testLogPath();
  VexoBackgroundProcessManager m;
  m.defineBackGroundProcesses(AMBREL_TEST_CHILD, "--role=ae", 3, true);
  m.runBackGroundProcesses();
  m.stopBackGroundProcesses();
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(m.getProcess(i)->isRunning()) << i;
  }
  errno = 0;
  EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG)) << "a child of ours is still there";
  EXPECT_EQ(ECHILD, errno);
}

TEST(QueueWindowProcess, StartsTheChildAndExchangesMessages) {
  testLogPath();
  Recorder got, deaths;
  VexoRQProcess quevane;
  quevane.defineBackGroundProcess(AMBREL_TEST_CHILD, "--role=rq", 0, true);
  quevane.addListener(&got);
  quevane.addListener(&got);  // twice: two events of each
  quevane.addProcessDeathListener(&deaths);
  quevane.runBackGroundProcess();
  ASSERT_TRUE(got.waitForType(kVexoProtocolReadyEvent, 0, 2, 60000));

  VexoProtocolRQReinitializeEvent reinit(0);
  ASSERT_TRUE(quevane.sendRQReinitializeEvent(&reinit));
  // The child's first listener sends every request, its second echoes.
  ASSERT_TRUE(got.waitFor(2, [](const Seen& s) { return s.type == kVexoProtocolRQCopyToAECompleteEvent; }));
  std::vector<int> order;
  for (const Seen& s : got.all()) order.push_back(s.type);
  EXPECT_EQ(order, (std::vector<int>{5, 5, 35, 35, 36, 36, 37, 37, 38, 38, 44, 44, 46, 46, 47, 47, 11, 11, 45, 45}));
  EXPECT_EQ(got.count([](const Seen& s) { return s.instance != 0; }), 0u);
  EXPECT_EQ(got.count([](const Seen& s) { return s.type == 44 && s.code == 7; }), 2u);
  EXPECT_EQ(got.count([](const Seen& s) {
              return s.type == 46 && s.text == "job" && s.more == "-c|/content dir|x:y|" && s.code == 48;
            }),
            2u);

  VexoProtocolRQItemStatusEvent status(0, "/u/p.aep", "/a/p.aep", 2, 5, 10, 50, 3, 3, true);
  ASSERT_TRUE(quevane.sendRQStatusEvent(&status));
  ASSERT_TRUE(got.waitFor(4, [](const Seen& s) {
    return s.type == kVexoProtocolRQCopyToAECompleteEvent && s.code == 34 &&
           s.text.find("indeterminate=1;done=5") != std::string::npos;
  }));

  // Quevane's output ends in the middle of a message: dropped, then a death.
  TarkuProtocolAddToQVQCompleteEvent crash(0, 105);
  ASSERT_TRUE(quevane.sendRQAddCompleteEvent(&crash));
  ASSERT_TRUE(deaths.waitForType(kVexoProcessDeathEvent, 0));
  VexoProtocolRQItemStatusEvent lost(0, "/u", "/a", 2, 6, 10, 60, 4, 2, false);
  EXPECT_FALSE(quevane.sendRQStatusEvent(&lost)) << "not queued while Quevane is being restarted";
  ASSERT_TRUE(waitUntil([&] { return !quevane.isRunning(); }, 60000));
  quevane.stopBackGroundProcess(true);
  EXPECT_EQ(got.countType(kVexoProtocolStartRQReqEvent), 2u) << "the partial request reached nobody";
}

TEST(BackgroundInstances, ChildrenEndWithTheirParent) {
  testLogPath();
  // Orphans come back to this process, so their end can be seen and reaped.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Spawned harness;
  ASSERT_TRUE(harness.start(AMBREL_TEST_CHILD, {"--harness"}));
  std::string line;
  ASSERT_TRUE(harness.readLine(&line, 15000));
  ASSERT_EQ(line.rfind("CHILD ", 0), 0u) << line;
  const pid_t child = atoi(line.c_str() + 6);
  ASSERT_GT(child, 0);
  harness.kill(SIGKILL);
  ASSERT_NE(harness.wait(), -1);
  const int64_t gone = PlatformUtilities::getTickValue();
  int status = waitForChild(child, 60000);
  printf("child ended %lld ms after its parent\n",
         static_cast<long long>(PlatformUtilities::getTickValue() - gone));
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  if (status == -1) {
    kill(child, SIGKILL);
    waitForChild(child, 1000);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

namespace {

// The state letter of a process in /proc ('T': stopped), or 0 when gone.
char processState(pid_t pid) {
  const std::string stat = testhome::readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A framed message of about 600 bytes whose text carries its number k.
std::string longMessage(bool quevane, int k) {
  const std::string path = "/long/" + std::to_string(k) + "/" + std::string(500, 'x');
  char text[kVexoMessageBufferSize];
  bool framed;
  if (quevane) {
    VexoProtocolRQItemStatusEvent e(0, path.c_str(), "/a/p.aep", 2, k, 10, 50, 3, 3, false);
    framed = vexoFrameEvent(&e, text, sizeof text);
  } else {
    VexoProtocolRenderItemEvent e(0, k, path.c_str(), 0);
    framed = vexoFrameEvent(&e, text, sizeof text);
  }
  EXPECT_TRUE(framed);
  return framed ? text : "";
}

}  // namespace

// A child that reads nothing (stopped: a debugger, SIGSTOP, a deadlock) never
// makes a sender wait: every message is written or queued at once, far
// beyond what the pipe holds, and the child is ended (SIGKILL, which a
// stopped process cannot ignore) once its input has taken no byte for the
// limit, or at once when the queue would pass its most. Its end goes the
// way of a death: the death listeners hear of it, nothing more is accepted
// until it has been started again, and the new child gets only what is sent
// to it, none of the queue of the old one.
TEST(BackgroundInstances, AChildThatReadsNothingNeverMakesASenderWaitAndIsEndedAndStartedAgain) {
  const std::string log = testLogPath();
  struct Case {
    const char* what;
    bool quevane;
    int messages;        // sent while the child is stopped, at most
    const char* ended;   // the log's reason
    bool refusedAtOnce;  // the queue's limit ends it before the time limit
    VexoProcess::UnreadInput reason;
  } cases[] = {
      {"an instance, about two pipes' worth", false, 200, "has not read its input for 5 s", false,
       VexoProcess::kUnreadForTheLimit},
      {"Quevane, about two pipes' worth", true, 200, "has not read its input for 5 s", false,
       VexoProcess::kUnreadForTheLimit},
      {"an instance, until the queue is full", false, 4000, "left more than a megabyte of its input unread", true,
       VexoProcess::kUnreadMegabyte},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder replies, deaths, starts;
    VexoBackgroundProcessManager instances;
    VexoRQProcess quevane;
    VexoProcess* p;
    if (c.quevane) {
      quevane.defineBackGroundProcess(AMBREL_TEST_CHILD, "--role=rq", 0, true);
      quevane.addListener(&replies);
      p = &quevane;
    } else {
      instances.defineBackGroundProcesses(AMBREL_TEST_CHILD, "--role=ae", 1, true);
      instances.addProcessReadyListener(&replies);
      instances.addErrorListener(&replies);
      p = instances.getProcess(0);
    }
    p->addProcessDeathListener(&deaths);
    p->addProcessStartingListener(&starts);
    p->runBackGroundProcess();
    ASSERT_TRUE(replies.waitForType(kVexoProtocolReadyEvent, 0, 1, 60000));
    const pid_t stopped = p->getProcessId();
    ASSERT_GT(stopped, 0);
    ASSERT_EQ(0, kill(stopped, SIGSTOP));
    ASSERT_TRUE(waitUntil([&] { return processState(stopped) == 'T'; }));

    int accepted = 0;
    for (int k = 0; k < c.messages; ++k) {
      if (!p->puts(longMessage(c.quevane, k).c_str())) break;
      ++accepted;
    }
    if (c.refusedAtOnce) {
      // A megabyte waits behind the full pipe: about 1700 messages.
      EXPECT_GT(accepted, 1500);
      EXPECT_LT(accepted, c.messages);
      EXPECT_FALSE(p->puts(longMessage(c.quevane, 0).c_str()));
    } else {
      // A sender that waited for the stopped child would still be waiting.
      EXPECT_EQ(accepted, c.messages) << "every message is written or queued";
      EXPECT_EQ('T', processState(stopped)) << "the child is still stopped: no send waited for it";
      EXPECT_EQ(0u, deaths.countType(kVexoProcessDeathEvent));
      EXPECT_TRUE(fileContains(log, "the child's input is full"));
    }
    ASSERT_TRUE(deaths.waitForType(kVexoProcessDeathEvent, 0, 1, 60000));
    EXPECT_TRUE(p->wasEndedForNotReading());
    EXPECT_EQ(c.reason, p->unreadInputReason());
    EXPECT_TRUE(fileContains(log, "Child process 0 (pid " + std::to_string(stopped) + ") " + c.ended))
        << testhome::readFile(log);
    if (c.refusedAtOnce) {
      EXPECT_FALSE(fileContains(log, "Child process 0 (pid " + std::to_string(stopped) + ") has not read"))
          << "one end, one reason";
    }
    EXPECT_FALSE(p->puts(longMessage(c.quevane, 0).c_str())) << "nothing is accepted before the new start";

    // Started again: a new child that gets what is sent to it now, and
    // nothing of the old queue.
    ASSERT_TRUE(starts.waitForType(kVexoProcessStartingEvent, 0, 2, 60000));
    ASSERT_TRUE(replies.waitForType(kVexoProtocolReadyEvent, 0, 2, 60000));
    EXPECT_FALSE(isOurLiveChild(stopped)) << "the stopped child was ended and reaped";
    EXPECT_NE(p->getProcessId(), stopped);
    EXPECT_FALSE(p->wasEndedForNotReading()) << "the new child has not been found not to read";
    ASSERT_TRUE(p->puts(longMessage(c.quevane, 777).c_str()));
    auto echoed = [&](const Seen& s) {
      return s.type == (c.quevane ? kVexoProtocolRQCopyToAECompleteEvent : kVexoProtocolErrorEvent) &&
             (c.quevane ? s.text.find("done=777") != std::string::npos
                        : s.more.find("index=777;path=/long/777/") != std::string::npos);
    };
    // Quevane's test child echoes each message twice (two listeners).
    const size_t perMessage = c.quevane ? 2u : 1u;
    EXPECT_TRUE(replies.waitFor(perMessage, echoed));
    // The stop waits for the reader: the echo of anything else would be in.
    p->stopBackGroundProcess(true);
    const size_t echoes = replies.count([&](const Seen& s) {
      return s.type == kVexoProtocolErrorEvent || s.type == kVexoProtocolRQCopyToAECompleteEvent;
    });
    EXPECT_EQ(echoes, perMessage) << "the new child got only the message sent to it";
    EXPECT_FALSE(p->wasEndedForNotReading()) << "the stop's end is another";
  }
}

// Each end of a child has its own reason, as the death listeners find it
// when they hear of the end, and a new start clears it: a child once ended
// for not reading is not taken for one that does not read when it later
// crashes or ends by itself, and the megabyte left unread is told as such,
// never as the time limit. From the moment the child is found not to read,
// or its output ends, it takes no message.
TEST(BackgroundInstances, EachEndOfAChildHasItsOwnReasonAndANewStartClearsIt) {
  const std::string log = testLogPath();
  Recorder replies, starts;
  VexoBackgroundProcessManager instances;
  instances.defineBackGroundProcesses(AMBREL_TEST_CHILD, "--role=ae", 1, true);
  instances.addProcessReadyListener(&replies);
  VexoProcess* p = instances.getProcess(0);
  // What the process says when the death listeners hear of an end.
  class AtDeath : public VexoEventListener {
   public:
    explicit AtDeath(VexoProcess* process) : m_process(process) {}
    void notify(VexoIPCEvent* e) override {
      delete e;
      std::lock_guard<std::mutex> guard(m_lock);
      reasons.push_back(m_process->unreadInputReason());
      takesMessages.push_back(m_process->canTakeMessages());
    }
    size_t count() {
      std::lock_guard<std::mutex> guard(m_lock);
      return reasons.size();
    }
    std::mutex m_lock;
    std::vector<VexoProcess::UnreadInput> reasons;
    std::vector<bool> takesMessages;

   private:
    VexoProcess* m_process;
  } atDeath(p);
  p->addProcessDeathListener(&atDeath);
  p->addProcessStartingListener(&starts);

  enum Action { kStopped, kKilled, kEndsByItself };
  const struct Step {
    const char* what;
    Action action;
    int messages;  // sent while stopped, at most
    VexoProcess::UnreadInput reason;
    const char* text;
  } steps[] = {
      {"stopped: it reads nothing for the limit", kStopped, 200, VexoProcess::kUnreadForTheLimit,
       "has not read its messages for 5 s"},
      {"then killed, as a crash ends it", kKilled, 0, VexoProcess::kReadsItsInput, ""},
      {"stopped: it leaves a megabyte unread", kStopped, 4000, VexoProcess::kUnreadMegabyte,
       "left more than a megabyte of its messages unread"},
      {"then it ends by itself (Suicide, status 0)", kEndsByItself, 0, VexoProcess::kReadsItsInput, ""},
  };
  p->runBackGroundProcess();
  size_t n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(replies.waitForType(kVexoProtocolReadyEvent, 0, n + 1, 60000));
    EXPECT_EQ(VexoProcess::kReadsItsInput, p->unreadInputReason()) << "the new start cleared the last end's reason";
    EXPECT_TRUE(p->canTakeMessages());
    const pid_t pid = p->getProcessId();
    ASSERT_GT(pid, 0);
    switch (step.action) {
      case kStopped:
        ASSERT_EQ(0, kill(pid, SIGSTOP));
        ASSERT_TRUE(waitUntil([&] { return processState(pid) == 'T'; }));
        for (int k = 0; k < step.messages && p->puts(longMessage(false, k).c_str()); ++k) {
        }
        break;
      case kKilled:
        ASSERT_EQ(0, kill(pid, SIGKILL));
        break;
      case kEndsByItself:
        ASSERT_TRUE(p->attemptSuicideMessage());
        break;
    }
    ASSERT_TRUE(waitUntil([&] { return atDeath.count() > n; }, 60000));
    {
      std::lock_guard<std::mutex> guard(atDeath.m_lock);
      EXPECT_EQ(step.reason, atDeath.reasons[n]);
      EXPECT_FALSE(atDeath.takesMessages[n]) << "an ended child takes nothing";
    }
    EXPECT_EQ(step.text, VexoProcess::unreadInputText(step.reason));
    if (step.reason == VexoProcess::kUnreadMegabyte) {
      EXPECT_TRUE(fileContains(log, "Child process 0 (pid " + std::to_string(pid) +
                                        ") left more than a megabyte of its input unread"));
      EXPECT_FALSE(fileContains(log, "Child process 0 (pid " + std::to_string(pid) + ") has not read"));
    }
    // Until the new start, asking gives the same reason; the start clears it
    // before anyone hears of it.
    ASSERT_TRUE(starts.waitForType(kVexoProcessStartingEvent, 0, n + 2, 60000));
    ++n;
  }
  ASSERT_TRUE(replies.waitForType(kVexoProtocolReadyEvent, 0, n + 1, 60000));
  EXPECT_EQ(VexoProcess::kReadsItsInput, p->unreadInputReason());
  instances.stopBackGroundProcesses();
  EXPECT_EQ(VexoProcess::kReadsItsInput, p->unreadInputReason()) << "a stop is no end for not reading";
}

// A start after a stop (the status icon's Enable after its Disable) is made
// as the first start is: by a reader thread of the child's own, never on the
// thread that asks for it, which goes on at once; the children still start
// one after the other, each once the one started before it has had its
// pause and runs.
TEST(BackgroundInstances, AStartAfterAStopIsMadeOffTheCallersThreadOneChildAfterTheOther) {
  testLogPath();
  VexoBackgroundProcessManager m;
  m.defineBackGroundProcesses(AMBREL_TEST_CHILD, "--role=ae", 3, true);
  // At each start: its thread, and whether every child started before it
  // in the same round runs already.
  class StartWatch : public VexoEventListener {
   public:
    explicit StartWatch(VexoProcessManager* manager) : m_manager(manager) {}
    void notify(VexoIPCEvent* e) override {
      const int i = e->backgroundInstanceNumber;
      delete e;
      std::lock_guard<std::mutex> guard(lock);
      bool earlierRun = true;
      for (int j : started)
        if (!m_manager->getProcess(j)->isRunning()) earlierRun = false;
      started.push_back(i);
      threads.push_back(getCurrentThread());
      afterTheOnesBefore.push_back(earlierRun);
    }
    size_t count() {
      std::lock_guard<std::mutex> guard(lock);
      return started.size();
    }
    std::mutex lock;
    std::vector<int> started;
    std::vector<int> threads;
    std::vector<bool> afterTheOnesBefore;

   private:
    VexoProcessManager* m_manager;
  } watch(&m);
  Recorder ready;
  m.addProcessStartingListener(&watch);
  m.addProcessReadyListener(&ready);
  for (const char* round : {"the first start", "a start after a stop"}) {
    SCOPED_TRACE(round);
    {
      std::lock_guard<std::mutex> guard(watch.lock);
      watch.started.clear();
      watch.threads.clear();
      watch.afterTheOnesBefore.clear();
    }
    const size_t readyBefore = ready.countType(kVexoProtocolReadyEvent);
    m.runBackGroundProcesses();
    ASSERT_TRUE(ready.waitFor(readyBefore + 3, [](const Seen& s) { return s.type == kVexoProtocolReadyEvent; },
                              120000));
    ASSERT_EQ(3u, watch.count());
    std::lock_guard<std::mutex> guard(watch.lock);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_NE(getCurrentThread(), watch.threads[k]) << "instance " << watch.started[k];
      EXPECT_TRUE(watch.afterTheOnesBefore[k]) << "instance " << watch.started[k];
    }
    EXPECT_EQ((std::set<int>{0, 1, 2}), std::set<int>(watch.started.begin(), watch.started.end()));
    m.stopBackGroundProcesses();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(m.getProcess(i)->isRunning()) << i;
  }
  errno = 0;
  EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG)) << "a child of ours is still there";
}

// Without a wake-up descriptor for its writer (none left when the process
// object was made) the writer looks for work by itself: what waits behind a
// full pipe reaches the child whole and in order once it reads, also a batch
// queued while the writer had nothing to do, and the teardown ends.
TEST(BackgroundInstances, WithoutAWakeUpDescriptorTheWriterStillHandsEverythingOnAndEnds) {
  testLogPath();
  Recorder replies;
  {
    // The same calls made once as usual first: under the low limit below
    // the sanitizers' type checks then need no descriptor either.
    VexoBackgroundProcessManager warm;
    warm.defineBackGroundProcesses(AMBREL_TEST_CHILD, "--role=ae", 1, true);
  }
  std::unique_ptr<VexoBackgroundProcessManager> m(new VexoBackgroundProcessManager);
  {
    // No descriptor can be made while the process object is: the limit is
    // the lowest free number.
    rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
    const int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit low = old;
    low.rlim_cur = rlim_t(lowest);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
    m->defineBackGroundProcesses(AMBREL_TEST_CHILD, "--role=ae", 1, true);
    const int probe = eventfd(0, EFD_CLOEXEC);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &old));
    EXPECT_EQ(-1, probe) << "an eventfd was still possible";
    if (probe >= 0) close(probe);
  }
  m->addProcessReadyListener(&replies);
  m->addErrorListener(&replies);
  m->runBackGroundProcesses();
  ASSERT_TRUE(replies.waitForType(kVexoProtocolReadyEvent, 0, 1, 60000));
  VexoProcess* p = m->getProcess(0);
  const pid_t pid = p->getProcessId();
  auto isEcho = [](const Seen& s) {
    return s.type == kVexoProtocolErrorEvent && s.text == "echo/renderItem" &&
           s.more.find(";path=/long/") != std::string::npos;
  };
  const int batch = 200;  // about two pipes' worth
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the first batch" : "a batch queued while the writer had nothing to do");
    ASSERT_EQ(0, kill(pid, SIGSTOP));
    ASSERT_TRUE(waitUntil([&] { return processState(pid) == 'T'; }));
    for (int k = 0; k < batch; ++k) ASSERT_TRUE(p->puts(longMessage(false, round * batch + k).c_str())) << k;
    ASSERT_EQ(0, kill(pid, SIGCONT));
    ASSERT_TRUE(replies.waitFor(size_t(batch) * size_t(round + 1), isEcho, 60000));
  }
  std::vector<int> order;
  for (const Seen& s : replies.all())
    if (isEcho(s)) order.push_back(atoi(s.more.c_str() + s.more.find(";index=") + 7));
  std::vector<int> expected(2 * batch);
  for (int k = 0; k < 2 * batch; ++k) expected[size_t(k)] = k;
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(p->wasEndedForNotReading());
  m.reset();  // stops the child and the writer: the teardown returns
  EXPECT_FALSE(isOurLiveChild(pid));
}

// A child that reads its input with pauses gets every message whole and in
// order, however much waits behind the full pipe; pauses shorter than the
// limit end nothing.
TEST(BackgroundInstances, AChildThatReadsSlowlyGetsEveryMessageWholeAndInOrder) {
  const std::string log = testLogPath();
  Recorder replies, deaths;
  VexoBackgroundProcessManager m;
  m.defineBackGroundProcesses(AMBREL_TEST_CHILD, "--role=ae", 1, true);
  m.addProcessReadyListener(&replies);
  m.addErrorListener(&replies);
  m.addProcessDeathListener(&deaths);
  m.runBackGroundProcesses();
  ASSERT_TRUE(replies.waitForType(kVexoProtocolReadyEvent, 0, 1, 60000));
  VexoProcess* p = m.getProcess(0);

  auto pause = [&](int ms) {
    VexoProtocolRenderItemEvent e(0, ms, "/pause", 106);
    return m.sendRenderItemEvent(0, &e);
  };
  const int count = 300;  // about 180 KB: the pipe holds 64 KiB
  ASSERT_TRUE(pause(1000));
  for (int k = 0; k < count; ++k) {
    if (k % 50 == 49) {
      ASSERT_TRUE(pause(200));
    }
    ASSERT_TRUE(p->puts(longMessage(false, k).c_str())) << k;
  }
  auto isEcho = [](const Seen& s) { return s.type == kVexoProtocolErrorEvent && s.text == "echo/renderItem"; };
  ASSERT_TRUE(replies.waitFor(size_t(count) + 1 + count / 50, isEcho, 120000));
  EXPECT_TRUE(fileContains(log, "the child's input is full")) << "some messages waited in the queue";
  std::vector<int> order;
  for (const Seen& s : replies.all()) {
    if (!isEcho(s) || s.more.find(";path=/long/") == std::string::npos) continue;
    const int k = atoi(s.more.c_str() + s.more.find(";index=") + 7);
    order.push_back(k);
    EXPECT_NE(std::string::npos, s.more.find(";path=/long/" + std::to_string(k) + "/" + std::string(500, 'x')))
        << "whole: " << s.more.substr(0, 80);
  }
  std::vector<int> expected(count);
  for (int k = 0; k < count; ++k) expected[size_t(k)] = k;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(0u, deaths.countType(kVexoProcessDeathEvent));
  EXPECT_FALSE(p->wasEndedForNotReading());
  m.stopBackGroundProcesses();
}
