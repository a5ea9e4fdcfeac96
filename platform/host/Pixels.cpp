/*
 * Allocates pixel frames, tracks the live ones by pixel address and by handle, and converts them
 * to and from the float working image. Buffers are registered in create; the calls that hand a
 * world out then store its buffer in a map for its kind, and disposing or taking removes it there.
 * A buffer's destructor unregisters it and passes its memory back to its Worlds, which frees it or
 * keeps it for a later create of the same byte size. The registry's maps and spare list are
 * changed without a lock, so callers must not use one Worlds from several threads at once.
 */
#include "Pixels.h"

#include <stdlib.h>
#include <string.h>

#include <cstddef>

namespace comphost {

// The 0 for an unknown type doubles as the type check in create.
size_t bytesPerPixel(A_long type) {
  switch (type) {
    case AEGP_WorldType_8:
      return 4;
    case AEGP_WorldType_16:
      return 8;
    case AEGP_WorldType_32:
      return 16;
    default:
      return 0;
  }
}

// Adding 15 and clearing the low four bits rounds up: 5 pixels of 8 bpc are 20 bytes, 20 + 15 =
// 35, which becomes 32. A negative width counts as 0, so it cannot turn into a huge unsigned size.
size_t compactRowBytes(A_long type, A_long width) {
  size_t raw = bytesPerPixel(type) * size_t(width < 0 ? 0 : width);
  return (raw + 15) & ~size_t(15);
}

A_long worldTypeForDepth(A_long depth) {
  switch (depth) {
    case 32:
      return AEGP_WorldType_8;
    case 64:
      return AEGP_WorldType_16;
    case 128:
      return AEGP_WorldType_32;
    default:
      return AEGP_WorldType_NONE;
  }
}

// An unknown type is reported as the 8 bpc format, not as an error.
A_u_long pixelFormatOf(A_long type) {
  switch (type) {
    case AEGP_WorldType_16:
      return PF_PixelFormat_ARGB64;
    case AEGP_WorldType_32:
      return PF_PixelFormat_ARGB128;
    default:
      return PF_PixelFormat_ARGB32;
  }
}

// ---- Buffers ------------------------------------------------------------------

PixelBuffer::~PixelBuffer() {
  // Unregistering comes first, while data and the view still serve as keys; release may then free
  // the memory or keep it for reuse. Without an owner (creation failed, or the Worlds ended first)
  // the memory is freed directly.
  if (owner_) {
    owner_->forget(this);
    owner_->release(data, bytes());
  } else {
    free(data);
  }
}

// The result borrows the pixels and must not be used after this buffer ends. A 32 bpc buffer gets
// no flag that tells it from 8 bpc; pfWorldType finds its type through the pixel address.
PF_EffectWorld PixelBuffer::pfWorld() const {
  PF_EffectWorld w;
  memset(&w, 0, sizeof w);
  w.width = width;
  w.height = height;
  w.rowbytes = A_long(rowBytes);
  w.data = data;
  w.world_flags = type == AEGP_WorldType_16 ? PF_WorldFlag_DEEP : 0;
  w.extent_hint = {0, 0, height, width};
  return w;
}

// ---- Conversions ----------------------------------------------------------------

namespace {

inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

inline void toWritten(const float* p, Matte matte, const AEGP_ColorVal& c, float out[4]) {
  float a = clamp01(p[0]);
  out[0] = a;
  for (int i = 1; i < 4; ++i) {
    float v = p[i];
    switch (matte) {
      case Matte::Straight:
        // With alpha 0.5, a premultiplied 0.25 becomes 0.5. At alpha 0 there is no colour to
        // recover, and 0 avoids the division.
        v = a > 0.0f ? v / a : 0.0f;
        break;
      case Matte::PremulBlack:
        break;
      case Matte::PremulColour: {
        const double bg = i == 1 ? c.red : (i == 2 ? c.green : c.blue);
        // The colour shows through by the uncovered share: 0.25 at alpha 0.5 over a background of
        // 1 gives 0.25 + 1 x 0.5 = 0.75.
        v = v + float(bg) * (1.0f - a);
        break;
      }
    }
    out[i] = clamp01(v);
  }
}

// One row in one frame type and matte; the type and matte are constants in
// each copy, so the per-pixel switches fold away.
template <A_long Type, Matte M>
void imageRowToBuffer(const float* px, A_long w, const AEGP_ColorVal& colour, uint8_t* row) {
  for (A_long x = 0; x < w; ++x) {
    float v[4];
    toWritten(px + size_t(x) * 4, M, colour, v);
    if (Type == AEGP_WorldType_8) {
      uint8_t* p = row + size_t(x) * 4;
      // Adding 0.5 before the truncating cast rounds to nearest: 0.5 gives 127.5 + 0.5 = 128. The
      // clamp in toWritten keeps the result within 255.
      for (int i = 0; i < 4; ++i) p[i] = uint8_t(v[i] * 255.0f + 0.5f);
    } else if (Type == AEGP_WorldType_16) {
      uint16_t* p = reinterpret_cast<uint16_t*>(row) + size_t(x) * 4;
      for (int i = 0; i < 4; ++i) p[i] = uint16_t(v[i] * 32768.0f + 0.5f);
    } else {
      float* p = reinterpret_cast<float*>(row) + size_t(x) * 4;
      for (int i = 0; i < 4; ++i) p[i] = v[i];
    }
  }
}

using ImageRowToBuffer = void (*)(const float*, A_long, const AEGP_ColorVal&, uint8_t*);

// Turns the matte known at run time into one of the compiled row loops, so the choice is made once
// per image instead of once per pixel.
template <A_long Type>
ImageRowToBuffer imageRowFor(Matte matte) {
  switch (matte) {
    case Matte::Straight:
      return imageRowToBuffer<Type, Matte::Straight>;
    case Matte::PremulBlack:
      return imageRowToBuffer<Type, Matte::PremulBlack>;
    default:
      return imageRowToBuffer<Type, Matte::PremulColour>;
  }
}

}  // namespace

// Only the overlap of the two sizes is written; pixels of a larger frame beyond it keep their
// values, and a frame of unknown type is left untouched.
void imageToBuffer(const Image& image, Matte matte, const AEGP_ColorVal& colour, PixelBuffer* out) {
  const A_long w = image.width < out->width ? image.width : out->width;
  const A_long h = image.height < out->height ? image.height : out->height;
  ImageRowToBuffer convert;
  switch (out->type) {
    case AEGP_WorldType_8:
      convert = imageRowFor<AEGP_WorldType_8>(matte);
      break;
    case AEGP_WorldType_16:
      convert = imageRowFor<AEGP_WorldType_16>(matte);
      break;
    case AEGP_WorldType_32:
      convert = imageRowFor<AEGP_WorldType_32>(matte);
      break;
    default:
      return;
  }
  // With no columns the image may hold no pixels, and image.at would index an empty vector.
  if (w <= 0) return;
  for (A_long y = 0; y < h; ++y) convert(image.at(0, y), w, colour, out->row(y));
}

// Steps through the source by its own row bytes, since frame rows may be padded while image rows
// are compact. An unknown type yields transparent black.
static void rowsToImage(const uint8_t* data, size_t rowBytes, A_long type, A_long w, A_long h, bool straight,
                        Image* out) {
  out->reset(w, h);
  for (A_long y = 0; y < h; ++y) {
    const uint8_t* row = data + rowBytes * size_t(y);
    for (A_long x = 0; x < w; ++x) framePixelToImage(row, type, x, straight, out->at(x, y));
  }
}

void bufferToImage(const PixelBuffer& in, bool straight, Image* out) {
  rowsToImage(in.data, in.rowBytes, in.type, in.width, in.height, straight, out);
}

void pfWorldToImage(const PF_EffectWorld& world, A_long type, bool straight, Image* out) {
  rowsToImage(static_cast<const uint8_t*>(world.data), size_t(world.rowbytes), type, world.width, world.height,
              straight, out);
}

// ---- Worlds ---------------------------------------------------------------------

Worlds::~Worlds() {
  // Buffers that others still own must not reach back into this registry.
  for (auto& entry : byData_) entry.second->owner_ = nullptr;
  newWorlds_.clear();
  platform_.clear();
  pfWorlds_.clear();
  releaseSpare();
}

void Worlds::keepEnded(bool on) {
  keepEnded_ = on;
  if (!on) releaseSpare();
}

void Worlds::release(uint8_t* data, size_t bytes) {
  if (!data) return;
  // A block larger than the whole budget is freed at once; keeping it would push out all the
  // others and then itself.
  if (!keepEnded_ || bytes == 0 || bytes > kSpareBytes) {
    free(data);
    return;
  }
  spare_.push_back({data, bytes});
  spareBytes_ += bytes;
  // The oldest go first.
  size_t drop = 0;
  // Drops from the front until both limits hold. Two 32 bpc frames of 3840 x 2160 take 132,710,400
  // bytes each, over the 167,772,160 allowed together, so only the newer stays; small frames meet
  // the limit of four first.
  while (drop < spare_.size() && (spare_.size() - drop > kSpareCount || spareBytes_ > kSpareBytes)) {
    spareBytes_ -= spare_[drop].bytes;
    free(spare_[drop].data);
    ++drop;
  }
  spare_.erase(spare_.begin(), spare_.begin() + std::ptrdiff_t(drop));
}

void Worlds::releaseSpare() {
  for (const Spare& s : spare_) free(s.data);
  spare_.clear();
  spareBytes_ = 0;
}

BufferPtr Worlds::create(A_long type, A_long width, A_long height, size_t extraRowBytes, A_Err* err) {
  *err = A_Err_NONE;
  // These limits also keep the row bytes, at most 480,000 + 4,096, well within the A_long that
  // pfWorld stores them in.
  if (bytesPerPixel(type) == 0 || width < 1 || height < 1 || width > 30000 || height > 30000 ||
      extraRowBytes > 4096) {
    *err = A_Err_PARAMETER;
    return nullptr;
  }
  BufferPtr b(new PixelBuffer);
  b->type = type;
  b->width = width;
  b->height = height;
  b->rowBytes = compactRowBytes(type, width) + ((extraRowBytes + 15) & ~size_t(15));
  const size_t bytes = b->bytes();
  // Searches from the most recently ended back, and takes only an exact byte size, so bytes()
  // later returns the true size of the block to release.
  for (size_t i = spare_.size(); i-- > 0;) {
    if (spare_[i].bytes != bytes) continue;
    b->data = spare_[i].data;
    spareBytes_ -= bytes;
    spare_.erase(spare_.begin() + std::ptrdiff_t(i));
    // Reused memory still holds the old frame; clearing it keeps the promise of zero-filled pixels
    // that calloc gives fresh memory.
    memset(b->data, 0, bytes);
    break;
  }
  if (!b->data) b->data = static_cast<uint8_t*>(calloc(bytes, 1));
  if (!b->data) {
    *err = A_Err_ALLOC;
    return nullptr;
  }
  // Set only once the pixels exist, so a buffer whose allocation failed is destroyed without
  // touching the registry.
  b->owner_ = this;
  byData_[b->data] = b.get();
  return b;
}

// Called from the buffer's destructor, before its view is destroyed; from here on, world and
// byData no longer find it.
void Worlds::forget(PixelBuffer* buffer) {
  byData_.erase(buffer->data);
  if (buffer->view_) views_.erase(buffer->view_.get());
}

PixelBuffer* Worlds::byData(const void* data) const {
  auto it = byData_.find(data);
  return it == byData_.end() ? nullptr : it->second;
}

AEGP_WorldH Worlds::viewOf(PixelBuffer* buffer) {
  if (!buffer->view_) {
    buffer->view_.reset(new WorldView);
    buffer->view_->buffer = buffer;
    views_.insert(buffer->view_.get());
  }
  return reinterpret_cast<AEGP_WorldH>(buffer->view_.get());
}

PixelBuffer* Worlds::world(AEGP_WorldH handle) const {
  const WorldView* v = reinterpret_cast<const WorldView*>(handle);
  // The handle is looked up by address before it is dereferenced, so a stale or made-up one gives
  // null instead of a read through a bad pointer.
  return views_.count(v) ? v->buffer : nullptr;
}

A_Err Worlds::newWorld(A_long type, A_long width, A_long height, AEGP_WorldH* out) {
  *out = nullptr;
  A_Err err;
  BufferPtr b = create(type, width, height, 0, &err);
  if (!b) return err;
  AEGP_WorldH h = viewOf(b.get());
  // The view belongs to the buffer object, not to the BufferPtr, so the handle stays valid when
  // ownership moves into the map.
  newWorlds_[reinterpret_cast<const WorldView*>(h)] = std::move(b);
  *out = h;
  return A_Err_NONE;
}

A_Err Worlds::disposeWorld(AEGP_WorldH handle) {
  auto it = newWorlds_.find(reinterpret_cast<const WorldView*>(handle));
  if (it == newWorlds_.end()) {
    // A reference world lives with its platform world or receipt.
    return world(handle) ? A_Err_PARAMETER : A_Err_BAD_HANDLE;
  }
  newWorlds_.erase(it);
  return A_Err_NONE;
}

A_Err Worlds::newPlatformWorld(A_long type, A_long width, A_long height, AEGP_PlatformWorldH* out) {
  *out = nullptr;
  A_Err err;
  BufferPtr b = create(type, width, height, platformPadding_, &err);
  if (!b) return err;
  platformBytes_ += b->bytes();
  // The buffer's own address becomes the handle, so it is read before the move empties b.
  PixelBuffer* p = b.get();
  platform_[p] = std::move(b);
  *out = reinterpret_cast<AEGP_PlatformWorldH>(p);
  return A_Err_NONE;
}

PixelBuffer* Worlds::platformWorld(AEGP_PlatformWorldH handle) const {
  auto it = platform_.find(reinterpret_cast<const PixelBuffer*>(handle));
  return it == platform_.end() ? nullptr : it->second.get();
}

// The buffer taken out ends with b on return; going through takePlatformWorld keeps platformBytes_
// in step.
A_Err Worlds::disposePlatformWorld(AEGP_PlatformWorldH handle) {
  BufferPtr b = takePlatformWorld(handle);
  return b ? A_Err_NONE : A_Err_BAD_HANDLE;
}

BufferPtr Worlds::takePlatformWorld(AEGP_PlatformWorldH handle) {
  auto it = platform_.find(reinterpret_cast<const PixelBuffer*>(handle));
  if (it == platform_.end()) return nullptr;
  BufferPtr b = std::move(it->second);
  platform_.erase(it);
  platformBytes_ -= b->bytes();
  return b;
}

A_Err Worlds::newPFWorld(A_long width, A_long height, A_long flags, PF_EffectWorld* out) {
  if (!out) return A_Err_PARAMETER;
  // The clear flag is accepted but changes nothing, since create zero-fills in either case; flags
  // other than these two are refused.
  if (flags & ~(PF_NewWorldFlag_CLEAR_PIXELS | PF_NewWorldFlag_DEEP_PIXELS)) return A_Err_PARAMETER;
  A_long type = (flags & PF_NewWorldFlag_DEEP_PIXELS) ? AEGP_WorldType_16 : AEGP_WorldType_8;
  A_Err err;
  BufferPtr b = create(type, width, height, 0, &err);
  if (!b) return err;
  *out = b->pfWorld();
  pfWorlds_[b->data] = std::move(b);
  return A_Err_NONE;
}

A_Err Worlds::disposePFWorld(PF_EffectWorld* world) {
  if (!world) return A_Err_PARAMETER;
  // Found by pixel address, so a copy of the world struct works as well as the original. Buffers
  // made by other calls are not in this map and give a bad handle.
  auto it = pfWorlds_.find(world->data);
  if (it == pfWorlds_.end()) return A_Err_BAD_HANDLE;
  pfWorlds_.erase(it);
  // Clears the caller's struct so it no longer points at the ended pixels; other copies of it are
  // not changed.
  memset(world, 0, sizeof *world);
  return A_Err_NONE;
}

A_long Worlds::pfWorldType(const PF_EffectWorld& world) const {
  if (const PixelBuffer* b = byData(world.data)) return b->type;
  return (world.world_flags & PF_WorldFlag_DEEP) ? AEGP_WorldType_16 : AEGP_WorldType_8;
}

bool Worlds::pfWorldValid(const PF_EffectWorld& world) const {
  const PixelBuffer* b = byData(world.data);
  // Worlds that start inside a buffer fail here, because only the address of the first pixel is
  // registered.
  if (!b) return false;
  // The sign is tested before the cast, which would turn negative row bytes into a huge unsigned
  // value. Width, height and row bytes must all match exactly, so a narrower world at the same
  // address is refused too.
  return world.width == b->width && world.height == b->height && world.rowbytes >= 0 &&
         size_t(world.rowbytes) == b->rowBytes;
}

}  // namespace comphost
