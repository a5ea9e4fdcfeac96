/*
 * Keeps the render-queue records of a project file and turns them, together with values the caller
 * supplies, into key and text pairs for display. parse has to run first: it drops the previous
 * results and opens the file, and the section-walk callbacks then copy the render-item records and
 * each item's output-module records. The two const getters work from those copies alone and refuse
 * an item whose module records never arrived. The tables and helpers at the top map stored codes
 * to words.
 */
#include "TarkuRIFXRenderDumper.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "Vexo_Logging.h"

using namespace TarkuRIFXRecord;

namespace {

// The text of code in a table of texts starting at code 0; fallback otherwise.
template <size_t N>
std::string textOf(long code, const char* const (&texts)[N], const char* fallback) {
  // A null entry counts as an unknown code: with tReadOnlyOrCurrent, code 1 gives the fallback
  // just as code 3 does. Where long has 32 bits a large u32 arrives negative, which the first test
  // catches.
  if (code >= 0 && size_t(code) < N && texts[code]) return texts[code];
  return fallback;
}

// In this and the following tables the position is the stored code, so entries must not be
// reordered or dropped; a code without a text needs a nullptr to hold its place.
const char* const tQuality[] = {"Wireframe", "Draft", "Best"};
const char* const tProxyUse[] = {"Use No Proxies", "Use All Proxies", "Current Settings", "Use Comp Proxies Only"};
const char* const tEffects[] = {"All Off", "All On", "Current Settings"};
const char* const tReadOnlyOrCurrent[] = {"Read Only", nullptr, "Current Settings"};
const char* const tLayerSwitch[] = {"Off For All Layers", "On For Checked Layers", "Current Settings"};
const char* const tFieldRender[] = {"Off", "Upper Field First", "Lower Field First"};
const char* const tPulldown[] = {"Off",   "WSSWW", "SSWWW", "SWWWS", "WWWSS", "WWSSW",
                                 "WWWSW", "WWSWW", "WSWWW", "SWWWW", "WWWWS"};
const char* const tAllOffOrCurrent[] = {"All Off", nullptr, "Current Settings"};
const char* const tTimeSpan[] = {"Comp Length", "Work Area", "Custom"};
const char* const tChannels[] = {"RGB", "RGB + Alpha", "Alpha"};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // The measuring call consumes the va_list it is given, so it gets a copy and args stays unread
  // for the call that writes.
  va_list copy;
  va_copy(copy, args);
  const int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string s;
  // n leaves out the terminating NUL: for "640 x 480" it is 9, the buffer grows to 10 for the
  // write and is then cut back to 9. A formatting error (negative n) yields an empty string.
  if (n > 0) {
    s.resize(size_t(n) + 1);
    vsnprintf(&s[0], s.size(), fmt, args);
    s.resize(size_t(n));
  }
  va_end(args);
  return s;
}

std::string resolutionText(int16_t x, int16_t y) {
  // Two zero factors also read as full resolution, in line with getDisplayRecords, which leaves a
  // dimension with factor 0 unscaled. Unequal pairs such as 2 and 1 end up as "Custom".
  if ((x == 1 && y == 1) || (x == 0 && y == 0)) return "Full";
  if (x == 2 && y == 2) return "Half";
  if (x == 3 && y == 3) return "Third";
  if (x == 4 && y == 4) return "Quarter";
  return "Custom";
}

std::string colorDepthText(int32_t depth) {
  switch (depth) {
    case 0:
      return "8";
    case 1:
      return "16";
    case 2:
      return "32";
    case -1:
      return "Current Settings";
    default:
      return "NA";
  }
}

std::string embeddingText(int32_t embedding) {
  switch (embedding) {
    case -1:
    case 0:
      return "Off";
    case 1:
      return "Project Link";
    case 2:
      return "Project Link And Copy";
    default:
      return "ERROR";
  }
}

std::string postRenderActionText(long action) {
  switch (action) {
    case -1:
      return "None";
    case 0:
      return "Import";
    case 1:
      return "Import & Replace Usage";
    case 2:
      return "Set Proxy";
    default:
      return "NA";
  }
}

}  // namespace

TarkuRIFXRenderDumper::TarkuRIFXRenderDumper() = default;
TarkuRIFXRenderDumper::~TarkuRIFXRenderDumper() = default;

// The text goes in as an argument, not as the format, so a percent sign in it is logged as it
// stands.
void TarkuRIFXRenderDumper::output_data(std::string text) { vexo_log("%s", text.c_str()); }

void TarkuRIFXRenderDumper::parse(std::string path) {
  // The walk and m_moduleRecordSize must agree, because the getters later cut the stored bytes
  // into modules by that size. Both follow hostVersion (7 gives 652, 8 gives 708), so it must be
  // set before parse and not changed between these two calls.
  m_walk.begin(outputModuleSize(hostVersion));
  m_moduleRecordSize = outputModuleSize(hostVersion);
  m_itemRecords.clear();
  // With the count at 0 both getters refuse every index, so a file that fails to open cannot show
  // the items of an earlier parse.
  m_itemCount = 0;
  m_moduleRecords.clear();
  m_modulesRead.clear();
  vexo_log("Starting RIFX parse for RQItems on %s", path.c_str());
  try {
    RIFF::File file(path);
    find_data(&file);
    // complete() is also true when no render-queue section was met, so this reports only a section
    // that began and did not end properly.
    if (!m_walk.complete()) vexo_logError("The render-queue section of %s ends early.", path.c_str());
  } catch (const RIFF::Exception& e) {
    vexo_logError("Exception thrown during RIFX parsing.");
    vexo_logError("%s", e.Message.c_str());
  } catch (...) {
    // Takes whatever is not a RIFF::Exception, such as Abort or std::bad_alloc. Neither handler
    // clears the copies, so items whose modules were stored before the failure can still be
    // queried.
    vexo_logError("Exception thrown during RIFX parsing.");
  }
}

void TarkuRIFXRenderDumper::sectionItemCount(uint32_t count) {
  output_data(format("Num Render Queue Items: %ld", long(count)));
}

bool TarkuRIFXRenderDumper::itemRecords(uint8_t* records, uint32_t count) {
  // The getters run after the walk, so they need their own copy; three items take 3 x 514 = 1542
  // bytes.
  m_itemRecords.assign(records, records + size_t(count) * kRenderItemSize);
  m_itemCount = count;
  // Gives every item its slot now, because outputModuleRecords indexes both vectors by item
  // without a range check and so depends on this callback having come first.
  m_moduleRecords.assign(count, std::vector<uint8_t>());
  m_modulesRead.assign(count, false);
  return false;
}

void TarkuRIFXRenderDumper::outputModuleCount(uint32_t item, uint32_t count) {
  vexo_log("Number of Output Modules for RQItem[%ld]: %ld", long(item), long(count));
}

bool TarkuRIFXRenderDumper::outputModuleRecords(uint32_t item, uint8_t* records, uint32_t count,
                                                size_t recordSize) {
  vexo_log("Getting OMList information for RQItem[%ld]", long(item));
  m_moduleRecords[item].assign(records, records + size_t(count) * recordSize);
  // Kept as a flag because an empty record vector alone could not tell an item without output
  // modules from one whose records were never read.
  m_modulesRead[item] = true;
  return false;
}

bool TarkuRIFXRenderDumper::getOutputModulePaths(int index, std::vector<std::string>* out) const {
  // The order matters: a negative index is rejected before the cast to unsigned, and m_modulesRead
  // is indexed only once the index is known to be in range. On failure *out keeps its content.
  if (!out || index < 0 || uint32_t(index) >= m_itemCount || !m_modulesRead[size_t(index)]) return false;
  const std::vector<uint8_t>& modules = m_moduleRecords[size_t(index)];
  std::vector<std::string> paths;
  // Takes whole records only: 1304 bytes at 652 each give offsets 0 and 652, and the loop ends at
  // 1304.
  for (size_t at = 0; at + m_moduleRecordSize <= modules.size(); at += m_moduleRecordSize)
    paths.push_back(getText(modules.data() + at, kOMPath, kOMPathSize));
  *out = std::move(paths);
  return true;
}

bool TarkuRIFXRenderDumper::getDisplayRecords(int index, long width, long height,
                                              const std::vector<std::string>& outputPaths,
                                              const std::vector<TarkuRIFXSoundFormat>& soundFormats,
                                              const std::vector<long>& postRenderActions,
                                              TarkuRIFXDisplayItem* out) const {
  if (!out) return false;
  if (index < 0 || uint32_t(index) >= m_itemCount || !m_modulesRead[size_t(index)]) {
    vexo_logError("Render item %d was not read from the project; no display records.", index);
    return false;
  }
  const std::vector<uint8_t>& modules = m_moduleRecords[size_t(index)];
  const size_t moduleCount = modules.size() / m_moduleRecordSize;
  // The module loop indexes all three vectors by j unchecked, so each needs an entry per stored
  // module, in the same order; surplus entries are ignored.
  if (outputPaths.size() < moduleCount || soundFormats.size() < moduleCount ||
      postRenderActions.size() < moduleCount) {
    vexo_logError("Render item %d has %zu output modules but the host described fewer; no display records.", index,
                  moduleCount);
    return false;
  }

  // Filled locally and moved to *out at the end, so a refused call leaves the caller's object
  // untouched.
  TarkuRIFXDisplayItem result;
  result.aepVersion = hostVersion;
  // In range because itemRecords sets the bytes and m_itemCount together; index 2 starts at byte
  // 1028.
  const uint8_t* r = m_itemRecords.data() + size_t(index) * kRenderItemSize;
  // The label doubles as the log format and must hold exactly one %s. Logging comes before the
  // move, which may leave value empty.
  auto add = [&result](const char* key, const char* label, std::string value) {
    vexo_log(label, value.c_str());
    result.settings.push_back(TarkuRIFXDisplayRecord{key, std::move(value)});
  };

  const int16_t xFactor = getI16(r, kResolutionX);
  const int16_t yFactor = getI16(r, kResolutionY);
  std::string size;
  if (xFactor == 1 && yFactor == 1) {
    size = format("%ld x %ld", width, height);
  } else {
    // A zero factor would divide by zero, so it keeps the full dimension. The division truncates:
    // 1920 x 1079 with factors 2 and 2 gives "1920 x 1079 (960 x 539)".
    const long scaledWidth = xFactor == 0 ? width : width / xFactor;
    const long scaledHeight = yFactor == 0 ? height : height / yFactor;
    size = format("%ld x %ld (%ld x %ld)", width, height, scaledWidth, scaledHeight);
  }

  add("Quality", "Quality: %s", textOf(getI16(r, kQuality), tQuality, "ERROR"));
  add("Resolution", "Resolution: %s", resolutionText(xFactor, yFactor));
  add("Size", "Size: %s", size);
  add("ProxyUse", "Proxy Use: %s", textOf(getU32(r, kProxyUse), tProxyUse, "ERROR"));
  add("Effects", "Effects: %s", textOf(getU32(r, kEffects), tEffects, "ERROR"));
  add("DiskCache", "Disk Cache: %s", textOf(getU32(r, kDiskCache), tReadOnlyOrCurrent, "ERROR"));
  add("ColorDepth", "Color Depth: %s", colorDepthText(getI32(r, kColorDepth)));
  add("FrameBlending", "Frame Blending: %s", textOf(getU32(r, kFrameBlending), tLayerSwitch, "ERROR"));
  add("FieldRender", "Field Render: %s", textOf(getU32(r, kFieldRender), tFieldRender, "ERROR"));
  add("Pulldown", "Pulldown: %s", textOf(getU32(r, kPulldown), tPulldown, "ERROR"));
  add("MotionBlur", "Motion Blur: %s", textOf(getU32(r, kMotionBlur), tLayerSwitch, "ERROR"));
  add("UseOpenGL", "Use OpenGL: %s", getU32(r, kUseOpenGL) == 1 ? "Yes" : "No");
  add("Solos", "Solos: %s", textOf(getU32(r, kSolos), tAllOffOrCurrent, "ERROR"));
  add("TimeSpan", "Time Span: %s", textOf(getU32(r, kTimeSpan), tTimeSpan, "ERROR"));
  // Any nonzero value counts as on here and for StorageOverflow, while UseOpenGL accepts only 1.
  add("SkipExistingFiles", "Skip Existing Files: %s", getU32(r, kSkipExisting) ? "On" : "Off");
  add("StorageOverflow", "Storage Overflow: %s", getU32(r, kStorageOverflow) ? "On" : "Off");
  add("GuideLayers", "Guide Layers: %s", textOf(getU32(r, kGuideLayers), tAllOffOrCurrent, "ERROR"));

  for (size_t j = 0; j < moduleCount; ++j) {
    const uint8_t* m = modules.data() + j * m_moduleRecordSize;
    const int om = int(j);
    std::vector<TarkuRIFXDisplayRecord> records;
    // These labels take the module number first and the text second, so each needs %d before %s.
    auto addOM = [&records, om](const char* key, const char* label, std::string value, bool logIt = true) {
      if (logIt) vexo_log(label, om, value.c_str());
      records.push_back(TarkuRIFXDisplayRecord{key, std::move(value)});
    };
    vexo_log("Output Module %d", om);
    vexo_log("===============");

    const std::string name = getText(m, kOMName, kOMNameSize);
    addOM("OutputModuleName", "OM[%d] Output Module: %s",
          getU32(m, kOMBasedOnTemplate) ? "Based on " + name : name);
    // The path shown is the caller's, not the one stored in the record, which getOutputModulePaths
    // returns.
    addOM("OutputToPath", "OM[%d] Output To: %s", outputPaths[j]);
    // Entries without a derived value are still added as "NA", so every module yields the same
    // keys in the same order.
    addOM("Format", "OM[%d] Format: %s", "NA");
    addOM("OutputInfo1", "OM[%d] Output Info: %s", "NA");
    // Recorded but not logged, since the line would repeat the one for OutputInfo1 word for word.
    addOM("OutputInfo2", "OM[%d] Output Info: %s", "NA", false);
    addOM("OutputInfo3", "OM[%d] Output Info: %s", "NA", false);
    addOM("Embedding", "OM[%d] Embedding: %s", embeddingText(getI32(m, kOMEmbedding)));
    std::string audio = "Off";
    if (getI16(m, kOMAudio) != 0) {
      const TarkuRIFXSoundFormat& sound = soundFormats[j];
      // A rate of 48000 with 2 bytes per sample and 2 channels gives "48.000 kHz / 16 bit /
      // Stereo".
      audio = format("%3.3lf kHz / %ld bit / %s", sound.sampleRate / 1000.0, sound.bytesPerSample * 8,
                     sound.numChannels == 1 ? "Mono" : "Stereo");
    }
    addOM("OutputAudio", "OM[%d] Output Audio: %s", audio);
    addOM("PostRenderAction", "OM[%d] Post Render ACtion: %s", postRenderActionText(postRenderActions[j]));
    addOM("Channels", "OM[%d] Channels: %s", textOf(getU32(m, kOMChannels), tChannels, "ERROR"));
    addOM("Depth", "OM[%d] Depth: %s", "NA");
    addOM("Color", "OM[%d] Color: %s", "NA");
    addOM("Stretch", "OM[%d] Stretch: %s", getI16(m, kOMStretch) != 0 ? "NA" : "-");
    std::string crop = "-";
    // The four edge values are shown only when the crop field is nonzero; otherwise the dash
    // stays, whatever they hold.
    if (getI16(m, kOMCrop) != 0)
      crop = format("T:%d, L:%d, B:%d, R:%d", getI16(m, kOMCropTop), getI16(m, kOMCropLeft),
                    getI16(m, kOMCropBottom), getI16(m, kOMCropRight));
    addOM("Crop", "OM[%d] Crop: %s", crop);
    addOM("FinalSize", "OM[%d] Final Size: %s", "NA");
    result.outputModules.push_back(std::move(records));
  }
  *out = std::move(result);
  return true;
}
