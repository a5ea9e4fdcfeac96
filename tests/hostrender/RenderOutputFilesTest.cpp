// What the render queue finds at its output names in a folder others can
// write to: a link or file planted at the name a movie was once written
// through, a link at the movie's or a frame's name, a FIFO at a frame's
// name, and the staging folder of a host killed while it wrote a movie.
// Nothing is ever written through a planted name, and the outputs are files
// of their own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "HostRenderTestSupport.h"
#include "ImageFiles.h"
#include "MovieFiles.h"
#include "StagedFiles.h"
#include "TestHome.h"

using namespace comphost;

namespace {

std::string project(const std::string& module) {
  return R"({"items": [
    {"type": "solid", "name": "Rings", "width": 24, "height": 16, "color": [1, 0.6, 0.2], "pattern": "rings"},
    {"type": "comp", "name": "Main", "width": 24, "height": 16, "frameRate": 25, "duration": 5,
     "layers": [{"source": "Rings"}]}],
   "renderQueue": [{"comp": "Main", "timeSpan": "compLength", "outputModules": [)" +
         module + "]}]}";
}

// The id of a process that has ended.
pid_t endedProcess() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

bool isLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string linkText(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, size_t(n));
}

struct Case {
  const char* what;
  const char* module;
  // Plants what the case is about in the output folder; victim is a file
  // of the user's that a planted link leads to.
  std::function<void(const std::string& out, const std::string& victim)> plant;
  std::vector<std::string> files;  // the output folder afterwards
  const char* output;              // a movie or frame that must be the render's own file
  const char* failure;             // the render's error, or null
};

TEST(RenderOutputFiles, NothingIsWrittenThroughAPlantedName) {
  const std::string movie = R"({"template": "Lossless", "path": "out/m.mov"})";
  const std::string gone = std::to_string(endedProcess());
  const std::vector<std::string> frames = {"f_0.png", "f_1.png", "f_2.png", "f_3.png", "f_4.png"};
  auto linkTo = [](const std::string& victim, const std::string& at) {
    EXPECT_EQ(0, symlink(victim.c_str(), at.c_str()));
  };
  const Case cases[] = {
      {"a link at the old fixed movie temporary name", movie.c_str(),
       [&](const std::string& out, const std::string& victim) { linkTo(victim, out + "/.m.mov.part"); },
       {".m.mov.part", "m.mov"}, "m.mov", nullptr},
      {"a file at the old fixed movie temporary name", movie.c_str(),
       [](const std::string& out, const std::string&) {
         ASSERT_TRUE(testhome::writeFile(out + "/.m.mov.part", "planted"));
         chmod((out + "/.m.mov.part").c_str(), 0666);
       },
       {".m.mov.part", "m.mov"}, "m.mov", nullptr},
      {"a link at the movie's name", movie.c_str(),
       [&](const std::string& out, const std::string& victim) { linkTo(victim, out + "/m.mov"); }, {"m.mov"}, "m.mov",
       nullptr},
      {"the staging folder of a host killed while it wrote the movie", movie.c_str(),
       [&](const std::string& out, const std::string&) {
         // A staging folder the host made (with its proof) and never
         // finished, under the name a host that is gone gives it.
         static comphost::StagedFile left;
         comphost::StagedFile::Options options;
         options.kind = "movie";
         std::string error;
         const std::string scratch = testhome::makeTempDir("stage");
         ASSERT_TRUE(left.begin(scratch + "/m.mov", options, &error)) << error;
         ASSERT_TRUE(left.write("half a movie", 12, &error)) << error;
         const std::string name = left.stagingFolderName();
         const std::string folder = scratch + "/" + name;
         const std::string mine = ".comphost-movie-" + std::to_string(getpid()) + "-";
         ASSERT_EQ(0u, name.find(mine)) << name;
         const std::string stale = out + "/.comphost-movie-" + gone + "-" + name.substr(mine.size());
         ASSERT_EQ(0, rename(folder.c_str(), stale.c_str()));
       },
       {"m.mov"}, "m.mov", nullptr},
      {"a link at a PNG frame's name", R"({"template": "PNG Sequence", "path": "out/f_[#].png"})",
       [&](const std::string& out, const std::string& victim) { linkTo(victim, out + "/f_2.png"); }, frames,
       "f_2.png", nullptr},
      {"a link at a TIFF frame's name", R"({"template": "TIFF Sequence", "path": "out/f_[#].tif"})",
       [&](const std::string& out, const std::string& victim) { linkTo(victim, out + "/f_2.tif"); },
       {"f_0.tif", "f_1.tif", "f_2.tif", "f_3.tif", "f_4.tif"}, "f_2.tif", nullptr},
      {"a link at a raw frame's name", R"({"format": "RAWs", "path": "out/f_[#].psd"})",
       [&](const std::string& out, const std::string& victim) { linkTo(victim, out + "/f_2.psd"); },
       {"f_0.psd", "f_1.psd", "f_2.psd", "f_3.psd", "f_4.psd"}, "f_2.psd", nullptr},
      {"a FIFO at a frame's name", R"({"template": "PNG Sequence", "path": "out/f_[#].png"})",
       [](const std::string& out, const std::string&) { ASSERT_EQ(0, mkfifo((out + "/f_2.png").c_str(), 0666)); },
       {"f_0.png", "f_1.png", "f_2.png"}, "f_1.png", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = hrtest::makeHost();
    const std::string dir = testhome::makeTempDir("planted");
    const std::string out = dir + "/out";
    const std::string victim = dir + "/victim.txt";
    ASSERT_EQ(0, mkdir(out.c_str(), 0777));
    ASSERT_TRUE(testhome::writeFile(victim, "the user's own file"));
    ASSERT_EQ(0, chmod(victim.c_str(), 0666));
    c.plant(out, victim);
    ASSERT_TRUE(hrtest::build(*h, project(c.module), dir));
    RenderQueueReport r;
    ASSERT_EQ(A_Err_NONE, (*h)->renderQueue().run(&r));
    if (c.failure) {
      EXPECT_TRUE(r.failed);
      EXPECT_NE(std::string::npos, r.error.find(c.failure)) << r.error;
    } else {
      EXPECT_FALSE(r.failed) << r.error;
      EXPECT_EQ(1, r.itemsDone);
    }
    EXPECT_TRUE(testhome::readFile(victim) == "the user's own file") << "the output went through a link";
    EXPECT_EQ(c.files, hrtest::listFolder(out));
    // Planted names other than the outputs are left as they were.
    if (isLink(out + "/.m.mov.part")) {
      EXPECT_EQ(victim, linkText(out + "/.m.mov.part"));
    } else if (isFile(out + "/.m.mov.part")) {
      EXPECT_EQ("planted", testhome::readFile(out + "/.m.mov.part"));
    }
    const std::string output = out + "/" + c.output;
    ASSERT_TRUE(isFile(output)) << output;
    std::string error;
    if (std::string(c.output) == "m.mov") {
      MovieReader m;
      ASSERT_TRUE(m.open(output, &error)) << error;
      EXPECT_EQ(5, m.frameCount());
    } else {
      Image image;
      ASSERT_TRUE(readImageFile(output, &image, &error)) << error;
      EXPECT_EQ(24, image.width);
      EXPECT_EQ(16, image.height);
    }
  }
}

}  // namespace
