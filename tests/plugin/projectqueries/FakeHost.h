// An in-process stand-in for the host's project suites: a small project
// model (items, compositions, layers, effects, footage, selections, render
// queue, preferences blob, memory handles) behind the same suite tables the
// plug-in acquires through its basic suite. Tests build fixture projects
// with it, make chosen host calls fail, and count calls.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HostApi.h"

namespace fake {

struct Item;

struct Footage {
  std::string path;  // host path of file 0
  A_long numFiles = 1;
  AEGP_FootageLayerKey key = {0, 0, {0}};
  bool added = false;
};

struct Layer {
  Item* source = nullptr;
  A_long flags = AEGP_LayerFlag_VIDEO_ACTIVE;
  A_Time inComp = {0, 1};   // in point in composition time
  A_Time inLayer = {0, 1};  // in point in layer time
  A_Time duration = {0, 1};
  A_Time offset = {0, 1};
  std::vector<std::string> effects;  // match names
};

struct Item {
  A_long id = 0;
  A_long type = AEGP_ItemType_COMP;
  std::string name;
  A_Time duration = {0, 1};
  // Compositions
  A_Time workStart = {0, 1};
  A_Time workDuration = {0, 1};
  A_Time displayStart = {0, 1};
  A_Time frameDuration = {1, 25};
  std::vector<std::unique_ptr<Layer>> layers;  // index 0 = top
  std::vector<AEGP_CollectionItem> selection;
  // Footage
  Footage* main = nullptr;
  AEGP_FootageInterp interp = {{0, 0, 0}, {0}, 0.0, 0.0};
};

struct OutputModule {
  std::string path;
  A_long omIndex = 0;
};

struct RQItem {
  Item* comp = nullptr;
  A_long rsIndex = 0;
  std::vector<std::unique_ptr<OutputModule>> modules;
};

typedef std::pair<std::string, std::string> PrefKey;

class Host {
 public:
  Host();
  ~Host();

  // ---- Building fixtures ----
  Item* addComp(const std::string& name, A_Time frameDuration = {1, 25});
  Item* addFootage(const std::string& name, const std::string& path);
  Item* addItem(A_long type, const std::string& name);
  Layer* addLayer(Item* comp, Item* source, A_long flags = AEGP_LayerFlag_VIDEO_ACTIVE);
  // Layer of comp with the span [inComp, inComp + duration) in seconds
  // (times in the given scale).
  Layer* addTimedLayer(Item* comp, Item* source, A_long inCompValue, A_long inLayerValue, A_long durationValue,
                       A_u_long scale);
  void selectLayer(Item* comp, Layer* layer, A_long type = AEGP_CollectionItemType_LAYER);
  void setLong(const std::string& section, const std::string& key, A_long value);
  void setData(const std::string& section, const std::string& key, const std::vector<unsigned char>& value);
  void setData(const std::string& section, const std::string& key, const std::string& value);
  bool hasKey(const std::string& section, const std::string& key) const;
  A_long getLong(const std::string& section, const std::string& key) const;
  std::vector<unsigned char> getData(const std::string& section, const std::string& key) const;

  // ---- Failures and calls ----
  // From now on every call of the function fails with err, once the next
  // `after` calls have succeeded (its call count starts again at 0).
  void fail(const std::string& function, A_Err err = A_Err_GENERIC, int after = 0);
  int calls(const std::string& function) const;
  void resetCalls() { m_calls.clear(); }
  // Called by every suite function: counts, and answers a failure when
  // one is set.
  A_Err enter(const char* function);

  // ---- The basic suite ----
  const SPBasicSuite* basic() const;

  // The model
  bool release8 = false;
  std::string projectName;  // empty: never saved
  std::string projectPath;  // host path; empty: never saved
  AEGP_TimeDisplay timeDisplay = {AEGP_TimeDisplay_FRAMES, 30, 0};
  std::vector<std::unique_ptr<Item>> items;  // walk order, after the root folder
  Item* root = nullptr;                      // the root folder (first in the walk)
  Item* active = nullptr;
  std::vector<std::string> installedEffects;  // key = position + 1
  std::vector<std::unique_ptr<RQItem>> queue;
  std::vector<std::string> savedCopies;
  std::vector<std::string> savedAs;
  std::map<PrefKey, std::vector<unsigned char>> data;
  std::map<PrefKey, A_long> longs;
  std::vector<std::unique_ptr<Footage>> footages;
  int liveMemHandles = 0;
  int liveCollections = 0;
  int liveEffects = 0;
  int liveRenderOptions = 0;
  A_long nextId = 100;

  Item* itemOf(AEGP_ItemH h) const;
  Item* compOf(AEGP_CompH h) const;
  Layer* layerOf(AEGP_LayerH h) const;
  Item* compOfLayer(const Layer* layer) const;

 private:
  struct Failure {
    A_Err err;
    int after;
  };
  std::map<std::string, Failure> m_failures;
  std::map<std::string, int> m_calls;
};

// The host that the suite functions act on.
extern Host* current;

// Sections and keys of the output-module preferences of a release (v9
// with the release-8 capability, else v8).
std::string omSection(bool release8);
std::string omListKey(bool release8);
std::string fileOptionsSection(bool release8);

// Blob values in the host's layouts.
std::vector<unsigned char> omListValue(const std::vector<std::string>& names, bool release8);
std::vector<unsigned char> rsListValue(const std::vector<std::string>& names);

}  // namespace fake
