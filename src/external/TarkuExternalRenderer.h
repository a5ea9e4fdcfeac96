// External renderers render items of the Quevane queue whose status is
// "QueuedExternalRender": a renderer program (or the adapter in front of
// it) started as a child process, followed through its console output.
//
// TarkuExternalQuevaneItem is such an item in memory; TarkuExternalRenderer
// the abstract renderer with its listeners (the Quevane job);
// TarkuExternalRenderProcessFeedbackHandler what the child process reports
// to its renderer.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "TarkuQuevaneItem.h"

class TarkuPISSRenderQueueItem;

class TarkuExternalQuevaneItem : public TarkuQuevaneItem {
 public:
  // Reads the item's records; position is its 0-based place in "RQ.txt".
  TarkuExternalQuevaneItem(TarkuPISSRenderQueueItem* stored, int position);
  ~TarkuExternalQuevaneItem() override;

  virtual void setupDefaults();
  // The renderer name ("ProjectTypeER").
  std::string getProjectType() const { return m_projectType; }
  // The renderer's argument text ("CmdLineArgs"), owned by the item.
  const char* getCmdLineArguments() const { return m_cmdLine.c_str(); }
  // 1 with the value when the key is one of the item's records, else 0.
  int getStringForKey(const char* key, std::string& value) const;
  const std::map<std::string, std::string>& dictionary() const { return m_dictionary; }

 private:
  std::string m_projectType;
  std::string m_cmdLine;
  std::map<std::string, std::string> m_dictionary;
};

// The queue reader's factory for external items.
TarkuQuevaneItem* TarkuMakeExternalQuevaneItem(TarkuPISSRenderQueueItem* stored, int position);

class TarkuExternalRenderListener {
 public:
  virtual void onExternalRenderCompleted(bool success) = 0;
  virtual void onExternalRenderStarted() = 0;
  virtual void onExternalRenderStatusUpdate(int startFrame, int frame, int endFrame, long, long) = 0;

 protected:
  ~TarkuExternalRenderListener() = default;
};

class TarkuExternalRenderProcessFeedbackHandler {
 public:
  // One line of the program's output (at most 1023 characters).
  virtual void onExternalRenderFeedback(char* line) = 0;
  // The program could not be started, or its output ended.
  virtual void onExternalProcessEnded(bool showError, const char* text) = 0;

 protected:
  ~TarkuExternalRenderProcessFeedbackHandler() = default;
};

class TarkuExternalRenderer {
 public:
  TarkuExternalRenderer() = default;
  virtual ~TarkuExternalRenderer() = default;
  TarkuExternalRenderer(const TarkuExternalRenderer&) = delete;
  TarkuExternalRenderer& operator=(const TarkuExternalRenderer&) = delete;

  virtual bool reset() { return true; }
  virtual bool startRender() = 0;
  virtual bool stopRender() = 0;
  virtual bool resumeRender() = 0;
  virtual bool pauseRender() = 0;
  virtual bool restartRender() = 0;
  virtual const char* name() = 0;

  // Stores the item (not owned) and copies what the render reads of it.
  void setRenderItem(TarkuExternalQuevaneItem* item);
  TarkuExternalQuevaneItem* getRenderItem() const { return m_item; }
  void addListener(TarkuExternalRenderListener* listener);
  void removeListener(TarkuExternalRenderListener* listener);
  void removeAllListeners();
  size_t listenerCount() const;

  void fireRenderStarted();
  void fireRenderUpdate(int startFrame, int frame, int endFrame, long a, long b);
  void fireRenderCompleted(bool success);

 protected:
  // The item's values as copied by setRenderItem.
  int m_itemStartFrame = -1;
  int m_itemEndFrame = -1;
  std::string m_itemCmdLine;

 private:
  std::vector<TarkuExternalRenderListener*> listenersCopy() const;
  // The list is changed on the job's thread and read on the output
  // reader's; listeners are called on a copy, outside the lock.
  mutable std::mutex m_listenerLock;
  std::vector<TarkuExternalRenderListener*> m_listeners;
  TarkuExternalQuevaneItem* m_item = nullptr;
};
