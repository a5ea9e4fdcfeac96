// The frame hand-over modules as the host sees them: their registration
// records, the callbacks that answer without an instance's state, the
// callbacks that ask for the host's default, and the frame number a draw
// request maps to.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "AmbrelAEIO.h"
#include "VexoPlugin.h"

namespace {

// Packs four characters into one code with the first in the top byte, so "AMB_" gives 0x414D425F.
// The A_u_char casts keep a character above 0x7F from sign-extending over the bytes beside it. It
// reads s[0] to s[3] unchecked, so s needs at least four characters.
A_u_long fcc(const char* s) {
  return (A_u_long(A_u_char(s[0])) << 24) | (A_u_long(A_u_char(s[1])) << 16) | (A_u_long(A_u_char(s[2])) << 8) |
         A_u_long(A_u_char(s[3]));
}

TEST(HandOverModules, RegistrationRecordsOfBothModules) {
  // Each case carries its module's two constructors as function pointers, so one loop body holds
  // both modules to the same rules; only the signature, flags and extension differ.
  struct Case {
    const char* what;
    A_Err (*info)(const SPBasicSuite*, AEIO_ModuleInfo*);
    A_Err (*block)(AEIO_FunctionBlock2*);
    const char* sig;
    A_u_long flags;
    const char* ext;
  };
  const Case cases[] = {
      {"worker", ConstructAmbrelAEIOModuleInfoWorker, ConstructAmbrelAEIOFunctionBlockWorker, "AMB_", 0x4201004E,
       ".amb"},
      {"encoder", ConstructAmbrelAEIOModuleInfoEncoder, ConstructAmbrelAEIOFunctionBlockEncoder, "AMX_", 0x42010055,
       ".amx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AEIO_ModuleInfo info;
    memset(&info, 0, sizeof info);
    info.flags2 = 77;  // left as the host gave it without release-7 interfaces
    ASSERT_EQ(0, c.info(nullptr, &info));
    EXPECT_EQ(fcc(c.sig), info.sig);
    EXPECT_STREQ("Ambrel", info.name);
    EXPECT_EQ(c.flags, info.flags);
    EXPECT_EQ(77u, info.flags2);
    EXPECT_EQ(30000, info.max_width);
    EXPECT_EQ(30000, info.max_height);
    EXPECT_EQ(1, info.num_filetypes);
    EXPECT_EQ(1, info.num_extensions);
    EXPECT_EQ(0, info.num_clips);
    EXPECT_EQ(fcc(c.sig), info.create_kind.type);
    EXPECT_EQ(fcc("HLCY"), info.create_kind.creator);
    // Exactly four bytes are compared, the dot included, so the record's extension need not end in
    // a zero byte.
    EXPECT_EQ(0, memcmp(c.ext, info.create_ext.ext, 4));
    // One array holds both sorts of entry: index 0 is matched by type and creator, indexes 1 and 2
    // by extension. Index 2 is filled as well, though the two counts above add up to 2.
    EXPECT_EQ(fcc(c.sig), info.read_kinds[0].type);
    EXPECT_EQ(AEIO_ANY_CREATOR, info.read_kinds[0].creator);
    EXPECT_EQ(0, memcmp(c.ext, info.read_kinds[1].ext, 4));
    EXPECT_EQ(0, memcmp(c.ext, info.read_kinds[2].ext, 4));
    EXPECT_EQ(0, info.num_aux_extensions);
    EXPECT_EQ(2, c.info(nullptr, nullptr));

    AEIO_FunctionBlock2 b;
    // Zeroed first, so a callback the constructor does not install stays null and the checks below
    // can tell.
    memset(&b, 0, sizeof b);
    ASSERT_EQ(0, c.block(&b));
    EXPECT_EQ(2, c.block(nullptr));
    // Every callback the host calls is installed.
    EXPECT_NE(nullptr, b.AEIO_OutputFrame);
    EXPECT_NE(nullptr, b.AEIO_DrawSparseFrame);
    EXPECT_NE(nullptr, b.AEIO_InitInSpecFromFile);
    EXPECT_NE(nullptr, b.AEIO_GetDepths);
  }
}

TEST(HandOverModules, OutsideABackgroundInstanceTheStatefulCallbacksRefuse) {
  // The precondition of the whole test: with an instance present, the callbacks would have state
  // to work on and the refusals below would not be due.
  ASSERT_EQ(nullptr, plugin);
  AEIO_FunctionBlock2 b;
  memset(&b, 0, sizeof b);
  ASSERT_EQ(0, ConstructAmbrelAEIOFunctionBlockWorker(&b));
  PF_EffectWorld world;
  memset(&world, 0, sizeof world);
  AEIO_DrawSparseFramePB pb;
  memset(&pb, 0, sizeof pb);
  pb.duration = {1, 30};
  A_Time d = {0, 1};
  // A refusal is the plain error 1. The basic data and spec handles are null here, so the
  // callbacks must refuse before they read through them.
  EXPECT_EQ(1, b.AEIO_OutputFrame(nullptr, nullptr, &world));
  EXPECT_EQ(1, b.AEIO_DrawSparseFrame(nullptr, nullptr, &pb, &world, nullptr));
  EXPECT_EQ(1, b.AEIO_InitInSpecFromFile(nullptr, "x.amx", nullptr));
  EXPECT_EQ(1, b.AEIO_GetDuration(nullptr, nullptr, &d));
}

TEST(HandOverModules, DefaultsAndConstantAnswers) {
  AEIO_FunctionBlock2 b;
  memset(&b, 0, sizeof b);
  ASSERT_EQ(0, ConstructAmbrelAEIOFunctionBlockEncoder(&b));
  const A_Err kDefault = AEIO_Err_USE_DFLT_CALLBACK;
  A_Boolean flag = 0;
  A_Time t = {0, 1};
  // Left unset, since it is only a place for the callback to write to and the test never reads it.
  A_Rect r;
  EXPECT_EQ(kDefault, b.AEIO_InflateOptions(nullptr, nullptr, nullptr));
  EXPECT_EQ(kDefault, b.AEIO_SynchInSpec(nullptr, nullptr, &flag));
  EXPECT_EQ(kDefault, b.AEIO_GetActiveExtent(nullptr, nullptr, &t, &r));
  EXPECT_EQ(kDefault, b.AEIO_GetTime(nullptr, nullptr, &t));
  EXPECT_EQ(kDefault, b.AEIO_InqNextFrameTime(nullptr, nullptr, &t, 1, &flag, &t));
  EXPECT_EQ(kDefault, b.AEIO_SetOutputFile(nullptr, nullptr, "p"));
  EXPECT_EQ(kDefault, b.AEIO_WriteLabels(nullptr, nullptr, nullptr));
  EXPECT_EQ(kDefault, b.AEIO_GetSizes(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(kDefault, b.AEIO_GetOutputSuffix(nullptr, nullptr, nullptr));
  EXPECT_EQ(kDefault, b.AEIO_AddFrame(nullptr, nullptr, 0, 1, nullptr));
  EXPECT_EQ(0, b.AEIO_VerifyFileImportable(nullptr, 0, "a.amx", &flag));
  EXPECT_EQ(1, flag);
  AEIO_SupportedDepthFlags depths = 0;
  EXPECT_EQ(0, b.AEIO_GetDepths(nullptr, nullptr, &depths));
  EXPECT_EQ(0xd8e0, depths);
  AEIO_Verbiage v;
  // Filled with 'x' so that the callback has to write both strings and their terminators itself.
  // In zeroed memory the empty sub_type would pass without being written.
  memset(&v, 'x', sizeof v);
  EXPECT_EQ(0, b.AEIO_GetInSpecInfo(nullptr, nullptr, &v));
  EXPECT_STREQ("Ambrel", v.type);
  EXPECT_STREQ("", v.sub_type);
  EXPECT_EQ(0, b.AEIO_EndAdding(nullptr, nullptr, 0));
  EXPECT_EQ(0, b.AEIO_CloseSourceFiles(nullptr, nullptr));
}

TEST(HandOverModules, DrawRequestsMapToFrameNumbers) {
  // The expected frame is (t.value / t.scale) / (ftValue / ftScale), cut to a whole number; a zero
  // in any divisor gives frame 0.
  struct Case {
    A_Time t;
    long ftValue, ftScale;
    long frame;
  };
  // In the truncation row the time is 1001 * 99 + 1000 = 100099, and 100099 / 1001 is just under
  // 100, so frame 99 is still the one shown. The 29.97 fps rows also guard the arithmetic's width:
  // 100099 * 30000 is 3002970000, more than a signed 32-bit integer holds.
  const Case cases[] = {
      {{0, 30}, 1, 30, 0},                  // first frame
      {{7, 30}, 1, 30, 7},                  // consecutive frames at 30 fps
      {{1001 * 99, 30000}, 1001, 30000, 99},  // 29.97 fps
      {{1001 * 99 + 1000, 30000}, 1001, 30000, 99},  // truncated toward zero
      {{50, 25}, 1, 25, 50},
      {{3, 0}, 1, 30, 0},  // no time scale
      {{3, 30}, 1, 0, 0},  // no frame time scale
      {{3, 30}, 0, 30, 0},  // a zero frame time divides by nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.t.value) + "/" + std::to_string(c.t.scale));
    EXPECT_EQ(c.frame, AmbrelAEIO_frameNumber(c.t, c.ftValue, c.ftScale));
  }
}

TEST(HandOverModules, GeometryRecordStartsEmpty) {
  // Nothing is filled in after construction, so these are the record's own defaults. Scales and
  // denominators start at 1, which keeps a ratio taken from an unfilled record from dividing by
  // zero; -1 is a size no real scratch frame can have.
  AmbrelAEIO_RequiredHeader h;
  EXPECT_EQ(0.0, h.frameRate);
  EXPECT_EQ(1, h.durationScale);
  EXPECT_EQ(1, h.hsfDenominator);
  EXPECT_EQ(1, h.frameTimeScale);
  EXPECT_EQ(1, h.scratchFlags);
  EXPECT_EQ(-1, h.scratchWidth);
  EXPECT_EQ(-1, h.scratchHeight);
  EXPECT_EQ(nullptr, h.scratchFrame.data);
  // Without the host's suites no scratch frame can be made.
  EXPECT_EQ(nullptr, h.getScratchWorld(4, 4, 1, 32));
}

TEST(HandOverModules, BlocksAreCopiedWholeOrRowByRow) {
  struct Case {
    const char* what;
    long recordRowBytes, height;   // the frame as the renderer sent it
    long scratchRowBytes;          // the encoder's scratch frame
    // Bytes in the block, which may be fewer than recordRowBytes * height. In the short case 40
    // bytes at 16 a row hold two whole rows, and the 8 bytes left over must not be copied.
    unsigned long blockSize;
    int rowsCopied;
  };
  const Case cases[] = {
      {"same layout: one piece", 16, 3, 16, 48, 3},
      {"padded scratch rows", 16, 3, 24, 48, 3},
      {"short block: only the rows it holds", 16, 3, 24, 40, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AmbrelAEIO_RequiredHeader r;
    r.rowBytes = c.recordRowBytes;
    r.height = c.height;
    std::vector<char> block(c.blockSize);
    // Values run from 1 to 100 and are never 0, so a copied byte cannot be mistaken for an
    // untouched pixel, which stays 0.
    for (size_t i = 0; i < block.size(); ++i) block[i] = char(1 + i % 100);
    std::vector<char> pixels(size_t(c.scratchRowBytes * c.height), 0);
    PF_EffectWorld scratch;
    memset(&scratch, 0, sizeof scratch);
    scratch.width = 4;
    scratch.height = c.height;
    scratch.rowbytes = c.scratchRowBytes;
    // The frame only borrows the vector's memory, so pixels must outlive the copy and must not be
    // resized before it.
    scratch.data = pixels.data();
    AmbrelAEIO_copyBlockIntoFrame(block.data(), block.size(), r, &scratch);
    for (long y = 0; y < c.height; ++y) {
      for (long x = 0; x < c.scratchRowBytes; ++x) {
        const char got = pixels[size_t(y * c.scratchRowBytes + x)];
        // With 24-byte scratch rows and 16-byte record rows, bytes 16 to 23 of each row are
        // padding and must stay 0, as must every row past rowsCopied.
        const bool copied = y < c.rowsCopied && x < c.recordRowBytes;
        // The two buffers are indexed by their own row sizes. The block is read only for bytes
        // that count as copied, which keeps the index inside a short block: at most 1 * 16 + 15 =
        // 31 of 40.
        const char want = copied ? block[size_t(y * c.recordRowBytes + x)] : 0;
        ASSERT_EQ(want, got) << "row " << y << " byte " << x;
      }
    }
  }
}

}  // namespace
