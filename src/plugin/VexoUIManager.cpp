#include "VexoUIManager.h"

#include <algorithm>

#include "VexoBackgroundProcessManager.h"
#include "VexoLocalEvents.h"
#include "VexoProtocolEvents.h"
#include "Vexo_Logging.h"

namespace {
// The error code with which a background instance says that the render
// settings need Skip Existing Files.
const int kSkipExistingFilesErrorCode = 173;
const POPUP_TYPE kPopupGeneralError = 1;
const POPUP_TYPE kPopupSkipExistingFiles = 2;
}  // namespace

VexoUIManager::VexoUIManager()
    : m_plugin(nullptr),
      m_manager(nullptr),
      m_queue(new VexoPriorityQueue(true)),
      m_listenersLock(new Vexo_Mutex),
      m_eventThread(nullptr),
      m_cleaner(new VexoThreadCleaner(true, true)),
      m_cleanerThread(nullptr),
      m_running(false),
      m_runningLock(new Vexo_Mutex),
      m_stopRequested(0) {
  m_eventThread = new Vexo_Thread(this);
  m_cleanerThread = new Vexo_Thread(m_cleaner);
  m_cleanerThread->start();
}

VexoUIManager::~VexoUIManager() {
  // Leave the process manager's lists first: its reader threads keep
  // delivering notices of running instances until then, into the queue.
  // Removal waits for a delivery in progress.
  if (m_manager) listenTo(m_manager, false);
  m_manager = nullptr;
  m_stopRequested = 1;
  m_wake.trigger(true);
  if (m_eventThread->isRunning()) m_eventThread->stop();
  delete m_eventThread;
  m_cleanerThread->stop();
  delete m_cleanerThread;
  delete m_cleaner;
  delete m_queue;  // deletes the events still queued, undelivered
  for (auto& waiting : m_waitingReady) delete waiting.second;
  m_waitingReady.clear();
  {
    Vexo_MutexLocker guard(m_listenersLock);
    m_listeners.clear();
  }
  delete m_listenersLock;
  delete m_runningLock;
}

void VexoUIManager::listenTo(VexoBackgroundProcessManager* manager, bool add) {
  if (add) {
    manager->addAbortedListener(this);
    manager->addErrorListener(this);
    manager->addPreviewFrameDoneListener(this);
    manager->addProcessDeathListener(this);
    manager->addProcessReadyListener(this);
    manager->addProtocolViolationListener(this);
    manager->addRenderItemDoneListener(this);
    manager->addAbortEventListener(this);
    manager->addCleanupEventListener(this);
    manager->addPreviewEventListener(this);
    manager->addRenderItemEventListener(this);
    manager->addOutgoingRenderEventsListener(this);
    manager->addSuicideEventListener(this);
    manager->addProcessStartingListener(this);
  } else {
    manager->removeAbortedListener(this);
    manager->removeErrorListener(this);
    manager->removePreviewFrameDoneListener(this);
    manager->removeProcessDeathListener(this);
    manager->removeProcessReadyListener(this);
    manager->removeProtocolViolationListener(this);
    manager->removeRenderItemDoneListener(this);
    manager->removeAbortEventListener(this);
    manager->removeCleanupEventListener(this);
    manager->removePreviewEventListener(this);
    manager->removeRenderItemEventListener(this);
    manager->removeOutgoingRenderEventsListener(this);
    manager->removeSuicideEventListener(this);
    manager->removeProcessStartingListener(this);
  }
}

int VexoUIManager::init(VexoPlugin* plugin, VexoBackgroundProcessManager* manager) {
  m_plugin = plugin;
  m_manager = manager;
  if (manager) listenTo(manager, true);
  return 0;
}

int VexoUIManager::beginProcessingEvents() {
  // The stop request is cleared here, before the thread exists, so that a
  // stop that comes before the thread reaches its loop is not lost.
  m_stopRequested = 0;
  m_eventThread->start();
  return 0;
}

int VexoUIManager::stopProcessingEvents() {
  if (m_eventThread->isRunning()) m_eventThread->stop();
  return 0;
}

int VexoUIManager::enqueueEvent(VexoIPCEvent* event) {
  m_queue->enqueue(event);
  m_wake.trigger(true);
  return 0;
}

int VexoUIManager::registerForIPCEvents(VexoEventListener* listener) {
  Vexo_MutexLocker guard(m_listenersLock);
  m_listeners.push_back(listener);
  return 0;
}

int VexoUIManager::deregisterForIPCEvents(VexoEventListener* listener) {
  Vexo_MutexLocker guard(m_listenersLock);
  m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
  return 0;
}

int VexoUIManager::fireIPCEventToLocalListeners(VexoIPCEvent* event) {
  Vexo_MutexLocker guard(m_listenersLock);
  // The listeners borrow the event for the call; the event thread deletes
  // it once every listener has seen it.
  for (VexoEventListener* l : m_listeners) l->notify(event);
  return 0;
}

void VexoUIManager::notify(VexoIPCEvent* event) {
  if (!event) return;
  const bool isError = event->eventType == kVexoProtocolErrorEvent;
  const int code = isError ? static_cast<VexoProtocolErrorEvent*>(event)->ErrorCode : 0;
  enqueueEvent(event);
  if (isError)
    enqueueEvent(new VexoGenericPopupEvent(code == kSkipExistingFilesErrorCode ? kPopupSkipExistingFiles
                                                                               : kPopupGeneralError));
}

int VexoUIManager::run() {
  {
    Vexo_MutexLocker guard(m_runningLock);
    if (m_running) return 0;
    m_running = true;
  }
  while (!m_stopRequested) {
    if (VexoEvent* e = m_queue->nextEvent()) {
      deliver(static_cast<VexoIPCEvent*>(e));
    } else {
      m_wake.wait(200);
    }
  }
  Vexo_MutexLocker guard(m_runningLock);
  m_running = false;
  return 0;
}

void VexoUIManager::fireAndDelete(VexoIPCEvent* event) {
  fireIPCEventToLocalListeners(event);
  delete event;
}

void VexoUIManager::deliverWaitingReady(int instance) {
  auto range = m_waitingReady.equal_range(instance);
  std::vector<VexoIPCEvent*> ready;
  for (auto it = range.first; it != range.second; ++it) ready.push_back(it->second);
  m_waitingReady.erase(range.first, range.second);
  for (VexoIPCEvent* r : ready) fireAndDelete(r);
}

void VexoUIManager::deliver(VexoIPCEvent* event) {
  const int i = event->backgroundInstanceNumber;
  switch (event->eventType) {
    case kVexoProtocolReadyEvent:
      if (!m_started[i]) {
        // Its start is still on its way (events of one instance come from
        // several threads): the Ready waits for it.
        m_waitingReady.insert({i, event});
        return;
      }
      break;
    case kVexoProcessStartingEvent:
      m_started[i] = true;
      fireAndDelete(event);
      deliverWaitingReady(i);
      return;
    case kVexoProcessDeathEvent:
      // A Ready of the life that ended is handed on before the death.
      m_started[i] = false;
      deliverWaitingReady(i);
      break;
    default:
      break;
  }
  fireAndDelete(event);
}

int VexoUIManager::stop() {
  m_stopRequested = 1;
  m_wake.trigger(true);
  return 0;
}
