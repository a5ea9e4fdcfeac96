// Saving replaces the project file with a new one: a project that is a link
// stays a link (the file at its end is written), the replaced file's mode
// and group stay, a new file gets 0666 less the umask, and nothing is left
// beside the project, whether the save succeeds or fails.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "HostProjectTestSupport.h"
#include "ProjectFile.h"
#include "Projects.h"
#include "TestHome.h"

using namespace comphost;

namespace {

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* d = opendir(folder.c_str())) {
    while (struct dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool isLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string linkText(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, size_t(n));
}

struct stat statOf(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
  return st;
}

// A group the test may give its files other than its own, or 0 when there
// is none (the group is then not checked).
gid_t anotherGroup() {
  if (geteuid() == 0) return getegid() == 4242 ? 4243 : 4242;
  gid_t groups[256];
  int n = getgroups(256, groups);
  for (int i = 0; i < n; ++i) {
    if (groups[i] != getegid() && groups[i] != 0) return groups[i];
  }
  return 0;
}

struct Case {
  const char* what;
  mode_t umask;
  // Prepares the folder; returns the path the host saves to.
  std::function<std::string(const std::string& dir)> setUp;
  const char* written;  // the file that gets the project, below the folder
  mode_t mode;
  bool otherGroup;      // the written file keeps the other group
  std::vector<std::pair<const char*, const char*>> links;  // that stay links, with their text
};

TEST(ProjectSave, LinksModesAndGroupsAreKept) {
  auto h = hptest::makeHost(Release::R7_0_1);
  Projects& projects = (*h)->projects();
  std::string error;
  ASSERT_TRUE(projects.newFromDescription(hptest::dataPath("full.json"), &error)) << error;
  const std::string refDir = testhome::makeTempDir("ref");
  ASSERT_TRUE(projects.saveCopy(refDir + "/ref.aep", &error)) << error;
  const std::string expected = hptest::readBytes(refDir + "/ref.aep");
  ASSERT_FALSE(expected.empty());
  const gid_t other = anotherGroup();

  auto planted = [](const std::string& path, mode_t mode, gid_t group = 0) {
    EXPECT_TRUE(testhome::writeFile(path, "an older project"));
    EXPECT_EQ(0, chmod(path.c_str(), mode));
    if (group) {
      EXPECT_EQ(0, chown(path.c_str(), uid_t(-1), group));
    }
  };
  const Case cases[] = {
      {"a new project under umask 022", 022, [](const std::string& d) { return d + "/p.aep"; }, "p.aep", 0644, false,
       {}},
      {"a new project under umask 077", 077, [](const std::string& d) { return d + "/p.aep"; }, "p.aep", 0600, false,
       {}},
      {"a new project under umask 002", 002, [](const std::string& d) { return d + "/p.aep"; }, "p.aep", 0664, false,
       {}},
      {"a 0600 project", 022,
       [&](const std::string& d) {
         planted(d + "/p.aep", 0600);
         return d + "/p.aep";
       },
       "p.aep", 0600, false, {}},
      {"a 0640 project of another group", 022,
       [&](const std::string& d) {
         planted(d + "/p.aep", 0640, other);
         return d + "/p.aep";
       },
       "p.aep", 0640, other != 0, {}},
      {"a 0444 project", 022,
       [&](const std::string& d) {
         planted(d + "/p.aep", 0444);
         return d + "/p.aep";
       },
       "p.aep", 0444, false, {}},
      {"a relative link to a 0600 project", 022,
       [&](const std::string& d) {
         mkdir((d + "/real").c_str(), 0700);
         planted(d + "/real/p.aep", 0600);
         EXPECT_EQ(0, symlink("real/p.aep", (d + "/p.aep").c_str()));
         return d + "/p.aep";
       },
       "real/p.aep", 0600, false, {{"p.aep", "real/p.aep"}}},
      {"a chain of an absolute and a relative link to a 0640 project of another group", 077,
       [&](const std::string& d) {
         mkdir((d + "/real").c_str(), 0700);
         planted(d + "/real/p.aep", 0640, other);
         EXPECT_EQ(0, symlink("real/p.aep", (d + "/b.aep").c_str()));
         EXPECT_EQ(0, symlink((d + "/b.aep").c_str(), (d + "/a.aep").c_str()));
         return d + "/a.aep";
       },
       "real/p.aep", 0640, other != 0, {{"b.aep", "real/p.aep"}}},
      {"a link to a project not made yet", 022,
       [&](const std::string& d) {
         mkdir((d + "/real").c_str(), 0700);
         EXPECT_EQ(0, symlink("real/new.aep", (d + "/p.aep").c_str()));
         return d + "/p.aep";
       },
       "real/new.aep", 0644, false, {{"p.aep", "real/new.aep"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testhome::makeTempDir("save");
    const std::string path = c.setUp(dir);
    const std::vector<std::string> before = entries(dir);
    const mode_t was = umask(c.umask);
    const bool saved = projects.saveCopy(path, &error);
    umask(was);
    ASSERT_TRUE(saved) << error;
    const std::string written = dir + "/" + c.written;
    EXPECT_FALSE(isLink(written));
    EXPECT_EQ(expected, hptest::readBytes(written));
    const struct stat st = statOf(written);
    EXPECT_EQ(c.mode, st.st_mode & 07777) << std::oct << (st.st_mode & 07777);
    if (c.otherGroup) {
      EXPECT_EQ(other, st.st_gid);
    }
    for (const auto& l : c.links) {
      EXPECT_TRUE(isLink(dir + "/" + l.first)) << l.first;
      EXPECT_EQ(l.second, linkText(dir + "/" + l.first));
    }
    if (std::string(c.what).find("chain") != std::string::npos) {
      EXPECT_EQ(dir + "/b.aep", linkText(dir + "/a.aep"));
    }
    // Nothing new beside the project, nor beside the file at the link's end.
    std::vector<std::string> after = entries(dir);
    if (std::find(before.begin(), before.end(), "p.aep") == before.end()) {
      after.erase(std::remove(after.begin(), after.end(), "p.aep"), after.end());
    }
    EXPECT_EQ(before, after);
    const std::string writtenFolder = written.substr(0, written.rfind('/'));
    EXPECT_EQ(std::vector<std::string>{written.substr(written.rfind('/') + 1)}, entries(writtenFolder));
    // The host reads the project back through the link.
    ASSERT_TRUE(projects.open(path, &error)) << error;
    EXPECT_EQ(path, projects.current().path);
  }
}

// A save that cannot be done leaves the old file, its mode and the folder
// as they were: no staging folder or file stays behind.
TEST(ProjectSave, AFailedSaveLeavesNothingBehind) {
  auto h = hptest::makeHost(Release::R7_0_1);
  Projects& projects = (*h)->projects();
  std::string error;
  ASSERT_TRUE(projects.newFromDescription(hptest::dataPath("full.json"), &error)) << error;
  struct Failure {
    const char* what;
    std::function<std::string(const std::string& dir)> setUp;
    const char* message;
  };
  const Failure failures[] = {
      {"a folder at the project's name",
       [](const std::string& d) {
         mkdir((d + "/p.aep").c_str(), 0700);
         return d + "/p.aep";
       },
       "cannot write "},
      {"a link to a folder",
       [](const std::string& d) {
         mkdir((d + "/real").c_str(), 0700);
         EXPECT_EQ(0, symlink("real", (d + "/p.aep").c_str()));
         return d + "/p.aep";
       },
       "cannot write "},
      {"a link to a missing folder",
       [](const std::string& d) {
         EXPECT_EQ(0, symlink("gone/p.aep", (d + "/p.aep").c_str()));
         return d + "/p.aep";
       },
       "cannot write in "},
      {"a loop of links",
       [](const std::string& d) {
         EXPECT_EQ(0, symlink("b.aep", (d + "/p.aep").c_str()));
         EXPECT_EQ(0, symlink("p.aep", (d + "/b.aep").c_str()));
         return d + "/p.aep";
       },
       "cannot reach "},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    const std::string dir = testhome::makeTempDir("fail");
    const std::string path = f.setUp(dir);
    const std::vector<std::string> before = entries(dir);
    error.clear();
    EXPECT_FALSE(projects.saveCopy(path, &error));
    EXPECT_NE(std::string::npos, error.find(f.message)) << error;
    EXPECT_EQ(before, entries(dir));
    if (std::string(f.what) == "a link to a folder") {
      EXPECT_TRUE(isLink(path));
      EXPECT_TRUE(entries(dir + "/real").empty());
    }
  }
}

// A link at the save name is followed only when it belongs to the user or
// to the owner of the folder that holds it, the rule the system applies to
// links in sticky folders: a link another user planted in a folder open to
// others (to a private file of the user's) is refused with a message, and
// the file it leads to, the link and the folder stay as they were.
TEST(ProjectSave, ALinkIsFollowedOnlyWhenItIsTheUsersOrTheFolderOwners) {
  if (geteuid() != 0) GTEST_SKIP() << "links of other users can be made only by the superuser";
  const uid_t kOther = 4242;
  auto h = hptest::makeHost(Release::R7_0_1);
  Projects& projects = (*h)->projects();
  std::string error;
  ASSERT_TRUE(projects.newFromDescription(hptest::dataPath("full.json"), &error)) << error;
  struct Case {
    const char* what;
    uid_t folderOwner;  // of the folder that holds the save name
    mode_t folderMode;
    std::vector<std::pair<const char*, uid_t>> chain;  // links from the save name on, with their owners
    bool followed;
  } cases[] = {
      {"another user's link in a shared sticky folder of the user's", 0, 01777, {{"p.aep", kOther}}, false},
      {"another user's link in a shared folder of the user's", 0, 0777, {{"p.aep", kOther}}, false},
      {"another user's link in that user's own folder", kOther, 0777, {{"p.aep", kOther}}, true},
      {"the user's own link in another user's folder", kOther, 0777, {{"p.aep", 0}}, true},
      {"the user's link to another user's link", 0, 0777, {{"p.aep", 0}, {"q.aep", kOther}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testhome::makeTempDir("links");
    const std::string shared = dir + "/shared";
    const std::string secret = dir + "/secret.txt";
    ASSERT_TRUE(testhome::writeFile(secret, "the user's private file"));
    ASSERT_EQ(0, chmod(secret.c_str(), 0600));
    ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
    // Each link leads to the next; the last to the private file.
    for (size_t i = 0; i < c.chain.size(); ++i) {
      const std::string to = i + 1 < c.chain.size() ? c.chain[i + 1].first : secret;
      const std::string link = shared + "/" + c.chain[i].first;
      ASSERT_EQ(0, symlink(to.c_str(), link.c_str()));
      ASSERT_EQ(0, lchown(link.c_str(), c.chain[i].second, gid_t(-1)));
    }
    ASSERT_EQ(0, chown(shared.c_str(), c.folderOwner, gid_t(-1)));
    ASSERT_EQ(0, chmod(shared.c_str(), c.folderMode));
    const std::vector<std::string> before = entries(shared);
    error.clear();
    const bool saved = projects.saveCopy(shared + "/p.aep", &error);
    EXPECT_EQ(c.followed, saved) << error;
    EXPECT_EQ(before, entries(shared));
    for (const auto& link : c.chain) EXPECT_TRUE(isLink(shared + "/" + link.first)) << link.first;
    if (c.followed) {
      EXPECT_NE("the user's private file", testhome::readFile(secret));
    } else {
      EXPECT_NE(std::string::npos, error.find("will not write through the link ")) << error;
      EXPECT_NE(std::string::npos, error.find("it belongs to another user")) << error;
      EXPECT_EQ("the user's private file", testhome::readFile(secret));
    }
    EXPECT_EQ(0600u, statOf(secret).st_mode & 07777);
  }
}

// The host reads a project through one walk of its path, the walk whose
// folders it records for its saves: another user's link at the project's
// name in a folder of the user's is never read through (the open is
// refused with the link and its owner, the open project stays), the
// user's own link is.
TEST(ProjectSave, AnOpenReadsThroughTheWalkItRecords) {
  if (geteuid() != 0) GTEST_SKIP() << "links of other users can be made only by the superuser";
  const uid_t kOther = 4242;
  auto h = hptest::makeHost(Release::R7_0_1);
  Projects& projects = (*h)->projects();
  std::string error;
  ASSERT_TRUE(projects.newFromDescription(hptest::dataPath("full.json"), &error)) << error;
  const std::string dir = testhome::makeTempDir("openlinks");
  const std::string privateDir = dir + "/private", shared = dir + "/shared";
  ASSERT_EQ(0, mkdir(privateDir.c_str(), 0700));
  ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
  ASSERT_EQ(0, chmod(shared.c_str(), 0777));
  ASSERT_TRUE(projects.saveAs(privateDir + "/Secret.aep", &error)) << error;
  ASSERT_TRUE(projects.newFromDescription(hptest::dataPath("full.json"), &error)) << error;
  struct Case {
    const char* what;
    uid_t owner;
    bool opened;
  } cases[] = {
      {"another user's link in the user's shared folder", kOther, false},
      {"the user's own link there", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string link = shared + "/p.aep";
    unlink(link.c_str());
    ASSERT_EQ(0, symlink((privateDir + "/Secret.aep").c_str(), link.c_str()));
    ASSERT_EQ(0, lchown(link.c_str(), c.owner, gid_t(-1)));
    const std::string before = projects.current().path;
    error.clear();
    EXPECT_EQ(c.opened, projects.open(link, &error)) << error;
    if (c.opened) {
      EXPECT_EQ(link, projects.current().path);
    } else {
      EXPECT_NE(std::string::npos, error.find("will not read through the link " + link)) << error;
      EXPECT_NE(std::string::npos, error.find("it belongs to another user")) << error;
      EXPECT_EQ(before, projects.current().path);
    }
  }
}

}  // namespace

namespace {

// The project saved in a folder others may write to, then something done
// there by another user, then saved again under the same path. Another
// user's file renamed in at the name gives the new file neither its mode
// nor its group (the new-file mode, the user's group); the user's own file
// gives both. A folder on the path swapped for another user's link to an
// owner-only folder of the user's (holding another project) refuses the
// save with the path and the reason, and nothing there is touched; a link
// on the path that was there when the project was saved or opened keeps
// working.
TEST(ProjectSave, ASaveTakesNothingFromAnotherUsersFileAndGoesOnlyThroughTheFoldersOfTheOpen) {
  if (geteuid() != 0) GTEST_SKIP() << "files and links of other users can be made only by the superuser";
  const uid_t kOther = 4242;
  const gid_t theirGroup = anotherGroup();
  const mode_t oldMask = umask(022);
  auto h = hptest::makeHost(Release::R7_0_1);
  Projects& projects = (*h)->projects();
  std::string error;
  ASSERT_TRUE(projects.newFromDescription(hptest::dataPath("full.json"), &error)) << error;
  struct Case {
    const char* what;
    const char* path;   // below the shared folder
    bool reopen;        // opened again after the first save
    std::function<void(const std::string& shared, const std::string& privateDir)> change;
    bool saved;
    mode_t mode;        // of the saved file
    bool theirGroup;    // the saved file is in the other group
  };
  auto putFile = [&](const std::string& at, uid_t owner, mode_t mode) {
    ASSERT_TRUE(testhome::writeFile(at + ".new", "RIFXsomebody's"));
    ASSERT_EQ(0, chown((at + ".new").c_str(), owner, theirGroup));
    ASSERT_EQ(0, chmod((at + ".new").c_str(), mode));
    ASSERT_EQ(0, rename((at + ".new").c_str(), at.c_str()));
  };
  // Another user moves the project's folder aside and puts a link of theirs
  // to an owner-only folder of the user's in its place.
  auto swapFolder = [&](const std::string& shared, const std::string& privateDir) {
    ASSERT_EQ(0, rename((shared + "/proj").c_str(), (shared + "/proj-aside").c_str()));
    ASSERT_EQ(0, symlink(privateDir.c_str(), (shared + "/proj").c_str()));
    ASSERT_EQ(0, lchown((shared + "/proj").c_str(), kOther, kOther));
  };
  const std::vector<Case> cases = {
      {"the user's own file at the name", "proj/p.aep", false,
       [&](const std::string& shared, const std::string&) { putFile(shared + "/proj/p.aep", 0, 0640); }, true, 0640,
       true},
      {"another user's file renamed in at the name", "proj/p.aep", false,
       [&](const std::string& shared, const std::string&) { putFile(shared + "/proj/p.aep", kOther, 0666); }, true,
       0644, false},
      {"the folder swapped for another user's link to an owner-only folder of the user's", "proj/p.aep", false,
       swapFolder,
       false, 0, false},
      {"the same, after the project was opened again", "proj/p.aep", true,
       swapFolder,
       false, 0, false},
      {"a colleague's link on the path, there at the save", "current/p.aep", false,
       [](const std::string&, const std::string&) {}, true, 0644, false},
      {"a colleague's link on the path, there at the open", "current/p.aep", true,
       [](const std::string&, const std::string&) {}, true, 0644, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testhome::makeTempDir("names");
    const std::string shared = dir + "/shared", privateDir = dir + "/private";
    ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
    ASSERT_EQ(0, chmod(shared.c_str(), 0777));
    ASSERT_EQ(0, mkdir((shared + "/proj").c_str(), 0777));
    ASSERT_EQ(0, chmod((shared + "/proj").c_str(), 0777));
    ASSERT_EQ(0, symlink("proj", (shared + "/current").c_str()));
    ASSERT_EQ(0, lchown((shared + "/current").c_str(), kOther, kOther));
    ASSERT_EQ(0, mkdir(privateDir.c_str(), 0700));
    const std::string secret = privateDir + "/p.aep";
    ASSERT_TRUE(testhome::writeFile(secret, "RIFXthe user's private project"));
    ASSERT_EQ(0, chmod(secret.c_str(), 0600));
    const std::string path = shared + "/" + c.path;
    ASSERT_TRUE(projects.saveAs(path, &error)) << error;
    if (c.reopen) {
      ASSERT_TRUE(projects.open(path, &error)) << error;
    }
    c.change(shared, privateDir);
    error.clear();
    EXPECT_EQ(c.saved, projects.saveAs(path, &error)) << error;
    EXPECT_EQ("RIFXthe user's private project", testhome::readFile(secret));
    EXPECT_EQ(std::vector<std::string>{"p.aep"}, entries(privateDir));
    if (c.saved) {
      const struct stat st = statOf(path);
      EXPECT_EQ(c.mode, st.st_mode & 07777) << std::oct << (st.st_mode & 07777);
      EXPECT_EQ(0u, st.st_uid);
      if (theirGroup) {
        EXPECT_EQ(c.theirGroup ? theirGroup : getegid(), st.st_gid);
      }
      EXPECT_NE("RIFXsomebody's", testhome::readFile(path));
    } else {
      EXPECT_NE(std::string::npos, error.find("cannot write " + path + ": it no longer leads through the folders it "
                                              "led through when it was opened or last saved: " + shared +
                                              "/proj is another user's now (user id 4242), not what stood there then")) << error;
    }
    // The copy to another path is not held to the project's folders.
    EXPECT_TRUE(projects.saveCopy(dir + "/copy.aep", &error)) << error;
  }
  umask(oldMask);
}

}  // namespace
