// The bounds of the project-file reader and of the walks over it: chunks
// that claim more than their list or the file hold are never copied (an
// option chunk included), truncated headers end a list, the number of
// chunks, the size of a loaded body and the size of a file are bounded with
// a message naming the file and the bound, and nothing but RIFF::Exception
// (and the walk's own Abort) leaves a walk, whatever a file claims.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "ProjectFileTestUtil.h"
#include "RIFFChunk.h"
#include "TarkuRIFXModule.h"
#include "TarkuRIFXRecords.h"
#include "TarkuRIFXRenderDumper.h"
#include "Vexo_RIFXOutputModuleParser.h"
#include "Vexo_RIFXQueueOutline.h"
#include "Vexo_RIFXRQProperties.h"
#include "Vexo_RIFXWriter.h"

using fx::be32;
using fx::chunk;
using fx::list;
using fx::rifx;

namespace {

// Small bounds for the files the walkers open themselves, for one test.
class LimitsFor {
 public:
  explicit LimitsFor(const RIFF::Limits& limits) : m_saved(RIFF::DefaultLimits()) { RIFF::SetDefaultLimits(limits); }
  ~LimitsFor() { RIFF::SetDefaultLimits(m_saved); }

 private:
  RIFF::Limits m_saved;
};

// One project with one render item and one output module, its section in a
// list of its own; the chunks before and after the section are the given
// ones; moduleSize is the output-module record size of the host's release
// that saved it (652 before release 8, 708 from it).
std::string oneItemProject(const std::vector<std::string>& before, const std::vector<std::string>& after = {},
                           size_t moduleSize = 652) {
  fx::Project p;
  p.items = {fx::makeItem(0, 1, moduleSize)};
  p.itemLists = true;
  std::vector<std::string> kids = before;
  kids.push_back(list("Sect", fx::sectionChunks(p)));
  kids.insert(kids.end(), after.begin(), after.end());
  return rifx("Egg!", kids);
}

// Sets the size word of the chunk whose header starts at `at`.
std::string withSize(std::string bytes, size_t at, uint32_t size) {
  bytes.replace(at + 4, 4, be32(size));
  return bytes;
}

// The offset of the header of the n-th chunk with this id (0-based).
size_t headerOf(const std::string& bytes, const std::string& id, int n = 0) {
  size_t at = bytes.find(id);
  for (int i = 0; i < n && at != std::string::npos; ++i) at = bytes.find(id, at + 1);
  return at;
}

// What a walk handed to its listener, and, optionally, a listener that
// runs out of memory.
class Recorder : public TarkuRIFXSectionWalk::Listener {
 public:
  bool itemRecords(uint8_t*, uint32_t count) override {
    if (throwOnItems) throw std::bad_alloc();
    items = count;
    return false;
  }
  bool optionChunk(RIFF::Chunk* chunk, uint32_t, uint32_t) override {
    options.push_back(chunk->GetChunkIDString());
    return false;
  }
  bool throwOnItems = false;
  uint32_t items = 0;
  std::vector<std::string> options;
};

// A copy of the file at path through the walk, to dest; the walk's message
// when it refuses (empty when the copy was written).
std::string copyThroughWalk(const std::string& path, const std::string& dest, Recorder* recorder,
                            uint64_t* written = nullptr) {
  RIFF::File file(path);
  Vexo_RIFXWriter writer(dest.c_str());
  TarkuRIFXSectionWalk walk(recorder);
  walk.begin(TarkuRIFXRecord::kOutputModuleSize, &writer);
  std::string refusal;
  try {
    walk.copyFile(&file);
    if (!writer.commit()) refusal = "not committed";
  } catch (const RIFF::Exception& e) {
    refusal = e.Message;
  } catch (const TarkuRIFXSectionWalk::Abort&) {
    refusal = "aborted";
  }
  if (written) *written = writer.position();
  return refusal;
}

// A chunk, or the option chunk of a render item, that claims more than its
// list or the file holds: the copy is refused before any of it is written or
// handed to a listener (which for an option chunk writes it itself), and no
// copy or temporary file is left.
TEST(ReaderBounds, AChunkPastItsListOrTheFileIsNeverCopied) {
  const std::string good = oneItemProject({chunk("head", "abc")}, {chunk("tail", "zz")});
  struct Case {
    const char* name;
    std::string bytes;
    std::string refusal;
    std::vector<std::string> options;  // option chunks the listener saw
  };
  const size_t ropt = headerOf(good, "Ropt");
  const size_t roou = headerOf(good, "Roou");
  const size_t tail = headerOf(good, "tail");
  const Case cases[] = {
      {"an option chunk past the end of the file", withSize(good, ropt, 0xFFFFFFF0u),
       "The chunk \"Ropt\" at offset " + std::to_string(ropt) + " cannot be read.", {"Roou"}},
      {"an option chunk past the end of its list, inside the file", withSize(good, ropt, 101 + 1 + 6),
       "The chunk \"Ropt\" at offset " + std::to_string(ropt) + " cannot be read.", {"Roou"}},
      {"output options past the end of the file", withSize(good, roou, 0x7FFFFFFFu),
       "The chunk \"Roou\" at offset " + std::to_string(roou) + " cannot be read.", {}},
      {"the last chunk past the end of the file", withSize(good, tail, 1u << 30),
       "The chunk \"tail\" at offset " + std::to_string(tail) + " cannot be read.", {"Roou", "Ropt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = pft::writeTemp(c.bytes);
    const std::string dir = path.substr(0, path.rfind('/'));
    Recorder recorder;
    uint64_t written = 0;
    EXPECT_EQ(copyThroughWalk(path, dir + "/copy.aep", &recorder, &written), c.refusal);
    EXPECT_EQ(recorder.options, c.options);
    EXPECT_LE(written, c.bytes.size());
    EXPECT_EQ(pft::listFolder(dir), std::vector<std::string>{"project.aep"});
  }
  // The same file whole is copied byte for byte.
  const std::string path = pft::writeTemp(good);
  const std::string dir = path.substr(0, path.rfind('/'));
  Recorder recorder;
  EXPECT_EQ(copyThroughWalk(path, dir + "/copy.aep", &recorder), "");
  EXPECT_EQ(testhome::readFile(dir + "/copy.aep"), good);
}

// The output-module rewriter over a project whose chosen item's first
// "Ropt" claims 1.8 GB: refused before the replacement (its 15 bytes and
// the zeros that would fill the claimed size) is written.
TEST(ReaderBounds, TheRewriterWritesNoOptionChunkThatRunsPastTheFile) {
  const std::string good = oneItemProject({chunk("head", "abc")});
  const size_t ropt = headerOf(good, "Ropt");
  const std::string path = pft::writeTemp(withSize(good, ropt, 0x70000000u));
  const std::string dir = path.substr(0, path.rfind('/'));
  TarkuRIFXPluginContext context;
  context.pluginFolder = std::string(AMBREL_TEST_DATA_DIR) + "/../../resources";
  Vexo_RIFXOutputModuleParser rewriter(true, context);
  ASSERT_TRUE(rewriter.isValid());
  const size_t logSize = testhome::readFile(pft::logPath()).size();
  try {
    EXPECT_FALSE(rewriter.rewrite(path.c_str(), (dir + "/copy.aep").c_str(), 0, "UNUSED"));
    ADD_FAILURE() << "no exception";
  } catch (const RIFF::Exception& e) {
    EXPECT_EQ(e.Message, "The chunk \"Ropt\" at offset " + std::to_string(ropt) + " cannot be read.");
  }
  EXPECT_EQ(pft::listFolder(dir), std::vector<std::string>{"project.aep"});
  const std::string log = testhome::readFile(pft::logPath()).substr(logSize);
  EXPECT_EQ(log.find("Writing out modified 'Ropts'"), std::string::npos) << log;
}

// Headers cut short: fewer than 8 bytes left in a list (or in the file) are
// no chunk; a list header whose list type is cut off is refused when the
// cursor reaches it, by every query.
TEST(ReaderBounds, TruncatedHeaders) {
  const std::string whole = rifx("Form", {chunk("aaaa", "1234"), chunk("bbbb", "5678")});
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> ids;  // the root's sub-chunks
    bool refused;                  // the cursor raises RIFF::Exception at the end
  };
  const Case cases[] = {
      {"the file ends inside the second header", whole.substr(0, whole.size() - 12 + 5), {"aaaa"}, false},
      {"the file ends after the second id", whole.substr(0, whole.size() - 12 + 4), {"aaaa"}, false},
      {"the root claims fewer bytes than the second header",
       withSize(whole, 0, uint32_t(4 + 12 + 7)), {"aaaa"}, false},
      {"a list whose list type is cut off by the file",
       rifx("Form", {chunk("aaaa", "1234")}) + "LIST" + be32(40) + "Fo", {"aaaa"}, true},
      {"a list too small for its list type", rifx("Form", {chunk("aaaa", "1234"), "LIST" + be32(2) + "ab"}),
       {"aaaa"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.bytes;
    // The root claims the file's length unless the case says otherwise.
    if (std::string(c.name).find("root claims") == std::string::npos) bytes.replace(4, 4, be32(uint32_t(bytes.size() - 8)));
    RIFF::File file(pft::writeTemp(bytes));
    std::vector<std::string> ids;
    bool refused = false;
    try {
      for (auto ch = file.GetFirstSubChunk(); ch; ch = file.GetNextSubChunk()) ids.push_back(ch->GetChunkIDString());
    } catch (const RIFF::Exception&) {
      refused = true;
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(refused, c.refused);
    if (c.refused) {
      // Refused again, not skipped.
      EXPECT_THROW(file.GetNextSubChunk(), RIFF::Exception);
      EXPECT_THROW(file.CountSubChunks(), RIFF::Exception);
    } else {
      EXPECT_EQ(file.CountSubChunks(), unsigned(c.ids.size()));
    }
  }
}

// Each bound, small for the test: refused with RIFF::LimitExceeded naming
// the file and the bound; just within it, read.
TEST(ReaderBounds, EachBoundIsRefusedWithTheFileAndTheBound) {
  std::vector<std::string> pads(40, chunk("pad ", ""));
  const std::string project = oneItemProject(pads);
  // Chunk headers read to the end of the section: the root, the pads, the
  // section's list and its 5 chunks, the item's list and its 4 chunks.
  const uint64_t headers = 1 + 40 + 1 + 3 + 1 + 4;
  // The largest body the walk loads: the output-module records.
  const uint32_t largest = 652;
  struct Case {
    const char* name;
    RIFF::Limits limits;
    std::string message;  // empty: read
  };
  auto limits = [](uint64_t file, uint64_t chunks, uint32_t body, uint64_t loaded) {
    RIFF::Limits l;
    l.maxFileSize = file;
    l.maxChunks = chunks;
    l.maxBodySize = body;
    l.maxLoadedBytes = loaded;
    return l;
  };
  const uint64_t size = project.size();
  // Bodies loaded: the two "lhd3", the two "ldat" and (the properties
  // reader only) the "Roou".
  const uint64_t loadedAll = 16 + 514 + 16 + 652 + 140;
  const uint64_t loadedRecords = 16 + 514 + 16 + 652;
  const Case cases[] = {
      {"all within", limits(size, headers, largest, loadedAll), ""},
      {"file size", limits(size - 1, headers, largest, loadedAll),
       " holds " + std::to_string(size) + " bytes, more than the " + std::to_string(size - 1) +
           " bytes the project-file reader accepts."},
      {"chunk count", limits(size, headers - 1, largest, loadedAll),
       " holds more than " + std::to_string(headers - 1) + " chunks, the most the project-file reader walks in one file."},
      {"body size", limits(size, headers, largest - 1, loadedAll),
       " holds 652 bytes, more than the 651 bytes the project-file reader loads."},
      {"bytes loaded from one file", limits(size, headers, largest, loadedRecords - 1),
       " cannot be loaded: the project-file reader loads at most " + std::to_string(loadedRecords - 1) +
           " bytes of one file."},
  };
  const std::string path = pft::writeTemp(project);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LimitsFor bounded(c.limits);
    try {
      const Vexo_RIFXQueueOutline outline = Vexo_ReadRIFXQueueOutline(path.c_str(), 7);
      EXPECT_EQ(c.message, "");
      ASSERT_EQ(outline.items.size(), 1u);
      EXPECT_EQ(outline.items[0].outputPaths.size(), 1u);
    } catch (const RIFF::LimitExceeded& e) {
      EXPECT_NE(c.message, "");
      EXPECT_NE(e.Message.find("\"" + path + "\""), std::string::npos) << e.Message;
      EXPECT_NE(e.Message.find(c.message), std::string::npos) << e.Message;
    }
    // Every walker refuses alike: the properties reader lets the error
    // leave, the dumper logs it and holds no item.
    Vexo_RIFXRQProperties properties(std::vector<double>(1, 25.0));
    if (c.message.empty()) {
      EXPECT_NO_THROW(properties.parse(path.c_str()));
    } else {
      EXPECT_THROW(properties.parse(path.c_str()), RIFF::LimitExceeded);
    }
    EXPECT_EQ(properties.getRenderQueueItems().size(), c.message.empty() ? 1u : 0u);
  }
}

// A file of either release past a bound is refused with that bound, read
// as the running host's release or as the other one. The reading of the
// other record size fails first on its record size; that text never
// stands for a file a bound refuses.
TEST(ReaderBounds, ABoundIsToldWhicheverReleaseSavedTheFile) {
  std::vector<std::string> pads(40, chunk("pad ", ""));
  // Chunk headers read to the end of the section (as above).
  const uint64_t headers = 1 + 40 + 1 + 3 + 1 + 4;
  struct Case {
    const char* name;
    // The bound for a file whose output-module records are of this size.
    std::function<RIFF::Limits(uint64_t fileSize, uint32_t moduleSize)> limits;
    std::function<std::string(uint64_t fileSize, uint32_t moduleSize)> message;
  };
  const Case cases[] = {
      {"file size",
       [](uint64_t size, uint32_t) {
         RIFF::Limits l;
         l.maxFileSize = size - 1;
         return l;
       },
       [](uint64_t size, uint32_t) {
         return " holds " + std::to_string(size) + " bytes, more than the " + std::to_string(size - 1) +
                " bytes the project-file reader accepts.";
       }},
      {"chunk count",
       [&](uint64_t, uint32_t) {
         RIFF::Limits l;
         l.maxChunks = headers - 1;
         return l;
       },
       [&](uint64_t, uint32_t) {
         return " holds more than " + std::to_string(headers - 1) +
                " chunks, the most the project-file reader walks in one file.";
       }},
      {"body size",
       [](uint64_t, uint32_t module) {
         RIFF::Limits l;
         l.maxBodySize = module - 1;
         return l;
       },
       [](uint64_t, uint32_t module) {
         return " holds " + std::to_string(module) + " bytes, more than the " + std::to_string(module - 1) +
                " bytes the project-file reader loads.";
       }},
      {"bytes loaded from one file",
       [](uint64_t, uint32_t module) {
         RIFF::Limits l;
         l.maxLoadedBytes = 16 + 514 + 16 + module - 1;
         return l;
       },
       [](uint64_t, uint32_t module) {
         return " cannot be loaded: the project-file reader loads at most " +
                std::to_string(16 + 514 + 16 + module - 1) + " bytes of one file.";
       }},
  };
  for (uint32_t moduleSize : {uint32_t(652), uint32_t(708)}) {
    const std::string project = oneItemProject(pads, {}, moduleSize);
    const std::string path = pft::writeTemp(project);
    for (int hostVersion : {7, 8}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", records of " + std::to_string(moduleSize) + " bytes, host release " +
                     std::to_string(hostVersion));
        LimitsFor bounded(c.limits(project.size(), moduleSize));
        try {
          Vexo_ReadRIFXQueueOutline(path.c_str(), hostVersion);
          ADD_FAILURE() << "read";
        } catch (const RIFF::LimitExceeded& e) {
          EXPECT_NE(e.Message.find("\"" + path + "\""), std::string::npos) << e.Message;
          EXPECT_NE(e.Message.find(c.message(project.size(), moduleSize)), std::string::npos) << e.Message;
        } catch (const RIFF::Exception& e) {
          ADD_FAILURE() << "refused without its bound: " << e.Message;
        }
      }
      // Within the bounds, read.
      EXPECT_EQ(Vexo_ReadRIFXQueueOutline(path.c_str(), hostVersion).items.size(), 1u);
    }
  }
}

// Claims whose sizes no allocation could meet: an item count of 2^32 - 1
// and record lists of 4 GB in a file of a few hundred bytes. Every walker
// ends with its own error; none allocates for the claim or lets an
// exception other than RIFF::Exception out. A listener that runs out of
// memory ends the walk with a RIFF::Exception too.
TEST(ReaderBounds, ClaimsNoAllocationCouldMeetEndInTheReadersError) {
  const std::string items = rifx("Egg!", {chunk("Rhed", "x"), fx::lhd3(0xFFFFFFFFu),
                                          "ldat" + be32(0xFFFFFFF0u) + std::string(64, 'r')});
  const std::string records = rifx("Egg!", {chunk("Rhed", "x"), fx::lhd3(8355967u),
                                            "ldat" + be32(8355967u * 514u) + std::string(64, 'r')});
  const std::string modules = oneItemProject({}, {});
  const size_t omHeader = headerOf(modules, "lhd3", 1);
  std::string manyModules = modules;
  manyModules.replace(omHeader + 8 + 8, 4, be32(0x7FFFFFFFu));
  for (const std::string& bytes : {items, records, manyModules}) {
    const std::string path = pft::writeTemp(bytes);
    EXPECT_THROW(Vexo_ReadRIFXQueueOutline(path.c_str(), 8), RIFF::Exception);
    Vexo_RIFXRQProperties properties(std::vector<double>(4, 25.0));
    EXPECT_THROW(properties.parse(path.c_str()), RIFF::Exception);
    TarkuRIFXRenderDumper dumper;
    EXPECT_NO_THROW(dumper.parse(path));
    TarkuRIFXDisplayItem shown;
    EXPECT_NO_THROW(dumper.getDisplayRecords(0, 1920, 1080, {"/a"}, {{48000, 2, 2}}, {0}, &shown));
  }
  // A render-item list of 4 GB within the body bound (raised for the
  // case): the claim runs past the file, so nothing is allocated or loaded.
  {
    RIFF::Limits huge;
    huge.maxBodySize = 0xFFFFFFFFu;
    huge.maxLoadedBytes = uint64_t(1) << 40;
    LimitsFor bounded(huge);
    const std::string path = pft::writeTemp(records);
    try {
      Vexo_ReadRIFXQueueOutline(path.c_str(), 7);
      ADD_FAILURE() << "no exception";
    } catch (const RIFF::Exception& e) {
      EXPECT_EQ(e.Message, "The \"ldat\" chunk at offset 46 cannot be read.");
    }
  }
  // Memory running out in a listener.
  {
    RIFF::File file(pft::writeTemp(modules));
    Recorder recorder;
    recorder.throwOnItems = true;
    TarkuRIFXSectionWalk walk(&recorder);
    walk.begin(TarkuRIFXRecord::kOutputModuleSize);
    try {
      walk.walkList(&file);
      ADD_FAILURE() << "no exception";
    } catch (const RIFF::Exception& e) {
      EXPECT_NE(e.Message.find("Out of memory"), std::string::npos) << e.Message;
    }
  }
}

// A walk that only reads ends with the section: a damaged list after it is
// never reached (a copy, which writes every chunk, refuses it), and the
// chunk count it spends is what the section needs.
TEST(ReaderBounds, AReadingWalkEndsWithTheSection) {
  std::vector<std::string> after(30, chunk("pad ", ""));
  after.push_back("LIST" + be32(2) + "ab");
  const std::string project = oneItemProject({}, after);
  const std::string path = pft::writeTemp(project);
  RIFF::Limits tight;
  tight.maxChunks = 1 + 1 + 3 + 1 + 4;  // the root, the section and its item
  {
    LimitsFor bounded(tight);
    const Vexo_RIFXQueueOutline outline = Vexo_ReadRIFXQueueOutline(path.c_str(), 7);
    EXPECT_EQ(outline.items.size(), 1u);
  }
  const std::string dir = path.substr(0, path.rfind('/'));
  Recorder recorder;
  EXPECT_NE(copyThroughWalk(path, dir + "/copy.aep", &recorder), "");
  EXPECT_EQ(pft::listFolder(dir), std::vector<std::string>{"project.aep"});
}

// Bodies larger than the copy's block (a plain chunk, an opaque list, odd
// sizes) are copied in blocks, byte for byte, and sub-chunks handed out by
// GetSubChunk and GetSubList stay while the cursor moves on.
TEST(ReaderBounds, LargeBodiesAreCopiedExactly) {
  std::string big(700001, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 31 + (i >> 9));
  const std::string project =
      oneItemProject({chunk("big1", big), list("btdk", {chunk("blob", big.substr(0, 300001))})}, {chunk("tail", "t")});
  const std::string path = pft::writeTemp(project);
  const std::string dir = path.substr(0, path.rfind('/'));
  Recorder recorder;
  ASSERT_EQ(copyThroughWalk(path, dir + "/copy.aep", &recorder), "");
  EXPECT_EQ(testhome::readFile(dir + "/copy.aep") == project, true);
  EXPECT_EQ(recorder.items, 1u);

  RIFF::File file(path);
  RIFF::Chunk* kept = file.GetSubChunk(RIFXFourCC("big1"));
  RIFF::List* section = file.GetSubList(RIFXFourCC("Sect"));
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(section, nullptr);
  for (auto c = file.GetFirstSubChunk(); c; c = file.GetNextSubChunk()) c->GetChunkIDString();
  EXPECT_EQ(kept->GetSize(), big.size());
  const uint8_t* body = kept->LoadChunkData();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body), big.size()), big);
  EXPECT_EQ(section->CountSubChunks(RIFXFourCC("lhd3")), 1u);
  EXPECT_EQ(file.GetSubChunk(RIFXFourCC("big1")), kept);
}

}  // namespace
