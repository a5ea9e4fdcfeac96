// The text form of a message: writing, the bound, refusals, the parser on
// good and malformed input, typed values, and finding whole messages in a
// byte stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <locale.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "TestHome.h"
#include "ProtocolSamples.h"
#include "VexoIPCEvent.h"
#include "VexoMetaMessage.h"
#include "VexoProtocolEvents.h"
#include "VexoQuevaneEvents.h"

namespace {

using Pairs = std::vector<std::string>;

// parse() needs a writable text ending in a zero byte, so it works on a private copy. That copy is
// gone when this function returns, and the message must still be usable.
std::unique_ptr<VexoMetaMessage> parseText(const std::string& text, int instance = 2) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  return std::unique_ptr<VexoMetaMessage>(VexoMetaMessageFactory::parse(instance, buffer.data()));
}

// Returns the framed text, or "<refused>" when serialize() returns false. Framed text begins with
// "Vexo-MSG:", so the two cannot be confused.
std::string write(VexoMetaMessage* message, int size = kVexoMessageBufferSize) {
  std::vector<char> buffer(static_cast<size_t>(size));
  if (!message->serialize(buffer.data(), size)) return "<refused>";
  return buffer.data();
}

}  // namespace

TEST(Framing, MessageWithoutPairsIsTwoLines) {
  VexoMetaMessage m;
  // A new message starts with instance -1 and the command "invalid", so one that was never filled
  // in can be told from a real one.
  EXPECT_EQ(-1, m.getBackgroundInstanceNumber());
  EXPECT_STREQ("invalid", m.getMessageCommand());
  m.setMessageCommand("Ready");
  EXPECT_EQ("Vexo-MSG:Ready\nVexo-MSGEND:\n", write(&m));
}

TEST(Framing, PairsKeepFirstPutOrderAndReplaceInPlace) {
  VexoMetaMessage m;
  m.setMessageCommand("Error");
  m.addKeyValuePair("A", "1");
  m.addKeyValuePair("B", "2");
  m.addKeyValuePair("a", "3");  // keys are case-sensitive
  m.addKeyValuePair("A", "4");
  m.addKeyValuePair("B", nullptr);  // null value stored as ""
  // A is put as 1 and later as 4 but stays first, B loses its value but not its place, and "a" is
  // a key of its own.
  EXPECT_EQ((Pairs{"A=4", "B=", "a=3"}), samples::pairs(&m));
  EXPECT_STREQ("4", m.getValueUsingKey("A"));
  // A key that is absent gives null, while a key stored without a value gives "". Callers need to
  // tell the two apart before using the pointer.
  EXPECT_EQ(nullptr, m.getValueUsingKey("C"));
  EXPECT_EQ(nullptr, m.getValueUsingKey(nullptr));
  EXPECT_EQ("Vexo-MSG:Error\nVexo-A:4\nVexo-B:\nVexo-a:3\nVexo-MSGEND:\n", write(&m));
}

TEST(Framing, ParserCases) {
  struct Case {
    const char* name;
    std::string text;
    const char* command;
    Pairs pairs;
    // Counts the lines dropped for lack of the "Vexo-" prefix. "Garbage:1" and "vexo-A:2" make 2,
    // a line of a lone CR makes 1, and a wholly empty line is not counted.
    int ignoring;      // "ignoring" warnings
    // Counts the lines that have the prefix but no colon, such as "Vexo-NoColon" or the cut-off
    // "Vexo-MSGE". Such a line is dropped and the parser goes on.
    int noDelimiter;   // "No Key Value delimiter" lines
  } cases[] = {
      {"value holding colons", "Vexo-MSG:Error\nVexo-ErrorString:disk: full: /Out\nVexo-MSGEND:\n",
       "Error", {"ErrorString=disk: full: /Out"}, 0, 0},
      {"empty value", "Vexo-MSG:CopyToAEComplete\nVexo-ExtraInfo:\nVexo-MSGEND:\n",
       "CopyToAEComplete", {"ExtraInfo="}, 0, 0},
      {"empty key", "Vexo-MSG:X\nVexo-:v\nVexo-MSGEND:\n", "X", {"=v"}, 0, 0},
      {"CR LF line ends", "Vexo-MSG:Ready\r\nVexo-K:v\r\nVexo-MSGEND:\r\n", "Ready", {"K=v"}, 0,
       0},
      {"empty lines ignored silently", "\n\nVexo-MSG:Ready\n\n\nVexo-K:v\n\nVexo-MSGEND:\n",
       "Ready", {"K=v"}, 0, 0},
      {"line of a lone CR warns once", "Vexo-MSG:Ready\n\r\nVexo-K:v\nVexo-MSGEND:\n", "Ready",
       {"K=v"}, 1, 0},
      {"duplicate key: later value, first place",
       "Vexo-MSG:X\nVexo-A:1\nVexo-B:2\nVexo-A:3\nVexo-MSGEND:\n", "X", {"A=3", "B=2"}, 0, 0},
      {"lines after the end line ignored",
       "Vexo-MSG:X\nVexo-A:1\nVexo-MSGEND:\nVexo-B:2\nVexo-MSG:Y\n", "X", {"A=1"}, 0, 0},
      {"end line with trailing text ends too", "Vexo-MSG:X\nVexo-MSGEND:junk\nVexo-B:2\n", "X",
       {}, 0, 0},
      {"line without prefix", "Vexo-MSG:X\nGarbage:1\nvexo-A:2\nVexo-B:3\nVexo-MSGEND:\n", "X",
       {"B=3"}, 2, 0},
      {"key without colon", "Vexo-MSG:X\nVexo-NoColon\nVexo-B:3\nVexo-MSGEND:\n", "X", {"B=3"},
       0, 1},
      {"missing end line: read to the end", "Vexo-MSG:X\nVexo-A:1\nVexo-B:2", "X",
       {"A=1", "B=2"}, 0, 0},
      {"no command line", "Vexo-A:1\nVexo-MSGEND:\n", "invalid", {"A=1"}, 0, 0},
      {"pairs before the command", "Vexo-A:1\nVexo-MSG:X\nVexo-B:2\nVexo-MSGEND:\n", "X",
       {"A=1", "B=2"}, 0, 0},
      {"later command replaces", "Vexo-MSG:X\nVexo-MSG:Y\nVexo-MSGEND:\n", "Y", {}, 0, 0},
      {"framing keys compared whole", "Vexo-MSGX:1\nVexo-msg:2\nVexo-MSGENDX:3\nVexo-MSGEND:\n",
       "invalid", {"MSGX=1", "msg=2", "MSGENDX=3"}, 0, 0},
      {"command may hold a colon", "Vexo-MSG:a:b\nVexo-MSGEND:\n", "a:b", {}, 0, 0},
      {"empty text", "", "invalid", {}, 0, 0},
      {"only newlines", "\n\n\n", "invalid", {}, 0, 0},
      {"partial last line", "Vexo-MSG:X\nVexo-A:1\nVexo-MSGE", "X", {"A=1"}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    std::unique_ptr<VexoMetaMessage> m = parseText(c.text, 7);
    // However poor the text is, the parser yields a message. Bad input shows in its contents and
    // in the log, not as null.
    ASSERT_TRUE(m);
    EXPECT_EQ(7, m->getBackgroundInstanceNumber());
    EXPECT_STREQ(c.command, m->getMessageCommand());
    EXPECT_EQ(c.pairs, samples::pairs(m.get()));
    EXPECT_EQ(c.ignoring, log.count("VexoMetaMessageFactory::parse() - ignoring '"));
    EXPECT_EQ(c.noDelimiter, log.count("VexoMetaMessageFactory::parse() - No Key Value delimiter"));
    // Each call also logs one line that names the instance, here 7.
    EXPECT_EQ(1, log.count("VexoMetaMessageFactory::parse 7 "));
  }
  // A null text yields a message too, one without pairs. The result is dereferenced at once, so a
  // null return would crash here.
  EXPECT_EQ(nullptr, std::unique_ptr<VexoMetaMessage>(VexoMetaMessageFactory::parse(1, nullptr))
                         ->getValueUsingKey("x"));
}

TEST(Framing, DuplicateKeyIsWrittenAgainInItsFirstPlace) {
  std::unique_ptr<VexoMetaMessage> m =
      parseText("Vexo-MSG:X\nVexo-A:1\nVexo-B:2\nVexo-A:3\nVexo-MSGEND:\n");
  // The repeated key collapses into one line when written, so this text does not come back byte
  // for byte as it was read.
  EXPECT_EQ("Vexo-MSG:X\nVexo-A:3\nVexo-B:2\nVexo-MSGEND:\n", write(m.get()));
}

TEST(Framing, UnknownOrMissingCommandBuildsNoMessage) {
  // Stands outside the loop, so the four texts add up to the count of 4 checked below.
  LogCapture log;
  for (const char* text : {"Vexo-MSG:Bogus\nVexo-MSGEND:\n", "Vexo-A:1\nVexo-MSGEND:\n",
                           "Vexo-MSG:ENABLED\nVexo-MSGEND:\n", "Vexo-MSG:ready\nVexo-MSGEND:\n"}) {
    // Parsing succeeds for all four. It is the step from command to event that refuses them,
    // including "ENABLED", a real command whose type does not travel.
    std::unique_ptr<VexoMetaMessage> m = parseText(text);
    EXPECT_EQ(nullptr, VexoMetaMessageFactory::createEventForCommand(m.get())) << text;
  }
  EXPECT_EQ(4, log.count("no message type for command"));
  EXPECT_EQ(nullptr, VexoMetaMessageFactory::createEventForCommand(nullptr));
  VexoMetaMessage m;
  // createEvent() takes a type number and does not look at the command. 48 and -1 lie just outside
  // the range 0 to 47.
  EXPECT_EQ(nullptr, VexoMetaMessageFactory::createEvent(48, &m));
  EXPECT_EQ(nullptr, VexoMetaMessageFactory::createEvent(-1, &m));
}

TEST(Framing, TypedValues) {
  VexoMetaMessage m;
  // Written as a subtraction because 2147483648 does not fit an int before the minus sign is
  // applied.
  m.addKeyIntValuePair("i", -2147483647 - 1);
  m.addKeyLongValuePair("l", 2147483647);
  // Unsigned values are written as signed 32-bit numbers: 2147483648 becomes -2147483648 and
  // 4294967295 becomes -1. The unsigned getter turns them back.
  m.addKeyUnsignedLongValuePair("u", 2147483648u);
  m.addKeyUnsignedLongValuePair("umax", 4294967295u);
  m.addKeyDoubleValuePair("d", 29.97);
  // Rounds to zero at six decimals but keeps its sign, so the text is "-0.000000".
  m.addKeyDoubleValuePair("n", -0.0000004);
  m.addKeyDoubleValuePair("big", 1e20);
  EXPECT_EQ((Pairs{"i=-2147483648", "l=2147483647", "u=-2147483648", "umax=-1", "d=29.970000",
                   "n=-0.000000", "big=100000000000000000000.000000"}),
            samples::pairs(&m));
  EXPECT_EQ(-2147483647 - 1, m.getIntValueUsingKey("i"));
  EXPECT_EQ(2147483647, m.getLongValueUsingKey("l"));
  EXPECT_EQ(2147483648u, m.getUnsignedLongValueUsingKey("u"));
  EXPECT_EQ(4294967295u, m.getUnsignedLongValueUsingKey("umax"));
  EXPECT_DOUBLE_EQ(29.97, m.getDoubleValueUsingKey("d"));
  EXPECT_DOUBLE_EQ(1e20, m.getDoubleValueUsingKey("big"));

  // Missing keys.
  EXPECT_EQ(-666, m.getIntValueUsingKey("none"));
  EXPECT_EQ(-666, m.getLongValueUsingKey("none"));
  // The same -666 seen as an unsigned 32-bit number: 4294967296 - 666.
  EXPECT_EQ(4294966630u, m.getUnsignedLongValueUsingKey("none"));
  EXPECT_DOUBLE_EQ(-666.0, m.getDoubleValueUsingKey("none"));

  // Text that a peer might send: decimal read as 32 bits, junk as 0.
  struct Case {
    const char* text;
    // Both keep the low 32 bits, so "4294967295" reads as -1, while the double column keeps the
    // full value. Reading stops at the first character that does not fit: "12abc" gives 12 and
    // "-1.5" gives -1.
    int32_t asInt, asLong;
    uint32_t asUnsigned;
    double asDouble;
  } cases[] = {
      {"42", 42, 42, 42u, 42.0},
      {" +7", 7, 7, 7u, 7.0},
      {"4294967295", -1, -1, 4294967295u, 4294967295.0},
      {"2147483648", -2147483647 - 1, -2147483647 - 1, 2147483648u, 2147483648.0},
      {"0x10", 0, 16, 0u, 0.0},  // "%li" scanning also takes hexadecimal
      {"12abc", 12, 12, 12u, 12.0},
      {"abc", 0, 0, 0u, 0.0},
      {"", 0, 0, 0u, 0.0},
      {"-1.5", -1, -1, 4294967295u, -1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VexoMetaMessage v;
    v.addKeyValuePair("k", c.text);
    EXPECT_EQ(c.asInt, v.getIntValueUsingKey("k"));
    EXPECT_EQ(c.asLong, v.getLongValueUsingKey("k"));
    EXPECT_EQ(c.asUnsigned, v.getUnsignedLongValueUsingKey("k"));
    EXPECT_DOUBLE_EQ(c.asDouble, v.getDoubleValueUsingKey("k"));
  }
}

// Builds a German locale (decimal comma) into a private folder with
// localedef and points LOCPATH at it; false when that is not possible.
bool useCommaLocale() {
  // Tries an installed locale before building one. On success the whole process is left with the
  // comma in force, so the caller has to restore the old setting.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"})
    if (setlocale(LC_NUMERIC, name)) return true;
  std::string dir = testhome::makeTempDir("locale");
  pid_t child = fork();
  if (child == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      // Sends localedef's output and messages to /dev/null, so they do not mix with the test's own
      // output.
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execlp("localedef", "localedef", "-i", "de_DE", "-f", "UTF-8",
           (dir + "/de_DE.UTF-8").c_str(), static_cast<char*>(nullptr));
    // Reached just when execlp() fails. _exit() ends the child at once, without running the exit
    // handlers it shares with the test process.
    _exit(127);
  }
  if (child < 0) return false;
  int status = 0;
  // Waits until the locale is fully written. The exit status is not looked at, because the
  // setlocale() call below shows whether the result can be used.
  waitpid(child, &status, 0);
  // Needed just while setlocale() loads the locale, and removed right after so that later lookups
  // go to the usual place.
  setenv("LOCPATH", dir.c_str(), 1);
  bool ok = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  unsetenv("LOCPATH");
  return ok;
}

TEST(Framing, DoublesUseADotWhateverTheLocale) {
  const char* previous = setlocale(LC_NUMERIC, nullptr);
  // A later setlocale() may overwrite the string that previous points to, so it is copied before
  // the locale changes.
  std::string saved = previous ? previous : "C";
  if (!useCommaLocale()) GTEST_SKIP() << "no locale with a decimal comma available";
  char probe[32];
  // Plain snprintf() follows the locale, so this shows that the comma really applies while the
  // message writes a dot.
  snprintf(probe, sizeof probe, "%.1f", 1.5);
  VexoMetaMessage m;
  m.addKeyDoubleValuePair("d", 29.97);
  std::string text = m.getValueUsingKey("d");
  double back = m.getDoubleValueUsingKey("d");
  // Put back before the checks. Both the writing and the reading above have already run under the
  // comma locale.
  setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_STREQ("1,5", probe);  // the locale is really in force
  EXPECT_EQ("29.970000", text);
  EXPECT_DOUBLE_EQ(29.97, back);
}

TEST(Framing, RefusesLineEndsAndFramingKeys) {
  struct Case {
    const char* name;
    const char* command;
    const char* key;
    const char* value;
  } cases[] = {
      {"LF in a value", "Error", "ErrorString", "line one\nVexo-MSGEND:"},
      {"CR in a value", "Error", "ErrorString", "text\r"},
      {"LF in a key", "Error", "Key\nVexo-X", "v"},
      {"colon in a key", "Error", "a:b", "v"},
      {"end word as a key", "Error", "MSGEND", ""},
      {"command word as a key", "Error", "MSG", "Abort"},
      {"LF in the command", "Ready\nVexo-MSGEND:", "k", "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    VexoMetaMessage m;
    m.setMessageCommand(c.command);
    // A good pair goes in first, so the check for zero bytes also proves that text already written
    // is wiped on a refusal.
    m.addKeyValuePair("Before", "1");
    m.addKeyValuePair(c.key, c.value);
    char buffer[kVexoMessageBufferSize];
    // Filled with 'x', so the zeros found afterwards must come from serialize() and not from a
    // fresh buffer.
    memset(buffer, 'x', sizeof buffer);
    // The pairs are accepted when added, and the refusal comes when the message is written. A
    // "MSGEND" key, for example, would otherwise end the message early for the reader.
    EXPECT_FALSE(m.serialize(buffer, sizeof buffer));
    for (char b : buffer) ASSERT_EQ('\0', b);  // nothing cut or altered goes out
    EXPECT_EQ(1, log.count("ERROR\tVexoMetaMessage::serialize() - refusing"));
  }
}

// Texts for the user to read (an alert's words, an error's reason) always
// travel: a line end as the two characters "\n" or "\r", and a message too
// long for the frame with such texts shortened, never paths or names; a
// path that cannot travel still refuses the message.
TEST(Framing, TextsToReadAlwaysTravel) {
  // This path takes 618 of the 1023 characters, so the text has to shrink much further than in the
  // case with a short path.
  const std::string longPath = "/Volumes/Work/" + std::string(600, 'p') + ".aep";
  // The literal is split after \xA9 because the "c" that follows would otherwise be read as
  // another hexadecimal digit.
  const std::string letters = "R\xC3\xA9" "cits \xE6\x98\xA0\xE7\x94\xBB ";  // 2- and 3-byte letters
  std::string longText;
  while (longText.size() < 1500) longText += letters;
  struct Case {
    const char* name;
    std::string path;
    std::string text;
    // Empty for the long texts, where the exact result is not spelled out and its properties are
    // checked instead.
    std::string travels;     // the text as it travels; "<refused>" for none
    const char* logged;      // the log line that tells of the change
  } cases[] = {
      {"plain text", "/p.aep", "all is well", "all is well", nullptr},
      {"line feed", "/p.aep", "Hello world!\nThese are my notes", "Hello world!\\nThese are my notes",
       "travel as \\n and \\r"},
      {"carriage return and CR LF", "/p.aep", "a\rb\r\nc", "a\\rb\\r\\nc", "travel as \\n and \\r"},
      {"too long", "/p.aep", longText, "", "is shortened to fit the message"},
      {"too long with a long path", longPath, longText, "", "is shortened to fit the message"},
      {"a path with a line end", "/a\nb.aep", "text", "<refused>", "refusing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same text travels in two kinds of event, so the treatment cannot depend on the error
    // message alone.
    std::vector<std::unique_ptr<VexoIPCEvent>> events;
    events.emplace_back(new VexoProtocolErrorEvent(1, c.path.c_str(), c.text.c_str(), 7));
    events.emplace_back(new VexoProtocolRQCopyToAECompleteEvent(0, 3, 2, 0, 1, c.text.c_str()));
    for (const auto& event : events) {
      // Only the error carries a path.
      if (c.travels == "<refused>" && event->eventType != kVexoProtocolErrorEvent) continue;
      // Covers the event's serialize() and the writing of the frame, so the single log line is
      // found whichever step writes it.
      LogCapture log;
      std::unique_ptr<VexoMetaMessage> meta(event->serialize());
      const std::string framed = write(meta.get());
      if (c.logged) {
        EXPECT_EQ(1, log.count(c.logged)) << framed;
      }
      if (c.travels == "<refused>") {
        EXPECT_EQ("<refused>", framed);
        continue;
      }
      ASSERT_NE("<refused>", framed);
      ASSERT_LE(framed.size(), size_t(kVexoMessageMaxTextLength));
      std::unique_ptr<VexoMetaMessage> back = parseText(framed);
      std::unique_ptr<VexoIPCEvent> twin(VexoMetaMessageFactory::createEventForCommand(back.get()));
      ASSERT_TRUE(twin);
      std::string got;
      // The cast finds out which of the two events came back. The other fields are checked too,
      // since shortening the text must leave them whole.
      if (auto* error = dynamic_cast<VexoProtocolErrorEvent*>(twin.get())) {
        EXPECT_EQ(c.path, error->ProjectFilePath);  // a path is never altered
        EXPECT_EQ(7, error->ErrorCode);
        got = error->ErrorString;
      } else {
        auto* done = dynamic_cast<VexoProtocolRQCopyToAECompleteEvent*>(twin.get());
        ASSERT_TRUE(done);
        EXPECT_EQ(3, done->QVQItemIndex);
        EXPECT_EQ(1, done->ShowDialog);
        got = done->ExtraInfo;
      }
      if (!c.travels.empty()) {
        EXPECT_EQ(c.travels, got);
      } else {
        // Shortened: the text's own beginning, whole letters, "..." at the
        // end, and the message as long as the frame allows within a letter.
        ASSERT_GT(got.size(), 3u);
        EXPECT_EQ("...", got.substr(got.size() - 3));
        // What is left without the dots must be an exact beginning of the original text.
        const std::string kept = got.substr(0, got.size() - 3);
        EXPECT_EQ(0u, c.text.compare(0, kept.size(), kept));
        // Looks at the first byte that was dropped. In UTF-8 a byte of the form 10xxxxxx continues
        // a letter: a cut before 0x98 in E6 98 A0 gives 0x98 & 0xC0 = 0x80 and fails, a cut before
        // 0xE6 gives 0xC0 and passes.
        EXPECT_NE(0x80, static_cast<unsigned char>(c.text[kept.size()]) & 0xC0) << "cut inside a letter";
        // At most three characters of the bound may stay unused. A 3-byte letter that does not fit
        // leaves two at most, so the text is not cut shorter than needed.
        EXPECT_GE(framed.size() + 3, size_t(kVexoMessageMaxTextLength));
      }
      // The event itself keeps its text as given.
      auto* own = dynamic_cast<VexoProtocolErrorEvent*>(event.get());
      if (own) {
        EXPECT_EQ(c.text, own->ErrorString);
      }
    }
  }
}

TEST(Framing, BoundOf1023Characters) {
  // Command line (15) + pair line (8 + n) + end line (13) characters.
  auto messageOf = [](size_t total) {
    auto m = std::make_unique<VexoMetaMessage>();
    m->setMessageCommand("Error");
    // For a total of 1023 the value is 1023 - 36 = 987 characters long. The total must be at least
    // 36, or the unsigned subtraction wraps around.
    m->addKeyValuePair("K", std::string(total - 15 - 13 - 8, 'v').c_str());
    return m;
  };
  {
    std::unique_ptr<VexoMetaMessage> m = messageOf(1023);
    std::string text = write(m.get());
    EXPECT_EQ(1023u, text.size());
    // At exactly the bound the end line must still be whole, with its newline.
    EXPECT_EQ("Vexo-MSGEND:\n", text.substr(text.size() - 13));
  }
  // 1024 is the first length that is refused, and 5000 goes far beyond the whole block below.
  for (size_t total : {1024u, 1025u, 5000u}) {
    LogCapture log;
    std::unique_ptr<VexoMetaMessage> m = messageOf(total);
    // The buffer sits inside a larger block: nothing beyond it may change.
    std::vector<char> block(kVexoMessageBufferSize + 64, '#');
    // The buffer begins 32 bytes into the block, which leaves 32 marked bytes before it and 32
    // after it.
    EXPECT_FALSE(m->serialize(block.data() + 32, kVexoMessageBufferSize)) << total;
    for (size_t i = 0; i < block.size(); ++i) {
      bool inside = i >= 32 && i < 32 + kVexoMessageBufferSize;
      // Inside the buffer a refusal leaves just zeros, and outside it each '#' must have survived.
      ASSERT_EQ(inside ? '\0' : '#', block[i]) << "byte " << i;
    }
    EXPECT_EQ(1, log.count("longer than 1023 characters"));
  }
  // A small buffer refuses what does not fit in it; bad buffers are refused.
  std::unique_ptr<VexoMetaMessage> m = messageOf(100);
  // A message of 100 characters is well within the general bound but not within 50, so the
  // caller's size counts as well.
  EXPECT_EQ("<refused>", write(m.get(), 50));
  EXPECT_FALSE(m->serialize(nullptr, 1024));
  // Gives a pointer that is not null, so it is the size of 0 that causes the refusal.
  char one[1];
  EXPECT_FALSE(m->serialize(one, 0));
}

TEST(Framing, SafeCatStaysInsideTheBuffer) {
  struct Case {
    const char* start;
    const char* addition;
    // The size includes the terminator, so 8 leaves room for seven characters. "abc" plus "defg"
    // just fits, and "abc" plus "defgh" loses the "h".
    int size;
    const char* result;
    // The expected return value: false says that something was cut, although the buffer still
    // holds a proper, shortened string.
    bool whole;
  } cases[] = {
      {"", "abc", 8, "abc", true},     {"abc", "def", 8, "abcdef", true},
      {"abc", "defg", 8, "abcdefg", true}, {"abc", "defgh", 8, "abcdefg", false},
      {"abcdefg", "x", 8, "abcdefg", false}, {"", "", 1, "", true},
  };
  for (const Case& c : cases) {
    char buffer[16];
    // The real array has 16 bytes while safeCat() is told 8 or less, so the marked rest shows a
    // write past the given size.
    memset(buffer, '#', sizeof buffer);
    strcpy(buffer, c.start);
    EXPECT_EQ(c.whole, safeCat(buffer, c.size, c.addition)) << c.start << "+" << c.addition;
    EXPECT_STREQ(c.result, buffer);
    for (int i = c.size; i < 16; ++i) {
      // strcpy() itself wrote the start text and its terminator, so just the bytes after those can
      // be expected to hold the mark.
      if (i > static_cast<int>(strlen(c.start))) {
        ASSERT_EQ('#', buffer[i]);
      }
    }
  }
  char full[4] = {'a', 'b', 'c', 'd'};  // no terminator inside: left alone
  // With no zero byte among the four there is no end to append to, so the call must fail without
  // placing a terminator over the 'd'.
  EXPECT_FALSE(safeCat(full, 4, "x"));
  EXPECT_EQ('d', full[3]);
}

TEST(Framing, TokenizerContract) {
  char text[] = "\n\nab\n\ncd\ne\n\n";
  // Holds the place between calls: the first call gets the text, the later ones null and the same
  // pointer, as with strtok_r().
  char* position = nullptr;
  std::vector<std::string> tokens;
  for (char* t = VexoMetaMessageFactory::custom_strtok_r(text, "\n", &position); t;
       t = VexoMetaMessageFactory::custom_strtok_r(nullptr, "\n", &position))
    tokens.push_back(t);
  // Delimiters in a row count as one, so neither the leading nor the doubled newlines produce
  // empty tokens.
  EXPECT_EQ((std::vector<std::string>{"ab", "cd", "e"}), tokens);
  // Asking again after the last token keeps giving null.
  EXPECT_EQ(nullptr, VexoMetaMessageFactory::custom_strtok_r(nullptr, "\n", &position));

  char two[] = "a,b;;c";
  position = nullptr;
  // Each character of ",;" is a delimiter by itself, and "b;;c" shows a run of them skipped.
  EXPECT_STREQ("a", VexoMetaMessageFactory::custom_strtok_r(two, ",;", &position));
  EXPECT_STREQ("b", VexoMetaMessageFactory::custom_strtok_r(nullptr, ",;", &position));
  EXPECT_STREQ("c", VexoMetaMessageFactory::custom_strtok_r(nullptr, ",;", &position));
  EXPECT_EQ(nullptr, VexoMetaMessageFactory::custom_strtok_r(nullptr, ",;", &position));
  char empty[] = "";
  EXPECT_EQ(nullptr, VexoMetaMessageFactory::custom_strtok_r(empty, ",", &position));
}

TEST(Framing, FindingWholeMessagesInAStream) {
  using F = VexoMetaMessageFactory;
  const std::string ready = "Vexo-MSG:Ready\nVexo-MSGEND:\n";
  const std::string error = "Vexo-MSG:Error\nVexo-ErrorCode:4\nVexo-MSGEND:\n";
  // Joined from pieces because a zero byte inside a literal would end the text when the string is
  // built from it.
  const std::string withZero = std::string("Vexo-MSG:X\nVexo-K:a") + '\0' + "b\nVexo-MSGEND:\n";
  // 15 + 8 + 1000 + 13 = 1036 characters, past the bound of 1023 although the message is otherwise
  // well formed.
  const std::string tooLong =
      "Vexo-MSG:Error\nVexo-K:" + std::string(1000, 'v') + "\nVexo-MSGEND:\n";
  struct Case {
    const char* name;
    std::string data;
    // Says that no more bytes will follow. An end line without its newline then counts as
    // complete, 15 + 12 = 27 bytes long, and otherwise the reader has to wait.
    bool atEnd;
    F::FrameStatus status;
    // How many bytes the frame takes up, or 0 when its end is not known. A frame that is too long
    // but has its end line still reports its length, so a reader can step over it to the message
    // behind.
    size_t length;
  } cases[] = {
      {"one message", ready, false, F::kFrameComplete, ready.size()},
      {"two back to back", ready + error, false, F::kFrameComplete, ready.size()},
      {"empty", "", false, F::kFrameIncomplete, 0},
      {"missing end line", "Vexo-MSG:Ready\nVexo-K:v\n", false, F::kFrameIncomplete, 0},
      {"end line without its newline", "Vexo-MSG:Ready\nVexo-MSGEND:", false, F::kFrameIncomplete,
       0},
      {"same at end of input", "Vexo-MSG:Ready\nVexo-MSGEND:", true, F::kFrameComplete, 27},
      {"partial message at end of input", "Vexo-MSG:Ready\nVexo-K:", true, F::kFrameIncomplete, 0},
      {"end marker must start a line", "Vexo-MSG:X\nVexo-K:Vexo-MSGEND:\n", false,
       F::kFrameIncomplete, 0},
      {"CR LF end line", "Vexo-MSG:X\r\nVexo-MSGEND:\r\n", false, F::kFrameComplete, 26},
      {"too long, end line present", tooLong + ready, false, F::kFrameTooLong, tooLong.size()},
      {"too long, no end line yet", std::string(1100, 'x'), false, F::kFrameTooLong, 0},
      {"zero byte inside", withZero, false, F::kFrameMalformed, withZero.size()},
  };
  for (const Case& c : cases) {
    // Starts at a value that no case expects, so a 0 in the result proves that findFrame() wrote
    // it.
    size_t length = 999;
    EXPECT_EQ(c.status, F::findFrame(c.data.data(), c.data.size(), &length, c.atEnd)) << c.name;
    EXPECT_EQ(c.length, length) << c.name;
  }
  size_t length = 0;
  // Null data counts as no data even with a size of 10, and the next line shows that the length
  // pointer may be null.
  EXPECT_EQ(F::kFrameIncomplete, F::findFrame(nullptr, 10, &length));
  EXPECT_EQ(F::kFrameComplete, F::findFrame(ready.data(), ready.size(), nullptr));

  // A reader that feeds bytes one at a time sees the message exactly when its
  // end line is complete.
  std::string stream = error + ready;
  size_t complete = 0;
  for (size_t n = 1; n <= stream.size(); ++n) {
    // n is the whole amount received so far, as for a reader that appends to one buffer and
    // searches it again after each byte.
    F::FrameStatus s = F::findFrame(stream.data(), n, &length);
    if (s == F::kFrameComplete) {
      complete = n;
      break;
    }
    EXPECT_EQ(F::kFrameIncomplete, s);
  }
  // The first completion must come with the last byte of the first message, neither earlier nor
  // after bytes of the second.
  EXPECT_EQ(error.size(), complete);
}

// Random and mutated input must neither crash nor leak, and the parser always
// yields a message.
TEST(Framing, MalformedInputNeverCrashes) {
  // A fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 random(12345);
  const std::string corpus = samples::frame(samples::make(18).get());
  // Holds the characters that matter to the framing, including a zero byte in the middle. The
  // "sizeof - 1" below leaves out just the literal's own terminator.
  const char alphabet[] = "Vexo-MSGEND:\r\n\0ab";
  for (int round = 0; round < 3000; ++round) {
    std::string text = corpus;
    // Odd rounds use pure noise of up to 1499 characters, and even rounds damage a real message in
    // eight places, which gets deeper into the parser.
    if (round % 2) {
      size_t n = random() % 1500;
      text.assign(n, 'x');
      for (char& ch : text) ch = alphabet[random() % (sizeof alphabet - 1)];
    } else {
      for (int k = 0; k < 8; ++k) {
        size_t at = random() % text.size();
        switch (random() % 3) {
          case 0: text[at] = alphabet[random() % (sizeof alphabet - 1)]; break;
          case 1: text.erase(at, random() % 20); break;
          // An index below 12 picks from "Vexo-MSGEND:" alone, so the inserted runs look like
          // parts of the framing.
          default: text.insert(at, std::string(1 + random() % 5, alphabet[random() % 12])); break;
        }
        // An erase may have removed everything, and the next step takes a remainder by
        // text.size(), which must not be zero.
        if (text.empty()) text = "x";
      }
    }
    size_t length = 0;
    VexoMetaMessageFactory::findFrame(text.data(), text.size(), &length, round % 3 == 0);
    // Whatever the status, a reader may drop this many bytes, so the length must not exceed what
    // was given.
    EXPECT_LE(length, text.size());
    std::unique_ptr<VexoMetaMessage> m = parseText(text);
    ASSERT_TRUE(m);
    // Each type is built from the same message, whatever its command says, so the constructors
    // meet missing keys and junk values.
    for (int type = 0; type < kVexoIPCEventTypeCount; ++type) {
      std::unique_ptr<VexoIPCEvent> e(VexoMetaMessageFactory::createEvent(type, m.get()));
      ASSERT_TRUE(e);
      // Not checked, because some types yield null here by design.
      std::unique_ptr<VexoIPCEvent> twin(e->copy());
      std::unique_ptr<VexoMetaMessage> again(e->serialize());
      // Null is allowed: an event whose damaged values cannot be sent has no message. The result
      // of the write is ignored for the same reason.
      if (again) {
        char buffer[kVexoMessageBufferSize];
        again->serialize(buffer, sizeof buffer);
      }
    }
  }
}

TEST(Framing, ParsesOfManyThreadsAtOnce) {
  const std::string text = samples::frame(samples::make(22).get());
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed, and the vector is read after all
  // threads have been joined.
  std::vector<int> good(4, 0);
  // The thread's lambda takes t by value, because the loop goes on changing it while earlier
  // threads are already running.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        std::unique_ptr<VexoMetaMessage> m = parseText(text, t);
        std::unique_ptr<VexoIPCEvent> e(VexoMetaMessageFactory::createEventForCommand(m.get()));
        // The thread number doubles as the instance number. The text is the same for all four, so
        // a message mixed up between threads shows by its stamp.
        if (e && e->backgroundInstanceNumber == t && samples::frame(e.get()) == text) ++good[t];
      }
    });
  for (std::thread& th : threads) th.join();
  // A thread that lost or confused even one of its 500 messages shows as a lower count in its own
  // place.
  EXPECT_EQ((std::vector<int>{500, 500, 500, 500}), good);
}
