// A plug-in for comphost that runs the speculative render host helper on the
// open project, built as the real plug-in builds its foreground singleton.
// Composition-menu items:
//   "SR Setup"        a new helper set up on the active composition, or on
//                     the composition with the id SR_COMP_ID when set
//   "SR Add Frames"   a render item for frames 0-4 of the helper's frame
//                     output, frames 0-4 recorded as valid, results up to date
//   "SR Check Frames" whether frames 0-4 changed since their stamps
//   "SR Proxy Off"    the composition's proxy turned off
//   "SR Drop"         the helper deleted (its frame data written to disk)
// Each choice writes $SR_OUT/<item>-<n>.txt, one "key=value" line each.
// SR_BROKEN_TMPDIR, when set, is $TMPDIR during "SR Setup" (a folder where
// no private temporary folder can be had).
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "HeldFolderPath.h"
#include "AEGP_SuiteHandler.h"
#include "HostApi.h"
#include "PlatformUtilities.h"
#include "PluginReport.h"
#include "TarkuProjectSettings.h"
#include "TarkuSpecRenderAEGPHelper.h"
#include "TarkuSpecRenderItem.h"
#include "TarkuSpecRenderPISSData.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "Vexo_Logging.h"

namespace {

std::string gOut;
std::map<AEGP_Command, std::string> gCommands;
std::unique_ptr<TarkuSpecRenderAEGPHelper> gHelper;

using testplugin::Report;

std::string posixOf(const std::string& hfs) {
  char out[1024] = {0};
  PlatformUtilities::CFMToPosix(hfs.c_str(), out, sizeof out);
  return out;
}

std::string stampText(const AEGP_TimeStamp& s) {
  char buf[32];
  const unsigned char* b = reinterpret_cast<const unsigned char*>(s.a);
  snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buf;
}

void setup() {
  Report r;
  gHelper.reset(new TarkuSpecRenderAEGPHelper(SPEC_RENDER));
  const char* id = getenv("SR_COMP_ID");
  // $SR_BROKEN_TMPDIR stands in for $TMPDIR during the set-up: a folder
  // where no private temporary folder can be had.
  const char* broken = getenv("SR_BROKEN_TMPDIR");
  const std::string saved = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  if (broken && *broken) setenv("TMPDIR", broken, 1);
  r.add("rc", id ? gHelper->setupForNewRenderRunUsingCompID(atoi(id)) : gHelper->setupForNewRenderRunUsingActive());
  if (broken && *broken) setenv("TMPDIR", saved.c_str(), 1);
  TarkuSpecRenderAEGPHelper& h = *gHelper;
  r.add("compName", h.compName);
  r.add("itemId", h.itemId);
  r.add("compFrameRate", h.compFrameRate);
  r.add("activeItem", h.activeItem);
  r.add("directOutput", h.directOutput);
  r.add("outputFolder", h.outputFolder);
  r.add("frameOutputPath", h.frameOutputPath);
  r.add("frameOutputPosix", posixOf(h.frameOutputPath));
  r.add("rsTemplate", h.rsTemplateIndex);
  r.add("omTemplate", h.omTemplateIndex);
  r.add("backup", testplugin::pathBesideHeldFolder(posixOf(h.backupProjectPath)));
  {
    const std::string backup = testplugin::pathBesideHeldFolder(posixOf(h.backupProjectPath));
    struct stat file, folder;
    char modes[32] = "";
    if (lstat(backup.c_str(), &file) == 0 && lstat(backup.substr(0, backup.rfind('/')).c_str(), &folder) == 0)
      snprintf(modes, sizeof modes, "%o %o", unsigned(file.st_mode & 0777), unsigned(folder.st_mode & 0777));
    r.add("backupModes", modes);
  }
  r.add("backupReused", h.backupReused);
  r.add("frames", h.pissData ? h.pissData->frames.size() : 0);
  r.add("stamp", stampText(h.projectTimeStamp));
  r.add("proxyFolder", h.settings ? h.settings->proxyOutputPath : std::string());
  // A stored output name as the settings window may leave it.
  if (const char* name = getenv("SR_OUTPUT_NAME"))
    if (h.settings) h.settings->renderOutputFilename = name;
  r.add("encodeRc", h.setupForNewEncodeRun());
  r.add("finalOutput", posixOf(h.finalOutputPath));
  r.add("encodeOmTemplate", h.omTemplateIndex);
  r.writeNumbered(gOut, "setup");
}

void addFrames() {
  Report r;
  TarkuSpecRenderAEGPHelper& h = *gHelper;
  std::string output = posixOf(h.frameOutputPath);
  VexoProtocolSpecRenderSetupDoneEvent done(0, 1, 0, h.backupProjectPath.c_str(), output.c_str(), 0, 1, 0, 4, 25.0,
                                            25.0, 1, 1, 0.0, 0, 0, 1, 20, 25, 0, 4096);
  h.constructRenderItem(&done);
  for (int f = 0; f <= 4; ++f) h.addValidFrameToPISS(f);
  h.swapStartEndFrameValues(0, 4, 0);
  h.setResultsUpToDateInPISS(true);
  r.add("upToDate", h.getResultsUpToDateInPISS());
  r.add("frames", h.pissData->frames.size());
  r.writeNumbered(gOut, "add");
}

void checkFrames() {
  Report r;
  TarkuSpecRenderAEGPHelper& h = *gHelper;
  std::string changed;
  for (int f = 0; f <= 4; ++f) {
    bool c = true;
    int rc = h.hasFrameChanged(f, &c, h.pissData->frames[f]);
    changed += rc ? "E" : (c ? "1" : "0");
  }
  r.add("changed", changed);
  r.writeNumbered(gOut, "check");
}

void proxyOff() {
  Report r;
  TarkuSpecRenderAEGPHelper& h = *gHelper;
  bool used = false;
  r.add("hasProxyRc", h.hasProxy(&used));
  r.add("used", used ? 1 : 0);
  bool off = false;
  r.add("rc", h.turnOffCurrentItemProxy(&off));
  r.add("turnedOff", off ? 1 : 0);
  bool same = true;
  for (const auto& e : h.pissData->frames) same = same && memcmp(e.second.a, h.projectTimeStamp.a, 4) == 0;
  r.add("framesRestamped", same ? 1 : 0);
  r.add("dataStampIsProject", memcmp(h.pissData->projectTimeStamp.a, h.projectTimeStamp.a, 4) == 0 ? 1 : 0);
  used = true;
  h.hasProxy(&used);
  r.add("usedAfter", used ? 1 : 0);
  r.writeNumbered(gOut, "proxy");
}

A_Err commandHook(AEGP_GlobalRefcon, AEGP_CommandRefcon, AEGP_Command command, AEGP_HookPriority, A_Boolean,
                  A_Boolean* handled) {
  auto it = gCommands.find(command);
  if (it == gCommands.end() || !plugin) return A_Err_NONE;
  if (it->second == "SR Setup") setup();
  if (gHelper) {
    if (it->second == "SR Add Frames") addFrames();
    if (it->second == "SR Check Frames") checkFrames();
    if (it->second == "SR Proxy Off") proxyOff();
    if (it->second == "SR Drop") gHelper.reset();
  }
  *handled = 1;
  return A_Err_NONE;
}

A_Err deathHook(AEGP_GlobalRefcon, AEGP_DeathRefcon) {
  gHelper.reset();
  TarkuProjectSettings::setHost(nullptr);
  delete plugin;
  plugin = nullptr;
  cleanupVexoLogging();
  return A_Err_NONE;
}

}  // namespace

extern "C" AMBREL_PLUGIN_EXPORT A_Err GPMain_Vexo(struct SPBasicSuite* basic, A_long, A_long, const A_char* filePath,
                                                  const A_char*, AEGP_PluginID id, AEGP_GlobalRefcon*) {
  if (plugin || !testplugin::openOutput("SR_OUT", &gOut)) return A_Err_GENERIC;

  plugin = new VexoPlugin(filePath, id, basic, true);
  plugin->initializePlugin(0);

  AEGP_SuiteHandler* suites = plugin->getSuiteHandler();
  A_Err err = testplugin::addCompositionMenuItems(
      suites, {"SR Setup", "SR Add Frames", "SR Check Frames", "SR Proxy Off", "SR Drop"}, &gCommands);
  if (!err) err = testplugin::registerCommandAndDeathHooks(suites, id, commandHook, deathHook);
  return err;
}
