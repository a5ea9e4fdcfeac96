// Settings lookups and writes without handling files, and the cache-limit
// test. Every call builds the store objects it needs and drops them before
// it returns, so each sees the files as they are at that moment.
//
// Lookups try the composition's own setting, then the project's (both in
// the project's ".AmbrelPro2ProjectConfig.apr"), then the global one in
// "Config.txt". Null keys or a null section skip that level.
#pragma once

#include <stdint.h>

#include <string>

#include "TarkuPISSProjectKeys.h"

class TarkuPISSConfig;
class TarkuPISSPerProjectConfig;
class TarkuPISSFrameCacheRegistry;
class TarkuProjectSettings;

class TarkuPISSConfigHelper {
 public:
  // The value, found at the first level that holds it, into out (cleared
  // first). A value that does not fit in size - 2 characters is not cut:
  // the call logs an error and returns 0 with out empty.
  static int queryStringSetting(char* out, int size, const char* key, const char* section,
                                TarkuPISSProjectKeys* projectKeys, TarkuPISSCompKeys* compKeys);
  static int queryIntegerSetting(int* out, const char* key, const char* section, TarkuPISSProjectKeys* projectKeys,
                                 TarkuPISSCompKeys* compKeys);
  // 1 when a level holds a value within min..max; a value out of range is
  // logged and counts as missing at that level.
  static int queryIntegerSettingBounded(int* out, const char* key, int min, int max, const char* section,
                                        TarkuPISSProjectKeys* projectKeys, TarkuPISSCompKeys* compKeys);
  static int _queryIntegerSettingBounded(int* out, const char* key, bool bounded, int min, int max,
                                         const char* section, TarkuPISSProjectKeys* projectKeys,
                                         TarkuPISSCompKeys* compKeys);
  static int _getPISSConfigData(TarkuPISSConfig* config, int* out, const char* key, bool bounded, int min, int max,
                                const char* section);
  static int _getPISSProjectConfigData(TarkuPISSPerProjectConfig* config, int* out, const char* key, bool bounded,
                                       int min, int max, TarkuPISSProjectKeys* projectKeys);
  static int _getPISSCompConfigData(TarkuPISSPerProjectConfig* config, int* out, const char* key, bool bounded,
                                    int min, int max, TarkuPISSCompKeys* compKeys);

  // Change the record when it exists, add it otherwise, commit. 1 on
  // success, 0 on any failure (logged).
  static int addOrUpdateGlobalStringSetting(const char* key, const char* text);
  static int addOrUpdateGlobalIntegerSetting(const char* key, int value);
  static int addOrUpdateProjectStringSetting(TarkuPISSProjectKeys* projectKeys, const char* key, const char* text);
  static int addOrUpdateProjectIntegerSetting(TarkuPISSProjectKeys* projectKeys, const char* key, int value);
  static int addOrUpdateCompStringSetting(TarkuPISSCompKeys* compKeys, const char* key, const char* text);
  static int addOrUpdateCompIntegerSetting(TarkuPISSCompKeys* compKeys, const char* key, int value);
  // The same in the store file of the project folder open as projectFolder,
  // read and written only through that folder (never by the keys' path,
  // which then only names the sections). When the file is not written,
  // *why (when given) says why, for a user without the log.
  static int addOrUpdateProjectIntegerSettingIn(int projectFolder, TarkuPISSProjectKeys* projectKeys,
                                                const char* key, int value, std::string* why = nullptr);
  static int addOrUpdateCompIntegerSettingIn(int projectFolder, TarkuPISSCompKeys* compKeys, const char* key,
                                             int value, std::string* why = nullptr);
  // A record of "FrameCache.apr" for the project text (the POSIX path of
  // the project file).
  static int addOrUpdateRegistryStringSetting(const char* project, const char* key, const char* text);

  // Whether cache-size warnings apply to the settings record.
  static int isCacheCheckingMode(TarkuProjectSettings* settings);
  // 1 when a job of that many frames would push the frame caches over
  // the limit SizeOfFrameCacheInMB.
  static int determineIfCacheWillOverflow(int32_t frames, uint64_t bytesPerFrame);
  // Bytes in all registered frame caches, each root measured once.
  static uint64_t _calculateSizeOfAllFrameCaches();
  static int _hasFrameCacheRegistryDirectoryAlreadBeenProcessed(TarkuPISSFrameCacheRegistry* registry,
                                                                const char* path, int n);
};
