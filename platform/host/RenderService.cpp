/*
 * Produces single composition frames for callers and fills the frame cache for a preview of the
 * active composition. Both renderAndCheckout and ramPreview build a cache key from render options,
 * look it up, and on a miss go through renderBuffer, which renders an Image and converts it to a
 * buffer. New frames are inserted with the project stamp read before rendering, and the cache is
 * trimmed afterwards. renderAndCheckout gives its caller a receipt, while ramPreview records which
 * frames it played and which were hits.
 */
#include "RenderService.h"

#include <stdlib.h>

#include <chrono>

#include "Host.h"
#include "HostLog.h"
#include "IoModules.h"

namespace comphost {

namespace {

// Modes other than the two premultiplied ones are treated as straight.
Matte matteOf(A_long mode) {
  switch (mode) {
    case AEGP_MatteMode_PREMUL_BLACK:
      return Matte::PremulBlack;
    case AEGP_MatteMode_PREMUL_BG_COLOR:
      return Matte::PremulColour;
    default:
      return Matte::Straight;
  }
}

// Falls back to the default when the value is missing, binary or does not start with a number.
// strtol stops at the first foreign character, so "12x" reads as 12.
long prefLong(const Preferences& prefs, const char* section, const char* key, long dephault) {
  const PrefValue* v = prefs.get(section, key);
  if (!v || v->binary) return dephault;
  char* end = nullptr;
  long n = strtol(v->bytes.c_str(), &end, 10);
  return end == v->bytes.c_str() ? dephault : n;
}

// Whole frames of a time (rounded down).
long framesOf(const A_Time& t, const A_Time& frame) {
  if (!t.scale || frame.value <= 0) return 0;
  long double f = (long double)t.value * frame.scale / ((long double)t.scale * frame.value);
  // The cast truncates towards zero, so negative values are pushed down first: -1.5 becomes
  // -2.499999 and then -2. The tiny positive amount keeps a value like 2.9999999999 from dropping
  // to 2.
  return long(f < 0 ? f - 0.999999L : f + 1e-9L);
}

}  // namespace

RenderService::RenderService(Host& host) : host_(host), renderer_(host) {}

// Copies what render options carry; effects, solos and proxies keep the defaults of RenderRequest.
RenderRequest RenderService::requestFor(const RenderOptions& r, const Project& project) {
  RenderRequest q;
  q.item = r.item;
  q.time = r.time;
  q.downsample = r.downsample;
  q.worldType = r.worldType;
  q.guideLayers = r.guideLayers;
  return q;
}

// The matte and background come into play only in the final conversion, not in the render. *out is
// set on success alone.
A_Err RenderService::renderBuffer(const RenderRequest& request, Matte matte, const AEGP_ColorVal& background,
                                  BufferPtr* out, std::string* error) {
  Image image;
  if (A_Err err = renderer_.render(request, &image, error)) return err;
  A_Err err;
  BufferPtr frame = host_.worlds().create(request.worldType, image.width, image.height, 0, &err);
  if (!frame) {
    *error = "no memory for a frame";
    return err;
  }
  imageToBuffer(image, matte, background, frame.get());
  *out = std::move(frame);
  return A_Err_NONE;
}

A_Err RenderService::renderAndCheckout(const RenderOptions& r, AEGP_RenderCancelFunc cancel, void* refcon,
                                       AEGP_FrameReceiptH* receipt, std::string* error) {
  *receipt = nullptr;
  if (!r.item) {
    *error = "the render options' item is gone";
    return A_Err_BAD_HANDLE;
  }
  FrameCache& cache = host_.cache();
  CacheKey key = CacheKey::of(r);
  // A hit returns at once, without asking the cancel function.
  if (CacheEntry* e = cache.find(key)) {
    *receipt = cache.checkout(e);
    return A_Err_NONE;
  }
  // The cancel function is asked once, before rendering begins, and not again from here during the
  // render.
  if (cancel) {
    A_Boolean stop = 0;
    {
      Host::CallbackScope scope(host_);
      cancel(refcon, &stop);
    }
    if (stop) {
      *error = "the render was cancelled";
      return PF_Interrupt_CANCEL;
    }
  }
  const uint32_t stamp = host_.stamps().current();
  // Items that are not compositions have no background, so opaque black stands in.
  const AEGP_ColorVal bg = r.item->comp ? r.item->comp->background : AEGP_ColorVal{1, 0, 0, 0};
  auto start = std::chrono::steady_clock::now();
  BufferPtr frame;
  host_.io().beginRender();
  A_Err err = renderBuffer(requestFor(r, host_.projects().current()), matteOf(r.matteMode), bg, &frame, error);
  host_.io().endRender();
  if (err) return err;
  long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  // Render time in ticks; a frame faster than one tick would give 0 and is stored as 1.
  A_u_long ticks = A_u_long(ms * AEGP_TICKS_PER_SECOND / 1000);
  CacheEntry* e = cache.insert(key, std::move(frame), stamp, ticks ? ticks : 1, false);
  *receipt = cache.checkout(e);
  cache.enforce();
  return A_Err_NONE;
}

A_Err RenderService::ramPreview(AEGP_Command command, Playback* out, std::string* error) {
  Project& p = host_.projects().current();
  Item* item = p.activeItem;
  if (!item || !item->comp) {
    *error = "no active composition";
    return A_Err_NOT_NOW;
  }
  const Comp& c = *item->comp;
  // This command reads its own preference section and by default skips every other frame; other
  // commands default to playing each one.
  const bool shifted = command == 2288;
  const char* section = shifted ? "Options Shifted" : "Options Normal";
  const Preferences& prefs = host_.prefs();
  long skip = prefLong(prefs, section, "Skip Frames", shifted ? 1 : 0);
  if (skip < 0) skip = 0;
  const PrefValue* fromCurrent = prefs.get(section, "From Current Time");
  bool fromCurrentTime = fromCurrent && !fromCurrent->bytes.empty() && fromCurrent->bytes[0] != '\0';
  const long step = skip + 1;
  const long first = framesOf(c.workAreaStart, c.frameDuration);
  long count = framesOf(c.workAreaDuration, c.frameDuration);
  if (count < 1) count = 1;
  const long end = first + count - 1;
  // Rounds the first frame up to a multiple of the step. A work area of frames 5 to 12 with step 2
  // starts at 6.
  long start = first % step ? first + (step - first % step) : first;
  long startPoint = start;
  if (fromCurrentTime) {
    long cur = framesOf(item->currentTime, c.frameDuration);
    startPoint = cur % step ? cur + (step - cur % step) : cur;
    // A current time outside the played range is ignored.
    if (startPoint < start || startPoint > end) startPoint = start;
  }
  Playback pb;
  pb.comp = item->name;
  // Plays from the start point to the end, then wraps round to what came before: start 6, current
  // frame 9, step 2 and end 12 give 10, 12, 6, 8.
  for (long f = startPoint; f <= end; f += step) pb.frames.push_back(f);
  for (long f = start; f < startPoint; f += step) pb.frames.push_back(f);

  RenderOptions r;
  r.item = item;
  r.downsample = c.downsample;
  r.worldType = p.bitsPerChannel == 32 ? AEGP_WorldType_32 : (p.bitsPerChannel == 16 ? AEGP_WorldType_16 : AEGP_WorldType_8);
  r.matteMode = AEGP_MatteMode_STRAIGHT;
  r.guideLayers = host_.suites().offered(kAEGPRenderOptionsSuite, kAEGPRenderOptionsSuiteVersion3);
  FrameCache& cache = host_.cache();
  for (long f : pb.frames) {
    if (!framesToTime(f, c.frameDuration, &r.time)) {
      *error = "a frame time does not fit";
      return A_Err_GENERIC;
    }
    CacheKey key = CacheKey::of(r);
    if (cache.find(key)) {
      pb.hits.push_back(f);
      continue;
    }
    const uint32_t stamp = host_.stamps().current();
    BufferPtr frame;
    host_.io().beginRender();
    A_Err err = renderBuffer(requestFor(r, p), Matte::Straight, c.background, &frame, error);
    host_.io().endRender();
    // Frames rendered before the error stay in the cache, but last_ and the playback count are
    // left untouched.
    if (err) return err;
    cache.insert(key, std::move(frame), stamp, 1, false);
    ++pb.rendered;
  }
  // Trimming waits until the whole range has been gone through, not after each frame.
  cache.enforce();
  hostLog("RAM preview of \"%s\": %zu frames, %zu from the cache, %ld rendered", pb.comp.c_str(), pb.frames.size(),
          pb.hits.size(), pb.rendered);
  last_ = pb;
  ++playbacks_;
  if (out) *out = pb;
  return A_Err_NONE;
}

}  // namespace comphost
