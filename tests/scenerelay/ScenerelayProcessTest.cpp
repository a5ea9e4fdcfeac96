// scenerelay as a program: its modes, messages and statuses, and the launch
// that turns it into the ScreamerNet stand-in.
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestHome.h"
#include "TestProcess.h"

namespace {

const std::string kStage = AMBREL_STAGE_DIR;
const std::string kScenerelay = kStage + "/Host.app/Contents/Plug-ins/AmbrelPro/adapters/scenerelay";
const std::string kScenerelay8 = kStage + "/Plug-ins-8/AmbrelPro/adapters/scenerelay";
const std::string kScreamerNet = kStage + "/Applications/Newtek/ScreamerNet.app/Contents/MacOS/ScreamerNet";
const std::string kData = std::string(AMBREL_TEST_DATA_DIR) + "/data";

const std::string kBanner = "\nScenerelay v1.0\nCommand line adapter/parser for NewTek Lightwave\n";

testhome::ProcessResult relay(const std::vector<std::string>& args) {
  std::vector<std::string> all = {kScenerelay};
  all.insert(all.end(), args.begin(), args.end());
  return testhome::runProcess(all, {}, "", 60);
}

TEST(Scenerelay, IsStagedBesideBothPlugins) {
  EXPECT_TRUE(testhome::pathExists(kScenerelay));
  EXPECT_TRUE(testhome::pathExists(kScenerelay8));
}

TEST(Scenerelay, RqinfoWritesTheScenesOwnValuesEscaped) {
  std::string dir = testhome::makeTempDir("rq");
  std::string info = dir + "/info.xml";
  testhome::ProcessResult r = relay({"rqinfo", "-s", "5", "-t", info, kData + "/shot.lws"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testhome::readFile(info),
            "<?xml version=\"1.0\" ?>\n"
            "<rqinfo version=\"1.0\" source=\"scenerelay\">\n"
            "<startframe>1</startframe>\n"
            "<endframe>60</endframe>\n"
            "<framestep>1</framestep>\n"
            "<savename>Renders/shot_a&amp;b &lt;final&gt;</savename>\n"
            "</rqinfo>\n");
  // A missing value ends the run after the lines written before it.
  std::string scene = dir + "/noprefix.lws";
  testhome::writeFile(scene, "LWSC\n3\n\nFirstFrame 2\nLastFrame 4\nFrameStep 1\n");
  r = relay({"RQINFO", "-t", info, scene});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nScenerelay: ERROR: Property does not exist.\n\n");
  EXPECT_EQ(testhome::readFile(info),
            "<?xml version=\"1.0\" ?>\n<rqinfo version=\"1.0\" source=\"scenerelay\">\n<startframe>2</startframe>\n"
            "<endframe>4</endframe>\n<framestep>1</framestep>\n");
  r = relay({"rqinfo", "-t", dir + "/no/such/info.xml", kData + "/shot.lws"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nError writing RQInfo control\n\n");
}

struct MessageCase {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::string out;  // prefix of standard output
  std::string err;  // whole standard error
};

TEST(Scenerelay, CommandLineErrors) {
  std::string scene = kData + "/shot.lws";
  const MessageCase cases[] = {
      {"no argument", {}, 255, kBanner + "\nusage: scenerelay [-sepofvhki]", ""},
      {"unknown mode", {"render", "-t", "x", scene}, 1, kBanner + "\nScenerelay: ERROR: Unknown mode 'render'\n\n", ""},
      {"missing input", {"launch", "-t", kScreamerNet}, 255, kBanner + "\nScenerelay: ERROR: Missing input.\n\n", ""},
      {"missing target", {"launch", scene}, 255, "", "\nScenerelay: ERROR: Missing target.\n\n"},
      {"empty target", {"rqinfo", "-t", "", scene}, 255, "", "\nScenerelay: ERROR: Missing target.\n\n"},
      {"launch_cfm", {"Launch_CFM", "-t", kScreamerNet, scene}, 1, "",
       "\nScenerelay: ERROR: launch_cfm has no meaning on this platform; use launch.\n\n"},
      {"missing scene", {"launch", "-t", kScreamerNet, "/no/such.lws"}, 1, "",
       "\nScenerelay: ERROR: Could not open scene file for parsing.\n\n"},
  };
  for (const MessageCase& c : cases) {
    testhome::ProcessResult r = relay(c.args);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out.compare(0, c.out.size(), c.out), 0) << c.what << "\n" << r.out;
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "") << c.what;
    }
    EXPECT_EQ(r.err, c.err) << c.what;
  }
  // -i prints the usage text and reading goes on.
  testhome::ProcessResult r = relay({"rqinfo", "-i", "x", "-t", testhome::root() + "/i.xml", scene});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\n\t[-k <jpg | psd32 | psd24 | png24 | png32 | tga24 | tga32 | tiff24 | tiff32> ]\n\n"),
            std::string::npos);
}

TEST(Scenerelay, LaunchBecomesScreamerNetAndRendersIntoTheOutputFolder) {
  std::string content = testhome::makeTempDir("content");
  std::string outDir = testhome::makeTempDir("frames");
  std::string changed = testhome::makeTempDir("scene") + "/changed.lws";
  testhome::ProcessResult r =
      relay({"launch", "-t", kScreamerNet, "-c", content, "-s", "1", "-e", "10", "-f", outDir + "/frame_", "-k",
             "PNG24", "-h", "48", "-v", "32", "-o", changed, kData + "/shot.lws", "-s", "99"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // The process became the stand-in: its argument lines, an empty environment.
  EXPECT_NE(r.out.find("argv[0]='" + kScreamerNet + "'\nargv[1]='-3'\nargv[2]='-d" + content + "'\nargv[3]='" +
                       changed + "'\nargv[4]='1'\nargv[5]='10'\nargv[6]='1'\nEnvironment: 0 entries\n"),
            std::string::npos)
      << r.out;
  for (int f = 1; f <= 10; ++f) {
    EXPECT_NE(r.out.find("Rendering frame " + std::to_string(f) + "\n"), std::string::npos) << f;
    char name[64];
    snprintf(name, sizeof name, "/frame_%04d.png", f);
    EXPECT_TRUE(testhome::pathExists(outDir + name)) << name;
  }
  EXPECT_NE(r.out.find("Render complete.\n"), std::string::npos);
  std::string text = testhome::readFile(changed);
  for (const char* line : {"\nFirstFrame 1\n", "\nLastFrame 10\n", "\nSaveRGB 1\n", "\nRGBImageSaver LW_PNG24(.png)\n",
                           "\nFrameSize 48 32\n", "\nGlobalFrameSize 48 32\n", "\nMaskPosition 0 0 48 32\n",
                           "\nGlobalMaskPosition 0 0 48 32\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_NE(text.find("\nSaveRGBImagesPrefix " + outDir + "/frame_\n"), std::string::npos);
}

TEST(Scenerelay, LaunchOverridesAndDefaults) {
  std::string dir = testhome::makeTempDir("shots");
  std::string scene = dir + "/a.lws";
  testhome::writeFile(scene, "LWSC\n3\n\nFirstFrame 1\nLastFrame 3\nFrameStep 1\nSaveRGBImagesPrefix out_\n"
                             "RGBImageSaver LW_TGA24(.tga)\nFrameSize 20 10\n");
  std::string changed = dir + "/changed.lws";
  // -s twice (the last wins), -k in lower case ignored, -h without -v, no -c:
  // the content folder is the scene's folder; SaveRGB added at the end.
  testhome::ProcessResult r =
      relay({"LAUNCH", "-s", "10", "-s", "2", "-e", "2", "-k", "jpg", "-h", "640", "-o", changed, "-t",
             kScreamerNet, scene});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("argv[2]='-d" + dir + "'\n"), std::string::npos) << r.out;
  EXPECT_EQ(testhome::readFile(changed),
            "LWSC\n3\n\nFirstFrame 2\nLastFrame 2\nFrameStep 1\nSaveRGBImagesPrefix out_\n"
            "RGBImageSaver LW_TGA24(.tga)\nFrameSize 20 10\nSaveRGB 1\n");
  EXPECT_TRUE(testhome::pathExists(dir + "/out_0002.tga"));
  // -k JPG (upper case) sets the saver.
  r = relay({"launch", "-k", "JPG", "-o", changed, "-t", kScreamerNet, scene});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(testhome::readFile(changed).find("\nRGBImageSaver LW_JPEG(.jpg)\n"), std::string::npos);
}

TEST(Scenerelay, DefaultOutputSceneIsAPrivateTemporaryFile) {
  std::string dir = testhome::makeTempDir("tmpout");
  std::string scene = dir + "/b.lws";
  testhome::writeFile(scene, "LWSC\n3\n\nFirstFrame 1\nLastFrame 1\nFrameStep 1\nSaveRGBImagesPrefix p_\n");
  std::string tmp = getenv("TMPDIR");
  std::vector<std::string> before = testhome::listFolder(tmp);
  testhome::ProcessResult first = relay({"launch", "-t", kScreamerNet, scene});
  testhome::ProcessResult second = relay({"launch", "-t", kScreamerNet, scene});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, 0) << second.err;
  std::vector<std::string> after = testhome::listFolder(tmp);
  std::vector<std::string> added;
  for (const std::string& n : after)
    if (std::find(before.begin(), before.end(), n) == before.end()) added.push_back(n);
  // Two runs, two distinct scene files, neither of them the old fixed name.
  ASSERT_EQ(added.size(), 2u);
  for (const std::string& n : added) {
    EXPECT_EQ(n.compare(0, 8, "ap2temp-"), 0) << n;
    EXPECT_NE(n, "ap2temp.lws");
    EXPECT_TRUE(first.out.find("argv[3]='" + tmp + "/" + n + "'") != std::string::npos ||
                second.out.find("argv[3]='" + tmp + "/" + n + "'") != std::string::npos)
        << n;
    struct stat st;
    ASSERT_EQ(stat((tmp + "/" + n).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << n;
  }
  EXPECT_TRUE(testhome::pathExists(dir + "/p_0001.png"));
}

TEST(Scenerelay, NothingStartsWhenTheSceneLacksFramesOrTheTargetCannotRun) {
  std::string dir = testhome::makeTempDir("nf");
  std::string scene = dir + "/c.lws";
  testhome::writeFile(scene, "LWSC\n3\n\nLastFrame 3\nFrameStep 1\n");
  std::string changed = dir + "/changed.lws";
  testhome::ProcessResult r = relay({"launch", "-t", kScreamerNet, "-o", changed, scene});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nScenerelay: ERROR: Property does not exist.\n\n");
  EXPECT_EQ(r.out, "");  // the stand-in never ran
  EXPECT_EQ(testhome::readFile(changed), "LWSC\n3\n\nLastFrame 3\nFrameStep 1\nSaveRGB 1\n");

  // A target that cannot be started is reported, with a non-zero status.
  testhome::writeFile(scene, "LWSC\n3\n\nFirstFrame 1\nLastFrame 1\nFrameStep 1\n");
  std::string notProgram = dir + "/not-a-program";
  testhome::writeFile(notProgram, "text");
  r = relay({"launch", "-t", notProgram, "-o", changed, scene});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nScenerelay: ERROR: could not start " + notProgram + ": Permission denied\n\n");
}

}  // namespace
