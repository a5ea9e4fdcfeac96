/*
 * Reads PNG, TIFF and raw frame files into float images with premultiplied colour, and writes
 * rendered frames, whose colour is straight, in the same three formats. Readers are chosen by the
 * first bytes of a file, and images are limited to 30000 pixels a side. For PNG and integer TIFF a
 * frame first becomes packed integer samples; float TIFF keeps floats, and raw files take the
 * pixel rows as they are. All writers get their file from openFrameFile, which deals with links
 * and special files before a byte is written.
 */
#include "ImageFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <vector>

namespace comphost {

namespace {

constexpr char kRawMagic[4] = {'C', 'H', 'R', 'W'};
// Magic, version, world type, width, height and row bytes take 4 bytes each, 24 in all;
// writeRawFrame leaves the other 8 zero.
constexpr size_t kRawHeaderSize = 32;
constexpr uint32_t kRawVersion = 1;
// Larger images are refused when read.
constexpr uint64_t kMaxReadPixels = uint64_t(30000) * 30000;

// A NaN fails both comparisons and comes out unchanged, so code that reads float samples replaces
// NaN before calling this.
inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// One pixel of a frame as straight floats (alpha, red, green, blue).
inline void pixelOf(const PixelBuffer& f, A_long x, A_long y, float v[4]) {
  const uint8_t* row = f.row(y);
  switch (f.type) {
    case AEGP_WorldType_8:
      for (int i = 0; i < 4; ++i) v[i] = float(row[size_t(x) * 4 + i]) / 255.0f;
      break;
    case AEGP_WorldType_16: {
      const uint16_t* p = reinterpret_cast<const uint16_t*>(row) + size_t(x) * 4;
      // Full scale is 32768 here, not 65535: 16384 gives 0.5, and values above 32768 are held at
      // 1.
      for (int i = 0; i < 4; ++i) v[i] = clamp01(float(p[i]) / 32768.0f);
      break;
    }
    default: {
      const float* p = reinterpret_cast<const float*>(row) + size_t(x) * 4;
      // Only NaN differs from itself; it becomes 0, since converting it to an integer sample later
      // would be undefined.
      for (int i = 0; i < 4; ++i) v[i] = clamp01(p[i] == p[i] ? p[i] : 0.0f);
      break;
    }
  }
}

void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// ---- PNG ----

struct PngError {
  char text[256];
};

// libpng requires that its error handler does not return. The message is copied into the caller's
// struct first, then control jumps to the setjmp of the read or write function.
void pngFail(png_structp png, png_const_charp message) {
  PngError* e = static_cast<PngError*>(png_get_error_ptr(png));
  snprintf(e->text, sizeof e->text, "%s", message);
  png_longjmp(png, 1);
}

void pngWarn(png_structp, png_const_charp) {}

// Only plain data lives in this frame: libpng leaves through longjmp.
bool pngWriteSamples(FILE* file, const Samples* s, PngError* err) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, err, pngFail, pngWarn);
  if (!png) {
    snprintf(err->text, sizeof err->text, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // Any libpng error further down comes back here with a nonzero setjmp result, so this branch
  // also cleans up failed writes. The file stays open, as it belongs to the caller.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  // Any channel count other than 4 or 3 is written as grey, which is how an alpha-only frame ends
  // up in a PNG.
  int colour = s->channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : (s->channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY);
  png_set_IHDR(png, info, png_uint_32(s->width), png_uint_32(s->height), s->bits, colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  // PNG stores 16-bit samples with the high byte first. The swap is requested after png_write_info
  // and before the first row, so it applies to the pixel data.
  if (s->bits == 16) png_set_swap(png);  // samples are in host (little-endian) order
  const size_t rb = s->rowBytes();
  for (A_long y = 0; y < s->height; ++y) {
    png_write_row(png, const_cast<png_bytep>(s->bytes.data() + rb * size_t(y)));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

struct PngRead {
  png_uint_32 width;
  png_uint_32 height;
  int bits;
  png_uint_32 rowBytes;
};

// Reads into rows of 4 x 16-bit samples (RGBA, host order), straight alpha.
bool pngReadRows(FILE* file, std::vector<uint16_t>* pixels, PngRead* out, PngError* err) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, err, pngFail, pngWarn);
  if (!png) {
    snprintf(err->text, sizeof err->text, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // The row buffer is made before libpng may jump back here: the widest
  // row the limits below allow.
  png_bytep rowBuf = static_cast<png_bytep>(malloc(size_t(30000) * 8));
  // Both info and rowBuf are set before setjmp and not changed afterwards, so their values are
  // still defined after a jump. free accepts a null rowBuf.
  if (!info || !rowBuf || setjmp(png_jmpbuf(png))) {
    free(rowBuf);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_init_io(png, file);
  // These limits make libpng reject larger images itself, which also keeps a row within the 30000
  // * 8 bytes of rowBuf.
  png_set_user_limits(png, 30000, 30000);
  png_read_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  int colour = png_get_color_type(png, info);
  out->bits = png_get_bit_depth(png, info);
  // Turns palettes into RGB, grey of fewer than 8 bits into 8 bits, and a tRNS chunk into a real
  // alpha channel. That is why the filler below is added only without tRNS.
  png_set_expand(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    // The filler is added after the samples are widened to 16 bits.
    png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
  }
  png_set_expand_16(png);
  png_set_swap(png);
  png_read_update_info(png, info);
  out->rowBytes = png_uint_32(png_get_rowbytes(png, info));
  // After the transformations each pixel must be 4 samples of 2 bytes, so a row 1920 wide has to
  // take 15360 bytes. The last test holds the image to the buffer the caller sized from its own
  // probe.
  if (out->rowBytes != out->width * 8 || out->width > 30000 ||
      size_t(out->width) * out->height * 4 > pixels->size()) {
    snprintf(err->text, sizeof err->text, "unexpected PNG layout");
    free(rowBuf);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  int passes = png_set_interlace_handling(png);
  uint16_t* dst = pixels->data();
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < out->height; ++y) {
      uint16_t* row = dst + size_t(y) * out->width * 4;
      // An interlaced pass fills in only some pixels of a row. Loading the result of the earlier
      // passes first keeps them, because the whole row is copied back below.
      if (pass > 0) memcpy(rowBuf, row, out->rowBytes);
      png_read_row(png, rowBuf, nullptr);
      memcpy(row, rowBuf, out->rowBytes);
    }
  }
  png_read_end(png, nullptr);
  free(rowBuf);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool readPng(const std::string& path, Image* out, std::string* error) {
  A_long w = 0, h = 0;
  // The size is needed before decoding, because the vector must be allocated outside the function
  // that libpng may leave by longjmp.
  if (!probeImageFile(path, &w, &h)) {
    setError(error, path + ": not a PNG file");
    return false;
  }
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    setError(error, path + ": " + strerror(errno));
    return false;
  }
  std::vector<uint16_t> pixels(size_t(w) * size_t(h) * 4);
  PngRead info{};
  PngError err{};
  bool ok = pngReadRows(f, &pixels, &info, &err);
  fclose(f);
  // The file is opened twice, so the size libpng found is compared with the probed one before the
  // pixels are used.
  if (!ok || A_long(info.width) != w || A_long(info.height) != h) {
    setError(error, path + ": " + (err.text[0] ? err.text : "cannot read"));
    return false;
  }
  out->reset(w, h);
  // Reorders RGBA to ARGB and multiplies colour by alpha: red 65535 with alpha 0 gives red 0, and
  // an opaque pixel keeps its colour.
  for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) {
    const uint16_t* s = &pixels[i * 4];  // R G B A
    float a = float(s[3]) / 65535.0f;
    float* d = &out->px[i * 4];
    d[0] = a;
    for (int c = 0; c < 3; ++c) d[c + 1] = float(s[c]) / 65535.0f * a;
  }
  return true;
}

// ---- TIFF ----

void tiffQuiet(const char*, const char*, va_list) {}

bool readTiff(const std::string& path, Image* out, std::string* error) {
  // libtiff keeps these handlers for the whole process, so this also silences other users of the
  // library.
  TIFFSetErrorHandler(tiffQuiet);
  TIFFSetWarningHandler(tiffQuiet);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) {
    setError(error, path + ": cannot open as TIFF");
    return false;
  }
  // The sample format, layout and extra-sample fields are read with libtiff's defaults for absent
  // tags. Width and height have none, so a missing one stays 0 and is refused below.
  uint32_t w = 0, h = 0;
  uint16_t spp = 1, bits = 8, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, extra = 0;
  uint16_t* extraTypes = nullptr;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
  if (w == 0 || h == 0 || uint64_t(w) * h > kMaxReadPixels || w > 30000 || h > 30000) {
    TIFFClose(t);
    setError(error, path + ": unsupported TIFF size");
    return false;
  }
  // Only a single extra sample marked as associated alpha counts as premultiplied; a fourth
  // channel of another kind is treated as straight alpha.
  bool premultiplied = extra == 1 && extraTypes && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
  // Interleaved samples of these depths are read row by row at full precision. Other layouts go
  // through libtiff's own RGBA conversion below, which yields 8 bits a channel.
  bool plain = planar == PLANARCONFIG_CONTIG && (spp == 1 || spp == 3 || spp == 4) &&
               ((format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16)) ||
                (format == SAMPLEFORMAT_IEEEFP && bits == 32));
  out->reset(A_long(w), A_long(h));
  if (plain) {
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(t)));
    for (uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(t, line.data(), y, 0) < 0) {
        TIFFClose(t);
        setError(error, path + ": cannot read TIFF row");
        return false;
      }
      for (uint32_t x = 0; x < w; ++x) {
        float s[4] = {0, 0, 0, 1};
        for (uint16_t c = 0; c < spp; ++c) {
          size_t i = size_t(x) * spp + c;
          float v;
          if (format == SAMPLEFORMAT_IEEEFP) {
            float fv;
            // Copied rather than cast, because the line buffer is an array of bytes and not of
            // floats.
            memcpy(&fv, &line[i * 4], 4);
            v = clamp01(fv == fv ? fv : 0.0f);
          } else if (bits == 16) {
            uint16_t u;
            memcpy(&u, &line[i * 2], 2);
            v = float(u) / 65535.0f;
          } else {
            v = float(line[i]) / 255.0f;
          }
          s[c] = v;
        }
        if (spp == 1) s[1] = s[2] = s[0], s[3] = 1.0f;
        float* d = out->at(A_long(x), A_long(y));
        float a = spp == 4 ? s[3] : 1.0f;
        d[0] = a;
        // Premultiplied colour may not exceed alpha: 0.7 with alpha 0.5 is held at 0.5. Straight
        // colour is multiplied instead, so 0.8 with alpha 0.5 becomes 0.4.
        for (int c = 0; c < 3; ++c) d[c + 1] = premultiplied ? (s[c] < a ? s[c] : a) : s[c] * a;
      }
    }
    TIFFClose(t);
    return true;
  }
  std::vector<uint32_t> raster(size_t(w) * h);
  // Asks for the first row at the top whatever the orientation tag says; the final 0 tells libtiff
  // not to stop at the first read error.
  if (!TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
    TIFFClose(t);
    setError(error, path + ": cannot decode TIFF");
    return false;
  }
  TIFFClose(t);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t p = raster[size_t(y) * w + x];
      float* d = out->at(A_long(x), A_long(y));
      float a = float(TIFFGetA(p)) / 255.0f;
      d[0] = a;
      d[1] = float(TIFFGetR(p)) / 255.0f;  // already associated
      d[2] = float(TIFFGetG(p)) / 255.0f;
      d[3] = float(TIFFGetB(p)) / 255.0f;
      for (int c = 1; c < 4; ++c) d[c] = d[c] < a ? d[c] : a;
    }
  }
  return true;
}

// ---- Raw frames ----

void putLE32(uint8_t* p, uint32_t v) {
  // Low byte first on any machine: 0x01020304 is stored as 04 03 02 01, and getLE32 reverses this.
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t getLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Reads from the current position, so the stream must stand at the start of the file. The output
// values are filled in before they are checked and mean nothing when this returns false.
bool readRawHeader(FILE* f, A_long* type, A_long* w, A_long* h, size_t* rowBytes) {
  uint8_t head[kRawHeaderSize];
  if (fread(head, 1, sizeof head, f) != sizeof head || memcmp(head, kRawMagic, 4) != 0) return false;
  if (getLE32(head + 4) != kRawVersion) return false;
  *type = A_long(getLE32(head + 8));
  *w = A_long(getLE32(head + 12));
  *h = A_long(getLE32(head + 16));
  *rowBytes = getLE32(head + 20);
  // The type must have a known pixel size and the rows must have no padding. Together with the
  // 30000 limits this bounds what readRaw allocates from the header.
  return bytesPerPixel(*type) != 0 && *w >= 1 && *h >= 1 && *w <= 30000 && *h <= 30000 &&
         *rowBytes == bytesPerPixel(*type) * size_t(*w);
}

bool readRaw(const std::string& path, Image* out, std::string* error) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    setError(error, path + ": " + strerror(errno));
    return false;
  }
  A_long type = 0, w = 0, h = 0;
  size_t rb = 0;
  if (!readRawHeader(f, &type, &w, &h, &rb)) {
    fclose(f);
    setError(error, path + ": not a raw frame file");
    return false;
  }
  std::vector<uint8_t> bytes(rb * size_t(h));
  bool ok = fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  fclose(f);
  if (!ok) {
    setError(error, path + ": the raw frame is cut short");
    return false;
  }
  PF_EffectWorld world;
  memset(&world, 0, sizeof world);
  world.width = w;
  world.height = h;
  world.rowbytes = A_long(rb);
  // The world only borrows the buffer, so bytes has to outlive the conversion below.
  world.data = bytes.data();
  pfWorldToImage(world, type, true, out);
  return true;
}

}  // namespace

namespace {

// 8-bit samples of 8 bpc frames by table: the sample of one channel byte,
// and of a colour byte times an alpha byte, worked out once with the same
// arithmetic as the per-pixel path of frameToSamples.
struct ByteSampleTables {
  uint8_t plain[256];
  uint8_t times[256 * 256];  // [alpha * 256 + colour]
  ByteSampleTables() {
    // Adding 0.5 before the cut to an integer rounds to the nearest value.
    for (int v = 0; v < 256; ++v) plain[v] = uint8_t(uint32_t(clamp01(float(v) / 255.0f) * 255.0f + 0.5f));
    for (int a = 0; a < 256; ++a) {
      for (int v = 0; v < 256; ++v) {
        const float s = (float(v) / 255.0f) * (float(a) / 255.0f);
        // For example colour 200 with alpha 128 gives about 100.39, plus 0.5 is 100.89, stored as
        // 100.
        times[a * 256 + v] = uint8_t(uint32_t(clamp01(s) * 255.0f + 0.5f));
      }
    }
  }
};

// The tables are built at the first call; C++ makes the initialisation of a local static happen
// once even when several threads arrive together.
const ByteSampleTables& byteSampleTables() {
  static const ByteSampleTables tables;
  return tables;
}

}  // namespace

// The caller provides the row buffer: width times the channel count in bytes for 8-bit frames, and
// twice that for deeper ones. RGB output is multiplied by alpha, as if laid over black, while RGBA
// keeps straight colour beside its alpha.
void frameRowToSamples(const PixelBuffer& frame, A_long y, Channels channels, uint8_t* row) {
  if (frame.type == AEGP_WorldType_8) {
    const ByteSampleTables& t = byteSampleTables();
    const uint8_t* p = frame.row(y);
    switch (channels) {
      case Channels::RGB:
        for (A_long x = 0; x < frame.width; ++x, p += 4, row += 3) {
          // Picks the 256 entries that belong to this pixel's alpha, so each colour byte then
          // costs a single lookup.
          const uint8_t* times = t.times + size_t(p[0]) * 256;
          row[0] = times[p[1]];
          row[1] = times[p[2]];
          row[2] = times[p[3]];
        }
        break;
      case Channels::RGBA:
        for (A_long x = 0; x < frame.width; ++x, p += 4, row += 4) {
          row[0] = t.plain[p[1]];
          row[1] = t.plain[p[2]];
          row[2] = t.plain[p[3]];
          row[3] = t.plain[p[0]];
        }
        break;
      case Channels::Alpha:
        for (A_long x = 0; x < frame.width; ++x, p += 4) *row++ = t.plain[p[0]];
        break;
    }
    return;
  }
  const float scale = 65535.0f;
  for (A_long x = 0; x < frame.width; ++x) {
    float v[4];
    pixelOf(frame, x, y, v);
    float s[4];
    int n = 0;
    switch (channels) {
      case Channels::RGB:
        for (int c = 1; c < 4; ++c) s[n++] = v[c] * v[0];
        break;
      case Channels::RGBA:
        for (int c = 1; c < 4; ++c) s[n++] = v[c];
        s[n++] = v[0];
        break;
      case Channels::Alpha:
        s[n++] = v[0];
        break;
    }
    for (int c = 0; c < n; ++c) {
      // Rescales to the full 16-bit range: a 16 bpc value of 16384 is 0.5, which becomes 32767.5 +
      // 0.5 = 32768. memcpy is used because row is a byte pointer without promised alignment.
      const uint16_t q16 = uint16_t(uint32_t(clamp01(s[c]) * scale + 0.5f));
      memcpy(row + (size_t(x) * size_t(n) + size_t(c)) * 2, &q16, 2);
    }
  }
}

void frameToSamples(const PixelBuffer& frame, Channels channels, Samples* out) {
  out->width = frame.width;
  out->height = frame.height;
  out->channels = channels == Channels::RGB ? 3 : (channels == Channels::RGBA ? 4 : 1);
  // Float frames are reduced to 16 bits here; writeTiff avoids that by handling them itself.
  out->bits = frame.type == AEGP_WorldType_8 ? 8 : 16;
  // rowBytes describes a row of these samples, so width, channels and bits have to be set before
  // it is used.
  out->bytes.resize(out->rowBytes() * size_t(frame.height));
  for (A_long y = 0; y < frame.height; ++y)
    frameRowToSamples(frame, y, channels, out->bytes.data() + out->rowBytes() * size_t(y));
}

namespace {

// Opens a frame's file for writing, made or emptied. The name is never
// followed: in a shared output folder a link planted there would have the
// frame written through it, so a link is replaced by the frame, as a movie's
// rename replaces one. Anything else that is not a regular file (a FIFO, a
// device, a folder) is refused. -1 on failure, with the error set.
int openFrameFile(const std::string& path, bool readToo, std::string* error) {
  // Another process may put a new link in place between the unlink and the next open, so the
  // attempts are limited to three.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // O_NONBLOCK keeps the open of a FIFO without a reader from waiting. O_TRUNC is left out on
    // purpose of order: the file is emptied only after it is known to be a regular one.
    const int openFlags = (readToo ? O_RDWR : O_WRONLY) | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(path.c_str(), openFlags, 0666);
    if (fd < 0) {
      int e = errno;
      struct stat st;
      if (e == ELOOP && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // ENOENT means that someone else has already removed the link, which serves just as well.
        if (unlink(path.c_str()) == 0 || errno == ENOENT) continue;
        e = errno;
      } else if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A FIFO without a reader or a folder.
        setError(error, path + ": not a regular file");
        return -1;
      }
      setError(error, path + ": " + strerror(e));
      return -1;
    }
    struct stat st;
    // Checks the opened descriptor rather than the path, since the name could by now refer to
    // something else.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      setError(error, path + ": not a regular file");
      return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    // Non-blocking mode was wanted only for the open and is cleared before the descriptor is
    // handed on.
    if ((flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) || ftruncate(fd, 0) != 0) {
      // The message is built before close, which may change errno.
      setError(error, path + ": " + strerror(errno));
      close(fd);
      return -1;
    }
    return fd;
  }
  setError(error, path + ": " + strerror(ELOOP));
  return -1;
}

// The same as a stream.
FILE* openFrameStream(const std::string& path, std::string* error) {
  int fd = openFrameFile(path, false, error);
  if (fd < 0) return nullptr;
  // The stream takes over the descriptor, so the caller's fclose closes both; only when fdopen
  // fails must it be closed here.
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    setError(error, path + ": " + strerror(errno));
    close(fd);
  }
  return f;
}

}  // namespace

bool writePng(const std::string& path, const PixelBuffer& frame, Channels channels, std::string* error) {
  Samples s;
  frameToSamples(frame, channels, &s);
  FILE* f = openFrameStream(path, error);
  if (!f) return false;
  PngError err{};
  bool ok = pngWriteSamples(f, &s, &err);
  // fclose comes first in the expression so that it runs even after a failed write. Its result
  // counts because buffered data may only reach the disk now.
  ok = (fclose(f) == 0) && ok;
  if (!ok) setError(error, path + ": cannot write PNG" + (err.text[0] ? std::string(": ") + err.text : ""));
  return ok;
}

bool writeTiff(const std::string& path, const PixelBuffer& frame, Channels channels, std::string* error) {
  TIFFSetErrorHandler(tiffQuiet);
  TIFFSetWarningHandler(tiffQuiet);
  // Float frames are stored as 32-bit float samples, though pixelOf still limits them to 0..1 and
  // turns NaN into 0.
  const bool fl = frame.type == AEGP_WorldType_32;
  Samples s;
  if (!fl) frameToSamples(frame, channels, &s);
  const int n = channels == Channels::RGB ? 3 : (channels == Channels::RGBA ? 4 : 1);
  // Read and write, as the TIFF library opens its files; it closes the
  // descriptor.
  int fd = openFrameFile(path, true, error);
  if (fd < 0) return false;
  TIFF* t = TIFFFdOpen(fd, path.c_str(), "w");
  if (!t) {
    close(fd);
    setError(error, path + ": cannot create TIFF");
    return false;
  }
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(frame.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(frame.height));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(n));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(fl ? 32 : s.bits));
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, uint16_t(fl ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(n == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB));
  TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW));
  TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
  if (n == 4) {
    // Declares the alpha as straight, matching the RGBA samples; readTiff then multiplies the
    // colour by it on the way back in.
    uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
  }
  bool ok = true;
  // Needed only for float frames; integer rows are written directly from the packed samples.
  std::vector<float> line(fl ? size_t(frame.width) * size_t(n) : 0);
  for (A_long y = 0; y < frame.height && ok; ++y) {
    void* data;
    if (fl) {
      for (A_long x = 0; x < frame.width; ++x) {
        float v[4];
        pixelOf(frame, x, y, v);
        float* d = &line[size_t(x) * size_t(n)];
        if (channels == Channels::RGB) {
          for (int c = 0; c < 3; ++c) d[c] = v[c + 1] * v[0];
        } else if (channels == Channels::RGBA) {
          for (int c = 0; c < 3; ++c) d[c] = v[c + 1];
          d[3] = v[0];
        } else {
          d[0] = v[0];
        }
      }
      data = line.data();
    } else {
      data = s.bytes.data() + s.rowBytes() * size_t(y);
    }
    ok = TIFFWriteScanline(t, data, uint32_t(y), 0) >= 0;
  }
  TIFFClose(t);
  if (!ok) setError(error, path + ": cannot write TIFF");
  return ok;
}

bool writeRawFrame(const std::string& path, const PixelBuffer& frame, std::string* error) {
  // Counts pixel data only. Any padding at the end of a frame's rows is left out, as readRawHeader
  // accepts no other row size.
  const size_t rb = bytesPerPixel(frame.type) * size_t(frame.width);
  uint8_t head[kRawHeaderSize] = {0};
  memcpy(head, kRawMagic, 4);
  putLE32(head + 4, kRawVersion);
  putLE32(head + 8, uint32_t(frame.type));
  putLE32(head + 12, uint32_t(frame.width));
  putLE32(head + 16, uint32_t(frame.height));
  putLE32(head + 20, uint32_t(rb));
  FILE* f = openFrameStream(path, error);
  if (!f) return false;
  bool ok = fwrite(head, 1, sizeof head, f) == sizeof head;
  for (A_long y = 0; y < frame.height && ok; ++y) ok = fwrite(frame.row(y), 1, rb, f) == rb;
  ok = (fclose(f) == 0) && ok;
  if (!ok) setError(error, path + ": cannot write the raw frame");
  return ok;
}

// Finds the size without decoding pixels. The outputs may be written even when the result is
// false, for instance for a PNG wider than 30000, so use them only after true.
bool probeImageFile(const std::string& path, A_long* width, A_long* height) {
  // Only regular files: opening a FIFO would wait for a writer.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t head[kRawHeaderSize];
  size_t n = fread(head, 1, sizeof head, f);
  bool ok = false;
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  // A PNG begins with 8 signature bytes, a 4-byte chunk length and the name IHDR; width and height
  // follow at 16 and 20, which makes 24 bytes the least needed.
  if (n >= 24 && memcmp(head, kPng, 8) == 0 && memcmp(head + 12, "IHDR", 4) == 0) {
    // PNG numbers are stored high byte first: the bytes 0, 0, 7, 128 give 7 * 256 + 128 = 1920.
    uint32_t w = (uint32_t(head[16]) << 24) | (uint32_t(head[17]) << 16) | (uint32_t(head[18]) << 8) | head[19];
    uint32_t h = (uint32_t(head[20]) << 24) | (uint32_t(head[21]) << 16) | (uint32_t(head[22]) << 8) | head[23];
    ok = w >= 1 && h >= 1 && w <= 30000 && h <= 30000;
    *width = A_long(w);
    *height = A_long(h);
  } else if (n == sizeof head && memcmp(head, kRawMagic, 4) == 0) {
    // The header bytes were already consumed above, and readRawHeader reads them again from the
    // start.
    rewind(f);
    A_long type;
    size_t rb;
    ok = readRawHeader(f, &type, width, height, &rb);
  } else if (n >= 4 && ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))) {
    // libtiff opens the path itself. Clearing f keeps the shared fclose at the end from closing
    // the stream a second time.
    fclose(f);
    f = nullptr;
    TIFFSetErrorHandler(tiffQuiet);
    TIFFSetWarningHandler(tiffQuiet);
    if (TIFF* t = TIFFOpen(path.c_str(), "r")) {
      uint32_t w = 0, h = 0;
      TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
      TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
      TIFFClose(t);
      ok = w >= 1 && h >= 1 && w <= 30000 && h <= 30000;
      *width = A_long(w);
      *height = A_long(h);
    }
  }
  if (f) fclose(f);
  return ok;
}

// The file name's extension plays no part in the choice. A file too short for four bytes is
// refused with the same message as an unknown format.
bool readImageFile(const std::string& path, Image* out, std::string* error) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    setError(error, path + ": " + strerror(errno));
    return false;
  }
  uint8_t head[4] = {0};
  size_t n = fread(head, 1, sizeof head, f);
  fclose(f);
  if (n == 4 && head[0] == 0x89 && head[1] == 'P') return readPng(path, out, error);
  if (n == 4 && memcmp(head, kRawMagic, 4) == 0) return readRaw(path, out, error);
  // II and MM are the byte-order marks of TIFF; the rest of the header is left for libtiff to
  // check.
  if (n == 4 && ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))) {
    return readTiff(path, out, error);
  }
  setError(error, path + ": not a PNG, TIFF or raw frame file");
  return false;
}

}  // namespace comphost
