/* Effect interface of the compositing host: pixel worlds, the records the
 * host hands to an effect's entry point, and the entry point itself.
 * Plain C. Only the fields the system uses are declared.
 */
#ifndef AMBREL_HOSTAPI_EFFECT_H
#define AMBREL_HOSTAPI_EFFECT_H

#include "HostApiTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef A_Err PF_Err;
typedef A_long PF_Cmd;

#define PF_Err_NONE 0
/* Returned by an effect's render call: the host abandons the render. */
#define PF_Interrupt_CANCEL 517

/* Identifies the effect instance in host callbacks. */
typedef struct PF_ProgRec* PF_ProgPtr;

/* 8-bit pixel, channels in the order alpha, red, green, blue. */
typedef struct PF_Pixel {
  A_u_char alpha, red, green, blue;
} PF_Pixel;

/* A frame: 4 channels per pixel in the order alpha, red, green, blue;
 * 8 bpc 0..255, 16 bpc 0..32768, 32 bpc float 0..1. Rows may be padded. */
typedef struct PF_LayerDef {
  A_long width;
  A_long height;
  A_long rowbytes;
  void* data;
  A_long world_flags; /* PF_WorldFlag_* */
  A_Rect extent_hint;
} PF_LayerDef;
typedef PF_LayerDef PF_EffectWorld;

#define PF_WorldFlag_DEEP 0x1 /* 16 bits per channel */

#define PF_NewWorldFlag_CLEAR_PIXELS 1
#define PF_NewWorldFlag_DEEP_PIXELS 2

/* Pixel formats (PF World Suite 2) */
#define PF_PixelFormat_ARGB32 0x38626561u  /* 8 bpc */
#define PF_PixelFormat_ARGB64 0x36316561u  /* 16 bpc */
#define PF_PixelFormat_ARGB128 0x32336561u /* 32-bit float */

/* Selectors */
#define PF_Cmd_ABOUT 0
#define PF_Cmd_GLOBAL_SETUP 1
#define PF_Cmd_PARAMS_SETUP 4
#define PF_Cmd_RENDER 11

/* Output flags */
#define PF_OutFlag_WIDE_TIME_INPUT 0x2
#define PF_OutFlag_I_DO_DIALOG 0x20
#define PF_OutFlag_I_AM_OBSOLETE 0x200000

/* Version encoding: major << 19 | minor << 15 */
#define PF_VERSION(major, minor) (((A_u_long)(major) << 19) | ((A_u_long)(minor) << 15))

/* Parameter types */
#define PF_Param_LAYER 0
#define PF_Param_SLIDER 1
#define PF_ADD_PARAM_AT_END (-1)
#define PF_LAYER_OWN (-1) /* layer parameter default: the effect's own layer */

typedef struct PF_ParamDef {
  A_long param_type; /* PF_Param_* */
  A_char name[32];
  A_long id;
  /* slider */
  A_long value;
  A_long valid_min, valid_max;
  A_long slider_min, slider_max;
  /* slider default, or for a layer parameter the layer (-1 = own) */
  A_long dephault;
} PF_ParamDef;

typedef struct PF_UtilCallbacks {
  A_Err (*sprintf)(A_char* buf, const A_char* fmt, ...);
  /* color NULL = transparent black; rect NULL = the whole world */
  PF_Err (*fill)(PF_ProgPtr effect_ref, const PF_Pixel* color, const A_Rect* rect, PF_LayerDef* world);
} PF_UtilCallbacks;

typedef struct PF_InteractCallbacks {
  PF_Err (*add_param)(PF_ProgPtr effect_ref, A_long index, PF_ParamDef* def);
} PF_InteractCallbacks;

typedef struct PF_ANSICallbacks {
  A_Err (*strcpy)(A_char* dst, const A_char* src);
} PF_ANSICallbacks;

typedef struct PF_InData {
  /* Times in time_scale units: frame = current_time / time_step,
   * frames = total_time / time_step. */
  A_long current_time;
  A_long time_step;
  A_long total_time;
  A_u_long time_scale;
  PF_ProgPtr effect_ref;
  const PF_UtilCallbacks* utils;
  PF_InteractCallbacks inter;
  PF_ANSICallbacks ansi;
} PF_InData;

typedef struct PF_OutData {
  A_char return_msg[256];
  A_u_long my_version;
  A_long out_flags;
  A_long num_params;
} PF_OutData;

/* The effect entry point the host calls. */
typedef PF_Err (*PF_EffectMainFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                    PF_ParamDef* params[], PF_LayerDef* output, void* extra);

#ifdef __cplusplus
}
#endif

#endif /* AMBREL_HOSTAPI_EFFECT_H */
