/*
 * Runs plug-in effects through their single entry point and keeps one state per installed effect
 * key. A render first goes through apply, which runs global set-up and then parameter set-up, each
 * skipped once it has succeeded; about needs global set-up alone. Every request to an effect
 * passes through call, which fills in the host callbacks and builds the parameter list from the
 * state. During parameter set-up the effect calls back into hostAddParam, which extends that same
 * state.
 */
#include "EffectHost.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "Host.h"
#include "HostLog.h"

namespace comphost {

namespace {

// The effect's text callbacks write into its out data's message buffer,
// whose size bounds them.
constexpr size_t kMessageSize = sizeof(PF_OutData::return_msg);

// vsnprintf returns the length the whole text would have had, so a result of kMessageSize or more
// means the text was cut. Cut text is still terminated and counts as success.
A_Err hostSprintf(A_char* buf, const A_char* fmt, ...) {
  if (!buf || !fmt) return A_Err_PARAMETER;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, kMessageSize, fmt, ap);
  va_end(ap);
  if (n < 0) return A_Err_PARAMETER;
  if (size_t(n) >= kMessageSize) {
    hostLog("an effect's text was longer than %zu bytes and was cut", kMessageSize - 1);
  }
  return A_Err_NONE;
}

// Fills the part of rect that lies inside the world; a null color fills with zero in all four
// channels. Clamping makes a rect from -5 to 10 on a world 8 wide cover columns 0 to 7, and one
// wholly outside leaves the loops empty.
PF_Err hostFill(PF_ProgPtr, const PF_Pixel* color, const A_Rect* rect, PF_LayerDef* world) {
  Host* host = Host::current();
  if (!host || !host->onMainThread()) return A_Err_WRONG_THREAD;
  if (!world || !host->worlds().pfWorldValid(*world)) return A_Err_PARAMETER;
  const A_long type = host->worlds().pfWorldType(*world);
  A_Rect r = rect ? *rect : A_Rect{0, 0, world->height, world->width};
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > world->width) r.right = world->width;
  if (r.bottom > world->height) r.bottom = world->height;
  const PF_Pixel c = color ? *color : PF_Pixel{0, 0, 0, 0};
  // Pixels are stored alpha first, at each of the three depths.
  const uint8_t ch[4] = {c.alpha, c.red, c.green, c.blue};
  uint8_t* base = static_cast<uint8_t*>(world->data);
  for (A_long y = r.top; y < r.bottom; ++y) {
    uint8_t* row = base + size_t(world->rowbytes) * size_t(y);
    for (A_long x = r.left; x < r.right; ++x) {
      for (int k = 0; k < 4; ++k) {
        switch (type) {
          case AEGP_WorldType_8:
            row[size_t(x) * 4 + k] = ch[k];
            break;
          case AEGP_WorldType_16:
            // 16-bit channels run to 32768, not 65535; adding 127 rounds to nearest, so 255 gives
            // 32768 and 128 gives 16448.
            reinterpret_cast<uint16_t*>(row)[size_t(x) * 4 + k] = uint16_t((uint32_t(ch[k]) * 32768 + 127) / 255);
            break;
          default:
            reinterpret_cast<float*>(row)[size_t(x) * 4 + k] = float(ch[k]) / 255.0f;
            break;
        }
      }
    }
  }
  return A_Err_NONE;
}

A_Err hostStrcpy(A_char* dst, const A_char* src) {
  if (!dst || !src) return A_Err_PARAMETER;
  strcpy(dst, src);
  return A_Err_NONE;
}

const PF_UtilCallbacks kUtils = {hostSprintf, hostFill};

// The state of the effect whose parameter set-up is running: parameters
// are added to it and to no other.
EffectHost::State* gAddingTo = nullptr;

// ref is the effect_ref that call set, compared with gAddingTo before it is used. An index outside
// the current list, such as -1, appends; one inside it inserts before that entry. Indexes here
// leave out the layer that call puts in front, so entry 0 reaches the effect as parameter 1.
PF_Err hostAddParam(PF_ProgPtr ref, A_long index, PF_ParamDef* def) {
  EffectHost::State* s = reinterpret_cast<EffectHost::State*>(ref);
  if (!def || !s || s != gAddingTo) return A_Err_PARAMETER;
  if (s->params.size() >= 64) return A_Err_PARAMETER;
  if (index < 0 || size_t(index) >= s->params.size()) {
    s->params.push_back(*def);
  } else {
    s->params.insert(s->params.begin() + index, *def);
  }
  return A_Err_NONE;
}
}  // namespace

const EffectHost::State* EffectHost::state(AEGP_InstalledEffectKey key) const {
  auto it = states_.find(key);
  return it == states_.end() ? nullptr : &it->second;
}

EffectHost::State* EffectHost::stateFor(AEGP_InstalledEffectKey key, PF_EffectMainFunc* entry, std::string* error) {
  for (const InstalledEffect& e : host_.plugins().effects()) {
    if (e.key == key) {
      *entry = e.entry;
      // The first lookup of an installed key creates its state; unknown keys return null and leave
      // no entry behind.
      State& s = states_[key];
      s.key = key;
      return &s;
    }
  }
  *error = "effect " + std::to_string(key) + " is not a plug-in effect of this host";
  return nullptr;
}

A_Err EffectHost::call(State* s, PF_EffectMainFunc entry, PF_Cmd cmd, PF_InData* in, PF_OutData* out,
                       PF_LayerDef* output) {
  in->effect_ref = reinterpret_cast<PF_ProgPtr>(s);
  in->utils = &kUtils;
  in->inter.add_param = hostAddParam;
  in->ansi.strcpy = hostStrcpy;
  // The effect gets pointers to copies, so its changes to them end with the call, and parameters
  // added meanwhile can't move the array it is reading. Slot 0 is the effect's own input layer and
  // the pointer list ends in null: two parameters give three definitions and four pointers.
  std::vector<PF_ParamDef> defs(s->params.size() + 1);
  memset(defs.data(), 0, defs.size() * sizeof(PF_ParamDef));
  defs[0].param_type = PF_Param_LAYER;
  defs[0].dephault = PF_LAYER_OWN;
  for (size_t i = 0; i < s->params.size(); ++i) defs[i + 1] = s->params[i];
  std::vector<PF_ParamDef*> params(defs.size() + 1, nullptr);
  for (size_t i = 0; i < defs.size(); ++i) params[i] = &defs[i];
  Host::CallbackScope scope(host_);
  return entry(cmd, in, out, params.data(), output, nullptr);
}

A_Err EffectHost::globalSetup(State* s, PF_EffectMainFunc entry, std::string* error) {
  if (s->globalDone) return A_Err_NONE;
  PF_InData in;
  PF_OutData out;
  memset(&in, 0, sizeof in);
  memset(&out, 0, sizeof out);
  A_Err err = call(s, entry, PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr);
  if (err) {
    *error = "the effect's global set-up returned " + std::to_string(err);
    return err;
  }
  // Set only after success, so a failed set-up is tried again at the next request.
  s->globalDone = true;
  s->version = out.my_version;
  s->outFlags = out.out_flags;
  hostLog("effect %d set up: version 0x%x, flags 0x%x", s->key, unsigned(s->version), unsigned(s->outFlags));
  return A_Err_NONE;
}

A_Err EffectHost::apply(AEGP_InstalledEffectKey key, std::string* error) {
  PF_EffectMainFunc entry = nullptr;
  State* s = stateFor(key, &entry, error);
  if (!s) return A_Err_NOT_FOUND;
  if (A_Err err = globalSetup(s, entry, error)) return err;
  if (s->paramsDone) return A_Err_NONE;
  PF_InData in;
  PF_OutData out;
  memset(&in, 0, sizeof in);
  memset(&out, 0, sizeof out);
  // A failed earlier attempt may have left some parameters behind; without this a retry would add
  // them twice.
  s->params.clear();
  // hostAddParam accepts additions only between these two assignments.
  gAddingTo = s;
  A_Err err = call(s, entry, PF_Cmd_PARAMS_SETUP, &in, &out, nullptr);
  gAddingTo = nullptr;
  if (err) {
    *error = "the effect's parameter set-up returned " + std::to_string(err);
    return err;
  }
  s->paramsDone = true;
  // This is the effect's own count, kept apart from the size of params.
  s->numParams = out.num_params;
  return A_Err_NONE;
}

A_Err EffectHost::renderFrame(AEGP_InstalledEffectKey key, const EffectTimes& times, A_long worldType, A_long width,
                              A_long height, std::string* error) {
  // An effect from a project file renders without having been applied here.
  if (A_Err err = apply(key, error)) return err;
  // apply has already found the key; this second lookup fetches the entry point, which apply
  // doesn't hand out.
  PF_EffectMainFunc entry = nullptr;
  State* s = stateFor(key, &entry, error);
  A_Err err;
  BufferPtr output = host_.worlds().create(worldType, width, height, 0, &err);
  if (!output) {
    *error = "no memory for the effect's frame";
    return err;
  }
  PF_LayerDef world = output->pfWorld();
  PF_InData in;
  PF_OutData out;
  memset(&in, 0, sizeof in);
  memset(&out, 0, sizeof out);
  in.current_time = times.current;
  in.time_step = times.step;
  in.total_time = times.total;
  in.time_scale = times.scale;
  // Counted before the call, so cancelled and failed renders count too.
  ++s->renderCalls;
  err = call(s, entry, PF_Cmd_RENDER, &in, &out, &world);
  if (err == PF_Interrupt_CANCEL) {
    *error = "the render was cancelled by an effect";
  } else if (err) {
    *error = "an effect's render call returned " + std::to_string(err);
  }
  // The caller gets the effect's code unchanged, with text in error on failure; the rendered
  // pixels are not handed back.
  return err;
}

A_Err EffectHost::about(AEGP_InstalledEffectKey key, std::string* text) {
  std::string error;
  PF_EffectMainFunc entry = nullptr;
  State* s = stateFor(key, &entry, &error);
  if (!s) return A_Err_NOT_FOUND;
  if (A_Err err = globalSetup(s, entry, &error)) return err;
  PF_InData in;
  PF_OutData out;
  memset(&in, 0, sizeof in);
  memset(&out, 0, sizeof out);
  A_Err err = call(s, entry, PF_Cmd_ABOUT, &in, &out, nullptr);
  // The effect may have filled the whole buffer, so the last byte is forced to end the text. The
  // text is passed on even when the effect returned an error, but stays untouched if the lookup or
  // set-up failed.
  out.return_msg[sizeof out.return_msg - 1] = '\0';
  *text = out.return_msg;
  return err;
}

}  // namespace comphost
