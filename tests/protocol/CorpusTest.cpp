// The golden corpus: the framed text of every type that travels, one file
// per type. Each sample writes exactly its file; each file parses back to the
// sample's field values and writes the same bytes again.
#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ProtocolSamples.h"
#include "TestHome.h"
#include "VexoIPCEvent.h"
#include "VexoProtocolEvents.h"
#include "VexoQuevaneEvents.h"

namespace {

// Reads the list from the type table, so a type that starts to travel is covered by the tests
// below without an edit here. The order is that of the table.
std::vector<int> travellingTypes() {
  std::vector<int> out;
  for (const VexoIPCEventTypeInfo& info : kVexoIPCEventTypeTable)
    if (info.travels()) out.push_back(info.type);
  return out;
}

// Parses text as a reader would (instance number given by the pipe).
std::unique_ptr<VexoIPCEvent> receive(const std::string& text, int instance) {
  // parse() takes a writable, zero-terminated buffer, hence the private copy. Buffer and message
  // both end with this function, so the returned event must not depend on either of them.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  std::unique_ptr<VexoMetaMessage> meta(VexoMetaMessageFactory::parse(instance, buffer.data()));
  return std::unique_ptr<VexoIPCEvent>(VexoMetaMessageFactory::createEventForCommand(meta.get()));
}

// The value of one field in a dump, e.g. "LastFlag" -> "-666".
std::string field(const std::vector<std::string>& dump, const std::string& name) {
  // The "=" is part of the comparison, so asking for "Frame" does not find "FrameSize=...".
  for (const std::string& line : dump)
    if (line.compare(0, name.size() + 1, name + "=") == 0) return line.substr(name.size() + 1);
  // Differs from an empty text, which a dump shows as '', so a field that is not there cannot pass
  // for an empty one.
  return "<absent>";
}

// The golden text of a type with the line of one key taken out.
std::string withoutKey(int type, const std::string& key) {
  std::string text = testhome::readFile(samples::goldenPath(type));
  // The prefix and the colon make the match cover a whole key and not a part of a longer one.
  std::string needle = "Vexo-" + key + ":";
  size_t at = text.find(needle);
  EXPECT_NE(std::string::npos, at) << key;
  // A fatal assertion cannot be used in a function that returns a value, so the failure is
  // recorded above and the text goes back unchanged.
  if (at == std::string::npos) return text;
  // Removes the line with its newline. With "Vexo-SEQ:5" found at 40, the newline is at 50 and 50
  // + 1 - 40 = 11 characters go.
  return text.erase(at, text.find('\n', at) + 1 - at);
}

}  // namespace

TEST(Corpus, OneFilePerTravellingTypeAndNoOther) {
  std::vector<int> types = travellingTypes();
  // The expected names below come from the type table itself, so a type that wrongly stopped
  // travelling together with its file would go unnoticed without this fixed number.
  EXPECT_EQ(36u, types.size());
  std::set<std::string> expected;
  for (int type : types) {
    std::string path = samples::goldenPath(type);
    ASSERT_FALSE(path.empty()) << "type " << type;
    // readdir() yields bare names, so the folder part is cut off before the comparison.
    expected.insert(path.substr(path.rfind('/') + 1));
  }
  std::set<std::string> present;
  DIR* dir = opendir((std::string(AMBREL_TEST_DATA_DIR) + "/data").c_str());
  ASSERT_NE(nullptr, dir);
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') present.insert(e->d_name);
  closedir(dir);
  // Comparing whole sets reports a missing file as well as a stray one.
  EXPECT_EQ(expected, present);
}

TEST(Corpus, SampleWritesGoldenTextAndGoldenTextReadsBackToSample) {
  for (int type : travellingTypes()) {
    SCOPED_TRACE("type " + std::to_string(type));
    const std::string golden = testhome::readFile(samples::goldenPath(type));
    ASSERT_FALSE(golden.empty());
    // 1023 characters is the longest text a message may have. A longer golden file could never be
    // written by serialize().
    ASSERT_LE(golden.size(), 1023u);

    std::unique_ptr<VexoIPCEvent> sample = samples::make(type);
    ASSERT_TRUE(sample);
    EXPECT_EQ(type, sample->eventType);
    EXPECT_EQ(golden, samples::frame(sample.get()));

    // The framed text does not hold the instance number, so the sample's own is handed in, as the
    // pipe would do for a reader.
    std::unique_ptr<VexoIPCEvent> received = receive(golden, sample->backgroundInstanceNumber);
    ASSERT_TRUE(received);
    EXPECT_EQ(type, received->eventType);
    EXPECT_EQ(samples::dump(sample.get()), samples::dump(received.get()));
    // Writing the received event again must give the same bytes, so nothing is lost or reformatted
    // on the way through the parser.
    EXPECT_EQ(golden, samples::frame(received.get()));
  }
}

TEST(Corpus, ReceiverStampsItsOwnInstanceNumber) {
  std::string golden = testhome::readFile(samples::goldenPath(kVexoProtocolReadyEvent));
  // One text read with three numbers must give three different stamps, so the number can come from
  // nowhere but the caller.
  for (int instance : {0, 3, 15}) {
    std::unique_ptr<VexoIPCEvent> received = receive(golden, instance);
    ASSERT_TRUE(received);
    EXPECT_EQ(instance, received->backgroundInstanceNumber);
  }
}

TEST(Corpus, RenderItemMatchesTheDocumentedExample) {
  // Spelled out here so that the sample and its golden file cannot change together without a
  // failure.
  EXPECT_EQ("Vexo-MSG:RenderItem\n"
            "Vexo-RenderQueueIndex:3\n"
            "Vexo-ProjectFilePath:/Volumes/Work/shot01.aep\n"
            "Vexo-RenderType:1\n"
            "Vexo-MSGEND:\n",
            testhome::readFile(samples::goldenPath(kVexoProtocolRenderItemEvent)));
  // The path-first constructor builds the same message.
  VexoProtocolRenderItemEvent pathFirst(1, "/Volumes/Work/shot01.aep", 3, 1);
  // The temporary from make() lives until the end of the whole expression, so the raw pointer from
  // get() stays valid during frame().
  EXPECT_EQ(samples::frame(samples::make(1).get()), samples::frame(&pathFirst));
}

// What a constructor from a parsed text yields for a missing key: -666 where
// the value is read with a typed getter, else 0 or an empty text.
TEST(Corpus, MissingKeysGiveDocumentedValues) {
  // The expected value is written as a dump shows it: '' for an empty text, six decimals for a
  // double. An unsigned field shows -666 modulo 2^32, which is 4294967296 - 666 = 4294966630.
  struct Case {
    int type;
    const char* key;
    const char* expected;
  } cases[] = {
      {kVexoProtocolFrameRenderTaskSetupEvent, "RenderQueueIndex", "-666"},
      {kVexoProtocolFrameRenderTaskSetupEvent, "FrameSize", "-666"},
      {kVexoProtocolFrameRenderTaskSetupEvent, "OutputFrameRate", "-666.000000"},
      {kVexoProtocolFrameRenderTaskSetupEvent, "ProjectFrameOffset", "-666"},
      {kVexoProtocolFrameRenderTaskSetupEvent, "OutputPath", "''"},
      {kVexoProtocolFrameRenderEvent, "LastFlag", "-666"},
      {kVexoProtocolFrameRenderEvent, "FrameToRender", "-666"},
      {kVexoProtocolFrameRenderedEvent, "ShMemSize", "4294966630"},
      {kVexoProtocolFrameRenderedEvent, "FrFPS", "-666.000000"},
      {kVexoProtocolFrameRenderedEvent, "FrameRendered", "-666"},
      {kVexoProtocolFrameEncodingEvent, "TotalFrames", "-666"},
      {kVexoProtocolSpecRenderSetupEvent, "SpecRenderType", "-666"},
      {kVexoProtocolSpecRenderSetupEvent, "Stage", "0"},
      {kVexoProtocolSpecRenderSetupDoneEvent, "SEQ", "-666"},
      {kVexoProtocolSpecRenderSetupDoneEvent, "ApproximateFrameSize", "4294966630"},
      {kVexoProtocolSpecRenderSetupDoneEvent, "LOffset", "-666.000000"},
      {kVexoProtocolRQItemStatusEvent, "PercentDone", "-666"},
      {kVexoProtocolRQItemStatusEvent, "Indeterminate", "0"},
      {kTarkuProtocolAddToQVQCompleteEvent, "ReturnValue", "-666"},
      {kTarkuProtocolAddToQVQEvent, "EndFrame", "-666"},
      {kVexoProtocolPreviewEvent, "CompID", "0"},
      {kVexoProtocolPreviewEvent, "CompName", "''"},
      {kVexoProtocolFrameEncodeEvent, "ShMemSize", "0"},
      {kVexoProtocolErrorEvent, "ErrorCode", "0"},
      {kVexoProtocolRQCopyToAECompleteEvent, "ExtraInfo", "''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " without " + c.key);
    std::unique_ptr<VexoIPCEvent> received = receive(withoutKey(c.type, c.key), 1);
    ASSERT_TRUE(received);
    // The received event lacks one key and the sample has them all, so comparing the two dumps
    // shows just what the missing line changed.
    std::vector<std::string> got = samples::dump(received.get());
    std::vector<std::string> want = samples::dump(samples::make(c.type).get());
    EXPECT_EQ(c.expected, field(got, c.key));
    // Every other field is intact.
    for (size_t i = 2; i < want.size(); ++i) {
      // Skips the key that was taken out. The "=" keeps a longer key with the same beginning in
      // the comparison.
      if (want[i].compare(0, strlen(c.key) + 1, std::string(c.key) + "=") != 0) {
        EXPECT_NE(got.end(), std::find(got.begin(), got.end(), want[i])) << want[i];
      }
    }
  }
}

TEST(Corpus, NumbersKeepTheir32BitsAndSixDecimals) {
  // 29.97002997 arrives as 29.970030; sizes of 2^31 and above travel
  // negative and arrive with the same unsigned value.
  std::unique_ptr<VexoIPCEvent> setup =
      receive(testhome::readFile(samples::goldenPath(kVexoProtocolFrameRenderTaskSetupEvent)), 1);
  auto* s = static_cast<VexoProtocolFrameRenderTaskSetupEvent*>(setup.get());
  EXPECT_DOUBLE_EQ(29.970030, s->OutputFrameRate);

  // The values sit on both sides of the sign bit: 0x7FFFFFFF is the largest that travels as a
  // positive number, 0x80000000 the first that travels as a negative one.
  for (uint32_t size : {0x80000000u, 0xFFFFFFFFu, 3000000000u, 0x7FFFFFFFu, 0u}) {
    VexoProtocolFrameRenderedEvent rendered(1, "seg", 1, size, 1, 1, 1, 8, 25.0, 0, 0, 0, 1, 25, 1,
                                            1, 1, 25, 1);
    std::string text = samples::frame(&rendered);
    // For 3000000000 the line must read -1294967296, since 3000000000 - 4294967296 gives that. The
    // closing newline makes the match cover the whole number.
    std::string line = "Vexo-ShMemSize:" + std::to_string(static_cast<int32_t>(size)) + "\n";
    EXPECT_NE(std::string::npos, text.find(line)) << text;
    std::unique_ptr<VexoIPCEvent> back = receive(text, 1);
    EXPECT_EQ(size, static_cast<VexoProtocolFrameRenderedEvent*>(back.get())->ShMemSize);

    // The encode message carries the same size in the other direction of the work, so it must keep
    // the same 32 bits.
    VexoProtocolFrameEncodeEvent encode(0, "seg", 1, 1, size, 1, 1, 1, 8, 25.0, 0, 0, 0, 1, 25, 1,
                                        1, 1, 25, 1);
    std::unique_ptr<VexoIPCEvent> encodeBack = receive(samples::frame(&encode), 0);
    EXPECT_EQ(size, static_cast<uint32_t>(
                        static_cast<VexoProtocolFrameEncodeEvent*>(encodeBack.get())->ShMemSize));
  }
}

TEST(Corpus, AddToQVQParameters) {
  // No parameters: exactly nine pairs.
  TarkuProtocolAddToQVQEvent empty(0, "job", "/p.lws", "/out/", "def", "cmd", 1, 2, "/i.png", {});
  std::unique_ptr<VexoMetaMessage> meta(empty.serialize());
  EXPECT_EQ(9u, samples::pairs(meta.get()).size());
  // ParamCount is written even when it is 0, and it is one of the nine pairs.
  EXPECT_EQ("0", std::string(meta->getValueUsingKey("ParamCount")));

  // ParamCount 3 with the line of index 1 missing: indexes 0 and 2, in order.
  std::unique_ptr<VexoIPCEvent> gap =
      receive(withoutKey(kTarkuProtocolAddToQVQEvent, "p0001"), 0);
  auto* g = static_cast<TarkuProtocolAddToQVQEvent*>(gap.get());
  // The count stays as announced although just two parameters were found, so code that walks
  // Params has to go by its size and not by ParamCount.
  EXPECT_EQ(3, g->ParamCount);
  // The last parameter is an empty text that was really sent. It is kept, whereas the missing
  // index 1 leaves no gap behind.
  EXPECT_EQ((std::vector<std::string>{"-3", ""}), g->Params);

  // ParamCount missing: no parameters are read.
  std::unique_ptr<VexoIPCEvent> none =
      receive(withoutKey(kTarkuProtocolAddToQVQEvent, "ParamCount"), 0);
  EXPECT_TRUE(static_cast<TarkuProtocolAddToQVQEvent*>(none.get())->Params.empty());

  // A huge announced count from a peer asks only for keys that can exist.
  std::string huge = testhome::readFile(samples::goldenPath(kTarkuProtocolAddToQVQEvent));
  // 12 is the length of "ParamCount:3".
  huge.replace(huge.find("ParamCount:3"), 12, "ParamCount:2000000000");
  std::unique_ptr<VexoIPCEvent> big = receive(huge, 0);
  // Two billion are announced but three lines exist, so the result follows the lines found and not
  // the number claimed.
  EXPECT_EQ(3u, static_cast<TarkuProtocolAddToQVQEvent*>(big.get())->Params.size());
}

TEST(Corpus, QueueStateNamesAndIndeterminate) {
  // The position in this list is the state number: "Queued" is 0 and "ExternalRender" is 6.
  const char* names[] = {"Queued", "Rendering", "UserStopped", "Failed",
                         "Paused", "Completed", "ExternalRender"};
  std::string golden = testhome::readFile(samples::goldenPath(kVexoProtocolRQItemStateEvent));
  for (int32_t state = 0; state < 7; ++state) {
    std::string text = golden;
    text.replace(text.find("ExternalRender"), strlen("ExternalRender"), names[state]);
    std::unique_ptr<VexoIPCEvent> back = receive(text, 0);
    EXPECT_EQ(state, static_cast<VexoProtocolRQItemStateEvent*>(back.get())->State);
    // The number has to turn back into the same name, so the mapping is checked in both
    // directions.
    EXPECT_EQ(text, samples::frame(back.get()));
  }
  // A name that matches none (compared whole and case-sensitive) is Queued.
  for (const char* odd : {"queued", "Render", "ExternalRenderX", ""}) {
    std::string text = golden;
    text.replace(text.find("ExternalRender"), strlen("ExternalRender"), odd);
    std::unique_ptr<VexoIPCEvent> back = receive(text, 0);
    EXPECT_EQ(0, static_cast<VexoProtocolRQItemStateEvent*>(back.get())->State) << odd;
  }
  // A state without a name is not sent.
  VexoProtocolRQItemStateEvent bad(0, "/a", "/b", 1, 7);
  // 7 is the first number past the seven names. serialize() then gives null, and the temporary
  // pointer would free a message if one came back.
  EXPECT_EQ(nullptr, std::unique_ptr<VexoMetaMessage>(bad.serialize()).get());

  std::string status = testhome::readFile(samples::goldenPath(kVexoProtocolRQItemStatusEvent));
  // Just the value 1 counts as true. 2 and -1 are not zero, yet they read as false.
  for (auto [text, expected] : {std::pair<const char*, bool>{"1", true}, {"2", false},
                                {"0", false}, {"-1", false}}) {
    std::string t = status;
    // 15 is the length of "Indeterminate:1".
    t.replace(t.find("Indeterminate:1"), 15, std::string("Indeterminate:") + text);
    std::unique_ptr<VexoIPCEvent> back = receive(t, 0);
    EXPECT_EQ(expected, static_cast<VexoProtocolRQItemStatusEvent*>(back.get())->Indeterminate)
        << text;
  }
}

TEST(Corpus, CommandsMatchWholeAndOnlyTravellingTypes) {
  EXPECT_EQ(5, VexoMetaMessageFactory::typeForCommand("Ready"));
  // Three kinds of miss: near spellings of a real command, the empty and the default "invalid"
  // command, and commands that exist in the type table but belong to types that do not travel.
  for (const char* none : {"ReadyX", "Read", "ready", "", "invalid", "ENABLED", "Death",
                           "NEW_PREVIEW_TYPE", "VEXO_PREVIEW_CLEANUP_CMD", "GENERIC_POPUP"})
    EXPECT_EQ(-1, VexoMetaMessageFactory::typeForCommand(none)) << none;
  EXPECT_EQ(-1, VexoMetaMessageFactory::typeForCommand(nullptr));
  // Uses the type number as an index, which relies on the table holding type n at position n.
  for (int type : travellingTypes())
    EXPECT_EQ(type, VexoMetaMessageFactory::typeForCommand(kVexoIPCEventTypeTable[type].command));
}
