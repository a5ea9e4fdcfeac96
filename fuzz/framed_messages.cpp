// Framed messages ("Vexo-MSG:COMMAND", "Vexo-KEY:VALUE" lines, up to
// "Vexo-MSGEND:") as the system reads them from its pipes. The input goes
// through the real readers:
// - the plug-in's readers of a background instance's replies and of
//   Quevane's requests (VexoBackgroundProcess, VexoRQProcess): each runs a
//   real child, a relay that copies what this target writes into a FIFO to
//   the child's output pipe, which the reader thread reads line by line;
// - the readers of the plug-in's requests in an instance and in Quevane
//   (VexoAEChildIPC, VexoRQChildIPC), on pipes of their own;
// - and, in this thread, the whole input as one message, turned into the
//   typed event of every type, copied and written back.
// Every event a reader delivers is copied and written back too. Each
// reader gets the input, then two end marks ("Vexo-MSG:<command>" with
// the value "fuzz-end-<n>"): the first closes a message the input left
// open, the second always arrives whole; the target waits for it.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "MacProcesses.h"
#include "VexoAEChildIPC.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoIPCEvent.h"
#include "VexoMetaMessage.h"
#include "VexoRQChildIPC.h"
#include "VexoRQProcess.h"

namespace {

const char kEndMark[] = "fuzz-end-";

// Copies and writes back an event, as senders and listeners do.
void exercise(VexoIPCEvent* event) {
  if (!event) return;
  std::unique_ptr<VexoIPCEvent> twin(event->copy());
  std::unique_ptr<VexoMetaMessage> again(event->serialize());
  if (!again) return;
  char buffer[kVexoMessageBufferSize];
  if (again->serialize(buffer, sizeof buffer)) {
    // What was written parses again.
    std::unique_ptr<VexoMetaMessage> reread(VexoMetaMessageFactory::parse(event->backgroundInstanceNumber, buffer));
  }
}

// The number of an end mark among the event's values, or -1.
long endMarkOf(VexoIPCEvent* event) {
  std::unique_ptr<VexoMetaMessage> message(event->serialize());
  if (!message) return -1;
  VexoStringMap* pairs = message->getPairs();
  if (!pairs) return -1;
  long mark = -1;
  pairs->lockMap();
  for (VexoStringMapEntry* e = pairs->getHead(); e; e = e->getNext()) {
    const char* value = e->getValue();
    if (value && strncmp(value, kEndMark, sizeof kEndMark - 1) == 0) mark = atol(value + sizeof kEndMark - 1);
  }
  pairs->unlockMap();
  return mark;
}

// The listener of one reader: exercises each event and notes the latest
// end mark.
class Receiver : public VexoEventListener {
 public:
  void notify(VexoIPCEvent* event) override {
    exercise(event);
    const long mark = endMarkOf(event);
    delete event;
    if (mark < 0) return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (mark > m_seen) m_seen = mark;
    m_changed.notify_all();
  }
  bool waitFor(long mark, int seconds) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_seen >= mark; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  long m_seen = -1;
};

// One reader: where its input is written, the command of its end marks
// (one it delivers to a listener, with a text value), and its listener.
struct Channel {
  Channel(const char* n, const char* command, const char* key) : name(n), endCommand(command), endKey(key) {}
  const char* name;
  const char* endCommand;
  const char* endKey;
  int writeFd = -1;
  Receiver receiver;
};

Channel g_instanceReplies("background instance replies", "Error", "ErrorString");
Channel g_quevaneRequests("Quevane requests", "AddToQVQ", "JobName");
Channel g_instanceRequests("instance requests", "RenderItem", "ProjectFilePath");
Channel g_queueMessages("Quevane's queue messages", "RQItemStateChange", "UserProjectFilePath");
long g_mark = 0;
// The readers live as long as the process.
VexoBackgroundProcess* g_instance = nullptr;
VexoRQProcess* g_quevane = nullptr;
VexoAEChildIPC* g_ae = nullptr;
VexoRQChildIPC* g_rq = nullptr;

void writeAll(int fd, const std::string& text) {
  if (!MacWriteAll(fd, text.data(), text.size())) {
    perror("writing to a reader");
    abort();
  }
}

std::string endMarks(const Channel& c, long mark) {
  const std::string one = std::string("Vexo-MSG:") + c.endCommand + "\nVexo-" + c.endKey + ":" + kEndMark +
                          std::to_string(mark) + "\nVexo-MSGEND:\n";
  return "\n" + one + one;
}

void send(Channel& c, const std::string& input, long mark) { writeAll(c.writeFd, input + endMarks(c, mark)); }

void await(Channel& c, long mark) {
  // A reader stuck in a message, or that lost its end marks, is a finding.
  if (!c.receiver.waitFor(mark, 120)) {
    fprintf(stderr, "the reader of %s did not deliver end mark %ld\n", c.name, mark);
    abort();
  }
}

// A parent-side reader whose child relays the FIFO's bytes to it.
void startRelay(VexoProcess* process, const std::string& fifo) {
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    perror("mkfifo");
    abort();
  }
  // The relay reads its FIFO, which this target holds open for writing
  // (openForWriting): it sees the end of its input, and ends, only when
  // this process has ended, however it ended.
  const std::string arguments = "-c \"exec cat <" + fifo + " >/dev/fd/$VEXO_BKGRND_OUTPUT_FD\"";
  process->defineBackGroundProcess("/bin/sh", arguments.c_str(), 0, true);
  process->runBackGroundProcess();
}

// Opened for reading too, so that the open never waits for the relay.
int openForWriting(const std::string& fifo) {
  int fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    perror("open relay FIFO");
    abort();
  }
  return fd;
}

// A child-side reader: its environment names the read end of a new pipe
// (ours to write) and an output that goes nowhere.
template <typename Reader>
Reader* startChildSide(Channel* channel) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) abort();
  int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  setenv("VEXO_FOREGRND_PID", std::to_string(getpid()).c_str(), 1);
  setenv("VEXO_BKGRND_INPUT_FD", std::to_string(pipeFds[0]).c_str(), 1);
  setenv("VEXO_BKGRND_OUTPUT_FD", std::to_string(sink).c_str(), 1);
  setenv("VEXO_FOREGRND_OUTPUT_FD", "-1", 1);
  setenv("VEXO_FOREGRND_INPUT_FD", "-1", 1);
  fcntl(pipeFds[1], F_SETFD, FD_CLOEXEC);
  channel->writeFd = pipeFds[1];
  return new Reader(0);
}

// What a child-side reader is given: its "Suicide" request ends the
// program, as it should, so the command can never be spelled out in it.
// A zero byte cuts a line short there and lets the next line continue
// the text, so zero bytes go too.
std::string withoutProgramEnd(const std::string& input) {
  std::string text = input;
  for (char& c : text)
    if (c == '\0') c = '\x01';
  for (size_t at = text.find("Suicide"); at != std::string::npos; at = text.find("Suicide", at)) text[at + 6] = 'x';
  return text;
}

void parseWhole(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  std::unique_ptr<VexoMetaMessage> message(VexoMetaMessageFactory::parse(1, text.data()));
  if (!message) abort();  // the parser always yields a message
  VexoMetaMessageFactory::typeForCommand(message->getMessageCommand());
  std::unique_ptr<VexoIPCEvent> event(VexoMetaMessageFactory::createEventForCommand(message.get()));
  exercise(event.get());
  for (int type = -1; type <= kVexoIPCEventTypeCount; ++type) {
    std::unique_ptr<VexoIPCEvent> typed(VexoMetaMessageFactory::createEvent(type, message.get()));
    exercise(typed.get());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  const std::string folder = fuzzsupport::workFolder();

  VexoAEChildIPC* ae = g_ae = startChildSide<VexoAEChildIPC>(&g_instanceRequests);
  ae->addPreviewEventListener(&g_instanceRequests.receiver);
  ae->addRenderItemListener(&g_instanceRequests.receiver);
  ae->addAbortListener(&g_instanceRequests.receiver);
  ae->addCleanupListener(&g_instanceRequests.receiver);
  ae->addIncomingRenderEventsListener(&g_instanceRequests.receiver);
  VexoRQChildIPC* rq = g_rq = startChildSide<VexoRQChildIPC>(&g_queueMessages);
  rq->addEventListener(&g_queueMessages.receiver);

  // Nothing changes the environment once the plug-in's readers run: their
  // threads read it when they start their children.
  for (const char* name : {"VEXO_FOREGRND_PID", "VEXO_BKGRND_INPUT_FD", "VEXO_BKGRND_OUTPUT_FD",
                           "VEXO_FOREGRND_OUTPUT_FD", "VEXO_FOREGRND_INPUT_FD"})
    unsetenv(name);

  VexoBackgroundProcess* instance = g_instance = new VexoBackgroundProcess();
  for (auto add : {&VexoBackgroundProcess::addProcessReadyListener, &VexoBackgroundProcess::addPreviewFrameDoneListener,
                   &VexoBackgroundProcess::addRenderItemDoneListener, &VexoBackgroundProcess::addAbortedListener,
                   &VexoBackgroundProcess::addErrorListener, &VexoBackgroundProcess::addProtocolViolationListener,
                   &VexoBackgroundProcess::addIncomingRenderEventsListener})
    (instance->*add)(&g_instanceReplies.receiver);
  startRelay(instance, folder + "instance-replies");
  g_instanceReplies.writeFd = openForWriting(folder + "instance-replies");

  VexoRQProcess* quevane = g_quevane = new VexoRQProcess();
  quevane->addListener(&g_quevaneRequests.receiver);
  startRelay(quevane, folder + "quevane-requests");
  g_quevaneRequests.writeFd = openForWriting(folder + "quevane-requests");

  // Every reader is up (the plug-in's readers give their child some
  // seconds before they read) once its first end mark has come through.
  for (Channel* c : {&g_instanceReplies, &g_quevaneRequests, &g_instanceRequests, &g_queueMessages}) send(*c, "", 0);
  for (Channel* c : {&g_instanceReplies, &g_quevaneRequests, &g_instanceRequests, &g_queueMessages}) await(*c, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The readers take what fits a pipe in one go; longer inputs add nothing.
  if (size > 60000) return -1;
  parseWhole(data, size);
  const std::string input(reinterpret_cast<const char*>(data), size);
  const long mark = ++g_mark;
  // The four readers work at once; the target waits for all of them.
  const std::string childInput = withoutProgramEnd(input);
  send(g_instanceReplies, input, mark);
  send(g_quevaneRequests, input, mark);
  send(g_instanceRequests, childInput, mark);
  send(g_queueMessages, childInput, mark);
  for (Channel* c : {&g_instanceReplies, &g_quevaneRequests, &g_instanceRequests, &g_queueMessages}) await(*c, mark);
  return 0;
}
