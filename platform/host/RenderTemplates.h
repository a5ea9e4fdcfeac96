// The output formats the host writes, and its render-settings templates,
// output-module templates and output-file-name presets. The templates live in
// the application preferences (the blob of the "AEGP Persistent Data Suite")
// in the binary layouts the plug-in parses:
//
//  "Render Settings Preference Section v5" / "Render Settings List":
//     126 header bytes, then one 450-byte record per template with the name
//     (NUL-terminated) at the record's start and the host's settings after
//     it; a zero byte where the next record would start ends the list.
//  "Output Module Preference Section v8" (v9 on release 8) /
//  "Output Module List v8" (v9):
//     per template: the marker (02 00 03, or 03 00 00 00 00 00 08 on
//     release 8), one byte 0x01, the name, NUL, 16 zero bytes. Names holding
//     "_HIDDEN" are skipped by the plug-in, so they come last and every
//     visible template keeps its position as its index.
//  "Output File Options Preference Section v8" (v9) / "Output File Options
//  ID # <index>": the template's format FourCC, then the host's settings.
//  "Output File Name Template Presets Section" / "000", "001", ...:
//     name, NUL, template text, NUL.
//  The default indexes: "Default RS Index", "Proxy Movie RS Index",
//  "Default OM Index", "Still Frame OM Index".
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "HostOptions.h"
#include "ProjectModel.h"

namespace comphost {

class Preferences;

// ---- Output formats -----------------------------------------------------------

struct OutputFormat {
  const char* fourcc;      // four characters
  const char* name;
  const char* extensions;  // comma-separated, default first
  bool movie;              // one movie file; else one file per frame
};

// Every format the host knows, in a fixed order.
const std::vector<OutputFormat>& outputFormats();
const OutputFormat* findOutputFormat(const std::string& fourcc);
// The text of the plug-in's two FourCC files for these formats.
std::string movieFourCCFileText();
std::string fourCCMappingsFileText();

// The plug-in's frame hand-over format (the output module it registers).
extern const char* const kHandOverFourCC;

// ---- Render settings ----------------------------------------------------------

// The settings of a render-queue item that its 514-byte record holds.
struct RenderSettings {
  A_long quality = 2;            // 0 wireframe, 1 draft, 2 best
  A_long resolutionX = 1;        // factors: 1 full, 2 half, ...
  A_long resolutionY = 1;
  A_long field = AEGP_FieldRender_OFF;
  A_long pulldown = AEGP_PulldownPhase_OFF;
  A_long effects = 2;            // 0 all off, 1 all on, 2 current settings
  A_long proxyUse = 2;           // 0 none, 1 all, 2 current settings, 3 comp proxies only
  A_long motionBlur = 2;         // 0 off, 1 on for checked layers, 2 current settings
  A_long frameBlending = 2;
  A_long skipExisting = 0;
  A_long useCustomRate = 0;
  uint32_t customRate = 0;       // 16.16; 0: the composition's rate
  A_long timeSpan = AEGP_TimeSpan_WORK_AREA;
  A_long storageOverflow = 0;
  A_long solos = 2;              // 0 all off, 2 current settings
  A_long diskCache = 2;          // 0 read only, 2 current settings
  A_long guideLayers = 0;        // 0 all off, 2 current settings
  A_long useOpenGL = 0;
  A_long colorDepth = -1;        // 0 = 8, 1 = 16, 2 = 32 bpc, -1 current settings

  // Into / out of a render-item record (the fields above only).
  void toRecord(uint8_t* record) const;
  void fromRecord(const uint8_t* record);
};

struct RenderSettingsTemplate {
  std::string name;
  RenderSettings settings;
};

// ---- Output modules -----------------------------------------------------------

struct OutputModuleTemplate {
  std::string name;
  std::string format = "PNGs";
  A_long channels = AEGP_OutputChannels_RGB;
  bool video = true;
  bool audio = false;
  SoundFormat sound;
  A_long postRenderAction = AEGP_PostRenderOptions_NONE;
  bool useStartNumber = false;
  uint32_t startNumber = 0;
};

struct OutputNamePreset {
  std::string name;
  std::string text;
};

struct TemplateSet {
  std::vector<RenderSettingsTemplate> renderSettings;
  std::vector<OutputModuleTemplate> outputModules;
  std::vector<OutputNamePreset> namePresets;
  A_long defaultRS = 0;
  A_long proxyMovieRS = 0;
  A_long defaultOM = 0;
  A_long stillFrameOM = 0;
};

// The host's own templates; "Multi-Machine Sequence" in the host's language.
TemplateSet defaultTemplates(Language language);
const char* multiMachineSequenceName(Language language);

// Preference sections and keys of a release.
struct TemplateKeys {
  std::string omSection, omList, fileOptionsSection;
  static const char* const kRSSection;
  static const char* const kRSList;
  static const char* const kPresetSection;
  static TemplateKeys forRelease(Release release);
};

// Checks a template set (names, formats, indexes); the message says what is wrong.
bool checkTemplates(const TemplateSet& set, std::string* error);
// Replaces the templates in the preferences (stale numbered keys go away).
// Hidden output-module templates are put last.
void writeTemplates(Preferences& prefs, Release release, const TemplateSet& set);
// Writes the host's default templates when the preferences have none.
// True when something was written.
bool installDefaultTemplates(Preferences& prefs, Release release, Language language);
// The templates as they stand in the preferences.
bool readTemplates(const Preferences& prefs, Release release, TemplateSet* set, std::string* error);

// The blob layouts, shared with the tests.
std::string encodeRSList(const std::vector<RenderSettingsTemplate>& list);
std::string encodeOMList(const std::vector<std::string>& names, bool release8);
std::string encodeOMOptions(const OutputModuleTemplate& t);
// The names as the plug-in reads them (hidden ones included, flagged).
std::vector<std::string> parseOMNames(const std::string& value, bool release8);
bool decodeRSList(const std::string& value, std::vector<RenderSettingsTemplate>* list);
bool decodeOMOptions(const std::string& value, OutputModuleTemplate* t);

// Puts an output-module template's settings into a module (its record,
// "Roou" and "Ropt"); the path stays.
void applyOutputModuleTemplate(const OutputModuleTemplate& t, OutputModule* module);
// The "Roou"/"Ropt" bodies of a format.
void setModuleFormat(OutputModule* module, const std::string& fourcc);

}  // namespace comphost
