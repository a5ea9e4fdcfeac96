// The folder the note of the host's project keeps: a save is tied only to
// a file in that folder under the project's name, an open anywhere; a note
// that waits for the user's own command says to open the project again;
// and a file written tells truly why a path no longer leads to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestHome.h"
#include "VexoSafeFiles.h"

namespace {

using namespace VexoSafeFiles;

bool holdsAlways(int, std::string*) { return true; }

void exchange(const std::string& a, const std::string& b) {
  ASSERT_EQ(0, renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE)) << strerror(errno);
}

// A file put at path by a rename, as a save puts it.
void saveAt(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(testhome::writeFile(path + ".new", bytes));
  ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
}

struct SaveCase {
  const char* what;
  std::function<void(const std::string& proj, const std::string& earlier)> between;  // after the tie
  bool tied;
  const char* why;   // of the refused save
  const char* told;  // in a job's refusal
};

TEST(NoteFolder, ASaveIsTiedOnlyInTheFolderTheNoteKeeps) {
  const std::vector<SaveCase> cases = {
      {"saved again in the project's folder",
       [](const std::string& proj, const std::string&) { saveAt(proj + "/Project.aep", "RIFXsaved"); }, true, "", ""},
      {"the project's folder exchanged with another folder holding a file of the same name",
       [](const std::string& proj, const std::string& earlier) { exchange(proj, earlier); }, false,
       "is not in the folder the project was opened from", "Please save the project with \"Save As...\""},
      {"the project's folder replaced by a link to another folder",
       [](const std::string& proj, const std::string& earlier) {
         ASSERT_EQ(0, rename(proj.c_str(), (proj + ".moved").c_str()));
         ASSERT_EQ(0, symlink(earlier.c_str(), proj.c_str()));
       },
       false, "is not in the folder the project was opened from", "Please save the project with \"Save As...\""},
      {"the project's file saved under it as another name's hard link",
       [](const std::string& proj, const std::string&) {
         ASSERT_EQ(0, unlink((proj + "/Project.aep").c_str()));
         ASSERT_TRUE(testhome::writeFile(proj + "/Other.aep", "RIFXother"));
         ASSERT_EQ(0, link((proj + "/Other.aep").c_str(), (proj + "/Project.aep").c_str()));
       },
       true, "", ""},
      {"no note for the path before the save", [](const std::string&, const std::string&) { forgetProjectFile(); },
       false, "no folder is known for it", "Please save the project with \"Save As...\""},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = testhome::makeTempDir("note");
    const std::string proj = base + "/proj", earlier = base + "/earlier", path = proj + "/Project.aep";
    ASSERT_EQ(0, mkdir(proj.c_str(), 0755));
    ASSERT_EQ(0, mkdir(earlier.c_str(), 0755));
    ASSERT_TRUE(testhome::writeFile(path, "RIFXopened"));
    ASSERT_TRUE(testhome::writeFile(earlier + "/Project.aep", "RIFXearlier"));
    std::string why;
    ASSERT_TRUE(noteProjectFile(path, holdsAlways, nullptr, &why)) << why;
    ASSERT_NO_FATAL_FAILURE(c.between(proj, earlier));
    EXPECT_EQ(c.tied, noteProjectFile(path, holdsAlways, nullptr, &why, kInItsFolder)) << why;
    TrustedFile file;
    std::string refused;
    const ReplaceProblem problem = file.trust(path, &refused, true);
    if (c.tied) {
      EXPECT_EQ(kReplaceOk, problem) << refused;
      continue;
    }
    EXPECT_NE(std::string::npos, why.find(c.why)) << why;
    EXPECT_EQ(kReplaceNotTheOpenedFile, problem);
    EXPECT_NE(std::string::npos, refused.find(c.told)) << refused;
    // A later save in the other folder is refused as well; Save As (an
    // open anywhere) ties it again.
    EXPECT_FALSE(noteProjectFile(path, holdsAlways, nullptr, &why, kInItsFolder));
    EXPECT_TRUE(noteProjectFile(path, holdsAlways, nullptr, &why, kAnyFolder)) << why;
    EXPECT_EQ(kReplaceOk, file.trust(path, &refused, true)) << refused;
  }
  forgetProjectFile();
}

// A note that waits (the plug-in's reopen was not tied) says to open the
// project again, never to save it; it keeps its folder, so that a save
// after the user's own command is tied there.
TEST(NoteFolder, ANoteThatWaitsSaysToOpenTheProjectAgain) {
  const std::string base = testhome::makeTempDir("note");
  const std::string proj = base + "/proj", path = proj + "/Project.aep";
  ASSERT_EQ(0, mkdir(proj.c_str(), 0755));
  ASSERT_TRUE(testhome::writeFile(path, "RIFXopened"));
  ASSERT_TRUE(noteProjectFile(path, holdsAlways));
  EXPECT_FALSE(noteWaits());
  noteUntied(path, "it is not the file written just before", true);
  EXPECT_TRUE(noteWaits());
  TrustedFile file;
  std::string refused;
  EXPECT_EQ(kReplaceNotTheOpenedFile, file.trust(path, &refused, true));
  EXPECT_NE(std::string::npos, refused.find("Please open your project again (Open or Revert) and try again"))
      << refused;
  EXPECT_EQ(std::string::npos, refused.find("save the project")) << refused;
  // A reopen not made: the host holds the user's own project, and the
  // refusal says so, never that it may hold another one.
  noteUntied(path, "the render statuses were written into a file its path no longer leads to", true, false);
  EXPECT_TRUE(noteWaits());
  EXPECT_EQ(kReplaceNotTheOpenedFile, file.trust(path, &refused, true));
  for (const char* part : {"so it was not opened again, and After Effects holds your own project as it was before",
                           "Please check the project's folder"})
    EXPECT_NE(std::string::npos, refused.find(part)) << refused;
  EXPECT_EQ(std::string::npos, refused.find("another one")) << refused;
  EXPECT_EQ(noteWaitReason(path), refused);
  EXPECT_EQ(std::string(), noteWaitReason(base + "/elsewhere.aep"));
  std::string why;
  ASSERT_NO_FATAL_FAILURE(saveAt(path, "RIFXsaved"));
  EXPECT_TRUE(noteProjectFile(path, holdsAlways, nullptr, &why, kInItsFolder)) << why;
  EXPECT_FALSE(noteWaits());
  forgetProjectFile();
}

// Why a path no longer leads to a file written, in each case.
TEST(NoteFolder, AFileWrittenTellsWhyItsPathNoLongerLeadsToIt) {
  const std::string base = testhome::makeTempDir("note");
  const std::string proj = base + "/proj", aside = base + "/aside", path = proj + "/Project.aep";
  ASSERT_EQ(0, mkdir(proj.c_str(), 0755));
  ASSERT_EQ(0, mkdir(aside.c_str(), 0755));
  struct Case {
    const char* what;
    std::function<void()> between;
    std::string told;  // empty: it leads there
  };
  const std::vector<Case> cases = {
      {"nothing changed", [] {}, ""},
      {"the file removed", [&] { ASSERT_EQ(0, unlink(path.c_str())); }, path + " leads to no file now"},
      {"another file at the name", [&] { saveAt(path, "RIFXother"); }, path + " leads to another file now"},
      {"a folder at the name",
       [&] {
         ASSERT_EQ(0, unlink(path.c_str()));
         ASSERT_EQ(0, mkdir(path.c_str(), 0700));
       },
       path + " leads to something that is not a file now"},
      {"the same file through another folder",
       [&] {
         ASSERT_EQ(0, link(path.c_str(), (aside + "/Project.aep").c_str()));
         exchange(proj, aside);
       },
       path + " leads to that file through another folder or name now"},
      {"the path's folder gone", [&] { ASSERT_EQ(0, rename(proj.c_str(), (proj + ".gone").c_str())); },
       "cannot reach " + proj},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testhome::removeTree(proj);
    testhome::removeTree(proj + ".gone");
    testhome::removeTree(aside);
    ASSERT_EQ(0, mkdir(proj.c_str(), 0755));
    ASSERT_EQ(0, mkdir(aside.c_str(), 0755));
    ASSERT_TRUE(testhome::writeFile(path, "RIFXwritten"));
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int folder = open(proj.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(folder, 0);
    const WrittenFile written = WrittenFile::of(fd, folder, "Project.aep");
    close(fd);
    close(folder);
    ASSERT_NO_FATAL_FAILURE(c.between());
    const std::string why = written.whyNotAt(path);
    if (c.told.empty()) {
      EXPECT_EQ("", why);
      EXPECT_TRUE(written.isAt(path));
    } else {
      EXPECT_NE(std::string::npos, why.find(c.told)) << why;
      EXPECT_FALSE(written.isAt(path));
    }
  }
  EXPECT_EQ("the file written is not known", WrittenFile().whyNotAt(path));
}

}  // namespace
