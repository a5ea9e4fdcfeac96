// What the user stored survives starts of the host with the plug-in, also
// when the files were damaged: the store's "Config.txt" with a blank line in
// the middle, and the plug-in's settings file with a damaged version line.
#include <sched.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "HostHarness.h"

using namespace pluginhost;

namespace {

std::string storeRoot() { return std::string(getenv("XDG_DATA_HOME")) + "/Halcyra Software/AmbrelPro2/"; }

// While it lives, processes started from this thread see one processor, so
// that a host whose settings were reset starts two background instances
// (the automatic number for one processor), not one more than the machine
// has.
class OneProcessor {
 public:
  OneProcessor() {
    m_saved = sched_getaffinity(0, sizeof m_old, &m_old) == 0;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; m_saved && cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &m_old)) {
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        break;
      }
    }
  }
  ~OneProcessor() {
    if (m_saved) sched_setaffinity(0, sizeof m_old, &m_old);
  }

 private:
  cpu_set_t m_old;
  bool m_saved = false;
};

// The lines of text that begin with prefix.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    start = end + 1;
  }
  return out;
}

TEST_F(PluginInHost, StoredSettingsSurviveDamagedFilesAcrossStarts) {
  // The store's global settings, with a blank line in the middle and the
  // user's values on both sides of it (one an empty text, one with leading
  // blanks).
  const std::string root = storeRoot();
  ASSERT_EQ(0, system(("mkdir -p '" + root + "'").c_str()));
  const std::vector<std::string> userLines = {
      "default int\tSizeOfFrameCacheInMB 5000",
      "default int\tShowCacheManagementWarnings 0",
      "default int\tAmbrelProSpeculativeMode 2",
      "default string\tSpecRenderOutputPath   /Volumes/Out/",
      "default string\tSpecRenderOutputFilename ",
      "default int\tSpecPreviewUseSkipFrames 1",
  };
  ASSERT_TRUE(testhome::writeFile(root + "Config.txt", userLines[0] + "\n" + userLines[1] + "\n\n" + userLines[2] +
                                                           "\n" + userLines[3] + "\n" + userLines[4] + "\n" +
                                                           userLines[5] + "\n"));

  // The plug-in's settings file with one bad byte in its version line.
  mkdir((std::string(getenv("XDG_CONFIG_HOME")) + "/Halcyra").c_str(), 0700);
  mkdir(prefsDir().c_str(), 0700);
  const std::string cfg = prefsDir() + "/AmbrelPro2.cfg";
  const std::string userCfg =
      "ambrel.config.ver\xa7ion=2.7\n"
      "ambrel.logging=1\n"
      "ambrel.enabled=0\n"
      "ambrel.processes=3\n"
      "ambrel.cache.max.memory.setting=33\n";
  ASSERT_TRUE(testhome::writeFile(cfg, userCfg));

  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    OneProcessor oneProcessor;
    HostProcess host({});
    EXPECT_EQ(0, host.finish("idle 0.5\nquit\n")) << host.output();

    // Every stored value is still there, once, with its value; the missing
    // defaults were added after them.
    const std::string config = testhome::readFile(root + "Config.txt");
    for (const std::string& line : userLines) {
      const std::string key = line.substr(0, line.find(' ', line.find('\t')) + 1);
      const std::vector<std::string> found = linesStartingWith(config, key);
      ASSERT_EQ(1u, found.size()) << key << "\n" << config;
      EXPECT_EQ(line, found[0]) << config;
    }
    EXPECT_EQ(0u, linesStartingWith(config, "default string\tAppLocationOfC4D").size() - 1) << config;

    // The settings file was reset, and the user's file kept beside it.
    EXPECT_EQ(userCfg, testhome::readFile(cfg + ".old"));
    EXPECT_FALSE(exists(cfg + ".old.1")) << "a sound file is never reset";
    EXPECT_NE(std::string::npos, testhome::readFile(cfg).find("ambrel.config.version=2.7\n"));
  }
}

}  // namespace
