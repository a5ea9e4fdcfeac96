#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MacFolders.h"
#include "TestHome.h"
#include "VexoConfig.h"
#include "Vexo_Logging.h"

namespace {

std::string golden() { return testhome::readFile(std::string(AMBREL_TEST_DATA_DIR) + "/data/AmbrelPro2.cfg"); }

// The golden file with the setting lines of some keys changed.
std::string goldenWith(const std::map<std::string, std::string>& values) {
  std::istringstream in(golden());
  std::string out;
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (line[0] != '#' && eq != std::string::npos) {
      auto it = values.find(line.substr(0, eq));
      if (it != values.end()) line = it->first + "=" + it->second;
    }
    out += line + "\n";
  }
  return out;
}

// Every test gets its own Preferences folder and log file.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("XDG_CONFIG_HOME");
    savedConfigHome = old ? old : "";
    prefs = testhome::makeTempDir("prefs");
    setenv("XDG_CONFIG_HOME", prefs.c_str(), 1);
    folder = prefs + "/Halcyra/Ambrel";
    path = folder + "/" VEXO_CONFIG_FILE_NAME;
    logPath = testhome::makeTempDir("log") + "/settings.log";
    setLoggingEnabled(true);
    initializeVexoLogging(logPath.c_str());
  }
  void TearDown() override {
    cleanupVexoLogging();
    setenv("XDG_CONFIG_HOME", savedConfigHome.c_str(), 1);
  }
  void writeConfig(const std::string& text) {
    ASSERT_TRUE(MacMakeFolders(folder, 0700));
    ASSERT_TRUE(testhome::writeFile(path, text));
  }
  std::string text(VexoConfig& c, const char* key) {
    char buf[VEXO_CONFIG_VALUE_SIZE];
    memset(buf, 0, sizeof buf);
    return c.getValue(key, buf) ? std::string(buf) : std::string("<none>");
  }

  std::string savedConfigHome, prefs, folder, path, logPath;
};

TEST_F(SettingsFile, FreshFileIsWrittenWithEveryDefault) {
  VexoConfig config(nullptr, VEXO_CONFIG_FILE_NAME);
  EXPECT_EQ(path, config.getFilePath());
  EXPECT_EQ(golden(), testhome::readFile(path));

  struct Case {
    const char* key;
    const char* text;
  } cases[] = {
      {"ambrel.processes", "automatic"},
      {"ambrel.http.proxy.host", ""},
      {"ambrel.render.type", "2"},
      {"ambrel.preview.number.temp.buffers", "-1"},
      {"ambrel.ae.background.args.win", "-noui -m"},
      {"ambrel.support.bg.mem", "unknown"},
      {"ambrel.config.version", "<none>"},  // the version line is no setting
      {"ambrel.update.host", "<none>"},     // the update server is no setting
      {"ambrel.no.such.key", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, text(config, c.key)) << c.key;
  // Exactly the 41 settings, each with its line.
  std::istringstream lines(testhome::readFile(path));
  int settings = 0;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#' && line.find('=') != std::string::npos &&
        line.compare(0, 22, "ambrel.config.version=") != 0)
      ++settings;
  EXPECT_EQ(41, settings);

  int number = 99;
  EXPECT_TRUE(config.getValue("ambrel.render.type", &number));
  EXPECT_EQ(2, number);
  EXPECT_TRUE(config.getValue("ambrel.preview.number.temp.buffers", &number));
  EXPECT_EQ(-1, number);
  number = 99;
  EXPECT_FALSE(config.getValue("ambrel.no.such.key", &number));
  EXPECT_EQ(99, number);  // unchanged on failure
  bool flag = false;
  EXPECT_TRUE(config.getValue("ambrel.enabled", &flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(config.getValue("ambrel.logging", &flag));
  EXPECT_FALSE(flag);
  EXPECT_TRUE(config.getValue("ambrel.processes", &number));  // atoi("automatic")
  EXPECT_EQ(0, number);

  char small[4];
  EXPECT_FALSE(config.getValue("ambrel.processes", small, sizeof small));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
}

TEST_F(SettingsFile, ChangesAreWrittenWholeAndReadBack) {
  {
    VexoConfig config(nullptr, VEXO_CONFIG_FILE_NAME);
    EXPECT_TRUE(config.setValue("ambrel.processes", "4"));
    EXPECT_TRUE(config.setValue("ambrel.http.proxy.host", "proxy.example.org"));
    EXPECT_TRUE(config.setValue("ambrel.logging", "1"));
    EXPECT_TRUE(config.setValue("ambrel.render.type", "default"));
    EXPECT_TRUE(config.setValue("ambrel.zz.not.builtin", "kept"));
    // Memory only until writeToDisk.
    EXPECT_EQ(golden(), testhome::readFile(path));
    EXPECT_EQ(0, config.writeToDisk());
    std::string expected = goldenWith({{"ambrel.processes", "4"},
                                       {"ambrel.http.proxy.host", "proxy.example.org"},
                                       {"ambrel.logging", "1"}}) +
                           "ambrel.zz.not.builtin=kept\n";
    EXPECT_EQ(expected, testhome::readFile(path));
    EXPECT_EQ("kept", text(config, "ambrel.zz.not.builtin"));
  }
  VexoConfig again(nullptr, VEXO_CONFIG_FILE_NAME);
  EXPECT_EQ("4", text(again, "ambrel.processes"));
  EXPECT_EQ("proxy.example.org", text(again, "ambrel.http.proxy.host"));
  EXPECT_EQ("1", text(again, "ambrel.logging"));
  EXPECT_EQ("2", text(again, "ambrel.render.type"));
  // Loading reads only the built-in keys.
  EXPECT_EQ("<none>", text(again, "ambrel.zz.not.builtin"));
  char raw[VEXO_CONFIG_VALUE_SIZE];
  EXPECT_TRUE(again.getValueX("ambrel.zz.not.builtin", raw));
  EXPECT_STREQ("kept", raw);
  // Destruction does not write.
  again.setValue("ambrel.logging", "0");
}

TEST_F(SettingsFile, VersionDecidesBetweenLoadingAndStartingAfresh) {
  struct Case {
    const char* what;
    const char* versionLine;
    bool loaded;
  } cases[] = {
      {"current", "ambrel.config.version=2.7\n", true},
      {"longer version", "ambrel.config.version=2.71\n", true},
      {"blank after =", "ambrel.config.version= 2.7\n", true},
      {"older", "ambrel.config.version=2.6\n", false},
      {"missing", "", false},
      {"empty", "ambrel.config.version=\n", false},
      {"one bad byte", "ambrel.config.ver\xa7ion=2.7\n", false},
  };
  int resets = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = std::string(c.versionLine) + "# comment\nambrel.processes=7\nambrel.logging=1\n";
    writeConfig(before);
    VexoConfig config(nullptr, VEXO_CONFIG_FILE_NAME);
    if (c.loaded) {
      EXPECT_EQ("7", text(config, "ambrel.processes"));
      EXPECT_EQ("1", text(config, "ambrel.logging"));
      EXPECT_EQ("0", text(config, "ambrel.dev.logging"));  // missing line keeps its default
    } else {
      EXPECT_EQ(golden(), testhome::readFile(path));
      EXPECT_EQ("automatic", text(config, "ambrel.processes"));
      EXPECT_EQ("0", text(config, "ambrel.logging"));
      // The user's file stays beside the new one; an earlier kept file is
      // never overwritten.
      const std::string kept = path + ".old" + (resets ? "." + std::to_string(resets) : "");
      EXPECT_EQ(before, testhome::readFile(kept));
      EXPECT_NE(std::string::npos,
                testhome::readFile(logPath).find(
                    "VexoConfig: every setting was reset to default; the previous file is kept as " + kept));
      ++resets;
    }
  }
  std::string log = testhome::readFile(logPath);
  EXPECT_NE(std::string::npos, log.find("Config file found: " + path + "."));
  EXPECT_NE(std::string::npos,
            log.find("The present config file had the wrong version, deleting it and making a new one"));
}

TEST_F(SettingsFile, ReadingRules) {
  std::string longValue(300, 'x');
  writeConfig(
      "  \t ambrel.config.version=2.7\n"
      "; a comment\n"
      "# ambrel.enabled=0\n"
      "\n"
      "ambrel.processes = 4\n"
      "ambrel.processes=9\n"                 // the first match wins
      "ambrel.logging.threadInfo=0\n"        // stands above ambrel.logging:
      "ambrel.logging=1\n"                   // "ambrel.logging" reads 0
      "ambrel.render.type=4  \n"             // trailing blanks are kept
      "ambrel.preview.type=defaults\n"       // stands for the default
      "ambrel.http.proxy.host\n"             // no "=": an empty value
      "   ambrel.performance.level=\t 0\n"  // leading blanks skipped
      "ambrel.support.bg.mem=" + longValue + "\n");
  VexoConfig config(nullptr, VEXO_CONFIG_FILE_NAME);
  struct Case {
    const char* key;
    std::string value;
  } cases[] = {
      {"ambrel.processes", "4"},
      {"ambrel.logging", "0"},
      {"ambrel.logging.threadInfo", "0"},
      {"ambrel.render.type", "4  "},
      {"ambrel.preview.type", "1"},
      {"ambrel.http.proxy.host", ""},
      {"ambrel.performance.level", "0"},
      {"ambrel.enabled", "1"},
      // A line longer than 255 characters is read in pieces.
      {"ambrel.support.bg.mem", longValue.substr(0, 255 - strlen("ambrel.support.bg.mem="))},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, text(config, c.key)) << c.key;
  int number = 0;
  EXPECT_TRUE(config.getValue("ambrel.render.type", &number));
  EXPECT_EQ(4, number);

  char raw[VEXO_CONFIG_VALUE_SIZE] = "unchanged";
  EXPECT_FALSE(config.getValueX("ambrel.checkforupdates", raw));
  EXPECT_STREQ("unchanged", raw);
  EXPECT_TRUE(config.getValueX("ambrel.preview.type", raw));
  EXPECT_STREQ("defaults", raw);
  EXPECT_FALSE(config.getValueX(nullptr, raw));
  EXPECT_NE(std::string::npos, testhome::readFile(logPath).find("VexoConfig::getValueX() - NULL values encountered."));
}

TEST_F(SettingsFile, RefusesValuesTheFileCannotHold) {
  VexoConfig config(nullptr, VEXO_CONFIG_FILE_NAME);
  std::string key = "ambrel.http.proxy.host";
  std::string fits(255 - key.size() - 1, 'h');
  struct Case {
    const char* what;
    std::string key;
    std::string value;
    bool accepted;
  } cases[] = {
      {"longest line", key, fits, true},
      {"one too long", key, fits + "h", false},
      {"line feed", key, "a\nambrel.processes=99", false},
      {"carriage return", key, "a\rb", false},
      {"= in key", "ambrel.a=b", "1", false},
      {"empty key", "", "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.accepted, config.setValue(c.key.c_str(), c.value.c_str()));
  }
  EXPECT_FALSE(config.setValue(nullptr, "1"));
  EXPECT_FALSE(config.setValue(key.c_str(), nullptr));
  EXPECT_EQ(fits, text(config, key.c_str()));
  EXPECT_EQ(0, config.writeToDisk());
  VexoConfig again(nullptr, VEXO_CONFIG_FILE_NAME);
  EXPECT_EQ(fits, text(again, key.c_str()));
  EXPECT_EQ("automatic", text(again, "ambrel.processes"));
}

TEST_F(SettingsFile, NumberOfProcesses) {
  struct Case {
    const char* setting;
    int cpus;
    unsigned ramMB;
    int expected;
  } cases[] = {
      {"automatic", 1, 8192, 2},
      {"automatic", 0, 8192, 2},
      {"automatic", 2, 1024, 3},
      {"automatic", 2, 8192, 3},
      {"automatic", 4, 4096, 5},
      {"automatic", 4, 2048, 3},
      {"automatic", 4, 2560, 3},
      {"automatic", 4, 2561, 5},
      {"automatic", 8, 0, 7},  // memory unknown counts as small
      {"automatically", 8, 16384, 9},
      {"default", 8, 16384, 9},
      {"dedicatedEncoder", 1, 8192, 2},
      {"dedicatedEncoder", 2, 1024, 2},
      {"dedicatedEncoder", 4, 4096, 4},
      {"dedicatedEncoder", 4, 2048, 2},
      {"dedicatedEncoder", 16, 65536, 16},
      {"3", 8, 16384, 3},
      {" 12", 2, 1024, 12},
      {"40", 2, 1024, 40},  // no upper bound here
  };
  VexoConfig config(nullptr, VEXO_CONFIG_FILE_NAME);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " cpus=" + std::to_string(c.cpus) + " ram=" + std::to_string(c.ramMB));
    ASSERT_TRUE(config.setValue("ambrel.processes", c.setting));
    EXPECT_EQ(c.expected, config.getNumProcesses(c.cpus, c.ramMB));
  }
  // The file was not touched by any of these.
  EXPECT_EQ(golden(), testhome::readFile(path));

  // A number below 1 turns the setting to "automatic" and writes the file.
  for (const char* bad : {"0", "-3", "many"}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(config.setValue("ambrel.processes", bad));
    EXPECT_EQ(5, config.getNumProcesses(4, 4096));
    EXPECT_EQ("automatic", text(config, "ambrel.processes"));
    EXPECT_EQ(goldenWith({{"ambrel.processes", "automatic"}}), testhome::readFile(path));
  }
  // The machine's own figures.
  EXPECT_GE(config.getNumProcesses(), 2);
}

TEST_F(SettingsFile, FailedWriteIsReportedAndLeavesNoPartialFile) {
  VexoConfig config(nullptr, VEXO_CONFIG_FILE_NAME);
  ASSERT_TRUE(config.setValue("ambrel.processes", "6"));
  // A folder in the file's place cannot be replaced, whoever runs this.
  ASSERT_EQ(0, unlink(path.c_str()));
  ASSERT_EQ(0, mkdir(path.c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(path + "/inside", "x"));
  EXPECT_NE(0, config.writeToDisk());
  EXPECT_EQ("x", testhome::readFile(path + "/inside"));
  EXPECT_EQ("6", text(config, "ambrel.processes"));  // still in force in memory
  EXPECT_NE(std::string::npos, testhome::readFile(logPath).find("Unable to store config file: " + path + "."));
  // No temporary file is left beside it.
  std::string listing;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) listing += std::string(e->d_name) + " ";
    closedir(d);
  }
  EXPECT_EQ(std::string::npos, listing.find(VEXO_CONFIG_FILE_NAME "."));
  EXPECT_EQ(std::string::npos, listing.find(".ambrel-new-")) << listing;
  testhome::removeTree(path);
  EXPECT_EQ(0, config.writeToDisk());
  EXPECT_EQ(goldenWith({{"ambrel.processes", "6"}}), testhome::readFile(path));

  if (geteuid() == 0) return;  // permissions do not bind root
  // A folder that cannot be written keeps the old file as it was.
  ASSERT_TRUE(config.setValue("ambrel.processes", "8"));
  ASSERT_EQ(0, chmod(folder.c_str(), 0500));
  EXPECT_NE(0, config.writeToDisk());
  chmod(folder.c_str(), 0700);
  EXPECT_EQ(goldenWith({{"ambrel.processes", "6"}}), testhome::readFile(path));
}

// What a rewrite does with the file in its place: a file the user made
// read-only is a failed write and stays as it is; a link to the user's own
// regular file is rewritten at its target and stays a link; a link to
// anything else is replaced by a regular file, as a missing file is made.
// Every file that is replaced keeps its mode (0600 for a new file).
TEST_F(SettingsFile, RewriteRespectsReadOnlyFilesAndLinks) {
  const bool root = geteuid() == 0;
  const std::string elsewhere = prefs + "/elsewhere";
  const std::string target = elsewhere + "/mine.cfg";
  const std::string second = elsewhere + "/second-link";
  const std::string rewritten = goldenWith({{"ambrel.processes", "6"}});
  const std::string mine = goldenWith({{"ambrel.render.type", "3"}});
  auto file = [](const std::string& p, const std::string& text, mode_t mode) {
    ASSERT_TRUE(testhome::writeFile(p, text));
    ASSERT_EQ(0, chmod(p.c_str(), mode));
  };
  struct Case {
    const char* what;
    std::function<void()> setUp;  // makes what stands at path
    bool written;                 // writeToDisk succeeds
    std::string linkText;         // path stays a link with this text ("" : no link)
    std::string at;               // where the new text lands ("" : nowhere)
    mode_t mode;                  // its mode
    std::vector<std::pair<std::string, std::string>> kept;  // files left as they were
  } cases[] = {
      {"missing file", [&] {}, true, "", path, 0600, {}},
      {"read-only file", [&] { file(path, mine, 0444); }, false, "", "", 0, {{path, mine}}},
      {"read-only for all but others", [&] { file(path, mine, 0066); }, false, "", "", 0, {{path, mine}}},
      {"writable file keeps its mode", [&] { file(path, mine, 0640); }, true, "", path, 0640, {}},
      {"link to the user's own file",
       [&] {
         file(target, mine, 0644);
         ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
       },
       true, target, target, 0644, {}},
      {"relative link through a second link",
       [&] {
         file(target, mine, 0600);
         ASSERT_EQ(0, symlink("mine.cfg", second.c_str()));
         ASSERT_EQ(0, symlink("../../elsewhere/second-link", path.c_str()));
       },
       true, "../../elsewhere/second-link", target, 0600, {}},
      {"link to the user's own read-only file",
       [&] {
         file(target, mine, 0400);
         ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
       },
       false, target, "", 0, {{target, mine}}},
      {"link to a missing file",
       [&] { ASSERT_EQ(0, symlink(target.c_str(), path.c_str())); }, true, "", path, 0600, {}},
      {"link to a folder",
       [&] {
         ASSERT_EQ(0, mkdir(target.c_str(), 0700));
         file(target + "/inside", "x", 0600);
         ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
       },
       true, "", path, 0600, {{target + "/inside", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testhome::removeTree(prefs + "/Halcyra");
    testhome::removeTree(elsewhere);
    ASSERT_TRUE(MacMakeFolders(elsewhere, 0700));
    VexoConfig config(nullptr, VEXO_CONFIG_FILE_NAME);
    ASSERT_EQ(0, unlink(path.c_str()));
    c.setUp();
    ASSERT_TRUE(config.setValue("ambrel.processes", "6"));
    const size_t logMark = testhome::readFile(logPath).size();
    EXPECT_EQ(c.written ? 0 : -1, config.writeToDisk());
    const std::string log = testhome::readFile(logPath).substr(logMark);
    EXPECT_EQ(!c.written, log.find("Unable to store config file: " + path + ".") != std::string::npos) << log;
    struct stat st;
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_EQ(!c.linkText.empty(), S_ISLNK(st.st_mode));
    if (!c.linkText.empty()) {
      char link[1024] = {0};
      ASSERT_GT(readlink(path.c_str(), link, sizeof link - 1), 0);
      EXPECT_EQ(c.linkText, link);
    }
    if (!c.at.empty()) {
      EXPECT_EQ(rewritten, testhome::readFile(c.at));
      ASSERT_EQ(0, lstat(c.at.c_str(), &st));
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(c.mode, st.st_mode & 07777);
    }
    for (const auto& k : c.kept) EXPECT_EQ(k.second, testhome::readFile(k.first)) << k.first;
    // A later process reads what was written, through the link too.
    if (c.written) {
      VexoConfig next(nullptr, VEXO_CONFIG_FILE_NAME);
      EXPECT_EQ("6", text(next, "ambrel.processes"));
    }
  }

  // A read-only file of another version is left as it is, and not copied
  // aside at every start; the defaults are in force.
  testhome::removeTree(prefs + "/Halcyra");
  const std::string older = "ambrel.config.version=2.6\nambrel.processes=4\n";
  writeConfig(older);
  ASSERT_EQ(0, chmod(path.c_str(), 0444));
  for (int start = 0; start < 2; ++start) {
    VexoConfig config(nullptr, VEXO_CONFIG_FILE_NAME);
    EXPECT_EQ("automatic", text(config, "ambrel.processes"));
  }
  EXPECT_EQ(older, testhome::readFile(path));
  struct stat kept;
  EXPECT_NE(0, stat((path + ".old").c_str(), &kept));

  // A link to another user's file: never written there (as before, the
  // link is replaced by a file of the user's own). Only root can make
  // another user's file.
  if (!root) return;
  testhome::removeTree(prefs + "/Halcyra");
  testhome::removeTree(elsewhere);
  ASSERT_TRUE(MacMakeFolders(elsewhere, 0700));
  VexoConfig config(nullptr, VEXO_CONFIG_FILE_NAME);
  ASSERT_EQ(0, unlink(path.c_str()));
  file(target, mine, 0666);
  ASSERT_EQ(0, chown(target.c_str(), 65534, 65534));
  ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
  ASSERT_TRUE(config.setValue("ambrel.processes", "6"));
  EXPECT_EQ(0, config.writeToDisk());
  EXPECT_EQ(mine, testhome::readFile(target));
  struct stat st;
  ASSERT_EQ(0, lstat(path.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(rewritten, testhome::readFile(path));
}

// A rewrite keeps the exact mode of the file it replaces, and its group,
// whatever the umask of the process (the bits the umask would take away
// included); a new file is 0600.
TEST_F(SettingsFile, RewriteKeepsTheExactModeOverUmasks) {
  struct Case {
    mode_t mode;  // the file's before the rewrite; 0: no file
    mode_t expected;
  } cases[] = {{0660, 0660}, {0640, 0640}, {0600, 0600}, {0664, 0664}, {0666, 0666}, {0, 0600}};
  for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("umask " + std::to_string(mask) + ", mode " + std::to_string(c.mode));
      testhome::removeTree(prefs + "/Halcyra");
      VexoConfig config(nullptr, VEXO_CONFIG_FILE_NAME);
      struct stat before;
      ASSERT_EQ(0, stat(path.c_str(), &before));
      if (c.mode)
        ASSERT_EQ(0, chmod(path.c_str(), c.mode));
      else
        ASSERT_EQ(0, unlink(path.c_str()));
      ASSERT_TRUE(config.setValue("ambrel.processes", "6"));
      const mode_t was = umask(mask);
      const int written = config.writeToDisk();
      umask(was);
      EXPECT_EQ(0, written);
      struct stat st;
      ASSERT_EQ(0, lstat(path.c_str(), &st));
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(c.expected, st.st_mode & 07777);
      EXPECT_EQ(before.st_gid, st.st_gid);
      VexoConfig next(nullptr, VEXO_CONFIG_FILE_NAME);
      EXPECT_EQ("6", text(next, "ambrel.processes"));
    }
  }
}

// Writers and readers on several threads; a reader of the file never sees
// a partial file.
TEST_F(SettingsFile, SharedBetweenThreads) {
  VexoConfig config(nullptr, VEXO_CONFIG_FILE_NAME);
  std::atomic<bool> stop{false};
  std::atomic<int> partial{0};
  std::thread fileReader([&] {
    while (!stop) {
      std::string t = testhome::readFile(path);
      if (t.empty()) continue;  // between open attempts the name always exists; empty = not read
      if (t.compare(0, 26, "ambrel.config.version=2.7\n") != 0 ||
          t.find("\nambrel.support.bg.mem=") == std::string::npos || t.back() != '\n')
        ++partial;
    }
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) {
        std::string v = std::to_string(w * 1000 + i);
        config.setValue("ambrel.render.backup.count", v.c_str());
        char buf[VEXO_CONFIG_VALUE_SIZE];
        EXPECT_TRUE(config.getValue("ambrel.render.backup.count", buf));
        int n = 0;
        EXPECT_TRUE(config.getValue("ambrel.preview.min.purge.counter", &n));
        EXPECT_EQ(3, n);
        if (i % 5 == 0) {
          EXPECT_EQ(0, config.writeToDisk());
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  stop = true;
  fileReader.join();
  EXPECT_EQ(0, partial.load());
}

// A file with lines the load does not take (a damaged line, a line for no
// setting, a second line for a key, a key shadowed by a longer key above
// it, a NUL byte in a value) or a value longer than a line piece: the load
// logs each, and the next write first keeps the file as it was loaded,
// whole, as ".old".
TEST_F(SettingsFile, LinesNotReadWholeAreKeptBeforeTheFileIsRewritten) {
  const std::string longValue(3000, 'v');
  const std::string exact = "ambrel.http.proxy.host=" + std::string(255 - 23, 'h');  // 255 characters: read whole
  struct Case {
    const char* what;
    std::string lines;   // after the version line and a comment
    std::vector<int> logged;  // numbers of the lines reported
  } cases[] = {
      {"damaged line", "ambrel.processes=4\nambr\xa7l.logging=1\n", {4}},
      {"line for no setting", "ambrel.no.such.key=1\nambrel.processes=4\n", {3}},
      {"second line for a key", "ambrel.processes=4\nambrel.processes=9\n", {4}},
      {"shadowed by a longer key", "ambrel.logging.threadInfo=0\nambrel.logging=1\n", {4}},
      {"value of 3000 characters", "ambrel.support.bg.mem=" + longValue + "\nambrel.processes=4\n", {3}},
      {"damaged line without \"=\"", "ambrel.processes=4\nsecret words of the user\n", {4}},
      {"long line without \"=\"", "ambrel.logging" + std::string(300, 's') + "\nambrel.processes=4\n", {3}},
      {"NUL byte in a value", std::string("ambrel.processes=4\nambrel.support.bg.mem=12") + '\0' + "34\n", {4}},
      {"nothing lost", "  ambrel.processes = 4\n\n; note\n" + exact + "\n", {}},
  };
  int kept = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = "ambrel.config.version=2.7\n# comment\n" + c.lines;
    writeConfig(before);
    const size_t logMark = testhome::readFile(logPath).size();
    {
      // A process that only reads writes nothing, so keeps nothing.
      VexoConfig reader(nullptr, VEXO_CONFIG_FILE_NAME);
    }
    VexoConfig config(nullptr, VEXO_CONFIG_FILE_NAME);
    EXPECT_EQ(before, testhome::readFile(path));
    const std::string keptPath = path + ".old" + (kept ? "." + std::to_string(kept) : "");
    struct stat st;
    EXPECT_NE(0, stat(keptPath.c_str(), &st));
    const std::string loadLog = testhome::readFile(logPath).substr(logMark);
    for (int line : c.logged)
      EXPECT_NE(std::string::npos, loadLog.find("VexoConfig: line " + std::to_string(line) + " of " + path)) << loadLog;
    // Exactly those lines, once by each of the two loads.
    size_t reported = 0;
    for (size_t at = loadLog.find("VexoConfig: line "); at != std::string::npos;
         at = loadLog.find("VexoConfig: line ", at + 1))
      ++reported;
    EXPECT_EQ(2 * c.logged.size(), reported) << loadLog;
    // A line without "=" is named by its number alone: nothing of it is logged.
    EXPECT_EQ(std::string::npos, loadLog.find("secret")) << loadLog;
    EXPECT_EQ(std::string::npos, loadLog.find("ssssssss")) << loadLog;

    EXPECT_TRUE(config.setValue("ambrel.render.type", "3"));
    ASSERT_EQ(0, config.writeToDisk());
    EXPECT_EQ("3", text(config, "ambrel.render.type"));
    const std::string writeLog = testhome::readFile(logPath).substr(logMark);
    if (c.logged.empty()) {
      EXPECT_NE(0, stat(keptPath.c_str(), &st));
      EXPECT_EQ(std::string::npos, writeLog.find("not read whole")) << writeLog;
      continue;
    }
    EXPECT_EQ(before, testhome::readFile(keptPath));
    EXPECT_NE(std::string::npos, writeLog.find("VexoConfig: " + path +
                                               " held lines that were not read whole; the previous file is kept as " +
                                               keptPath))
        << writeLog;
    ++kept;
    // Kept once: a second write of the same object makes no further copy.
    ASSERT_EQ(0, config.writeToDisk());
    EXPECT_NE(0, stat((path + ".old." + std::to_string(kept)).c_str(), &st));
  }
}

}  // namespace
