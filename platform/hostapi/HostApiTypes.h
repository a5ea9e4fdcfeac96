/* Basic types, error codes, handles and constants of the compositing host's
 * plug-in interface. Plain C, shared by the host (comphost) and the plug-in.
 *
 * Integers: A_long / A_u_long are 32 bits in every build, so one host serves
 * the release-7 and the release-8 build of a plug-in. Code must not assume
 * that a C "long" is 32 bits.
 *
 * Text results go into a caller buffer with its size: the host writes at most
 * size - 1 bytes and a NUL. When the text does not fit it writes an empty
 * string and returns A_Err_BUFFER_TOO_SMALL.
 */
#ifndef AMBREL_HOSTAPI_TYPES_H
#define AMBREL_HOSTAPI_TYPES_H

#include <stdint.h>

/* The host release the plug-in is built against: 7 (releases 6.5 to 7.0.1)
 * or 8. Only the header version and a few compile-time choices of the
 * plug-in depend on it; everything else is decided at run time from the
 * suite versions the host offers. */
#ifndef AMBREL_HOST_RELEASE
#define AMBREL_HOST_RELEASE 7
#endif
#if AMBREL_HOST_RELEASE != 7 && AMBREL_HOST_RELEASE != 8
#error "AMBREL_HOST_RELEASE must be 7 or 8"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Scalars ------------------------------------------------------------ */

typedef char A_char;
typedef uint8_t A_u_char;
typedef uint8_t A_Boolean; /* 0 false, non-zero true */
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef uint64_t A_u_longlong;
typedef double A_FpLong;
typedef int32_t A_Fixed; /* 16.16 fixed point */
typedef A_long A_Err;

/* ---- Error codes -------------------------------------------------------- */

#define A_Err_NONE 0
#define A_Err_MISSING_SUITE 512

/* Host errors. They lie outside every code the plug-in uses internally. */
#define A_Err_GENERIC 1001          /* generic failure */
#define A_Err_BAD_HANDLE 1002       /* unknown or stale handle */
#define A_Err_PARAMETER 1003        /* bad parameter, or duplicate */
#define A_Err_ALLOC 1004            /* out of memory */
#define A_Err_WRONG_THREAD 1005     /* called off the host's main thread */
#define A_Err_NOT_FOUND 1006        /* key, item, index or cached frame */
#define A_Err_BUFFER_TOO_SMALL 1007 /* text result does not fit */
#define A_Err_NOT_OFFERED 1008      /* not offered by this host release */
#define A_Err_NOT_NOW 1009          /* not allowed now (e.g. while rendering) */

/* ---- Compound values ---------------------------------------------------- */

/* seconds = value / scale */
typedef struct A_Time {
  A_long value;
  A_u_long scale;
} A_Time;

typedef struct A_Ratio {
  A_long num;
  A_u_long den;
} A_Ratio;

typedef struct A_Rect {
  A_long top, left, bottom, right;
} A_Rect;

typedef struct AEGP_DownsampleFactor {
  A_short xS, yS;
} AEGP_DownsampleFactor;

typedef struct AEGP_ColorVal {
  A_FpLong alpha, red, green, blue;
} AEGP_ColorVal;

/* Four opaque bytes: a counter stored little-endian, so that comparing the
 * bytes as an unsigned number whose last byte is the most significant
 * orders stamps in time. */
typedef struct AEGP_TimeStamp {
  A_char a[4];
} AEGP_TimeStamp;

typedef struct AEGP_TimeDisplay {
  A_long display_type;   /* AEGP_TimeDisplay_TIMECODE or _FRAMES */
  A_long timebase;       /* frames per second of the timecode base */
  A_long starting_frame; /* first frame number shown */
} AEGP_TimeDisplay;

typedef struct AEGP_InterlaceLabel {
  A_long type;     /* 0 whole frames */
  A_long order;    /* 0 none, 1 upper first, 2 lower first */
  A_long pulldown; /* AEGP_PulldownPhase_* */
} AEGP_InterlaceLabel;

typedef struct AEGP_AlphaLabel {
  A_long flags; /* 0 straight, not inverted, not ignored */
} AEGP_AlphaLabel;

typedef struct AEGP_FootageInterp {
  AEGP_InterlaceLabel il;
  AEGP_AlphaLabel al;
  A_FpLong native_fps;
  A_FpLong conform_fps;
} AEGP_FootageInterp;

typedef struct AEGP_FileSequenceImportOptions {
  A_Boolean all_in_folder;
  A_Boolean force_alphabetical;
  A_long start_frame;
  A_long end_frame;
} AEGP_FileSequenceImportOptions;

/* Opaque to the plug-in: handed back unchanged. */
typedef struct AEGP_FootageLayerKey {
  A_long layer_id;
  A_long layer_index;
  A_char name[64];
} AEGP_FootageLayerKey;

typedef struct AEGP_SoundDataFormat {
  A_FpLong sample_rateF; /* Hz */
  A_long encoding;
  A_long bytes_per_sample;
  A_long num_channels;
} AEGP_SoundDataFormat;

typedef struct AEGP_LayerTransferMode {
  A_long mode;        /* AEGP_TransferMode_NORMAL = 2 */
  A_long track_matte; /* 0 none */
  A_Boolean is_used_as_matte;
  A_Boolean has_matte;
} AEGP_LayerTransferMode;

/* Filled by AEGP_StartQuietErrors; never read by the plug-in. */
typedef struct AEGP_ErrReportState {
  A_long reserved[4];
} AEGP_ErrReportState;

/* ---- Identities and handles --------------------------------------------- */

typedef A_long AEGP_PluginID;
typedef A_long AEGP_Command;
typedef A_long AEGP_InstalledEffectKey;
typedef A_long AEGP_HookPriority;
typedef A_long AEGP_WindowType;
typedef A_long AEGP_MenuID;

typedef void* AEGP_GlobalRefcon;
typedef void* AEGP_IdleRefcon;
typedef void* AEGP_CommandRefcon;
typedef void* AEGP_UpdateMenuRefcon;
typedef void* AEGP_DeathRefcon;

/* The host's main window, for parenting dialogs; null without a UI. */
typedef void* AEGP_PlatformWindowRef;

typedef struct AEGP_ProjectRec* AEGP_ProjectH;
typedef struct AEGP_ItemRec* AEGP_ItemH;
typedef struct AEGP_CompRec* AEGP_CompH;
typedef struct AEGP_LayerRec* AEGP_LayerH;
typedef struct AEGP_FootageRec* AEGP_FootageH;
typedef struct AEGP_RQItemRec* AEGP_RQItemRefH;
typedef struct AEGP_OutputModuleRec* AEGP_OutputModuleRefH;
typedef struct AEGP_RenderOptionsRec* AEGP_RenderOptionsH;
typedef struct AEGP_WorldRec* AEGP_WorldH;
typedef struct AEGP_PlatformWorldRec* AEGP_PlatformWorldH;
typedef struct AEGP_FrameReceiptRec* AEGP_FrameReceiptH;
typedef struct AEGP_MemHandleRec* AEGP_MemHandle;
typedef struct AEGP_CollectionRec* AEGP_CollectionH;
typedef struct AEGP_EffectRefRec* AEGP_EffectRefH;
typedef struct AEGP_PersistentBlobRec* AEGP_PersistentBlobH;

/* A collection entry: a layer (or, in tests, something else). */
typedef struct AEGP_CollectionItem {
  A_long type; /* AEGP_CollectionItemType_* */
  AEGP_LayerH layer;
} AEGP_CollectionItem;

/* ---- Constants ---------------------------------------------------------- */

/* Item types and flags */
#define AEGP_ItemType_FOLDER 1
#define AEGP_ItemType_COMP 2
#define AEGP_ItemType_SOLID 3
#define AEGP_ItemType_FOOTAGE 4
#define AEGP_ItemFlag_HAS_PROXY 0x2
#define AEGP_ItemFlag_USING_PROXY 0x4

/* Layer flags, time modes, transfer modes */
#define AEGP_LayerFlag_VIDEO_ACTIVE 0x1
#define AEGP_LayerFlag_AUDIO_ACTIVE 0x2
#define AEGP_LayerFlag_EFFECTS_ACTIVE 0x4
#define AEGP_LayerFlag_LOCKED 0x20
#define AEGP_LayerFlag_SHY 0x40
#define AEGP_LayerFlag_SOLO 0x4000
#define AEGP_LayerFlag_GUIDE_LAYER 0x40000
#define AEGP_LTimeMode_LayerTime 0
#define AEGP_LTimeMode_CompTime 1
#define AEGP_TransferMode_NORMAL 2
/* A layer's quality: how carefully the host draws it. */
#define AEGP_LayerQuality_WIREFRAME 0
#define AEGP_LayerQuality_DRAFT 1
#define AEGP_LayerQuality_BEST 2

/* Collection item types */
#define AEGP_CollectionItemType_LAYER 1
#define AEGP_CollectionItemType_MASK 2
#define AEGP_CollectionItemType_EFFECT 3

/* Render states of a render-queue item; render-queue states */
#define AEGP_RenderItemStatus_UNQUEUED 1
#define AEGP_RenderItemStatus_QUEUED 2
#define AEGP_RenderItemStatus_RENDERING 3
#define AEGP_RenderItemStatus_USER_STOPPED 4
#define AEGP_RenderItemStatus_ERR_STOPPED 5
#define AEGP_RenderItemStatus_DONE 6
#define AEGP_RenderQueueState_STOPPED 1
#define AEGP_RenderQueueState_RENDERING 2

/* Log types of a render-queue item */
#define AEGP_LogType_NONE (-1)
#define AEGP_LogType_ERRORS_ONLY 0
#define AEGP_LogType_PLUS_SETTINGS 1
#define AEGP_LogType_PER_FRAME_INFO 2

/* Post-render actions */
#define AEGP_PostRenderOptions_NONE (-1)
#define AEGP_PostRenderOptions_IMPORT 0
#define AEGP_PostRenderOptions_IMPORT_AND_REPLACE_USAGE 1
#define AEGP_PostRenderOptions_SET_PROXY 2

/* Output channels, enabled outputs, stretch quality */
#define AEGP_OutputChannels_RGB 0
#define AEGP_OutputChannels_RGBA 1
#define AEGP_OutputChannels_ALPHA 2
#define AEGP_OutputType_VIDEO 1
#define AEGP_OutputType_AUDIO 2
#define AEGP_StretchQual_LOW 0
#define AEGP_StretchQual_HIGH 1

/* Matte modes of render options */
#define AEGP_MatteMode_STRAIGHT 0
#define AEGP_MatteMode_PREMUL_BLACK 1
#define AEGP_MatteMode_PREMUL_BG_COLOR 2

/* Field order and pulldown phases */
#define AEGP_FieldRender_OFF 0
#define AEGP_FieldRender_UPPER_FIRST 1
#define AEGP_FieldRender_LOWER_FIRST 2
#define AEGP_PulldownPhase_OFF 0
#define AEGP_PulldownPhase_WSSWW 1
#define AEGP_PulldownPhase_SSWWW 2
#define AEGP_PulldownPhase_SWWWS 3
#define AEGP_PulldownPhase_WWWSS 4
#define AEGP_PulldownPhase_WWSSW 5
#define AEGP_PulldownPhase_WWWSW 6
#define AEGP_PulldownPhase_WWSWW 7
#define AEGP_PulldownPhase_WSWWW 8
#define AEGP_PulldownPhase_SWWWW 9
#define AEGP_PulldownPhase_WWWWS 10

/* Time-span types of a render-queue item */
#define AEGP_TimeSpan_COMP_LENGTH 0
#define AEGP_TimeSpan_WORK_AREA 1
#define AEGP_TimeSpan_CUSTOM 2

/* Project time display */
#define AEGP_TimeDisplay_TIMECODE 0
#define AEGP_TimeDisplay_FRAMES 1

/* World types (bits per channel) */
#define AEGP_WorldType_NONE 0
#define AEGP_WorldType_8 1
#define AEGP_WorldType_16 2
#define AEGP_WorldType_32 3

/* Menus, command hooks, update-menu window types */
#define AEGP_Menu_COMPOSITION 5
#define AEGP_MENU_INSERT_AT_BOTTOM (-1)
#define AEGP_HP_AfterHost 0
#define AEGP_HP_BeforeHost 1
#define AEGP_Command_ALL 0
#define AEGP_WindType_NONE 0
#define AEGP_WindType_PROJECT 1

/* Memory handle flags */
#define AEGP_MemFlag_CLEAR 1

/* Render time ticks handed to the host are 1/60 s. */
#define AEGP_TICKS_PER_SECOND 60

#ifdef __cplusplus
}
#endif

#endif /* AMBREL_HOSTAPI_TYPES_H */
