// Rendering the render queue: every queued item in order, synchronously.
// Per item: state "rendering"; its frames over its time span (composition
// length, work area or custom), at its custom rate or the composition's,
// its resolution factors and colour depth; every output module with video
// gets each frame: PNG, TIFF or raw-frame sequences, a movie, or a plug-in's
// output module. Then state "done", "user stopped" (an effect cancelled) or
// "error stopped"; the render stops at the first error or cancel, later
// items stay queued.
//
// Skip existing files: a sequence frame whose file exists (a zero-length
// one too) is neither rendered nor written; each frame is claimed by
// creating its file exclusively before it is rendered, so that several
// hosts rendering one sequence never render a frame twice. A movie that
// exists counts as done.
//
// Sequence files: the "[#...#]" field of the output path takes the frame
// number (the composition frame plus the project's starting frame, or the
// module's start number when its flags say so), zero-padded to the field's
// width; a path without a field gets "_[#####]" before its extension when
// the item has more than one frame.
//
// Render logs go to "<project file> Logs/" unless the item's log type is
// none (errors only: the file is written only when something failed).
// Post-render actions: import, import and replace usage of the module's
// replaced item (the rendered composition when none is named), set proxy.
#pragma once

#include <string>
#include <vector>

#include "HostApi.h"

namespace comphost {

class Host;
struct RQItem;

struct RenderQueueReport {
  int itemsDone = 0;
  long framesRendered = 0;
  long framesSkipped = 0;
  double seconds = 0;
  bool stopped = false;  // an effect cancelled the render
  bool failed = false;
  std::string error;
  std::vector<std::string> outputs;  // what each output module wrote
  std::vector<std::string> logs;     // render logs written
  std::vector<std::string> missingFootage;  // footage not drawn (see Renderer)
};

class RenderQueueRunner {
 public:
  explicit RenderQueueRunner(Host& host) : host_(host) {}

  // Renders the queued items. A_Err_NOT_NOW when a render is running.
  A_Err run(RenderQueueReport* report);
  bool running() const { return running_; }

 private:
  Host& host_;
  bool running_ = false;
};

}  // namespace comphost
