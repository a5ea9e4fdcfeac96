#include "Renderer.h"

#include <ctype.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "EffectHost.h"
#include "Host.h"
#include "HostLog.h"
#include "ImageFiles.h"
#include "IoModules.h"
#include "MovieFiles.h"

namespace comphost {

// Sample points: pixel (X, Y) of an image shows the point (x0 + X * dx,
// y0 + Y * dy) of the item's own full-size pixel grid.
struct Renderer::Grid {
  int64_t x0 = 0, y0 = 0;
  int dx = 1, dy = 1;
  A_long w = 0, h = 0;
};

// What one top-level render carries down.
// A footage frame as decoded: an image (cached or decoded for this frame),
// or the frame an input module drew; shown at showW x showH pixels.
struct Renderer::Picture {
  const Image* image = nullptr;
  Image decoded;
  BufferPtr frame;
  A_long showW = 0, showH = 0;
};

// A composition as drawn in one render: what it was drawn for (its time,
// its sample points, the frame length its footage was asked for and its
// depth, which decides guide layers and the depth bound) and its pixels.
struct Renderer::DrawnComp {
  const Item* item = nullptr;
  A_Time t = {0, 1};
  Grid g;
  A_Time step = {0, 1};
  int depth = 0;
  Image image;

  bool drawnFor(const Item* i, const A_Time& tt, const Grid& gg, const A_Time& s, int d) const {
    return item == i && t.value == tt.value && t.scale == tt.scale && g.x0 == gg.x0 && g.y0 == gg.y0 &&
           g.dx == gg.dx && g.dy == gg.dy && g.w == gg.w && g.h == gg.h && step.value == s.value &&
           step.scale == s.scale && depth == d;
  }
};

struct Renderer::Frame {
  const RenderRequest* req = nullptr;
  std::string* error = nullptr;
  // The frame duration of the composition whose layer is being drawn
  // (zero at the top): footage read through an input module is asked for
  // frames of that length.
  A_Time step = {0, 1};
  // Compositions drawn so far in this render, most recent first, within
  // kDrawnCompBytes (the most recent is always kept). A composition that
  // several layers show alike (the same time, sample points and depth) is
  // drawn once and copied from here: compositions that share their
  // sources, level under level, are drawn once each instead of once per
  // path to them, which doubles with every level.
  std::list<DrawnComp> drawn;
  size_t drawnBytes = 0;
};

namespace {

constexpr int kMaxDepth = 64;

// Memory one render may hold in compositions it drew, to use again.
constexpr size_t kDrawnCompBytes = size_t(256) << 20;

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

double seconds(const A_Time& t) { return t.scale ? double(t.value) / double(t.scale) : 0.0; }

inline uint32_t mix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352dU;
  h ^= h >> 15;
  h *= 0x846ca68bU;
  h ^= h >> 16;
  return h;
}

// The procedural content of a solid at one sample row.
void drawSolid(const Footage& f, const A_Time& t, int64_t sx0, int dx, int64_t sy, A_long count, float* out) {
  const float a = float(f.color.alpha);
  const float r = float(f.color.red) * a, g = float(f.color.green) * a, b = float(f.color.blue) * a;
  const double ts = seconds(t);
  const int64_t W = f.width, H = f.height;
  const int64_t shift = int64_t(floor(ts * 48.0));
  const uint32_t tick = uint32_t(int64_t(floor(ts * 1000.0)));
  for (A_long i = 0; i < count; ++i) {
    const int64_t sx = sx0 + int64_t(i) * dx;
    float* p = out + size_t(i) * 4;
    if (sx < 0 || sy < 0 || sx >= W || sy >= H) continue;
    float level = 1.0f;
    switch (f.pattern) {
      case SolidPattern::Flat:
        break;
      case SolidPattern::Gradient:
        level = float(((sx + shift) % W + W) % W) / float(W > 1 ? W - 1 : 1);
        break;
      case SolidPattern::Checker:
        level = ((floorDiv(sx + shift, 16) + floorDiv(sy, 16)) & 1) ? 1.0f : 0.25f;
        break;
      case SolidPattern::Rings: {
        const double cx = double(W) / 2.0, cy = double(H) / 2.0;
        const double d = sqrt((double(sx) - cx) * (double(sx) - cx) + (double(sy) - cy) * (double(sy) - cy));
        level = float(0.5 + 0.5 * sin(d / 6.0 - ts * 4.0));
        break;
      }
      case SolidPattern::Noise:
        level = float(mix32(uint32_t(sx) * 0x9E3779B1U ^ uint32_t(sy) * 0x85EBCA77U ^ tick * 0xC2B2AE3DU) & 0xffff) /
                65535.0f;
        break;
    }
    if (f.cost > 0) {
      // The work a project asks for: rounds of an integer mix whose result
      // shades the pixel slightly, so that it cannot be left out.
      uint32_t h = uint32_t(sx) * 0x27d4eb2dU + uint32_t(sy) * 0x165667b1U + tick;
      for (A_long k = 0; k < f.cost; ++k) h = mix32(h + uint32_t(k));
      level = level * 0.9375f + float(h & 0xff) / 4080.0f;
    }
    p[0] = a;
    p[1] = r * level;
    p[2] = g * level;
    p[3] = b * level;
  }
}

void blend(float* d, const float* s, A_long mode) {
  const float sa = s[0], da = d[0];
  if (sa <= 0.0f && mode == AEGP_TransferMode_NORMAL) return;
  float o[4];
  o[0] = sa + da - sa * da;
  for (int c = 1; c < 4; ++c) {
    const float sc = s[c], dc = d[c];
    switch (mode) {
      case 3:  // add
        o[c] = std::min(sc + dc, 1.0f);
        break;
      case 4:  // multiply
        o[c] = sc * dc + sc * (1.0f - da) + dc * (1.0f - sa);
        break;
      case 5:  // screen
        o[c] = sc + dc - sc * dc;
        break;
      case 6:  // difference
        o[c] = sc + dc - 2.0f * std::min(sc * da, dc * sa);
        break;
      case 7:  // darken
        o[c] = std::min(sc * da, dc * sa) + sc * (1.0f - da) + dc * (1.0f - sa);
        break;
      case 8:  // lighten
        o[c] = std::max(sc * da, dc * sa) + sc * (1.0f - da) + dc * (1.0f - sa);
        break;
      default:  // normal
        o[c] = sc + dc * (1.0f - sa);
        break;
    }
  }
  for (int c = 0; c < 4; ++c) d[c] = std::max(0.0f, std::min(o[c], 1.0f));
}

// Blends n pixels of s over d in one transfer mode; the mode is a constant
// in each copy, so the per-pixel switch of blend folds away.
template <A_long Mode>
void blendPixels(float* d, const float* s, size_t n) {
  for (size_t i = 0; i < n; ++i) blend(d + i * 4, s + i * 4, Mode);
}

using BlendPixels = void (*)(float*, const float*, size_t);

BlendPixels blendPixelsFor(A_long mode) {
  switch (mode) {
    case 3:
      return blendPixels<3>;
    case 4:
      return blendPixels<4>;
    case 5:
      return blendPixels<5>;
    case 6:
      return blendPixels<6>;
    case 7:
      return blendPixels<7>;
    case 8:
      return blendPixels<8>;
    default:
      return blendPixels<AEGP_TransferMode_NORMAL>;
  }
}

// A layer image through its track matte (the layer above it).
void applyMatte(Image* img, const Image& matte, A_long kind) {
  for (size_t i = 0, n = size_t(img->width) * size_t(img->height); i < n; ++i) {
    const float* m = &matte.px[i * 4];
    float k;
    switch (kind) {
      case 1:
        k = m[0];
        break;
      case 2:
        k = 1.0f - m[0];
        break;
      case 3:
        k = 0.299f * m[1] + 0.587f * m[2] + 0.114f * m[3];
        break;
      case 4:
        k = 1.0f - (0.299f * m[1] + 0.587f * m[2] + 0.114f * m[3]);
        break;
      default:
        k = 1.0f;
        break;
    }
    k = std::max(0.0f, std::min(k, 1.0f));
    float* p = &img->px[i * 4];
    for (int c = 0; c < 4; ++c) p[c] *= k;
  }
}

void boxBlur(Image* img) {
  Image out;
  out.reset(img->width, img->height);
  for (A_long y = 0; y < img->height; ++y) {
    for (A_long x = 0; x < img->width; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (A_long yy = y - 1; yy <= y + 1; ++yy) {
        for (A_long xx = x - 1; xx <= x + 1; ++xx) {
          if (xx < 0 || yy < 0 || xx >= img->width || yy >= img->height) continue;
          const float* p = img->at(xx, yy);
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      }
      float* o = out.at(x, y);
      for (int c = 0; c < 4; ++c) o[c] = sum[c] / 9.0f;
    }
  }
  *img = std::move(out);
}

// A layer's picture as its quality draws it. Best: as it is. Draft: every
// other sample in both directions, each shown over its 2 x 2 block.
// Wireframe: only the outline of where the layer is, in opaque white.
void drawInQuality(A_long quality, Image* img) {
  if (quality == AEGP_LayerQuality_BEST || img->width < 1 || img->height < 1) return;
  Image out;
  out.reset(img->width, img->height);
  for (A_long y = 0; y < img->height; ++y) {
    for (A_long x = 0; x < img->width; ++x) {
      float* o = out.at(x, y);
      if (quality == AEGP_LayerQuality_DRAFT) {
        memcpy(o, img->at(x & ~A_long(1), y & ~A_long(1)), sizeof(float) * 4);
        continue;
      }
      if (img->at(x, y)[0] <= 0.0f) continue;
      bool edge = x == 0 || y == 0 || x + 1 == img->width || y + 1 == img->height;
      edge = edge || img->at(x - (x > 0), y)[0] <= 0.0f || img->at(x + (x + 1 < img->width), y)[0] <= 0.0f ||
             img->at(x, y - (y > 0))[0] <= 0.0f || img->at(x, y + (y + 1 < img->height))[0] <= 0.0f;
      if (edge) o[0] = o[1] = o[2] = o[3] = 1.0f;
    }
  }
  *img = std::move(out);
}

// The source pixel that a sample point shows, as the row index and column
// in the decoded picture; false outside it (the layer is clear there).
inline bool sampleRow(int64_t sy, A_long showH, A_long srcH, int64_t* iy) {
  if (sy < 0 || sy >= showH) return false;
  *iy = srcH == showH ? sy : sy * srcH / showH;
  return *iy >= 0 && *iy < srcH;
}
inline bool sampleColumn(int64_t sx, A_long showW, A_long srcW, int64_t* ix) {
  if (sx < 0 || sx >= showW) return false;
  *ix = srcW == showW ? sx : sx * srcW / showW;
  return *ix >= 0 && *ix < srcW;
}

// The part of a decoded image seen through a grid; the image is shown at
// showW x showH pixels of the grid's space (a proxy is scaled to its item).
void sampleImage(const Image& src, A_long showW, A_long showH, int64_t x0, int64_t y0, int dx, int dy, Image* out) {
  for (A_long Y = 0; Y < out->height; ++Y) {
    int64_t iy;
    if (!sampleRow(y0 + int64_t(Y) * dy, showH, src.height, &iy)) continue;
    for (A_long X = 0; X < out->width; ++X) {
      int64_t ix;
      if (!sampleColumn(x0 + int64_t(X) * dx, showW, src.width, &ix)) continue;
      memcpy(out->at(X, Y), src.at(A_long(ix), A_long(iy)), sizeof(float) * 4);
    }
  }
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool layerActive(const Layer& l, const A_Time& t) {
  A_Time s, e;
  if (!l.span(&s, &e)) return false;
  return timeCompare(s, t) <= 0 && timeCompare(t, e) < 0;
}

// The value of a time in a scale, rounded to the nearest unit.
A_long inScale(const A_Time& t, A_u_long scale) {
  if (!t.scale) return 0;
  long double v = (long double)t.value * scale / t.scale;
  v = v < 0 ? v - 0.5L : v + 0.5L;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return A_long(v);
}

}  // namespace

Renderer::Renderer(Host& host) : host_(host) {}
Renderer::~Renderer() = default;

bool Renderer::frameSize(const Item* item, const AEGP_DownsampleFactor& ds, A_long* width, A_long* height) {
  A_long w = 0, h = 0;
  if (!item || item->type == AEGP_ItemType_FOLDER) return false;
  item->dimensions(&w, &h);
  if (w < 1 || h < 1 || ds.xS < 1 || ds.yS < 1) return false;
  *width = (w + ds.xS - 1) / ds.xS;
  *height = (h + ds.yS - 1) / ds.yS;
  return true;
}

void Renderer::forgetFiles() {
  images_.clear();
  imageBytes_ = 0;
  movies_.clear();
  reported_.clear();
}

std::vector<std::string> Renderer::takeMissingFootage() {
  std::vector<std::string> out;
  out.swap(missing_);
  missingPaths_.clear();
  return out;
}

A_Err Renderer::beginRender(const RenderRequest& req, std::string* error, Grid* g, Frame* f) {
  A_long w = 0, h = 0;
  if (!frameSize(req.item, req.downsample, &w, &h)) {
    *error = "the item has no pixels to render";
    return A_Err_PARAMETER;
  }
  g->dx = req.downsample.xS;
  g->dy = req.downsample.yS;
  g->w = w;
  g->h = h;
  f->req = &req;
  f->error = error;
  f->step = {0, 1};
  f->drawn.clear();
  f->drawnBytes = 0;
  proxiesUsed_.clear();
  return A_Err_NONE;
}

A_Err Renderer::render(const RenderRequest& req, Image* out, std::string* error) {
  Grid g;
  Frame f{};
  if (A_Err err = beginRender(req, error, &g, &f)) return err;
  out->reset(g.w, g.h);
  A_Err err = renderItem(req.item, req.time, g, 0, f, out);
  if (!err) ++framesRendered_;
  return err;
}

namespace {

// A frame the compositor would give back unchanged: every pixel opaque and
// every channel one that the conversions to the image and back keep as it
// is (an 8 bpc channel always; a 16 bpc one up to 32768, above it is
// clamped; a 32 bpc one 0 or a normal number up to 1: negative zero,
// numbers below the normal range, larger ones and not-a-number are not
// written back bit for bit).
bool keptWhole(const PixelBuffer& frame) {
  const size_t n = size_t(frame.width);
  for (A_long y = 0; y < frame.height; ++y) {
    const uint8_t* row = frame.row(y);
    switch (frame.type) {
      case AEGP_WorldType_8: {
        unsigned all = 0xff;
        for (size_t x = 0; x < n; ++x) all &= row[x * 4];
        if (all != 0xff) return false;
        break;
      }
      case AEGP_WorldType_16: {
        const uint16_t* p = reinterpret_cast<const uint16_t*>(row);
        bool ok = true;
        for (size_t x = 0; x < n; ++x, p += 4) {
          ok &= p[0] == 32768;
          ok &= p[1] <= 32768 && p[2] <= 32768 && p[3] <= 32768;
        }
        if (!ok) return false;
        break;
      }
      case AEGP_WorldType_32: {
        const float* p = reinterpret_cast<const float*>(row);
        bool ok = true;
        for (size_t x = 0; x < n; ++x, p += 4) {
          uint32_t bits[4];
          memcpy(bits, p, sizeof bits);
          ok &= bits[0] == 0x3f800000u;  // 1.0
          for (int c = 1; c < 4; ++c) ok &= bits[c] == 0 || (bits[c] >= 0x00800000u && bits[c] <= 0x3f800000u);
        }
        if (!ok) return false;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

static bool effectsApply(const Layer& l, const RenderRequest& req);

const Layer* Renderer::onlyWholeFrameLayer(const Item* item, const Grid& g, Frame& f) {
  const RenderRequest& req = *f.req;
  if (!directFootage_ || !item->comp || drawnFootage(item, f)) return nullptr;
  const Comp& c = *item->comp;
  if (g.x0 != 0 || g.y0 != 0 || g.dx != 1 || g.dy != 1 || g.w != c.width || g.h != c.height) return nullptr;
  const bool anySolo = soloInUse(c, req);
  const Layer* only = nullptr;
  for (size_t k = 0; k < c.layers.size(); ++k) {
    if (!layerDrawn(c, k, anySolo, 0, req.time, req)) continue;
    if (only) return nullptr;
    only = c.layers[k].get();
  }
  if (!only || !only->source || only->trackMatte != 0 || effectsApply(*only, req) ||
      only->quality != AEGP_LayerQuality_BEST || only->transferMode != AEGP_TransferMode_NORMAL)
    return nullptr;
  const Footage* footage = drawnFootage(only->source, f);
  if (!footage || !footage->viaModule || !footage->input) return nullptr;
  A_long sw = 0, sh = 0;
  only->source->dimensions(&sw, &sh);
  if (sw != c.width || sh != c.height) return nullptr;
  return only;
}

A_Err Renderer::renderFrame(const RenderRequest& req, Matte matte, const AEGP_ColorVal& colour, Image* work,
                            BufferPtr* frame, std::string* error) {
  Grid g;
  Frame f{};
  if (A_Err err = beginRender(req, error, &g, &f)) return err;
  const A_long w = g.w, h = g.h;
  const Layer* only = onlyWholeFrameLayer(req.item, g, f);
  A_Err err = A_Err_NONE;
  if (only) {
    // The one layer's picture, drawn as the compositor draws it.
    Grid lg;
    A_Time local;
    if (!layerGrid(*only, req.time, g, f, &lg, &local)) return A_Err_GENERIC;
    Picture pic;
    const A_Time outerStep = f.step;
    f.step = only->comp->frameDuration;
    err = footagePicture(only->source, drawnFootage(only->source, f), local, f, &pic);
    f.step = outerStep;
    if (err) return err;
    PixelBuffer* p = pic.frame.get();
    // An opaque pixel is written the same way in every matte (a colour
    // behind it counts nothing, as long as it is a number).
    const bool matteKeeps = matte != Matte::PremulColour ||
                            (std::isfinite(colour.red) && std::isfinite(colour.green) && std::isfinite(colour.blue));
    if (p && matteKeeps && p->type == req.worldType && p->width == w && p->height == h && pic.showW == w &&
        pic.showH == h && keptWhole(*p)) {
      // What lies beyond the pixels of a row is blank in the host's frames.
      const size_t used = bytesPerPixel(p->type) * size_t(w);
      if (p->rowBytes > used) {
        for (A_long y = 0; y < h; ++y) memset(p->row(y) + used, 0, p->rowBytes - used);
      }
      *frame = std::move(pic.frame);
      ++framesRendered_;
      ++framesTakenWhole_;
      return A_Err_NONE;
    }
    // Any other picture is composited like every layer.
    work->reset(w, h);
    blendPicture(*only, lg, g, pic, work);
  } else {
    work->reset(w, h);
    err = renderItem(req.item, req.time, g, 0, f, work);
    if (err) return err;
  }
  ++framesRendered_;
  PixelBuffer* out = frame->get();
  if (!out || out->type != req.worldType || out->width != w || out->height != h ||
      out->rowBytes != compactRowBytes(req.worldType, w)) {
    frame->reset();
    *frame = host_.worlds().create(req.worldType, w, h, 0, &err);
    if (!*frame) {
      *error = "no memory for a frame";
      return err ? err : A_Err_ALLOC;
    }
  }
  imageToBuffer(*work, matte, colour, frame->get());
  return A_Err_NONE;
}

const Footage* Renderer::drawnFootage(const Item* item, Frame& f) {
  const RenderRequest& req = *f.req;
  // A proxy stands in for its item when the render uses it.
  bool useProxy = item->proxy &&
                  (req.proxies == ProxyUse::All ||
                   (req.proxies == ProxyUse::Current && item->useProxy) ||
                   (req.proxies == ProxyUse::CompsOnly && item->comp && item->useProxy));
  if (useProxy) {
    if (std::find(proxiesUsed_.begin(), proxiesUsed_.end(), item->name) == proxiesUsed_.end())
      proxiesUsed_.push_back(item->name);
    return item->proxy;
  }
  return item->comp ? nullptr : item->footage;
}

A_Err Renderer::renderItem(const Item* item, const A_Time& t, const Grid& g, int depth, Frame& f, Image* out) {
  if (depth > kMaxDepth) {
    *f.error = "compositions nested too deep";
    return A_Err_GENERIC;
  }
  if (const Footage* footage = drawnFootage(item, f)) return renderFootage(item, footage, t, g, f, out);
  if (!item->comp) return A_Err_NONE;
  // out is clear here (every caller resets it), so a composition drawn
  // for the same time, sample points, frame length and depth gives the
  // same pixels.
  for (auto it = f.drawn.begin(); it != f.drawn.end(); ++it) {
    if (!it->drawnFor(item, t, g, f.step, depth)) continue;
    *out = it->image;
    f.drawn.splice(f.drawn.begin(), f.drawn, it);
    return A_Err_NONE;
  }
  if (A_Err err = renderComp(item, t, g, depth, f, out)) return err;
  DrawnComp d;
  d.item = item;
  d.t = t;
  d.g = g;
  d.step = f.step;
  d.depth = depth;
  d.image = *out;
  f.drawnBytes += d.image.px.size() * sizeof(float);
  f.drawn.push_front(std::move(d));
  while (f.drawnBytes > kDrawnCompBytes && f.drawn.size() > 1) {
    f.drawnBytes -= f.drawn.back().image.px.size() * sizeof(float);
    f.drawn.pop_back();
  }
  return A_Err_NONE;
}

bool Renderer::soloInUse(const Comp& c, const RenderRequest& req) {
  if (!req.solos) return false;
  for (const auto& l : c.layers) {
    if ((l->flags & AEGP_LayerFlag_SOLO) && (l->flags & AEGP_LayerFlag_VIDEO_ACTIVE)) return true;
  }
  return false;
}

bool Renderer::layerDrawn(const Comp& c, size_t k, bool anySolo, int depth, const A_Time& t,
                          const RenderRequest& req) {
  const Layer& l = *c.layers[k];
  // A layer that serves as the track matte of the layer below it is not drawn itself.
  if (k + 1 < c.layers.size() && c.layers[k + 1]->trackMatte != 0) return false;
  if (!(l.flags & AEGP_LayerFlag_VIDEO_ACTIVE)) return false;
  if (anySolo && !(l.flags & AEGP_LayerFlag_SOLO)) return false;
  if ((l.flags & AEGP_LayerFlag_GUIDE_LAYER) && (depth > 0 || !req.guideLayers)) return false;
  return layerActive(l, t);
}

A_Err Renderer::renderComp(const Item* item, const A_Time& t, const Grid& g, int depth, Frame& f, Image* out) {
  ++compositionsDrawn_;
  const Comp& c = *item->comp;
  const RenderRequest& req = *f.req;
  const bool anySolo = soloInUse(c, req);
  const size_t n = c.layers.size();
  for (size_t k = n; k-- > 0;) {
    const Layer& l = *c.layers[k];
    if (!layerDrawn(c, k, anySolo, depth, t, req)) continue;
    // A footage layer without matte or effects blends its picture straight
    // in: the same pixels as drawing the layer on its own and blending that.
    bool drawn = false;
    if (A_Err err = blendFootageLayer(l, t, g, depth, f, out, &drawn)) return err;
    if (drawn) continue;
    Image img;
    if (A_Err err = layerContent(l, t, g, depth, f, true, &img)) return err;
    if (l.trackMatte != 0) {
      Image matte;
      matte.reset(g.w, g.h);
      if (k > 0 && layerActive(*c.layers[k - 1], t)) {
        if (A_Err err = layerContent(*c.layers[k - 1], t, g, depth, f, true, &matte)) return err;
      }
      applyMatte(&img, matte, l.trackMatte);
    }
    blendPixelsFor(l.transferMode)(out->px.data(), img.px.data(), size_t(g.w) * size_t(g.h));
  }
  // A composition shows nothing outside its frame.
  const bool inside = g.w > 0 && g.h > 0 && g.x0 >= 0 && g.y0 >= 0 &&
                      g.x0 + int64_t(g.w - 1) * g.dx < c.width && g.y0 + int64_t(g.h - 1) * g.dy < c.height;
  if (!inside) {
    for (A_long Y = 0; Y < g.h; ++Y) {
      const int64_t sy = g.y0 + int64_t(Y) * g.dy;
      for (A_long X = 0; X < g.w; ++X) {
        const int64_t sx = g.x0 + int64_t(X) * g.dx;
        if (sx < 0 || sy < 0 || sx >= c.width || sy >= c.height) memset(out->at(X, Y), 0, sizeof(float) * 4);
      }
    }
  }
  return A_Err_NONE;
}

bool Renderer::layerGrid(const Layer& l, const A_Time& t, const Grid& g, Frame& f, Grid* lg, A_Time* local) {
  const Comp& c = *l.comp;
  A_long sw = 0, sh = 0;
  l.source->dimensions(&sw, &sh);
  // Centred on the composition.
  *lg = g;
  lg->x0 = g.x0 - floorDiv(int64_t(c.width) - sw, 2);
  lg->y0 = g.y0 - floorDiv(int64_t(c.height) - sh, 2);
  if (!l.sourceTime(t, local)) {
    *f.error = "a layer time does not fit";
    return false;
  }
  return true;
}

static bool effectsApply(const Layer& l, const RenderRequest& req) {
  return req.effects && (l.flags & AEGP_LayerFlag_EFFECTS_ACTIVE) && !l.effects.empty();
}

A_Err Renderer::layerContent(const Layer& l, const A_Time& t, const Grid& g, int depth, Frame& f, bool withEffects,
                             Image* out) {
  out->reset(g.w, g.h);
  if (!l.source) return A_Err_NONE;
  Grid lg;
  A_Time local;
  if (!layerGrid(l, t, g, f, &lg, &local)) return A_Err_GENERIC;
  const A_Time outerStep = f.step;
  f.step = l.comp->frameDuration;
  A_Err err = renderItem(l.source, local, lg, depth + 1, f, out);
  f.step = outerStep;
  if (err) return err;
  if (withEffects && effectsApply(l, *f.req)) {
    if (A_Err err = applyEffects(l, t, g, depth, f, out)) return err;
  }
  if (withEffects) drawInQuality(l.quality, out);
  return A_Err_NONE;
}

A_Err Renderer::blendFootageLayer(const Layer& l, const A_Time& t, const Grid& g, int depth, Frame& f, Image* out,
                                  bool* drawn) {
  *drawn = false;
  if (!directFootage_ || !l.source || l.trackMatte != 0 || effectsApply(l, *f.req) ||
      l.quality != AEGP_LayerQuality_BEST || depth + 1 > kMaxDepth)
    return A_Err_NONE;
  const Footage* footage = drawnFootage(l.source, f);
  // Solids are drawn where they are sampled; compositions layer by layer.
  if (!footage || footage->kind == FootageKind::Solid) return A_Err_NONE;
  Grid lg;
  A_Time local;
  if (!layerGrid(l, t, g, f, &lg, &local)) return A_Err_GENERIC;
  Picture pic;
  const A_Time outerStep = f.step;
  f.step = l.comp->frameDuration;
  A_Err err = footagePicture(l.source, footage, local, f, &pic);
  f.step = outerStep;
  if (err) return err;
  *drawn = true;
  blendPicture(l, lg, g, pic, out);
  return A_Err_NONE;
}

void Renderer::blendPicture(const Layer& l, const Grid& lg, const Grid& g, const Picture& pic, Image* out) {
  const BlendPixels blendRun = blendPixelsFor(l.transferMode);
  const size_t w = size_t(g.w);
  const A_long srcW = pic.frame ? pic.frame->width : (pic.image ? pic.image->width : 0);
  const A_long srcH = pic.frame ? pic.frame->height : (pic.image ? pic.image->height : 0);
  // Where the picture is not sampled the layer is clear: blended as such.
  std::vector<float> row(w * 4);
  for (A_long Y = 0; Y < g.h; ++Y) {
    float* d = out->at(0, Y);
    int64_t iy = 0;
    const bool rowIn = sampleRow(lg.y0 + int64_t(Y) * lg.dy, pic.showH, srcH, &iy);
    const bool whole = rowIn && lg.dx == 1 && lg.x0 == 0 && srcW == pic.showW && int64_t(w) <= int64_t(srcW);
    if (whole && pic.image) {
      // The picture's own row, pixel for pixel.
      blendRun(d, pic.image->at(0, A_long(iy)), w);
      continue;
    }
    const uint8_t* frameRow = rowIn && pic.frame ? pic.frame->row(A_long(iy)) : nullptr;
    if (whole && frameRow) {
      for (size_t X = 0; X < w; ++X) framePixelToImage(frameRow, pic.frame->type, A_long(X), true, &row[X * 4]);
      blendRun(d, row.data(), w);
      continue;
    }
    std::fill(row.begin(), row.end(), 0.0f);
    if (rowIn && (pic.image || frameRow)) {
      for (size_t X = 0; X < w; ++X) {
        int64_t ix;
        if (!sampleColumn(lg.x0 + int64_t(X) * lg.dx, pic.showW, srcW, &ix)) continue;
        if (frameRow)
          framePixelToImage(frameRow, pic.frame->type, A_long(ix), true, &row[X * 4]);
        else
          memcpy(&row[X * 4], pic.image->at(A_long(ix), A_long(iy)), sizeof(float) * 4);
      }
    }
    blendRun(d, row.data(), w);
  }
}

A_Err Renderer::applyEffects(const Layer& l, const A_Time& t, const Grid& g, int depth, Frame& f, Image* img) {
  const Comp& c = *l.comp;
  for (const Effect& e : l.effects) {
    // The effect's one value (every effect of this host is made with its
    // values; 1 for one that holds none).
    const double value = !e.params.empty() ? e.params[0] : 1.0;
    if (e.matchName == "comphost Fill") {
      // White where the layer is, mixed in by the amount.
      const float amount = float(value);
      for (size_t i = 0, n = img->px.size() / 4; i < n; ++i) {
        float* p = &img->px[i * 4];
        if (amount == 1.0f) {
          p[1] = p[2] = p[3] = p[0];
        } else {
          for (int k = 1; k < 4; ++k) p[k] += (p[0] - p[k]) * amount;
        }
      }
    } else if (e.matchName == "comphost Invert") {
      const float amount = float(value);
      for (size_t i = 0, n = img->px.size() / 4; i < n; ++i) {
        float* p = &img->px[i * 4];
        for (int k = 1; k < 4; ++k) p[k] = amount == 1.0f ? p[0] - p[k] : p[k] + (p[0] - 2.0f * p[k]) * amount;
      }
    } else if (e.matchName == "comphost Box Blur") {
      // The 3 x 3 blur, as many times as the passes say.
      for (int pass = 0; pass < int(value); ++pass) boxBlur(img);
    } else if (e.matchName == "comphost Echo") {
      // The frame before shows through, by half unless the echo says otherwise.
      A_Time before;
      Image prev;
      if (timeSub(t, c.frameDuration, &before)) {
        if (A_Err err = layerContent(l, before, g, depth, f, false, &prev)) return err;
        const float echo = float(value);
        for (size_t i = 0; i < img->px.size(); ++i) {
          img->px[i] = echo == 0.5f ? (img->px[i] + prev.px[i]) * 0.5f : img->px[i] + (prev.px[i] - img->px[i]) * echo;
        }
      }
    } else if (e.key >= kFirstPluginEffectKey) {
      // A plug-in's effect is called for the frame; the host keeps its own
      // pixels (the plug-in's effect clears its output).
      EffectTimes times;
      A_u_long scale = c.frameDuration.scale;
      A_Time local;
      l.sourceTime(t, &local);
      times.scale = scale;
      times.current = inScale(local, scale);
      times.step = c.frameDuration.value;
      A_Time span = f.req->span.value > 0 ? f.req->span : c.duration;
      times.total = inScale(span, scale);
      A_long sw = 1, sh = 1;
      l.source->dimensions(&sw, &sh);
      if (A_Err err = host_.effects().renderFrame(e.key, times, f.req->worldType, std::max<A_long>(sw, 1),
                                                  std::max<A_long>(sh, 1), f.error)) {
        return err;
      }
    }
    // Effects this host does not have are left out.
  }
  return A_Err_NONE;
}

// EPS and Illustrator files (".eps", ".ai", any case) are footage the host
// lists and reports but does not rasterise: they draw nothing.
static bool isVectorFootagePath(const std::string& path) {
  std::string lower;
  for (char c : path.substr(path.size() > 4 ? path.size() - 4 : 0)) lower += char(tolower((unsigned char)c));
  return lower.size() >= 3 && (lower.compare(lower.size() - 3, 3, ".ai") == 0 ||
                               (lower.size() == 4 && lower == ".eps"));
}

A_Err Renderer::renderFootage(const Item* item, const Footage* footage, const A_Time& t, const Grid& g, Frame& f,
                              Image* out) {
  if (footage->kind == FootageKind::Solid) {
    if (footage == item->footage) {
      for (A_long Y = 0; Y < g.h; ++Y) {
        drawSolid(*footage, t, g.x0, g.dx, g.y0 + int64_t(Y) * g.dy, g.w, out->at(0, Y));
      }
    }
    return A_Err_NONE;
  }
  Picture pic;
  if (A_Err err = footagePicture(item, footage, t, f, &pic)) return err;
  if (pic.image) {
    sampleImage(*pic.image, pic.showW, pic.showH, g.x0, g.y0, g.dx, g.dy, out);
  } else if (pic.frame) {
    const PixelBuffer& src = *pic.frame;
    for (A_long Y = 0; Y < out->height; ++Y) {
      int64_t iy;
      if (!sampleRow(g.y0 + int64_t(Y) * g.dy, pic.showH, src.height, &iy)) continue;
      const uint8_t* row = src.row(A_long(iy));
      for (A_long X = 0; X < out->width; ++X) {
        int64_t ix;
        if (!sampleColumn(g.x0 + int64_t(X) * g.dx, pic.showW, src.width, &ix)) continue;
        framePixelToImage(row, src.type, A_long(ix), true, out->at(X, Y));
      }
    }
  }
  return A_Err_NONE;
}

A_Err Renderer::footagePicture(const Item* item, const Footage* footage, const A_Time& t, Frame& f, Picture* pic) {
  // A proxy shows at its item's size.
  item->dimensions(&pic->showW, &pic->showH);
  if (footage->kind == FootageKind::Solid || footage->kind == FootageKind::Placeholder) return A_Err_NONE;
  const double fps = footage->interp.conform_fps > 0 ? footage->interp.conform_fps
                                                     : (footage->interp.native_fps > 0 ? footage->interp.native_fps : 25.0);
  long frame = long(floor(seconds(t) * fps + 1e-6));
  if (frame < 0) frame = 0;
  if (footage->viaModule) {
    if (!footage->input) return A_Err_NONE;  // the module is not registered in this host
    A_Time step = f.step.value > 0 ? f.step : A_Time{1000, A_u_long(lround(fps * 1000.0))};
    // The module's frame is read where it is sampled (straight colour).
    return host_.io().drawFrame(const_cast<Footage*>(footage), t, step, &pic->frame, f.error);
  }
  std::string path;
  if (footage->kind == FootageKind::Sequence) {
    long n = footage->numFiles();
    if (n <= 0) return A_Err_NONE;
    if (frame >= n) frame = n - 1;
    if (!footage->filePath(A_long(frame), &path)) return A_Err_NONE;
  } else {
    path = footage->path;
  }
  if (isVectorFootagePath(path)) return A_Err_NONE;
  std::string why;
  A_long iw = 0, ih = 0;
  if (probeImageFile(path, &iw, &ih)) {
    if ((pic->image = stillImage(path, &why))) return A_Err_NONE;
  } else if (fileExists(path)) {
    if (movieFrame(path, frame, &pic->decoded, &why)) {
      pic->image = &pic->decoded;
      return A_Err_NONE;
    }
  } else {
    struct stat st;
    why = path + (stat(path.c_str(), &st) == 0 ? ": not a regular file" : ": no such file");
  }
  // Missing or unreadable footage draws nothing; said once per file, and
  // kept for the render that asked for it.
  if (!missingPaths_[path]) {
    missingPaths_[path] = true;
    missing_.push_back("\"" + item->name + "\" (" + why + ")");
  }
  if (!reported_[path]) {
    reported_[path] = true;
    hostLog("render: footage \"%s\" not drawn: %s", item->name.c_str(), why.c_str());
  }
  return A_Err_NONE;
}

namespace {
// Size and modification time of a file; false when it cannot be read.
bool fileStamp(const std::string& path, long long* size, long long* mtimeNs) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *size = (long long)st.st_size;
  *mtimeNs = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  return true;
}
}  // namespace

const Image* Renderer::stillImage(const std::string& path, std::string* error) {
  long long size = 0, mtime = 0;
  if (!fileStamp(path, &size, &mtime)) {
    *error = path + ": cannot be read";
    return nullptr;
  }
  for (auto it = images_.begin(); it != images_.end(); ++it) {
    if (it->path != path) continue;
    if (it->size == size && it->mtimeNs == mtime) {
      images_.splice(images_.begin(), images_, it);
      return images_.front().image.get();
    }
    imageBytes_ -= it->image->px.size() * sizeof(float);
    images_.erase(it);
    break;
  }
  auto img = std::make_shared<Image>();
  if (!readImageFile(path, img.get(), error)) return nullptr;
  imageBytes_ += img->px.size() * sizeof(float);
  images_.push_front({path, size, mtime, img});
  while (imageBytes_ > kImageCacheBytes && images_.size() > 1) {
    imageBytes_ -= images_.back().image->px.size() * sizeof(float);
    images_.pop_back();
  }
  return img.get();
}

bool Renderer::movieFrame(const std::string& path, long frame, Image* out, std::string* error) {
  long long size = 0, mtime = 0;
  if (!fileStamp(path, &size, &mtime)) {
    *error = path + ": cannot be read";
    return false;
  }
  auto it = movies_.find(path);
  if (it != movies_.end() && (it->second.size != size || it->second.mtimeNs != mtime)) {
    movies_.erase(it);
    it = movies_.end();
  }
  if (it == movies_.end()) {
    std::unique_ptr<MovieReader> r(new MovieReader);
    if (!r->open(path, error)) return false;
    if (movies_.size() >= 8) movies_.erase(movies_.begin());
    it = movies_.emplace(path, OpenMovie{size, mtime, std::move(r)}).first;
  }
  return it->second.reader->frame(frame, out, error);
}

}  // namespace comphost
