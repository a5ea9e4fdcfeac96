#include "QuevaneMain.h"

#include "QuevaneStartup.h"
#include "TarkuPISSRenderQueue.h"
#include "VexoEvent.h"
#include "VexoIfMac.h"
#include "VexoProtocolEvents.h"
#include "VexoRQChildIPC.h"
#include "Vexo_Logging.h"

VexoIfMac* g_vexoIf = nullptr;

namespace {

VexoPriorityQueue* g_ipcMsgQueue = nullptr;

// Requests go out through the child's end of the pipes.
class ChildLink : public QuevaneLink {
 public:
  bool sendEventToParent(VexoIPCEvent* event) override { return m_endpoint && m_endpoint->sendEventToParent(event); }
  VexoRQChildIPC* m_endpoint = nullptr;
};

}  // namespace

int QuevaneMain(int argc, const char* const* argv, QuevaneProgram* program) {
  QuevaneStartSession(QuevaneParseArguments(argc, argv));
  if (!QuevaneHasPluginEnvironment()) {
    if (program) program->showStartAlert(QuevaneNotStartedAlert());
    return kQuevaneNotStartedStatus;
  }
  {
    // What a writer of the queue files killed part way left in the queue
    // folder (a temporary as large as the history) goes at each start; a
    // file whose lock is held now is left for the next.
    TarkuPISSRenderQueue queue;
    queue.SweepLeftovers();
  }
  g_ipcMsgQueue = new VexoPriorityQueue(true);
  auto* link = new ChildLink();
  g_vexoIf = new VexoIfMac(g_ipcMsgQueue, link);
  link->m_endpoint = new VexoRQChildIPC(0);
  link->m_endpoint->addEventListener(g_vexoIf);
  {
    VexoProtocolReadyEvent ready(0);
    link->m_endpoint->sendReadyEvent(&ready);
  }
  return program ? program->runApplication(g_vexoIf) : 0;
}
