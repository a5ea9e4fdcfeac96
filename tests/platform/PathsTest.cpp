#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "MacPaths.h"
#include "PlatformUtilities.h"
#include "TestHome.h"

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
    // ".." is the empty component, kept where it stands.
    {"Macintosh HD:w:ln::o:f_[#####].png", "/w/ln/../o/f_[#####].png"},
    {"Media::x", "/Volumes/Media/../x"},
    {"Macintosh HD:a:::b", "/a/../../b"},
    {"Macintosh HD:a::", "/a/.."},  // ends in the parent: one ":" more than a folder
    {"Media::", "/Volumes/Media/.."},
    {"Macintosh HD:Volumes::x", "/Volumes/../x"},  // ".." is no volume's name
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
      {"/Users/./ann/../bob", "Macintosh HD:Users:ann::bob"},  // ".." never takes a name away
      {"/Users/ann/./..", "Macintosh HD:Users:ann::"},
      {"/..", "Macintosh HD"},  // the root's parent is the root
      {"/../../x", "Macintosh HD:x"},
      {"/Volumes/Media/a/../../b", "Media:a:::b"},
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

// Real folders and links: the HFS form of a POSIX path with ".." names the
// file the system opens for that path, and gives that path back.
class PlatformPathsOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testhome::makeTempDir("links");
    for (const char* folder : {"/w", "/w/deep", "/w/deep/o", "/w/deep/er", "/w/o", "/w/real", "/elsewhere"})
      ASSERT_EQ(0, mkdir((root + folder).c_str(), 0700)) << folder;
    ASSERT_EQ(0, symlink("deep/er", (root + "/w/ln").c_str()));
    ASSERT_EQ(0, symlink("ln", (root + "/w/ln2").c_str()));  // a link to a link
    ASSERT_EQ(0, symlink((root + "/w/deep/er").c_str(), (root + "/w/abs").c_str()));
    ASSERT_EQ(0, symlink("../elsewhere", (root + "/w/up").c_str()));
    for (const char* file : {"/w/deep/o/f.png", "/w/o/f.png", "/w/deep/f.png", "/w/f.png", "/f.png"})
      ASSERT_TRUE(testhome::writeFile(root + file, file));
  }
  std::string root;
};

TEST_F(PlatformPathsOnDisk, DotDotAfterALinkNamesTheFileTheSystemOpens) {
  struct Case {
    const char* path;    // below root, as typed
    const char* opened;  // below root: the file or folder the system opens
  } const cases[] = {
      {"/w/ln/../o/f.png", "/w/deep/o/f.png"},
      {"/w/ln2/../o/f.png", "/w/deep/o/f.png"},
      {"/w/abs/../o/f.png", "/w/deep/o/f.png"},
      {"/w/ln/../f.png", "/w/deep/f.png"},
      {"/w/ln/../../f.png", "/w/f.png"},
      {"/w/ln/../../o/f.png", "/w/o/f.png"},
      {"/w/up/../f.png", "/f.png"},
      {"/w/./ln//../o/f.png", "/w/deep/o/f.png"},
      {"/w/ln/../../ln/../o/f.png", "/w/deep/o/f.png"},
      {"/w/real/../o/f.png", "/w/o/f.png"},  // a plain folder: the same as by its text
      {"/w/ln/..", "/w/deep"},                 // ends in ".."
      {"/w/ln/../o", "/w/deep/o"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string typed = root + c.path;
    std::string hfs, back;
    ASSERT_TRUE(MacPosixToHFS(typed, &hfs));
    ASSERT_TRUE(MacHFSToPosix(hfs, &back)) << hfs;
    struct stat wanted, typedSt, backSt;
    ASSERT_EQ(0, stat((root + c.opened).c_str(), &wanted));
    ASSERT_EQ(0, stat(typed.c_str(), &typedSt));  // the table says what the system opens
    EXPECT_EQ(wanted.st_ino, typedSt.st_ino);
    ASSERT_EQ(0, stat(back.c_str(), &backSt)) << back;
    EXPECT_EQ(wanted.st_dev, backSt.st_dev) << hfs << " -> " << back;
    EXPECT_EQ(wanted.st_ino, backSt.st_ino) << hfs << " -> " << back;
    // The round trip keeps the text, apart from "." and doubled "/".
    std::string plain = typed;
    for (size_t at; (at = plain.find("/./")) != std::string::npos;) plain.erase(at, 2);
    for (size_t at; (at = plain.find("//")) != std::string::npos;) plain.erase(at, 1);
    EXPECT_EQ(plain, back);
    // The same through the callers' buffers.
    char cfm[1024], posix[1024];
    ASSERT_TRUE(PlatformUtilities::PosixToCFM(typed.c_str(), cfm, sizeof cfm));
    EXPECT_EQ(hfs, cfm);
    ASSERT_EQ(0, PlatformUtilities::CFMToPosix(cfm, posix, sizeof posix));
    EXPECT_EQ(back, posix);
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
