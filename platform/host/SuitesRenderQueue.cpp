// The render-queue suites: "AEGP Render Queue Suite" 1, "AEGP Render Queue
// Item Suite" 3 (4), "AEGP Output Module Suite" 1 and "AEGP Render Options
// Suite" 1 (3), over the open project's render queue. Rendering the queue
// (AEGP_SetRenderQueueState with "rendering") is RenderQueueRunner's.
#include <math.h>

#include "AmbrelOutputOptions.h"
#include "Host.h"
#include "HostLog.h"
#include "RenderTemplates.h"
#include "SuiteHelpers.h"

namespace comphost {

namespace {

// A handle is the item's own address. The project is asked whether it knows that address before
// the cast, so an unknown handle comes out as null and the callers answer A_Err_BAD_HANDLE.
RQItem* rqOf(AEGP_RQItemRefH h) { return project().isRQItem(h) ? reinterpret_cast<RQItem*>(h) : nullptr; }
// A module of that item.
OutputModule* omOf(RQItem* rq, AEGP_OutputModuleRefH h) {
  // A null item is accepted here, so callers can nest omOf(rqOf(rqH), omH) and test the result
  // once for either bad handle.
  if (!rq || !project().isOutputModule(h)) return nullptr;
  OutputModule* m = reinterpret_cast<OutputModule*>(h);
  // A module that exists but belongs to another item is refused too; the pair of handles must
  // match.
  return m->item == rq ? m : nullptr;
}

// The templates as they stand in the preferences at this moment, and the
// default ones by their index keys.
bool currentTemplates(TemplateSet* set) {
  // Read anew on each call, so an edit to the preferences takes effect with the next item or
  // module added. Unreadable templates do not fail the call: the log tells why, and the defaults
  // for the host's language replace the whole set.
  Host* host = Host::current();
  std::string error;
  if (!readTemplates(host->prefs(), host->options().release, set, &error)) {
    hostLog("render templates: %s; the host's own are used", error.c_str());
    *set = defaultTemplates(host->options().language);
  }
  // Both lists must hold something, because byIndex falls back to the first entry and front() on
  // an empty vector is undefined.
  return !set->renderSettings.empty() && !set->outputModules.empty();
}

// The list must not be empty; currentTemplates sees to that. The result is a reference into the
// list, so the TemplateSet has to outlive its use.
template <typename T>
const T& byIndex(const std::vector<T>& list, A_long index, const char* what) {
  if (index < 0 || size_t(index) >= list.size()) {
    hostLog("the default %s template index %d lies outside the list; the first is used", what, index);
    return list.front();
  }
  return list[size_t(index)];
}

// Shared by AddCompToRenderQueue and SetOutputFilePath. The path comes in as HFS text and is kept
// in the module's record as POSIX text; the project is marked as changed only when the record was
// really written.
A_Err setPath(OutputModule* m, const A_char* hfsPath) {
  if (!hfsPath) return A_Err_PARAMETER;
  std::string posix;
  // An empty path is legal: it skips the conversion, leaves posix empty and so clears the module's
  // path.
  if (*hfsPath) {
    if (strlen(hfsPath) > kMaxHfsPathLength || !hostHfsToPosix(hfsPath, &posix)) {
      hostLog("output path refused: \"%s\"", hfsPath);
      return A_Err_PARAMETER;
    }
  }
  // Writing back the path the module already has, or the path it answers,
  // changes nothing: the record keeps its text as typed ("." and doubled
  // "/" included), which names the same file as the answer.
  const std::string current = recordPathToPosix(m->path());
  // Compared in POSIX form, after the record's text went through recordPathToPosix, so a mere
  // difference in spelling does not count as an edit.
  if (current == posix) return A_Err_NONE;
  std::string answer;
  // The second test is needed because converting to HFS and back need not give the same POSIX
  // text. A caller that returns exactly what GetOutputFilePath gave it is recognised by the HFS
  // text instead.
  if (!current.empty() && hostPosixToHfs(current, &answer) && answer == hfsPath) return A_Err_NONE;
  // When the text cannot be put into the field of kOMPathSize bytes, the caller gets a parameter
  // error and the project is not marked.
  if (!rec::putText(m->record.data(), rec::kOMPath, rec::kOMPathSize, posix)) return A_Err_PARAMETER;
  project().changed(nullptr);
  return A_Err_NONE;
}

// The set must have passed currentTemplates. The new module's record gets the size the open
// project uses for its modules, and the template is applied on top of it; callers set the path
// afterwards if they have one.
OutputModule* addDefaultModule(RQItem* rq, const TemplateSet& set) {
  OutputModule* m = project().addOutputModule(rq, Host::current()->projects().moduleRecordSize());
  applyOutputModuleTemplate(byIndex(set.outputModules, set.defaultOM, "output-module"), m);
  return m;
}

// ---- "AEGP Render Queue Suite" 1 -------------------------------------------------------

A_Err AddCompToRenderQueue(AEGP_CompH compH, const A_char* hfsPath) {
  // Everything that can be refused without an item is tested first: the comp handle, the path
  // pointer and the templates. Only then is the queue touched, so those errors leave it as it was.
  MAIN_THREAD_ONLY("AEGP_AddCompToRenderQueue");
  Comp* comp = compOf(compH);
  if (!comp) return A_Err_BAD_HANDLE;
  if (!hfsPath) return A_Err_PARAMETER;
  TemplateSet set;
  if (!currentTemplates(&set)) return A_Err_GENERIC;
  // Refers into set, which therefore has to live until the log line at the end has used the name.
  const RenderSettingsTemplate& rs = byIndex(set.renderSettings, set.defaultRS, "render-settings");
  RQItem* rq = project().addRQItem(comp->item);
  uint8_t* r = rq->record.data();
  // A copy, so that the rate can be filled in below without altering the template.
  RenderSettings s = rs.settings;
  // Without a custom rate in the template, the comp's own rate is stored as 16.16 fixed point: 25
  // fps gives 25 * 65536 = 1638400, and 29.97 gives 1964113.92, rounded to 1964114.
  if (!s.useCustomRate || !s.customRate) s.customRate = uint32_t(lround(comp->frameRate() * 65536.0));
  // The template's settings go in first; the state and the time span are written after them, so
  // that these values stand whatever the settings put into the record.
  s.toRecord(r);
  rec::putU32(r, rec::kStatus, AEGP_RenderItemStatus_QUEUED);
  // The item covers the comp's work area as it is now; the numbers are copied, so moving the work
  // area later does not alter these fields. A negative start keeps its bits in the unsigned field.
  rec::putU32(r, rec::kStartValue, uint32_t(comp->workAreaStart.value));
  rec::putU32(r, rec::kStartScale, comp->workAreaStart.scale);
  rec::putU32(r, rec::kDurationValue, uint32_t(comp->workAreaDuration.value));
  rec::putU32(r, rec::kDurationScale, comp->workAreaDuration.scale);
  rq->settingsName = rs.name;
  OutputModule* m = addDefaultModule(rq, set);
  // The path can only be set once the module exists, so a refused path is found late. The item is
  // taken out again, and the caller never sees a half-made entry in the queue.
  if (A_Err err = setPath(m, hfsPath)) {
    project().deleteRQItem(rq);
    return err;
  }
  hostLog("render queue: \"%s\" added with \"%s\" and \"%s\"", comp->item->name.c_str(), rs.name.c_str(),
          m->templateName().c_str());
  return A_Err_NONE;
}

A_Err SetRenderQueueState(A_long state) {
  MAIN_THREAD_ONLY("AEGP_SetRenderQueueState");
  // Asking for a stop succeeds and does nothing.
  if (state == AEGP_RenderQueueState_STOPPED) return A_Err_NONE;
  // States other than stopped and rendering, such as paused, are refused.
  if (state != AEGP_RenderQueueState_RENDERING) return A_Err_PARAMETER;
  // Synchronous: the queued items are rendered before this returns; their
  // states tell how each ended.
  RenderQueueReport report;
  // The report is not handed on; the caller gets the error code alone and reads each item's
  // outcome with GetRenderState.
  return Host::current()->renderQueue().run(&report);
}

// ---- "AEGP Render Queue Item Suite" 3 (4) --------------------------------------------

A_Err GetNumRQItems(A_long* nP) {
  MAIN_THREAD_ONLY("AEGP_GetNumRQItems");
  CHECK_OUT(nP);
  *nP = A_long(project().renderQueue().size());
  return A_Err_NONE;
}

A_Err GetRQItemByIndex(A_long index, AEGP_RQItemRefH* rqP) {
  MAIN_THREAD_ONLY("AEGP_GetRQItemByIndex");
  CHECK_OUT(rqP);
  return handleAt(project().renderQueue(), index, rqP);
}

A_Err GetRenderState(AEGP_RQItemRefH rqH, A_long* stateP) {
  MAIN_THREAD_ONLY("AEGP_GetRenderState");
  RQItem* rq = rqOf(rqH);
  if (!rq) return A_Err_BAD_HANDLE;
  CHECK_OUT(stateP);
  *stateP = rq->status();
  return A_Err_NONE;
}

A_Err SetRenderState(AEGP_RQItemRefH rqH, A_long state) {
  MAIN_THREAD_ONLY("AEGP_SetRenderState");
  RQItem* rq = rqOf(rqH);
  if (!rq) return A_Err_BAD_HANDLE;
  // Writing back the state an item already has is no change (a render
  // helper that marks every other item done finds them done already).
  if (rq->status() == state) return A_Err_NONE;
  // Only a render makes an item rendering, stopped or done.
  if (state != AEGP_RenderItemStatus_UNQUEUED && state != AEGP_RenderItemStatus_QUEUED) return A_Err_PARAMETER;
  if (rq->status() != state) {
    // The state is kept in the item's record, unlike the log type, which is a member of the item.
    rec::putU32(rq->record.data(), rec::kStatus, uint32_t(state));
    project().changed(nullptr);
  }
  return A_Err_NONE;
}

A_Err GetCompFromRQItem(AEGP_RQItemRefH rqH, AEGP_CompH* compP) {
  MAIN_THREAD_ONLY("AEGP_GetCompFromRQItem");
  // The item refers to the project item of its comp; the handle given out is the address of the
  // Comp that this project item holds, the same kind of handle that compOf takes in
  // AddCompToRenderQueue.
  RQItem* rq = rqOf(rqH);
  if (!rq) return A_Err_BAD_HANDLE;
  CHECK_OUT(compP);
  *compP = reinterpret_cast<AEGP_CompH>(rq->comp->comp.get());
  return A_Err_NONE;
}

A_Err GetNumOutputModulesForRQItem(AEGP_RQItemRefH rqH, A_long* nP) {
  MAIN_THREAD_ONLY("AEGP_GetNumOutputModulesForRQItem");
  RQItem* rq = rqOf(rqH);
  if (!rq) return A_Err_BAD_HANDLE;
  CHECK_OUT(nP);
  *nP = A_long(rq->modules.size());
  return A_Err_NONE;
}

A_Err RemoveOutputModule(AEGP_RQItemRefH rqH, AEGP_OutputModuleRefH omH) {
  MAIN_THREAD_ONLY("AEGP_RemoveOutputModule");
  RQItem* rq = rqOf(rqH);
  OutputModule* m = omOf(rq, omH);
  // One test covers both handles, since omOf gives null for a null item as well.
  if (!m) return A_Err_BAD_HANDLE;
  // Every item keeps at least one module.
  return project().removeOutputModule(m) ? A_Err_NONE : A_Err_NOT_NOW;
}

A_Err GetLogType(AEGP_RQItemRefH rqH, A_long* typeP) {
  MAIN_THREAD_ONLY("AEGP_GetLogType");
  RQItem* rq = rqOf(rqH);
  if (!rq) return A_Err_BAD_HANDLE;
  CHECK_OUT(typeP);
  *typeP = rq->logType;
  return A_Err_NONE;
}

A_Err SetLogType(AEGP_RQItemRefH rqH, A_long type) {
  MAIN_THREAD_ONLY("AEGP_SetLogType");
  RQItem* rq = rqOf(rqH);
  if (!rq) return A_Err_BAD_HANDLE;
  // The range test counts on the log type constants being consecutive from NONE to PER_FRAME_INFO.
  if (type < AEGP_LogType_NONE || type > AEGP_LogType_PER_FRAME_INFO) return A_Err_PARAMETER;
  rq->logType = type;
  project().changed(nullptr);
  return A_Err_NONE;
}

A_Err DeleteRQItem(AEGP_RQItemRefH rqH) {
  MAIN_THREAD_ONLY("AEGP_DeleteRQItem");
  RQItem* rq = rqOf(rqH);
  if (!rq) return A_Err_BAD_HANDLE;
  // The item's handle, and those of its modules, must not be used after this.
  project().deleteRQItem(rq);
  return A_Err_NONE;
}

// ---- "AEGP Output Module Suite" 1 -----------------------------------------------------

A_Err GetOutputModuleByIndex(AEGP_RQItemRefH rqH, A_long index, AEGP_OutputModuleRefH* omP) {
  MAIN_THREAD_ONLY("AEGP_GetOutputModuleByIndex");
  RQItem* rq = rqOf(rqH);
  if (!rq) return A_Err_BAD_HANDLE;
  CHECK_OUT(omP);
  return handleAt(rq->modules, index, omP);
}

A_Err AddDefaultOutputModule(AEGP_RQItemRefH rqH, AEGP_OutputModuleRefH* omP) {
  MAIN_THREAD_ONLY("AEGP_AddDefaultOutputModule");
  RQItem* rq = rqOf(rqH);
  if (!rq) return A_Err_BAD_HANDLE;
  CHECK_OUT(omP);
  // Templates come before the module, so a failure adds nothing. Unlike AddCompToRenderQueue, no
  // path is set here; the caller does that through SetOutputFilePath.
  TemplateSet set;
  if (!currentTemplates(&set)) return A_Err_GENERIC;
  *omP = reinterpret_cast<AEGP_OutputModuleRefH>(addDefaultModule(rq, set));
  return A_Err_NONE;
}

A_Err GetOutputFilePath(AEGP_RQItemRefH rqH, AEGP_OutputModuleRefH omH, A_char* buf, A_u_long size) {
  MAIN_THREAD_ONLY("AEGP_GetOutputFilePath");
  OutputModule* m = omOf(rqOf(rqH), omH);
  if (!m) return A_Err_BAD_HANDLE;
  // A module without a path answers with empty text and no error, because the conversion is
  // skipped and hfs stays empty.
  std::string posix = recordPathToPosix(m->path()), hfs;
  if (!posix.empty() && !hostPosixToHfs(posix, &hfs)) {
    // The buffer is emptied before the error is returned, so a caller that ignores the error reads
    // an empty string and not what was there before. A null buffer or a size of 0 is left alone.
    if (buf && size) buf[0] = '\0';
    return A_Err_GENERIC;
  }
  return copyText(hfs, buf, size);
}

A_Err SetOutputFilePath(AEGP_RQItemRefH rqH, AEGP_OutputModuleRefH omH, const A_char* hfsPath) {
  MAIN_THREAD_ONLY("AEGP_SetOutputFilePath");
  OutputModule* m = omOf(rqOf(rqH), omH);
  if (!m) return A_Err_BAD_HANDLE;
  return setPath(m, hfsPath);
}

A_Err GetEnabledOutputs(AEGP_RQItemRefH rqH, AEGP_OutputModuleRefH omH, A_long* flagsP) {
  MAIN_THREAD_ONLY("AEGP_GetEnabledOutputs");
  OutputModule* m = omOf(rqOf(rqH), omH);
  if (!m) return A_Err_BAD_HANDLE;
  CHECK_OUT(flagsP);
  *flagsP = (m->videoOutput ? AEGP_OutputType_VIDEO : 0) | (m->audioOutput() ? AEGP_OutputType_AUDIO : 0);
  return A_Err_NONE;
}

A_Err SetEnabledOutputs(AEGP_RQItemRefH rqH, AEGP_OutputModuleRefH omH, A_long flags) {
  MAIN_THREAD_ONLY("AEGP_SetEnabledOutputs");
  OutputModule* m = omOf(rqOf(rqH), omH);
  if (!m) return A_Err_BAD_HANDLE;
  // Bits other than video and audio are refused. Zero passes and turns both outputs off.
  if (flags & ~(AEGP_OutputType_VIDEO | AEGP_OutputType_AUDIO)) return A_Err_PARAMETER;
  // The two switches live in different places: video is a member of the module, audio a 16-bit
  // field of its record. Both must be written to keep GetEnabledOutputs in step.
  m->videoOutput = (flags & AEGP_OutputType_VIDEO) != 0;
  rec::putU16(m->record.data(), rec::kOMAudio, (flags & AEGP_OutputType_AUDIO) ? 1 : 0);
  project().changed(nullptr);
  return A_Err_NONE;
}

A_Err SetOutputChannels(AEGP_RQItemRefH rqH, AEGP_OutputModuleRefH omH, A_long channels) {
  MAIN_THREAD_ONLY("AEGP_SetOutputChannels");
  OutputModule* m = omOf(rqOf(rqH), omH);
  if (!m) return A_Err_BAD_HANDLE;
  // Relies on the channel constants being consecutive from RGB to ALPHA.
  if (channels < AEGP_OutputChannels_RGB || channels > AEGP_OutputChannels_ALPHA) return A_Err_PARAMETER;
  rec::putU32(m->record.data(), rec::kOMChannels, uint32_t(channels));
  project().changed(nullptr);
  return A_Err_NONE;
}

A_Err GetCropInfo(AEGP_RQItemRefH rqH, AEGP_OutputModuleRefH omH, A_Boolean* onP, A_Rect* rectP) {
  MAIN_THREAD_ONLY("AEGP_GetCropInfo");
  OutputModule* m = omOf(rqOf(rqH), omH);
  if (!m) return A_Err_BAD_HANDLE;
  CHECK_OUT(onP && rectP);
  const uint8_t* r = m->record.data();
  *onP = rec::getU16(r, rec::kOMCrop) ? 1 : 0;
  // The fields are read as unsigned, and the cast brings the sign back: a stored 0xFFF6 becomes
  // -10, where without it the edge would read 65526.
  rectP->top = int16_t(rec::getU16(r, rec::kOMCropTop));
  rectP->left = int16_t(rec::getU16(r, rec::kOMCropLeft));
  rectP->bottom = int16_t(rec::getU16(r, rec::kOMCropBottom));
  rectP->right = int16_t(rec::getU16(r, rec::kOMCropRight));
  return A_Err_NONE;
}

A_Err SetCropInfo(AEGP_RQItemRefH rqH, AEGP_OutputModuleRefH omH, A_Boolean on, A_Rect rect) {
  MAIN_THREAD_ONLY("AEGP_SetCropInfo");
  OutputModule* m = omOf(rqOf(rqH), omH);
  if (!m) return A_Err_BAD_HANDLE;
  // The record keeps each edge in 16 bits.
  for (A_long v : {rect.top, rect.left, rect.bottom, rect.right}) {
    // All four edges are tested before the first write, so a refused rectangle leaves the record
    // whole. Without the test an edge of 40000 would be cut to 16 bits and read back as -25536.
    if (v < -32768 || v > 32767) return A_Err_PARAMETER;
  }
  uint8_t* r = m->record.data();
  // The edges are stored whether the crop is on or off, so a rectangle passed with the crop off
  // can still be read back by GetCropInfo.
  rec::putU16(r, rec::kOMCrop, on ? 1 : 0);
  rec::putU16(r, rec::kOMCropTop, uint16_t(rect.top));
  rec::putU16(r, rec::kOMCropLeft, uint16_t(rect.left));
  rec::putU16(r, rec::kOMCropBottom, uint16_t(rect.bottom));
  rec::putU16(r, rec::kOMCropRight, uint16_t(rect.right));
  project().changed(nullptr);
  return A_Err_NONE;
}

A_Err SetStretchInfo(AEGP_RQItemRefH rqH, AEGP_OutputModuleRefH omH, A_Boolean on, A_long quality) {
  MAIN_THREAD_ONLY("AEGP_SetStretchInfo");
  OutputModule* m = omOf(rqOf(rqH), omH);
  if (!m) return A_Err_BAD_HANDLE;
  // The quality must be valid even when the stretch is being switched off, since it is stored in
  // both cases.
  if (quality != AEGP_StretchQual_LOW && quality != AEGP_StretchQual_HIGH) return A_Err_PARAMETER;
  rec::putU16(m->record.data(), rec::kOMStretch, on ? 1 : 0);
  rec::putU32(m->record.data(), rec::kOMStretchQuality, uint32_t(quality));
  project().changed(nullptr);
  return A_Err_NONE;
}

A_Err GetPostRenderAction(AEGP_RQItemRefH rqH, AEGP_OutputModuleRefH omH, A_long* actionP) {
  MAIN_THREAD_ONLY("AEGP_GetPostRenderAction");
  OutputModule* m = omOf(rqOf(rqH), omH);
  if (!m) return A_Err_BAD_HANDLE;
  CHECK_OUT(actionP);
  *actionP = m->postRenderAction;
  return A_Err_NONE;
}

A_Err SetPostRenderAction(AEGP_RQItemRefH rqH, AEGP_OutputModuleRefH omH, A_long action) {
  MAIN_THREAD_ONLY("AEGP_SetPostRenderAction");
  OutputModule* m = omOf(rqOf(rqH), omH);
  if (!m) return A_Err_BAD_HANDLE;
  // Relies on the action constants being consecutive from NONE to SET_PROXY.
  if (action < AEGP_PostRenderOptions_NONE || action > AEGP_PostRenderOptions_SET_PROXY) return A_Err_PARAMETER;
  m->postRenderAction = action;
  project().changed(nullptr);
  return A_Err_NONE;
}

A_Err GetSoundFormatInfo(AEGP_RQItemRefH rqH, AEGP_OutputModuleRefH omH, AEGP_SoundDataFormat* formatP) {
  MAIN_THREAD_ONLY("AEGP_GetSoundFormatInfo");
  OutputModule* m = omOf(rqOf(rqH), omH);
  if (!m) return A_Err_BAD_HANDLE;
  CHECK_OUT(formatP);
  formatP->sample_rateF = m->sound.sampleRate;
  formatP->encoding = m->sound.encoding;
  formatP->bytes_per_sample = m->sound.bytesPerSample;
  formatP->num_channels = m->sound.channels;
  return A_Err_NONE;
}

// ---- "AEGP Render Options Suite" 1 (3) -------------------------------------------------

A_Err NewFromItem(AEGP_PluginID, AEGP_ItemH itemH, AEGP_RenderOptionsH* ropsP) {
  // The plug-in's ID is ignored. The options are made and kept by the project, and the caller
  // gives them back through Dispose.
  MAIN_THREAD_ONLY("AEGP_NewFromItem");
  Item* item = itemOf(itemH);
  if (!item) return A_Err_BAD_HANDLE;
  CHECK_OUT(ropsP);
  *ropsP = nullptr;
  // A folder has no picture to render; the out handle is already null at this point.
  if (item->type == AEGP_ItemType_FOLDER) return A_Err_PARAMETER;
  RenderOptions* r = project().newRenderOptions(item);
  r->time = item->currentTime;
  A_long bpc = project().bitsPerChannel;
  // The depth follows the project's setting at this moment: 32 and 16 bits map to their own world
  // types, anything else to 8 bits.
  r->worldType = bpc == 32 ? AEGP_WorldType_32 : (bpc == 16 ? AEGP_WorldType_16 : AEGP_WorldType_8);
  *ropsP = reinterpret_cast<AEGP_RenderOptionsH>(r);
  return A_Err_NONE;
}

A_Err Dispose(AEGP_RenderOptionsH ropsH) {
  MAIN_THREAD_ONLY("AEGP_Dispose");
  // The pointer is not looked into here; the project tells whether it is one of its own, and a
  // false answer becomes a bad handle.
  return project().disposeRenderOptions(reinterpret_cast<RenderOptions*>(ropsH)) ? A_Err_NONE : A_Err_BAD_HANDLE;
}

A_Err GetTimeStep(AEGP_RenderOptionsH ropsH, A_Time* stepP) {
  MAIN_THREAD_ONLY("AEGP_GetTimeStep");
  RenderOptions* r = ropsOf(ropsH);
  // The step is derived from the item, so options without one are refused. The accessors below
  // touch only the options' own fields and need no such test.
  if (!r || !r->item) return A_Err_BAD_HANDLE;
  CHECK_OUT(stepP);
  if (r->item->comp) {
    *stepP = r->item->comp->frameDuration;
    return A_Err_NONE;
  }
  // Footage: one frame of its native rate.
  const Footage* f = r->item->footage;
  // Items without footage data, or with a native rate that is not positive, count as 25 fps. The
  // step is 1000 over the rate in thousandths, which keeps fractional rates: 23.976 fps gives
  // 1000/23976 s.
  double fps = f && f->interp.native_fps > 0 ? f->interp.native_fps : 25.0;
  *stepP = {1000, A_u_long(lround(fps * 1000.0))};
  return A_Err_NONE;
}

A_Err SetTime(AEGP_RenderOptionsH ropsH, A_Time time) {
  MAIN_THREAD_ONLY("AEGP_SetTime");
  RenderOptions* r = ropsOf(ropsH);
  if (!r) return A_Err_BAD_HANDLE;
  // The time must be well formed, but it is not compared with the item's duration. Like the other
  // setters of the options, this one does not mark the project as changed.
  if (!timeValid(time)) return A_Err_PARAMETER;
  r->time = time;
  return A_Err_NONE;
}

A_Err GetTime(AEGP_RenderOptionsH ropsH, A_Time* timeP) {
  MAIN_THREAD_ONLY("AEGP_GetTime");
  RenderOptions* r = ropsOf(ropsH);
  if (!r) return A_Err_BAD_HANDLE;
  CHECK_OUT(timeP);
  *timeP = r->time;
  return A_Err_NONE;
}

A_Err GetWorldType(AEGP_RenderOptionsH ropsH, A_long* typeP) {
  MAIN_THREAD_ONLY("AEGP_GetWorldType");
  RenderOptions* r = ropsOf(ropsH);
  if (!r) return A_Err_BAD_HANDLE;
  CHECK_OUT(typeP);
  *typeP = r->worldType;
  return A_Err_NONE;
}

A_Err SetDownsampleFactor(AEGP_RenderOptionsH ropsH, A_short x, A_short y) {
  MAIN_THREAD_ONLY("AEGP_SetDownsampleFactor");
  RenderOptions* r = ropsOf(ropsH);
  if (!r) return A_Err_BAD_HANDLE;
  // Only the lower bound is tested: zero and negative factors are refused.
  if (x < 1 || y < 1) return A_Err_PARAMETER;
  r->downsample = {x, y};
  return A_Err_NONE;
}

A_Err SetMatteMode(AEGP_RenderOptionsH ropsH, A_long mode) {
  MAIN_THREAD_ONLY("AEGP_SetMatteMode");
  RenderOptions* r = ropsOf(ropsH);
  if (!r) return A_Err_BAD_HANDLE;
  if (mode < AEGP_MatteMode_STRAIGHT || mode > AEGP_MatteMode_PREMUL_BG_COLOR) return A_Err_PARAMETER;
  r->matteMode = mode;
  return A_Err_NONE;
}

A_Err SetRenderGuideLayers(AEGP_RenderOptionsH ropsH, A_Boolean render) {
  MAIN_THREAD_ONLY("AEGP_SetRenderGuideLayers");
  RenderOptions* r = ropsOf(ropsH);
  if (!r) return A_Err_BAD_HANDLE;
  // Any non-zero value counts as on.
  r->guideLayers = render != 0;
  return A_Err_NONE;
}

}  // namespace

// Each table is static because the registry is given its address, so it has to outlive this call.
void installRenderQueueSuites(SuiteRegistry& registry, const ReleaseInfo& release) {
  static const AEGP_RenderQueueSuite1 renderQueue = {AddCompToRenderQueue, SetRenderQueueState};
  // The entries are filled by position and must follow the order of the struct. GetRenderState and
  // GetLogType have the same signature, so swapping them would compile without a word; the same
  // goes for GetTimeStep and GetTime below.
  static const AEGP_RQItemSuite4 rqItem = {GetNumRQItems,  GetRQItemByIndex, GetRenderState, SetRenderState,
                                           GetCompFromRQItem, GetNumOutputModulesForRQItem, RemoveOutputModule,
                                           GetLogType,     SetLogType,       DeleteRQItem};
  static const AEGP_OutputModuleSuite1 outputModule = {
      GetOutputModuleByIndex, AddDefaultOutputModule, GetOutputFilePath, SetOutputFilePath,
      GetEnabledOutputs,      SetEnabledOutputs,      SetOutputChannels, GetCropInfo,
      SetCropInfo,            SetStretchInfo,         GetPostRenderAction, SetPostRenderAction,
      GetSoundFormatInfo};
  static const AEGP_RenderOptionsSuite3 renderOptions = {NewFromItem, Dispose,     GetTimeStep,
                                                         SetTime,     GetTime,     GetWorldType,
                                                         SetDownsampleFactor, SetMatteMode,
                                                         SetRenderGuideLayers};
  registry.addHostSuite(kAEGPRenderQueueSuite, kAEGPRenderQueueSuiteVersion1, &renderQueue, true);
  registry.addHostSuite(kAEGPRQItemSuite, kAEGPRQItemSuiteVersion3, &rqItem, true);
  // Versions 3 and 4 share one table, so the functions common to both must sit in the same slots.
  // The last argument is fixed to true for the older version and comes from the release for the
  // newer one; the render options do the same with versions 1 and 3.
  registry.addHostSuite(kAEGPRQItemSuite, kAEGPRQItemSuiteVersion4, &rqItem, release.rqItem4);
  registry.addHostSuite(kAEGPOutputModuleSuite, kAEGPOutputModuleSuiteVersion1, &outputModule, true);
  registry.addHostSuite(kAEGPRenderOptionsSuite, kAEGPRenderOptionsSuiteVersion1, &renderOptions, true);
  registry.addHostSuite(kAEGPRenderOptionsSuite, kAEGPRenderOptionsSuiteVersion3, &renderOptions,
                        release.renderOptions3);
}

}  // namespace comphost
