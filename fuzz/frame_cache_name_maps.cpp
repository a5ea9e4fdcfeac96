// The frame cache's two name maps ("ProjectHash.txt" and
// "CompositionHash.txt": "<md5> <text>" lines) that name the cache's
// project and composition folders. The input holds both, the project map
// first, separated by a line "==". The cache is listed level by level as
// the cache window lists it, names are looked up both ways, and each map
// written back reads and writes again unchanged.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TarkuPISSFrameCache.h"

namespace {

std::string g_root;

const char kProject[] = "/Users/ed/Projects/Spot.aep";
const char kComposition[] = "Comp 1";

// The names of a listing; frees what the cache hands out.
template <typename Next>
std::vector<std::string> names(Next next) {
  std::vector<std::string> out;
  char* path = nullptr;
  char* name = nullptr;
  uint64_t size = 0;
  for (int i = 0; i < 64 && next(&path, &name, &size) == 1; ++i) {
    if (name) out.push_back(name);
    free(path);
    free(name);
    path = name = nullptr;
  }
  free(path);
  free(name);
  return out;
}

void lookUp(TarkuPISSFrameCache* cache, const char* text) {
  char* found = nullptr;
  if (cache->FindProjectNameHashGivenKey(text, &found)) {
    char* back = nullptr;
    if (cache->FindOriginalProjectKeyGivenHash(found, &back)) free(back);
    free(found);
  }
  found = nullptr;
  if (cache->FindCompositionNameHashGivenKey(text, &found)) {
    char* back = nullptr;
    if (cache->FindOriginalCompositionKeyGivenHash(found, &back)) free(back);
    free(found);
  }
}

// Writing a map that was read and reading it again gives the same file.
void roundTrip(const char* mapName, int (TarkuPISSFrameCache::*write)()) {
  const std::string path = g_root + mapName;
  TarkuPISSFrameCache first(g_root.c_str());
  (first.*write)();
  const std::string written = fuzzsupport::readFile(path);
  TarkuPISSFrameCache second(g_root.c_str());
  (second.*write)();
  if (fuzzsupport::readFile(path) != written) {
    fprintf(stderr, "%s changed when written again\n", mapName);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  // The maps are written whole and synced for every input.
  g_root = fuzzsupport::memoryFolder() + "FrameCache/";
  // One project with one composition and a frame of each kind of work.
  for (int feature = SPEC_PREVIEW; feature < INVALID_ACTIVITY; ++feature) {
    TarkuPISSFrameCache cache(g_root.c_str(), kProject, kComposition, _TARKU_FEATURE_SUBDIRS[feature]);
    cache.TestFunctionToCreateAFrameFile(feature + 1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find("\n==\n");
  const std::string projects = split == std::string::npos ? input : input.substr(0, split + 1);
  const std::string compositions = split == std::string::npos ? std::string() : input.substr(split + 4);
  if (!fuzzsupport::writeFile(g_root + TARKU_PISS_PROJECT_MAP_FILE,
                              reinterpret_cast<const uint8_t*>(projects.data()), projects.size()) ||
      !fuzzsupport::writeFile(g_root + TARKU_PISS_COMPOSITION_MAP_FILE,
                              reinterpret_cast<const uint8_t*>(compositions.data()), compositions.size()))
    abort();

  {
    TarkuPISSFrameCache cache(g_root.c_str());
    cache.GetSize();
    cache.PrepareProjectList();
    cache.GetNumberOfProjects();
    for (const std::string& project : names([&](char** p, char** n, uint64_t* s) {
           return cache.GetNextItemInProjectList(p, n, s);
         })) {
      cache.DoesProjectHaveAnyCacheFiles(project.c_str());
      lookUp(&cache, project.c_str());
      TarkuPISSFrameCache projectView(g_root.c_str(), project.c_str());
      projectView.PrepareCompositionList();
      for (const std::string& composition : names([&](char** p, char** n, uint64_t* s) {
             return projectView.GetNextItemInCompositionList(p, n, s);
           })) {
        lookUp(&projectView, composition.c_str());
        TarkuPISSFrameCache compositionView(g_root.c_str(), project.c_str(), composition.c_str());
        compositionView.PrepareFeatureList();
        names([&](char** p, char** n, uint64_t* s) { return compositionView.GetNextItemInFeatureList(p, n, s); });
      }
    }
    for (const char* text : {kProject, kComposition, "", "Spot.aep"}) lookUp(&cache, text);
    cache.DoesProjectHashAlreadyExist("0123456789abcdef0123456789abcdef", kProject);
    cache.DoesCompositionHashAlreadyExist("0123456789abcdef0123456789abcdef", kComposition);
    cache.AddProjectHashTable("fedcba9876543210fedcba9876543210", "/Users/ed/new.aep", 0);
    cache.AddCompositionHashTable("fedcba9876543210fedcba9876543210", "Comp 2", 0);
  }
  roundTrip(TARKU_PISS_PROJECT_MAP_FILE, &TarkuPISSFrameCache::WriteProjectHashTable);
  roundTrip(TARKU_PISS_COMPOSITION_MAP_FILE, &TarkuPISSFrameCache::WriteCompositionHashTable);
  return 0;
}
