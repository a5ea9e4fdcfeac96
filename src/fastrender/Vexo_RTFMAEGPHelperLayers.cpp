// The layer and footage operations of Commit To Disk (see
// Vexo_RTFMAEGPHelper.h): the selected layer range, the placeholder layer
// over the selection's time span, locking and switching layers, the
// rendered footage, and taking the render-queue item out of the queue.
#include <algorithm>
#include <vector>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "TarkuAEGPUtilities.h"
#include "Vexo_RIFXRQProperties.h"
#include "Vexo_RenderQueueItem.h"
#include "VexoPlugin.h"
#include "Vexo_Logging.h"
#include "Vexo_RTFMAEGPHelper.h"

// A fixed name for the "NOT A LAYER COLLECTION" log lines below, which print it next to __LINE__.
#define RTFM_FILE "src/Vexo_RTFMAEGPHelper"

namespace {

// Fetched from the plugin at each use, so plugin must be set before any method here runs.
AEGP_SuiteHandler* suites() { return plugin->getSuiteHandler(); }

// A time's value in another scale (integer division, as the host's own
// rescaling does).
long long inScale(const A_Time& t, A_u_long scale) {
  // A zero scale would be a division by zero in the next step, so such a value passes through
  // unchanged; equal scales need no arithmetic.
  if (t.scale == scale || t.scale == 0) return t.value;
  // The value is widened to 64 bits before the multiplication, because the product can outgrow 32
  // bits even when the result fits: 90000 at scale 30 taken to scale 30000 passes through
  // 2,700,000,000. The fraction is dropped, so {1, 24} in scale 30 is 30 / 24 = 1.
  return static_cast<long long>(t.value) * scale / t.scale;
}

// Brings 64-bit time arithmetic back to the 32-bit value of an A_Time. A value out of range is
// pinned to the nearest limit instead of wrapping: 3,000,000,000 becomes 2,147,483,647, not a
// negative time.
A_long clampLong(long long v) {
  return static_cast<A_long>(std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, v)));
}

}  // namespace

// Builds the range from the two ends of the selection's collection, so layers lying between them
// belong to it whether selected or not. Returns 0, 1 for an unusable selection, or the host's
// error code; *first and *last are written only on success, so a caller must not read them after a
// failure.
int Vexo_RTFMAEGPHelper::getSelectedLayerIndicies(AEGP_CompH* comp, int* first, int* last) {
  if (!comp || !*comp) {
    vexo_logError("Vexo_RTFMAEGPHelper::getSelectedLayerIndicies() - No composition specified");
    return 1;
  }
  const AEGP_CollectionSuite2* cs = suites()->CollectionSuite2();
  AEGP_CollectionH coll = nullptr;
  // From here on the collection is ours and has to be disposed of, which is why the checks below
  // collect their outcome in rc instead of returning.
  A_Err err = suites()->CompSuite9()->AEGP_GetNewCollectionFromCompSelection(plugin->getPluginId(), *comp, &coll);
  if (err) {
    vexo_logError("Error calling AEGP_GetNewCollectionFromCompSelection()");
    return err;
  }
  int rc = 0;
  A_u_long size = 0;
  AEGP_CollectionItem firstItem = {}, lastItem = {};
  A_long a = -1, b = -1;
  // One chain of steps, each reached only when those before it succeeded. Whatever branch ends it,
  // control arrives at the single AEGP_DisposeCollection() below.
  if ((err = cs->AEGP_GetCollectionNumItems(coll, &size))) {
    vexo_logError("Error calling AEGP_GetCollectionNumItems()");
    rc = err;
  } else if (vexo_log("FOUND COLLECTION of size %d", static_cast<int>(size)), size == 0) {
    // An empty collection has to stop here: size is unsigned, so size - 1 in the later branch
    // would wrap round to a huge index.
    vexo_logError("Empty collection");
    rc = 1;
  } else if ((err = cs->AEGP_GetCollectionItemByIndex(coll, 0, &firstItem))) {
    vexo_logError("Error calling AEGP_GetCollectionItemByIndex( 0 )");
    rc = err;
  } else if (firstItem.type != AEGP_CollectionItemType_LAYER) {
    vexo_logError("NOT A LAYER COLLECTION. type=%d  file=%s line=%d", static_cast<int>(firstItem.type), RTFM_FILE,
                  __LINE__);
    rc = 1;
  } else if ((err = cs->AEGP_GetCollectionItemByIndex(coll, size - 1, &lastItem))) {
    vexo_logError("Error calling AEGP_GetCollectionItemByIndex( %d )", static_cast<int>(size - 1));
    rc = err;
  } else if (lastItem.type != AEGP_CollectionItemType_LAYER) {
    vexo_logError("NOT A LAYER COLLECTION. type=%d  file=%s line=%d", static_cast<int>(lastItem.type), RTFM_FILE,
                  __LINE__);
    rc = 1;
  } else if ((err = suites()->LayerSuite10()->AEGP_GetLayerIndex(firstItem.layer, &a)) ||
             (err = suites()->LayerSuite10()->AEGP_GetLayerIndex(lastItem.layer, &b))) {
    vexo_logError("Error calling AEGP_GetLayerIndex()");
    rc = err;
  } else if (a < 0 && b < 0) {
    vexo_logError("Invalid layer indices");
    rc = 1;
  } else {
    // Callers loop upwards from first to last, so the pair is put in rising order: items at index
    // 6 and 2 come out as 2 to 6.
    if (a > b) std::swap(a, b);
    vexo_log("LAYER RANGE: %d to %d", static_cast<int>(a), static_cast<int>(b));
    *first = a;
    *last = b;
  }
  cs->AEGP_DisposeCollection(coll);
  return rc;
}

// Whether any layer from first to last has a transfer mode for which used
// says yes; false when a layer cannot be read.
static bool anyLayerTransferMode(AEGP_SuiteHandler* suites, AEGP_CompH* comp, int first, int last,
                                 const char* who, bool (*used)(const AEGP_LayerTransferMode&)) {
  // Both a null pointer and a pointer to a null handle count as no composition. The caller's name
  // is passed in as who, so that the log shows which of the two public checks was asked.
  if (!comp || !*comp) {
    vexo_logError("Vexo_RTFMAEGPHelper::%s() - No composition specified", who);
    return false;
  }
  const AEGP_LayerSuite10* ls = suites->LayerSuite10();
  // Both ends are included. A range with first above last runs no pass and gives false.
  for (int k = first; k <= last; ++k) {
    AEGP_LayerH layer = nullptr;
    if (ls->AEGP_GetCompLayerByIndex(*comp, k, &layer)) {
      vexo_logError("AddCTDLayer: Error calling AEGP_GetCompLayerByIndex() with index %ld", static_cast<long>(k));
      return false;
    }
    AEGP_LayerTransferMode mode = {};
    // An unreadable mode only skips its layer, unlike the failed lookup above, which ends the
    // search; a later layer can still give true.
    if (ls->AEGP_GetLayerTransferMode(layer, &mode)) continue;
    if (used(mode)) return true;
  }
  return false;
}

// Yes as soon as one layer in the range blends with anything but the normal mode. The lambda
// captures nothing, which is what lets it be passed as a plain function pointer.
bool Vexo_RTFMAEGPHelper::transferModesDetected(AEGP_CompH* comp, int first, int last) {
  return anyLayerTransferMode(suites(), comp, first, last, "transferModesDetected",
                              [](const AEGP_LayerTransferMode& m) { return m.mode != AEGP_TransferMode_NORMAL; });
}

// Looks at both sides of a matte: a layer counts when it serves as a matte, when it has one, or
// when its track matte setting is not zero. A range holding only one half of such a pair is
// therefore found as well.
bool Vexo_RTFMAEGPHelper::trackMattesDetected(AEGP_CompH* comp, int first, int last) {
  return anyLayerTransferMode(suites(), comp, first, last, "trackMattesDetected", [](const AEGP_LayerTransferMode& m) {
    return m.is_used_as_matte || m.has_matte || m.track_matte != 0;
  });
}

namespace {

// What the placeholder of Commit To Disk covers: the selection's layer index
// range, and its time span in the scale of the first layer's start, with
// the composition's times read for it.
struct CommitSpan {
  // Layer indexes as the host counts them, from 0, with both ends included.
  long startLayer = 0, endLayer = 0;
  // Starts at 1 rather than 0 because it becomes the denominator of the times built from the span.
  A_u_long scale = 1;
  // minStart is the smallest of the layers' own starts, each the later of in point and offset, so
  // it can differ from both other minima. Layers with in 0, offset 10 and in 20, offset 0 start at
  // 10 and 20: minStart is 10 while minInPoint and minOffset are 0.
  long long minStart = 0, maxEnd = 0, minInPoint = 0, minOffset = 0;
  long long fullLength = 0;  // maximum end - minimum start
  // Zero or negative when the layers begin at or after the composition's end; each caller has to
  // deal with that itself.
  long long length = 0;      // the same, cut at the composition's end
  AEGP_ItemH compItem = nullptr;
  // Kept exactly as the host gave it, in its own scale and not the span's, so that the composition
  // can be put back to it without rounding.
  A_Time current = {0, 1};
  A_Time compDuration = {0, 1};
};

// The placeholder spans the selected range in time: from the earliest start
// of its layers to the latest end of any of them (each layer's own start
// plus its own duration), cut at the composition's end. Reads only.
A_Err measureCommitSpan(AEGP_CompH comp, CommitSpan* span) {
  // Works in three stages: the index range from the selection, the time span from the layers in
  // that range, then the composition's times to cut the span. The fields are filled along the way,
  // so after an error the span is only partly set and must not be used.
  const AEGP_LayerSuite10* ls = suites()->LayerSuite10();
  const AEGP_ItemSuite7* is = suites()->ItemSuite7();
  const AEGP_CompSuite9* cs = suites()->CompSuite9();
  const AEGP_CollectionSuite2* colls = suites()->CollectionSuite2();
  A_Err err = cs->AEGP_GetItemFromComp(comp, &span->compItem);
  if (err) {
    vexo_logError("AddCTDLayer: Error calling AEGP_GetItemFromComp()");
    return err;
  }

  // The index range of the selection.
  AEGP_CollectionH coll = nullptr;
  // Unlike the chain in getSelectedLayerIndicies(), the steps here return early, so each return up
  // to the end of the loop has to dispose of the collection first.
  if ((err = cs->AEGP_GetNewCollectionFromCompSelection(plugin->getPluginId(), comp, &coll))) {
    vexo_logError("AddCTDLayer: Error calling AEGP_GetNewCollectionFromCompSelection()");
    return err;
  }
  A_u_long size = 0;
  if ((err = colls->AEGP_GetCollectionNumItems(coll, &size))) {
    vexo_logError("AddCTDLayer: Error calling AEGP_GetCollectionNumItems()");
    colls->AEGP_DisposeCollection(coll);
    return err;
  }
  vexo_log("FOUND COLLECTION of size %d", static_cast<int>(size));
  if (size == 0) {
    vexo_logError("Empty collection");
    colls->AEGP_DisposeCollection(coll);
    return 1;
  }
  long start = 0, end = 0;
  // Visits each item rather than just the two ends, so the lowest and highest index come out right
  // in whatever order the collection lists the layers.
  for (A_u_long i = 0; i < size; ++i) {
    AEGP_CollectionItem ci = {};
    if ((err = colls->AEGP_GetCollectionItemByIndex(coll, i, &ci))) {
      vexo_logError("AddCTDLayer: Error calling AEGP_GetCollectionItemByIndex( 0 )");
      colls->AEGP_DisposeCollection(coll);
      return err;
    }
    if (ci.type != AEGP_CollectionItemType_LAYER) {
      vexo_logError("NOT A LAYER COLLECTION.  Index=%d type=%d  file=%s line=%d", static_cast<int>(i),
                    static_cast<int>(ci.type), RTFM_FILE, __LINE__);
      colls->AEGP_DisposeCollection(coll);
      return 1;
    }
    A_long index = -1;
    if ((err = ls->AEGP_GetLayerIndex(ci.layer, &index))) {
      vexo_logError("AddCTDLayer: Error calling AEGP_GetLayerIndex()");
      colls->AEGP_DisposeCollection(coll);
      return err;
    }
    // The first item sets both limits; without the i == 0 test the initial 0 would always win as
    // the lowest index. Indexes 5, 2, 7 give start 2 and end 7.
    if (i == 0 || index < start) start = index;
    if (i == 0 || index > end) end = index;
  }
  // Only the index range is needed from here on; the layers are fetched again by index below.
  colls->AEGP_DisposeCollection(coll);
  vexo_log("START LAYER %ld END LAYER %ld", start, end);
  span->startLayer = start;
  span->endLayer = end;

  // The time span, in the scale of the first layer's start.
  A_u_long scale = 0;
  long long minStart = 0, maxEnd = 0, minInPoint = 0, minOffset = 0;
  // Runs over the whole index range and not just the selected layers, so an unselected layer
  // between two selected ones can widen the span too.
  for (long k = start; k <= end; ++k) {
    AEGP_LayerH l = nullptr;
    if ((err = ls->AEGP_GetCompLayerByIndex(comp, static_cast<A_long>(k), &l))) {
      vexo_logError("AddCTDLayer: Error calling AEGP_GetCompLayerByIndex() with index %ld", k);
      return err;
    }
    A_Time ip = {0, 1}, off = {0, 1}, d = {0, 1};
    if ((err = ls->AEGP_GetLayerInPoint(l, AEGP_LTimeMode_CompTime, &ip))) {
      vexo_logError("AddCTDLayer: Error calling AEGP_GetLayerInPoint()");
      return err;
    }
    if ((err = ls->AEGP_GetLayerOffset(l, &off))) {
      vexo_logError("AddCTDLayer: Error calling AEGP_GetLayerOffset()");
      return err;
    }
    // A layer whose offset lies before the composition's first moment counts from 0. As a layer's
    // start is the later of in point and offset, this also keeps the span from starting below 0.
    if (off.value < 0) off.value = 0;
    if ((err = ls->AEGP_GetLayerDuration(l, AEGP_LTimeMode_CompTime, &d))) {
      vexo_logError("AddCTDLayer: Error calling AEGP_GetLayerDuration()");
      return err;
    }
    vexo_log("OFFSET: %d/%d INPOINT: %d/%d DURATION: %ld/%ld", static_cast<int>(off.value),
             static_cast<int>(off.scale), static_cast<int>(ip.value), static_cast<int>(ip.scale),
             static_cast<long>(d.value), static_cast<long>(d.scale));
    // The first layer chooses the common scale: that of whichever of its two times is later,
    // because that one becomes its start and then needs no rounding. In 12/24 and offset 30/30 are
    // 0.5 and 1 second, so the scale is 30; the in point becomes 12 * 30 / 24 = 15 and the start
    // stays exactly 30.
    if (k == start) {
      // Values in different scales cannot be compared directly, hence the seconds; a time with
      // scale 0 counts as 0 seconds instead of dividing by zero.
      double ipSeconds = ip.scale ? static_cast<double>(ip.value) / ip.scale : 0.0;
      double offSeconds = off.scale ? static_cast<double>(off.value) / off.scale : 0.0;
      scale = ipSeconds <= offSeconds ? off.scale : ip.scale;
    }
    // A zero scale would make the rescaled values 0 and end up as a denominator in the times
    // handed out.
    if (scale == 0) scale = 1;
    // With the three values in one scale, the layers can be compared and added as plain integers.
    long long ipv = inScale(ip, scale), offv = inScale(off, scale), dv = inScale(d, scale);
    long long layerStart = std::max(ipv, offv);
    long long layerEnd = layerStart + dv;
    // The first layer sets the limits and later ones only widen them. A layer from 10 lasting 50
    // followed by one from 40 lasting 100 gives minStart 10, maxEnd 140 and a length of 130.
    if (k == start) {
      minStart = layerStart;
      minInPoint = ipv;
      minOffset = offv;
      maxEnd = layerEnd;
    } else {
      minStart = std::min(minStart, layerStart);
      minInPoint = std::min(minInPoint, ipv);
      minOffset = std::min(minOffset, offv);
      maxEnd = std::max(maxEnd, layerEnd);
    }
  }
  long long spanLength = maxEnd - minStart;
  vexo_log("TIMES: maxEndTime %d, minStartTime %d, minOffset %d, minInPoint %d, scale %d", static_cast<int>(maxEnd),
           static_cast<int>(minStart), static_cast<int>(minOffset), static_cast<int>(minInPoint),
           static_cast<int>(scale));
  vexo_log("COMMIT IN PROGRESS DURATION: %ld, %ld", static_cast<long>(spanLength), static_cast<long>(scale));
  span->scale = scale;
  span->minStart = minStart;
  span->maxEnd = maxEnd;
  span->minInPoint = minInPoint;
  span->minOffset = minOffset;
  // Stored before the cut below, because the placeholder footage is made in this uncut length
  // while its layer uses the cut one.
  span->fullLength = spanLength;

  // The composition's times, in the span's scale.
  A_Time compStart = {0, 1};
  // A reference, so the host writes the duration straight into the span, where
  // addCommitToDiskLayer() reads it to move the composition's time.
  A_Time& compDuration = span->compDuration;
  if ((err = is->AEGP_GetItemCurrentTime(span->compItem, &span->current))) {
    vexo_logError("AddCTDLayer: Failed AEGP_GetItemCurrentTime().");
    return err;
  }
  vexo_log("CURRENT TIME: %ld, %ld", static_cast<long>(span->current.value), static_cast<long>(span->current.scale));
  if ((err = cs->AEGP_GetCompDisplayStartTime(comp, &compStart))) {
    vexo_logError("AddCTDLayer: Failed AEGP_GetCompDisplayStartTime().");
    return err;
  }
  vexo_log("COMP START TIME: %ld, %ld", static_cast<long>(compStart.value), static_cast<long>(compStart.scale));
  if ((err = is->AEGP_GetItemDuration(span->compItem, &compDuration))) {
    vexo_logError("AddCTDLayer: Failed AEGP_GetItemDuration().");
    return err;
  }
  vexo_log("COMP DURATION: %ld, %ld", static_cast<long>(compDuration.value), static_cast<long>(compDuration.scale));
  // Only the duration takes part in the cut below; the display start is rescaled for the log
  // alone.
  long long startV = inScale(compStart, scale), durationV = inScale(compDuration, scale);
  vexo_log("ADJUSTED COMP DURATION: %ld, %ld", static_cast<long>(durationV), static_cast<long>(scale));
  vexo_log("ADJUSTED COMP START TIME: %ld, %ld", static_cast<long>(startV), static_cast<long>(scale));

  // Cut at the composition's end. The layers' times are composition times,
  // which begin at 0 whatever the composition shows as its first frame: its
  // end is its duration, the display start plays no part.
  if (durationV < maxEnd) {
    // For a span from 10 to 140 in a composition of 100 the length becomes 100 - 10 = 90. With
    // layers that start at 120 it becomes -20, which callers take as no time at all.
    spanLength = durationV - minStart;
    vexo_log("ADJUSTED COMMIT IN PROGRESS DURATION: %ld, %ld", static_cast<long>(spanLength),
             static_cast<long>(scale));
  }
  span->length = spanLength;
  return A_Err_NONE;
}

}  // namespace

// Measures the span as addCommitToDiskLayer() does, but changes nothing in the project. A span
// without time is no error here: its negative length is raised to 0, so the end equals the start.
// The outputs are left alone on failure.
int Vexo_RTFMAEGPHelper::getCommitSpan(AEGP_CompH* comp, A_Time* spanStart, A_Time* spanEnd) {
  if (!comp || !*comp) {
    vexo_logError("Vexo_RTFMAEGPHelper::getCommitSpan() - No composition specified");
    return 1;
  }
  CommitSpan span;
  if (A_Err err = measureCommitSpan(*comp, &span)) return err;
  *spanStart = {clampLong(span.minStart), span.scale};
  *spanEnd = {clampLong(std::max(span.length, 0LL) + span.minStart), span.scale};
  return 0;
}

// Nothing is added for a span without time (layers that lie wholly after
// the composition's end). Once the composition's time has been moved, a
// failure puts it back; a placeholder item or layer already made stays for
// the caller to remove.
int Vexo_RTFMAEGPHelper::addCommitToDiskLayer(AEGP_CompH* comp, AEGP_ItemH* item, AEGP_LayerH* layer,
                                              A_Time* spanStart, A_Time* spanEnd, bool trackMattes) {
  vexo_log("Vexo_RTFMAEGPHelper::addCommitToDiskLayer");
  if (!comp || !*comp) {
    vexo_logError("Vexo_RTFMAEGPHelper::addCommitToDiskLayer() - No composition specified");
    return 1;
  }
  const AEGP_LayerSuite10* ls = suites()->LayerSuite10();
  const AEGP_ItemSuite7* is = suites()->ItemSuite7();
  CommitSpan span;
  // The measuring comes before anything is changed, so a failure here or an empty span leaves the
  // project as it was.
  A_Err err = measureCommitSpan(*comp, &span);
  if (err) return err;
  // Covers negative lengths as well as zero, as both come out of the cut at the composition's end.
  if (span.length <= 0) {
    vexo_logError("AddCTDLayer: the selected layers span no time of the composition; nothing to commit");
    return 1;
  }
  const A_u_long scale = span.scale;

  // The placeholder item.
  AEGP_ProjectH project = nullptr;
  AEGP_ItemH root = nullptr;
  if ((err = suites()->ProjSuite5()->AEGP_GetProjectByIndex(0, &project))) {
    vexo_logError("AddCTDLayer: AEGP_GetProjectByIndex failed");
    return err;
  }
  if ((err = suites()->ProjSuite5()->AEGP_GetProjectRootFolder(project, &root))) {
    vexo_logError("AddCTDLayer: AEGP_GetProjectRootFolder failed");
    return err;
  }
  // The footage gets the uncut length and the layer is trimmed to the cut one further down: with a
  // span of 10 to 140 in a composition of 100, the footage lasts 130 and the layer 90.
  A_Time placeholderDuration = {clampLong(span.fullLength), scale};
  AEGP_FootageH footage = nullptr;
  if ((err = suites()->FootageSuite7()->AEGP_NewPlaceholderFootage(plugin->getPluginId(), "Commit In Progress...", 0,
                                                                   0, &placeholderDuration, &footage))) {
    vexo_logError("AddCTDLayer: AEGP_NewPlaceholderFootage Failed %d", err);
    return err;
  }
  if ((err = suites()->FootageSuite7()->AEGP_AddFootageToProject(footage, root, item))) {
    vexo_logError("AddCTDLayer: Failed AEGP_AddFootageToProject");
    return err;
  }
  // Remembered as soon as the item is in the project and before the next step that can fail, so
  // that removeItemFromProject() can find it even after a partial failure.
  // replacePlaceholderFootage() depends on it too.
  m_placeholderItem = *item;
  is->AEGP_GetItemID(*item, &m_placeholderItemId);

  *spanStart = {clampLong(span.minStart), scale};
  *spanEnd = {clampLong(span.length + span.minStart), scale};
  const long long layerLength = span.length;

  // The composition's time is moved to its very end, written in the scale of its current time: a
  // duration of 240/24 with a current scale of 30 gives 240 * 30 / 24 = 300, so 300/30.
  A_Time moved = {clampLong(inScale(span.compDuration, span.current.scale)), span.current.scale};
  if ((err = is->AEGP_SetItemCurrentTime(span.compItem, &moved))) {
    vexo_logError("AddCTDLayer: Failed AEGP_SetItemCurrentTime().");
    return err;
  }
  vexo_log("NEW TIME: %ld, %ld", static_cast<long>(moved.value), static_cast<long>(moved.scale));
  // From here on a failure puts the composition's time back.
  auto failed = [&](A_Err e) {
    // A failed restore is only logged, and the caller still gets e, the error that made the
    // restore necessary.
    if (is->AEGP_SetItemCurrentTime(span.compItem, &span.current))
      vexo_logError("AddCTDLayer: Failed AEGP_SetItemCurrentTime().");
    return e;
  };

  if ((err = ls->AEGP_AddLayer(*item, *comp, layer))) {
    vexo_logError("AddCTDLayer: Failed AEGP_AddLayer");
    return failed(err);
  }
  // For a selection at 2 to 4 the placeholder goes to index 2, above the selected layers, or with
  // trackMattes to index 5, below them. Without mattes the selected layers therefore move down by
  // one index, which matters to a caller that goes on to use their old indexes.
  if ((err = ls->AEGP_ReorderLayer(*layer, static_cast<A_long>(trackMattes ? span.endLayer + 1 : span.startLayer)))) {
    vexo_logError("AddCTDLayer: Failed AEGP_ReorderLayer");
    return failed(err);
  }
  // The in point is 0 in the layer's own time, the footage's first moment, and the offset carries
  // that moment to the span's start. With start 10 and length 90 the layer covers 10 to 100 of the
  // composition.
  A_Time in = {0, scale}, length = {clampLong(layerLength), scale}, offset = {clampLong(span.minStart), scale};
  if ((err = ls->AEGP_SetLayerInPointAndDuration(*layer, AEGP_LTimeMode_LayerTime, &in, &length))) {
    vexo_logError("AddCTDLayer: Failed AEGP_SetLayerInPointAndDuration");
    return failed(err);
  }
  if ((err = ls->AEGP_SetLayerOffset(*layer, &offset))) {
    vexo_logError("AddCTDLayer: Failed AEGP_SetLayerOffset");
    return failed(err);
  }
  // The same restore on the way out of a success. Its error is returned directly, since going
  // through failed() would only repeat the call that has just failed.
  if ((err = is->AEGP_SetItemCurrentTime(span.compItem, &span.current))) {
    vexo_logError("AddCTDLayer: Failed AEGP_SetItemCurrentTime().");
    return err;
  }
  return 0;
}

// Does not check comp but dereferences it at once, so a caller has to test it first, as
// lockLayers() does. It stops at the first failure, and layers already passed keep the new value
// of the flag.
int Vexo_RTFMAEGPHelper::walkLayerFlag(AEGP_CompH* comp, int first, int last, A_long flag, bool value) {
  const AEGP_LayerSuite10* ls = suites()->LayerSuite10();
  for (int k = first; k <= last; ++k) {
    AEGP_LayerH layer = nullptr;
    if (ls->AEGP_GetCompLayerByIndex(*comp, k, &layer)) {
      vexo_logError("Error calling AEGP_GetCompLayerByIndex( %d )", k);
      return 1;
    }
    if (ls->AEGP_SetLayerFlag(layer, flag, value ? 1 : 0)) {
      vexo_logError("Error calling AEGP_SetLayerFlag( %d )", k);
      return 1;
    }
  }
  return 0;
}

// Locks or unlocks both ends of the range and all between. A nonzero result can mean that only the
// upper part of the range was changed.
int Vexo_RTFMAEGPHelper::lockLayers(AEGP_CompH* comp, int first, int last, bool lock) {
  if (!comp || !*comp) {
    vexo_logError("Vexo_RTFMAEGPHelper::lockLayers() - No composition specified");
    return 1;
  }
  return walkLayerFlag(comp, first, last, AEGP_LayerFlag_LOCKED, lock);
}

int Vexo_RTFMAEGPHelper::turnLayersOnOff(AEGP_CompH* comp, int first, int last, bool on) {
  if (!comp || !*comp) {
    vexo_logError("Vexo_RTFMAEGPHelper::turnLayersOnOff() - No composition specified");
    return 1;
  }
  // Has its own loop instead of walkLayerFlag() because two flags change together on each layer.
  const AEGP_LayerSuite10* ls = suites()->LayerSuite10();
  for (int k = first; k <= last; ++k) {
    AEGP_LayerH layer = nullptr;
    if (ls->AEGP_GetCompLayerByIndex(*comp, k, &layer)) {
      vexo_logError("Error calling AEGP_GetCompLayerByIndex( %d )", k);
      return 1;
    }
    // Off makes a layer shy and stops its video; on clears shy and starts the video. Both are
    // written outright and no earlier setting is kept, so a layer that was hidden before an off
    // and on cycle shows afterwards. If the shy flag fails, the video flag is not touched.
    if (ls->AEGP_SetLayerFlag(layer, AEGP_LayerFlag_SHY, on ? 0 : 1) ||
        ls->AEGP_SetLayerFlag(layer, AEGP_LayerFlag_VIDEO_ACTIVE, on ? 1 : 0)) {
      vexo_logError("Error calling AEGP_SetLayerFlag( %d )", k);
      return 1;
    }
  }
  return 0;
}

int Vexo_RTFMAEGPHelper::replacePlaceholderFootage(const char* path, bool sequence, int startFrame, int endFrame,
                                                   double frameRate) {
  vexo_log("Vexo_RTFMAEGPHelper::replacePlaceholderFootage( %s ) %s", path ? path : "NULL", sequence ? "SEQ" : "MOV");
  if (!path) {
    vexo_logError("Vexo_RTFMAEGPHelper::replacePlaceholderFootage no footage path specified");
    return 1;
  }
  const AEGP_FootageSuite7* fs = suites()->FootageSuite7();
  AEGP_FootageH footage = nullptr;
  A_Err err = 0;
  if (!sequence) {
    vexo_log("PROCESSING MOVIE");
    // A movie is a single file, so the sequence options stay null; that argument is what sets this
    // call apart from the one for sequences.
    if ((err = fs->AEGP_NewFootage(plugin->getPluginId(), path, nullptr, nullptr, 0, nullptr, &footage))) {
      vexo_logError("AEGP_NewFootage Failed on movie err=%d", err);
      return err;
    }
  } else {
    vexo_log("PROCESSING SEQUENCE %s", path);
    AEGP_FileSequenceImportOptions options = {};
    options.all_in_folder = 1;
    options.force_alphabetical = 0;
    // The file numbers of the first and last frame bound the import, so files of the same sequence
    // outside them stay out.
    options.start_frame = startFrame;
    options.end_frame = endFrame;
    if ((err = fs->AEGP_NewFootage(plugin->getPluginId(), path, nullptr, &options, 0, nullptr, &footage))) {
      vexo_logError("AEGP_NewFootage Failed on sequence err=%d", err);
      return err;
    }
  }
  // The item is recorded by addCommitToDiskLayer(), which therefore has to have run on this same
  // object before.
  if (!m_placeholderItem) {
    vexo_logError("Vexo_RTFMAEGPHelper::replacePlaceholderFootage no placeholder footage item found");
    return 1;
  }
  vexo_log("REPLACING MAIN FOOTAGE");
  // Only the footage behind the item is exchanged. The item stays the same, so the placeholder
  // layer that shows it keeps its place and its times and now displays the render.
  if ((err = fs->AEGP_ReplaceItemMainFootage(footage, m_placeholderItem))) {
    vexo_log("Error replacing footage with AEGP_ReplaceItemMainFootage()!");
    return err;
  }
  // The interpretation is read, altered and written back, so the settings not touched below
  // survive. The 0 in both calls selects the main footage and not a proxy.
  AEGP_FootageInterp interp = {};
  if ((err = fs->AEGP_GetFootageInterpretation(m_placeholderItem, 0, &interp))) {
    vexo_log("Failed to get the footage interpretation");
    return err;
  }
  interp.al.flags = 0;
  // Native and conformed rate get the same value, so the footage plays at exactly the rendered
  // rate, whatever rate was assumed at import.
  interp.native_fps = frameRate;
  interp.conform_fps = frameRate;
  if ((err = fs->AEGP_SetFootageInterpretation(m_placeholderItem, 0, &interp))) {
    vexo_log("Failed to set footage interpretation for the field render");
    return err;
  }
  vexo_log("Vexo_RTFMAEGPHelper::replacePlaceholderFootage() - Completed");
  return 0;
}

// No layer counts as success, so cleanup can call this even when the placeholder layer was never
// made.
int Vexo_RTFMAEGPHelper::removeLayer(AEGP_LayerH* layer) {
  if (!layer || !*layer) return 0;
  return suites()->LayerSuite10()->AEGP_DeleteLayer(*layer);
}

// The argument is ignored: what gets deleted is the item recorded by addCommitToDiskLayer(). With
// none recorded there is nothing to do and the result is 0.
int Vexo_RTFMAEGPHelper::removeItemFromProject(AEGP_ItemH*) {
  if (!m_placeholderItem) return 0;
  return suites()->ItemSuite7()->AEGP_DeleteItem(m_placeholderItem);
}

// Where the host cannot delete the item (no version 4 of its Render Queue
// Item suite) or refuses to, the item is set unqueued instead: left queued,
// the user's next render of the queue would render the whole composition
// into the committed output again.
void Vexo_RTFMAEGPHelper::removeRenderQueueItem(long item) {
  // Version 3 of the suite finds the item and can set its state; only the deletion needs version
  // 4, which is asked for separately below.
  const AEGP_RQItemSuite3* rq3 = suites()->RQItemSuite3();
  AEGP_RQItemRefH rq = nullptr;
  // An item that is already gone needs no removal, so this is a plain log line and not an error.
  if (rq3->AEGP_GetRQItemByIndex(static_cast<A_long>(item), &rq) || !rq) {
    vexo_log("removeRenderQueueItem: no render-queue item %ld", item);
    return;
  }
  A_Err err = A_Err_NONE;
  if (const AEGP_RQItemSuite4* rq4 = suites()->RQItemSuite4()) {
    // Only a successful deletion leaves here. A refusal falls through to the unqueueing at the
    // end, as does a host without version 4.
    if ((err = rq4->AEGP_DeleteRQItem(rq)) == A_Err_NONE) return;
    vexo_logWarning("removeRenderQueueItem: the host did not delete render-queue item %ld (err=%d)", item,
                    static_cast<int>(err));
  } else {
    vexo_log("removeRenderQueueItem: the host cannot delete render-queue items; item %ld is set unqueued", item);
  }
  if ((err = rq3->AEGP_SetRenderState(rq, AEGP_RenderItemStatus_UNQUEUED)))
    vexo_logError("removeRenderQueueItem: Failed AEGP_SetRenderState( %ld, UNQUEUED ) err=%d", item,
                  static_cast<int>(err));
}

// A negative index and a failed lookup both give a null handle, so callers have one case to test.
AEGP_RQItemRefH Vexo_RTFMAEGPHelper::renderQueueItemAt(long index) {
  AEGP_RQItemRefH rq = nullptr;
  if (index < 0 || suites()->RQItemSuite3()->AEGP_GetRQItemByIndex(static_cast<A_long>(index), &rq)) return nullptr;
  return rq;
}

// Handles are compared, never used: a handle of an item that is gone is
// not handed to the host.
long Vexo_RTFMAEGPHelper::indexOfRenderQueueItem(AEGP_RQItemRefH item) {
  // Has to come before the loop: renderQueueItemAt() gives null for an item it cannot read, and a
  // null argument would match that as if it had been found.
  if (!item) return -1;
  A_long count = 0;
  if (suites()->RQItemSuite3()->AEGP_GetNumRQItems(&count)) return -1;
  for (A_long i = 0; i < count; ++i)
    if (renderQueueItemAt(i) == item) return i;
  // Reached when no handle in the queue matches, for example because the item has been deleted.
  // Since 0 is a valid index, -1 is the answer that callers must check for.
  return -1;
}

// ---------------------------------------------------------------------------
// Post-render actions

int Vexo_RTFMAEGPHelper::importOutput(const char* path, bool movie, int firstFile, int lastFile,
                                      AEGP_FootageH* footage) {
  // Only creates the footage; it belongs to no item yet. The caller then makes it a proxy or adds
  // it to the project.
  const AEGP_FootageSuite7* fs = suites()->FootageSuite7();
  A_Err err = 0;
  // A single file is imported by its path as it stands. That covers movies and also any output
  // whose name is not that of a sequence.
  if (movie || !PlatformUtilities::isSequenceFileName(path)) {
    if ((err = fs->AEGP_NewFootage(plugin->getPluginId(), path, nullptr, nullptr, 0, nullptr, footage)))
      vexo_logError("AEGP_NewFootage Failed on movie err=%d", err);
    return err;
  }
  // A sequence is imported through the name of its first file.
  char pattern[1024] = {0};
  char first[1024] = {0};
  // Goes in two steps: the output path is turned into a format pattern, and the pattern with
  // firstFile filled in names a file. firstFile must therefore be a number the render really
  // wrote, not a frame counted from 0.
  if (!generateSeqFileFormatString(path, pattern) || !formatSeqFileName(pattern, firstFile, first, sizeof first)) {
    vexo_logError("Unable to name the first file of the sequence %s", path);
    return 1;
  }
  // The same numbers that named the first file limit the range, so older files with higher or
  // lower numbers in the folder are not taken in.
  AEGP_FileSequenceImportOptions options = {};
  options.all_in_folder = 1;
  options.force_alphabetical = 0;
  options.start_frame = firstFile;
  options.end_frame = lastFile;
  if ((err = fs->AEGP_NewFootage(plugin->getPluginId(), first, nullptr, &options, 0, nullptr, footage)))
    vexo_logError("AEGP_NewFootage Failed on sequence err=%d", err);
  return err;
}

// The new layer takes the old one's place and everything the user set on
// it: switches, quality, times, stretch, transfer mode and track matte, and
// its effects with their values. The old layer goes only once all of that
// is in place; before, a failure takes the new layer out again and leaves
// the old one as it was.
int Vexo_RTFMAEGPHelper::_replaceFootage(AEGP_CompH comp, A_long index, AEGP_ItemH newItem) {
  // Works in three phases: everything is read from the old layer, then the new layer is built from
  // it, then the old one is deleted. A failed read returns before anything has been added, so it
  // needs no undoing.
  const AEGP_LayerSuite10* ls = suites()->LayerSuite10();
  const AEGP_EffectSuite2* es = suites()->EffectSuite2();
  AEGP_LayerH old = nullptr;
  A_Err err = ls->AEGP_GetCompLayerByIndex(comp, index, &old);
  if (err) {
    vexo_logError("Error calling AEGP_GetCompLayerByIndex( %d )", int(index));
    return err;
  }
  A_long flags = 0, quality = 0;
  // In point and duration are read in layer time and later written back in layer time, with
  // stretch and offset carried separately. Mixing the two time modes would shift or resize a
  // stretched layer.
  A_Time in = {0, 1}, duration = {0, 1}, offset = {0, 1};
  A_Ratio stretch = {1, 1};
  AEGP_LayerTransferMode mode = {};
  if ((err = ls->AEGP_GetLayerFlags(old, &flags)) || (err = ls->AEGP_GetLayerQuality(old, &quality)) ||
      (err = ls->AEGP_GetLayerStretch(old, &stretch)) ||
      (err = ls->AEGP_GetLayerInPoint(old, AEGP_LTimeMode_LayerTime, &in)) ||
      (err = ls->AEGP_GetLayerDuration(old, AEGP_LTimeMode_LayerTime, &duration)) ||
      (err = ls->AEGP_GetLayerOffset(old, &offset)) || (err = ls->AEGP_GetLayerTransferMode(old, &mode))) {
    vexo_logError("Unable to read layer %d to replace its footage. err=%d", int(index), err);
    return err;
  }
  // The effects, by their installed keys, in order, with their values.
  struct LayerEffect {
    AEGP_InstalledEffectKey key;
    // One number for each parameter, stored at the parameter's own index, which is how the values
    // find their way back.
    std::vector<A_FpLong> values;
  };
  std::vector<LayerEffect> effects;
  A_long numEffects = 0;
  if ((err = es->AEGP_GetLayerNumEffects(old, &numEffects))) {
    vexo_logError("Unable to read the effects of layer %d. err=%d", int(index), err);
    return err;
  }
  for (A_long e = 0; e < numEffects; ++e) {
    AEGP_EffectRefH ref = nullptr;
    // A call that reports success but yields no effect is a failure as well; the return below then
    // gives 1, as err is still 0 and would read as success.
    if ((err = es->AEGP_GetLayerEffectByIndex(plugin->getPluginId(), old, e, &ref)) || !ref) {
      vexo_logError("Unable to read effect %d of layer %d. err=%d", int(e), int(index), err);
      return err ? err : 1;
    }
    LayerEffect effect = {0, {}};
    A_long numValues = 0;
    if (es->AEGP_GetInstalledKeyFromLayerEffect(ref, &effect.key)) {
      // An effect this host does not have cannot be applied again.
      vexo_logWarning("Effect %d of layer %d is not installed; the new layer goes without it", int(e), int(index));
      es->AEGP_DisposeEffect(ref);
      continue;
    }
    // If the count cannot be read, err keeps the loop from starting. A value is stored only when
    // its read succeeded, so position v is always parameter v: three parameters fill positions 0
    // to 2.
    err = es->AEGP_GetEffectNumParams(ref, &numValues);
    for (A_long v = 0; !err && v < numValues; ++v) {
      A_FpLong value = 0;
      if (!(err = es->AEGP_GetEffectParamValue(ref, v, &value))) effect.values.push_back(value);
    }
    // Released before err is looked at, so that the reference is given back on success and failure
    // alike.
    es->AEGP_DisposeEffect(ref);
    if (err) {
      vexo_logError("Unable to read the values of effect %d of layer %d. err=%d", int(e), int(index), err);
      return err;
    }
    effects.push_back(effect);
  }
  AEGP_LayerH layer = nullptr;
  // Adding a layer shifts the indexes of others, so from here on the old layer is reached through
  // its handle old and not through index.
  if ((err = ls->AEGP_AddLayer(newItem, comp, &layer))) {
    vexo_logError("Unable to add a layer of the rendered footage. err=%d", err);
    return err;
  }
  // The new layer takes the old one's place; the old one moves below it.
  if ((err = ls->AEGP_ReorderLayer(layer, index)) || (err = ls->AEGP_SetLayerStretch(layer, &stretch)) ||
      (err = ls->AEGP_SetLayerInPointAndDuration(layer, AEGP_LTimeMode_LayerTime, &in, &duration)) ||
      (err = ls->AEGP_SetLayerOffset(layer, &offset)) || (err = ls->AEGP_SetLayerQuality(layer, quality)) ||
      (err = ls->AEGP_SetLayerTransferMode(layer, &mode))) {
    // Deleting the new layer undoes the addition and any steps done since; the old layer has not
    // been touched at this point.
    vexo_logError("Unable to place the layer of the rendered footage. err=%d", err);
    ls->AEGP_DeleteLayer(layer);
    return err;
  }
  // Applied in the order they were read, which rebuilds the old layer's effect stack, since the
  // order of effects changes the picture.
  for (const LayerEffect& effect : effects) {
    AEGP_EffectRefH ref = nullptr;
    if ((err = es->AEGP_ApplyEffect(plugin->getPluginId(), layer, effect.key, &ref)) || !ref) {
      vexo_logError("Unable to apply an effect to the layer of the rendered footage. err=%d", err);
      ls->AEGP_DeleteLayer(layer);
      return err ? err : 1;
    }
    // Stops at the first value that is refused; the test after the dispose then drops the whole
    // layer rather than keep one with half its settings.
    for (size_t v = 0; !err && v < effect.values.size(); ++v)
      err = es->AEGP_SetEffectParamValue(ref, A_long(v), effect.values[v]);
    es->AEGP_DisposeEffect(ref);
    if (err) {
      vexo_logError("Unable to set the values of an effect of the layer of the rendered footage. err=%d", err);
      ls->AEGP_DeleteLayer(layer);
      return err;
    }
  }
  // The switches last: a locked layer takes no further changes.
  static const A_long kFlags[] = {AEGP_LayerFlag_VIDEO_ACTIVE, AEGP_LayerFlag_AUDIO_ACTIVE,
                                  AEGP_LayerFlag_EFFECTS_ACTIVE, AEGP_LayerFlag_SHY,
                                  AEGP_LayerFlag_SOLO,           AEGP_LayerFlag_GUIDE_LAYER,
                                  AEGP_LayerFlag_LOCKED};
  // Each listed switch is written as on or off, not just those that were on, so one that a new
  // layer has on by default is cleared when the old layer had it off. New entries belong before
  // the lock at the end of the list.
  for (A_long flag : kFlags) {
    if ((err = ls->AEGP_SetLayerFlag(layer, flag, (flags & flag) ? 1 : 0))) {
      vexo_logError("Error calling AEGP_SetLayerFlag( %d )", int(index));
      ls->AEGP_DeleteLayer(layer);
      return err;
    }
  }
  // If only this last step fails, the finished new layer stays and the old one remains beside it,
  // with the error returned.
  if ((err = ls->AEGP_DeleteLayer(old))) vexo_logError("Unable to remove the replaced layer %d. err=%d", int(index), err);
  return err;
}

int Vexo_RTFMAEGPHelper::invokePostRenderActions(long item, int firstFrame, int lastFrame, bool* changed,
                                                 Vexo_RIFXRQProperties* reader, int displayStartFrames) {
  // changed is optional. It turns true at the first alteration and stays so when a later step
  // fails, so a caller has to look at it after an error too.
  if (changed) *changed = false;
  AEGP_RQItemRefH rq = nullptr;
  A_Err err = suites()->RQItemSuite3()->AEGP_GetRQItemByIndex(static_cast<A_long>(item), &rq);
  if (err) {
    vexo_logError("Unable to get rqitem[%ld]", item);
    return err;
  }
  AEGP_CompH comp = nullptr;
  AEGP_ItemH compItem = nullptr;
  A_long modules = 0;
  if ((err = suites()->RQItemSuite3()->AEGP_GetCompFromRQItem(rq, &comp)) ||
      (err = suites()->CompSuite9()->AEGP_GetItemFromComp(comp, &compItem)) ||
      (err = suites()->RQItemSuite3()->AEGP_GetNumOutputModulesForRQItem(rq, &modules))) {
    vexo_logError("Unable to read render-queue item %ld for its post-render actions. err=%d", item, err);
    return err;
  }
  Vexo_RenderQueueItem* record = nullptr;
  if (reader) {
    // The record adds what the host's own item does not tell here, the replace IDs and the kind of
    // output. It stays null without a reader or when the reader has no entry at this index; the
    // code below then falls back to the rendered composition.
    std::vector<Vexo_RenderQueueItem*> records = reader->getRenderQueueItems();
    // The sign is tested before the cast, because a negative item turned into size_t would become
    // a huge index.
    if (item >= 0 && size_t(item) < records.size()) record = records[size_t(item)];
  }
  // Worked out once, as the output modules of an item render the same frames and so share the file
  // numbers.
  const Vexo_RTFMFileNumbers numbers =
      vexoRTFMSequenceFileNumbers(record, firstFrame, lastFrame, TarkuAEGPUtilities::getProjectStartFrameOffset(),
                                  displayStartFrames);
  AEGP_ProjectH project = nullptr;
  AEGP_ItemH root = nullptr;
  if ((err = getActiveProject(&project)) || (err = suites()->ProjSuite5()->AEGP_GetProjectRootFolder(project, &root)))
    return err;
  // Modules are handled one after the other, and an error ends the whole run: what earlier modules
  // imported or replaced stays in the project.
  for (A_long j = 0; j < modules; ++j) {
    AEGP_OutputModuleRefH om = nullptr;
    A_long action = -1;
    char path[1024] = {0};
    if ((err = suites()->OutputModuleSuite1()->AEGP_GetOutputModuleByIndex(rq, j, &om)) ||
        (err = suites()->OutputModuleSuite1()->AEGP_GetPostRenderAction(rq, om, &action)) ||
        (err = suites()->OutputModuleSuite1()->AEGP_GetOutputFilePath(rq, om, path, sizeof path))) {
      vexo_logError("Unable to read output module %d of item %ld. err=%d", int(j), item, err);
      return err;
    }
    // As used below, 0 imports the output, 1 imports it and replaces the target's layers, and 2
    // sets it as the target's proxy. Other values, including the initial -1, mean there is nothing
    // to do for this module.
    if (action < 0 || action > 2) continue;
    vexo_log("Post render action %d for OM[%d]: %s", int(action), int(j), path);
    // The module's replaced item: the one its record names, else the
    // rendered composition.
    AEGP_ItemH target = compItem;
    // A list shorter than the number of modules, or an ID that is not positive, names no item. If
    // the ID leads to no item either, the target stays the rendered composition.
    if (record && size_t(j) < record->getReplaceIDs().size() && record->getReplaceIDs()[size_t(j)] > 0) {
      AEGP_ItemH named = nullptr;
      if (determineCompByID(record->getReplaceIDs()[size_t(j)], &named) == 0 && named) target = named;
    }
    AEGP_FootageH footage = nullptr;
    if ((err = importOutput(path, vexoRTFMWritesMovie(record, size_t(j)), numbers.first, numbers.last, &footage)))
      return err;
    // A proxy is attached straight to the target, so no project item is made for it; the two other
    // actions need one, made below.
    if (action == 2) {
      if ((err = suites()->FootageSuite7()->AEGP_SetItemProxyFootage(footage, target))) {
        vexo_logError("Unable to set the rendered footage as proxy. err=%d", err);
        return err;
      }
      if (changed) *changed = true;
      continue;
    }
    AEGP_ItemH imported = nullptr;
    if ((err = suites()->FootageSuite7()->AEGP_AddFootageToProject(footage, root, &imported))) {
      vexo_logError("Failed AEGP_AddFootageToProject");
      return err;
    }
    if (changed) *changed = true;
    if (action != 1) continue;
    // Every layer of every composition that shows the replaced item.
    AEGP_ItemH cur = nullptr;
    // Starts from a null item to get the project's first one and goes on from each item found. An
    // error or a null next item ends the walk.
    for (;;) {
      AEGP_ItemH next = nullptr;
      if (suites()->ItemSuite7()->AEGP_GetNextItem(project, cur, &next) || !next) break;
      cur = next;
      A_long type = 0;
      AEGP_CompH c = nullptr;
      // Only compositions have layers to search. An item that cannot be read is passed over, so it
      // does not stop the replacements elsewhere.
      if (suites()->ItemSuite7()->AEGP_GetItemType(cur, &type) || type != AEGP_ItemType_COMP ||
          suites()->CompSuite9()->AEGP_GetCompFromItem(cur, &c))
        continue;
      A_long layers = 0;
      if (suites()->LayerSuite10()->AEGP_GetCompNumLayers(c, &layers)) continue;
      for (A_long k = 0; k < layers; ++k) {
        AEGP_LayerH layer = nullptr;
        AEGP_ItemH source = nullptr;
        // Layers are matched by the item they show, not by name, so a layer that cannot be read or
        // shows something else is left alone.
        if (suites()->LayerSuite10()->AEGP_GetCompLayerByIndex(c, k, &layer) ||
            suites()->LayerSuite10()->AEGP_GetLayerSourceItem(layer, &source) || source != target)
          continue;
        // The loop can go on with the same k and layers: the new layer ends up at index k and the
        // old one is deleted, so a composition of 5 layers has 6 for a moment and then 5 again.
        // The new layer shows imported and not target, so it is not matched a second time.
        if ((err = _replaceFootage(c, k, imported))) return err;
      }
    }
  }
  return 0;
}
