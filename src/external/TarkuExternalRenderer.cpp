/*
 * Turns a stored queue item into an item in memory, and gives external renderers their common
 * part: the current item and the listeners told of start, progress and completion. An item starts
 * from defaults, which its records then replace; the records are also gathered as text in a
 * dictionary for lookup by key. setRenderItem copies the frame range and argument text out of such
 * an item. The listener list is shared between threads, so it is touched only under its lock, and
 * the fire methods work on a snapshot.
 */
#include "TarkuExternalRenderer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "TarkuPISSRenderQueueItem.h"
#include "TarkuQuevaneRecords.h"
#include "Vexo_Logging.h"

namespace {

// GetItem hands back a buffer that is freed here, after its text has been copied. The result is
// empty both for a missing record and for an empty one; only found tells them apart.
std::string textRecord(TarkuPISSRenderQueueItem* stored, const char* section, const char* key, bool* found) {
  char* value = nullptr;
  std::string out;
  const bool ok = stored->GetItem(&value, section, key) != 0;
  if (ok && value) out = value;
  free(value);
  if (found) *found = ok;
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// TarkuExternalQuevaneItem

TarkuExternalQuevaneItem::TarkuExternalQuevaneItem(TarkuPISSRenderQueueItem* stored, int position) {
  vexo_log("TarkuExternalQuevaneItem::TarkuExternalQuevaneItem");
  setupDefaults();
  // Without a stored item the defaults stay, so both frames are 0 here, not the -1 that marks a
  // missing frame record below.
  if (!stored) {
    m_queuePosition = position;
    return;
  }
  bool found = false;
  const std::string status = textRecord(stored, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_STATUS, &found);
  // A missing status record leaves the default "Done" in place.
  if (found) m_status = status;
  int value = 0;
  m_startFrame = stored->GetItem(&value, TARKU_QVQ_SECTION_ITEM, "StartFrameVal") ? value : -1;
  value = 0;
  m_endFrame = stored->GetItem(&value, TARKU_QVQ_SECTION_ITEM, "EndFrameVal") ? value : -1;
  m_originalProjectPath = textRecord(stored, TARKU_QVQ_SECTION_ITEM, "OriginalProjectPath", nullptr);
  m_projectType = textRecord(stored, TARKU_QVQ_SECTION_ITEM, "ProjectTypeER", nullptr);
  m_cmdLine = textRecord(stored, TARKU_QVQ_SECTION_ITEM, "CmdLineArgs", nullptr);
  vexo_logDev("Building rqitem value dictionary");
  char key[1025];
  char text[1025];
  for (sRenderQueueItemKVPEntry* r = stored->getHeadItem(); r;) {
    const bool isZeroInt = r->type == 1 && r->intValue == 0;
    // The buffers are reused for each entry, so they are emptied first to keep the previous
    // entry's text from carrying over.
    key[0] = text[0] = '\0';
    sRenderQueueItemKVPEntry* next = stored->getItemData(r, key, sizeof key, text, sizeof text);
    // An entry of type 1 with value 0 is kept as empty text: getStringForKey then returns 1 with
    // "", not "0".
    if (isZeroInt) text[0] = '\0';
    // The first entry with a given key wins; later ones are dropped.
    if (!m_dictionary.count(key)) {
      vexo_logDev("%s = %s", key, text);
      m_dictionary[key] = text;
    }
    r = next;
  }
  m_uid = TarkuQVQItemUID(stored);
  m_queuePosition = position;
}

TarkuExternalQuevaneItem::~TarkuExternalQuevaneItem() {
  vexo_logDev("~TarkuExternalQuevaneItem() - cleaning up dictionary");
}

// Called from the constructor, where a further subclass's override would not run. It leaves the
// project type and the dictionary as they are.
void TarkuExternalQuevaneItem::setupDefaults() {
  m_status = "Done";
  m_startFrame = m_endFrame = m_aeRQItemIndex = m_queuePosition = 0;
  m_originalProjectPath.clear();
  m_projectCopyPath.clear();
  m_cmdLine.clear();
  m_xScale = m_yScale = 1;
  m_layerOffset = 0;
  m_outputFrameRate = m_compFrameRate = 0;
  m_pulldownPhase = m_fieldOrder = m_sequenceFlag = 0;
  m_skipExistingFiles = false;
  m_tightlyCoupledRanges = 0;
}

// On a null or unknown key, value keeps what the caller had in it.
int TarkuExternalQuevaneItem::getStringForKey(const char* key, std::string& value) const {
  if (!key) return 0;
  auto found = m_dictionary.find(key);
  if (found == m_dictionary.end()) return 0;
  value = found->second;
  return 1;
}

TarkuQuevaneItem* TarkuMakeExternalQuevaneItem(TarkuPISSRenderQueueItem* stored, int position) {
  return new TarkuExternalQuevaneItem(stored, position);
}

// ---------------------------------------------------------------------------
// TarkuExternalRenderer

void TarkuExternalRenderer::setRenderItem(TarkuExternalQuevaneItem* item) {
  vexo_logDev("TarkuExternalRender::Setting render item.");
  // A null item resets the copies to -1, -1 and empty text. Later changes to the item reach the
  // copies only through another call.
  m_item = item;
  m_itemStartFrame = item ? item->m_startFrame : -1;
  m_itemEndFrame = item ? item->m_endFrame : -1;
  m_itemCmdLine = item ? item->getCmdLineArguments() : "";
  vexo_logDev("TarkuExternalRender::cmd line: %s", m_itemCmdLine.c_str());
}

void TarkuExternalRenderer::addListener(TarkuExternalRenderListener* listener) {
  if (!listener) {
    vexo_log("TarkuExternalRenderer::addListener - tried adding a NULL listener. aborting.");
    return;
  }
  std::lock_guard<std::mutex> lock(m_listenerLock);
  // Each listener is held once, so an event reaches it once and removeListener needs to erase just
  // one entry.
  if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end()) {
    vexo_log("TarkuExternalRenderer::addListener - listener already exists.");
    return;
  }
  m_listeners.push_back(listener);
}

// A fire already under way on another thread may still call the listener from its snapshot after
// this returns, so the listener has to outlive that call.
void TarkuExternalRenderer::removeListener(TarkuExternalRenderListener* listener) {
  if (!listener) return;
  std::lock_guard<std::mutex> lock(m_listenerLock);
  auto found = std::find(m_listeners.begin(), m_listeners.end(), listener);
  if (found == m_listeners.end()) {
    vexo_log("TarkuExternalRenderer::removeListener: could not remove listener - listener does not exist.");
    return;
  }
  m_listeners.erase(found);
}

void TarkuExternalRenderer::removeAllListeners() {
  std::lock_guard<std::mutex> lock(m_listenerLock);
  m_listeners.clear();
}

size_t TarkuExternalRenderer::listenerCount() const {
  std::lock_guard<std::mutex> lock(m_listenerLock);
  return m_listeners.size();
}

std::vector<TarkuExternalRenderListener*> TarkuExternalRenderer::listenersCopy() const {
  std::lock_guard<std::mutex> lock(m_listenerLock);
  // The returned copy is made before the lock is released.
  return m_listeners;
}

// The lock is not held during the callbacks, so a listener may add or remove listeners from inside
// one; the change counts from the next event.
void TarkuExternalRenderer::fireRenderStarted() {
  const std::vector<TarkuExternalRenderListener*> listeners = listenersCopy();
  for (TarkuExternalRenderListener* l : listeners) l->onExternalRenderStarted();
}

void TarkuExternalRenderer::fireRenderUpdate(int startFrame, int frame, int endFrame, long a, long b) {
  const std::vector<TarkuExternalRenderListener*> listeners = listenersCopy();
  for (TarkuExternalRenderListener* l : listeners) l->onExternalRenderStatusUpdate(startFrame, frame, endFrame, a, b);
}

void TarkuExternalRenderer::fireRenderCompleted(bool success) {
  const std::vector<TarkuExternalRenderListener*> listeners = listenersCopy();
  for (TarkuExternalRenderListener* l : listeners) l->onExternalRenderCompleted(success);
}
