/*
 * Drives the PlatformUtilities helpers through tables of inputs and expected results: line
 * reading, file name checks, rounding and overflow arithmetic, time stamp order, the choice of
 * temporary folder, and copying, creating and deleting files. The file tests work on real entries
 * below fresh folders from testhome::makeTempDir and check the disk itself afterwards, not just
 * the returned value. Paths move between POSIX and HFS form through MacPosixToHFS, so expected HFS
 * texts are derived rather than typed. The temporary folder test changes process-wide state,
 * TMPDIR, the folder's mode and the log, so its steps depend on their order.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "MacPaths.h"
#include "PlatformUtilities.h"
#include "TestHome.h"
#include "Vexo_Logging.h"

namespace {

bool exists(const std::string& path) {
  // lstat looks at the entry itself and does not follow it. A link leading nowhere therefore still
  // exists here, which the deletion tests need in order to see whether the link was removed; stat
  // would report it as missing.
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Restores TMPDIR when the scope ends.
class TmpDirGuard {
 public:
  // The value is copied into a string because a later setenv may change or free the storage getenv
  // points to. The destructor also runs when a failed ASSERT leaves the test early, so later tests
  // don't inherit the changed folder.
  TmpDirGuard() {
    const char* v = getenv("TMPDIR");
    m_value = v ? v : "";
  }
  ~TmpDirGuard() { setenv("TMPDIR", m_value.c_str(), 1); }

 private:
  std::string m_value;
};

// All lines a reader gives for the bytes of a file, read with n = size - 1
// into cleared buffers of size bytes.
std::vector<std::string> readAll(const std::string& bytes, bool cfm, int size) {
  // Each call gets its own new folder, so one case can't read bytes left by another.
  std::string path = testhome::makeTempDir("lines") + "/f";
  EXPECT_TRUE(testhome::writeFile(path, bytes));
  FILE* f = fopen(path.c_str(), "rb");
  std::vector<std::string> lines;
  std::vector<char> buf(static_cast<size_t>(size));
  // The limit of 100 rounds ends the loop even if a reader never returns null. A case that expects
  // more than 100 pieces would be cut short here and fail its comparison.
  for (int guard = 0; guard < 100; ++guard) {
    // Clearing before each read keeps bytes of the previous line out of the next one. Since the
    // reader is given size - 1, the last byte stays zero and ends the text: with size 4, the piece
    // "abc" fills three bytes and the fourth closes it.
    std::fill(buf.begin(), buf.end(), 0);
    // Starts at a value no line can have, so the check for 0 at the end of the file shows that
    // getCFMLine really wrote the count.
    int length = -1;
    char* r = cfm ? PlatformUtilities::getCFMLine(buf.data(), size - 1, f, &length)
                  : PlatformUtilities::getLine(buf.data(), size - 1, f);
    if (!r) {
      if (cfm) {
        EXPECT_EQ(0, length);
      }
      break;
    }
    // getCFMLine's count covers zero bytes inside the line.
    lines.push_back(cfm ? std::string(buf.data(), size_t(length)) : std::string(buf.data()));
  }
  fclose(f);
  return lines;
}

TEST(PlatformLineReaders, Lines) {
  using V = std::vector<std::string>;
  // cfm picks the reader, getCFMLine when true and getLine when false; size is the whole buffer,
  // one more than the count passed on. In the first row getLine gives the CR after "ab" back as
  // "\n", and the LF that follows becomes a line of its own. The last row builds its strings with
  // explicit lengths because a plain literal would stop at the first zero byte; its six bytes come
  // back as four, up to the CR, and then two.
  struct Case {
    const char* what;
    std::string bytes;
    bool cfm;
    int size;
    V lines;
  } cases[] = {
      {"LF ends", "ab\r\ncd", false, 64, V{"ab\n", "\n", "cd"}},  // the last line without an end is kept
      {"every end", "a\nb\rc\fd\n", false, 64, V{"a\n", "b\n", "c\n", "d\n"}},
      {"long line in pieces", "abcdefgh\n", false, 4, V{"abc", "def", "gh\n"}},
      {"empty file", "", false, 64, V{}},
      {"CR kept", "x\ry", true, 64, V{"x\r", "y"}},
      {"CR lines", "a\rb\r", true, 64, V{"a\r", "b\r"}},
      {"LF is no end", "a\nb\r", true, 64, V{"a\nb\r"}},
      {"CR piece", "abcdef\r", true, 4, V{"abc", "def", "\r"}},
      {"zero bytes counted", std::string("a\0b\r\0\0", 6), true, 64,
       V{std::string("a\0b\r", 4), std::string("\0\0", 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.lines, readAll(c.bytes, c.cfm, c.size));
  }
  char buf[8];
  // A null buffer, a zero size and a null stream must each give null. stdin only serves as a valid
  // stream here; a reader that went on to read it could block the test.
  EXPECT_EQ(nullptr, PlatformUtilities::getLine(nullptr, 4, stdin));
  EXPECT_EQ(nullptr, PlatformUtilities::getLine(buf, 0, stdin));
  EXPECT_EQ(nullptr, PlatformUtilities::getCFMLine(buf, 4, nullptr));
}

TEST(PlatformNames, SequenceFileNames) {
  // A name counts as a sequence when some bracket pair holds one or more "#" and nothing else. So
  // "[]" and "[#x]" fail, an unclosed "x[##" fails, and "[[#]]" passes through its inner pair. In
  // "a[x]_[##]" the first pair doesn't qualify, so the search has to go on to the second.
  struct Case {
    const char* name;
    bool sequence;
  } cases[] = {
      {"shot_[####].tga", true}, {"a[x]_[##]", true}, {"[#]", true},        {"shot_[].tga", false},
      {"shot_[#x].tga", false},  {"shot.tga", false}, {"x[##", false},      {"[[#]]", true},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.sequence, PlatformUtilities::isSequenceFileName(c.name)) << c.name;
  EXPECT_FALSE(PlatformUtilities::isSequenceFileName(nullptr));
}

TEST(PlatformNames, SkipExistingUnsafeNames) {
  // release8 changes which ending is unsafe: the rows expect png without it and psd with it, in
  // either letter case. The ending is matched without a dot but needs something before it, so
  // "xpng" is unsafe while "png" alone is not.
  struct Case {
    const char* name;
    bool release8;
    bool unsafe;
  } cases[] = {
      {"frame.PNG", false, true}, {"frame.pNg", false, true}, {"png", false, false}, {"xpng", false, true},
      {"frame.psd", false, false}, {"frame.PSD", true, true},  {"frame.tga", true, false}, {"", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.unsafe, PlatformUtilities::isSkipExistingFileUnsafeSequenceFileName(c.name, c.release8))
        << c.name << " " << c.release8;
}

TEST(PlatformArithmetic, ScaleAndCrossMultiply) {
  // The results agree with (a + b - 1) / b cut toward zero: 7 and 2 give 8 / 2 = 4, and -7 and 2
  // give -6 / 2 = -3. For 7 and -2 that is 4 / -2 = -2, so a true ceiling, -3, would fail the row.
  // A zero divisor gives 0. INT_MIN with -1 has no int result and is held at INT_MAX.
  struct Scale {
    int a, b, result;
  } scales[] = {{7, 2, 4}, {6, 2, 3}, {-7, 2, -3}, {0, 5, 0}, {1, 3, 1}, {7, -2, -2}, {5, 0, 0},
                {INT_MAX, 1, INT_MAX}, {INT_MIN, -1, INT_MAX}};
  for (const Scale& s : scales)
    EXPECT_EQ(s.result, PlatformUtilities::scaleAndRoundUp(s.a, s.b)) << s.a << "/" << s.b;

  // The value is (a * d) / (b * c): 3, 4, 5, 6 give 18 / 20. result is that quotient cut toward
  // zero, so -9 / 4 becomes -2, while exact keeps the fraction for the double version.
  struct Cross {
    long long a, b, c, d, result;
    double exact;
  } crosses[] = {
      {3, 4, 5, 6, 0, 18.0 / 20.0},
      {10, 1, 2, 3, 15, 15.0},
      {-9, 2, 2, 1, -2, -2.25},
      // The products overflow 64 bits; their quotient does not.
      {LLONG_MAX, LLONG_MAX, 3, 1, 0, 1.0 / 3.0},
      {4000000000000000000LL, 3, 4000000000000000000LL, 6, 2, 2.0},
  };
  for (const Cross& c : crosses) {
    EXPECT_EQ(c.result, PlatformUtilities::crossMultiplyWithoutNumericalOverflow(c.a, c.b, c.c, c.d));
    EXPECT_NEAR(c.exact, PlatformUtilities::crossMultiplyWithoutNumericalOverflowDouble(c.a, c.b, c.c, c.d), 1e-12);
  }
  // A zero in b or c makes the divisor zero: the integer version answers 0 and the double version
  // infinity. A quotient too large for 64 bits, here four times LLONG_MAX, is held at LLONG_MAX.
  EXPECT_EQ(0, PlatformUtilities::crossMultiplyWithoutNumericalOverflow(1, 0, 5, 5));
  EXPECT_EQ(LLONG_MAX, PlatformUtilities::crossMultiplyWithoutNumericalOverflow(LLONG_MAX, 1, 1, 4));
  EXPECT_TRUE(std::isinf(PlatformUtilities::crossMultiplyWithoutNumericalOverflowDouble(1, 0, 5, 5)));
}

// The host's time-stamp record: four bytes, the last the most significant.
struct Stamp {
  char a[4];
};

TEST(PlatformArithmetic, TimeStamps) {
  // The result is 1 when b is the later stamp, -1 when a is, and 0 when they match. In the last
  // row a signed comparison would read 0xff as -1 and turn the answer round.
  struct Case {
    Stamp a, b;
    int result;
  } cases[] = {
      {{{0, 0, 0, 0}}, {{0, 0, 0, 0}}, 0},
      {{{1, 0, 0, 0}}, {{2, 0, 0, 0}}, 1},   // only the first byte differs
      {{{2, 0, 0, 0}}, {{1, 0, 0, 0}}, -1},
      {{{9, 9, 9, 1}}, {{0, 0, 0, 2}}, 1},   // the last byte decides first
      {{{0, 0, 0, 2}}, {{9, 9, 9, 1}}, -1},
      {{{0, 0, 0, 0}}, {{'\xff', 0, 0, 0}}, 1},  // bytes are unsigned
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, PlatformUtilities::compareAETimeStamp(&c.a, &c.b));
  Stamp s = {{1, 2, 3, 4}};
  // The type is spelled out because nullptr gives the template nothing to deduce it from. A
  // missing stamp counts as earlier than any given one, and two missing stamps are equal.
  EXPECT_EQ(0, PlatformUtilities::compareAETimeStamp<Stamp>(nullptr, nullptr));
  EXPECT_EQ(1, PlatformUtilities::compareAETimeStamp<Stamp>(nullptr, &s));
  EXPECT_EQ(-1, PlatformUtilities::compareAETimeStamp<Stamp>(&s, nullptr));
}

TEST(PlatformTempFolder, TemporaryFolderAndDefaultProject) {
  TmpDirGuard guard;
  std::string tmp = testhome::makeTempDir("tmp");
  setenv("TMPDIR", tmp.c_str(), 1);
  std::string hfs;
  ASSERT_TRUE(MacPosixToHFS(tmp, &hfs));

  char out[PATH_MAX];
  // The flag selects the form of the path: false gives POSIX ending in "/", true gives HFS ending
  // in ":".
  EXPECT_EQ(0, PlatformUtilities::GetTempDirectory(out, sizeof out, false));
  EXPECT_EQ(tmp + "/", out);
  EXPECT_EQ(0, PlatformUtilities::GetTempDirectory(out, sizeof out, true));
  EXPECT_EQ(hfs + ":", out);

  // A buffer the path fills to its last byte: no separator.
  std::vector<char> exact(tmp.size() + 1, 'x');
  EXPECT_EQ(0, PlatformUtilities::GetTempDirectory(exact.data(), static_cast<int>(exact.size()), false));
  EXPECT_EQ(tmp, exact.data());
  // One byte less than the path and its terminating zero need. The call reports 1 and must leave
  // an empty string; the buffer starts full of 'x', so an untouched one would not pass.
  std::vector<char> small(tmp.size(), 'x');
  EXPECT_EQ(1, PlatformUtilities::GetTempDirectory(small.data(), static_cast<int>(small.size()), false));
  EXPECT_STREQ("", small.data());

  PlatformUtilities::assignDefaultProjectPath(out, sizeof out);
  EXPECT_EQ(hfs + ":__UntitledAmbrel.aep", out);
  char posix[PATH_MAX];
  ASSERT_EQ(0, PlatformUtilities::CFMToPosix(out, posix, sizeof posix));
  EXPECT_EQ(tmp + "/__UntitledAmbrel.aep", posix);
  char tiny[8];
  // Eight bytes can't hold the path. The function returns nothing, so the empty string is the only
  // sign of failure a caller gets.
  PlatformUtilities::assignDefaultProjectPath(tiny, sizeof tiny);
  EXPECT_STREQ("", tiny);

  // A temporary folder that is not private is not used as it is.
  ASSERT_EQ(0, chmod(tmp.c_str(), 0777));
  EXPECT_EQ(0, PlatformUtilities::GetTempDirectory(out, sizeof out, false));
  EXPECT_EQ(tmp + "/ambrel-" + std::to_string(getuid()) + "/", out);
  chmod(tmp.c_str(), 0700);

  // No temporary folder at all (it would lie below a file): the untitled
  // project takes the system's fixed fallback name, logged.
  const std::string logPath = testhome::makeTempDir("log") + "/temp.log";
  setLoggingEnabled(true);
  initializeVexoLogging(logPath.c_str());
  // A path below a regular file can't be created by anyone, whatever the user's rights, so this
  // failure also happens when the tests run as root.
  ASSERT_TRUE(testhome::writeFile(tmp + "/file", "x"));
  setenv("TMPDIR", (tmp + "/file/below").c_str(), 1);
  EXPECT_NE(0, PlatformUtilities::GetTempDirectory(out, sizeof out, true));
  PlatformUtilities::assignDefaultProjectPath(out, sizeof out);
  std::string fallback;
  ASSERT_TRUE(MacPosixToHFS("/private/tmp/__Ambrel.aep", &fallback));
  EXPECT_EQ(fallback, out);
  ASSERT_EQ(0, PlatformUtilities::CFMToPosix(out, posix, sizeof posix));
  EXPECT_STREQ("/private/tmp/__Ambrel.aep", posix);
  // The search text stops at "file=" because what follows is not compared.
  EXPECT_NE(std::string::npos,
            testhome::readFile(logPath).find(
                "assignDefaultProjectPath unable to determine the temp directory. Using: " + fallback + " file="));
  PlatformUtilities::assignDefaultProjectPath(tiny, sizeof tiny);
  EXPECT_STREQ("", tiny);
  cleanupVexoLogging();
}

TEST(PlatformFiles, CopyCreateDelete) {
  std::string dir = testhome::makeTempDir("files");
  std::string src = dir + "/src.bin", dst = dir + "/dst.bin";
  std::string data;
  // Multiplying by 7 runs through all 256 byte values in each stretch of 256, so zero bytes and
  // line ends must survive the copy. The length, 5000, is no multiple of 1024, which leaves a last
  // block of 904 bytes.
  for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 7);  // several 1024-byte blocks
  ASSERT_TRUE(testhome::writeFile(src, data));
  // The old target is longer than the source, so a copy that overwrote without cutting the file
  // would leave a tail of 'o'.
  ASSERT_TRUE(testhome::writeFile(dst, std::string(9000, 'o')));
  EXPECT_EQ(0, PlatformUtilities::copyNormalFile(src.c_str(), dst.c_str()));
  EXPECT_EQ(data, testhome::readFile(dst));
  EXPECT_EQ(1, PlatformUtilities::copyNormalFile((dir + "/none").c_str(), dst.c_str()));
  EXPECT_EQ(1, PlatformUtilities::copyNormalFile(src.c_str(), (dir + "/no/such/dst").c_str()));
  // On Linux, writes to /dev/full fail with "no space left"; where the device doesn't exist the
  // check is skipped.
  if (exists("/dev/full")) {
    EXPECT_EQ(1, PlatformUtilities::copyNormalFile(src.c_str(), "/dev/full"));  // full disk
  }

  std::string srcHfs, dstHfs;
  ASSERT_TRUE(MacPosixToHFS(src, &srcHfs));
  // The ":" in this POSIX name becomes "/" in HFS. Reading the copy back under its POSIX name
  // shows that copyAEFormattedFile converts both paths before it opens them.
  ASSERT_TRUE(MacPosixToHFS(dir + "/copy:2.bin", &dstHfs));
  EXPECT_EQ(0, PlatformUtilities::copyAEFormattedFile(srcHfs.c_str(), dstHfs.c_str()));
  EXPECT_EQ(data, testhome::readFile(dir + "/copy:2.bin"));
  EXPECT_EQ(1, PlatformUtilities::copyAEFormattedFile("", dstHfs.c_str()));

  EXPECT_TRUE(PlatformUtilities::createFile(dst.c_str()));
  EXPECT_EQ("", testhome::readFile(dst));
  EXPECT_TRUE(exists(dst));
  EXPECT_TRUE(PlatformUtilities::createFile((dir + "/no/such/file").c_str()));  // true, nothing made
  EXPECT_FALSE(exists(dir + "/no"));
  EXPECT_TRUE(PlatformUtilities::deleteFile(dst.c_str()));
  EXPECT_FALSE(exists(dst));
  EXPECT_FALSE(PlatformUtilities::deleteFile(dst.c_str()));
}

// deleteFile removes what unlink removes: a file, or a link itself (never
// what it leads to); a folder stays, however empty.
TEST(PlatformFiles, DeleteFileRemovesFilesAndLinksNeverAFolder) {
  const std::string dir = testhome::makeTempDir("delfile");
  const std::string name = dir + "/out.mov", target = dir + "/target";
  enum Entry { kNothing, kFile, kLinkToFile, kLinkToFolder, kDanglingLink, kEmptyFolder };
  const struct Case {
    const char* what;
    Entry entry;
    bool removed;
    int error;  // errno when not removed
  } cases[] = {
      {"a file", kFile, true, 0},
      {"a link to a file", kLinkToFile, true, 0},
      {"a link to a folder", kLinkToFolder, true, 0},
      {"a link leading nowhere", kDanglingLink, true, 0},
      {"an empty folder", kEmptyFolder, false, EISDIR},
      {"nothing", kNothing, false, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows use the same two names, so both are cleared first; otherwise the folder or target
    // of one row would make the next row's setup fail.
    testhome::removeTree(name);
    testhome::removeTree(target);
    switch (c.entry) {
      case kNothing: break;
      case kFile: ASSERT_TRUE(testhome::writeFile(name, "movie")); break;
      case kLinkToFile:
        ASSERT_TRUE(testhome::writeFile(target, "kept"));
        ASSERT_EQ(0, symlink(target.c_str(), name.c_str()));
        break;
      case kLinkToFolder:
        ASSERT_EQ(0, mkdir(target.c_str(), 0700));
        ASSERT_EQ(0, symlink(target.c_str(), name.c_str()));
        break;
      case kDanglingLink: ASSERT_EQ(0, symlink(target.c_str(), name.c_str())); break;
      case kEmptyFolder: ASSERT_EQ(0, mkdir(name.c_str(), 0700)); break;
    }
    // Cleared so that an error left by the setup can't pass for the one deleteFile is meant to
    // set.
    errno = 0;
    EXPECT_EQ(c.removed, PlatformUtilities::deleteFile(name.c_str()));
    if (!c.removed) {
      EXPECT_EQ(c.error, errno) << strerror(errno);
    }
    // The folder is the only entry that may remain. A link that was wrongly kept shows up too,
    // since exists does not follow it.
    EXPECT_EQ(c.entry == kEmptyFolder, exists(name));
    // What a link led to stays as it was.
    if (c.entry == kLinkToFile) {
      EXPECT_EQ("kept", testhome::readFile(target));
    }
    if (c.entry == kLinkToFolder) {
      // The added "/." resolves only when target is a folder, so this checks its kind as well as
      // its presence.
      EXPECT_TRUE(exists(target + "/."));
    }
  }
  EXPECT_FALSE(PlatformUtilities::deleteFile(nullptr));
  testhome::removeTree(dir);
}

TEST(PlatformFiles, DeleteMultipleFilesWithoutAShell) {
  std::string dir = testhome::makeTempDir("del");
  std::string outside = testhome::makeTempDir("outside");
  ASSERT_TRUE(testhome::writeFile(outside + "/keep.txt", "keep"));
  ASSERT_EQ(0, mkdir((dir + "/frames").c_str(), 0700));
  ASSERT_EQ(0, mkdir((dir + "/frames/sub").c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(dir + "/frames/sub/0001.raw", "x"));
  ASSERT_TRUE(testhome::writeFile(dir + "/frames/0002.raw", "x"));
  ASSERT_TRUE(testhome::writeFile(dir + "/a.tmp", "x"));
  ASSERT_TRUE(testhome::writeFile(dir + "/b.tmp", "x"));
  ASSERT_TRUE(testhome::writeFile(dir + "/c.keep", "x"));
  ASSERT_TRUE(testhome::writeFile(dir + "/with blank.tmp2", "x"));
  ASSERT_TRUE(testhome::writeFile(dir + "/with", "x"));
  // The link leads out of dir to a folder with a file in it. Deletion that followed the link would
  // take keep.txt with it, which the check after "lin?" would show.
  ASSERT_EQ(0, symlink(outside.c_str(), (dir + "/link").c_str()));

  PlatformUtilities::deleteMultipleFiles((dir + "/*.tmp").c_str());
  EXPECT_FALSE(exists(dir + "/a.tmp"));
  EXPECT_FALSE(exists(dir + "/b.tmp"));
  EXPECT_TRUE(exists(dir + "/c.keep"));

  // A blank is part of the name, not a second argument.
  PlatformUtilities::deleteMultipleFiles((dir + "/with blank.tmp2").c_str());
  EXPECT_FALSE(exists(dir + "/with blank.tmp2"));
  EXPECT_TRUE(exists(dir + "/with"));

  // Shell syntax is never run.
  std::string marker = dir + "/ran";
  // Each of these names would create the marker file if it reached a shell, by substitution, by a
  // second command or by backquotes. Taken as a plain pattern it matches nothing, and nothing
  // happens.
  PlatformUtilities::deleteMultipleFiles((dir + "/x$(touch " + marker + ")").c_str());
  PlatformUtilities::deleteMultipleFiles((dir + "/x; touch " + marker).c_str());
  PlatformUtilities::deleteMultipleFiles((dir + "/x`touch " + marker + "`").c_str());
  EXPECT_FALSE(exists(marker));

  // Folders go with their contents; a link goes, its target stays.
  PlatformUtilities::deleteMultipleFiles((dir + "/frames").c_str());
  EXPECT_FALSE(exists(dir + "/frames"));
  PlatformUtilities::deleteMultipleFiles((dir + "/lin?").c_str());
  EXPECT_FALSE(exists(dir + "/link"));
  EXPECT_EQ("keep", testhome::readFile(outside + "/keep.txt"));

  // "." and ".." are refused, as "rm" refuses them.
  PlatformUtilities::deleteMultipleFiles((dir + "/.").c_str());
  PlatformUtilities::deleteMultipleFiles((dir + "/..").c_str());
  EXPECT_TRUE(exists(dir + "/c.keep"));
  PlatformUtilities::deleteMultipleFiles(nullptr);
  PlatformUtilities::deleteMultipleFiles("");
}

}  // namespace
