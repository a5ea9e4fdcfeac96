// The host's project: folders, compositions, footage, solids, layers with
// their effects, the render queue with its output modules, the project's
// time display. One Project is open at a time (Projects owns it); the
// suites hand out pointers into it as handles and check every handle they
// are given against the project's live objects.
//
// Every change to the model's content goes through Project::changed(), which
// marks the project dirty and tells the change listener (the place where a
// renderer keeps its time stamps and caches).
#pragma once

#include <stdint.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "HostApiTypes.h"

namespace comphost {

class Project;
struct Item;
struct Comp;
struct Layer;
struct RQItem;

// Limits the host keeps for texts it hands out (the plug-in reads item names
// into 33 bytes, project names into 48 and host paths into 260). The plug-in
// copies the open project's name and path on with a bound one below its
// buffer, so a project's name keeps to 46 bytes and its path to 258.
constexpr size_t kMaxItemNameLength = 31;
constexpr size_t kMaxProjectNameLength = 46;
constexpr size_t kMaxHfsPathLength = 259;
constexpr size_t kMaxProjectPathLength = 258;
constexpr size_t kMaxMatchNameLength = 47;

// Texts of the model (names, paths) are UTF-8.
bool validUtf8(const std::string& text);
// The text cut to at most maxBytes at a character boundary.
std::string cutUtf8(const std::string& text, size_t maxBytes);

// ---- Times ------------------------------------------------------------------

// A time as value / scale seconds; scale 0 is never stored.
bool timeValid(const A_Time& t);
// a + b, a - b exactly in a common scale; false on overflow or a bad time.
bool timeAdd(const A_Time& a, const A_Time& b, A_Time* out);
bool timeSub(const A_Time& a, const A_Time& b, A_Time* out);
// Compares two times exactly: <0, 0, >0.
int timeCompare(const A_Time& a, const A_Time& b);
double timeSeconds(const A_Time& t);
// n frames of the given frame duration.
bool framesToTime(int64_t frames, const A_Time& frameDuration, A_Time* out);
// The time in another scale, when it is exact there.
bool timeInScale(const A_Time& t, A_u_long scale, A_Time* out);
// t * num / den exactly (in lowest terms); false on overflow or a ratio
// that is not positive.
bool timeTimesRatio(const A_Time& t, const A_Ratio& ratio, A_Time* out);

// ---- Footage ----------------------------------------------------------------

enum class FootageKind { File, Sequence, Placeholder, Solid };

// What a solid draws: its colour, or procedural content in its colour that
// moves with time. The cost is extra work per pixel and frame (rounds of an
// integer mix), so that a project can set how expensive its frames are.
enum class SolidPattern { Flat, Gradient, Checker, Rings, Noise };
const char* solidPatternName(SolidPattern pattern);
bool parseSolidPattern(const std::string& name, SolidPattern* out);
constexpr A_long kMaxSolidCost = 100000;

// The live state of footage read through a plug-in's input module (the
// module's InSpec); defined by the module hosting. Dropping the last
// reference tells the module.
struct FootageInput;

// The source of a footage item (its main or proxy footage), or a footage not
// yet added to the project.
struct Footage {
  FootageKind kind = FootageKind::File;
  // File: the POSIX path. Sequence: the POSIX path with one "[#...#]" field
  // that numbers the files from seqStart to seqEnd. Empty otherwise.
  std::string path;
  A_long seqStart = 0;
  A_long seqEnd = 0;
  std::string name;  // placeholders: the name given
  A_long width = 0;
  A_long height = 0;
  A_Time duration = {0, 1};  // 0 for a still
  AEGP_FootageInterp interp = {};
  AEGP_FootageLayerKey layerKey = {};
  AEGP_ColorVal color = {1, 0, 0, 0};  // solids
  SolidPattern pattern = SolidPattern::Flat;  // solids
  A_long cost = 0;                            // solids: extra work per pixel
  Item* owner = nullptr;               // null until added to the project
  bool isProxy = false;

  // Files read through a plug-in's input module (matched by extension).
  // The values the module reported are kept here and saved with the project.
  bool viaModule = false;
  A_short moduleDepth = 32;            // bits per pixel: 32, 64 or 128
  A_Ratio moduleHsf = {1, 1};
  std::string moduleOptions;           // the module's flattened options
  std::shared_ptr<FootageInput> input; // the module's InSpec, when it is registered here

  A_long numFiles() const;
  // POSIX path of one file (a sequence's file of that frame); empty for
  // footage without file. False for a frame outside a sequence.
  bool filePath(A_long frame, std::string* out) const;
};

// "name_[####].png" with 7 -> "name_0007.png"; numbers wider than the field
// are written whole. False when the path has no "[#...#]" field.
bool expandFrameField(const std::string& pattern, int64_t number, std::string* out);

// ---- Items, compositions, layers ---------------------------------------------

struct Effect {
  AEGP_InstalledEffectKey key = 0;  // 0: not installed in this host
  std::string matchName;
  // The values the user sets, one per parameter of the effect (see
  // EffectParam); empty for effects without such values.
  std::vector<double> params;
};

// A layer's time stretch may lie between 1/kMaxStretch and kMaxStretch,
// with numerator and denominator at most kMaxStretch.
constexpr A_long kMaxStretch = 100;
bool stretchValid(const A_Ratio& stretch);

struct Layer {
  A_long id = 0;
  std::string name;
  Comp* comp = nullptr;
  Item* source = nullptr;  // may be null (tests only)
  A_long flags = AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_EFFECTS_ACTIVE;
  A_Time inPoint = {0, 1};   // in layer time: from the layer's start
  A_Time duration = {0, 1};
  A_Time offset = {0, 1};    // the layer's start in composition time
  A_long transferMode = AEGP_TransferMode_NORMAL;
  A_long trackMatte = 0;     // 0 none; the layer above is the matte
  A_long quality = AEGP_LayerQuality_BEST;
  // Composition time per layer time: the layer's content at composition
  // time t is its source at (t - offset) / stretch; in point and duration
  // are layer time, so they last stretch times as long in the composition.
  A_Ratio stretch = {1, 1};
  std::vector<Effect> effects;

  // Where the layer is active, in composition time: [start, end).
  bool span(A_Time* start, A_Time* end) const;
  // A span of layer time in composition time, and back.
  bool toCompTime(const A_Time& layerTime, A_Time* out) const;
  bool toLayerTime(const A_Time& compTime, A_Time* out) const;
  // The source's time that composition time t shows.
  bool sourceTime(const A_Time& t, A_Time* out) const;
};

// One entry of a composition's selection.
struct SelectionEntry {
  A_long type = AEGP_CollectionItemType_LAYER;
  Layer* layer = nullptr;  // for layers
};

struct Comp {
  Item* item = nullptr;
  A_long width = 0;
  A_long height = 0;
  A_Ratio pixelAspect = {1, 1};
  A_Time frameDuration = {1, 25};
  A_Time duration = {0, 1};
  A_Time workAreaStart = {0, 1};
  A_Time workAreaDuration = {0, 1};
  A_Time displayStart = {0, 1};
  AEGP_ColorVal background = {1, 0, 0, 0};
  AEGP_DownsampleFactor downsample = {1, 1};
  std::vector<std::unique_ptr<Layer>> layers;  // index 0 = top
  std::vector<SelectionEntry> selection;       // in selection order

  double frameRate() const;
  A_long layerIndex(const Layer* layer) const;  // -1 when not here
};

struct Item {
  A_long type = AEGP_ItemType_FOLDER;
  A_long id = 0;
  std::string name;
  Item* parent = nullptr;
  std::vector<Item*> children;        // folders
  std::unique_ptr<Comp> comp;         // compositions
  Footage* footage = nullptr;         // footage and solids (owned by the project)
  Footage* proxy = nullptr;
  bool useProxy = false;
  A_Time currentTime = {0, 1};

  A_long flags() const;
  A_Time duration() const;
  void dimensions(A_long* w, A_long* h) const;
};

// ---- Render queue --------------------------------------------------------------

// The output-module record (652 bytes, or 708 on release 8) and the item
// record (514 bytes) as they stand in the project file: these bytes are the
// model's storage for every field they hold, so values the plug-in's
// rewriters wrote into a project copy are what the host uses, and bytes the
// host does not know are carried unchanged.
namespace rec {
constexpr size_t kItemSize = 514;
constexpr size_t kModuleSize = 652;
constexpr size_t kModuleSizeV8 = 708;
// item record
constexpr size_t kStatus = 12, kStartValue = 20, kStartScale = 24, kDurationValue = 28,
                 kDurationScale = 32, kCustomRate = 44, kField = 48, kPulldown = 52, kQuality = 56,
                 kResolutionX = 58, kResolutionY = 60, kEffects = 62, kProxyUse = 66,
                 kMotionBlur = 70, kFrameBlending = 74, kSkipExisting = 82, kUseCustomRate = 414,
                 kTimeSpan = 418, kStorageOverflow = 430, kSolos = 434, kDiskCache = 438,
                 kGuideLayers = 442, kUseOpenGL = 446, kColorDepth = 450, kRenderStart = 466,
                 kRenderDuration = 470;
// module record
constexpr size_t kOMFlags = 6, kOMName = 8, kOMNameSize = 64, kOMPath = 72, kOMPathSize = 510,
                 kOMBasedOnTemplate = 584, kOMChannels = 592, kOMStretchQuality = 596,
                 kOMStretch = 602, kOMCrop = 606, kOMCropTop = 608, kOMCropLeft = 610,
                 kOMCropBottom = 612, kOMCropRight = 614, kOMAudio = 616, kOMEmbedding = 620,
                 kOMReplacedItem = 628;
constexpr size_t kOutputInfoSize = 140;
constexpr size_t kRenderOptionsMinSize = 15;

uint32_t getU32(const uint8_t* p, size_t at);
uint16_t getU16(const uint8_t* p, size_t at);
void putU32(uint8_t* p, size_t at, uint32_t v);
void putU16(uint8_t* p, size_t at, uint16_t v);
std::string getText(const uint8_t* p, size_t at, size_t size);
// False when the text (and its NUL) does not fit.
bool putText(uint8_t* p, size_t at, size_t size, const std::string& text);
}  // namespace rec

struct SoundFormat {
  double sampleRate = 48000.0;
  A_long encoding = 0;
  A_long bytesPerSample = 2;
  A_long channels = 2;
};

struct OutputModule {
  RQItem* item = nullptr;
  std::vector<uint8_t> record;  // kModuleSize or kModuleSizeV8 bytes
  std::vector<uint8_t> outputInfo = std::vector<uint8_t>(rec::kOutputInfoSize, 0);  // "Roou"
  std::vector<uint8_t> formatOptions = std::vector<uint8_t>(rec::kRenderOptionsMinSize, 0);  // "Ropt"
  // Settings kept in the host's own chunks.
  A_long postRenderAction = AEGP_PostRenderOptions_NONE;
  bool videoOutput = true;
  SoundFormat sound;

  std::string path() const;  // POSIX, or HFS as a rewriter may have left it
  std::string templateName() const;
  std::string format() const;  // the FourCC of "Roou"
  bool audioOutput() const;
  uint16_t flags() const;
  uint32_t startNumber() const;
};

struct RQItem {
  Item* comp = nullptr;  // a composition item
  std::array<uint8_t, rec::kItemSize> record{};
  A_long logType = AEGP_LogType_ERRORS_ONLY;
  std::string settingsName;  // the render-settings template it was made from
  std::vector<std::unique_ptr<OutputModule>> modules;

  A_long status() const;
};

// ---- Objects the plug-in holds until it disposes of them -----------------------

struct EffectRef {
  Layer* layer = nullptr;
  size_t index = 0;
  AEGP_InstalledEffectKey key = 0;
};

struct Collection {
  std::vector<AEGP_CollectionItem> entries;
};

struct RenderOptions {
  Item* item = nullptr;
  A_Time time = {0, 1};
  AEGP_DownsampleFactor downsample = {1, 1};
  A_long worldType = AEGP_WorldType_8;
  A_long matteMode = AEGP_MatteMode_STRAIGHT;
  bool guideLayers = false;
};

// ---- The project --------------------------------------------------------------

class Project {
 public:
  Project();
  ~Project();
  Project(const Project&) = delete;
  Project& operator=(const Project&) = delete;

  // The file of the project (POSIX); empty when never saved.
  std::string path;
  bool dirty = false;
  A_long bitsPerChannel = 8;
  AEGP_TimeDisplay timeDisplay = {AEGP_TimeDisplay_TIMECODE, 30, 0};
  Item* activeItem = nullptr;

  Item* root() { return root_; }
  const Item* root() const { return root_; }

  // Items: a new item in a folder (the root when null), with the given id
  // or, for 0, a new one. Null with *error for a bad name, folder or id.
  Item* addItem(A_long type, const std::string& name, Item* folder, A_long id,
                std::string* error);
  // Deletes an item (and, for folders, everything in it): layers using it,
  // render-queue items of a composition, selections.
  void deleteItem(Item* item);
  // Moves an item into a folder; false when the folder lies inside it.
  bool moveItem(Item* item, Item* folder);
  // Every item, root first, depth-first in folder order.
  std::vector<Item*> walk() const;
  Item* itemById(A_long id) const;
  bool isItem(const void* p) const { return items_.count(static_cast<const Item*>(p)) != 0; }
  A_long newItemId() { return nextItemId_++; }
  // New ids are taken above the given one.
  void reserveItemId(A_long id) {
    if (id >= nextItemId_) nextItemId_ = id + 1;
  }

  // Layers: a new layer at index (0 = top) of the composition.
  // notify false: the caller reports the change (with the layer's span)
  // once the layer's times are set.
  Layer* addLayer(Comp* comp, Item* source, size_t index, A_long id, bool notify = true);
  void deleteLayer(Layer* layer);
  bool reorderLayer(Layer* layer, size_t index);
  bool isLayer(const void* p) const { return layers_.count(static_cast<const Layer*>(p)) != 0; }
  bool isComp(const void* p) const { return comps_.count(static_cast<const Comp*>(p)) != 0; }
  Layer* layerById(A_long id) const;
  A_long newLayerId() { return nextLayerId_++; }
  void reserveLayerId(A_long id) {
    if (id >= nextLayerId_) nextLayerId_ = id + 1;
  }

  // Footage: made for the plug-in or a description, owned by the project
  // from the start; not part of the project until attached to an item.
  Footage* newFootage();
  bool isFootage(const void* p) const { return footage_.count(static_cast<const Footage*>(p)) != 0; }
  // Hands a loose footage over to an item as its main or proxy footage (a
  // previous one is freed). False when the footage is not loose.
  bool attachFootage(Footage* footage, Item* item, bool proxy);
  // Frees a loose footage. False when it is not loose.
  bool disposeFootage(Footage* footage);
  void removeProxy(Item* item);

  // Render queue.
  std::vector<std::unique_ptr<RQItem>>& renderQueue() { return rq_; }
  const std::vector<std::unique_ptr<RQItem>>& renderQueue() const { return rq_; }
  RQItem* addRQItem(Item* comp);
  OutputModule* addOutputModule(RQItem* item, size_t recordSize);
  void deleteRQItem(RQItem* item);
  bool removeOutputModule(OutputModule* module);
  bool isRQItem(const void* p) const { return rqItems_.count(static_cast<const RQItem*>(p)) != 0; }
  bool isOutputModule(const void* p) const {
    return modules_.count(static_cast<const OutputModule*>(p)) != 0;
  }
  A_long rqIndex(const RQItem* item) const;

  // Objects handed to the plug-in, freed by its dispose calls or with the
  // project.
  EffectRef* newEffectRef(Layer* layer, size_t index);
  bool disposeEffectRef(EffectRef* ref);
  bool isEffectRef(const void* p) const { return effectRefs_.count(static_cast<const EffectRef*>(p)) != 0; }
  Collection* newCollection();
  bool disposeCollection(Collection* c);
  bool isCollection(const void* p) const { return collections_.count(static_cast<const Collection*>(p)) != 0; }
  RenderOptions* newRenderOptions(Item* item);
  bool disposeRenderOptions(RenderOptions* r);
  bool isRenderOptions(const void* p) const {
    return renderOptions_.count(static_cast<const RenderOptions*>(p)) != 0;
  }

  // A change of an item's content (nullptr: of the project as a whole).
  void changed(Item* item);
  // A change of a composition's content within [start, end) of its time.
  void changedSpan(Item* item, const A_Time& start, const A_Time& end);
  // A change of one layer: its composition changed where the layer is (or,
  // given the layer's earlier span, was) active.
  void layerChanged(Layer* layer, const A_Time* oldStart = nullptr, const A_Time* oldEnd = nullptr);
  // Told of every change (span null: the item's whole time); the renderer's
  // hook for time stamps and caches.
  struct ChangeSpan {
    A_Time start;
    A_Time end;
  };
  using ChangeListener = std::function<void(Item*, const ChangeSpan*)>;
  void setChangeListener(ChangeListener listener) { listener_ = std::move(listener); }

 private:
  void forgetItem(Item* item);
  void deleteLayerNoChange(Layer* layer);

  Item* root_ = nullptr;
  std::vector<std::unique_ptr<Item>> ownedItems_;
  std::unordered_set<const Item*> items_;
  std::unordered_map<A_long, Item*> itemsById_;  // so that adding an item costs the same however many there are
  std::unordered_set<const Comp*> comps_;
  std::unordered_set<const Layer*> layers_;
  std::vector<std::unique_ptr<Footage>> ownedFootage_;  // loose and attached
  std::unordered_set<const Footage*> footage_;
  std::vector<std::unique_ptr<RQItem>> rq_;
  std::unordered_set<const RQItem*> rqItems_;
  std::unordered_set<const OutputModule*> modules_;
  std::unordered_set<const EffectRef*> effectRefs_;
  std::vector<std::unique_ptr<EffectRef>> ownedEffectRefs_;
  std::vector<std::unique_ptr<Collection>> ownedCollections_;
  std::unordered_set<const Collection*> collections_;
  std::vector<std::unique_ptr<RenderOptions>> ownedRenderOptions_;
  std::unordered_set<const RenderOptions*> renderOptions_;
  A_long nextItemId_ = 1;
  A_long nextLayerId_ = 1;
  ChangeListener listener_;
};

}  // namespace comphost
