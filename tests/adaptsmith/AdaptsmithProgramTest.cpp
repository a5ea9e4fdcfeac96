// The staged Adaptsmith program off-screen, in a copy of the stage tree,
// answered from a script: what it installs, with which modes, and the
// override file it leaves for the external-renderer machinery.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "RendererOverrideMap.h"
#include "TestHome.h"
#include "TestProcess.h"

namespace fs = std::filesystem;

namespace {

// The absence checks rest on this: a path that can't be examined gives 0, so a test expecting 0u
// says that nothing was installed there. lstat judges a link itself, not its target. The mask
// drops the file type but keeps the set-id and sticky bits, so a regular file with st_mode 0100644
// gives 0644, and a match on 0755 also shows that none of those extra bits is set.
unsigned modeOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Builds a fresh stage tree for each test, with text files in place of the host and both plug-ins,
// and real copies of Adaptsmith and the Applications folder. A test may repoint program before it
// calls run(); the record and the override file are read afterwards.
class AdaptsmithProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    umask(0);  // what Adaptsmith installs must not depend on the mask
    root = testhome::makeTempDir("adaptsmith");
    stage = root + "/stage";
    std::string staged = AMBREL_STAGE_DIR;
    plugin7 = stage + "/Host.app/Contents/Plug-ins/AmbrelPro";
    plugin8 = stage + "/Plug-ins-8/AmbrelPro";
    fs::create_directories(plugin7);
    fs::create_directories(plugin8);
    fs::create_directories(stage + "/Host.app/Contents/MacOS");
    ASSERT_TRUE(testhome::writeFile(stage + "/Host.app/Contents/MacOS/comphost", "host"));
    ASSERT_TRUE(testhome::writeFile(plugin7 + "/AmbrelPro.so", "plug-in"));
    ASSERT_TRUE(testhome::writeFile(plugin8 + "/AmbrelPro8.so", "plug-in 8"));
    // fs::copy makes the last folder of the destination but not its parents, so plugin7 must exist
    // by now. plugin8 gets no Adaptsmith here; the release-8 test adds its own.
    fs::copy(staged + "/Host.app/Contents/Plug-ins/AmbrelPro/Adaptsmith.app", plugin7 + "/Adaptsmith.app",
             fs::copy_options::recursive);
    fs::copy(staged + "/Applications", stage + "/Applications", fs::copy_options::recursive);
    program = plugin7 + "/Adaptsmith.app/Contents/MacOS/Adaptsmith";
    // The discovered path is compared as text, so this must be spelled from stage just as the
    // program is expected to write it.
    screamer = stage + "/Applications/Newtek/ScreamerNet.app/Contents/MacOS/ScreamerNet";
    // This folder hangs on XDG_DATA_HOME, not on root, so it can still hold what an earlier test
    // installed. Clearing it ties the later checks on modes, and on a missing overrides.xml, to
    // the current run.
    renderers = std::string(getenv("XDG_DATA_HOME")) + "/Halcyra Software/AmbrelPro2/Renderers";
    fs::remove_all(renderers);
    script = root + "/answers.txt";
    record = root + "/record.txt";
    ASSERT_TRUE(testhome::writeFile(script, ""));
  }

  // Appends the answers to the script, then starts whatever program names at that moment, with
  // args as the plug-in folders to update besides its own. Because answers are appended, a second
  // call within one test would leave the first call's lines in front.
  testhome::ProcessResult run(const std::string& answers, const std::vector<std::string>& args) {
    // EXPECT, because gtest's ASSERT macros return without a value and can't be used in a function
    // that returns one.
    EXPECT_TRUE(testhome::appendFile(script, answers));
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> env{
        {"QT_QPA_PLATFORM", "offscreen"},
        {"AMBREL_UI_SCRIPT", script},
        {"AMBREL_UI_RECORD", record},
        {"AMBREL_UI_SNAPSHOTS", root + "/snapshots"},
        {"AMBREL_UI_SCREEN", "1280x800+24"},
        {"AMBREL_UI_TIMEOUT", ""},
        {"AMBREL_APPLICATION_DIRS", ""},
    };
    return testhome::runProcess(argv, env, "", 120);
  }
  std::string recordText() const { return testhome::readFile(record); }
  std::string overrides() const { return testhome::readFile(renderers + "/overrides.xml"); }

  std::string root, stage, plugin7, plugin8, program, screamer, renderers, script, record;
};

TEST_F(AdaptsmithProgram, InstallsEverywhereAndRecordsDiscoveredScreamerNet) {
  fs::create_directories(renderers);
  // The old entry is spelled "LightWave" while the program writes "lightwave", so the test shows
  // that an entry differing in case is replaced, not joined by a second one. The cinema4d entry
  // must survive.
  ASSERT_TRUE(testhome::writeFile(renderers + "/overrides.xml",
                                  "<?xml version=\"1.0\" ?>\n<overrides version=\"1.0\">\n"
                                  "<renderer name=\"cinema4d\">/opt/C4D/Cinema4D</renderer>\n"
                                  "<renderer name=\"LightWave\">/old/ScreamerNet</renderer>\n"
                                  "</overrides>\n"));
  testhome::ProcessResult r =
      run("Adaptsmith | Adaptsmith | snapshot=adaptsmith-main; press=Install\n"
          "Adaptsmith | ScreamerNet | snapshot=adaptsmith-screamernet; press=Discover\n"
          "Adaptsmith | Use discovered version of ScreamerNet? | snapshot=adaptsmith-discovered; press=Yes\n"
          "Adaptsmith | Update successful - Please restart After Effects | snapshot=adaptsmith-done; press=Ok\n",
          {plugin8});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(recordText().find("unanswered"), std::string::npos) << recordText();

  // plugin7 is updated because the program lies in it, plugin8 because it was passed as an
  // argument.
  for (const std::string& p : {plugin7, plugin8}) {
    EXPECT_EQ(modeOf(p + "/adapters"), 0755u) << p;
    EXPECT_EQ(modeOf(p + "/adapters/scenerelay"), 0755u) << p;
    EXPECT_EQ(testhome::readFile(p + "/adapters/scenerelay"), testhome::readFile(SCENERELAY_PATH)) << p;
  }
  // With the mask at 0, a file simply created with 0666 would stay 0666, so 0644 here means the
  // mode was set on purpose.
  EXPECT_EQ(modeOf(renderers + "/lightwave.xml"), 0644u);
  EXPECT_EQ(modeOf(renderers + "/lightwave.png"), 0644u);
  EXPECT_EQ(testhome::readFile(renderers + "/lightwave.xml"),
            testhome::readFile(std::string(AMBREL_SOURCE_ROOT) + "/resources/lightwave.xml"));

  std::string text = overrides();
  size_t c4d = text.find("<renderer name=\"cinema4d\">/opt/C4D/Cinema4D</renderer>");
  // The closing tag is part of the search text, which pins the new entry to the end of the list.
  size_t lw = text.find("<renderer name=\"lightwave\">" + screamer + "</renderer>\n</overrides>\n");
  EXPECT_NE(c4d, std::string::npos) << text;
  EXPECT_NE(lw, std::string::npos) << text;
  // npos is the largest size_t, so this comparison would pass with the lightwave entry missing;
  // the two checks above rule that out.
  EXPECT_LT(c4d, lw);
  EXPECT_EQ(text.find("/old/ScreamerNet"), std::string::npos);
  // The external-renderer machinery reads it back.
  RendererOverrideMap* map = RendererOverrideMap::getInstance();
  ASSERT_TRUE(map->load((renderers + "/overrides.xml").c_str()));
  // Must stop the test on null, since the next line builds a std::string from the pointer.
  ASSERT_NE(map->getPathForRenderer("lightwave"), nullptr);
  EXPECT_EQ(std::string(map->getPathForRenderer("lightwave")), screamer);
  EXPECT_STREQ(map->getPathForRenderer("cinema4d"), "/opt/C4D/Cinema4D");
}

TEST_F(AdaptsmithProgram, BrowsedPathWithSpecialCharactersRoundTrips) {
  // "&" and "<" have a meaning in XML, so this path comes back unchanged only if it is escaped on
  // writing and decoded on reading. That is why it is checked through the map and not by searching
  // the file's text.
  std::string odd = root + "/Light & <Wave>/ScreamerNet";
  fs::create_directories(root + "/Light & <Wave>");
  ASSERT_TRUE(testhome::writeFile(odd, "sn"));
  testhome::ProcessResult r = run(
      "Adaptsmith | Adaptsmith | press=Install\n"
      "Adaptsmith | ScreamerNet | press=Browse...\n"
      "Adaptsmith | Locate ScreamerNet | choose=" + odd + "\n"
      "Adaptsmith | Update successful - Please restart After Effects | press=Ok\n",
      {});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(recordText().find("unanswered"), std::string::npos) << recordText();
  // The panel starts in the NewTek folder of the applications folder.
  EXPECT_NE(recordText().find("\tpanel\tLocate ScreamerNet\t" + stage + "/Applications/Newtek\t"), std::string::npos)
      << recordText();
  RendererOverrideMap* map = RendererOverrideMap::getInstance();
  ASSERT_TRUE(map->load((renderers + "/overrides.xml").c_str()));
  ASSERT_NE(map->getPathForRenderer("lightwave"), nullptr);
  EXPECT_EQ(std::string(map->getPathForRenderer("lightwave")), odd);
  // Only the host's own plug-in copy without the release-8 folder.
  EXPECT_EQ(modeOf(plugin7 + "/adapters/scenerelay"), 0755u);
  // plugin8 exists in the tree but was not passed as an argument, so it must be left alone.
  EXPECT_EQ(modeOf(plugin8 + "/adapters"), 0u);
}

TEST_F(AdaptsmithProgram, CancelEndsIncompleteWithoutOverrides) {
  testhome::ProcessResult r =
      run("Adaptsmith | Adaptsmith | press=Install\n"
          "Adaptsmith | ScreamerNet | press=Cancel\n"
          "Adaptsmith | Cancel locating ScreamerNet? | snapshot=adaptsmith-cancel; press=Yes\n"
          "Adaptsmith | Update process incomplete. | press=Ok\n",
          {plugin8});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(recordText().find("unanswered"), std::string::npos) << recordText();
  EXPECT_EQ(recordText().find("Update successful"), std::string::npos);
  // SetUp removed the whole folder, so a file found here could only come from this run.
  EXPECT_EQ(access((renderers + "/overrides.xml").c_str(), F_OK), -1);
  // Cancelling gives up ScreamerNet's place, not the adapters: they are installed in spite of the
  // "incomplete" message, and the exit status is still 0.
  EXPECT_EQ(modeOf(plugin8 + "/adapters/scenerelay"), 0755u);
}

// The copy staged beside the release-8 build lies outside the host's
// bundle: it installs beside itself and discovers ScreamerNet in the
// Applications folder of the tree it lies in, as the host's copy does.
TEST_F(AdaptsmithProgram, TheReleaseEightCopyInstallsBesideItselfAndDiscoversScreamerNet) {
  fs::copy(std::string(AMBREL_STAGE_DIR) + "/Plug-ins-8/AmbrelPro/Adaptsmith.app", plugin8 + "/Adaptsmith.app",
           fs::copy_options::recursive);
  // Must come before run(), which puts program first in the argument list.
  program = plugin8 + "/Adaptsmith.app/Contents/MacOS/Adaptsmith";
  testhome::ProcessResult r =
      run("Adaptsmith | Adaptsmith | press=Install\n"
          "Adaptsmith | ScreamerNet | press=Discover\n"
          "Adaptsmith | Use discovered version of ScreamerNet? | press=Yes\n"
          "Adaptsmith | Update successful - Please restart After Effects | press=Ok\n",
          {});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(recordText().find("unanswered"), std::string::npos) << recordText();
  EXPECT_EQ(modeOf(plugin8 + "/adapters/scenerelay"), 0755u);
  // With no arguments the host's copy is not touched, the mirror image of the browsing test, where
  // plugin7 is updated and plugin8 is not.
  EXPECT_EQ(modeOf(plugin7 + "/adapters"), 0u);
  EXPECT_EQ(modeOf(renderers + "/lightwave.xml"), 0644u);
  EXPECT_NE(overrides().find("<renderer name=\"lightwave\">" + screamer + "</renderer>"), std::string::npos);
}

// A FOLDER that is not there is named, and a run that updated no plug-in
// copy says so instead of success.
TEST_F(AdaptsmithProgram, NoCopyUpdatedIsSaidAndAMissingFolderNamed) {
  const std::string alone = root + "/alone";
  fs::create_directories(alone);
  // Nothing but Adaptsmith is put in this folder, no AmbrelPro.so or AmbrelPro8.so, so it does not
  // count as a plug-in copy and gets no adapters.
  fs::copy(std::string(AMBREL_STAGE_DIR) + "/Plug-ins-8/AmbrelPro/Adaptsmith.app", alone + "/Adaptsmith.app",
           fs::copy_options::recursive);
  program = alone + "/Adaptsmith.app/Contents/MacOS/Adaptsmith";
  const std::string missing = root + "/no such folder";
  testhome::ProcessResult r =
      run("Adaptsmith | Adaptsmith | press=Install\n"
          "Adaptsmith | ScreamerNet | press=Browse...\n"
          "Adaptsmith | Locate ScreamerNet | choose=" + screamer + "\n"
          "Adaptsmith | No plug-in copy was updated ~ There is no folder '" + missing + "'. | "
          "snapshot=adaptsmith-nocopy; press=Ok\n",
          {missing});
  ASSERT_FALSE(r.timedOut);
  // Updating no copy is a failure to the caller, unlike a cancelled or unanswered run, which ends
  // with 0.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Adaptsmith: there is no folder '" + missing + "'\n"), std::string::npos) << r.err;
  const std::string rec = recordText();
  EXPECT_EQ(rec.find("unanswered"), std::string::npos) << rec;
  EXPECT_EQ(rec.find("Update successful"), std::string::npos) << rec;
  EXPECT_NE(rec.find("No plug-in copy was updated"), std::string::npos) << rec;
  EXPECT_EQ(modeOf(alone + "/adapters"), 0u);
  EXPECT_EQ(modeOf(plugin7 + "/adapters"), 0u);
  EXPECT_EQ(modeOf(plugin8 + "/adapters"), 0u);
  // What it could do is done: the description and ScreamerNet's place.
  EXPECT_EQ(modeOf(renderers + "/lightwave.xml"), 0644u);
  EXPECT_NE(overrides().find("<renderer name=\"lightwave\">" + screamer + "</renderer>"), std::string::npos);
}

TEST_F(AdaptsmithProgram, UnansweredRunEndsWithoutInstalling) {
  // The script stays as empty as SetUp made it, so the first dialog finds no answer and the
  // program has to end by itself.
  testhome::ProcessResult r = run("", {});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  // Shows that the program got as far as its main dialog; otherwise the missing adapters folder
  // below could just mean that it never started properly.
  EXPECT_NE(recordText().find("Adaptsmith\tdialog\tAdaptsmith\t"), std::string::npos) << recordText();
  EXPECT_EQ(modeOf(plugin7 + "/adapters"), 0u);
}

}  // namespace
