// The check of what else the machine is doing, run when a distributed
// preview or a Fast Render starts: when the other applications together use
// more processor time than the setting "ambrel.nonambrel.process.cpu.threshold"
// allows, the user is told which process is the busiest (an event-history
// warning, and a pop-up notice when performance warnings are on).
//
// The processes' use comes from two samples of /proc a second apart
// (platform/mac/MacProcessInfo.h). A started job's check samples on a
// thread of its own (VexoPerfCheckRun), so that the command that started the
// job returns at once; its result is reported on the host's main thread.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "MacProcessInfo.h"
#include "PlatformUtilities.h"

// The busiest process seen by one check.
class VexoPerfResult {
 public:
  VexoPerfResult();

  // Percent 0, process id 0, name "Undefined".
  void initialize();
  // Stores the figures and the first 10 characters of name without
  // trailing blanks (control characters shown as "?").
  void update(float percent, int pid, const char* name);
  float getPercentCpuUsed() const { return m_percent; }
  int getProcessId() const { return m_processId; }
  const char* getProcessName() const { return m_name; }

  // In the foreground host: the performance alert for the given threshold
  // as a warning row of the event history, and as a pop-up notice when the
  // singleton's performance-warning switch is on.
  void report(PlatformUtilities::HostContext* plugin, int threshold);

 private:
  float m_percent;
  int32_t m_processId;
  char m_name[11];
};

class VexoPerfCheck {
 public:
  // How long the two samples of the processes lie apart.
  static const int kSampleIntervalMs = 1000;

  // The check: only in the foreground host and when the threshold setting
  // can be read; samples the processes and raises the alert when needed.
  // Blocks the caller for the sampling second.
  static void checkNonAmbrelProcessCpuUsage(PlatformUtilities::HostContext* plugin);

  // The check's steps before sampling: false outside the foreground host or
  // without a threshold setting; otherwise the threshold and the log line
  // that the sampling starts.
  static bool beginCheck(PlatformUtilities::HostContext* plugin, int* threshold);

  // The check's steps after sampling: totals the processes that count,
  // finds the busiest and reports it when the total is above threshold.
  static void checkSample(PlatformUtilities::HostContext* plugin, int threshold,
                          const std::vector<MacProcessCpuUse>& sample);

  // The total use of the processes that count; result holds the busiest of
  // them (it is updated only by a process busier than what it holds).
  static float evaluateSample(const std::vector<MacProcessCpuUse>& sample, VexoPerfResult* result);

  // True for a process that is not counted, recognised by the first 10
  // characters of its command name: the host and its background instances,
  // the status-icon application, the window server, processes without a
  // name.
  static bool isExcludedProcess(const char* name);
};

// One check whose sampling second runs on a thread of its own. start() and
// finish() are called on the host's main thread; the alert, when there is
// one, is raised by finish(), so the host context is only used there.
class VexoPerfCheckRun {
 public:
  VexoPerfCheckRun() = default;
  // Waits for a sampling thread still running; its result is dropped.
  ~VexoPerfCheckRun();
  VexoPerfCheckRun(const VexoPerfCheckRun&) = delete;
  VexoPerfCheckRun& operator=(const VexoPerfCheckRun&) = delete;

  // Finishes a check still in progress (finish()), then runs the check's
  // first steps and, when they call for sampling, starts the sampling
  // thread, which calls sampled() once its second is over. False when no
  // sampling was started.
  bool start(PlatformUtilities::HostContext* plugin, std::function<void()> sampled);
  // True while a started check has not been finished.
  bool isPending() const { return m_thread.joinable(); }
  // True once the sampling thread has its result (finish() then returns at
  // once).
  bool isSampled() const { return m_sampled.load(); }
  // Waits for the sampling thread, then evaluates its sample and raises the
  // alert when needed. Nothing when no check is pending.
  void finish(PlatformUtilities::HostContext* plugin);

 private:
  std::thread m_thread;
  std::atomic<bool> m_sampled{false};
  bool m_sampleOk = false;  // written by the thread before m_sampled
  int m_threshold = 0;
  std::vector<MacProcessCpuUse> m_sample;
};
