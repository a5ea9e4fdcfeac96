// A plug-in for comphost that runs the project queries on the host's open
// project. It builds the plug-in singleton as the real plug-in does (the
// foreground role, or a background instance when QUERIES_BACKGROUND is
// set), loads the data files beside itself, and adds the Composition-menu
// item "Run Project Queries"; each choice of it writes what the queries
// answer to $QUERIES_OUT/report-<n>.txt, one "key=value" line each.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <sstream>
#include <string>

#include "AEGP_SuiteHandler.h"
#include "HostApi.h"
#include "PlatformUtilities.h"
#include "PluginReport.h"
#include "TarkuAEGPUtilities.h"
#include "TarkuProjectSettingsHostImpl.h"
#include "TightlyCoupledEffects.h"
#include "VexoPlugin.h"
#include "Vexo_Logging.h"

namespace {

// Stays 0 until GPMain_Vexo gets an id from the host; commandHook compares incoming commands with
// it.
AEGP_Command gRunCommand = 0;
// Filled by testplugin::openOutput before the plug-in is created; the numbered reports, the
// project copy and the placeholder file go below it.
std::string gOut;

std::string outPath(const std::string& name) { return gOut + "/" + name; }

using testplugin::Report;

// The separator goes in front of each element except the first, so {"Best", "Draft"} gives
// "Best|Draft" and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) out += (i ? "|" : "") + list[i];
  return out;
}

// Keeps the return code beside the frames, since the numbers mean little without it: code 0 with
// frames 50 and 74 reads "0:50,74".
std::string range(int rc, int first, int last) {
  return std::to_string(rc) + ":" + std::to_string(first) + "," + std::to_string(last);
}

// The video switches of the composition's layers, top first ("1" on).
std::string videoFlags(AEGP_CompH comp) {
  const AEGP_LayerSuite10* ls = plugin->getSuiteHandler()->LayerSuite10();
  A_long count = 0;
  std::string out;
  if (ls->AEGP_GetCompNumLayers(comp, &count) != A_Err_NONE) return "?";
  for (A_long i = 0; i < count; ++i) {
    AEGP_LayerH layer = nullptr;
    A_long flags = 0;
    // A failure at any layer drops the digits gathered so far, so a short string can't be mistaken
    // for a composition with fewer layers. Three layers with the middle one off read "101"; a
    // composition without layers gives an empty string.
    if (ls->AEGP_GetCompLayerByIndex(comp, i, &layer) != A_Err_NONE ||
        ls->AEGP_GetLayerFlags(layer, &flags) != A_Err_NONE)
      return "?";
    out += (flags & AEGP_LayerFlag_VIDEO_ACTIVE) ? "1" : "0";
  }
  return out;
}

// Queries that need no active composition come first, so a project without one still gets those
// lines and lacks just "selected", "tc" and "guide".
void projectQueries(Report& r) {
  char text[1024];
  // One expression can both fill and print the buffer: the outer + reads text after its left
  // operand, which contains the call, has been evaluated. The sizes passed here (48, 260, 33) stay
  // below the 1024 bytes of text.
  r.add("name", std::to_string(TarkuAEGPUtilities::getCurrentProjectName(text, 48)) + ":" + text);
  r.add("path", std::to_string(TarkuAEGPUtilities::getCurrentProjectPath(text, 260)) + ":" + text);
  r.add("saved", TarkuAEGPUtilities::hasProjectEverBeenSaved());
  r.add("data", TarkuAEGPUtilities::doesUnsavedProjectContainData());
  r.add("activeComp", std::to_string(TarkuAEGPUtilities::getActiveCompName(text, 33)) + ":" + text);
  int first = 0, last = 0;
  int rc = TarkuAEGPUtilities::getActiveCompStartAndEndFrame(&first, &last);
  r.add("work", range(rc, first, last));
  rc = TarkuAEGPUtilities::getActiveFullCompStartAndEndFrame(&first, &last);
  r.add("full", range(rc, first, last));
  r.add("startOffset", TarkuAEGPUtilities::getProjectStartFrameOffset());

  // The query hands over a raw pointer; the unique_ptr deletes the list on both ways out of this
  // function, the early return included.
  std::unique_ptr<TarkuCompSpecTriplets> triplets(TarkuAEGPUtilities::getProjectCompSpecTriplets());
  std::string comps;
  for (const TarkuCompSpecTriplet& t : *triplets) {
    // The second member is the item id that the ByID queries below take. Keys are built from the
    // name, so compositions that share a name share a key, and the ids in "comps" tell them apart.
    comps += t.first + "#" + std::to_string(t.second) + "#" + std::to_string(t.third) + ";";
    rc = TarkuAEGPUtilities::getCompStartAndEndFrameByID(t.second, &first, &last);
    r.add("workById." + t.first, range(rc, first, last));
    rc = TarkuAEGPUtilities::getFullCompStartAndEndFrameByID(t.second, &first, &last);
    r.add("fullById." + t.first, range(rc, first, last));
  }
  r.add("comps", comps);

  AEGP_ItemH item = nullptr;
  AEGP_CompH comp = nullptr;
  if (!TarkuAEGPUtilities::getActiveComp(&item, &comp)) return;
  std::unique_ptr<TarkuCompIdNames> selected(TarkuAEGPUtilities::getSelectedCompLayers(comp));
  std::string sel;
  for (const auto& s : *selected) sel += std::to_string(s.first) + "#" + s.second + ";";
  r.add("selected", sel);

  A_FpLong fps = 0;
  plugin->getSuiteHandler()->CompSuite9()->AEGP_GetCompFramerate(comp, &fps);
  std::vector<std::pair<int, int>> bounds;
  bool guide = false;
  // Passes the frame rate just read from the same composition. The bounds come back as pairs and
  // are written after the return code, for example "0:(0,10)(20,30)".
  rc = TightlyCoupledEffects::gatherTCBoundsFromComp(comp, &plugin->tightlyCoupledEffects(), &bounds, fps, &guide,
                                                     0.0, 0.0, -1.0);
  std::string b;
  for (const auto& p : bounds) b += "(" + std::to_string(p.first) + "," + std::to_string(p.second) + ")";
  r.add("tc", std::to_string(rc) + ":" + b);
  r.add("guide", guide ? 1 : 0);
}

// The position in the output module list doubles as the template index for the per-template
// queries, so the answers match the names just as long as the list keeps the order of those
// indexes.
void templateQueries(Report& r) {
  std::unique_ptr<std::vector<std::string>> om(TarkuAEGPUtilities::getOMTemplateList());
  std::unique_ptr<std::vector<std::string>> rs(TarkuAEGPUtilities::getRSTemplateList());
  r.add("om", joined(*om));
  r.add("rs", joined(*rs));
  r.add("omDefault", TarkuAEGPUtilities::getDefaultOMTemplateIndex());
  r.add("omStill", TarkuAEGPUtilities::getStillFrameOMTemplateIndex());
  r.add("rsDefault", TarkuAEGPUtilities::getDefaultRSTemplateIndex());
  r.add("rsProxy", TarkuAEGPUtilities::getProxyMovieRSTemplateIndex());
  for (size_t i = 0; i < om->size(); ++i) {
    // Declared and zeroed inside the loop, so a template for which nothing is written reports an
    // empty code, not the one of the template before it.
    char fourCC[8] = {0};
    TarkuAEGPUtilities::getFourCCCodeForOMTemplateIndex(static_cast<int>(i), fourCC, sizeof fourCC);
    r.add("fourcc." + (*om)[i], fourCC);
    r.add("sequence." + (*om)[i], TarkuAEGPUtilities::isOMTemplateSequenceOutput(static_cast<int>(i)) ? 1 : 0);
  }
  std::unique_ptr<std::vector<std::string>> presets(TarkuAEGPUtilities::getOutputNameTemplateStrings());
  r.add("presets", joined(*presets));
  // One module index serves all presets, so differences between the "expand." lines come from the
  // templates and not from the module.
  int defaultOM = TarkuAEGPUtilities::getDefaultOMTemplateIndex();
  for (const std::string& name : *presets) {
    char* templ = TarkuAEGPUtilities::getOutputNameTemplate(name);
    // A preset without a template still appears in "presets" but gets no "expand." line.
    if (!templ) continue;
    char out[1024];
    TarkuAEGPUtilities::convertOutputNameTemplateVarsToValues(templ, defaultOM, out, sizeof out);
    r.add("expand." + name, out);
    // The template is a C allocation owned by the caller, hence free and not delete; the continue
    // above skips it just for null.
    free(templ);
  }
}

// Has to run after the other two groups, because it saves, adds and removes a layer and repairs
// the project. A second choice of the menu item starts from the project as the first one left it.
void changingQueries(Report& r) {
  char posix[1024];
  snprintf(posix, sizeof posix, "%s", outPath("copy.aep").c_str());
  // Zeroed so that hfs is a terminated string even if the conversion writes nothing.
  char hfs[1024] = {0};
  PlatformUtilities::PosixToCFM(posix, hfs, sizeof hfs);
  r.add("saveCopy", TarkuAEGPUtilities::saveProjectToPath(hfs));
  char text[260];
  // Compared with the "path" line, this shows whether saving a copy moved the open project to the
  // new file.
  TarkuAEGPUtilities::getCurrentProjectPath(text, sizeof text);
  r.add("pathAfterCopy", text);

  AEGP_ItemH item = nullptr;
  AEGP_CompH comp = nullptr;
  if (!TarkuAEGPUtilities::getActiveComp(&item, &comp)) return;
  // The placeholder file the encoder instance imports.
  std::string placeholder = outPath("Ambrel_.amx");
  // Mode "w" creates the file or empties one left by an earlier run; no content is written to it.
  if (FILE* f = fopen(placeholder.c_str(), "w")) fclose(f);
  // First of three snapshots, taken before the add, after it and after the removal; together they
  // show which switches changed and whether they came back.
  r.add("videoBefore", videoFlags(comp));
  AEGP_ItemH footage = nullptr;
  A_Err err = AddConjoinLayer(placeholder.c_str(), &footage, comp, 10.0, 29.97, 0, 0, 0);
  r.add("conjoinAdd", err);
  r.add("videoConjoined", videoFlags(comp));
  std::string indexes;
  // Read between the add and the removal, so the report shows the indexes held while the layer is
  // in place.
  for (int32_t i : layerIndexes) indexes += std::to_string(i) + ";";
  r.add("layerIndexes", indexes);
  AEGP_LayerH top = nullptr;
  A_Time offset = {0, 1};
  if (plugin->getSuiteHandler()->LayerSuite10()->AEGP_GetCompLayerByIndex(comp, 0, &top) == A_Err_NONE &&
      plugin->getSuiteHandler()->LayerSuite10()->AEGP_GetLayerOffset(top, &offset) == A_Err_NONE)
    r.add("conjoinOffset", std::to_string(offset.value) + "/" + std::to_string(offset.scale));
  // Needs the footage handle that AddConjoinLayer handed back, and the same composition.
  r.add("conjoinRemove", RemoveConjoinLayer(footage, comp));
  r.add("videoAfter", videoFlags(comp));
  r.add("dataAfter", TarkuAEGPUtilities::doesUnsavedProjectContainData());
  r.add("repair", TarkuAEGPUtilities::repairProjectContents());
}

void runQueries() {
  Report r;
  r.add("foreground", plugin->isForeground() ? 1 : 0);
  r.add("release8", plugin->hasRelease8Capability() ? 1 : 0);
  projectQueries(r);
  templateQueries(r);
  changingQueries(r);
  r.writeNumbered(gOut, "report");
}

A_Err commandHook(AEGP_GlobalRefcon, AEGP_CommandRefcon, AEGP_Command command, AEGP_HookPriority, A_Boolean,
                  A_Boolean* handled) {
  // Other commands return with handled untouched. The null test covers the time after deathHook
  // has deleted the singleton.
  if (command != gRunCommand || !plugin) return A_Err_NONE;
  runQueries();
  *handled = 1;
  return A_Err_NONE;
}

A_Err deathHook(AEGP_GlobalRefcon, AEGP_DeathRefcon) {
  // The settings host is detached while the plug-in still exists, the pointer is cleared so that
  // commandHook sees it gone, and logging ends last so that it is still up during the destruction.
  TarkuProjectSettings::setHost(nullptr);
  delete plugin;
  plugin = nullptr;
  cleanupVexoLogging();
  return A_Err_NONE;
}

}  // namespace

extern "C" AMBREL_PLUGIN_EXPORT A_Err GPMain_Vexo(struct SPBasicSuite* basic, A_long, A_long, const A_char* filePath,
                                                  const A_char*, AEGP_PluginID id, AEGP_GlobalRefcon*) {
  // Refuses a second load before anything is created; because || stops early, openOutput is then
  // not called and gOut keeps its value.
  if (plugin || !testplugin::openOutput("QUERIES_OUT", &gOut)) return A_Err_GENERIC;

  // The mere presence of the variable decides: QUERIES_BACKGROUND=0 also gives a background
  // instance.
  plugin = new VexoPlugin(filePath, id, basic, getenv("QUERIES_BACKGROUND") == nullptr);
  // The loaders fill containers that live in the singleton, so they must follow its construction.
  TightlyCoupledEffects::initializeTightlyCoupledList(&plugin->tightlyCoupledEffects(), filePath);
  TarkuAEGPUtilities::initializeFourCCMovieList(&plugin->movieFileKinds(), filePath);
  TarkuAEGPUtilities::initializeFourCCFileExtensionMappings(&plugin->fileExtensionMap(), filePath);
  TarkuProjectSettingsHostImpl::install();

  AEGP_SuiteHandler* suites = plugin->getSuiteHandler();
  // The id comes first because inserting and enabling the item both use it. Each later step runs
  // only if the ones before succeeded, and the first error is returned.
  A_Err err = suites->CommandSuite1()->AEGP_GetUniqueCommand(&gRunCommand);
  if (!err)
    err = suites->CommandSuite1()->AEGP_InsertMenuCommand(gRunCommand, "Run Project Queries", AEGP_Menu_COMPOSITION,
                                                          AEGP_MENU_INSERT_AT_BOTTOM);
  if (!err) err = suites->CommandSuite1()->AEGP_EnableCommand(gRunCommand);
  if (!err) err = testplugin::registerCommandAndDeathHooks(suites, id, commandHook, deathHook);
  return err;
}
