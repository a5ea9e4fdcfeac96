// Project files: a project saved, reopened and saved again is the same file;
// the plug-in's reader parses what the host writes; the copies the plug-in's
// rewriters write reopen in the host with what they wrote; broken files are
// refused.
#include <gtest/gtest.h>

#include <cmath>

#include "HostProjectTestSupport.h"
#include "ProjectFile.h"
#include "Projects.h"
#include "RIFFChunk.h"
#include "TarkuRIFXRenderDumper.h"
#include "PlatformUtilities.h"
#include "TarkuRQItemCopier.h"
#include "TestHome.h"
#include "Vexo_RIFXOutputModuleParser.h"
#include "Vexo_RIFXRQProperties.h"
#include "Vexo_RIFXRenderStatusModifier.h"

using namespace comphost;
using hptest::Suites;

namespace {

struct ReleaseCase {
  Release release;
  size_t moduleSize;
  int hostVersion;  // what the plug-in's walkers are given on that release
};
const ReleaseCase kReleases[] = {{Release::R7_0_1, 652, 7}, {Release::R8, 708, 8}};

// The render queue's composition rates, per item, as the plug-in passes them.
std::vector<double> rates(Project& p) {
  std::vector<double> out;
  for (const auto& item : p.renderQueue()) out.push_back(item->comp->comp->frameRate());
  return out;
}

std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::vector<A_long> states(Project& p) {
  std::vector<A_long> out;
  for (const auto& item : p.renderQueue()) out.push_back(item->status());
  return out;
}

TEST(ProjectFile, SavedReopenedAndSavedAgainIsTheSameFile) {
  for (const ReleaseCase& rc : kReleases) {
    SCOPED_TRACE(int(rc.release));
    auto h = hptest::makeHost(rc.release);
    Projects& projects = (*h)->projects();
    const std::string dir = testhome::makeTempDir("rt");
    std::string error;
    ASSERT_TRUE(projects.newFromDescription(hptest::dataPath("full.json"), &error)) << error;
    ASSERT_TRUE(projects.saveAs(dir + "/a.aep", &error)) << error;
    ASSERT_TRUE(projects.open(dir + "/a.aep", &error)) << error;
    EXPECT_EQ(dir + "/a.aep", projects.current().path);
    EXPECT_FALSE(projects.current().dirty);
    ASSERT_TRUE(projects.saveAs(dir + "/b.aep", &error)) << error;
    const std::string a = hptest::readBytes(dir + "/a.aep");
    EXPECT_EQ(a, hptest::readBytes(dir + "/b.aep"));
    // Also through a third generation, with the active item and selections.
    ASSERT_TRUE(projects.open(dir + "/b.aep", &error)) << error;
    ASSERT_TRUE(projects.saveCopy(dir + "/c.aep", &error)) << error;
    EXPECT_EQ(a, hptest::readBytes(dir + "/c.aep"));
    ASSERT_NE(nullptr, projects.current().activeItem);
    EXPECT_EQ(40, projects.current().activeItem->id);
    EXPECT_EQ(rc.moduleSize, projects.current().renderQueue()[0]->modules[0]->record.size());
  }
}

TEST(ProjectFile, ThePluginsReaderParsesEveryItemWithItsModulesAndStates) {
  for (const ReleaseCase& rc : kReleases) {
    SCOPED_TRACE(int(rc.release));
    auto h = hptest::makeHost(rc.release);
    Projects& projects = (*h)->projects();
    const std::string path = testhome::makeTempDir("rd") + "/p.aep";
    std::string error;
    ASSERT_TRUE(projects.newFromDescription(hptest::dataPath("full.json"), &error)) << error;
    ASSERT_TRUE(projects.saveAs(path, &error)) << error;

    Vexo_RIFXRQProperties reader(rates(projects.current()));
    reader.hostVersion = rc.hostVersion;
    ASSERT_NO_THROW(reader.parse(path.c_str()));
    std::vector<Vexo_RenderQueueItem*> items = reader.getRenderQueueItems();
    ASSERT_EQ(3u, items.size());
    EXPECT_EQ(AEGP_RenderItemStatus_QUEUED, items[0]->progress->readStatus);
    EXPECT_EQ(AEGP_RenderItemStatus_UNQUEUED, items[1]->progress->readStatus);
    EXPECT_EQ(AEGP_RenderItemStatus_DONE, items[2]->progress->readStatus);
    // Item 0: two modules; the second replaces "clip.mov" (id 13).
    EXPECT_EQ((std::vector<int32_t>{0, 13}), items[0]->getReplaceIDs());
    EXPECT_EQ(AEGP_TimeSpan_WORK_AREA, items[0]->getTimeSpanType());
    EXPECT_DOUBLE_EQ(-1.0, items[0]->getFramerate());
    // Item 1: the draft template with its overrides.
    EXPECT_EQ(AEGP_TimeSpan_CUSTOM, items[1]->getTimeSpanType());
    EXPECT_EQ(5, items[1]->getStartFrameAsTime().value);
    EXPECT_EQ(25u, items[1]->getStartFrameAsTime().scale);
    EXPECT_EQ(1, items[1]->getSkipExistingFiles());
    EXPECT_STREQ("Lower Field First", items[1]->getField());
    EXPECT_DOUBLE_EQ(12.5, items[1]->getFramerate());
    EXPECT_EQ(1, items[1]->getQuality());
    EXPECT_EQ(2, items[1]->getXScale());
    EXPECT_EQ(1u, items[1]->storageOverflow);
    EXPECT_EQ(1u, items[2]->getReplaceIDs().size());

    // The dumper's display records of the output modules.
    TarkuRIFXRenderDumper dumper;
    dumper.hostVersion = rc.hostVersion;
    dumper.parse(path);
    TarkuRIFXDisplayItem display;
    ASSERT_TRUE(dumper.getDisplayRecords(0, 1280, 720, {"a", "b"}, {{48000, 2, 2}, {44100, 2, 1}}, {-1, 1}, &display));
    ASSERT_EQ(2u, display.outputModules.size());
    auto value = [](const std::vector<TarkuRIFXDisplayRecord>& records, const std::string& key) {
      for (const auto& r : records) {
        if (r.key == key) return r.value;
      }
      return std::string("(none)");
    };
    EXPECT_EQ("Based on PNG Sequence", value(display.outputModules[0], "OutputModuleName"));
    EXPECT_EQ("Based on Lossless", value(display.outputModules[1], "OutputModuleName"));
    EXPECT_EQ("T:1, L:2, B:3, R:4", value(display.outputModules[1], "Crop"));
    EXPECT_EQ("RGB + Alpha", value(display.outputModules[1], "Channels"));
    EXPECT_EQ("44.100 kHz / 16 bit / Mono", value(display.outputModules[1], "OutputAudio"));
    EXPECT_EQ(rc.hostVersion, display.aepVersion);
  }
}

TEST(ProjectFile, LayoutHasTheCasesTheReaderMustHandle) {
  auto h = hptest::makeHost();
  const std::string path = testhome::makeTempDir("lay") + "/p.aep";
  std::string error;
  ASSERT_TRUE((*h)->projects().newFromDescription(hptest::dataPath("full.json"), &error)) << error;
  ASSERT_TRUE((*h)->projects().saveAs(path, &error)) << error;
  const std::string bytes = hptest::readBytes(path);

  RIFF::File file(path);
  EXPECT_EQ("RIFX", file.GetChunkIDString());
  EXPECT_EQ(bytes.size() - 8, file.GetDeclaredSize());
  bool btdk = false, oddChunk = false;
  unsigned itemChunks = 0;
  for (RIFF::ChunkPtr c = file.GetFirstSubChunk(); c; c = file.GetNextSubChunk()) {
    if (c->IsList()) {
      auto* list = static_cast<RIFF::List*>(c.get());
      btdk = btdk || list->GetListTypeString() == "btdk";
      if (list->GetListTypeString() == "CHpj") itemChunks = list->CountSubChunks(RIFXFourCC("CHit"));
    } else {
      oddChunk = oddChunk || (c->GetSize() & 1);
    }
  }
  EXPECT_TRUE(btdk);
  EXPECT_TRUE(oddChunk);
  EXPECT_EQ(9u, itemChunks);  // one per item, the same id
  // "Ropt" of 15 bytes: odd, padded.
  EXPECT_NE(std::string::npos, bytes.find(std::string("Ropt\0\0\0\x0f", 8)));
  // An unrelated "lhd3"/"ldat" pair follows the render-queue section.
  size_t section = bytes.find("CHrq");
  size_t index = bytes.find("CHix");
  ASSERT_NE(std::string::npos, section);
  ASSERT_NE(std::string::npos, index);
  EXPECT_LT(section, index);
  EXPECT_NE(std::string::npos, bytes.find("lhd3", index));
  EXPECT_NE(std::string::npos, bytes.find("ldat", index));
}

TEST(ProjectFile, RewrittenCopiesReopenWithOnlyTheChosenItemQueued) {
  const std::string resources = AMBREL_RESOURCES_DIR;
  for (const ReleaseCase& rc : kReleases) {
    SCOPED_TRACE(int(rc.release));
    auto h = hptest::makeHost(rc.release);
    Projects& projects = (*h)->projects();
    const std::string dir = testhome::makeTempDir("rw");
    std::string error;
    ASSERT_TRUE(projects.newFromDescription(hptest::dataPath("full.json"), &error)) << error;
    ASSERT_TRUE(projects.saveAs(dir + "/user.aep", &error)) << error;

    TarkuRIFXPluginContext context;
    context.pluginFolder = resources;
    context.newerHost = rc.hostVersion > 7;
    for (int chosen = 0; chosen < 3; ++chosen) {
      SCOPED_TRACE(chosen);
      const std::string copy = dir + "/copy" + std::to_string(chosen) + ".aep";
      Vexo_RIFXOutputModuleParser rewriter(true, context);
      ASSERT_TRUE(rewriter.isValid());
      rewriter.hostVersion = context.hostVersion();
      rewriter.applyStartFrame = 1;
      rewriter.startFrame = 7;
      ASSERT_TRUE(rewriter.rewrite((dir + "/user.aep").c_str(), copy.c_str(), chosen, "UNUSED"));
      EXPECT_EQ(hptest::readBytes(dir + "/user.aep").size(), hptest::readBytes(copy).size());

      ASSERT_TRUE(projects.open(copy, &error)) << error;
      std::vector<A_long> expected(3, AEGP_RenderItemStatus_DONE);
      expected[size_t(chosen)] = AEGP_RenderItemStatus_QUEUED;
      EXPECT_EQ(expected, states(projects.current()));
      // The chosen item's first module now writes through the hand-over format,
      // numbered from the start frame; the item skips existing files.
      const RQItem& item = *projects.current().renderQueue()[size_t(chosen)];
      EXPECT_EQ("AMB_", item.modules[0]->format());
      EXPECT_TRUE(item.modules[0]->flags() & 0x0008);
      EXPECT_EQ(7u, item.modules[0]->startNumber());
      EXPECT_EQ(1u, rec::getU32(item.record.data(), rec::kSkipExisting));
      // What the host's own chunks hold is untouched.
      EXPECT_EQ(9u, projects.current().walk().size());
      // The suites report it too.
      Suites s(*h);
      AEGP_RQItemRefH rq = nullptr;
      s.rqItem->AEGP_GetRQItemByIndex(chosen, &rq);
      A_long state = 0;
      s.rqItem->AEGP_GetRenderState(rq, &state);
      EXPECT_EQ(AEGP_RenderItemStatus_QUEUED, state);
    }
  }
}

TEST(ProjectFile, StatusRewritesAndCopiedItemsReopen) {
  auto h = hptest::makeHost();
  Projects& projects = (*h)->projects();
  const std::string dir = testhome::makeTempDir("st");
  std::string error;
  ASSERT_TRUE(projects.newFromDescription(hptest::dataPath("full.json"), &error)) << error;
  ASSERT_TRUE(projects.saveAs(dir + "/user.aep", &error)) << error;

  // A render job's record: item 0 done, with its times and an HFS output path.
  std::vector<std::unique_ptr<Vexo_RenderQueueItem>> owned;
  std::vector<Vexo_RenderQueueItem*> items;
  const int32_t status[] = {6, 5, 4};
  for (int i = 0; i < 3; ++i) {
    owned.emplace_back(new Vexo_RenderQueueItem(25.0));
    Vexo_RenderQueueItem* item = owned.back().get();
    item->progress->readStatus = i == 2 ? 6 : (i == 1 ? 1 : 2);
    item->progress->currentStatus = status[i];
    item->progress->startTime = 1000000000;
    item->progress->endTime = 1000000060;
    size_t modules = projects.current().renderQueue()[size_t(i)]->modules.size();
    item->outputPaths.assign(modules, "AMBREL-XXX");
    items.push_back(item);
  }
  items[0]->outputPaths[0] = "Macintosh HD:renders:frames_[#####].png";
  Vexo_RIFXRenderStatusModifier modifier(items);
  ASSERT_TRUE(modifier.rewrite((dir + "/user.aep").c_str(), (dir + "/status.aep").c_str()));
  ASSERT_TRUE(projects.open(dir + "/status.aep", &error)) << error;
  EXPECT_EQ((std::vector<A_long>{6, 5, 4}), states(projects.current()));
  Suites s(*h);
  AEGP_RQItemRefH rq = nullptr;
  AEGP_OutputModuleRefH om = nullptr;
  s.rqItem->AEGP_GetRQItemByIndex(0, &rq);
  s.om->AEGP_GetOutputModuleByIndex(rq, 0, &om);
  char path[1024];
  ASSERT_EQ(A_Err_NONE, s.om->AEGP_GetOutputFilePath(rq, om, path, sizeof path));
  EXPECT_STREQ("Macintosh HD:renders:frames_[#####].png", path);
  // Kept as POSIX in the model.
  EXPECT_EQ("/renders/frames_[#####].png", projects.current().renderQueue()[0]->modules[0]->path());
  const uint8_t* r = projects.current().renderQueue()[0]->record.data();
  EXPECT_EQ(uint32_t(1000000000 + 2082844800LL), rec::getU32(r, rec::kRenderStart));
  EXPECT_EQ(60u, rec::getU32(r, rec::kRenderDuration));

  // The copy-back: item 1 of the rendered copy into item 1 of the user's project.
  char userHostPath[4096] = {0};
  ASSERT_TRUE(PlatformUtilities::PosixToCFM((dir + "/user.aep").c_str(), userHostPath, sizeof userHostPath));
  TarkuRQItemCopier copier(false, dir + "/status.aep", userHostPath, 1, 1, "Done", 1000000000, 30);
  copier.hostVersion = 7;
  ASSERT_EQ(1, copier.performCopy(dir + "/back.aep"));
  EXPECT_FALSE(copier.mismatch);
  ASSERT_TRUE(projects.open(dir + "/back.aep", &error)) << error;
  EXPECT_EQ((std::vector<A_long>{2, 6, 6}), states(projects.current()));
}

TEST(ProjectFile, BrokenFilesAreRefusedAndTheOpenProjectStays) {
  auto h = hptest::makeHost();
  Projects& projects = (*h)->projects();
  const std::string dir = testhome::makeTempDir("bad");
  std::string error;
  ASSERT_TRUE(projects.newFromDescription(hptest::dataPath("full.json"), &error)) << error;
  ASSERT_TRUE(projects.saveAs(dir + "/good.aep", &error)) << error;
  const std::string good = hptest::readBytes(dir + "/good.aep");
  const size_t section = good.find("CHrq");
  const size_t itemCount = good.find("lhd3", section) + 8 + 8;  // N in the first "lhd3"

  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  std::string wrongCount = good;
  wrongCount[itemCount + 3] = char(wrongCount[itemCount + 3] + 1);
  std::string wrongForm = good;
  wrongForm.replace(8, 4, "ABCD");
  std::string wrongModel = good;
  wrongModel.replace(wrongModel.find("\"parent\""), 8, "\"parenT\"");
  // The file's chunks below 600,000 nested lists, each list's size known
  // from the levels below it: refused without walking them all.
  const size_t levels = 600000;
  std::string nested;
  nested.reserve(levels * 12 + good.size());
  for (size_t level = 1; level <= levels; ++level)
    nested += "LIST" + be32(uint32_t(4 + (levels - level) * 12 + good.size() - 12)) + "Nest";
  nested = "RIFX" + be32(uint32_t(4 + nested.size() + good.size() - 12)) + "CHpf" + nested + good.substr(12);
  const Case cases[] = {
      {"empty", "", "no \"RIFX\" header"},
      {"little-endian", "RIFF" + good.substr(4), "no \"RIFX\" header"},
      {"cut short", good.substr(0, good.size() - 100), "does not match its header"},
      {"another form", wrongForm, "not a project file of this host"},
      {"item count", wrongCount, "the render queue is malformed"},
      {"host model", wrongModel, "the project's model cannot be read"},
      {"nested lists", nested, "lists nested too deep"},
  };
  const Project* before = &projects.current();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + ".aep";
    ASSERT_TRUE(testhome::writeFile(path, c.bytes));
    EXPECT_FALSE(projects.open(path, &error));
    EXPECT_NE(std::string::npos, error.find(c.error)) << error;
    EXPECT_EQ(before, &projects.current());
  }
  // A missing file and a path whose name is too long.
  EXPECT_FALSE(projects.open(dir + "/missing.aep", &error));
  EXPECT_NE(std::string::npos, error.find("No such file")) << error;
  EXPECT_FALSE(projects.saveAs(dir + "/" + std::string(47, 'n'), &error));
  EXPECT_NE(std::string::npos, error.find("longer than 46 bytes")) << error;
  // A failed save leaves an existing file whole.
  EXPECT_FALSE(projects.saveAs(dir + "/no/such/folder/p.aep", &error));
  EXPECT_EQ(good, hptest::readBytes(dir + "/good.aep"));
}

}  // namespace
