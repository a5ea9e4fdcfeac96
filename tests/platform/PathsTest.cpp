#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "MacPaths.h"
#include "PlatformUtilities.h"

namespace {

TEST(PlatformPaths, BootVolumeHasOneFixedName) { EXPECT_STREQ("Macintosh HD", kMacBootVolumeName); }

// Pairs that convert both ways.
struct RoundTrip {
  const char* hfs;
  const char* posix;
} const kRoundTrips[] = {
    {"Macintosh HD", "/"},
    {"Macintosh HD:Users:ann:shot.aep", "/Users/ann/shot.aep"},
    {"Macintosh HD:home:ann:My Project.aep", "/home/ann/My Project.aep"},
    {"Macintosh HD:Volumes", "/Volumes"},
    {"Media:renders:out_[####].png", "/Volumes/Media/renders/out_[####].png"},
    {"Media", "/Volumes/Media"},
    {"Macintosh HD:tmp:a/b.aep", "/tmp/a:b.aep"},        // ":" in a POSIX name is "/" in HFS
    {"Disk/2:x/y:z", "/Volumes/Disk:2/x:y/z"},          // also in a volume name
    {"Macintosh HD:caf\xC3\xA9:\xE3\x83\x86.aep", "/caf\xC3\xA9/\xE3\x83\x86.aep"},  // bytes kept
};

TEST(PlatformPaths, RoundTrips) {
  for (const RoundTrip& c : kRoundTrips) {
    std::string posix, hfs;
    EXPECT_TRUE(MacHFSToPosix(c.hfs, &posix)) << c.hfs;
    EXPECT_EQ(c.posix, posix) << c.hfs;
    EXPECT_TRUE(MacPosixToHFS(c.posix, &hfs)) << c.posix;
    EXPECT_EQ(c.hfs, hfs) << c.posix;
  }
}

TEST(PlatformPaths, HFSToPosix) {
  struct Case {
    const char* hfs;
    const char* posix;  // null: refused
  } cases[] = {
      {"Macintosh HD:", "/"},
      {"Macintosh HD:Users:", "/Users"},  // trailing ":" of a folder
      {"Media:", "/Volumes/Media"},
      {"Media::x", "/Volumes/Media/../x"},  // empty component: the parent
      {":a:b", "a/b"},                      // relative
      {":", "."},
      {"::up", "../up"},
      {"Macintosh HD:Volumes:Media:x", "/Volumes/Media/x"},
      {"", nullptr},
      {"Macintosh HD:..:etc", nullptr},  // no POSIX name can be ".."
      {"Macintosh HD:.", nullptr},
      {"..:x", nullptr},
  };
  for (const Case& c : cases) {
    std::string posix = "untouched";
    EXPECT_EQ(c.posix != nullptr, MacHFSToPosix(c.hfs, &posix)) << c.hfs;
    EXPECT_EQ(c.posix ? c.posix : "untouched", posix) << c.hfs;
  }
}

TEST(PlatformPaths, PosixToHFS) {
  struct Case {
    const char* posix;
    const char* hfs;  // null: refused
  } cases[] = {
      {"/Users/ann/", "Macintosh HD:Users:ann"},  // taken as a folder: no trailing ":"
      {"//Users///ann", "Macintosh HD:Users:ann"},
      {"/Users/./ann/../bob", "Macintosh HD:Users:bob"},
      {"/..", "Macintosh HD"},
      {"/Volumes/", "Macintosh HD:Volumes"},
      {"/Volumes/Media/", "Media"},
      {"/Volumes/Macintosh HD/x", "Macintosh HD:x"},
      {"relative/path", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    std::string hfs = "untouched";
    EXPECT_EQ(c.hfs != nullptr, MacPosixToHFS(c.posix, &hfs)) << c.posix;
    EXPECT_EQ(c.hfs ? c.hfs : "untouched", hfs) << c.posix;
  }
}

TEST(PlatformPaths, ConversionsIntoCallersBuffers) {
  char out[64];
  memset(out, 0, sizeof out);
  EXPECT_EQ(0, PlatformUtilities::CFMToPosix("Media:a:b", out, sizeof out));
  EXPECT_STREQ("/Volumes/Media/a/b", out);
  EXPECT_EQ(-37, PlatformUtilities::CFMToPosix("", out, sizeof out));
  EXPECT_EQ(-37, PlatformUtilities::CFMToPosix(nullptr, out, sizeof out));

  // The result and its terminating zero fit exactly, or the call fails.
  const char* hfs = "Media:abc";  // "/Volumes/Media/abc": 18 characters
  char exact[19];
  EXPECT_EQ(0, PlatformUtilities::CFMToPosix(hfs, exact, sizeof exact));
  EXPECT_STREQ("/Volumes/Media/abc", exact);
  char tooSmall[18];
  memset(tooSmall, 0, sizeof tooSmall);
  EXPECT_EQ(-37, PlatformUtilities::CFMToPosix(hfs, tooSmall, sizeof tooSmall));
  EXPECT_STREQ("", tooSmall);

  strcpy(out, "keep");
  EXPECT_TRUE(PlatformUtilities::PosixToCFM("/Volumes/Media/a:b", out, sizeof out));
  EXPECT_STREQ("Media:a/b", out);
  strcpy(out, "keep");
  EXPECT_FALSE(PlatformUtilities::PosixToCFM("not/absolute", out, sizeof out));
  EXPECT_STREQ("keep", out);
  char four[4] = "abc";
  EXPECT_FALSE(PlatformUtilities::PosixToCFM("/Volumes/Media", four, sizeof four));
  EXPECT_STREQ("abc", four);

  PlatformUtilities::PosixMacRomanToPosixUTF8("/Pr\xC3\xA9" "fs", out, sizeof out);
  EXPECT_STREQ("/Pr\xC3\xA9" "fs", out);
  strcpy(four, "abc");
  PlatformUtilities::PosixMacRomanToPosixUTF8("/long", four, sizeof four);
  EXPECT_STREQ("abc", four);
}

}  // namespace
