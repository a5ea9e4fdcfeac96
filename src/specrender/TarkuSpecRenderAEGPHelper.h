// The host side of a speculative render or precomposition proxy job in the
// user's host process: finds the composition to render ahead, builds its
// settings record and decides where its frames go and with which
// templates, restores the composition's stored frame data or starts a new
// one, saves the project copy background instance 0 opens, prepares the
// encode stage's output, tells through the host's time stamps whether a
// cached frame is still valid, records frames as valid or removes them, and
// turns off a proxy the composition uses.
//
// Host calls run on the host's main thread. constructRenderItem and
// synchronizeMemoryWithRangedDisk make no host calls and may run on a pipe
// reader thread while the job holds its lock. Results are 0 for success,
// else 1 or the host's error code (logged).
#pragma once

#include <memory>
#include <string>

#include "HostApi.h"
#include "TarkuPISSFrameCache.h"

class TarkuProjectSettings;
class TarkuSpecRenderItem;
class TarkuSpecRenderPISSData;
class Vexo_RTFMAEGPHelper;
class VexoProtocolSpecRenderSetupDoneEvent;
class Vexo_ProjectCopyBeside;

class TarkuSpecRenderAEGPHelper {
 public:
  explicit TarkuSpecRenderAEGPHelper(ETarkuActivityEnum activity);
  // Writes stored frame data to disk first.
  ~TarkuSpecRenderAEGPHelper();
  TarkuSpecRenderAEGPHelper(const TarkuSpecRenderAEGPHelper&) = delete;
  TarkuSpecRenderAEGPHelper& operator=(const TarkuSpecRenderAEGPHelper&) = delete;

  int setupForNewRenderRunUsingActive();
  int setupForNewRenderRunUsingCompID(int id);
  int setupForNewEncodeRun();
  int hasFrameChanged(int frame, bool* changed, AEGP_TimeStamp stamp);
  int isCurrentItemNoLongerActiveItem(bool* gone);
  int hasProxy(bool* used);
  // keepPath (POSIX, may be null): a proxy file that is this same file is
  // detached but not deleted, because it is about to be imported again.
  int turnOffCurrentItemProxy(bool* turnedOff, const char* keepPath = nullptr);
  int updateProjectTimeStamp();
  void setResultsUpToDateInPISS(bool upToDate);
  int getResultsUpToDateInPISS();
  void swapStartEndFrameValues(int first, int last, int unused);
  void removeInvalidFrameFromPISS(int frame);
  void addValidFrameToPISS(int frame);
  void synchronizeMemoryWithRangedDisk();
  void constructRenderItem(VexoProtocolSpecRenderSetupDoneEvent* message);
  // A new view of the composition's feature folder; the caller deletes it.
  TarkuPISSFrameCache* constructFrameCache(ETarkuActivityEnum activity);

  // The fields, in order; the jobs read them directly.
  AEGP_TimeStamp projectTimeStamp;
  TarkuProjectSettings* settings;       // owned
  TarkuSpecRenderPISSData* pissData;    // owned
  Vexo_RTFMAEGPHelper* renderSupport;   // owned
  AEGP_ItemH currentItem;
  AEGP_CompH currentComp;
  double compFrameRate;
  int projectStartFrameOffset;
  std::string frameCacheRoot;
  std::string projectName;
  std::string projectPath;        // HFS
  std::string backupProjectPath;  // HFS
  std::string compName;
  std::string outputFolder;       // POSIX, ends in "/"
  std::string frameOutputPath;    // HFS: the file-generation stage's output
  std::string finalOutputPath;    // HFS: the encode stage's output
  TarkuSpecRenderItem* renderItem;  // owned
  ETarkuActivityEnum activity;
  int itemId;
  int rsTemplateIndex;
  int omTemplateIndex;
  int directOutput;
  int activeItem;
  int backupReused;

 private:
  int setupProjInfo();
  int setupActiveItemInfo();
  int setupItemInfoFromID(int id);
  // Composition, frame rate, offset, name and id of currentItem.
  int setupItemDetails(const char* idError);
  int setupSettingsInfo();
  // The item with the id, walking the project from its first item; null
  // (0) when there is none.
  int findItemByID(int id, AEGP_ItemH* found);
  void clearItem();

  // The project copy beside the project when the temporary folder cannot
  // be used; it goes with the helper (the job).
  std::unique_ptr<Vexo_ProjectCopyBeside> m_copyBeside;
};
