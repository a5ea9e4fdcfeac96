// Cached preview frame files on their own: the big-endian header, the
// checks of a load against the expected values, files that are refused and
// deleted, row repacking, and stores that never leave a partial file. The
// host's change test is not reached by these cases (it is covered inside a
// real host by PreviewFrameFileInHostTest).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TarkuPreviewFrameDiskRepresentation.h"
#include "TestHome.h"

namespace {

const A_long kWidth = 16;
const A_long kHeight = 3;
const int32_t kRowBytes = kWidth * 4 + 16;

AEGP_TimeStamp stamp(uint32_t v) {
  AEGP_TimeStamp t;
  for (int i = 0; i < 4; ++i) t.a[i] = A_char((v >> (8 * i)) & 0xff);
  return t;
}

std::vector<char> pixels(size_t n) {
  std::vector<char> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = char((i * 7 + 3) & 0xff);
  return p;
}

class FrameFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testhome::makeTempDir("frames");
    path = dir + "/00000012.raw";
  }
  // Expected values of frame 12 of a 25 fps composition at 8 bits.
  void expect(TarkuPreviewFrameDiskRepresentation& f, int32_t frame = 12, uint32_t stampValue = 500,
              int32_t rowBytes = kRowBytes, A_long height = kHeight) {
    AEGP_TimeStamp t = stamp(stampValue);
    AEGP_DownsampleFactor ds = {1, 2};
    A_Time duration = {1, 25};
    f.updateHeader(nullptr, &t, 0x0000AABBCCDD1234ULL, &ds, AEGP_WorldType_8, kWidth, height, frame, &duration,
                   rowBytes);
  }
  // A stored frame 12 with stamp 500.
  std::vector<char> store() {
    TarkuPreviewFrameDiskRepresentation f(path.c_str());
    expect(f);
    std::vector<char> p = pixels(size_t(kRowBytes * kHeight));
    EXPECT_EQ(0, f.storeFrameToDisk(p.data(), long(p.size())));
    return p;
  }
  bool exists() const { return access(path.c_str(), F_OK) == 0; }
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }

  std::string dir, path;
};

TEST_F(FrameFile, StoreWritesTheBigEndianHeaderThenThePixels) {
  std::vector<char> p = store();
  std::string bytes = testhome::readFile(path);
  ASSERT_EQ(size_t(52) + p.size(), bytes.size());
  const unsigned char header[52] = {
      0, 0, 0, 1,    0, 0, 0, 6,    0, 0, 0, 12,                   // version 1.6, frame 12
      0xF4, 1, 0, 0,                                              // the host's stamp bytes (500)
      0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0x12, 0x34,                   // modification date
      0, 1, 0, 2,    0, 0, 0, 1,                                  // downsample 1 x 2, 8 bits
      0, 0, 0, 16,   0, 0, 0, 3,    0, 0, 0, 1,   0, 0, 0, 25,    // 16 x 3, duration 1/25
      0, 0, 0, 80};                                               // row bytes
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), 52), bytes.substr(0, 52));
  EXPECT_EQ(std::string(p.data(), p.size()), bytes.substr(52));
  // Written through a temporary file: only the frame file is left.
  EXPECT_EQ(std::vector<std::string>{"00000012.raw"}, folder());
}

TEST_F(FrameFile, LoadsBackWithEqualAndWithWiderRows) {
  std::vector<char> p = store();
  struct Case {
    long destRowBytes;
  } cases[] = {{kRowBytes}, {kRowBytes + 32}, {kWidth * 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destRowBytes);
    TarkuPreviewFrameDiskRepresentation f(path.c_str());
    expect(f);
    std::vector<char> buffer(size_t(c.destRowBytes * kHeight), char(0x5A));
    ASSERT_EQ(0, f.loadFrameFromDisk(buffer.data(), c.destRowBytes, long(buffer.size()), false));
    const long n = c.destRowBytes < kRowBytes ? c.destRowBytes : kRowBytes;
    for (A_long y = 0; y < kHeight; ++y) {
      EXPECT_EQ(std::string(p.data() + y * kRowBytes, size_t(n)),
                std::string(buffer.data() + y * c.destRowBytes, size_t(n)))
          << "row " << y;
      // The rest of a wider row is left alone.
      for (long x = n; x < c.destRowBytes; ++x) EXPECT_EQ(char(0x5A), buffer[size_t(y * c.destRowBytes + x)]);
    }
  }
  EXPECT_TRUE(exists());
}

// Files that do not fit what the project expects: each gives its code and
// is deleted, and nothing is read past the file's end.
TEST_F(FrameFile, MismatchedShortLongAndStaleFilesAreRefusedAndDeleted) {
  struct Case {
    const char* what;
    int expected;
    int32_t frame;
    uint32_t stamp;
    long keepBytes;   // cut the stored file to this many bytes (-1: keep)
    long extraBytes;  // bytes appended to it
    bool checkStamps;
  } cases[] = {
      {"shorter than the header", 10, 12, 500, 40, 0, false},
      {"cut inside the modification date", 2, 12, 500, 20, 0, false},
      {"frame 12 asked for as 13", 11, 13, 500, -1, 0, false},
      {"pixels cut short", 11, 12, 500, 52 + kRowBytes * kHeight - 1, 0, false},
      {"bytes beyond the pixels", 11, 12, 500, -1, 1, false},
      {"stamp newer than the project's", 13, 12, 499, -1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store();
    if (c.keepBytes >= 0) {
      ASSERT_EQ(0, truncate(path.c_str(), c.keepBytes));
    }
    if (c.extraBytes > 0) {
      std::string bytes = testhome::readFile(path) + std::string(size_t(c.extraBytes), 'x');
      ASSERT_TRUE(testhome::writeFile(path, bytes));
    }
    TarkuPreviewFrameDiskRepresentation f(path.c_str());
    expect(f, c.frame, c.stamp);
    std::vector<char> buffer(size_t(kRowBytes * kHeight));
    EXPECT_EQ(c.expected, f.loadFrameFromDisk(buffer.data(), kRowBytes, long(buffer.size()), c.checkStamps));
    EXPECT_FALSE(exists());
  }
}

TEST_F(FrameFile, HeaderFieldsThatDifferFromTheProjectAreRefused) {
  // One expected value changed at a time.
  for (int field = 0; field < 5; ++field) {
    SCOPED_TRACE(field);
    store();
    TarkuPreviewFrameDiskRepresentation f(path.c_str());
    AEGP_TimeStamp t = stamp(500);
    AEGP_DownsampleFactor ds = {1, 2};
    A_Time duration = {1, 25};
    A_long type = AEGP_WorldType_8, width = kWidth, height = kHeight;
    if (field == 0) ds = {2, 2};
    if (field == 1) type = AEGP_WorldType_16;
    if (field == 2) width = kWidth + 1;
    if (field == 3) height = kHeight + 1;
    if (field == 4) duration = {1, 30};
    f.updateHeader(nullptr, &t, 1, &ds, type, width, height, 12, &duration, kRowBytes);
    EXPECT_EQ(11, f.checkFrameOnDisk(false));
    EXPECT_FALSE(exists());
  }
}

TEST_F(FrameFile, UnusableObjectsAndMissingFiles) {
  TarkuPreviewFrameDiskRepresentation noPath(nullptr);
  char byte = 0;
  EXPECT_EQ(1, noPath.storeFrameToDisk(&byte, 1));
  EXPECT_EQ(10, noPath.checkFrameOnDisk(true));

  // Not set up: nothing is stored, and a present file is not trusted.
  TarkuPreviewFrameDiskRepresentation bare(path.c_str());
  EXPECT_EQ(2, bare.storeFrameToDisk(&byte, 1));
  EXPECT_EQ(2, bare.logHeader());
  EXPECT_TRUE(folder().empty());
  store();
  EXPECT_EQ(10, bare.checkFrameOnDisk(true));
  EXPECT_FALSE(exists());

  // A missing file, and a folder where the file should be made.
  TarkuPreviewFrameDiskRepresentation missing(path.c_str());
  expect(missing);
  EXPECT_EQ(10, missing.checkFrameOnDisk(true));
  std::string nowhere = dir + "/no-such-folder/00000001.raw";
  TarkuPreviewFrameDiskRepresentation unwritable(nowhere.c_str());
  expect(unwritable);
  EXPECT_EQ(1, unwritable.storeFrameToDisk(&byte, 1));
}

TEST_F(FrameFile, ABufferTooSmallForTheRowsIsRefusedAndTheFileKept) {
  store();
  TarkuPreviewFrameDiskRepresentation f(path.c_str());
  expect(f);
  std::vector<char> buffer(size_t(kRowBytes * kHeight - 1));
  EXPECT_EQ(12, f.loadFrameFromDisk(buffer.data(), kRowBytes, long(buffer.size()) + 2, false));
  EXPECT_EQ(12, f.loadFrameFromDisk(buffer.data(), kRowBytes + 8, long(buffer.size()), false));
  EXPECT_TRUE(exists());
}

TEST_F(FrameFile, HeaderStepsOverAnOpenFile) {
  std::vector<char> p = store();
  FILE* f = fopen(path.c_str(), "r+b");
  ASSERT_NE(nullptr, f);

  // Read and checked as a load does; the file's stamp is kept.
  TarkuPreviewFrameDiskRepresentation reader(path.c_str());
  expect(reader, 12, 900);
  EXPECT_EQ(0, reader.readHeader(f));
  EXPECT_EQ(500u, uint32_t(uint8_t(reader.getTimeStamp().a[0])) | uint32_t(uint8_t(reader.getTimeStamp().a[1])) << 8);
  EXPECT_EQ(52, ftell(f));

  // A stamp newer than the project's is stale, and nothing is deleted.
  rewind(f);
  TarkuPreviewFrameDiskRepresentation stale(path.c_str());
  expect(stale, 12, 499);
  EXPECT_EQ(13, stale.validateHeader(f));
  EXPECT_TRUE(exists());

  // Mismatch and short reads.
  rewind(f);
  TarkuPreviewFrameDiskRepresentation other(path.c_str());
  expect(other, 13);
  EXPECT_EQ(11, other.readHeader(f));
  EXPECT_EQ(0, fseek(f, -20, SEEK_END));
  EXPECT_EQ(10, reader.readHeader(f));

  // Stamp and date rewritten in place; the position stays.
  TarkuPreviewFrameDiskRepresentation writer(path.c_str());
  AEGP_TimeStamp t = stamp(0x01020304);
  AEGP_DownsampleFactor ds = {1, 2};
  A_Time duration = {1, 25};
  writer.updateHeader(nullptr, &t, 0x1122334455667788ULL, &ds, AEGP_WorldType_8, kWidth, kHeight, 12, &duration,
                      kRowBytes);
  EXPECT_EQ(0, fseek(f, 60, SEEK_SET));
  EXPECT_EQ(0, writer.updateHeaderTimeStampOnDisk(f));
  EXPECT_EQ(60, ftell(f));
  fflush(f);
  std::string bytes = testhome::readFile(path);
  EXPECT_EQ(std::string("\x04\x03\x02\x01\x11\x22\x33\x44\x55\x66\x77\x88", 12), bytes.substr(12, 12));
  EXPECT_EQ(std::string(p.data(), p.size()), bytes.substr(52));

  // The whole header rewritten, and written afresh at a position.
  writer.updateHeader(nullptr, &t, 0, &ds, AEGP_WorldType_8, kWidth, kHeight, 7, &duration, kRowBytes);
  EXPECT_EQ(0, writer.overrideHeaderOnDisk(f));
  EXPECT_EQ(60, ftell(f));
  fflush(f);
  EXPECT_EQ(7, int(uint8_t(testhome::readFile(path)[11])));
  fclose(f);

  std::string second = dir + "/header.bin";
  FILE* g = fopen(second.c_str(), "w+b");
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(0, writer.writeHeader(g));
  fclose(g);
  EXPECT_EQ(testhome::readFile(path).substr(0, 52), testhome::readFile(second));
}

}  // namespace
