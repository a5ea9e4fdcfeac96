#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "MacFolders.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "Vexo_Logging.h"

namespace {

// Restores an environment variable when the scope ends.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : m_name(name) {
    const char* v = getenv(name);
    m_had = v != nullptr;
    if (v) m_value = v;
  }
  ~EnvGuard() {
    if (m_had)
      setenv(m_name, m_value.c_str(), 1);
    else
      unsetenv(m_name);
  }

 private:
  const char* m_name;
  bool m_had;
  std::string m_value;
};

TEST(Folders, MappedFromXdgAndHome) {
  EnvGuard c("XDG_CONFIG_HOME"), d("XDG_DATA_HOME"), h("HOME");
  std::string root = testhome::makeTempDir("home");
  setenv("HOME", root.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(root + "/.config", MacFolderPath(kMacPreferencesFolder));
  EXPECT_EQ(root + "/.local/share", MacFolderPath(kMacApplicationSupportFolder));
  setenv("XDG_CONFIG_HOME", (root + "/cfg/").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  EXPECT_EQ(root + "/cfg", MacFolderPath(kMacPreferencesFolder));
  EXPECT_EQ(root + "/data", MacFolderPath(kMacApplicationSupportFolder));
  struct stat st;
  EXPECT_EQ(0, stat((root + "/data").c_str(), &st));  // made when missing

  char small[4];
  EXPECT_EQ(kMacBufferTooSmallErr, MacFindFolder(kMacPreferencesFolder, true, small, sizeof small));
  char buf[1024];
  EXPECT_EQ(kMacFileNotFoundErr, MacFindFolder(kMacDesktopFolder, false, buf, sizeof buf));
}

TEST(Folders, TemporaryFolderIsPrivate) {
  EnvGuard t("TMPDIR");
  std::string base = testhome::makeTempDir("tmpbase");
  struct Case {
    const char* what;
    std::string tmpdir;
    mode_t mode;
    std::string expected;
  } cases[] = {
      {"private TMPDIR is used as it is", base + "/private", 0700, base + "/private"},
      {"shared TMPDIR gets a folder of ours", base + "/shared", 0777,
       base + "/shared/ambrel-" + std::to_string(getuid())},
      {"missing TMPDIR is made private", base + "/missing", 0, base + "/missing"},
  };
  for (const Case& c : cases) {
    if (c.mode) {
      mkdir(c.tmpdir.c_str(), c.mode);
      chmod(c.tmpdir.c_str(), c.mode);
    }
    setenv("TMPDIR", c.tmpdir.c_str(), 1);
    std::string got = MacFolderPath(kMacTemporaryFolder);
    EXPECT_EQ(c.expected, got) << c.what;
    EXPECT_TRUE(MacIsPrivateFolder(got)) << c.what;
  }
}

TEST(Folders, TemporaryFolderRefusesALink) {
  EnvGuard t("TMPDIR");
  std::string base = testhome::makeTempDir("linkbase");
  mkdir((base + "/shared").c_str(), 0777);
  chmod((base + "/shared").c_str(), 0777);
  mkdir((base + "/elsewhere").c_str(), 0700);
  std::string own = base + "/shared/ambrel-" + std::to_string(getuid());
  ASSERT_EQ(0, symlink((base + "/elsewhere").c_str(), own.c_str()));
  setenv("TMPDIR", (base + "/shared").c_str(), 1);
  EXPECT_EQ("", MacFolderPath(kMacTemporaryFolder));
  char buf[1024];
  EXPECT_EQ(kMacPermissionErr, MacFindFolder(kMacTemporaryFolder, true, buf, sizeof buf));
}

// Without a usable private temporary folder (TMPDIR shared and the folder
// of ours in it a link) and without a Preferences folder, no log path names
// a file or folder at the root of the file system, and log calls write
// nothing.
TEST(Folders, WithoutATemporaryFolderNoLogPathNamesTheRoot) {
  EnvGuard t("TMPDIR"), c("XDG_CONFIG_HOME"), h("HOME");
  std::string base = testhome::makeTempDir("nolog");
  mkdir((base + "/shared").c_str(), 0777);
  chmod((base + "/shared").c_str(), 0777);
  mkdir((base + "/elsewhere").c_str(), 0700);
  ASSERT_EQ(0, symlink((base + "/elsewhere").c_str(), (base + "/shared/ambrel-" + std::to_string(getuid())).c_str()));
  setenv("TMPDIR", (base + "/shared").c_str(), 1);
  ASSERT_EQ("", MacFolderPath(kMacTemporaryFolder));

  // The companion programs' log in the temporary folder.
  const std::string name = "ambrel-no-temporary-folder-" + std::to_string(getpid()) + ".log";
  initializeAndDetermineVexoLogging(name.c_str(), nullptr);
  char path[1024] = {1};
  getLogFilePath(path, sizeof path);
  EXPECT_STREQ("", path);
  vexo_logAlways("a line with nowhere to go");
  EXPECT_NE(0, access(("/" + name).c_str(), F_OK));
  EXPECT_TRUE(testhome::listFolder(base + "/elsewhere").empty());
  cleanupVexoLogging();

  // The log folder in the Preferences folder: none can be made (its parent
  // is a file), HOME is not set and there is no temporary folder.
  ASSERT_TRUE(testhome::writeFile(base + "/file", "x"));
  setenv("XDG_CONFIG_HOME", (base + "/file/config").c_str(), 1);
  unsetenv("HOME");
  char dest[1024] = {1};
  EXPECT_EQ(1, calculateLogFilePath(dest, sizeof dest, "ambPro2-fg.log"));
  EXPECT_STREQ("", dest);
  // An empty HOME is no folder either.
  setenv("HOME", "", 1);
  EXPECT_EQ(1, calculateLogFilePath(dest, sizeof dest, ""));
  EXPECT_STREQ("", dest);
}

}  // namespace
