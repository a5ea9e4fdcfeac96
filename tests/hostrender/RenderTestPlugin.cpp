// A small plug-in for comphost's rendering tests. Through the host's suites
// only, as a real plug-in does, it registers:
//   an output module 'TSTO' (".tso", a still format): every frame it is
//     given is recorded (index, size, row bytes, depth, pixel format, the
//     OutSpec's file, a checksum of the pixels) and written to that file
//     as one text line;
//   an input module 'TSTI' (".tsi"): the file holds "width height depth
//     frames fps"; it draws frame n of that footage as a known picture;
//   an effect "Test Effect" (obsolete-flagged, so hidden from the Effect
//     menu): every render call is recorded.
// What it sees goes into a log: in memory (hrt_log, for tests that load it
// into their own process) and, when HOSTRENDER_TEST_LOG names a file,
// appended there. Faults are asked for with hrt_set or, at load, with
// HOSTRENDER_TEST_CONTROL ("key=value;..."):
//   output.failAt=N   OutputFrame returns 77 for the item's frame N (0-based)
//   input.failAt=N    DrawSparseFrame returns 78 for footage frame N
//   input.softAlpha=1 the input module's picture has alpha (x * 37 + y * 11)
//                     % 256 instead of opaque
//   input.edge=N      pixel (1, 1) of the input module's picture holds a
//                     value at an edge of what the compositor keeps as it
//                     is (see edgeValue)
//   effect.cancelAt=N the effect's render returns the cancel code at frame N
//   effect.blockAt=N  the effect's render at frame N waits until another
//                     thread of the plug-in resumes it (50 ms later)
//   effect.holdAt=N   the effect's render at frame N logs "fx held N" and
//                     waits until a test opens the FIFO named by
//                     HOSTRENDER_TEST_RELEASE for writing and closes it
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "HostApi.h"
#include "MacPaths.h"

namespace {

// Set first thing in HostRenderTestMain; until then suite() returns null.
const SPBasicSuite* gBasic = nullptr;
// Filled in when the plug-in registers itself. The memory handles and both module registrations
// are made under this id.
AEGP_PluginID gIoId = 0;
std::string gLog;
// Settings by name, from the environment at load and from hrt_set later; they stay until
// hrt_reset.
std::map<std::string, long> gControl;
std::mutex gBlockMutex;
std::condition_variable gBlockCv;
// Guarded by gBlockMutex and set by the helper thread that wakes a blocked render.
bool gResumed = false;

// An unset key gives -1, which no frame counted from 0 equals, so a fault that was not asked for
// does not fire.
long control(const char* key) {
  auto it = gControl.find(key);
  return it == gControl.end() ? -1 : it->second;
}

// Adds one line to the log in memory and, if asked, to the file. Text beyond 1023 characters is
// cut by the buffer.
void logLine(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  gLog += buf;
  gLog += '\n';
  // The file is opened, appended to and closed for each line, so a line is there for another
  // process to read as soon as this returns, even if the host ends abruptly afterwards.
  if (const char* path = getenv("HOSTRENDER_TEST_LOG")) {
    if (FILE* f = fopen(path, "a")) {
      fprintf(f, "%s\n", buf);
      fclose(f);
    }
  }
}

// Gives null before gBasic is set and when the host lacks the suite in that version. The cast is
// unchecked, so T has to be the type that belongs to the name and version passed.
template <typename T>
const T* suite(const char* name, A_long version) {
  const void* p = nullptr;
  if (!gBasic || gBasic->AcquireSuite(name, version, &p) != A_Err_NONE) return nullptr;
  return static_cast<const T*>(p);
}

// Turns the host's HFS-style path into a POSIX one for fopen. A null or unconvertible path gives
// an empty string, which fopen then fails to open.
std::string posixOf(const A_char* hfs) {
  std::string p;
  if (!hfs || !MacHFSToPosix(hfs, &p)) return std::string();
  return p;
}

// A 32-bit FNV-1a hash over the pixels. It takes width * pixelBytes bytes of each row and leaves
// out the padding up to rowbytes, so equal pictures give equal sums whatever their row padding.
uint32_t checksum(const PF_EffectWorld* w, size_t pixelBytes) {
  uint32_t h = 2166136261u;
  for (A_long y = 0; y < w->height; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(w->data) + size_t(w->rowbytes) * size_t(y);
    for (size_t i = 0; i < size_t(w->width) * pixelBytes; ++i) h = (h ^ row[i]) * 16777619u;
  }
  return h;
}

// ---- Output module 'TSTO' ----

struct OutState {
  // Index of the next frame: reset by Out_StartAdding, advanced by Out_OutputFrame and logged as
  // the total by Out_EndAdding.
  long frame = 0;
};
OutState gOut;

// Gives the output spec a one-byte cleared handle as its options. The spec hands back the handle
// it held before, and that one is freed here; if the allocation fails nothing is replaced and old
// stays null.
A_Err Out_InitOutputSpec(AEIO_BasicData* basic, AEIO_OutSpecH out, A_Boolean* interacted) {
  auto mem = suite<AEGP_MemorySuite1>(kAEGPMemorySuite, 1);
  auto io = suite<AEGP_IOOutSuite1>(kAEGPIOOutSuite, 1);
  AEGP_MemHandle h = nullptr, old = nullptr;
  A_Err err = mem->AEGP_NewMemHandle(gIoId, "test output options", 1, AEGP_MemFlag_CLEAR, &h);
  if (!err) err = io->AEGP_SetOutSpecOptionsHandle(out, h, &old);
  if (old) mem->AEGP_FreeMemHandle(old);
  if (interacted) *interacted = 0;
  logLine("out init %d", err);
  return err;
}

A_Err Out_GetFlatOutputOptions(AEIO_BasicData*, AEIO_OutSpecH, AEIO_Handle* flat) {
  auto mem = suite<AEGP_MemorySuite1>(kAEGPMemorySuite, 1);
  A_Err err = mem->AEGP_NewMemHandle(gIoId, "test flat output options", 1, AEGP_MemFlag_CLEAR, flat);
  logLine("out flatten %d", err);
  return err;
}

// Having no options to free counts as success.
A_Err Out_DisposeOutputOptions(AEIO_BasicData*, AEIO_Handle options) {
  auto mem = suite<AEGP_MemorySuite1>(kAEGPMemorySuite, 1);
  logLine("out dispose");
  return options ? mem->AEGP_FreeMemHandle(options) : A_Err_NONE;
}

A_Err Out_GetDepths(AEIO_BasicData*, AEIO_OutSpecH, AEIO_SupportedDepthFlags* which) {
  *which = 0xd8e0;
  logLine("out depths");
  return A_Err_NONE;
}

A_Err Out_StartAdding(AEIO_BasicData*, AEIO_OutSpecH out, A_long) {
  auto io = suite<AEGP_IOOutSuite1>(kAEGPIOOutSuite, 1);
  // Starting values that can be logged even when a call below fails; after an error the later call
  // is skipped.
  A_Time d = {0, 1};
  A_Fixed fps = 0;
  A_Err err = io->AEGP_GetOutSpecDuration(out, &d);
  if (!err) err = io->AEGP_GetOutSpecFPS(out, &fps);
  gOut.frame = 0;
  // The rate is 16.16 fixed point: 25 frames per second arrive as 1638400, and dividing by 65536
  // gives 25.000.
  logLine("out start %d/%u fps=%.3f", d.value, d.scale, fps / 65536.0);
  return err;
}

A_Err Out_OutputFrame(AEIO_BasicData*, AEIO_OutSpecH out, const PF_EffectWorld* world) {
  auto io = suite<AEGP_IOOutSuite1>(kAEGPIOOutSuite, 1);
  auto pf = suite<PF_WorldSuite2>(kPFWorldSuite, 2);
  char path[1024];
  A_Err err = io->AEGP_GetOutSpecFilePath(out, path, sizeof path);
  if (err) return err;
  A_u_long format = 0;
  if (pf) pf->get_pixel_format(world, &format);
  // Bytes per pixel for four channels: 16 as floats, 8 at 16 bits, 4 at 8 bits. Without the world
  // suite format stays 0 and the deep flag alone decides.
  const size_t pixelBytes = format == PF_PixelFormat_ARGB128 ? 16 : ((world->world_flags & PF_WorldFlag_DEEP) ? 8 : 4);
  uint32_t sum = checksum(world, pixelBytes);
  // The counter moves on before the failure check, so a refused frame is included in the total of
  // Out_EndAdding.
  const long index = gOut.frame++;
  std::string posix = posixOf(path);
  logLine("out frame %ld %dx%d rb=%d deep=%d fmt=%08x sum=%08x path=%s", index, world->width, world->height,
          world->rowbytes, (world->world_flags & PF_WorldFlag_DEEP) ? 1 : 0, unsigned(format), sum, posix.c_str());
  if (control("output.failAt") == index) {
    logLine("out fail %ld", index);
    return 77;
  }
  // The file holds the checksum alone, so two renders of the same pixels produce identical files.
  if (FILE* f = fopen(posix.c_str(), "w")) {
    fprintf(f, "%08x\n", sum);
    fclose(f);
  }
  return A_Err_NONE;
}

A_Err Out_EndAdding(AEIO_BasicData*, AEIO_OutSpecH, A_long) {
  logLine("out end %ld", gOut.frame);
  return A_Err_NONE;
}

A_Err Out_Flush(AEIO_BasicData*, AEIO_OutSpecH) {
  logLine("out flush");
  return A_Err_NONE;
}

// The host's own handling, asked for explicitly.
A_Err Out_SetOutputFile(AEIO_BasicData*, AEIO_OutSpecH, const A_char*) { return AEIO_Err_USE_DFLT_CALLBACK; }
A_Err Out_GetSizes(AEIO_BasicData*, AEIO_OutSpecH, A_u_longlong*, A_u_longlong*) {
  return AEIO_Err_USE_DFLT_CALLBACK;
}
A_Err In_InflateOptions(AEIO_BasicData*, AEIO_InSpecH, AEIO_Handle) { return AEIO_Err_USE_DFLT_CALLBACK; }

// ---- Input module 'TSTI' ----

struct Footage {
  // Depth is in bits per pixel, as In_DrawSparseFrame reads it: 128 for float channels, 64 for
  // 16-bit ones, and otherwise 8-bit.
  A_long width = 0, height = 0, depth = 32, frames = 0;
  double fps = 25;
};
// What was read from the file, by input spec. In_InitInSpecFromFile adds an entry and
// In_DisposeInSpec removes it; the calls in between that need the footage return 1 when there is
// none.
std::map<AEIO_InSpecH, Footage> gFootage;

A_Err In_VerifyFileImportable(AEIO_BasicData*, AEIO_ModuleSignature, const A_char* path, A_Boolean* importable) {
  *importable = 1;
  logLine("in verify %s", posixOf(path).c_str());
  return A_Err_NONE;
}

// Reads the five numbers, passes them to the input spec and remembers them for drawing. The first
// failing call stops those after it, and its error is logged and returned.
A_Err In_InitInSpecFromFile(AEIO_BasicData*, const A_char* path, AEIO_InSpecH in) {
  auto io = suite<AEGP_IOInSuite1>(kAEGPIOInSuite, 1);
  auto mem = suite<AEGP_MemorySuite1>(kAEGPMemorySuite, 1);
  Footage f;
  FILE* file = fopen(posixOf(path).c_str(), "r");
  if (!file) return 2;
  int n = fscanf(file, "%d %d %d %d %lf", &f.width, &f.height, &f.depth, &f.frames, &f.fps);
  fclose(file);
  // Fewer than five numbers or a rate that is not positive is refused; the rate becomes the scale
  // of the duration below, where zero would be no valid time.
  if (n != 5 || f.fps <= 0) return 2;
  // The factor of 1000 keeps fractional rates: 10 frames at 12.5 per second become 10000/12500,
  // which is 0.8 s. In_GetDuration computes the same value, so change both together.
  A_Time duration = {A_long(f.frames * 1000), A_u_long(f.fps * 1000)};
  A_Ratio hsf = {1, 1};
  AEGP_MemHandle options = nullptr, old = nullptr;
  A_Err err = io->AEGP_SetInSpecDepth(in, A_short(f.depth));
  if (!err) err = io->AEGP_SetInSpecDuration(in, &duration);
  if (!err) err = io->AEGP_SetInSpecDimensions(in, f.width, f.height);
  // Adding 0.5 rounds to the nearest 16.16 value: 29.97 * 65536 = 1964113.92 becomes 1964114
  // instead of being cut to 1964113.
  if (!err) err = io->AEGP_SetInSpecNativeFPS(in, A_Fixed(f.fps * 65536.0 + 0.5));
  if (!err) err = mem->AEGP_NewMemHandle(gIoId, "test input options", 1, AEGP_MemFlag_CLEAR, &options);
  if (!err) err = io->AEGP_SetInSpecOptionsHandle(in, options, &old);
  if (!err) err = io->AEGP_SetInSpecHSF(in, &hsf);
  // Stored last, so footage is known to the other calls just when the spec was set up completely.
  if (!err) gFootage[in] = f;
  logLine("in init %s %d", posixOf(path).c_str(), err);
  return err;
}

A_Err In_DisposeInSpec(AEIO_BasicData*, AEIO_InSpecH in) {
  auto io = suite<AEGP_IOInSuite1>(kAEGPIOInSuite, 1);
  auto mem = suite<AEGP_MemorySuite1>(kAEGPMemorySuite, 1);
  AEIO_Handle options = nullptr;
  A_Err err = io->AEGP_GetInSpecOptionsHandle(in, &options);
  if (!err && options) err = mem->AEGP_FreeMemHandle(options);
  // The entry goes even when freeing the options failed, so a later spec with the same handle
  // value does not find old footage.
  gFootage.erase(in);
  logLine("in dispose %d", err);
  return err;
}

// Applies the one scale to both sides, multiplying before dividing: 32 x 18 at 1/2 gives 16 x 9.
// Fractions are cut off, and a denominator of 0 is taken as 1.
A_Err In_GetDimensions(AEIO_BasicData*, AEIO_InSpecH in, const A_Ratio* scale, A_long* w, A_long* h) {
  auto it = gFootage.find(in);
  if (it == gFootage.end()) return 1;
  *w = A_long(A_u_long(it->second.width) * A_u_long(scale->num) / (scale->den ? scale->den : 1));
  *h = A_long(A_u_long(it->second.height) * A_u_long(scale->num) / (scale->den ? scale->den : 1));
  return A_Err_NONE;
}

A_Err In_GetDuration(AEIO_BasicData*, AEIO_InSpecH in, A_Time* d) {
  auto it = gFootage.find(in);
  if (it == gFootage.end()) return 1;
  *d = {A_long(it->second.frames * 1000), A_u_long(it->second.fps * 1000)};
  return A_Err_NONE;
}

A_Err In_FlattenOptions(AEIO_BasicData*, AEIO_InSpecH, AEIO_Handle* flat) {
  auto mem = suite<AEGP_MemorySuite1>(kAEGPMemorySuite, 1);
  A_Err err = mem->AEGP_NewMemHandle(gIoId, "test flat input options", 1, AEGP_MemFlag_CLEAR, flat);
  logLine("in flatten %d", err);
  return err;
}

A_Err In_SynchInSpec(AEIO_BasicData*, AEIO_InSpecH, A_Boolean* changed) {
  *changed = 0;
  logLine("in synch");
  return A_Err_NONE;
}

// Nothing is open at this point, because In_InitInSpecFromFile closes the file as soon as it has
// read the numbers.
A_Err In_CloseSourceFiles(AEIO_BasicData*, AEIO_InSpecH) {
  logLine("in close");
  return A_Err_NONE;
}

// The value pixel (1, 1) gets with input.edge set, by depth: channel c, or
// false for none. 8 bpc: 1 alpha 254. 16 bpc: 1 red 32769, 2 alpha 32767,
// 3 red 32768. 32 bpc: 1 red -0, 2 green below the normal range, 3 blue
// just above 1, 4 red not-a-number, 5 alpha just below 1, 6 red -0.25,
// 7 red 1 and green the smallest normal number.
bool edgeValue(int depth, long edge, int c, float* value) {
  // Here depth is bits per pixel, so 32, 64 and 128 stand for the 8, 16 and 32 bits per channel
  // named above. Channels count alpha, red, green, blue from 0. Values are kept as float for the
  // three depths; the integers among them are small enough to be exact.
  struct Edge {
    int depth;
    long edge;
    int channel;
    float value;
  };
  static const Edge kEdges[] = {
      {32, 1, 0, 254.0f},           {64, 1, 1, 32769.0f},        {64, 2, 0, 32767.0f},
      {64, 3, 1, 32768.0f},         {128, 1, 1, -0.0f},          {128, 2, 2, 1e-40f},
      {128, 3, 3, 1.00000012f},     {128, 4, 1, __builtin_nanf("")}, {128, 5, 0, 0.99999994f},
      {128, 6, 1, -0.25f},          {128, 7, 1, 1.0f},           {128, 7, 2, 1.17549435e-38f},
  };
  for (const Edge& e : kEdges) {
    // An edge may have several rows, as 7 has at 128 bits, so the channel is part of the match.
    // With input.edge unset the edge is -1, which matches no row.
    if (e.depth == depth && e.edge == edge && e.channel == c) {
      *value = e.value;
      return true;
    }
  }
  return false;
}

// The picture of footage frame n: channel values from the frame number and
// the position.
A_Err In_DrawSparseFrame(AEIO_BasicData*, AEIO_InSpecH in, const AEIO_DrawSparseFramePB* pb, PF_EffectWorld* world,
                         AEIO_DrawingFlags*) {
  auto it = gFootage.find(in);
  if (it == gFootage.end()) return 1;
  const Footage& f = it->second;
  // Time to frame number: 3/25 s at 25 per second gives 3. The small addition keeps a product that
  // lands just under a whole number from being cut to the frame before. A time scale of 0 gives
  // frame 0.
  long frame = pb->tr.scale ? long((long double)pb->tr.value * f.fps / pb->tr.scale + 1e-9L) : 0;
  logLine("in draw %ld tr=%d/%u dur=%d/%u %dx%d depth=%d", frame, pb->tr.value, pb->tr.scale, pb->duration.value,
          pb->duration.scale, world->width, world->height, f.depth);
  // Checked after the log line and before the first pixel, so the failed draw is on record and the
  // world is left untouched.
  if (control("input.failAt") == frame) return 78;
  for (A_long y = 0; y < world->height; ++y) {
    uint8_t* row = static_cast<uint8_t*>(world->data) + size_t(world->rowbytes) * size_t(y);
    for (A_long x = 0; x < world->width; ++x) {
      const unsigned alpha = control("input.softAlpha") == 1 ? unsigned((x * 37 + y * 11) % 256) : 255u;
      // Alpha, red, green, blue. For frame 3 at x = 5, y = 2 that is 255, 30, 5, 2 with opaque
      // alpha; red wraps, so frame 26 gives 260 % 256 = 4.
      const unsigned v[4] = {alpha, unsigned(frame * 10 % 256), unsigned(x % 256), unsigned(y % 256)};
      for (int c = 0; c < 4; ++c) {
        float edge = 0.0f;
        // The position is tested first, so the table is searched for this one pixel alone; footage
        // less than 2 pixels wide or high does not contain it.
        const bool atEdge = x == 1 && y == 1 && edgeValue(f.depth, control("input.edge"), c, &edge);
        if (f.depth == 128) {
          reinterpret_cast<float*>(row)[size_t(x) * 4 + c] = atEdge ? edge : float(v[c]) / 255.0f;
        } else if (f.depth == 64) {
          // Full scale at this depth is 32768: 255 becomes 32768, and 30 becomes 30 * 32768 / 255
          // = 3855 with the fraction cut off.
          reinterpret_cast<uint16_t*>(row)[size_t(x) * 4 + c] = atEdge ? uint16_t(edge) : uint16_t(v[c] * 32768 / 255);
        } else {
          row[size_t(x) * 4 + c] = atEdge ? uint8_t(edge) : uint8_t(v[c]);
        }
      }
    }
  }
  return A_Err_NONE;
}

// ---- Effect ----

PF_Err Effect(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[], PF_LayerDef* output, void*) {
  switch (cmd) {
    case PF_Cmd_ABOUT:
      return in->utils->sprintf(out->return_msg, "%s, v%d.%d", "Test Effect", 1, 2);
    case PF_Cmd_GLOBAL_SETUP:
      // The text returned for PF_Cmd_ABOUT spells out 1.2 separately, so the two have to be
      // changed together.
      out->my_version = PF_VERSION(1, 2);
      out->out_flags = PF_OutFlag_WIDE_TIME_INPUT | PF_OutFlag_I_DO_DIALOG | PF_OutFlag_I_AM_OBSOLETE;
      logLine("fx global");
      return PF_Err_NONE;
    case PF_Cmd_PARAMS_SETUP: {
      PF_ParamDef def;
      memset(&def, 0, sizeof def);
      def.param_type = PF_Param_SLIDER;
      in->ansi.strcpy(def.name, "Amount");
      def.id = 1;
      // The lower limits stay 0 from the memset, so the slider runs from 0 to 100.
      def.valid_max = def.slider_max = 100;
      PF_Err err = in->inter.add_param(in->effect_ref, PF_ADD_PARAM_AT_END, &def);
      // The count includes the input layer, which is parameter 0, in addition to the slider.
      out->num_params = 2;
      logLine("fx params %d", err);
      return err;
    }
    case PF_Cmd_RENDER: {
      // The output is filled before the controls are looked at, so a render that is blocked, held
      // or cancelled further down has already written its picture. The parameters are not read.
      in->utils->fill(in->effect_ref, nullptr, &output->extent_hint, output);
      long frame = in->time_step ? in->current_time / in->time_step : -1;
      logLine("fx render %ld cur=%d step=%d total=%d scale=%u %dx%d", frame, in->current_time, in->time_step,
              in->total_time, in->time_scale, output->width, output->height);
      if (control("effect.blockAt") == frame) {
        // The lock is taken before the helper starts, and the helper needs it to set gResumed. So
        // "fx blocked" is logged before "fx resumed by another thread", however the threads are
        // scheduled.
        std::unique_lock<std::mutex> lock(gBlockMutex);
        // Cleared under the lock, or a second blocked render would find the flag of the first and
        // not wait.
        gResumed = false;
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          std::lock_guard<std::mutex> l(gBlockMutex);
          gResumed = true;
          logLine("fx resumed by another thread");
          gBlockCv.notify_all();
        }).detach();
        logLine("fx blocked %ld", frame);
        // Waiting releases the mutex so that the helper can run; the condition is tested again on
        // waking, so a spurious wake-up does not end the wait.
        gBlockCv.wait(lock, [] { return gResumed; });
        logLine("fx continues %ld", frame);
      }
      if (control("effect.holdAt") == frame) {
        // Logged before the wait, so a test following the log file can tell that the render has
        // arrived here.
        logLine("fx held %ld", frame);
        const char* release = getenv("HOSTRENDER_TEST_RELEASE");
        // Opening a FIFO for reading blocks until someone opens it for writing. Without the
        // variable, or if the open fails, the render goes on at once.
        const int fd = release ? open(release, O_RDONLY | O_CLOEXEC) : -1;
        if (fd >= 0) {
          char buf[64];
          // Whatever is written is thrown away; read returns 0 when the writer closes its end, and
          // that releases the render.
          while (read(fd, buf, sizeof buf) > 0) {
          }
          close(fd);
        }
        logLine("fx released %ld", frame);
      }
      // Comes after the block and the hold, so one frame can be held first and then cancelled.
      if (control("effect.cancelAt") == frame) {
        logLine("fx cancel %ld", frame);
        return PF_Interrupt_CANCEL;
      }
      return PF_Err_NONE;
    }
    default:
      return PF_Err_NONE;
  }
}

// Splits "key=value;key=value" into gControl. For "output.failAt=2;input.edge=3" the first piece
// ends at index 15 and the next begins at 16. Pieces without '=' are passed over, a repeated key
// keeps its last value, and a null text sets nothing.
void readControl(const char* text) {
  std::string s = text ? text : "";
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find(';', start);
    if (end == std::string::npos) end = s.size();
    std::string one = s.substr(start, end - start);
    size_t eq = one.find('=');
    if (eq != std::string::npos) gControl[one.substr(0, eq)] = strtol(one.c_str() + eq + 1, nullptr, 10);
    // For the last piece end is the size of the text, so start passes it and the loop ends.
    start = end + 1;
  }
}

AEIO_FileKind extKind(const char* ext) {
  AEIO_FileKind k;
  memset(&k, 0, sizeof k);
  k.is_extension = 1;
  // Copies exactly four bytes, the dot and three letters, with no terminator, so ext must have at
  // least four characters.
  memcpy(k.ext, ext, 4);
  return k;
}

// Packs four characters with the first in the highest byte: "TSTO" becomes 0x5453544F.
A_u_long sig(const char* s) {
  return (A_u_long(s[0]) << 24) | (A_u_long(s[1]) << 16) | (A_u_long(s[2]) << 8) | A_u_long(s[3]);
}

}  // namespace

extern "C" {

// Entry point at load. The order matters: gBasic makes suite() work, registering yields gIoId, and
// the two modules are then registered under that id. The first error is returned and ends the
// sequence.
AMBREL_PLUGIN_EXPORT A_Err HostRenderTestMain(struct SPBasicSuite* basic, A_long, A_long, const A_char*,
                                              const A_char*, AEGP_PluginID, AEGP_GlobalRefcon*) {
  gBasic = basic;
  readControl(getenv("HOSTRENDER_TEST_CONTROL"));
  auto util = suite<AEGP_UtilitySuite7>(kAEGPUtilitySuite, 7);
  auto reg = suite<AEGP_RegisterSuite4>(kAEGPRegisterSuite, 4);
  if (!util || !reg) return A_Err_MISSING_SUITE;
  A_Err err = util->AEGP_RegisterWithAEGP(nullptr, "Test IO", &gIoId);
  if (err) return err;

  AEIO_ModuleInfo out;
  memset(&out, 0, sizeof out);
  out.sig = sig("TSTO");
  strcpy(out.name, "Test Output");
  out.flags = AEIO_MFlag_OUTPUT | AEIO_MFlag_FILE | AEIO_MFlag_STILL | AEIO_MFlag_NO_TIME;
  out.max_width = out.max_height = 30000;
  out.num_filetypes = out.num_extensions = 1;
  out.create_ext = extKind(".tso");
  out.read_kinds[1] = out.read_kinds[2] = extKind(".tso");
  AEIO_FunctionBlock2 ob;
  // Callbacks that are not assigned below stay null.
  memset(&ob, 0, sizeof ob);
  ob.AEIO_InitOutputSpec = Out_InitOutputSpec;
  ob.AEIO_GetFlatOutputOptions = Out_GetFlatOutputOptions;
  ob.AEIO_DisposeOutputOptions = Out_DisposeOutputOptions;
  ob.AEIO_GetDepths = Out_GetDepths;
  ob.AEIO_StartAdding = Out_StartAdding;
  ob.AEIO_OutputFrame = Out_OutputFrame;
  ob.AEIO_EndAdding = Out_EndAdding;
  ob.AEIO_Flush = Out_Flush;
  ob.AEIO_SetOutputFile = Out_SetOutputFile;
  ob.AEIO_GetSizes = Out_GetSizes;
  if ((err = reg->AEGP_RegisterIO(gIoId, nullptr, &out, &ob))) return err;

  AEIO_ModuleInfo in;
  memset(&in, 0, sizeof in);
  in.sig = sig("TSTI");
  strcpy(in.name, "Test Input");
  in.flags = AEIO_MFlag_INPUT | AEIO_MFlag_FILE | AEIO_MFlag_VIDEO | AEIO_MFlag_NO_TIME;
  in.max_width = in.max_height = 30000;
  in.num_filetypes = in.num_extensions = 1;
  in.create_ext = extKind(".tsi");
  in.read_kinds[1] = in.read_kinds[2] = extKind(".tsi");
  AEIO_FunctionBlock2 ib;
  memset(&ib, 0, sizeof ib);
  ib.AEIO_VerifyFileImportable = In_VerifyFileImportable;
  ib.AEIO_InitInSpecFromFile = In_InitInSpecFromFile;
  ib.AEIO_DisposeInSpec = In_DisposeInSpec;
  ib.AEIO_GetDimensions = In_GetDimensions;
  ib.AEIO_GetDuration = In_GetDuration;
  ib.AEIO_FlattenOptions = In_FlattenOptions;
  ib.AEIO_SynchInSpec = In_SynchInSpec;
  ib.AEIO_CloseSourceFiles = In_CloseSourceFiles;
  ib.AEIO_DrawSparseFrame = In_DrawSparseFrame;
  ib.AEIO_InflateOptions = In_InflateOptions;
  if ((err = reg->AEGP_RegisterIO(gIoId, nullptr, &in, &ib))) return err;
  // Reached once both modules are registered, so this line in the log shows that loading
  // succeeded.
  logLine("loaded");
  return A_Err_NONE;
}

AMBREL_PLUGIN_EXPORT PF_Err HostRenderTestEffect(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[],
                                                 PF_LayerDef* output, void* extra) {
  return Effect(cmd, in, out, params, output, extra);
}

// For tests that load the plug-in into their own process.
AMBREL_PLUGIN_EXPORT const char* hrt_log() { return gLog.c_str(); }
// Empties the log and the controls between tests. Text obtained from hrt_log earlier must not be
// used after this, since it points into the string being cleared; footage records and the frame
// counter are kept.
AMBREL_PLUGIN_EXPORT void hrt_reset() {
  gLog.clear();
  gControl.clear();
}
// Takes effect at the next call that looks the key up, and replaces an earlier value.
AMBREL_PLUGIN_EXPORT void hrt_set(const char* key, long value) { gControl[key] = value; }

}  // extern "C"
