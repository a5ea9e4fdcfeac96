/*
 * Turns window events and named menu actions into work on the tree of FrameCacheEntry nodes that
 * the data source supplies. An action enters at performAction, which looks its name up in a table
 * and calls the matching method; that method reads the tree through getRootNode and the selection
 * through the window. awakeFromNib prepares the menus, and applicationDidFinishLaunching then lets
 * the data source provide data before it asks for the first refresh. The methods that walk the
 * tree take a missing root as an empty one.
 */
#include "AppController.h"

#include <functional>
#include <map>

#include "StowbayStartup.h"
#include "Vexo_Logging.h"

// Keeps references, not copies: the data source, the window and the sheet must all outlive the
// controller.
AppController::AppController(CacheDataSource& dataSource, StowbayMainView& window, CacheSettingsSheetView& sheet)
    : m_dataSource(dataSource), m_window(window), m_sheet(sheet) {}

AppController::~AppController() = default;

void AppController::awakeFromNib() {
  // A null list means that no deletion is running, and buildDeletionArray adds nothing while it is
  // null.
  m_deletionArray.reset();
  setupContextMenus();
}

void AppController::applicationDidFinishLaunching() {
  vexo_log("Application finished launching.");
  vexo_log("Notifying the datasource that it should provide data");
  // Must come before refreshData, whose reload needs this permission to fill the tree.
  m_dataSource.setShouldProvideData(true);
  refreshData();
  // Runs after the refresh because the choice is made among the projects just loaded.
  if (g_shouldJumpToLastModified) selectOldestProject();
}

void AppController::windowWillClose() { m_window.quitApplication(); }

// With no row selected the menu stays as it was, but the statistics are still refreshed, since
// clearing a selection changes them too.
void AppController::outlineViewSelectionDidChange() {
  const long row = m_window.selectedRow();
  if (row >= 0) {
    FrameCacheEntry* node = m_window.itemAtRow(row);
    m_window.setOutlineMenu(node && node->getNodeType() == kFrameCacheNodeProject ? StowbayContextMenu::kProjectsOnly
                                                                                   : StowbayContextMenu::kGeneral);
  }
  refreshStats();
}

// The order matters: the outline must be redrawn from the reloaded tree, and the statistics read
// both that tree and the outline's selection.
void AppController::refreshData() {
  m_dataSource.reload();
  m_window.reloadOutline();
  refreshStats();
}

void AppController::refreshStats() {
  FrameCacheEntry* root = m_dataSource.getRootNode();
  StowbayStatistics s;
  // Without a root each total shows 0; the two selection walks below handle a null root
  // themselves.
  s.totalFiles = root ? root->getFileCountString() : "0";
  s.totalProjects = std::to_string(root ? root->getNumberOfChildren() : 0);
  s.totalSpace = root ? root->getFileSizeString() : "0";
  s.selectedFiles = std::to_string(calculateSelectionFilecount(root));
  s.selectedSpace = FrameCacheEntry::readableFileSize(calculateSelectionFilesize(root));
  s.selectedProjects = std::to_string(m_window.numberOfSelectedRows());
  m_window.showStatistics(s);
}

void AppController::selectOldestProject() {
  FrameCacheEntry* root = m_dataSource.getRootNode();
  // The search starts from child 0, so an empty tree has to leave here.
  if (!root || root->getNumberOfChildren() == 0) return;
  FrameCacheEntry* oldest = root->getChildAt(0);
  // With modification times 30, 10, 10 the choice moves from the first project to the second and
  // stays there.
  for (long i = 1; i < root->getNumberOfChildren(); ++i) {
    FrameCacheEntry* project = root->getChildAt(i);
    // Strictly older only: the first of equally old projects wins.
    if (project->getModifiedTime() < oldest->getModifiedTime()) oldest = project;
  }
  m_window.expandItem(oldest, true);
  m_window.selectItem(oldest);
}

void AppController::collapseAll() {
  FrameCacheEntry* root = m_dataSource.getRootNode();
  if (!root) return;
  for (long i = 0; i < root->getNumberOfChildren(); ++i) m_window.collapseItem(root->getChildAt(i), true);
}

void AppController::expandAll() {
  // Collapses first so that the expansion starts from the same state whatever the user had open.
  collapseAll();
  FrameCacheEntry* root = m_dataSource.getRootNode();
  if (!root) return;
  for (long i = 0; i < root->getNumberOfChildren(); ++i) m_window.expandItem(root->getChildAt(i), true);
}

void AppController::selectAll() { m_window.selectAllRows(); }
void AppController::deselectAll() { m_window.deselectAllRows(); }

void AppController::revealInFinder() {
  FrameCacheEntry* node = getSelectedItem();
  if (!node) return;
  m_window.revealInFileManager(node->getPath());
}

void AppController::showProjectPath() {
  FrameCacheEntry* node = getSelectedItem();
  if (!node) return;
  m_window.runAlert({"The project path for the selected item is:", node->getName(), {"OK"}});
}

// Null when no row is selected, so callers check the result before using it.
FrameCacheEntry* AppController::getSelectedItem() {
  const long row = m_window.selectedRow();
  return row >= 0 ? m_window.itemAtRow(row) : nullptr;
}

// The panel fills a local string, so a cancelled panel leaves *chosen untouched. The caller may
// pass null when only the answer matters.
bool AppController::selectFolder(const std::string& startFolder, std::string* chosen) {
  std::string folder;
  if (!m_window.runFolderPanel("Select a new location for the cache files", "Choose folder", startFolder, &folder))
    return false;
  if (chosen) *chosen = folder;
  return true;
}

// Stops descending at a selected node, because its own count already covers what lies below. If a
// composition of 40 files and its feature of 15 are both selected, the result is 40, not 55.
// buildDeletionArray cuts the tree at the same nodes, so the figure matches what deleteSelection
// would work on.
int64_t AppController::calculateSelectionFilecount(FrameCacheEntry* node) {
  if (!node) return 0;
  if (m_window.isItemSelected(node)) return node->getFileCount();
  int64_t total = 0;
  for (long i = 0; i < node->getNumberOfChildren(); ++i) total += calculateSelectionFilecount(node->getChildAt(i));
  return total;
}

// Must follow the same walk as calculateSelectionFilecount, or the two figures would describe
// different sets of files.
uint64_t AppController::calculateSelectionFilesize(FrameCacheEntry* node) {
  if (!node) return 0;
  if (m_window.isItemSelected(node)) return node->getFileSize();
  uint64_t total = 0;
  for (long i = 0; i < node->getNumberOfChildren(); ++i) total += calculateSelectionFilesize(node->getChildAt(i));
  return total;
}

// Each action string here has to match a key in performAction exactly, colon included, or choosing
// the item does nothing. The lists are assigned whole, so a second call does not double the
// entries.
void AppController::setupContextMenus() {
  const StowbayMenuItem separator{"", ""};
  m_contextMenu = {
      {"Delete selected item(s)", "delete:"},
      separator,
      {"Select the oldest project", "selectOldestProject:"},
      {"Select all", "selectAll:"},
      {"Deselect all", "deselectAll:"},
      separator,
      {"Expand all", "expandAll:"},
      {"Collapse all", "collapseAll:"},
      separator,
      {"Reveal in Finder", "revealInFinder:"},
      {"Refresh data", "refreshData:"},
  };
  // Repeats the general menu and adds the two actions meant for project rows, moving the cache and
  // showing the project's location. An item common to both menus must be changed in both lists.
  m_contextMenuProjectsOnly = {
      {"Delete selected item(s)", "delete:"},
      {"Move cache to new location", "migrateCache:"},
      separator,
      {"Select the oldest project", "selectOldestProject:"},
      {"Select all", "selectAll:"},
      {"Deselect all", "deselectAll:"},
      separator,
      {"Expand all", "expandAll:"},
      {"Collapse all", "collapseAll:"},
      separator,
      {"Get location of AE project", "showProjectPath:"},
      {"Reveal in Finder", "revealInFinder:"},
      {"Refresh data", "refreshData:"},
  };
  m_window.setOutlineMenu(StowbayContextMenu::kGeneral);
}

bool AppController::performAction(const std::string& action) {
  // Built once, on the first call. The lambdas capture nothing and receive the controller as an
  // argument, so one table can serve any instance.
  static const std::map<std::string, std::function<void(AppController*)>> kActions = {
      {"delete:", [](AppController* c) { c->deleteSelection(); }},
      {"deleteAll:", [](AppController* c) { c->deleteAll(); }},
      {"migrateCache:", [](AppController* c) { c->migrateCache(); }},
      {"refreshData:", [](AppController* c) { c->refreshData(); }},
      {"refreshStats:", [](AppController* c) { c->refreshStats(); }},
      {"selectOldestProject:", [](AppController* c) { c->selectOldestProject(); }},
      {"expandAll:", [](AppController* c) { c->expandAll(); }},
      {"collapseAll:", [](AppController* c) { c->collapseAll(); }},
      {"selectAll:", [](AppController* c) { c->selectAll(); }},
      {"deselectAll:", [](AppController* c) { c->deselectAll(); }},
      {"revealInFinder:", [](AppController* c) { c->revealInFinder(); }},
      {"showProjectPath:", [](AppController* c) { c->showProjectPath(); }},
      {"displaySettingsSheet:", [](AppController* c) { c->displaySettingsSheet(); }},
      {"cancelSettings:", [](AppController* c) { c->cancelSettings(); }},
      {"saveSettings:", [](AppController* c) { c->saveSettings(); }},
      {"checkedUnlimitedCache:", [](AppController* c) { c->checkedUnlimitedCache(); }},
      {"checkedCacheCreation:", [](AppController* c) { c->checkedCacheCreation(); }},
      {"selectPath:", [](AppController* c) { c->selectPath(); }},
  };
  auto found = kActions.find(action);
  if (found == kActions.end()) return false;
  found->second(this);
  // True says that the name was known and its method ran, not that the work succeeded: a deletion
  // answered with "No" also ends here.
  return true;
}
