// Pixels: frames of 8-bit, 16-bit or 32-bit-float channels in the order
// alpha, red, green, blue (8 bpc 0..255, 16 bpc 0..32768, 32 bpc 0..1),
// rows padded to 16 bytes; the renderer's working image; and the host's
// registry of the frames it hands to plug-ins (AEGP worlds, platform worlds,
// PF worlds), so that every handle or pixel address a plug-in gives back is
// checked before it is used.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "HostApi.h"

namespace comphost {

class Worlds;
struct WorldView;

// Bytes per pixel of a world type (AEGP_WorldType_8/16/32); 0 for others.
size_t bytesPerPixel(A_long type);
// Row bytes of a compact row: width x pixel size, rounded up to 16.
size_t compactRowBytes(A_long type, A_long width);
// World type of a depth in bits per pixel (32, 64, 128); 0 for others.
A_long worldTypeForDepth(A_long depth);
A_u_long pixelFormatOf(A_long type);

// One frame of pixels, zero-filled when made. Registered with its Worlds
// while it lives.
struct PixelBuffer {
  PixelBuffer() = default;
  ~PixelBuffer();
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  A_long type = AEGP_WorldType_NONE;
  A_long width = 0;
  A_long height = 0;
  size_t rowBytes = 0;
  uint8_t* data = nullptr;

  size_t bytes() const { return rowBytes * size_t(height); }
  uint8_t* row(A_long y) const { return data + rowBytes * size_t(y); }
  // A PF view of the same pixels (16 bpc carries the deep flag).
  PF_EffectWorld pfWorld() const;

 private:
  friend class Worlds;
  Worlds* owner_ = nullptr;
  std::unique_ptr<WorldView> view_;
};
using BufferPtr = std::unique_ptr<PixelBuffer>;

// An AEGP world handle: a view of one buffer.
struct WorldView {
  PixelBuffer* buffer = nullptr;
};

// The renderer's working image: float channels alpha, red, green, blue,
// premultiplied, compact rows.
struct Image {
  A_long width = 0;
  A_long height = 0;
  std::vector<float> px;

  void reset(A_long w, A_long h) {
    width = w;
    height = h;
    px.assign(size_t(w) * size_t(h) * 4, 0.0f);
  }
  float* at(A_long x, A_long y) { return &px[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
  const float* at(A_long x, A_long y) const { return &px[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// How an image's colour is written into a frame.
enum class Matte {
  Straight,       // colour divided by alpha
  PremulBlack,    // premultiplied
  PremulColour,   // premultiplied over a colour
};

// One pixel of a frame row as the image holds it: channels scaled to 0..1
// (32 bpc values clamped, not-a-number as 0); straight: the row's colour is
// not premultiplied and is multiplied by alpha, else colour is kept at or
// below alpha. The conversion of bufferToImage, for one pixel.
inline float unitSample(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
struct ByteToUnitTable {
  float v[256];
};
constexpr ByteToUnitTable makeByteToUnitTable() {
  ByteToUnitTable t{};
  for (int i = 0; i < 256; ++i) t.v[i] = float(i) / 255.0f;
  return t;
}
inline constexpr ByteToUnitTable kByteToUnit = makeByteToUnitTable();  // b / 255.0f
inline void framePixelToImage(const uint8_t* row, A_long type, A_long x, bool straight, float* o) {
  float v[4] = {0, 0, 0, 0};
  switch (type) {
    case AEGP_WorldType_8:
      for (int i = 0; i < 4; ++i) v[i] = kByteToUnit.v[row[size_t(x) * 4 + i]];
      break;
    case AEGP_WorldType_16: {
      const uint16_t* p = reinterpret_cast<const uint16_t*>(row) + size_t(x) * 4;
      for (int i = 0; i < 4; ++i) v[i] = unitSample(float(p[i]) / 32768.0f);
      break;
    }
    case AEGP_WorldType_32: {
      const float* p = reinterpret_cast<const float*>(row) + size_t(x) * 4;
      for (int i = 0; i < 4; ++i) v[i] = unitSample(p[i] == p[i] ? p[i] : 0.0f);
      break;
    }
    default:
      break;
  }
  o[0] = v[0];
  for (int i = 1; i < 4; ++i) o[i] = straight ? v[i] * v[0] : (v[i] < v[0] ? v[i] : v[0]);
}

// The image into a frame of the same size (values clamped to 0..1).
void imageToBuffer(const Image& image, Matte matte, const AEGP_ColorVal& colour, PixelBuffer* out);
// A frame into an image; straight: the frame's colour is not premultiplied.
void bufferToImage(const PixelBuffer& in, bool straight, Image* out);
// The same from a PF world of a known type.
void pfWorldToImage(const PF_EffectWorld& world, A_long type, bool straight, Image* out);

class Worlds {
 public:
  Worlds() = default;
  ~Worlds();
  Worlds(const Worlds&) = delete;
  Worlds& operator=(const Worlds&) = delete;

  // Extra bytes per row of platform worlds beyond the host's render worlds.
  void setPlatformPadding(size_t bytes) { platformPadding_ = bytes; }
  size_t platformPadding() const { return platformPadding_; }

  // New zero-filled pixels, rows padded by extraRowBytes beyond compact.
  // Null with *err (A_Err_PARAMETER for a bad type or size, A_Err_ALLOC).
  // While ended buffers are kept (see keepEnded), the memory of one of the
  // same byte size that ended lately is cleared and used again.
  BufferPtr create(A_long type, A_long width, A_long height, size_t extraRowBytes, A_Err* err);
  // On while a render makes and drops frames of one size frame after
  // frame (fresh memory would be faulted in for each): the memory of
  // buffers that end is kept for the next ones. Off: what is kept goes back
  // to the system, and ended buffers' memory with it from then on.
  void keepEnded(bool on);
  void releaseSpare();
  size_t spareBytes() const { return spareBytes_; }
  // At most this many ended buffers' memory is kept, of at most this many
  // bytes in all.
  static constexpr size_t kSpareCount = 4;
  static constexpr size_t kSpareBytes = size_t(160) << 20;
  // The live buffer whose pixels start at data; null when none.
  PixelBuffer* byData(const void* data) const;

  // AEGP worlds: the reference view of a buffer (made once, lives with it).
  AEGP_WorldH viewOf(PixelBuffer* buffer);
  PixelBuffer* world(AEGP_WorldH handle) const;
  A_Err newWorld(A_long type, A_long width, A_long height, AEGP_WorldH* out);
  A_Err disposeWorld(AEGP_WorldH handle);

  // Platform worlds: owned by the plug-in until disposed or checked in.
  A_Err newPlatformWorld(A_long type, A_long width, A_long height, AEGP_PlatformWorldH* out);
  PixelBuffer* platformWorld(AEGP_PlatformWorldH handle) const;
  A_Err disposePlatformWorld(AEGP_PlatformWorldH handle);
  // The host takes the pixels over (the handle ends).
  BufferPtr takePlatformWorld(AEGP_PlatformWorldH handle);
  size_t platformBytes() const { return platformBytes_; }
  size_t platformCount() const { return platform_.size(); }

  // PF worlds made by "PF World Suite" new_world.
  A_Err newPFWorld(A_long width, A_long height, A_long flags, PF_EffectWorld* out);
  A_Err disposePFWorld(PF_EffectWorld* world);

  // The world type of a PF world: from the buffer its pixels belong to,
  // else from its deep flag (8 or 16 bpc).
  A_long pfWorldType(const PF_EffectWorld& world) const;
  // A PF world whose geometry matches a live buffer (its rows inside it).
  bool pfWorldValid(const PF_EffectWorld& world) const;

 private:
  friend struct PixelBuffer;
  void forget(PixelBuffer* buffer);
  // Keeps or frees the memory of a buffer that ends.
  void release(uint8_t* data, size_t bytes);

  struct Spare {
    uint8_t* data;
    size_t bytes;
  };
  std::vector<Spare> spare_;  // most recently ended last
  size_t spareBytes_ = 0;
  bool keepEnded_ = false;

  size_t platformPadding_ = 16;
  std::unordered_map<const void*, PixelBuffer*> byData_;
  std::unordered_set<const WorldView*> views_;
  std::unordered_map<const WorldView*, BufferPtr> newWorlds_;
  std::unordered_map<const PixelBuffer*, BufferPtr> platform_;
  std::unordered_map<const void*, BufferPtr> pfWorlds_;
  size_t platformBytes_ = 0;
};

}  // namespace comphost
