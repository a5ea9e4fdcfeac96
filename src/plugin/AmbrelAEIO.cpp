/*
 * Implements the callbacks and registration records of two After Effects file-format modules that
 * carry rendered frames between background instances. On output, OutputFrame copies the host's
 * world into a scratch frame, fills the geometry record and hands both to the render worker. On
 * input, InitInSpecFromFile describes the footage from that record, not from the file's contents,
 * and DrawSparseFrame fetches a frame's block from the encoder worker and copies it through the
 * scratch frame into the host's world. The record must therefore be filled before an import is
 * opened. Both modules register the same callback table and differ in signature, flags and
 * extension.
 */
#include "AmbrelAEIO.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <chrono>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "VexoPlugin.h"
#include "Vexo_BackgroundPlugin.h"
#include "Vexo_Logging.h"

namespace {

// Logged for several refusals, not just a foreground process: DrawSparseFrame and OutputFrame also
// use it when the worker has the wrong type or the host passed a null world.
const char* const kNotBackground = "We are not in a AMBREL Background Plugin instance.  Do Nothing";

// Packs four characters with the first in the highest byte, so "AMB_" becomes 0x414D425F. The cast
// to A_u_char keeps characters above 0x7F from sign-extending into the higher bytes. The string
// must hold at least four characters.
A_u_long fourcc(const char* s) {
  return (A_u_long(A_u_char(s[0])) << 24) | (A_u_long(A_u_char(s[1])) << 16) | (A_u_long(A_u_char(s[2])) << 8) |
         A_u_long(A_u_char(s[3]));
}

// Milliseconds on the monotonic clock. Its epoch is unspecified, so only the difference between
// two readings means anything; wall-clock changes do not disturb it.
long ticks() {
  using namespace std::chrono;
  return long(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The background controller of this process; null in the foreground or
// without a singleton.
Vexo_BackgroundPlugin* controller() {
  if (!plugin || plugin->isForeground()) return nullptr;
  return dynamic_cast<Vexo_BackgroundPlugin*>(plugin->getWorker());
}

// The cast gives null both when there is no render worker and when the worker does not implement
// this interface, so callers need one null test for the two cases. encoderSide works the same way.
AmbrelAEIO_RendererSide* rendererSide(Vexo_BackgroundPlugin* bg) {
  return bg ? dynamic_cast<AmbrelAEIO_RendererSide*>(bg->getFrameRenderWorker()) : nullptr;
}

AmbrelAEIO_EncoderSide* encoderSide(Vexo_BackgroundPlugin* bg) {
  return bg ? dynamic_cast<AmbrelAEIO_EncoderSide*>(bg->getFrameEncoderWorker()) : nullptr;
}

AEGP_SuiteHandler* suites() { return plugin ? plugin->getSuiteHandler() : nullptr; }

// Makes a one-byte handle and leaves it locked on success, so the caller must unlock it before
// passing it on. If the lock fails, *handle is already set and still belongs to the caller.
A_Err allocateAndLockHandle(AEIO_Handle* handle, const char* name, void** pointer) {
  AEGP_SuiteHandler* s = suites();
  if (!s) return 1;
  const AEGP_MemorySuite1* mem = s->MemorySuite1();
  A_Err err = mem->AEGP_NewMemHandle(plugin->getModuleId(), name, 1, 1, handle);
  if (!err) err = mem->AEGP_LockMemHandle(*handle, pointer);
  return err;
}

// A new one-byte flat options handle; the given options handle is locked
// and unlocked (nothing is copied).
A_Err flatten(AEIO_Handle options, AEIO_Handle* flatP, const char* name) {
  // The output pointer is written only at the very end, so a failure leaves *flatP as it was and
  // frees the new handle here. With null options the lock steps are skipped and a fresh handle is
  // still returned.
  if (!flatP) return 1;
  if (*flatP) vexo_logWarning("Am I nulling out an existing flat_optionsPH");
  AEGP_SuiteHandler* s = suites();
  if (!s) return 1;
  const AEGP_MemorySuite1* mem = s->MemorySuite1();
  AEIO_Handle flat = nullptr;
  A_Err err = mem->AEGP_NewMemHandle(plugin->getModuleId(), name, 1, 1, &flat);
  if (!err && options) {
    void* a = nullptr;
    void* b = nullptr;
    err = mem->AEGP_LockMemHandle(options, &a);
    if (!err) {
      err = mem->AEGP_LockMemHandle(flat, &b);
      if (!err) mem->AEGP_UnlockMemHandle(flat);
      // Runs whether or not the flat handle could be locked, because the options lock has
      // succeeded by this point and must be balanced.
      mem->AEGP_UnlockMemHandle(options);
    }
  }
  if (err) {
    if (flat) mem->AEGP_FreeMemHandle(flat);
    return err;
  }
  *flatP = flat;
  return A_Err_NONE;
}

// ---- input half (encoder module) ----

A_Err VerifyFileImportable(AEIO_BasicData*, AEIO_ModuleSignature, const A_char*, A_Boolean* importableP) {
  // Accepts whatever path the host offers; a file that cannot be opened is turned down later, in
  // InitInSpecFromFile.
  if (importableP) *importableP = 1;
  return A_Err_NONE;
}

}  // namespace

// Checks that the placeholder can be opened.
static A_Err AmbrelAEIO_readFileHeader(void*, const A_char* path) {
  // Nothing is read from the file: opening it is the whole test, and the first parameter is
  // ignored. The frame geometry comes from the controller's record instead.
  if (!path) {
    vexo_logError("readFileHeader had a NULL file path passed to it");
    vexo_logError("Failed to read in header");
    return 1;
  }
  char posix[4096];
  // A non-zero result means the path could not be converted; it is then tried as it stands, cut to
  // 4095 characters if longer.
  if (PlatformUtilities::CFMToPosix(path, posix, sizeof posix) != 0) snprintf(posix, sizeof posix, "%s", path);
  FILE* f = fopen(posix, "rb");
  if (!f) {
    vexo_logError("readFileHeader unable to read in the header for file:%s", posix);
    vexo_logError("Failed to read in header");
    return 1;
  }
  fclose(f);
  return A_Err_NONE;
}

namespace {

// Describes the footage to the host from the geometry record. Each step runs only if the previous
// ones succeeded, so the first error is the one logged and returned. A record still holding its
// constructor defaults would give zero dimensions and a zero frame rate.
A_Err InitInSpecFromFile(AEIO_BasicData*, const A_char* hfsPath, AEIO_InSpecH in) {
  vexo_logDev("Initializing the AmbrelAEIO module from file: %s", hfsPath ? hfsPath : "");
  Vexo_BackgroundPlugin* bg = controller();
  if (!bg) {
    vexo_logError("%s", kNotBackground);
    return 1;
  }
  AmbrelAEIO_RequiredHeader* h = bg->getAEIOHeader();
  const AEGP_IOInSuite1* io = suites()->IOInSuite1();
  AEIO_Handle options = nullptr;
  void* ptr = nullptr;
  A_Err err = allocateAndLockHandle(&options, "Ambrel AEIO FileHeader", &ptr);
  if (!err) err = AmbrelAEIO_readFileHeader(ptr, hfsPath);
  if (!err) err = io->AEGP_SetInSpecDepth(in, h->depth);
  if (!err) {
    A_Time d = {A_long(2 * h->durationValue), A_u_long(h->durationScale)};
    err = io->AEGP_SetInSpecDuration(in, &d);
  }
  if (!err) err = io->AEGP_SetInSpecDimensions(in, h->width, h->height);
  // The host takes the rate as 16.16 fixed point. Rounding matters for fractional rates: 29.97 x
  // 65536 is 1964113.92, stored as 1964114, where plain truncation would give 1964113. OutputFrame
  // does the reverse division.
  if (!err) err = io->AEGP_SetInSpecNativeFPS(in, A_Fixed(lround(h->frameRate * 65536.0)));
  if (!err) err = io->AEGP_SetInSpecSize(in, A_u_long(h->height * (h->depth / 8) * h->rowBytes));
  if (!err) {
    AEIO_Handle old = nullptr;
    // allocateAndLockHandle left the handle locked, so it is unlocked before the in-spec takes it
    // over. Clearing the local pointer after success marks that change of ownership: if setting
    // the HSF then fails, the error path below must not free a handle the in-spec already holds.
    if (options) suites()->MemorySuite1()->AEGP_UnlockMemHandle(options);
    err = io->AEGP_SetInSpecOptionsHandle(in, options, &old);
    if (!err) options = nullptr;
  }
  if (!err) {
    A_Ratio hsf = {A_long(h->hsfNumerator), A_u_long(h->hsfDenominator)};
    err = io->AEGP_SetInSpecHSF(in, &hsf);
  }
  if (err) {
    // The handle that never reached the in-spec is not leaked.
    if (options) suites()->MemorySuite1()->AEGP_FreeMemHandle(options);
    vexo_logError("Failed to initialize the Ambrel AEIO input module. err=%d", err);
  }
  return err;
}

A_Err DisposeInSpec(AEIO_BasicData*, AEIO_InSpecH in) {
  AEGP_SuiteHandler* s = suites();
  if (!s) return 1;
  AEIO_Handle options = nullptr;
  // Frees the handle that InitInSpecFromFile attached. An in-spec without one is not an error.
  A_Err err = s->IOInSuite1()->AEGP_GetInSpecOptionsHandle(in, &options);
  if (!err && options) err = s->MemorySuite1()->AEGP_FreeMemHandle(options);
  return err;
}

A_Err FlattenOptions(AEIO_BasicData*, AEIO_InSpecH in, AEIO_Handle* flatP) {
  AEGP_SuiteHandler* s = suites();
  if (!s) return 1;
  AEIO_Handle options = nullptr;
  // The result is not checked: if the lookup fails, options stays null and flatten still produces
  // a new handle.
  s->IOInSuite1()->AEGP_GetInSpecOptionsHandle(in, &options);
  return flatten(options, flatP, "AmbrelAEIO optionsH");
}

// This and the next four callbacks leave the work to the host, which runs its own default handling
// on AEIO_Err_USE_DFLT_CALLBACK.
A_Err Default1(AEIO_BasicData*, AEIO_InSpecH, AEIO_Handle) { return AEIO_Err_USE_DFLT_CALLBACK; }
A_Err DefaultSynch(AEIO_BasicData*, AEIO_InSpecH, A_Boolean*) { return AEIO_Err_USE_DFLT_CALLBACK; }
A_Err DefaultExtent(AEIO_BasicData*, AEIO_InSpecH, const A_Time*, A_Rect*) { return AEIO_Err_USE_DFLT_CALLBACK; }
A_Err DefaultTime(AEIO_BasicData*, AEIO_InSpecH, A_Time*) { return AEIO_Err_USE_DFLT_CALLBACK; }
A_Err DefaultNext(AEIO_BasicData*, AEIO_InSpecH, const A_Time*, A_long, A_Boolean*, A_Time*) {
  return AEIO_Err_USE_DFLT_CALLBACK;
}

A_Err GetInSpecInfo(AEIO_BasicData*, AEIO_InSpecH, AEIO_Verbiage* v) {
  if (v) {
    snprintf(v->type, sizeof v->type, "%s", "Ambrel");
    v->sub_type[0] = 0;
  }
  return A_Err_NONE;
}

// Reports the record's size, scaled by the host's ratio if one with a non-zero denominator is
// given. Either output pointer may be null.
A_Err GetDimensions(AEIO_BasicData* basic, AEIO_InSpecH, const A_Ratio* scale, A_long* w, A_long* h) {
  Vexo_BackgroundPlugin* bg = controller();
  AmbrelAEIO_RequiredHeader* r = bg ? bg->getAEIOHeader() : nullptr;
  if (!r) {
    A_Err err = 1;
    if (basic && basic->msg_func) err = basic->msg_func(1, "Bad Ambrel AEIO Options");
    return err;
  }
  uint32_t width = uint32_t(r->width), height = uint32_t(r->height);
  if (scale && scale->den != 0) {
    // Multiplying before dividing keeps the fraction: 1921 at 1/2 gives 960, whereas dividing 1 by
    // 2 first would give 0. The result is truncated, and the product has to fit in 32 unsigned
    // bits.
    width = width * uint32_t(scale->num) / uint32_t(scale->den);
    height = height * uint32_t(scale->num) / uint32_t(scale->den);
  }
  if (w) *w = A_long(width);
  if (h) *h = A_long(height);
  return A_Err_NONE;
}

A_Err GetDuration(AEIO_BasicData*, AEIO_InSpecH, A_Time* d) {
  Vexo_BackgroundPlugin* bg = controller();
  if (!bg) {
    vexo_logError("%s", kNotBackground);
    return 1;
  }
  AmbrelAEIO_RequiredHeader* r = bg->getAEIOHeader();
  if (d) {
    d->value = A_long(r->durationValue);
    d->scale = A_u_long(r->durationScale);
  }
  return A_Err_NONE;
}

// Delivers one frame to the host. Requests outside the encode return success and leave the world
// untouched, while clean-up, missing data and copy failures return an error. The pixels travel
// from block to scratch frame to world, and the worker is told of completion between the two
// copies.
A_Err DrawSparseFrame(AEIO_BasicData*, AEIO_InSpecH, const AEIO_DrawSparseFramePB* pb, PF_EffectWorld* world,
                      AEIO_DrawingFlags*) {
  const long start = ticks();
  Vexo_BackgroundPlugin* bg = controller();
  AmbrelAEIO_EncoderSide* enc = encoderSide(bg);
  if (pb && world)
    vexo_logDev(
        "AmbrelAEIO_DrawSparseFrame started at ticks:%d qual=%d tr=(%d / %d) duration=( %d / %d )rect(t=%d l=%d "
        "b=%d r=%d) (world info) : wid=%d hgt=%d rowBytes=%d",
        int(start), int(pb->quality), int(pb->tr.value), int(pb->tr.scale), int(pb->duration.value),
        int(pb->duration.scale), int(pb->rect.top), int(pb->rect.left), int(pb->rect.bottom), int(pb->rect.right),
        int(world->width), int(world->height), int(world->rowbytes));
  if (!bg || !enc || !pb || !world) {
    vexo_logError("%s", kNotBackground);
    return 1;
  }
  // Tested before anything that can wait, so that a shutdown is not held up by a request for
  // another frame.
  if (enc->isCleanupRequested()) {
    vexo_log("We do not need to process any more AEIO input requests in DrawSparseFrame because we are in cleanup mode");
    return 1;
  }
  // A request with duration 0/1 is answered with success and no drawing. It has to be filtered out
  // before getFrameMemoryBlock, which would otherwise wait for a frame on its behalf.
  if (pb->duration.value == 0 && pb->duration.scale == 1) {
    vexo_log("We are not in the AEIO render portion. Ignore this request");
    return A_Err_NONE;
  }
  AmbrelAEIO_RequiredHeader* r = bg->getAEIOHeader();
  long rangeStart = -1, rangeEnd = -1;
  if (!enc->getFrameRange(&rangeStart, &rangeEnd)) rangeStart = rangeEnd = -1;
  // The request time counts from the start of the footage, so the first frame of the range is
  // added. With a frame time of 1001/24000, a request at 2002/24000 is frame 2 of the footage; in
  // a range starting at 100 it becomes frame 102.
  const long frame = AmbrelAEIO_frameNumber(pb->tr, r->frameTimeValue, r->frameTimeScale) + rangeStart;
  vexo_log("Integer math says we will encode frame: %d", int(frame));
  if (frame > rangeEnd) {
    vexo_logError("We are being asked for a frame that we're not even going to render.  %d not between [%d and %d]",
                  int(frame), int(rangeStart), int(rangeEnd));
    return A_Err_NONE;
  }
  if (frame < rangeStart) {
    // Such a frame never arrives: drawn as nothing rather than waited for.
    vexo_logError("We are being asked for a frame that we're not even going to render.  %d not between [%d and %d]",
                  int(frame), int(rangeStart), int(rangeEnd));
    return A_Err_NONE;
  }
  // Reuses the existing scratch frame when size, flags and depth are unchanged. A null result is
  // not examined until after the block has arrived.
  PF_EffectWorld* scratch = r->getScratchWorld(r->width, r->height, r->depth > 32 ? 3 : 1, r->depth);
  AmbrelAEIO_FrameBlock* block = enc->getFrameMemoryBlock(frame);
  // Clean-up is tested again because getFrameMemoryBlock may have waited a long time and the
  // request can have come in meanwhile. Unlike the early clean-up exit above, failures from here
  // on are also reported to the worker through notifyError.
  if (!block || !block->isValid() || enc->isCleanupRequested()) {
    if (enc->isCleanupRequested())
      vexo_logError("Encoder has been ordered to cleanup.  Stopping process of frame: %d", int(frame));
    else
      vexo_logError("Encoder failure.  Missing data for frame: %d", int(frame));
    enc->notifyError();
    return 1;
  }
  // Taken after the wait, so the copy time and the "not including decode" figure logged below
  // leave out the time spent waiting for the frame; start includes it.
  const long copyStart = ticks();
  if (!scratch || !scratch->data) {
    vexo_logError("Shared Memory error. Unable to copy the memory.  This is a failure");
    enc->notifyError();
    return 1;
  }
  AmbrelAEIO_copyBlockIntoFrame(block->getData(), block->getDataSize(), *r, scratch);
  enc->addCopyTime(ticks() - copyStart);
  vexo_logDev("AmbrelAEIO_DrawSparseFrame sending Frame Completed for frame: %d at ticks: %d", int(frame), int(ticks()));
  // The block's pixels are already in the scratch frame, and the block must not be touched after
  // this call. The remaining copy into the host's world reads from the scratch frame alone.
  enc->notifyFrameCompleted(frame);
  vexo_logDev("AmbrelAEIO_DrawSparseFrame DONE sending Frame Completed for: %d at ticks: %d", int(frame), int(ticks()));
  // The host's copy function handles differing row strides between the two worlds; the null
  // rectangles mean the whole frame.
  A_Err err = suites()->PFWorldTransformSuite1()->copy(nullptr, scratch, world, nullptr, nullptr);
  const long end = ticks();
  enc->frameDrawn(start, end);
  vexo_log("Encoding time for the last frame (not including decode) was: %d.  including decode was: %d",
           int(end - copyStart), int(end - start));
  vexo_logDev("DrawSparseFrame Done at ticks: %d  processed frame: %d  in %d. returning: %d", int(end), int(frame),
              int(end - start), int(err));
  return err;
}

A_Err Nothing(AEIO_BasicData*, AEIO_InSpecH) { return A_Err_NONE; }
A_Err CountUserData(AEIO_BasicData*, AEIO_InSpecH, A_u_long, A_u_long, A_u_long*) { return A_Err_NONE; }
A_Err GetUserData(AEIO_BasicData*, AEIO_InSpecH, A_u_long, A_u_long, AEIO_Handle*) { return A_Err_NONE; }
A_Err SetUserData(AEIO_BasicData*, AEIO_OutSpecH, A_u_long, A_u_long, AEIO_Handle) { return A_Err_NONE; }

// ---- output half (worker module) ----

A_Err InitOutputSpec(AEIO_BasicData*, AEIO_OutSpecH out, A_Boolean*) {
  AEGP_SuiteHandler* s = suites();
  if (!s) return 1;
  AEIO_Handle h = nullptr, old = nullptr;
  void* p = nullptr;
  A_Err err = allocateAndLockHandle(&h, "InitOutputSpec options", &p);
  if (!err) err = s->MemorySuite1()->AEGP_UnlockMemHandle(h);
  // The handle is unlocked first, then given to the out-spec. Whatever handle the out-spec held
  // before comes back in old and is freed here, so repeated calls do not pile up handles.
  if (!err) err = s->IOOutSuite1()->AEGP_SetOutSpecOptionsHandle(out, h, &old);
  if (!err && old) err = s->MemorySuite1()->AEGP_FreeMemHandle(old);
  return err;
}

A_Err GetFlatOutputOptions(AEIO_BasicData*, AEIO_OutSpecH out, AEIO_Handle* flatP) {
  AEGP_SuiteHandler* s = suites();
  if (!s) return 1;
  AEIO_Handle options = nullptr;
  s->IOOutSuite1()->AEGP_GetOutSpecOptionsHandle(out, &options);
  return flatten(options, flatP, "Ambrel AEIO Options");
}

// Here the host passes the handle directly, so there is no out-spec lookup as in the input half. A
// null handle, or a missing suite handler, counts as success.
A_Err DisposeOutputOptions(AEIO_BasicData*, AEIO_Handle options) {
  if (options && suites()) return suites()->MemorySuite1()->AEGP_FreeMemHandle(options);
  return A_Err_NONE;
}

A_Err UserOptionsDialog(AEIO_BasicData* basic, AEIO_OutSpecH, void*, A_Boolean*) {
  if (basic && basic->msg_func) basic->msg_func(1, "Use the message func hanging off the AEIO_BasicData!");
  return A_Err_NONE;
}

A_Err GetOutputInfo(AEIO_BasicData*, AEIO_OutSpecH out, AEIO_Verbiage* v) {
  AEGP_SuiteHandler* s = suites();
  if (!s) return 1;
  char path[4096] = {0};
  // The path buffer starts zeroed and the fields below are filled even when this lookup fails, so
  // the host then gets an empty name along with the error.
  A_Err err = s->IOOutSuite1()->AEGP_GetOutSpecFilePath(out, path, sizeof path);
  if (v) {
    // The name is shown to the user only: a long path is cut to the field.
    if (snprintf(v->name, sizeof v->name, "%s", path) >= int(sizeof v->name))
      vexo_logDev("GetOutputInfo: the output name is cut to %d bytes: %s", int(sizeof v->name) - 1, path);
    snprintf(v->type, sizeof v->type, "%s", "Ambrel");
    v->sub_type[0] = 0;
  }
  return err;
}

A_Err OutNothing(AEIO_BasicData*, AEIO_OutSpecH) { return A_Err_NONE; }
A_Err SetOutputFile(AEIO_BasicData*, AEIO_OutSpecH, const A_char*) { return AEIO_Err_USE_DFLT_CALLBACK; }
A_Err WriteLabels(AEIO_BasicData*, AEIO_OutSpecH, AEIO_LabelFlags*) { return AEIO_Err_USE_DFLT_CALLBACK; }
A_Err GetSizes(AEIO_BasicData*, AEIO_OutSpecH, A_u_longlong*, A_u_longlong*) { return AEIO_Err_USE_DFLT_CALLBACK; }
A_Err GetOutputSuffix(AEIO_BasicData*, AEIO_OutSpecH, A_char*) { return AEIO_Err_USE_DFLT_CALLBACK; }
A_Err AddFrame(AEIO_BasicData*, AEIO_OutSpecH, A_long, A_long, const PF_EffectWorld*) {
  return AEIO_Err_USE_DFLT_CALLBACK;
}
A_Err SeqOptionsDlg(AEIO_BasicData*, AEIO_InSpecH, A_Boolean*) { return A_Err_NONE; }

A_Err StartAdding(AEIO_BasicData*, AEIO_OutSpecH out, A_long) {
  AEGP_SuiteHandler* s = suites();
  if (!s) return 1;
  A_Time d = {0, 1};
  // The duration is fetched for the log, but a failed lookup is still returned to the host.
  A_Err err = s->IOOutSuite1()->AEGP_GetOutSpecDuration(out, &d);
  vexo_logDev("AmbrelAEIO_StartAdding %d %d", int(d.value), int(d.scale));
  return err;
}

A_Err EndAdding(AEIO_BasicData*, AEIO_OutSpecH, A_long) {
  vexo_logDev("AmbrelAEIO_EndAdding");
  return A_Err_NONE;
}

// Takes one rendered frame from the host and passes it to the render worker. The order is fixed:
// copy into the scratch frame, describe that scratch frame in the record, check the shared memory,
// touch the placeholder file, then notify the worker, which does not return until there is more to
// do. Failures after the clean-up test are reported with notifyError as well as returned.
A_Err OutputFrame(AEIO_BasicData*, AEIO_OutSpecH out, const PF_EffectWorld* world) {
  vexo_logDev("AmbrelAEIO_OutputFrame entered at ticks: %d ", int(ticks()));
  Vexo_BackgroundPlugin* bg = controller();
  AmbrelAEIO_RendererSide* w = rendererSide(bg);
  if (!bg || !w || !world) {
    vexo_logError("%s", kNotBackground);
    return 1;
  }
  if (w->isCleanupRequested()) {
    vexo_logAlways(" Renderer is in cleanup mode.  We do not need to proceed any further in OutputFrame");
    return 1;
  }
  AEGP_SuiteHandler* s = suites();
  const AEGP_IOOutSuite1* io = s->IOOutSuite1();
  char path[4096] = {0};
  AEGP_AlphaLabel alpha;
  AEGP_InterlaceLabel field = {0, 0, 0};
  A_long pulldown = 0;
  A_Fixed fps = 0;
  A_Time duration = {0, 1};
  A_Ratio hsf = {1, 1};
  // The lookups are chained, so the first failure stops the rest and nothing is written to the
  // record from a partial set of values.
  A_Err err = io->AEGP_GetOutSpecFilePath(out, path, sizeof path);
  if (!err) err = io->AEGP_GetOutSpecAlphaLabel(out, &alpha);
  if (!err) err = io->AEGP_GetOutSpecFieldLabel(out, &field);
  if (!err) err = io->AEGP_GetOutSpecPullDown(out, &pulldown);
  if (!err) err = io->AEGP_GetOutSpecFPS(out, &fps);
  if (!err) err = io->AEGP_GetOutSpecDuration(out, &duration);
  if (!err) err = io->AEGP_GetOutSpecHSF(out, &hsf);
  if (err) {
    vexo_logError("Problem determining Ambrel AEIO output settings. err=%d", err);
    w->notifyError();
    return err;
  }
  // Depth is bits per pixel over four channels: 32 for 8-bit, 64 for 16-bit and 128 for float. The
  // flags are what getScratchWorld passes to new_world, and DrawSparseFrame derives the same pair
  // from the depth, so the two places must stay in step.
  short depth = 32;
  long flags = 1;
  if (world->world_flags & PF_WorldFlag_DEEP) {
    depth = 64;
    flags = 3;
  }
  // The pixel format is asked for only when the plug-in reports this capability. The test comes
  // last because a float world has to override the depth chosen from the world flags.
  if (plugin->hasRelease7Capability()) {
    const PF_WorldSuite2* pfw = s->PFWorldSuite2();
    A_u_long format = 0;
    if (pfw && pfw->get_pixel_format(world, &format) == A_Err_NONE && format == PF_PixelFormat_ARGB128) depth = 128;
  }
  AmbrelAEIO_RequiredHeader* h = bg->getAEIOHeader();
  // Sized from the world the host passed in, since the copy below transfers the whole frame. The
  // record owns the scratch frame, so it is not disposed of here.
  PF_EffectWorld* scratch = h->getScratchWorld(world->width, world->height, flags, depth);
  err = scratch ? s->PFWorldTransformSuite1()->copy(nullptr, world, scratch, nullptr, nullptr) : A_Err_GENERIC;
  if (err) {
    vexo_logError("Ambrel AEIO Output module unable to copy the data. err=%d", err);
    w->notifyError();
    return err;
  }
  const A_Time step = w->getFrameTimeStep();
  // Size and row bytes are taken from the scratch frame, not the host's world, because the scratch
  // pixels are what the worker sends. The host may pad rows differently in the two, and a wrong
  // stride would skew the image on the receiving side.
  h->width = scratch->width;
  h->height = scratch->height;
  h->rowBytes = scratch->rowbytes;
  h->depth = depth;
  h->frameRate = double(fps) / 65536.0;
  h->fieldType = field.type;
  h->fieldOrder = field.order;
  h->pulldown = pulldown;
  h->durationValue = duration.value;
  h->durationScale = long(duration.scale);
  h->hsfNumerator = hsf.num;
  h->hsfDenominator = long(hsf.den);
  h->frameTimeValue = step.value;
  h->frameTimeScale = long(step.scale);
  vexo_logDev("Header data: wid=%d hgt=%d dep=%d rb=%d fps=%f fielType=%d fielOrder=%d pulldown=%d Dur (%d/%d) HSF "
              "(%d/%d) FPS=(%d/%d)",
              int(h->width), int(h->height), int(h->depth), int(h->rowBytes), h->frameRate, int(h->fieldType),
              int(h->fieldOrder), int(h->pulldown), int(h->durationValue), int(h->durationScale),
              int(h->hsfNumerator), int(h->hsfDenominator), int(h->frameTimeValue), int(h->frameTimeScale));
  if (!w->validateSharedMemory()) {
    vexo_logError("Ambrel AEIO Output module failed to output frame.");
    w->notifyError();
    return 1;
  }
  if (!scratch->data) {
    vexo_logError("Ambrel AEIO Output module was unable to determine the destination memory address.");
    w->notifyError();
    return 1;
  }
  char posix[4096];
  if (PlatformUtilities::CFMToPosix(path, posix, sizeof posix) != 0) snprintf(posix, sizeof posix, "%s", path);
  // Leaves a zero-length file at the output path, emptying one that already exists; no pixels go
  // to disk. It is done before the notification because that call blocks until the next frame or a
  // clean-up. A failed open is ignored.
  if (FILE* f = fopen(posix, "wb")) fclose(f);
  vexo_logDev("AmbrelAEIO_OutputFrame completed result:%s for frame: %d (%d) at ticks: %d ", "OK", 0, 0,
              int(ticks()));
  w->notifyFrameCompleted(h, static_cast<char*>(scratch->data));
  // The notification may have returned because of a clean-up and not because of a new frame, so
  // the flag is read again before reporting success.
  if (w->isCleanupRequested()) {
    vexo_logAlways(" Renderer is in cleanup mode.  We do not need to proceed any further in AEIO OutputFrame");
    return 1;
  }
  return A_Err_NONE;
}

A_Err GetDepths(AEIO_BasicData*, AEIO_OutSpecH, AEIO_SupportedDepthFlags* which) {
  if (which) *which = 0xd8e0;
  return A_Err_NONE;
}

// Fills the registration record for either module. The signature doubles as the file type for
// creating and reading. The extension must supply four bytes, dot included, since exactly four are
// copied and no terminator is added.
A_Err constructInfo(const SPBasicSuite* basicSuite, AEIO_ModuleInfo* info, const char* sig, A_u_long flags,
                    const char* ext) {
  if (!info) return 2;
  info->sig = fourcc(sig);
  // The host's ANSI copy when it offers one.
  const PF_ANSISuite1* ansi = nullptr;
  // ansi is set only if the host provides the suite, and a successful acquire is paired with a
  // release. Without a basic suite, or if the acquire fails, the name is written with snprintf.
  if (basicSuite && basicSuite->AcquireSuite &&
      basicSuite->AcquireSuite(kPFANSISuite, 1, reinterpret_cast<const void**>(&ansi)) == 0 && ansi) {
    ansi->strcpy(info->name, "Ambrel");
    basicSuite->ReleaseSuite(kPFANSISuite, 1);
  } else {
    snprintf(info->name, sizeof info->name, "%s", "Ambrel");
  }
  info->flags = flags;
  if (plugin && plugin->hasRelease7Capability()) info->flags2 = 16;
  info->max_width = 30000;
  info->max_height = 30000;
  info->num_filetypes = 1;
  info->num_extensions = 1;
  info->num_clips = 0;
  info->create_kind.is_extension = 0;
  info->create_kind.type = fourcc(sig);
  info->create_kind.creator = fourcc("HLCY");
  info->create_ext.is_extension = 1;
  memcpy(info->create_ext.ext, ext, 4);
  info->read_kinds[0].is_extension = 0;
  info->read_kinds[0].type = fourcc(sig);
  info->read_kinds[0].creator = AEIO_ANY_CREATOR;
  info->read_kinds[1].is_extension = 1;
  memcpy(info->read_kinds[1].ext, ext, 4);
  info->read_kinds[2].is_extension = 1;
  memcpy(info->read_kinds[2].ext, ext, 4);
  info->num_aux_extensions = 0;
  return A_Err_NONE;
}

// Both modules get the full table, input and output callbacks alike. What keeps them apart at run
// time is the worker lookup: OutputFrame fails without a renderer-side worker, and DrawSparseFrame
// fails without an encoder-side one.
A_Err constructBlock(AEIO_FunctionBlock2* b) {
  if (!b) return 2;
  b->AEIO_VerifyFileImportable = VerifyFileImportable;
  b->AEIO_InitInSpecFromFile = InitInSpecFromFile;
  b->AEIO_DisposeInSpec = DisposeInSpec;
  b->AEIO_FlattenOptions = FlattenOptions;
  b->AEIO_InflateOptions = Default1;
  b->AEIO_SynchInSpec = DefaultSynch;
  b->AEIO_GetActiveExtent = DefaultExtent;
  b->AEIO_GetTime = DefaultTime;
  b->AEIO_InqNextFrameTime = DefaultNext;
  b->AEIO_GetInSpecInfo = GetInSpecInfo;
  b->AEIO_GetDimensions = GetDimensions;
  b->AEIO_GetDuration = GetDuration;
  b->AEIO_DrawSparseFrame = DrawSparseFrame;
  b->AEIO_CloseSourceFiles = Nothing;
  b->AEIO_CountUserData = CountUserData;
  b->AEIO_GetUserData = GetUserData;
  b->AEIO_SetUserData = SetUserData;
  b->AEIO_InitOutputSpec = InitOutputSpec;
  b->AEIO_GetFlatOutputOptions = GetFlatOutputOptions;
  b->AEIO_DisposeOutputOptions = DisposeOutputOptions;
  b->AEIO_UserOptionsDialog = UserOptionsDialog;
  b->AEIO_GetOutputInfo = GetOutputInfo;
  b->AEIO_OutputInfoChanged = OutNothing;
  b->AEIO_SetOutputFile = SetOutputFile;
  b->AEIO_StartAdding = StartAdding;
  b->AEIO_AddFrame = AddFrame;
  b->AEIO_OutputFrame = OutputFrame;
  b->AEIO_EndAdding = EndAdding;
  b->AEIO_WriteLabels = WriteLabels;
  b->AEIO_GetSizes = GetSizes;
  b->AEIO_Flush = OutNothing;
  b->AEIO_GetDepths = GetDepths;
  b->AEIO_GetOutputSuffix = GetOutputSuffix;
  b->AEIO_SeqOptionsDlg = SeqOptionsDlg;
  return A_Err_NONE;
}

}  // namespace

// Equal total sizes are taken to mean equal strides, which allows a single copy. Otherwise rows
// are moved one by one: with 7680-byte rows in the block and a scratch stride of 7744, row 2 is
// read at offset 15360 and written at 15488, and the 64 padding bytes are left alone.
void AmbrelAEIO_copyBlockIntoFrame(const char* src, unsigned long size, const AmbrelAEIO_RequiredHeader& r,
                                   PF_EffectWorld* scratch) {
  const unsigned long worldSize = (unsigned long)(scratch->height) * (unsigned long)(scratch->rowbytes);
  if (worldSize == size) {
    memcpy(scratch->data, src, worldSize);
    return;
  }
  vexo_logDev("Processing a row at a time. WOrldSize=%d  ShSize=%d", int(worldSize), int(size));
  char* dst = static_cast<char*>(scratch->data);
  const unsigned long rb = (unsigned long)(r.rowBytes);
  // The smaller of the two strides, so a block row wider than the scratch row is cut instead of
  // spilling into the next one.
  const unsigned long n = rb < (unsigned long)(scratch->rowbytes) ? rb : (unsigned long)(scratch->rowbytes);
  for (long y = 0; y < r.height && y < scratch->height; ++y) {
    // Never read past the block nor write past a scratch row.
    if ((unsigned long)(y + 1) * rb > size) break;
    // Only whole rows reach this copy. A 20000-byte block with 7680-byte rows supplies two, as the
    // third would end at 23040; the rows after that keep what the scratch frame already held.
    memcpy(dst + y * scratch->rowbytes, src + y * rb, n);
  }
}

long AmbrelAEIO_frameNumber(const A_Time& t, long frameTimeValue, long frameTimeScale) {
  // Guards the division: a zero in the scales or frame time gives 0, which DrawSparseFrame turns
  // into the first frame of the range. The constructor's frame time of 0/1 falls under this case
  // until the record is filled.
  if (t.scale == 0 || frameTimeScale == 0 || frameTimeValue == 0) return 0;
  return long(PlatformUtilities::crossMultiplyWithoutNumericalOverflow(t.value, t.scale, frameTimeValue,
                                                                        frameTimeScale));
}

// The signature and extension given here must differ from the encoder module's, since they tell
// the host which of the two modules a file belongs to.
A_Err ConstructAmbrelAEIOModuleInfoWorker(const SPBasicSuite* basicSuite, AEIO_ModuleInfo* info) {
  return constructInfo(basicSuite, info, "AMB_", 0x4201004E, ".amb");
}
A_Err ConstructAmbrelAEIOFunctionBlockWorker(AEIO_FunctionBlock2* block) { return constructBlock(block); }
A_Err ConstructAmbrelAEIOModuleInfoEncoder(const SPBasicSuite* basicSuite, AEIO_ModuleInfo* info) {
  return constructInfo(basicSuite, info, "AMX_", 0x42010055, ".amx");
}
A_Err ConstructAmbrelAEIOFunctionBlockEncoder(AEIO_FunctionBlock2* block) { return constructBlock(block); }

// ---- the geometry record ----

AmbrelAEIO_RequiredHeader::AmbrelAEIO_RequiredHeader()
    : frameRate(0.0),
      width(0),
      height(0),
      rowBytes(0),
      fieldType(0),
      fieldOrder(0),
      pulldown(0),
      durationValue(0),
      durationScale(1),
      hsfNumerator(0),
      hsfDenominator(1),
      depth(0),
      frameTimeValue(0),
      frameTimeScale(1),
      deepWorld(nullptr),
      scratchFlags(1),
      scratchWidth(-1),
      scratchHeight(-1),
      scratchDepth(0) {
  // A zeroed frame has a null data pointer, which getScratchWorld and disposeScratch read as "no
  // pixels held". The width of -1 set above marks that no scratch frame has been requested yet.
  memset(&scratchFrame, 0, sizeof scratchFrame);
}

// Returning the scratch frame to the host goes through the global plug-in's suite handler, so the
// record has to be destroyed while that is still available.
AmbrelAEIO_RequiredHeader::~AmbrelAEIO_RequiredHeader() {
  vexo_logDev("Destructing required header");
  disposeScratch();
  scratchWidth = -1;
  scratchDepth = 0;
}

// Picks the release call by scratchDepth, because float frames belong to an AEGP world and the
// others to the PF world suite. It must therefore run while scratchDepth still describes the old
// frame. For float, scratchFrame is only a view of deepWorld and is not disposed of separately.
void AmbrelAEIO_RequiredHeader::disposeScratch() {
  AEGP_SuiteHandler* s = suites();
  if (scratchDepth == 128) {
    if (deepWorld && s) s->WorldSuite2()->AEGP_DisposeWorld(deepWorld);
    deepWorld = nullptr;
  } else if (scratchFrame.data && s) {
    s->PFWorldSuite1()->dispose_world(nullptr, &scratchFrame);
  }
  memset(&scratchFrame, 0, sizeof scratchFrame);
}

// Returns a pointer to the member scratchFrame, so a later call with different arguments replaces
// the pixels behind earlier results. The cache test includes the data pointer: after a failed
// allocation the new size is already stored, but the null data makes the next call try again.
PF_EffectWorld* AmbrelAEIO_RequiredHeader::getScratchWorld(long w, long h, long flags, short d) {
  if (scratchWidth != -1 && scratchWidth == w && scratchHeight == h && scratchFlags == flags && scratchFrame.data &&
      scratchDepth == d)
    return &scratchFrame;
  // Must come before scratchDepth is overwritten. Going from 128 to 32 the other way round would
  // send the float world to the wrong release call.
  disposeScratch();
  AEGP_SuiteHandler* s = suites();
  const bool first = scratchWidth == -1;
  scratchDepth = d;
  scratchWidth = w;
  scratchHeight = h;
  scratchFlags = flags;
  if (!s) return nullptr;
  // Float frames are made as an AEGP world and then exposed through scratchFrame; flags plays no
  // part in creating them, though it still counts in the cache test. If filling scratchFrame
  // fails, deepWorld stays set and the next disposeScratch releases it.
  if (d == 128) {
    A_Err err = s->WorldSuite2()->AEGP_NewWorld(plugin->getPluginId(), AEGP_WorldType_32, A_long(w), A_long(h),
                                                &deepWorld);
    if (!err) err = s->WorldSuite2()->AEGP_FillOutPFEffectWorld(deepWorld, &scratchFrame);
    if (err) return nullptr;
    if (first) vexo_logDev("Scratch row bytes: %d", int(scratchFrame.rowbytes));
  } else {
    if (s->PFWorldSuite1()->new_world(nullptr, A_long(w), A_long(h), A_long(flags), &scratchFrame) != A_Err_NONE)
      return nullptr;
  }
  return scratchFrame.data ? &scratchFrame : nullptr;
}
