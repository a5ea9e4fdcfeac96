// Hosting the plug-ins' effects: their global set-up (once, the first time
// an effect is applied or rendered, never before the plug-in's general entry
// point has run), parameter set-up (once, at the first apply), render calls
// on every frame of a render that shows a layer with the effect, and the
// about call. All on the main thread; a render call may block, the host
// waits.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "HostApi.h"

namespace comphost {

class Host;

// Times handed to an effect's render call, in one time scale.
struct EffectTimes {
  A_long current = 0;  // the layer's time
  A_long step = 0;     // one frame
  A_long total = 0;    // the span the render covers
  A_u_long scale = 1;
};

class EffectHost {
 public:
  explicit EffectHost(Host& host) : host_(host) {}

  // Global and parameter set-up of an installed plug-in effect.
  A_Err apply(AEGP_InstalledEffectKey key, std::string* error);
  // One render call; output is a frame of the layer's size and the
  // render's depth (the host keeps its own pixels). The effect's result is
  // returned: PF_Interrupt_CANCEL stops the render.
  A_Err renderFrame(AEGP_InstalledEffectKey key, const EffectTimes& times, A_long worldType, A_long width,
                    A_long height, std::string* error);
  // The about text ("about" selector).
  A_Err about(AEGP_InstalledEffectKey key, std::string* text);

  struct State {
    AEGP_InstalledEffectKey key = 0;
    bool globalDone = false;
    bool paramsDone = false;
    A_u_long version = 0;
    A_long outFlags = 0;
    A_long numParams = 0;
    std::vector<PF_ParamDef> params;
    long renderCalls = 0;
  };
  // The effect's state (null before its first call).
  const State* state(AEGP_InstalledEffectKey key) const;

 private:
  State* stateFor(AEGP_InstalledEffectKey key, PF_EffectMainFunc* entry, std::string* error);
  A_Err call(State* s, PF_EffectMainFunc entry, PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_LayerDef* output);
  A_Err globalSetup(State* s, PF_EffectMainFunc entry, std::string* error);

  Host& host_;
  std::map<AEGP_InstalledEffectKey, State> states_;
};

}  // namespace comphost
