// Still-image files the host writes and reads: PNG, TIFF and the host's own
// raw frame format (a 32-byte header and the frame's pixels; only comphost
// reads it). Frames given to the writers carry straight colour.
#pragma once

#include <stdint.h>

#include <string>

#include "Pixels.h"

namespace comphost {

// Which channels an output writes (an output module's channels setting).
enum class Channels { RGB, RGBA, Alpha };

// The frame as 8-bit or 16-bit samples, row after row: RGB premultiplied
// with black, RGBA straight, or alpha alone. 8 bpc frames give 8-bit
// samples, deeper ones 16-bit (host byte order).
struct Samples {
  A_long width = 0;
  A_long height = 0;
  int channels = 0;   // 1, 3 or 4
  int bits = 8;       // 8 or 16
  std::vector<uint8_t> bytes;
  size_t rowBytes() const { return size_t(width) * size_t(channels) * size_t(bits / 8); }
};
void frameToSamples(const PixelBuffer& frame, Channels channels, Samples* out);
// One row of frameToSamples' samples, written at row (8-bit samples for
// 8 bpc frames, 16-bit ones in the machine's order otherwise).
void frameRowToSamples(const PixelBuffer& frame, A_long y, Channels channels, uint8_t* row);

bool writePng(const std::string& path, const PixelBuffer& frame, Channels channels, std::string* error);
// 32 bpc frames are written as 32-bit float samples, others as PNG's.
bool writeTiff(const std::string& path, const PixelBuffer& frame, Channels channels, std::string* error);
bool writeRawFrame(const std::string& path, const PixelBuffer& frame, std::string* error);

// Reads a PNG, TIFF or raw frame file (told apart by their first bytes)
// into a premultiplied image.
bool readImageFile(const std::string& path, Image* out, std::string* error);
// Width and height from the file's header; false when not one of the three.
bool probeImageFile(const std::string& path, A_long* width, A_long* height);

}  // namespace comphost
