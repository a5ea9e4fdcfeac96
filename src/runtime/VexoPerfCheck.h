// The check of what else the machine is doing, run when a distributed
// preview or a Fast Render starts: when the other applications together use
// more processor time than the setting "ambrel.nonambrel.process.cpu.threshold"
// allows, the user is told which process is the busiest (an event-history
// warning, and a pop-up notice when performance warnings are on).
//
// The processes' use comes from two samples of /proc a second apart
// (platform/mac/MacProcessInfo.h). The check runs on the host's main thread
// and blocks it while it samples.
#pragma once

#include <stdint.h>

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
  static void checkNonAmbrelProcessCpuUsage(PlatformUtilities::HostContext* plugin);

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
