#include "VexoPerfCheck.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <system_error>

#include "Vexo_Logging.h"

namespace {

const int kNameWidth = 10;

// Processes not counted, by the first 10 characters of the command name
// (blank-padded). The host runs as "comphost", and its background instances
// under the names of the render-only executable; the window server is Xorg
// or Xwayland here.
const char* const kExcludedNames[] = {
    "Adobe Afte", "After Effe", "top       ", "AmbrelStat", "WindowServ",
    "          ", "comphost  ", "aerenderco", "Xorg      ", "Xwayland  ",
};

// What the check samples, for its log line.
const char* const kSampler = "/proc/[pid]/stat x2";

}  // namespace

VexoPerfResult::VexoPerfResult() { initialize(); }

void VexoPerfResult::initialize() {
  m_percent = 0.0f;
  m_processId = 0;
  snprintf(m_name, sizeof m_name, "%s", "Undefined");
}

void VexoPerfResult::update(float percent, int pid, const char* name) {
  m_percent = percent;
  m_processId = pid;
  memset(m_name, 0, sizeof m_name);
  if (name) {
    for (int i = 0; i < kNameWidth && name[i]; ++i) {
      unsigned char c = static_cast<unsigned char>(name[i]);
      // Another user's process may carry any bytes in its name; none of
      // them may start a new line in the log or the page.
      m_name[i] = (c < 0x20 || c == 0x7f) ? '?' : name[i];
    }
  }
  for (int i = static_cast<int>(strlen(m_name)) - 1; i >= 0 && m_name[i] == ' '; --i) m_name[i] = 0;
}

void VexoPerfResult::report(PlatformUtilities::HostContext* plugin, int threshold) {
  if (!plugin || !plugin->isForeground()) return;
  char message[1024];
  snprintf(message, sizeof message,
           "%s has detected that other applications on your computer are using over %i%% of the CPU.\n"
           "Process %d '%s' alone is using %d %%.\n"
           "Closing other applications will improve Ambrel Performance.",
           "Ambrel Pro", threshold, m_processId, m_name, static_cast<int>(m_percent));
  plugin->addEventHistory(2, "Performance Alert", message);
  vexo_log("VexoPerfResult::report() %i %s %f", m_processId, m_name, m_percent);
  if (plugin->getShowPerformanceWarning()) {
    char* url = plugin->getEventHistoryURL();
    plugin->enqueueGenericPopup(
        0, "To improve Ambrel Pro performance, other applications should be closed. Click here for details.",
        url ? url : "", 22);
    free(url);
  }
}

bool VexoPerfCheck::isExcludedProcess(const char* name) {
  char column[kNameWidth + 1];
  memset(column, ' ', kNameWidth);
  column[kNameWidth] = 0;
  for (int i = 0; name && i < kNameWidth && name[i]; ++i) column[i] = name[i];
  for (const char* excluded : kExcludedNames) {
    if (memcmp(column, excluded, kNameWidth) == 0) return true;
  }
  return false;
}

float VexoPerfCheck::evaluateSample(const std::vector<MacProcessCpuUse>& sample, VexoPerfResult* result) {
  float total = 0.0f;
  int self = static_cast<int>(getpid());
  for (const MacProcessCpuUse& process : sample) {
    // This process does the sampling (the part of the Mac's sampler,
    // which is not counted either).
    if (process.pid == self || isExcludedProcess(process.name.c_str())) continue;
    total += process.percent;
    if (result && process.percent > result->getPercentCpuUsed())
      result->update(process.percent, process.pid, process.name.c_str());
  }
  return total;
}

void VexoPerfCheck::checkSample(PlatformUtilities::HostContext* plugin, int threshold,
                                const std::vector<MacProcessCpuUse>& sample) {
  VexoPerfResult result;
  float total = evaluateSample(sample, &result);
  if (total > static_cast<float>(threshold)) result.report(plugin, threshold);
  result.initialize();
}

bool VexoPerfCheck::beginCheck(PlatformUtilities::HostContext* plugin, int* threshold) {
  if (!plugin || !plugin->isForeground()) return false;
  if (!plugin->getConfigValue("ambrel.nonambrel.process.cpu.threshold", threshold)) return false;
  vexo_log("VexoPerfCheck::checkNonAmbrelProcessCpuUsage() popen( '%s' ) invoked", kSampler);
  return true;
}

void VexoPerfCheck::checkNonAmbrelProcessCpuUsage(PlatformUtilities::HostContext* plugin) {
  int threshold = 0;
  if (!beginCheck(plugin, &threshold)) return;
  std::vector<MacProcessCpuUse> sample;
  if (!MacSampleProcessCpuUse(kSampleIntervalMs, &sample)) return;
  checkSample(plugin, threshold, sample);
}

VexoPerfCheckRun::~VexoPerfCheckRun() {
  if (m_thread.joinable()) m_thread.join();
}

bool VexoPerfCheckRun::start(PlatformUtilities::HostContext* plugin, std::function<void()> sampled) {
  finish(plugin);
  if (!VexoPerfCheck::beginCheck(plugin, &m_threshold)) return false;
  m_sampled = false;
  m_sampleOk = false;
  m_sample.clear();
  try {
    m_thread = std::thread([this, sampled]() {
      m_sampleOk = MacSampleProcessCpuUse(VexoPerfCheck::kSampleIntervalMs, &m_sample);
      m_sampled = true;
      if (sampled) sampled();
    });
  } catch (const std::system_error&) {
    // No thread to be had: the check samples here, as the blocking check does.
    std::vector<MacProcessCpuUse> sample;
    if (MacSampleProcessCpuUse(VexoPerfCheck::kSampleIntervalMs, &sample))
      VexoPerfCheck::checkSample(plugin, m_threshold, sample);
    return false;
  }
  return true;
}

void VexoPerfCheckRun::finish(PlatformUtilities::HostContext* plugin) {
  if (!m_thread.joinable()) return;
  m_thread.join();
  if (m_sampleOk) VexoPerfCheck::checkSample(plugin, m_threshold, m_sample);
  m_sampleOk = false;
  m_sampled = false;
  m_sample.clear();
}
