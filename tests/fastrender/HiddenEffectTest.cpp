// The plug-in's hidden effect called as the host calls it, outside a
// background instance: about text, set-up values, its two parameters, and a
// render call that only clears the output.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "HostApiEntry.h"

namespace {

const std::string kPlugin = std::string(AMBREL_BUILD_DIR) + "/stage/Host.app/Contents/Plug-ins/AmbrelPro/AmbrelPro.so";

// The host callbacks are plain functions without a context argument, so they report through these
// globals. A test resets what it counts before the call it checks.
std::vector<PF_ParamDef> gParams;
int gFills = 0;
const A_Rect* gFillRect = nullptr;

// The callback is not told the buffer's size: output is cut at 256 bytes, terminator included, so
// the caller's buffer must have that much room.
A_Err hostSprintf(A_char* buf, const A_char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, 256, fmt, ap);
  va_end(ap);
  return A_Err_NONE;
}
// Keeps the rectangle's address, not its contents, so that the render test can check which
// rectangle was passed.
PF_Err hostFill(PF_ProgPtr, const PF_Pixel* color, const A_Rect* rect, PF_LayerDef*) {
  ++gFills;
  gFillRect = rect;
  EXPECT_EQ(nullptr, color);
  return PF_Err_NONE;
}
PF_Err hostAddParam(PF_ProgPtr, A_long index, PF_ParamDef* def) {
  EXPECT_EQ(PF_ADD_PARAM_AT_END, index);
  // Stored by value, because the plug-in's definition need not outlive this call.
  gParams.push_back(*def);
  return PF_Err_NONE;
}
A_Err hostStrcpy(A_char* dst, const A_char* src) {
  strcpy(dst, src);
  return A_Err_NONE;
}

class HiddenEffect : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removed before the library is loaded, so that neither its load-time code nor a later call
    // can take this process for a background instance.
    unsetenv("VEXO_BKGRND_PLUGIN_REF");
    lib = dlopen(kPlugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, lib) << dlerror();
    entry = reinterpret_cast<PF_EffectMainFunc>(dlsym(lib, "AmbrelEffectMain"));
    ASSERT_NE(nullptr, entry);
    // Only the callbacks set here and below exist; the rest of utils and in is zero, so a plug-in
    // call to another one would crash the test.
    utils.sprintf = hostSprintf;
    utils.fill = hostFill;
    memset(&in, 0, sizeof in);
    in.utils = &utils;
    in.inter.add_param = hostAddParam;
    in.ansi.strcpy = hostStrcpy;
    memset(&out, 0, sizeof out);
  }
  // Runs even when SetUp stopped at a failed assertion, hence the check. After dlclose, entry no
  // longer points to loaded code.
  void TearDown() override {
    if (lib) dlclose(lib);
  }
  void* lib = nullptr;
  PF_EffectMainFunc entry = nullptr;
  PF_UtilCallbacks utils{};
  PF_InData in;
  PF_OutData out;
};

TEST_F(HiddenEffect, AboutSetUpAndParameters) {
  ASSERT_EQ(PF_Err_NONE, entry(PF_Cmd_ABOUT, &in, &out, nullptr, nullptr, nullptr));
  EXPECT_STREQ("Ambrel Effect, v1.4\rAmbrel dummy effect plugin", out.return_msg);
  ASSERT_EQ(PF_Err_NONE, entry(PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr, nullptr, nullptr));
  EXPECT_EQ(0xa0000u, out.my_version);
  EXPECT_EQ(0x200022, out.out_flags);
  gParams.clear();
  ASSERT_EQ(PF_Err_NONE, entry(PF_Cmd_PARAMS_SETUP, &in, &out, nullptr, nullptr, nullptr));
  // One more than the two parameters added, since the effect's input layer counts as parameter 0.
  // That makes gParams[0] parameter 1.
  EXPECT_EQ(3, out.num_params);
  ASSERT_EQ(2u, gParams.size());
  EXPECT_EQ(PF_Param_SLIDER, gParams[0].param_type);
  EXPECT_STREQ("Ambrel Effect", gParams[0].name);
  EXPECT_EQ(1, gParams[0].id);
  EXPECT_EQ(0, gParams[0].valid_min);
  EXPECT_EQ(100, gParams[0].valid_max);
  EXPECT_EQ(100, gParams[0].slider_max);
  EXPECT_EQ(0, gParams[0].dephault);
  EXPECT_EQ(PF_Param_LAYER, gParams[1].param_type);
  EXPECT_STREQ("Layer to checkout", gParams[1].name);
  EXPECT_EQ(2, gParams[1].id);
  EXPECT_EQ(PF_LAYER_OWN, gParams[1].dephault);
  // Any other selector does nothing.
  EXPECT_EQ(PF_Err_NONE, entry(7, &in, &out, nullptr, nullptr, nullptr));
}

TEST_F(HiddenEffect, RenderOutsideABackgroundInstanceOnlyClearsItsOutput) {
  ASSERT_EQ(PF_Err_NONE, entry(PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr, nullptr, nullptr));
  PF_LayerDef output;
  memset(&output, 0, sizeof output);
  output.width = output.height = 1;
  // A step of 0 would be a zero divisor in any frame number worked out from it; with 1001 the time
  // 1001 is frame 1. Both must give the same single fill.
  for (A_long step : {0, 1001}) {
    in.time_step = step;
    in.current_time = 1001;
    in.total_time = 5005;
    gFills = 0;
    EXPECT_EQ(PF_Err_NONE, entry(PF_Cmd_RENDER, &in, &out, nullptr, &output, nullptr));
    EXPECT_EQ(1, gFills);
    // Compares addresses: the fill must be given the output's own extent_hint, not a copy of it.
    EXPECT_EQ(&output.extent_hint, gFillRect);
  }
}

}  // namespace
