// The foreground's side of the pipes to one background instance, for
// tests: framed requests out, framed answers in, read with a time limit.
#pragma once

#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "VexoIPCEvent.h"
#include "VexoMetaMessage.h"
#include "VexoLocalEvents.h"
#include "VexoProcess.h"
#include "VexoProtocolEvents.h"

namespace bgproto {

// The numbers start at -1 so that a field missing from the answer can be told from a 0 that was
// sent. For the two texts, missing and empty look the same.
struct Answer {
  std::string command;  // empty: nothing arrived in time
  std::string projectFilePath;
  std::string errorString;
  int errorCode = -1;
  int renderQueueIndex = -1;
};

// A request of the given type with plausible values; path is its project
// file where it has one.
inline std::unique_ptr<VexoIPCEvent> request(int type, const char* path = "/work/p.aep") {
  const int32_t i = 1;
  switch (type) {
    case kVexoProtocolPreviewSetupEvent: return std::make_unique<VexoProtocolPreviewSetupEvent>(i);
    case kVexoProtocolPreviewEvent:
      return std::make_unique<VexoProtocolPreviewEvent>(i, path, "Main", "__SHARED_MEMORY_1_1_", 7, 4096, 0, 9, 0, 256);
    case kVexoProtocolRenderItemEvent: return std::make_unique<VexoProtocolRenderItemEvent>(i, 2, path, 1);
    case kVexoProtocolAbortEvent: return std::make_unique<VexoProtocolAbortEvent>(i);
    case kVexoProtocolCleanupEvent: return std::make_unique<VexoProtocolCleanupEvent>(i);
    case kVexoProtocolSuicideEvent: return std::make_unique<VexoProtocolSuicideEvent>(i);
    case kVexoProtocolPauseEvent: return std::make_unique<VexoProtocolPauseEvent>(i);
    case kVexoProtocolResumeEvent: return std::make_unique<VexoProtocolResumeEvent>(i);
    case kVexoProtocolFrameRenderTaskSetupEvent:
      return std::make_unique<VexoProtocolFrameRenderTaskSetupEvent>(i, path, 1, "/out/f_[####].png", "PNG",
                                                                     "__RENDER_SHARED_MEMORY_1_1_", 4096, 0, 9, 0, 0,
                                                                     1, 100, 1, 0, 25.0, 25.0, 0);
    case kVexoProtocolFrameRenderEvent:
      return std::make_unique<VexoProtocolFrameRenderEvent>(i, "__RENDER_SHARED_MEMORY_1_1_", 0, -1, -1, 0, 0);
    case kVexoProtocolFrameEncodeTaskSetupEvent:
      return std::make_unique<VexoProtocolFrameEncodeTaskSetupEvent>(i, path, 1, "frames.amx", 4096, 0, 9, 0, 0.0,
                                                                     25.0, 25.0, 0, 1, 1, 1, 1);
    case kVexoProtocolFrameEncodeEvent:
      return std::make_unique<VexoProtocolFrameEncodeEvent>(i, "__RENDER_SHARED_MEMORY_1_1_", 0, 0, 4096, 32, 32,
                                                            128, 8, 25.0, 0, 0, 0, 10, 25, 1, 1, 1, 25, 1);
    case kVexoProtocolSpecRenderSetupEvent:
      return std::make_unique<VexoProtocolSpecRenderSetupEvent>(i, 1, path, "/out", 1, 7, 0, 0, 0, 9, "/f");
    // For a type not listed above, the null makes send return false, so nothing is written or
    // counted.
    default: return nullptr;
  }
}

// Requests are counted on the way out, and answers are cut out of a byte stream whose unread rest
// stays in the object between calls. There is no lock, so two threads must not use the same member
// at the same time.
class Peer {
 public:
  // toInstance: where requests are written; fromInstance: where answers are
  // read. The peer closes neither.
  Peer(int toInstance, int fromInstance) : m_to(toInstance), m_from(fromInstance) {}

  // Frames the event into a local buffer and passes it to a single write. The count goes up only
  // when the whole text was taken, because the tests wait until the controller's side has seen
  // exactly sent() requests.
  bool send(VexoIPCEvent* event) {
    char text[kVexoMessageBufferSize];
    if (!vexoFrameEvent(event, text, sizeof text)) return false;
    // The terminating zero is not counted, so it does not go into the pipe.
    size_t n = strlen(text);
    if (write(m_to, text, n) != static_cast<ssize_t>(n)) return false;
    ++m_sent;
    return true;
  }
  // How many requests were written.
  int sent() const { return m_sent; }
  bool send(const std::unique_ptr<VexoIPCEvent>& event) { return event && send(event.get()); }
  bool send(int type, const char* path = "/work/p.aep") { return send(request(type, path)); }

  // The next whole answer, or an empty command after timeoutMs.
  Answer next(int timeoutMs = 30000) {
    Answer a;
    std::string text;
    // One deadline covers the whole answer, however many lines it has; the steady clock keeps it
    // unaffected by changes of the system time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    while (true) {
      // Lines already gathered in text are dropped here, and the caller gets the untouched
      // defaults with an empty command.
      if (!readLine(&line, deadline)) return a;
      text += line;
      // The prefix is 12 characters long. The end line itself is already part of text when the
      // loop stops.
      if (line.compare(0, 12, "Vexo-MSGEND:") == 0) break;
    }
    std::unique_ptr<VexoMetaMessage> message(VexoMetaMessageFactory::parse(0, &text[0]));
    a.command = message->getMessageCommand();
    // A missing key yields null, from which a std::string must not be built, so it becomes an
    // empty text.
    auto text0 = [&](const char* key) {
      const char* v = message->getValueUsingKey(key);
      return std::string(v ? v : "");
    };
    a.projectFilePath = text0("ProjectFilePath");
    a.errorString = text0("ErrorString");
    // Asked for as text first, so that a missing code leaves the -1 in place.
    if (message->getValueUsingKey("ErrorCode")) a.errorCode = message->getIntValueUsingKey("ErrorCode");
    if (message->getValueUsingKey("RenderQueueIndex"))
      a.renderQueueIndex = message->getIntValueUsingKey("RenderQueueIndex");
    return a;
  }

 private:
  // Hands out one line including its newline. With "a\nb" buffered it returns "a\n" and keeps "b"
  // for the next call, so answers that arrive together in one read are not lost.
  bool readLine(std::string* line, std::chrono::steady_clock::time_point deadline) {
    line->clear();
    while (true) {
      // The buffer is searched before the clock is checked, so a line that has already arrived is
      // returned even after the deadline.
      size_t nl = m_buffer.find('\n');
      if (nl != std::string::npos) {
        *line = m_buffer.substr(0, nl + 1);
        m_buffer.erase(0, nl + 1);
        return true;
      }
      // Rounded down to whole milliseconds: with 0.6 ms left this is 0 and counts as expired.
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      pollfd p{m_from, POLLIN, 0};
      // Both a timeout (0) and an error (-1) end the wait.
      if (poll(&p, 1, left) <= 0) return false;
      char buf[1024];
      ssize_t n = read(m_from, buf, sizeof buf);
      // 0 means that every write end of the pipe is closed, so no further bytes can come.
      if (n <= 0) return false;
      m_buffer.append(buf, static_cast<size_t>(n));
    }
  }

  int m_to;
  int m_from;
  int m_sent = 0;
  std::string m_buffer;
};

}  // namespace bgproto
