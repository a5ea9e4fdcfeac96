/*
 * Turns sets of render-settings templates, output-module templates and file-name presets into
 * preference values and back, and copies a chosen output-module template into a render module.
 * Writing runs from a TemplateSet through the encode functions into numbered and named keys;
 * reading takes the same keys through the matching decoders, so each encoder and decoder pair
 * shares one byte layout and must change together. Positions tie the data together: an output
 * module's place in the name list is also the number in its options key and the value stored as a
 * default index. checkTemplates holds the limits these layouts rely on, and writeTemplates does
 * not call it, so a set from outside should pass it first.
 */
#include "RenderTemplates.h"

#include <stdio.h>
#include <string.h>

#include "AmbrelOutputOptions.h"
#include "Preferences.h"

namespace comphost {

namespace AO = AmbrelOutputOptions;

// ---- Output formats -------------------------------------------------------------

const char* const kHandOverFourCC = "AMB_";

// The list is a function-local static, built on the first call and unchanged afterwards, so
// pointers into it stay valid for the rest of the run. findOutputFormat relies on that.
const std::vector<OutputFormat>& outputFormats() {
  static const std::vector<OutputFormat> formats = {
      {"PNGs", "PNG Sequence", "png", false},
      {"TIFs", "TIFF Sequence", "tif,tiff", false},
      {"MOVm", "Movie", "mov", true},
      {"RAWs", "Raw Frame Sequence", "psd", false},
      {"AMB_", "Ambrel", "amb", false},
  };
  return formats;
}

// Compares the whole code with case: "PNGs" finds an entry, while "pngs" or "PNG" gives null. The
// caller does not own the result.
const OutputFormat* findOutputFormat(const std::string& fourcc) {
  for (const OutputFormat& f : outputFormats()) {
    if (fourcc == f.fourcc) return &f;
  }
  return nullptr;
}

// One code per line for the formats flagged as movies; with the present table the text is "MOVm"
// and a newline.
std::string movieFourCCFileText() {
  std::string text;
  for (const OutputFormat& f : outputFormats()) {
    if (f.movie) text += std::string(f.fourcc) + "\n";
  }
  return text;
}

// One line per format, movie or not, such as "TIFs=tif,tiff". The extension list goes in as it
// stands, so its order in the table is also the order in the file.
std::string fourCCMappingsFileText() {
  std::string text;
  for (const OutputFormat& f : outputFormats()) {
    text += std::string(f.fourcc) + "=" + f.extensions + "\n";
  }
  return text;
}

// ---- Render settings ------------------------------------------------------------

void RenderSettings::toRecord(uint8_t* r) const {
  // Quality and the two resolution factors take 16 bits in the record and the other fields 32, so
  // a factor above 16 bits would lose its upper part. Bytes of the record outside these fields
  // keep what they held.
  rec::putU16(r, rec::kQuality, uint16_t(quality));
  rec::putU16(r, rec::kResolutionX, uint16_t(resolutionX));
  rec::putU16(r, rec::kResolutionY, uint16_t(resolutionY));
  rec::putU32(r, rec::kField, uint32_t(field));
  rec::putU32(r, rec::kPulldown, uint32_t(pulldown));
  rec::putU32(r, rec::kEffects, uint32_t(effects));
  rec::putU32(r, rec::kProxyUse, uint32_t(proxyUse));
  rec::putU32(r, rec::kMotionBlur, uint32_t(motionBlur));
  rec::putU32(r, rec::kFrameBlending, uint32_t(frameBlending));
  rec::putU32(r, rec::kSkipExisting, uint32_t(skipExisting));
  rec::putU32(r, rec::kUseCustomRate, uint32_t(useCustomRate));
  rec::putU32(r, rec::kCustomRate, customRate);
  rec::putU32(r, rec::kTimeSpan, uint32_t(timeSpan));
  rec::putU32(r, rec::kStorageOverflow, uint32_t(storageOverflow));
  rec::putU32(r, rec::kSolos, uint32_t(solos));
  rec::putU32(r, rec::kDiskCache, uint32_t(diskCache));
  rec::putU32(r, rec::kGuideLayers, uint32_t(guideLayers));
  rec::putU32(r, rec::kUseOpenGL, uint32_t(useOpenGL));
  rec::putU32(r, rec::kColorDepth, uint32_t(colorDepth));
}

void RenderSettings::fromRecord(const uint8_t* r) {
  // The cast through int16_t restores the sign before widening: a stored 0xFFFF comes back as -1,
  // not 65535. The 32-bit fields get the same effect from A_long, which is how a colorDepth of -1
  // survives.
  quality = int16_t(rec::getU16(r, rec::kQuality));
  resolutionX = int16_t(rec::getU16(r, rec::kResolutionX));
  resolutionY = int16_t(rec::getU16(r, rec::kResolutionY));
  field = A_long(rec::getU32(r, rec::kField));
  pulldown = A_long(rec::getU32(r, rec::kPulldown));
  effects = A_long(rec::getU32(r, rec::kEffects));
  proxyUse = A_long(rec::getU32(r, rec::kProxyUse));
  motionBlur = A_long(rec::getU32(r, rec::kMotionBlur));
  frameBlending = A_long(rec::getU32(r, rec::kFrameBlending));
  skipExisting = A_long(rec::getU32(r, rec::kSkipExisting));
  useCustomRate = A_long(rec::getU32(r, rec::kUseCustomRate));
  customRate = rec::getU32(r, rec::kCustomRate);
  timeSpan = A_long(rec::getU32(r, rec::kTimeSpan));
  storageOverflow = A_long(rec::getU32(r, rec::kStorageOverflow));
  solos = A_long(rec::getU32(r, rec::kSolos));
  diskCache = A_long(rec::getU32(r, rec::kDiskCache));
  guideLayers = A_long(rec::getU32(r, rec::kGuideLayers));
  useOpenGL = A_long(rec::getU32(r, rec::kUseOpenGL));
  colorDepth = A_long(rec::getU32(r, rec::kColorDepth));
}

// ---- Defaults ---------------------------------------------------------------------

const char* multiMachineSequenceName(Language language) {
  // Accented and Japanese names are spelled as UTF-8 bytes, independent of the source file's
  // encoding. A hex escape swallows any hex digits that follow it, so a letter from a to f
  // straight after one needs a split literal.
  switch (language) {
    case Language::French:
      return "S\xC3\xA9quence machines multiples";
    case Language::German:
      return "Sequenz f\xC3\xBCr mehrere Rechner";
    case Language::Japanese:
      return "\xE3\x83\x9E\xE3\x83\xAB\xE3\x83\x81\xE3\x83\x9E\xE3\x82\xB7\xE3\x83\xB3"
             "\xE3\x82\xB7\xE3\x83\xBC\xE3\x82\xB1\xE3\x83\xB3\xE3\x82\xB9";
    case Language::Spanish:
      return "Secuencia de varios equipos";
    case Language::Italian:
      return "Sequenza in pi\xC3\xB9 sistemi";
    // English leaves the switch for the shared return below, which also serves a value that has no
    // case here.
    case Language::English:
      break;
  }
  return "Multi-Machine Sequence";
}

// Builds the set in memory without touching the preferences. Fields not assigned here keep the
// defaults of their structs, so a change to those defaults also changes these templates.
TemplateSet defaultTemplates(Language language) {
  TemplateSet set;
  RenderSettingsTemplate best{"Best Settings", {}};
  RenderSettingsTemplate current{"Current Settings", {}};
  current.settings.quality = 2;
  // Guide layers follow the current settings here, where the struct default of 0 turns them off in
  // the other three templates.
  current.settings.guideLayers = 2;
  RenderSettingsTemplate draft{"Draft Settings", {}};
  draft.settings.quality = 1;
  // A factor of 2 in both directions renders about a quarter of the pixels.
  draft.settings.resolutionX = draft.settings.resolutionY = 2;
  RenderSettingsTemplate multi{"Multi-Machine Settings", {}};
  multi.settings.skipExisting = 1;
  set.renderSettings = {best, current, draft, multi};
  // These two are positions in the list assigned just above: 0 is "Best Settings" and 2 is "Draft
  // Settings". Reordering that list means changing them too.
  set.defaultRS = 0;
  set.proxyMovieRS = 2;

  OutputModuleTemplate movie;
  movie.name = "Lossless";
  movie.format = "MOVm";
  OutputModuleTemplate png;
  png.name = "PNG Sequence";
  png.format = "PNGs";
  OutputModuleTemplate pngAlpha;
  pngAlpha.name = "PNG Sequence with Alpha";
  pngAlpha.format = "PNGs";
  pngAlpha.channels = AEGP_OutputChannels_RGBA;
  OutputModuleTemplate tiff;
  tiff.name = "TIFF Sequence";
  tiff.format = "TIFs";
  OutputModuleTemplate multiMachine;
  multiMachine.name = multiMachineSequenceName(language);
  multiMachine.format = "RAWs";
  multiMachine.channels = AEGP_OutputChannels_RGBA;
  OutputModuleTemplate audio;
  audio.name = "Movie with Audio";
  audio.format = "MOVm";
  audio.audio = true;
  OutputModuleTemplate hidden;
  // The "_HIDDEN" in the name is what marks the template as hidden; there is no separate flag. It
  // stands last in the list, so writeTemplates has nothing to move.
  hidden.name = "Preview Frames_HIDDEN";
  hidden.format = "RAWs";
  set.outputModules = {movie, png, pngAlpha, tiff, multiMachine, audio, hidden};
  // Positions again: 0 is the "Lossless" movie and 1 the plain "PNG Sequence", so a still frame is
  // not written as a movie by default.
  set.defaultOM = 0;
  set.stillFrameOM = 1;

  set.namePresets = {
      {"Comp Name", "[compName].[fileExtension]"},
      {"Project Name and Comp Name", "[projectName]_[compName].[fileExtension]"},
      {"Comp Name and Output Module", "[compName]_[outputModuleName].[fileExtension]"},
  };
  return set;
}

// ---- Keys ---------------------------------------------------------------------------

const char* const TemplateKeys::kRSSection = "Render Settings Preference Section v5";
const char* const TemplateKeys::kRSList = "Render Settings List";
const char* const TemplateKeys::kPresetSection = "Output File Name Template Presets Section";

// Just the output-module names depend on the release. The render-settings and preset sections are
// static constants, so both releases read and write the same ones within one Preferences object.
TemplateKeys TemplateKeys::forRelease(Release release) {
  TemplateKeys k;
  const char* v = release == Release::R8 ? "v9" : "v8";
  k.omSection = std::string("Output Module Preference Section ") + v;
  k.omList = std::string("Output Module List ") + v;
  k.fileOptionsSection = std::string("Output File Options Preference Section ") + v;
  return k;
}

// The number is not padded, unlike in presetKey: index 7 gives "... ID # 7".
static std::string optionsKey(size_t index) { return "Output File Options ID # " + std::to_string(index); }

// Pads to three digits: 7 gives "007" and 42 gives "042". An index of 1000 would come out with
// four, which is why presets stop at 999.
static std::string presetKey(size_t index) {
  std::string key = std::to_string(index);
  if (key.size() < 3) key.insert(0, 3 - key.size(), '0');
  return key;
}

// ---- Layouts ------------------------------------------------------------------------

namespace {

// The first record starts at byte 126, the second at 126 + 450 = 576. Within a record the name
// takes 64 bytes, its closing zero included, and the settings start right after.
constexpr size_t kRSHeaderSize = 126;
constexpr size_t kRSRecordSize = 450;
constexpr size_t kRSNameSize = 64;
constexpr size_t kOMTailSize = 16;
// Both markers are plain arrays without a closing zero, so sizeof gives their exact lengths, 3 and
// 7. Written as string literals they would gain a byte.
const char kMarker7[] = {2, 0, 3};
const char kMarker8[] = {3, 0, 0, 0, 0, 0, 8};

// Appends the highest byte first, whatever the machine's own order: 0x01020304 becomes 01 02 03
// 04.
void put32(std::string& s, uint32_t v) {
  s += char(v >> 24);
  s += char(v >> 16);
  s += char(v >> 8);
  s += char(v);
}
// Does no bounds check: the caller must know that at + 4 bytes lie within the string. Both
// decoders test the size before they come here.
uint32_t get32(const std::string& s, size_t at) {
  return rec::getU32(reinterpret_cast<const uint8_t*>(s.data()), at);
}

// The mark counts anywhere in the name, not just at its end, and with its exact case.
bool isHidden(const std::string& name) { return name.find("_HIDDEN") != std::string::npos; }

// The settings in an RS record after the name, in this order.
A_long* rsField(RenderSettings& s, size_t i) {
  // This order is the file layout, since the encoder and decoder both walk it by index. Inserting
  // or moving an entry would make stored lists read back into the wrong fields. customRate is
  // absent because it is unsigned and cannot be reached through an A_long pointer; both sides
  // handle it after the loop.
  A_long* fields[] = {&s.quality,      &s.resolutionX, &s.resolutionY,   &s.field,
                      &s.pulldown,     &s.effects,     &s.proxyUse,      &s.motionBlur,
                      &s.frameBlending, &s.skipExisting, &s.useCustomRate, &s.timeSpan,
                      &s.storageOverflow, &s.solos,     &s.diskCache,     &s.guideLayers,
                      &s.useOpenGL,    &s.colorDepth};
  // Null past the end is what stops the loops of the encoder and decoder, so neither needs to know
  // the count.
  return i < sizeof fields / sizeof fields[0] ? fields[i] : nullptr;
}

}  // namespace

// The result is the header, 450 bytes per template and one zero byte: four templates give 126 + 4
// * 450 + 1 = 1927 bytes.
std::string encodeRSList(const std::vector<RenderSettingsTemplate>& list) {
  std::string out(kRSHeaderSize, '\0');
  memcpy(&out[0], "comphost render settings", 24);
  for (const RenderSettingsTemplate& t : list) {
    std::string r(kRSRecordSize, '\0');
    // At most 63 bytes are copied into the zeroed record, so a zero always follows the name. A
    // longer name is cut silently here; checkTemplates refuses it beforehand.
    memcpy(&r[0], t.name.data(), std::min(t.name.size(), kRSNameSize - 1));
    std::string fields;
    // A copy, because rsField hands out writable pointers and the template is const.
    RenderSettings s = t.settings;
    for (size_t i = 0; rsField(s, i); ++i) put32(fields, uint32_t(*rsField(s, i)));
    put32(fields, s.customRate);
    // Overwrites exactly as many bytes as it inserts, which keeps the record at 450. The 18 table
    // fields and the custom rate take 19 * 4 = 76 bytes, from offset 64 up to 140; the rest stays
    // zero.
    r.replace(kRSNameSize, fields.size(), fields);
    out += r;
  }
  out += '\0';  // no further record
  return out;
}

// Takes whole records and ignores a cut-off one at the end. A value shorter than the header plus
// one record gives an empty list and still returns true.
bool decodeRSList(const std::string& value, std::vector<RenderSettingsTemplate>* list) {
  list->clear();
  for (size_t at = kRSHeaderSize; at + kRSRecordSize <= value.size(); at += kRSRecordSize) {
    // A record whose name is empty looks the same as the end of the list, so templates after it
    // would be lost.
    if (value[at] == '\0') break;
    RenderSettingsTemplate t;
    // The bounded length keeps the name within its 64 bytes even when no zero byte closes it.
    t.name = std::string(value.c_str() + at, strnlen(value.c_str() + at, kRSNameSize));
    size_t f = at + kRSNameSize;
    size_t i = 0;
    for (; rsField(t.settings, i); ++i, f += 4) *rsField(t.settings, i) = A_long(get32(value, f));
    // The loop has moved f past the 18 table fields, so it now points at the custom rate, 72 bytes
    // after the first setting.
    t.settings.customRate = get32(value, f);
    list->push_back(t);
  }
  return true;
}

// Entries have no length field; the reader finds them by their marker and closing zero. On release
// 7, "PNG Sequence" takes 3 + 1 + 12 + 1 + 16 = 33 bytes.
std::string encodeOMList(const std::vector<std::string>& names, bool release8) {
  std::string out;
  for (const std::string& n : names) {
    if (release8) {
      out.append(kMarker8, sizeof kMarker8);
    } else {
      out.append(kMarker7, sizeof kMarker7);
    }
    out += '\x01';
    out += n;
    out += '\0';
    out.append(kOMTailSize, '\0');
  }
  return out;
}

std::vector<std::string> parseOMNames(const std::string& value, bool release8) {
  // The plug-in's reading: a name starts at the first byte of 32 or more
  // after the marker's second byte and runs to a zero byte.
  const char* marker = release8 ? kMarker8 : kMarker7;
  size_t markerSize = release8 ? sizeof kMarker8 : sizeof kMarker7;
  std::vector<std::string> names;
  size_t pos = 0;
  const size_t size = value.size();
  while (pos < size) {
    if (pos + markerSize < size && memcmp(value.data() + pos, marker, markerSize) == 0) {
      // The remaining marker bytes and the 0x01 are all below 32, so the skip ends at the name's
      // first byte. The unsigned comparison matters for names that open with UTF-8 bytes such as
      // 0xE3, which a signed char would count as negative and skip.
      size_t p = pos + 2;
      while (p < size && static_cast<unsigned char>(value[p]) < 32) ++p;
      std::string name;
      while (p < size && value[p] != '\0') name += value[p++];
      if (p >= size) break;  // an unfinished name is dropped
      if (!name.empty()) names.push_back(name);
      // Resumes after the name's closing zero. The 16 zero bytes of the tail match no marker and
      // are passed one at a time by the other branch.
      pos = p + 1;
    } else {
      ++pos;
    }
  }
  return names;
}

// The result is 44 bytes: the FourCC, then ten 32-bit values. decodeOMOptions reads them by fixed
// offsets, so a new field belongs at the end or needs another layout version.
std::string encodeOMOptions(const OutputModuleTemplate& t) {
  std::string out = t.format.substr(0, 4);
  // Pads a short code with spaces, so that the values after it keep their offsets.
  out.resize(4, ' ');
  put32(out, 1);  // layout version
  put32(out, uint32_t(t.channels));
  put32(out, t.video ? 1 : 0);
  put32(out, t.audio ? 1 : 0);
  // Adding 0.5 before the cut to an integer rounds to the nearest rate: 44099.6 is stored as
  // 44100.
  put32(out, uint32_t(t.sound.sampleRate + 0.5));
  put32(out, uint32_t(t.sound.bytesPerSample));
  put32(out, uint32_t(t.sound.channels));
  put32(out, uint32_t(t.postRenderAction));
  put32(out, t.useStartNumber ? 1 : 0);
  put32(out, t.startNumber);
  return out;
}

// Fails just for a value too short to hold a FourCC, and then leaves the template as it was.
bool decodeOMOptions(const std::string& value, OutputModuleTemplate* t) {
  if (value.size() < 4) return false;
  t->format = value.substr(0, 4);
  // For a short value or another layout version the format is taken and the other fields keep what
  // the caller put there, which in readTemplates are the struct defaults.
  if (value.size() < 44 || get32(value, 4) != 1) return true;  // only the FourCC
  t->channels = A_long(get32(value, 8));
  t->video = get32(value, 12) != 0;
  t->audio = get32(value, 16) != 0;
  t->sound.sampleRate = get32(value, 20);
  t->sound.bytesPerSample = A_long(get32(value, 24));
  t->sound.channels = A_long(get32(value, 28));
  t->postRenderAction = A_long(get32(value, 32));
  t->useStartNumber = get32(value, 36) != 0;
  t->startNumber = get32(value, 40);
  return true;
}

// Stops at the first problem and describes that one; the message is left alone when the set
// passes.
bool checkTemplates(const TemplateSet& set, std::string* error) {
  if (set.renderSettings.empty() || set.outputModules.empty()) {
    *error = "at least one render-settings and one output-module template are needed";
    return false;
  }
  bool hiddenSeen = false;
  for (const auto& t : set.renderSettings) {
    if (t.name.size() < 2 || t.name.size() >= kRSNameSize) {
      *error = "render-settings template name \"" + t.name + "\" must have 2 to " +
               std::to_string(kRSNameSize - 1) + " bytes";
      return false;
    }
    // Render-settings templates are written in the order given, unlike output modules, which
    // writeTemplates sorts itself. The order therefore has to be right already.
    if (hiddenSeen && !isHidden(t.name)) {
      *error = "render-settings template \"" + t.name + "\" follows a hidden one (hidden templates go last)";
      return false;
    }
    hiddenSeen = hiddenSeen || isHidden(t.name);
  }
  for (const auto& t : set.outputModules) {
    // An empty name would break the stored list: parseOMNames would skip from its marker across
    // the zeros and the next marker to the following name, losing one entry and shifting the
    // indexes after it.
    if (t.name.empty() || t.name.size() >= rec::kOMNameSize) {
      *error = "output-module template name \"" + t.name + "\" must have 1 to " +
               std::to_string(rec::kOMNameSize - 1) + " bytes";
      return false;
    }
    // parseOMNames skips bytes below 32 ahead of a name, so a leading control character would not
    // come back.
    if (static_cast<unsigned char>(t.name[0]) < 32) {
      *error = "output-module template name \"" + t.name + "\" starts with a control character";
      return false;
    }
    if (!findOutputFormat(t.format)) {
      *error = "output-module template \"" + t.name + "\": unknown format \"" + t.format + "\"";
      return false;
    }
  }
  // The sign is tested before the conversion to size_t, so a negative index is refused rather than
  // turned into a huge number.
  auto inRange = [](A_long i, size_t n) { return i >= 0 && size_t(i) < n; };
  if (!inRange(set.defaultRS, set.renderSettings.size()) ||
      !inRange(set.proxyMovieRS, set.renderSettings.size()) ||
      !inRange(set.defaultOM, set.outputModules.size()) ||
      !inRange(set.stillFrameOM, set.outputModules.size())) {
    *error = "a default template index lies outside its list";
    return false;
  }
  for (const auto& p : set.namePresets) {
    // A zero byte separates name from text in the stored value, so one inside either would move
    // that boundary or cut the text short.
    if (p.name.empty() || p.name.find('\0') != std::string::npos ||
        p.text.find('\0') != std::string::npos) {
      *error = "an output-name preset needs a name, and neither text may hold a zero byte";
      return false;
    }
  }
  if (set.namePresets.size() > 1000) {
    *error = "at most 1000 output-name presets";
    return false;
  }
  return true;
}

void writeTemplates(Preferences& prefs, Release release, const TemplateSet& in) {
  TemplateKeys keys = TemplateKeys::forRelease(release);
  bool release8 = release == Release::R8;
  // Hidden output-module templates last, the default indexes following them.
  TemplateSet set = in;
  // order[k] is the old position of the template that ends up at k. Two passes keep the relative
  // order within the visible and the hidden group: for A, X_HIDDEN, B it becomes 0, 2, 1.
  std::vector<size_t> order;
  for (size_t i = 0; i < set.outputModules.size(); ++i) {
    if (!isHidden(set.outputModules[i].name)) order.push_back(i);
  }
  for (size_t i = 0; i < set.outputModules.size(); ++i) {
    if (isHidden(set.outputModules[i].name)) order.push_back(i);
  }
  std::vector<OutputModuleTemplate> oms;
  A_long defaultOM = 0, stillOM = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    // Moves the defaults along with their templates: in the example above, a default of 2 (B) is
    // stored as 1. An index that matches no template ends as 0.
    if (A_long(order[k]) == set.defaultOM) defaultOM = A_long(k);
    if (A_long(order[k]) == set.stillFrameOM) stillOM = A_long(k);
    oms.push_back(set.outputModules[order[k]]);
  }

  // The flag beside each value is true for binary data and false for the decimal texts of the
  // indexes.
  prefs.set(TemplateKeys::kRSSection, TemplateKeys::kRSList, {encodeRSList(set.renderSettings), true});
  prefs.set(TemplateKeys::kRSSection, "Default RS Index", {std::to_string(set.defaultRS), false});
  prefs.set(TemplateKeys::kRSSection, "Proxy Movie RS Index", {std::to_string(set.proxyMovieRS), false});
  std::vector<std::string> names;
  for (const auto& t : oms) names.push_back(t.name);
  prefs.set(keys.omSection, keys.omList, {encodeOMList(names, release8), true});
  prefs.set(keys.omSection, "Default OM Index", {std::to_string(defaultOM), false});
  prefs.set(keys.omSection, "Still Frame OM Index", {std::to_string(stillOM), false});

  size_t i = 0;
  // Numbered by the sorted position, the same one the name has in the list; with the old
  // positions, options would attach to the wrong names.
  for (; i < oms.size(); ++i) {
    prefs.set(keys.fileOptionsSection, optionsKey(i), {encodeOMOptions(oms[i]), true});
  }
  // Goes on from the first unused number and removes leftovers up to the first gap. If seven
  // templates were stored and five are written now, numbers 5 and 6 go.
  for (; prefs.get(keys.fileOptionsSection, optionsKey(i)); ++i) {
    prefs.remove(keys.fileOptionsSection, optionsKey(i));
  }
  for (i = 0; i < set.namePresets.size(); ++i) {
    std::string v = set.namePresets[i].name;
    v += '\0';
    v += set.namePresets[i].text;
    v += '\0';
    prefs.set(TemplateKeys::kPresetSection, presetKey(i), {v, true});
  }
  // Leftover presets must go, because readTemplates takes them in until the first missing key and
  // would bring old ones back. The limit keeps to the three-digit keys.
  for (; i < 1000 && prefs.get(TemplateKeys::kPresetSection, presetKey(i)); ++i) {
    prefs.remove(TemplateKeys::kPresetSection, presetKey(i));
  }
}

bool installDefaultTemplates(Preferences& prefs, Release release, Language language) {
  TemplateKeys keys = TemplateKeys::forRelease(release);
  // Both lists must be present for the preferences to be left alone. If either is absent the full
  // default set is written, replacing the one that was there.
  if (prefs.get(keys.omSection, keys.omList) && prefs.get(TemplateKeys::kRSSection, TemplateKeys::kRSList)) {
    return false;
  }
  writeTemplates(prefs, release, defaultTemplates(language));
  return true;
}

// A missing key counts as 0 and succeeds. Failure means the value does not begin with a number,
// and out is then untouched; text after the digits is ignored, so "12abc" gives 12.
static bool readLong(const Preferences& prefs, const std::string& section, const char* key, A_long* out) {
  const PrefValue* v = prefs.get(section, key);
  if (!v) {
    *out = 0;
    return true;
  }
  char* end = nullptr;
  long n = strtol(v->bytes.c_str(), &end, 10);
  if (end == v->bytes.c_str()) return false;
  *out = A_long(n);
  return true;
}

bool readTemplates(const Preferences& prefs, Release release, TemplateSet* set, std::string* error) {
  TemplateKeys keys = TemplateKeys::forRelease(release);
  *set = TemplateSet();
  // Both lists are required, while options, presets and default indexes may be absent. The set has
  // been reset by now, so after a failure it holds whatever was read so far, not its earlier
  // content.
  const PrefValue* rs = prefs.get(TemplateKeys::kRSSection, TemplateKeys::kRSList);
  const PrefValue* om = prefs.get(keys.omSection, keys.omList);
  if (!rs || !om) {
    *error = "the preferences hold no template lists";
    return false;
  }
  decodeRSList(rs->bytes, &set->renderSettings);
  std::vector<std::string> names = parseOMNames(om->bytes, release == Release::R8);
  for (size_t i = 0; i < names.size(); ++i) {
    OutputModuleTemplate t;
    t.name = names[i];
    // Hidden names count in i as well, matching how writeTemplates numbers these keys. A template
    // without stored options keeps the struct defaults.
    const PrefValue* opts = prefs.get(keys.fileOptionsSection, optionsKey(i));
    if (opts) decodeOMOptions(opts->bytes, &t);
    set->outputModules.push_back(t);
  }
  for (size_t i = 0; i < 1000; ++i) {
    const PrefValue* p = prefs.get(TemplateKeys::kPresetSection, presetKey(i));
    // Presets are expected without gaps, so one behind a missing number is not read.
    if (!p) break;
    OutputNamePreset preset;
    size_t nul = p->bytes.find('\0');
    // Without a zero byte the whole value becomes the name and the text stays empty.
    preset.name = p->bytes.substr(0, nul);
    if (nul != std::string::npos) {
      // The text ends at the second zero byte, or at the end of the value if there is none. For
      // "A", zero, "xy", zero, the zeros lie at 1 and 4, which gives 4 - 1 - 1 = 2 characters.
      size_t end = p->bytes.find('\0', nul + 1);
      preset.text = p->bytes.substr(nul + 1, end == std::string::npos ? std::string::npos : end - nul - 1);
    }
    set->namePresets.push_back(preset);
  }
  // The indexes are returned as stored; whether they lie inside their lists is for checkTemplates
  // to tell.
  if (!readLong(prefs, TemplateKeys::kRSSection, "Default RS Index", &set->defaultRS) ||
      !readLong(prefs, TemplateKeys::kRSSection, "Proxy Movie RS Index", &set->proxyMovieRS) ||
      !readLong(prefs, keys.omSection, "Default OM Index", &set->defaultOM) ||
      !readLong(prefs, keys.omSection, "Still Frame OM Index", &set->stillFrameOM)) {
    *error = "a default template index in the preferences is not a number";
    return false;
  }
  return true;
}

// ---- Modules ------------------------------------------------------------------------

void setModuleFormat(OutputModule* m, const std::string& fourcc) {
  uint8_t* info = m->outputInfo.data();
  // Clears what the previous format left in the two format-specific ranges; the bytes between and
  // around them are kept.
  memset(info + AO::kOutputInfoFormatRangeBegin, 0, AO::kOutputInfoFormatRangeEnd - AO::kOutputInfoFormatRangeBegin);
  memset(info + AO::kOutputInfoFormatRange2Begin, 0,
         AO::kOutputInfoFormatRange2End - AO::kOutputInfoFormatRange2Begin);
  memcpy(info + AO::kOutputInfoFormatOffset, fourcc.data(), std::min<size_t>(4, fourcc.size()));
  rec::putU32(info, AO::kOutputInfoVersionOffset, AO::kOptionsVersion);
  // Replaces the old format's options altogether with a zeroed block of header size, then fills in
  // the code and version.
  m->formatOptions.assign(AO::kRenderOptionsHeaderSize, 0);
  memcpy(m->formatOptions.data() + AO::kRenderOptionsFormatOffset, fourcc.data(),
         std::min<size_t>(4, fourcc.size()));
  rec::putU32(m->formatOptions.data(), AO::kRenderOptionsVersionOffset, AO::kOptionsVersion);
}

void applyOutputModuleTemplate(const OutputModuleTemplate& t, OutputModule* m) {
  uint8_t* r = m->record.data();
  // Cut to one byte less than the field, which leaves room for a closing zero.
  rec::putText(r, rec::kOMName, rec::kOMNameSize, t.name.substr(0, rec::kOMNameSize - 1));
  rec::putU32(r, rec::kOMBasedOnTemplate, 1);
  rec::putU32(r, rec::kOMChannels, uint32_t(t.channels));
  rec::putU16(r, rec::kOMAudio, t.audio ? 1 : 0);
  // Reads the flags, changes the one start-number bit and writes them back, so the other flags in
  // the record survive.
  uint16_t flags = rec::getU16(r, rec::kOMFlags);
  flags = t.useStartNumber ? uint16_t(flags | AO::kUseStartNumberFlag)
                           : uint16_t(flags & ~AO::kUseStartNumberFlag);
  rec::putU16(r, rec::kOMFlags, flags);
  setModuleFormat(m, t.format);
  // Has to follow setModuleFormat, which zeroes parts of this same block. The number is stored
  // even when the flag above is off.
  rec::putU32(m->outputInfo.data(), AO::kOutputInfoStartNumberOffset, t.startNumber);
  m->videoOutput = t.video;
  m->sound = t.sound;
  m->postRenderAction = t.postRenderAction;
}

}  // namespace comphost
