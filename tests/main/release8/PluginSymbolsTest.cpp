// Both builds of the plug-in exist and export what their host release
// needs: the dummy effect's entry point only in the release-6.5/7 build.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "TestProcess.h"

namespace {

// The defined dynamic symbols of a shared object, as nm lists them.
std::set<std::string> dynamicSymbols(const std::string& path) {
  testhome::ProcessResult r = testhome::runProcess({"/usr/bin/nm", "-D", "--defined-only", path}, {}, "", 60);
  EXPECT_EQ(r.status, 0) << r.err;
  std::set<std::string> names;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    size_t blank = line.find_last_of(' ');
    if (blank != std::string::npos) names.insert(line.substr(blank + 1));
  }
  return names;
}

TEST(PluginBuilds, EffectEntryOnlyInTheRelease7Build) {
  struct Case {
    const char* path;
    bool effectEntry;
  };
  const Case cases[] = {{AMBRELPRO_PATH, AMBREL_EXPECT_EFFECT_ENTRY != 0}, {AMBRELPRO8_PATH, false}};
  for (const Case& c : cases) {
    std::set<std::string> names = dynamicSymbols(c.path);
    ASSERT_FALSE(names.empty()) << c.path;
    EXPECT_EQ(names.count("GPMain_Vexo"), 1u) << c.path;
    EXPECT_EQ(names.count("AmbrelEffectMain"), c.effectEntry ? 1u : 0u) << c.path;
    // Only entry points are exported, never the plug-in's own classes.
    for (const std::string& n : names) {
      EXPECT_EQ(n.find("TarkuPickListDlgCarbon"), std::string::npos) << c.path << " exports " << n;
    }
  }
}

}  // namespace
