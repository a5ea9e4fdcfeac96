// Whole comphost processes driven by scripts: a queue rendered with comphost
// alone (PNG and TIFF sequences, raw frames and a movie that ffprobe
// reads), rendered again with skip existing files, the same frames from two
// processes, and the test plug-in's modules and effect in a real host.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HostRenderTestSupport.h"
#include "TestHome.h"

using hosttest::contains;
using hosttest::ProcessResult;
using hosttest::runProcess;

namespace {

const char* kFfprobe = "/usr/bin/ffprobe";

// A folder with the description and an empty output folder.
std::string prepare(const std::string& description) {
  std::string dir = testhome::makeTempDir("proj");
  EXPECT_TRUE(testhome::writeFile(dir + "/project.json", testhome::readFile(hrtest::dataPath(description))));
  mkdir((dir + "/out").c_str(), 0755);
  return dir;
}

ProcessResult comphost(const std::string& script, const std::string& plugins,
                       const std::map<std::string, std::string>& env = {}) {
  ProcessResult r = runProcess({COMPHOST_PATH, "-noui", "--plugins", plugins}, env, script, 120);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(0, r.status) << r.out << r.err;
  return r;
}

TEST(RenderProcess, AQueueRendersToSequencesAndAMovieOnceAndTheSameInEveryProcess) {
  ASSERT_EQ(0, access(kFfprobe, X_OK)) << "ffprobe is needed to check movies";
  const std::string plugins = testhome::makeTempDir("plugins");
  const std::string a = prepare("queue.json");
  ProcessResult r = comphost("new " + a + "/project.json\nrender-queue\nquit\n", plugins);
  EXPECT_TRUE(contains(r.out, "render-queue => ok: 4 items done, 18 frames rendered, 0 skipped in ")) << r.out;
  EXPECT_TRUE(contains(r.out, "; wrote " + a + "/out/main_[###].png, " + a + "/out/main.mov, ")) << r.out;
  std::vector<std::string> files = hrtest::listFolder(a + "/out");
  EXPECT_EQ((std::vector<std::string>{"deep_02.tif", "deep_03.tif", "float_02.psd", "float_03.psd", "main.mov",
                                      "main_001.png", "main_002.png", "main_003.png", "main_004.png", "main_005.png",
                                      "main_006.png"}),
            files);
  // The movie as ffprobe reads it: 8 frames of 64 x 36 at 25 per second.
  ProcessResult probe = runProcess({kFfprobe, "-v", "error", "-count_frames", "-select_streams", "v:0",
                                    "-show_entries", "stream=nb_read_frames,width,height,r_frame_rate",
                                    "-of", "default=noprint_wrappers=1", a + "/out/main.mov"},
                                   {}, "", 60);
  EXPECT_EQ(0, probe.status) << probe.err;
  EXPECT_TRUE(contains(probe.out, "width=64\n")) << probe.out;
  EXPECT_TRUE(contains(probe.out, "height=36\n")) << probe.out;
  EXPECT_TRUE(contains(probe.out, "r_frame_rate=25/1\n")) << probe.out;
  EXPECT_TRUE(contains(probe.out, "nb_read_frames=8\n")) << probe.out;

  // Again, in a new process: every file exists, nothing is rendered.
  const std::string before = testhome::readFile(a + "/out/main_003.png");
  r = comphost("new " + a + "/project.json\nrender-queue\nquit\n", plugins);
  EXPECT_TRUE(contains(r.out, "render-queue => ok: 4 items done, 0 frames rendered, 18 skipped in ")) << r.out;
  EXPECT_EQ(before, testhome::readFile(a + "/out/main_003.png"));

  // Another process renders the same frames to the same bytes, at 8, 16
  // and 32 bits per channel.
  const std::string b = prepare("queue.json");
  r = comphost("new " + b + "/project.json\nrender-queue\nquit\n", plugins);
  EXPECT_TRUE(contains(r.out, "18 frames rendered")) << r.out;
  for (const std::string& f : files) {
    if (f == "main.mov") continue;  // the container notes its writer, not only the frames
    std::string one = testhome::readFile(a + "/out/" + f);
    EXPECT_FALSE(one.empty()) << f;
    EXPECT_EQ(one, testhome::readFile(b + "/out/" + f)) << f;
  }
}

// Footage that cannot be drawn is named on the script's line and in the
// render log: a missing file, a file that is not an image, and the frame
// of a sequence whose file is missing. Items whose footage is all there
// say nothing and write no log of errors.
TEST(RenderProcess, MissingFootageIsNamed) {
  const std::string plugins = testhome::makeTempDir("plugins");
  const std::string dir = prepare("missing.json");
  mkdir((dir + "/seq").c_str(), 0755);
  ASSERT_TRUE(testhome::writeFile(dir + "/notimage.png", "plain text, not a picture\n"));
  // "Source" renders the sequence's frames 0 to 2; frame 3 stays missing.
  ProcessResult r = comphost("new " + dir + "/project.json\nsave " + dir + "/p.aep\nrender-queue\nquit\n", plugins);
  const std::string line = r.out.substr(r.out.find("render-queue => "));
  EXPECT_TRUE(contains(line, "render-queue => ok: 3 items done, 10 frames rendered, 0 skipped in ")) << r.out;
  EXPECT_TRUE(contains(line, "; missing footage: \"notimage.png\" (" + dir + "/notimage.png: ")) << line;
  EXPECT_TRUE(contains(line, ", \"gone.png\" (" + dir + "/gone.png: no such file), ")) << line;
  EXPECT_TRUE(contains(line, ", \"shots\" (" + dir + "/seq/s_3.png: no such file); wrote ")) << line;
  EXPECT_EQ(line.find("\"shots\""), line.rfind("\"shots\"")) << "one entry for the sequence: " << line;

  const std::string log = testhome::readFile(dir + "/p.aep Logs/Main 3.txt");
  EXPECT_TRUE(contains(log, "Warning: missing footage \"gone.png\" (" + dir + "/gone.png: no such file)\n")) << log;
  EXPECT_TRUE(contains(log, "Warning: missing footage \"notimage.png\" (")) << log;
  EXPECT_TRUE(contains(log, "Warning: missing footage \"shots\" (" + dir + "/seq/s_3.png: no such file)\n")) << log;
  // Source and Whole found everything: no log of errors for them.
  EXPECT_EQ("", testhome::readFile(dir + "/p.aep Logs/Source 1.txt"));
  EXPECT_EQ("", testhome::readFile(dir + "/p.aep Logs/Whole 2.txt"));
}

TEST(RenderProcess, ThePluginsModulesAndEffectWorkInARealHost) {
  const std::string plugins = testhome::makeTempDir("plugins");
  hrtest::installPlugin(plugins);
  const std::string dir = prepare("plugin.json");
  ASSERT_TRUE(testhome::writeFile(dir + "/clip.tsi", "32 18 32 10 25\n"));
  const std::string log = dir + "/plugin.log";
  ProcessResult r = comphost("new " + dir + "/project.json\nrender-queue\neffect-about comphost Test Effect\n"
                             "ram-preview\nram-preview\ncache-budget 1\ncache-info\nquit\n",
                             plugins, {{"HOSTRENDER_TEST_LOG", log}});
  EXPECT_TRUE(contains(r.out, "render-queue => ok: 2 items done, 8 frames rendered, 0 skipped in ")) << r.out;
  EXPECT_TRUE(hosttest::hasLine(r.out, "effect-about comphost Test Effect => ok: Test Effect, v1.2")) << r.out;
  EXPECT_TRUE(hosttest::hasLine(r.out, "ram-preview => ok: command 2285: RAM Preview: 4 frames of \"Main\", 0 from the "
                                       "cache, 4 rendered"))
      << r.out;
  EXPECT_TRUE(hosttest::hasLine(r.out, "ram-preview => ok: command 2285: RAM Preview: 4 frames of \"Main\", 4 from the "
                                       "cache, 0 rendered"))
      << r.out;
  EXPECT_TRUE(hosttest::hasLine(r.out, "cache-info => ok: 0 frames, 0 locked, 0 bytes of 1, 0 purge calls")) << r.out;
  std::string text = testhome::readFile(log);
  EXPECT_TRUE(contains(text, "loaded\n")) << text;
  EXPECT_TRUE(contains(text, "in init " + dir + "/clip.tsi 0\n")) << text;
  EXPECT_TRUE(contains(text, "in draw 3 tr=3/25 dur=1/25 32x18 depth=32\n")) << text;
  EXPECT_TRUE(contains(text, "fx render 3 cur=3 step=1 total=4 scale=25 32x18\n")) << text;
  EXPECT_TRUE(contains(text, "out end 4\n")) << text;
  EXPECT_EQ((std::vector<std::string>{"f_0.tso", "f_1.tso", "f_2.tso", "f_3.tso", "p_0.png", "p_1.png", "p_2.png",
                                      "p_3.png"}),
            hrtest::listFolder(dir + "/out"));
}

}  // namespace
