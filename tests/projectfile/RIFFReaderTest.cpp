// The chunk reader: grammar, lazy lists, opaque lists, byte orders and the
// bounds of malformed files.
#include <dirent.h>
#include <stdio.h>
#include <gtest/gtest.h>

#include "ProjectFileTestUtil.h"
#include "RIFFChunk.h"
#include "TarkuRIFXRecords.h"
#include "Vexo_Logging.h"

using fx::be32;
using fx::chunk;
using fx::le32;
using fx::list;
using fx::rifx;

std::vector<std::string> pft::listFolder(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

std::string pft::logPath() { return testhome::root() + "/projectfile-log.txt"; }

namespace {

// Every walker logs as it goes; log into the private home, developer lines
// included, so that every log line is formatted at least once.
class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    initializeVexoLogging(pft::logPath().c_str());
    setDevLoggingEnabled(true);
  }
  void TearDown() override { cleanupVexoLogging(); }
};
::testing::Environment* const logEnvironment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

std::vector<std::string> ids(RIFF::List* l) {
  std::vector<std::string> out;
  for (auto c = l->GetFirstSubChunk(); c; c = l->GetNextSubChunk()) out.push_back(c->GetChunkIDString());
  return out;
}

TEST(RIFFReader, WalksNestedListsOddSizesAndRepeatedIds) {
  const std::string bytes = rifx("Form", {chunk("odd1", "abc"), chunk("next", "1234"),
                                         list("Fold", {chunk("name", "first"), chunk("name", "2nd!"),
                                                       list("Deep", {chunk("leaf", "L")})}),
                                         chunk("name", "root")});
  RIFF::File file(pft::writeTemp(bytes));
  EXPECT_EQ(file.GetChunkIDString(), "RIFX");
  EXPECT_EQ(file.GetListTypeString(), "Form");
  EXPECT_EQ(file.GetSize(), bytes.size() - 12);
  EXPECT_EQ(file.GetFileSize(), bytes.size());
  EXPECT_EQ(ids(&file), (std::vector<std::string>{"odd1", "next", "LIST", "name"}));

  // The chunk after the odd one starts one byte after its body. Each chunk
  // the cursor hands out is the caller's: kept while the cursor moves on
  // over plain chunks and lists, it still is the chunk it was, body and
  // read position included.
  RIFF::ChunkPtr odd = file.GetFirstSubChunk();
  ASSERT_NE(odd->LoadChunkData(), nullptr);
  RIFF::ChunkPtr next = file.GetNextSubChunk();
  RIFF::ChunkPtr fourth = file.GetNextSubChunk();
  fourth = file.GetNextSubChunk();
  EXPECT_EQ(fourth->GetChunkIDString(), "name");
  EXPECT_EQ(file.GetNextSubChunk(), nullptr);
  EXPECT_EQ(odd->GetChunkIDString(), "odd1");
  EXPECT_EQ(odd->GetSize(), 3u);
  EXPECT_EQ(odd->GetHeaderOffset(), 12u);
  EXPECT_EQ(next->GetChunkIDString(), "next");
  EXPECT_EQ(next->GetHeaderOffset(), 12u + 8 + 3 + 1);
  ASSERT_NE(next->LoadChunkData(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(next->LoadChunkData()), 4), "1234");
  EXPECT_EQ(next->ReadUint8(), uint8_t('1'));
  // A new walk hands out new chunks; the kept ones stay as they are.
  RIFF::ChunkPtr again = file.GetFirstSubChunk();
  EXPECT_NE(again.get(), odd.get());
  EXPECT_EQ(next->ReadUint8(), uint8_t('2'));
  EXPECT_EQ(next->GetChunkIDString(), "next");

  RIFF::List* fold = file.GetSubList(RIFXFourCC("Fold"));
  ASSERT_NE(fold, nullptr);
  EXPECT_EQ(fold->GetParent(), &file);
  EXPECT_EQ(ids(fold), (std::vector<std::string>{"name", "name", "LIST"}));
  EXPECT_EQ(fold->CountSubChunks(), 3u);
  EXPECT_EQ(fold->CountSubChunks(RIFXFourCC("name")), 2u);
  EXPECT_EQ(fold->CountSubLists(), 1u);
  EXPECT_EQ(fold->CountSubLists(RIFXFourCC("Deep")), 1u);
  // The index keeps the last chunk of an id.
  RIFF::Chunk* name = fold->GetSubChunk(RIFXFourCC("name"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name->LoadChunkData()), 4), "2nd!");
  RIFF::ListPtr deep = fold->GetFirstSubList();
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->GetListTypeString(), "Deep");
  EXPECT_EQ(fold->GetNextSubList(), nullptr);
  EXPECT_EQ(ids(deep.get()), (std::vector<std::string>{"leaf"}));
  EXPECT_EQ(file.GetSubChunk(RIFXFourCC("none")), nullptr);
}

TEST(RIFFReader, OpaqueListYieldsNoSubChunksButItsBody) {
  const std::string inner = chunk("Rhed", "x") + chunk("ldat", "yy");
  const std::string bytes = rifx("Form", {list("btdk", {chunk("Rhed", "x"), chunk("ldat", "yy")})});
  RIFF::File file(pft::writeTemp(bytes));
  RIFF::ChunkPtr c = file.GetFirstSubChunk();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(c->IsList());
  RIFF::List* opaque = static_cast<RIFF::List*>(c.get());
  EXPECT_EQ(opaque->GetListTypeString(), "btdk");
  EXPECT_EQ(opaque->GetFirstSubChunk(), nullptr);
  EXPECT_EQ(opaque->CountSubChunks(), 0u);
  EXPECT_EQ(opaque->GetSize(), inner.size());
  EXPECT_EQ(opaque->GetDeclaredSize(), inner.size() + 4);
  const uint8_t* body = opaque->LoadChunkData();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body), inner.size()), inner);
}

TEST(RIFFReader, LoadChunkDataIsHeldUntilReleased) {
  RIFF::File file(pft::writeTemp(rifx("Form", {chunk("data", "hello")})));
  RIFF::ChunkPtr c = file.GetFirstSubChunk();
  uint8_t* first = c->LoadChunkData();
  ASSERT_NE(first, nullptr);
  first[0] = 'J';  // a held body is returned as held
  EXPECT_EQ(c->LoadChunkData(), first);
  c->ReleaseChunkData();
  const uint8_t* again = c->LoadChunkData();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again[0], 'h');
}

TEST(RIFFReader, ByteOrderFollowsTheRootId) {
  // Little-endian "RIFF": sizes and words read little-endian.
  std::string body = std::string("data") + le32(6) + std::string("\x01\x02\x03\x04\x05\x06", 6);
  std::string little = "RIFF" + le32(uint32_t(4 + body.size())) + "Form" + body;
  RIFF::File lf(pft::writeTemp(little));
  EXPECT_EQ(lf.GetEndian(), RIFF::endian_little);
  RIFF::ChunkPtr c = lf.GetFirstSubChunk();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetSize(), 6u);
  EXPECT_EQ(c->ReadUint16(), 0x0201);
  EXPECT_EQ(c->ReadUint32(), 0x06050403u);
  EXPECT_EQ(c->GetState(), RIFF::stream_end_reached);

  // Any other root id: big-endian.
  RIFF::File bf(pft::writeTemp(rifx("Form", {chunk("data", std::string("\x01\x02\x03\x04\x05\x06", 6))})));
  EXPECT_EQ(bf.GetEndian(), RIFF::endian_big);
  RIFF::ChunkPtr d = bf.GetFirstSubChunk();
  EXPECT_EQ(d->ReadUint16(), 0x0102);
  EXPECT_EQ(d->ReadUint32(), 0x03040506u);
  // LoadChunkData is raw in both orders.
  EXPECT_EQ(d->LoadChunkData()[0], 1);

  // A chunk whose own id is "RIFF" reads itself little-endian.
  std::string nested = rifx("Form", {std::string("RIFF") + le32(2) + "ab"});
  RIFF::File nf(pft::writeTemp(nested));
  RIFF::ChunkPtr n = nf.GetFirstSubChunk();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->GetEndian(), RIFF::endian_little);
  EXPECT_EQ(n->GetSize(), 2u);
}

TEST(RIFFReader, ReadPositionsAndCheckedReads) {
  RIFF::File file(pft::writeTemp(rifx("Form", {chunk("data", std::string("\x00\x01\x00\x02\x00\x03\x07", 7))})));
  RIFF::ChunkPtr c = file.GetFirstSubChunk();
  EXPECT_EQ(c->GetState(), RIFF::stream_ready);
  uint16_t words[3];
  c->ReadUint16(words, 3);
  EXPECT_EQ(words[0], 1);
  EXPECT_EQ(words[2], 3);
  EXPECT_EQ(c->RemainingBytes(), 1u);
  // One byte left: a 16-bit read gets nothing and the checked read throws.
  uint16_t w;
  EXPECT_EQ(c->Read(&w, 1, 2), 0u);
  try {
    c->ReadUint16();
    FAIL() << "no exception";
  } catch (const RIFF::Exception& e) {
    EXPECT_EQ(e.Message, "End of chunk data reached.");
  }
  EXPECT_EQ(c->ReadUint8(), 7);
  struct Case {
    uint32_t from;
    uint32_t offset;
    RIFF::stream_whence_t whence;
    uint32_t expected;
  } cases[] = {{0, 3, RIFF::stream_start, 3}, {3, 2, RIFF::stream_curpos, 5}, {5, 4, RIFF::stream_backward, 1},
               {5, 9, RIFF::stream_backward, 0}, {0, 1, RIFF::stream_end, 5},   {0, 99, RIFF::stream_start, 7},
               {6, 99, RIFF::stream_curpos, 7},  {0, 99, RIFF::stream_end, 0}};
  for (const Case& k : cases) {
    c->SetPos(k.from);
    EXPECT_EQ(c->SetPos(k.offset, k.whence), k.expected) << k.from << " " << k.offset << " " << k.whence;
  }
}

TEST(RIFFReader, MissingFileMessage) {
  const std::string path = testhome::makeTempDir("pf") + "/absent.aep";
  try {
    RIFF::File file(path);
    FAIL() << "no exception";
  } catch (const RIFF::Exception& e) {
    EXPECT_EQ(e.Message, "Can't open \"" + path + "\"");
  }
}

// A file already open is read as the file it is, whatever its name holds
// by now; the name given stands for it in messages.
TEST(RIFFReader, AnOpenStreamIsReadAsTheFileItIs) {
  const std::string path = pft::writeTemp(rifx("Form", {chunk("mine", "first")}));
  FILE* open = fopen(path.c_str(), "rbe");
  ASSERT_NE(nullptr, open);
  ASSERT_TRUE(testhome::writeFile(path + ".new", rifx("Else", {chunk("else", "second file")})));
  ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
  RIFF::File file(open, "the project");
  EXPECT_EQ(file.GetListTypeString(), "Form");
  EXPECT_EQ(ids(&file), (std::vector<std::string>{"mine"}));

  struct Case {
    FILE* stream;
    const char* message;
  };
  const Case cases[] = {
      {fopen(pft::writeTemp("RIFX").c_str(), "rbe"), "\"the project\" is too short for a RIFF file."},
      {nullptr, "Can't open \"the project\""},
  };
  for (const Case& c : cases) {
    try {
      RIFF::File refused(c.stream, "the project");
      ADD_FAILURE() << "no exception: " << c.message;
    } catch (const RIFF::Exception& e) {
      EXPECT_EQ(e.Message, c.message);
    }
  }
}

TEST(RIFFReader, MalformedFilesNeverReadBeyondTheirBounds) {
  // Fewer than 8 bytes left in a list: not read as a chunk.
  {
    std::string bytes = rifx("Form", {chunk("data", "1234"), std::string("trail", 5)});
    RIFF::File file(pft::writeTemp(bytes));
    EXPECT_EQ(ids(&file), (std::vector<std::string>{"data"}));
  }
  // A sub-chunk running past its list is listed, the loop ends, and its body
  // is not handed out (it would be the list's neighbour's bytes).
  {
    std::string inner = std::string("long") + be32(50) + "abcd";
    std::string bytes = rifx("Form", {"LIST" + be32(uint32_t(4 + inner.size())) + "Fold" + inner,
                                      chunk("next", std::string(60, 'n'))});
    RIFF::File file(pft::writeTemp(bytes));
    RIFF::List* fold = file.GetSubList(RIFXFourCC("Fold"));
    ASSERT_NE(fold, nullptr);
    EXPECT_EQ(ids(fold), (std::vector<std::string>{"long"}));
    RIFF::ChunkPtr longChunk = fold->GetFirstSubChunk();
    EXPECT_EQ(longChunk->GetSize(), 50u);
    EXPECT_EQ(longChunk->LoadChunkData(), nullptr);
    uint8_t buf[50];
    EXPECT_EQ(longChunk->Read(buf, 50, 1), 4u);
  }
  // A file cut short: the root claims more than there is.
  {
    std::string bytes = rifx("Form", {chunk("data", std::string(40, 'd'))});
    bytes.resize(bytes.size() - 10);
    RIFF::File file(pft::writeTemp(bytes));
    RIFF::ChunkPtr c = file.GetFirstSubChunk();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->LoadChunkData(), nullptr);
  }
  // Too short for a root header, and a list too small for its type.
  EXPECT_THROW(RIFF::File(pft::writeTemp("RIFX\0\0")), RIFF::Exception);
  {
    std::string bytes = rifx("Form", {"LIST" + be32(2) + "ab"});
    RIFF::File file(pft::writeTemp(bytes));
    EXPECT_THROW(file.GetFirstSubChunk(), RIFF::Exception);
  }
}

}  // namespace
