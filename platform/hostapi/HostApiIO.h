/* File-format (AEIO) modules: what a plug-in registers with
 * AEGP_RegisterIO, and the callbacks the host calls on the main thread
 * inside renders and imports. Plain C.
 *
 * A callback that returns AEIO_Err_USE_DFLT_CALLBACK asks the host to do its
 * own default for that call.
 */
#ifndef AMBREL_HOSTAPI_IO_H
#define AMBREL_HOSTAPI_IO_H

#include "HostApiBasic.h"
#include "HostApiEffect.h"
#include "HostApiTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AEIO_Err_USE_DFLT_CALLBACK 9992

typedef A_u_long AEIO_ModuleSignature;
typedef struct AEIO_InSpecRec* AEIO_InSpecH;
typedef struct AEIO_OutSpecRec* AEIO_OutSpecH;
typedef AEGP_MemHandle AEIO_Handle; /* options handles are host memory handles */
typedef A_long AEIO_DrawingFlags;
typedef A_long AEIO_LabelFlags;
typedef A_long AEIO_SupportedDepthFlags;

/* Module flags (low byte; the upper bits are recorded and ignored) */
#define AEIO_MFlag_INPUT 0x01
#define AEIO_MFlag_OUTPUT 0x02
#define AEIO_MFlag_FILE 0x04
#define AEIO_MFlag_STILL 0x08
#define AEIO_MFlag_VIDEO 0x10
#define AEIO_MFlag_NO_TIME 0x40

#define AEIO_ANY_CREATOR 0xFFFFFFFFu /* -1 */
#define AEIO_MAX_SUFFIX_SIZE 8        /* GetOutputSuffix's buffer */

/* A file kind: a type/creator pair, or an extension ('.' and 3 letters, no
 * NUL). On Linux the host matches by extension only, exactly. */
typedef struct AEIO_FileKind {
  A_long is_extension;
  A_u_long type;
  A_u_long creator;
  A_char ext[4];
} AEIO_FileKind;

typedef struct AEIO_ModuleInfo {
  A_u_long sig;
  A_char name[32];
  A_u_long flags;
  A_u_long flags2;
  A_long max_width;
  A_long max_height;
  A_long num_filetypes;
  A_long num_extensions;
  A_long num_clips;
  AEIO_FileKind create_kind;
  AEIO_FileKind create_ext;
  AEIO_FileKind read_kinds[3];
  A_long num_aux_extensions;
} AEIO_ModuleInfo;

typedef struct AEIO_BasicData {
  const SPBasicSuite* pica_basicP;
  AEGP_PluginID aegp_plug_id;
  /* Shows (with a UI) or logs (without) a text. */
  A_Err (*msg_func)(A_long err, const A_char* text);
} AEIO_BasicData;

typedef struct AEIO_Verbiage {
  A_char name[260];
  A_char type[32];
  A_char sub_type[128];
} AEIO_Verbiage;

typedef struct AEIO_DrawSparseFramePB {
  A_long quality;
  A_Time tr;       /* footage-local time */
  A_Time duration; /* one frame; 0/1 outside renders */
  A_Rect rect;
} AEIO_DrawSparseFramePB;

/* The callbacks. Members left NULL by a plug-in are never called; members
 * the system has no use for (interactive in-spec creation, sound, idle,
 * auxiliary files, markers) are not declared. */
typedef struct AEIO_FunctionBlock2 {
  /* input */
  A_Err (*AEIO_VerifyFileImportable)(AEIO_BasicData* basicP, AEIO_ModuleSignature sig,
                                     const A_char* hfsPath, A_Boolean* importableP);
  A_Err (*AEIO_InitInSpecFromFile)(AEIO_BasicData* basicP, const A_char* hfsPath, AEIO_InSpecH in);
  A_Err (*AEIO_DisposeInSpec)(AEIO_BasicData* basicP, AEIO_InSpecH in);
  A_Err (*AEIO_FlattenOptions)(AEIO_BasicData* basicP, AEIO_InSpecH in, AEIO_Handle* flatP);
  A_Err (*AEIO_InflateOptions)(AEIO_BasicData* basicP, AEIO_InSpecH in, AEIO_Handle flat);
  A_Err (*AEIO_SynchInSpec)(AEIO_BasicData* basicP, AEIO_InSpecH in, A_Boolean* changedP);
  A_Err (*AEIO_GetActiveExtent)(AEIO_BasicData* basicP, AEIO_InSpecH in, const A_Time* tr,
                                A_Rect* extentP);
  A_Err (*AEIO_GetTime)(AEIO_BasicData* basicP, AEIO_InSpecH in, A_Time* tr);
  A_Err (*AEIO_InqNextFrameTime)(AEIO_BasicData* basicP, AEIO_InSpecH in, const A_Time* base,
                                 A_long direction, A_Boolean* foundP, A_Time* nextP);
  A_Err (*AEIO_GetInSpecInfo)(AEIO_BasicData* basicP, AEIO_InSpecH in, AEIO_Verbiage* verbiageP);
  A_Err (*AEIO_GetDimensions)(AEIO_BasicData* basicP, AEIO_InSpecH in, const A_Ratio* scale,
                              A_long* widthP, A_long* heightP);
  A_Err (*AEIO_GetDuration)(AEIO_BasicData* basicP, AEIO_InSpecH in, A_Time* durationP);
  A_Err (*AEIO_DrawSparseFrame)(AEIO_BasicData* basicP, AEIO_InSpecH in,
                                const AEIO_DrawSparseFramePB* pb, PF_EffectWorld* world,
                                AEIO_DrawingFlags* flagsP);
  A_Err (*AEIO_CloseSourceFiles)(AEIO_BasicData* basicP, AEIO_InSpecH in);
  A_Err (*AEIO_CountUserData)(AEIO_BasicData* basicP, AEIO_InSpecH in, A_u_long type,
                              A_u_long max, A_u_long* countP);
  A_Err (*AEIO_GetUserData)(AEIO_BasicData* basicP, AEIO_InSpecH in, A_u_long type,
                            A_u_long index, AEIO_Handle* dataP);
  A_Err (*AEIO_SetUserData)(AEIO_BasicData* basicP, AEIO_OutSpecH out, A_u_long type,
                            A_u_long index, AEIO_Handle data);
  /* output */
  A_Err (*AEIO_InitOutputSpec)(AEIO_BasicData* basicP, AEIO_OutSpecH out,
                               A_Boolean* user_interactedP);
  A_Err (*AEIO_GetFlatOutputOptions)(AEIO_BasicData* basicP, AEIO_OutSpecH out, AEIO_Handle* flatP);
  A_Err (*AEIO_DisposeOutputOptions)(AEIO_BasicData* basicP, AEIO_Handle options);
  A_Err (*AEIO_UserOptionsDialog)(AEIO_BasicData* basicP, AEIO_OutSpecH out, void* platform_data,
                                  A_Boolean* user_interactedP);
  A_Err (*AEIO_GetOutputInfo)(AEIO_BasicData* basicP, AEIO_OutSpecH out, AEIO_Verbiage* verbiageP);
  A_Err (*AEIO_OutputInfoChanged)(AEIO_BasicData* basicP, AEIO_OutSpecH out);
  A_Err (*AEIO_SetOutputFile)(AEIO_BasicData* basicP, AEIO_OutSpecH out, const A_char* hfsPath);
  A_Err (*AEIO_StartAdding)(AEIO_BasicData* basicP, AEIO_OutSpecH out, A_long flags);
  A_Err (*AEIO_AddFrame)(AEIO_BasicData* basicP, AEIO_OutSpecH out, A_long frame_index,
                         A_long frames, const PF_EffectWorld* world);
  A_Err (*AEIO_OutputFrame)(AEIO_BasicData* basicP, AEIO_OutSpecH out, const PF_EffectWorld* world);
  A_Err (*AEIO_EndAdding)(AEIO_BasicData* basicP, AEIO_OutSpecH out, A_long flags);
  A_Err (*AEIO_WriteLabels)(AEIO_BasicData* basicP, AEIO_OutSpecH out, AEIO_LabelFlags* writtenP);
  A_Err (*AEIO_GetSizes)(AEIO_BasicData* basicP, AEIO_OutSpecH out, A_u_longlong* free_spaceP,
                         A_u_longlong* file_sizeP);
  A_Err (*AEIO_Flush)(AEIO_BasicData* basicP, AEIO_OutSpecH out);
  A_Err (*AEIO_GetDepths)(AEIO_BasicData* basicP, AEIO_OutSpecH out, AEIO_SupportedDepthFlags* whichP);
  /* suffix: a buffer of AEIO_MAX_SUFFIX_SIZE bytes */
  A_Err (*AEIO_GetOutputSuffix)(AEIO_BasicData* basicP, AEIO_OutSpecH out, A_char* suffix);
  A_Err (*AEIO_SeqOptionsDlg)(AEIO_BasicData* basicP, AEIO_InSpecH in, A_Boolean* user_interactedP);
} AEIO_FunctionBlock2;

#ifdef __cplusplus
}
#endif

#endif /* AMBREL_HOSTAPI_IO_H */
