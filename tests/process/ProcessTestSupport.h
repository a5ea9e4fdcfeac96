// What the process tests share: a listener that records what it is given,
// bounded waits, and the log of the test process.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "MacFolders.h"
#include "PlatformUtilities.h"
#include "TestHome.h"
#include "VexoIPCEvent.h"
#include "VexoProtocolEvents.h"
#include "VexoQuevaneEvents.h"
#include "Vexo_Logging.h"

// One message as a listener saw it.
struct Seen {
  int type;
  int instance;
  std::string text;   // Error: ProjectFilePath; CopyToAEComplete: ExtraInfo
  std::string more;   // Error: ErrorString
  // Other events reuse this field: EndFrame for AddToQVQ, LastFlag for FrameRender, the high part
  // of ShMemSize for FrameRendered; it stays 0 for types notify does not unpack.
  int code;           // Error: ErrorCode; CopyToAEComplete: QVQItemIndex; CopyToAE: QVQItemIndex
  // The thread notify ran on, taken at delivery.
  int thread;
};

// Flattens each event into a Seen, so tests can query messages after the event objects are gone.
// One mutex guards the list, which lets notify run on a different thread from the test that counts
// or waits.
class Recorder : public VexoEventListener {
 public:
  void notify(VexoIPCEvent* e) override {
    Seen s{e->eventType, e->backgroundInstanceNumber, "", "", 0, getCurrentThread()};
    switch (e->eventType) {
      case kVexoProtocolErrorEvent: {
        auto* x = static_cast<VexoProtocolErrorEvent*>(e);
        s.text = x->ProjectFilePath;
        s.more = x->ErrorString;
        s.code = x->ErrorCode;
        break;
      }
      case kVexoProtocolViolationEvent: {
        auto* x = static_cast<VexoProtocolViolationEvent*>(e);
        s.text = x->ProjectFilePath;
        s.more = x->ErrorString;
        s.code = x->ErrorCode;
        break;
      }
      case kVexoProtocolRQCopyToAECompleteEvent: {
        auto* x = static_cast<VexoProtocolRQCopyToAECompleteEvent*>(e);
        s.text = x->ExtraInfo;
        s.code = x->QVQItemIndex;
        break;
      }
      case kVexoProtocolRQCopyToAEEvent:
        s.code = static_cast<VexoProtocolRQCopyToAEEvent*>(e)->QVQItemIndex;
        break;
      case kTarkuProtocolAddToQVQEvent: {
        auto* x = static_cast<TarkuProtocolAddToQVQEvent*>(e);
        s.text = x->JobName;
        // Every parameter is followed by a bar, the last one too: "a" and "b" give "a|b|", and an
        // empty list gives "".
        for (const std::string& p : x->Params) s.more += p + "|";
        s.code = x->EndFrame;
        break;
      }
      case kVexoProtocolFrameRenderEvent:
        s.code = static_cast<VexoProtocolFrameRenderEvent*>(e)->LastFlag;
        break;
      case kVexoProtocolFrameRenderedEvent:
        // Drops the low 16 bits: 0x30000 is recorded as 3, and anything below 65536 as 0.
        s.code = static_cast<int>(static_cast<VexoProtocolFrameRenderedEvent*>(e)->ShMemSize >> 16);
        break;
      default:
        break;
    }
    // The listener owns the event. It can go only here, after the switch has copied what it needs
    // into s.
    delete e;
    std::lock_guard<std::mutex> guard(m_lock);
    m_seen.push_back(s);
    m_changed.notify_all();
  }

  std::vector<Seen> all() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_seen;
  }
  // match runs with m_lock held, so it must not call back into this Recorder: the mutex is not
  // recursive.
  size_t count(const std::function<bool(const Seen&)>& match) {
    std::lock_guard<std::mutex> guard(m_lock);
    size_t n = 0;
    for (const Seen& s : m_seen) n += match(s) ? 1 : 0;
    return n;
  }
  // An instance of -1000 stands for any instance.
  size_t countType(int type, int instance = -1000) {
    return count([&](const Seen& s) { return s.type == type && (instance == -1000 || s.instance == instance); });
  }
  // Waits until at least n recorded messages match; bounded.
  bool waitFor(size_t n, const std::function<bool(const Seen&)>& match, int ms = 60000) {
    // The whole history is recounted, including messages from before the call, so n is a running
    // total: after waiting for one match, wait for 2 to see the next.
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] {
      size_t k = 0;
      for (const Seen& s : m_seen) k += match(s) ? 1 : 0;
      return k >= n;
    });
  }
  // Unlike countType, -1000 is no wildcard here.
  bool waitForType(int type, int instance, size_t n = 1, int ms = 60000) {
    return waitFor(n, [&](const Seen& s) { return s.type == type && s.instance == instance; }, ms);
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Seen> m_seen;
};

// The log of this test process, in its private temporary folder.
inline const std::string& testLogPath() {
  // Runs once, at the first call, so logging starts only when some test asks for the path.
  static std::string path = [] {
    std::string p = MacFolderPath(kMacTemporaryFolder) + "/process-test.log";
    initializeVexoLogging(p.c_str());
    setDevLoggingEnabled(true);
    return p;
  }();
  return path;
}

inline std::string childLogPath(int pid) {
  return MacFolderPath(kMacTemporaryFolder) + "/ambrel_test_child." + std::to_string(pid) + ".log";
}

inline bool fileContains(const std::string& path, const std::string& text) {
  return testhome::readFile(path).find(text) != std::string::npos;
}

template <typename Cond>
bool waitUntil(Cond cond, int ms = 60000) {
  int64_t until = PlatformUtilities::getTickValue() + ms;
  // The condition is tested before the deadline, so it is tried at least once even with ms 0, and
  // again after the last sleep.
  while (!cond()) {
    if (PlatformUtilities::getTickValue() > until) return false;
    PlatformUtilities::platformSleep(5);
  }
  return true;
}
