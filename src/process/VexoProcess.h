// The parent side of child processes: start a program with two anonymous
// pipes, read its output line by line on a reader thread, notice its end,
// start it again one second later, and stop it.
//
// Writing to a child never waits for it: the parent's end of the child's
// input pipe does not block, a message that does not fit whole waits in a
// queue that a writer thread of the process hands on as the child reads,
// and a child that takes no byte of its input for kUnreadInputLimitMs is
// ended (SIGKILL: a stopped process ignores every other signal), so that its
// end passes through the death path like any other: the death listeners
// hear of it and the child is started again a second later.
//
// The child finds its pipes and its parent in six environment variables,
// each "NAME=<decimal>":
//   VEXO_BKGRND_INSTANCE     the child's instance number
//   VEXO_FOREGRND_PID        the parent's process id
//   VEXO_BKGRND_OUTPUT_FD    the child writes its messages here
//   VEXO_BKGRND_INPUT_FD     the child reads the parent's messages here
//   VEXO_FOREGRND_OUTPUT_FD  the parent's write end (already closed in the child)
//   VEXO_FOREGRND_INPUT_FD   the parent's read end (already closed in the child)
#pragma once

#include <string.h>
#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include "MacProcesses.h"
#include "VexoIPCEvent.h"
#include "VexoMetaMessage.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"
#include "Vexo_Thread.h"

enum E_VexoProcessPriority {
  PROCESS_PRIORITY_NORMAL = 0,   // nice 0
  PROCESS_PRIORITY_REDUCED = 1,  // nice +2
  PROCESS_PRIORITY_RAISED = 2,   // nice -2
};

// Splits an argument text in place into at most `most` arguments stored
// from argv[0] on: blanks separate arguments; a double quote at the start
// of an argument runs it to the next double quote (both dropped; without a
// closing quote the rest of the text is the argument); a double quote
// inside an argument stays part of it. Returns the number stored.
int VexoSplitArguments(char* text, char** argv, int most);

// What a log shows of the lines between the plug-in and its children: the
// proxy answer ("USERNAME_RESULT=...", "BASE64_RESULT=...") and the user
// name a password prompt proposes ("USERNAME=...") never reach a log. A
// masked line keeps its keyword, and its value reads "(not logged)".
// The keyword of a line to mask (the line starts with it), else null.
const char* vexoSecretChildLineKey(const char* line);
bool vexoIsSecretChildLine(const char* line);
// The text to log for text, one line or several: every line to mask is
// replaced by its keyword and "(not logged)" (a masked last line loses its
// line end); the other lines are logged as they are.
std::string vexoLoggableChildText(const char* text);

// The same for a stream read in pieces of a bounded size: a line longer than
// a piece arrives as several, and every piece of a masked line is masked,
// not only its first. One per reader; defined with the child's end of the pipes.
class VexoChildLineMask {
 public:
  // The text to log for this piece (the piece itself, or the mask).
  std::string shown(const char* piece);

 private:
  const char* m_secretKey = nullptr;  // the keyword of the line still being read
};

class VexoProcess : public Vexo_Runnable {
 public:
  VexoProcess();
  ~VexoProcess() override;
  VexoProcess(const VexoProcess&) = delete;
  VexoProcess& operator=(const VexoProcess&) = delete;

  // The reader thread's body: the first start, then line after line.
  int run() override;
  // Asks the child to stop (requestStop), clears the running flag, ends the
  // child and wakes the reader, which then ends (used by the reader
  // thread's own stop).
  int stop() override;
  const char* name() override { return "VexoProcess"; }
  // Called on the reader thread with each line read, newline included.
  virtual void handleStdout(char* line) {}

  // Stores the program and its arguments and builds argv (always 1). Call
  // once, before anything else.
  int defineBackGroundProcess(const char* command, const char* arguments, int instanceNum,
                              bool useCommandAsArgv0);
  // Starts the child without waiting for it: the first call starts the
  // reader thread, which starts the child; so does a later call once the
  // reader has ended (after a stop), so that starts never hold the caller
  // for the child's five-second pause; the starts of several children still
  // follow one another, each after the pause of the one before. A call from
  // the reader thread itself, or while the reader still runs, starts the
  // child on the calling thread.
  void runBackGroundProcess();
  // Asks the child to stop and waits for nothing: a start of it not begun
  // yet (waiting for its turn, or before a restart) starts nothing, and the
  // pause after a fork already made ends at once. stopBackGroundProcess then
  // ends what was started; runBackGroundProcess clears the request.
  void requestStop();
  // The same for count processes at once: every one is asked before the
  // pause of any is cut short, so that a start of one of them cannot take
  // the turn another's pause gives back.
  static void requestStop(VexoProcess* const* processes, int count);
  // Asks the child to stop (requestStop), waits for a start of this child
  // already under way, never for another child's, then kills the child and
  // waits for the reader; with notifyDeath one more death notice follows.
  void stopBackGroundProcess(bool notifyDeath);
  // Hands text unchanged to the child's input without waiting: written at
  // once, or queued behind what the child has not taken yet (whole, in
  // order). False when not running, when the write fails, when the child
  // has been found not to read its input (it is being ended), or when the
  // queue would grow beyond kMostQueuedBytes (the child is then ended too).
  bool puts(const char* text);
  // Why a child was found not to read its input, and ended for it.
  enum UnreadInput {
    kReadsItsInput = 0,   // not found so (or ended for another reason)
    kUnreadForTheLimit,   // took no byte of its input for kUnreadInputLimitMs
    kUnreadMegabyte,      // left more than kMostQueuedBytes of its input unread
  };
  // The reason of the end under way or of the child's last end; each end has
  // its own, and a new start of the child clears it: after it, an end is
  // kReadsItsInput until the new child is found not to read.
  UnreadInput unreadInputReason() const;
  bool wasEndedForNotReading() const { return unreadInputReason() != kReadsItsInput; }
  // The reason in words, "has not read its messages for 5 s" or "left more
  // than a megabyte of its messages unread"; empty for kReadsItsInput.
  static std::string unreadInputText(UnreadInput reason);
  // True while the running child can be handed a message: started, its input
  // open, and not found not to read it. False from the moment the child is
  // found not to read or its output ends, before any death notice.
  bool canTakeMessages() const;
  // One line of at most n-1 characters from the child; false at end of input.
  bool getInputFromChild(char* buf, int n);

  // Whether the child of the latest start lives now: started, not ended
  // (a child that has exited but is not reaped yet counts as ended). Asked
  // of the system (waitid without reaping), so it is known at once when the
  // child dies, before its output ends is read or any death notice.
  bool childLives() const;
  // Each start of the child (each fork) gets the next number, from 1; 0
  // before the first.
  unsigned long startNumber() const { return _startNumber; }
  // Notes that the child of the current start has said it is Ready (called
  // by the reader as it takes the message, before anyone hears of it).
  void noteReady() { _readyStart = _startNumber.load(); }
  // Ready for work now: the child that lives now said Ready itself (a Ready
  // of an earlier child, or of a child that has died since, does not
  // count), and it can be handed a message.
  bool isReadyAndAlive() const;

  void setProcessPriority(E_VexoProcessPriority level);
  int getInstanceNum() const { return _instanceNum; }
  pid_t getProcessId() const;
  bool isRunning() const { return _running; }
  // Whether the child is down for good: none runs, none is being started,
  // no stop was asked, and its reader has ended (the last start found no
  // program to run, say). A start from any thread then only hands it to a
  // new reader and returns at once.
  bool isDownForGood();
  // Whether the child's program can be opened now (as a start looks first).
  bool programExists() const;

  void addProcessDeathListener(VexoEventListener* listener);
  void addProcessStartingListener(VexoEventListener* listener);
  bool removeProcessDeathListener(VexoEventListener* listener);
  bool removeProcessStartingListener(VexoEventListener* listener);
  void notifyProcessDeathListeners();
  void notifyProcessStartingListeners();

  // Sends the Suicide message, even while the child is not marked running.
  bool attemptSuicideMessage();

  const char* getCommand() const { return _command; }
  const char* getArguments() const { return _arguments; }
  // The argv built by defineBackGroundProcess; ends with a null entry.
  char* const* getArgv() const { return _argv; }

  static const int kMaxArgv = 100;
  static const int kMaxProcesses = 16;
  // How long the child's input may stay full, taking no byte of what waits,
  // before the child counts as unreachable and is ended. The pipe holds
  // 64 KiB, some sixty of the longest messages, while a job sends an
  // instance one or two at a time and waits for its answer: a full pipe
  // already means the child has left dozens of messages unread. Every child
  // reads its input on a thread of its own, also while its main thread
  // renders a long frame or loads a project, so a child that reads nothing
  // for five seconds on top of that is stopped (a debugger, SIGSTOP) or
  // deadlocked, not busy; and five seconds is short enough that the user's
  // job ends soon after with the error instead of waiting on.
  static const int kUnreadInputLimitMs = 5000;
  // The most bytes that may wait for the child behind a full pipe: a child
  // that leaves a megabyte unread (a thousand of the longest messages) does
  // not follow the exchange, and is ended as one that stopped reading.
  static const size_t kMostQueuedBytes = 1 << 20;

 protected:
  // Stops the child without a notice and waits until the reader thread has
  // ended, so that no line is handled any more. A derived class calls it in
  // its destructor before it tears down what handleStdout uses.
  void stopChildForTeardown();

  int _instanceNum;

 private:
  void reallyRunBackGroundProcess();
  void pauseUnlessStopped(int ms);
  void closeStreams();
  void reapChild();
  bool onReaderThread() const;
  void joinReaderThread();

  // The writer thread's body: hands the queued bytes on as the child takes
  // them, and ends the child that takes none for kUnreadInputLimitMs.
  class Writer : public Vexo_Runnable {
   public:
    explicit Writer(VexoProcess* process) : _process(process) {}
    int run() override { return _process->writeQueued(); }
    int stop() override;
    const char* name() override { return "VexoProcessWriter"; }

   private:
    VexoProcess* _process;
  };
  int writeQueued();
  void wakeWriter();
  void stopWriter();
  // Under _sendLock: writes what fits of the queue without waiting; false
  // when the pipe refused with an error other than "full".
  bool flushQueuedLocked();
  // Under _sendLock: declares the child unreachable for the reason, drops
  // the queue and ends the child.
  void declareUnreachableLocked(UnreadInput reason);
  // Clears the reasons of earlier ends: a new child has been started.
  void forgetEarlierEnds();

  char* _command;
  char* _arguments;
  // Held by a start of this child from the moment it has its turn (see
  // reallyRunBackGroundProcess) to its end, the pause included, and by a
  // stop of this child: a stop waits only for a start of its own child,
  // whose pause its request cuts short.
  Vexo_Mutex _startLock;
  mutable Vexo_Mutex _sendLock;
  // Closed from the first start request until the first start has finished.
  Vexo_CondVar _sendGate;
  Vexo_Thread* _readerThread;
  std::atomic<bool> _firstRun;
  std::atomic<bool> _firstStartRequested;
  std::atomic<bool> _running;
  bool _useCommandAsArgv0;
  std::atomic<bool> _readerFinished;
  std::atomic<bool> _sendingSuicide;
  std::atomic<bool> _stopRequested;
  // A later start handed to a new reader thread, which makes it first (as
  // the first start), so that the caller never waits for the child's pause.
  std::atomic<bool> _startOnReader;
  Vexo_CondVar _pauseWake;  // triggered by a stop request
  Vexo_Mutex _deathListenersLock;
  std::vector<VexoEventListener*> _deathListeners;
  Vexo_Mutex _startingListenersLock;
  std::vector<VexoEventListener*> _startingListeners;
  char** _argv;
  char* _argBuffer;
  int _toChildPipe[2];
  int _fromChildPipe[2];
  int _toChild;              // write end of _toChildPipe once the child runs (never blocks); -1 when closed
  // Under _sendLock: the bytes the child has not taken yet, whole messages
  // in order (the first may have been written in part), and since when the
  // child has taken none of them (ticks, ms).
  std::string _queued;
  long long _queuedSince;
  // Set under _sendLock when the child is found not to read its input (with
  // the reason in _stallReason), until the reader meets its end; then
  // _lastEndUnread keeps the reason of that end, until the next start.
  std::atomic<bool> _inputStalled;
  std::atomic<int> _stallReason;
  std::atomic<int> _lastEndUnread;
  Writer _writer;
  Vexo_Thread* _writerThread;  // started with the first message that waits
  std::atomic<bool> _writerStop;
  // An eventfd that wakes the writer's poll; -1 when none could be made:
  // the writer then looks again every kWriterLookMs by itself.
  int _writerWake;
  static const int kWriterLookMs = 20;
  MacPipeReader _fromChild;  // reads the read end of _fromChildPipe
  mutable Vexo_Mutex _pidLock;
  pid_t _pid;
  // The number of the latest start, and of the start whose child last said
  // Ready (0: none).
  std::atomic<unsigned long> _startNumber;
  std::atomic<unsigned long> _readyStart;
  E_VexoProcessPriority _priority;
  // Whether the reader loop has ended (under _stateLock), so that a start
  // from another thread knows to start a new reader.
  Vexo_Mutex _stateLock;
  bool _readerLoopDone;
  bool _childAttached;  // a started child whose end the reader has not yet met
  std::atomic<int> _readerThreadId;
  // Masks the secret lines the reader logs (used on the reader thread only).
  VexoChildLineMask _lineMask;
};

// Up to 16 children that run the same program with instance numbers 0 to N-1.
class VexoProcessManager {
 public:
  VexoProcessManager();
  virtual ~VexoProcessManager();
  VexoProcessManager(const VexoProcessManager&) = delete;
  VexoProcessManager& operator=(const VexoProcessManager&) = delete;

  virtual VexoProcess* instantiateProcessObject();

  int defineBackGroundProcesses(const char* command, const char* arguments, int count,
                                bool useCommandAsArgv0);
  void runBackGroundProcesses();
  // Asks every child to stop before it waits for any, so that no start
  // still waiting for its turn is made only to be ended, then stops each.
  void stopBackGroundProcesses();
  void setBackGroundProcessPriorities(E_VexoProcessPriority level);
  int getNumProcesses() const { return _numProcesses; }
  VexoProcess* getProcess(int i) const;

  void addProcessDeathListener(VexoEventListener* listener);
  void addProcessStartingListener(VexoEventListener* listener);
  bool removeProcessDeathListener(VexoEventListener* listener);
  bool removeProcessStartingListener(VexoEventListener* listener);

  void restartBackgroundProcess(int i);
  bool puts(int i, const char* text);
  // True when there are children and each can be handed a message now
  // (VexoProcess::canTakeMessages): known at once when one ends, before
  // its death notice has reached anyone.
  bool allCanTakeMessages() const;
  // True when there are children and each is ready for work now
  // (VexoProcess::isReadyAndAlive). index, when given, receives the first
  // one that is not (-1 when all are).
  bool allReadyAndAlive(int* index = nullptr) const;
  void setForegroundPriority(E_VexoProcessPriority level) {}

 protected:
  // Asks every defined child to stop, waiting for none.
  void requestStopOfAll();

  VexoProcess** _processes;
  int _numProcesses;
  bool _defined;
  bool _running;
};

// Sends one text to a process on a thread of its own.
class VexoIPCSenderRunnable : public Vexo_Runnable {
 public:
  // text is malloc'ed by the creator; the runnable frees it.
  VexoIPCSenderRunnable(char* text, int length, VexoProcess* process);
  ~VexoIPCSenderRunnable() override;
  int run() override;
  int stop() override { return 0; }
  const char* name() override { return "VexoIPCSenderRunnable"; }

 private:
  char* _text;
  VexoProcess* _process;
};

// Listener-list helpers shared by the process layer.
void vexoAddListener(Vexo_Mutex* lock, std::vector<VexoEventListener*>* list,
                     VexoEventListener* listener);
bool vexoRemoveListener(Vexo_Mutex* lock, std::vector<VexoEventListener*>* list,
                        VexoEventListener* listener);

// One listener list: its lock and its listeners in order of registration.
// A listener added twice is called twice; remove takes every entry of it.
struct VexoListenerList {
  Vexo_Mutex lock;
  std::vector<VexoEventListener*> listeners;
  void add(VexoEventListener* l) { vexoAddListener(&lock, &listeners, l); }
  bool remove(VexoEventListener* l) { return vexoRemoveListener(&lock, &listeners, l); }
};

// Under the list's lock, gives each listener in order a new event of the
// given type built from message. False (nothing delivered) when the list is
// empty.
bool vexoDeliverPerListener(VexoListenerList* list, int eventType, VexoMetaMessage* message);
// Under the list's lock, gives each listener its own copy of event. False
// when the list is empty.
bool vexoDeliverCopies(VexoListenerList* list, VexoIPCEvent* event);
// The command of a parsed message as compared with a reader's table: at
// most 1022 characters of it, in a zeroed buffer of 1024 bytes.
void vexoCommandOf(VexoMetaMessage* message, char* command /* 1024 bytes */);

// How collecting the lines of one framed message ended.
enum VexoCollectResult {
  kVexoMessageCollected,    // message holds the whole text
  kVexoMessageTooLong,      // more than 1023 characters: refused, lines consumed
  kVexoMessageInputEnded    // the input ended before the end line: dropped
};
// Collects one message that began with firstLine: unless firstLine holds
// endMarker, further lines come from readLine (false at end of input) until
// one that begins with endMarker. message is a buffer of size bytes.
template <typename ReadLine>
VexoCollectResult vexoCollectMessage(const char* firstLine, const char* endMarker, char* message,
                                     int size, ReadLine readLine);
// Reads one framed message that began with line (further lines from
// readLine), parses it and looks its command up in table (rows with a
// `command` member). Null when the input ended before the end line, the
// text was too long or did not parse, each logged under who. Otherwise the
// parsed message (the caller's), its command in command (1024 bytes) and
// its row in *row, null when the table lacks the command.
template <typename ReadLine, typename Row, size_t N>
VexoMetaMessage* vexoReadMessage(const char* who, int instance, const char* line, const char* endMarker,
                                 ReadLine readLine, const Row (&table)[N], const Row** row, char* command);

// The framed text of an event in a buffer of 1024 bytes; false (nothing to
// send) when the event has no text form or it does not fit.
bool vexoFrameEvent(VexoIPCEvent* event, char* buffer, int size);

template <typename ReadLine>
VexoCollectResult vexoCollectMessage(const char* firstLine, const char* endMarker, char* message,
                                     int size, ReadLine readLine) {
  memset(message, 0, static_cast<size_t>(size));
  const size_t most = static_cast<size_t>(size) - 1;
  size_t length = strlen(firstLine);
  bool tooLong = length > most;
  if (!tooLong) memcpy(message, firstLine, length);
  if (!strstr(firstLine, endMarker)) {
    const size_t markerLength = strlen(endMarker);
    char line[1025];
    while (true) {
      memset(line, 0, sizeof line);
      if (!readLine(line, 1024)) return kVexoMessageInputEnded;
      size_t n = strlen(line);
      if (!tooLong && length + n <= most) {
        memcpy(message + length, line, n);
        length += n;
      } else {
        tooLong = true;
      }
      if (strncmp(line, endMarker, markerLength) == 0) break;
    }
  }
  if (tooLong) {
    memset(message, 0, static_cast<size_t>(size));
    return kVexoMessageTooLong;
  }
  return kVexoMessageCollected;
}

template <typename ReadLine, typename Row, size_t N>
VexoMetaMessage* vexoReadMessage(const char* who, int instance, const char* line, const char* endMarker,
                                 ReadLine readLine, const Row (&table)[N], const Row** row, char* command) {
  *row = nullptr;
  char message[kVexoMessageBufferSize + 1];
  VexoCollectResult collected = vexoCollectMessage(line, endMarker, message, kVexoMessageBufferSize, readLine);
  if (collected == kVexoMessageInputEnded) return nullptr;  // a partial message is dropped
  if (collected == kVexoMessageTooLong) {
    vexo_logError("%s refused a message of more than %d characters from instance %i", who,
                  kVexoMessageMaxTextLength, instance);
    return nullptr;
  }
  vexo_logDev("%s received='%s'", who, message);
  VexoMetaMessage* parsed = VexoMetaMessageFactory::parse(instance, message);
  if (!parsed) {
    vexo_logError("%s couldn't parse invalid message from instance %i\n\t%s", who, instance, line);
    return nullptr;
  }
  vexoCommandOf(parsed, command);
  for (const Row& r : table)
    if (strcmp(command, r.command) == 0) {
      *row = &r;
      break;
    }
  return parsed;
}
