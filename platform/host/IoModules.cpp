/*
 * Connects file-format plug-in modules to the host's footage and render output. Importing picks a
 * module by file extension, lets it fill an InSpecRec and copies the result into the Footage;
 * drawFrame later asks that module for pixels. Output runs start, then frame per image, then
 * finish against an OutSpecRec. Modules see these records only as opaque handles, which are looked
 * up in inSpecs_ and outSpecs_. Module options live as memory handles during a session, and the
 * flatten methods turn them into bytes stored in the project. beginRender and endRender bracket
 * drawing, so inputs are synched once and their source files closed afterwards.
 */
#include "IoModules.h"

#include <math.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "AmbrelOutputOptions.h"
#include "Host.h"
#include "HostLog.h"

namespace comphost {

namespace {

// Unpacks the signature with its highest byte first, the reverse of sigOf: 0x41424344 gives
// "ABCD".
std::string sigText(A_u_long sig) {
  char s[5] = {char(sig >> 24), char(sig >> 16), char(sig >> 8), char(sig), 0};
  return printableText(s);
}

// Packs four characters with the first in the highest byte, so "ABCD" gives 0x41424344. Any other
// length gives 0, which outputModuleFor takes as no signature. The uint8_t casts keep characters
// above 127 from sign-extending into the other bytes.
A_u_long sigOf(const std::string& fourcc) {
  if (fourcc.size() != 4) return 0;
  return (A_u_long(uint8_t(fourcc[0])) << 24) | (A_u_long(uint8_t(fourcc[1])) << 16) |
         (A_u_long(uint8_t(fourcc[2])) << 8) | A_u_long(uint8_t(fourcc[3]));
}

// Compares the last four bytes of the path with the kind's four, exactly and with case:
// "shot.tiff" is tested as "tiff", "shot.png" as ".png". Kinds not marked as extensions never
// match.
bool extensionMatches(const AEIO_FileKind& kind, const std::string& path) {
  if (!kind.is_extension || path.size() < 4) return false;
  return memcmp(path.data() + path.size() - 4, kind.ext, 4) == 0;
}

// Fails both when the path cannot be converted and when the converted form exceeds
// kMaxHfsPathLength, so callers have one test for an unusable path.
bool toHfs(const std::string& posix, std::string* hfs) {
  return hostPosixToHfs(posix, hfs) && hfs->size() <= kMaxHfsPathLength;
}

// Copies by the handle's size, so zero bytes inside the options survive. A null handle, or one
// whose contents cannot be had, gives an empty string.
std::string handleBytes(Host& host, AEIO_Handle h) {
  const void* data = nullptr;
  A_u_long size = 0;
  if (!h || !host.memory().contents(h, &data, &size)) return std::string();
  return std::string(static_cast<const char*>(data), size);
}

}  // namespace

// ---- Footage -------------------------------------------------------------------

FootageInput::~FootageInput() {
  // The module's dispose call comes before forgetIn, so the handle it is given still resolves if
  // it calls back into the host. A module with a dispose callback is left to deal with its options
  // itself; otherwise the host frees the handle here.
  if (!inSpec) return;
  IoHosting& io = host.io();
  if (inSpec->module.block.AEIO_DisposeInSpec) {
    AEIO_BasicData basic = io.basicData(inSpec->module);
    Host::CallbackScope scope(host);
    A_Err err = inSpec->module.block.AEIO_DisposeInSpec(&basic, reinterpret_cast<AEIO_InSpecH>(inSpec.get()));
    if (err && err != AEIO_Err_USE_DFLT_CALLBACK) hostLog("input module: DisposeInSpec returned %d", err);
  } else if (inSpec->options) {
    host.memory().free(inSpec->options);
  }
  // rendering_ holds raw pointers, so this input must leave it before it dies, or endRender would
  // follow a dangling pointer.
  io.rendering_.erase(this);
  io.forgetIn(inSpec.get());
}

IoHosting::~IoHosting() = default;

AEIO_BasicData IoHosting::basicData(const IoModule& module) const {
  AEIO_BasicData b;
  b.pica_basicP = host_.basicSuite();
  b.aegp_plug_id = module.id;
  b.msg_func = messageFunction;
  return b;
}

// Modules call this as a plain function with no host argument, so the host comes from
// Host::current(). Without a host or text it returns a parameter error, and off the main thread it
// refuses to report.
A_Err IoHosting::messageFunction(A_long err, const A_char* text) {
  Host* host = Host::current();
  if (!host || !text) return A_Err_PARAMETER;
  if (!host->onMainThread()) return A_Err_WRONG_THREAD;
  hostLog("file-format module message %d: %s", err, printableText(text).c_str());
  host->reportInfo(0, text);
  return A_Err_NONE;
}

// The first registered input module that matches wins, its create_ext being tried before its
// read_kinds. The result points into the hooks' module list; importFile and reattach copy the
// record into the InSpecRec.
const IoModule* IoHosting::inputModuleFor(const std::string& path) const {
  for (const IoModule& m : host_.hooks().ioModules()) {
    if (!(m.info.flags & AEIO_MFlag_INPUT)) continue;
    if (extensionMatches(m.info.create_ext, path)) return &m;
    for (const AEIO_FileKind& k : m.info.read_kinds) {
      if (extensionMatches(k, path)) return &m;
    }
  }
  return nullptr;
}

const IoModule* IoHosting::outputModuleFor(const std::string& fourcc) const {
  A_u_long sig = sigOf(fourcc);
  // A name that is not four bytes long ends here, so it cannot match a module whose own signature
  // is 0.
  if (!sig) return nullptr;
  for (const IoModule& m : host_.hooks().ioModules()) {
    if ((m.info.flags & AEIO_MFlag_OUTPUT) && m.info.sig == sig) return &m;
  }
  return nullptr;
}

// The handle is the record's address. It is only looked up in the set, not followed, so a stale or
// foreign handle gives null instead of a read from freed memory.
InSpecRec* IoHosting::inSpec(AEIO_InSpecH h) const {
  auto* s = reinterpret_cast<InSpecRec*>(h);
  return inSpecs_.count(s) ? s : nullptr;
}

OutSpecRec* IoHosting::outSpec(AEIO_OutSpecH h) const {
  auto* s = reinterpret_cast<OutSpecRec*>(h);
  return outSpecs_.count(s) ? s : nullptr;
}

// The Footage is written only after every check has passed, so a failed import leaves it
// unchanged. The module may answer size and duration twice: in the InSpecRec while it initialises,
// and through GetDimensions and GetDuration, whose usable answers win.
bool IoHosting::importFile(const std::string& posixPath, Footage* footage, std::string* error) {
  const IoModule* module = inputModuleFor(posixPath);
  if (!module) {
    *error = "no input module reads " + posixPath;
    return false;
  }
  std::string hfs;
  if (!toHfs(posixPath, &hfs)) {
    *error = "the path is too long for the input module";
    return false;
  }
  const AEIO_FunctionBlock2& fb = module->block;
  AEIO_BasicData basic = basicData(*module);
  A_Err err = A_Err_NONE;
  if (fb.AEIO_VerifyFileImportable) {
    A_Boolean importable = 0;
    {
      Host::CallbackScope scope(host_);
      err = fb.AEIO_VerifyFileImportable(&basic, module->info.sig, hfs.c_str(), &importable);
    }
    if (err || !importable) {
      *error = "the input module '" + sigText(module->info.sig) + "' does not import " + posixPath +
               (err ? " (" + std::to_string(err) + ")" : "");
      return false;
    }
  }
  // From here on every early return drops the last reference to input, and ~FootageInput then lets
  // the module dispose of the InSpec.
  auto input = std::make_shared<FootageInput>(host_);
  input->inSpec.reset(new InSpecRec);
  InSpecRec* inSpec = input->inSpec.get();
  inSpec->module = *module;
  inSpec->hfsPath = hfs;
  // Registered before the module sees the handle, so that host calls it makes while initialising
  // can find the record.
  registerIn(inSpec);
  AEIO_InSpecH h = reinterpret_cast<AEIO_InSpecH>(inSpec);
  if (fb.AEIO_InitInSpecFromFile) {
    Host::CallbackScope scope(host_);
    err = fb.AEIO_InitInSpecFromFile(&basic, hfs.c_str(), h);
  }
  if (err) {
    *error = "the input module '" + sigText(module->info.sig) + "' could not read " + posixPath + " (" +
             std::to_string(err) + ")";
    return false;  // the InSpec is disposed with input
  }
  A_long w = inSpec->width, hgt = inSpec->height;
  A_Time duration = inSpec->duration;
  if (fb.AEIO_GetDimensions) {
    // A ratio of 1/1 asks for the full size. The answer is taken only when the call succeeds and
    // both sides are positive; otherwise the size set in the InSpecRec stands.
    A_Ratio one = {1, 1};
    A_long rw = 0, rh = 0;
    Host::CallbackScope scope(host_);
    if (fb.AEIO_GetDimensions(&basic, h, &one, &rw, &rh) == A_Err_NONE && rw > 0 && rh > 0) {
      w = rw;
      hgt = rh;
    }
  }
  if (fb.AEIO_GetDuration) {
    A_Time d = {0, 1};
    Host::CallbackScope scope(host_);
    if (fb.AEIO_GetDuration(&basic, h, &d) == A_Err_NONE && timeValid(d) && d.value >= 0) duration = d;
  }
  // Sizes from 1 to 30000 on each side are accepted. This also catches a module that never set a
  // size.
  if (w < 1 || hgt < 1 || w > 30000 || hgt > 30000) {
    *error = "the input module gave " + posixPath + " no usable size";
    return false;
  }
  // The settled values go back into the InSpecRec because drawFrame takes its buffer size from
  // there first.
  inSpec->width = w;
  inSpec->height = hgt;
  inSpec->duration = duration;
  footage->kind = FootageKind::File;
  footage->path = posixPath;
  footage->viaModule = true;
  footage->width = w;
  footage->height = hgt;
  footage->duration = duration;
  // The rate is 16.16 fixed point: 1638400 / 65536 is 25.0. A module that gives no positive rate,
  // as for a still, gets 25.
  double fps = inSpec->fps > 0 ? double(inSpec->fps) / 65536.0 : 25.0;
  footage->interp.native_fps = footage->interp.conform_fps = fps;
  footage->moduleDepth = inSpec->depth;
  footage->moduleHsf = inSpec->hsf;
  footage->input = input;
  hostLog("imported %s through '%s': %dx%d, depth %d", posixPath.c_str(), sigText(module->info.sig).c_str(), w, hgt,
          inSpec->depth);
  return true;
}

// Gives module footage that has no live input, such as footage restored with saved values, a new
// InSpecRec. Without a matching module or a usable path the input stays null, and drawFrame then
// returns no buffer and no error.
void IoHosting::reattach(Footage* footage) {
  if (!footage->viaModule || footage->input) return;
  const IoModule* module = inputModuleFor(footage->path);
  std::string hfs;
  if (!module || !toHfs(footage->path, &hfs)) return;
  auto input = std::make_shared<FootageInput>(host_);
  input->inSpec.reset(new InSpecRec);
  InSpecRec* inSpec = input->inSpec.get();
  inSpec->module = *module;
  inSpec->hfsPath = hfs;
  // The saved values go in first, so they are what remains if the file is absent or the module
  // fails without changing them.
  inSpec->depth = footage->moduleDepth;
  inSpec->duration = footage->duration;
  inSpec->width = footage->width;
  inSpec->height = footage->height;
  // Rounding keeps the nearest fixed-point value: 29.97 * 65536 is 1964113.92 and becomes 1964114,
  // where a plain cast would give 1964113.
  inSpec->fps = A_Fixed(lround(footage->interp.native_fps * 65536.0));
  inSpec->hsf = footage->moduleHsf;
  registerIn(inSpec);
  // The module reads its file again; the saved values stand when it cannot.
  if (module->block.AEIO_InitInSpecFromFile && access(footage->path.c_str(), F_OK) == 0) {
    AEIO_BasicData basic = basicData(*module);
    A_Err err;
    {
      Host::CallbackScope scope(host_);
      err = module->block.AEIO_InitInSpecFromFile(&basic, hfs.c_str(), reinterpret_cast<AEIO_InSpecH>(inSpec));
    }
    if (err) hostLog("input module: %s could not be read again (%d); its saved values stand", footage->path.c_str(), err);
  }
  // Saved options are restored after the module has initialised, so InflateOptions works on a
  // filled InSpecRec.
  if (!footage->moduleOptions.empty()) {
    AEIO_Handle flat = nullptr;
    if (host_.memory().createCopy(module->id, "flat options", footage->moduleOptions.data(),
                                  A_u_long(footage->moduleOptions.size()), &flat) == A_Err_NONE) {
      A_Err err = AEIO_Err_USE_DFLT_CALLBACK;
      if (module->block.AEIO_InflateOptions) {
        AEIO_BasicData basic = basicData(*module);
        Host::CallbackScope scope(host_);
        err = module->block.AEIO_InflateOptions(&basic, reinterpret_cast<AEIO_InSpecH>(inSpec), flat);
      }
      // The handle has exactly one fate. It becomes the options when the module leaves inflating
      // to the host and has set none itself; in every other case it is freed here.
      if (err == AEIO_Err_USE_DFLT_CALLBACK && !inSpec->options) {
        inSpec->options = flat;  // the flat bytes are the options
      } else {
        host_.memory().free(flat);
      }
    }
  }
  footage->input = input;
}

// Refreshes the saved option bytes of each item's footage and proxy from the live modules, in the
// form reattach reads back.
void IoHosting::flattenAll(Project& project) {
  for (Item* item : project.walk()) {
    for (Footage* f : {item->footage, item->proxy}) {
      if (!f || !f->input || !f->input->inSpec) continue;
      InSpecRec* inSpec = f->input->inSpec.get();
      A_Err err = AEIO_Err_USE_DFLT_CALLBACK;
      AEIO_Handle flat = nullptr;
      if (inSpec->module.block.AEIO_FlattenOptions) {
        AEIO_BasicData basic = basicData(inSpec->module);
        Host::CallbackScope scope(host_);
        err = inSpec->module.block.AEIO_FlattenOptions(&basic, reinterpret_cast<AEIO_InSpecH>(inSpec), &flat);
      }
      if (err == A_Err_NONE && flat) {
        f->moduleOptions = handleBytes(host_, flat);
        host_.memory().free(flat);
      } else if (err == AEIO_Err_USE_DFLT_CALLBACK) {
        // With the default answer the live options are already flat, matching reattach, which uses
        // the saved bytes directly as options. Null options save as an empty string.
        f->moduleOptions = handleBytes(host_, inSpec->options);
      } else {
        hostLog("input module: FlattenOptions returned %d; the saved options stay as they were", err);
      }
    }
  }
}

void IoHosting::beginRender() {
  // A render inside a render (a plug-in asking for a frame from a module's
  // callback) belongs to the outer one.
  if (renderDepth_++ > 0) return;
  // drawFrame can also mark inputs while no render is open. Clearing those marks makes the new
  // render synch every input again.
  for (FootageInput* in : rendering_) in->synched = false;
  rendering_.clear();
}

void IoHosting::endRender() {
  // Only the outermost call goes on to close files: a depth of 2 drops to 1 and returns, a depth
  // of 1 drops to 0 and continues.
  if (renderDepth_ > 0 && --renderDepth_ > 0) return;
  for (FootageInput* in : rendering_) {
    in->synched = false;
    InSpecRec* inSpec = in->inSpec.get();
    if (inSpec && inSpec->module.block.AEIO_CloseSourceFiles) {
      AEIO_BasicData basic = basicData(inSpec->module);
      Host::CallbackScope scope(host_);
      inSpec->module.block.AEIO_CloseSourceFiles(&basic, reinterpret_cast<AEIO_InSpecH>(inSpec));
    }
  }
  rendering_.clear();
}

// On success out holds the drawn frame, or null when the footage has no live input. On failure out
// stays null and error is set.
A_Err IoHosting::drawFrame(Footage* footage, const A_Time& time, const A_Time& frameDuration, BufferPtr* out,
                           std::string* error) {
  out->reset();
  FootageInput* in = footage->input.get();
  InSpecRec* inSpec = in ? in->inSpec.get() : nullptr;
  if (!inSpec) return A_Err_NONE;
  const AEIO_FunctionBlock2& fb = inSpec->module.block;
  AEIO_BasicData basic = basicData(inSpec->module);
  AEIO_InSpecH h = reinterpret_cast<AEIO_InSpecH>(inSpec);
  // The first draw in a render synchs the input and adds it to rendering_, which is how endRender
  // knows whose source files to close. Later draws in the same render skip this.
  if (!in->synched) {
    in->synched = true;
    rendering_.insert(in);
    if (fb.AEIO_SynchInSpec) {
      A_Boolean changed = 0;
      Host::CallbackScope scope(host_);
      A_Err err = fb.AEIO_SynchInSpec(&basic, h, &changed);
      if (err && err != AEIO_Err_USE_DFLT_CALLBACK) {
        *error = "the input module's SynchInSpec returned " + std::to_string(err);
        return err;
      }
    }
  }
  // A depth without a world type falls back to 8 bits per channel, so there is always a buffer
  // type to draw into.
  A_long type = worldTypeForDepth(inSpec->depth);
  if (!type) type = AEGP_WorldType_8;
  A_long w = inSpec->width > 0 ? inSpec->width : footage->width;
  A_long hgt = inSpec->height > 0 ? inSpec->height : footage->height;
  A_Err err;
  BufferPtr world = host_.worlds().create(type, w, hgt, 0, &err);
  if (!world) {
    *error = "no memory for the input module's frame";
    return err;
  }
  // Footage-local time in the composition frame's scale, not snapped to
  // the footage's own rate.
  AEIO_DrawSparseFramePB pb;
  memset(&pb, 0, sizeof pb);
  pb.quality = 1;
  A_Time tr;
  // When the time cannot be put in the frame's scale, it is rounded down. For 1/24 s in scale 25,
  // 1 * 25 / 24 is 1.04 and gives 1/25; -1/24 gives -2/25, as floorl goes below and not towards
  // zero. A zero time scale counts as 1 to avoid dividing by zero.
  if (!timeInScale(time, frameDuration.scale, &tr)) {
    long double v = (long double)time.value * frameDuration.scale / (time.scale ? time.scale : 1);
    tr = {A_long(floorl(v)), frameDuration.scale};
  }
  pb.tr = tr;
  pb.duration = frameDuration;
  pb.rect = {0, 0, hgt, w};
  PF_EffectWorld pf = world->pfWorld();
  AEIO_DrawingFlags flags = 0;
  err = AEIO_Err_USE_DFLT_CALLBACK;
  if (fb.AEIO_DrawSparseFrame) {
    Host::CallbackScope scope(host_);
    err = fb.AEIO_DrawSparseFrame(&basic, h, &pb, &pf, &flags);
  }
  // A module without DrawSparseFrame, or one that asks for the default, is no error: the caller
  // gets the buffer as it was created.
  if (err == AEIO_Err_USE_DFLT_CALLBACK) err = A_Err_NONE;
  if (err) {
    *error = "the input module '" + sigText(inSpec->module.info.sig) + "' failed to draw the frame at " +
             std::to_string(tr.value) + "/" + std::to_string(tr.scale) + " (" + std::to_string(err) + ")";
    return err;
  }
  *out = std::move(world);
  return A_Err_NONE;
}

// ---- Output ---------------------------------------------------------------------

IoHosting::Output::~Output() {
  // Unregisters the record before its memory goes, so a handle kept by a module no longer
  // resolves.
  if (outSpec_ && io_) io_->outSpecs_.erase(outSpec_.get());
}

// Copies the settings, finds or creates the module's options, then opens the output. The options
// belong to outputOptions_, keyed by output module, and outlive this Output, so a later render
// with the same format reuses them.
bool IoHosting::Output::start(const IoModule& module, OutputModule* om, const OutSpecRec& settings,
                              std::string* error, A_Err* errOut) {
  Host& host = io_->host_;
  *errOut = A_Err_NONE;
  outSpec_.reset(new OutSpecRec(settings));
  outSpec_->module = module;
  om_ = om;
  io_->outSpecs_.insert(outSpec_.get());
  AEIO_OutSpecH h = reinterpret_cast<AEIO_OutSpecH>(outSpec_.get());
  const AEIO_FunctionBlock2& fb = module.block;
  AEIO_BasicData basic = io_->basicData(module);
  // Options of modules that are gone, or that write another format now,
  // are disposed first.
  for (auto it = io_->outputOptions_.begin(); it != io_->outputOptions_.end();) {
    // The key may point to an output module that no longer exists, so it is only compared and
    // looked up, never followed.
    bool dead = !host.projects().current().isOutputModule(it->first);
    bool otherFormat = it->first == om && it->second.first.info.sig != module.info.sig;
    if (!dead && !otherFormat) {
      ++it;
      continue;
    }
    const IoModule& m = it->second.first;
    if (m.block.AEIO_DisposeOutputOptions && it->second.second) {
      AEIO_BasicData b = io_->basicData(m);
      Host::CallbackScope scope(host);
      m.block.AEIO_DisposeOutputOptions(&b, it->second.second);
    }
    // erase returns the next entry, which is why the loop advances by hand only for entries it
    // keeps.
    it = io_->outputOptions_.erase(it);
  }
  auto have = io_->outputOptions_.find(om);
  A_Err err = A_Err_NONE;
  if (have != io_->outputOptions_.end()) {
    outSpec_->options = have->second.second;
  } else {
    namespace AO = AmbrelOutputOptions;
    const std::vector<uint8_t>& ropt = om->formatOptions;
    // The saved block is a header followed by option bytes, with their count in the header. A
    // block shorter than the header counts as holding none, and a count running past the block's
    // end is not used; both cases fall through to InitOutputSpec.
    uint32_t dataSize = ropt.size() >= AO::kRenderOptionsHeaderSize ? rec::getU32(ropt.data(), AO::kRenderOptionsDataSizeOffset) : 0;
    if (dataSize > 0 && AO::kRenderOptionsHeaderSize + dataSize <= ropt.size()) {
      // Options saved with the project.
      host.memory().createCopy(module.id, "output options", ropt.data() + AO::kRenderOptionsHeaderSize, dataSize,
                               &outSpec_->options);
    } else if (fb.AEIO_InitOutputSpec) {
      A_Boolean interacted = 0;
      Host::CallbackScope scope(host);
      err = fb.AEIO_InitOutputSpec(&basic, h, &interacted);
      if (err == AEIO_Err_USE_DFLT_CALLBACK) err = A_Err_NONE;
    }
    if (err) {
      *error = "the output module's InitOutputSpec returned " + std::to_string(err);
      *errOut = err;
      // The options are not yet in outputOptions_ at this point, so nothing else would dispose of
      // them after a failed start.
      if (outSpec_->options && fb.AEIO_DisposeOutputOptions) {
        Host::CallbackScope scope(host);
        fb.AEIO_DisposeOutputOptions(&basic, outSpec_->options);
      }
      outSpec_->options = nullptr;
      return false;
    }
    // The module record is stored with the options so that they can still be disposed of when this
    // Output is gone. Null options are stored too, so InitOutputSpec is not asked again.
    io_->outputOptions_[om] = {module, outSpec_->options};
  }
  // Asking for default handling counts as success. Any other code fills both error and errOut and
  // ends the start.
  auto callOk = [&](const char* what, A_Err e) {
    if (e == AEIO_Err_USE_DFLT_CALLBACK || e == A_Err_NONE) return true;
    *error = std::string("the output module's ") + what + " returned " + std::to_string(e);
    *errOut = e;
    return false;
  };
  if (fb.AEIO_GetDepths) {
    Host::CallbackScope scope(host);
    err = fb.AEIO_GetDepths(&basic, h, &depths_);
    if (!callOk("GetDepths", err)) return false;
  }
  if (fb.AEIO_SetOutputFile) {
    Host::CallbackScope scope(host);
    err = fb.AEIO_SetOutputFile(&basic, h, outSpec_->hfsPath.c_str());
    if (!callOk("SetOutputFile", err)) return false;
  }
  if (fb.AEIO_GetSizes) {
    A_u_longlong freeSpace = 0, fileSize = 0;
    Host::CallbackScope scope(host);
    err = fb.AEIO_GetSizes(&basic, h, &freeSpace, &fileSize);
    if (!callOk("GetSizes", err)) return false;
  }
  if (fb.AEIO_StartAdding) {
    Host::CallbackScope scope(host);
    err = fb.AEIO_StartAdding(&basic, h, 0);
    if (!callOk("StartAdding", err)) return false;
  }
  // Set only once StartAdding has passed, so finish does nothing after a start that failed.
  started_ = true;
  return true;
}

A_Err IoHosting::Output::frame(long index, const std::string& framePosix, const PixelBuffer& frame,
                               std::string* error) {
  Host& host = io_->host_;
  // The path in the OutSpecRec is replaced before each frame, so a module that asks about its
  // handle during the call gets this frame's file.
  if (!toHfs(framePosix, &outSpec_->hfsPath)) {
    *error = "the frame's path is too long: " + framePosix;
    return A_Err_PARAMETER;
  }
  const AEIO_FunctionBlock2& fb = outSpec_->module.block;
  AEIO_BasicData basic = io_->basicData(outSpec_->module);
  AEIO_OutSpecH h = reinterpret_cast<AEIO_OutSpecH>(outSpec_.get());
  PF_EffectWorld pf = frame.pfWorld();
  A_Err err = AEIO_Err_USE_DFLT_CALLBACK;
  // Still formats get one OutputFrame call per image; the others get AddFrame with the frame index
  // and a count of 1.
  const bool still = (outSpec_->module.info.flags & AEIO_MFlag_STILL) != 0;
  {
    Host::CallbackScope scope(host);
    if (still && fb.AEIO_OutputFrame) {
      err = fb.AEIO_OutputFrame(&basic, h, &pf);
    } else if (!still && fb.AEIO_AddFrame) {
      err = fb.AEIO_AddFrame(&basic, h, A_long(index), 1, &pf);
    }
  }
  if (err == AEIO_Err_USE_DFLT_CALLBACK) err = A_Err_NONE;
  if (err) {
    *error = std::string("the output module's ") + (still ? "OutputFrame" : "AddFrame") + " returned " +
             std::to_string(err) + " for frame " + std::to_string(index);
  }
  return err;
}

A_Err IoHosting::Output::finish(std::string* error) {
  if (!started_) return A_Err_NONE;
  // Cleared before the module is called, so a second finish returns at once, even when the first
  // one failed.
  started_ = false;
  Host& host = io_->host_;
  const AEIO_FunctionBlock2& fb = outSpec_->module.block;
  AEIO_BasicData basic = io_->basicData(outSpec_->module);
  AEIO_OutSpecH h = reinterpret_cast<AEIO_OutSpecH>(outSpec_.get());
  Host::CallbackScope scope(host);
  // The order is EndAdding, Flush, WriteLabels, and an error from either of the first two stops
  // the rest.
  A_Err err = fb.AEIO_EndAdding ? fb.AEIO_EndAdding(&basic, h, 0) : A_Err_NONE;
  if (err && err != AEIO_Err_USE_DFLT_CALLBACK) {
    *error = "the output module's EndAdding returned " + std::to_string(err);
    return err;
  }
  err = fb.AEIO_Flush ? fb.AEIO_Flush(&basic, h) : A_Err_NONE;
  if (err && err != AEIO_Err_USE_DFLT_CALLBACK) {
    *error = "the output module's Flush returned " + std::to_string(err);
    return err;
  }
  if (fb.AEIO_WriteLabels) {
    AEIO_LabelFlags written = 0;
    // The result is not checked, so a failure to write labels does not fail the output.
    fb.AEIO_WriteLabels(&basic, h, &written);
  }
  return A_Err_NONE;
}

void IoHosting::flattenOutputOptions(Project& project) {
  namespace AO = AmbrelOutputOptions;
  for (auto& entry : outputOptions_) {
    if (!project.isOutputModule(entry.first)) continue;
    // Dropping const is acceptable only after the check above has shown that the key is an output
    // module of this project.
    OutputModule* om = const_cast<OutputModule*>(entry.first);
    const IoModule& m = entry.second.first;
    // No Output need be running here, so a temporary record stands in for one. It is registered
    // just for the callback and removed before it goes out of scope.
    OutSpecRec outSpec;
    outSpec.module = m;
    outSpec.options = entry.second.second;
    outSpecs_.insert(&outSpec);
    AEIO_Handle flat = nullptr;
    A_Err err = AEIO_Err_USE_DFLT_CALLBACK;
    if (m.block.AEIO_GetFlatOutputOptions) {
      AEIO_BasicData basic = basicData(m);
      Host::CallbackScope scope(host_);
      err = m.block.AEIO_GetFlatOutputOptions(&basic, reinterpret_cast<AEIO_OutSpecH>(&outSpec), &flat);
    }
    outSpecs_.erase(&outSpec);
    // Success takes the flat handle's bytes, and the default answer takes the live options as they
    // are. Any other error leaves the bytes saved earlier in formatOptions untouched, through the
    // continue below.
    std::string bytes = err == A_Err_NONE ? handleBytes(host_, flat)
                                          : (err == AEIO_Err_USE_DFLT_CALLBACK ? handleBytes(host_, outSpec.options) : "");
    if (flat) host_.memory().free(flat);
    if (err && err != AEIO_Err_USE_DFLT_CALLBACK) {
      hostLog("output module: GetFlatOutputOptions returned %d; its options are not saved", err);
      continue;
    }
    std::vector<uint8_t>& ropt = om->formatOptions;
    // Grows a short block to a zero-filled header; the next line cuts a longer one back to it. The
    // header's other bytes survive while the old options are dropped.
    if (ropt.size() < AO::kRenderOptionsHeaderSize) ropt.resize(AO::kRenderOptionsHeaderSize, 0);
    ropt.resize(AO::kRenderOptionsHeaderSize);
    ropt.insert(ropt.end(), bytes.begin(), bytes.end());
    // start reads this count back. With 12 option bytes it finds 12 and copies them; with none it
    // finds 0 and calls InitOutputSpec instead.
    rec::putU32(ropt.data(), AO::kRenderOptionsDataSizeOffset, uint32_t(bytes.size()));
  }
}

// The keys point to the old project's output modules, so every entry is disposed of through its
// stored module record and the map emptied, without following a key.
void IoHosting::projectReplaced() {
  for (auto& entry : outputOptions_) {
    const IoModule& m = entry.second.first;
    if (m.block.AEIO_DisposeOutputOptions && entry.second.second) {
      AEIO_BasicData basic = basicData(m);
      Host::CallbackScope scope(host_);
      m.block.AEIO_DisposeOutputOptions(&basic, entry.second.second);
    }
  }
  outputOptions_.clear();
}

}  // namespace comphost
