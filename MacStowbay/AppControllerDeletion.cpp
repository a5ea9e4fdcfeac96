// Deleting the selected caches and moving a project's cache to another
// cache root. Every file operation goes through the store's frame-cache
// views, which never follow links and never reach outside their root.
#include <stdlib.h>

#include <string>
#include <vector>

#include "AppController.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuPISSFrameCache.h"
#include "TarkuPISSFrameCacheRegistry.h"
#include "TarkuPISSProjectKeys.h"
#include "Vexo_Logging.h"

namespace {

std::string parentName(const FrameCacheEntry* node) {
  return node && node->getParent() ? node->getParent()->getName() : std::string();
}

std::string rootOf(const FrameCacheEntry* node) {
  return node && node->getPathToRootCache() ? node->getPathToRootCache() : std::string();
}

// The names of the project's compositions that the root's composition map
// knows, in the order of their folders.
std::vector<std::string> compositionsOf(const std::string& root, const std::string& project) {
  std::vector<std::string> names;
  TarkuPISSFrameCache view(root.c_str(), project.c_str());
  view.PrepareCompositionList();
  const int n = view.GetNumberOfCompositions();
  for (int i = 0; i < n; ++i) {
    char *path = nullptr, *name = nullptr;
    if (view.GetNextItemInCompositionList(&path, &name)) names.push_back(name);
    free(path);
    free(name);
  }
  return names;
}

// Enters the project and every composition into the name maps of root,
// then reads the maps back: true when all of them are there.
bool enterIntoNameMaps(const std::string& root, const std::string& project,
                       const std::vector<std::string>& compositions) {
  {
    TarkuPISSFrameCache view(root.c_str(), project.c_str());
    view.StartTransaction();
    view.Commit();
  }
  for (const std::string& composition : compositions) {
    TarkuPISSFrameCache view(root.c_str(), project.c_str(), composition.c_str());
    view.StartTransaction();
    view.Commit();
  }
  TarkuPISSFrameCache check(root.c_str());
  char* md5 = nullptr;
  bool ok = check.FindProjectNameHashGivenKey(project.c_str(), &md5) == 1;
  free(md5);
  for (const std::string& composition : compositions) {
    md5 = nullptr;
    ok = check.FindCompositionNameHashGivenKey(composition.c_str(), &md5) == 1 && ok;
    free(md5);
  }
  return ok;
}

}  // namespace

void AppController::deleteSelection() {
  if (m_window.selectedRow() < 0) {
    m_window.runAlert(
        {"You have not selected any items for deletion.", "Stowbay has nothing to delete.", {"OK"}});
    return;
  }
  const int answer = m_window.runAlert(
      {"Are you sure you want to delete the selected item(s)?",
       "If you select \"Yes\", the selected item and all of its childrenwill be permanently removed.",
       {"Yes", "No"}});
  if (answer != 0) return;

  m_deletionArray.reset(new std::vector<FrameCacheEntry*>());
  m_deletionArray->reserve(20);
  buildDeletionArray(m_dataSource.getRootNode());
  // No node of the list lies below another, and a parent is freed only
  // once its last child is gone, so every listed node is still alive when
  // its turn comes.
  for (FrameCacheEntry* node : *m_deletionArray) deleteCacheWithFrameCacheEntry(node);
  m_deletionArray.reset();
  refreshData();
}

void AppController::deleteAll() {
  selectAll();
  deleteSelection();
}

void AppController::buildDeletionArray(FrameCacheEntry* node) {
  if (!node || !m_deletionArray) return;
  if (m_window.isItemSelected(node)) {
    m_deletionArray->push_back(node);
    return;
  }
  for (long i = 0; i < node->getNumberOfChildren(); ++i) buildDeletionArray(node->getChildAt(i));
}

void AppController::deleteCacheWithFrameCacheEntry(FrameCacheEntry* node) {
  if (!node) return;
  switch (node->getNodeType()) {
    case kFrameCacheNodeProject:
      deleteCacheWithProject(node->getName(), node);
      break;
    case kFrameCacheNodeComposition:
      deleteCacheWithProjectComposition(parentName(node), node->getName(), node);
      break;
    case kFrameCacheNodeFeature:
      deleteCacheWithProjectCompositionFeature(parentName(node->getParent()), parentName(node), node->getName(),
                                               node);
      break;
    default:
      break;
  }
}

void AppController::deleteCacheWithProject(const std::string& project, FrameCacheEntry* node) {
  if (!node) return;
  {
    const std::string root = rootOf(node);
    TarkuPISSFrameCache view(root.c_str(), project.c_str());
    // A failure is logged by the store; the refresh shows what is left.
    view.DeleteProject(project.c_str());
    view.Commit();
  }
  if (FrameCacheEntry* parent = node->getParent()) parent->removeAndFreeChild(node);
}

void AppController::deleteCacheWithProjectComposition(const std::string& project, const std::string& composition,
                                                      FrameCacheEntry* node) {
  if (!node) return;
  {
    const std::string root = rootOf(node);
    TarkuPISSFrameCache view(root.c_str(), project.c_str(), composition.c_str());
    view.DeleteComposition(composition.c_str());
    view.Commit();
  }
  FrameCacheEntry* projectNode = node->getParent();
  if (!projectNode) return;
  projectNode->removeAndFreeChild(node);
  if (projectNode->getNumberOfChildren() == 0) deleteCacheWithProject(project, projectNode);
}

void AppController::deleteCacheWithProjectCompositionFeature(const std::string& project,
                                                             const std::string& composition,
                                                             const std::string& feature, FrameCacheEntry* node) {
  if (!node) return;
  {
    const std::string root = rootOf(node);
    TarkuPISSFrameCache view(root.c_str(), project.c_str(), composition.c_str());
    view.DeleteFeature(feature.c_str());
    view.Commit();
  }
  FrameCacheEntry* compositionNode = node->getParent();
  if (!compositionNode) return;
  compositionNode->removeAndFreeChild(node);
  if (compositionNode->getNumberOfChildren() == 0)
    deleteCacheWithProjectComposition(project, composition, compositionNode);
}

StowbayMoveResult AppController::migrateCache() {
  FrameCacheEntry* node = getSelectedItem();
  // Only a project's cache moves as a whole (the menu offers the move on
  // project rows alone).
  if (!node || node->getNodeType() != kFrameCacheNodeProject) return StowbayMoveResult::kNothingToDo;
  std::string chosen;
  if (!selectFolder(node->getPath(), &chosen)) return StowbayMoveResult::kNothingToDo;
  StowbayMoveResult result = moveProjectCache(node, chosen);
  if (result != StowbayMoveResult::kNothingToDo) refreshData();
  return result;
}

StowbayMoveResult AppController::moveProjectCache(FrameCacheEntry* node, const std::string& newRoot) {
  if (!node || newRoot.empty()) return StowbayMoveResult::kNothingToDo;
  std::string target = newRoot;
  CacheDataSource::stripTrailingSlashes(&target);
  const std::string root = rootOf(node);
  if (root == target) return StowbayMoveResult::kNothingToDo;
  const std::string project = node->getName();

  // The compositions are read from the old root's map before the folder
  // leaves it: the new root must learn every one of them.
  const std::vector<std::string> compositions = compositionsOf(root, project);
  int moved = 0;
  {
    TarkuPISSFrameCache view(root.c_str(), project.c_str());
    moved = view.MoveProject(project.c_str(), target.c_str());
  }
  if (!moved) {
    vexo_logError("Stowbay: the cache of [%s] could not be moved from [%s] to [%s]", project.c_str(), root.c_str(),
                  target.c_str());
    m_window.runAlert({"The cache could not be moved",
                       "The cache of \"" + project + "\" could not be moved to \"" + target +
                           "\". It stays in \"" + root + "\", and no setting was changed.",
                       {"OK"}});
    return StowbayMoveResult::kMoveFailed;
  }

  // The frames are at the new root now: record that everywhere, and say
  // which record could not be written.
  std::vector<std::string> failed;
  if (!enterIntoNameMaps(target, project, compositions))
    failed.push_back("the name maps of " + target);
  TarkuPISSProjectKeys keys(project.c_str());
  if (!TarkuPISSConfigHelper::addOrUpdateProjectStringSetting(&keys, "DirectoryLocationOfFrameCache",
                                                              target.c_str()))
    failed.push_back("the project's settings file in " + keys.path);
  if (!TarkuPISSConfigHelper::addOrUpdateRegistryStringSetting(project.c_str(), TARKU_PISS_REGISTRY_PATH_KEY,
                                                               target.c_str()))
    failed.push_back("the frame-cache registry");
  if (failed.empty()) return StowbayMoveResult::kMoved;

  std::string list;
  for (const std::string& f : failed) list += (list.empty() ? "" : ", ") + f;
  vexo_logError("Stowbay: the cache of [%s] moved to [%s] but could not be recorded in: %s", project.c_str(),
                target.c_str(), list.c_str());
  m_window.runAlert({"The new cache location could not be saved",
                     "The cache of \"" + project + "\" was moved to \"" + target +
                         "\", but the new location could not be written to " + list + ".",
                     {"OK"}});
  return StowbayMoveResult::kMovedNotRecorded;
}
