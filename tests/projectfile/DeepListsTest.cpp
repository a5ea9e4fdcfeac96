// Lists nested deeper than the reader goes (RIFF::kMaxListDepth): the
// reader refuses them with one message that names the depth, so every
// walker of a project file, the chunk reader walked list by list too,
// refuses a file of 600,000 nested lists instead of running out of stack;
// a file nested just as deep as the bound is read whole by all of them.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <memory>
#include <vector>

#include "PlatformUtilities.h"
#include "ProjectFileTestUtil.h"
#include "RIFFChunk.h"
#include "TarkuRIFXRenderDumper.h"
#include "TarkuRQItemCopier.h"
#include "Vexo_RIFXOutputModuleParser.h"
#include "Vexo_RIFXQueueOutline.h"
#include "Vexo_RIFXRQProperties.h"
#include "Vexo_RIFXRenderStatusModifier.h"
#include "Vexo_RenderQueueItem.h"

namespace {

// Two render items (one and two output modules), their section directly
// inside the deepest list, so that the deepest list lies at level levels.
fx::Project twoItems() {
  fx::Project p;
  p.items = {fx::makeItem(0, 1, 652), fx::makeItem(1, 2, 652)};
  p.itemLists = false;
  return p;
}

// A project file whose render-queue section lies inside levels nested
// lists below the root. Written header by header: each list's size is known
// from the levels below it.
std::string nestedProject(unsigned levels) {
  const std::string section = fx::join(fx::sectionChunks(twoItems()));
  std::string body;
  body.reserve(size_t(levels) * 12 + section.size());
  for (unsigned level = 1; level <= levels; ++level)
    body += "LIST" + fx::be32(uint32_t(4 + size_t(levels - level) * 12 + section.size())) + "Nest";
  body += section;
  return "RIFX" + fx::be32(uint32_t(4 + body.size())) + "Egg!" + body;
}

std::string hostPath(const std::string& posix) {
  char out[4096] = {0};
  EXPECT_TRUE(PlatformUtilities::PosixToCFM(posix.c_str(), out, sizeof out)) << posix;
  return out;
}

// The log lines written since a size of the log.
std::string logSince(size_t size) {
  const std::string log = testhome::readFile(pft::logPath());
  return log.size() > size ? log.substr(size) : std::string();
}

// A walker of project files: "" when it read the file at path whole, else
// what it says (the reader's message, for a file it cannot read).
struct Walker {
  const char* what;
  std::function<std::string(const std::string& path)> read;
};

std::string messageOf(const std::function<std::string()>& read) {
  try {
    return read();
  } catch (const RIFF::Exception& e) {
    return e.Message;
  }
}

std::vector<Walker> walkers() {
  // A project of the same two items, not nested, for the copier's other side.
  const std::string plain = pft::writeTemp(fx::project(twoItems()), "plain.aep");
  return {
      {"the chunk reader, walked down list by list",
       [](const std::string& path) {
         return messageOf([&] {
           RIFF::File file(path);
           unsigned deepest = 0;
           std::vector<RIFF::ListPtr> chain;
           for (RIFF::List* list = &file; list;) {
             deepest = list->GetDepth();
             chain.push_back(list->GetFirstSubList());
             list = chain.back().get();
           }
           return deepest > 0 ? std::string() : "no list below the root";
         });
       }},
      {"the queue outline, read through a descriptor",
       [](const std::string& path) {
         const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
         const std::string message = messageOf([&] {
           const Vexo_RIFXQueueOutline outline =
               Vexo_ReadRIFXQueueOutline(("/proc/self/fd/" + std::to_string(fd)).c_str(), 7);
           return outline.items.size() == 2 && outline.items[1].outputPaths.size() == 2 ? std::string()
                                                                                        : "another outline";
         });
         close(fd);
         return message;
       }},
      {"the render-queue properties",
       [](const std::string& path) {
         return messageOf([&] {
           Vexo_RIFXRQProperties properties({25.0, 25.0});
           properties.parse(path.c_str());
           return properties.getRenderQueueItems().size() == 2 ? std::string() : "another number of items";
         });
       }},
      {"the output-module rewriter",
       [](const std::string& path) {
         return messageOf([&] {
           TarkuRIFXPluginContext context;
           context.pluginFolder = std::string(AMBREL_TEST_DATA_DIR) + "/../../resources";
           Vexo_RIFXOutputModuleParser rewriter(false, context);
           const std::string copy = testhome::makeTempDir("pf") + "/copy.aep";
           return rewriter.rewrite(path.c_str(), copy.c_str(), 1, "UNUSED") ? std::string() : "no copy written";
         });
       }},
      {"the render-status rewriter",
       [](const std::string& path) {
         return messageOf([&] {
           Vexo_RenderQueueItem first(25), second(25);
           first.outputPaths = {"/out/first_[####].png"};
           second.outputPaths = {"/out/second_[####].png", "/out/second.mov"};
           Vexo_RIFXRenderStatusModifier rewriter({&first, &second});
           const std::string copy = testhome::makeTempDir("pf") + "/copy.aep";
           return rewriter.rewrite(path.c_str(), copy.c_str()) ? std::string() : "no copy written";
         });
       }},
      {"the render dumper",
       [](const std::string& path) {
         // It never throws: what it could not read it logs.
         const size_t logged = testhome::readFile(pft::logPath()).size();
         TarkuRIFXRenderDumper dumper;
         dumper.parse(path);
         std::vector<std::string> paths;
         return dumper.getOutputModulePaths(1, &paths) && paths.size() == 2 ? std::string() : logSince(logged);
       }},
      {"the item copier, from the rendered project",
       [plain](const std::string& path) {
         TarkuRQItemCopier copier(false, path, hostPath(plain), 1, 1, "Done", 1000000, 321);
         return copier.performCopy(testhome::makeTempDir("pf") + "/temp.aep") == 1 ? std::string() : copier.problem;
       }},
      {"the item copier, into the user's project",
       [plain](const std::string& path) {
         TarkuRQItemCopier copier(false, plain, hostPath(path), 1, 1, "Done", 1000000, 321);
         return copier.performCopy(testhome::makeTempDir("pf") + "/temp.aep") == 1 ? std::string() : copier.problem;
       }},
  };
}

TEST(DeepLists, AFileNestedDeeperThanTheBoundIsRefusedByEveryWalker) {
  const std::string refusal = "The file nests its lists deeper than 256 levels";
  ASSERT_EQ(256u, RIFF::kMaxListDepth);
  struct Case {
    const char* what;
    unsigned levels;
  };
  const Case cases[] = {
      {"600,000 nested lists", 600000},
      {"one level past the bound", RIFF::kMaxListDepth + 1},
  };
  for (const Case& c : cases) {
    const std::string path = pft::writeTemp(nestedProject(c.levels));
    for (const Walker& w : walkers()) {
      SCOPED_TRACE(std::string(c.what) + ", " + w.what);
      EXPECT_NE(std::string::npos, w.read(path).find(refusal + " (the list at offset " +
                                                     std::to_string(12 + size_t(RIFF::kMaxListDepth) * 12) + ")."));
    }
  }
}

TEST(DeepLists, AFileNestedAsDeepAsTheBoundIsReadWhole) {
  const std::string path = pft::writeTemp(nestedProject(RIFF::kMaxListDepth));
  for (const Walker& w : walkers()) EXPECT_EQ("", w.read(path)) << w.what;
  // The deepest list lies at the bound's level.
  RIFF::File file(path);
  RIFF::List* deepest = &file;
  std::vector<RIFF::ListPtr> chain;
  while (RIFF::ListPtr below = deepest->GetFirstSubList()) {
    chain.push_back(std::move(below));
    deepest = chain.back().get();
  }
  EXPECT_EQ(RIFF::kMaxListDepth, deepest->GetDepth());
  EXPECT_EQ(RIFF::kMaxListDepth + 1, deepest->GetFirstSubChunk()->GetDepth());
}

}  // namespace
