// A plug-in for comphost that keeps frame 12 of the active composition as a
// cached preview frame file, the way a speculative preview does, and loads
// it back. It builds the plug-in singleton as the real plug-in does and
// adds two Composition-menu items:
//   "Store Frame File"  renders the frame and stores it in $FRAMEFILE_OUT
//   "Load Frame File"   checks the stored file against the open project
//                       and reloads its pixels
//   "Find EPS Footage"  whether the project refers to EPS or Illustrator
//                       footage
//   "Back Up Project"   the preview's project copy: where it went, whether
//                       it is a regular file with the project's bytes, its
//                       mode and its folder's, and whether it is still
//                       there once the helper is gone
// Each choice writes $FRAMEFILE_OUT/report-<n>.txt, one "key=value" a line.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "HeldFolderPath.h"
#include "AEGP_SuiteHandler.h"
#include "HostApi.h"
#include "PlatformUtilities.h"
#include "TarkuPreviewFrameDiskRepresentation.h"
#include "VexoPlugin.h"
#include "Vexo_Logging.h"
#include "Vexo_PreviewAEGPHelper.h"

namespace {

// The frame number is passed to the renderer and to the header, and it is spelled out again by
// hand in framePath(), so the two must change together. It must also lie inside the composition;
// the host test's has 40 frames.
const A_long kFrame = 12;
// The command ids are filled in by the entry point before commandHook is registered, and the hook
// tells the menu items apart by them.
AEGP_Command gStore = 0;
AEGP_Command gLoad = 0;
AEGP_Command gEps = 0;
AEGP_Command gBackUp = 0;
int gRuns = 0;
std::string gOut;

std::string framePath() { return gOut + "/00000012.raw"; }

// FNV-1a over the visible bytes of each row, leaving out the padding up to rowBytes. The same
// picture therefore hashes alike at any row width: 48 pixels of 4 bytes count as 192 bytes a row,
// however far apart the rows lie.
uint32_t fnv(const char* data, A_long width, A_long height, A_u_long rowBytes, int bytesPerPixel) {
  uint32_t h = 2166136261u;
  for (A_long y = 0; y < height; ++y)
    for (A_long x = 0; x < width * bytesPerPixel; ++x)
      h = (h ^ static_cast<unsigned char>(data[size_t(y) * rowBytes + size_t(x)])) * 16777619u;
  return h;
}

// Takes a[0] as the lowest byte, so F4 01 00 00 gives 500. The host test compares these numbers to
// see that a later stamp is larger.
uint32_t stampValue(const AEGP_TimeStamp& t) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(t.a[i]);
  return v;
}

// The loop variable is unsigned because a negative char would index outside the digits; 0xF4
// becomes "f4".
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A file that cannot be opened reads as empty text, just like an empty file; the "regular" and
// "exists" report lines tell whether there was one.
std::string readFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "";
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

// The counter goes up before it is used, so the first menu choice writes report-1.txt and the
// tests can match reports to script steps by number.
void writeReport(const std::string& text) {
  if (FILE* f = fopen((gOut + "/report-" + std::to_string(++gRuns) + ".txt").c_str(), "w")) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
}

// "eps" stays 0 when a helper call fails before setting it, so it only means something beside
// rc=0.
void findEps() {
  PreviewAEGPHelper helper;
  bool found = false;
  int rc = helper.validateProject();
  if (rc == 0) rc = helper.doesProjectContainEPSFiles(&found);
  writeReport("rc=" + std::to_string(rc) + "\neps=" + std::to_string(found ? 1 : 0) + "\n");
}

// lstat does not follow links, so a link to a regular file counts as not regular.
bool isRegular(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void backUp() {
  std::ostringstream r;
  std::string copy;
  // $FRAMEFILE_BROKEN_TMPDIR stands in for $TMPDIR while the helper lives:
  // a folder where no private temporary folder can be had (the host itself
  // needs one to start).
  const char* broken = getenv("FRAMEFILE_BROKEN_TMPDIR");
  // Copied into a string because the pointer getenv returns may not survive the setenv below.
  const std::string saved = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  if (broken && *broken) setenv("TMPDIR", broken, 1);
  {
    // The enclosing block ends the helper's life before "afterwards" is worked out, so that line
    // shows what is left once its destructor has run. TMPDIR is put back only after that as well.
    PreviewAEGPHelper helper;
    int rc = helper.validateProject();
    if (rc == 0) rc = helper.backupProject();
    char posix[1024] = {0}, project[1024] = {0};
    PlatformUtilities::CFMToPosix(helper.getBackupProjectPath(), posix, sizeof posix);
    PlatformUtilities::CFMToPosix(helper.getProjectPath(), project, sizeof project);
    copy = testplugin::pathBesideHeldFolder(posix);
    struct stat file, folder;
    const std::string parent = copy.substr(0, copy.rfind('/'));
    char modes[32] = "";
    // The mask drops the file type bits, so an owner-only file in an owner-only folder prints "600
    // 700". An empty copy path leaves the text empty.
    if (!copy.empty() && lstat(copy.c_str(), &file) == 0 && lstat(parent.c_str(), &folder) == 0)
      snprintf(modes, sizeof modes, "%o %o", unsigned(file.st_mode & 0777), unsigned(folder.st_mode & 0777));
    // "same" compares with the project file on disk, so a copy holding unsaved changes gives 0;
    // "project" then still shows from the first four bytes that it is a project file.
    r << "rc=" << rc << "\n"
      << "copy=" << copy << "\n"
      << "regular=" << (isRegular(copy) ? 1 : 0) << "\n"
      << "same=" << (!copy.empty() && readFile(copy) == readFile(project) ? 1 : 0) << "\n"
      << "project=" << (readFile(copy).compare(0, 4, "RIFX") == 0 ? 1 : 0) << "\n"
      << "modes=" << modes << "\n";
  }
  if (broken && *broken) setenv("TMPDIR", saved.c_str(), 1);
  struct stat st;
  r << "afterwards=" << (!copy.empty() && lstat(copy.c_str(), &st) == 0 ? 1 : 0) << "\n";
  writeReport(r.str());
}

// Store and load share the whole path up to the file call: both render the frame and set up the
// same expected header. A failing step skips the later ones, and the report then ends at its
// "render" line.
void run(bool store) {
  std::ostringstream r;
  AEGP_SuiteHandler& s = *plugin->getSuiteHandler();
  PreviewAEGPHelper helper;
  int rc = helper.validateProject();
  if (rc == 0) rc = helper.assignActiveItem();
  if (rc == 0) rc = helper.assignActiveComp();
  // Taken before the render, as this stamp goes into the header: a change made later is then newer
  // than the stored frame.
  AEGP_TimeStamp now = {};
  s.RenderSuite2()->AEGP_GetCurrentTimestamp(&now);
  r << "helper=" << rc << "\n"
    << "stamp=" << stampValue(now) << "\n"
    << "date=" << helper.getProjectModificationDate() << "\n";

  AEGP_RenderOptionsH options = nullptr;
  AEGP_FrameReceiptH receipt = nullptr;
  AEGP_WorldH world = nullptr;
  A_long type = 0, width = 0, height = 0;
  A_u_long rowBytes = 0;
  void* pixels = nullptr;
  A_Time step = {0, 1};
  // The first nonzero code stops the chain and is what "render" reports. The handles start as null
  // so that the cleanup below can tell which were obtained.
  if (rc == 0) rc = helper.getPopulatedRenderOptions(kFrame, &options);
  if (rc == 0) rc = s.RenderOptionsSuite1()->AEGP_GetTimeStep(options, &step);
  if (rc == 0) rc = s.RenderSuite2()->AEGP_RenderAndCheckoutFrame(options, nullptr, nullptr, &receipt);
  if (rc == 0) rc = s.RenderSuite2()->AEGP_GetReceiptWorld(receipt, &world);
  if (rc == 0) rc = s.WorldSuite2()->AEGP_GetType(world, &type);
  if (rc == 0) rc = s.WorldSuite2()->AEGP_GetSize(world, &width, &height);
  if (rc == 0) rc = s.WorldSuite2()->AEGP_GetRowBytes(world, &rowBytes);
  if (rc == 0) rc = s.WorldSuite2()->AEGP_GetBaseAddr8(world, &pixels);
  r << "render=" << rc << "\n";
  if (rc == 0) {
    // Four bytes a pixel, matching the 8-bit base address fetched above. The hash is of the frame
    // as it renders now, which a test can hold against "loaded" from another run.
    const uint32_t rendered = fnv(static_cast<const char*>(pixels), width, height, rowBytes, 4);
    r << "rendered=" << rendered << "\n";
    // These are the values a store writes and a load checks the file against.
    TarkuPreviewFrameDiskRepresentation file(framePath().c_str());
    file.updateHeader(helper.getActiveItem(), &now, helper.getProjectModificationDate(), &helper.getDownsampleFactor(),
                      type, width, height, kFrame, &step, int32_t(rowBytes));
    if (store) {
      r << "result=" << file.storeFrameToDisk(pixels, long(rowBytes) * height) << "\n";
    } else {
      // Reloaded into rows 16 bytes wider than the file's.
      const long dest = long(rowBytes) + 16;
      std::vector<char> buffer(size_t(dest * height));
      // The last argument turns on the stamp check, so a frame whose composition has changed is
      // refused.
      r << "result=" << file.loadFrameFromDisk(buffer.data(), dest, long(buffer.size()), true) << "\n";
      r << "loaded=" << fnv(buffer.data(), width, height, A_u_long(dest), 4) << "\n";
    }
    // Asked after the load, because a refused file is deleted.
    r << "exists=" << (access(framePath().c_str(), F_OK) == 0 ? 1 : 0) << "\n";
    const std::string bytes = readFile(framePath());
    // Bytes 12 to 23 of the header follow three 4-byte numbers and hold the 4 stamp bytes and the
    // 8 date bytes. A file too short for them gives an empty value.
    r << "stampAndDate=" << (bytes.size() >= 24 ? hex(bytes.substr(12, 12)) : "") << "\n";
    // Builds the same 12 bytes from the current values: the stamp in the host's own byte order,
    // then the date with its highest byte first, so 0xAABBCCDD1234 becomes 0000aabbccdd1234. Equal
    // lines mean that the file carries the current stamp and date.
    std::string expected(reinterpret_cast<const char*>(now.a), 4);
    for (int i = 7; i >= 0; --i) expected += char((helper.getProjectModificationDate() >> (8 * i)) & 0xff);
    r << "current=" << hex(expected) << "\n";
  }
  // Reached on failure too. The receipt goes back only now because the pixels used above belong to
  // its frame.
  if (receipt) s.RenderSuite2()->AEGP_CheckinFrame(receipt);
  if (options) s.RenderOptionsSuite1()->AEGP_Dispose(options);

  writeReport(r.str());
}

A_Err commandHook(AEGP_GlobalRefcon, AEGP_CommandRefcon, AEGP_Command command, AEGP_HookPriority, A_Boolean,
                  A_Boolean* handled) {
  // The hook is registered for all commands, so other ids must pass through with *handled
  // untouched. The null test covers calls after deathHook.
  if (!plugin || (command != gStore && command != gLoad && command != gEps && command != gBackUp)) return A_Err_NONE;
  if (command == gEps)
    findEps();
  else if (command == gBackUp)
    backUp();
  else
    run(command == gStore);
  *handled = 1;
  // Failures inside a menu choice show only in its report, not to the host.
  return A_Err_NONE;
}

// The plug-in object goes before the logging is shut down, so its destructor still runs with the
// log open.
A_Err deathHook(AEGP_GlobalRefcon, AEGP_DeathRefcon) {
  delete plugin;
  plugin = nullptr;
  cleanupVexoLogging();
  return A_Err_NONE;
}

}  // namespace

extern "C" AMBREL_PLUGIN_EXPORT A_Err GPMain_Vexo(struct SPBasicSuite* basic, A_long, A_long, const A_char* filePath,
                                                  const A_char*, AEGP_PluginID id, AEGP_GlobalRefcon*) {
  const char* out = getenv("FRAMEFILE_OUT");
  // Refuses to start without an output folder, or a second time while the singleton exists, before
  // any state is changed.
  if (!out || plugin) return A_Err_GENERIC;
  gOut = out;
  setLoggingEnabled(true);
  setDevLoggingEnabled(true);
  // Logging starts before the singleton is built, so its constructor can already write to the log.
  initializeVexoLogging((gOut + "/plugin.log").c_str());
  plugin = new VexoPlugin(filePath, id, basic, true);

  AEGP_SuiteHandler* suites = plugin->getSuiteHandler();
  A_Err err = A_Err_NONE;
  // The loop variable points at the global itself, so the new id lands there and the address picks
  // the menu name. Once err is set, the remaining calls are skipped.
  for (AEGP_Command* command : {&gStore, &gLoad, &gEps, &gBackUp}) {
    const char* name = command == &gStore  ? "Store Frame File"
                       : command == &gLoad ? "Load Frame File"
                       : command == &gEps  ? "Find EPS Footage"
                                           : "Back Up Project";
    if (!err) err = suites->CommandSuite1()->AEGP_GetUniqueCommand(command);
    if (!err) err = suites->CommandSuite1()->AEGP_InsertMenuCommand(*command, name, AEGP_Menu_COMPOSITION,
                                                                    AEGP_MENU_INSERT_AT_BOTTOM);
    if (!err) err = suites->CommandSuite1()->AEGP_EnableCommand(*command);
  }
  if (!err)
    err = suites->RegisterSuite4()->AEGP_RegisterCommandHook(id, AEGP_HP_BeforeHost, AEGP_Command_ALL, commandHook,
                                                             nullptr);
  if (!err) err = suites->RegisterSuite4()->AEGP_RegisterDeathHook(id, deathHook, nullptr);
  return err;
}
