/*
 * Plays the part of an AEGP host in memory, so that plugin code can be run against projects built
 * by a test. The suite functions take no context argument, so they find their state through the
 * global current, which the Host constructor sets; a Host must therefore exist before they are
 * called. The handles given out are the addresses of the fake's own objects, and item, composition
 * and layer handles are looked up among the live objects before use. The suite functions pass
 * through Host::enter first, which counts the call and can force an error. Plugins reach the
 * function tables through basic() and acquire, and the live counters show handles that were not
 * given back.
 */
#include "FakeHost.h"

#include <string.h>

#include <algorithm>

namespace fake {

// The Host that the suite functions work on. The latest one constructed takes over, so two Hosts
// cannot serve calls side by side.
Host* current = nullptr;

namespace {

// A macro, because it has to return from the function that uses it. The name is turned into a
// string and is the one that fail() and calls() expect, prefix included. It stands first in each
// suite function, so a forced error leaves the output arguments unwritten and the host's state
// unchanged.
#define ENTER(name)                                 \
  if (A_Err enterErr = current->enter(#name)) {     \
    return enterErr;                                \
  }

// Copies a string out under the size rules the name and path getters share. The size includes the
// terminating zero, so a five-letter name needs 6 bytes. If it does not fit, the buffer receives
// an empty string and an error, not a shortened name.
A_Err text(const std::string& s, A_char* buf, A_u_long size) {
  if (!buf || size == 0) return A_Err_PARAMETER;
  if (s.size() + 1 > size) {
    buf[0] = 0;
    return A_Err_BUFFER_TOO_SMALL;
  }
  memcpy(buf, s.c_str(), s.size() + 1);
  return A_Err_NONE;
}

// What an effect handle points to. It carries only the key, a position in installedEffects counted
// from 1, and has no tie to the layer it was fetched from.
struct EffectRef {
  AEGP_InstalledEffectKey key;
};
// A copy of a composition's selection, taken when the collection is made; later changes to the
// selection do not show in it.
struct Collection {
  std::vector<AEGP_CollectionItem> entries;
};
// Borrows the item and does not keep it alive, so the item must still exist when GetTimeStep reads
// its frame duration.
struct RenderOptions {
  Item* item;
};
// Holds its own copy of a stored preference value. Writing through the locked pointer changes this
// copy and not the preference.
struct Mem {
  std::vector<unsigned char> bytes;
  // Locks minus unlocks so far. The bytes do not move in either case.
  int locks = 0;
};

// The combined key under which both preference maps, longs and data, are searched.
PrefKey pk(const A_char* section, const A_char* key) { return PrefKey(section, key); }

// ---- Proj Suite 5 ----
A_Err GetProjectByIndex(A_long index, AEGP_ProjectH* projP) {
  ENTER(AEGP_GetProjectByIndex);
  // There is a single project, at index 0. Its handle is the Host itself, and the functions that
  // receive it ignore it and use current.
  if (index != 0) return A_Err_NOT_FOUND;
  *projP = reinterpret_cast<AEGP_ProjectH>(current);
  return A_Err_NONE;
}
A_Err GetProjectName(AEGP_ProjectH, A_char* buf, A_u_long size) {
  ENTER(AEGP_GetProjectName);
  return text(current->projectName, buf, size);
}
A_Err GetProjectPath(AEGP_ProjectH, A_char* buf, A_u_long size) {
  ENTER(AEGP_GetProjectPath);
  return text(current->projectPath, buf, size);
}
A_Err GetProjectRootFolder(AEGP_ProjectH, AEGP_ItemH* folderP) {
  ENTER(AEGP_GetProjectRootFolder);
  *folderP = reinterpret_cast<AEGP_ItemH>(current->root);
  return A_Err_NONE;
}
// Saving a copy is only noted down: no file is written, and projectPath keeps its value, so the
// open project stays where it was.
A_Err SaveProjectToPath(AEGP_ProjectH, const A_char* path) {
  ENTER(AEGP_SaveProjectToPath);
  current->savedCopies.push_back(path);
  return A_Err_NONE;
}
// Unlike SaveProjectToPath, this moves the open project: GetProjectPath reports the new path from
// now on.
A_Err SaveProjectAs(AEGP_ProjectH, const A_char* path) {
  ENTER(AEGP_SaveProjectAs);
  current->savedAs.push_back(path);
  current->projectPath = path;
  return A_Err_NONE;
}
A_Err GetProjectTimeDisplay(AEGP_ProjectH, AEGP_TimeDisplay* dispP) {
  ENTER(AEGP_GetProjectTimeDisplay);
  *dispP = current->timeDisplay;
  return A_Err_NONE;
}

// ---- Item Suite 7 ----
A_Err GetNextItem(AEGP_ProjectH, AEGP_ItemH item, AEGP_ItemH* nextP) {
  ENTER(AEGP_GetNextItem);
  *nextP = nullptr;
  auto& items = current->items;
  // The root folder comes first, then the items.
  if (!item) {
    *nextP = reinterpret_cast<AEGP_ItemH>(current->root);
    return A_Err_NONE;
  }
  // In a project without items the walk ends here, with a null next handle and no error.
  if (reinterpret_cast<Item*>(item) == current->root) {
    if (!items.empty()) *nextP = reinterpret_cast<AEGP_ItemH>(items[0].get());
    return A_Err_NONE;
  }
  // Items come in the order they were added. After the last one the next handle stays null and the
  // call still succeeds, which is how a walk ends. A handle that is not in the list, such as that
  // of a deleted item, is an error instead.
  for (size_t i = 0; i < items.size(); ++i) {
    if (reinterpret_cast<AEGP_ItemH>(items[i].get()) == item) {
      if (i + 1 < items.size()) *nextP = reinterpret_cast<AEGP_ItemH>(items[i + 1].get());
      return A_Err_NONE;
    }
  }
  return A_Err_BAD_HANDLE;
}
A_Err GetActiveItem(AEGP_ItemH* itemP) {
  ENTER(AEGP_GetActiveItem);
  *itemP = reinterpret_cast<AEGP_ItemH>(current->active);
  return A_Err_NONE;
}
// A null or unknown handle is not refused: itemOf turns it into null, and the project is left with
// no active item.
A_Err SetActiveItem(AEGP_ItemH item) {
  ENTER(AEGP_SetActiveItem);
  current->active = current->itemOf(item);
  return A_Err_NONE;
}
A_Err GetItemType(AEGP_ItemH item, A_long* typeP) {
  ENTER(AEGP_GetItemType);
  Item* it = current->itemOf(item);
  if (!it) return A_Err_BAD_HANDLE;
  *typeP = it->type;
  return A_Err_NONE;
}
A_Err GetTypeName(A_long type, A_char* buf, A_u_long size) {
  ENTER(AEGP_GetTypeName);
  // The type number is the index. Entry 0 is a filler, as the accepted types start at 1.
  static const char* const names[] = {"", "Folder", "Composition", "Solid", "Footage"};
  if (type < 1 || type > 4) return A_Err_PARAMETER;
  return text(names[type], buf, size);
}
A_Err GetItemName(AEGP_ItemH item, A_char* buf, A_u_long size) {
  ENTER(AEGP_GetItemName);
  Item* it = current->itemOf(item);
  if (!it) return A_Err_BAD_HANDLE;
  return text(it->name, buf, size);
}
A_Err GetItemID(AEGP_ItemH item, A_long* idP) {
  ENTER(AEGP_GetItemID);
  Item* it = current->itemOf(item);
  if (!it) return A_Err_BAD_HANDLE;
  *idP = it->id;
  return A_Err_NONE;
}
A_Err GetItemDuration(AEGP_ItemH item, A_Time* durP) {
  ENTER(AEGP_GetItemDuration);
  Item* it = current->itemOf(item);
  if (!it) return A_Err_BAD_HANDLE;
  *durP = it->duration;
  return A_Err_NONE;
}
A_Err GetItemCurrentTime(AEGP_ItemH item, A_Time* timeP) {
  ENTER(AEGP_GetItemCurrentTime);
  Item* it = current->itemOf(item);
  if (!it) return A_Err_BAD_HANDLE;
  *timeP = it->workStart;  // the playhead stands at the work area's start
  return A_Err_NONE;
}
// Layers and the active item refer to items by plain pointer, so those references are removed
// before the item is destroyed. A footage item's Footage object stays in Host::footages.
A_Err DeleteItem(AEGP_ItemH item) {
  ENTER(AEGP_DeleteItem);
  Item* it = current->itemOf(item);
  // The root folder is owned by the Host directly and is not in items, so it cannot be removed
  // this way.
  if (!it || it == current->root) return A_Err_BAD_HANDLE;
  for (auto& other : current->items) {
    auto& layers = other->layers;
    // Any composition may use the item as a source, possibly in several layers; all of those
    // layers go with it.
    layers.erase(std::remove_if(layers.begin(), layers.end(),
                                [it](const std::unique_ptr<Layer>& l) { return l->source == it; }),
                 layers.end());
  }
  if (current->active == it) current->active = nullptr;
  auto& items = current->items;
  // This destroys the item, and for a composition its own layers too. The pointer must not be read
  // after this statement.
  items.erase(std::remove_if(items.begin(), items.end(), [it](const std::unique_ptr<Item>& i) { return i.get() == it; }),
              items.end());
  return A_Err_NONE;
}

// ---- Comp Suite 9 ----
A_Err GetCompFromItem(AEGP_ItemH item, AEGP_CompH* compP) {
  ENTER(AEGP_GetCompFromItem);
  Item* it = current->itemOf(item);
  if (!it) return A_Err_BAD_HANDLE;
  // A known item of another type gets a different error from an unknown handle. For a composition,
  // the item handle and the composition handle are the same address, so converting is a cast.
  if (it->type != AEGP_ItemType_COMP) return A_Err_PARAMETER;
  *compP = reinterpret_cast<AEGP_CompH>(it);
  return A_Err_NONE;
}
A_Err GetItemFromComp(AEGP_CompH comp, AEGP_ItemH* itemP) {
  ENTER(AEGP_GetItemFromComp);
  Item* it = current->compOf(comp);
  if (!it) return A_Err_BAD_HANDLE;
  *itemP = reinterpret_cast<AEGP_ItemH>(it);
  return A_Err_NONE;
}
A_Err GetCompWorkAreaStart(AEGP_CompH comp, A_Time* startP) {
  ENTER(AEGP_GetCompWorkAreaStart);
  Item* it = current->compOf(comp);
  if (!it) return A_Err_BAD_HANDLE;
  *startP = it->workStart;
  return A_Err_NONE;
}
A_Err GetCompWorkAreaDuration(AEGP_CompH comp, A_Time* durP) {
  ENTER(AEGP_GetCompWorkAreaDuration);
  Item* it = current->compOf(comp);
  if (!it) return A_Err_BAD_HANDLE;
  *durP = it->workDuration;
  return A_Err_NONE;
}
A_Err GetCompDisplayStartTime(AEGP_CompH comp, A_Time* startP) {
  ENTER(AEGP_GetCompDisplayStartTime);
  Item* it = current->compOf(comp);
  if (!it) return A_Err_BAD_HANDLE;
  *startP = it->displayStart;
  return A_Err_NONE;
}
// The caller owns the collection and has to hand it to DisposeCollection, which brings
// liveCollections down again.
A_Err GetNewCollectionFromCompSelection(AEGP_PluginID, AEGP_CompH comp, AEGP_CollectionH* collP) {
  ENTER(AEGP_GetNewCollectionFromCompSelection);
  Item* it = current->compOf(comp);
  if (!it) return A_Err_BAD_HANDLE;
  Collection* c = new Collection;
  c->entries = it->selection;
  ++current->liveCollections;
  *collP = reinterpret_cast<AEGP_CollectionH>(c);
  return A_Err_NONE;
}

// ---- Layer Suite 10 ----
A_Err GetCompNumLayers(AEGP_CompH comp, A_long* numP) {
  ENTER(AEGP_GetCompNumLayers);
  Item* it = current->compOf(comp);
  if (!it) return A_Err_BAD_HANDLE;
  *numP = static_cast<A_long>(it->layers.size());
  return A_Err_NONE;
}
A_Err GetCompLayerByIndex(AEGP_CompH comp, A_long index, AEGP_LayerH* layerP) {
  ENTER(AEGP_GetCompLayerByIndex);
  Item* it = current->compOf(comp);
  if (!it) return A_Err_BAD_HANDLE;
  // Valid indexes run from 0 to the number of layers less one; a negative index or one past the
  // end is reported as not found.
  if (index < 0 || static_cast<size_t>(index) >= it->layers.size()) return A_Err_NOT_FOUND;
  *layerP = reinterpret_cast<AEGP_LayerH>(it->layers[static_cast<size_t>(index)].get());
  return A_Err_NONE;
}
A_Err GetLayerSourceItem(AEGP_LayerH layer, AEGP_ItemH* itemP) {
  ENTER(AEGP_GetLayerSourceItem);
  Layer* l = current->layerOf(layer);
  if (!l) return A_Err_BAD_HANDLE;
  *itemP = reinterpret_cast<AEGP_ItemH>(l->source);
  return A_Err_NONE;
}
// The answer comes from the layer's own VIDEO_ACTIVE bit alone, so it follows whatever
// SetLayerFlag last did to that bit.
A_Err IsLayerVideoReallyOn(AEGP_LayerH layer, A_Boolean* onP) {
  ENTER(AEGP_IsLayerVideoReallyOn);
  Layer* l = current->layerOf(layer);
  if (!l) return A_Err_BAD_HANDLE;
  *onP = (l->flags & AEGP_LayerFlag_VIDEO_ACTIVE) ? 1 : 0;
  return A_Err_NONE;
}
A_Err GetLayerFlags(AEGP_LayerH layer, A_long* flagsP) {
  ENTER(AEGP_GetLayerFlags);
  Layer* l = current->layerOf(layer);
  if (!l) return A_Err_BAD_HANDLE;
  *flagsP = l->flags;
  return A_Err_NONE;
}
A_Err SetLayerFlag(AEGP_LayerH layer, A_long flag, A_Boolean value) {
  ENTER(AEGP_SetLayerFlag);
  Layer* l = current->layerOf(layer);
  if (!l) return A_Err_BAD_HANDLE;
  // Works on the given bits and leaves the rest: taking VIDEO_ACTIVE from VIDEO_ACTIVE | LOCKED
  // leaves LOCKED.
  l->flags = value ? (l->flags | flag) : (l->flags & ~flag);
  return A_Err_NONE;
}
// The in point is stored twice, in composition time and in the layer's own time. Any mode other
// than composition time gets the second.
A_Err GetLayerInPoint(AEGP_LayerH layer, A_long mode, A_Time* inP) {
  ENTER(AEGP_GetLayerInPoint);
  Layer* l = current->layerOf(layer);
  if (!l) return A_Err_BAD_HANDLE;
  *inP = mode == AEGP_LTimeMode_CompTime ? l->inComp : l->inLayer;
  return A_Err_NONE;
}
// The time mode is ignored, so a layer lasts equally long in both time scales; stretched layers
// are not modelled.
A_Err GetLayerDuration(AEGP_LayerH layer, A_long, A_Time* durP) {
  ENTER(AEGP_GetLayerDuration);
  Layer* l = current->layerOf(layer);
  if (!l) return A_Err_BAD_HANDLE;
  *durP = l->duration;
  return A_Err_NONE;
}
A_Err GetLayerOffset(AEGP_LayerH layer, A_Time* offsetP) {
  ENTER(AEGP_GetLayerOffset);
  Layer* l = current->layerOf(layer);
  if (!l) return A_Err_BAD_HANDLE;
  *offsetP = l->offset;
  return A_Err_NONE;
}
A_Err SetLayerOffset(AEGP_LayerH layer, const A_Time* offset) {
  ENTER(AEGP_SetLayerOffset);
  Layer* l = current->layerOf(layer);
  if (!l) return A_Err_BAD_HANDLE;
  l->offset = *offset;
  return A_Err_NONE;
}
// Puts the new layer on top, at index 0, which moves the existing layers up by one. A plugin that
// noted layer indexes before this call has to allow for that. Host::addLayer, which tests use for
// setting up, appends instead.
A_Err AddLayer(AEGP_ItemH item, AEGP_CompH comp, AEGP_LayerH* layerP) {
  ENTER(AEGP_AddLayer);
  Item* source = current->itemOf(item);
  Item* c = current->compOf(comp);
  if (!source || !c) return A_Err_BAD_HANDLE;
  std::unique_ptr<Layer> layer(new Layer);
  layer->source = source;
  layer->duration = source->duration;
  *layerP = reinterpret_cast<AEGP_LayerH>(layer.get());
  // The handle has to be taken from the pointer before this line, because the move leaves layer
  // empty.
  c->layers.insert(c->layers.begin(), std::move(layer));
  return A_Err_NONE;
}
A_Err DeleteLayer(AEGP_LayerH layer) {
  ENTER(AEGP_DeleteLayer);
  Layer* l = current->layerOf(layer);
  // A layer does not know its composition, so the compositions are searched for it. An unknown
  // layer ends up as a null composition and is refused below.
  Item* c = l ? current->compOfLayer(l) : nullptr;
  if (!c) return A_Err_BAD_HANDLE;
  auto& layers = c->layers;
  layers.erase(std::remove_if(layers.begin(), layers.end(), [l](const std::unique_ptr<Layer>& x) { return x.get() == l; }),
               layers.end());
  return A_Err_NONE;
}

// ---- Footage Suite 7 ----
A_Err NewFootage(AEGP_PluginID, const A_char* path, const AEGP_FootageLayerKey* key,
                 const AEGP_FileSequenceImportOptions*, A_long, void*, AEGP_FootageH* footageP) {
  // The footage belongs to the Host from the start, although no item uses it yet. The file is not
  // opened or checked, and the sequence options are ignored.
  ENTER(AEGP_NewFootage);
  std::unique_ptr<Footage> f(new Footage);
  f->path = path;
  // The key is optional; without one the footage keeps its default key.
  if (key) f->key = *key;
  *footageP = reinterpret_cast<AEGP_FootageH>(f.get());
  current->footages.push_back(std::move(f));
  return A_Err_NONE;
}
// Makes an item for footage created by NewFootage. The same Footage object becomes the item's main
// footage, so the handle the plugin already holds stays meaningful.
A_Err AddFootageToProject(AEGP_FootageH footage, AEGP_ItemH folder, AEGP_ItemH* itemP) {
  ENTER(AEGP_AddFootageToProject);
  Footage* f = reinterpret_cast<Footage*>(footage);
  // Only the root folder is accepted. A null folder fails as well, since itemOf gives null for it
  // and the root is not null.
  if (current->itemOf(folder) != current->root) return A_Err_BAD_HANDLE;
  // The item is named after the last part of the path: Vol:clip.mov gives clip.mov. Without a
  // colon rfind returns npos, and adding 1 wraps round to 0, so the whole path is used.
  std::string name = f->path.substr(f->path.rfind(':') + 1);
  Item* item = current->addFootage(name, f->path);
  // addFootage has just made a Footage of its own for the item. It is replaced here by the one
  // passed in and stays behind unused in the footages list.
  item->main = f;
  f->added = true;
  *itemP = reinterpret_cast<AEGP_ItemH>(item);
  return A_Err_NONE;
}
A_Err GetMainFootageFromItem(AEGP_ItemH item, AEGP_FootageH* footageP) {
  ENTER(AEGP_GetMainFootageFromItem);
  Item* it = current->itemOf(item);
  // Items without main footage get the same error as unknown handles.
  if (!it || !it->main) return A_Err_BAD_HANDLE;
  *footageP = reinterpret_cast<AEGP_FootageH>(it->main);
  return A_Err_NONE;
}
// Swaps the footage under an item while its id, name and layers stay. The former Footage remains
// in the footages list, so handles to it can still be read. The interpretation is reset, so a
// plugin that wants to keep it has to read it before this call and set it again afterwards.
A_Err ReplaceItemMainFootage(AEGP_FootageH footage, AEGP_ItemH item) {
  ENTER(AEGP_ReplaceItemMainFootage);
  Item* it = current->itemOf(item);
  if (!it || !it->main) return A_Err_BAD_HANDLE;
  it->main = reinterpret_cast<Footage*>(footage);
  it->main->added = true;
  it->interp = AEGP_FootageInterp{{0, 0, 0}, {1}, 25.0, 25.0};  // a fresh import guesses anew
  return A_Err_NONE;
}
// The frame and file numbers are ignored: a sequence answers with the same path for each of its
// files.
A_Err GetFootagePath(AEGP_FootageH footage, A_long, A_long, A_char* buf, A_u_long size) {
  ENTER(AEGP_GetFootagePath);
  return text(reinterpret_cast<Footage*>(footage)->path, buf, size);
}
A_Err GetFootageNumFiles(AEGP_FootageH footage, A_long* numP) {
  ENTER(AEGP_GetFootageNumFiles);
  *numP = reinterpret_cast<Footage*>(footage)->numFiles;
  return A_Err_NONE;
}
A_Err GetFootageLayerKey(AEGP_FootageH footage, AEGP_FootageLayerKey* keyP) {
  ENTER(AEGP_GetFootageLayerKey);
  *keyP = reinterpret_cast<Footage*>(footage)->key;
  return A_Err_NONE;
}
A_Err GetFootageInterpretation(AEGP_ItemH item, A_Boolean proxy, AEGP_FootageInterp* interpP) {
  ENTER(AEGP_GetFootageInterpretation);
  Item* it = current->itemOf(item);
  // Only the main footage has an interpretation here; asking for the proxy's is a parameter error,
  // as is an unknown item.
  if (!it || proxy) return A_Err_PARAMETER;
  *interpP = it->interp;
  return A_Err_NONE;
}
// Replaces the whole interpretation, so a caller changing one field has to start from what
// GetFootageInterpretation returned.
A_Err SetFootageInterpretation(AEGP_ItemH item, A_Boolean proxy, const AEGP_FootageInterp* interp) {
  ENTER(AEGP_SetFootageInterpretation);
  Item* it = current->itemOf(item);
  if (!it || proxy) return A_Err_PARAMETER;
  it->interp = *interp;
  return A_Err_NONE;
}

// ---- Collection Suite 2 ----
A_Err GetCollectionNumItems(AEGP_CollectionH coll, A_u_long* numP) {
  ENTER(AEGP_GetCollectionNumItems);
  *numP = static_cast<A_u_long>(reinterpret_cast<Collection*>(coll)->entries.size());
  return A_Err_NONE;
}
A_Err GetCollectionItemByIndex(AEGP_CollectionH coll, A_u_long index, AEGP_CollectionItem* itemP) {
  ENTER(AEGP_GetCollectionItemByIndex);
  Collection* c = reinterpret_cast<Collection*>(coll);
  // The index is unsigned, so the upper limit is the one check needed; in an empty collection
  // index 0 already fails.
  if (index >= c->entries.size()) return A_Err_NOT_FOUND;
  *itemP = c->entries[index];
  return A_Err_NONE;
}
A_Err DisposeCollection(AEGP_CollectionH coll) {
  ENTER(AEGP_DisposeCollection);
  delete reinterpret_cast<Collection*>(coll);
  --current->liveCollections;
  return A_Err_NONE;
}

// ---- Effect Suite 2 ----
A_Err GetLayerNumEffects(AEGP_LayerH layer, A_long* numP) {
  ENTER(AEGP_GetLayerNumEffects);
  Layer* l = current->layerOf(layer);
  if (!l) return A_Err_BAD_HANDLE;
  *numP = static_cast<A_long>(l->effects.size());
  return A_Err_NONE;
}
A_Err GetLayerEffectByIndex(AEGP_PluginID, AEGP_LayerH layer, A_long index, AEGP_EffectRefH* effectP) {
  ENTER(AEGP_GetLayerEffectByIndex);
  Layer* l = current->layerOf(layer);
  // An unknown layer and an index out of range share one error here, while GetLayerNumEffects
  // reports a bad handle for the former.
  if (!l || index < 0 || static_cast<size_t>(index) >= l->effects.size()) return A_Err_NOT_FOUND;
  auto& installed = current->installedEffects;
  const std::string& name = l->effects[static_cast<size_t>(index)];
  auto at = std::find(installed.begin(), installed.end(), name);
  // Effects are installed on first sight, so a test only has to name them on a layer. With an
  // empty list, fetching Blur and then Echo gives them keys 1 and 2, and Blur on another layer
  // gets 1 again. The iterator is taken from insert because growing the vector can invalidate the
  // old one.
  if (at == installed.end()) at = installed.insert(installed.end(), name);
  *effectP = reinterpret_cast<AEGP_EffectRefH>(new EffectRef{static_cast<A_long>(at - installed.begin()) + 1});
  // Each fetch makes a new reference, even for the same effect, and each needs its own
  // DisposeEffect to bring this back to zero.
  ++current->liveEffects;
  return A_Err_NONE;
}
A_Err GetInstalledKeyFromLayerEffect(AEGP_EffectRefH effect, AEGP_InstalledEffectKey* keyP) {
  ENTER(AEGP_GetInstalledKeyFromLayerEffect);
  *keyP = reinterpret_cast<EffectRef*>(effect)->key;
  return A_Err_NONE;
}
A_Err GetEffectMatchName(AEGP_InstalledEffectKey key, A_char* buf, A_u_long size) {
  ENTER(AEGP_GetEffectMatchName);
  // Keys start at 1, so the name belonging to a key is found one position lower.
  if (key < 1 || static_cast<size_t>(key) > current->installedEffects.size()) return A_Err_NOT_FOUND;
  return text(current->installedEffects[static_cast<size_t>(key) - 1], buf, size);
}
A_Err DisposeEffect(AEGP_EffectRefH effect) {
  ENTER(AEGP_DisposeEffect);
  delete reinterpret_cast<EffectRef*>(effect);
  --current->liveEffects;
  return A_Err_NONE;
}

// ---- Render Options Suite 1 ----
A_Err NewFromItem(AEGP_PluginID, AEGP_ItemH item, AEGP_RenderOptionsH* ropsP) {
  ENTER(AEGP_NewFromItem);
  Item* it = current->itemOf(item);
  if (!it) return A_Err_BAD_HANDLE;
  *ropsP = reinterpret_cast<AEGP_RenderOptionsH>(new RenderOptions{it});
  // Balanced by Dispose; a test can check that this is back at zero after the plugin call.
  ++current->liveRenderOptions;
  return A_Err_NONE;
}
A_Err Dispose(AEGP_RenderOptionsH rops) {
  ENTER(AEGP_Dispose);
  delete reinterpret_cast<RenderOptions*>(rops);
  --current->liveRenderOptions;
  return A_Err_NONE;
}
// The step is the item's frame duration, which for compositions is the value given to addComp,
// such as 1001/30000.
A_Err GetTimeStep(AEGP_RenderOptionsH rops, A_Time* stepP) {
  ENTER(AEGP_GetTimeStep);
  *stepP = reinterpret_cast<RenderOptions*>(rops)->item->frameDuration;
  return A_Err_NONE;
}

// ---- Render queue ----
A_Err AddCompToRenderQueue(AEGP_CompH comp, const A_char* path) {
  // The new entry arrives with one output module that already has its path. Both template indexes
  // are read from the preferences at this moment, so a plugin that wants other templates has to
  // set the defaults before the call; changing them later does not affect queued entries.
  ENTER(AEGP_AddCompToRenderQueue);
  Item* c = current->compOf(comp);
  if (!c) return A_Err_BAD_HANDLE;
  std::unique_ptr<RQItem> rq(new RQItem);
  rq->comp = c;
  // A preference that was not set reads as 0, so the first template is the fallback.
  rq->rsIndex = current->getLong("Render Settings Preference Section v5", "Default RS Index");
  std::unique_ptr<OutputModule> om(new OutputModule);
  om->path = path;
  // The section name depends on the release being played, so a default stored under the other
  // release's section has no effect.
  om->omIndex = current->getLong(omSection(current->release8), "Default OM Index");
  rq->modules.push_back(std::move(om));
  current->queue.push_back(std::move(rq));
  return A_Err_NONE;
}
A_Err GetNumRQItems(A_long* numP) {
  ENTER(AEGP_GetNumRQItems);
  *numP = static_cast<A_long>(current->queue.size());
  return A_Err_NONE;
}
A_Err GetRQItemByIndex(A_long index, AEGP_RQItemRefH* rqP) {
  ENTER(AEGP_GetRQItemByIndex);
  if (index < 0 || static_cast<size_t>(index) >= current->queue.size()) return A_Err_NOT_FOUND;
  *rqP = reinterpret_cast<AEGP_RQItemRefH>(current->queue[static_cast<size_t>(index)].get());
  return A_Err_NONE;
}
// Adds a further module behind the existing ones, with the default template but no path;
// SetOutputFilePath supplies that. The queue entry is not looked up, so the handle has to come
// from GetRQItemByIndex.
A_Err AddDefaultOutputModule(AEGP_RQItemRefH rq, AEGP_OutputModuleRefH* omP) {
  ENTER(AEGP_AddDefaultOutputModule);
  std::unique_ptr<OutputModule> om(new OutputModule);
  om->omIndex = current->getLong(omSection(current->release8), "Default OM Index");
  *omP = reinterpret_cast<AEGP_OutputModuleRefH>(om.get());
  reinterpret_cast<RQItem*>(rq)->modules.push_back(std::move(om));
  return A_Err_NONE;
}
// Writes straight to the module; the queue entry argument is ignored.
A_Err SetOutputFilePath(AEGP_RQItemRefH, AEGP_OutputModuleRefH om, const A_char* path) {
  ENTER(AEGP_SetOutputFilePath);
  reinterpret_cast<OutputModule*>(om)->path = path;
  return A_Err_NONE;
}

// ---- Persistent Data Suite 1 ----
A_Err GetApplicationBlob(AEGP_PersistentBlobH* blobP) {
  // The blob handle is the Host itself. The functions that take it ignore it and read the maps of
  // current.
  ENTER(AEGP_GetApplicationBlob);
  *blobP = reinterpret_cast<AEGP_PersistentBlobH>(current);
  return A_Err_NONE;
}
// A key counts as present whether it holds a number or raw data, because hasKey looks in both
// maps.
A_Err DoesKeyExist(AEGP_PersistentBlobH, const A_char* section, const A_char* key, A_Boolean* existsP) {
  ENTER(AEGP_DoesKeyExist);
  *existsP = current->hasKey(section, key) ? 1 : 0;
  return A_Err_NONE;
}
// A missing key yields the caller's default and is not created by being read, so DoesKeyExist
// still says no afterwards.
A_Err GetLong(AEGP_PersistentBlobH, const A_char* section, const A_char* key, A_long dephault, A_long* valueP) {
  ENTER(AEGP_GetLong);
  auto it = current->longs.find(pk(section, key));
  *valueP = it == current->longs.end() ? dephault : it->second;
  return A_Err_NONE;
}
A_Err SetLong(AEGP_PersistentBlobH, const A_char* section, const A_char* key, A_long value) {
  ENTER(AEGP_SetLong);
  current->longs[pk(section, key)] = value;
  return A_Err_NONE;
}
// Fills exactly size bytes. A longer stored value is cut without an error, and a shorter one is
// padded: 3 stored bytes read into 8 leave 5 zeros. The default must itself be size bytes long.
// With neither a value nor a default, the buffer is zeroed and the call reports not found.
A_Err GetData(AEGP_PersistentBlobH, const A_char* section, const A_char* key, A_u_long size, const void* dephault,
              void* bufferP) {
  ENTER(AEGP_GetData);
  auto it = current->data.find(pk(section, key));
  memset(bufferP, 0, size);
  if (it == current->data.end()) {
    if (!dephault) return A_Err_NOT_FOUND;
    memcpy(bufferP, dephault, size);
    return A_Err_NONE;
  }
  memcpy(bufferP, it->second.data(), std::min<size_t>(size, it->second.size()));
  return A_Err_NONE;
}
// Replaces the stored value as a whole, so a shorter write leaves nothing of the previous one
// behind.
A_Err SetData(AEGP_PersistentBlobH, const A_char* section, const A_char* key, A_u_long size, const void* bytes) {
  ENTER(AEGP_SetData);
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  current->data[pk(section, key)].assign(b, b + size);
  return A_Err_NONE;
}
// The way to read a value whose length is not known beforehand, together with GetMemHandleSize. A
// missing key gives a null handle and an error; the default handle that may be passed in is
// ignored.
A_Err GetDataHandle(AEGP_PluginID, AEGP_PersistentBlobH, const A_char* section, const A_char* key, AEGP_MemHandle,
                    AEGP_MemHandle* handleP) {
  ENTER(AEGP_GetDataHandle);
  *handleP = nullptr;
  auto it = current->data.find(pk(section, key));
  if (it == current->data.end()) return A_Err_NOT_FOUND;
  Mem* m = new Mem;
  // The handle gets a copy, so it stays as it is when the preference is changed. The caller
  // releases it with FreeMemHandle.
  m->bytes = it->second;
  ++current->liveMemHandles;
  *handleP = reinterpret_cast<AEGP_MemHandle>(m);
  return A_Err_NONE;
}

// ---- Memory Suite 1 ----
A_Err LockMemHandle(AEGP_MemHandle h, void** ptrP) {
  // The pointer leads into the handle's own bytes and is valid until FreeMemHandle; for an empty
  // value it may be null.
  ENTER(AEGP_LockMemHandle);
  Mem* m = reinterpret_cast<Mem*>(h);
  ++m->locks;
  *ptrP = m->bytes.data();
  return A_Err_NONE;
}
A_Err UnlockMemHandle(AEGP_MemHandle h) {
  ENTER(AEGP_UnlockMemHandle);
  --reinterpret_cast<Mem*>(h)->locks;
  return A_Err_NONE;
}
// Pointers obtained from LockMemHandle die with the handle, so the data has to be copied out
// first.
A_Err FreeMemHandle(AEGP_MemHandle h) {
  ENTER(AEGP_FreeMemHandle);
  delete reinterpret_cast<Mem*>(h);
  --current->liveMemHandles;
  return A_Err_NONE;
}
A_Err GetMemHandleSize(AEGP_MemHandle h, A_u_long* sizeP) {
  ENTER(AEGP_GetMemHandleSize);
  *sizeP = static_cast<A_u_long>(reinterpret_cast<Mem*>(h)->bytes.size());
  return A_Err_NONE;
}

// ---- Tables ----
AEGP_ProjSuite5 projSuite() {
  // The braces set all members to null, and the same holds for the tables below. A suite function
  // that is not assigned is therefore a null pointer, and plugin code that starts to use another
  // one needs it added to its table first.
  AEGP_ProjSuite5 t{};
  t.AEGP_GetProjectByIndex = GetProjectByIndex;
  t.AEGP_GetProjectName = GetProjectName;
  t.AEGP_GetProjectPath = GetProjectPath;
  t.AEGP_GetProjectRootFolder = GetProjectRootFolder;
  t.AEGP_SaveProjectToPath = SaveProjectToPath;
  t.AEGP_SaveProjectAs = SaveProjectAs;
  t.AEGP_GetProjectTimeDisplay = GetProjectTimeDisplay;
  return t;
}
AEGP_ItemSuite7 itemSuite() {
  AEGP_ItemSuite7 t{};
  t.AEGP_GetNextItem = GetNextItem;
  t.AEGP_GetActiveItem = GetActiveItem;
  t.AEGP_SetActiveItem = SetActiveItem;
  t.AEGP_GetItemType = GetItemType;
  t.AEGP_GetTypeName = GetTypeName;
  t.AEGP_GetItemName = GetItemName;
  t.AEGP_GetItemID = GetItemID;
  t.AEGP_GetItemDuration = GetItemDuration;
  t.AEGP_GetItemCurrentTime = GetItemCurrentTime;
  t.AEGP_DeleteItem = DeleteItem;
  return t;
}
AEGP_CompSuite9 compSuite() {
  AEGP_CompSuite9 t{};
  t.AEGP_GetCompFromItem = GetCompFromItem;
  t.AEGP_GetItemFromComp = GetItemFromComp;
  t.AEGP_GetCompWorkAreaStart = GetCompWorkAreaStart;
  t.AEGP_GetCompWorkAreaDuration = GetCompWorkAreaDuration;
  t.AEGP_GetCompDisplayStartTime = GetCompDisplayStartTime;
  t.AEGP_GetNewCollectionFromCompSelection = GetNewCollectionFromCompSelection;
  return t;
}
AEGP_LayerSuite10 layerSuite() {
  AEGP_LayerSuite10 t{};
  t.AEGP_GetCompNumLayers = GetCompNumLayers;
  t.AEGP_GetCompLayerByIndex = GetCompLayerByIndex;
  t.AEGP_GetLayerSourceItem = GetLayerSourceItem;
  t.AEGP_IsLayerVideoReallyOn = IsLayerVideoReallyOn;
  t.AEGP_GetLayerFlags = GetLayerFlags;
  t.AEGP_SetLayerFlag = SetLayerFlag;
  t.AEGP_GetLayerInPoint = GetLayerInPoint;
  t.AEGP_GetLayerDuration = GetLayerDuration;
  t.AEGP_GetLayerOffset = GetLayerOffset;
  t.AEGP_SetLayerOffset = SetLayerOffset;
  t.AEGP_AddLayer = AddLayer;
  t.AEGP_DeleteLayer = DeleteLayer;
  return t;
}
// The members take the host's names and the functions above lack the prefix, but ENTER uses the
// prefixed name. All three have to agree for fail() to reach the function a test has in mind.
AEGP_FootageSuite7 footageSuite() {
  AEGP_FootageSuite7 t{};
  t.AEGP_NewFootage = NewFootage;
  t.AEGP_AddFootageToProject = AddFootageToProject;
  t.AEGP_GetMainFootageFromItem = GetMainFootageFromItem;
  t.AEGP_ReplaceItemMainFootage = ReplaceItemMainFootage;
  t.AEGP_GetFootagePath = GetFootagePath;
  t.AEGP_GetFootageNumFiles = GetFootageNumFiles;
  t.AEGP_GetFootageLayerKey = GetFootageLayerKey;
  t.AEGP_GetFootageInterpretation = GetFootageInterpretation;
  t.AEGP_SetFootageInterpretation = SetFootageInterpretation;
  return t;
}
AEGP_CollectionSuite2 collectionSuite() {
  AEGP_CollectionSuite2 t{};
  t.AEGP_GetCollectionNumItems = GetCollectionNumItems;
  t.AEGP_GetCollectionItemByIndex = GetCollectionItemByIndex;
  t.AEGP_DisposeCollection = DisposeCollection;
  return t;
}
AEGP_EffectSuite2 effectSuite() {
  AEGP_EffectSuite2 t{};
  t.AEGP_GetLayerNumEffects = GetLayerNumEffects;
  t.AEGP_GetLayerEffectByIndex = GetLayerEffectByIndex;
  t.AEGP_GetInstalledKeyFromLayerEffect = GetInstalledKeyFromLayerEffect;
  t.AEGP_GetEffectMatchName = GetEffectMatchName;
  t.AEGP_DisposeEffect = DisposeEffect;
  return t;
}
AEGP_RenderOptionsSuite1 renderOptionsSuite() {
  AEGP_RenderOptionsSuite1 t{};
  t.AEGP_NewFromItem = NewFromItem;
  t.AEGP_Dispose = Dispose;
  t.AEGP_GetTimeStep = GetTimeStep;
  return t;
}
AEGP_RenderQueueSuite1 renderQueueSuite() {
  AEGP_RenderQueueSuite1 t{};
  t.AEGP_AddCompToRenderQueue = AddCompToRenderQueue;
  return t;
}
AEGP_RQItemSuite3 rqItemSuite() {
  AEGP_RQItemSuite3 t{};
  t.AEGP_GetNumRQItems = GetNumRQItems;
  t.AEGP_GetRQItemByIndex = GetRQItemByIndex;
  return t;
}
// Handles from this suite and from the queue item suite point into the same queue entries, so a
// module added here is seen at once through the entry.
AEGP_OutputModuleSuite1 outputModuleSuite() {
  AEGP_OutputModuleSuite1 t{};
  t.AEGP_AddDefaultOutputModule = AddDefaultOutputModule;
  t.AEGP_SetOutputFilePath = SetOutputFilePath;
  return t;
}
AEGP_PersistentDataSuite1 persistentSuite() {
  AEGP_PersistentDataSuite1 t{};
  t.AEGP_GetApplicationBlob = GetApplicationBlob;
  t.AEGP_DoesKeyExist = DoesKeyExist;
  t.AEGP_GetLong = GetLong;
  t.AEGP_SetLong = SetLong;
  t.AEGP_GetData = GetData;
  t.AEGP_SetData = SetData;
  t.AEGP_GetDataHandle = GetDataHandle;
  return t;
}
AEGP_MemorySuite1 memorySuite() {
  AEGP_MemorySuite1 t{};
  t.AEGP_LockMemHandle = LockMemHandle;
  t.AEGP_UnlockMemHandle = UnlockMemHandle;
  t.AEGP_FreeMemHandle = FreeMemHandle;
  t.AEGP_GetMemHandleSize = GetMemHandleSize;
  return t;
}

// The tables are built once and live as long as the program. They hold no project state, so a
// plugin may keep the pointers while tests replace one Host with another.
const AEGP_ProjSuite5 kProj = projSuite();
const AEGP_ItemSuite7 kItem = itemSuite();
const AEGP_CompSuite9 kComp = compSuite();
const AEGP_LayerSuite10 kLayer = layerSuite();
const AEGP_FootageSuite7 kFootage = footageSuite();
const AEGP_CollectionSuite2 kCollection = collectionSuite();
const AEGP_EffectSuite2 kEffect = effectSuite();
const AEGP_RenderOptionsSuite1 kRenderOptions = renderOptionsSuite();
const AEGP_RenderQueueSuite1 kRenderQueue = renderQueueSuite();
const AEGP_RQItemSuite3 kRQItem = rqItemSuite();
const AEGP_OutputModuleSuite1 kOutputModule = outputModuleSuite();
const AEGP_PersistentDataSuite1 kPersistent = persistentSuite();
const AEGP_MemorySuite1 kMemory = memorySuite();
// Has no functions at all. It exists so that acquire has something to return when a plugin asks
// which versions are present.
const AEGP_UtilitySuite7 kUtility = {};

// Finds a suite by name and exact version; a neighbouring version is not offered in its place. A
// miss sets the pointer to null and returns an error. The call does not go through ENTER, so it is
// neither counted nor open to fail(), and apart from the release-8 test it works without a Host.
A_Err acquire(const char* name, A_long version, const void** suiteP) {
  struct Entry {
    const char* name;
    A_long version;
    const void* table;
  };
  const Entry entries[] = {
      {kAEGPProjSuite, 5, &kProj},
      {kAEGPItemSuite, 7, &kItem},
      {kAEGPCompSuite, 9, &kComp},
      {kAEGPLayerSuite, 10, &kLayer},
      {kAEGPFootageSuite, 7, &kFootage},
      {kAEGPCollectionSuite, 2, &kCollection},
      {kAEGPEffectSuite, 2, &kEffect},
      {kAEGPRenderOptionsSuite, 1, &kRenderOptions},
      {kAEGPRenderQueueSuite, 1, &kRenderQueue},
      {kAEGPRQItemSuite, 3, &kRQItem},
      {kAEGPOutputModuleSuite, 1, &kOutputModule},
      {kAEGPPersistentDataSuite, 1, &kPersistent},
      {kAEGPMemorySuite, 1, &kMemory},
      {kAEGPUtilitySuite, 7, &kUtility},
      {kAEGPWorldSuite, 3, &kUtility},  // present: a release-7 host
  };
  *suiteP = nullptr;
  // Version 11 of the utility suite is what sets the release-8 host apart. On a release-7 host the
  // request falls through to the list, which has only version 7, and ends as a missing suite. The
  // listed suites are available on both.
  if (current && current->release8 && strcmp(name, kAEGPUtilitySuite) == 0 && version == 11) {
    *suiteP = &kUtility;
    return A_Err_NONE;
  }
  for (const Entry& e : entries) {
    if (strcmp(e.name, name) == 0 && e.version == version) {
      *suiteP = e.table;
      return A_Err_NONE;
    }
  }
  return A_Err_MISSING_SUITE;
}

// Nothing is counted or freed, because the tables are static.
A_Err release(const char*, A_long) { return A_Err_NONE; }

const SPBasicSuite kBasic = {acquire, release};

}  // namespace

// The section holding the default output module index. The queue functions read it and tests write
// it, so both take the name from here; the release-8 host uses v9 and the release-7 host v8.
std::string omSection(bool release8) {
  return release8 ? "Output Module Preference Section v9" : "Output Module Preference Section v8";
}
// The suffix follows the same rule as omSection: v9 with release8 set, v8 without.
std::string omListKey(bool release8) { return release8 ? "Output Module List v9" : "Output Module List v8"; }
std::string fileOptionsSection(bool release8) {
  return release8 ? "Output File Options Preference Section v9" : "Output File Options Preference Section v8";
}

// Builds the stored value of the output module list. Behind three header bytes, each name has a
// prefix that depends on the release, a 0x01 byte, its characters, a zero and 12 more zeros. The
// entries vary in length, so a reader has to step from name to name. For the name AB that makes 3
// + 3 + 1 + 2 + 1 + 12 = 22 bytes on release 7 and 26 on release 8, whose prefix is 7 bytes long.
std::vector<unsigned char> omListValue(const std::vector<std::string>& names, bool release8) {
  std::vector<unsigned char> v = {0x10, 0x20, 0x30};  // a header of the host's own
  for (const std::string& name : names) {
    if (release8)
      v.insert(v.end(), {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08});
    else
      v.insert(v.end(), {0x02, 0x00, 0x03});
    v.push_back(0x01);
    v.insert(v.end(), name.begin(), name.end());
    v.push_back(0);
    v.insert(v.end(), 12, 0);
  }
  return v;
}

// Builds the stored value of the render settings list, which unlike the other list has fixed
// slots: 126 header bytes, 450 bytes for each name and one blank slot at the end. Two names take
// 126 + 900 + 450 = 1476 bytes, and the second one starts at 126 + 450 = 576.
std::vector<unsigned char> rsListValue(const std::vector<std::string>& names) {
  std::vector<unsigned char> v(126 + 450 * names.size() + 450, 0);
  // The rest of a slot is already zero, which ends the name. A name must be shorter than 450
  // characters, or it runs on without a zero into the next slot.
  for (size_t i = 0; i < names.size(); ++i) memcpy(&v[126 + 450 * i], names[i].c_str(), names[i].size());
  // The header is filled with the letters A to T over and over, so a reader that started at the
  // wrong offset would pick up text instead of zeros.
  for (size_t i = 0; i < 126; ++i) v[i] = static_cast<unsigned char>(0x41 + i % 20);  // header bytes
  return v;
}

// Starts a project that holds nothing but its root folder and makes this Host the one the suite
// functions use. The root is kept outside items, which is why GetNextItem and itemOf treat it
// separately.
Host::Host() {
  root = new Item;
  root->type = AEGP_ItemType_FOLDER;
  root->name = "Root";
  root->id = 1;
  current = this;
}

Host::~Host() {
  delete root;
  // Clears the global only if it still points here, so destroying an older Host does not cut off a
  // newer one.
  if (current == this) current = nullptr;
}

// Items are held through unique_ptr, so the returned address, which doubles as the handle, stays
// valid while the list grows. Ids only count up, and a deleted item's id is not given out again.
Item* Host::addItem(A_long type, const std::string& name) {
  std::unique_ptr<Item> item(new Item);
  item->type = type;
  item->name = name;
  item->id = nextId++;
  items.push_back(std::move(item));
  return items.back().get();
}

// Sets the frame step and leaves the times and the work area at their defaults; a test that needs
// others writes them into the returned item.
Item* Host::addComp(const std::string& name, A_Time frameDuration) {
  Item* c = addItem(AEGP_ItemType_COMP, name);
  c->frameDuration = frameDuration;
  return c;
}

// Makes two objects: the item, owned by items, and its Footage, owned by footages. The item merely
// points to the latter, which is how several handles to footage can outlive a change of the item's
// main footage.
Item* Host::addFootage(const std::string& name, const std::string& path) {
  Item* f = addItem(AEGP_ItemType_FOOTAGE, name);
  std::unique_ptr<Footage> footage(new Footage);
  footage->path = path;
  footage->added = true;
  f->main = footage.get();
  f->interp = AEGP_FootageInterp{{0, 0, 0}, {1}, 25.0, 25.0};
  footages.push_back(std::move(footage));
  return f;
}

// Appends at the bottom, so the order of calls in a test is the order of layer indexes, counted
// from 0.
Layer* Host::addLayer(Item* comp, Item* source, A_long flags) {
  std::unique_ptr<Layer> layer(new Layer);
  layer->source = source;
  layer->flags = flags;
  comp->layers.push_back(std::move(layer));
  return comp->layers.back().get();
}

// The three times share one scale. With values 10, 3, 20 and scale 1 the layer appears at second
// 10 of the composition, starts at its own second 3 and lasts 20 seconds; with scale 25 the same
// values would be frames at that rate.
Layer* Host::addTimedLayer(Item* comp, Item* source, A_long inCompValue, A_long inLayerValue, A_long durationValue,
                           A_u_long scale) {
  Layer* layer = addLayer(comp, source);
  layer->inComp = {inCompValue, scale};
  layer->inLayer = {inLayerValue, scale};
  layer->duration = {durationValue, scale};
  return layer;
}

// Entries keep the order of the calls, and the same layer can be entered more than once. Nothing
// checks that the layer belongs to the composition.
void Host::selectLayer(Item* comp, Layer* layer, A_long type) {
  comp->selection.push_back(AEGP_CollectionItem{type, reinterpret_cast<AEGP_LayerH>(layer)});
}

void Host::setLong(const std::string& section, const std::string& key, A_long value) {
  longs[PrefKey(section, key)] = value;
}

void Host::setData(const std::string& section, const std::string& key, const std::vector<unsigned char>& value) {
  data[PrefKey(section, key)] = value;
}

// The terminating zero is not stored: abc becomes 3 bytes. A test that needs the zero in the value
// has to pass it explicitly.
void Host::setData(const std::string& section, const std::string& key, const std::string& value) {
  setData(section, key, std::vector<unsigned char>(value.begin(), value.end()));
}

// Numbers and raw data live in separate maps, so a key may exist in either or in both.
bool Host::hasKey(const std::string& section, const std::string& key) const {
  PrefKey k(section, key);
  return data.count(k) || longs.count(k);
}

// Looks among the numbers only: a key stored as raw data reads as 0 here, although hasKey reports
// it.
A_long Host::getLong(const std::string& section, const std::string& key) const {
  auto it = longs.find(PrefKey(section, key));
  return it == longs.end() ? 0 : it->second;
}

// Returns a copy. A missing key and a stored empty value look alike here; hasKey tells them apart.
std::vector<unsigned char> Host::getData(const std::string& section, const std::string& key) const {
  auto it = data.find(PrefKey(section, key));
  return it == data.end() ? std::vector<unsigned char>() : it->second;
}

// Arms an error for one suite function, named with its AEGP_ prefix. The first after calls succeed
// and the later ones fail until the entry is replaced: with after at 1 the second call is the
// first to fail. The counter starts again from zero, so calls made before this one do not use up
// the allowance.
void Host::fail(const std::string& function, A_Err err, int after) {
  m_failures[function] = Failure{err, after};
  m_calls[function] = 0;
}

// Counts calls since the last reset of the counter, including those that ended in a forced error.
// A function that was not called gives 0.
int Host::calls(const std::string& function) const {
  auto it = m_calls.find(function);
  return it == m_calls.end() ? 0 : it->second;
}

A_Err Host::enter(const char* function) {
  // Counting comes before the test, so n is 1 on the first call. That is why the comparison is n >
  // after: with after at 0 the first call already fails.
  int n = ++m_calls[function];
  auto it = m_failures.find(function);
  if (it != m_failures.end() && n > it->second.after) return it->second.err;
  return A_Err_NONE;
}

// Gives the same table for every Host; which project a plugin sees through it depends on current
// at the time of each call.
const SPBasicSuite* Host::basic() const { return &kBasic; }

// Compares the handle with the addresses of the live items and does not read through it, so a
// null, foreign or deleted handle comes back as null instead of being followed.
Item* Host::itemOf(AEGP_ItemH h) const {
  Item* p = reinterpret_cast<Item*>(h);
  if (!p) return nullptr;
  if (p == root) return root;
  for (const auto& i : items)
    if (i.get() == p) return p;
  return nullptr;
}

// The cast works because a composition handle is the address of its Item. Items of any other type
// give null, which the callers report as a bad handle.
Item* Host::compOf(AEGP_CompH h) const {
  Item* p = itemOf(reinterpret_cast<AEGP_ItemH>(h));
  return p && p->type == AEGP_ItemType_COMP ? p : nullptr;
}

// A null handle matches no layer, so it is refused in the same way as the handle of a deleted one.
Layer* Host::layerOf(AEGP_LayerH h) const {
  Layer* l = reinterpret_cast<Layer*>(h);
  return compOfLayer(l) ? l : nullptr;
}

// Searches the layers of all items and returns the one that owns the layer. Addresses are compared
// without being followed, so layerOf can use this on a handle that may be stale.
Item* Host::compOfLayer(const Layer* layer) const {
  for (const auto& i : items)
    for (const auto& l : i->layers)
      if (l.get() == layer) return i.get();
  return nullptr;
}

}  // namespace fake
