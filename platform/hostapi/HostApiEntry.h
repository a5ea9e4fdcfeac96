/* Entry points a plug-in file exports, and how the host finds them.
 *
 * A plug-in is one shared object (".so") in the host's plug-ins folder. The
 * host loads every such file, calls its general entry point once on the main
 * thread, before anything else of the plug-in, and registers its effect
 * entry when the file exports one.
 *
 * Beside the shared object a plug-in may ship a description file with the
 * same stem and the extension ".description": text lines, fields separated
 * by one tab; blank lines and lines starting with '#' are ignored.
 *   general <TAB> symbol <TAB> name
 *   effect  <TAB> symbol <TAB> name <TAB> match name <TAB> category
 * Without the file the host looks for AMBREL_GENERAL_ENTRY and
 * AMBREL_EFFECT_ENTRY, and names the effect AMBREL_EFFECT_DEFAULT_NAME.
 */
#ifndef AMBREL_HOSTAPI_ENTRY_H
#define AMBREL_HOSTAPI_ENTRY_H

#include "HostApiBasic.h"
#include "HostApiEffect.h"
#include "HostApiTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AMBREL_GENERAL_ENTRY "GPMain_Vexo"
#define AMBREL_EFFECT_ENTRY "AmbrelEffectMain"
#define AMBREL_EFFECT_DEFAULT_NAME "Ambrel Effect"
#define AMBREL_PLUGIN_DESCRIPTION_EXT ".description"

#define AMBREL_PLUGIN_EXPORT __attribute__((visibility("default")))

/* The general entry point.
 *   pica_basicP      the basic suite
 *   major, minor     the host release: 6.5 -> (6, 5); 7 and 7.0.1 -> (7, 0); 8 -> (8, 0)
 *   file_path        the shared object's own path, HFS style
 *   res_path         the empty string
 *   plugin_id        the identity for every registration
 *   global_refconPV  points to a NULL; the value stored there is passed to
 *                    every hook as its first argument
 * A non-zero result means "not loaded": the host logs it. */
typedef A_Err (*AEGP_PluginInitFunc)(struct SPBasicSuite* pica_basicP, A_long major_version,
                                     A_long minor_version, const A_char* file_path,
                                     const A_char* res_path, AEGP_PluginID plugin_id,
                                     AEGP_GlobalRefcon* global_refconPV);

AMBREL_PLUGIN_EXPORT A_Err GPMain_Vexo(struct SPBasicSuite* pica_basicP, A_long major_version,
                                       A_long minor_version, const A_char* file_path,
                                       const A_char* res_path, AEGP_PluginID plugin_id,
                                       AEGP_GlobalRefcon* global_refconPV);

#if AMBREL_HOST_RELEASE == 7
/* The hidden effect; the release-8 build does not export it. */
AMBREL_PLUGIN_EXPORT PF_Err AmbrelEffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                             PF_ParamDef* params[], PF_LayerDef* output,
                                             void* extra);
#endif

#ifdef __cplusplus
}
#endif

#endif /* AMBREL_HOSTAPI_ENTRY_H */
