// Stowbay's controller: refreshes the tree and the statistics, selects and
// expands, offers the context menus, deletes the selected caches, moves a
// project's cache to another root and edits the global cache settings.
//
// It works on the store's files alone, on the main thread, and talks to
// the window through StowbayMainView and CacheSettingsSheetView.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "CacheDataSource.h"
#include "FrameCacheEntry.h"
#include "StowbayViews.h"

// What a cache move came to.
enum class StowbayMoveResult {
  kNothingToDo,       // no project, panel cancelled, or already there
  kMoved,             // moved and recorded in the name maps, settings and registry
  kMoveFailed,        // the folder stayed where it was; nothing was written
  kMovedNotRecorded,  // moved, but a store write failed (reported)
};

class AppController {
 public:
  AppController(CacheDataSource& dataSource, StowbayMainView& window, CacheSettingsSheetView& sheet);
  ~AppController();
  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

  // --- window, tree and statistics ---
  // After the window is made: no deletion list, the context menus built.
  void awakeFromNib();
  // Allows scans, refreshes, and selects the oldest project when the
  // command line asked for it.
  void applicationDidFinishLaunching();
  void windowWillClose();
  // Chooses the outline's menu by the selected row's type and refreshes
  // the statistics.
  void outlineViewSelectionDidChange();
  void refreshData();
  void refreshStats();
  void selectOldestProject();
  void expandAll();
  void collapseAll();
  void selectAll();
  void deselectAll();
  void revealInFinder();
  void showProjectPath();
  FrameCacheEntry* getSelectedItem();
  // The folder panel for a new cache location; false when cancelled.
  bool selectFolder(const std::string& startFolder, std::string* chosen);
  // Files and bytes of the topmost selected rows at or below the node.
  int64_t calculateSelectionFilecount(FrameCacheEntry* node);
  uint64_t calculateSelectionFilesize(FrameCacheEntry* node);
  void setupContextMenus();
  const std::vector<StowbayMenuItem>& contextMenu() const { return m_contextMenu; }
  const std::vector<StowbayMenuItem>& contextMenuProjectsOnly() const { return m_contextMenuProjectsOnly; }

  // Runs an action by its name ("delete:", "refreshData:", ...), as menus,
  // buttons and the test driver send them. False for an unknown name.
  bool performAction(const std::string& action);

  // --- deletion and move ---
  void deleteSelection();  // delete:
  void deleteAll();
  void buildDeletionArray(FrameCacheEntry* node);
  void deleteCacheWithFrameCacheEntry(FrameCacheEntry* node);
  void deleteCacheWithProject(const std::string& project, FrameCacheEntry* node);
  void deleteCacheWithProjectComposition(const std::string& project, const std::string& composition,
                                         FrameCacheEntry* node);
  void deleteCacheWithProjectCompositionFeature(const std::string& project, const std::string& composition,
                                                const std::string& feature, FrameCacheEntry* node);
  // Asks for a folder and moves the selected project's cache there.
  StowbayMoveResult migrateCache();
  // Moves the project node's cache into newRoot; records the new place
  // only when the folder really moved. Failures are reported by alert.
  StowbayMoveResult moveProjectCache(FrameCacheEntry* project, const std::string& newRoot);

  // --- settings sheet ---
  void displaySettingsSheet();
  void initializeSettings();
  void cancelSettings();
  void saveSettings();
  // Checks the entries and writes the three settings; true only when all
  // were written.
  bool commitChanges();
  void checkedUnlimitedCache();
  void checkedCacheCreation();
  void selectPath();
  void incrementMaxCacheSize(double step);

  // How the size field's text reads as a number: a leading decimal number
  // after blanks, 0 when there is none.
  static double numberValue(const std::string& text);
  // How a number is shown in the size field.
  static std::string numberText(double value);

 private:
  // The nodes of a deletion in progress; absent outside one.
  std::unique_ptr<std::vector<FrameCacheEntry*>> m_deletionArray;
  CacheDataSource& m_dataSource;
  StowbayMainView& m_window;
  CacheSettingsSheetView& m_sheet;
  std::vector<StowbayMenuItem> m_contextMenu;
  std::vector<StowbayMenuItem> m_contextMenuProjectsOnly;
};
