// scenerelay as a program: its modes, messages and statuses, and the launch
// that turns it into the ScreamerNet stand-in.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "LWScene.h"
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
  return testhome::runProcess(all, {}, "", 120);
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
  // A missing value ends the run before the file is touched: the earlier
  // file stays whole, and nothing half-written is left beside it.
  const std::string before = testhome::readFile(info);
  r = relay({"RQINFO", "-t", info, scene});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nScenerelay: ERROR: Property does not exist.\n\n");
  EXPECT_EQ(testhome::readFile(info), before);
  r = relay({"rqinfo", "-t", dir + "/fresh.xml", scene});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ((std::vector<std::string>{"info.xml", "noprefix.lws"}), testhome::listFolder(dir));
  r = relay({"rqinfo", "-t", dir + "/no/such/info.xml", kData + "/shot.lws"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nError writing RQInfo control\n\n");
}

// The rqinfo document is well-formed XML whatever the prefix: markup
// characters are escaped, and a prefix holding a control character, which
// XML cannot carry at all, is refused with the file left as it was.
TEST(Scenerelay, RqinfoIsWellFormedXmlOrRefused) {
  std::string dir = testhome::makeTempDir("rqxml");
  std::string scene = dir + "/s.lws";
  std::string info = dir + "/info.xml";
  const std::string prefix = "Renders/a&b <c> \"d\" 'e' \xc3\xa9]]>";
  testhome::writeFile(scene, "LWSC\n3\n\nFirstFrame 3\nLastFrame 9\nFrameStep 2\nSaveRGBImagesPrefix " + prefix + "\n");
  testhome::ProcessResult r = relay({"rqinfo", "-t", info, scene});
  ASSERT_EQ(r.status, 0) << r.err;
  TiXmlDocument doc;
  doc.Parse(testhome::readFile(info).c_str());
  ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
  const TiXmlElement* root = doc.FirstChildElement("rqinfo");
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->FirstChildElement("savename"), nullptr);
  EXPECT_STREQ(prefix.c_str(), root->FirstChildElement("savename")->GetText());
  EXPECT_STREQ("3", root->FirstChildElement("startframe")->GetText());
  const std::string written = testhome::readFile(info);

  struct Refused {
    const char* what;
    std::string value;
  } refused[] = {
      {"start of heading and escape", "a\x01" "b\x1b" "c"},
      {"zero byte", std::string("a\0b", 3)},
      {"form feed", "a\fb"},
  };
  for (const Refused& c : refused) {
    testhome::writeFile(scene, "LWSC\n3\n\nFirstFrame 3\nLastFrame 9\nFrameStep 2\nSaveRGBImagesPrefix " + c.value + "\n");
    r = relay({"rqinfo", "-t", info, scene});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, "\nScenerelay: ERROR: The image prefix holds a control character.\n\n") << c.what;
    EXPECT_EQ(written, testhome::readFile(info)) << c.what;
    r = relay({"rqinfo", "-t", dir + "/fresh.xml", scene});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_FALSE(testhome::pathExists(dir + "/fresh.xml")) << c.what;
  }
  EXPECT_EQ((std::vector<std::string>{"info.xml", "s.lws"}), testhome::listFolder(dir));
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
  // A control character in any option value is refused before anything is
  // read or written: a line break would add lines of its own to the scene.
  std::string dir = testhome::makeTempDir("ctl");
  std::string changed = dir + "/changed.lws";
  std::string empty = dir + "/empty.lws";
  ASSERT_TRUE(testhome::writeFile(empty, ""));
  const MessageCase refused[] = {
      {"line break in -f", {"launch", "-f", "out_\nFirstFrame 99", "-o", changed, "-t", kScreamerNet, scene}, 1, "",
       "\nScenerelay: ERROR: The value of option -f holds a control character.\n\n"},
      {"carriage return in -s", {"launch", "-s", "1\r", "-o", changed, "-t", kScreamerNet, scene}, 1, "",
       "\nScenerelay: ERROR: The value of option -s holds a control character.\n\n"},
      {"tab in -o", {"launch_cfm", "-o", changed + "\t", "-t", kScreamerNet, scene}, 1, "",
       "\nScenerelay: ERROR: The value of option -o holds a control character.\n\n"},
      {"escape in -t", {"rqinfo", "-t", dir + "/i\x1b.xml", scene}, 1, "",
       "\nScenerelay: ERROR: The value of option -t holds a control character.\n\n"},
      {"empty scene file", {"launch", "-o", changed, "-t", kScreamerNet, empty}, 1, "",
       "\nScenerelay: ERROR: The scene file is empty.\n\n"},
      {"empty scene file, rqinfo", {"rqinfo", "-t", dir + "/i.xml", empty}, 1, "",
       "\nScenerelay: ERROR: The scene file is empty.\n\n"},
  };
  for (const MessageCase& c : refused) {
    testhome::ProcessResult r = relay(c.args);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(std::vector<std::string>{"empty.lws"}, testhome::listFolder(dir)) << c.what;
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

// The private scene files in the temporary folder.
std::vector<std::string> privateScenes() {
  std::vector<std::string> found;
  for (const std::string& n : testhome::listFolder(getenv("TMPDIR")))
    if (n.compare(0, 8, "ap2temp-") == 0) found.push_back(n);
  return found;
}

bool waitUntil(const std::function<bool()>& done, int seconds = 120) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (done()) return true;
    usleep(50 * 1000);
  }
  return done();
}

TEST(Scenerelay, DefaultOutputSceneIsPrivateAndRemovedAfterEveryRun) {
  std::string dir = testhome::makeTempDir("tmpout");
  std::string scene = dir + "/b.lws";
  testhome::writeFile(scene, "LWSC\n3\n\nFirstFrame 1\nLastFrame 1\nFrameStep 1\nSaveRGBImagesPrefix p_\n");
  std::string tmp = getenv("TMPDIR");
  ASSERT_TRUE(privateScenes().empty());
  testhome::ProcessResult first = relay({"launch", "-t", kScreamerNet, scene});
  testhome::ProcessResult second = relay({"launch", "-t", kScreamerNet, scene});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, 0) << second.err;
  // Each run read a scene file of its own, under a new name, ...
  std::string names[2];
  for (int i = 0; i < 2; ++i) {
    const std::string& out = i == 0 ? first.out : second.out;
    const std::string mark = "argv[3]='" + tmp + "/ap2temp-";
    size_t at = out.find(mark);
    ASSERT_NE(at, std::string::npos) << out;
    names[i] = out.substr(at + 9, out.find('\'', at + 9) - at - 9);
    EXPECT_NE(out.find("Scene loaded.\n"), std::string::npos) << out;
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_TRUE(testhome::pathExists(dir + "/p_0001.png"));
  // ... which is gone once the renderer has ended; so is the one of a run
  // that failed after writing it, and the one of a run with no renderer.
  testhome::writeFile(scene, "LWSC\n3\n\nLastFrame 1\nFrameStep 1\n");
  EXPECT_EQ(1, relay({"launch", "-t", kScreamerNet, scene}).status);
  testhome::writeFile(scene, "LWSC\n3\n\nFirstFrame 1\nLastFrame 1\nFrameStep 1\n");
  EXPECT_EQ(1, relay({"launch", "-t", dir + "/no-renderer", scene}).status);
  EXPECT_TRUE(waitUntil([] { return privateScenes().empty(); })) << privateScenes().size();
}

// A POSIX path as the renderer's command-line file names it.
std::string hfs(std::string posix) {
  for (char& c : posix)
    if (c == '/') c = ':';
  return "Macintosh HD" + posix;
}

// A launch whose stand-in renderer waits long after its first frame, run
// in a process group of its own so that it is killed whole, as a stopped
// render is.
struct HeldRender {
  std::string output;
  pid_t pid = -1;
  // Starts scene in dir (which gets the renderer); true once the first
  // frame renders.
  bool start(const std::string& dir, const std::string& scene) {
    const std::string renderer = dir + "/ScreamerNet";
    if (symlink(kScreamerNet.c_str(), renderer.c_str()) != 0 ||
        !testhome::writeFile(renderer + ".options", "--delay-ms 600000\n"))
      return false;
    output = dir + "/output.txt";
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      setpgid(0, 0);
      int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      execl(kScenerelay.c_str(), kScenerelay.c_str(), "launch", "-t", renderer.c_str(), scene.c_str(), (char*)nullptr);
      _exit(127);
    }
    setpgid(pid, pid);
    return waitUntil([&] { return testhome::readFile(output).find("Rendering frame 1\n") != std::string::npos; });
  }
  // Kills the whole run; its wait status.
  int kill() {
    if (pid <= 0) return 0;
    ::kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
  ~HeldRender() { kill(); }
};

TEST(Scenerelay, AKilledRenderLeavesNoPrivateSceneBehind) {
  std::string dir = testhome::makeTempDir("killed");
  std::string scene = dir + "/k.lws";
  testhome::writeFile(scene, "LWSC\n3\n\nFirstFrame 1\nLastFrame 2\nFrameStep 1\nSaveRGBImagesPrefix k_\n");
  HeldRender run;
  const bool rendering = run.start(dir, scene);
  EXPECT_EQ(1u, privateScenes().size());
  const int status = run.kill();
  ASSERT_TRUE(rendering) << testhome::readFile(run.output);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(waitUntil([] { return privateScenes().empty(); })) << privateScenes().size();
}

TEST(Scenerelay, LaunchCfmWritesTheCommandLineFileAndStartsTheApplicationAlone) {
  // The renderer lies in a folder of its own, where its command-line file
  // goes.
  std::string dir = testhome::makeTempDir("cfm");
  std::string renderer = dir + "/ScreamerNet";
  ASSERT_EQ(0, symlink(kScreamerNet.c_str(), renderer.c_str()));
  std::string frames = testhome::makeTempDir("cfmframes");
  std::string changed = testhome::makeTempDir("cfmscene") + "/changed.lws";
  // -c has no effect in this mode.
  testhome::ProcessResult r = relay({"Launch_CFM", "-t", renderer, "-c", "/elsewhere", "-s", "2", "-e", "4", "-f",
                                     frames + "/f_", "-k", "TGA24", "-o", changed, kData + "/shot.lws"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ("-3 -d\"Macintosh HD\" \"" + hfs(changed) + "\" 2 4 1\n", testhome::readFile(dir + "/LWSN cmdLine"));
  EXPECT_NE(testhome::readFile(changed).find("\nSaveRGBImagesPrefix " + hfs(frames) + ":f_\n"), std::string::npos);
  // The two trace lines, then the application with no other argument,
  // which takes its command line from the file.
  EXPECT_EQ(0u, r.out.find(">>> _argv[0]='/System/Library/Frameworks/Carbon.framework/Versions/A/Support/"
                           "LaunchCFMApp'\n>>> _argv[1]='" + renderer + "'\nScreamerNet stand-in "))
      << r.out;
  EXPECT_NE(r.out.find("Command line file: " + dir + "/LWSN cmdLine\nargv[0]='" + renderer +
                       "'\nEnvironment: 0 entries\nLoading scene " + changed + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("\nargv[1]="), std::string::npos);
  for (int f = 2; f <= 4; ++f) {
    char name[32];
    snprintf(name, sizeof name, "/f_%04d.tga", f);
    EXPECT_TRUE(testhome::pathExists(frames + name)) << name;
  }
  EXPECT_NE(r.out.find("Render complete.\n"), std::string::npos);

  // A folder that takes no command-line file: the message, and the start
  // goes on (and fails here: there is no program either).
  r = relay({"launch_cfm", "-t", dir + "/missing/ScreamerNet", "-o", changed, kData + "/shot.lws"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nScenerelay: ERROR: could not write LWSN CmdLine.\nScenerelay: ERROR: could not start " + dir +
                       "/missing/ScreamerNet: No such file or directory\n\n");
  EXPECT_EQ(r.out, ">>> _argv[0]='/System/Library/Frameworks/Carbon.framework/Versions/A/Support/LaunchCFMApp'\n"
                   ">>> _argv[1]='" + dir + "/missing/ScreamerNet'\n");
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

// Runs scenerelay through a shell that first does `prelude` (a change of
// folder, closing descriptors).
testhome::ProcessResult relayAfter(const std::string& prelude, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"/bin/sh", "-c", prelude + "; exec \"$@\"", "sh", kScenerelay};
  all.insert(all.end(), args.begin(), args.end());
  return testhome::runProcess(all, {}, "", 120);
}

// An input scene that would block the render (a named pipe without a
// writer), fill memory (a device without end) or that starts with an
// endless line is refused at once, and the private scene made for the run
// goes away with it.
TEST(Scenerelay, InputScenesThatWouldBlockOrGrowAreRefused) {
  std::string dir = testhome::makeTempDir("odd");
  const std::string fifo = dir + "/pipe.lws";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string endless = dir + "/endless.lws";
  ASSERT_TRUE(testhome::writeFile(endless, std::string(8 * 1024 * 1024, 'L')));
  struct Case {
    std::string scene;
    std::string message;
  } cases[] = {
      {fifo, "The scene is not a regular file."},
      {"/dev/zero", "The scene is not a regular file."},
      {dir, "The scene is not a regular file."},
      {endless, "Not a Lightwave Scene File."},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"launch", "rqinfo"}) {
      SCOPED_TRACE(c.scene + " " + mode);
      testhome::ProcessResult r = relay({mode, "-t", std::string(mode) == "rqinfo" ? dir + "/i.xml" : kScreamerNet,
                                         c.scene});
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "\nScenerelay: ERROR: " + c.message + "\n\n");
    }
  }
  EXPECT_EQ((std::vector<std::string>{"endless.lws", "pipe.lws"}), testhome::listFolder(dir));
  EXPECT_TRUE(waitUntil([] { return privateScenes().empty(); })) << privateScenes().size();
}

// Started with standard input, output and error closed, scenerelay still
// hands the renderer its private scene, which goes away after the render:
// the watcher's pipe does not take one of the free standard descriptors.
TEST(Scenerelay, StartedWithStandardDescriptorsClosedTheRenderReadsItsScene) {
  std::string dir = testhome::makeTempDir("closed");
  std::string scene = dir + "/c.lws";
  testhome::writeFile(scene, "LWSC\n3\n\nFirstFrame 1\nLastFrame 2\nFrameStep 1\nSaveRGBImagesPrefix x_\n");
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    const std::string prefix = dir + "/run" + std::to_string(run) + "_";
    testhome::ProcessResult r =
        relayAfter("exec 0<&- 1>&- 2>&-", {"launch", "-t", kScreamerNet, "-f", prefix, scene});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(testhome::pathExists(prefix + "0001.png"));
    EXPECT_TRUE(testhome::pathExists(prefix + "0002.png"));
  }
  EXPECT_TRUE(waitUntil([] { return privateScenes().empty(); })) << privateScenes().size();
}

// A figure of /proc/<pid>/status in kB ("RssAnon", "VmData"); -1 when absent.
long statusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, key.size() + 1, key + ":") == 0) return atol(line.c_str() + key.size() + 1);
  return -1;
}

// The processes running scenerelay's own program with this scene among
// their arguments: while the renderer runs, only the watcher.
std::vector<pid_t> watchersOf(const std::string& scene) {
  std::vector<pid_t> found;
  char resolved[PATH_MAX];
  const std::string real = realpath(kScenerelay.c_str(), resolved) ? resolved : kScenerelay;
  for (const std::string& entry : testhome::listFolder("/proc")) {
    if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in("/proc/" + entry + "/cmdline");
    std::stringstream text;
    text << in.rdbuf();
    std::string args = text.str();
    char exe[4096];
    ssize_t e = readlink(("/proc/" + entry + "/exe").c_str(), exe, sizeof exe - 1);
    if (e <= 0 || std::string(exe, size_t(e)) != real) continue;
    if (args.find(std::string(1, '\0') + scene + std::string(1, '\0')) != std::string::npos)
      found.push_back(pid_t(atoi(entry.c_str())));
  }
  return found;
}

// The watcher that removes the private scene stays small while a big scene
// renders: it is made before the scene is read, so it does not keep a copy
// of the parsed scene for the length of the render.
TEST(Scenerelay, TheWatcherStaysSmallWhileABigSceneRenders) {
  std::string dir = testhome::makeTempDir("big");
  std::string scene = dir + "/big.lws";
  std::string text = "LWSC\n3\n\nFirstFrame 1\nLastFrame 2\nFrameStep 1\nSaveRGBImagesPrefix " + dir + "/big_\n";
  while (text.size() < 16u * 1024 * 1024) text += "{ Envelope\n  Key 0 1.5 2.5 3.5 0 0 0 0 0\n}\n";
  ASSERT_TRUE(testhome::writeFile(scene, text));
  const long sceneKb = long(text.size() / 1024);
  HeldRender run;
  const bool rendering = run.start(dir, scene);
  // Looked for until exactly one turns up: a process list read while a
  // process starts or ends may show it half there.
  std::vector<pid_t> watchers;
  waitUntil([&] { return (watchers = watchersOf(scene)).size() == 1; }, 30);
  long rss = -1, data = -1;
  if (watchers.size() == 1) {
    rss = statusKb(watchers[0], "RssAnon");
    data = statusKb(watchers[0], "VmData");
  }
  run.kill();
  ASSERT_TRUE(rendering) << testhome::readFile(run.output);
  ASSERT_EQ(1u, watchers.size());
  // The parsed scene takes about three times the file's size; the watcher's
  // own memory (its heap and other private pages, in use and mapped) is
  // far below the file's size.
  EXPECT_GT(rss, 0);
  EXPECT_LT(rss, sceneKb / 4) << "RssAnon " << rss << " kB for a scene of " << sceneKb << " kB";
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves terabytes of address space for its shadow
  // and allocator up front, so the mapped figure says nothing there; the
  // pages in use above still do.
  EXPECT_GT(data, 0);
  EXPECT_LT(data, sceneKb / 4) << "VmData " << data << " kB for a scene of " << sceneKb << " kB";
#else
  (void)data;
#endif
  EXPECT_TRUE(waitUntil([] { return privateScenes().empty(); })) << privateScenes().size();
}

// launch_cfm with a relative output scene: the scene is written below the
// working folder, and the command-line file names it there.
TEST(Scenerelay, LaunchCfmTakesARelativeOutputSceneBelowTheWorkingFolder) {
  std::string dir = testhome::makeTempDir("cfmrel");
  std::string renderer = dir + "/ScreamerNet";
  ASSERT_EQ(0, symlink(kScreamerNet.c_str(), renderer.c_str()));
  std::string work = testhome::makeTempDir("cfmwork");
  ASSERT_EQ(0, mkdir((work + "/scenes").c_str(), 0700));
  std::string frames = testhome::makeTempDir("cfmrelframes");
  testhome::ProcessResult r = relayAfter("cd \"" + work + "\"", {"launch_cfm", "-t", renderer, "-s", "1", "-e", "2",
                                                                  "-f", frames + "/f_", "-o", "scenes/rel.lws",
                                                                  kData + "/shot.lws"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ("-3 -d\"Macintosh HD\" \"" + hfs(work + "/scenes/rel.lws") + "\" 1 2 1\n",
            testhome::readFile(dir + "/LWSN cmdLine"));
  EXPECT_NE(testhome::readFile(work + "/scenes/rel.lws").find("\nFirstFrame 1\n"), std::string::npos);
  EXPECT_NE(r.out.find("Loading scene " + work + "/scenes/rel.lws\n"), std::string::npos) << r.out;
  EXPECT_TRUE(testhome::pathExists(frames + "/f_0002.tga") || testhome::pathExists(frames + "/f_0002.png"))
      << r.out;
  EXPECT_NE(r.out.find("Render complete.\n"), std::string::npos) << r.out;
}

// Runs under AddressSanitizer, which reserves terabytes of address space
// up front and so cannot run under a limit of it.
#if defined(__SANITIZE_ADDRESS__)
#define SCENERELAY_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCENERELAY_TEST_UNDER_ASAN 1
#endif
#endif

// What the scene bound counts for a text: every non-empty line read, its
// bytes and kLineModelBytes.
long long modelCount(const std::string& text) {
  long long count = 0;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    if (end > from) count += static_cast<long long>(end - from) + LWSceneParser::kLineModelBytes;
    from = end + 1;
  }
  return count;
}

// scenerelay's rqinfo of the scene under a limit of kb KiB of address space,
// the program and its libraries too (and no core file when it runs out).
testhome::ProcessResult rqinfoUnder(long long kb, const std::string& scene, const std::string& info) {
  unlink(info.c_str());
  return relayAfter("ulimit -c 0; ulimit -v " + std::to_string(kb), {"rqinfo", "-t", info, scene});
}

// i in decimal, zero-filled to width digits.
std::string digits(long long i, int width) {
  std::string text = std::to_string(i);
  return std::string(size_t(std::max(0, width - int(text.size()))), '0') + text;
}

bool readUnder(long long kb, const std::string& scene, const std::string& info) {
  const testhome::ProcessResult r = rqinfoUnder(kb, scene, info);
  return r.status == 0 && r.err.empty() && testhome::readFile(info).find("<endframe>2</endframe>") != std::string::npos;
}

// What reading a scene takes is bounded whatever its lines: each line read
// counts its bytes and kLineModelBytes, and a scene whose count passes
// kMostModelBytes is refused, so the largest scene of any kind of line that
// the bounds let through is read within 768 MiB of address space, the
// program and its libraries too (a scene of 16 MiB of short lines used to
// take a gigabyte). Shown without building that largest model: the
// program's own address space is the least limit under which it reads a
// scene of a few lines; a scene of 65537 lines of a kind is then read under
// that and those lines' share of the rest of 768 MiB, as many lines of the
// kind as the bounds let through sharing it. A scene's memory grows line by
// line (each line's objects, its place in a list and the index); 65537 is
// just past a power of two, where a list has just doubled and its growth
// costs most. The bound itself: a scene that counts exactly kMostModelBytes
// is read and one byte more is refused, and a line past the line bound is
// refused once that much is read, not read whole.
TEST(Scenerelay, ScenesOfShortOrLongLinesStayWithinALimitedAddressSpace) {
#ifdef SCENERELAY_TEST_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer cannot run under a limit of address space";
#endif
  const std::string dir = testhome::makeTempDir("limited");
  const std::string header = "LWSC\n3\n\nFirstFrame 1\nLastFrame 2\nFrameStep 1\nSaveRGBImagesPrefix f_\n";
  const long long limitKb = 768 * 1024;
  const std::string info = dir + "/info.xml";

  // The program's own address space, to 64 KiB.
  const std::string few = dir + "/few.lws";
  ASSERT_TRUE(testhome::writeFile(few, header));
  long long lowKb = 1024, ownKb = limitKb;
  ASSERT_TRUE(readUnder(ownKb, few, info));
  ASSERT_FALSE(readUnder(lowKb, few, info)) << "the limit of address space is not applied";
  while (ownKb - lowKb > 64) {
    const long long mid = (lowKb + ownKb) / 2;
    if (readUnder(mid, few, info))
      ownKb = mid;
    else
      lowKb = mid;
  }

  const long long lines = (1 << 16) + 1;
  struct Kind {
    const char* what;
    std::function<std::string(long long)> line;  // the i-th line, all of one length
    std::string before, after;                    // around the lines, after the header
  } kinds[] = {
      {"names of their own, short enough to be held inline",
       [](long long i) { return "K" + digits(i, 9) + " v"; }, "", ""},
      {"a name and a value each too long to be held inline, the name kept twice (the line and the index)",
       [](long long i) { return "K" + digits(i, 39) + " V" + digits(i, 39); }, "", ""},
      {"values alone, a letter each", [](long long) { return std::string("a"); }, "", ""},
      {"names inside a block", [](long long i) { return "K" + digits(i, 9) + " v"; }, "{ Outer\n", "}\n"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    const std::string around = header + k.before + k.after;
    const long long lineBytes = static_cast<long long>(k.line(0).size());
    // As many lines of the kind as the model's and the file's bounds let through.
    const long long most =
        std::min((LWSceneParser::kMostModelBytes - modelCount(around)) / (lineBytes + LWSceneParser::kLineModelBytes),
                 (LWSceneParser::kMostSceneBytes - static_cast<long long>(around.size())) / (lineBytes + 1));
    std::string scene = header + k.before;
    scene.reserve(scene.size() + size_t(lines * (lineBytes + 1)) + k.after.size());
    for (long long i = 0; i < lines; ++i) scene += k.line(i) + "\n";
    scene += k.after;
    const std::string path = dir + "/lines.lws";
    ASSERT_TRUE(testhome::writeFile(path, scene));
    const long long shareKb = ownKb + lines * (limitKb - ownKb) / most;
    EXPECT_TRUE(readUnder(shareKb, path, info))
        << lines << " lines under " << shareKb << " KiB: the program's " << ownKb << " KiB and " << lines << "/"
        << most << " of the rest of " << limitKb << " KiB";
  }

  // The bound: lines that the model drops (a closing brace with no block
  // open) count as they are read like any other, so a scene of them that
  // counts exactly kMostModelBytes is read, and one byte more is refused.
  const long long brace = 1 + LWSceneParser::kLineModelBytes;
  const long long rest = LWSceneParser::kMostModelBytes - modelCount(header);
  const long long braces = rest / brace - 1;
  std::string atBound = header;
  atBound.reserve(atBound.size() + size_t(braces * 2) + 2 * brace);
  for (long long i = 0; i < braces; ++i) atBound += "}\n";
  const std::string last = std::string(size_t(rest - braces * brace - LWSceneParser::kLineModelBytes - 1), ' ') + "}\n";
  ASSERT_EQ(LWSceneParser::kMostModelBytes, modelCount(atBound + last));
  struct Case {
    std::string name;
    std::string text;
    long long kb;         // the limit of address space
    std::string message;  // empty: the scene is read
  } cases[] = {
      {"at the bound", atBound + last, limitKb, ""},
      {"a byte past the bound", atBound + " " + last, limitKb, "The scene file is too large."},
      {"a line past the line bound", header + "Long " + std::string(16 * 1024 * 1024, 'x') + "\nShort 1\n",
       ownKb + 8 * 1024, "The scene file has a line that is too long."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string scene = dir + "/scene.lws";
    ASSERT_TRUE(testhome::writeFile(scene, c.text));
    const testhome::ProcessResult r = rqinfoUnder(c.kb, scene, info);
    EXPECT_FALSE(r.timedOut);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(testhome::readFile(info).find("<endframe>2</endframe>"), std::string::npos);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "\nScenerelay: ERROR: " + c.message + "\n\n");
      EXPECT_FALSE(testhome::pathExists(info));
    }
  }
}

}  // namespace
