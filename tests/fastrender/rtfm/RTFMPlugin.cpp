// A plug-in for comphost that runs the render jobs' host support on the
// open project, built as the real plug-in builds its foreground singleton.
// Composition-menu items:
//   "Run Render Support"  set-up of a render job (numbered backup on) and
//                         what it gathered
//   "Commit Layers"       the selected range of the active composition,
//                         its tests, the placeholder layer, range locked
//   "Restore Layers"      the placeholder removed, range unlocked, and
//                         render item 0 queued again to RTFM_AFTER_PATH
//   "Replace Placeholder" the committed placeholder shows the sequence
//                         RTFM_REPLACE_PATH (frames RTFM_REPLACE_FRAMES "a-b")
//   "Remove RQ Item 0"    the first render-queue item taken out
//   "Run Output Operations" output paths of the records, tightly coupled
//                         ranges, and deletion of output files
//   "Run Post Render Actions" every item's post-render actions through a
//                         render job
//   "Save Project Copy"   the save-project event of a render job
//   "Render In Foreground" a started Fast Render job hands the queue to
//                         the host through its foreground-render event
// Each choice writes $RTFM_OUT/<item>-<n>.txt, one "key=value" line each.
// RTFM_SETTINGS ("key=value;...") is put into the settings at start;
// RTFM_TICK=1 answers the backup notice with its box ticked.
// RTFM_BROKEN_TMPDIR, when set, is $TMPDIR while a render support's helper
// lives (a folder where no private temporary folder can be had).
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HeldFolderPath.h"
#include "AEGP_SuiteHandler.h"
#include "HostApi.h"
#include "PlatformUtilities.h"
#include "PluginReport.h"
#include "TarkuAEGPUtilities.h"
#include "TarkuProjectSettingsHostImpl.h"
#include "VexoPlugin.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"
#include "Vexo_RTFMAEGPHelper.h"
#include "Vexo_RTFMEvents.h"
#include "Vexo_RTFMJob.h"
#include "Vexo_RenderQueueItem.h"
#include "VexoSafeFiles.h"
#include "Vexo_ProjectNote.h"

namespace {

std::string gOut;
std::map<AEGP_Command, std::string> gCommands;
int gDialogs = 0;
std::string gDialogText;

// State between "Commit Layers" and "Restore Layers".
std::unique_ptr<Vexo_RTFMAEGPHelper> gCommit;
AEGP_LayerH gPlaceholderLayer = nullptr;
AEGP_ItemH gPlaceholderItem = nullptr;
int gFirst = 0, gLast = 0;

using testplugin::Report;

std::string t(const A_Time& time) { return std::to_string(time.value) + "/" + std::to_string(time.scale); }

std::string times(const std::vector<A_Time>& list) {
  std::string s;
  for (size_t i = 0; i < list.size(); ++i) s += (i ? "," : "") + t(list[i]);
  return s;
}

int tickedDialog(const char* title, const char* text, const char* label, bool ticked) {
  ++gDialogs;
  gDialogText = std::string(title) + "|" + text + "|" + label + "|" + (ticked ? "1" : "0");
  return 1;
}

// What the set-up gathered; the POSIX path of the temporary copy.
std::string runRenderSupportWith(Vexo_RTFMAEGPHelper& helper, Report& r) {
  r.add("setup", helper.setup(true));
  r.add("items", helper.getNumRQItems());
  r.add("queuedCount", helper.getNumQueuedRQItems());
  std::string queued, sef;
  for (int i = 0; i < helper.getNumRQItems(); ++i) {
    queued += helper.isItemQueued(i) ? "1" : "0";
    sef += helper.isItemSEFCompatible(i) ? "1" : "0";
  }
  r.add("queued", queued);
  r.add("sef", sef);
  std::string rates;
  char buf[64];
  for (double fps : helper.getFrameRates()) {
    snprintf(buf, sizeof buf, "%s%.5f", rates.empty() ? "" : ",", fps);
    rates += buf;
  }
  r.add("rates", rates);
  r.add("workAreaStarts", times(helper.getTimeValues()));
  r.add("displayStarts", times(helper.getStartTimeValues()));
  r.add("workAreaDurations", times(helper.getWorkAreaTimeValues()));
  r.add("compDurations", times(helper.getCompDurationTimes()));
  r.add("timeSteps", times(helper.getCompTrueFrameRates()));
  r.add("audioOnly", helper.isAudioOnlyOutputFound() ? 1 : 0);
  r.add("nextFirst", helper.getNextQueuedItem(-1));
  r.add("nextAfterLast", helper.getNextQueuedItem(helper.getNumRQItems() - 1));
  r.add("projectName", helper.getProjectName());
  r.add("projectPath", helper.getProjectPath());
  r.add("numberedBackup", helper.getNumberedBackupPath());
  r.add("temporaryCopy", helper.getBackupProjectPath());
  char held[1024] = {0}, posix[1024] = {0};
  PlatformUtilities::CFMToPosix(helper.getBackupProjectPath(), held, sizeof held);
  snprintf(posix, sizeof posix, "%s", testplugin::pathBesideHeldFolder(held).c_str());
  r.add("temporaryCopyPosix", posix);
  // The copy goes when the host ends: its mode and bytes as they are now.
  struct stat copyStat;
  if (posix[0] && stat(posix, &copyStat) == 0) {
    char mode[16];
    snprintf(mode, sizeof mode, "%o", unsigned(copyStat.st_mode & 0777));
    r.add("temporaryCopyMode", mode);
    struct stat folderStat;
    const std::string folder = std::string(posix).substr(0, std::string(posix).rfind('/'));
    if (stat(folder.c_str(), &folderStat) == 0) {
      snprintf(mode, sizeof mode, "%o", unsigned(folderStat.st_mode & 0777));
      r.add("temporaryCopyFolderMode", mode);
    }
    static int snapshots = 0;
    const std::string snapshot = gOut + "/temporary-copy-" + std::to_string(++snapshots) + ".aep";
    std::ifstream in(posix, std::ios::binary);
    std::ofstream(snapshot, std::ios::binary) << in.rdbuf();
    r.add("temporaryCopySnapshot", snapshot);
  }
  r.add("fileDate", helper.getProjectFileDateSeconds());
  r.add("dialogs", gDialogs);
  r.add("dialog", gDialogText);
  bool eps = false;
  r.add("epsRc", helper.doesProjectContainEPSFiles(&eps));
  r.add("eps", eps ? 1 : 0);
  return posix;
}

void runRenderSupport() {
  Report r;
  gDialogs = 0;
  gDialogText.clear();
  // $RTFM_BROKEN_TMPDIR stands in for $TMPDIR while the helper (the job)
  // lives: a folder where no private temporary folder can be had (the host
  // itself needs one to start).
  const char* broken = getenv("RTFM_BROKEN_TMPDIR");
  const std::string saved = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  if (broken && *broken) setenv("TMPDIR", broken, 1);
  std::string copy;
  {
    Vexo_RTFMAEGPHelper helper(getenv("RTFM_REQUIRE_QUEUED") != nullptr, false);
    copy = runRenderSupportWith(helper, r);
  }
  if (broken && *broken) setenv("TMPDIR", saved.c_str(), 1);
  struct stat st;
  r.add("copyAfterwards", !copy.empty() && lstat(copy.c_str(), &st) == 0 ? 1 : 0);
  r.writeNumbered(gOut, "support");
}

AEGP_CompH activeComp(Vexo_RTFMAEGPHelper& helper) {
  AEGP_CompH comp = nullptr;
  helper.getActiveComp(&comp);
  return comp;
}

std::string layerFlags(AEGP_CompH comp) {
  const AEGP_LayerSuite10* ls = plugin->getSuiteHandler()->LayerSuite10();
  A_long count = 0;
  ls->AEGP_GetCompNumLayers(comp, &count);
  std::string out;
  for (A_long i = 0; i < count; ++i) {
    AEGP_LayerH layer = nullptr;
    A_long flags = 0;
    ls->AEGP_GetCompLayerByIndex(comp, i, &layer);
    ls->AEGP_GetLayerFlags(layer, &flags);
    out += (i ? "," : "") + std::to_string(flags);
  }
  return out;
}

void commitLayers() {
  Report r;
  gCommit.reset(new Vexo_RTFMAEGPHelper(false, true));
  AEGP_CompH comp = activeComp(*gCommit);
  r.add("range", gCommit->getSelectedLayerIndicies(&comp, &gFirst, &gLast));
  r.add("first", gFirst);
  r.add("last", gLast);
  r.add("transferModes", gCommit->transferModesDetected(&comp, gFirst, gLast) ? 1 : 0);
  r.add("trackMattes", gCommit->trackMattesDetected(&comp, gFirst, gLast) ? 1 : 0);
  r.add("trackMattesTop", gCommit->trackMattesDetected(&comp, 0, 1) ? 1 : 0);
  r.add("flagsBefore", layerFlags(comp));
  A_Time start = {0, 1}, end = {0, 1};
  bool below = getenv("RTFM_TRACK_MATTES") != nullptr;
  r.add("add", gCommit->addCommitToDiskLayer(&comp, &gPlaceholderItem, &gPlaceholderLayer, &start, &end, below));
  r.add("spanStart", t(start));
  r.add("spanEnd", t(end));
  A_long index = -1;
  plugin->getSuiteHandler()->LayerSuite10()->AEGP_GetLayerIndex(gPlaceholderLayer, &index);
  r.add("placeholderIndex", index);
  const AEGP_LayerSuite10* ls = plugin->getSuiteHandler()->LayerSuite10();
  A_Time in = {0, 1}, dur = {0, 1}, off = {0, 1};
  ls->AEGP_GetLayerInPoint(gPlaceholderLayer, AEGP_LTimeMode_CompTime, &in);
  ls->AEGP_GetLayerDuration(gPlaceholderLayer, AEGP_LTimeMode_CompTime, &dur);
  ls->AEGP_GetLayerOffset(gPlaceholderLayer, &off);
  r.add("placeholderIn", t(in));
  r.add("placeholderDuration", t(dur));
  r.add("placeholderOffset", t(off));
  // The selected layers moved one down when the placeholder went above them.
  int shift = below ? 0 : 1;
  r.add("lock", gCommit->lockLayers(&comp, gFirst + shift, gLast + shift, true));
  r.add("flagsLocked", layerFlags(comp));
  r.writeNumbered(gOut, "commit");
}

void restoreLayers() {
  Report r;
  if (!gCommit) return;
  AEGP_CompH comp = activeComp(*gCommit);
  r.add("removeLayer", gCommit->removeLayer(&gPlaceholderLayer));
  r.add("removeItem", gCommit->removeItemFromProject(&gPlaceholderItem));
  r.add("unlock", gCommit->lockLayers(&comp, gFirst, gLast, false));
  r.add("off", gCommit->turnLayersOnOff(&comp, gFirst, gLast, false));
  r.add("flagsOff", layerFlags(comp));
  r.add("on", gCommit->turnLayersOnOff(&comp, gFirst, gLast, true));
  r.add("flagsAfter", layerFlags(comp));
  // Render item 0 again, into the second path.
  AEGP_SuiteHandler* s = plugin->getSuiteHandler();
  AEGP_RQItemRefH rq = nullptr;
  AEGP_OutputModuleRefH om = nullptr;
  const char* after = getenv("RTFM_AFTER_PATH");
  char hfs[1024] = {0};
  if (after && PlatformUtilities::PosixToCFM(after, hfs, sizeof hfs) && !s->RQItemSuite3()->AEGP_GetRQItemByIndex(0, &rq) &&
      !s->OutputModuleSuite1()->AEGP_GetOutputModuleByIndex(rq, 0, &om)) {
    r.add("requeue", gCommit->setRQItemStatus(0, AEGP_RenderItemStatus_QUEUED));
    r.add("newPath", s->OutputModuleSuite1()->AEGP_SetOutputFilePath(rq, om, hfs));
  }
  r.writeNumbered(gOut, "restore");
}

void replacePlaceholder() {
  Report r;
  const char* path = getenv("RTFM_REPLACE_PATH");
  int first = 0, last = 0;
  sscanf(getenv("RTFM_REPLACE_FRAMES") ? getenv("RTFM_REPLACE_FRAMES") : "0-0", "%d-%d", &first, &last);
  char hfs[1024] = {0};
  if (!path || !PlatformUtilities::PosixToCFM(path, hfs, sizeof hfs)) return;
  // Without a placeholder nothing is replaced.
  Vexo_RTFMAEGPHelper fresh(false, true);
  r.add("replaceWithoutPlaceholder", fresh.replacePlaceholderFootage(hfs, true, first, last, 25.0));
  if (!gCommit) return;
  r.add("replace", gCommit->replacePlaceholderFootage(hfs, true, first, last, 12.5));
  AEGP_SuiteHandler* s = plugin->getSuiteHandler();
  AEGP_FootageH footage = nullptr;
  char text[261] = {0};
  A_long files = 0;
  AEGP_FootageInterp interp = {};
  if (!s->FootageSuite7()->AEGP_GetMainFootageFromItem(gCommit->getPlaceholderItem(), &footage)) {
    s->FootageSuite7()->AEGP_GetFootagePath(footage, 0, 0, text, sizeof text);
    s->FootageSuite7()->AEGP_GetFootageNumFiles(footage, &files);
  }
  s->FootageSuite7()->AEGP_GetFootageInterpretation(gCommit->getPlaceholderItem(), 0, &interp);
  r.add("footagePath", text);
  r.add("files", files);
  r.add("fps", std::to_string(interp.native_fps) + "/" + std::to_string(interp.conform_fps));
  AEGP_CompH comp = activeComp(*gCommit);
  int shift = getenv("RTFM_TRACK_MATTES") ? 0 : 1;
  r.add("switch", gCommit->turnLayersOnOff(&comp, gFirst + shift, gLast + shift, false));
  r.add("flags", layerFlags(comp));
  r.writeNumbered(gOut, "replace");
}

void removeFirstItem() {
  Report r;
  Vexo_RTFMAEGPHelper helper(false, false);
  A_long before = 0, after = 0;
  plugin->getSuiteHandler()->RQItemSuite3()->AEGP_GetNumRQItems(&before);
  helper.removeRenderQueueItem(0);
  helper.removeRenderQueueItem(99);
  plugin->getSuiteHandler()->RQItemSuite3()->AEGP_GetNumRQItems(&after);
  r.add("before", before);
  r.add("after", after);
  r.writeNumbered(gOut, "remove");
}

void outputOperations() {
  Report r;
  Vexo_RTFMAEGPHelper helper(false, false);
  // Without setup: it gathers what it needs itself.
  r.add("tc", helper.setupTCBoundsList(1, 0, 19));
  r.add("tcBounds", helper.getTcBounds()->size());
  std::vector<Vexo_RenderQueueItem*> items;
  for (int i = 0; i < helper.getNumRQItems(); ++i) items.push_back(new Vexo_RenderQueueItem(25.0));
  r.add("outputPaths", helper.setRQItemOutputPaths(items));
  for (size_t i = 0; i < items.size(); ++i) {
    std::string paths;
    for (const std::string& p : items[i]->outputPaths) paths += (paths.empty() ? "" : "|") + p;
    r.add("paths." + std::to_string(i), paths);
    delete items[i];
  }
  // After a set-up: an item with tightly coupled effects is never split.
  Vexo_RTFMAEGPHelper prepared(false, false);
  r.add("setup", prepared.setup(false));
  r.add("sefBefore", prepared.isItemSEFCompatible(1) ? 1 : 0);
  r.add("audioOnly", prepared.isAudioOnlyOutputFound() ? 1 : 0);
  r.add("tcPrepared", prepared.setupTCBoundsList(1, 10, 29));
  std::string bounds;
  for (const auto& b : *prepared.getTcBounds()) bounds += "(" + std::to_string(b.first) + "," + std::to_string(b.second) + ")";
  r.add("tcPreparedBounds", bounds);
  r.add("sefAfter", prepared.isItemSEFCompatible(1) ? 1 : 0);
  r.add("writable", helper.isProjectPathWriteable());
  r.add("deleteSequence", helper.deleteSequenceFiles(1, 12, 14));
  r.add("deleteSequenceOfMovie", helper.deleteSequenceFiles(3, 0, 1));
  r.add("deleteOutputsOfMovie", helper.deleteOutputFiles(3));
  r.add("deleteOutputsOfSequence", helper.deleteOutputFiles(1));
  r.writeNumbered(gOut, "output");
}

bool fileExists(const char* hfs) {
  char posix[1024] = {0};
  struct stat st;
  return PlatformUtilities::CFMToPosix(hfs, posix, sizeof posix) == 0 && stat(posix, &st) == 0;
}

void removeFile(const char* hfs) {
  char posix[1024] = {0};
  if (PlatformUtilities::CFMToPosix(hfs, posix, sizeof posix) == 0) unlink(posix);
}

// The names of the project's items in walk order, and of the sources of
// every composition's layers ("Comp:source,source").
std::string projectItems() {
  AEGP_SuiteHandler* s = plugin->getSuiteHandler();
  AEGP_ProjectH project = nullptr;
  s->ProjSuite5()->AEGP_GetProjectByIndex(0, &project);
  std::string items, layers;
  AEGP_ItemH cur = nullptr;
  for (;;) {
    AEGP_ItemH next = nullptr;
    if (s->ItemSuite7()->AEGP_GetNextItem(project, cur, &next) || !next) break;
    cur = next;
    char name[256] = {0};
    A_long type = 0, flags = 0;
    s->ItemSuite7()->AEGP_GetItemName(cur, name, sizeof name);
    s->ItemSuite7()->AEGP_GetItemType(cur, &type);
    s->ItemSuite7()->AEGP_GetItemFlags(cur, &flags);
    items += std::string(items.empty() ? "" : ",") + name + ((flags & 0x2) ? "(proxy)" : "");
    AEGP_CompH comp = nullptr;
    if (type != AEGP_ItemType_COMP || s->CompSuite9()->AEGP_GetCompFromItem(cur, &comp)) continue;
    A_long count = 0;
    s->LayerSuite10()->AEGP_GetCompNumLayers(comp, &count);
    layers += std::string(layers.empty() ? "" : ";") + name + ":";
    for (A_long i = 0; i < count; ++i) {
      AEGP_LayerH layer = nullptr;
      AEGP_ItemH source = nullptr;
      char sourceName[256] = {0};
      A_long layerFlags = 0;
      A_Time offset = {0, 1};
      s->LayerSuite10()->AEGP_GetCompLayerByIndex(comp, i, &layer);
      s->LayerSuite10()->AEGP_GetLayerSourceItem(layer, &source);
      s->LayerSuite10()->AEGP_GetLayerFlags(layer, &layerFlags);
      s->LayerSuite10()->AEGP_GetLayerOffset(layer, &offset);
      if (source) s->ItemSuite7()->AEGP_GetItemName(source, sourceName, sizeof sourceName);
      A_long effects = 0;
      s->EffectSuite2()->AEGP_GetLayerNumEffects(layer, &effects);
      layers += std::string(i ? "," : "") + sourceName + "/" + std::to_string(layerFlags) + "/" + t(offset) + "/" +
                std::to_string(effects);
    }
  }
  return items + "|" + layers;
}

// The post-render actions of every render item, through a render job.
void runPostRenderActions() {
  Report r;
  Vexo_RTFMJob job;
  r.add("setup", job.getAEGPHelper()->setup(false));
  removeFile(job.getAEGPHelper()->getBackupProjectPath());
  r.add("before", projectItems());
  for (int i = 0; i < job.getAEGPHelper()->getNumRQItems(); ++i) job.invokePostRenderActions(i);
  r.add("after", projectItems());
  // The project changed: the temporary copy was written again.
  r.add("copyWritten", fileExists(job.getAEGPHelper()->getBackupProjectPath()) ? 1 : 0);
  r.writeNumbered(gOut, "post");
}

// The save-project event writes the temporary copy again and releases its
// waiter.
void saveProjectCopy() {
  Report r;
  Vexo_RTFMJob job;
  r.add("setup", job.getAEGPHelper()->setup(false));
  removeFile(job.getAEGPHelper()->getBackupProjectPath());
  r.add("copyBefore", fileExists(job.getAEGPHelper()->getBackupProjectPath()) ? 1 : 0);
  Vexo_CondVar cond;
  Vexo_RTFMSaveProjectEvent event(&job, &cond);
  r.add("result", event.processEvent());
  r.add("released", cond.isSignalled() ? 1 : 0);
  r.add("copyAfter", fileExists(job.getAEGPHelper()->getBackupProjectPath()) ? 1 : 0);
  r.writeNumbered(gOut, "save");
}

std::string renderStates() {
  AEGP_SuiteHandler* s = plugin->getSuiteHandler();
  A_long n = 0;
  s->RQItemSuite3()->AEGP_GetNumRQItems(&n);
  std::string states;
  for (A_long i = 0; i < n; ++i) {
    AEGP_RQItemRefH rq = nullptr;
    A_long state = 0;
    s->RQItemSuite3()->AEGP_GetRQItemByIndex(i, &rq);
    s->RQItemSuite3()->AEGP_GetRenderState(rq, &state);
    states += (i ? "," : "") + std::to_string(state);
  }
  return states;
}

// A Fast Render job that hands the queue to the host: the states go into
// the user's project, which is reloaded, and the host renders the queue.
void renderInForeground() {
  Report r;
  auto* job = new Vexo_RTFMJob();
  r.add("process", job->process());
  r.add("statesBefore", renderStates());
  Vexo_RTFMRenderForegroundEvent event(job, 0);
  r.add("result", event.processEvent());
  r.add("statesAfter", renderStates());
  r.add("cleanup", job->cleanup());
  delete job;
  r.writeNumbered(gOut, "foreground");
}

A_Err commandHook(AEGP_GlobalRefcon, AEGP_CommandRefcon, AEGP_Command command, AEGP_HookPriority priority,
                  A_Boolean carriedOut, A_Boolean* handled) {
  if (!plugin) return A_Err_NONE;
  // The note of the host's project, decided as the plug-in's foreground
  // decides it: the host's opens and saves, and a look at every command.
  if (priority == AEGP_HP_AfterHost) {
    Vexo_ProjectNote::commandDone(command, carriedOut != 0);
    return A_Err_NONE;
  }
  Vexo_ProjectNote::look();
  Vexo_ProjectNote::commandComing(command);
  auto it = gCommands.find(command);
  if (it == gCommands.end()) return A_Err_NONE;
  if (it->second == "Run Render Support") runRenderSupport();
  if (it->second == "Commit Layers") commitLayers();
  if (it->second == "Restore Layers") restoreLayers();
  if (it->second == "Remove RQ Item 0") removeFirstItem();
  if (it->second == "Replace Placeholder") replacePlaceholder();
  if (it->second == "Run Output Operations") outputOperations();
  if (it->second == "Run Post Render Actions") runPostRenderActions();
  if (it->second == "Save Project Copy") saveProjectCopy();
  if (it->second == "Render In Foreground") renderInForeground();
  *handled = 1;
  return A_Err_NONE;
}

A_Err deathHook(AEGP_GlobalRefcon, AEGP_DeathRefcon) {
  gCommit.reset();
  TarkuProjectSettings::setHost(nullptr);
  delete plugin;
  plugin = nullptr;
  cleanupVexoLogging();
  return A_Err_NONE;
}

void applySettings(const char* list) {
  std::string all = list ? list : "";
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find(';', pos);
    if (end == std::string::npos) end = all.size();
    std::string entry = all.substr(pos, end - pos);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) plugin->setConfigValue(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str());
    pos = end + 1;
  }
}

}  // namespace

extern "C" AMBREL_PLUGIN_EXPORT A_Err GPMain_Vexo(struct SPBasicSuite* basic, A_long, A_long, const A_char* filePath,
                                                  const A_char*, AEGP_PluginID id, AEGP_GlobalRefcon*) {
  if (plugin || !testplugin::openOutput("RTFM_OUT", &gOut)) return A_Err_GENERIC;

  plugin = new VexoPlugin(filePath, id, basic, true);
  plugin->initializePlugin(0);
  applySettings(getenv("RTFM_SETTINGS"));
  if (getenv("RTFM_TICK")) Vexo_RTFMAEGPHelper::setCheckboxDialog(tickedDialog);

  AEGP_SuiteHandler* suites = plugin->getSuiteHandler();
  A_Err err = testplugin::addCompositionMenuItems(
      suites,
      {"Run Render Support", "Commit Layers", "Restore Layers", "Remove RQ Item 0", "Run Output Operations",
       "Replace Placeholder", "Run Post Render Actions", "Save Project Copy", "Render In Foreground"},
      &gCommands);
  if (!err) err = testplugin::registerCommandAndDeathHooks(suites, id, commandHook, deathHook);
  if (!err)
    err = suites->RegisterSuite4()->AEGP_RegisterCommandHook(id, AEGP_HP_AfterHost, AEGP_Command_ALL, commandHook,
                                                             nullptr);
  return err;
}
