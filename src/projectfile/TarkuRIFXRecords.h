// Records of the render-queue section of a host project file.
//
// All numbers in the section are big-endian and the records are packed, so a
// 32-bit field may start at any even offset. Fields are therefore read and
// written byte by byte through the helpers below, never through casts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// Chunk ids and list types are four bytes compared in file order; as numbers
// they are those bytes read big-endian.
constexpr uint32_t RIFXFourCC(const char (&text)[5]) {
  return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
         (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

constexpr uint32_t kRIFXId_RIFF = RIFXFourCC("RIFF");
constexpr uint32_t kRIFXId_RIFX = RIFXFourCC("RIFX");
constexpr uint32_t kRIFXId_LIST = RIFXFourCC("LIST");
constexpr uint32_t kRIFXId_btdk = RIFXFourCC("btdk");
constexpr uint32_t kRIFXId_Rhed = RIFXFourCC("Rhed");
constexpr uint32_t kRIFXId_lhd3 = RIFXFourCC("lhd3");
constexpr uint32_t kRIFXId_ldat = RIFXFourCC("ldat");
constexpr uint32_t kRIFXId_Roou = RIFXFourCC("Roou");
constexpr uint32_t kRIFXId_Ropt = RIFXFourCC("Ropt");

// The 4 bytes of an id as text.
std::string RIFXIdString(uint32_t id);
// The 4 bytes of an id as a message may quote them: in double quotes, each
// printable ASCII character as it is, a quote or backslash after a
// backslash, and every other byte (line ends, control bytes, bytes beyond
// ASCII) as "\xNN". A file's bytes never reach a message raw.
std::string RIFXIdText(uint32_t id);

// One render item (514 bytes).
struct FEE_RenderItemDiskRec {
  uint8_t bytes[514];
};
// One output module, host releases before 8 (652 bytes).
struct FEE_OutputModuleDiskRec {
  uint8_t bytes[652];
};
// One output module, host release 8 (708 bytes).
struct FEE_OutputModuleDiskRec_v8 {
  uint8_t bytes[708];
};
static_assert(sizeof(FEE_RenderItemDiskRec) == 514, "packed render item");
static_assert(sizeof(FEE_OutputModuleDiskRec) == 652, "packed output module");
static_assert(sizeof(FEE_OutputModuleDiskRec_v8) == 708, "packed output module");

namespace TarkuRIFXRecord {

constexpr size_t kRenderItemSize = sizeof(FEE_RenderItemDiskRec);
constexpr size_t kOutputModuleSize = sizeof(FEE_OutputModuleDiskRec);
constexpr size_t kOutputModuleSizeV8 = sizeof(FEE_OutputModuleDiskRec_v8);

// The output-module record size of a walker's hostVersion: any value above 7
// selects the release-8 records.
inline size_t outputModuleSize(int hostVersion) {
  return hostVersion > 7 ? kOutputModuleSizeV8 : kOutputModuleSize;
}

// "lhd3": the record count at body offset 8.
constexpr size_t kListHeaderCountOffset = 8;
constexpr size_t kListHeaderMinSize = 12;

// Render-item record fields.
constexpr size_t kStatus = 12;            // u32: 2 queued, 3 rendering, 4 user-stopped, 5 error, 6 done
constexpr size_t kStartValue = 20;        // i32
constexpr size_t kStartScale = 24;        // u32
constexpr size_t kDurationValue = 28;     // i32
constexpr size_t kDurationScale = 32;     // u32
constexpr size_t kCustomFrameRate = 44;   // u32, 16.16 fixed point
constexpr size_t kFieldRender = 48;       // u32
constexpr size_t kPulldown = 52;          // u32
constexpr size_t kQuality = 56;           // i16
constexpr size_t kResolutionX = 58;       // i16: horizontal factor
constexpr size_t kResolutionY = 60;       // i16: vertical factor
constexpr size_t kEffects = 62;           // u32
constexpr size_t kProxyUse = 66;          // u32
constexpr size_t kMotionBlur = 70;        // u32
constexpr size_t kFrameBlending = 74;     // u32
constexpr size_t kSkipExisting = 82;      // u32
constexpr size_t kUseCustomRate = 414;    // u32
constexpr size_t kTimeSpan = 418;         // u32
constexpr size_t kStorageOverflow = 430;  // u32
constexpr size_t kSolos = 434;            // u32
constexpr size_t kDiskCache = 438;        // u32
constexpr size_t kGuideLayers = 442;      // u32
constexpr size_t kUseOpenGL = 446;        // u32
constexpr size_t kColorDepth = 450;       // i32
constexpr size_t kRenderStartTime = 466;  // u32: seconds since 1904
constexpr size_t kRenderDuration = 470;   // u32: seconds

// Render-item states.
constexpr uint32_t kStatusQueued = 2;
constexpr uint32_t kStatusRendering = 3;
constexpr uint32_t kStatusUserStopped = 4;
constexpr uint32_t kStatusError = 5;
constexpr uint32_t kStatusDone = 6;

// Seconds from 1 January 1904 to 1 January 1970.
constexpr int64_t kSecondsFrom1904To1970 = 2082844800LL;

// Output-module record fields (the same offsets in both sizes).
constexpr size_t kOMWord0 = 0;               // u16
constexpr size_t kOMWord2 = 2;               // u16
constexpr size_t kOMFlags = 6;               // u16
constexpr size_t kOMName = 8;                // 64 bytes, NUL-terminated
constexpr size_t kOMNameSize = 64;
constexpr size_t kOMPath = 72;               // 510 bytes, NUL-terminated
constexpr size_t kOMPathSize = 510;
constexpr size_t kOMBasedOnTemplate = 584;   // u32
constexpr size_t kOMWord588 = 588;           // u32
constexpr size_t kOMChannels = 592;          // u32
constexpr size_t kOMStretchQuality = 596;    // u32
constexpr size_t kOMStretch = 602;           // i16
constexpr size_t kOMWord604 = 604;           // u16
constexpr size_t kOMCrop = 606;              // i16
constexpr size_t kOMCropTop = 608;           // i16
constexpr size_t kOMCropLeft = 610;          // i16
constexpr size_t kOMCropBottom = 612;        // i16
constexpr size_t kOMCropRight = 614;         // i16
constexpr size_t kOMAudio = 616;             // i16
constexpr size_t kOMWord618 = 618;           // u16
constexpr size_t kOMEmbedding = 620;         // i32
constexpr size_t kOMWord624 = 624;           // u32
constexpr size_t kOMReplacedItem = 628;      // u32

// "Roou" and "Ropt".
constexpr size_t kOutputInfoSize = 140;
constexpr size_t kRenderOptionsTemplateSize = 15;

inline uint32_t getU32(const uint8_t* p, size_t at) {
  return (uint32_t(p[at]) << 24) | (uint32_t(p[at + 1]) << 16) | (uint32_t(p[at + 2]) << 8) |
         uint32_t(p[at + 3]);
}
inline int32_t getI32(const uint8_t* p, size_t at) { return int32_t(getU32(p, at)); }
inline uint16_t getU16(const uint8_t* p, size_t at) {
  return uint16_t((uint16_t(p[at]) << 8) | uint16_t(p[at + 1]));
}
inline int16_t getI16(const uint8_t* p, size_t at) { return int16_t(getU16(p, at)); }

inline void putU32(uint8_t* p, size_t at, uint32_t v) {
  p[at] = uint8_t(v >> 24);
  p[at + 1] = uint8_t(v >> 16);
  p[at + 2] = uint8_t(v >> 8);
  p[at + 3] = uint8_t(v);
}
inline void putU16(uint8_t* p, size_t at, uint16_t v) {
  p[at] = uint8_t(v >> 8);
  p[at + 1] = uint8_t(v);
}

// A NUL-terminated text field of fixed size; a field without NUL ends at its size.
std::string getText(const uint8_t* p, size_t at, size_t fieldSize);

}  // namespace TarkuRIFXRecord
