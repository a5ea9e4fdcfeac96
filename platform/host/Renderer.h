// The host's renderer: one frame of an item (a composition, footage or a
// solid) at a time, at a downsample factor, as a premultiplied float image.
// Deterministic: the same project gives the same pixels in every process.
//
// Compositions draw their layers bottom to top, each centred on the
// composition, through the layer's effects, track matte and transfer mode;
// nested compositions render at the same sample points. Solids draw their
// colour or procedural content (see SolidPattern) with a set amount of work
// per pixel; footage draws its image files, sequences, movies, raw frames,
// or asks the plug-in's input module for the frame.
//
// Transfer modes (the layer's transferMode): 2 normal, 3 add, 4 multiply,
// 5 screen, 6 difference, 7 darken, 8 lighten; others draw as normal.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Pixels.h"
#include "ProjectModel.h"

namespace comphost {

class Host;
class MovieReader;

enum class ProxyUse { None = 0, All = 1, Current = 2, CompsOnly = 3 };

struct RenderRequest {
  const Item* item = nullptr;
  A_Time time = {0, 1};  // in the item's time
  AEGP_DownsampleFactor downsample = {1, 1};
  A_long worldType = AEGP_WorldType_8;  // of the frame the image will fill
  bool guideLayers = false;
  bool effects = true;     // false: every layer's effects are off
  bool solos = true;       // false: solo switches are ignored
  ProxyUse proxies = ProxyUse::Current;
  // The span that the render covers (effects get its length as their total
  // time); zero: the composition's duration.
  A_Time span = {0, 1};
};

class Renderer {
 public:
  explicit Renderer(Host& host);
  ~Renderer();

  // Size of an item's frame at a downsample factor (ceiling of size /
  // factor); false for an item without pixels (a folder, a 0 x 0 placeholder).
  static bool frameSize(const Item* item, const AEGP_DownsampleFactor& downsample, A_long* width,
                        A_long* height);

  // Renders one frame. A non-zero result is an input module's or an
  // effect's (PF_Interrupt_CANCEL: the render is to stop) or a host error;
  // *error says what went wrong.
  A_Err render(const RenderRequest& request, Image* out, std::string* error);

  // Renders one frame into a frame of the request's world type, its colour
  // written as imageToBuffer writes it (matte, colour): the same pixels as
  // render and imageToBuffer. work is the working image (its memory is used
  // again from call to call); *frame a frame from the last call, used again
  // when it has the size and type, or null.
  //
  // A composition whose only drawn layer is a frame that already is the
  // whole output needs no compositing: the layer's frame becomes the output
  // as it is. That is the case when the layer shows its footage's own
  // picture frame (drawn by an input module) pixel for pixel over the whole
  // frame (full size, the footage as large as the composition, no
  // downsample), normal transfer mode, best quality, no track matte, no
  // effects drawn, and the frame has the output's type and is opaque with
  // every channel inside the range the compositor keeps (a 16 bpc channel at
  // most 32768; a 32 bpc one 0, or a normal number up to 1), and a colour
  // matte's colour is a number. Every other case goes through the
  // compositor.
  A_Err renderFrame(const RenderRequest& request, Matte matte, const AEGP_ColorVal& colour, Image* work,
                    BufferPtr* frame, std::string* error);
  // Frames renderFrame took as they were, and frames it composited.
  long framesTakenWhole() const { return framesTakenWhole_; }

  // Decoded files and open movies are dropped (a project replaced, files
  // rewritten).
  void forgetFiles();
  long framesRendered() const { return framesRendered_; }
  // Compositions drawn layer by layer, in every render so far. One render
  // draws each composition once for each time, sample grid and depth it is
  // shown at, however many layers show it.
  long compositionsDrawn() const { return compositionsDrawn_; }
  // The items whose proxy the last render drew in their place, in the
  // order first drawn.
  const std::vector<std::string>& lastProxiesUsed() const { return proxiesUsed_; }

  // Footage that could not be drawn (a missing file, a missing frame of a
  // sequence, a file that is not an image) since the last call, one entry
  // per file: "\"<item>\" (<why>)".
  std::vector<std::string> takeMissingFootage();

  // Footage layers without matte or effects blend their pictures straight
  // into the composition (on by default); off: every layer is drawn into an
  // image of its own first. Both give the same pixels.
  void setDirectFootage(bool on) { directFootage_ = on; }

  // Memory the decoded-image cache may hold.
  static constexpr size_t kImageCacheBytes = size_t(256) << 20;

 private:
  struct Grid;
  struct Frame;
  struct Picture;
  struct DrawnComp;
  // Starts one top-level render of request: the grid of its pixels at its
  // downsample and what the render carries down; an item without pixels is
  // an error.
  A_Err beginRender(const RenderRequest& request, std::string* error, Grid* g, Frame* f);
  const Footage* drawnFootage(const Item* item, Frame& f);
  A_Err footagePicture(const Item* item, const Footage* footage, const A_Time& t, Frame& f, Picture* pic);
  bool layerGrid(const Layer& layer, const A_Time& t, const Grid& g, Frame& f, Grid* lg, A_Time* local);
  A_Err blendFootageLayer(const Layer& layer, const A_Time& t, const Grid& g, int depth, Frame& f, Image* out,
                          bool* drawn);
  void blendPicture(const Layer& layer, const Grid& lg, const Grid& g, const Picture& pic, Image* out);
  static bool layerDrawn(const Comp& c, size_t k, bool anySolo, int depth, const A_Time& t,
                         const RenderRequest& req);
  static bool soloInUse(const Comp& c, const RenderRequest& req);
  const Layer* onlyWholeFrameLayer(const Item* item, const Grid& g, Frame& f);
  A_Err renderItem(const Item* item, const A_Time& t, const Grid& g, int depth, Frame& f, Image* out);
  A_Err renderComp(const Item* item, const A_Time& t, const Grid& g, int depth, Frame& f, Image* out);
  A_Err renderFootage(const Item* item, const Footage* footage, const A_Time& t, const Grid& g, Frame& f,
                      Image* out);
  A_Err layerContent(const Layer& layer, const A_Time& t, const Grid& g, int depth, Frame& f,
                     bool withEffects, Image* out);
  A_Err applyEffects(const Layer& layer, const A_Time& t, const Grid& g, int depth, Frame& f, Image* img);
  const Image* stillImage(const std::string& path, std::string* error);
  bool movieFrame(const std::string& path, long frame, Image* out, std::string* error);

  Host& host_;
  bool directFootage_ = true;
  long framesRendered_ = 0;
  long framesTakenWhole_ = 0;
  long compositionsDrawn_ = 0;
  std::vector<std::string> proxiesUsed_;
  // Decoded still images, most recent first, with the file's size and
  // modification time when it was read (a rewritten file is read again).
  struct Decoded {
    std::string path;
    long long size;
    long long mtimeNs;
    std::shared_ptr<Image> image;
  };
  std::list<Decoded> images_;
  size_t imageBytes_ = 0;
  struct OpenMovie {
    long long size;
    long long mtimeNs;
    std::unique_ptr<MovieReader> reader;
  };
  std::map<std::string, OpenMovie> movies_;
  std::map<std::string, bool> reported_;  // files already reported missing
  std::vector<std::string> missing_;       // since takeMissingFootage
  std::map<std::string, bool> missingPaths_;
};

}  // namespace comphost
