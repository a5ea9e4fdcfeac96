// The project suites: "AEGP Proj Suite" 5, "AEGP Item Suite" 7, "AEGP Comp
// Suite" 9, "AEGP Layer Suite" 10, "AEGP Footage Suite" 7, "AEGP Collection
// Suite" 2 and "AEGP Effect Suite" 2, over the open project. Every handle is
// checked against the project's live objects: a stale or foreign handle
// gives A_Err_BAD_HANDLE and changes nothing.
#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>
#include <vector>

#include "Host.h"
#include "HostLog.h"
#include "ImageFiles.h"
#include "SuiteHelpers.h"

namespace comphost {

namespace {

// Gives plug-ins C-style functions that read and edit the one open project, and registers them as
// suite tables at the end. A call usually checks the thread, turns its handle into a model object,
// checks its output pointer and arguments, and only then touches the model. Setters that write
// fields themselves report the edit through project().changed or layerChanged, except for the
// active item and the playhead. Handles are the addresses of model objects, so they must be looked
// up before they are used.
Projects& projects() { return Host::current()->projects(); }

// The project is asked about the raw handle before the cast, so a handle to a deleted layer
// becomes null here instead of being dereferenced. Callers turn that null into A_Err_BAD_HANDLE.
Layer* layerOf(AEGP_LayerH h) { return project().isLayer(h) ? reinterpret_cast<Layer*>(h) : nullptr; }
Footage* footageOf(AEGP_FootageH h) {
  return project().isFootage(h) ? reinterpret_cast<Footage*>(h) : nullptr;
}
// A project handle is the address of the open project object, so validity is a plain address
// comparison.
bool isProject(AEGP_ProjectH h) { return reinterpret_cast<Project*>(h) == &project(); }
AEGP_ProjectH projectHandle() { return reinterpret_cast<AEGP_ProjectH>(&project()); }

// Only these two modes are known to the layer time functions, which treat whatever is not layer
// time as composition time. This check must therefore come before that choice.
bool timeModeOk(A_long mode) { return mode == AEGP_LTimeMode_LayerTime || mode == AEGP_LTimeMode_CompTime; }

// An imported file's name as an item name: cut to the host's limit at a
// character boundary.
std::string itemNameFor(const std::string& name) {
  // The limit counts bytes, not characters, so a name in a non-Latin script reaches it with fewer
  // letters.
  if (name.size() <= kMaxItemNameLength) return name;
  // The result can be shorter than the limit when a multi-byte character would straddle it, which
  // is why the log gives the size really kept.
  std::string cut = cutUtf8(name, kMaxItemNameLength);
  hostLog("item name \"%s\" shortened to %zu bytes", name.c_str(), cut.size());
  return cut;
}

// A path without a slash is returned whole, and a path that ends in a slash gives an empty name.
std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Width and height of an image file from its header; files that are not
// readable images stay 0 x 0.
void probeImage(const std::string& path, Footage* f) {
  A_long w = 0, h = 0;
  // The size is read into locals first, so a failed probe leaves the footage's own width and
  // height alone.
  if (probeImageFile(path, &w, &h)) {
    f->width = w;
    f->height = h;
  }
}

// "shot_0007.png" -> "shot_[####].png"; false without a number before the
// extension.
bool sequencePattern(const std::string& path, std::string* pattern, A_long* number) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot counts as the start of the extension only when it follows the last slash. In
  // "/a.b/shot7" the dot belongs to the folder, so the number is looked for at the very end of the
  // path.
  size_t end = (dot == std::string::npos || (slash != std::string::npos && dot < slash)) ? path.size() : dot;
  // begin walks left over the digits that touch the extension and stops at the slash, so digits in
  // a folder name are not taken. Without a slash, npos + 1 wraps to 0 and the walk may reach the
  // start of the string.
  size_t begin = end;
  while (begin > slash + 1 && isdigit(static_cast<unsigned char>(path[begin - 1]))) --begin;
  // No digits means no sequence. At most nine digits are taken because 999999999 still fits in 32
  // bits while a ten-digit number may not. For "shot_0007.png" the run is four digits long and the
  // number is 7; the width survives as the count of # signs.
  if (begin == end || end - begin > 9) return false;
  *number = A_long(strtol(path.substr(begin, end - begin).c_str(), nullptr, 10));
  *pattern = path.substr(0, begin) + "[" + std::string(end - begin, '#') + "]" + path.substr(end);
  return true;
}

// ---- "AEGP Proj Suite" 5 ---------------------------------------------------------

A_Err GetProjectByIndex(A_long index, AEGP_ProjectH* projP) {
  MAIN_THREAD_ONLY("AEGP_GetProjectByIndex");
  CHECK_OUT(projP);
  *projP = nullptr;
  // There is one open project, so index 0 is the only one found. Any other index leaves null in
  // the output, which ends a caller's loop.
  if (index != 0) return A_Err_NOT_FOUND;
  *projP = projectHandle();
  return A_Err_NONE;
}

A_Err GetProjectName(AEGP_ProjectH proj, A_char* buf, A_u_long size) {
  MAIN_THREAD_ONLY("AEGP_GetProjectName");
  if (!isProject(proj)) return A_Err_BAD_HANDLE;
  const std::string& path = project().path;
  // A project without a path gives an empty name, not an error.
  return copyText(path.empty() ? std::string() : baseName(path), buf, size);
}

A_Err GetProjectPath(AEGP_ProjectH proj, A_char* buf, A_u_long size) {
  MAIN_THREAD_ONLY("AEGP_GetProjectPath");
  if (!isProject(proj)) return A_Err_BAD_HANDLE;
  std::string hfs;
  // An empty path skips the conversion and comes back as empty text. When a path cannot be written
  // in HFS form the call ends here, before buf is touched.
  if (!project().path.empty() && !hostPosixToHfs(project().path, &hfs)) return A_Err_GENERIC;
  return copyText(hfs, buf, size);
}

A_Err GetProjectRootFolder(AEGP_ProjectH proj, AEGP_ItemH* folderP) {
  MAIN_THREAD_ONLY("AEGP_GetProjectRootFolder");
  if (!isProject(proj)) return A_Err_BAD_HANDLE;
  CHECK_OUT(folderP);
  *folderP = reinterpret_cast<AEGP_ItemH>(project().root());
  return A_Err_NONE;
}

A_Err ProjectIsDirty(AEGP_ProjectH proj, A_Boolean* dirtyP) {
  MAIN_THREAD_ONLY("AEGP_ProjectIsDirty");
  if (!isProject(proj)) return A_Err_BAD_HANDLE;
  CHECK_OUT(dirtyP);
  *dirtyP = project().dirty ? 1 : 0;
  return A_Err_NONE;
}

// Shared by the two save functions and the open function: turns the caller's HFS path into a POSIX
// path by the project's own path rules. A null path and a refused path are both logged and end in
// A_Err_PARAMETER, so callers go on only with a path that passed.
A_Err savePath(const A_char* hfsPath, std::string* posix) {
  std::string error;
  if (!hfsPath || !projects().projectPathFromHfs(hfsPath, posix, &error)) {
    hostLog("project path refused: %s", hfsPath ? error.c_str() : "no path");
    return A_Err_PARAMETER;
  }
  return A_Err_NONE;
}

A_Err SaveProjectToPath(AEGP_ProjectH proj, const A_char* hfsPath) {
  MAIN_THREAD_ONLY("AEGP_SaveProjectToPath");
  if (!isProject(proj)) return A_Err_BAD_HANDLE;
  std::string posix, error;
  if (A_Err err = savePath(hfsPath, &posix)) return err;
  // The path was accepted above, so a failure here comes from the saving itself and is reported as
  // A_Err_GENERIC, not as a bad parameter.
  if (!projects().saveCopy(posix, &error)) {
    hostLog("AEGP_SaveProjectToPath: %s", error.c_str());
    return A_Err_GENERIC;
  }
  return A_Err_NONE;
}

// Runs the same checks as SaveProjectToPath and keeps the same split of errors; only the final
// call differs, saveAs in place of saveCopy.
A_Err SaveProjectAs(AEGP_ProjectH proj, const A_char* hfsPath) {
  MAIN_THREAD_ONLY("AEGP_SaveProjectAs");
  if (!isProject(proj)) return A_Err_BAD_HANDLE;
  std::string posix, error;
  if (A_Err err = savePath(hfsPath, &posix)) return err;
  if (!projects().saveAs(posix, &error)) {
    hostLog("AEGP_SaveProjectAs: %s", error.c_str());
    return A_Err_GENERIC;
  }
  return A_Err_NONE;
}

A_Err OpenProjectFromPath(const A_char* hfsPath, AEGP_ProjectH* projP) {
  MAIN_THREAD_ONLY("AEGP_OpenProjectFromPath");
  // The items of a render in progress must stay.
  if (Host::current()->renderQueue().running()) return A_Err_NOT_NOW;
  CHECK_OUT(projP);
  *projP = nullptr;
  std::string posix, error;
  if (A_Err err = savePath(hfsPath, &posix)) return err;
  if (!projects().open(posix, &error)) {
    hostLog("AEGP_OpenProjectFromPath: %s", error.c_str());
    // Opening has already failed; this only picks the error. A path where nothing exists gives
    // A_Err_NOT_FOUND, while a file that is there but could not be opened gives A_Err_GENERIC.
    return access(posix.c_str(), F_OK) == 0 ? A_Err_GENERIC : A_Err_NOT_FOUND;
  }
  *projP = projectHandle();
  return A_Err_NONE;
}

A_Err NewProject(AEGP_ProjectH* projP) {
  MAIN_THREAD_ONLY("AEGP_NewProject");
  // The same guard as in AEGP_OpenProjectFromPath: a running render still uses the items that a
  // new project would replace.
  if (Host::current()->renderQueue().running()) return A_Err_NOT_NOW;
  CHECK_OUT(projP);
  // The handle is made after this call, so that it is the address of the project that is open from
  // now on.
  projects().newProject();
  *projP = projectHandle();
  return A_Err_NONE;
}

A_Err GetProjectTimeDisplay(AEGP_ProjectH proj, AEGP_TimeDisplay* dispP) {
  MAIN_THREAD_ONLY("AEGP_GetProjectTimeDisplay");
  if (!isProject(proj)) return A_Err_BAD_HANDLE;
  CHECK_OUT(dispP);
  *dispP = project().timeDisplay;
  return A_Err_NONE;
}

// ---- "AEGP Item Suite" 7 -------------------------------------------------------------

A_Err GetNextItem(AEGP_ProjectH proj, AEGP_ItemH itemH, AEGP_ItemH* nextP) {
  // Steps through the items in the order of project().walk(). A null itemH starts the walk, and
  // the last item gives a null next item with A_Err_NONE, so the caller stops on null and not on
  // an error.
  MAIN_THREAD_ONLY("AEGP_GetNextItem");
  if (!isProject(proj)) return A_Err_BAD_HANDLE;
  CHECK_OUT(nextP);
  *nextP = nullptr;
  // The list is built afresh for each step, so the order follows edits made between two calls. An
  // item deleted in between no longer resolves, so a caller that deletes while stepping must fetch
  // the next item first.
  std::vector<Item*> all = project().walk();
  // front() needs a list with at least one entry, so walk() must never come back empty.
  if (!itemH) {
    *nextP = reinterpret_cast<AEGP_ItemH>(all.front());
    return A_Err_NONE;
  }
  Item* item = itemOf(itemH);
  if (!item) return A_Err_BAD_HANDLE;
  auto it = std::find(all.begin(), all.end(), item);
  // it + 1 is formed only after the test against end(), because stepping past end() is undefined.
  if (it != all.end() && it + 1 != all.end()) *nextP = reinterpret_cast<AEGP_ItemH>(*(it + 1));
  return A_Err_NONE;
}

A_Err GetActiveItem(AEGP_ItemH* itemP) {
  MAIN_THREAD_ONLY("AEGP_GetActiveItem");
  CHECK_OUT(itemP);
  *itemP = reinterpret_cast<AEGP_ItemH>(project().activeItem);
  return A_Err_NONE;
}

A_Err SetActiveItem(AEGP_ItemH itemH) {
  MAIN_THREAD_ONLY("AEGP_SetActiveItem");
  Item* item = nullptr;
  // A null handle is allowed and clears the active item; only a handle that is given and does not
  // resolve is an error. The choice of active item is not reported as a change of the project.
  if (itemH && !(item = itemOf(itemH))) return A_Err_BAD_HANDLE;
  project().activeItem = item;
  return A_Err_NONE;
}

A_Err GetItemType(AEGP_ItemH itemH, A_long* typeP) {
  MAIN_THREAD_ONLY("AEGP_GetItemType");
  Item* item = itemOf(itemH);
  if (!item) return A_Err_BAD_HANDLE;
  CHECK_OUT(typeP);
  *typeP = item->type;
  return A_Err_NONE;
}

A_Err GetTypeName(A_long type, A_char* buf, A_u_long size) {
  MAIN_THREAD_ONLY("AEGP_GetTypeName");
  static const char* const kNames[] = {"Folder", "Composition", "Solid", "Footage"};
  // On a type outside the range the buffer is emptied before the error goes back, so a caller that
  // ignores the error does not read old text.
  if (type < AEGP_ItemType_FOLDER || type > AEGP_ItemType_FOOTAGE) {
    if (buf && size) buf[0] = '\0';
    return A_Err_PARAMETER;
  }
  // This relies on the item type constants running from 1 without a gap, in the order of kNames:
  // type 2 reads kNames[1], "Composition". A new type needs its name at the matching place and the
  // range check above widened.
  return copyText(kNames[type - 1], buf, size);
}

A_Err GetItemName(AEGP_ItemH itemH, A_char* buf, A_u_long size) {
  MAIN_THREAD_ONLY("AEGP_GetItemName");
  Item* item = itemOf(itemH);
  if (!item) return A_Err_BAD_HANDLE;
  return copyText(item->name, buf, size);
}

A_Err GetItemID(AEGP_ItemH itemH, A_long* idP) {
  MAIN_THREAD_ONLY("AEGP_GetItemID");
  Item* item = itemOf(itemH);
  if (!item) return A_Err_BAD_HANDLE;
  CHECK_OUT(idP);
  *idP = item->id;
  return A_Err_NONE;
}

A_Err GetItemFlags(AEGP_ItemH itemH, A_long* flagsP) {
  MAIN_THREAD_ONLY("AEGP_GetItemFlags");
  Item* item = itemOf(itemH);
  if (!item) return A_Err_BAD_HANDLE;
  CHECK_OUT(flagsP);
  *flagsP = item->flags();
  return A_Err_NONE;
}

A_Err SetItemUseProxy(AEGP_ItemH itemH, A_Boolean use) {
  MAIN_THREAD_ONLY("AEGP_SetItemUseProxy");
  Item* item = itemOf(itemH);
  if (!item) return A_Err_BAD_HANDLE;
  // Switching the proxy on needs a proxy to be there; switching it off is accepted with or without
  // one.
  if (use && !item->proxy) return A_Err_PARAMETER;
  // A_Boolean may hold any non-zero value, so it is reduced to true or false before the
  // comparison. Setting the state the item already has reports no change.
  if (item->useProxy != (use != 0)) {
    item->useProxy = use != 0;
    project().changed(item);
  }
  return A_Err_NONE;
}

A_Err GetItemDuration(AEGP_ItemH itemH, A_Time* durP) {
  MAIN_THREAD_ONLY("AEGP_GetItemDuration");
  Item* item = itemOf(itemH);
  if (!item) return A_Err_BAD_HANDLE;
  CHECK_OUT(durP);
  *durP = item->duration();
  return A_Err_NONE;
}

A_Err GetItemDimensions(AEGP_ItemH itemH, A_long* wP, A_long* hP) {
  MAIN_THREAD_ONLY("AEGP_GetItemDimensions");
  Item* item = itemOf(itemH);
  if (!item) return A_Err_BAD_HANDLE;
  // Both pointers are needed, because width and height are written by one call.
  CHECK_OUT(wP && hP);
  item->dimensions(wP, hP);
  return A_Err_NONE;
}

A_Err GetItemCurrentTime(AEGP_ItemH itemH, A_Time* tP) {
  MAIN_THREAD_ONLY("AEGP_GetItemCurrentTime");
  Item* item = itemOf(itemH);
  if (!item) return A_Err_BAD_HANDLE;
  CHECK_OUT(tP);
  *tP = item->currentTime;
  return A_Err_NONE;
}

A_Err SetItemCurrentTime(AEGP_ItemH itemH, const A_Time* t) {
  MAIN_THREAD_ONLY("AEGP_SetItemCurrentTime");
  Item* item = itemOf(itemH);
  if (!item) return A_Err_BAD_HANDLE;
  // The time is checked before it is stored, since later reads hand currentTime out as it is.
  if (!t || !timeValid(*t)) return A_Err_PARAMETER;
  // Moving the playhead does not change the item's content.
  item->currentTime = *t;
  return A_Err_NONE;
}

A_Err DeleteItem(AEGP_ItemH itemH) {
  MAIN_THREAD_ONLY("AEGP_DeleteItem");
  Item* item = itemOf(itemH);
  if (!item) return A_Err_BAD_HANDLE;
  // The root folder holds the project's tree and cannot be deleted. Handles to a deleted item stop
  // resolving in itemOf.
  if (item == project().root()) return A_Err_PARAMETER;
  project().deleteItem(item);
  return A_Err_NONE;
}

// ---- "AEGP Comp Suite" 9 ---------------------------------------------------------------

A_Err GetCompFromItem(AEGP_ItemH itemH, AEGP_CompH* compP) {
  MAIN_THREAD_ONLY("AEGP_GetCompFromItem");
  Item* item = itemOf(itemH);
  if (!item) return A_Err_BAD_HANDLE;
  CHECK_OUT(compP);
  *compP = nullptr;
  // A folder, solid or footage item is a valid handle but has no composition. It gives
  // A_Err_PARAMETER with a null output, which a caller can tell apart from a stale handle.
  if (!item->comp) return A_Err_PARAMETER;
  *compP = reinterpret_cast<AEGP_CompH>(item->comp.get());
  return A_Err_NONE;
}

A_Err GetItemFromComp(AEGP_CompH compH, AEGP_ItemH* itemP) {
  MAIN_THREAD_ONLY("AEGP_GetItemFromComp");
  Comp* comp = compOf(compH);
  if (!comp) return A_Err_BAD_HANDLE;
  CHECK_OUT(itemP);
  *itemP = reinterpret_cast<AEGP_ItemH>(comp->item);
  return A_Err_NONE;
}

A_Err GetCompDownsampleFactor(AEGP_CompH compH, AEGP_DownsampleFactor* dsfP) {
  MAIN_THREAD_ONLY("AEGP_GetCompDownsampleFactor");
  Comp* comp = compOf(compH);
  if (!comp) return A_Err_BAD_HANDLE;
  CHECK_OUT(dsfP);
  *dsfP = comp->downsample;
  return A_Err_NONE;
}

A_Err GetCompFramerate(AEGP_CompH compH, A_FpLong* fpsP) {
  MAIN_THREAD_ONLY("AEGP_GetCompFramerate");
  Comp* comp = compOf(compH);
  if (!comp) return A_Err_BAD_HANDLE;
  CHECK_OUT(fpsP);
  *fpsP = comp->frameRate();
  return A_Err_NONE;
}

A_Err GetCompWorkAreaStart(AEGP_CompH compH, A_Time* startP) {
  MAIN_THREAD_ONLY("AEGP_GetCompWorkAreaStart");
  Comp* comp = compOf(compH);
  if (!comp) return A_Err_BAD_HANDLE;
  CHECK_OUT(startP);
  *startP = comp->workAreaStart;
  return A_Err_NONE;
}

A_Err GetCompWorkAreaDuration(AEGP_CompH compH, A_Time* durP) {
  MAIN_THREAD_ONLY("AEGP_GetCompWorkAreaDuration");
  Comp* comp = compOf(compH);
  if (!comp) return A_Err_BAD_HANDLE;
  CHECK_OUT(durP);
  *durP = comp->workAreaDuration;
  return A_Err_NONE;
}

A_Err SetCompWorkAreaStartAndDuration(AEGP_CompH compH, const A_Time* start, const A_Time* dur) {
  MAIN_THREAD_ONLY("AEGP_SetCompWorkAreaStartAndDuration");
  Comp* comp = compOf(compH);
  if (!comp) return A_Err_BAD_HANDLE;
  if (!start || !dur || !timeValid(*start) || !timeValid(*dur)) return A_Err_PARAMETER;
  A_Time end;
  // The work area must start at 0 or later, have a length, and end no later than the composition.
  // With a 10 second composition, a start of 4 and a duration of 6 end at 10 and pass, while a
  // duration of 7 is refused. timeAdd may fail, and then end must not be used, so it stands before
  // the comparison.
  if (start->value < 0 || dur->value <= 0 || !timeAdd(*start, *dur, &end) ||
      timeCompare(end, comp->duration) > 0) {
    return A_Err_PARAMETER;
  }
  // Both fields are written only after the pair has passed together, so a refused call leaves the
  // old work area whole.
  comp->workAreaStart = *start;
  comp->workAreaDuration = *dur;
  project().changed(comp->item);
  return A_Err_NONE;
}

A_Err GetCompDisplayStartTime(AEGP_CompH compH, A_Time* startP) {
  MAIN_THREAD_ONLY("AEGP_GetCompDisplayStartTime");
  Comp* comp = compOf(compH);
  if (!comp) return A_Err_BAD_HANDLE;
  CHECK_OUT(startP);
  *startP = comp->displayStart;
  return A_Err_NONE;
}

A_Err SetCompDimensions(AEGP_CompH compH, A_long w, A_long h) {
  MAIN_THREAD_ONLY("AEGP_SetCompDimensions");
  Comp* comp = compOf(compH);
  if (!comp) return A_Err_BAD_HANDLE;
  // Sides from 1 to 30000 are accepted, the same range as for new solids in CreateSolidInComp.
  if (w < 1 || h < 1 || w > 30000 || h > 30000) return A_Err_PARAMETER;
  comp->width = w;
  comp->height = h;
  // One report for the whole composition item, after both sides are in place, so no listener sees
  // the new width with the old height.
  project().changed(comp->item);
  return A_Err_NONE;
}

A_Err GetNewCollectionFromCompSelection(AEGP_PluginID, AEGP_CompH compH, AEGP_CollectionH* collP) {
  MAIN_THREAD_ONLY("AEGP_GetNewCollectionFromCompSelection");
  Comp* comp = compOf(compH);
  if (!comp) return A_Err_BAD_HANDLE;
  CHECK_OUT(collP);
  // The collection is a copy of the selection at this moment; selecting other layers later does
  // not alter it. The project keeps track of it until the plug-in gives it back with
  // AEGP_DisposeCollection. An empty selection gives an empty collection, not an error.
  Collection* c = project().newCollection();
  for (const SelectionEntry& e : comp->selection) {
    // Entries hold layer handles, not layers. A layer deleted later leaves its handle in the
    // collection, and the layer functions then refuse it.
    c->entries.push_back({e.type, reinterpret_cast<AEGP_LayerH>(e.layer)});
  }
  *collP = reinterpret_cast<AEGP_CollectionH>(c);
  return A_Err_NONE;
}

A_Err CreateSolidInComp(const A_char* name, A_long w, A_long h, const AEGP_ColorVal* color, AEGP_CompH compH,
                        const A_Time* duration, AEGP_LayerH* layerP) {
  MAIN_THREAD_ONLY("AEGP_CreateSolidInComp");
  Comp* comp = compOf(compH);
  if (!comp) return A_Err_BAD_HANDLE;
  // All arguments are checked before the first object is made, so a bad size, name or duration
  // leaves no half-made solid in the project.
  if (!name || !color || !layerP || w < 1 || h < 1 || w > 30000 || h > 30000 || !validUtf8(name)) {
    return A_Err_PARAMETER;
  }
  // A null duration is allowed and means the full length of the composition; zero is accepted as a
  // duration, a negative one is not.
  if (duration && (!timeValid(*duration) || duration->value < 0)) return A_Err_PARAMETER;
  std::string error;
  // The item comes first because both the footage and the layer are tied to it. If the project
  // refuses the item, nothing else has been made yet.
  Item* solid = project().addItem(AEGP_ItemType_SOLID, name, nullptr, 0, &error);
  if (!solid) {
    hostLog("AEGP_CreateSolidInComp: %s", error.c_str());
    return A_Err_PARAMETER;
  }
  Footage* f = project().newFootage();
  f->kind = FootageKind::Solid;
  f->name = name;
  f->width = w;
  f->height = h;
  f->color = *color;
  // The solid's colour and size live in a footage object that becomes the item's main footage; the
  // last argument picks main footage over proxy.
  project().attachFootage(f, solid, false);
  Layer* layer = project().addLayer(comp, solid, 0, 0, false);
  // Zero is written in the time scale of the composition's duration, so the new layer starts at
  // the beginning in units the composition already uses.
  layer->inPoint = {0, comp->duration.scale};
  layer->offset = {0, comp->duration.scale};
  layer->duration = duration ? *duration : comp->duration;
  // Reported only once the in point, offset and duration are final, so that the change covers the
  // span the layer really has.
  project().layerChanged(layer);
  *layerP = reinterpret_cast<AEGP_LayerH>(layer);
  return A_Err_NONE;
}

A_Err DuplicateComp(AEGP_CompH compH, AEGP_CompH* newP) {
  MAIN_THREAD_ONLY("AEGP_DuplicateComp");
  Comp* comp = compOf(compH);
  if (!comp) return A_Err_BAD_HANDLE;
  CHECK_OUT(newP);
  Project& p = project();
  std::string base = comp->item->name;
  std::string name;
  // Looks for a free name by counting up from 2: "Main" becomes "Main 2", or "Main 3" if an item
  // named "Main 2" exists. The whole project is searched, not just the folder of the composition.
  for (int n = 2;; ++n) {
    std::string suffix = " " + std::to_string(n);
    // The base is cut to leave room for the suffix, so the number is kept even when the old name
    // fills the limit. The suffix is rebuilt in each round because it grows from two bytes to
    // three at 10.
    name = cutUtf8(base, kMaxItemNameLength - suffix.size()) + suffix;
    bool taken = false;
    for (Item* i : p.walk()) taken = taken || i->name == name;
    if (!taken) break;
  }
  std::string error;
  Item* copy = p.addItem(AEGP_ItemType_COMP, name, comp->item->parent, 0, &error);
  if (!copy) return A_Err_GENERIC;
  // The composition settings are copied field by field onto the one that addItem made. A setting
  // added to Comp later has to be added here too, or copies will lose it.
  Comp& c = *copy->comp;
  c.width = comp->width;
  c.height = comp->height;
  c.pixelAspect = comp->pixelAspect;
  c.frameDuration = comp->frameDuration;
  c.duration = comp->duration;
  c.workAreaStart = comp->workAreaStart;
  c.workAreaDuration = comp->workAreaDuration;
  c.displayStart = comp->displayStart;
  c.background = comp->background;
  c.downsample = comp->downsample;
  copy->currentTime = comp->item->currentTime;
  for (const auto& l : comp->layers) {
    // Layers are added at the current end of the new list, which keeps the stacking order of the
    // original.
    Layer* nl = p.addLayer(&c, l->source, c.layers.size(), 0);
    // The assignment below overwrites the whole layer, including what ties it to its place. The
    // new id and owner are saved first and put back after it; otherwise the copy would share the
    // original's id and point to the original composition. The source item is shared, so a nested
    // composition is not duplicated.
    A_long id = nl->id;
    Comp* owner = nl->comp;
    *nl = *l;
    nl->id = id;
    nl->comp = owner;
  }
  *newP = reinterpret_cast<AEGP_CompH>(&c);
  return A_Err_NONE;
}

// ---- "AEGP Layer Suite" 10 ---------------------------------------------------------------

A_Err GetCompNumLayers(AEGP_CompH compH, A_long* nP) {
  MAIN_THREAD_ONLY("AEGP_GetCompNumLayers");
  Comp* comp = compOf(compH);
  if (!comp) return A_Err_BAD_HANDLE;
  CHECK_OUT(nP);
  *nP = A_long(comp->layers.size());
  return A_Err_NONE;
}

A_Err GetCompLayerByIndex(AEGP_CompH compH, A_long index, AEGP_LayerH* layerP) {
  MAIN_THREAD_ONLY("AEGP_GetCompLayerByIndex");
  Comp* comp = compOf(compH);
  if (!comp) return A_Err_BAD_HANDLE;
  CHECK_OUT(layerP);
  // handleAt does the range check and the write of the output, so its error is passed on
  // unchanged.
  return handleAt(comp->layers, index, layerP);
}

A_Err GetLayerIndex(AEGP_LayerH layerH, A_long* indexP) {
  MAIN_THREAD_ONLY("AEGP_GetLayerIndex");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  CHECK_OUT(indexP);
  *indexP = layer->comp->layerIndex(layer);
  return A_Err_NONE;
}

A_Err GetLayerSourceItem(AEGP_LayerH layerH, AEGP_ItemH* itemP) {
  MAIN_THREAD_ONLY("AEGP_GetLayerSourceItem");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  CHECK_OUT(itemP);
  *itemP = reinterpret_cast<AEGP_ItemH>(layer->source);
  return A_Err_NONE;
}

A_Err IsLayerVideoReallyOn(AEGP_LayerH layerH, A_Boolean* onP) {
  MAIN_THREAD_ONLY("AEGP_IsLayerVideoReallyOn");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  CHECK_OUT(onP);
  // The video switch, and the solo state of the composition: when any layer
  // is soloed, only soloed layers are on.
  bool anySolo = false;
  // The solo state belongs to the composition, so all its layers must be looked at before this one
  // can be judged. A layer with its video switch on is still off if another layer is soloed and it
  // is not; a soloed layer whose video switch is off stays off.
  for (const auto& l : layer->comp->layers) anySolo = anySolo || (l->flags & AEGP_LayerFlag_SOLO);
  bool on = (layer->flags & AEGP_LayerFlag_VIDEO_ACTIVE) && (!anySolo || (layer->flags & AEGP_LayerFlag_SOLO));
  *onP = on ? 1 : 0;
  return A_Err_NONE;
}

A_Err GetLayerFlags(AEGP_LayerH layerH, A_long* flagsP) {
  MAIN_THREAD_ONLY("AEGP_GetLayerFlags");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  CHECK_OUT(flagsP);
  *flagsP = layer->flags;
  return A_Err_NONE;
}

A_Err SetLayerFlag(AEGP_LayerH layerH, A_long flag, A_Boolean value) {
  MAIN_THREAD_ONLY("AEGP_SetLayerFlag");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  // One flag at a time.
  if (flag == 0 || (flag & (flag - 1)) != 0) return A_Err_PARAMETER;
  // A set flag is added with or, a cleared one is masked out, and the other bits stay as they
  // were. The single-bit test above accepts 4, since 4 & 3 is 0, and refuses 6, since 6 & 5 is 4.
  A_long flags = value ? (layer->flags | flag) : (layer->flags & ~flag);
  if (flags != layer->flags) {
    layer->flags = flags;
    // Soloing one layer hides the others wherever they are.
    if (flag == AEGP_LayerFlag_SOLO) {
      // Solo decides the visibility of other layers too, as IsLayerVideoReallyOn shows, so
      // reporting this layer alone would miss the rest of the composition.
      project().changed(layer->comp->item);
    } else {
      project().layerChanged(layer);
    }
  }
  return A_Err_NONE;
}

A_Err GetLayerInPoint(AEGP_LayerH layerH, A_long mode, A_Time* inP) {
  MAIN_THREAD_ONLY("AEGP_GetLayerInPoint");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  CHECK_OUT(inP);
  if (!timeModeOk(mode)) return A_Err_PARAMETER;
  if (mode == AEGP_LTimeMode_LayerTime) {
    *inP = layer->inPoint;
    return A_Err_NONE;
  }
  A_Time in;
  // The in point is stored in layer time. It is stretched first and then moved by the offset,
  // which is already in composition time: if the stretch turns 2 seconds into 4 and the offset is
  // 1, the result is 5. Either step can fail, which gives A_Err_GENERIC.
  return layer->toCompTime(layer->inPoint, &in) && timeAdd(layer->offset, in, inP) ? A_Err_NONE : A_Err_GENERIC;
}

A_Err GetLayerDuration(AEGP_LayerH layerH, A_long mode, A_Time* durP) {
  MAIN_THREAD_ONLY("AEGP_GetLayerDuration");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  CHECK_OUT(durP);
  if (!timeModeOk(mode)) return A_Err_PARAMETER;
  if (mode == AEGP_LTimeMode_LayerTime) {
    *durP = layer->duration;
    return A_Err_NONE;
  }
  // Stretched in the composition.
  return layer->toCompTime(layer->duration, durP) ? A_Err_NONE : A_Err_GENERIC;
}

A_Err SetLayerInPointAndDuration(AEGP_LayerH layerH, A_long mode, const A_Time* in, const A_Time* dur) {
  MAIN_THREAD_ONLY("AEGP_SetLayerInPointAndDuration");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  // Unlike the work area, a layer may have a duration of zero; only negative ones are refused.
  if (!timeModeOk(mode) || !in || !dur || !timeValid(*in) || !timeValid(*dur) || dur->value < 0) {
    return A_Err_PARAMETER;
  }
  A_Time inLayer = *in, durLayer = *dur;
  if (mode == AEGP_LTimeMode_CompTime &&
      (!layer->sourceTime(*in, &inLayer) || !layer->toLayerTime(*dur, &durLayer))) {
    return A_Err_PARAMETER;
  }
  A_Time oldStart, oldEnd;
  // The old span has to be taken before the fields are written, because it cannot be worked out
  // afterwards. It goes along with the change so that the place the layer left is covered as well
  // as its new one.
  bool known = layer->span(&oldStart, &oldEnd);
  layer->inPoint = inLayer;
  layer->duration = durLayer;
  // If the old span could not be computed its variables hold nothing usable, so null is passed in
  // place of both ends.
  project().layerChanged(layer, known ? &oldStart : nullptr, known ? &oldEnd : nullptr);
  return A_Err_NONE;
}

A_Err GetLayerOffset(AEGP_LayerH layerH, A_Time* offsetP) {
  MAIN_THREAD_ONLY("AEGP_GetLayerOffset");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  CHECK_OUT(offsetP);
  *offsetP = layer->offset;
  return A_Err_NONE;
}

A_Err SetLayerOffset(AEGP_LayerH layerH, const A_Time* offset) {
  MAIN_THREAD_ONLY("AEGP_SetLayerOffset");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  if (!offset || !timeValid(*offset)) return A_Err_PARAMETER;
  A_Time oldStart, oldEnd;
  // As in SetLayerInPointAndDuration, the old span is read before the move; shifting a layer
  // affects both the stretch of time it leaves and the one it enters.
  bool known = layer->span(&oldStart, &oldEnd);
  layer->offset = *offset;
  project().layerChanged(layer, known ? &oldStart : nullptr, known ? &oldEnd : nullptr);
  return A_Err_NONE;
}

// True when placing item into comp would make a composition hold itself.
// The compositions item shows are walked from a list, each once, so that
// the walk takes time linear in their layers however they nest.
bool wouldNest(const Item* item, const Comp* comp) {
  std::vector<const Comp*> pending;
  std::unordered_set<const Comp*> seen;
  // The walk starts with the item's own composition, so putting a composition into itself is found
  // at once. An item without a composition leaves the list empty and can never nest.
  if (item->comp && seen.insert(item->comp.get()).second) pending.push_back(item->comp.get());
  while (!pending.empty()) {
    const Comp* c = pending.back();
    pending.pop_back();
    // Example: A already holds B, and A is to be placed into B. The walk starts at A, finds B
    // among its layers and meets comp, so the call is refused.
    if (c == comp) return true;
    for (const auto& l : c->layers) {
      // A composition is marked as seen when it goes onto the list, not when it comes off. One
      // used by many layers is therefore queued once.
      if (l->source && l->source->comp && seen.insert(l->source->comp.get()).second) {
        pending.push_back(l->source->comp.get());
      }
    }
  }
  return false;
}

A_Err AddLayer(AEGP_ItemH itemH, AEGP_CompH compH, AEGP_LayerH* layerP) {
  MAIN_THREAD_ONLY("AEGP_AddLayer");
  Item* item = itemOf(itemH);
  Comp* comp = compOf(compH);
  if (!item || !comp) return A_Err_BAD_HANDLE;
  CHECK_OUT(layerP);
  // Folders have no picture to show, and a composition that held itself would have no end when its
  // layers are followed down. Both are refused before a layer is made.
  if (item->type == AEGP_ItemType_FOLDER || wouldNest(item, comp)) return A_Err_PARAMETER;
  // The layer goes in at index 0, the top of the stack: GetLayerTransferMode treats the lower
  // index as the layer above.
  Layer* layer = project().addLayer(comp, item, 0, 0, false);
  layer->inPoint = {0, comp->frameDuration.scale};
  layer->offset = {0, comp->frameDuration.scale};
  A_Time d = item->duration();
  // An item without a length of its own, such as a still image, reports a duration of 0. Its layer
  // gets the length of the composition, since it would otherwise cover no time.
  layer->duration = d.value > 0 ? d : comp->duration;
  project().layerChanged(layer);
  *layerP = reinterpret_cast<AEGP_LayerH>(layer);
  return A_Err_NONE;
}

A_Err ReorderLayer(AEGP_LayerH layerH, A_long index) {
  MAIN_THREAD_ONLY("AEGP_ReorderLayer");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  // The sign is tested first because -1 cast to size_t becomes a huge index. The upper end is left
  // to reorderLayer, which answers false when it refuses.
  if (index < 0 || !project().reorderLayer(layer, size_t(index))) return A_Err_PARAMETER;
  return A_Err_NONE;
}

A_Err DeleteLayer(AEGP_LayerH layerH) {
  MAIN_THREAD_ONLY("AEGP_DeleteLayer");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  project().deleteLayer(layer);
  return A_Err_NONE;
}

A_Err GetLayerTransferMode(AEGP_LayerH layerH, AEGP_LayerTransferMode* modeP) {
  MAIN_THREAD_ONLY("AEGP_GetLayerTransferMode");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  CHECK_OUT(modeP);
  const auto& layers = layer->comp->layers;
  A_long index = layer->comp->layerIndex(layer);
  // Only the two mode fields are stored in the layer; the other two are worked out from its
  // neighbours on each call.
  modeP->mode = layer->transferMode;
  modeP->track_matte = layer->trackMatte;
  // The layer above a layer with a track matte is its matte.
  modeP->has_matte = (layer->trackMatte != 0 && index > 0) ? 1 : 0;
  modeP->is_used_as_matte =
      (size_t(index) + 1 < layers.size() && layers[size_t(index) + 1]->trackMatte != 0) ? 1 : 0;
  return A_Err_NONE;
}

A_Err GetLayerQuality(AEGP_LayerH layerH, A_long* qualityP) {
  MAIN_THREAD_ONLY("AEGP_GetLayerQuality");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  CHECK_OUT(qualityP);
  *qualityP = layer->quality;
  return A_Err_NONE;
}

A_Err SetLayerQuality(AEGP_LayerH layerH, A_long quality) {
  MAIN_THREAD_ONLY("AEGP_SetLayerQuality");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  // Any value between the two constants is accepted, so the quality levels must be consecutive
  // numbers with wireframe lowest and best highest.
  if (quality < AEGP_LayerQuality_WIREFRAME || quality > AEGP_LayerQuality_BEST) return A_Err_PARAMETER;
  if (quality != layer->quality) {
    layer->quality = quality;
    project().layerChanged(layer);
  }
  return A_Err_NONE;
}

A_Err GetLayerStretch(AEGP_LayerH layerH, A_Ratio* stretchP) {
  MAIN_THREAD_ONLY("AEGP_GetLayerStretch");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  CHECK_OUT(stretchP);
  *stretchP = layer->stretch;
  return A_Err_NONE;
}

// The in point and duration stay in layer time: the layer's span in the
// composition grows or shrinks with the stretch.
A_Err SetLayerStretch(AEGP_LayerH layerH, const A_Ratio* stretch) {
  MAIN_THREAD_ONLY("AEGP_SetLayerStretch");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  if (!stretch || !stretchValid(*stretch)) return A_Err_PARAMETER;
  A_Time oldStart, oldEnd;
  const bool known = layer->span(&oldStart, &oldEnd);
  // The layer computes its span from its own fields, so the new stretch has to be stored before it
  // can be tested. The old value is kept to undo that if the test fails.
  const A_Ratio before = layer->stretch;
  layer->stretch = *stretch;
  A_Time s, e;
  if (!layer->span(&s, &e)) {
    // The stretched span does not fit the host's times.
    layer->stretch = before;
    return A_Err_PARAMETER;
  }
  // The ratios are compared by cross products, so equal ones written differently count as no
  // change: for 1/2 and 2/4 both products are 4. The layer keeps the new way of writing the ratio
  // all the same.
  if (stretch->num * A_long(before.den) != before.num * A_long(stretch->den)) {
    project().layerChanged(layer, known ? &oldStart : nullptr, known ? &oldEnd : nullptr);
  }
  return A_Err_NONE;
}

A_Err SetLayerTransferMode(AEGP_LayerH layerH, const AEGP_LayerTransferMode* modeP) {
  MAIN_THREAD_ONLY("AEGP_SetLayerTransferMode");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  // Only negative values are refused here. has_matte and is_used_as_matte in the struct are
  // ignored, because they follow from the layer order.
  if (!modeP || modeP->mode < 0 || modeP->track_matte < 0) return A_Err_PARAMETER;
  if (modeP->mode != layer->transferMode || modeP->track_matte != layer->trackMatte) {
    // Worked out before the fields are overwritten; after that the old track matte is gone and the
    // comparison would always say unchanged.
    const bool matteChanged = modeP->track_matte != layer->trackMatte;
    layer->transferMode = modeP->mode;
    layer->trackMatte = modeP->track_matte;
    // A new track matte also changes whether the layer above is drawn.
    if (matteChanged) {
      project().changed(layer->comp->item);
    } else {
      project().layerChanged(layer);
    }
  }
  return A_Err_NONE;
}

// ---- "AEGP Footage Suite" 7 -----------------------------------------------------------------

A_Err NewFootage(AEGP_PluginID, const A_char* hfsPath, const AEGP_FootageLayerKey* key,
                 const AEGP_FileSequenceImportOptions* seq, A_long, void*, AEGP_FootageH* footageP) {
  MAIN_THREAD_ONLY("AEGP_NewFootage");
  // The path is tested together with the output pointer, so a null path ends here and strlen below
  // has a string to read.
  CHECK_OUT(footageP && hfsPath);
  *footageP = nullptr;
  std::string posix;
  if (strlen(hfsPath) > kMaxHfsPathLength || !validUtf8(hfsPath) || !hostHfsToPosix(hfsPath, &posix)) {
    return A_Err_PARAMETER;
  }
  // The name in the key is a fixed array. The search for a zero byte inside it must come first,
  // because validUtf8 reads it as a C string and would run past the array without one.
  if (key && (!memchr(key->name, 0, sizeof key->name) || !validUtf8(key->name))) return A_Err_PARAMETER;
  struct stat st;
  // The path must lead to a regular file; a folder or device gives A_Err_NOT_FOUND just like a
  // missing file. For a sequence the path names one of its frames, so that frame must exist.
  if (stat(posix.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    hostLog("AEGP_NewFootage: no file %s", posix.c_str());
    return A_Err_NOT_FOUND;
  }
  // Files of a registered input module are imported through it.
  IoHosting& io = Host::current()->io();
  // A request with sequence options skips the input modules, so its frames are handled by the
  // numbering code below even if a module would take the single file.
  if (!seq && io.inputModuleFor(posix)) {
    Footage* f = project().newFootage();
    std::string error;
    if (!io.importFile(posix, f, &error)) {
      hostLog("AEGP_NewFootage: %s", error.c_str());
      // The failed import may have left an input in the footage, so it is dropped before the error
      // is returned. The output handle is still null.
      f->input.reset();
      return A_Err_GENERIC;
    }
    if (key) f->layerKey = *key;
    *footageP = reinterpret_cast<AEGP_FootageH>(f);
    return A_Err_NONE;
  }
  Footage* f = project().newFootage();
  f->path = posix;
  // The native and conform rates start out equal, which SetFootageInterpretation reads as footage
  // that was not conformed.
  f->interp.native_fps = f->interp.conform_fps = 25.0;
  // A zero length marks a still; AddLayer then gives its layer the length of the composition.
  // Sequences replace it below.
  f->duration = {0, 25};
  if (key) f->layerKey = *key;
  probeImage(posix, f);
  if (seq) {
    std::string pattern;
    A_long number = 0;
    if (!sequencePattern(posix, &pattern, &number)) {
      hostLog("AEGP_NewFootage: %s has no frame number", posix.c_str());
      return A_Err_PARAMETER;
    }
    A_long start = seq->start_frame, end = seq->end_frame;
    // A range of 0 to 0 is read as no range given and leads to the same folder scan as
    // all_in_folder.
    if (seq->all_in_folder || (start == 0 && end == 0)) {
      // Every file of the folder that fits the pattern.
      start = end = number;
      std::string folder = posix.substr(0, posix.rfind('/'));
      // If the folder cannot be read, the range stays at the one frame the caller named, since
      // start and end were set to its number.
      if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
          std::string p2;
          A_long n2 = 0;
          // Comparing patterns also compares the number of digits. From "shot_0007.png", the file
          // "shot_0010.png" fits, while "shot_10.png" gives [##] instead of [####] and is left
          // out. Only the lowest and highest number are kept, so gaps do not split the range.
          if (sequencePattern(folder + "/" + e->d_name, &p2, &n2) && p2 == pattern) {
            start = std::min(start, n2);
            end = std::max(end, n2);
          }
        }
        closedir(d);
      }
    }
    if (end < start) return A_Err_PARAMETER;
    f->kind = FootageKind::Sequence;
    // From here on the path holds the pattern and not a real file. Code that needs a file name has
    // to go through filePath, as AddFootageToProject does.
    f->path = pattern;
    f->seqStart = start;
    f->seqEnd = end;
    // The length is the number of files at 25 frames per second, matching the rates set above, so
    // it must be computed after seqStart and seqEnd are stored.
    framesToTime(f->numFiles(), {1, 25}, &f->duration);
  }
  *footageP = reinterpret_cast<AEGP_FootageH>(f);
  return A_Err_NONE;
}

A_Err NewPlaceholderFootage(AEGP_PluginID, const A_char* name, A_long w, A_long h, const A_Time* duration,
                            AEGP_FootageH* footageP) {
  MAIN_THREAD_ONLY("AEGP_NewPlaceholderFootage");
  CHECK_OUT(footageP && name);
  *footageP = nullptr;
  // A placeholder name beyond the limit is refused, not cut, unlike the name of an imported file.
  if (!validUtf8(name) || strlen(name) > kMaxItemNameLength) return A_Err_PARAMETER;
  // Width and height may be 0 here, for footage whose size is not known; a null duration becomes a
  // length of zero.
  if (w < 0 || h < 0 || (duration && (!timeValid(*duration) || duration->value < 0))) return A_Err_PARAMETER;
  Footage* f = project().newFootage();
  f->kind = FootageKind::Placeholder;
  f->name = name;
  f->width = w;
  f->height = h;
  f->duration = duration ? *duration : A_Time{0, 1};
  f->interp.native_fps = f->interp.conform_fps = 25.0;
  *footageP = reinterpret_cast<AEGP_FootageH>(f);
  return A_Err_NONE;
}

A_Err AddFootageToProject(AEGP_FootageH footageH, AEGP_ItemH folderH, AEGP_ItemH* itemP) {
  MAIN_THREAD_ONLY("AEGP_AddFootageToProject");
  Footage* f = footageOf(footageH);
  if (!f) return A_Err_BAD_HANDLE;
  CHECK_OUT(itemP);
  // Footage belongs to one item at most. Once it has an owner it cannot be added a second time.
  if (f->owner) return A_Err_PARAMETER;
  Item* folder = nullptr;
  // A null folder is passed on to addItem as it is; only a handle that was given and does not
  // resolve is an error.
  if (folderH && !(folder = itemOf(folderH))) return A_Err_BAD_HANDLE;
  if (folder && folder->type != AEGP_ItemType_FOLDER) return A_Err_PARAMETER;
  std::string name = f->kind == FootageKind::Placeholder ? f->name : baseName(f->path);
  // The stored path of a sequence is its pattern, so the item takes the name of the first file:
  // "shot_0001.png" and not "shot_[####].png".
  if (f->kind == FootageKind::Sequence) {
    std::string first;
    f->filePath(0, &first);
    name = baseName(first);
  }
  std::string error;
  Item* item = project().addItem(AEGP_ItemType_FOOTAGE, itemNameFor(name), folder, 0, &error);
  if (!item) {
    hostLog("AEGP_AddFootageToProject: %s", error.c_str());
    return A_Err_PARAMETER;
  }
  project().attachFootage(f, item, false);
  *itemP = reinterpret_cast<AEGP_ItemH>(item);
  return A_Err_NONE;
}

A_Err GetMainFootageFromItem(AEGP_ItemH itemH, AEGP_FootageH* footageP) {
  MAIN_THREAD_ONLY("AEGP_GetMainFootageFromItem");
  Item* item = itemOf(itemH);
  if (!item) return A_Err_BAD_HANDLE;
  CHECK_OUT(footageP);
  *footageP = reinterpret_cast<AEGP_FootageH>(item->footage);
  // The output is written in both cases, so an item without main footage gives null along with
  // A_Err_PARAMETER. The proxy counterpart answers A_Err_NOT_FOUND instead.
  return item->footage ? A_Err_NONE : A_Err_PARAMETER;
}

A_Err GetProxyFootageFromItem(AEGP_ItemH itemH, AEGP_FootageH* footageP) {
  MAIN_THREAD_ONLY("AEGP_GetProxyFootageFromItem");
  Item* item = itemOf(itemH);
  if (!item) return A_Err_BAD_HANDLE;
  CHECK_OUT(footageP);
  *footageP = reinterpret_cast<AEGP_FootageH>(item->proxy);
  return item->proxy ? A_Err_NONE : A_Err_NOT_FOUND;
}

A_Err SetItemProxyFootage(AEGP_FootageH footageH, AEGP_ItemH itemH) {
  MAIN_THREAD_ONLY("AEGP_SetItemProxyFootage");
  Item* item = itemOf(itemH);
  if (!item) return A_Err_BAD_HANDLE;
  if (item->type != AEGP_ItemType_FOOTAGE && item->type != AEGP_ItemType_COMP) return A_Err_PARAMETER;
  // A null footage handle is a request to remove the proxy, so it must be handled before
  // footageOf, which would call it a bad handle.
  if (!footageH) {
    project().removeProxy(item);
    return A_Err_NONE;
  }
  Footage* f = footageOf(footageH);
  if (!f) return A_Err_BAD_HANDLE;
  // The last argument makes this the proxy; the main footage is attached through the same function
  // with false.
  if (!project().attachFootage(f, item, true)) return A_Err_PARAMETER;
  return A_Err_NONE;
}

A_Err DisposeFootage(AEGP_FootageH footageH) {
  MAIN_THREAD_ONLY("AEGP_DisposeFootage");
  Footage* f = footageOf(footageH);
  if (!f) return A_Err_BAD_HANDLE;
  // The project decides whether the footage may go. A refusal gives A_Err_PARAMETER, so the caller
  // can tell it from a handle that is no longer valid.
  return project().disposeFootage(f) ? A_Err_NONE : A_Err_PARAMETER;
}

A_Err ReplaceItemMainFootage(AEGP_FootageH footageH, AEGP_ItemH itemH) {
  MAIN_THREAD_ONLY("AEGP_ReplaceItemMainFootage");
  Item* item = itemOf(itemH);
  Footage* f = footageOf(footageH);
  if (!item || !f) return A_Err_BAD_HANDLE;
  if (item->type != AEGP_ItemType_FOOTAGE) return A_Err_PARAMETER;
  if (!project().attachFootage(f, item, false)) return A_Err_PARAMETER;
  return A_Err_NONE;
}

A_Err GetFootagePath(AEGP_FootageH footageH, A_long frame, A_long file, A_char* buf, A_u_long size) {
  MAIN_THREAD_ONLY("AEGP_GetFootagePath");
  Footage* f = footageOf(footageH);
  if (!f) return A_Err_BAD_HANDLE;
  if (!buf || size == 0) return A_Err_PARAMETER;
  std::string posix, hfs;
  // Only file 0 exists for a footage here, and filePath judges the frame number. On failure the
  // buffer is emptied, which needs the size check above.
  if (file != 0 || !f->filePath(frame, &posix)) {
    buf[0] = '\0';
    return A_Err_PARAMETER;
  }
  // Footage without a file has an empty path; it skips the conversion and returns empty text with
  // no error.
  if (!posix.empty() && !hostPosixToHfs(posix, &hfs)) {
    buf[0] = '\0';
    return A_Err_GENERIC;
  }
  return copyText(hfs, buf, size);
}

A_Err GetFootageNumFiles(AEGP_FootageH footageH, A_long* numP) {
  MAIN_THREAD_ONLY("AEGP_GetFootageNumFiles");
  Footage* f = footageOf(footageH);
  if (!f) return A_Err_BAD_HANDLE;
  CHECK_OUT(numP);
  *numP = f->numFiles();
  return A_Err_NONE;
}

A_Err GetFootageLayerKey(AEGP_FootageH footageH, AEGP_FootageLayerKey* keyP) {
  MAIN_THREAD_ONLY("AEGP_GetFootageLayerKey");
  Footage* f = footageOf(footageH);
  if (!f) return A_Err_BAD_HANDLE;
  CHECK_OUT(keyP);
  *keyP = f->layerKey;
  return A_Err_NONE;
}

Footage* interpretedFootage(Item* item, A_Boolean proxy) {
  // A composition has no main footage, but it may have a proxy.
  if (proxy) return item->type == AEGP_ItemType_FOOTAGE || item->type == AEGP_ItemType_COMP ? item->proxy : nullptr;
  if (item->type != AEGP_ItemType_FOOTAGE) return nullptr;
  return item->footage;
}

A_Err GetFootageInterpretation(AEGP_ItemH itemH, A_Boolean proxy, AEGP_FootageInterp* interpP) {
  MAIN_THREAD_ONLY("AEGP_GetFootageInterpretation");
  Item* item = itemOf(itemH);
  if (!item) return A_Err_BAD_HANDLE;
  CHECK_OUT(interpP);
  Footage* f = interpretedFootage(item, proxy);
  if (!f) return A_Err_PARAMETER;
  *interpP = f->interp;
  return A_Err_NONE;
}

A_Err SetFootageInterpretation(AEGP_ItemH itemH, A_Boolean proxy, const AEGP_FootageInterp* interp) {
  MAIN_THREAD_ONLY("AEGP_SetFootageInterpretation");
  Item* item = itemOf(itemH);
  if (!item) return A_Err_BAD_HANDLE;
  Footage* f = interpretedFootage(item, proxy);
  // The rates are tested as !(x > 0) and not as x <= 0, because a NaN fails each comparison and
  // would slip through the second form.
  if (!f || !interp || !(interp->native_fps > 0) || !(interp->conform_fps > 0) || interp->il.order < 0 ||
      interp->il.order > 2 || interp->il.pulldown < 0 || interp->il.pulldown > 10) {
    return A_Err_PARAMETER;
  }
  // Footage not conformed (its conform rate is its native rate) keeps
  // following its native rate when a caller changes only that: the
  // renderer samples by the conform rate.
  const bool conformed = f->interp.conform_fps != f->interp.native_fps;
  const bool conformKept = interp->conform_fps == f->interp.conform_fps;
  f->interp = *interp;
  // Example: the footage has 25 and 25, and the caller sends native 30 with conform 25. The
  // conform rate was neither set before nor changed now, so it becomes 30. Had the caller sent
  // conform 24, or had the footage been at 25 and 24 with 24 sent back, 24 would stay.
  if (!conformed && conformKept) f->interp.conform_fps = interp->native_fps;
  project().changed(item);
  return A_Err_NONE;
}

// ---- "AEGP Collection Suite" 2 -------------------------------------------------------------

Collection* collectionOf(AEGP_CollectionH h) {
  return project().isCollection(h) ? reinterpret_cast<Collection*>(h) : nullptr;
}

A_Err GetCollectionNumItems(AEGP_CollectionH collH, A_u_long* nP) {
  MAIN_THREAD_ONLY("AEGP_GetCollectionNumItems");
  Collection* c = collectionOf(collH);
  if (!c) return A_Err_BAD_HANDLE;
  CHECK_OUT(nP);
  *nP = A_u_long(c->entries.size());
  return A_Err_NONE;
}

A_Err GetCollectionItemByIndex(AEGP_CollectionH collH, A_u_long index, AEGP_CollectionItem* itemP) {
  MAIN_THREAD_ONLY("AEGP_GetCollectionItemByIndex");
  Collection* c = collectionOf(collH);
  if (!c) return A_Err_BAD_HANDLE;
  CHECK_OUT(itemP);
  // The index is unsigned, so one comparison covers the whole range; an empty collection refuses
  // index 0.
  if (index >= c->entries.size()) return A_Err_NOT_FOUND;
  *itemP = c->entries[index];
  return A_Err_NONE;
}

A_Err DisposeCollection(AEGP_CollectionH collH) {
  MAIN_THREAD_ONLY("AEGP_DisposeCollection");
  // The cast pointer goes to the project unresolved, and its false answer for an unknown
  // collection becomes the bad handle error. A second dispose of the same handle is meant to end
  // that way.
  return project().disposeCollection(reinterpret_cast<Collection*>(collH)) ? A_Err_NONE : A_Err_BAD_HANDLE;
}

// ---- "AEGP Effect Suite" 2 ------------------------------------------------------------------

EffectRef* effectOf(AEGP_EffectRefH h) {
  return project().isEffectRef(h) ? reinterpret_cast<EffectRef*>(h) : nullptr;
}

A_Err GetLayerNumEffects(AEGP_LayerH layerH, A_long* nP) {
  MAIN_THREAD_ONLY("AEGP_GetLayerNumEffects");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  CHECK_OUT(nP);
  *nP = A_long(layer->effects.size());
  return A_Err_NONE;
}

A_Err GetLayerEffectByIndex(AEGP_PluginID, AEGP_LayerH layerH, A_long index, AEGP_EffectRefH* effectP) {
  MAIN_THREAD_ONLY("AEGP_GetLayerEffectByIndex");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  CHECK_OUT(effectP);
  *effectP = nullptr;
  if (index < 0 || size_t(index) >= layer->effects.size()) return A_Err_NOT_FOUND;
  *effectP = reinterpret_cast<AEGP_EffectRefH>(project().newEffectRef(layer, size_t(index)));
  return A_Err_NONE;
}

A_Err GetInstalledKeyFromLayerEffect(AEGP_EffectRefH effectH, AEGP_InstalledEffectKey* keyP) {
  MAIN_THREAD_ONLY("AEGP_GetInstalledKeyFromLayerEffect");
  EffectRef* ref = effectOf(effectH);
  // A reference can outlive its layer; its layer pointer is then null and the handle counts as
  // bad.
  if (!ref || !ref->layer) return A_Err_BAD_HANDLE;
  CHECK_OUT(keyP);
  *keyP = ref->key;
  // An effect of the project that this host has not installed.
  return ref->key ? A_Err_NONE : A_Err_NOT_FOUND;
}

A_Err GetEffectMatchName(AEGP_InstalledEffectKey key, A_char* buf, A_u_long size) {
  MAIN_THREAD_ONLY("AEGP_GetEffectMatchName");
  EffectInfo e;
  if (!projects().effectInfo(key, &e)) {
    if (buf && size) buf[0] = '\0';
    return A_Err_NOT_FOUND;
  }
  return copyText(e.matchName, buf, size);
}

A_Err DisposeEffect(AEGP_EffectRefH effectH) {
  MAIN_THREAD_ONLY("AEGP_DisposeEffect");
  // This gives up the reference only; the effect itself is not taken off the layer by this
  // function.
  return project().disposeEffectRef(reinterpret_cast<EffectRef*>(effectH)) ? A_Err_NONE : A_Err_BAD_HANDLE;
}

A_Err GetNumInstalledEffects(A_long* nP) {
  MAIN_THREAD_ONLY("AEGP_GetNumInstalledEffects");
  CHECK_OUT(nP);
  *nP = A_long(projects().installedEffects().size());
  return A_Err_NONE;
}

A_Err GetNextInstalledEffect(AEGP_InstalledEffectKey key, AEGP_InstalledEffectKey* nextP) {
  MAIN_THREAD_ONLY("AEGP_GetNextInstalledEffect");
  CHECK_OUT(nextP);
  std::vector<EffectInfo> all = projects().installedEffects();
  *nextP = 0;
  // Key 0 starts the list and also ends it: with keys 3 and 5 installed, the calls give 3, then 5,
  // then 0. With nothing installed the first call gives 0 at once.
  if (key == 0) {
    if (!all.empty()) *nextP = all.front().key;
    return A_Err_NONE;
  }
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].key == key) {
      if (i + 1 < all.size()) *nextP = all[i + 1].key;
      return A_Err_NONE;
    }
  }
  // Reached when the key is not in the list, so a caller with a wrong key gets an error instead of
  // an apparent end of the list.
  return A_Err_PARAMETER;
}

A_Err GetEffectName(AEGP_InstalledEffectKey key, A_char* buf, A_u_long size) {
  MAIN_THREAD_ONLY("AEGP_GetEffectName");
  EffectInfo e;
  if (!projects().effectInfo(key, &e)) {
    if (buf && size) buf[0] = '\0';
    return A_Err_NOT_FOUND;
  }
  return copyText(e.name, buf, size);
}

A_Err ApplyEffect(AEGP_PluginID, AEGP_LayerH layerH, AEGP_InstalledEffectKey key, AEGP_EffectRefH* effectP) {
  MAIN_THREAD_ONLY("AEGP_ApplyEffect");
  Layer* layer = layerOf(layerH);
  if (!layer) return A_Err_BAD_HANDLE;
  CHECK_OUT(effectP);
  *effectP = nullptr;
  EffectInfo e;
  // The details are copied into a local before the set-up runs, so the name and match name below
  // do not depend on what the set-up does to the list.
  if (!projects().effectInfo(key, &e)) return A_Err_NOT_FOUND;
  if (key >= kFirstPluginEffectKey) {
    // A plug-in's effect is set up (globally once, its parameters at the
    // first apply) before it goes onto the layer.
    std::string error;
    // This may run the plug-in's own code, which can call back into these suites. It happens
    // before the layer is changed, so a failed set-up leaves the layer without the effect.
    if (A_Err err = Host::current()->effects().apply(key, &error)) {
      hostLog("AEGP_ApplyEffect: \"%s\": %s", e.name.c_str(), error.c_str());
      return err;
    }
    if (!layerOf(layerH)) return A_Err_BAD_HANDLE;  // the set-up took the layer away
  }
  Effect effect;
  effect.key = key;
  effect.matchName = e.matchName;
  effect.params = effectDefaults(e.matchName);
  layer->effects.push_back(effect);
  project().layerChanged(layer);
  *effectP = reinterpret_cast<AEGP_EffectRefH>(project().newEffectRef(layer, layer->effects.size() - 1));
  return A_Err_NONE;
}

// The effect a reference names, while its layer still holds it.
Effect* referencedEffect(AEGP_EffectRefH effectH) {
  EffectRef* ref = effectOf(effectH);
  // A reference stores a layer and an index, not a pointer to the effect. The layer is looked up
  // again and the index tested against the present list, because either may have gone since the
  // reference was made. The index names a position, so the result is whatever effect stands there
  // now.
  if (!ref || !ref->layer || !project().isLayer(ref->layer) || ref->index >= ref->layer->effects.size()) {
    return nullptr;
  }
  // The pointer leads into the layer's own effect list and is only good until that list changes,
  // so callers use it within one call and do not keep it.
  return &ref->layer->effects[ref->index];
}

A_Err GetEffectNumParams(AEGP_EffectRefH effectH, A_long* numP) {
  MAIN_THREAD_ONLY("AEGP_GetEffectNumParams");
  Effect* effect = referencedEffect(effectH);
  if (!effect) return A_Err_BAD_HANDLE;
  CHECK_OUT(numP);
  *numP = A_long(effect->params.size());
  return A_Err_NONE;
}

A_Err GetEffectParamValue(AEGP_EffectRefH effectH, A_long index, A_FpLong* valueP) {
  MAIN_THREAD_ONLY("AEGP_GetEffectParamValue");
  Effect* effect = referencedEffect(effectH);
  if (!effect) return A_Err_BAD_HANDLE;
  CHECK_OUT(valueP);
  if (index < 0 || size_t(index) >= effect->params.size()) return A_Err_NOT_FOUND;
  *valueP = effect->params[size_t(index)];
  return A_Err_NONE;
}

A_Err SetEffectParamValue(AEGP_EffectRefH effectH, A_long index, A_FpLong value) {
  MAIN_THREAD_ONLY("AEGP_SetEffectParamValue");
  Effect* effect = referencedEffect(effectH);
  if (!effect) return A_Err_BAD_HANDLE;
  if (index < 0 || size_t(index) >= effect->params.size()) return A_Err_NOT_FOUND;
  // The value is tried in a copy because effectParamsValid judges the whole set of parameters. The
  // effect itself is written only after the set has passed.
  std::vector<double> values = effect->params;
  values[size_t(index)] = value;
  const std::vector<EffectParam>& defs = effectParams(effect->matchName);
  // Values of an effect this host does not have cannot be checked: only
  // finite numbers go in.
  if (defs.empty() ? !std::isfinite(value) : !effectParamsValid(defs, values)) return A_Err_PARAMETER;
  if (effect->params[size_t(index)] != value) {
    effect->params[size_t(index)] = value;
    // The handle was resolved by referencedEffect above with a live layer, so this second lookup
    // needs no null check.
    project().layerChanged(effectOf(effectH)->layer);
  }
  return A_Err_NONE;
}

}  // namespace

// The tables are filled by position, so the functions must stand in the order of the struct
// members; two neighbours with the same signature could be swapped without a compile error. They
// are static because the registry is given their addresses. The release is not consulted, and each
// suite is registered with true.
void installProjectSuites(SuiteRegistry& registry, const ReleaseInfo&) {
  static const AEGP_ProjSuite5 proj = {GetProjectByIndex, GetProjectName,   GetProjectPath,
                                       GetProjectRootFolder, ProjectIsDirty, SaveProjectToPath,
                                       SaveProjectAs,     OpenProjectFromPath, NewProject,
                                       GetProjectTimeDisplay};
  static const AEGP_ItemSuite7 item = {GetNextItem,    GetActiveItem,      SetActiveItem,      GetItemType,
                                       GetTypeName,    GetItemName,        GetItemID,          GetItemFlags,
                                       SetItemUseProxy, GetItemDuration,   GetItemDimensions,  GetItemCurrentTime,
                                       SetItemCurrentTime, DeleteItem};
  static const AEGP_CompSuite9 comp = {GetCompFromItem,
                                       GetItemFromComp,
                                       GetCompDownsampleFactor,
                                       GetCompFramerate,
                                       GetCompWorkAreaStart,
                                       GetCompWorkAreaDuration,
                                       SetCompWorkAreaStartAndDuration,
                                       GetCompDisplayStartTime,
                                       SetCompDimensions,
                                       GetNewCollectionFromCompSelection,
                                       CreateSolidInComp,
                                       DuplicateComp};
  static const AEGP_LayerSuite10 layer = {GetCompNumLayers,  GetCompLayerByIndex, GetLayerIndex,
                                          GetLayerSourceItem, IsLayerVideoReallyOn, GetLayerFlags,
                                          SetLayerFlag,      GetLayerInPoint,     GetLayerDuration,
                                          SetLayerInPointAndDuration, GetLayerOffset, SetLayerOffset,
                                          AddLayer,          ReorderLayer,        DeleteLayer,
                                          GetLayerTransferMode, GetLayerQuality,  SetLayerQuality,
                                          GetLayerStretch,   SetLayerStretch,     SetLayerTransferMode};
  // DisposeFootage stands last here although it is defined in the middle of the footage functions:
  // the order follows the struct, not the source.
  static const AEGP_FootageSuite7 footage = {NewFootage,           NewPlaceholderFootage,  AddFootageToProject,
                                             GetMainFootageFromItem, GetProxyFootageFromItem, SetItemProxyFootage,
                                             ReplaceItemMainFootage, GetFootagePath,        GetFootageNumFiles,
                                             GetFootageLayerKey,   GetFootageInterpretation, SetFootageInterpretation,
                                             DisposeFootage};
  static const AEGP_CollectionSuite2 collection = {GetCollectionNumItems, GetCollectionItemByIndex,
                                                   DisposeCollection};
  static const AEGP_EffectSuite2 effect = {GetLayerNumEffects,    GetLayerEffectByIndex, GetInstalledKeyFromLayerEffect,
                                           GetEffectMatchName,    DisposeEffect,         GetNumInstalledEffects,
                                           GetNextInstalledEffect, GetEffectName,        ApplyEffect,
                                           GetEffectNumParams,    GetEffectParamValue,   SetEffectParamValue};
  registry.addHostSuite(kAEGPProjSuite, kAEGPProjSuiteVersion5, &proj, true);
  registry.addHostSuite(kAEGPItemSuite, kAEGPItemSuiteVersion7, &item, true);
  registry.addHostSuite(kAEGPCompSuite, kAEGPCompSuiteVersion9, &comp, true);
  registry.addHostSuite(kAEGPLayerSuite, kAEGPLayerSuiteVersion10, &layer, true);
  registry.addHostSuite(kAEGPFootageSuite, kAEGPFootageSuiteVersion7, &footage, true);
  registry.addHostSuite(kAEGPCollectionSuite, kAEGPCollectionSuiteVersion2, &collection, true);
  registry.addHostSuite(kAEGPEffectSuite, kAEGPEffectSuiteVersion2, &effect, true);
}

}  // namespace comphost
