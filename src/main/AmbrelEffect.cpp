// The plug-in's hidden effect "Ambrel Effect". A background instance that
// renders a whole render-queue item puts it on a 1 x 1 solid in the item's
// composition; its render call, made for every frame, lets the render be
// stopped and paused and reports progress to the foreground. Outside that
// use it only clears its output. The release-8 build has no effect entry.
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "HostApiEntry.h"
#include "VexoAEChildIPC.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "Vexo_BackgroundPlugin.h"
#include "Vexo_RenderBackgroundWorker.h"

#if AMBREL_HOST_RELEASE == 7

namespace {

PF_Err About(PF_InData* in, PF_OutData* out) {
  in->utils->sprintf(out->return_msg, "%s, v%d.%d\r%s", "Ambrel Effect", 1, 4, "Ambrel dummy effect plugin");
  return PF_Err_NONE;
}

PF_Err GlobalSetup(PF_OutData* out) {
  if (const char* ref = getenv("VEXO_BKGRND_PLUGIN_REF")) {
    const uintmax_t address = strtoumax(ref, nullptr, 10);
    if (address) plugin = reinterpret_cast<VexoPlugin*>(uintptr_t(address));
  }
  out->my_version = 0xa0000;
  out->out_flags = 0x200022;
  return PF_Err_NONE;
}

PF_Err ParamsSetup(PF_InData* in, PF_OutData* out) {
  PF_ParamDef def;
  memset(&def, 0, sizeof def);
  def.param_type = PF_Param_SLIDER;
  in->ansi.strcpy(def.name, "Ambrel Effect");
  def.id = 1;
  def.value = 0;
  def.valid_min = 0;
  def.valid_max = 100;
  def.slider_min = 0;
  def.slider_max = 100;
  def.dephault = 0;
  PF_Err err = in->inter.add_param(in->effect_ref, PF_ADD_PARAM_AT_END, &def);
  if (err != PF_Err_NONE) return err;
  memset(&def, 0, sizeof def);
  def.param_type = PF_Param_LAYER;
  in->ansi.strcpy(def.name, "Layer to checkout");
  def.id = 2;
  def.dephault = PF_LAYER_OWN;
  err = in->inter.add_param(in->effect_ref, PF_ADD_PARAM_AT_END, &def);
  if (err != PF_Err_NONE) return err;
  out->num_params = 3;
  return PF_Err_NONE;
}

PF_Err Render(PF_InData* in, PF_LayerDef* output) {
  if (output) in->utils->fill(in->effect_ref, nullptr, &output->extent_hint, output);
  if (!plugin || plugin->isForeground()) return PF_Err_NONE;
  auto* controller = static_cast<Vexo_BackgroundPlugin*>(plugin->getWorker());
  if (!controller) return PF_Err_NONE;
  auto* worker = dynamic_cast<Vexo_RenderBackgroundWorker*>(controller->getRenderItemWorker());
  if (worker) {
    const int rc = worker->effectRenderCall();
    if (rc != 0) return rc;
  }
  if (in->time_step != 0) {
    VexoProtocolFrameEncodingEvent message(controller->getInstanceNumber(), "_NO_SEGMENT",
                                           in->current_time / in->time_step, in->total_time / in->time_step);
    if (VexoAEChildIPC* ipc = controller->getChildIPC()) ipc->sendFrameEncodingEvent(&message);
  }
  return PF_Err_NONE;
}

}  // namespace

extern "C" AMBREL_PLUGIN_EXPORT PF_Err AmbrelEffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                                       PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  (void)params;
  (void)extra;
  switch (cmd) {
    case PF_Cmd_ABOUT:
      return About(in_data, out_data);
    case PF_Cmd_GLOBAL_SETUP:
      return GlobalSetup(out_data);
    case PF_Cmd_PARAMS_SETUP:
      return ParamsSetup(in_data, out_data);
    case PF_Cmd_RENDER:
      return Render(in_data, output);
    default:
      return PF_Err_NONE;
  }
}

#endif
