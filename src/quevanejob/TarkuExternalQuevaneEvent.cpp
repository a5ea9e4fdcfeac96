/*
 * Turns one queued external item into a running render. The renderer is looked up by the item's
 * project type among the foreground worker's controllers, then parked in the plug-in's renderer
 * slot, which the job also empties when it stops. The queue moves on only through the listener's
 * completion call, so a path that starts no render has to make that call itself.
 */
#include "TarkuExternalQuevaneEvent.h"

#include "TarkuExternalRenderController.h"
#include "TarkuExternalRenderFactory.h"
#include "TarkuExternalRenderer.h"
#include "VexoLocalEvents.h"
#include "VexoPlugin.h"
#include "Vexo_EventHistory.h"
#include "Vexo_ForegroundPlugin.h"
#include "Vexo_Logging.h"

// The item and listener are borrowed: nothing here frees them, so both must outlive the event.
TarkuExternalQuevaneEvent::TarkuExternalQuevaneEvent(TarkuQuevaneJob* job, TarkuExternalQuevaneItem* item,
                                                     TarkuExternalRenderListener* listener)
    : Vexo_RTFMEvent(0), m_item(item), m_listener(listener) {}

int TarkuExternalQuevaneEvent::processEvent() {
  if (plugin) {
    if (TarkuExternalRenderer* previous = plugin->getExternalRenderer()) {
      vexo_logDev("TarkuExternalQuevaneEvent::processEvent: we have an external renderer . trying to stop the process");
      previous->stopRender();
      // Emptied at once, so that a failed lookup below leaves no stopped renderer for the job to
      // stop again.
      plugin->setExternalRenderer(nullptr);
    }
  }
  vexo_logDev("TarkuExternalQuevaneEvent::processEvent.");
  TarkuExternalRenderer* renderer = TarkuExternalRenderFactory::buildRenderProcessForRenderItem(m_item);
  if (!renderer) {
    vexo_log("TarkuExternalQuevaneEvent::processEvent - Could not create renderer for TarkuQuevaneItem.");
    if (plugin) {
      plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(static_cast<POPUP_TYPE>(0),
                                                              "Format not supported by the render queue.", nullptr, 0));
      plugin->addEventHistory(EVENT_HISTORY_ERROR, "File format unsupported by the quevane queue.", "");
    } else {
      vexo_logError("Event History does not exist. Unable to add: [%d] [%s] [%s]", int(EVENT_HISTORY_ERROR),
                    "File format unsupported by the quevane queue.", "");
    }
    // The item ends as failed, so that the queue goes on with the next.
    if (m_listener) m_listener->onExternalRenderCompleted(false);
    return 0;
  }
  vexo_logDev("Using renderer: %s", renderer->name());
  renderer->reset();
  renderer->setRenderItem(m_item);
  // Listener and slot are set before the start: an end reported from within startRender() still
  // reaches the job, and a stop can find the renderer.
  renderer->addListener(m_listener);
  if (plugin) plugin->setExternalRenderer(renderer);
  renderer->startRender();
  return 0;
}

TarkuExternalRenderer* TarkuExternalRenderFactory::buildRenderProcessForRenderItem(TarkuExternalQuevaneItem* item) {
  // The cast gives null for any other kind of worker; processEvent() then reports an unsupported
  // format, as for an unknown project type.
  auto* fg = plugin ? dynamic_cast<Vexo_ForegroundPlugin*>(plugin->getWorker()) : nullptr;
  if (!fg || !item) {
    vexo_logError("TarkuExternalRenderFactory:: Plugin or background item is NULL");
    return nullptr;
  }
  vexo_logDev("TarkuExternalRenderer:: builderRenderProcessForRenderItem");
  vexo_logDev("TarkuExternalRenderer:: controller obtained");
  return findRenderer(fg->getExternalRenderControllers(), item->getProjectType().c_str());
}
