// "Send to AE" tells a project copy from another project's by the output
// paths its row recorded (the host's HFS form) and the paths the copy's
// records hold (the POSIX form the host stores, or an HFS path a rewriter
// left). Each path is converted from the form it is in, so that names with
// ":" or "/", blanks, tabs and any letters compare as the same file.
#include <gtest/gtest.h>

#include <string>

#include "PlatformUtilities.h"
#include "Vexo_CopyBackPaths.h"

namespace {

// What the host answers for a record holding posix: its HFS form.
std::string rowOf(const std::string& posix) {
  char hfs[4096] = {0};
  EXPECT_TRUE(PlatformUtilities::PosixToCFM(posix.c_str(), hfs, sizeof hfs)) << posix;
  return hfs;
}

TEST(CopyBackPaths, ARowMatchesTheRecordItWasMadeFrom) {
  const char* const records[] = {
      "/Users/me/Out/film.mov",
      "/Users/me/a:b/film.mov",                   // ":" in a folder's name
      "/Users/me/Out/film:final.mov",             // ":" in the file's name
      "/tmp/a:b/c:d/e:f.mov",                     // in every name
      "/a:b",                                     // at the top of the boot volume
      "/Users/me/My Renders/film 1 .mov",         // blanks, one at a name's end
      "/Users/me/R\xC3\xA9" "cits/\xC3\x9Cn\xC3\xAF \xC3\x9F \xE6\x98\xA0\xE7\x94\xBB.mov",  // non-ASCII letters
      "/Users/me/tab\there/a\tb.mov",             // tabs
      "/Volumes/Media/Out/f.mov",                 // another volume
      "/Volumes/Media:2/Out/f:g.mov",             // ":" in a volume's name
      "/Volumes/Media/x:y/shot_[#####].png",      // a sequence
      "/Users/me/a/b:/:c/film.mov",               // a name that ends or begins with ":"
  };
  for (const char* record : records) {
    SCOPED_TRACE(record);
    const std::string row = rowOf(record);
    EXPECT_TRUE(VexoSameOutputPath(row, record)) << row;
    // A rewriter may leave the host's HFS form in the record.
    EXPECT_TRUE(VexoSameOutputPath(row, row)) << row;
  }
}

TEST(CopyBackPaths, PathsOfOtherFilesDiffer) {
  const struct Case {
    const char* rowMadeFrom;  // the record the row was made from
    std::string record;       // what the copy holds now
  } cases[] = {
      // ":" and "/" are no same character: another folder.
      {"/x/a:b/c.mov", "/x/a/b:c.mov"},
      {"/x/a:b/c.mov", "/x/a/b/c.mov"},
      {"/x/a:b/c.mov", "/x/a:b/c2.mov"},
      {"/x/a\tb.mov", "/x/a b.mov"},
      {"/x/film.mov", "/x/film.mov "},
      {"/x/R\xC3\xA9" "cit.mov", "/x/Recit.mov"},
      {"/Volumes/Media/f.mov", "/Media/f.mov"},
      {"/x/film.mov", ""},
      // An HFS record of another file.
      {"/x/a:b/c.mov", "Macintosh HD:x:a:b/c.mov"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rowMadeFrom) + " | " + c.record);
    EXPECT_FALSE(VexoSameOutputPath(rowOf(c.rowMadeFrom), c.record));
  }
}

TEST(CopyBackPaths, FormsOfOnePathCompareEqual) {
  const struct Case {
    std::string row;
    std::string record;
    bool same;
  } cases[] = {
      // The store's placeholder of an empty value, and an empty record.
      {"-", "", true},
      {"", "", true},
      {"-", "/x/film.mov", false},
      // The boot volume's "Volumes" folder is the volume itself.
      {"Media:f.mov", "Macintosh HD:Volumes:Media:f.mov", true},
      {"Media:f.mov", "/Volumes/Media/f.mov", true},
      // Names the host folds away in its POSIX form.
      {"Macintosh HD:x:film.mov", "/x/./film.mov", true},
      {"Macintosh HD:x:film.mov", "//x//film.mov", true},
      // A trailing ":" of an HFS folder.
      {"Macintosh HD:x:out:", "/x/out", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row + " | " + c.record);
    EXPECT_EQ(c.same, VexoSameOutputPath(c.row, c.record));
  }
}

}  // namespace
