// The LightWave scene model: reading, the index, updates and writing.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "LWScene.h"
#include "TestHome.h"

namespace {

// Tests the scene model by sending text through real files. The helper load stores text in a
// temporary file and parses it into an LWScene, and write puts a scene into another file and
// returns its text, so a test can compare what went in with what came out. Refusals arrive as
// exceptions, whose messages are compared word for word. Between reading and writing, scenes are
// also looked up and changed by property name. The writer accepts only a scene that was loaded in
// full detail, so loading has to come before writing.
const std::string kData = std::string(AMBREL_TEST_DATA_DIR) + "/data";

// Reads text as a scene; the exception's message, or "" on success.
std::string load(const std::string& text, LWScene* scene) {
  std::string path = testhome::makeTempDir("lws") + "/in.lws";
  EXPECT_TRUE(testhome::writeFile(path, text));
  LWSceneParser parser;
  try {
    parser.loadSceneFile(path.c_str(), scene, LW_SCENE_PARSER_DETAIL_FULL);
  } catch (const LWSceneParseException& e) {
    // Turning the exception into a string lets a test compare success and failure in the same way,
    // and puts the parser's message into the output when a load fails unexpectedly.
    return e.what();
  }
  return "";
}

std::string write(const LWScene& scene) {
  std::string path = testhome::makeTempDir("out") + "/out.lws";
  LWSceneWriter writer(&scene);
  // An exception of the writer is not caught here and so fails the calling test.
  writer.writeScene(path.c_str());
  return testhome::readFile(path);
}

TEST(LWScene, FixtureRoundTripIsByteIdentical) {
  std::string original = testhome::readFile(kData + "/shot.lws");
  ASSERT_FALSE(original.empty());
  LWScene scene;
  ASSERT_EQ(load(original, &scene), "");
  EXPECT_EQ(scene.version, 3);
  EXPECT_EQ(scene.getFirstFrame(), 1);
  EXPECT_EQ(scene.getEndFrame(), 60);
  EXPECT_EQ(scene.getFrameStep(), 1);
  EXPECT_STREQ(scene.getValueForProperty("SaveRGBImagesPrefix"), "Renders/shot_a&b <final>");
  // Only the first blank after the key separates; the second belongs to the value and has to
  // survive. Braces within a value are plain text.
  EXPECT_STREQ(scene.getValueForProperty("Comment"), " two blanks {not a block} and a closing brace }");
  EXPECT_EQ(write(scene), original);
}

struct ParseCase {
  const char* what;
  std::string body;      // after "LWSC\n3\n"
  // Differs from body where the writer normalizes: two blanks of indentation per block level, no
  // carriage returns, no empty lines and a line feed at the end.
  std::string written;   // the body as written back (after "LWSC\n3\n\n")
};

TEST(LWScene, ReadsAndWritesLines) {
  std::string longValue(1500, 'v');
  // A line opens a block only if a brace is its first character after the indentation. The name
  // starts two characters after that brace, so "{Envelope" loses its E. "Key" and "Key " remain
  // different when written: the first has no separator, the second has one with an empty value
  // behind it.
  const ParseCase cases[] = {
      {"carriage returns dropped", "\r\nA 1\r\nB 2\r\n", "A 1\nB 2\n"},
      {"block with blank", "{ Envelope\n  K v\n}\n", "{ Envelope\n  K v\n}\n"},
      {"brace directly followed by the name", "{Envelope\n}\n", "{ nvelope\n}\n"},
      {"indented block lines", "\t{ Outer\n\t\t{ Inner\n x 1\n\t\t}  \n  }\n",
       "{ Outer\n  { Inner\n    x 1\n  }\n}\n"},
      {"empty block", "{ Empty\n}\n", "{ Empty\n}\n"},
      {"two blanks after the key", "  Key  Value\n", "Key  Value\n"},
      {"tab is no separator", "Key\tValue\n", "Key\tValue\n"},
      {"key alone", "Key\n", "Key\n"},
      {"trailing blank", "Key \n", "Key \n"},
      {"blanks-only line is an empty value", "{ B\n \t \n}\n", "{ B\n  \n}\n"},
      {"empty lines dropped", "\n\nA 1\n\n", "A 1\n"},
      {"brace inside a value stays", "{ B\nName a}b\nOther x { y\n}\nC 1\n", "{ B\n  Name a}b\n  Other x { y\n}\nC 1\n"},
      {"text before a brace is a value", "Foo { Bar\n", "Foo { Bar\n"},
      {"closing line without a block", "}\nA 1\n", "A 1\n"},
      {"long lines stay whole", "Long " + longValue + "\n", "Long " + longValue + "\n"},
      {"last line without line feed", "A 1\nB 2", "A 1\nB 2\n"},
  };
  for (const ParseCase& c : cases) {
    LWScene scene;
    ASSERT_EQ(load("LWSC\n3\n" + c.body, &scene), "") << c.what;
    // The writer puts an empty line after the version. The reader drops empty lines, so it doesn't
    // add up over repeated rounds.
    EXPECT_EQ(write(scene), "LWSC\n3\n\n" + c.written) << c.what;
  }
}

struct ErrorCase {
  const char* what;
  std::string text;
  // Compared exactly, including the spelling and the trailing blank of the parser's own text.
  const char* message;
};

TEST(LWScene, RefusesWhatIsNotAScene) {
  const ErrorCase cases[] = {
      {"trailing blank on the signature", "LWSC \n3\n", "Not a Lightwave Scene File."},
      {"lower case signature", "lwsc\n3\n", "Not a Lightwave Scene File."},
      {"version 2", "LWSC\n2\n", "Unsupported version of LW Scene file "},
      {"empty version line", "LWSC\n\n", "Could not read scene version"},
      {"empty file", "", "The scene file is empty."},
      {"signature alone", "LWSC\n", "Could not read scene version"},
      {"brace alone", "LWSC\n3\n{\n", "LW Scene file is corrupt. no matcing brace."},
      {"brace and a blank", "LWSC\n3\n{ \n", "LW Scene file is corrupt. no matcing brace."},
  };
  for (const ErrorCase& c : cases) {
    LWScene scene;
    EXPECT_EQ(load(c.text, &scene), c.message) << c.what;
  }
  std::string deep = "LWSC\n3\n";
  // The loop includes kMaxDepth and so opens one block more than the limit. None is closed, yet
  // the depth is what gets reported.
  for (int i = 0; i <= LWSceneParser::kMaxDepth; ++i) deep += "{ B\n";
  LWScene scene;
  EXPECT_EQ(load(deep, &scene), "LW Scene file is corrupt. blocks nested too deeply.");

  LWSceneParser parser;
  LWScene missing;
  try {
    parser.loadSceneFile((testhome::root() + "/missing.lws").c_str(), &missing, LW_SCENE_PARSER_DETAIL_FULL);
    // Reached only if the load returned normally; without it, a missing exception would pass
    // unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const LWSceneParseException& e) {
    EXPECT_STREQ(e.what(), "Could not open scene file for parsing.");
  }
}

// The message of loading the file at path, or "" on success.
std::string loadPath(const std::string& path) {
  // Takes the path as it is, where load always writes a regular file first; pipes, devices and
  // folders can only be tested this way.
  LWScene scene;
  try {
    LWSceneParser().loadSceneFile(path.c_str(), &scene, LW_SCENE_PARSER_DETAIL_FULL);
  } catch (const LWSceneParseException& e) {
    return e.what();
  }
  return "";
}

// What would block the reader or fill its memory is refused at once: a
// named pipe without a writer, a device without end, a file above the
// bound (sparse here, so it takes no room), a line that goes on.
TEST(LWScene, RefusesFilesThatWouldBlockOrGrowWithoutEnd) {
  const std::string dir = testhome::makeTempDir("odd");
  const std::string fifo = dir + "/pipe.lws";
  // Opening a pipe for reading normally waits for a writer, and none ever comes here.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string huge = dir + "/huge.lws";
  ASSERT_TRUE(testhome::writeFile(huge, "LWSC\n3\n"));
  // Growing the file with truncate to one byte above the bound takes hardly any disk space, and
  // its valid header shows that the size alone is the reason for refusal.
  ASSERT_EQ(0, truncate(huge.c_str(), LWSceneParser::kMostSceneBytes + 1));
  const std::string endless = dir + "/endless.lws";
  // Four MiB without a line feed: the first line never ends, so the signature has to be refused
  // without looking for its end.
  ASSERT_TRUE(testhome::writeFile(endless, std::string(4 * 1024 * 1024, 'L')));
  const std::string returns = dir + "/returns.lws";
  ASSERT_TRUE(testhome::writeFile(returns, "LWSC" + std::string(2000, '\r') + "\n3\n"));
  // Every later line is bounded too; carriage returns count.
  const std::string longLine = dir + "/long.lws";
  // "A " is 2 characters, the value kMostLineBytes - 2 and the carriage return 1: one more than
  // the bound.
  ASSERT_TRUE(testhome::writeFile(longLine, "LWSC\n3\nA " + std::string(LWSceneParser::kMostLineBytes - 2, 'v') +
                                                "\r\nB 1\n"));
  const std::string longestLine = dir + "/longest.lws";
  // One character less in the value makes the line exactly kMostLineBytes long, carriage return
  // included, which is still accepted.
  ASSERT_TRUE(testhome::writeFile(longestLine, "LWSC\n3\nA " + std::string(LWSceneParser::kMostLineBytes - 3, 'v') +
                                                   "\r\nB 1\n"));
  const std::string bound = dir + "/bound.lws";
  // 4 + 1019 = 1023 characters in the first line, against 2004 in the refused file before.
  ASSERT_TRUE(testhome::writeFile(bound, "LWSC" + std::string(1019, '\r') + "\n3\nFirstFrame 1\n"));
  struct Case {
    std::string path;
    const char* message;
  } cases[] = {
      {fifo, "The scene is not a regular file."},
      {"/dev/zero", "The scene is not a regular file."},
      {dir, "The scene is not a regular file."},
      {huge, "The scene file is too large."},
      {endless, "Not a Lightwave Scene File."},
      {returns, "Not a Lightwave Scene File."},
      {bound, ""},  // carriage returns are dropped; 1023 characters fit
      {longLine, "The scene file has a line that is too long."},
      {longestLine, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, loadPath(c.path)) << c.path;
}

TEST(LWScene, VersionLineAndHeaderOnlyScene) {
  LWScene v3;
  // Only the number at the start of the version line counts; the words after it are ignored.
  ASSERT_EQ(load("LWSC\n3 and more words\n", &v3), "");
  EXPECT_EQ(v3.version, 3);
  LWScene bare;
  ASSERT_EQ(load("LWSC\n3\n", &bare), "");
  EXPECT_TRUE(bare.getProperties().empty());
  // A header without properties is a complete scene and can be written.
  EXPECT_EQ(write(bare), "LWSC\n3\n\n");
}

TEST(LWScene, IndexReachesNamedTopLevelPropertiesOnly) {
  LWScene scene;
  // FirstFrame occurs twice, Loose has no value, and Inner sits inside a block; these are the
  // three situations the index has to tell apart.
  ASSERT_EQ(load("LWSC\n3\nFirstFrame 1\nLoose\n{ B\n  Inner 5\n}\nFirstFrame 7\nWord x\n", &scene), "");
  EXPECT_EQ(scene.getFirstFrame(), 7);
  // Of two properties with the same name the index holds the later one. The update changes 7 to 9
  // there and leaves the earlier line at 1.
  scene.updateProperty("FirstFrame", "9");
  EXPECT_EQ(write(scene), "LWSC\n3\n\nFirstFrame 1\nLoose\n{ B\n  Inner 5\n}\nFirstFrame 9\nWord x\n");
  // A line without a separator is stored as a bare value and has no name to be found by.
  EXPECT_EQ(scene.getProperty("Loose"), nullptr);
  // A block can be found by name, but the cases below show that it has no single value to read or
  // replace.
  ASSERT_NE(scene.getProperty("B"), nullptr);

  struct AccessCase {
    const char* what;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"update inside a block", [&] { scene.updateProperty("Inner", "1"); }, "Could not find property for updating."},
      {"update a block", [&] { scene.updateProperty("B", "1"); },
       "Can not update a non-scalar property with a single value."},
      {"value of a block", [&] { scene.getValueForProperty("B"); }, "Property does not have a scalar value."},
      {"value missing", [&] { scene.getValueForProperty("LastFrame"); }, "Property does not exist."},
      {"end frame missing", [&] { scene.getEndFrame(); }, "Property does not exist."},
      {"not an integer", [&] { scene.getIntValueForProperty("Word"); }, "Property is not an integer."},
      {"saver missing", [&] { scene.getAnimationSaver(); }, "Property does not exist."},
  };
  for (auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what;
    } catch (const LWScenePropertyAccessException& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
  // An added property goes last and takes over the index.
  LWSceneProperty* p = new LWSceneProperty("SaveRGB", LW_SCENE_PROPERTY_KEY_VALUE);
  p->value = "1";
  scene.addProperty(p);
  // The pointer is the same, so the scene keeps the object it was given and not a copy.
  EXPECT_EQ(scene.getProperty("SaveRGB"), p);
  EXPECT_EQ(scene.getProperties().back(), p);
}

TEST(LWScene, WriterRefusesIncompleteScenesAndBadPaths) {
  struct WriterCase {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  LWScene never;  // constructed, never loaded
  LWScene partial;
  std::string path = testhome::makeTempDir("p") + "/in.lws";
  testhome::writeFile(path, "LWSC\n3\nA 1\n");
  LWSceneParser parser;
  // With partial detail the property is there, as the count of 1 shows, but the scene is still
  // marked as incomplete. The writer goes by that mark, not by whether properties exist.
  parser.loadSceneFile(path.c_str(), &partial, LW_SCENE_PARSER_DETAIL_PARTIAL);
  EXPECT_EQ(partial.getProperties().size(), 1u);
  LWScene full;
  parser.loadSceneFile(path.c_str(), &full, LW_SCENE_PARSER_DETAIL_FULL);
  // The scene is checked before the output, so the refused scenes don't overwrite the input file
  // whose path they are given. /dev/full is a Linux device that opens normally and fails on
  // writing, so that case is only noticed if the writer checks its writes.
  WriterCase cases[] = {
      {"no scene", [] { LWSceneWriter(nullptr).writeScene("/x"); }, "No Scene Object provided."},
      {"never loaded", [&] { LWSceneWriter(&never).writeScene(path.c_str()); }, "Scene object is missing details."},
      {"partial detail", [&] { LWSceneWriter(&partial).writeScene(path.c_str()); }, "Scene object is missing details."},
      {"no path", [&] { LWSceneWriter(&full).writeScene(nullptr); }, "No scene output file provided."},
      {"folder missing", [&] { LWSceneWriter(&full).writeScene((testhome::root() + "/no/such/x.lws").c_str()); },
       "Could not open open scene file for output."},
      {"disk full", [&] { LWSceneWriter(&full).writeScene("/dev/full"); }, "Could not write scene file."},
  };
  for (auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what;
    } catch (const LWSceneWriterException& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
}

// Mutated scenes (bounded, deterministic) either load or fail with a parse
// exception; a scene that loads is written and read back to the same text.
TEST(LWScene, FuzzedScenesNeverCrashTheReader) {
  std::string base = testhome::readFile(kData + "/shot.lws");
  ASSERT_FALSE(base.empty());
  // The literal contains a zero byte, so its length is taken with sizeof; the 1 subtracted below
  // leaves out the terminator.
  const char alphabet[] = "{} \t\r\n\0LWSC3xK9-\xff";
  // The fixed seed makes the generator repeat its numbers on every run, and the round number in a
  // failure message then leads back to the input.
  unsigned seed = 4242;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    // Drops the low bits, which repeat after short periods in such a generator, and returns 0 to
    // 32767.
    return (seed >> 16) & 0x7fff;
  };
  std::string dir = testhome::makeTempDir("fz");
  std::string in = dir + "/in.lws", out = dir + "/out.lws", again = dir + "/again.lws";
  int loaded = 0;
  for (int round = 0; round < 600; ++round) {
    std::string text = base;
    int edits = 1 + next() % 8;
    for (int i = 0; i < edits; ++i) {
      // The position may equal the length. That is valid for insert, which then appends, but
      // erasing and replacing need an existing character and check for it.
      size_t at = next() % (text.size() + 1);
      switch (next() % 5) {
        case 0: text.insert(at, 1, alphabet[next() % (sizeof alphabet - 1)]); break;
        case 1: if (at < text.size()) text.erase(at, 1 + next() % 20); break;
        case 2: if (at < text.size()) text[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
        // Runs of up to 2999 equal characters produce long lines, or many empty ones.
        case 3: text.insert(at, std::string(next() % 3000, alphabet[next() % (sizeof alphabet - 1)])); break;
        default: text.insert(at, "\n{ B\n"); break;
      }
    }
    ASSERT_TRUE(testhome::writeFile(in, text));
    LWSceneParser parser;
    LWScene scene;
    try {
      parser.loadSceneFile(in.c_str(), &scene, LW_SCENE_PARSER_DETAIL_FULL);
    } catch (const LWSceneParseException&) {
      // Only a parse exception counts as a proper refusal; another kind of exception leaves the
      // test and fails it.
      continue;
    }
    ++loaded;
    LWSceneWriter(&scene).writeScene(out.c_str());
    // What was written reads back; from then on the text stays the same
    // (a top-level line of blanks only is written as an empty line, which
    // the next read drops).
    LWScene reread;
    // Not inside the try block: text that the writer produced must be readable, so an exception
    // here is a failure.
    LWSceneParser().loadSceneFile(out.c_str(), &reread, LW_SCENE_PARSER_DETAIL_FULL);
    LWSceneWriter(&reread).writeScene(again.c_str());
    LWScene third;
    LWSceneParser().loadSceneFile(again.c_str(), &third, LW_SCENE_PARSER_DETAIL_FULL);
    // Reuses the first output file, which has already been read. The comparison is therefore
    // between the second and third written texts, not with the first.
    LWSceneWriter(&third).writeScene(out.c_str());
    EXPECT_EQ(testhome::readFile(again), testhome::readFile(out)) << "round " << round;
  }
  // Without a minimum, a reader that refused nearly everything would pass, as the comparison would
  // hardly ever run.
  EXPECT_GT(loaded, 100);
}

// The reader keeps every byte of a line, zero bytes too; the writer writes
// them back, so a block whose name begins with one still reads back.
TEST(LWScene, ZeroBytesInNamesAndValuesAreWrittenBack) {
  // The length is given because the constructor would otherwise stop at the first zero byte, after
  // two characters.
  const std::string body("{ \0B\n  K v\0w\n}\n", 15);
  LWScene scene;
  ASSERT_EQ(load("LWSC\n3\n" + body, &scene), "");
  EXPECT_EQ(write(scene), "LWSC\n3\n\n" + body);
}

}  // namespace
