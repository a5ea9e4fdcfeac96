// Hosting the file-format (AEIO) modules that plug-ins register: input
// modules import the files of their extension and draw their frames during
// renders; output modules write the frames of render-queue items whose
// output format ("Roou") names the module's signature. The host keeps the
// InSpecs and OutSpecs the modules fill through the IO In and IO Out
// suites, and calls the modules on the main thread.
//
// Call sequences:
//   import:  VerifyFileImportable, InitInSpecFromFile, GetDimensions,
//            GetDuration; DisposeInSpec when the footage goes away.
//   render:  SynchInSpec once, then DrawSparseFrame for every frame that
//            needs the footage (footage-local time, one composition frame
//            long, a world of the footage's size and depth); CloseSourceFiles.
//   save:    FlattenOptions (the bytes are saved with the project);
//   open:    InflateOptions with them.
//   output:  InitOutputSpec (when the module has no options yet), GetDepths,
//            SetOutputFile, GetSizes, StartAdding, per frame OutputFrame
//            (still formats; the OutSpec's path is that frame's file) or
//            AddFrame, then EndAdding, Flush, WriteLabels.
// A module callback that answers AEIO_Err_USE_DFLT_CALLBACK gets the
// host's default; any other non-zero result of a render callback ends the
// render.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "Hooks.h"
#include "Pixels.h"
#include "ProjectModel.h"

namespace comphost {

class Host;

// An InSpec: what an input module tells the host about a file.
struct InSpecRec {
  IoModule module;
  std::string hfsPath;
  A_short depth = 32;
  A_Time duration = {0, 1};
  A_long width = 0, height = 0;
  A_Fixed fps = 25 << 16;
  A_u_long size = 0;
  AEIO_Handle options = nullptr;
  A_Ratio hsf = {1, 1};
};

// An OutSpec: what an output module is told about the frames it writes.
struct OutSpecRec {
  IoModule module;
  std::string hfsPath;  // the file of the frame being written
  AEGP_AlphaLabel alpha = {0};
  AEGP_InterlaceLabel field = {0, 0, 0};
  A_long pulldown = 0;
  A_Fixed fps = 25 << 16;
  A_Time duration = {0, 1};
  A_Ratio hsf = {1, 1};
  AEIO_Handle options = nullptr;
};

// The footage side of an InSpec (ProjectModel's FootageInput).
struct FootageInput {
  explicit FootageInput(Host& host) : host(host) {}
  ~FootageInput();  // DisposeInSpec
  Host& host;
  std::unique_ptr<InSpecRec> inSpec;
  bool synched = false;  // SynchInSpec ran for the current render
};

class IoHosting {
 public:
  explicit IoHosting(Host& host) : host_(host) {}
  ~IoHosting();

  // The registered input module for a file (by its last four characters,
  // '.' and three letters, exactly); null when none.
  const IoModule* inputModuleFor(const std::string& posixPath) const;
  // The registered output module with that signature; null when none.
  const IoModule* outputModuleFor(const std::string& fourcc) const;

  // Imports a file through its input module into the footage (size,
  // duration, rate, depth from the module). False with *error.
  bool importFile(const std::string& posixPath, Footage* footage, std::string* error);
  // A footage of a saved project: its InSpec from the saved values and
  // options (when the module is registered here).
  void reattach(Footage* footage);
  // Before a save: the modules' flattened options into the footage.
  void flattenAll(Project& project);
  // Before and after a render.
  void beginRender();
  void endRender();
  // One frame of module footage (footage-local time, one frame long) as the
  // module drew it: a frame of the footage's size and the module's depth,
  // straight colour. Null (and no error) when the footage has no module.
  A_Err drawFrame(Footage* footage, const A_Time& time, const A_Time& frameDuration, BufferPtr* out,
                  std::string* error);

  // Output: one render-queue module writing through a module.
  class Output {
   public:
    ~Output();
    // Set up for an item's frames; false with *err and *error.
    bool start(const IoModule& module, OutputModule* om, const OutSpecRec& settings, std::string* error,
               A_Err* err);
    // One frame; framePosix is the frame's file (still formats).
    A_Err frame(long index, const std::string& framePosix, const PixelBuffer& frame, std::string* error);
    A_Err finish(std::string* error);
    const OutSpecRec& outSpec() const { return *outSpec_; }
    AEIO_SupportedDepthFlags depths() const { return depths_; }

   private:
    friend class IoHosting;
    IoHosting* io_ = nullptr;
    std::unique_ptr<OutSpecRec> outSpec_;
    OutputModule* om_ = nullptr;
    AEIO_SupportedDepthFlags depths_ = 0;
    bool started_ = false;
  };
  std::unique_ptr<Output> newOutput() {
    std::unique_ptr<Output> o(new Output);
    o->io_ = this;
    return o;
  }
  // Before a save: the output modules' flattened options into "Ropt".
  void flattenOutputOptions(Project& project);
  // The open project is going away: the output modules' options are disposed.
  void projectReplaced();

  // Handle checks for the IO In / IO Out suites.
  InSpecRec* inSpec(AEIO_InSpecH h) const;
  OutSpecRec* outSpec(AEIO_OutSpecH h) const;

  // The basic data handed to a module.
  AEIO_BasicData basicData(const IoModule& module) const;
  static A_Err messageFunction(A_long err, const A_char* text);

 private:
  friend struct FootageInput;
  void registerIn(InSpecRec* s) { inSpecs_.insert(s); }
  void forgetIn(InSpecRec* s) { inSpecs_.erase(s); }

  Host& host_;
  std::unordered_set<const InSpecRec*> inSpecs_;
  std::unordered_set<const OutSpecRec*> outSpecs_;
  // Options of output modules that write through a module, by module.
  std::map<const OutputModule*, std::pair<IoModule, AEIO_Handle>> outputOptions_;
  std::unordered_set<FootageInput*> rendering_;
  int renderDepth_ = 0;  // renders inside renders (a module asking for a frame)
};

}  // namespace comphost
