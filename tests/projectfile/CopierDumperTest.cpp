// Copying a rendered item back into the user's project, and the display
// records of the render dumper.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "PlatformUtilities.h"
#include "ProjectFileTestUtil.h"
#include "TarkuRIFXRenderDumper.h"
#include "TarkuRQItemCopier.h"

namespace {

using pft::Range;

// A path as the host names it (HFS style).
std::string hostPath(const std::string& posix) {
  // The buffer starts zeroed, so it holds a terminated string even if nothing is written into it.
  // A failed conversion is recorded as a test failure, but the buffer's content is still returned.
  char out[4096] = {0};
  EXPECT_TRUE(PlatformUtilities::PosixToCFM(posix.c_str(), out, sizeof out)) << posix;
  return out;
}

// The rendered project: items 0 and 1 (item 1 with two modules, rendered
// settings of its own). The user's project: items 10, 11, 12 (item 12 with
// two modules, item 10 with one).
// The output paths of item 1's modules in the rendered project, and of item
// 12's in the user's, can be given (the user's are left empty otherwise).
struct CopyFixture {
  // The byte strings stay in memory beside the files written from them. The tests take offsets and
  // expected bytes from the strings, so they must match what was first written to disk.
  std::string rendered, user, renderedPath, userPath, dir;
  explicit CopyFixture(const std::vector<std::string>& renderedOutputs = {},
                       const std::vector<std::string>& userOutputs = {}) {
    fx::Project r;
    r.items = {fx::makeItem(0, 1, 652), fx::makeItem(1, 2, 652)};
    fx::put16(r.items[1].record, 56, 1);  // draft
    for (int m = 0; m < 2; ++m) {
      // The records are edited here, before fx::project turns the items into file bytes. An edit
      // made after that would reach neither the strings nor the files.
      std::string& om = r.items[1].modules[size_t(m)].record;
      // The user's modules get 0x0F00 in this word, which shares no bit with 0x00FF. Every bit of
      // the merged flags therefore shows which project it came from.
      fx::put16(om, 6, 0x00FF);  // all low bits
      // The path field takes 510 bytes from offset 72, so it ends at 582, which is the range the
      // module checks below use.
      fx::putText(om, 72, 510,
                  size_t(m) < renderedOutputs.size() ? renderedOutputs[size_t(m)]
                                                     : "/rendered/out" + std::to_string(m) + ".mov");
      fx::put16(om, 606, 1);
      fx::put16(om, 608, 10);
      fx::put32(om, 628, 4444);  // the user's replaced item must stay
    }
    fx::Project u;
    u.items = {fx::makeItem(10, 1, 652), fx::makeItem(11, 1, 652), fx::makeItem(12, 2, 652)};
    for (int m = 0; m < 2; ++m) {
      fx::put16(u.items[2].modules[size_t(m)].record, 6, 0x0F00);
      // When fewer than two paths are given, the remaining modules keep the path field that
      // makeItem built.
      if (size_t(m) < userOutputs.size()) fx::putText(u.items[2].modules[size_t(m)].record, 72, 510, userOutputs[size_t(m)]);
    }
    rendered = fx::project(r);
    user = fx::project(u);
    dir = testhome::makeTempDir("copy");
    renderedPath = dir + "/rendered.aep";
    userPath = dir + "/user.aep";
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow. A failed write is reported and the test goes on.
    EXPECT_TRUE(testhome::writeFile(renderedPath, rendered));
    EXPECT_TRUE(testhome::writeFile(userPath, user));
  }
};

// Runs a copy that is not strict and compares the result byte by byte: first that nothing changed
// outside the item and its modules, then the item record, then each module field. The output paths
// differ between the two projects, yet no mismatch may be set, because only a strict copy compares
// them.
TEST(RQItemCopier, CopiesTheRenderedItemIntoTheUsersProject) {
  CopyFixture f;
  const std::string temp = f.dir + "/temp.aep";
  // The numbers 1 and 2 are positions in the render queues, not item ids: position 2 in the user's
  // project is item 12. The rendered project is named by its POSIX path, the user's by the host's
  // form.
  TarkuRQItemCopier copier(false, f.renderedPath, hostPath(f.userPath), 1, 2, "Done", 1000000, 321);
  EXPECT_EQ(copier.performCopy(temp), 1);
  EXPECT_FALSE(copier.mismatch);
  const std::string copy = testhome::readFile(temp);

  // The offsets come from the original bytes, looked up by item id. They hold for the copy too,
  // since fields are overwritten in place and nothing moves.
  const size_t dst = pft::itemAt(f.user, 12);
  const size_t src = pft::itemAt(f.rendered, 1);
  std::vector<Range> allowed = {Range(dst, dst + 514)};
  // Each module record of this host version is 652 bytes long. Both modules of item 12 may change;
  // items 10 and 11 and everything between the records may not.
  for (int m = 0; m < 2; ++m) allowed.push_back(Range(pft::moduleAt(f.user, 12, m), pft::moduleAt(f.user, 12, m) + 652));
  EXPECT_TRUE(pft::onlyChangedIn(f.user, copy, allowed));

  // The record: the rendered one, with status, start time and duration.
  std::string expected = f.rendered.substr(src, 514);
  // "Done" is stored as 6 at offset 12. These three fields are patched into the expected record
  // because they come from the copier's arguments, not from the rendered project.
  fx::put32(expected, 12, 6);
  // The start time is stored with 2082844800 added, so the 1000000 passed in becomes 2083844800 in
  // the record.
  fx::put32(expected, 466, 1000000u + 2082844800u);
  fx::put32(expected, 470, 321);
  EXPECT_EQ(copy.substr(dst, 514), expected);

  // The modules: the listed fields from the rendered ones, the rest ours.
  const std::vector<Range> copied = {{584, 588}, {0, 4}, {72, 582}, {8, 72},   {592, 596}, {606, 616},
                                     {604, 606}, {588, 592}, {602, 604}, {596, 600}, {616, 620}, {620, 628}};
  for (int m = 0; m < 2; ++m) {
    const std::string ours = f.user.substr(pft::moduleAt(f.user, 12, m), 652);
    const std::string theirs = f.rendered.substr(pft::moduleAt(f.rendered, 1, m), 652);
    const std::string got = copy.substr(pft::moduleAt(f.user, 12, m), 652);
    // The ranges are half-open, and the list leaves gaps at 4-7, 582-583, 600-601 and from 628 to
    // the end. Bytes in a gap have to be the user's own, so a field copied by mistake fails here
    // with its module and byte number.
    for (size_t b = 0; b < 652; ++b) {
      // The flags word at 6 is a mix of both modules and fits neither side, so it is checked on
      // its own below. The mask 0x3D is 1+4+8+16+32, which gives 0x0F00 | 0x003D = 0x0F3D.
      if (b == 6 || b == 7) continue;
      bool fromSource = false;
      for (const Range& r : copied) fromSource = fromSource || (b >= r.first && b < r.second);
      EXPECT_EQ(got[b], fromSource ? theirs[b] : ours[b]) << "module " << m << " byte " << b;
    }
    // Flags: bits 1, 4, 8, 16, 32 from the rendered module, the others ours.
    EXPECT_EQ(fx::get16(got, 6), (0x0F00 & ~0x3D) | (0x00FF & 0x3D));
    // The user's modules hold 1120 and 1121 here and the rendered ones 4444, so a copied field
    // would show at once.
    EXPECT_EQ(fx::get32(got, 628), 1000u + 120 + m);
  }
}

// The status text must match exactly, including its case: "done" is not "Done" and is stored as 5,
// the same as "Error". An unknown text does not make the copy fail.
TEST(RQItemCopier, StatusTexts) {
  const struct {
    const char* text;
    uint32_t status;
  } cases[] = {{"Queued", 2}, {"Done", 6}, {"UserStopped", 4}, {"Error", 5}, {"done", 5}, {"", 5}};
  CopyFixture f;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    const std::string temp = f.dir + "/temp.aep";
    // Each round starts again from the untouched user's project and writes over the same temporary
    // file, so one fixture serves all the cases.
    TarkuRQItemCopier copier(false, f.renderedPath, hostPath(f.userPath), 1, 2, k.text, 0, 0);
    ASSERT_EQ(copier.performCopy(temp), 1);
    EXPECT_EQ(fx::get32(testhome::readFile(temp), pft::itemAt(f.user, 12) + 12), k.status);
  }
}

TEST(RQItemCopier, MismatchesAndFailures) {
  // Source position 1 has two modules. Destination 0 has one, destination 2 has two with other
  // output paths, and position 3 does not exist. A destination past the queue counts as a
  // mismatch, while a source past the queue or a file that is missing is a plain failure with the
  // flag left false.
  struct Case {
    const char* name;
    // With differing module counts, strict decides the outcome: a strict copy refuses, the other
    // kind copies the item record alone and still sets mismatch.
    bool strict;
    long source, destination;
    bool breakRendered, breakUser;
    int result;
    bool mismatch;
    bool modulesCopied;
  } cases[] = {
      {"module counts differ", false, 1, 0, false, false, 1, true, false},
      {"module counts differ, strict", true, 1, 0, false, false, 0, true, false},
      {"paths differ, strict", true, 1, 2, false, false, 0, true, true},
      {"destination index past the queue", false, 1, 3, false, false, 0, true, false},
      {"source index past the queue", false, 2, 0, false, false, 0, false, false},
      {"rendered project missing", false, 1, 2, true, false, 0, false, false},
      {"user's project missing", false, 1, 2, false, true, 0, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh fixture for each case, because some cases delete one of its files.
    CopyFixture f;
    if (k.breakRendered) remove(f.renderedPath.c_str());
    if (k.breakUser) remove(f.userPath.c_str());
    const std::string temp = f.dir + "/temp.aep";
    TarkuRQItemCopier copier(k.strict, f.renderedPath, hostPath(f.userPath), k.source, k.destination, "Done", 0, 0);
    EXPECT_EQ(copier.performCopy(temp), k.result);
    EXPECT_EQ(copier.mismatch, k.mismatch);
    // The output file may exist only after a successful copy; a refused or failed one must leave
    // nothing behind for a caller to pick up.
    EXPECT_EQ(pft::exists(temp), k.result == 1);
    // Only the first case gets in here: one module facing two, copied without strict.
    if (k.result == 1 && k.destination == 0) {
      // The record is copied, the modules are left as they were.
      const std::string copy = testhome::readFile(temp);
      const size_t om = pft::moduleAt(f.user, 10, 0);
      EXPECT_EQ(copy.substr(om, 652), f.user.substr(om, 652));
      // The item record was still replaced, as its status 6 for "Done" shows, although its module
      // kept the user's bytes.
      EXPECT_EQ(fx::get32(copy, pft::itemAt(f.user, 10) + 12), 6u);
    }
  }
  // Strict with equal paths: no mismatch.
  CopyFixture f;
  const std::string temp = f.dir + "/temp.aep";
  // The first copy puts the rendered output paths into item 12. Its result then serves as the
  // user's project for the strict copy, so that both sides hold equal paths.
  TarkuRQItemCopier first(false, f.renderedPath, hostPath(f.userPath), 1, 2, "Done", 0, 0);
  ASSERT_EQ(first.performCopy(temp), 1);
  TarkuRQItemCopier again(true, f.renderedPath, hostPath(temp), 1, 2, "Done", 0, 0);
  EXPECT_EQ(again.performCopy(f.dir + "/temp2.aep"), 1);
  EXPECT_FALSE(again.mismatch);
}

// The user's project replaced by a file that is no project: the reason
// names the bytes it could not take, escaped, so that it never holds a
// line end or any other control byte.
TEST(RQItemCopier, AReasonNeverQuotesRawBytes) {
  struct Case {
    const char* name;
    // The chunk id is read from bytes 12-15. "Hello world!" fills 0-11, which leaves the line feed
    // and "The" as the id. The other contents have zero bytes inside, so they are built with an
    // explicit length of 16; without it the string would end at the first zero. The literal is
    // split before "Egg!" because E would otherwise be read as a digit of the \x00 escape.
    std::string content;
    std::string quoted;  // how the reason shows the chunk's id
  } cases[] = {
      {"a line feed in bytes 12-15", "Hello world!\nThese are my notes, no project", "\"\\x0AThe\""},
      {"a carriage return and a tab", std::string("RIFX\x7f\x00\x00\x00" "Egg!\r\tab", 16) + "more bytes",
       "\"\\x0D\\x09ab\""},
      {"control bytes and bytes beyond ASCII", std::string("RIFX\x7f\x00\x00\x00" "Egg!\x01\xff\"\\", 16) + "tail",
       "\"\\x01\\xFF\\\"\\\\\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyFixture f;
    ASSERT_TRUE(testhome::writeFile(f.userPath, c.content));
    TarkuRQItemCopier copier(false, f.renderedPath, hostPath(f.userPath), 1, 2, "Done", 0, 0);
    EXPECT_EQ(0, copier.performCopy(f.dir + "/temp.aep"));
    // Only this part of the reason is compared, so the words around it may change. The quoted id
    // also shows that a quote mark and a backslash each get a backslash in front.
    EXPECT_NE(std::string::npos, copier.problem.find("is not a project file that can be read (The chunk " + c.quoted +
                                                     " at offset 12 cannot be read.)"))
        << copier.problem;
    for (char ch : copier.problem) {
      // A plain char may be signed, and bytes from 0x80 up would then turn negative and fail the
      // comparison. They pass this loop; that 0xFF is escaped is covered by the quoted text above.
      const unsigned char b = static_cast<unsigned char>(ch);
      EXPECT_TRUE(b >= 0x20 && b != 0x7f) << "a raw byte " << int(b) << " in: " << copier.problem;
    }
  }
}

TEST(RQItemCopier, TakesTheUsersProjectInTheHostsStyle) {
  CopyFixture f;
  // A folder whose POSIX name holds ":" is written with "/" by the host.
  const std::string folder = f.dir + "/Shots: 1/2";
  // With an error code argument, create_directories reports a failure through it instead of
  // throwing, and the assertion can print the reason.
  std::error_code error;
  ASSERT_TRUE(std::filesystem::create_directories(folder, error)) << error.message();
  const std::string user = folder + "/user.aep";
  ASSERT_TRUE(testhome::writeFile(user, f.user));
  const std::string host = hostPath(user);
  // The two separators change places: the ":" inside the folder name becomes "/", and each "/"
  // between folders becomes ":".
  EXPECT_NE(std::string::npos, host.find("Shots/ 1:2:user.aep")) << host;
  struct Case {
    // The same file is reached by its host path but refused by its POSIX path, so the copier does
    // not fall back to reading the destination as POSIX.
    std::string destination;
    int result;
  } cases[] = {{host, 1}, {user, 0}, {"", 0}};
  for (const Case& k : cases) {
    const std::string temp = f.dir + "/temp.aep";
    // Removes the output of the round before. Otherwise the good copy from the first case would
    // still be there and make a refused case look as if it had written one.
    unlink(temp.c_str());
    TarkuRQItemCopier copier(false, f.renderedPath, k.destination, 1, 2, "Done", 0, 0);
    EXPECT_EQ(k.result, copier.performCopy(temp)) << k.destination;
    // A copy has the same length as the user's project, as fields are replaced in place. Comparing
    // sizes is thus enough to tell a full copy from none.
    EXPECT_EQ(k.result == 1, testhome::readFile(temp).size() == f.user.size()) << k.destination;
  }
}

// The user's project keeps an output path as it was typed, the rendered
// copy holds it as the host made it: a strict copy takes forms of one path
// as the same file (no mismatch, the item goes back), and only another file
// as a mismatch.
TEST(RQItemCopier, StrictCopyTakesFormsOfOnePathAsTheSameFile) {
  const struct Case {
    const char* what;
    // One path per module, in module order; the fixture writes them into rendered item 1 and the
    // user's item 12. In the last case "a:b.mov" is one file name within /r, whereas "/r/a/b.mov"
    // lies in a folder a, so the two must not be taken as equal.
    std::vector<std::string> rendered, user;
    bool mismatch;
  } cases[] = {
      {"the same text", {"/r/a/out.mov", "/r/b.mov"}, {"/r/a/out.mov", "/r/b.mov"}, false},
      {"\"//\" typed", {"/r/a/out.mov", "/r/b.mov"}, {"//r//a//out.mov", "/r//b.mov"}, false},
      {"\"/./\" typed", {"/r/a/out.mov", "/r/b.mov"}, {"/r/./a/./out.mov", "/./r/b.mov"}, false},
      {"both forms in the copy", {"//r/./a/out.mov", "/r//b.mov"}, {"/r/a/out.mov", "/r/b.mov"}, false},
      {"the host's HFS form", {"/r/a/out.mov", "/r/b.mov"}, {"Macintosh HD:r:a:out.mov", "/r/b.mov"}, false},
      {"a sequence", {"/r/s/f_[#####].tif", "/r/b.mov"}, {"/r//s/./f_[#####].tif", "/r/b.mov"}, false},
      {"another file", {"/r/a/out.mov", "/r/b.mov"}, {"/r/a/out2.mov", "/r/b.mov"}, true},
      {"another folder", {"/r/a/out.mov", "/r/b.mov"}, {"/r/a/./x/out.mov", "/r/b.mov"}, true},
      {"\":\" is no \"/\"", {"/r/a:b.mov", "/r/b.mov"}, {"/r/a/b.mov", "/r/b.mov"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CopyFixture f(c.rendered, c.user);
    const std::string temp = f.dir + "/temp.aep";
    // Strict is on in every case, since output paths are compared only then. Both items have two
    // modules, so a mismatch can come from the paths alone.
    TarkuRQItemCopier copier(true, f.renderedPath, hostPath(f.userPath), 1, 2, "Done", 0, 0);
    EXPECT_EQ(copier.performCopy(temp), c.mismatch ? 0 : 1);
    EXPECT_EQ(copier.mismatch, c.mismatch);
    EXPECT_EQ(pft::exists(temp), !c.mismatch);
    if (!c.mismatch) {
      // The rendered item went into the user's item: done, with the copy's
      // modules.
      const std::string copy = testhome::readFile(temp);
      EXPECT_EQ(fx::get32(copy, pft::itemAt(f.user, 12) + 12), 6u);
      const size_t om = pft::moduleAt(f.user, 12, 0);
      // The whole path field equals the rendered one, so the copy takes over the rendered
      // spelling: a typed "//r//a//out.mov" becomes "/r/a/out.mov".
      EXPECT_EQ(copy.substr(om + 72, 510), f.rendered.substr(pft::moduleAt(f.rendered, 1, 0) + 72, 510));
    }
  }
}

// ---------------------------------------------------------------------------

struct FakeOutputModule {
  // Each call is kept as "section|key|value" in the order it was made, so comparing the whole list
  // checks the order and the absence of extra records too.
  std::vector<std::string> records;
  void Add(const char* section, const char* key, const char* value) {
    records.push_back(std::string(section) + "|" + key + "|" + value);
  }
};
struct FakeItem {
  std::vector<std::string> records;
  std::vector<std::unique_ptr<FakeOutputModule>> modules;
  // The "#" marks values that came through the int overload. A number passed as text would give
  // "7" instead of "#7" and fail the comparison.
  void Add(const char* section, const char* key, int value) {
    records.push_back(std::string(section) + "|" + key + "|#" + std::to_string(value));
  }
  void Add(const char* section, const char* key, const char* value) {
    records.push_back(std::string(section) + "|" + key + "|" + value);
  }
  // Takes ownership of the raw pointer, so the dumper must create the module with new and must not
  // delete it. It is freed together with the item.
  void AddNewOutputModule(FakeOutputModule* om) { modules.emplace_back(om); }
};
// The tests fill this by position: {48000, 0, 2, 2} is the rate, the encoding, two bytes per
// sample and two channels.
struct HostSound {
  double sample_rateF;
  int32_t encoding;
  int32_t bytes_per_sample;
  int32_t num_channels;
};

// Builds the bytes of a project with two items: item 0 has one module and keeps the values of
// makeItem, item 1 has two modules set to unusual values. The module size has to fit the host
// version the dumper is given: 652 for 7, 708 for 8.
std::string dumpProject(size_t moduleSize) {
  fx::Project p;
  p.items = {fx::makeItem(0, 1, moduleSize), fx::makeItem(1, 2, moduleSize)};
  // Item 1: the edge cases of the display texts.
  std::string& r = p.items[1].record;
  fx::put16(r, 56, 0);
  // Offsets 58 and 60 are the horizontal and vertical resolution factors. Zero in both is shown as
  // "Full", like 1, but the size in brackets is then still written.
  fx::put16(r, 58, 0);
  fx::put16(r, 60, 0);
  fx::put32(r, 66, 3);
  fx::put32(r, 62, 7);
  fx::put32(r, 438, 1);
  // The colour depth is a signed number: -1 is shown as "Current Settings", and 0, 1, 2 and 3 as
  // 8, 16, 32 and "NA".
  fx::put32(r, 450, uint32_t(-1));
  fx::put32(r, 74, 0);
  fx::put32(r, 48, 2);
  fx::put32(r, 52, 10);
  fx::put32(r, 70, 9);
  fx::put32(r, 446, 0);
  fx::put32(r, 434, 2);
  fx::put32(r, 418, 1);
  fx::put32(r, 82, 5);
  fx::put32(r, 430, 0);
  fx::put32(r, 442, 2);
  std::string& a = p.items[1].modules[0].record;
  fx::put32(a, 584, 0);
  fx::put32(a, 620, 2);
  fx::put16(a, 616, 1);
  fx::put32(a, 592, 2);
  fx::put16(a, 602, 1);
  fx::put16(a, 606, 1);
  // The four crop sides follow each other as top, left, bottom, right. Their values all differ, so
  // that swapped sides would show in "T:10, L:20, B:30, R:40".
  fx::put16(a, 608, 10);
  fx::put16(a, 610, 20);
  fx::put16(a, 612, 30);
  fx::put16(a, 614, 40);
  std::string& b = p.items[1].modules[1].record;
  fx::put32(b, 620, uint32_t(-1));
  fx::put16(b, 616, 1);
  fx::put32(b, 592, 3);
  return fx::project(p);
}

TEST(RIFXRenderDumper, DisplayRecordsOfAnItem) {
  TarkuRIFXRenderDumper dumper;
  dumper.parse(pft::writeTemp(dumpProject(652)));
  FakeItem item;
  // Item 0 has one module, so one path, one sound and one number are passed. The sound is a valid
  // 48000 Hz one, yet the audio must be shown as "Off": having a sound is not enough to get it
  // described.
  const bool added = dumper.serializeToPISS<FakeItem, HostSound, FakeOutputModule>(
      &item, 0, 1920, 1080, {"Macintosh HD:out:a.png"}, std::vector<HostSound>{{48000, 0, 2, 2}}, {-1});
  ASSERT_TRUE(added);
  // The list pins texts and order together. In the size only the width is halved, 1920 / 2 = 960,
  // and unequal factors are what "Custom" stands for. The version is 7 without having been set.
  EXPECT_EQ(item.records, (std::vector<std::string>{
                              "KeyValuePair|AEPVersion|#7",
                              "KeyValuePair|Quality|Best",
                              "KeyValuePair|Resolution|Custom",
                              "KeyValuePair|Size|1920 x 1080 (960 x 1080)",
                              "KeyValuePair|ProxyUse|Use No Proxies",
                              "KeyValuePair|Effects|All On",
                              "KeyValuePair|DiskCache|Current Settings",
                              "KeyValuePair|ColorDepth|16",
                              "KeyValuePair|FrameBlending|On For Checked Layers",
                              "KeyValuePair|FieldRender|Upper Field First",
                              "KeyValuePair|Pulldown|SWWWS",
                              "KeyValuePair|MotionBlur|Current Settings",
                              "KeyValuePair|UseOpenGL|Yes",
                              "KeyValuePair|Solos|All Off",
                              "KeyValuePair|TimeSpan|Custom",
                              "KeyValuePair|SkipExistingFiles|Off",
                              "KeyValuePair|StorageOverflow|On",
                              "KeyValuePair|GuideLayers|All Off",
                          }));
  // Stops the test here if the count is wrong, since the next check reads the first module.
  ASSERT_EQ(item.modules.size(), 1u);
  EXPECT_EQ(item.modules[0]->records, (std::vector<std::string>{
                                          "OutputSettings|OutputModuleName|Based on Lossless",
                                          "OutputSettings|OutputToPath|Macintosh HD:out:a.png",
                                          "OutputSettings|Format|NA",
                                          "OutputSettings|OutputInfo1|NA",
                                          "OutputSettings|OutputInfo2|NA",
                                          "OutputSettings|OutputInfo3|NA",
                                          "OutputSettings|Embedding|Off",
                                          "OutputSettings|OutputAudio|Off",
                                          "OutputSettings|PostRenderAction|None",
                                          "OutputSettings|Channels|RGB + Alpha",
                                          "OutputSettings|Depth|NA",
                                          "OutputSettings|Color|NA",
                                          "OutputSettings|Stretch|-",
                                          "OutputSettings|Crop|-",
                                          "OutputSettings|FinalSize|NA",
                                      }));
}

TEST(RIFXRenderDumper, DisplayTextsOfEdgeValues) {
  struct Case {
    int hostVersion;
    size_t moduleSize;
  } cases[] = {{7, 652}, {8, 708}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.hostVersion);
    TarkuRIFXRenderDumper dumper;
    // The version is set before the parse and agrees with the module size the file was built with.
    dumper.hostVersion = k.hostVersion;
    dumper.parse(pft::writeTemp(dumpProject(k.moduleSize)));
    TarkuRIFXDisplayItem shown;
    // The lists run in module order. The first module gets two bytes and two channels, shown as 16
    // bit and Stereo, the second one byte and one channel, shown as 8 bit and Mono.
    ASSERT_TRUE(dumper.getDisplayRecords(1, 1920, 1080, {"/a", "/b"}, {{48000, 2, 2}, {44100, 1, 1}}, {2, 7}, &shown));
    EXPECT_EQ(shown.aepVersion, k.hostVersion);
    // Looking texts up by key ignores their order, which the test above covers. A key that is
    // absent gives an empty text and fails its comparison.
    std::map<std::string, std::string> s;
    for (const auto& r : shown.settings) s[r.key] = r.value;
    EXPECT_EQ(s["Quality"], "Wireframe");
    EXPECT_EQ(s["Resolution"], "Full");
    EXPECT_EQ(s["Size"], "1920 x 1080 (1920 x 1080)");
    EXPECT_EQ(s["ProxyUse"], "Use Comp Proxies Only");
    // A stored value without a text of its own is shown as "ERROR"; the call still succeeds and
    // the other settings keep their texts.
    EXPECT_EQ(s["Effects"], "ERROR");
    EXPECT_EQ(s["DiskCache"], "ERROR");
    EXPECT_EQ(s["ColorDepth"], "Current Settings");
    EXPECT_EQ(s["FrameBlending"], "Off For All Layers");
    EXPECT_EQ(s["FieldRender"], "Lower Field First");
    EXPECT_EQ(s["Pulldown"], "WWWWS");
    EXPECT_EQ(s["MotionBlur"], "ERROR");
    EXPECT_EQ(s["UseOpenGL"], "No");
    EXPECT_EQ(s["Solos"], "Current Settings");
    EXPECT_EQ(s["TimeSpan"], "Work Area");
    EXPECT_EQ(s["SkipExistingFiles"], "On");
    EXPECT_EQ(s["StorageOverflow"], "Off");
    EXPECT_EQ(s["GuideLayers"], "Current Settings");
    ASSERT_EQ(shown.outputModules.size(), 2u);
    std::map<std::string, std::string> a, b;
    for (const auto& r : shown.outputModules[0]) a[r.key] = r.value;
    for (const auto& r : shown.outputModules[1]) b[r.key] = r.value;
    EXPECT_EQ(a["OutputModuleName"], "Lossless");
    EXPECT_EQ(a["Embedding"], "Project Link And Copy");
    EXPECT_EQ(a["OutputAudio"], "48.000 kHz / 16 bit / Stereo");
    EXPECT_EQ(a["PostRenderAction"], "Set Proxy");
    EXPECT_EQ(a["Channels"], "Alpha");
    EXPECT_EQ(a["Stretch"], "NA");
    EXPECT_EQ(a["Crop"], "T:10, L:20, B:30, R:40");
    EXPECT_EQ(b["Embedding"], "Off");
    EXPECT_EQ(b["OutputAudio"], "44.100 kHz / 8 bit / Mono");
    EXPECT_EQ(b["PostRenderAction"], "NA");
    EXPECT_EQ(b["Channels"], "ERROR");
  }
  // Colour depth 3 and factors 2/2, 3/3, 4/4.
  const struct {
    // The factors divide the frame size: 1920 x 1080 with 3 and 3 gives 640 x 360. Factors of 1
    // and 1 leave out the brackets altogether.
    int16_t x, y;
    int32_t depth;
    const char* resolution;
    const char* size;
    const char* colorDepth;
  } more[] = {{2, 2, 3, "Half", "1920 x 1080 (960 x 540)", "NA"},
              {3, 3, 2, "Third", "1920 x 1080 (640 x 360)", "32"},
              {4, 4, 0, "Quarter", "1920 x 1080 (480 x 270)", "8"},
              {1, 1, 1, "Full", "1920 x 1080", "16"}};
  for (const auto& k : more) {
    fx::Project p;
    p.items = {fx::makeItem(0, 1, 652)};
    fx::put16(p.items[0].record, 58, uint16_t(k.x));
    fx::put16(p.items[0].record, 60, uint16_t(k.y));
    fx::put32(p.items[0].record, 450, uint32_t(k.depth));
    TarkuRIFXRenderDumper dumper;
    dumper.parse(pft::writeTemp(fx::project(p)));
    TarkuRIFXDisplayItem shown;
    ASSERT_TRUE(dumper.getDisplayRecords(0, 1920, 1080, {"/a"}, {{0, 0, 0}}, {0}, &shown));
    std::map<std::string, std::string> s;
    for (const auto& r : shown.settings) s[r.key] = r.value;
    EXPECT_EQ(s["Resolution"], k.resolution);
    EXPECT_EQ(s["Size"], k.size);
    EXPECT_EQ(s["ColorDepth"], k.colorDepth);
  }
}

// The output paths of an item's modules as the file holds them, for both
// module sizes; nothing for an item that was not read.
TEST(RIFXRenderDumper, OutputModulePathsOfAnItem) {
  for (int hostVersion : {7, 8}) {
    SCOPED_TRACE(hostVersion);
    TarkuRIFXRenderDumper dumper;
    dumper.hostVersion = hostVersion;
    dumper.parse(pft::writeTemp(dumpProject(hostVersion > 7 ? 708 : 652)));
    std::vector<std::string> paths;
    ASSERT_TRUE(dumper.getOutputModulePaths(1, &paths));
    EXPECT_EQ(paths, (std::vector<std::string>{"/out/item1_0_[####].png", "/out/item1_1_[####].png"}));
    // The same vector is passed again while it still holds two paths. It must end with one, so a
    // successful call replaces the content and does not append.
    ASSERT_TRUE(dumper.getOutputModulePaths(0, &paths));
    EXPECT_EQ(paths, (std::vector<std::string>{"/out/item0_0_[####].png"}));
    for (int index : {-1, 2}) EXPECT_FALSE(dumper.getOutputModulePaths(index, &paths)) << index;
    // The vector still has the one path of item 0, so a refused index leaves the caller's list as
    // it was.
    EXPECT_EQ(1u, paths.size());
    EXPECT_FALSE(dumper.getOutputModulePaths(0, nullptr));
  }
  TarkuRIFXRenderDumper unread;
  // Parsing a file that does not exist must not throw; the dumper is then left without items and
  // refuses even index 0.
  unread.parse("/nonexistent/project.aep");
  std::vector<std::string> paths;
  EXPECT_FALSE(unread.getOutputModulePaths(0, &paths));
}

TEST(RIFXRenderDumper, NothingForItemsItCannotDescribe) {
  TarkuRIFXRenderDumper dumper;
  dumper.parse(pft::writeTemp(dumpProject(652)));
  const struct {
    const char* name;
    int index;
    // How many paths are passed. Two sounds and two numbers always go with them, so in the last
    // case the single path for two modules is the only thing short.
    size_t paths;
  } cases[] = {{"index past the queue", 2, 2}, {"negative index", -1, 2}, {"fewer paths than modules", 1, 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    FakeItem item;
    // The extra parentheses keep the commas between the template arguments from being taken as
    // separate macro arguments.
    EXPECT_FALSE((dumper.serializeToPISS<FakeItem, HostSound, FakeOutputModule>(&item, k.index, 10, 10, std::vector<std::string>(k.paths, "/p"),
                                        std::vector<HostSound>(2), std::vector<long>(2, 0))));
    // A refusal must come before the first Add, so that the caller never gets a half-filled item.
    EXPECT_TRUE(item.records.empty());
    EXPECT_TRUE(item.modules.empty());
  }
  // A failed parse leaves nothing to describe and throws nothing.
  TarkuRIFXRenderDumper missing;
  missing.parse(testhome::makeTempDir("pf") + "/none.aep");
  EXPECT_NE(testhome::readFile(pft::logPath()).find("ERROR\tException thrown during RIFX parsing."), std::string::npos);
  FakeItem item;
  EXPECT_FALSE((missing.serializeToPISS<FakeItem, HostSound, FakeOutputModule>(&item, 0, 10, 10, {"/p"},
                                                                            std::vector<HostSound>(1), {0})));
  // A damaged section: the items read before the damage stay describable.
  fx::Project p;
  p.items = {fx::makeItem(0, 1, 652), fx::makeItem(1, 1, 652)};
  std::string damaged = fx::project(p);
  // The module's header starts 16 bytes before its record. Four bytes are replaced by four, so the
  // rest of the file keeps its offsets and only this header is damaged.
  const size_t second = pft::moduleAt(damaged, 1, 0);
  damaged.replace(second - 16, 4, fx::be32(2));  // the second item's module header says 2
  TarkuRIFXRenderDumper partial;
  partial.parse(pft::writeTemp(damaged));
  TarkuRIFXDisplayItem shown;
  EXPECT_TRUE(partial.getDisplayRecords(0, 10, 10, {"/p"}, {{0, 0, 0}}, {0}, &shown));
  // Two of everything are passed, as many as the damaged header claims. The refusal therefore
  // cannot come from lists that are too short, only from the item not having been read.
  EXPECT_FALSE(partial.getDisplayRecords(1, 10, 10, {"/p", "/q"}, {{0, 0, 0}, {0, 0, 0}}, {0, 0}, &shown));
}

}  // namespace
