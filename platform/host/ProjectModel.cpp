/*
 * Implements the host's project model: exact rational time arithmetic, layer timing, big-endian
 * record fields, and the Project that owns items, layers, footage, render-queue entries and the
 * handles given out for them. Objects live in owning vectors of unique_ptr, while sets of raw
 * pointers beside them record which ones are alive, so creation and deletion must update both.
 * Edits end in changed or changedSpan, which mark the project dirty and call the listener if one
 * is set. Deleting an object first clears the pointers held to it elsewhere and frees it last.
 */
#include "ProjectModel.h"

#include <string.h>

#include <algorithm>
#include <numeric>

namespace comphost {

// ---- Texts ------------------------------------------------------------------

bool validUtf8(const std::string& text) {
  // Reads one character per round: n is the number of continuation bytes the lead byte announces,
  // and 9 marks a byte that cannot lead. For 0xE2, c >> 4 is 0xE, so n is 2. Empty text is valid,
  // and so are zero bytes.
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
    // Rejects leads 0xC0 and 0xC1, which could only encode ASCII in two bytes, and characters cut
    // off by the end of the text. The length test must come before the loop below reads text[i +
    // k].
    if (n == 9 || (n == 1 && c < 0xC2) || i + n >= text.size()) return false;
    uint32_t cp = n == 0 ? c : (c & (0x3F >> n));
    for (size_t k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses longer encodings than needed, surrogates (0xD800 to 0xDFFF) and values above
    // 0x10FFFF. The two-byte case was settled by the 0xC2 test.
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// Shortens to at most maxBytes without splitting a character. text[n] is the first byte left out;
// while it is a continuation byte, the cut moves back. "aé" is 61 C3 A9: with maxBytes 2, text[2]
// is A9, so n drops to 1 and "a" remains.
std::string cutUtf8(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t n = maxBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// ---- Times ------------------------------------------------------------------

bool timeValid(const A_Time& t) { return t.scale != 0; }

namespace {

// Least common multiple of two nonzero scales; false when it exceeds 32 bits. For 24 and 30 the
// divisor is 6, giving 24 / 6 * 30 = 120.
bool commonScale(A_u_long a, A_u_long b, A_u_long* out) {
  uint64_t g = std::gcd(uint64_t(a), uint64_t(b));
  uint64_t l = uint64_t(a) / g * uint64_t(b);
  if (l > UINT32_MAX) return false;
  *out = A_u_long(l);
  return true;
}

bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

// Converts only when the result is exact, never rounding. 1/24 in scale 48 gives 48 / 24 = 2, so
// 2/48; in scale 30 it fails, because 30 is not a multiple of 24.
bool timeInScale(const A_Time& t, A_u_long scale, A_Time* out) {
  if (!timeValid(t) || scale == 0) return false;
  int64_t num = int64_t(t.value) * int64_t(scale);
  if (num % int64_t(t.scale) != 0) return false;
  int64_t v = num / int64_t(t.scale);
  if (!fits32(v)) return false;
  *out = {A_long(v), scale};
  return true;
}

// Multiplies in 64 bits and reduces before testing the range, so a product with large terms may
// still fit. 3/24 times 2/1 is 6/24, reduced by 6 to 1/4. The result therefore need not keep the
// scale of t, and a zero time becomes 0/1.
bool timeTimesRatio(const A_Time& t, const A_Ratio& ratio, A_Time* out) {
  if (!timeValid(t) || ratio.num <= 0 || ratio.den == 0) return false;
  int64_t v = int64_t(t.value) * int64_t(ratio.num);
  uint64_t scale = uint64_t(t.scale) * uint64_t(ratio.den);
  const uint64_t g = std::gcd(uint64_t(v < 0 ? -v : v), scale);
  if (g > 1) {
    v /= int64_t(g);
    scale /= g;
  }
  if (!fits32(v) || scale > UINT32_MAX) return false;
  *out = {A_long(v), A_u_long(scale)};
  return true;
}

// Adds or subtracts over the common scale: 1/24 + 1/30 becomes 5/120 + 4/120 = 9/120. The sum is
// not reduced. Fails on a zero scale, or when the common scale or the value leaves 32 bits.
static bool combine(const A_Time& a, const A_Time& b, int sign, A_Time* out) {
  if (!timeValid(a) || !timeValid(b)) return false;
  A_u_long scale;
  if (!commonScale(a.scale, b.scale, &scale)) return false;
  int64_t v = int64_t(a.value) * (scale / a.scale) + sign * int64_t(b.value) * (scale / b.scale);
  if (!fits32(v)) return false;
  *out = {A_long(v), scale};
  return true;
}

bool timeAdd(const A_Time& a, const A_Time& b, A_Time* out) { return combine(a, b, 1, out); }
bool timeSub(const A_Time& a, const A_Time& b, A_Time* out) { return combine(a, b, -1, out); }

// Cross-multiplies, so the order is exact with no floating-point rounding. Scales are unsigned and
// cannot flip the sign. They are not tested here, so both times must be valid.
int timeCompare(const A_Time& a, const A_Time& b) {
  int64_t l = int64_t(a.value) * int64_t(b.scale);
  int64_t r = int64_t(b.value) * int64_t(a.scale);
  return l < r ? -1 : (l > r ? 1 : 0);
}

double timeSeconds(const A_Time& t) { return t.scale ? double(t.value) / double(t.scale) : 0.0; }

// Keeps the scale of the frame duration: 10 frames of 1001/30000 make 10010/30000.
bool framesToTime(int64_t frames, const A_Time& frameDuration, A_Time* out) {
  if (!timeValid(frameDuration)) return false;
  int64_t v = frames * int64_t(frameDuration.value);
  if (!fits32(v)) return false;
  *out = {A_long(v), frameDuration.scale};
  return true;
}

// ---- Footage ----------------------------------------------------------------

namespace {
// Indexed by the numeric value of SolidPattern, so the order must match the enum. The loop in
// parseSolidPattern has the count 5 written out and must follow a change here.
const char* const kPatternNames[] = {"flat", "gradient", "checker", "rings", "noise"};
}

const char* solidPatternName(SolidPattern pattern) { return kPatternNames[static_cast<int>(pattern)]; }

bool parseSolidPattern(const std::string& name, SolidPattern* out) {
  for (int i = 0; i < 5; ++i) {
    if (name == kPatternNames[i]) {
      *out = static_cast<SolidPattern>(i);
      return true;
    }
  }
  return false;
}

// Replaces the last "[###]" field with the number, padded with zeros to the count of # signs.
// "shot_[####].png" with 7 gives "shot_0007.png". A longer number is not cut, and a minus sign
// comes on top of the width: -7 gives "-0007". False, with out untouched, when that last field is
// missing or malformed.
bool expandFrameField(const std::string& pattern, int64_t number, std::string* out) {
  size_t open = pattern.rfind("[#");
  if (open == std::string::npos) return false;
  size_t close = pattern.find(']', open);
  if (close == std::string::npos) return false;
  size_t width = close - open - 1;
  for (size_t i = open + 1; i < close; ++i) {
    if (pattern[i] != '#') return false;
  }
  std::string digits = std::to_string(number < 0 ? -number : number);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  if (number < 0) digits.insert(0, "-");
  *out = pattern.substr(0, open) + digits + pattern.substr(close + 1);
  return true;
}

A_long Footage::numFiles() const {
  switch (kind) {
    case FootageKind::File:
      return 1;
    case FootageKind::Sequence:
      // Both ends count: 10 to 14 is 5 files. A reversed range has none.
      return seqEnd >= seqStart ? seqEnd - seqStart + 1 : 0;
    default:
      return 0;
  }
}

// frame counts from 0 within the sequence, so with seqStart 10, frame 2 names file 12. A single
// file gives the same path for every frame; footage without files succeeds with an empty path.
bool Footage::filePath(A_long frame, std::string* out) const {
  switch (kind) {
    case FootageKind::File:
      *out = path;
      return true;
    case FootageKind::Sequence:
      if (frame < 0 || frame >= numFiles()) return false;
      return expandFrameField(path, int64_t(seqStart) + frame, out);
    default:
      out->clear();
      return true;
  }
}

// ---- Items and compositions ---------------------------------------------------

double Comp::frameRate() const {
  // The rate is the inverse of the frame duration: 1001/30000 gives about 29.97. A zero duration
  // yields 0 instead of a division by zero.
  if (frameDuration.value == 0) return 0.0;
  return double(frameDuration.scale) / double(frameDuration.value);
}

// Both terms must be at least 1 because toLayerTime swaps them; a zero or negative numerator would
// make no usable denominator there.
bool stretchValid(const A_Ratio& stretch) {
  return stretch.num >= 1 && stretch.num <= kMaxStretch && stretch.den >= 1 && stretch.den <= A_u_long(kMaxStretch);
}

bool Layer::toCompTime(const A_Time& layerTime, A_Time* out) const {
  // An unstretched time is passed through as it stands, because timeTimesRatio would reduce it and
  // lose its scale: 24/48 would come back as 1/2.
  if (stretch.num == 1 && stretch.den == 1) {
    if (!timeValid(layerTime)) return false;
    *out = layerTime;
    return true;
  }
  return timeTimesRatio(layerTime, stretch, out);
}

bool Layer::toLayerTime(const A_Time& compTime, A_Time* out) const {
  if (stretch.num == 1 && stretch.den == 1) {
    if (!timeValid(compTime)) return false;
    *out = compTime;
    return true;
  }
  return timeTimesRatio(compTime, A_Ratio{A_long(stretch.den), A_u_long(stretch.num)}, out);
}

// The offset is removed before the stretch is undone. With offset 2/1 and stretch 2/1, composition
// time 6/1 is 4/1 after the start, which is layer time 2/1.
bool Layer::sourceTime(const A_Time& t, A_Time* out) const {
  A_Time sinceStart;
  return timeSub(t, offset, &sinceStart) && toLayerTime(sinceStart, out);
}

// inPoint and duration are in layer time and are stretched; offset is in composition time and is
// not. Offset 2, inPoint 1, duration 3 and stretch 2/1 give start 2 + 2 = 4 and end 4 + 6 = 10. On
// failure start may already have been written, so use neither value.
bool Layer::span(A_Time* start, A_Time* end) const {
  A_Time in, length;
  return toCompTime(inPoint, &in) && toCompTime(duration, &length) && timeAdd(offset, in, start) &&
         timeAdd(*start, length, end);
}

A_long Comp::layerIndex(const Layer* layer) const {
  for (size_t i = 0; i < layers.size(); ++i) {
    if (layers[i].get() == layer) return A_long(i);
  }
  return -1;
}

A_long Item::flags() const {
  A_long f = 0;
  if (proxy) f |= AEGP_ItemFlag_HAS_PROXY;
  if (proxy && useProxy) f |= AEGP_ItemFlag_USING_PROXY;
  return f;
}

// A proxy counts only while useProxy is set. An item with nothing to measure lasts 0/1, whose
// nonzero scale keeps it a valid time.
A_Time Item::duration() const {
  if (comp) return comp->duration;
  const Footage* f = (useProxy && proxy) ? proxy : footage;
  if (f) return f->duration;
  return {0, 1};
}

// Takes the size from the item's own footage even while a proxy is in use, unlike duration.
void Item::dimensions(A_long* w, A_long* h) const {
  *w = *h = 0;
  if (comp) {
    *w = comp->width;
    *h = comp->height;
    return;
  }
  if (footage) {
    *w = footage->width;
    *h = footage->height;
  }
}

// ---- Records --------------------------------------------------------------------

namespace rec {

// Record numbers are stored high byte first, whatever the byte order of the machine: bytes 00 00
// 02 8C read as 652. These accessors do no range checks; the caller must keep the offset inside
// the record.
uint32_t getU32(const uint8_t* p, size_t at) {
  return (uint32_t(p[at]) << 24) | (uint32_t(p[at + 1]) << 16) | (uint32_t(p[at + 2]) << 8) |
         uint32_t(p[at + 3]);
}
uint16_t getU16(const uint8_t* p, size_t at) { return uint16_t((p[at] << 8) | p[at + 1]); }
void putU32(uint8_t* p, size_t at, uint32_t v) {
  p[at] = uint8_t(v >> 24);
  p[at + 1] = uint8_t(v >> 16);
  p[at + 2] = uint8_t(v >> 8);
  p[at + 3] = uint8_t(v);
}
void putU16(uint8_t* p, size_t at, uint16_t v) {
  p[at] = uint8_t(v >> 8);
  p[at + 1] = uint8_t(v);
}
// Stops at the first zero byte, or takes the whole field when there is none, so a field filled to
// its last byte is still read correctly.
std::string getText(const uint8_t* p, size_t at, size_t size) {
  const uint8_t* b = p + at;
  const void* nul = memchr(b, 0, size);
  size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - b) : size;
  return std::string(reinterpret_cast<const char*>(b), n);
}
// Needs room for a closing zero: a field of 4 bytes takes at most 3. Text with an embedded zero is
// refused, since getText would cut it there. The field is cleared first so that nothing of a
// longer earlier text stays behind.
bool putText(uint8_t* p, size_t at, size_t size, const std::string& text) {
  if (text.size() + 1 > size || text.find('\0') != std::string::npos) return false;
  memset(p + at, 0, size);
  memcpy(p + at, text.data(), text.size());
  return true;
}

}  // namespace rec

std::string OutputModule::path() const { return rec::getText(record.data(), rec::kOMPath, rec::kOMPathSize); }
std::string OutputModule::templateName() const {
  return rec::getText(record.data(), rec::kOMName, rec::kOMNameSize);
}
std::string OutputModule::format() const {
  return rec::getText(outputInfo.data(), 0, 4);
}
bool OutputModule::audioOutput() const { return rec::getU16(record.data(), rec::kOMAudio) != 0; }
uint16_t OutputModule::flags() const { return rec::getU16(record.data(), rec::kOMFlags); }
// Reads bytes 16 to 19, so outputInfo must hold at least 20 bytes.
uint32_t OutputModule::startNumber() const { return rec::getU32(outputInfo.data(), 16); }

A_long RQItem::status() const { return A_long(rec::getU32(record.data(), rec::kStatus)); }

// ---- Project ------------------------------------------------------------------

Project::Project() {
  std::string error;
  // root_ is still unset during this call, so the root gets no parent. addItem marks the project
  // dirty, which the next line undoes: a new project has no changes.
  root_ = addItem(AEGP_ItemType_FOLDER, "", nullptr, 0, &error);
  dirty = false;
}

Project::~Project() = default;

// All checks come before anything is created, so a failure leaves the project as it was and sets
// error. An id of 0 asks for the next free one. A null folder means the root.
Item* Project::addItem(A_long type, const std::string& name, Item* folder, A_long id,
                       std::string* error) {
  if (type < AEGP_ItemType_FOLDER || type > AEGP_ItemType_FOOTAGE) {
    *error = "unknown item type " + std::to_string(type);
    return nullptr;
  }
  if (name.size() > kMaxItemNameLength) {
    *error = "the item name \"" + name + "\" is longer than " +
             std::to_string(kMaxItemNameLength) + " bytes";
    return nullptr;
  }
  if (root_ && !folder) folder = root_;
  if (folder && (!isItem(folder) || folder->type != AEGP_ItemType_FOLDER)) {
    *error = "not a folder";
    return nullptr;
  }
  if (id < 0 || (id != 0 && itemById(id))) {
    *error = "the item id " + std::to_string(id) + " is " + (id < 0 ? "negative" : "taken");
    return nullptr;
  }
  auto item = std::make_unique<Item>();
  item->type = type;
  item->id = id ? id : nextItemId_++;
  // Keeps the counter above ids given by the caller: after id 40 with the counter at 5, the next
  // new item gets 41.
  if (item->id >= nextItemId_) nextItemId_ = item->id + 1;
  item->name = name;
  item->parent = folder;
  if (type == AEGP_ItemType_COMP) {
    item->comp = std::make_unique<Comp>();
    item->comp->item = item.get();
    comps_.insert(item->comp.get());
  }
  Item* p = item.get();
  if (folder) folder->children.push_back(p);
  items_.insert(p);
  itemsById_[p->id] = p;
  ownedItems_.push_back(std::move(item));
  changed(p);
  return p;
}

Item* Project::itemById(A_long id) const {
  auto it = itemsById_.find(id);
  return it == itemsById_.end() ? nullptr : it->second;
}

// Lists each folder before its contents, in child order. Children are pushed in reverse because
// the stack returns the last one first: a root with A (holding x) and B gives root, A, x, B. The
// explicit stack keeps deep nesting off the call stack.
std::vector<Item*> Project::walk() const {
  std::vector<Item*> out;
  std::vector<Item*> stack{root_};
  while (!stack.empty()) {
    Item* i = stack.back();
    stack.pop_back();
    out.push_back(i);
    for (auto it = i->children.rbegin(); it != i->children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

bool Project::moveItem(Item* item, Item* folder) {
  if (item == root_ || !folder || folder->type != AEGP_ItemType_FOLDER) return false;
  // Climbs from the target to the root. Meeting the item means it would land inside itself, which
  // would cut the whole branch off from the root.
  for (Item* f = folder; f; f = f->parent) {
    if (f == item) return false;
  }
  auto& from = item->parent->children;
  from.erase(std::remove(from.begin(), from.end(), item), from.end());
  item->parent = folder;
  // The item goes to the end of the list, also when it is moved within its present folder.
  folder->children.push_back(item);
  changed(nullptr);
  return true;
}

// Removes every trace of the item and then frees it. Each nested call takes its item out of the
// parent's children, which is what ends the loop below.
void Project::forgetItem(Item* item) {
  // Everything inside a folder goes first.
  while (!item->children.empty()) forgetItem(item->children.back());
  // Layers that use the item, in every composition.
  for (const auto& owned : ownedItems_) {
    if (!owned->comp) continue;
    auto& layers = owned->comp->layers;
    // Counts down because each deletion shifts the later layers. The listener runs while
    // ownedItems_ is being traversed, so it must not add or delete items.
    for (size_t i = layers.size(); i-- > 0;) {
      if (layers[i]->source == item) {
        deleteLayerNoChange(layers[i].get());
        changed(owned.get());
      }
    }
  }
  // Render-queue items of the composition.
  for (size_t i = rq_.size(); i-- > 0;) {
    if (rq_[i]->comp == item) deleteRQItem(rq_[i].get());
  }
  if (item->comp) {
    while (!item->comp->layers.empty()) deleteLayerNoChange(item->comp->layers.back().get());
    comps_.erase(item->comp.get());
  }
  for (Footage* f : {item->footage, item->proxy}) {
    if (!f) continue;
    footage_.erase(f);
    ownedFootage_.erase(std::remove_if(ownedFootage_.begin(), ownedFootage_.end(),
                                       [f](const std::unique_ptr<Footage>& o) { return o.get() == f; }),
                        ownedFootage_.end());
  }
  // Render options belong to whoever asked for them and stay until disposeRenderOptions; they only
  // lose their item.
  for (const auto& r : ownedRenderOptions_) {
    if (r->item == item) r->item = nullptr;
  }
  if (activeItem == item) activeItem = nullptr;
  if (item->parent) {
    auto& siblings = item->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
  }
  items_.erase(item);
  itemsById_.erase(item->id);
  // Frees the item, so it must stay last: the lines above still read its id and parent.
  ownedItems_.erase(std::remove_if(ownedItems_.begin(), ownedItems_.end(),
                                   [item](const std::unique_ptr<Item>& o) { return o.get() == item; }),
                    ownedItems_.end());
}

void Project::deleteItem(Item* item) {
  if (item == root_ || !isItem(item)) return;
  forgetItem(item);
  changed(nullptr);
}

// An id of 0 takes the next free one; a given id is not checked for duplicates, so the caller must
// pass an unused one. An index past the end appends. With notify false, neither the dirty flag nor
// the listener is touched.
Layer* Project::addLayer(Comp* comp, Item* source, size_t index, A_long id, bool notify) {
  auto layer = std::make_unique<Layer>();
  layer->id = id ? id : nextLayerId_++;
  if (layer->id >= nextLayerId_) nextLayerId_ = layer->id + 1;
  layer->comp = comp;
  layer->source = source;
  if (source) layer->name = source->name;
  Layer* p = layer.get();
  if (index > comp->layers.size()) index = comp->layers.size();
  comp->layers.insert(comp->layers.begin() + long(index), std::move(layer));
  layers_.insert(p);
  if (notify) changed(comp->item);
  return p;
}

// Searches the layers of all compositions one by one; new ids come from a single counter for the
// whole project.
Layer* Project::layerById(A_long id) const {
  for (const Layer* l : layers_) {
    if (l->id == id) return const_cast<Layer*>(l);
  }
  return nullptr;
}

// Clears what points at the layer, then frees it, without telling the listener. Callers report the
// change themselves.
void Project::deleteLayerNoChange(Layer* layer) {
  Comp* comp = layer->comp;
  auto& sel = comp->selection;
  sel.erase(std::remove_if(sel.begin(), sel.end(),
                           [layer](const SelectionEntry& e) { return e.layer == layer; }),
            sel.end());
  for (const auto& r : ownedEffectRefs_) {
    if (r->layer == layer) r->layer = nullptr;
  }
  // Entries lose their layer but keep their places, so positions in a collection do not shift.
  // Selection entries, by contrast, were removed above.
  for (const auto& c : ownedCollections_) {
    for (auto& e : c->entries) {
      if (reinterpret_cast<Layer*>(e.layer) == layer) e.layer = nullptr;
    }
  }
  layers_.erase(layer);
  auto& layers = comp->layers;
  layers.erase(std::remove_if(layers.begin(), layers.end(),
                              [layer](const std::unique_ptr<Layer>& l) { return l.get() == layer; }),
               layers.end());
}

void Project::deleteLayer(Layer* layer) {
  Item* owner = layer->comp->item;
  A_Time start, end;
  // The span and the owner must be read before the deletion, which frees the layer. If the span
  // cannot be computed, the whole composition is reported as changed.
  bool known = layer->span(&start, &end);
  deleteLayerNoChange(layer);
  if (known) {
    changedSpan(owner, start, end);
  } else {
    changed(owner);
  }
}

// index is the position after the move. In A, B, C, D, moving A to 2 first leaves B, C, D and then
// gives B, C, A, D. The Layer object itself is not copied, so pointers to it stay valid.
bool Project::reorderLayer(Layer* layer, size_t index) {
  auto& layers = layer->comp->layers;
  if (index >= layers.size()) return false;
  A_long from = layer->comp->layerIndex(layer);
  std::unique_ptr<Layer> held = std::move(layers[size_t(from)]);
  layers.erase(layers.begin() + from);
  layers.insert(layers.begin() + long(index), std::move(held));
  changed(layer->comp->item);
  return true;
}

// New footage has no owner and reports no change until attachFootage gives it to an item. Until
// then it can be dropped with disposeFootage.
Footage* Project::newFootage() {
  ownedFootage_.push_back(std::make_unique<Footage>());
  Footage* f = ownedFootage_.back().get();
  footage_.insert(f);
  return f;
}

// Takes only footage that no item owns yet, so two items never share one. Footage already in the
// slot is destroyed, so pointers to it must not be used afterwards. useProxy is left as it is.
bool Project::attachFootage(Footage* footage, Item* item, bool proxy) {
  if (!isFootage(footage) || footage->owner) return false;
  Footage*& slot = proxy ? item->proxy : item->footage;
  if (slot) {
    Footage* old = slot;
    footage_.erase(old);
    ownedFootage_.erase(
        std::remove_if(ownedFootage_.begin(), ownedFootage_.end(),
                       [old](const std::unique_ptr<Footage>& o) { return o.get() == old; }),
        ownedFootage_.end());
  }
  slot = footage;
  footage->owner = item;
  footage->isProxy = proxy;
  changed(item);
  return true;
}

bool Project::disposeFootage(Footage* footage) {
  if (!isFootage(footage) || footage->owner) return false;
  footage_.erase(footage);
  ownedFootage_.erase(
      std::remove_if(ownedFootage_.begin(), ownedFootage_.end(),
                     [footage](const std::unique_ptr<Footage>& o) { return o.get() == footage; }),
      ownedFootage_.end());
  return true;
}

void Project::removeProxy(Item* item) {
  if (!item->proxy) return;
  Footage* old = item->proxy;
  item->proxy = nullptr;
  // Switched off too, or a proxy attached later would be in use at once.
  item->useProxy = false;
  footage_.erase(old);
  ownedFootage_.erase(std::remove_if(ownedFootage_.begin(), ownedFootage_.end(),
                                     [old](const std::unique_ptr<Footage>& o) { return o.get() == old; }),
                      ownedFootage_.end());
  changed(item);
}

RQItem* Project::addRQItem(Item* comp) {
  auto item = std::make_unique<RQItem>();
  item->comp = comp;
  RQItem* p = item.get();
  rq_.push_back(std::move(item));
  rqItems_.insert(p);
  changed(nullptr);
  return p;
}

// The record starts as recordSize zero bytes; filling it is left to the caller.
OutputModule* Project::addOutputModule(RQItem* item, size_t recordSize) {
  auto m = std::make_unique<OutputModule>();
  m->item = item;
  m->record.assign(recordSize, 0);
  OutputModule* p = m.get();
  item->modules.push_back(std::move(m));
  modules_.insert(p);
  changed(nullptr);
  return p;
}

void Project::deleteRQItem(RQItem* item) {
  // The modules are freed with their item, so their pointers must leave the lookup set first.
  for (const auto& m : item->modules) modules_.erase(m.get());
  rqItems_.erase(item);
  rq_.erase(std::remove_if(rq_.begin(), rq_.end(),
                           [item](const std::unique_ptr<RQItem>& r) { return r.get() == item; }),
            rq_.end());
  changed(nullptr);
}

bool Project::removeOutputModule(OutputModule* module) {
  RQItem* item = module->item;
  // A render-queue item keeps at least one output module; the last goes only with the item itself.
  if (item->modules.size() <= 1) return false;
  modules_.erase(module);
  auto& ms = item->modules;
  ms.erase(std::remove_if(ms.begin(), ms.end(),
                          [module](const std::unique_ptr<OutputModule>& m) { return m.get() == module; }),
           ms.end());
  changed(nullptr);
  return true;
}

A_long Project::rqIndex(const RQItem* item) const {
  for (size_t i = 0; i < rq_.size(); ++i) {
    if (rq_[i].get() == item) return A_long(i);
  }
  return -1;
}

// index must lie within the layer's effects; it is not checked. The key is copied at this moment.
EffectRef* Project::newEffectRef(Layer* layer, size_t index) {
  auto r = std::make_unique<EffectRef>();
  r->layer = layer;
  r->index = index;
  r->key = layer->effects[index].key;
  EffectRef* p = r.get();
  ownedEffectRefs_.push_back(std::move(r));
  effectRefs_.insert(p);
  return p;
}

bool Project::disposeEffectRef(EffectRef* ref) {
  // ref is only compared, not dereferenced, before it is found in the set, so a handle already
  // disposed of gives false. Collections and render options are disposed of in the same way.
  if (!effectRefs_.erase(ref)) return false;
  ownedEffectRefs_.erase(
      std::remove_if(ownedEffectRefs_.begin(), ownedEffectRefs_.end(),
                     [ref](const std::unique_ptr<EffectRef>& o) { return o.get() == ref; }),
      ownedEffectRefs_.end());
  return true;
}

Collection* Project::newCollection() {
  ownedCollections_.push_back(std::make_unique<Collection>());
  Collection* c = ownedCollections_.back().get();
  collections_.insert(c);
  return c;
}

bool Project::disposeCollection(Collection* c) {
  if (!collections_.erase(c)) return false;
  ownedCollections_.erase(
      std::remove_if(ownedCollections_.begin(), ownedCollections_.end(),
                     [c](const std::unique_ptr<Collection>& o) { return o.get() == c; }),
      ownedCollections_.end());
  return true;
}

RenderOptions* Project::newRenderOptions(Item* item) {
  ownedRenderOptions_.push_back(std::make_unique<RenderOptions>());
  RenderOptions* r = ownedRenderOptions_.back().get();
  r->item = item;
  renderOptions_.insert(r);
  return r;
}

bool Project::disposeRenderOptions(RenderOptions* r) {
  if (!renderOptions_.erase(r)) return false;
  ownedRenderOptions_.erase(
      std::remove_if(ownedRenderOptions_.begin(), ownedRenderOptions_.end(),
                     [r](const std::unique_ptr<RenderOptions>& o) { return o.get() == r; }),
      ownedRenderOptions_.end());
  return true;
}

// A null item reports a change to the project's structure or render queue, not to one item. The
// null second argument means that no time span is known.
void Project::changed(Item* item) {
  dirty = true;
  if (listener_) listener_(item, nullptr);
}

void Project::changedSpan(Item* item, const A_Time& start, const A_Time& end) {
  dirty = true;
  // The listener gets a pointer to a local, valid only during the call; it must copy the span to
  // keep it.
  ChangeSpan span = {start, end};
  if (listener_) listener_(item, &span);
}

// Reports the span covering the layer both before and after an edit, since frames it has left
// change as well: old 0 to 5 and new 3 to 8 report 0 to 8. The caller must take the old times
// before editing; without both, only the new span is reported.
void Project::layerChanged(Layer* layer, const A_Time* oldStart, const A_Time* oldEnd) {
  Item* owner = layer->comp->item;
  A_Time start, end;
  if (!layer->span(&start, &end)) {
    changed(owner);
    return;
  }
  if (oldStart && oldEnd) {
    if (timeCompare(*oldStart, start) < 0) start = *oldStart;
    if (timeCompare(*oldEnd, end) > 0) end = *oldEnd;
  }
  changedSpan(owner, start, end);
}

}  // namespace comphost
