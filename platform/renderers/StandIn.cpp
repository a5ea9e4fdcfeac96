#include "StandIn.h"

#include <errno.h>
#include <png.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <tiffio.h>
#include <time.h>

#include <fstream>
#include <sstream>

namespace standin {

namespace {

// Accepts a text only when strtol consumes it to the end, so "12x" fails. *value is left alone on
// failure, and the bound of 1000000000 keeps the cast within a 32-bit int.
bool parseInt(const std::string& text, int* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  long v = strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < -1000000000L || v > 1000000000L) return false;
  *value = static_cast<int>(v);
  return true;
}

void sleepMs(int ms) {
  if (ms <= 0) return;
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // nanosleep writes the time left back into ts, so a signal neither shortens the pause nor starts
  // it over.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

std::vector<unsigned char> drawFrame(int width, int height, int frame) {
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
  // The bar moves 16 pixels a frame and wraps at the width: at width 320, frame 21 gives 336 % 320
  // = 16.
  int bar = width > 0 ? (frame * 16) % width : 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      bool onBar = x >= bar && x < bar + 8;
      // The gradient reaches 255 at the last column (319 * 255 / 319); a width of 1 divides by 1
      // instead of 0.
      p[0] = onBar ? 255 : static_cast<unsigned char>(x * 255 / (width > 1 ? width - 1 : 1));
      p[1] = onBar ? 255 : static_cast<unsigned char>(y * 255 / (height > 1 ? height - 1 : 1));
      p[2] = onBar ? 255 : static_cast<unsigned char>((frame * 37) & 0xff);
    }
  }
  return rgb;
}

// A dot before the last slash belongs to a folder, so "out.d/frame" has no extension.
std::string lowerExtension(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string e = path.substr(dot + 1);
  for (char& c : e) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return e;
}

bool writePng(const std::string& path, int width, int height, const std::vector<unsigned char>& rgb,
              std::string* error) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    *error = "cannot create " + path + ": " + strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back to this setjmp, so this branch also cleans up after a
  // failure in any png call below.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    *error = "cannot write " + path;
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(&rgb[static_cast<size_t>(y) * width * 3]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only here, so a full disk can first show up as a failed
  // close.
  if (fclose(f) != 0) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

bool writeTiff(const std::string& path, int width, int height, const std::vector<unsigned char>& rgb,
               std::string* error) {
  // These handlers are process-wide; clearing them keeps libtiff's own messages out of stderr,
  // where console lines may be going.
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) {
    *error = "cannot create " + path;
    return false;
  }
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
  bool ok = true;
  for (int y = 0; y < height && ok; ++y)
    ok = TIFFWriteScanline(t, const_cast<unsigned char*>(&rgb[static_cast<size_t>(y) * width * 3]), y, 0) == 1;
  TIFFClose(t);
  if (!ok) *error = "cannot write " + path;
  return ok;
}

bool writeTga(const std::string& path, int width, int height, const std::vector<unsigned char>& rgb,
              std::string* error) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    *error = "cannot create " + path + ": " + strerror(errno);
    return false;
  }
  unsigned char header[18] = {0};
  header[2] = 2;  // uncompressed true colour
  // TGA sizes are 16-bit, low byte first: 320 is 0x140, stored as 0x40, 0x01. The limit in
  // writeFrame keeps both sizes in range.
  header[12] = static_cast<unsigned char>(width & 0xff);
  header[13] = static_cast<unsigned char>((width >> 8) & 0xff);
  header[14] = static_cast<unsigned char>(height & 0xff);
  header[15] = static_cast<unsigned char>((height >> 8) & 0xff);
  header[16] = 24;
  header[17] = 0x20;  // rows from the top
  bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;
  std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height && ok; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      // TGA stores each pixel as blue, green, red.
      row[x * 3] = p[2];
      row[x * 3 + 1] = p[1];
      row[x * 3 + 2] = p[0];
    }
    ok = fwrite(row.data(), 1, row.size(), f) == row.size();
  }
  if (fclose(f) != 0) ok = false;
  if (!ok) *error = "cannot write " + path;
  return ok;
}

}  // namespace

// Words that are not shared options keep their order and replace *args only on success. After a
// failure *args is unchanged, but *o may already hold earlier options. A repeated option takes its
// last value.
bool takeOptions(std::vector<std::string>* args, Options* o, std::string* error) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args->size(); ++i) {
    const std::string& a = (*args)[i];
    // Captures i by reference, so a number it accepts is skipped by the loop and does not end up
    // in rest.
    auto intValue = [&](int* target) {
      if (i + 1 >= args->size() || !parseInt((*args)[i + 1], target)) {
        *error = "option " + a + " needs a number";
        return false;
      }
      ++i;
      return true;
    };
    if (a == "--delay-ms") {
      if (!intValue(&o->delayMs)) return false;
    } else if (a == "--error-at") {
      if (!intValue(&o->errorAt)) return false;
    } else if (a == "--long-line") {
      if (!intValue(&o->longLine)) return false;
    } else if (a == "--quiet") {
      o->quiet = true;
    } else if (a == "--silent-ms") {
      if (!intValue(&o->silentMs)) return false;
    } else if (a == "--exit-status") {
      if (!intValue(&o->exitStatus)) return false;
    } else if (a == "--no-completion") {
      o->noCompletion = true;
    } else if (a == "--stderr") {
      o->useStderr = true;
    } else if (a == "--ignore-sigterm") {
      o->ignoreSigterm = true;
    } else {
      rest.push_back(a);
    }
  }
  *args = rest;
  return true;
}

// Words split at white space, with no quoting. A file that cannot be opened gives an empty list.
std::vector<std::string> optionsFileWords(const std::string& program) {
  std::vector<std::string> words;
  std::ifstream in(program + ".options");
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

void startUp(const Options& o) {
  // Set before the silent wait, so a SIGTERM during that wait is ignored too.
  if (o.ignoreSigterm) signal(SIGTERM, SIG_IGN);
  sleepMs(o.silentMs);
}

void say(const Options& o, const char* fmt, ...) {
  if (o.quiet) return;
  FILE* out = o.useStderr ? stderr : stdout;
  va_list args;
  va_start(args, fmt);
  vfprintf(out, fmt, args);
  va_end(args);
  fputc('\n', out);
  // Output to a pipe is normally held in a block buffer; flushing lets a reader see each line as
  // it is printed.
  fflush(out);
}

void sayLongLine(const Options& o) {
  if (o.longLine <= 0) return;
  std::string filler(static_cast<size_t>(o.longLine), 'x');
  say(o, "%s", filler.c_str());
}

void frameDelay(const Options& o) { sleepMs(o.delayMs); }

bool writeFrame(const std::string& path, int width, int height, int frame, std::string* error) {
  // Keeps the pixel buffer to at most 8192 * 8192 * 3 bytes, about 201 MB, and keeps empty images
  // from the writers.
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) {
    *error = "bad frame size";
    return false;
  }
  std::vector<unsigned char> rgb = drawFrame(width, height, frame);
  std::string ext = lowerExtension(path);
  if (ext == "tif" || ext == "tiff") return writeTiff(path, width, height, rgb, error);
  if (ext == "tga") return writeTga(path, width, height, rgb, error);
  return writePng(path, width, height, rgb, error);
}

// Needs no errno check: on overflow strtol returns the extreme long value, which the range test
// refuses.
bool number(const std::string& text, int* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < -1000000 || v > 1000000) return false;
  *value = static_cast<int>(v);
  return true;
}

// For frame 7, "a[#].tif" gives "a0007.tif", "out/a.png" gives "out/a0007.png" and "a" gives
// "a0007" plus the default extension. A prefix with the mark gets no default extension, and only
// its first mark is replaced.
std::string frameFileName(const std::string& prefix, int frame, const std::string& defaultExtension) {
  char number[32];
  snprintf(number, sizeof number, "%04d", frame);
  std::string name = prefix;
  size_t mark = name.find("[#]");
  if (mark != std::string::npos) return name.replace(mark, 3, number);
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  // A dot at the very end is no extension: "a." becomes "a.0007.png" when the default is ".png".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot + 1 < name.size())
    return name.substr(0, dot) + number + name.substr(dot);
  return name + number + defaultExtension;
}

}  // namespace standin
