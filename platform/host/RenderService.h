// Rendering for the suites and commands: a frame of render options from
// the frame cache or freshly rendered into it, and the host's own RAM
// preview (commands 2285, 2288, 2415): the active composition's work area
// is played from the cache, frames missing from it are rendered first, and
// which frames were found in the cache is recorded.
#pragma once

#include <string>
#include <vector>

#include "FrameCache.h"
#include "Renderer.h"

namespace comphost {

class Host;

class RenderService {
 public:
  explicit RenderService(Host& host);

  Renderer& renderer() { return renderer_; }

  // The request for render options.
  static RenderRequest requestFor(const RenderOptions& r, const Project& project);

  // Renders a frame into a new buffer of the request's world type.
  A_Err renderBuffer(const RenderRequest& request, Matte matte, const AEGP_ColorVal& background, BufferPtr* out,
                     std::string* error);
  // The frame of render options, from the cache or rendered into it; a
  // receipt locks it. cancel may stop the render (PF_Interrupt_CANCEL).
  A_Err renderAndCheckout(const RenderOptions& r, AEGP_RenderCancelFunc cancel, void* refcon,
                          AEGP_FrameReceiptH* receipt, std::string* error);

  struct Playback {
    std::string comp;
    std::vector<long> frames;  // composition frames played, in order
    std::vector<long> hits;    // of those, the ones found in the cache
    long rendered = 0;
  };
  // The host's RAM preview of the active composition.
  A_Err ramPreview(AEGP_Command command, Playback* out, std::string* error);
  const Playback& lastPlayback() const { return last_; }
  // How many playbacks ran since the host started.
  long playbackCount() const { return playbacks_; }

 private:
  Host& host_;
  Renderer renderer_;
  Playback last_;
  long playbacks_ = 0;
};

}  // namespace comphost
