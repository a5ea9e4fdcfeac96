/*
 * Fills the tree level by level from the disk and then answers the outline from memory. A reload
 * replaces the root node, gathers the distinct cache roots from the registry, hangs their projects
 * under the root node, and goes down from each project to its compositions and from there to the
 * features. Only feature nodes are measured on disk; the aggregate passes carry their values
 * upward, so they have to run after the tree is complete. Each node is given its cache root's
 * path, because the next level needs it to open a view.
 */
#include "CacheDataSource.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "TarkuPISSCommon.h"
#include "TarkuPISSFrameCache.h"
#include "TarkuPISSFrameCacheRegistry.h"
#include "Vexo_Logging.h"

namespace {

// The last component of a name read as a path: trailing "/" are not a
// component of their own, and a name of slashes only stays "/".
std::string lastPathComponent(const std::string& name) {
  std::string trimmed = name;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed == "/") return trimmed;
  size_t slash = trimmed.rfind('/');
  // "/a/b//" has become "/a/b" by now and gives "b"; a name without a slash is returned whole.
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Applied to nodes of every type, so a project shows the last component of its path and only the
// four feature folder names are translated. An empty name shows as "-".
std::string cacheTypeText(const FrameCacheEntry* node) {
  if (node->getName().empty()) return "-";
  std::string last = lastPathComponent(node->getName());
  if (last == "SPEC_PROXY" || last == "PROXY") return "Precomp Proxy";
  if (last == "SPEC_RENDER") return "Spec Render";
  if (last == "SPEC_PREVIEW") return "Spec Preview";
  return last;
}

}  // namespace

CacheDataSource::CacheDataSource() { reload(); }

CacheDataSource::~CacheDataSource() = default;

void CacheDataSource::reload() {
  m_rootNode.reset();
  populateDatasource();
}

void CacheDataSource::populateDatasource() {
  m_rootNode.reset(new FrameCacheEntry(kFrameCacheNodeRoot, "none", "root"));
  // The root node is made before this test, so with scans switched off the outline finds an empty
  // tree and not a null root.
  if (!m_shouldProvideData) return;

  TarkuPISSFrameCacheRegistry registry;
  registry.PrepareKeyValuePairList();
  if (m_progressSpinner) m_progressSpinner->startAnimation();

  // Each cache root is scanned once, however many projects name it.
  std::vector<std::string> scanned;
  while (tFrameCacheRegistryEntry* record = registry.GetNextKeyValuePairInList()) {
    // The registry list can hold other keys too; only path records that have a value name a cache
    // root.
    if (!record->key || strcmp(record->key, TARKU_PISS_REGISTRY_PATH_KEY) != 0 || !record->value) continue;
    std::string root = record->value;
    // Stripping comes before the comparison, so "/c" and "/c/" count as one root. The comparison
    // is purely textual.
    stripTrailingSlashes(&root);
    bool seen = false;
    for (const std::string& s : scanned) seen = seen || s == root;
    if (seen) continue;
    scanned.push_back(root);
    scanCacheRoot(root);
  }

  FrameCacheEntry* rootNode = m_rootNode.get();
  // Compositions are added only after all the roots are scanned, so this loop sees the projects of
  // every root. It adds below the projects and leaves the list it walks unchanged.
  for (long i = 0; i < rootNode->getNumberOfChildren(); ++i) {
    FrameCacheEntry* project = rootNode->getChildAt(i);
    addCompsToNode(project, project->getName().c_str(), project->getPath().c_str());
  }

  // The passes are independent of each other and each starts at the root node, covering the whole
  // tree in one call.
  calculateFilecountForNode(rootNode);
  calculateFilesizeForNode(rootNode);
  calculateLastModifiedForNode(rootNode);
  if (m_progressSpinner) m_progressSpinner->stopAnimation();
}

void CacheDataSource::scanCacheRoot(const std::string& root) {
  TarkuPISSFrameCache view(root.c_str());
  view.StartTransaction();
  view.PrepareProjectList();
  const int projects = view.GetNumberOfProjects();
  for (int i = 0; i < projects; ++i) {
    // Both pointers start null, so the free calls below do nothing for an item that was not
    // delivered. Such an item is skipped and the loop goes on.
    char *path = nullptr, *name = nullptr;
    if (view.GetNextItemInProjectList(&path, &name)) {
      FrameCacheEntry* node = new FrameCacheEntry(kFrameCacheNodeProject, name, path);
      // addChild takes ownership but does not set the parent link, so it is set here.
      node->setParent(m_rootNode.get());
      node->setPathToRootCache(root.c_str());
      m_rootNode->addChild(node);
    }
    // The node holds its own string copies, so the buffers can be freed whether or not a node was
    // made.
    free(path);
    free(name);
  }
}

void CacheDataSource::addCompsToNode(FrameCacheEntry* project, const char* projectName, const char*) {
  // A project without a cache root path cannot be scanned, so scanCacheRoot has to set that path
  // first.
  if (!project || !projectName || !project->getPathToRootCache()) return;
  const std::string root = project->getPathToRootCache();
  {
    // The braces end this view before the loop below opens a view for each composition.
    TarkuPISSFrameCache view(root.c_str(), projectName);
    view.PrepareCompositionList();
    const int compositions = view.GetNumberOfCompositions();
    for (int i = 0; i < compositions; ++i) {
      char *path = nullptr, *name = nullptr;
      if (view.GetNextItemInCompositionList(&path, &name)) {
        FrameCacheEntry* node = new FrameCacheEntry(kFrameCacheNodeComposition, name, path);
        node->setParent(project);
        node->setPathToRootCache(root.c_str());
        project->addChild(node);
      }
      free(path);
      free(name);
    }
  }
  for (long i = 0; i < project->getNumberOfChildren(); ++i) {
    FrameCacheEntry* composition = project->getChildAt(i);
    addFeaturesToNode(composition, project->getName().c_str(), composition->getName().c_str());
  }
}

void CacheDataSource::addFeaturesToNode(FrameCacheEntry* composition, const char* projectName,
                                        const char* compName) {
  if (!composition || !projectName || !compName || !composition->getPathToRootCache()) return;
  const std::string root = composition->getPathToRootCache();
  TarkuPISSFrameCache view(root.c_str(), projectName, compName);
  view.PrepareFeatureList();
  const int features = view.GetNumberOfFeatures();
  for (int i = 0; i < features; ++i) {
    char *path = nullptr, *name = nullptr;
    if (view.GetNextItemInFeatureList(&path, &name)) {
      FrameCacheEntry* node = new FrameCacheEntry(kFrameCacheNodeFeature, name, path);
      // Features are the leaves, and their size and count are the starting values for all the sums
      // above them. Both calls need the path, so they come before it is freed.
      node->setFileSize(PISSGetSizeOfDirectoryContents(path));
      node->setFileCount(static_cast<int64_t>(PISSGetFileCount(path)));
      node->setParent(composition);
      node->setPathToRootCache(root.c_str());
      // Has to follow setPathToRootCache: without that path setLastModifiedDate returns early and
      // the node keeps no time.
      setLastModifiedDate(node, projectName, compName, name);
      composition->addChild(node);
    }
    free(path);
    free(name);
  }
}

void CacheDataSource::setLastModifiedDate(FrameCacheEntry* feature, const char* projectName, const char* compName,
                                          const char* featureName) {
  if (!feature || !feature->getPathToRootCache()) return;
  TarkuPISSFrameCache view(feature->getPathToRootCache(), projectName, compName, featureName);
  // Starts at 0, so a lookup that writes nothing leaves the feature at the epoch.
  time_t when = 0;
  view.GetLastModifiedDateForFeature(&when);
  feature->setModifiedTime(static_cast<int64_t>(when));
}

// Works depth first: features of 100 and 250 bytes give their composition 350, which then enters
// the project's sum. A childless node is not written to, so an empty project keeps its unset text
// "0".
uint64_t CacheDataSource::calculateFilesizeForNode(FrameCacheEntry* node) {
  if (!node) return 0;
  if (node->getNumberOfChildren() == 0) return node->getFileSize();
  uint64_t total = 0;
  for (long i = 0; i < node->getNumberOfChildren(); ++i) total += calculateFilesizeForNode(node->getChildAt(i));
  node->setFileSize(total);
  return total;
}

int64_t CacheDataSource::calculateFilecountForNode(FrameCacheEntry* node) {
  if (!node) return 0;
  if (node->getNumberOfChildren() == 0) return node->getFileCount();
  int64_t total = 0;
  for (long i = 0; i < node->getNumberOfChildren(); ++i) total += calculateFilecountForNode(node->getChildAt(i));
  node->setFileCount(total);
  return total;
}

int64_t CacheDataSource::calculateLastModifiedForNode(FrameCacheEntry* node) {
  if (!node) return 0;
  if (node->getNumberOfChildren() == 0) return node->getModifiedTime();
  // Starting from 0 means an empty composition, whose time is 0, cannot win over a sibling with a
  // real date. Times 100, 300 and 200 give 300.
  int64_t latest = 0;
  for (long i = 0; i < node->getNumberOfChildren(); ++i) {
    int64_t t = calculateLastModifiedForNode(node->getChildAt(i));
    if (t > latest) latest = t;
  }
  node->setModifiedTime(latest);
  return latest;
}

void CacheDataSource::stripTrailingSlashes(char* path) {
  if (!path) return;
  size_t n = strlen(path);
  if (n < 2 || path[n - 1] != '/') return;
  // For "/a///" the indexes 4, 3 and 2 are zeroed and the loop stops at "a". The test i > 0 keeps
  // the first character, so "//" loses only index 1.
  for (size_t i = n - 1; i > 0 && path[i] == '/'; --i) path[i] = 0;
}

void CacheDataSource::stripTrailingSlashes(std::string* path) {
  if (!path) return;
  while (path->size() > 1 && path->back() == '/') path->pop_back();
}

// An index outside the list gives null through getChildAt.
FrameCacheEntry* CacheDataSource::childOfItem(long index, FrameCacheEntry* item) const {
  FrameCacheEntry* parent = item ? item : m_rootNode.get();
  return parent ? parent->getChildAt(index) : nullptr;
}

bool CacheDataSource::isItemExpandable(FrameCacheEntry* item) const {
  // Unlike the two calls beside it, a null item is not taken as the root here and gives false.
  return item && item->getNumberOfChildren() > 0;
}

long CacheDataSource::numberOfChildrenOfItem(FrameCacheEntry* item) const {
  FrameCacheEntry* parent = item ? item : m_rootNode.get();
  return parent ? parent->getNumberOfChildren() : 0;
}

std::string CacheDataSource::objectValueForTableColumn(const std::string& identifier, FrameCacheEntry* item) const {
  if (!item) return std::string();
  if (identifier == "cache_type") return cacheTypeText(item);
  if (identifier == "path") return item->getPath();
  if (identifier == "file_count") return item->getFileCountString();
  if (identifier == "file_size") return item->getFileSizeString();
  if (identifier == "modified") return item->getLastModifiedTime();
  return item->getName();
}
