/*
 * Finds settings by going from the narrowest level to the widest, writes them by change-or-add,
 * and weighs a planned job against the frame cache limit. String lookups copy the first value
 * found into the caller's buffer; integer lookups share one routine that can also pass over a
 * value out of range and go on to the next level. Most writes hand their store object to the
 * addOrUpdate template, and the registry write takes the same steps by itself. The limit test adds
 * the job's predicted size to that of the registered cache folders, with a repeated path counted
 * once.
 */
#include "TarkuPISSConfigHelper.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "TarkuPISSConfig.h"
#include "TarkuPISSFrameCache.h"
#include "TarkuPISSFrameCacheRegistry.h"
#include "TarkuPISSPerProjectConfig.h"
#include "TarkuProjectSettings.h"
#include "Vexo_Logging.h"

namespace {

// Copies a found value; a value that does not fit is refused, not cut.
int copyOut(char* out, int size, const char* value, const char* key) {
  size_t length = strlen(value);
  // One byte more than the text and its end is asked for: with size 10, a text of 8 characters
  // gives 8 + 2 = 10 and is copied, while 9 characters give 11 and are refused.
  if (length + 2 > static_cast<size_t>(size)) {
    vexo_logError("The value of [%s] does not fit in %d bytes: '%s'", key, size, value);
    return 0;
  }
  memcpy(out, value, length + 1);
  return 1;
}

// Turns one level's raw lookup into a yes or no for the integer search. The bounds count only when
// bounded is set, so the zeros passed by an unbounded caller reject nothing. Both ends belong to
// the range: with 1..100, the values 1 and 100 pass, 0 and 101 do not.
int levelLookup(int* out, int found, const char* key, bool bounded, int min, int max, const char* levelText,
                const char* missLine) {
  if (!found) {
    if (bounded) vexo_logDev(missLine, levelText, key);
    return 0;
  }
  if (bounded && (*out < min || *out > max)) {
    vexo_logWarning("An invalid value: %d found in the persist data for [%s] [%s]", *out, levelText, key);
    vexo_logDev(missLine, levelText, key);
    // Returning 0 makes a bad value look missing, so the search goes on to the next level. *out is
    // not reset here, so callers go by the return value.
    return 0;
  }
  return 1;
}

// The add-or-update body shared by the settings files.
template <typename Config, typename Value>
int addOrUpdate(Config* config, const char* section, const char* levelText, const char* key, Value value) {
  int result = 1;
  config->StartTransaction();
  int existing = 0;
  // Only the answer whether the record exists is used; the value read into existing is dropped,
  // also when a string is being stored.
  if (config->GetItem(&existing, section, key)) {
    if (!config->ChangeItem(section, key, value)) {
      vexo_logError("Unable to change the persistent storage item for: [%s] [%s]", levelText, key);
      result = 0;
    }
  } else if (!config->Add(section, key, value)) {
    vexo_logError("Unable to ADD to the persistent storage item for: [%s] [%s]", levelText, key);
    result = 0;
  }
  // Commit is called on every path, also after a failed change, so each StartTransaction here is
  // followed by its Commit. result never goes back to 1, so a commit that works does not hide the
  // earlier failure.
  if (!config->Commit()) {
    vexo_logError("Unable to commit persistent storage transaction for: [%s] [%s]", levelText, key);
    result = 0;
  }
  return result;
}

bool validProjectKeys(const TarkuPISSProjectKeys* keys) { return keys != nullptr; }
// A composition's settings are kept in its project's file, so keys without a project give no path
// to open and count as no keys at all.
bool validCompKeys(const TarkuPISSCompKeys* keys) { return keys && keys->project; }

}  // namespace

// --- lookups ----------------------------------------------------------------

int TarkuPISSConfigHelper::queryStringSetting(char* out, int size, const char* key, const char* section,
                                              TarkuPISSProjectKeys* projectKeys, TarkuPISSCompKeys* compKeys) {
  if (!out || size <= 0) return 0;
  // The buffer is emptied before the key is tested, so every later way out with 0 leaves an empty
  // string.
  memset(out, 0, static_cast<size_t>(size));
  if (!key) return 0;
  TarkuPISSConfig global;

  if (validCompKeys(compKeys)) {
    TarkuPISSPerProjectConfig config(compKeys->project->path.c_str());
    char* value = nullptr;
    if (config.GetItem(&value, compKeys->key.c_str(), key)) {
      // A hit ends the search even when the copy is refused: a composition value that is too long
      // gives 0, and a shorter project value is not tried in its place.
      int copied = copyOut(out, size, value, key);
      free(value);
      return copied;
    }
    vexo_logDev("Unable to find requested value for key:[%s] in Comp Config. Checking Project Config.", key);
  }
  if (validProjectKeys(projectKeys)) {
    TarkuPISSPerProjectConfig config(projectKeys->path.c_str());
    char* value = nullptr;
    if (config.GetItem(&value, projectKeys->key.c_str(), key)) {
      int copied = copyOut(out, size, value, key);
      free(value);
      return copied;
    }
    vexo_logDev("Unable to find requested value for key:[%s] in Project Config. Checking Global Config.", key);
  }
  if (section) {
    char* value = nullptr;
    if (global.GetItem(&value, section, key)) {
      int copied = copyOut(out, size, value, key);
      free(value);
      return copied;
    }
  }
  vexo_logDev("Unable to query the ANY persist data for: [%s]", key);
  return 0;
}

int TarkuPISSConfigHelper::queryIntegerSetting(int* out, const char* key, const char* section,
                                               TarkuPISSProjectKeys* projectKeys, TarkuPISSCompKeys* compKeys) {
  return _queryIntegerSettingBounded(out, key, false, 0, 0, section, projectKeys, compKeys);
}

int TarkuPISSConfigHelper::queryIntegerSettingBounded(int* out, const char* key, int min, int max,
                                                      const char* section, TarkuPISSProjectKeys* projectKeys,
                                                      TarkuPISSCompKeys* compKeys) {
  return _queryIntegerSettingBounded(out, key, true, min, max, section, projectKeys, compKeys);
}

int TarkuPISSConfigHelper::_getPISSConfigData(TarkuPISSConfig* config, int* out, const char* key, bool bounded,
                                              int min, int max, const char* section) {
  int found = config->GetItem(out, section, key);
  return levelLookup(out, found, key, bounded, min, max, section, "Unable to query the persist data for: [%s] [%s]");
}

int TarkuPISSConfigHelper::_getPISSProjectConfigData(TarkuPISSPerProjectConfig* config, int* out, const char* key,
                                                     bool bounded, int min, int max,
                                                     TarkuPISSProjectKeys* projectKeys) {
  int found = config->GetItem(out, projectKeys->key.c_str(), key);
  return levelLookup(out, found, key, bounded, min, max, projectKeys->key.c_str(),
                     "Unable to query the per project persist data for: [%s] [%s]");
}

int TarkuPISSConfigHelper::_getPISSCompConfigData(TarkuPISSPerProjectConfig* config, int* out, const char* key,
                                                  bool bounded, int min, int max, TarkuPISSCompKeys* compKeys) {
  int found = config->GetItem(out, compKeys->key.c_str(), key);
  return levelLookup(out, found, key, bounded, min, max, compKeys->key.c_str(),
                     "Unable to query the per comp persist data for: [%s] [%s]");
}

// Both public integer lookups end up here. With bounds 1..100, a composition value of 500 is
// logged and passed over, and a project value of 40 is then returned, although the narrower level
// did hold a record.
int TarkuPISSConfigHelper::_queryIntegerSettingBounded(int* out, const char* key, bool bounded, int min, int max,
                                                       const char* section, TarkuPISSProjectKeys* projectKeys,
                                                       TarkuPISSCompKeys* compKeys) {
  if (!out) return 0;
  *out = 0;
  if (!key) return 0;
  TarkuPISSConfig global;
  if (validCompKeys(compKeys)) {
    TarkuPISSPerProjectConfig config(compKeys->project->path.c_str());
    if (_getPISSCompConfigData(&config, out, key, bounded, min, max, compKeys)) return 1;
    vexo_logDev("Unable to find requested value in Comp Config. Checking Project Config.");
  }
  if (validProjectKeys(projectKeys)) {
    TarkuPISSPerProjectConfig config(projectKeys->path.c_str());
    if (_getPISSProjectConfigData(&config, out, key, bounded, min, max, projectKeys)) return 1;
    vexo_logDev("Unable to find requested value in Project Config. Checking Global Config.");
  }
  if (section && _getPISSConfigData(&global, out, key, bounded, min, max, section)) return 1;
  vexo_log("Unable to query ANY persist data for: [%s]", key);
  return 0;
}

// --- writes -----------------------------------------------------------------

int TarkuPISSConfigHelper::addOrUpdateGlobalStringSetting(const char* key, const char* text) {
  if (!key) return 0;
  TarkuPISSConfig config;
  return addOrUpdate(&config, TARKU_PISS_DEFAULT_SECTION, TARKU_PISS_DEFAULT_SECTION, key, text);
}

int TarkuPISSConfigHelper::addOrUpdateGlobalIntegerSetting(const char* key, int value) {
  if (!key) return 0;
  TarkuPISSConfig config;
  return addOrUpdate(&config, TARKU_PISS_DEFAULT_SECTION, TARKU_PISS_DEFAULT_SECTION, key, value);
}

int TarkuPISSConfigHelper::addOrUpdateProjectStringSetting(TarkuPISSProjectKeys* projectKeys, const char* key,
                                                           const char* text) {
  if (!projectKeys || !key) return 0;
  TarkuPISSPerProjectConfig config(projectKeys->path.c_str());
  return addOrUpdate(&config, projectKeys->key.c_str(), projectKeys->key.c_str(), key, text);
}

int TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(TarkuPISSProjectKeys* projectKeys, const char* key,
                                                            int value) {
  if (!projectKeys || !key) return 0;
  vexo_logDev("Storing: [%s]=[%d]", key, value);
  TarkuPISSPerProjectConfig config(projectKeys->path.c_str());
  return addOrUpdate(&config, projectKeys->key.c_str(), projectKeys->key.c_str(), key, value);
}

int TarkuPISSConfigHelper::addOrUpdateCompStringSetting(TarkuPISSCompKeys* compKeys, const char* key,
                                                        const char* text) {
  if (!validCompKeys(compKeys) || !key) return 0;
  TarkuPISSPerProjectConfig config(compKeys->project->path.c_str());
  return addOrUpdate(&config, compKeys->key.c_str(), compKeys->key.c_str(), key, text);
}

int TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(TarkuPISSCompKeys* compKeys, const char* key, int value) {
  if (!validCompKeys(compKeys) || !key) return 0;
  TarkuPISSPerProjectConfig config(compKeys->project->path.c_str());
  return addOrUpdate(&config, compKeys->key.c_str(), compKeys->key.c_str(), key, value);
}

int TarkuPISSConfigHelper::addOrUpdateProjectIntegerSettingIn(int projectFolder, TarkuPISSProjectKeys* projectKeys,
                                                              const char* key, int value, std::string* why) {
  // Cleared first, so that a text from an earlier call is not taken for the reason of this one.
  // Missing keys return 0 with it still empty.
  if (why) why->clear();
  if (!projectKeys || !key) return 0;
  vexo_logDev("Storing: [%s]=[%d]", key, value);
  TarkuPISSPerProjectConfig config(projectFolder, projectKeys->path.c_str());
  const int result = addOrUpdate(&config, projectKeys->key.c_str(), projectKeys->key.c_str(), key, value);
  // The reason is held by config, a local object, so it has to be copied out before the return.
  if (!result && why) *why = config.whyNotWritten();
  return result;
}

int TarkuPISSConfigHelper::addOrUpdateCompIntegerSettingIn(int projectFolder, TarkuPISSCompKeys* compKeys,
                                                           const char* key, int value, std::string* why) {
  if (why) why->clear();
  if (!validCompKeys(compKeys) || !key) return 0;
  TarkuPISSPerProjectConfig config(projectFolder, compKeys->project->path.c_str());
  const int result = addOrUpdate(&config, compKeys->key.c_str(), compKeys->key.c_str(), key, value);
  if (!result && why) *why = config.whyNotWritten();
  return result;
}

// Takes the same steps as addOrUpdate, but the probe for an existing record brings back its value
// as a heap string, which must be freed whichever branch was taken.
int TarkuPISSConfigHelper::addOrUpdateRegistryStringSetting(const char* project, const char* key, const char* text) {
  if (!project || !key) return 0;
  TarkuPISSFrameCacheRegistry registry;
  registry.StartTransaction();
  int result = 1;
  char* existing = nullptr;
  if (registry.GetItem(&existing, project, key)) {
    if (!registry.ChangeItem(project, key, text)) {
      vexo_logError("Unable to change the persistent REGISTRY storage item for: project [%s] key [%s]", project, key);
      result = 0;
    }
  } else if (!registry.Add(project, key, text)) {
    vexo_logError("Unable to ADD to the persistent REGISTRY storage item for: [%s] [%s]", project, key);
    result = 0;
  }
  free(existing);
  if (!registry.Commit()) {
    vexo_logError("Unable to commit persistent REGISTRY storage transaction for project:[%s] key:[%s]", project, key);
    result = 0;
  }
  return result;
}

// --- tests ------------------------------------------------------------------

int TarkuPISSConfigHelper::isCacheCheckingMode(TarkuProjectSettings* settings) {
  // Starts as on: without a ShowCacheManagementWarnings record the settings record alone decides,
  // and only a stored 0 turns the warnings off for all.
  int global = 1;
  {
    TarkuPISSConfig config;
    int value = 0;
    if (config.GetItem(&value, TARKU_PISS_DEFAULT_SECTION, "ShowCacheManagementWarnings")) global = value != 0;
  }
  // No settings record counts as off, so a null settings gives 0 whatever the global value is.
  int own = settings && settings->showCacheWarnings ? 1 : 0;
  vexo_logDev("isCacheCheckingMode Global: %d  Comp: %d", global, own);
  return global && own ? 1 : 0;
}

// A job of 1000 frames at 8294400 bytes comes to 7910 whole MB. With 12500 MB in the caches and a
// limit of 20000, the sum of 20410 is over and the answer is 1; with 12090 MB the sum is exactly
// 20000, which still fits.
int TarkuPISSConfigHelper::determineIfCacheWillOverflow(int32_t frames, uint64_t bytesPerFrame) {
  TarkuPISSConfig config;
  if (frames <= 0) {
    vexo_log("No substantial amount of frames to work on");
    return 0;
  }
  int limit = 20000;
  // The default is put back on a miss, as a lookup may clear its output first, and a limit left at
  // 0 would be exceeded by whatever the caches hold.
  if (!config.GetItem(&limit, TARKU_PISS_DEFAULT_SECTION, "SizeOfFrameCacheInMB")) limit = 20000;
  // A limit of -1 stands for no limit and ends the test before the caches are measured. Other
  // negative numbers are logged and give 0 too.
  if (limit == -1) return 0;
  if (limit < 0) {
    vexo_logWarning("Invalid value: %d for key: %s", limit, "SizeOfFrameCacheInMB");
    return 0;
  }
  uint64_t usedBytes = _calculateSizeOfAllFrameCaches();
  vexo_log("Amount of data in frame cache %ld", static_cast<long>(usedBytes));
  // Megabyte figures are kept in 64 bits: a huge job must not wrap around
  // into "no overflow".
  int64_t usedMB = static_cast<int64_t>(usedBytes >> 20);
  vexo_log("Amount of data in frame cache (MB)%d", static_cast<int>(usedMB > INT32_MAX ? INT32_MAX : usedMB));
  if (usedMB <= 0) {
    vexo_log("No substantial amount of data in frame cache disk.");
    return 0;
  }
  // frames is positive here, so widening it is exact, and the product cannot wrap: 31 bits times
  // 64 bits needs at most 95.
  unsigned __int128 product = static_cast<unsigned __int128>(static_cast<uint64_t>(frames)) * bytesPerFrame;
  unsigned __int128 predictedWide = product >> 20;
  // The cap at half of INT64_MAX leaves room for the sum below: usedMB is a 64-bit count shifted
  // down by 20, so it stays under 2^44 and the addition cannot overflow.
  int64_t predictedMB = predictedWide > static_cast<unsigned __int128>(INT64_MAX / 2)
                            ? INT64_MAX / 2
                            : static_cast<int64_t>(predictedWide);
  vexo_log("Values are: actual=%d predicted=%d  max=%d", static_cast<int>(usedMB > INT32_MAX ? INT32_MAX : usedMB),
           static_cast<int>(predictedMB > INT32_MAX ? INT32_MAX : predictedMB), limit);
  return usedMB + predictedMB > limit ? 1 : 0;
}

// Two registry objects are used because walk must keep its place while seen is rewound for each
// path found. For the paths A, B, A the third gives n = 3, the first two are searched, A is found
// and its size is not added again. Both objects have to list the records in the same order for
// this to work.
uint64_t TarkuPISSConfigHelper::_calculateSizeOfAllFrameCaches() {
  TarkuPISSFrameCacheRegistry walk;
  TarkuPISSFrameCacheRegistry seen;
  uint64_t total = 0;
  int n = 0;
  walk.PrepareKeyValuePairList();
  while (tFrameCacheRegistryEntry* e = walk.GetNextKeyValuePairInList()) {
    if (!e->key || strcmp(e->key, TARKU_PISS_REGISTRY_PATH_KEY) != 0) continue;
    ++n;
    // n - 1 leaves the current record out of the search; with n it would find itself and no folder
    // would be measured.
    if (_hasFrameCacheRegistryDirectoryAlreadBeenProcessed(&seen, e->value, n - 1)) continue;
    TarkuPISSFrameCache cache(e->value);
    total += cache.GetSize();
  }
  return total;
}

// Counts path records only, so other keys in between do not use up n. Paths are compared as text,
// character by character.
int TarkuPISSConfigHelper::_hasFrameCacheRegistryDirectoryAlreadBeenProcessed(TarkuPISSFrameCacheRegistry* registry,
                                                                              const char* path, int n) {
  if (!registry || !path || n <= 0) return 0;
  registry->PrepareKeyValuePairList();
  int counted = 0;
  while (counted < n) {
    tFrameCacheRegistryEntry* e = registry->GetNextKeyValuePairInList();
    if (!e) break;
    if (!e->key || strcmp(e->key, TARKU_PISS_REGISTRY_PATH_KEY) != 0) continue;
    ++counted;
    if (e->value && !strcmp(e->value, path)) return 1;
  }
  return 0;
}
