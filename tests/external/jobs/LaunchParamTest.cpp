// Launch parameters: building from <param> elements, validation rules,
// formatting into the command line, bindings; the checks of an external
// job's texts; the case-insensitive "like" match of extension patterns.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

#include "ExternalJobText.h"
#include "LaunchParam.h"
#include "ui/Like.h"

namespace {

// Owns the parameters built from the <param> children of a <renderer>
// element given as XML text.
struct Params {
  // The text is wrapped in one <renderer> root so that <param>, <paramgroup> and <listdata> end up
  // as siblings, which is where a parameter looks for the group or list it names. If no <renderer>
  // element comes out of the parse, the list simply stays empty.
  explicit Params(const std::string& xml) {
    doc.Parse(("<renderer>" + xml + "</renderer>").c_str());
    const TiXmlElement* renderer = doc.FirstChildElement("renderer");
    // Only direct children are walked. Members inside a <paramgroup> therefore do not enter the
    // list and are reached through getGroupParams() of the parameter that names the group.
    for (const TiXmlElement* e = renderer ? renderer->FirstChildElement("param") : nullptr; e;
         e = e->NextSiblingElement("param"))
      list.push_back(LaunchParam::buildLaunchParamUsingTiXmlElement(e));
  }
  // The builder hands ownership to the caller, so the listed parameters are deleted here. Keep a
  // Params as a local object and pass it by reference: a copy would delete the same pointers
  // again.
  ~Params() {
    for (LaunchParam* p : list) delete p;
  }
  // The buffer has one zeroed byte more than the size passed on, so the returned text is
  // terminated even if the call uses its whole room. The outcome goes to ok, which has to be read
  // after this call.
  std::string commandLine(size_t size = 5120) {
    std::vector<char> out(size + 1, 0);
    ok = LaunchParam::getCommandLine(&list, out.data(), size);
    return out.data();
  }
  // Folds both outcomes into one string so that a table can compare them: "ok" for a valid list,
  // otherwise the message. Exceptions from a validator pass through to the test.
  std::string validate() {
    std::string message;
    return LaunchParam::validate(&list, &message) ? "ok" : message;
  }
  // The destructor body deletes the parameters before the members are destroyed, so the document
  // is still alive while they go.
  TiXmlDocument doc;
  std::vector<LaunchParam*> list;
  // Result of the latest commandLine() call; false until there has been one.
  bool ok = false;
};

}  // namespace

TEST(LaunchParams, AttributesAreReadWithTheirDefaults) {
  // Three elements for three situations: attributes given, none given, and values that cannot be
  // read as intended.
  Params p(R"(<param name="o" display="Out" default="a" type="path" binding="$FILEOUT" optional="1" editable="0"
                visible="0" quote="1" suppress="1" hfs="0" sequence="7" prefix="=x" postfix="" transform="uppercase"/>
              <param/>
              <param name="n" type="bogus" optional="yes" sequence="x"/>)");
  ASSERT_EQ(3u, p.list.size());
  const LaunchParam* a = p.list[0];
  EXPECT_EQ("o", a->getName());
  EXPECT_EQ("Out", a->getDisplayName());
  EXPECT_EQ("a", a->getValue());
  EXPECT_EQ("a", a->getDefaultValue());
  EXPECT_EQ(LaunchParam::kPath, a->getType());
  EXPECT_EQ("$FILEOUT", a->getBinding());
  EXPECT_TRUE(a->isOptional());
  EXPECT_FALSE(a->isEditable());
  EXPECT_FALSE(a->isVisible());
  EXPECT_TRUE(a->isQuoted());
  EXPECT_TRUE(a->isSuppressed());
  EXPECT_EQ(7, a->getSequence());
  // Prefix and postfix are single characters: of "=x" only the '=' is kept.
  EXPECT_EQ('=', a->getPrefix());
  // An empty postfix gives the blank that separates arguments, not "no postfix"; an absent prefix,
  // checked below, gives 0.
  EXPECT_EQ(' ', a->getPostfix());
  EXPECT_EQ("uppercase", a->getTransform());
  const LaunchParam* empty = p.list[1];
  // The label falls back in steps: display, then name (as for "n" below), then "-".
  EXPECT_EQ("-", empty->getDisplayName());
  EXPECT_EQ(LaunchParam::kPlain, empty->getType());
  EXPECT_TRUE(empty->isEditable());
  EXPECT_TRUE(empty->isVisible());
  // A missing sequence is -1, while an unreadable one such as "x" is 0, so the two stay
  // distinguishable.
  EXPECT_EQ(-1, empty->getSequence());
  EXPECT_EQ(0, empty->getPrefix());
  const LaunchParam* n = p.list[2];
  EXPECT_EQ("n", n->getDisplayName());
  EXPECT_FALSE(n->isOptional());  // not an integer: the default
  EXPECT_EQ(0, n->getSequence());  // no leading number: 0
}

TEST(LaunchParams, GroupsAndListsAreFoundBesideTheParameter) {
  // The group and list definitions follow the parameters that name them, and "nothing" names a
  // group that does not exist, which must give an empty group and not a failure.
  Params p(R"(<param name="f" type="group" groupname="frames"/>
              <param name="k" type="list" listdata="formats" optional="1"/>
              <param name="g" type="group" groupname="nothing"/>
              <paramgroup name="frames"><param name="s" type="int"/><param name="e" type="int"/></paramgroup>
              <listdata name="formats"><item display="b">B</item><item display="a">A</item>
                <item>no display</item><item display="x"/><item display="b">B2</item></listdata>)");
  ASSERT_EQ(3u, p.list.size());
  ASSERT_EQ(2u, p.list[0]->getGroupParams().size());
  // The members do not ask for suppression in the XML; belonging to a group sets it. The group
  // writes its switch once and the members add only their values, as in "-frame 1 10".
  for (const LaunchParam* m : p.list[0]->getGroupParams()) EXPECT_TRUE(m->isSuppressed());
  const auto& items = p.list[1]->getListItems();
  // Five items leave two entries: the one without a label and the one without text are dropped,
  // and the two labelled "b" share an entry.
  ASSERT_EQ(2u, items.size());
  // Entries are ordered by label, not by their place in the XML: "a" comes first although "b" is
  // written before it.
  EXPECT_EQ("A", items.begin()->second);
  EXPECT_EQ("B2", items.rbegin()->second);  // a later item of a label wins
  EXPECT_TRUE(p.list[2]->getGroupParams().empty());
}

TEST(LaunchParams, FormattingCases) {
  // A plain parameter becomes dash, name, blank, value, postfix. Order is "leads", then numbered
  // sequences ascending, then unnumbered ones, then "trails"; equal numbers keep their XML order.
  // In a group each member brings its own postfix and the group adds another, so members 1 and 10
  // give "1 " + "10 " + " ", hence the two blanks at the end of "-frame 1 10  ". An optional
  // member without text adds nothing.
  struct Case {
    const char* xml;
    const char* line;
  } cases[] = {
      {R"(<param name="o" type="path" default="/a b/c.tif" quote="1"/>)", "-o \"/a b/c.tif\" "},
      {R"(<param name="o" type="path" default="/a/c.tif"/>)", "-o \"/a/c.tif\" "},  // paths always quoted
      {R"(<param name="nogui" type="flag" default="0"/>)", ""},
      {R"(<param name="nogui" type="flag" default="1"/>)", "-nogui "},
      {R"(<param name="mode" default="launch" sequence="leads"/><param name="x" default="1"/>)", "launch  -x 1 "},
      {R"(<param name="b" default="2" sequence="2"/><param name="a" default="1" sequence="1"/><param name="c" default="3"/>)",
       "-a 1 -b 2 -c 3 "},
      {R"(<param name="a" default="1" sequence="1"/><param name="b" default="2" sequence="1"/><param name="c" default="3"/>)",
       "-a 1 -b 2 -c 3 "},
      {R"(<param name="t" default="z" sequence="trails"/><param name="a" default="1"/>)", "-a 1 z "},
      {R"(<param name="w" default="v" prefix="=" suppress="1"/>)", "=v "},
      {R"(<param name="w" default="v" postfix=","/>)", "-w v,"},
      {R"(<param name="o" default="shot" transform="frameno_inject"/>)", "-o shot "},
      {R"(<param name="o" default="/x/shot.tif" transform="frameno_inject"/>)", "-o /x/shot[#].tif "},
      {R"(<param name="u" default="abC" transform="uppercase"/><param name="l" default="AbC" transform="lowercase"/>)",
       "-u ABC -l abc "},
      {R"(<param name="e" default=""/>)", ""},
      {R"(<param name="frame" type="group" groupname="g"/>
          <paramgroup name="g"><param name="s" default="1"/><param name="e" default="10"/></paramgroup>)",
       "-frame 1 10  "},
      {R"(<param name="r" type="group" groupname="g"/>
          <paramgroup name="g"><param name="w" default="1"/><param name="h" default=""/></paramgroup>)",
       ""},  // a required member without text: the group has none
      {R"(<param name="r" type="group" groupname="g"/>
          <paramgroup name="g"><param name="w" default="1"/><param name="h" optional="1"/></paramgroup>)",
       "-r 1  "},
  };
  for (const Case& c : cases) {
    Params p(c.xml);
    // The line must be built before ok is read, hence two statements. An empty line is still a
    // success: a flag of "0" or an empty value is left out, not refused.
    EXPECT_EQ(c.line, p.commandLine()) << c.xml;
    EXPECT_TRUE(p.ok) << c.xml;
  }
}

TEST(LaunchParams, TextsThatDoNotFitAreRefusedNotCut) {
  // Each parameter formats to 14 characters ("-a ", ten digits, a blank), so the line has 28 and
  // needs 29 bytes with its terminator.
  Params p(R"(<param name="a" default="0123456789"/><param name="b" default="0123456789"/>)");
  EXPECT_EQ("-a 0123456789 -b 0123456789 ", p.commandLine(29));
  EXPECT_TRUE(p.ok);
  EXPECT_EQ("", p.commandLine(28));  // 28 characters need 29 bytes
  EXPECT_FALSE(p.ok);
  // 6000 characters exceed the 5120 bytes that commandLine() offers by default.
  Params huge("<param name=\"a\" default=\"" + std::string(6000, 'x') + "\"/>");
  EXPECT_EQ("", huge.commandLine());
  EXPECT_FALSE(huge.ok);
  char small[4];
  // The size counts the terminator: "ABCDEF" would need 7 bytes and only 4 are there.
  EXPECT_FALSE(LaunchParam::transformValue("abcdef", small, sizeof small, "uppercase"));
  char big[16];
  // The marker goes before the last dot, so earlier dots in a name do not matter.
  ASSERT_TRUE(LaunchParam::transformValue("a.b.tif", big, sizeof big, "frameno_inject"));
  EXPECT_STREQ("a.b[#].tif", big);
  EXPECT_FALSE(LaunchParam::getCommandLine(nullptr, big, sizeof big));
  EXPECT_FALSE(LaunchParam::getCommandLine(&p.list, nullptr, 10));
}

TEST(LaunchParams, ValidationCases) {
  // The result is "ok" or the exact message, usually the display name, a colon and the rule's own
  // text, or "value is invalid" if the rule has none. A negative match turns a range round: with 1
  // to 100, 50 is refused and 0 passes. Blanks are accepted in quoted values and paths, but not
  // once a prefix is set. A group in which no member has a value is itself reported as missing; if
  // some members have one, the empty required member is named instead.
  struct Case {
    const char* xml;
    const char* result;
  } cases[] = {
      {R"(<param name="s" display="Start frame" type="int"/>)", "Start frame must be provided."},
      {R"(<param name="s" display="Start" type="int" default="-5"/>)", "Start: must be a  number"},
      {R"(<param name="s" display="Scale" type="float" default="1.5.2"/>)", "Scale: must be a decimal number"},
      {R"(<param name="s" display="Scale" type="float" default="1.5"/>)", "ok"},
      {R"(<param name="s" display="S" type="int" default="50"><validation type="RANGE" start="1" end="100"
           match="Negative" message="outside please"/></param>)",
       "S: outside please"},
      {R"(<param name="s" display="S" type="int" default="0"><validation type="range" start="1" end="100"
           match="negative"/></param>)",
       "ok"},
      {R"(<param name="s" display="S" type="int" default="101"><validation type="range" start="1" end="100"/></param>)",
       "S: value is invalid"},
      {R"(<param name="s" display="S" default="5"><validation type="range" start="1"/></param>)", "ok"},  // ignored
      {R"(<param name="s" display="S" default="5"><validation type="other"/></param>)", "ok"},
      {R"(<param name="s" display="S" default="abc"><validation type="pattern">^[a-c]+$</validation></param>)", "ok"},
      {R"(<param name="s" display="S" default="abd"><validation type="pattern" message="letters a to c">^[a-c]+$</validation></param>)",
       "S: letters a to c"},
      // A folder checked whole: the validator meets one value, never a console line.
      {R"(<param name="s" display="Folder" type="path" default="/Users/a b"><validation type="pattern"
           message="must be a folder">^/[^"]{0,1000}$</validation></param>)",
       "ok"},
      {R"(<param name="s" display="Folder" type="path" default="shots"><validation type="pattern"
           message="must be a folder">^/[^"]{0,1000}$</validation></param>)",
       "Folder: must be a folder"},
      {R"(<param name="s" display="S" default="ABC"><validation type="string">abc</validation></param>)", "ok"},
      // A failing string rule reports no message of its own.
      {R"(<param name="s" display="S" default="x"><validation type="string">abc</validation></param>)", "S: "},
      {R"(<param name="s" display="S" optional="1"/><param name="t" display="T" type="list" optional="1"/>)", "ok"},
      // Values that would change the renderer's argument list.
      {R"(<param name="s" display="Name" default="a&quot;b"/>)", "Name: must not hold double quotes"},
      {R"(<param name="s" display="Name" default="a&#10;b"/>)", "Name: must not hold line breaks or control characters"},
      {R"(<param name="s" display="Name" default="a&#9;b"/>)", "Name: must not hold line breaks or control characters"},
      {R"(<param name="s" display="Name" default="a b"/>)", "Name: must not hold blanks"},
      {R"(<param name="s" display="Name" default="a b" quote="1"/>)", "ok"},
      {R"(<param name="s" display="Folder" type="path" default="/a b"/>)", "ok"},
      {R"(<param name="s" display="Name" default="a b" quote="1" prefix="="/>)", "Name: must not hold blanks"},
      // Groups are checked through their members.
      {R"(<param name="f" display="Frames" type="group" groupname="g"/>
          <paramgroup name="g"><param name="s" display="Start frame" type="int" default="1"/>
          <param name="e" display="End frame" type="int"/></paramgroup>)",
       "End frame must be provided."},
      {R"(<param name="f" display="Frames" type="group" groupname="g"/>
          <paramgroup name="g"><param name="s" display="Start frame" type="int"/></paramgroup>)",
       "Frames must be provided."},
      {R"(<param name="f" display="Frames" type="group" groupname="g"/>
          <paramgroup name="g"><param name="s" display="Start frame" type="int" default="7">
          <validation type="range" start="1" end="5" message="too big"/></param></paramgroup>)",
       "Start frame: too big"},
      {R"(<param name="r" display="Res" type="group" groupname="g" optional="1"/>
          <paramgroup name="g"><param name="w" display="Width" type="int"/></paramgroup>)",
       "ok"},
  };
  for (const Case& c : cases) {
    Params p(c.xml);
    EXPECT_EQ(c.result, p.validate()) << c.xml;
  }
  std::string message;
  // A null list is refused too, and the message is still filled in.
  EXPECT_FALSE(LaunchParam::validate(nullptr, &message));
  EXPECT_EQ("Invalid paramlist", message);
}

TEST(LaunchParams, ValidatorsThatCannotJudgeThrow) {
  // The parameter has no type, so no integer check rejects "abc" first and the range rule itself
  // meets text it cannot compare.
  Params range(R"(<param name="s" display="S" default="abc"><validation type="range" start="1" end="2"/></param>)");
  EXPECT_THROW(range.validate(), ValueValidationException);
  Params pattern(R"(<param name="s" display="S" default="x"><validation type="pattern">([</validation></param>)");
  // Caught by hand because the text of the exception matters as well as its type.
  try {
    pattern.validate();
    ADD_FAILURE() << "no exception";
  } catch (const ValueValidationException& e) {
    EXPECT_STREQ("Regular expression is invalid.", e.what());
  }
  // A pattern refused before it is compiled, or by its bounds, is handled
  // like one that does not compile.
  for (const char* costly : {"x++++++++++++++++++++++", "((x{100}){100}){100}", "x{,3}", "\\d+", "(x*)\\1"}) {
    // The pattern is pasted into XML as it stands, so additions to the list must not contain '<'
    // or '&'. Nested counts multiply: ((x{100}){100}){100} asks for 100 * 100 * 100 = 1,000,000
    // repetitions.
    Params p(std::string(R"(<param name="s" display="S" default="x"><validation type="pattern">)") + costly +
             "</validation></param>");
    try {
      p.validate();
      ADD_FAILURE() << "no exception for " << costly;
    } catch (const ValueValidationException& e) {
      EXPECT_STREQ("Regular expression is invalid.", e.what()) << costly;
    }
  }
  // Empty text passes as an integer; an empty required value is reported by the "must be provided"
  // check instead.
  EXPECT_TRUE(ParamValidator::isanInteger(""));
  EXPECT_FALSE(ParamValidator::isanInteger(nullptr));
  // Signs are not accepted, neither here nor for floats below, which is also why the default "-5"
  // fails in ValidationCases.
  EXPECT_FALSE(ParamValidator::isanInteger("+1"));
  EXPECT_TRUE(ParamValidator::isaFloat(".5"));
  EXPECT_FALSE(ParamValidator::isaFloat("-0.5"));
}

TEST(LaunchParams, BindingsCopyValuesBothWays) {
  Params p(R"(<param name="f" type="group" groupname="g"/><param name="in" binding="$FILEIN"/>
              <param name="x" binding="$FRAME_END" default="9"/>
              <paramgroup name="g"><param name="s" binding="$FRAME_START" default="4"/>
              <param name="e" binding="$FRAME_END" default="8"/></paramgroup>)");
  // The last argument sets the direction: 0 copies from the parameter into the binding, 1 from the
  // binding into the parameter. 7 is neither, and since "other" comes after "in" for the same
  // name, its "never" would overwrite the path if it were copied.
  LaunchParamBinding start("$FRAME_START", "-1", 0), end("$FRAME_END", "-1", 0), in("$FILEIN", "/s.c4d", 1),
      other("$FILEIN", "never", 7);
  // The bindings are locals passed by address, so processBindings must not take ownership of them.
  std::vector<LaunchParamBinding*> bindings{&start, &end, &in, &other};
  ASSERT_TRUE(LaunchParam::processBindings(&p.list, &bindings));
  // This value comes from a group member, so groups are searched as well. For $FRAME_END the
  // member gives 8 first and the later "x" replaces it with 9.
  EXPECT_EQ("4", start.value());
  EXPECT_EQ("9", end.value());  // the last parameter in the list decides
  EXPECT_EQ("/s.c4d", p.list[1]->getValue());
  EXPECT_FALSE(LaunchParam::processBindings(nullptr, &bindings));
  EXPECT_FALSE(LaunchParam::processBindings(&p.list, nullptr));
}

TEST(ExternalJobTexts, LineBreaksControlCharactersAndOverLongTextsAreRefused) {
  // A trailing blank is accepted, a leading one is not. The limit is inclusive: a text of exactly
  // the record's room passes and one character more fails. "a\x01" and "b" are joined at run time
  // because "\x01b" in one literal would read the b as another hex digit.
  struct Case {
    const char* key;
    std::string value;
    bool ok;
  } cases[] = {
      {"CmdLineArgs", "-nogui -render \"/a b.c4d\" ", true},
      {"OutputER", "/out\n/x.tif", false},
      {"OutputER", "/out\r", false},
      {"p0000", std::string("a\x01") + "b", false},
      {"Comp", " leading blank", false},
      {"CmdLineArgs", std::string(ExternalJobRecordRoom("CmdLineArgs"), 'x'), true},
      {"CmdLineArgs", std::string(ExternalJobRecordRoom("CmdLineArgs") + 1, 'x'), false},
  };
  // An empty return value means the text is accepted; otherwise it holds the reason.
  for (const Case& c : cases)
    EXPECT_EQ(c.ok, ExternalJobCheckText(c.key, c.value).empty()) << c.key << " " << c.value.size();
  EXPECT_EQ(988u, ExternalJobRecordRoom("CmdLineArgs"));
  // The texts are first filled with acceptable values, so that the parameter added later is the
  // only possible cause of the refusal.
  ExternalJobTexts t;
  t.projectFile = "/s.c4d";
  t.output = "/s.tif";
  t.renderer = "cinema4d";
  t.jobName = "s.c4d";
  t.commandLine = "-nogui ";
  t.iconFile = "default";
  t.params = {"s($APBRK)Start($APBRK)1"};
  EXPECT_EQ("", ExternalJobCheckTexts(t));
  // Parameters are reported under a numbered key counted from 0, so the second entry is "p0001".
  t.params.push_back("e($APBRK)End($APBRK)1\n0");
  EXPECT_EQ("p0001 holds a line break or a control character.", ExternalJobCheckTexts(t));
}

TEST(LikeMatch, WildcardsAndCase) {
  // '?' needs exactly one character, '*' takes any run including none, and the pattern must cover
  // the whole text. Brackets are ordinary characters. "abcabd" against "*abd" needs a retry: the
  // first "ab" is followed by 'c', so the star has to grow to "abc" before the rest fits.
  struct Case {
    const char* text;
    const char* pattern;
    bool like;
  } cases[] = {
      {"c4d", "c4d", true},   {"C4D", "c4d", true},  {"c4d", "C4?", true},  {"c4", "c4?", false},
      {"lws", "l*", true},    {"l", "l*", true},     {"x", "*", true},      {"", "*", true},
      {"", "", true},         {"aepx", "aep", false}, {"aep", "aepx", false}, {"abcabd", "*abd", true},
      {"abc", "a*c*", true},  {"abc", "a*d", false}, {"[x]", "[x]", true},  {"a.b", "a?b", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.like, ui::likeIgnoringCase(c.text, c.pattern)) << c.text << " " << c.pattern;
}
