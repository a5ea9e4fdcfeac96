// Project, item and composition queries of TarkuAEGPUtilities.
#include "TarkuAEGPUtilities.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "PlatformUtilities.h"
#include "TarkuAEGPUtilitiesInternal.h"
#include "Tarku_SpeculativePreviewAEGPHelper.h"
#include "Vexo_Logging.h"

using tarku_aegp::suites;

namespace {

// Host buffers: the project name and path sizes are the host's own; item
// and type names get room to spare (the host refuses, never cuts, a name
// that does not fit).
const A_u_long kProjectNameSize = 48;
const A_u_long kProjectPathSize = 260;
const A_u_long kItemNameSize = 256;
const A_u_long kTypeNameSize = 64;
// Used by reloadFootage alone, as both the array length and, through sizeof, the limit told to the
// host, so one edit here changes both together.
const A_u_long kFootagePathSize = 1024;

// Copies text into out when it has at most maxChars characters. A longer
// text is refused rather than cut: a cut name or path would name another
// project.
int copyBounded(const char* text, char* out, unsigned maxlen, size_t maxChars, const char* what) {
  // maxChars counts characters without the terminator, so it must stay below maxlen, or the
  // terminator written at the end would land outside out. The callers pass maxlen - 1 or maxlen -
  // 2 after checking that maxlen is at least 2.
  size_t length = strlen(text);
  if (length > maxChars) {
    vexo_logWarning("String will likely be truncated: %s", text);
    vexo_logError("TarkuAEGPUtilities: the %s does not fit %u bytes; refused rather than cut", what, maxlen);
    // The whole buffer is zeroed, so a caller that ignores the 0 result reads an empty string and
    // not old bytes or half a name.
    memset(out, 0, maxlen);
    return 0;
  }
  // strlen leaves the terminator out, so it is added separately. With maxlen 10 and maxChars 8, an
  // 8-character text fills bytes 0 to 7 and the terminator goes to byte 8.
  memcpy(out, text, length);
  out[length] = 0;
  return 1;
}

// Frames of t counted in the frame duration step.
int framesOf(const A_Time& t, const A_Time& step) {
  // With equal scales the scale cancels out and the values divide directly: 240/24 over a step of
  // 1/24 gives 240. Integer division drops a partial frame, so 5 over 2 gives 2. step.value must
  // not be zero; framesOfSpan checks that before it calls here.
  if (t.scale == step.scale) return t.value / step.value;
  // With unequal scales the count sought is (t.value / t.scale) / (step.value / step.scale). For t
  // = 10/1 and step = 1/24 that is 240.
  return static_cast<int>(
      PlatformUtilities::crossMultiplyWithoutNumericalOverflow(t.value, t.scale, step.value, step.scale));
}

// The frame duration of the composition item, through a render-options
// object made and disposed here.
int getTimeStep(AEGP_ItemH item, A_Time* step) {
  const AEGP_RenderOptionsSuite1* ro = suites().RenderOptionsSuite1();
  AEGP_RenderOptionsH rops = nullptr;
  // When this call fails there is no render-options object to release, so the early return skips
  // the dispose below.
  A_Err err = ro->AEGP_NewFromItem(plugin->getPluginId(), item, &rops);
  if (err != A_Err_NONE) {
    vexo_logError(" Failed AEGP_NewFromItem.  rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return 0;
  }
  err = ro->AEGP_GetTimeStep(rops, step);
  // Disposed before err is looked at, so the object is released whether or not the time step could
  // be read. The dispose result is not kept, which leaves err holding the code of
  // AEGP_GetTimeStep.
  ro->AEGP_Dispose(rops);
  if (err != A_Err_NONE) {
    vexo_logError(" Failed AEGP_GetTimeStep. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return 0;
  }
  return 1;
}

// start and end frames of the span (start time, duration) of the
// composition item.
int framesOfSpan(AEGP_ItemH item, const A_Time& startTime, const A_Time& duration, int* start, int* end) {
  // Starts as 0/1, a value the check below refuses, so a step that was never filled in cannot pass
  // for a real frame duration.
  A_Time step = {0, 1};
  if (!getTimeStep(item, &step)) return 0;
  // A zero frame duration or time scale has no frames; dividing by it
  // would stop the host.
  if (step.value <= 0 || step.scale == 0 || startTime.scale == 0 || duration.scale == 0) {
    vexo_logError("TarkuAEGPUtilities: unusable composition times: step %d/%u start %d/%u duration %d/%u",
                  step.value, step.scale, startTime.value, startTime.scale, duration.value, duration.scale);
    return 0;
  }
  // The end frame is inclusive, hence the minus one. With a step of 1/24, a start of 24/24 and a
  // duration of 240/24, first is 24 and the end is 24 + 240 - 1 = 263. A zero duration gives an
  // end one below the start. Both results are written only here, so after a failure the caller's
  // variables keep their old values.
  int first = framesOf(startTime, step);
  *start = first;
  *end = first + framesOf(duration, step) - 1;
  return 1;
}

// The first item of the open project (or the one after item); err is the
// host's code.
A_Err nextItem(AEGP_ProjectH proj, AEGP_ItemH item, AEGP_ItemH* next) {
  *next = nullptr;
  // item arrives by value, so callers may write nextItem(proj, walk, &walk): clearing *next wipes
  // their variable but not the handle passed on here. A null result with A_Err_NONE is how the
  // walks in this code recognise the end of the project.
  return suites().ItemSuite7()->AEGP_GetNextItem(proj, item, next);
}

// Index 0 is enough because After Effects holds one project open at a time. The handle is cleared
// first, so a failing call does not leave an old one in the caller's variable.
A_Err openProject(AEGP_ProjectH* proj) {
  *proj = nullptr;
  return suites().ProjSuite5()->AEGP_GetProjectByIndex(0, proj);
}

// The type, type name and name of the item, as the project audits log them;
// a failing host call is logged and its code returned.
A_Err describeItem(AEGP_ItemH item, A_long* type, char (&typeName)[kTypeNameSize], char (&name)[kItemNameSize]) {
  const AEGP_ItemSuite7* is = suites().ItemSuite7();
  // The type has to be read first, because the type name below is looked up from it and not from
  // the item.
  A_Err err = is->AEGP_GetItemType(item, type);
  if (err != A_Err_NONE) {
    vexo_logError("AEGP_GetItemType() failed. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return err;
  }
  // typeName is a reference to an array, so sizeof yields the full 64 bytes and not the size of a
  // pointer. The same holds for name and its 256 bytes. Changing either parameter to a plain char
  // pointer would silently shrink the limit given to the host.
  err = is->AEGP_GetTypeName(*type, typeName, sizeof typeName);
  if (err != A_Err_NONE) {
    vexo_logError("AEGP_GetTypeName() failed. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return err;
  }
  err = is->AEGP_GetItemName(item, name, sizeof name);
  if (err != A_Err_NONE) {
    vexo_logError("AEGP_GetItemName() failed. Rc=%d", err);
    return err;
  }
  return A_Err_NONE;
}

// The active item when it is a composition, for the active-composition
// frame forms.
int activeCompForFrames(AEGP_ItemH* item, AEGP_CompH* comp) {
  const AEGP_ItemSuite7* is = suites().ItemSuite7();
  vexo_logDev("Getting active item");
  A_Err err = is->AEGP_GetActiveItem(item);
  if (err != A_Err_NONE) {
    vexo_logError("Unable to get active item. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return 0;
  }
  // The host can report success and still have no active item, so the handle needs its own test
  // before it is used.
  if (!*item) {
    vexo_logWarning("activeItem is NULL!");
    return 0;
  }
  A_long type = 0;
  err = is->AEGP_GetItemType(*item, &type);
  if (err != A_Err_NONE) {
    vexo_logError("Unable to get active item type. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return 0;
  }
  // AEGP_GetCompFromItem is meant for composition items, so footage and folders are turned away
  // before it is called. On this path *item already holds the active item although the result is
  // 0; callers must go by the result.
  if (type != AEGP_ItemType_COMP) {
    vexo_logError("Active item is not a composition.");
    return 0;
  }
  err = suites().CompSuite9()->AEGP_GetCompFromItem(*item, comp);
  if (err != A_Err_NONE) {
    vexo_logError("ERROR. Problem getting comp from active item. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return 0;
  }
  return 1;
}

// The composition item with that id, the active item first.
int compByID(int id, AEGP_ItemH* itemOut, AEGP_CompH* compOut) {
  const AEGP_ItemSuite7* is = suites().ItemSuite7();
  AEGP_ItemH item = nullptr;
  AEGP_ItemH active = nullptr;
  A_long activeId = 0;
  // The conditions run left to right, so the ID is asked for only when there is an active item. A
  // failure here is neither logged nor returned: it just leaves item null and the project walk
  // below takes over.
  if (is->AEGP_GetActiveItem(&active) == A_Err_NONE && active &&
      is->AEGP_GetItemID(active, &activeId) == A_Err_NONE && activeId == id) {
    item = active;
  }
  // Runs only when the active item is not the one wanted, so the common case needs no walk through
  // the project.
  if (!item) {
    AEGP_ProjectH proj = nullptr;
    A_Err err = openProject(&proj);
    if (err != A_Err_NONE) {
      vexo_logError("Unable to AEGP_GetProjectByIndex. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
      return 0;
    }
    AEGP_ItemH walk = nullptr;
    err = nextItem(proj, nullptr, &walk);
    // The loop ends in one of three ways: a match breaks out with err still A_Err_NONE, the
    // project runs out and walk is null, or nextItem fails and sets err. The two tests after the
    // loop tell these apart.
    while (err == A_Err_NONE && walk) {
      A_long walkId = 0;
      err = is->AEGP_GetItemID(walk, &walkId);
      if (err != A_Err_NONE) {
        vexo_logError("Unable to AEGP_GetItemID. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
        return 0;
      }
      if (walkId == id) {
        item = walk;
        break;
      }
      err = nextItem(proj, walk, &walk);
    }
    if (err != A_Err_NONE) {
      vexo_logError("Unable to AEGP_GetNextItem. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
      return 0;
    }
    if (!item) {
      vexo_logError("Unable to get matching COMP for:[%d]", id);
      return 0;
    }
  }
  // Reached from both the active-item shortcut and the walk. The ID alone does not show the kind
  // of item, since footage and folders have IDs too, so the type is checked here once for both
  // ways.
  A_long type = 0;
  A_Err err = is->AEGP_GetItemType(item, &type);
  if (err != A_Err_NONE) {
    vexo_logError("Unable to get item type. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return 0;
  }
  if (type != AEGP_ItemType_COMP) {
    vexo_logError("Matching item is not a composition.");
    return 0;
  }
  // The host writes straight into compOut, while itemOut is set only after this succeeds. The two
  // handles are a valid pair only when the result is 1.
  err = suites().CompSuite9()->AEGP_GetCompFromItem(item, compOut);
  if (err != A_Err_NONE) {
    vexo_logError("Unable to get comp from item. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return 0;
  }
  *itemOut = item;
  return 1;
}

// The item walk of the composition lists: calls add(item, name, id) for
// every composition, in walk order, until a host call fails.
template <class Add>
void walkCompositions(Add add) {
  // Nothing is returned, so a caller cannot tell a complete walk from one that stopped early.
  // Compositions passed to add before a failure stay in the caller's list, and the log line is the
  // only sign that the rest were not reached.
  const AEGP_ItemSuite7* is = suites().ItemSuite7();
  AEGP_ProjectH proj = nullptr;
  A_Err err = openProject(&proj);
  if (err != A_Err_NONE) {
    vexo_logError("AEGP_GetProjectByIndex() failed. File=%s Line=%d Err=%d", TARKU_SRC, __LINE__, err);
    return;
  }
  AEGP_ItemH item = nullptr;
  err = nextItem(proj, nullptr, &item);
  if (err != A_Err_NONE) {
    vexo_logError("AEGP_GetNextItem() failed. File=%s Line=%d Err=%d", TARKU_SRC, __LINE__, err);
    return;
  }
  while (item) {
    A_long type = 0;
    err = is->AEGP_GetItemType(item, &type);
    if (err != A_Err_NONE) {
      vexo_logError("AEGP_GetItemType() failed. File=%s Line=%d Err=%d", TARKU_SRC, __LINE__, err);
      return;
    }
    // Items of other types are passed over without asking for their name or ID.
    if (type == AEGP_ItemType_COMP) {
      AEGP_CompH comp = nullptr;
      err = suites().CompSuite9()->AEGP_GetCompFromItem(item, &comp);
      if (err != A_Err_NONE) {
        vexo_log("Failed AEGP_GetCompFromItem() File=%s Line=%d Err=%d", TARKU_SRC, __LINE__, err);
        return;
      }
      // The buffer lives for one pass of the loop, so add must copy the name if it keeps it; the
      // pointer is dead once the next item starts.
      char name[kItemNameSize] = {0};
      err = is->AEGP_GetItemName(item, name, sizeof name);
      if (err != A_Err_NONE) {
        vexo_logError("AEGP_GetItemName() failed. File=%s Line=%d Err=%d", TARKU_SRC, __LINE__, err);
        return;
      }
      A_long id = 0;
      err = is->AEGP_GetItemID(item, &id);
      if (err != A_Err_NONE) {
        vexo_logError("AEGP_GetItemID Failed. File=%s Line=%d Err=%d", TARKU_SRC, __LINE__, err);
        return;
      }
      add(name, static_cast<int32_t>(id));
    }
    // Errors are handled inside the body, so the loop condition only has to look for the null
    // handle that marks the end.
    err = nextItem(proj, item, &item);
    if (err != A_Err_NONE) {
      vexo_logError("AEGP_GetNextItem() failed.  File=%s Line=%d Err=%d", TARKU_SRC, __LINE__, err);
      return;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Project name and path

namespace {

// The open project's name or path, read through the Proj suite and copied
// (at most maxlen - 2 characters) into out; an unsaved project's name is
// the untitled name. 0 with an error line naming `function` on failure.
int readProjectText(const char* function, bool name, char* out, unsigned maxlen) {
  if (!out) {
    vexo_logError("TarkuAEGPUtilities::%s()::ERROR. No buffer given", function);
    return 0;
  }
  // Cleared before anything can fail, so each later error return leaves an empty string. With
  // maxlen 0 this writes nothing.
  memset(out, 0, maxlen);
  // This must come before maxlen - 2 is computed below. The type is unsigned, so a maxlen of 1
  // would wrap round to a huge limit and copyBounded would accept text far larger than the buffer.
  if (maxlen < 2) {
    vexo_logError("TarkuAEGPUtilities::%s()::ERROR. maxlen too small: %d", function, static_cast<int>(maxlen));
    return 0;
  }
  AEGP_ProjectH proj = nullptr;
  A_Err err = openProject(&proj);
  if (err != A_Err_NONE) {
    vexo_logError("TarkuAEGPUtilities::%s()::ERROR. There is no active project. rc=%d ", function, err);
    return 0;
  }
  // One buffer serves both queries, so it takes the larger of the two sizes, 260. The host is
  // still told the limit that belongs to the query, 48 for a name.
  char text[kProjectPathSize > kProjectNameSize ? kProjectPathSize : kProjectNameSize] = {0};
  const size_t size = name ? kProjectNameSize : kProjectPathSize;
  err = name ? suites().ProjSuite5()->AEGP_GetProjectName(proj, text, size)
             : suites().ProjSuite5()->AEGP_GetProjectPath(proj, text, size);
  if (err != A_Err_NONE) {
    vexo_logError("TarkuAEGPUtilities::%s()::ERROR.  Unable to determine the project %s. rc=%d", function,
                  name ? "name" : "path", err);
    return 0;
  }
  // Only an empty name is replaced. An empty path is copied as it is and reported with 1, so for
  // the path form success does not mean that there is any text.
  if (name && !text[0]) PlatformUtilities::assignUntitledProjectName(text, size, plugin->getHostLanguage());
  // Two bytes are held back, one of them for the terminator: a maxlen of 50 takes at most 48
  // characters. Composition names in getActiveCompName hold back only one.
  return copyBounded(text, out, maxlen, maxlen - 2, name ? "project name" : "project path");
}

}  // namespace

// An unsaved project also gives 1 here, with the untitled name in out. Use hasProjectEverBeenSaved
// to tell it from a saved one.
int TarkuAEGPUtilities::getCurrentProjectName(char* out, unsigned maxlen) {
  return readProjectText("getCurrentProjectName", true, out, maxlen);
}

// A result of 1 with an empty string is possible; hasProjectEverBeenSaved takes such an empty path
// as the mark of a project never saved.
int TarkuAEGPUtilities::getCurrentProjectPath(char* out, unsigned maxlen) {
  return readProjectText("getCurrentProjectPath", false, out, maxlen);
}

// Needs both a name and a path from the host to answer 1. The answer 0 covers a project never
// saved and also a failed host call, so it is not proof that the project is unsaved; the log tells
// which it was.
int TarkuAEGPUtilities::hasProjectEverBeenSaved() {
  AEGP_ProjectH proj = nullptr;
  A_Err err = openProject(&proj);
  if (err != A_Err_NONE) {
    vexo_log("TarkuAEGPUtilities::hasProjectEverBeenSaved():: There is no active project. rc=%d ", err);
    return 0;
  }
  char name[kProjectNameSize] = {0};
  // Asks the host directly and not through getCurrentProjectName, which puts the untitled name in
  // place of an empty one and so would hide the very case tested below.
  err = suites().ProjSuite5()->AEGP_GetProjectName(proj, name, sizeof name);
  if (err != A_Err_NONE) {
    vexo_log("TarkuAEGPUtilities::hasProjectEverBeenSaved()::  Unable to determine the project name. rc=%d", err);
    return 0;
  }
  if (!name[0]) {
    vexo_log("TarkuAEGPUtilities::hasProjectEverBeenSaved():: Project Name has zero length. Project has never been saved.");
    return 0;
  }
  char path[kProjectPathSize] = {0};
  err = suites().ProjSuite5()->AEGP_GetProjectPath(proj, path, sizeof path);
  if (err != A_Err_NONE) {
    vexo_log("TarkuAEGPUtilities::hasProjectEverBeenSaved()::  Unable to determine the project path. rc=%d", err);
    return 0;
  }
  if (!path[0]) {
    vexo_log("TarkuAEGPUtilities::hasProjectEverBeenSaved():: Project Path has zero length. Project has never been saved.");
    return 0;
  }
  return 1;
}

// Counts items and nothing more: whether the project has been saved is not checked here, so the
// caller has to know that already, for instance from hasProjectEverBeenSaved.
int TarkuAEGPUtilities::doesUnsavedProjectContainData() {
  AEGP_ProjectH proj = nullptr;
  A_Err err = openProject(&proj);
  int count = 0;
  if (err == A_Err_NONE) {
    AEGP_ItemH item = nullptr;
    err = nextItem(proj, nullptr, &item);
    // Goes on to the end even after the answer is settled, because the log line below prints the
    // full count.
    while (err == A_Err_NONE && item) {
      ++count;
      err = nextItem(proj, item, &item);
    }
  }
  if (err != A_Err_NONE) {
    vexo_logError("AEGP_GetNextItem() failed.");
    return 0;
  }
  // A project with no item or a single one counts as holding no data; two or more give 1. A failed
  // host call also ends in 0, through the branch above.
  if (count < 2) return 0;
  vexo_log("This project contains %d items.", count);
  return 1;
}

// ---------------------------------------------------------------------------
// Active item and composition

int TarkuAEGPUtilities::getActiveItemID(int* id) {
  // The one failure here that is not logged. In each failing case *id keeps its old value, since
  // it is written only after both host calls succeed. The active item may be of any type, so the
  // ID is not necessarily that of a composition.
  if (!id) return 0;
  AEGP_ItemH item = nullptr;
  A_Err err = suites().ItemSuite7()->AEGP_GetActiveItem(&item);
  if (err != A_Err_NONE) {
    vexo_logError("Unable to get active item. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return 0;
  }
  if (!item) {
    vexo_logWarning("activeItem is NULL!");
    return 0;
  }
  A_long value = 0;
  err = suites().ItemSuite7()->AEGP_GetItemID(item, &value);
  if (err != A_Err_NONE) {
    vexo_logError("Unable to get active item ID. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return 0;
  }
  *id = value;
  return 1;
}

int TarkuAEGPUtilities::getActiveCompName(char* out, unsigned maxlen) {
  if (!out) {
    vexo_logError("TarkuAEGPUtilities::getActiveCompName()::ERROR. No buffer given");
    return 0;
  }
  // Empties the result up front, so no active item, a footage item or a host error all leave an
  // empty string behind.
  memset(out, 0, maxlen);
  // Two bytes are the least that hold one character and its terminator.
  if (maxlen < 2) {
    vexo_logError("TarkuAEGPUtilities::getActiveCompName()::ERROR. maxlen too small: %d", static_cast<int>(maxlen));
    return 0;
  }
  const AEGP_ItemSuite7* is = suites().ItemSuite7();
  AEGP_ItemH item = nullptr;
  A_Err err = is->AEGP_GetActiveItem(&item);
  if (err != A_Err_NONE) {
    vexo_logError("Unable to get active item. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return 0;
  }
  if (!item) {
    vexo_logWarning("activeItem is NULL!");
    return 0;
  }
  A_long type = 0;
  err = is->AEGP_GetItemType(item, &type);
  if (err != A_Err_NONE) {
    vexo_logError("Unable to get active item type. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return 0;
  }
  if (type != AEGP_ItemType_COMP) {
    vexo_log("Active item is not a composition.");
    return 0;
  }
  char name[kItemNameSize] = {0};
  err = is->AEGP_GetItemName(item, name, sizeof name);
  if (err != A_Err_NONE) {
    vexo_logError("Unable to retrieve Composition Name.");
    return 0;
  }
  // Only the terminator's byte is held back: a maxlen of 32 takes names of up to 31 characters. A
  // longer name gives 0 and an empty buffer, even though the active composition was found.
  return copyBounded(name, out, maxlen, maxlen - 1, "composition name");
}

int TarkuAEGPUtilities::getActiveComp(AEGP_ItemH* item, AEGP_CompH* comp) {
  if (!item) {
    vexo_logError("activeItem paramater is NULL! file=%s line=%d", TARKU_SRC, __LINE__);
    return 0;
  }
  if (!comp) {
    vexo_logError("activeComp paramater is NULL! file=%s line=%d", TARKU_SRC, __LINE__);
    return 0;
  }
  const AEGP_ItemSuite7* is = suites().ItemSuite7();
  vexo_logDev("Getting active item");
  // The handle is fetched into a local and copied to *item before the type is checked. So when the
  // active item is footage or a folder the result is 0 but *item still names that item, and when
  // nothing is active *item becomes null. If the host call itself fails, *item is not touched.
  AEGP_ItemH active = nullptr;
  A_Err err = is->AEGP_GetActiveItem(&active);
  if (err != A_Err_NONE) {
    vexo_logError("Unable to get active item. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return 0;
  }
  *item = active;
  if (!active) {
    vexo_logWarning("activeItem is NULL!");
    return 0;
  }
  A_long type = 0;
  err = is->AEGP_GetItemType(active, &type);
  if (err != A_Err_NONE) {
    vexo_logError("Unable to get active item type. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return 0;
  }
  if (type != AEGP_ItemType_COMP) {
    vexo_log("Active item is not a composition.");
    return 0;
  }
  // Kept in a local until the host call succeeds, so *comp changes only when the result is 1.
  AEGP_CompH found = nullptr;
  err = suites().CompSuite9()->AEGP_GetCompFromItem(active, &found);
  if (err != A_Err_NONE) {
    vexo_logError("Unable to get active Comp.");
    return 0;
  }
  *comp = found;
  return 1;
}

int TarkuAEGPUtilities::getCompHByCompName(AEGP_CompH* comp, const char* name) {
  if (!comp || !name) {
    vexo_logError("TarkuAEGPUtilities::getCompHByCompName: no composition name or result given");
    return 0;
  }
  const AEGP_ItemSuite7* is = suites().ItemSuite7();
  AEGP_ProjectH proj = nullptr;
  A_Err err = openProject(&proj);
  if (err != A_Err_NONE) {
    vexo_logError("AEGP_GetProjectByIndex() failed.");
    return 0;
  }
  AEGP_ItemH item = nullptr;
  err = nextItem(proj, nullptr, &item);
  // Walks the project from its first item and stops at the first match. When several compositions
  // share the name, the earliest in the walk is the one returned; callers that need a particular
  // one should use its ID.
  while (err == A_Err_NONE && item) {
    A_long type = 0;
    if (is->AEGP_GetItemType(item, &type) != A_Err_NONE) {
      vexo_logError("AEGP_GetItemType() failed.");
      return 0;
    }
    // The type is tested before the name, so a folder or footage item with the same name cannot be
    // taken for the composition.
    if (type == AEGP_ItemType_COMP) {
      char itemName[kItemNameSize] = {0};
      if (is->AEGP_GetItemName(item, itemName, sizeof itemName) != A_Err_NONE) {
        vexo_logError("AEGP_GetItemName() failed.");
        return 0;
      }
      // An exact, case-sensitive comparison: "Main" does not match "main" or "Main ".
      if (strcmp(itemName, name) == 0) {
        if (suites().CompSuite9()->AEGP_GetCompFromItem(item, comp) != A_Err_NONE) {
          vexo_logError("AEGP_GetCompFromItem() failed.");
          return 0;
        }
        return 1;
      }
    }
    err = nextItem(proj, item, &item);
  }
  // Separates a walk cut short by the host from one that reached the end without a match. Both
  // give 0, but only the second one means that the name is absent.
  if (err != A_Err_NONE) {
    vexo_logError("AEGP_GetNextItem() failed.");
    return 0;
  }
  vexo_logError("CompName[%s] was not found in the project. Cannot determine comp handle.", name);
  return 0;
}

// ---------------------------------------------------------------------------
// Frame ranges

int TarkuAEGPUtilities::getCompStartAndEndFrameByComp(AEGP_ItemH item, AEGP_CompH comp, int* start, int* end) {
  // Both handles are needed and must belong to the same composition: comp supplies the work area,
  // while item supplies the frame duration used to turn it into frames. Nothing here checks that
  // they match.
  if (!item) {
    vexo_logError("getCompStartAndEndFrameByComp failed because compItemH was NULL");
    return 0;
  }
  if (!comp) {
    vexo_logError("getCompStartAndEndFrameByComp failed because compH was NULL");
    return 0;
  }
  if (!start || !end) return 0;
  const AEGP_CompSuite9* cs = suites().CompSuite9();
  A_Time startTime = {0, 1};
  A_Time duration = {0, 1};
  // The range covers the work area only. For the whole composition use
  // getFullCompStartAndEndFrameByComp, which differs just in where its start and duration come
  // from.
  A_Err err = cs->AEGP_GetCompWorkAreaStart(comp, &startTime);
  if (err != A_Err_NONE) {
    vexo_logError("Unable to determine work area start.");
    return 0;
  }
  err = cs->AEGP_GetCompWorkAreaDuration(comp, &duration);
  if (err != A_Err_NONE) {
    vexo_logError("Cannot get the composition work area duration.  rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return 0;
  }
  return framesOfSpan(item, startTime, duration, start, end);
}

int TarkuAEGPUtilities::getFullCompStartAndEndFrameByComp(AEGP_ItemH item, AEGP_CompH comp, int* start, int* end) {
  if (!start || !end) return 0;
  A_Time startTime = {0, 1};
  A_Time duration = {0, 1};
  // The display start time shifts the numbering. With a step of 1/24, a display start of 1001/24
  // and a duration of 48/24, the range is 1001 to 1048 and not 0 to 47.
  A_Err err = suites().CompSuite9()->AEGP_GetCompDisplayStartTime(comp, &startTime);
  if (err != A_Err_NONE) {
    vexo_logError("ERROR. Problem getting comp AEGP_GetCompDisplayStartTime. rc=%d file=%s line=%d", err, TARKU_SRC,
                  __LINE__);
    return 0;
  }
  vexo_log("COMP START TIME: %ld, %ld", static_cast<long>(startTime.value), static_cast<long>(startTime.scale));
  // The full length is a property of the item and not of the composition handle, so item is used
  // here as well as for the frame duration in framesOfSpan.
  err = suites().ItemSuite7()->AEGP_GetItemDuration(item, &duration);
  if (err != A_Err_NONE) {
    vexo_logError("ERROR. Problem getting comp AEGP_GetItemDuration. rc=%d file=%s line=%d", err, TARKU_SRC,
                  __LINE__);
    return 0;
  }
  return framesOfSpan(item, startTime, duration, start, end);
}

int TarkuAEGPUtilities::getCompStartAndEndFrameByID(int id, int* start, int* end) {
  AEGP_ItemH item = nullptr;
  AEGP_CompH comp = nullptr;
  // compByID fills both handles from one item, which meets the need for a matching pair. It logs
  // its own failures, so none is logged here.
  if (!compByID(id, &item, &comp)) return 0;
  return getCompStartAndEndFrameByComp(item, comp, start, end);
}

int TarkuAEGPUtilities::getFullCompStartAndEndFrameByID(int id, int* start, int* end) {
  AEGP_ItemH item = nullptr;
  AEGP_CompH comp = nullptr;
  if (!compByID(id, &item, &comp)) return 0;
  return getFullCompStartAndEndFrameByComp(item, comp, start, end);
}

int TarkuAEGPUtilities::getActiveCompStartAndEndFrame(int* start, int* end) {
  AEGP_ItemH item = nullptr;
  AEGP_CompH comp = nullptr;
  // Uses activeCompForFrames and not getActiveComp; the lookup is the same, but here an active
  // item that is not a composition is logged as an error and there as a plain line.
  if (!activeCompForFrames(&item, &comp)) return 0;
  return getCompStartAndEndFrameByComp(item, comp, start, end);
}

int TarkuAEGPUtilities::getActiveFullCompStartAndEndFrame(int* start, int* end) {
  AEGP_ItemH item = nullptr;
  AEGP_CompH comp = nullptr;
  if (!activeCompForFrames(&item, &comp)) return 0;
  return getFullCompStartAndEndFrameByComp(item, comp, start, end);
}

// ---------------------------------------------------------------------------
// Composition lists

TarkuCompSpecTriplets* TarkuAEGPUtilities::getProjectCompSpecTriplets() {
  // The list is allocated here and handed to the caller, who must delete it. It is never null:
  // when the project cannot be read it is empty, and after a failure midway it holds the
  // compositions met so far.
  TarkuCompSpecTriplets* list = new TarkuCompSpecTriplets();
  walkCompositions([list](const char* name, int32_t id) {
    // The mode is worked out from the name alone, so nothing else about the composition, such as
    // its ID, enters into the choice.
    int mode = SpeculativeOperationsHelper::determineSpecModeForComp(name);
    list->push_back(TarkuCompSpecTriplet(name, id, static_cast<__ambrel_comp_mode>(mode)));
  });
  return list;
}

TarkuCompIdNames* TarkuAEGPUtilities::getProjectCompNames() {
  TarkuCompIdNames* list = new TarkuCompIdNames();
  // Each pair is the ID followed by the name. std::string copies the text out of the walk's
  // buffer, which is reused for the next item. The caller deletes this list too.
  walkCompositions([list](const char* name, int32_t id) { list->push_back(std::make_pair(id, std::string(name))); });
  return list;
}

TarkuCompIdNames* TarkuAEGPUtilities::getSelectedCompLayers(AEGP_CompH comp) {
  // Created before any check so that each return hands back a list, empty on an early failure,
  // which the caller owns. Its entries are the IDs and names of the compositions that selected
  // layers use as their source, not those of the layers.
  TarkuCompIdNames* list = new TarkuCompIdNames();
  vexo_log("TarkuAEGPUtilities::getSelectedCompLayers");
  if (!comp) {
    vexo_logError("TarkuAEGPUtilities::getSelectedCompLayers() - No composition specified");
    return list;
  }
  AEGP_ItemH compItem = nullptr;
  if (suites().CompSuite9()->AEGP_GetItemFromComp(comp, &compItem) != A_Err_NONE) {
    vexo_logError("TarkuAEGPUtilities::getSelectedCompLayers(): Error calling AEGP_GetItemFromComp()");
    return list;
  }
  AEGP_CollectionH collection = nullptr;
  // Creates a collection that must be disposed of here. From this point on a failure leaves the
  // loop with break and does not return, so that the dispose at the end is always reached.
  if (suites().CompSuite9()->AEGP_GetNewCollectionFromCompSelection(plugin->getPluginId(), comp, &collection) !=
          A_Err_NONE ||
      !collection) {
    vexo_logError("TarkuAEGPUtilities::getSelectedCompLayers(): Error calling AEGP_GetNewCollectionFromCompSelection()");
    return list;
  }
  const AEGP_CollectionSuite2* cs = suites().CollectionSuite2();
  const AEGP_ItemSuite7* is = suites().ItemSuite7();
  A_u_long count = 0;
  if (cs->AEGP_GetCollectionNumItems(collection, &count) != A_Err_NONE) {
    vexo_logError("TarkuAEGPUtilities::getSelectedCompLayers(): Error calling AEGP_GetCollectionNumItems()");
  } else {
    vexo_log("FOUND COLLECTION of size %d", static_cast<int>(count));
    if (count == 0) vexo_logError("Empty collection");
    for (A_u_long i = 0; i < count; ++i) {
      AEGP_CollectionItem entry = {0, nullptr};
      // This and the later host failures in the loop end it at once; entries added for earlier
      // layers stay in the list, and the layers after it are not looked at.
      if (cs->AEGP_GetCollectionItemByIndex(collection, i, &entry) != A_Err_NONE) {
        vexo_logError("TarkuAEGPUtilities::getSelectedCompLayers(): Error calling AEGP_GetCollectionItemByIndex( 0 )");
        break;
      }
      // entry.layer has a meaning only for a layer entry, so the type is checked before it is
      // read. Any other kind of entry ends the loop and is not merely skipped.
      if (entry.type != AEGP_CollectionItemType_LAYER) {
        vexo_logError(
            "TarkuAEGPUtilities::getSelectedCompLayers(): NOT A LAYER COLLECTION.  Index=%d type=%d  file=%s line=%d",
            static_cast<int>(i), entry.type, TARKU_SRC, __LINE__);
        break;
      }
      AEGP_ItemH source = nullptr;
      if (suites().LayerSuite10()->AEGP_GetLayerSourceItem(entry.layer, &source) != A_Err_NONE) {
        vexo_logError("TarkuAEGPUtilities::getSelectedCompLayers(): Error calling AEGP_GetLayerSourceItem");
        break;
      }
      // Some layers, such as cameras, lights and text, have no source item. That is normal, so the
      // loop goes on to the next layer.
      if (!source) continue;
      A_long type = 0;
      if (is->AEGP_GetItemType(source, &type) != A_Err_NONE) {
        vexo_logError("TarkuAEGPUtilities::getSelectedCompLayers(): Error calling AEGP_GetItemType");
        break;
      }
      // Layers made from footage or solids are passed over without a log line.
      if (type != AEGP_ItemType_COMP) continue;
      A_long id = 0;
      if (is->AEGP_GetItemID(source, &id) != A_Err_NONE) {
        vexo_logError("TarkuAEGPUtilities::getSelectedCompLayers(): Error calling AEGP_GetItemID");
        break;
      }
      char name[kItemNameSize] = {0};
      if (is->AEGP_GetItemName(source, name, sizeof name) != A_Err_NONE) {
        vexo_logError("TarkuAEGPUtilities::getSelectedCompLayers(): Error calling AEGP_GetItemName");
        break;
      }
      // Repeats are not filtered out: two selected layers made from the same composition add two
      // equal pairs.
      list->push_back(std::make_pair(static_cast<int32_t>(id), std::string(name)));
    }
  }
  cs->AEGP_DisposeCollection(collection);
  return list;
}

// ---------------------------------------------------------------------------
// Start frame, saving

int TarkuAEGPUtilities::getProjectStartFrameOffset() {
  // Also the value returned when the project or its time display cannot be read, so a result of 0
  // may be a true offset or a failure; only the log tells them apart.
  int result = 0;
  AEGP_ProjectH proj = nullptr;
  AEGP_TimeDisplay display = {0, 0, 0};
  if (openProject(&proj) != A_Err_NONE) {
    vexo_logError("TarkuAEGPUtilities::getProjectStartFrameOffset: AEGP_GetProjectByIndex failed");
  } else if (suites().ProjSuite5()->AEGP_GetProjectTimeDisplay(proj, &display) != A_Err_NONE) {
    vexo_logError("TarkuAEGPUtilities::getProjectStartFrameOffset: Could not get the project offset");
  } else {
    // The starting frame is returned as the host gives it for each display type. For timecode
    // display a warning goes with it, but the value is not changed.
    result = display.starting_frame;
    if (display.display_type == AEGP_TimeDisplay_TIMECODE)
      vexo_logWarning("getProjectStartFrameOffset may not be getting the correct value for timecode for: [%d]",
                      result);
  }
  // The branches above set or keep result and do not return, so this line is logged for failures
  // as well.
  vexo_logAlways("TarkuAEGPUtilities::getProjectStartFrameOffset returning:[%d]", result);
  return result;
}

int TarkuAEGPUtilities::saveProjectToPath(std::string path) {
  AEGP_ProjectH proj = nullptr;
  A_Err err = openProject(&proj);
  if (err != A_Err_NONE) {
    vexo_logError("TarkuAEGPUtilities::saveProjectToPath()::ERROR. There is no active project. rc=%d ", err);
    return 0;
  }
  // Writes a copy with AEGP_SaveProjectToPath. To save the project itself and clear its dirty
  // flag, use saveProjectToPathAndClearDirtyFlag, which goes through AEGP_SaveProjectAs; the two
  // are not interchangeable.
  err = suites().ProjSuite5()->AEGP_SaveProjectToPath(proj, path.c_str());
  if (err != A_Err_NONE) {
    vexo_logError("Cannot save a temporary copy of the project. proj=%s. rc=%d file=%s line=%d", path.c_str(), err,
                  TARKU_SRC, __LINE__);
    return 0;
  }
  vexo_logDev("Saved project to path: %s", path.c_str());
  return 1;
}

int TarkuAEGPUtilities::saveProjectToPathAndClearDirtyFlag(std::string path) {
  AEGP_ProjectH proj = nullptr;
  A_Err err = openProject(&proj);
  if (err != A_Err_NONE) {
    vexo_logError("TarkuAEGPUtilities::saveProjectToPathAndClearDirtyFlag()::ERROR. There is no active project. rc=%d ",
                  err);
    return 0;
  }
  err = suites().ProjSuite5()->AEGP_SaveProjectAs(proj, path.c_str());
  if (err != A_Err_NONE) {
    vexo_logError("Cannot save the project. proj=%s. rc=%d file=%s line=%d", path.c_str(), err, TARKU_SRC, __LINE__);
    return 0;
  }
  vexo_logDev("Saved project (clearing dirty flag) to path: %s", path.c_str());
  return 1;
}

// ---------------------------------------------------------------------------
// Repair of a loaded project copy

A_Err TarkuAEGPUtilities::repairProjectContents() {
  AEGP_ProjectH proj = nullptr;
  A_Err err = openProject(&proj);
  if (err != A_Err_NONE) {
    vexo_logError("AEGP_GetProjectByIndex() failed. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return err;
  }
  AEGP_ItemH item = nullptr;
  err = nextItem(proj, nullptr, &item);
  if (err != A_Err_NONE) {
    vexo_logError("AEGP_GetNextItem() failed. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return err;
  }
  vexo_logDev("Auditing project contents");
  // Settled once before the walk. In a foreground host, or one without the release 8 capability,
  // the walk only logs the items and changes nothing in the project.
  const bool reload = !plugin->isForeground() && plugin->hasRelease8Capability();
  for (int index = 0; item; ++index) {
    A_long type = 0;
    char typeName[kTypeNameSize] = {0};
    char name[kItemNameSize] = {0};
    err = describeItem(item, &type, typeName, name);
    // An item that cannot be described ends the whole audit with the host's code, and footage
    // further on is not reloaded.
    if (err != A_Err_NONE) return err;
    vexo_logDev("Project Index:[%d] Type:[%s] Item:[%s]", index, typeName, name);
    // The result is not used, so footage that cannot be reloaded does not stop the walk or affect
    // the returned code. reloadFootage replaces the footage inside the item and keeps the item
    // itself, so item can still be used to find the next one.
    if (reload && type == AEGP_ItemType_FOOTAGE) reloadFootage(item, name);
    err = nextItem(proj, item, &item);
    if (err != A_Err_NONE) {
      vexo_logError("AEGP_GetNextItem() failed. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
      return err;
    }
  }
  return A_Err_NONE;
}

// Replaces QuickTime footage with a new footage object made from the same path and layer key,
// keeping the item's interpretation settings. Footage with another extension is left alone and
// reported as A_Err_NONE, so that code does not prove that a reload took place.
A_Err TarkuAEGPUtilities::reloadFootage(AEGP_ItemH item, const char* name) {
  const AEGP_FootageSuite7* fs = suites().FootageSuite7();
  // A null name would be undefined behaviour with %s in the log lines below, so it is replaced by
  // an empty string.
  const char* itemName = name ? name : "";
  AEGP_FootageH footage = nullptr;
  A_Err err = fs->AEGP_GetMainFootageFromItem(item, &footage);
  if (err != A_Err_NONE) {
    vexo_logError("Failed to get Main Footage From Item %s", itemName);
    return err;
  }
  AEGP_FootageInterp interp;
  memset(&interp, 0, sizeof interp);
  // Read now, while the old footage is still in place, because it is put back once the footage has
  // been replaced. The false argument selects the main footage and not the proxy.
  err = fs->AEGP_GetFootageInterpretation(item, false, &interp);
  if (err != A_Err_NONE) {
    vexo_logError("Failed to get Main Footage interpretation From Item %s", itemName);
    return err;
  }
  A_long files = 0;
  err = fs->AEGP_GetFootageNumFiles(footage, &files);
  if (err != A_Err_NONE) {
    vexo_logError("Failed to get Main Footage num files From Item %s", itemName);
    return err;
  }
  if (files < 0) return A_Err_NONE;

  char path[kFootagePathSize] = {0};
  err = fs->AEGP_GetFootagePath(footage, 0, 0, path, sizeof path);
  if (err != A_Err_NONE) return err;
  size_t length = strlen(path);
  // Needs at least four characters, so the pointer below cannot fall before the start of path.
  // Footage without a file path, whose path is empty, also leaves here without an error.
  if (length < 4) return A_Err_NONE;
  // Points at the last three characters: for "a/b.mov" the length is 7 and ext starts at index 4,
  // at "mov".
  const char* ext = path + length - 3;
  // Each letter is compared in both cases, so "mov", "MOV" and "Mov" all pass.
  if ((ext[0] != 'm' && ext[0] != 'M') || (ext[1] != 'o' && ext[1] != 'O') || (ext[2] != 'v' && ext[2] != 'V'))
    return A_Err_NONE;
  vexo_logDev("Quicktime Footage item:[%s]", path);

  AEGP_FootageLayerKey key;
  memset(&key, 0, sizeof key);
  // The key records which layer of the file the footage stands for. It is taken from the old
  // footage and given to AEGP_NewFootage, so the new one refers to the same layer.
  err = fs->AEGP_GetFootageLayerKey(footage, &key);
  if (err != A_Err_NONE) {
    vexo_logError("Failed to determine AEGP_GetFootageLayerKey");
    return err;
  }
  AEGP_FootageH fresh = nullptr;
  err = fs->AEGP_NewFootage(plugin->getPluginId(), path, &key, nullptr, 0, nullptr, &fresh);
  if (err != A_Err_NONE) {
    vexo_logError("Failed to make Main Footage From Item %s", itemName);
    return err;
  }
  // Once this succeeds the host has taken over fresh as part of the item, so it must not be
  // disposed of here.
  err = fs->AEGP_ReplaceItemMainFootage(fresh, item);
  if (err != A_Err_NONE) {
    vexo_logError("Failed to get Main Footage From Item %s", itemName);
    return err;
  }
  // Has to follow the replacement, since it applies to the footage the item holds at that moment.
  // If it fails the new footage is already in place, so an error code from here does not mean that
  // the item is unchanged.
  err = fs->AEGP_SetFootageInterpretation(item, false, &interp);
  if (err != A_Err_NONE) {
    vexo_logError("Failed to set interpretation");
    return err;
  }
  return A_Err_NONE;
}

A_Err TarkuAEGPUtilities::removeItemMatchingFootage(AEGP_FootageH footage) {
  const AEGP_ItemSuite7* is = suites().ItemSuite7();
  AEGP_ProjectH proj = nullptr;
  A_Err err = openProject(&proj);
  if (err != A_Err_NONE) {
    vexo_logError("AEGP_GetProjectByIndex() failed. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return err;
  }
  AEGP_ItemH item = nullptr;
  err = nextItem(proj, nullptr, &item);
  if (err != A_Err_NONE) {
    vexo_logError("AEGP_GetNextItem() failed. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return err;
  }
  // For the log line only; the cast to int may drop the upper half of a 64-bit handle. The match
  // below compares the handles themselves.
  const int handleNumber = static_cast<int>(reinterpret_cast<intptr_t>(footage));
  for (int index = 0; item; ++index) {
    A_long type = 0;
    char typeName[kTypeNameSize] = {0};
    char name[kItemNameSize] = {0};
    err = describeItem(item, &type, typeName, name);
    if (err != A_Err_NONE) return err;
    vexo_log("[%d] Type:[%s] ItemName:[%s]", index, typeName, name);
    if (type == AEGP_ItemType_FOOTAGE) {
      vexo_log("It's footage");
      AEGP_FootageH main = nullptr;
      err = suites().FootageSuite7()->AEGP_GetMainFootageFromItem(item, &main);
      if (err != A_Err_NONE) {
        vexo_logError("AEGP_GetMainFootageFromItem() failed. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
        return err;
      }
      // Compares handle identity, not paths or names, so another item that uses the same file is
      // not a match.
      if (main == footage) {
        vexo_log("Found a footage match. [%d] [%d] Removing it.", handleNumber, handleNumber);
        // Returns straight after the deletion, because item is no longer a valid handle from which
        // to ask for the next one. So at most one item is removed per call, and the result is that
        // of the deletion.
        return is->AEGP_DeleteItem(item);
      }
    }
    err = nextItem(proj, item, &item);
    if (err != A_Err_NONE) {
      vexo_logError("AEGP_GetNextItem(). failed. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
      return err;
    }
  }
  // Reaching the end without a match is not an error, so the caller cannot tell from this code
  // whether an item was removed.
  return A_Err_NONE;
}
