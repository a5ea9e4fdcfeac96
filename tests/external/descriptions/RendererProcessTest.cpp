// Process-level: the renderer scan over a fixture Renderers folder, and the
// two stand-in renderers run from the command line.
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ExternalRenderTestSupport.h"
#include "RenderControlInfo.h"
#include "TestHome.h"
#include "TestProcess.h"

using extrender::makeBundle;

namespace {

// AMBREL_STAGE_DIR is a string literal supplied by the build. The two program paths are built from
// kStage when the test binary starts, so they must stay below it: objects at namespace scope in
// one file are initialised in the order they are written.
const std::string kStage = AMBREL_STAGE_DIR;
const std::string kCinema4D = kStage + "/Applications/Cinema4D.app/Contents/MacOS/Cinema4D";
const std::string kScreamerNet = kStage + "/Applications/Newtek/ScreamerNet.app/Contents/MacOS/ScreamerNet";

// Sorting lets a whole listing be compared without depending on the order in which the directory
// returns its files. Duplicates are kept, so a renderer listed twice fails the comparison. Empty
// text gives an empty vector, and a last line without a newline counts like the others.
std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Any stat failure counts as absent, and a directory counts as present.
bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Width and height of a PNG file; false when it is not one.
bool pngSize(const std::string& path, int* width, int* height) {
  std::string data = testhome::readFile(path);
  // The 24 bytes are the 8-byte signature, the first chunk's length and type (4 each), then width
  // at 16 and height at 20. On false the outputs are left untouched, so callers start them at 0.
  if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
  // PNG stores numbers with the high byte first: 00 00 00 40 gives 64. The casts matter where char
  // is signed, since a byte of 0x80 or more would otherwise be sign-extended over the higher bits.
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(data[at]) << 24) | (static_cast<unsigned char>(data[at + 1]) << 16) |
           (static_cast<unsigned char>(data[at + 2]) << 8) | static_cast<unsigned char>(data[at + 3]);
  };
  *width = static_cast<int>(be32(16));
  *height = static_cast<int>(be32(20));
  return true;
}

// Each test writes descriptions into folder_ and then runs the scan as a child process, which
// finds that folder through the inherited XDG_DATA_HOME and the applications through apps_.
// Results are read from its standard output and from log_.
class RendererScanTest : public ::testing::Test {
 protected:
  // XDG_DATA_HOME must already be set, as a std::string cannot be built from a null pointer.
  // Folders are made parent first because mkdir creates one level only; its result is ignored, so
  // folders that already exist do no harm.
  void SetUp() override {
    apps_ = testhome::makeTempDir("apps");
    folder_ = std::string(getenv("XDG_DATA_HOME")) + "/Halcyra Software/AmbrelPro2/Renderers";
    std::string parent = std::string(getenv("XDG_DATA_HOME")) + "/Halcyra Software";
    mkdir(parent.c_str(), 0755);
    mkdir((parent + "/AmbrelPro2").c_str(), 0755);
    mkdir(folder_.c_str(), 0755);
    log_ = testhome::root() + "/scan.log";
  }

  std::string scan() {
    // Removing the old log ensures that what a test reads afterwards was written by this run.
    unlink(log_.c_str());
    testhome::ProcessResult r =
        testhome::runProcess({RENDERER_SCAN_PATH, log_}, {{"AMBREL_APPLICATION_DIRS", apps_}}, "", 60);
    // A failed status is reported without ending the helper, so the caller still compares the
    // output and shows both problems.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  std::string apps_, folder_, log_;
};

TEST_F(RendererScanTest, ListsValidRenderersSkipsInvalidOnesAndHonoursOverrides) {
  std::string old = makeBundle(apps_, "Alpha 9", "AlphaRender", "9.6", {"alp"}) + "/Contents/MacOS/AlphaRender";
  std::string now = makeBundle(apps_, "Alpha 10", "AlphaRender", "10.5", {"alp"}) + "/Contents/MacOS/AlphaRender";
  // Here the bundle's root is kept, because the wanted program lies in Contents/Tools and not in
  // Contents/MacOS. The pattern ^BetaN matches BetaNode but not the bundle's main program
  // BetaMain.
  std::string beta = makeBundle(apps_, "Beta", "BetaMain", "2.1", {"bet"});
  mkdir((beta + "/Contents/Tools").c_str(), 0755);
  extrender::writeFileMode(beta + "/Contents/Tools/BetaNode", "#!/bin/sh\n", 0755);
  std::string betaNode = beta + "/Contents/Tools/BetaNode";

  testhome::writeFile(folder_ + "/alpha.xml",
                      "<?xml version=\"1.0\" ?>\n<renderer name=\"alpha\"><extension>alp</extension>"
                      "<executable version=\"9.0\">" + old + "</executable>"
                      "<executable version=\"10.0\">($APPDIR)/Alpha 10.app/Contents/MacOS/AlphaRender</executable>"
                      "</renderer>\n");
  testhome::writeFile(folder_ + "/beta.xml",
                      "<renderer name=\"beta\"><executable discover=\"bet\" version=\"2.0\">^BetaN</executable>"
                      "</renderer>");
  // A usable description whose program is absent is still installed and listed as "gamma none",
  // unlike the invalid files below, which give no line.
  testhome::writeFile(folder_ + "/gamma.xml",
                      "<renderer name=\"gamma\"><executable>/no/such/gamma</executable></renderer>");
  // The text breaks off inside a closing tag. It names /bin/sh, which exists, so a loader that
  // accepted the fragment would add a line to the listing.
  testhome::writeFile(folder_ + "/broken.xml", "<renderer name=\"broken\"><executable>/bin/sh</exec");
  testhome::writeFile(folder_ + "/empty.xml", "");
  testhome::writeFile(folder_ + "/other.xml", "<something name=\"x\"/>");
  // The only executable is for another platform, so the description is not installed at all;
  // compare gamma, which is installed without a program.
  testhome::writeFile(folder_ + "/windows.xml",
                      "<renderer name=\"windows\"><executable platform=\"win\">c:/r.exe</executable></renderer>");
  // Only the lower-case extension is listed. The later search for "ignored" is case-sensitive, so
  // it looks for the renderer's name and would not notice the file name.
  testhome::writeFile(folder_ + "/Ignored.XML", "<renderer name=\"ignored\"><executable>/bin/sh</executable></renderer>");
  mkdir((folder_ + "/dir.xml").c_str(), 0755);

  std::string out = scan();
  EXPECT_EQ(sortedLines(out), (std::vector<std::string>{
                                  "alpha " + now + " declared=10.0 bundle=10.5",
                                  "beta " + betaNode + " declared=2.0 bundle=2.1",
                                  "gamma none",
                              }))
      << out;
  std::string log = testhome::readFile(log_);
  // These must match the program's log wording character for character, including the spelling
  // "succesfully" and the blank after "control file". Their order in the log is not checked.
  for (const std::string& expected : std::vector<std::string>{
           "Scanning directory \"" + folder_ + "\" for render control files.",
           "Loading " + folder_ + "/alpha.xml render control file ",
           "Could not load render control file: " + folder_ + "/broken.xml",
           "Could not load render control file: " + folder_ + "/empty.xml",
           "Render control file " + folder_ + "/other.xml is invalid - renderer tag is missing.",
           "RenderController: Error parsing file.",
           "Render control file succesfully loaded.",
           std::string("Installed render controller: alpha"),
           std::string("Installed render controller: gamma"),
       })
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
  EXPECT_EQ(log.find("Installed render controller: windows"), std::string::npos);
  EXPECT_EQ(log.find("ignored"), std::string::npos);

  // The chosen bundle is the newest of the two, compared as versions.
  size_t line = out.find("alpha ");
  ASSERT_NE(line, std::string::npos);
  size_t at = out.find("bundle=", line);
  ASSERT_NE(at, std::string::npos);
  // Skips the 7 characters of "bundle=" and stops at the next blank or newline, giving "10.5"
  // here.
  std::string chosen = out.substr(at + 7, out.find_first_of(" \n", at + 7) - at - 7);
  EXPECT_EQ(HY::strverscmp(chosen.c_str(), "10.5"), 0) << chosen;
  // As plain text "10.5" sorts before "9.6", because '1' is less than '9'; a version comparison
  // puts it after.
  EXPECT_GT(HY::strverscmp(chosen.c_str(), "9.6"), 0) << chosen;

  // The overrides file wins over the description's paths and discovery.
  testhome::writeFile(folder_ + "/overrides.xml",
                      "<?xml version=\"1.0\" ?>\n<overrides version=\"1.0\">\n<!-- test -->\n"
                      "\n<renderer name=\"alpha\">" + old + "</renderer>"
                      "\n<renderer name=\"beta\">" + now + "</renderer>\n</overrides>\n");
  out = scan();
  // Alpha's override is a path its description also lists, so that entry's 9.0 is declared. Beta's
  // override is in no entry of its description: the declared 2.0 stays, while the bundle version
  // 10.5 is read from the program actually chosen.
  EXPECT_EQ(sortedLines(out), (std::vector<std::string>{
                                  "alpha " + old + " declared=9.0 bundle=9.6 override",
                                  "beta " + now + " declared=2.0 bundle=10.5 override",
                                  "gamma none",
                              }))
      << out;

  // Without the file, discovery and the description's own paths return.
  unlink((folder_ + "/overrides.xml").c_str());
  // Each scan is a new process, so no override loaded earlier can linger in memory.
  out = scan();
  EXPECT_EQ(sortedLines(out), (std::vector<std::string>{
                                  "alpha " + now + " declared=10.0 bundle=10.5",
                                  "beta " + betaNode + " declared=2.0 bundle=2.1",
                                  "gamma none",
                              }))
      << out;
}

TEST_F(RendererScanTest, ShippedDescriptionsFindTheStagedStandIns) {
  // Replaces the empty folder from SetUp; scan() reads apps_ only when it is called, so this must
  // come first.
  apps_ = kStage + "/Applications";
  for (const char* name : {"cinema4d.xml", "lightwave.xml"}) {
    std::string text = testhome::readFile(std::string(AMBREL_RESOURCES_DIR) + "/" + name);
    ASSERT_FALSE(text.empty()) << name;
    testhome::writeFile(folder_ + "/" + name, text);
  }
  EXPECT_EQ(sortedLines(scan()), (std::vector<std::string>{
                                     "cinema4d " + kCinema4D + " declared=10.0 bundle=10.5",
                                     "lightwave " + kScreamerNet + " declared=9.6 bundle=9.6",
                                 }));
}

// A program started from a stage tree knows the applications in that tree,
// and "($APPDIR)" is the tree's Applications folder: inside the host's
// bundle, and in the release-8 plug-in folder beside it.
TEST_F(RendererScanTest, ProgramsInAStageTreeKnowItsApplications) {
  std::string stage = testhome::makeTempDir("stage");
  const std::vector<std::string> programs = {stage + "/Host.app/Contents/MacOS/scan",
                                             stage + "/Plug-ins-8/AmbrelPro/Scan.app/Contents/MacOS/scan"};
  for (const std::string& program : programs) {
    std::filesystem::create_directories(std::filesystem::path(program).parent_path());
    // A copy, not a symbolic link, so that the program's real location is inside the stage tree.
    ASSERT_TRUE(std::filesystem::copy_file(RENDERER_SCAN_PATH, program));
  }
  std::string exe = makeBundle(stage + "/Applications", "Staged", "StagedRender", "4.0", {"stg"}) +
                    "/Contents/MacOS/StagedRender";
  // One description finds the program by discovery, the other by "($APPDIR)", and both must reach
  // the same file. Neither gives a version, hence the bare "declared=" in the expected lines.
  testhome::writeFile(folder_ + "/staged.xml",
                      "<renderer name=\"staged\"><executable discover=\"stg\">^StagedRender$</executable></renderer>");
  testhome::writeFile(folder_ + "/bypath.xml",
                      "<renderer name=\"bypath\"><executable>($APPDIR)/Staged.app/Contents/MacOS/StagedRender"
                      "</executable></renderer>");
  // scan() is not used because it starts the built program and passes apps_; here the copies are
  // started and must work out the folder from where they are.
  for (const std::string& program : programs) {
    testhome::ProcessResult r = testhome::runProcess({program, log_}, {{"AMBREL_APPLICATION_DIRS", ""}}, "", 60);
    EXPECT_EQ(r.status, 0) << program << "\n" << r.err;
    EXPECT_EQ(sortedLines(r.out), (std::vector<std::string>{
                                      "bypath " + exe + " declared= bundle=4.0",
                                      "staged " + exe + " declared= bundle=4.0",
                                  }))
        << program;
  }
}

TEST_F(RendererScanTest, MissingFolderIsReported) {
  // rmdir removes only an empty folder, so no description may be left in it at this point. The
  // scan logs the problem but still exits with 0, which scan() checks.
  rmdir(folder_.c_str());
  EXPECT_EQ(scan(), "");
  EXPECT_NE(testhome::readFile(log_).find("Warning: Could not open renderers definition directory."),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// The stand-in renderers from the command line.

TEST(StandInRenderers, Cinema4DWritesTheFramesAskedFor) {
  std::string dir = testhome::makeTempDir("c4d");
  std::string scene = dir + "/shot.c4d";
  testhome::writeFile(scene, "scene");
  // Frames 2 to 6 in steps of 2 are 2, 4 and 6, and "[#]" becomes the four-digit number:
  // out0002.png, out0004.png, out0006.png.
  testhome::ProcessResult r = testhome::runProcess(
      {kCinema4D, "-nogui", "-render", scene, "-frame", "2", "6", "2", "-oimage", dir + "/out[#].png",
       "-oresolution", "64", "48"},
      {}, "", 60);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (int f : {2, 4, 6}) {
    int w = 0, h = 0;
    char name[64];
    snprintf(name, sizeof name, "/out%04d.png", f);
    EXPECT_TRUE(pngSize(dir + name, &w, &h)) << name;
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_NE(r.out.find("Rendering frame " + std::to_string(f) + "\n"), std::string::npos);
  }
  // Frame 3 is inside the range but off the step.
  EXPECT_FALSE(fileExists(dir + "/out0003.png"));
  EXPECT_NE(r.out.find("Loading scene " + scene + "\n"), std::string::npos);
  EXPECT_NE(r.out.find("Rendering successful: 3 frames\n"), std::string::npos);
  EXPECT_EQ(r.err, "");

  // TIFF output by extension, frame number before the extension.
  r = testhome::runProcess({kCinema4D, "-render", scene, "-frame", "1", "-oimage", dir + "/still.tif"}, {}, "", 60);
  EXPECT_EQ(r.status, 0) << r.out;
  std::string tif = testhome::readFile(dir + "/still0001.tif");
  ASSERT_GE(tif.size(), 4u);
  // The explicit length 4 is needed because both byte-order marks contain a zero byte, at which a
  // plain C string comparison would stop.
  EXPECT_TRUE(tif.compare(0, 4, "II*\0", 4) == 0 || tif.compare(0, 4, "MM\0*", 4) == 0);
}

struct FailureCase {
  const char* what;
  std::vector<std::string> options;
  int status;
  std::vector<std::string> present;  // substrings of the console text
  std::vector<std::string> absent;
  bool onStderr;
};

TEST(StandInRenderers, Cinema4DFailureOptions) {
  std::string dir = testhome::makeTempDir("c4f");
  std::string scene = dir + "/s.c4d";
  testhome::writeFile(scene, "scene");
  std::string longLine(1500, 'x');
  const FailureCase cases[] = {
      {"error at a frame", {"--error-at", "2"}, 1, {"Rendering frame 2\nError: rendering failed at frame 2\n"},
       {"Rendering frame 3", "Rendering successful"}, false},
      {"no completion", {"--no-completion"}, 0, {"Rendering frame 3\n"}, {"Rendering successful"}, false},
      {"standard error", {"--stderr"}, 0, {"Rendering successful: 3 frames\n"}, {}, true},
      {"long lines", {"--long-line", "1500"}, 0, {longLine + "\nRendering frame 1\n"}, {}, false},
      {"exit status", {"--exit-status", "7", "--delay-ms", "1", "--silent-ms", "1"}, 7,
       {"Rendering successful"}, {}, false},
      {"bad option value", {"--error-at", "x"}, 2, {}, {"Rendering"}, true},
  };
  for (const FailureCase& c : cases) {
    std::vector<std::string> args = {kCinema4D, "-render", scene, "-frame", "1", "3", "-oimage", dir + "/f"};
    // The case's options follow a complete, valid command line for frames 1 to 3, so any
    // difference in behaviour comes from them.
    args.insert(args.end(), c.options.begin(), c.options.end());
    testhome::ProcessResult r = testhome::runProcess(args, {}, "", 60);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    const std::string& text = c.onStderr ? r.err : r.out;
    // With --stderr nothing may remain on standard output. The bad-value case has status 2 and is
    // exempt from this check.
    if (c.onStderr && c.status == 0) {
      EXPECT_EQ(r.out, "") << c.what;
    }
    for (const std::string& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << c.what << ": " << p;
    for (const std::string& a : c.absent) {
      EXPECT_EQ(r.out.find(a), std::string::npos) << c.what << ": " << a;
      EXPECT_EQ(r.err.find(a), std::string::npos) << c.what << ": " << a;
    }
  }
  testhome::ProcessResult missing = testhome::runProcess(
      {kCinema4D, "-render", dir + "/nothing.c4d", "-frame", "1", "-oimage", dir + "/m"}, {}, "", 60);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("Error: cannot open scene " + dir + "/nothing.c4d\n"), std::string::npos);
}

// Starts args with its output on a pipe, waits for the first line, sends
// SIGTERM and collects the rest. Returns the wait status.
int terminateAfterFirstLine(const std::vector<std::string>& args, std::string* output) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // The child writes its standard output to the pipe, then drops both original descriptors, as
    // descriptor 1 keeps the pipe open.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv needs a null pointer to end the list. It does not search PATH, so args must start with
    // a full path.
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit skips exit handlers and the flushing of buffers copied
    // from the test process, which exit would run a second time.
    _exit(127);
  }
  // The parent must close its write end, or the loop below would never see end of file.
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  char line[4096];
  bool signalled = false;
  while (fgets(line, sizeof line, in)) {
    *output += line;
    // The first line proves that the program is running, so the signal cannot arrive before execv.
    if (!signalled) {
      kill(pid, SIGTERM);
      signalled = true;
    }
  }
  fclose(in);
  int status = 0;
  // Waiting comes after the output is drained; the other way round, a child blocked on a full pipe
  // would never end.
  waitpid(pid, &status, 0);
  return status;
}

TEST(StandInRenderers, SigtermEndsARenderUnlessIgnored) {
  std::string dir = testhome::makeTempDir("term");
  std::string scene = dir + "/s.c4d";
  testhome::writeFile(scene, "scene");
  std::string out;
  // A frame delay far longer than any test: only the signal ends the run.
  int status = terminateAfterFirstLine(
      {kCinema4D, "-render", scene, "-frame", "1", "2", "-oimage", dir + "/a", "--delay-ms", "600000"}, &out);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << out;
  // The helper appends to its output, so text from the first run has to go.
  out.clear();
  status = terminateAfterFirstLine({kCinema4D, "-render", scene, "-frame", "1", "2", "-oimage", dir + "/b",
                                    "--delay-ms", "200", "--ignore-sigterm"},
                                   &out);
  // The signal arrived after the first line, yet the render must finish both frames and exit
  // normally.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << out;
  EXPECT_NE(out.find("Rendering successful: 2 frames\n"), std::string::npos) << out;
}

// The prefix inside the braces is a decoy: a reader that ignored nesting could pick up "inner".
// The scene's range of 1 to 10 differs from the frames the tests request, and FrameSize supplies
// the 40 by 30 checked on the images.
std::string sceneText(const std::string& prefix, const std::string& saver) {
  return "LWSC\n3\n\nFirstFrame 1\nLastFrame 10\nFrameStep 1\n{ Envelope\n  SaveRGBImagesPrefix inner\n}\n"
         "FrameSize 40 30\nSaveRGB 1\nSaveRGBImagesPrefix " + prefix + "\nRGBImageSaver " + saver + "\n";
}

TEST(StandInRenderers, ScreamerNetRendersTheSceneIntoTheContentFolder) {
  std::string content = testhome::makeTempDir("content");
  mkdir((content + "/images").c_str(), 0755);
  std::string scene = content + "/shot.lws";
  testhome::writeFile(scene, sceneText("images/shot_", "LW_PNG24(.png)"));
  testhome::ProcessResult r =
      testhome::runProcess({kScreamerNet, "-3", "-d" + content, scene, "1", "3", "1"}, {}, "", 60);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("argv[0]='" + kScreamerNet + "'\nargv[1]='-3'\nargv[2]='-d" + content + "'\nargv[3]='" + scene +
                       "'\nargv[4]='1'\nargv[5]='3'\nargv[6]='1'\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Environment: "), std::string::npos);
  EXPECT_NE(r.out.find("Loading scene " + scene + "\nScene loaded.\n"), std::string::npos);
  EXPECT_NE(r.out.find("Render complete.\n"), std::string::npos);
  for (int f = 1; f <= 3; ++f) {
    char name[64];
    snprintf(name, sizeof name, "/images/shot_%04d.png", f);
    int w = 0, h = 0;
    EXPECT_TRUE(pngSize(content + name, &w, &h)) << name;
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
  }

  // TGA saver, options from the file beside the program (its only way in,
  // since it is started with a fixed argument list).
  std::string bin = testhome::makeTempDir("bin");
  std::string link = bin + "/ScreamerNet";
  ASSERT_EQ(symlink(kScreamerNet.c_str(), link.c_str()), 0);
  // The options file is named after the link and lies beside it, so the staged program's own
  // folder stays unchanged.
  testhome::writeFile(link + ".options", "--error-at 2\n--stderr\n");
  testhome::writeFile(scene, sceneText(content + "/images/t", "LW_TGA24(.tga)"));
  r = testhome::runProcess({link, "-3", "-d" + content, scene, "1", "3", "1"}, {}, "", 60);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Rendering frame 2\nERROR: rendering failed at frame 2\n"), std::string::npos) << r.err;
  std::string tga = testhome::readFile(content + "/images/t0001.tga");
  // An uncompressed TGA is an 18-byte header plus 3 bytes a pixel: 18 + 40 * 30 * 3 = 3618. Byte 2
  // is the image type, where 2 means uncompressed true colour.
  ASSERT_EQ(tga.size(), 18u + 40 * 30 * 3);
  EXPECT_EQ(tga[2], 2);
  EXPECT_FALSE(fileExists(content + "/images/t0002.tga"));

  // Not a scene.
  testhome::writeFile(scene, "lwsc\n3\n");
  // The lower-case "lwsc" must be rejected. The staged path is used again, so the options beside
  // the link play no part.
  r = testhome::runProcess({kScreamerNet, "-3", "-d" + content, scene, "1", "1", "1"}, {}, "", 60);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("ERROR: not a scene file: " + scene + "\n"), std::string::npos);
}

}  // namespace
