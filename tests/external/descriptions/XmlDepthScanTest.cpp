// The renderer scan (a real process, reading the Renderers folder as the
// plug-in's kick-off does) over a description and an overrides file nested
// far deeper than XML files of the system may be.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "TestHome.h"
#include "TestProcess.h"

namespace {

std::string nested(const std::string& open, const std::string& close, size_t levels) {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += open;
  for (size_t i = 0; i < levels; ++i) text += close;
  return text;
}

// The renderer scan, as the plug-in's kick-off: a description and an
// overrides file each nesting 100,000 elements (some 1 MB, far below the
// size bound) are refused by name, skipped as invalid descriptions are, and
// the scan lists the good description and ends normally.
TEST(XmlDepthScan, DescriptionsAndOverridesNestedTooDeepAreSkipped) {
  const std::string store = std::string(getenv("XDG_DATA_HOME")) + "/Halcyra Software";
  const std::string folder = store + "/AmbrelPro2/Renderers";
  mkdir(store.c_str(), 0755);
  mkdir((store + "/AmbrelPro2").c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  const std::string deep = nested("<renderer name=\"deep\">", "</renderer>", 100000);
  ASSERT_TRUE(testhome::writeFile(folder + "/deep.xml", deep));
  const std::string deepOverrides = nested("<renderer name=\"good\">", "</renderer>", 100000);
  ASSERT_TRUE(
      testhome::writeFile(folder + "/overrides.xml", "<overrides version=\"1.0\">" + deepOverrides + "</overrides>"));
  ASSERT_TRUE(testhome::writeFile(folder + "/good.xml",
                                  "<renderer name=\"good\"><executable>/bin/sh</executable></renderer>"));
  const std::string log = testhome::root() + "/depthscan.log";
  const testhome::ProcessResult r = testhome::runProcess({RENDERER_SCAN_PATH, log}, {}, "", 120);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("good /bin/sh declared= bundle=1.0\n", r.out);
  const std::string logged = testhome::readFile(log);
  for (const std::string& file : {folder + "/deep.xml", folder + "/overrides.xml"}) {
    const std::string refused = "XML file " + file + " is refused: its elements nest deeper than 256 levels, so it is "
                                "not read";
    EXPECT_NE(std::string::npos, logged.find(refused)) << logged;
  }
  EXPECT_NE(std::string::npos, logged.find("Could not load render control file: " + folder + "/deep.xml")) << logged;
}

}  // namespace
