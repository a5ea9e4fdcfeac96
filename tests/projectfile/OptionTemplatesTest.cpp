// The option templates delivered beside the plug-in agree with their
// definition and load.
#include <gtest/gtest.h>

#include "AmbrelOutputOptions.h"
#include "ProjectFileTestUtil.h"
#include "TarkuRIFXOptionTemplates.h"
#include "Vexo_RIFXOutputModuleParser.h"

namespace {

const std::string kResources = std::string(AMBREL_TEST_DATA_DIR) + "/../../resources";

TEST(OptionTemplates, ShippedFilesMatchTheirDefinition) {
  const std::string dir = testhome::makeTempDir("opts");
  ASSERT_TRUE(TarkuRIFXWriteOptionTemplates(dir));
  for (const char* name : {"amb-opts.ropts", "amb-opts.roous"}) {
    SCOPED_TRACE(name);
    const std::string shipped = testhome::readFile(kResources + "/" + name);
    // Two empty strings would compare equal below, so an empty read must end the test here.
    ASSERT_FALSE(shipped.empty());
    EXPECT_EQ(shipped, testhome::readFile(dir + "/" + name));
  }
  using namespace AmbrelOutputOptions;
  const std::string ropts = testhome::readFile(kResources + "/amb-opts.ropts");
  // The size field counts the 15 body bytes only; the odd length takes a zero pad byte after it, 4
  // + 4 + 15 + 1 = 24 bytes in all.
  EXPECT_EQ(ropts, "Ropt" + fx::be32(15) +
                       std::string(reinterpret_cast<const char*>(kHandOverRenderOptions), 15) + std::string(1, '\0'));
  const std::string roous = testhome::readFile(kResources + "/amb-opts.roous");
  // 140 is even, so no pad byte follows and the file ends at 148 bytes.
  EXPECT_EQ(roous, "Roou" + fx::be32(140) + std::string(reinterpret_cast<const char*>(kHandOverOutputInfo), 140));
  // The format offsets count from the body, hence the 8 added for id and size.
  EXPECT_EQ(roous.substr(8 + kOutputInfoFormatOffset, 4), "AMB_");
  EXPECT_EQ(ropts.substr(8 + kRenderOptionsFormatOffset, 4), "AMB_");

  TarkuRIFXPluginContext context;
  context.pluginFolder = kResources;
  EXPECT_TRUE(Vexo_RIFXOutputModuleParser(true, context).isValid());
  // The folder written above must load as well, here with the constructor's flag turned to false.
  context.pluginFolder = dir;
  EXPECT_TRUE(Vexo_RIFXOutputModuleParser(false, context).isValid());
}

}  // namespace
