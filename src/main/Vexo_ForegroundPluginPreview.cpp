// The start of a distributed preview from the foreground controller.
#include "PlatformUtilities.h"
#include "TarkuAEGPUtilities.h"
#include "VexoLocalEvents.h"
#include "VexoPlugin.h"
#include "Vexo_ForegroundPlugin.h"
#include "Vexo_Logging.h"
#include "Vexo_PreviewJob.h"

A_Err Vexo_ForegroundPlugin::startPreviewJob(int kind, A_Boolean* handled) {
  if (m_currentJobType == JOB_PREVIEW_STOPPING) return A_Err_NONE;
  // The standard preview needs every background instance ready; the RAM
  // previews only need the plug-in enabled and no job running.
  const bool mayStart = m_enabled && !m_currentJob && (kind != PREVIEW_JOB_STANDARD || allBackgroundInstancesReady());
  if (!mayStart) {
    vexo_logDev("Preview not started: enabled %d, job %d, kind %d", m_enabled.load(), m_currentJob ? 1 : 0, kind);
    return stopPreview(handled);
  }
  AEGP_ItemH item = nullptr;
  AEGP_CompH comp = nullptr;
  if (!TarkuAEGPUtilities::getActiveComp(&item, &comp) || !comp) {
    vexo_logDev("Preview not started: no active composition");
    if (handled) *handled = 1;
    m_plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(0, "Please select a composition, then try again.", nullptr, 0));
    return A_Err_NONE;
  }
  static const char* const kLines[] = {"Invoking Ambrel spacebar preview", "Invoking Ambrel RAM preview",
                                       "Invoking Ambrel Shift-RAM preview"};
  vexo_log("%s", kLines[kind]);
  if (handled) *handled = 1;
  const int rc = startJob(new VexoPreviewJob(PREVIEW_JOB_TYPE(kind)), JOB_PREVIEW);
  if (rc == 0) startCpuCheck();
  return rc;
}
