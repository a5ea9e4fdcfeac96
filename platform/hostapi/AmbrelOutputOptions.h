// Output-module option bytes shared by the host and the plug-in.
//
// In a saved project every output module of a render item is followed by two
// option chunks:
//   "Roou"  140 bytes: the module's output options;
//   "Ropt"  at least 15 bytes: the options of the module's output format.
// The host writes and reads both with the layouts below. The plug-in ships two
// template files beside its shared object, "amb-opts.roous" and
// "amb-opts.ropts", whose bodies are the templates defined here. When it
// prepares a project copy for a background renderer it puts them into the
// first output module of the item to render, so that this module writes
// through the plug-in's frame hand-over format 'AMB_'.
//
// The template files are chunks as in a project file: a 4-byte id ("Roou" or
// "Ropt"), the body size as a 32-bit big-endian number, the body, and a zero
// pad byte when the body size is odd.
//
// Every multi-byte number here is big-endian, like the rest of the project
// file. Plain declarations only: this header depends on nothing else.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace AmbrelOutputOptions {

// ---------------------------------------------------------------------------
// "Roou": the output module's options (140 bytes).
//
// The plug-in's rewrite builds the first module's "Roou" from the template:
//   bytes   0..33 and  96..111  come from the template (format-determined);
//   bytes  16..19               the start number, when the rewrite sets one;
//   bytes  70..77               are cleared to zero;
//   bytes  34..69, 78..95 and 112..139 keep the host's own values.
// So the host keeps everything that depends on the output format inside the
// format-determined ranges, may keep module settings of its own in the kept
// ranges, and must read all-zero bytes 70..77 as "nothing set".
constexpr size_t kOutputInfoSize = 140;

constexpr size_t kOutputInfoFormatOffset = 0;        // 4 bytes: the format's FourCC, as text ("AMB_")
constexpr size_t kOutputInfoVersionOffset = 4;       // u32: layout version of this record (kOptionsVersion)
constexpr size_t kOutputInfoStartNumberOffset = 16;  // u32: first file number, used when the module
                                                     // record's flags word has kUseStartNumberFlag

constexpr size_t kOutputInfoFormatRangeBegin = 0;    // format-determined: [0, 34) and [96, 112)
constexpr size_t kOutputInfoFormatRangeEnd = 34;
constexpr size_t kOutputInfoFormatRange2Begin = 96;
constexpr size_t kOutputInfoFormatRange2End = 112;
constexpr size_t kOutputInfoClearedBegin = 70;       // cleared by the rewrite: [70, 78)
constexpr size_t kOutputInfoClearedEnd = 78;

// Bit of the output-module record's flags word (record offset 6): the module
// numbers its files from the start number of its "Roou", not from the
// composition's frame numbers.
constexpr uint16_t kUseStartNumberFlag = 0x0008;

// ---------------------------------------------------------------------------
// "Ropt": the output format's options (15-byte header, then format data).
//
// The rewrite replaces the first module's "Ropt" body by the 15 template bytes
// followed by zero bytes up to the chunk's own size, so a format's data after
// the header must read all-zero as "no options yet" (the host then asks the
// format to initialise its options).
constexpr size_t kRenderOptionsHeaderSize = 15;

constexpr size_t kRenderOptionsFormatOffset = 0;     // 4 bytes: the format's FourCC, as text
constexpr size_t kRenderOptionsVersionOffset = 4;    // u32: layout version (kOptionsVersion)
constexpr size_t kRenderOptionsDataSizeOffset = 8;   // u32: bytes of format data after the header
                                                     // (0: none; the format initialises its options)
                                                     // bytes 12..14: zero

constexpr uint32_t kOptionsVersion = 1;

// ---------------------------------------------------------------------------
// The plug-in's frame hand-over format and its templates.
constexpr char kHandOverFormat[4] = {'A', 'M', 'B', '_'};

// Body of "amb-opts.roous".
constexpr uint8_t kHandOverOutputInfo[kOutputInfoSize] = {
    'A', 'M', 'B', '_',  // format
    0, 0, 0, 1,          // layout version 1
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0,          // start number (set by the rewrite when it numbers from a start frame)
    // the rest is zero
};

// Body of "amb-opts.ropts".
constexpr uint8_t kHandOverRenderOptions[kRenderOptionsHeaderSize] = {
    'A', 'M', 'B', '_',  // format
    0, 0, 0, 1,          // layout version 1
    0, 0, 0, 0,          // no format data: the module initialises its options
    0, 0, 0,
};

// The template files: names and chunk ids.
constexpr const char* kRenderOptionsTemplateFile = "amb-opts.ropts";
constexpr const char* kOutputInfoTemplateFile = "amb-opts.roous";
constexpr char kRenderOptionsChunkId[4] = {'R', 'o', 'p', 't'};
constexpr char kOutputInfoChunkId[4] = {'R', 'o', 'o', 'u'};

}  // namespace AmbrelOutputOptions
