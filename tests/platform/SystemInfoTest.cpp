/*
 * Checks how memory and processor limits are read from Linux system texts, then the figures for
 * the running machine, then folder creation. The parsers take the text as a string, so fixtures
 * and short literals can stand for kernels and limits this machine doesn't have. The live figures
 * differ from one machine to the next, so they are only held against bounds and against each
 * other.
 */
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "MacSystemInfo.h"
#include "PlatformUtilities.h"
#include "TarkuLowLevelPlatformInfo.h"
#include "TestHome.h"

namespace {

std::string fixture(const char* name) {
  return testhome::readFile(std::string(AMBREL_TEST_DATA_DIR) + "/data/" + name);
}

TEST(PlatformSystemInfo, MemoryFromMemInfoText) {
  // totalKB and availableKB count only when the flag before them is true. A field needs its exact
  // name, a number that fits and the unit kB. In the "tabs" row MemAvailable, buffers and cache
  // are all absent, so the 512 of MemFree is the whole sum; "no line end" has no MemFree either
  // and gives no figure.
  struct Case {
    const char* what;
    std::string text;
    bool hasTotal;
    uint64_t totalKB;
    bool hasAvailable;
    uint64_t availableKB;
  } cases[] = {
      {"modern kernel", fixture("meminfo-modern.txt"), true, 16318504, true, 9871236},
      // No MemAvailable: free + buffers + cache.
      {"old kernel", fixture("meminfo-old-kernel.txt"), true, 2052416, true, 1024000},
      {"no line end", "MemTotal: 1024 kB", true, 1024, false, 0},
      {"tabs", "MemTotal:\t\t2048 kB\nMemFree:\t512 kB\n", true, 2048, true, 512},
      {"wrong unit", "MemTotal: 2048 MB\nMemAvailable: 7\n", false, 0, false, 0},
      {"no number", "MemTotal: kB\nMemAvailable:  kB\n", false, 0, false, 0},
      {"overflow", "MemTotal: 99999999999999999999999 kB\n", false, 0, false, 0},
      {"prefix only", "MemTotalX: 5 kB\nXMemAvailable: 6 kB\n", false, 0, false, 0},
      {"empty", "", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t kB = 12345;
    EXPECT_EQ(c.hasTotal, MacParseMemInfoTotal(c.text, &kB));
    if (c.hasTotal) {
      EXPECT_EQ(c.totalKB, kB);
    }
    kB = 12345;
    EXPECT_EQ(c.hasAvailable, MacParseMemInfoAvailable(c.text, &kB));
    if (c.hasAvailable) {
      EXPECT_EQ(c.availableKB, kB);
    }
  }
  uint64_t kB = 0;
  EXPECT_FALSE(MacParseMemInfoField(fixture("meminfo-modern.txt"), "HugePages_Total", &kB));  // a count
  EXPECT_TRUE(MacParseMemInfoField(fixture("meminfo-modern.txt"), "Hugepagesize", &kB));
  EXPECT_EQ(2048u, kB);
}

TEST(PlatformSystemInfo, ProcessorQuotaFromControlGroupText) {
  // The text is a quota and a period; their quotient, rounded up, is the number of processors.
  // 150000 / 100000 is 1.5 and gives 2, and 50000 / 100000 still gives 1. The word "max", a zero
  // on either side or unreadable text means no limit.
  struct Case {
    const char* text;
    bool limited;
    int cpus;
  } cases[] = {
      {"max 100000\n", false, 0},
      {"200000 100000\n", true, 2},
      {"150000 100000\n", true, 2},  // rounded up
      {"50000 100000", true, 1},
      {"100000 0\n", false, 0},
      {"0 100000\n", false, 0},
      {"", false, 0},
      {"abc", false, 0},
  };
  for (const Case& c : cases) {
    int cpus = -1;
    EXPECT_EQ(c.limited, MacParseCgroupCpuMax(c.text, &cpus)) << c.text;
    if (c.limited) {
      EXPECT_EQ(c.cpus, cpus) << c.text;
    }
  }
  std::string path;
  // The path comes from the line starting "0::", the entry of control groups version 2. Lines with
  // another number and a controller name are passed over, and without a "0::" line the call fails.
  EXPECT_TRUE(MacParseCgroupPath("1:cpu:/\n0::/user.slice/app.scope\n", &path));
  EXPECT_EQ("/user.slice/app.scope", path);
  EXPECT_TRUE(MacParseCgroupPath("0::/", &path));
  EXPECT_EQ("/", path);
  EXPECT_FALSE(MacParseCgroupPath("4:memory:/x\n", &path));
}

TEST(PlatformSystemInfo, FiguresOfThisMachine) {
  int cpus = TarkuLowLevelPlatformInfo::getNumberOfCPUs();
  EXPECT_GE(cpus, 1);
  // The count may be lower than the number of processors online, but never higher.
  EXPECT_LE(cpus, sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_EQ(cpus, PlatformUtilities::getNumberOfPhysicalCPUs());
  unsigned total = TarkuLowLevelPlatformInfo::getTotalRAM();
  EXPECT_GT(total, 0u);
  int available = PlatformUtilities::getAvailableRAM();
  EXPECT_GE(available, 0);
  // The cast is needed to compare with the unsigned total; a negative figure would become huge and
  // fail here too.
  EXPECT_LE(static_cast<unsigned>(available), total);
}

TEST(PlatformSystemInfo, CreateDirectory) {
  std::string base = testhome::makeTempDir("dirs");
  // An arbitrary start value: success must leave it alone, and failure must replace it with -1.
  int err = 7;
  EXPECT_TRUE(TarkuLowLevelPlatformInfo::createDirectory((base + "/new").c_str(), &err));
  EXPECT_EQ(7, err);
  EXPECT_TRUE(TarkuLowLevelPlatformInfo::createDirectory((base + "/new").c_str(), &err));  // exists
  EXPECT_EQ(7, err);
  // Only the last folder of a path is made, so a missing parent is a failure.
  EXPECT_FALSE(TarkuLowLevelPlatformInfo::createDirectory((base + "/missing/new").c_str(), &err));
  EXPECT_EQ(-1, err);
  ASSERT_TRUE(testhome::writeFile(base + "/file", "x"));
  // An existing entry is accepted only if it is a folder. The error pointer may be null, even when
  // the call fails.
  EXPECT_FALSE(TarkuLowLevelPlatformInfo::createDirectory((base + "/file").c_str(), nullptr));
}

}  // namespace
