// The suites of rendering, the frame cache, pixel worlds and file-format
// modules: "AEGP Render Suite" 2, "AEGP RAM Preview Suite" 1, "AEGP World
// Suite" 2 (3), "AEGP IO In Suite" 1, "AEGP IO Out Suite" 1, "PF World
// Suite" 1 (2) and "PF World Transform Suite" 1. Every handle and every
// pixel address handed in is checked against the host's live objects.
#include <string.h>
#include <sys/stat.h>

#include "Host.h"
#include "HostLog.h"
#include "SuiteHelpers.h"
#include "SuiteTables.h"

namespace comphost {

namespace {

// A host must be current before these suite functions run, since the pointer is dereferenced as it
// comes.
Host& host() { return *Host::current(); }

// The frame of render options must be the platform world's geometry.
// A plug-in's check-in is announced on standard output as
// "checkin COMP frame N" (N the composition frame of the render options).
void announceCheckin(const RenderOptions& r) {
  // The frame stays 0 when the item has no comp, when the time scale is zero or when the comp's
  // frame duration is not positive. This also keeps a zero divisor out of the division below.
  long frame = 0;
  if (r.item && r.item->comp && r.time.scale && r.item->comp->frameDuration.value > 0) {
    const A_Time& d = r.item->comp->frameDuration;
    // Time divided by frame duration, cross-multiplied so that neither fraction is rounded first.
    // With a frame duration of 1001/30000 and a time of 2002/30000 this is 2002 * 30000 / (30000 *
    // 1001) = 2.
    long double f = (long double)r.time.value * d.scale / ((long double)r.time.scale * d.value);
    // The cast to long cuts towards zero, so the offsets turn it into a floor that forgives
    // rounding noise. A value of 47.9999999999 still gives 48, while -0.5 becomes -1.499999 and
    // gives -1, the frame that holds that time.
    frame = long(f < 0 ? f - 0.999999L : f + 1e-9L);
  }
  host().printLine("checkin " + (r.item ? r.item->name : std::string()) + " frame " + std::to_string(frame));
}

// Hands the platform world's buffer over to *out, but only after its size and type match the
// render options. On a refusal takePlatformWorld is not reached and *out is left alone, so the
// caller must not use *out unless the result is A_Err_NONE.
A_Err takeFrame(const RenderOptions& r, AEGP_PlatformWorldH pw, BufferPtr* out) {
  PixelBuffer* b = host().worlds().platformWorld(pw);
  if (!b) return A_Err_BAD_HANDLE;
  A_long w = 0, h = 0;
  // frameSize has to succeed before w and h mean anything, so it stands first in the chain. The
  // downsample factor goes into it, which means the world must have the reduced size and not the
  // item's full size.
  if (!Renderer::frameSize(r.item, r.downsample, &w, &h) || b->width != w || b->height != h ||
      b->type != r.worldType) {
    hostLog("frame check-in refused: the world is %dx%d of type %d, the render options want %dx%d of type %d",
            b->width, b->height, b->type, w, h, r.worldType);
    return A_Err_PARAMETER;
  }
  *out = host().worlds().takePlatformWorld(pw);
  return A_Err_NONE;
}

// Footage files rewritten on disk since they were last looked at change
// their items: each file's size and modification time, read from the file
// system whenever a plug-in asks about time stamps.
constexpr A_long kMaxFilesStatted = 4096;

// Builds a text that differs when a file's size or modification time differs, so two looks at the
// same footage can be compared as strings. Null footage gives an empty text. A file of 1024 bytes
// modified at second 50 and nanosecond 7 adds "1024,50.7;".
std::string footageSignature(const Footage* f) {
  std::string sig;
  if (!f) return sig;
  // The cap bounds the number of stat calls for a long image sequence. Files past the first 4096
  // do not enter the signature.
  const A_long n = f->numFiles() < kMaxFilesStatted ? f->numFiles() : kMaxFilesStatted;
  for (A_long i = 0; i < n; ++i) {
    std::string path;
    struct stat st;
    if (!f->filePath(i, &path) || path.empty() || stat(path.c_str(), &st) != 0) {
      // A file that has no path or cannot be read still leaves a mark, so its disappearance or
      // return changes the signature and the entries of later files keep their places.
      sig += "-;";
      continue;
    }
    // The nanoseconds tell apart two writes of equal size within the same second, as far as the
    // file system records them.
    sig += std::to_string((long long)st.st_size) + "," + std::to_string((long long)st.st_mtim.tv_sec) + "." +
           std::to_string((long long)st.st_mtim.tv_nsec) + ";";
  }
  return sig;
}

// Walks the items of the current project and reports a fresh signature for each footage item. It
// touches the disk for up to 4096 files per footage and again for its proxy, so its cost grows
// with the project.
void refreshFootageDates() {
  for (Item* item : host().projects().current().walk()) {
    if (item->type != AEGP_ItemType_FOOTAGE) continue;
    // The bar keeps main footage and proxy apart. Without it, a file that is only in the main
    // footage and the same file only in the proxy would give the same text.
    host().stamps().footageSeen(item, footageSignature(item->footage) + "|" + footageSignature(item->proxy));
  }
}

// ---- "AEGP Render Suite" 2 ---------------------------------------------------------

A_Err RenderAndCheckoutFrame(AEGP_RenderOptionsH ropsH, AEGP_RenderCancelFunc cancel, void* refcon,
                             AEGP_FrameReceiptH* receiptP) {
  MAIN_THREAD_ONLY("AEGP_RenderAndCheckoutFrame");
  CHECK_OUT(receiptP);
  *receiptP = nullptr;
  // The receipt is already null at this point, so a caller that gets a bad-handle error or a
  // failed render does not read a stale receipt.
  RenderOptions* r = ropsOf(ropsH);
  if (!r || !r->item) return A_Err_BAD_HANDLE;
  std::string error;
  A_Err err = host().rendering().renderAndCheckout(*r, cancel, refcon, receiptP, &error);
  // The caller receives only the error code; the text that explains it goes to the host log.
  if (err) hostLog("AEGP_RenderAndCheckoutFrame: %s", error.c_str());
  return err;
}

A_Err CheckinFrame(AEGP_FrameReceiptH receipt) {
  MAIN_THREAD_ONLY("AEGP_CheckinFrame");
  return host().cache().checkin(receipt);
}

A_Err GetReceiptWorld(AEGP_FrameReceiptH receipt, AEGP_WorldH* worldP) {
  MAIN_THREAD_ONLY("AEGP_GetReceiptWorld");
  CHECK_OUT(worldP);
  *worldP = host().cache().receiptWorld(receipt);
  // The cache's null answer for a receipt is turned into an error here, and *worldP is then null
  // as well.
  return *worldP ? A_Err_NONE : A_Err_BAD_HANDLE;
}

A_Err GetCurrentTimestamp(AEGP_TimeStamp* stampP) {
  MAIN_THREAD_ONLY("AEGP_GetCurrentTimestamp");
  CHECK_OUT(stampP);
  // Footage signatures are refreshed before the stamp is read, so a file rewritten just before
  // this call is already accounted for in the stamp handed out.
  refreshFootageDates();
  *stampP = TimeStamps::encode(host().stamps().current());
  return A_Err_NONE;
}

A_Err HasItemChangedSinceTimestamp(AEGP_ItemH itemH, const A_Time* start, const A_Time* duration,
                                   const AEGP_TimeStamp* stamp, A_Boolean* changedP) {
  MAIN_THREAD_ONLY("AEGP_HasItemChangedSinceTimestamp");
  Item* item = itemOf(itemH);
  if (!item) return A_Err_BAD_HANDLE;
  if (!start || !duration || !stamp || !changedP || !timeValid(*start) || !timeValid(*duration)) {
    return A_Err_PARAMETER;
  }
  // Must come before changedSince, or a footage file rewritten since the last look would not count
  // in the answer. The arguments are checked first, so a refused call costs no disk access.
  refreshFootageDates();
  *changedP = host().stamps().changedSince(item, *start, *duration, TimeStamps::decode(*stamp)) ? 1 : 0;
  return A_Err_NONE;
}

// The answer rests on the cache alone: 0 when a frame is found under the key of these render
// options, 1 when none is. CheckinRenderedFrame stores under the same kind of key, so a plug-in's
// own check-in can turn the answer to 0.
A_Err IsItemWorthwhileToRender(AEGP_RenderOptionsH ropsH, const AEGP_TimeStamp* stamp, A_Boolean* worthwhileP) {
  MAIN_THREAD_ONLY("AEGP_IsItemWorthwhileToRender");
  RenderOptions* r = ropsOf(ropsH);
  if (!r || !r->item) return A_Err_BAD_HANDLE;
  CHECK_OUT(stamp && worthwhileP);
  *worthwhileP = host().cache().find(CacheKey::of(*r)) ? 0 : 1;
  return A_Err_NONE;
}

// Puts a frame rendered by the plug-in into the cache under the key of its render options. Once
// takeFrame succeeds the buffer belongs to this function and is moved on into the cache; when it
// fails nothing is inserted or announced.
A_Err CheckinRenderedFrame(AEGP_RenderOptionsH ropsH, const AEGP_TimeStamp* stamp, A_u_long ticks,
                           AEGP_PlatformWorldH pw) {
  MAIN_THREAD_ONLY("AEGP_CheckinRenderedFrame");
  RenderOptions* r = ropsOf(ropsH);
  if (!r || !r->item) return A_Err_BAD_HANDLE;
  CHECK_OUT(stamp);
  BufferPtr frame;
  if (A_Err err = takeFrame(*r, pw, &frame)) return err;
  FrameCache& cache = host().cache();
  cache.insert(CacheKey::of(*r), std::move(frame), TimeStamps::decode(*stamp), ticks, true);
  announceCheckin(*r);
  // Runs after the insert so that the new frame is part of what the cache weighs.
  cache.enforce();
  return A_Err_NONE;
}

// ---- "AEGP RAM Preview Suite" 1 -------------------------------------------------------

A_Err CheckoutCachedFrame(AEGP_RenderOptionsH ropsH, AEGP_FrameReceiptH* receiptP) {
  MAIN_THREAD_ONLY("AEGP_CheckoutCachedFrame");
  CHECK_OUT(receiptP);
  *receiptP = nullptr;
  RenderOptions* r = ropsOf(ropsH);
  if (!r || !r->item) return A_Err_BAD_HANDLE;
  CacheEntry* e = host().cache().find(CacheKey::of(*r));
  // A miss is reported as A_Err_NOT_FOUND with a null receipt and starts no render, unlike
  // AEGP_RenderAndCheckoutFrame.
  if (!e) return A_Err_NOT_FOUND;
  *receiptP = host().cache().checkout(e);
  return A_Err_NONE;
}

// Does the work of CheckinRenderedFrame and also returns a receipt for the frame just stored,
// which saves the caller a second lookup.
A_Err CheckinAndBackOutRenderedFrame(AEGP_RenderOptionsH ropsH, const AEGP_TimeStamp* stamp, A_u_long ticks,
                                     AEGP_PlatformWorldH pw, AEGP_FrameReceiptH* receiptP) {
  MAIN_THREAD_ONLY("AEGP_CheckinAndBackOutRenderedFrame");
  CHECK_OUT(receiptP && stamp);
  *receiptP = nullptr;
  RenderOptions* r = ropsOf(ropsH);
  if (!r || !r->item) return A_Err_BAD_HANDLE;
  BufferPtr frame;
  if (A_Err err = takeFrame(*r, pw, &frame)) return err;
  FrameCache& cache = host().cache();
  // The entry pointer is used for the checkout at once, and enforce runs last. Keep this order:
  // moving enforce up would let the cache act on the entry before the receipt exists.
  CacheEntry* e = cache.insert(CacheKey::of(*r), std::move(frame), TimeStamps::decode(*stamp), ticks, true);
  *receiptP = cache.checkout(e);
  announceCheckin(*r);
  cache.enforce();
  return A_Err_NONE;
}

A_Err RegisterRAMPreviewPurgeCallback(AEGP_RAMPreviewPurgeCallback fn, void* refcon) {
  MAIN_THREAD_ONLY("AEGP_RegisterRAMPreviewPurgeCallback");
  return host().cache().registerPurge(fn, refcon);
}

A_Err UnregisterRAMPreviewPurgeCallback(AEGP_RAMPreviewPurgeCallback fn, void* refcon) {
  MAIN_THREAD_ONLY("AEGP_UnregisterRAMPreviewPurgeCallback");
  return host().cache().unregisterPurge(fn, refcon);
}

// ---- "AEGP World Suite" 2 (3) ---------------------------------------------------------

A_Err NewPlatformWorld(A_long type, A_long w, A_long h, AEGP_PlatformWorldH* pwP) {
  MAIN_THREAD_ONLY("AEGP_NewPlatformWorld");
  CHECK_OUT(pwP);
  return host().worlds().newPlatformWorld(type, w, h, pwP);
}

A_Err DisposePlatformWorld(AEGP_PlatformWorldH pw) {
  MAIN_THREAD_ONLY("AEGP_DisposePlatformWorld");
  return host().worlds().disposePlatformWorld(pw);
}

// Looks up the buffer behind the platform handle and returns the view that the host's worlds make
// of it. A bad handle leaves *worldP null.
A_Err NewReferenceFromPlatformWorld(AEGP_PlatformWorldH pw, AEGP_WorldH* worldP) {
  MAIN_THREAD_ONLY("AEGP_NewReferenceFromPlatformWorld");
  CHECK_OUT(worldP);
  *worldP = nullptr;
  PixelBuffer* b = host().worlds().platformWorld(pw);
  if (!b) return A_Err_BAD_HANDLE;
  *worldP = host().worlds().viewOf(b);
  return A_Err_NONE;
}

A_Err NewWorld(AEGP_PluginID, A_long type, A_long w, A_long h, AEGP_WorldH* worldP) {
  MAIN_THREAD_ONLY("AEGP_NewWorld");
  CHECK_OUT(worldP);
  return host().worlds().newWorld(type, w, h, worldP);
}

A_Err DisposeWorld(AEGP_WorldH world) {
  MAIN_THREAD_ONLY("AEGP_DisposeWorld");
  return host().worlds().disposeWorld(world);
}

A_Err FillOutPFEffectWorld(AEGP_WorldH world, PF_EffectWorld* pfP) {
  MAIN_THREAD_ONLY("AEGP_FillOutPFEffectWorld");
  PixelBuffer* b = host().worlds().world(world);
  if (!b) return A_Err_BAD_HANDLE;
  // The handle is tested before the output pointer here and in the getters below, so a call with
  // both wrong reports A_Err_BAD_HANDLE.
  CHECK_OUT(pfP);
  *pfP = b->pfWorld();
  return A_Err_NONE;
}

A_Err GetType(AEGP_WorldH world, A_long* typeP) {
  MAIN_THREAD_ONLY("AEGP_GetType");
  PixelBuffer* b = host().worlds().world(world);
  if (!b) return A_Err_BAD_HANDLE;
  CHECK_OUT(typeP);
  *typeP = b->type;
  return A_Err_NONE;
}

A_Err GetSize(AEGP_WorldH world, A_long* wP, A_long* hP) {
  MAIN_THREAD_ONLY("AEGP_GetSize");
  PixelBuffer* b = host().worlds().world(world);
  if (!b) return A_Err_BAD_HANDLE;
  CHECK_OUT(wP && hP);
  *wP = b->width;
  *hP = b->height;
  return A_Err_NONE;
}

A_Err GetRowBytes(AEGP_WorldH world, A_u_long* rowBytesP) {
  MAIN_THREAD_ONLY("AEGP_GetRowBytes");
  PixelBuffer* b = host().worlds().world(world);
  if (!b) return A_Err_BAD_HANDLE;
  CHECK_OUT(rowBytesP);
  *rowBytesP = A_u_long(b->rowBytes);
  return A_Err_NONE;
}

// Shared body of the three base-address calls; fn carries the suite name of the caller to the
// thread check. The world's type must be the one asked for, since the pixels would otherwise be
// read at the wrong depth: AEGP_GetBaseAddr8 on a 16-bit world gives A_Err_PARAMETER and a null
// address.
A_Err baseAddr(const char* fn, AEGP_WorldH world, A_long type, void** pixelsP) {
  MAIN_THREAD_ONLY(fn);
  PixelBuffer* b = host().worlds().world(world);
  if (!b) return A_Err_BAD_HANDLE;
  CHECK_OUT(pixelsP);
  *pixelsP = nullptr;
  if (b->type != type) return A_Err_PARAMETER;
  *pixelsP = b->data;
  return A_Err_NONE;
}

A_Err GetBaseAddr8(AEGP_WorldH world, void** pixelsP) {
  return baseAddr("AEGP_GetBaseAddr8", world, AEGP_WorldType_8, pixelsP);
}
A_Err GetBaseAddr16(AEGP_WorldH world, void** pixelsP) {
  return baseAddr("AEGP_GetBaseAddr16", world, AEGP_WorldType_16, pixelsP);
}
A_Err GetBaseAddr32(AEGP_WorldH world, void** pixelsP) {
  return baseAddr("AEGP_GetBaseAddr32", world, AEGP_WorldType_32, pixelsP);
}

// ---- "AEGP IO In Suite" 1 -------------------------------------------------------------

InSpecRec* inOf(AEIO_InSpecH h) { return host().io().inSpec(h); }
// Like inOf, it yields a null record for a handle the host does not accept, and the functions
// below turn that into A_Err_BAD_HANDLE.
OutSpecRec* outOf(AEIO_OutSpecH h) { return host().io().outSpec(h); }

A_Err SetInSpecDepth(AEIO_InSpecH in, A_short depth) {
  MAIN_THREAD_ONLY("AEGP_SetInSpecDepth");
  InSpecRec* s = inOf(in);
  if (!s) return A_Err_BAD_HANDLE;
  // Only these three depths are stored. A value such as 24 is refused and the earlier depth stays.
  if (depth != 32 && depth != 64 && depth != 128) return A_Err_PARAMETER;
  s->depth = depth;
  return A_Err_NONE;
}

A_Err SetInSpecDuration(AEIO_InSpecH in, const A_Time* duration) {
  MAIN_THREAD_ONLY("AEGP_SetInSpecDuration");
  InSpecRec* s = inOf(in);
  if (!s) return A_Err_BAD_HANDLE;
  // The null test must stand first because the other two read through the pointer. A duration of
  // zero is accepted, a negative one is not.
  if (!duration || !timeValid(*duration) || duration->value < 0) return A_Err_PARAMETER;
  s->duration = *duration;
  return A_Err_NONE;
}

A_Err SetInSpecDimensions(AEIO_InSpecH in, A_long w, A_long h) {
  MAIN_THREAD_ONLY("AEGP_SetInSpecDimensions");
  InSpecRec* s = inOf(in);
  if (!s) return A_Err_BAD_HANDLE;
  // Both sides are checked before either is stored, so a refused call cannot leave a new width
  // beside an old height. The limits are inclusive: 30000 by 1 passes, 30001 by 1 does not.
  if (w < 1 || h < 1 || w > 30000 || h > 30000) return A_Err_PARAMETER;
  s->width = w;
  s->height = h;
  return A_Err_NONE;
}

A_Err SetInSpecNativeFPS(AEIO_InSpecH in, A_Fixed fps) {
  MAIN_THREAD_ONLY("AEGP_SetInSpecNativeFPS");
  InSpecRec* s = inOf(in);
  if (!s) return A_Err_BAD_HANDLE;
  // A_Fixed holds 16 fraction bits, so 24 frames per second arrives as 24 * 65536 = 1572864. Zero
  // and negative rates are refused.
  if (fps <= 0) return A_Err_PARAMETER;
  s->fps = fps;
  return A_Err_NONE;
}

A_Err SetInSpecSize(AEIO_InSpecH in, A_u_long bytes) {
  MAIN_THREAD_ONLY("AEGP_SetInSpecSize");
  InSpecRec* s = inOf(in);
  if (!s) return A_Err_BAD_HANDLE;
  s->size = bytes;
  return A_Err_NONE;
}

// Swaps the options handle and gives the previous one back through oldP, which may be null.
// Nothing is freed here, so a caller that passes null for oldP gets no word of the handle it
// replaced.
A_Err SetInSpecOptionsHandle(AEIO_InSpecH in, AEIO_Handle options, AEIO_Handle* oldP) {
  MAIN_THREAD_ONLY("AEGP_SetInSpecOptionsHandle");
  InSpecRec* s = inOf(in);
  if (!s) return A_Err_BAD_HANDLE;
  if (oldP) *oldP = s->options;
  s->options = options;
  return A_Err_NONE;
}

A_Err GetInSpecOptionsHandle(AEIO_InSpecH in, AEIO_Handle* optionsP) {
  MAIN_THREAD_ONLY("AEGP_GetInSpecOptionsHandle");
  InSpecRec* s = inOf(in);
  if (!s) return A_Err_BAD_HANDLE;
  // The stored handle itself is given out, not a copy of the data behind it, so a change made
  // through it is seen by later readers of the spec.
  CHECK_OUT(optionsP);
  *optionsP = s->options;
  return A_Err_NONE;
}

A_Err SetInSpecHSF(AEIO_InSpecH in, const A_Ratio* hsf) {
  MAIN_THREAD_ONLY("AEGP_SetInSpecHSF");
  InSpecRec* s = inOf(in);
  if (!s) return A_Err_BAD_HANDLE;
  CHECK_OUT(hsf);
  s->hsf = *hsf;
  return A_Err_NONE;
}

// ---- "AEGP IO Out Suite" 1 ------------------------------------------------------------

A_Err GetOutSpecFilePath(AEIO_OutSpecH out, A_char* buf, A_u_long size) {
  MAIN_THREAD_ONLY("AEGP_GetOutSpecFilePath");
  OutSpecRec* s = outOf(out);
  if (!s) return A_Err_BAD_HANDLE;
  // The buffer and its size are not tested here; copyText receives both and its result becomes the
  // result of the call.
  return copyText(s->hfsPath, buf, size);
}

// This getter and those that follow for the output spec share one pattern: find the record, check
// the pointer, copy one field. On an error the caller's variable is not written.
A_Err GetOutSpecAlphaLabel(AEIO_OutSpecH out, AEGP_AlphaLabel* alphaP) {
  MAIN_THREAD_ONLY("AEGP_GetOutSpecAlphaLabel");
  OutSpecRec* s = outOf(out);
  if (!s) return A_Err_BAD_HANDLE;
  CHECK_OUT(alphaP);
  *alphaP = s->alpha;
  return A_Err_NONE;
}

A_Err GetOutSpecFieldLabel(AEIO_OutSpecH out, AEGP_InterlaceLabel* fieldP) {
  MAIN_THREAD_ONLY("AEGP_GetOutSpecFieldLabel");
  OutSpecRec* s = outOf(out);
  if (!s) return A_Err_BAD_HANDLE;
  CHECK_OUT(fieldP);
  *fieldP = s->field;
  return A_Err_NONE;
}

A_Err GetOutSpecPullDown(AEIO_OutSpecH out, A_long* phaseP) {
  MAIN_THREAD_ONLY("AEGP_GetOutSpecPullDown");
  OutSpecRec* s = outOf(out);
  if (!s) return A_Err_BAD_HANDLE;
  CHECK_OUT(phaseP);
  *phaseP = s->pulldown;
  return A_Err_NONE;
}

A_Err GetOutSpecFPS(AEIO_OutSpecH out, A_Fixed* fpsP) {
  MAIN_THREAD_ONLY("AEGP_GetOutSpecFPS");
  OutSpecRec* s = outOf(out);
  if (!s) return A_Err_BAD_HANDLE;
  CHECK_OUT(fpsP);
  *fpsP = s->fps;
  return A_Err_NONE;
}

A_Err GetOutSpecDuration(AEIO_OutSpecH out, A_Time* durationP) {
  MAIN_THREAD_ONLY("AEGP_GetOutSpecDuration");
  OutSpecRec* s = outOf(out);
  if (!s) return A_Err_BAD_HANDLE;
  CHECK_OUT(durationP);
  *durationP = s->duration;
  return A_Err_NONE;
}

A_Err GetOutSpecHSF(AEIO_OutSpecH out, A_Ratio* hsfP) {
  MAIN_THREAD_ONLY("AEGP_GetOutSpecHSF");
  OutSpecRec* s = outOf(out);
  if (!s) return A_Err_BAD_HANDLE;
  CHECK_OUT(hsfP);
  *hsfP = s->hsf;
  return A_Err_NONE;
}

A_Err GetOutSpecOptionsHandle(AEIO_OutSpecH out, AEIO_Handle* optionsP) {
  MAIN_THREAD_ONLY("AEGP_GetOutSpecOptionsHandle");
  OutSpecRec* s = outOf(out);
  if (!s) return A_Err_BAD_HANDLE;
  CHECK_OUT(optionsP);
  *optionsP = s->options;
  return A_Err_NONE;
}

A_Err SetOutSpecOptionsHandle(AEIO_OutSpecH out, AEIO_Handle options, AEIO_Handle* oldP) {
  MAIN_THREAD_ONLY("AEGP_SetOutSpecOptionsHandle");
  OutSpecRec* s = outOf(out);
  if (!s) return A_Err_BAD_HANDLE;
  // The old handle is read before it is overwritten, which also works when the caller passes the
  // same handle again. As on the input side, releasing it is not done here.
  if (oldP) *oldP = s->options;
  s->options = options;
  return A_Err_NONE;
}

// ---- "PF World Suite" 1 (2), "PF World Transform Suite" 1 ------------------------------

A_Err PFNewWorld(PF_ProgPtr, A_long w, A_long h, A_long flags, PF_EffectWorld* worldP) {
  MAIN_THREAD_ONLY("PF new_world");
  return host().worlds().newPFWorld(w, h, flags, worldP);
}

A_Err PFDisposeWorld(PF_ProgPtr, PF_EffectWorld* worldP) {
  MAIN_THREAD_ONLY("PF dispose_world");
  return host().worlds().disposePFWorld(worldP);
}

A_Err PFGetPixelFormat(const PF_EffectWorld* world, A_u_long* formatP) {
  MAIN_THREAD_ONLY("PF get_pixel_format");
  CHECK_OUT(world && formatP);
  *formatP = pixelFormatOf(host().worlds().pfWorldType(*world));
  return A_Err_NONE;
}

// A null rectangle means the whole world. Right and bottom lie one past the last pixel, so for a
// 640 by 480 world the matching rectangle is left 0, top 0, right 640, bottom 480.
bool wholeFrame(const A_Rect* r, const PF_EffectWorld& w) {
  return !r || (r->left == 0 && r->top == 0 && r->right == w.width && r->bottom == w.height);
}

// Copies a complete world onto another of the same size and pixel type. It neither scales,
// converts depth nor copies a part: a rectangle smaller than the world gives A_Err_PARAMETER and
// leaves the target untouched.
A_Err PFCopy(PF_ProgPtr, const PF_EffectWorld* src, PF_EffectWorld* dst, const A_Rect* srcRect,
             const A_Rect* dstRect) {
  MAIN_THREAD_ONLY("PF World Transform copy");
  CHECK_OUT(src && dst);
  Worlds& worlds = host().worlds();
  // Both worlds are checked before their types and pixel addresses are used, because the
  // structures come from the plug-in and could name memory the host does not hold.
  if (!worlds.pfWorldValid(*src) || !worlds.pfWorldValid(*dst)) return A_Err_BAD_HANDLE;
  const A_long type = worlds.pfWorldType(*src);
  if (src->width != dst->width || src->height != dst->height || type != worlds.pfWorldType(*dst) ||
      !wholeFrame(srcRect, *src) || !wholeFrame(dstRect, *dst)) {
    return A_Err_PARAMETER;
  }
  // Only the visible pixels of a row count, not its padding. A row of 100 pixels at 4 bytes each
  // is 400 bytes, even where rowbytes is larger.
  const size_t rowBytes = bytesPerPixel(type) * size_t(src->width);
  for (A_long y = 0; y < src->height; ++y) {
    // Each side steps by its own rowbytes, so the two worlds may be padded differently. The
    // widening to size_t comes before the product: 480000 bytes per row times 30000 rows would not
    // fit in 32 bits. memmove also allows source and target to be the same world.
    memmove(static_cast<uint8_t*>(dst->data) + size_t(dst->rowbytes) * size_t(y),
            static_cast<const uint8_t*>(src->data) + size_t(src->rowbytes) * size_t(y), rowBytes);
  }
  return A_Err_NONE;
}

}  // namespace

// Fills the function tables and offers them to the registry. The tables are static, so the
// addresses passed on stay valid after this function returns.
void installRenderSuites(SuiteRegistry& registry, const ReleaseInfo& release) {
  static const AEGP_RenderSuite2 render = {RenderAndCheckoutFrame, CheckinFrame, GetReceiptWorld,
                                           GetCurrentTimestamp,    HasItemChangedSinceTimestamp,
                                           IsItemWorthwhileToRender, CheckinRenderedFrame};
  static const AEGP_RAMPreviewSuite1 ramPreview = {CheckoutCachedFrame, CheckinAndBackOutRenderedFrame,
                                                   RegisterRAMPreviewPurgeCallback,
                                                   UnregisterRAMPreviewPurgeCallback};
  // The entries are matched to the table by position, and a plug-in calls by slot. Functions of
  // the same signature, such as GetBaseAddr8 and GetBaseAddr16, could be swapped without a
  // compiler error, so the order must follow the suite's declaration.
  static const AEGP_WorldSuite3 world = {NewPlatformWorld, DisposePlatformWorld, NewReferenceFromPlatformWorld,
                                         NewWorld,         DisposeWorld,         FillOutPFEffectWorld,
                                         GetType,          GetSize,              GetRowBytes,
                                         GetBaseAddr8,     GetBaseAddr16,        GetBaseAddr32};
  static const AEGP_IOInSuite1 ioIn = {SetInSpecDepth,        SetInSpecDuration,      SetInSpecDimensions,
                                       SetInSpecNativeFPS,    SetInSpecSize,          SetInSpecOptionsHandle,
                                       GetInSpecOptionsHandle, SetInSpecHSF};
  static const AEGP_IOOutSuite1 ioOut = {GetOutSpecFilePath, GetOutSpecAlphaLabel, GetOutSpecFieldLabel,
                                         GetOutSpecPullDown, GetOutSpecFPS,        GetOutSpecDuration,
                                         GetOutSpecHSF,      GetOutSpecOptionsHandle, SetOutSpecOptionsHandle};
  static const PF_WorldSuite2 pfWorld = {PFNewWorld, PFDisposeWorld, PFGetPixelFormat};
  static const PF_WorldTransformSuite1 pfWorldTransform = {PFCopy};
  registry.addHostSuite(kAEGPRenderSuite, kAEGPRenderSuiteVersion2, &render, true);
  // The last argument comes from the release description here, where suites that do not depend on
  // the release pass true.
  registry.addHostSuite(kAEGPRAMPreviewSuite, kAEGPRAMPreviewSuiteVersion1, &ramPreview, release.ramPreview1);
  registry.addHostSuite(kAEGPWorldSuite, kAEGPWorldSuiteVersion2, &world, true);
  // Versions 2 and 3 share one table, so a change to an entry affects plug-ins that use either
  // version. Only version 3 depends on the release.
  registry.addHostSuite(kAEGPWorldSuite, kAEGPWorldSuiteVersion3, &world, release.world3);
  registry.addHostSuite(kAEGPIOInSuite, kAEGPIOInSuiteVersion1, &ioIn, true);
  registry.addHostSuite(kAEGPIOOutSuite, kAEGPIOOutSuiteVersion1, &ioOut, true);
  registry.addHostSuite(kPFWorldSuite, kPFWorldSuiteVersion1, &pfWorld, true);
  // The same arrangement as for the AEGP world suite: one table under two versions, the newer one
  // tied to the release.
  registry.addHostSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &pfWorld, release.pfWorld2);
  registry.addHostSuite(kPFWorldTransformSuite, kPFWorldTransformSuiteVersion1, &pfWorldTransform, true);
}

}  // namespace comphost
