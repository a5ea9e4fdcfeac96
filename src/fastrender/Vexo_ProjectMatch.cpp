/*
 * Answers whether a project file and the running host agree on the render queue. The host's side
 * is gathered through its suites, the file's side is read from an already open descriptor, and
 * Vexo_SameRIFXQueueOutline compares the two outlines. The host is asked first, so the file is not
 * read at all when the host gives no answer. A queue that cannot be read on either side counts as
 * no match, with the reason in *why.
 */
#include "Vexo_ProjectMatch.h"

#include <vector>

#include "RIFFChunk.h"
#include "VexoPlugin.h"

bool vexoHostQueueOutline(AEGP_SuiteHandler* suites, Vexo_RIFXQueueOutline* outline, std::string* why) {
  outline->items.clear();
  if (!suites) {
    *why = "the host's render queue cannot be read";
    return false;
  }
  const AEGP_RQItemSuite3* rs = nullptr;
  const AEGP_OutputModuleSuite1* oms = nullptr;
  try {
    rs = suites->RQItemSuite3();
    oms = suites->OutputModuleSuite1();
  } catch (const AEGP_MissingSuiteException&) {
    // Clearing rs alone is enough, whichever suite is lacking: the test below needs both pointers.
    rs = nullptr;
  }
  A_long count = 0;
  if (!rs || !oms || rs->AEGP_GetNumRQItems(&count) != A_Err_NONE || count < 0) {
    *why = "the host's render queue cannot be read";
    return false;
  }
  outline->items.resize(size_t(count));
  std::vector<char> path(4096, 0);
  for (A_long i = 0; i < count; ++i) {
    Vexo_RIFXQueueOutline::Item& item = outline->items[size_t(i)];
    AEGP_RQItemRefH rq = nullptr;
    A_long state = 0, modules = 0;
    if (rs->AEGP_GetRQItemByIndex(i, &rq) != A_Err_NONE || rs->AEGP_GetRenderState(rq, &state) != A_Err_NONE ||
        rs->AEGP_GetNumOutputModulesForRQItem(rq, &modules) != A_Err_NONE || modules < 0) {
      *why = "the host's render item " + std::to_string(i + 1) + " cannot be read";
      return false;
    }
    item.status = int32_t(state);
    for (A_long j = 0; j < modules; ++j) {
      AEGP_OutputModuleRefH om = nullptr;
      path[0] = 0;
      if (oms->AEGP_GetOutputModuleByIndex(rq, j, &om) != A_Err_NONE ||
          oms->AEGP_GetOutputFilePath(rq, om, path.data(), A_u_long(path.size())) != A_Err_NONE) {
        *why = "the host's output module " + std::to_string(j + 1) + " of render item " + std::to_string(i + 1) +
               " cannot be read";
        return false;
      }
      // The text is copied into a string here, so the one buffer can serve the next module.
      item.outputPaths.push_back(path.data());
    }
  }
  return true;
}

bool vexoFileHoldsTheHostsProject(AEGP_SuiteHandler* suites, int hostVersion, int fd, std::string* why) {
  std::string ignored;
  // A caller may pass null for why; the steps below write through it untested.
  if (!why) why = &ignored;
  Vexo_RIFXQueueOutline host, file;
  if (!vexoHostQueueOutline(suites, &host, why)) return false;
  try {
    // Read through the descriptor held, never by a name.
    file = Vexo_ReadRIFXQueueOutline(("/proc/self/fd/" + std::to_string(fd)).c_str(), hostVersion);
  } catch (const RIFF::Exception& e) {
    *why = "its render queue cannot be read (" + e.Message + ")";
    return false;
  }
  return Vexo_SameRIFXQueueOutline(host, file, why);
}

VexoSafeFiles::HoldsProject vexoHoldsTheHostsProject() {
  return [](int fd, std::string* why) {
    // Looked up when the callback runs, not when it is made, as the plug-in may be gone by then.
    if (!plugin) {
      if (why) *why = "the plug-in is not running";
      return false;
    }
    return vexoFileHoldsTheHostsProject(plugin->getSuiteHandler(), plugin->hasRelease8Capability() ? 8 : 7, fd, why);
  };
}
