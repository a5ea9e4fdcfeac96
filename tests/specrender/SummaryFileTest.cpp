// The speculative render cache summary file: its layout, the round trip,
// unusable files (which empty only their composition's feature folder) and
// the synchronisation of the frame map with the frame files on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "../store/StoreTestSupport.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSFrameCache.h"
#include "TarkuProjectSettings.h"
#include "TarkuSpecRenderPISSData.h"
#include "VexoSequenceFileNumbers.h"

using storetest::StoreTest;

namespace {

// Runs the cache summary code against real files in a temporary folder. The SpecRenderSummary
// fixture supplies one composition's settings and a sample record; the tests write it with
// serializeToDisk(), alter the file or the settings, and read it back with retrievePISSData(). A
// failed read gives an empty record and normally clears the feature folder, so the table tests lay
// out their files again for each case. The later tests compare the record's frame map with the
// frame files, whose numbers are frame plus offset, and check how names are built and what may be
// deleted.
AEGP_TimeStamp stamp(int a, int b, int c, int d) {
  AEGP_TimeStamp s;
  s.a[0] = char(a);
  s.a[1] = char(b);
  s.a[2] = char(c);
  s.a[3] = char(d);
  return s;
}

// Stamps are compared as four raw bytes, for equality alone; no order between them is implied.
bool sameStamp(const AEGP_TimeStamp& x, const AEGP_TimeStamp& y) { return memcmp(x.a, y.a, 4) == 0; }

uint32_t be32(const std::string& bytes, size_t at) {
  // Through unsigned char, since a byte such as 0xA0 could otherwise be negative and spread its
  // sign into the higher bits. The caller makes sure that four bytes exist at the offset.
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

class SpecRenderSummary : public StoreTest {
 protected:
  // The base class goes first because dir comes from it, and makeSettings() goes last because it
  // reads folder and cacheRoot.
  void SetUp() override {
    StoreTest::SetUp();
    TarkuPISSConfig::initializePISSConfig();
    folder = dir + "/Work/";
    ASSERT_EQ(1, PISSCreateDirectoryPath(folder.c_str()));
    cacheRoot = dir + "/FrameCache/";
    settings.reset(makeSettings("Main"));
  }

  // Settings made for two names share project and cache root and differ in the composition alone,
  // which lets a test watch a neighbour's folder. The render values 1, 2, 0 and the proxy values
  // 4, 5, 6 don't overlap, so the numbers in a file show which set was written. The caller owns
  // the result.
  TarkuProjectSettings* makeSettings(const char* comp) {
    auto* s = new TarkuProjectSettings(TARKU_COMP_SETTINGS, "Spot.aep", (folder + "Spot.aep").c_str(), comp, 0, 99,
                                       false, false, false);
    s->frameCacheFolder = cacheRoot;
    s->renderRSTemplate = 1;
    s->renderOMTemplate = 2;
    s->renderOutputNameTemplate = 0;
    s->renderIsSequence = false;
    s->proxyRSTemplate = 4;
    s->proxyOMTemplate = 5;
    s->proxyOutputNameTemplate = 6;
    s->proxyIsSequence = false;
    return s;
  }

  // The composition's feature folder, ending in "/".
  std::string featureFolder(TarkuProjectSettings* s, ETarkuActivityEnum activity) {
    // The path comes from the frame cache class itself, keyed by project, composition and feature,
    // so the tests don't have to repeat its folder naming.
    TarkuPISSFrameCache view(s->frameCacheFolder.c_str(), (s->projectFolder + s->projectName).c_str(),
                             s->compName.c_str(), _TARKU_FEATURE_SUBDIRS[activity]);
    char path[1024];
    EXPECT_EQ(1, view.GetCompletePathToFrameCache(path, sizeof path));
    return path;
  }

  // Eight digits, to agree with the pattern "[########].psd"; the folder must end in a slash.
  std::string frameFile(const std::string& featureDir, int frame) {
    char name[32];
    snprintf(name, sizeof name, "%08d.psd", frame);
    return featureDir + name;
  }

  // Frame 5 is put in before frame 3 so that the layout test can see the entries written in
  // ascending order. The stamp bytes all differ, which would show any bytes swapped or shifted.
  std::unique_ptr<TarkuSpecRenderPISSData> sample() {
    std::unique_ptr<TarkuSpecRenderPISSData> d(new TarkuSpecRenderPISSData(settings.get(), stamp(9, 8, 7, 6)));
    d->frames[5] = stamp(0xB0, 0xB1, 0xB2, 0xB3);
    d->frames[3] = stamp(0xA0, 0xA1, 0xA2, 0xA3);
    d->firstFrame = 1;
    d->lastFrame = 10;
    d->resultsUpToDate = true;
    d->backupProjectPath = "P";
    return d;
  }

  std::string folder, cacheRoot;
  std::unique_ptr<TarkuProjectSettings> settings;
};

}  // namespace

TEST_F(SpecRenderSummary, RoundTripAndLayout) {
  auto written = sample();
  ASSERT_TRUE(written->serializeToDisk(SPEC_RENDER));
  std::string feature = featureFolder(settings.get(), SPEC_RENDER);
  EXPECT_NE(std::string::npos, feature.find("/SPEC_RENDER/"));
  std::string bytes = testhome::readFile(feature + "SpecRenderCacheSummary.txt");
  // The header is six integers (24), the project stamp (4), the up-to-date flag (4), the path
  // field (1024) and three integers (12), 1068 bytes in all. Each frame then takes 8 bytes, its
  // number and its stamp, so two frames add 16.
  ASSERT_EQ(1068u + 16u, bytes.size());
  EXPECT_EQ(1u, be32(bytes, 0));
  EXPECT_EQ(10u, be32(bytes, 4));
  EXPECT_EQ(1u, be32(bytes, 8));   // render settings
  EXPECT_EQ(2u, be32(bytes, 12));  // output module
  EXPECT_EQ(0u, be32(bytes, 16));  // name template
  EXPECT_EQ(0u, be32(bytes, 20));  // sequence output
  EXPECT_EQ(std::string("\x09\x08\x07\x06", 4), bytes.substr(24, 4));
  EXPECT_EQ(1u, be32(bytes, 28));
  EXPECT_EQ('P', bytes[32]);
  // The path field has a fixed size and is filled up with zeros, so no leftover memory reaches the
  // file.
  EXPECT_EQ(std::string(1023, '\0'), bytes.substr(33, 1023));
  EXPECT_EQ(1u, be32(bytes, 1056));
  EXPECT_EQ(10u, be32(bytes, 1060));
  EXPECT_EQ(2u, be32(bytes, 1064));
  EXPECT_EQ(3u, be32(bytes, 1068));
  EXPECT_EQ(std::string("\xA0\xA1\xA2\xA3", 4), bytes.substr(1072, 4));
  EXPECT_EQ(5u, be32(bytes, 1076));
  EXPECT_EQ(std::string("\xB0\xB1\xB2\xB3", 4), bytes.substr(1080, 4));
  // Only the summary is left in the folder: the temporary file was renamed.
  TarkuPISSFrameCache view(settings->frameCacheFolder.c_str(), (folder + "Spot.aep").c_str(), "Main", "SPEC_RENDER");
  ASSERT_EQ(1, view.PrepareFrameCacheList());
  EXPECT_EQ(1, view.GetNumberOfFramesInFrameCache());

  bool restored = false;
  // The stamp passed in differs from the stored one, so the checks below show that a restored
  // record keeps the stamp from the file.
  std::unique_ptr<TarkuSpecRenderPISSData> read(
      TarkuSpecRenderPISSHelper::retrievePISSData(&restored, settings.get(), stamp(1, 1, 1, 1), SPEC_RENDER));
  ASSERT_TRUE(read);
  EXPECT_TRUE(restored);
  EXPECT_TRUE(sameStamp(stamp(9, 8, 7, 6), read->projectTimeStamp));
  EXPECT_TRUE(read->resultsUpToDate);
  EXPECT_EQ("P", read->backupProjectPath);
  EXPECT_EQ(1, read->firstFrame);
  EXPECT_EQ(10, read->lastFrame);
  // The count is checked before the entries are looked up, because operator[] would add a missing
  // frame to the map.
  ASSERT_EQ(2u, read->frames.size());
  EXPECT_TRUE(sameStamp(written->frames[3], read->frames[3]));
  EXPECT_TRUE(sameStamp(written->frames[5], read->frames[5]));

  // Writing again replaces the file whole.
  read->frames.erase(5);
  ASSERT_TRUE(read->serializeToDisk(SPEC_RENDER));
  // One frame is left, so the file must shrink by 8 bytes; writing over the old file in place
  // would have left its tail.
  EXPECT_EQ(1068u + 8u, testhome::readFile(feature + "SpecRenderCacheSummary.txt").size());
}

TEST_F(SpecRenderSummary, ProxyRunsUseTheProxyValuesAndFolder) {
  auto d = sample();
  ASSERT_TRUE(d->serializeToDisk(PROXY));
  std::string bytes = testhome::readFile(featureFolder(settings.get(), PROXY) + "SpecRenderCacheSummary.txt");
  ASSERT_EQ(1084u, bytes.size());
  // The same header offsets as in the layout test, now holding the proxy values 4, 5 and 6 in
  // place of 1, 2 and 0.
  EXPECT_EQ(4u, be32(bytes, 8));
  EXPECT_EQ(5u, be32(bytes, 12));
  EXPECT_EQ(6u, be32(bytes, 16));
  EXPECT_FALSE(storetest::exists(featureFolder(settings.get(), SPEC_RENDER) + "SpecRenderCacheSummary.txt"));
}

TEST_F(SpecRenderSummary, BackupPathsUpTo1023CharactersSurvive) {
  // 1023 characters just fill the 1024-byte field with its closing NUL. A path of 1500 is cut to
  // the same length and the file still reads back.
  for (size_t length : {size_t(1023), size_t(1500)}) {
    auto d = sample();
    d->backupProjectPath = std::string(length, 'b');
    ASSERT_TRUE(d->serializeToDisk(SPEC_RENDER));
    bool restored = false;
    std::unique_ptr<TarkuSpecRenderPISSData> r(
        TarkuSpecRenderPISSHelper::retrievePISSData(&restored, settings.get(), stamp(0, 0, 0, 0), SPEC_RENDER));
    ASSERT_TRUE(restored) << length;
    EXPECT_EQ(std::string(1023, 'b'), r->backupProjectPath) << length;
  }
}

TEST_F(SpecRenderSummary, AnUnusableFileEmptiesOnlyItsFeatureFolder) {
  struct Case {
    const char* what;
    void (*change)(TarkuProjectSettings*);
    const char* logged;
  };
  // Each row changes a single expected value, so the file itself is sound and the refusal comes
  // from that one comparison. In the first row the file holds 1, as makeSettings() set it, and the
  // reader expects 7.
  const Case cases[] = {
      {"render settings", [](TarkuProjectSettings* s) { s->renderRSTemplate = 7; },
       "Header mismatch. SelectedRenderSettingTemplate 1 in the file does not match expected value of: 7"},
      {"output module", [](TarkuProjectSettings* s) { s->renderOMTemplate = 3; },
       "Header mismatch. SelectedOutputModuleTemplate 2 in the file does not match expected value of: 3"},
      {"name template", [](TarkuProjectSettings* s) { s->renderOutputNameTemplate = 1; },
       "Header mismatch. SelectedOutputModulePathTemplate 0 in the file does not match expected value of: 1"},
  };
  // All files are made again for each case, because the read in the case before emptied the
  // composition's folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string feature = featureFolder(settings.get(), SPEC_RENDER);
    std::unique_ptr<TarkuProjectSettings> other(makeSettings("Other"));
    std::string otherFeature = featureFolder(other.get(), SPEC_RENDER);
    std::string proxyFeature = featureFolder(settings.get(), PROXY);
    for (int f = 1; f <= 3; ++f) {
      storetest::makeFile(frameFile(feature, f), 10);
      storetest::makeFile(frameFile(otherFeature, f), 10);
      storetest::makeFile(frameFile(proxyFeature, f), 10);
    }
    ASSERT_TRUE(sample()->serializeToDisk(SPEC_RENDER));

    // A second settings object with the same composition name leads to the same folder, so the
    // file written with the first one is read against changed expectations.
    std::unique_ptr<TarkuProjectSettings> changed(makeSettings("Main"));
    c.change(changed.get());
    bool restored = false;
    std::unique_ptr<TarkuSpecRenderPISSData> r(
        TarkuSpecRenderPISSHelper::retrievePISSData(&restored, changed.get(), stamp(0, 0, 0, 0), SPEC_RENDER));
    ASSERT_TRUE(r);
    EXPECT_FALSE(restored);
    EXPECT_TRUE(r->frames.empty());
    EXPECT_FALSE(r->resultsUpToDate);
    EXPECT_NE(std::string::npos, log().find(c.logged));
    EXPECT_NE(std::string::npos, log().find("Unable to restore HEADER for spec render cache summary file"));
    // Every file of this composition's folder went, the summary included;
    // another composition and another feature keep theirs.
    EXPECT_FALSE(storetest::exists(frameFile(feature, 1)));
    EXPECT_FALSE(storetest::exists(feature + "SpecRenderCacheSummary.txt"));
    // The folder itself stays; only its contents are removed.
    EXPECT_TRUE(storetest::exists(feature));
    EXPECT_TRUE(storetest::exists(frameFile(otherFeature, 2)));
    EXPECT_TRUE(storetest::exists(frameFile(proxyFeature, 3)));
  }
}

TEST_F(SpecRenderSummary, TheUsersOwnSequenceOutputIsNeverDeleted) {
  settings->renderIsSequence = true;
  std::string feature = featureFolder(settings.get(), SPEC_RENDER);
  storetest::makeFile(frameFile(feature, 1), 10);
  ASSERT_TRUE(sample()->serializeToDisk(SPEC_RENDER));
  // Changed after the file is written, so that the output module is the one field that disagrees.
  // The sequence flag was set before writing and matches. The record is still refused, but with
  // sequence output the refusal must leave the files alone.
  settings->renderOMTemplate = 3;
  bool restored = false;
  std::unique_ptr<TarkuSpecRenderPISSData> r(
      TarkuSpecRenderPISSHelper::retrievePISSData(&restored, settings.get(), stamp(0, 0, 0, 0), SPEC_RENDER));
  EXPECT_FALSE(restored);
  EXPECT_TRUE(storetest::exists(frameFile(feature, 1)));
  EXPECT_TRUE(storetest::exists(feature + "SpecRenderCacheSummary.txt"));
}

TEST_F(SpecRenderSummary, DamagedFilesFailWhereTheyEnd) {
  struct Case {
    const char* what;
    // A plain function pointer suffices, as the lambdas capture nothing. Those that splice in
    // bytes give std::string an explicit length, since a zero byte would otherwise end the
    // literal.
    std::string (*damage)(const std::string&);
    const char* logged;
  };
  // The cuts follow the layout: 20 bytes end just before the sequence field, 500 bytes end inside
  // the path field (32 to 1055), and two bytes off the end spoil the stamp of entry 1, frame 5.
  // The count sits at 1064. 0x00100000 is 1048576, the largest value allowed, so reading starts
  // and fails at entry 2, as the file holds two entries. One more is refused before any entry is
  // read, and 0xffffffff is read as -1.
  const Case cases[] = {
      {"20 bytes", [](const std::string& b) { return b.substr(0, 20); },
       "Unable to read the IsSequenceFileOutput version in the header"},
      {"major", [](const std::string& b) { return std::string("\0\0\0\2", 4) + b.substr(4); },
       "Header mismatch. MAJOR 2 in the file does not match expected value of: 1"},
      {"minor", [](const std::string& b) { return b.substr(0, 4) + std::string("\0\0\0\x0b", 4) + b.substr(8); },
       "Header mismatch. MINOR 11 in the file does not match expected value of: 10"},
      {"cut path", [](const std::string& b) { return b.substr(0, 500); },
       "Unable to read the backupProjPath from the header"},
      {"cut entry", [](const std::string& b) { return b.substr(0, b.size() - 2); },
       "Unable to read an entry:1 frame:5 timestamp entry"},
      {"count beyond the file",
       [](const std::string& b) { return b.substr(0, 1064) + std::string("\x00\x10\x00\x00", 4) + b.substr(1068); },
       "Unable to read an entry:2 frame index entry"},
      {"count past the bound",
       [](const std::string& b) { return b.substr(0, 1064) + std::string("\x00\x10\x00\x01", 4) + b.substr(1068); },
       "names 1048577 frames, not 0 to 1048576; it is not read"},
      {"largest count",
       [](const std::string& b) { return b.substr(0, 1064) + std::string("\x7f\xff\xff\xff", 4) + b.substr(1068); },
       "names 2147483647 frames, not 0 to 1048576; it is not read"},
      {"negative count",
       [](const std::string& b) { return b.substr(0, 1064) + std::string("\xff\xff\xff\xff", 4) + b.substr(1068); },
       "names -1 frames, not 0 to 1048576; it is not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string feature = featureFolder(settings.get(), SPEC_RENDER);
    std::string path = feature + "SpecRenderCacheSummary.txt";
    ASSERT_TRUE(sample()->serializeToDisk(SPEC_RENDER));
    ASSERT_TRUE(testhome::writeFile(path, c.damage(testhome::readFile(path))));
    // A frame file beside the damaged summary shows that a failed read clears the frames too, not
    // just the summary.
    storetest::makeFile(frameFile(feature, 3), 10);
    bool restored = false;
    std::unique_ptr<TarkuSpecRenderPISSData> r(
        TarkuSpecRenderPISSHelper::retrievePISSData(&restored, settings.get(), stamp(0, 0, 0, 0), SPEC_RENDER));
    EXPECT_FALSE(restored);
    EXPECT_TRUE(r->frames.empty());
    EXPECT_NE(std::string::npos, log().find(c.logged));
    EXPECT_FALSE(storetest::exists(frameFile(feature, 3)));
    EXPECT_FALSE(storetest::exists(path));
  }
}

TEST_F(SpecRenderSummary, AMissingFileIsAFirstRun) {
  std::string feature = featureFolder(settings.get(), SPEC_RENDER);
  // A frame file without a summary has nothing to say which state of the project it shows, so it
  // must be gone after the read.
  storetest::makeFile(frameFile(feature, 4), 10);
  bool restored = false;
  std::unique_ptr<TarkuSpecRenderPISSData> r(
      TarkuSpecRenderPISSHelper::retrievePISSData(&restored, settings.get(), stamp(1, 2, 3, 4), SPEC_RENDER));
  ASSERT_TRUE(r);
  EXPECT_FALSE(restored);
  EXPECT_TRUE(r->frames.empty());
  // With nothing restored, the new record takes the stamp passed in, in contrast to the round
  // trip, where the stored one is kept.
  EXPECT_TRUE(sameStamp(stamp(1, 2, 3, 4), r->projectTimeStamp));
  EXPECT_FALSE(storetest::exists(frameFile(feature, 4)));
  EXPECT_NE(std::string::npos, log().find("Unable to find existing spec render cache summary file"));
  // Without settings there is no folder to look in, and the result is null rather than an empty
  // record.
  EXPECT_EQ(nullptr, TarkuSpecRenderPISSHelper::retrievePISSData(&restored, nullptr, stamp(0, 0, 0, 0), SPEC_RENDER));
}

TEST_F(SpecRenderSummary, FormatStrings) {
  struct Case {
    const char* pattern;
    bool ok;
    const char* format;
    int frame, offset;
    const char* name;
  };
  // The two functions read brackets differently. determineFormatString() replaces everything from
  // the first "[" to the last "]" and uses the length between them as the width: "b]c/[##" is 7
  // characters, hence %07d. It doubles a "%" to keep it literal. frameFileName() fills the last
  // "[#...#]" with frame plus offset, so 7 with offset 1 gives 0008. A minus sign is not counted
  // in the width, so -2 in three places is -002.
  const Case cases[] = {
      {"/c/[########].psd", true, "/c/%08d.psd", 12, 0, "/c/00000012.psd"},
      {"/c/shot_[####]_v2.png", true, "/c/shot_%04d_v2.png", 7, 1, "/c/shot_0008_v2.png"},
      // A frame's file is named as the host names it: by the last "[#...#]".
      {"/c/a[b]c/[##].x", true, "/c/a%07d.x", 3, 0, "/c/a[b]c/03.x"},
      {"/c/[]", true, "/c/%d", 42, 0, ""},
      {"/c/100%/[##].psd", true, "/c/100%%/%02d.psd", 5, 0, "/c/100%/05.psd"},
      {"/c/shot[1]_[###].tif", true, "/c/shot%07d.tif", -2, 0, "/c/shot[1]_-002.tif"},
      {"/c/frame.psd", false, "", 1, 0, ""},
      {"/c/[frame.psd", false, "", 1, 0, ""},
      {"/c/]x[", false, "", 1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // The old text shows that a failure leaves an empty string behind, not whatever the buffer
    // held before.
    char out[64] = "junk";
    EXPECT_EQ(c.ok, TarkuSpecRenderPISSHelper::determineFormatString(c.pattern, out, sizeof out));
    EXPECT_STREQ(c.format, out);
    char name[64] = "junk";
    TarkuSpecRenderPISSHelper::frameFileName(c.pattern, c.frame, c.offset, name, sizeof name);
    EXPECT_STREQ(c.name, name);
  }
  // Eight bytes can't hold the result. The call must fail with an empty string and not hand back a
  // cut format.
  char small[8];
  EXPECT_FALSE(TarkuSpecRenderPISSHelper::determineFormatString("/long/folder/[####].psd", small, sizeof small));
  EXPECT_STREQ("", small);
}

TEST_F(SpecRenderSummary, SynchronisingTheMapWithTheFrameFiles) {
  std::string feature = featureFolder(settings.get(), SPEC_RENDER);
  std::string pattern = feature + "[########].psd";
  struct Case {
    const char* what;
    bool file1, file2;
    bool kept1, kept2;   // files left afterwards
    bool entry2;         // the map keeps frame 2
    bool upToDate;
  };
  // Frame 2 is the one frame in the record. In the first row file 1 is deleted and nothing
  // recorded is missing, so the results stay up to date. In the second row the entry for frame 2
  // goes, and the flag goes with it.
  const Case cases[] = {
      // A file the record does not vouch for goes; a vouched-for file stays.
      {"frames 1 and 2 on disk", true, true, false, true, true, true},
      // A vouched-for frame whose file is missing loses its entry.
      {"frame 2 missing", true, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TarkuSpecRenderPISSData d(settings.get(), stamp(5, 5, 5, 5));
    // Set to the same range that is passed below, since a new range would clear the up-to-date
    // flag by itself and hide what the files did to it.
    d.firstFrame = 1;
    d.lastFrame = 3;
    d.resultsUpToDate = true;
    d.frames[2] = stamp(2, 2, 2, 2);
    // Removes what the previous case left, so that the two flags alone decide which files exist.
    unlink(frameFile(feature, 1).c_str());
    unlink(frameFile(feature, 2).c_str());
    if (c.file1) storetest::makeFile(frameFile(feature, 1), 1);
    if (c.file2) storetest::makeFile(frameFile(feature, 2), 1);
    d.synchronizeRangedDiskWithMemory(pattern.c_str(), 1, 3, 0);
    EXPECT_EQ(c.kept1, storetest::exists(frameFile(feature, 1)));
    EXPECT_EQ(c.kept2, storetest::exists(frameFile(feature, 2)));
    EXPECT_EQ(c.entry2, d.frames.count(2) == 1);
    EXPECT_EQ(c.entry2 ? 1u : 0u, d.frames.size());
    EXPECT_EQ(c.upToDate, d.resultsUpToDate);
    if (c.entry2) {
      EXPECT_TRUE(sameStamp(stamp(2, 2, 2, 2), d.frames[2]));
    }
  }

  // A new range clears the up-to-date flag; memory-from-disk adds files
  // with the record's stamp, counting from the project's first frame.
  TarkuSpecRenderPISSData d(settings.get(), stamp(7, 0, 0, 1));
  d.resultsUpToDate = true;
  storetest::makeFile(frameFile(feature, 11), 1);  // frame 10 with offset 1
  d.synchronizeRangedDiskWithMemory(pattern.c_str(), 9, 12, 1);
  EXPECT_EQ(9, d.firstFrame);
  EXPECT_EQ(12, d.lastFrame);
  EXPECT_FALSE(d.resultsUpToDate);
  EXPECT_TRUE(d.frames.empty());  // the unvouched file went first
  storetest::makeFile(frameFile(feature, 11), 1);
  d.resultsUpToDate = true;
  // The opposite direction: here the files are taken as they are and the map is filled from them.
  // File 11 less offset 1 is frame 10.
  d.synchronizeMemoryWithRangedDisk(pattern.c_str(), 9, 12, 1);
  ASSERT_EQ(1u, d.frames.count(10));
  EXPECT_TRUE(sameStamp(stamp(7, 0, 0, 1), d.frames[10]));
  EXPECT_FALSE(d.resultsUpToDate);

  // Frames 9 to 12 with offset 1 are files 10 to 13, so file 11 falls inside the range.
  TarkuSpecRenderPISSHelper::removeFilesFromDisk(pattern.c_str(), 9, 12, 1);
  EXPECT_FALSE(storetest::exists(frameFile(feature, 11)));
}

// A frame of the user's own sequence output in a folder others can write:
// only a regular file of this process's user counts as rendered. Whatever
// else stands at a vouched-for frame's name loses the frame its entry, so
// the results are no longer up to date and the frame is rendered again;
// the thing at the name is left as it is (the render's write decides its
// fate). A FIFO is never opened: the check runs on a thread of its own and
// the test watches for a reader on the FIFO until the check has returned,
// so a check that opened it would be seen (and let go) instead of hanging.
TEST_F(SpecRenderSummary, OnlyTheUsersOwnRegularFileCountsAsARenderedFrame) {
  const std::string shared = dir + "/Shared";
  ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
  // A separate chmod(), because the process's umask would take bits away from the mode given to
  // mkdir().
  ASSERT_EQ(0, chmod(shared.c_str(), 0777));
  const std::string pattern = shared + "/shot_[####].tif";
  auto frame = [&](int f) {
    char name[32];
    snprintf(name, sizeof name, "/shot_%04d.tif", f);
    return shared + name;
  };
  const std::string own = shared + "/own.tif";
  storetest::makeFile(own, 3);
  const bool root = geteuid() == 0;

  enum Kind { kOwnFile, kOtherUsersFile, kFifo, kLinkToOwnFile, kFolder };
  const struct Row {
    const char* what;
    Kind kind;
    bool taken;
  } rows[] = {
      {"the user's own regular file", kOwnFile, true},
      {"another user's regular file", kOtherUsersFile, false},
      {"a FIFO", kFifo, false},
      {"a link to the user's own file", kLinkToOwnFile, false},
      {"a folder", kFolder, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (int f = 1; f <= 3; ++f) {
      // The name may hold a folder or something else from the row before. rmdir() clears the one
      // and unlink() the other, and the call that doesn't fit simply fails.
      rmdir(frame(f).c_str());
      unlink(frame(f).c_str());
    }
    // Ordinary files on both sides of frame 2 show that whatever stands at its name costs no other
    // frame its entry.
    storetest::makeFile(frame(1), 1);
    storetest::makeFile(frame(3), 1);
    const std::string at = frame(2);
    switch (row.kind) {
      case kOwnFile:
        storetest::makeFile(at, 1);
        break;
      case kOtherUsersFile:
        if (!root) {
          std::cout << "ROW | " << row.what << " | not run: only the superuser can give a file away" << std::endl;
          // Inside the switch this continue belongs to the loop, so the row is skipped and the
          // next one runs.
          continue;
        }
        storetest::makeFile(at, 1);
        ASSERT_EQ(0, chown(at.c_str(), 65534, 65534));
        break;
      case kFifo:
        ASSERT_EQ(0, mkfifo(at.c_str(), 0666));
        break;
      case kLinkToOwnFile:
        ASSERT_EQ(0, symlink(own.c_str(), at.c_str()));
        break;
      case kFolder:
        ASSERT_EQ(0, mkdir(at.c_str(), 0700));
        break;
    }
    struct stat before;
    // lstat() looks at the name itself; stat() would follow the link and describe its target.
    ASSERT_EQ(0, lstat(at.c_str(), &before));

    // Frames 1 to 3 were rendered in an earlier run and are vouched for.
    TarkuSpecRenderPISSData d(settings.get(), stamp(5, 5, 5, 5));
    // The range matches the one passed to the check, so the flag can change only because of what
    // stands at a frame's name.
    d.firstFrame = 1;
    d.lastFrame = 3;
    d.resultsUpToDate = true;
    for (int f = 1; f <= 3; ++f) d.frames[f] = stamp(f, f, f, f);

    std::atomic<bool> done{false};
    // The lambda works on this row's locals by reference, so the thread has to be joined before
    // the row ends. No ASSERT stands between here and the join: an early return would destroy a
    // thread that is still joinable, which ends the program.
    std::thread check([&] {
      d.synchronizeRangedDiskWithMemory(pattern.c_str(), 1, 3, 0);
      done = true;
    });
    bool fifoOpened = false;
    if (row.kind == kFifo) {
      // A writer can open the FIFO without waiting only while a reader has
      // it open: that reader would be the check.
      while (!done) {
        // O_NONBLOCK makes this open fail at once while the FIFO has no reader, so the loop can
        // keep asking without getting stuck itself.
        const int w = open(at.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) {
          fifoOpened = true;
          close(w);
        }
        sched_yield();
      }
    }
    check.join();
    EXPECT_FALSE(fifoOpened) << "the check opened the FIFO";

    // The record is read only after the join, when the other thread has finished with it. count()
    // is used because operator[] would create the entry that is being looked for.
    EXPECT_EQ(row.taken, d.frames.count(2) == 1);
    EXPECT_EQ(row.taken, d.resultsUpToDate);
    EXPECT_EQ(1u, d.frames.count(1));
    EXPECT_EQ(1u, d.frames.count(3));
    // What stands at the name is left as it is.
    struct stat after;
    ASSERT_EQ(0, lstat(at.c_str(), &after));
    // The same inode, mode and owner mean that the object was neither replaced nor altered.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ(before.st_uid, after.st_uid);
    std::cout << "ROW | " << row.what << " | taken as rendered: " << (d.frames.count(2) ? "yes" : "no")
              << " | results up to date: " << (d.resultsUpToDate ? "yes" : "no")
              << " | FIFO opened: " << (fifoOpened ? "yes" : "no") << std::endl;
  }
}

// The names the host gives the files of an image sequence: an output name
// without a frame field gets the host's "_[#####]" before its extension
// when the render has more than one frame, and a frame's file is the field
// filled with its number.
TEST(SequenceFrameNames, TheHostsNamesForASequencesFiles) {
  // A bracket without "#" inside, such as "[1]" or "[compName]", is not a frame field, so the
  // host's field is still added. It goes before the last extension: "Main.v2.tif" becomes
  // "Main.v2_[#####].tif". A dot in a folder name is no extension, so "/o.d/Main" gets the field
  // at its end. One frame or an empty path changes nothing.
  const struct {
    const char* path;
    long long frames;
    const char* named;
  } paths[] = {
      {"/o/Main.png", 100, "/o/Main_[#####].png"},
      {"/o/Main.png", 2, "/o/Main_[#####].png"},
      {"/o/Main.png", 1, "/o/Main.png"},
      {"/o/Main_[####].png", 100, "/o/Main_[####].png"},
      {"/o/Main.v2.tif", 3, "/o/Main.v2_[#####].tif"},
      {"/o.d/Main", 3, "/o.d/Main_[#####]"},
      {"/o/shot[1].png", 3, "/o/shot[1]_[#####].png"},
      {"/o/[compName].png", 3, "/o/[compName]_[#####].png"},
      {"", 3, ""},
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p.path);
    EXPECT_EQ(p.named, vexoSequenceOutputPath(p.path, p.frames));
  }
  // The number of "#" is a minimum width: 123456 keeps all six digits in a field of five, and -3
  // in a field of four becomes -0003. Only the last field is filled, so a folder named "[#]" stays
  // as it is. "[#x#]" does not count as a field.
  const struct {
    const char* path;
    long long number;
    bool ok;
    const char* name;
  } names[] = {
      {"/o/Main_[#####].png", 0, true, "/o/Main_00000.png"},
      {"/o/Main_[#####].png", 123456, true, "/o/Main_123456.png"},
      {"/o/Main_[####].png", -3, true, "/o/Main_-0003.png"},
      {"/o/[#]/Main_[##].png", 7, true, "/o/[#]/Main_07.png"},
      {"/o/Main_[#x#].png", 7, false, ""},
      {"/o/Main.png", 7, false, ""},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.path);
    // A failed call must clear the string, so it starts with text that would show if it were left.
    std::string name = "junk";
    EXPECT_EQ(n.ok, vexoSequenceFileName(n.path, n.number, &name));
    EXPECT_EQ(n.name, name);
  }
}

// What stands at a frame's name in a folder others can write decides
// whether the frame can be written there; only the user's own regular file
// is ever removed.
TEST_F(SpecRenderSummary, OnlyTheUsersOwnFrameFileIsRemovedAndAnythingElseIsNamed) {
  const std::string shared = dir + "/Share";
  ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
  ASSERT_EQ(0, chmod(shared.c_str(), 02777));
  // The pattern and the fixed name below belong together: frame 3 with offset 1 is number 4,
  // written with five digits.
  const std::string pattern = shared + "/Main_[#####].png";
  const std::string at = shared + "/Main_00004.png";
  const std::string own = dir + "/own.png";
  storetest::makeFile(own, 3);
  const bool root = geteuid() == 0;
  enum Kind { kNothing, kOwnFile, kOtherUsersFile, kFifo, kLink, kFolder };
  const struct Row {
    const char* what;
    Kind kind;
    const char* problem;
    bool removed;
  } rows[] = {
      {"nothing", kNothing, "", false},
      {"the user's own regular file", kOwnFile, "", true},
      {"another user's regular file", kOtherUsersFile, "another user's file is at that name", false},
      {"a FIFO", kFifo, "a FIFO is at that name", false},
      {"a link to the user's own file", kLink, "a link is at that name", false},
      {"a folder", kFolder, "a folder is at that name", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    rmdir(at.c_str());
    unlink(at.c_str());
    switch (row.kind) {
      case kNothing:
        break;
      case kOwnFile:
        storetest::makeFile(at, 1);
        break;
      case kOtherUsersFile:
        if (!root) {
          std::cout << "ROW | " << row.what << " | not run: only the superuser can give a file away" << std::endl;
          continue;
        }
        storetest::makeFile(at, 1);
        ASSERT_EQ(0, chown(at.c_str(), 65534, 65534));
        break;
      case kFifo:
        ASSERT_EQ(0, mkfifo(at.c_str(), 0666));
        break;
      case kLink:
        ASSERT_EQ(0, symlink(own.c_str(), at.c_str()));
        break;
      case kFolder:
        ASSERT_EQ(0, mkdir(at.c_str(), 0700));
        break;
    }
    struct stat before = {};
    // False in the first row, where nothing stands at the name; before then stays zeroed and is
    // not compared.
    const bool there = lstat(at.c_str(), &before) == 0;
    char name[256];
    ASSERT_TRUE(TarkuSpecRenderPISSHelper::frameFileName(pattern.c_str(), 3, 1, name, sizeof name));
    // Checked before the removal, so that the calls below are known to act on the very name that
    // was prepared.
    ASSERT_EQ(at, name);
    // Asked while the object is still there; after the removal the user's own file would no longer
    // be at the name.
    EXPECT_EQ(row.problem, TarkuSpecRenderPISSHelper::frameNameProblem(name));
    TarkuSpecRenderPISSHelper::removeFileFromDisk(pattern.c_str(), 3, 1);
    struct stat after = {};
    const bool still = lstat(at.c_str(), &after) == 0;
    // Something should be left when there was something and the row doesn't expect its removal:
    // false for an empty name and for the user's own file, true for the other kinds.
    EXPECT_EQ(there && !row.removed, still);
    if (still) {
      EXPECT_EQ(before.st_ino, after.st_ino);
      EXPECT_EQ(before.st_uid, after.st_uid);
    }
    // The link's target must survive as well, which shows that neither call deleted through the
    // link.
    EXPECT_TRUE(storetest::exists(own));
  }
}
