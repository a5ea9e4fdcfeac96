// The Quevane job's event that starts the render of an external item: it
// stops the previous external render, picks the renderer for the item and
// starts it with the job as listener.
#pragma once

#include <vector>

#include "Vexo_RTFMEvents.h"

class TarkuExternalQuevaneItem;
class TarkuExternalRenderController;
class TarkuExternalRenderListener;
class TarkuQuevaneJob;
class VexoPlugin;

class TarkuExternalQuevaneEvent : public Vexo_RTFMEvent {
 public:
  TarkuExternalQuevaneEvent(TarkuQuevaneJob* job, TarkuExternalQuevaneItem* item,
                            TarkuExternalRenderListener* listener);
  // Starts the render; 0. Without a renderer for the item the listener
  // hears a failed end, so that the queue goes on.
  int processEvent() override;

 private:
  TarkuExternalQuevaneItem* m_item;
  TarkuExternalRenderListener* m_listener;
};
