/* The host's suites: function tables acquired by name and version through
 * the basic suite (HostApiBasic.h). Plain C.
 *
 * Every function returns A_Err (A_Err_NONE = success) and is called on the
 * host's main thread; the host answers A_Err_WRONG_THREAD otherwise. Only
 * AEGP_CauseIdleRoutinesToBeCalled may be called from any thread.
 *
 * A newer version of a suite is the older table with functions appended;
 * the host hands out one table for all versions of a suite.
 *
 * Text results: (buf, size) as described in HostApiTypes.h.
 */
#ifndef AMBREL_HOSTAPI_SUITES_H
#define AMBREL_HOSTAPI_SUITES_H

#include "HostApiBasic.h"
#include "HostApiEffect.h"
#include "HostApiIO.h"
#include "HostApiTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Hooks and callbacks the host calls --------------------------------- */

/* Called repeatedly from the main loop; *max_sleepP is the longest sleep in
 * milliseconds the hook wants before its next call. */
typedef A_Err (*AEGP_IdleHook)(AEGP_GlobalRefcon plugin_refconP, AEGP_IdleRefcon refconP,
                               A_long* max_sleepP);

/* Called for every command before (or after) the host acts. Setting
 * *handledP tells the host not to run the command; later hooks then get
 * already_handled set. After the host, already_handled tells whether the
 * command was carried out (by a hook, or by the host's own action); it is
 * 0 when the host's action did nothing (a file panel cancelled, an open or
 * save that failed). */
typedef A_Err (*AEGP_CommandHook)(AEGP_GlobalRefcon plugin_refconP, AEGP_CommandRefcon refconP,
                                  AEGP_Command command, AEGP_HookPriority hook_priority,
                                  A_Boolean already_handled, A_Boolean* handledP);

/* Called before the Composition menu is shown or its state is queried. */
typedef A_Err (*AEGP_UpdateMenuHook)(AEGP_GlobalRefcon plugin_refconP,
                                     AEGP_UpdateMenuRefcon refconP,
                                     AEGP_WindowType active_window);

/* Called once at quit, on the main thread. */
typedef A_Err (*AEGP_DeathHook)(AEGP_GlobalRefcon plugin_refconP, AEGP_DeathRefcon refconP);

/* Render cancel test: set *cancelP to stop. */
typedef A_Err (*AEGP_RenderCancelFunc)(void* refcon, A_Boolean* cancelP);

/* RAM-preview purge: hand back a receipt through receiptP (the host frees
 * that frame) or nothing (the plug-in freed memory of its own). */
typedef A_Err (*AEGP_RAMPreviewPurgeCallback)(void* refcon, AEGP_FrameReceiptH* receiptP);

/* ---- Suite names and versions ------------------------------------------- */

#define kAEGPUtilitySuite "AEGP Utility Suite"
#define kAEGPUtilitySuiteVersion7 7
#define kAEGPUtilitySuiteVersion11 11
#define kAEGPRegisterSuite "AEGP Register Suite"
#define kAEGPRegisterSuiteVersion4 4
#define kAEGPCommandSuite "AEGP Command Suite"
#define kAEGPCommandSuiteVersion1 1
#define kAEGPPersistentDataSuite "AEGP Persistent Data Suite"
#define kAEGPPersistentDataSuiteVersion1 1
#define kAEGPMemorySuite "AEGP Memory Suite"
#define kAEGPMemorySuiteVersion1 1
#define kAEGPProjSuite "AEGP Proj Suite"
#define kAEGPProjSuiteVersion5 5
#define kAEGPItemSuite "AEGP Item Suite"
#define kAEGPItemSuiteVersion7 7
#define kAEGPCompSuite "AEGP Comp Suite"
#define kAEGPCompSuiteVersion9 9
#define kAEGPLayerSuite "AEGP Layer Suite"
#define kAEGPLayerSuiteVersion10 10
#define kAEGPFootageSuite "AEGP Footage Suite"
#define kAEGPFootageSuiteVersion7 7
#define kAEGPCollectionSuite "AEGP Collection Suite"
#define kAEGPCollectionSuiteVersion2 2
#define kAEGPEffectSuite "AEGP Effect Suite"
#define kAEGPEffectSuiteVersion2 2
#define kAEGPRenderQueueSuite "AEGP Render Queue Suite"
#define kAEGPRenderQueueSuiteVersion1 1
#define kAEGPRQItemSuite "AEGP Render Queue Item Suite"
#define kAEGPRQItemSuiteVersion3 3
#define kAEGPRQItemSuiteVersion4 4
#define kAEGPOutputModuleSuite "AEGP Output Module Suite"
#define kAEGPOutputModuleSuiteVersion1 1
#define kAEGPRenderOptionsSuite "AEGP Render Options Suite"
#define kAEGPRenderOptionsSuiteVersion1 1
#define kAEGPRenderOptionsSuiteVersion3 3
#define kAEGPRenderSuite "AEGP Render Suite"
#define kAEGPRenderSuiteVersion2 2
#define kAEGPRAMPreviewSuite "AEGP RAM Preview Suite"
#define kAEGPRAMPreviewSuiteVersion1 1
#define kAEGPWorldSuite "AEGP World Suite"
#define kAEGPWorldSuiteVersion2 2
#define kAEGPWorldSuiteVersion3 3
#define kAEGPIOInSuite "AEGP IO In Suite"
#define kAEGPIOInSuiteVersion1 1
#define kAEGPIOOutSuite "AEGP IO Out Suite"
#define kAEGPIOOutSuiteVersion1 1
#define kPFWorldSuite "PF World Suite"
#define kPFWorldSuiteVersion1 1
#define kPFWorldSuiteVersion2 2
#define kPFWorldTransformSuite "PF World Transform Suite"
#define kPFWorldTransformSuiteVersion1 1
#define kPFANSISuite "PF ANSI Suite"
#define kPFANSISuiteVersion1 1

/* ---- "AEGP Utility Suite" 7 (11: the same table) ------------------------ */

typedef struct AEGP_UtilitySuite7 {
  /* true without a user interface */
  A_Err (*AEGP_GetSuppressInteractiveUI)(A_Boolean* suppressedP);
  /* an information alert; logged only without a UI or under quiet errors */
  A_Err (*AEGP_ReportInfo)(AEGP_PluginID id, const A_char* text);
  /* from now on host error alerts are logged, not shown */
  A_Err (*AEGP_StartQuietErrors)(AEGP_ErrReportState* stateP);
  /* a new plug-in identity */
  A_Err (*AEGP_RegisterWithAEGP)(AEGP_GlobalRefcon global_refcon, const A_char* name,
                                 AEGP_PluginID* idP);
  /* the main window (NULL without a UI) */
  A_Err (*AEGP_GetMainHWND)(AEGP_PlatformWindowRef* windowP);
  /* Any thread: wakes the main loop so that every idle hook runs soon.
   * Never blocks and never calls into a plug-in on the caller's thread. */
  A_Err (*AEGP_CauseIdleRoutinesToBeCalled)(void);
} AEGP_UtilitySuite7;
typedef AEGP_UtilitySuite7 AEGP_UtilitySuite11;

/* ---- "AEGP Register Suite" 4 -------------------------------------------- */

typedef struct AEGP_RegisterSuite4 {
  A_Err (*AEGP_RegisterIdleHook)(AEGP_PluginID id, AEGP_IdleHook fn, AEGP_IdleRefcon refcon);
  A_Err (*AEGP_RegisterDeathHook)(AEGP_PluginID id, AEGP_DeathHook fn, AEGP_DeathRefcon refcon);
  /* command AEGP_Command_ALL (0) = every command */
  A_Err (*AEGP_RegisterCommandHook)(AEGP_PluginID id, AEGP_HookPriority priority,
                                    AEGP_Command command, AEGP_CommandHook fn,
                                    AEGP_CommandRefcon refcon);
  A_Err (*AEGP_RegisterUpdateMenuHook)(AEGP_PluginID id, AEGP_UpdateMenuHook fn,
                                       AEGP_UpdateMenuRefcon refcon);
  /* the host copies both records */
  A_Err (*AEGP_RegisterIO)(AEGP_PluginID id, void* refcon, const AEIO_ModuleInfo* info,
                           const AEIO_FunctionBlock2* block);
} AEGP_RegisterSuite4;

/* ---- "AEGP Command Suite" 1 --------------------------------------------- */

typedef struct AEGP_CommandSuite1 {
  /* a command number the host does not use */
  A_Err (*AEGP_GetUniqueCommand)(AEGP_Command* cmdP);
  /* menu AEGP_Menu_COMPOSITION, after_item AEGP_MENU_INSERT_AT_BOTTOM */
  A_Err (*AEGP_InsertMenuCommand)(AEGP_Command cmd, const A_char* name, AEGP_MenuID menu,
                                  A_long after_item);
  A_Err (*AEGP_EnableCommand)(AEGP_Command cmd);
  A_Err (*AEGP_DisableCommand)(AEGP_Command cmd);
  A_Err (*AEGP_CheckMarkMenuCommand)(AEGP_Command cmd, A_Boolean check);
  /* runs the command synchronously, through every command hook first */
  A_Err (*AEGP_DoCommand)(AEGP_Command cmd);
} AEGP_CommandSuite1;

/* ---- "AEGP Persistent Data Suite" 1 ------------------------------------- */

typedef struct AEGP_PersistentDataSuite1 {
  A_Err (*AEGP_GetApplicationBlob)(AEGP_PersistentBlobH* blobP);
  A_Err (*AEGP_DoesKeyExist)(AEGP_PersistentBlobH blob, const A_char* section, const A_char* key,
                             A_Boolean* existsP);
  /* the default is returned, not stored, when the key is missing */
  A_Err (*AEGP_GetLong)(AEGP_PersistentBlobH blob, const A_char* section, const A_char* key,
                        A_long dephault, A_long* valueP);
  A_Err (*AEGP_SetLong)(AEGP_PersistentBlobH blob, const A_char* section, const A_char* key,
                        A_long value);
  A_Err (*AEGP_GetFpLong)(AEGP_PersistentBlobH blob, const A_char* section, const A_char* key,
                          A_FpLong dephault, A_FpLong* valueP);
  /* copies size bytes; a shorter value is padded with zeros; a missing key
   * copies the default, or answers A_Err_NOT_FOUND without one */
  A_Err (*AEGP_GetData)(AEGP_PersistentBlobH blob, const A_char* section, const A_char* key,
                        A_u_long size, const void* dephault, void* bufferP);
  A_Err (*AEGP_SetData)(AEGP_PersistentBlobH blob, const A_char* section, const A_char* key,
                        A_u_long size, const void* data);
  /* a new memory handle, owned by the caller, with a copy of the value */
  A_Err (*AEGP_GetDataHandle)(AEGP_PluginID id, AEGP_PersistentBlobH blob, const A_char* section,
                              const A_char* key, AEGP_MemHandle dephault, AEGP_MemHandle* handleP);
  A_Err (*AEGP_GetString)(AEGP_PersistentBlobH blob, const A_char* section, const A_char* key,
                          const A_char* dephault, A_u_long size, A_char* buf);
} AEGP_PersistentDataSuite1;

/* ---- "AEGP Memory Suite" 1 ---------------------------------------------- */

typedef struct AEGP_MemorySuite1 {
  /* flags AEGP_MemFlag_CLEAR clears the block */
  A_Err (*AEGP_NewMemHandle)(AEGP_PluginID id, const A_char* name, A_u_long size, A_long flags,
                             AEGP_MemHandle* hP);
  /* locks nest */
  A_Err (*AEGP_LockMemHandle)(AEGP_MemHandle h, void** ptrP);
  A_Err (*AEGP_UnlockMemHandle)(AEGP_MemHandle h);
  /* frees also while locked */
  A_Err (*AEGP_FreeMemHandle)(AEGP_MemHandle h);
  A_Err (*AEGP_GetMemHandleSize)(AEGP_MemHandle h, A_u_long* sizeP);
} AEGP_MemorySuite1;

/* ---- "AEGP Proj Suite" 5 ------------------------------------------------ */

typedef struct AEGP_ProjSuite5 {
  A_Err (*AEGP_GetProjectByIndex)(A_long index, AEGP_ProjectH* projP);
  A_Err (*AEGP_GetProjectName)(AEGP_ProjectH proj, A_char* buf, A_u_long size);
  A_Err (*AEGP_GetProjectPath)(AEGP_ProjectH proj, A_char* buf, A_u_long size);
  A_Err (*AEGP_GetProjectRootFolder)(AEGP_ProjectH proj, AEGP_ItemH* folderP);
  A_Err (*AEGP_ProjectIsDirty)(AEGP_ProjectH proj, A_Boolean* dirtyP);
  /* writes a copy; the project's own path and dirty flag stay */
  A_Err (*AEGP_SaveProjectToPath)(AEGP_ProjectH proj, const A_char* hfsPath);
  A_Err (*AEGP_SaveProjectAs)(AEGP_ProjectH proj, const A_char* hfsPath);
  A_Err (*AEGP_OpenProjectFromPath)(const A_char* hfsPath, AEGP_ProjectH* projP);
  A_Err (*AEGP_NewProject)(AEGP_ProjectH* projP);
  A_Err (*AEGP_GetProjectTimeDisplay)(AEGP_ProjectH proj, AEGP_TimeDisplay* dispP);
} AEGP_ProjSuite5;

/* ---- "AEGP Item Suite" 7 ------------------------------------------------ */

typedef struct AEGP_ItemSuite7 {
  /* item NULL gives the first item; NULL after the last */
  A_Err (*AEGP_GetNextItem)(AEGP_ProjectH proj, AEGP_ItemH item, AEGP_ItemH* nextP);
  A_Err (*AEGP_GetActiveItem)(AEGP_ItemH* itemP);
  A_Err (*AEGP_SetActiveItem)(AEGP_ItemH item);
  A_Err (*AEGP_GetItemType)(AEGP_ItemH item, A_long* typeP);
  A_Err (*AEGP_GetTypeName)(A_long type, A_char* buf, A_u_long size);
  A_Err (*AEGP_GetItemName)(AEGP_ItemH item, A_char* buf, A_u_long size);
  A_Err (*AEGP_GetItemID)(AEGP_ItemH item, A_long* idP);
  A_Err (*AEGP_GetItemFlags)(AEGP_ItemH item, A_long* flagsP);
  A_Err (*AEGP_SetItemUseProxy)(AEGP_ItemH item, A_Boolean use);
  A_Err (*AEGP_GetItemDuration)(AEGP_ItemH item, A_Time* durP);
  A_Err (*AEGP_GetItemDimensions)(AEGP_ItemH item, A_long* widthP, A_long* heightP);
  A_Err (*AEGP_GetItemCurrentTime)(AEGP_ItemH item, A_Time* timeP);
  A_Err (*AEGP_SetItemCurrentTime)(AEGP_ItemH item, const A_Time* time);
  A_Err (*AEGP_DeleteItem)(AEGP_ItemH item);
} AEGP_ItemSuite7;

/* ---- "AEGP Comp Suite" 9 ------------------------------------------------ */

typedef struct AEGP_CompSuite9 {
  A_Err (*AEGP_GetCompFromItem)(AEGP_ItemH item, AEGP_CompH* compP);
  A_Err (*AEGP_GetItemFromComp)(AEGP_CompH comp, AEGP_ItemH* itemP);
  A_Err (*AEGP_GetCompDownsampleFactor)(AEGP_CompH comp, AEGP_DownsampleFactor* dsfP);
  A_Err (*AEGP_GetCompFramerate)(AEGP_CompH comp, A_FpLong* fpsP);
  A_Err (*AEGP_GetCompWorkAreaStart)(AEGP_CompH comp, A_Time* startP);
  A_Err (*AEGP_GetCompWorkAreaDuration)(AEGP_CompH comp, A_Time* durP);
  A_Err (*AEGP_SetCompWorkAreaStartAndDuration)(AEGP_CompH comp, const A_Time* start,
                                                const A_Time* dur);
  A_Err (*AEGP_GetCompDisplayStartTime)(AEGP_CompH comp, A_Time* startP);
  A_Err (*AEGP_SetCompDimensions)(AEGP_CompH comp, A_long width, A_long height);
  A_Err (*AEGP_GetNewCollectionFromCompSelection)(AEGP_PluginID id, AEGP_CompH comp,
                                                  AEGP_CollectionH* collP);
  /* duration NULL = the composition's length */
  A_Err (*AEGP_CreateSolidInComp)(const A_char* name, A_long width, A_long height,
                                  const AEGP_ColorVal* color, AEGP_CompH comp,
                                  const A_Time* duration, AEGP_LayerH* layerP);
  A_Err (*AEGP_DuplicateComp)(AEGP_CompH comp, AEGP_CompH* newP);
} AEGP_CompSuite9;

/* ---- "AEGP Layer Suite" 10 ---------------------------------------------- */

typedef struct AEGP_LayerSuite10 {
  A_Err (*AEGP_GetCompNumLayers)(AEGP_CompH comp, A_long* numP);
  /* index 0 = top layer */
  A_Err (*AEGP_GetCompLayerByIndex)(AEGP_CompH comp, A_long index, AEGP_LayerH* layerP);
  A_Err (*AEGP_GetLayerIndex)(AEGP_LayerH layer, A_long* indexP);
  A_Err (*AEGP_GetLayerSourceItem)(AEGP_LayerH layer, AEGP_ItemH* itemP);
  A_Err (*AEGP_IsLayerVideoReallyOn)(AEGP_LayerH layer, A_Boolean* onP);
  A_Err (*AEGP_GetLayerFlags)(AEGP_LayerH layer, A_long* flagsP);
  A_Err (*AEGP_SetLayerFlag)(AEGP_LayerH layer, A_long flag, A_Boolean value);
  A_Err (*AEGP_GetLayerInPoint)(AEGP_LayerH layer, A_long time_mode, A_Time* inP);
  A_Err (*AEGP_GetLayerDuration)(AEGP_LayerH layer, A_long time_mode, A_Time* durP);
  A_Err (*AEGP_SetLayerInPointAndDuration)(AEGP_LayerH layer, A_long time_mode, const A_Time* in,
                                           const A_Time* dur);
  A_Err (*AEGP_GetLayerOffset)(AEGP_LayerH layer, A_Time* offsetP);
  A_Err (*AEGP_SetLayerOffset)(AEGP_LayerH layer, const A_Time* offset);
  /* new layer on top (index 0) */
  A_Err (*AEGP_AddLayer)(AEGP_ItemH item, AEGP_CompH comp, AEGP_LayerH* layerP);
  A_Err (*AEGP_ReorderLayer)(AEGP_LayerH layer, A_long index);
  A_Err (*AEGP_DeleteLayer)(AEGP_LayerH layer);
  A_Err (*AEGP_GetLayerTransferMode)(AEGP_LayerH layer, AEGP_LayerTransferMode* modeP);
  /* AEGP_LayerQuality_WIREFRAME, _DRAFT or _BEST */
  A_Err (*AEGP_GetLayerQuality)(AEGP_LayerH layer, A_long* qualityP);
  A_Err (*AEGP_SetLayerQuality)(AEGP_LayerH layer, A_long quality);
  /* The layer's time stretch: num/den seconds of composition time per
   * second of layer time (1/1 = none); both positive. */
  A_Err (*AEGP_GetLayerStretch)(AEGP_LayerH layer, A_Ratio* stretchP);
  A_Err (*AEGP_SetLayerStretch)(AEGP_LayerH layer, const A_Ratio* stretch);
  /* Sets mode and track_matte; is_used_as_matte and has_matte follow from
   * the layers' order and are not set. */
  A_Err (*AEGP_SetLayerTransferMode)(AEGP_LayerH layer, const AEGP_LayerTransferMode* mode);
} AEGP_LayerSuite10;

/* ---- "AEGP Footage Suite" 7 --------------------------------------------- */

typedef struct AEGP_FootageSuite7 {
  /* seq NULL = a single file; interp_style 0 = guess, no dialog */
  A_Err (*AEGP_NewFootage)(AEGP_PluginID id, const A_char* hfsPath,
                           const AEGP_FootageLayerKey* layer_key,
                           const AEGP_FileSequenceImportOptions* seq, A_long interp_style,
                           void* reserved, AEGP_FootageH* footageP);
  A_Err (*AEGP_NewPlaceholderFootage)(AEGP_PluginID id, const A_char* name, A_long width,
                                      A_long height, const A_Time* duration,
                                      AEGP_FootageH* footageP);
  A_Err (*AEGP_AddFootageToProject)(AEGP_FootageH footage, AEGP_ItemH folder, AEGP_ItemH* itemP);
  A_Err (*AEGP_GetMainFootageFromItem)(AEGP_ItemH item, AEGP_FootageH* footageP);
  A_Err (*AEGP_GetProxyFootageFromItem)(AEGP_ItemH item, AEGP_FootageH* footageP);
  /* footage NULL removes the proxy */
  A_Err (*AEGP_SetItemProxyFootage)(AEGP_FootageH footage, AEGP_ItemH item);
  A_Err (*AEGP_ReplaceItemMainFootage)(AEGP_FootageH footage, AEGP_ItemH item);
  A_Err (*AEGP_GetFootagePath)(AEGP_FootageH footage, A_long frame, A_long file, A_char* buf,
                               A_u_long size);
  A_Err (*AEGP_GetFootageNumFiles)(AEGP_FootageH footage, A_long* numP);
  A_Err (*AEGP_GetFootageLayerKey)(AEGP_FootageH footage, AEGP_FootageLayerKey* keyP);
  /* proxy false = main footage */
  A_Err (*AEGP_GetFootageInterpretation)(AEGP_ItemH item, A_Boolean proxy,
                                         AEGP_FootageInterp* interpP);
  A_Err (*AEGP_SetFootageInterpretation)(AEGP_ItemH item, A_Boolean proxy,
                                         const AEGP_FootageInterp* interp);
  /* frees a footage not added to the project nor attached to an item */
  A_Err (*AEGP_DisposeFootage)(AEGP_FootageH footage);
} AEGP_FootageSuite7;

/* ---- "AEGP Collection Suite" 2 ------------------------------------------ */

typedef struct AEGP_CollectionSuite2 {
  A_Err (*AEGP_GetCollectionNumItems)(AEGP_CollectionH coll, A_u_long* numP);
  A_Err (*AEGP_GetCollectionItemByIndex)(AEGP_CollectionH coll, A_u_long index,
                                         AEGP_CollectionItem* itemP);
  A_Err (*AEGP_DisposeCollection)(AEGP_CollectionH coll);
} AEGP_CollectionSuite2;

/* ---- "AEGP Effect Suite" 2 ---------------------------------------------- */

typedef struct AEGP_EffectSuite2 {
  A_Err (*AEGP_GetLayerNumEffects)(AEGP_LayerH layer, A_long* numP);
  A_Err (*AEGP_GetLayerEffectByIndex)(AEGP_PluginID id, AEGP_LayerH layer, A_long index,
                                      AEGP_EffectRefH* effectP);
  A_Err (*AEGP_GetInstalledKeyFromLayerEffect)(AEGP_EffectRefH effect,
                                               AEGP_InstalledEffectKey* keyP);
  A_Err (*AEGP_GetEffectMatchName)(AEGP_InstalledEffectKey key, A_char* buf, A_u_long size);
  A_Err (*AEGP_DisposeEffect)(AEGP_EffectRefH effect);
  /* every installed effect, hidden ones included */
  A_Err (*AEGP_GetNumInstalledEffects)(A_long* numP);
  /* key 0 = start */
  A_Err (*AEGP_GetNextInstalledEffect)(AEGP_InstalledEffectKey key, AEGP_InstalledEffectKey* nextP);
  A_Err (*AEGP_GetEffectName)(AEGP_InstalledEffectKey key, A_char* buf, A_u_long size);
  A_Err (*AEGP_ApplyEffect)(AEGP_PluginID id, AEGP_LayerH layer, AEGP_InstalledEffectKey key,
                            AEGP_EffectRefH* effectP);
  /* The values of a layer's effect that the user sets, by index (0 first);
   * an effect without such values has none. A value outside the
   * parameter's range is refused. */
  A_Err (*AEGP_GetEffectNumParams)(AEGP_EffectRefH effect, A_long* numP);
  A_Err (*AEGP_GetEffectParamValue)(AEGP_EffectRefH effect, A_long index, A_FpLong* valueP);
  A_Err (*AEGP_SetEffectParamValue)(AEGP_EffectRefH effect, A_long index, A_FpLong value);
} AEGP_EffectSuite2;

/* ---- "AEGP Render Queue Suite" 1 ---------------------------------------- */

typedef struct AEGP_RenderQueueSuite1 {
  A_Err (*AEGP_AddCompToRenderQueue)(AEGP_CompH comp, const A_char* hfsPath);
  /* AEGP_RenderQueueState_RENDERING renders every queued item and returns
   * when that render has ended */
  A_Err (*AEGP_SetRenderQueueState)(A_long state);
} AEGP_RenderQueueSuite1;

/* ---- "AEGP Render Queue Item Suite" 3 (4) ------------------------------- */

#define AEGP_RQITEM_SUITE3_FUNCS                                                               \
  A_Err (*AEGP_GetNumRQItems)(A_long* numP);                                                  \
  A_Err (*AEGP_GetRQItemByIndex)(A_long index, AEGP_RQItemRefH* rqP);                         \
  A_Err (*AEGP_GetRenderState)(AEGP_RQItemRefH rq, A_long* stateP);                           \
  A_Err (*AEGP_SetRenderState)(AEGP_RQItemRefH rq, A_long state);                             \
  A_Err (*AEGP_GetCompFromRQItem)(AEGP_RQItemRefH rq, AEGP_CompH* compP);                     \
  A_Err (*AEGP_GetNumOutputModulesForRQItem)(AEGP_RQItemRefH rq, A_long* numP);               \
  A_Err (*AEGP_RemoveOutputModule)(AEGP_RQItemRefH rq, AEGP_OutputModuleRefH om);             \
  A_Err (*AEGP_GetLogType)(AEGP_RQItemRefH rq, A_long* typeP);                                \
  A_Err (*AEGP_SetLogType)(AEGP_RQItemRefH rq, A_long type);

typedef struct AEGP_RQItemSuite3 {
  AEGP_RQITEM_SUITE3_FUNCS
} AEGP_RQItemSuite3;

typedef struct AEGP_RQItemSuite4 {
  AEGP_RQITEM_SUITE3_FUNCS
  A_Err (*AEGP_DeleteRQItem)(AEGP_RQItemRefH rq);
} AEGP_RQItemSuite4;

/* ---- "AEGP Output Module Suite" 1 --------------------------------------- */

typedef struct AEGP_OutputModuleSuite1 {
  A_Err (*AEGP_GetOutputModuleByIndex)(AEGP_RQItemRefH rq, A_long index,
                                       AEGP_OutputModuleRefH* omP);
  A_Err (*AEGP_AddDefaultOutputModule)(AEGP_RQItemRefH rq, AEGP_OutputModuleRefH* omP);
  A_Err (*AEGP_GetOutputFilePath)(AEGP_RQItemRefH rq, AEGP_OutputModuleRefH om, A_char* buf,
                                  A_u_long size);
  A_Err (*AEGP_SetOutputFilePath)(AEGP_RQItemRefH rq, AEGP_OutputModuleRefH om,
                                  const A_char* hfsPath);
  A_Err (*AEGP_GetEnabledOutputs)(AEGP_RQItemRefH rq, AEGP_OutputModuleRefH om, A_long* flagsP);
  A_Err (*AEGP_SetEnabledOutputs)(AEGP_RQItemRefH rq, AEGP_OutputModuleRefH om, A_long flags);
  A_Err (*AEGP_SetOutputChannels)(AEGP_RQItemRefH rq, AEGP_OutputModuleRefH om, A_long channels);
  A_Err (*AEGP_GetCropInfo)(AEGP_RQItemRefH rq, AEGP_OutputModuleRefH om, A_Boolean* onP,
                            A_Rect* rectP);
  A_Err (*AEGP_SetCropInfo)(AEGP_RQItemRefH rq, AEGP_OutputModuleRefH om, A_Boolean on,
                            A_Rect rect);
  A_Err (*AEGP_SetStretchInfo)(AEGP_RQItemRefH rq, AEGP_OutputModuleRefH om, A_Boolean on,
                               A_long quality);
  A_Err (*AEGP_GetPostRenderAction)(AEGP_RQItemRefH rq, AEGP_OutputModuleRefH om,
                                    A_long* actionP);
  A_Err (*AEGP_SetPostRenderAction)(AEGP_RQItemRefH rq, AEGP_OutputModuleRefH om, A_long action);
  A_Err (*AEGP_GetSoundFormatInfo)(AEGP_RQItemRefH rq, AEGP_OutputModuleRefH om,
                                   AEGP_SoundDataFormat* formatP);
} AEGP_OutputModuleSuite1;

/* ---- "AEGP Render Options Suite" 1 (3) ---------------------------------- */

#define AEGP_RENDER_OPTIONS_SUITE1_FUNCS                                                       \
  A_Err (*AEGP_NewFromItem)(AEGP_PluginID id, AEGP_ItemH item, AEGP_RenderOptionsH* ropsP);  \
  A_Err (*AEGP_Dispose)(AEGP_RenderOptionsH rops);                                            \
  A_Err (*AEGP_GetTimeStep)(AEGP_RenderOptionsH rops, A_Time* stepP);                         \
  A_Err (*AEGP_SetTime)(AEGP_RenderOptionsH rops, A_Time time);                               \
  A_Err (*AEGP_GetTime)(AEGP_RenderOptionsH rops, A_Time* timeP);                             \
  A_Err (*AEGP_GetWorldType)(AEGP_RenderOptionsH rops, A_long* typeP);                        \
  A_Err (*AEGP_SetDownsampleFactor)(AEGP_RenderOptionsH rops, A_short x, A_short y);          \
  A_Err (*AEGP_SetMatteMode)(AEGP_RenderOptionsH rops, A_long mode);

typedef struct AEGP_RenderOptionsSuite1 {
  AEGP_RENDER_OPTIONS_SUITE1_FUNCS
} AEGP_RenderOptionsSuite1;

typedef struct AEGP_RenderOptionsSuite3 {
  AEGP_RENDER_OPTIONS_SUITE1_FUNCS
  /* guide layers are left out of renders unless set */
  A_Err (*AEGP_SetRenderGuideLayers)(AEGP_RenderOptionsH rops, A_Boolean render);
} AEGP_RenderOptionsSuite3;

/* ---- "AEGP Render Suite" 2 ---------------------------------------------- */

typedef struct AEGP_RenderSuite2 {
  A_Err (*AEGP_RenderAndCheckoutFrame)(AEGP_RenderOptionsH rops, AEGP_RenderCancelFunc cancel,
                                       void* refcon, AEGP_FrameReceiptH* receiptP);
  A_Err (*AEGP_CheckinFrame)(AEGP_FrameReceiptH receipt);
  A_Err (*AEGP_GetReceiptWorld)(AEGP_FrameReceiptH receipt, AEGP_WorldH* worldP);
  A_Err (*AEGP_GetCurrentTimestamp)(AEGP_TimeStamp* stampP);
  A_Err (*AEGP_HasItemChangedSinceTimestamp)(AEGP_ItemH item, const A_Time* start,
                                             const A_Time* duration, const AEGP_TimeStamp* stamp,
                                             A_Boolean* changedP);
  A_Err (*AEGP_IsItemWorthwhileToRender)(AEGP_RenderOptionsH rops, const AEGP_TimeStamp* stamp,
                                         A_Boolean* worthwhileP);
  /* the host takes over pw */
  A_Err (*AEGP_CheckinRenderedFrame)(AEGP_RenderOptionsH rops, const AEGP_TimeStamp* stamp,
                                     A_u_long ticks, AEGP_PlatformWorldH pw);
} AEGP_RenderSuite2;

/* ---- "AEGP RAM Preview Suite" 1 ----------------------------------------- */

typedef struct AEGP_RAMPreviewSuite1 {
  A_Err (*AEGP_CheckoutCachedFrame)(AEGP_RenderOptionsH rops, AEGP_FrameReceiptH* receiptP);
  A_Err (*AEGP_CheckinAndBackOutRenderedFrame)(AEGP_RenderOptionsH rops,
                                               const AEGP_TimeStamp* stamp, A_u_long ticks,
                                               AEGP_PlatformWorldH pw,
                                               AEGP_FrameReceiptH* receiptP);
  A_Err (*AEGP_RegisterRAMPreviewPurgeCallback)(AEGP_RAMPreviewPurgeCallback fn, void* refcon);
  A_Err (*AEGP_UnregisterRAMPreviewPurgeCallback)(AEGP_RAMPreviewPurgeCallback fn, void* refcon);
} AEGP_RAMPreviewSuite1;

/* ---- "AEGP World Suite" 2 (3) ------------------------------------------- */

#define AEGP_WORLD_SUITE2_FUNCS                                                                \
  A_Err (*AEGP_NewPlatformWorld)(A_long type, A_long width, A_long height,                    \
                                 AEGP_PlatformWorldH* pwP);                                   \
  A_Err (*AEGP_DisposePlatformWorld)(AEGP_PlatformWorldH pw);                                 \
  A_Err (*AEGP_NewReferenceFromPlatformWorld)(AEGP_PlatformWorldH pw, AEGP_WorldH* worldP);   \
  A_Err (*AEGP_NewWorld)(AEGP_PluginID id, A_long type, A_long width, A_long height,          \
                         AEGP_WorldH* worldP);                                                \
  A_Err (*AEGP_DisposeWorld)(AEGP_WorldH world);                                              \
  A_Err (*AEGP_FillOutPFEffectWorld)(AEGP_WorldH world, PF_EffectWorld* pfP);                 \
  A_Err (*AEGP_GetType)(AEGP_WorldH world, A_long* typeP);                                    \
  A_Err (*AEGP_GetSize)(AEGP_WorldH world, A_long* widthP, A_long* heightP);                  \
  A_Err (*AEGP_GetRowBytes)(AEGP_WorldH world, A_u_long* rowbytesP);                          \
  A_Err (*AEGP_GetBaseAddr8)(AEGP_WorldH world, void** pixelsP);                              \
  A_Err (*AEGP_GetBaseAddr16)(AEGP_WorldH world, void** pixelsP);

typedef struct AEGP_WorldSuite2 {
  AEGP_WORLD_SUITE2_FUNCS
} AEGP_WorldSuite2;

typedef struct AEGP_WorldSuite3 {
  AEGP_WORLD_SUITE2_FUNCS
  A_Err (*AEGP_GetBaseAddr32)(AEGP_WorldH world, void** pixelsP);
} AEGP_WorldSuite3;

/* ---- "AEGP IO In Suite" 1 ----------------------------------------------- */

typedef struct AEGP_IOInSuite1 {
  A_Err (*AEGP_SetInSpecDepth)(AEIO_InSpecH in, A_short depth);
  A_Err (*AEGP_SetInSpecDuration)(AEIO_InSpecH in, const A_Time* duration);
  A_Err (*AEGP_SetInSpecDimensions)(AEIO_InSpecH in, A_long width, A_long height);
  A_Err (*AEGP_SetInSpecNativeFPS)(AEIO_InSpecH in, A_Fixed fps);
  A_Err (*AEGP_SetInSpecSize)(AEIO_InSpecH in, A_u_long bytes);
  A_Err (*AEGP_SetInSpecOptionsHandle)(AEIO_InSpecH in, AEIO_Handle options, AEIO_Handle* oldP);
  A_Err (*AEGP_GetInSpecOptionsHandle)(AEIO_InSpecH in, AEIO_Handle* optionsP);
  A_Err (*AEGP_SetInSpecHSF)(AEIO_InSpecH in, const A_Ratio* hsf);
} AEGP_IOInSuite1;

/* ---- "AEGP IO Out Suite" 1 ---------------------------------------------- */

typedef struct AEGP_IOOutSuite1 {
  /* the file of the frame being written */
  A_Err (*AEGP_GetOutSpecFilePath)(AEIO_OutSpecH out, A_char* buf, A_u_long size);
  A_Err (*AEGP_GetOutSpecAlphaLabel)(AEIO_OutSpecH out, AEGP_AlphaLabel* alphaP);
  A_Err (*AEGP_GetOutSpecFieldLabel)(AEIO_OutSpecH out, AEGP_InterlaceLabel* fieldP);
  A_Err (*AEGP_GetOutSpecPullDown)(AEIO_OutSpecH out, A_long* phaseP);
  A_Err (*AEGP_GetOutSpecFPS)(AEIO_OutSpecH out, A_Fixed* fpsP);
  A_Err (*AEGP_GetOutSpecDuration)(AEIO_OutSpecH out, A_Time* durationP);
  A_Err (*AEGP_GetOutSpecHSF)(AEIO_OutSpecH out, A_Ratio* hsfP);
  A_Err (*AEGP_GetOutSpecOptionsHandle)(AEIO_OutSpecH out, AEIO_Handle* optionsP);
  A_Err (*AEGP_SetOutSpecOptionsHandle)(AEIO_OutSpecH out, AEIO_Handle options, AEIO_Handle* oldP);
} AEGP_IOOutSuite1;

/* ---- "PF World Suite" 1 (2) --------------------------------------------- */

#define PF_WORLD_SUITE1_FUNCS                                                                  \
  /* flags: PF_NewWorldFlag_* */                                                              \
  A_Err (*new_world)(PF_ProgPtr effect_ref, A_long width, A_long height, A_long flags,         \
                     PF_EffectWorld* worldP);                                                 \
  A_Err (*dispose_world)(PF_ProgPtr effect_ref, PF_EffectWorld* worldP);

typedef struct PF_WorldSuite1 {
  PF_WORLD_SUITE1_FUNCS
} PF_WorldSuite1;

typedef struct PF_WorldSuite2 {
  PF_WORLD_SUITE1_FUNCS
  A_Err (*get_pixel_format)(const PF_EffectWorld* world, A_u_long* formatP);
} PF_WorldSuite2;

/* ---- "PF World Transform Suite" 1 --------------------------------------- */

typedef struct PF_WorldTransformSuite1 {
  /* whole-frame copy; sizes and depths must be equal */
  A_Err (*copy)(PF_ProgPtr effect_ref, const PF_EffectWorld* src, PF_EffectWorld* dst,
                const A_Rect* src_rect, const A_Rect* dst_rect);
} PF_WorldTransformSuite1;

/* ---- "PF ANSI Suite" 1 -------------------------------------------------- */

typedef struct PF_ANSISuite1 {
  A_Err (*strcpy)(A_char* dst, const A_char* src);
} PF_ANSISuite1;

#ifdef __cplusplus
}
#endif

#endif /* AMBREL_HOSTAPI_SUITES_H */
