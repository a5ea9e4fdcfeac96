// A small child for the process tests. It uses the child side of the pipes
// and answers the way a background instance (--role=ae, the default) or
// Quevane (--role=rq) would: it says Ready at start and echoes what it
// receives, so that the parent's side can be checked.
//
// Background-instance role: every request is echoed as an Error reply with
// ProjectFilePath "echo/<listener>", ErrorCode the type received and
// ErrorString a summary. A RenderItem whose RenderType is one of the codes
// below makes the child act instead:
//   100  report its environment and argv      101  report its open descriptors
//   102  send a stray line, an unknown command and an over-long reply, then Ready
//   103  report its nice value                 104  send one of every reply type
//   105  send half a reply and exit with status 7
//   106  read nothing for RenderQueueIndex milliseconds, then echo (a child
//        that reads its input slowly)
// Quevane role: every message is echoed as CopyToAEComplete with QVQItemIndex
// the type received and ExtraInfo a summary; RQReinitialize makes it send
// every request Quevane can send; AddToQVQComplete with ReturnValue 105 makes
// it send half a request and exit with status 7.
//
// --harness: starts one background-instance child of its own with the
// parent's side of the pipes, prints "CHILD <pid>" and waits (to be killed).
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "MacFolders.h"
#include "VexoAEChildIPC.h"
#include "VexoLocalEvents.h"
#include "VexoProcess.h"
#include "VexoProtocolEvents.h"
#include "VexoQuevaneEvents.h"
#include "VexoRQChildIPC.h"
#include "Vexo_Logging.h"

namespace {

VexoAEChildIPC* g_ae = nullptr;
VexoRQChildIPC* g_rq = nullptr;
std::vector<std::string> g_argv;

const char* const kVariables[] = {"VEXO_BKGRND_INSTANCE",    "VEXO_FOREGRND_PID",
                                  "VEXO_BKGRND_OUTPUT_FD",   "VEXO_BKGRND_INPUT_FD",
                                  "VEXO_FOREGRND_OUTPUT_FD", "VEXO_FOREGRND_INPUT_FD"};

std::string environmentReport() {
  std::string text;
  for (const char* name : kVariables) {
    const char* v = getenv(name);
    text += std::string(name) + "=" + (v ? v : "missing") + ";";
  }
  text += "argv=";
  for (size_t i = 0; i < g_argv.size(); ++i) text += (i ? "|" : "") + g_argv[i];
  return text;
}

std::string descriptorReport() {
  std::string text = "fds=";
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return text;
  const int own = dirfd(dir);
  bool first = true;
  while (struct dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    if (fd == own) continue;
    // Descriptors of the runtime's own making (the pipe reader's wake-up,
    // the logger) are not inherited: show only those that are pipe ends or
    // the standard three.
    char link[256];
    char target[256] = {0};
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (fd > 2 && (n <= 0 || strncmp(target, "pipe:", 5) != 0)) continue;
    text += (first ? "" : ",") + std::to_string(fd);
    first = false;
  }
  closedir(dir);
  return text;
}

void writeRaw(const std::string& text) {
  const char* v = getenv("VEXO_BKGRND_OUTPUT_FD");
  int fd = v ? atoi(v) : -1;
  MacWriteAll(fd, text.data(), text.size());
}

void sendAE(VexoIPCEvent* event) {
  g_ae->sendEventToParent(event);
  delete event;
}

void echoAE(const char* tag, VexoIPCEvent* e, const std::string& summary) {
  sendAE(new VexoProtocolErrorEvent(g_ae->getInstanceNum(), (std::string("echo/") + tag).c_str(),
                                    summary.c_str(), e->eventType));
}

void sendEveryReply() {
  const int i = g_ae->getInstanceNum();
  sendAE(new VexoProtocolFrameRenderedEvent(i, "seg", 12, 0x80000000u, 1920, 1080, 7680, 32, 29.97, 0, 0, 0,
                                            100, 2997, 1, 1, i, 30000, 1001));
  sendAE(new VexoProtocolFrameRenderTaskDoneEvent(i, 3, "/p/a.aep"));
  sendAE(new VexoProtocolFrameEncodeAcceptedEvent(i, "seg", 12, i));
  sendAE(new VexoProtocolFrameEncodingEvent(i, "seg", 12, 100));
  sendAE(new VexoProtocolFrameEncodeTaskDoneEvent(i, 3, "/p/a.aep"));
  sendAE(new VexoProtocolSpecRenderSetupDoneEvent(i, 1, 2, "/p/a.aep", "/o", 0, 0, 0, 10, 25.0, 25.0, 1, 1,
                                                  0.0, 0, 0, 1, 10, 25, 0, 1000));
  sendAE(new VexoProtocolPreviewFrameDoneEvent(i, 4, "/f/4", 99, 100, 10));
  sendAE(new VexoProtocolRenderItemDoneEvent(i, 3, "/p/a.aep"));
  sendAE(new VexoProtocolAbortedEvent(i));
  sendAE(new VexoProtocolViolationEvent(i, "/p/a.aep", "late: request", 5));
}

class AEListener : public VexoEventListener {
 public:
  explicit AEListener(const char* tag) : m_tag(tag) {}
  void notify(VexoIPCEvent* e) override {
    std::string summary = "instance=" + std::to_string(e->backgroundInstanceNumber);
    if (e->eventType == kVexoProtocolRenderItemEvent) {
      auto* r = static_cast<VexoProtocolRenderItemEvent*>(e);
      switch (r->RenderType) {
        case 100: summary = environmentReport(); break;
        case 101: summary = descriptorReport(); break;
        case 102: {
          writeRaw("a stray line\n");
          writeRaw("Vexo-MSG:Bogus\nVexo-MSGEND:\n");
          writeRaw("Vexo-MSG:Error\nVexo-ErrorString:" + std::string(1100, 'x') + "\nVexo-MSGEND:\n");
          sendAE(new VexoProtocolReadyEvent(g_ae->getInstanceNum()));
          delete e;
          return;
        }
        case 103: summary = "nice=" + std::to_string(getpriority(PRIO_PROCESS, 0)); break;
        case 104:
          sendEveryReply();
          delete e;
          return;
        case 105:
          writeRaw("Vexo-MSG:Error\nVexo-ProjectFilePath:half\n");
          fflush(nullptr);
          _exit(7);
        case 106:
          // On the reader thread: nothing more is read meanwhile.
          usleep(static_cast<useconds_t>(r->RenderQueueIndex) * 1000);
          summary += ";index=" + std::to_string(r->RenderQueueIndex) + ";path=" + r->ProjectFilePath;
          break;
        default:
          summary += ";index=" + std::to_string(r->RenderQueueIndex) + ";path=" + r->ProjectFilePath;
      }
    } else if (e->eventType == kVexoProtocolFrameRenderEvent) {
      auto* f = static_cast<VexoProtocolFrameRenderEvent*>(e);
      summary += ";segment=" + std::string(f->SharedMemorySegmentName) + ";frame=" +
                 std::to_string(f->FrameToRender) + ";last=" + std::to_string(f->LastFlag);
    }
    echoAE(m_tag, e, summary);
    delete e;
  }

 private:
  const char* m_tag;
};

void sendRQ(VexoIPCEvent* event) {
  g_rq->sendEventToParent(event);
  delete event;
}

class RQListener : public VexoEventListener {
 public:
  explicit RQListener(const char* tag) : m_tag(tag) {}
  void notify(VexoIPCEvent* e) override {
    const bool first = m_tag[0] == 'A';  // the bursts come from one listener only
    if (first && e->eventType == kVexoProtocolRQReinitializeEvent) {
      sendRQ(new VexoProtocolPauseRQReqEvent(0));
      sendRQ(new VexoProtocolResumeRQReqEvent(0));
      sendRQ(new VexoProtocolStartRQReqEvent(0));
      sendRQ(new VexoProtocolStopRQReqEvent(0));
      sendRQ(new VexoProtocolRQCopyToAEEvent(0, 7));
      sendRQ(new TarkuProtocolAddToQVQEvent(0, "job", "/p/scene.lws", "/o/", "LightWave", "lwsn -3",
                                            1, 48, "icon.png", {"-c", "/content dir", "x:y"}));
      sendRQ(new TarkuProtocolAddToQVQCompleteEvent(0, 0));
      sendRQ(new VexoProtocolViolationEvent(0, "/p", "bad", 3));
      delete e;
      return;
    }
    if (first && e->eventType == kTarkuProtocolAddToQVQCompleteEvent &&
        static_cast<TarkuProtocolAddToQVQCompleteEvent*>(e)->ReturnValue == 105) {
      writeRaw("Vexo-MSG:StartRQRequest\n");
      fflush(nullptr);
      _exit(7);
    }
    std::string summary = std::string(m_tag) + ";instance=" + std::to_string(e->backgroundInstanceNumber);
    if (e->eventType == kVexoProtocolRQItemStatusEvent) {
      auto* s = static_cast<VexoProtocolRQItemStatusEvent*>(e);
      summary += ";indeterminate=" + std::to_string(s->Indeterminate ? 1 : 0) +
                 ";done=" + std::to_string(s->FramesDone);
    }
    sendRQ(new VexoProtocolRQCopyToAECompleteEvent(0, e->eventType, e->backgroundInstanceNumber, 1, 0,
                                                   summary.c_str()));
    delete e;
  }

 private:
  const char* m_tag;
};

// Starts one child of its own and waits to be killed.
int runHarness(const char* self) {
  VexoProcess child;
  child.defineBackGroundProcess(self, "--role=ae", 0, true);
  child.runBackGroundProcess();
  for (int i = 0; i < 200 && child.getProcessId() <= 0; ++i) usleep(50000);
  printf("CHILD %d\n", static_cast<int>(child.getProcessId()));
  fflush(stdout);
  while (true) pause();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) g_argv.push_back(argv[i]);
  std::string log = MacFolderPath(kMacTemporaryFolder) + "/ambrel_test_child." +
                    std::to_string(static_cast<int>(getpid())) + ".log";
  initializeVexoLogging(log.c_str());
  setDevLoggingEnabled(true);

  bool rq = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--role=rq")) rq = true;
    if (!strcmp(argv[i], "--harness")) return runHarness("/proc/self/exe");
  }
  const char* instanceText = getenv("VEXO_BKGRND_INSTANCE");
  const int instance = instanceText ? atoi(instanceText) : 0;

  static AEListener preview("preview"), renderItem("renderItem"), abort("abort"), cleanup("cleanup"),
      suicideA("suicideA"), suicideB("suicideB"), render("render");
  static RQListener quevaneA("A"), quevaneB("B");
  if (rq) {
    g_rq = new VexoRQChildIPC(instance);
    g_rq->addEventListener(&quevaneA);
    // A second listener for Suicide only would need its own list; the one
    // list gets two listeners, so each message is echoed twice.
    g_rq->addEventListener(&quevaneB);
    sendRQ(new VexoProtocolReadyEvent(0));
  } else {
    g_ae = new VexoAEChildIPC(instance);
    g_ae->addPreviewEventListener(&preview);
    g_ae->addRenderItemListener(&renderItem);
    g_ae->addAbortListener(&abort);
    g_ae->addCleanupListener(&cleanup);
    g_ae->addSuicideListener(&suicideA);
    g_ae->addSuicideListener(&suicideB);
    g_ae->addIncomingRenderEventsListener(&render);
    sendAE(new VexoProtocolReadyEvent(instance));
  }
  // The endpoint ends the program: at end of input, when the parent is gone,
  // or on Suicide.
  while (true) pause();
}
