// What Stowbay's controller needs of its window, outline and settings
// sheet. The window layer implements these; the controller holds every
// rule, text and store call, so it runs without a display.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

class FrameCacheEntry;

// An alert with its texts shown literally; the first button is the
// default. runAlert answers the index of the button pressed.
struct StowbayAlert {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
};

// The six statistics labels of the main window.
struct StowbayStatistics {
  std::string totalSpace;
  std::string totalFiles;
  std::string totalProjects;
  std::string selectedSpace;
  std::string selectedFiles;
  std::string selectedProjects;
};

enum class StowbayContextMenu { kGeneral, kProjectsOnly };

// One item of a context menu: a title and the controller action it sends
// (see AppController::performAction); a separator has neither.
struct StowbayMenuItem {
  std::string title;
  std::string action;
  bool isSeparator() const { return title.empty() && action.empty(); }
};

class StowbayMainView {
 public:
  virtual ~StowbayMainView() = default;

  // The outline over the data source's tree. Rows are the visible nodes.
  virtual void reloadOutline() = 0;
  // The selected row (the first when several are), -1 when none.
  virtual long selectedRow() = 0;
  virtual FrameCacheEntry* itemAtRow(long row) = 0;
  virtual long numberOfSelectedRows() = 0;
  virtual bool isItemSelected(const FrameCacheEntry* item) = 0;
  virtual void expandItem(FrameCacheEntry* item, bool expandChildren) = 0;
  virtual void collapseItem(FrameCacheEntry* item, bool collapseChildren) = 0;
  // Selects the item's row alone (the selection is not extended).
  virtual void selectItem(FrameCacheEntry* item) = 0;
  virtual void selectAllRows() = 0;
  virtual void deselectAllRows() = 0;
  // The menu the outline offers (only while a row is selected).
  virtual void setOutlineMenu(StowbayContextMenu menu) = 0;

  virtual void showStatistics(const StowbayStatistics& statistics) = 0;
  virtual int runAlert(const StowbayAlert& alert) = 0;
  // The folder panel; true with the chosen folder when the user confirms.
  virtual bool runFolderPanel(const std::string& title, const std::string& prompt, const std::string& startFolder,
                              std::string* chosen) = 0;
  // Shows the file or folder selected in the file manager.
  virtual void revealInFileManager(const std::string& path) = 0;
  virtual void quitApplication() = 0;
};

// The cache settings sheet's controls.
class CacheSettingsSheetView {
 public:
  virtual ~CacheSettingsSheetView() = default;
  virtual bool isCacheCreationChecked() = 0;
  virtual void setCacheCreationChecked(bool on) = 0;
  virtual bool isUnlimitedChecked() = 0;
  virtual void setUnlimitedChecked(bool on) = 0;
  virtual std::string sizeFieldText() = 0;
  virtual void setSizeFieldText(const std::string& text) = 0;
  virtual void setSizeFieldEnabled(bool on) = 0;
  virtual void setStepperEnabled(bool on) = 0;
  virtual std::string pathFieldText() = 0;
  virtual void setPathFieldText(const std::string& text) = 0;
  // Shows the sheet on the main window / orders it out and ends it.
  virtual void beginSheet() = 0;
  virtual void endSheet() = 0;
};
