// Image sequences named with and without a frame field, in real processes:
// the user's host with the plug-in and two background instances renders
// them by Fast Render, by the Quevane job and by Commit To Disk. comphost
// writes a sequence whose name has no frame field under names of its own
// ("main.tif" -> "main_00000.tif", ...): the jobs render such a sequence
// as one named with a field (split over the instances where the format
// lets them), replace exactly the frames the host writes, and leave a file
// of the user's at the plain name as it was, byte for byte.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "RenderAlone.h"
#include "TestFiles.h"

namespace {

using namespace pluginhost;

const int kFrames = 8;
const char kUsersOwn[] = "the user's own file at the plain name\n";
const char kEarlier[] = "a frame of an earlier render\n";

struct Output {
  const char* folder;
  const char* name;       // as the output module holds it
  const char* format;     // the output-module template
  const char* plain;      // the name without the frame field
  const char* extension;
  bool splitOverInstances;  // a format whose frames the instances share
};

// One render item each: a TIFF sequence named with a field and one
// without (both rendered whole by every instance), and a PNG sequence
// without a field (its frames rendered by the instances and written by
// instance 0 through the item's own output module).
const Output kOutputs[] = {
    {"field", "main_[#####].tif", "TIFF Sequence", "main.tif", "tif", true},
    {"nofield", "main.tif", "TIFF Sequence", "main.tif", "tif", true},
    {"nofieldpng", "main.png", "PNG Sequence", "main.png", "png", false},
};

std::string projectJson() {
  std::ostringstream j;
  j << R"({"items": [)" << grainAndMainItems(48, 32, kFrames, 300) << R"(], "activeItem": "Main",
  "renderQueue": [)";
  for (const Output& o : kOutputs) {
    j << (&o == kOutputs ? "" : ",") << R"({"comp": "Main", "outputModules": [{"template": ")" << o.format
      << R"(", "path": ")" << o.folder << "/" << o.name << R"("}]})";
  }
  j << "]}";
  return j.str();
}

std::string frameName(const Output& o, int n) {
  char name[64];
  snprintf(name, sizeof name, "main_%05d.%s", n, o.extension);
  return name;
}

// Each output folder below root, with the user's file at the plain name
// and an earlier render's frame under one of the host's names.
void makeFolders(const std::string& root) {
  for (const Output& o : kOutputs) {
    const std::string d = root + "/" + o.folder;
    ASSERT_EQ(0, mkdir(d.c_str(), 0700)) << d;
    ASSERT_TRUE(testhome::writeFile(d + "/" + o.plain, kUsersOwn));
    ASSERT_TRUE(testhome::writeFile(d + "/" + frameName(o, 3), kEarlier));
  }
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Job {
  const char* name;
  const char* menu;
  const char* end;  // the job's last log line
};

void PrintTo(const Job& job, std::ostream* os) { *os << job.name; }

class SequenceNamesInHost : public HostSession, public ::testing::WithParamInterface<Job> {
 protected:
  void SetUp() override {
    HostSession::SetUp();
    writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}});
    // The notice about the project's numbered backup, at a Fast Render.
    addAnswers("host | Ambrel Backups | press=index:0\n");
  }
  // comphost alone renders the project below alone/: the files the host
  // writes, and their bytes.
  void renderAlone() { renderAloneInHost(work + "/alone", projectJson(), makeFolders); }
};

TEST_P(SequenceNamesInHost, FramesAreWrittenUnderTheHostsNamesAndTheUsersFileAtThePlainNameStays) {
  const Job& job = GetParam();
  ASSERT_NO_FATAL_FAILURE(renderAlone());
  const std::string alone = work + "/alone";
  for (const Output& o : kOutputs) {
    // The host alone: every frame under its own names, the plain name as
    // the user left it.
    std::vector<std::string> expected = {o.plain};
    for (int n = 0; n < kFrames; ++n) expected.push_back(frameName(o, n));
    ASSERT_EQ(sorted(expected), sorted(testhome::listFolder(alone + "/" + o.folder))) << o.folder;
    ASSERT_EQ(kUsersOwn, testhome::readFile(alone + "/" + o.folder + "/" + o.plain));
  }

  ASSERT_NO_FATAL_FAILURE(makeFolders(work));
  ASSERT_TRUE(testhome::writeFile(work + "/project.json", projectJson()));
  host.reset(new HostProcess({}));
  run("new " + work + "/project.json", 30);
  run("save " + work + "/Project.aep", 30);
  const size_t logStart = fgLog().size();
  run("wait-menu " + std::string(job.menu) + " enabled 90", 100);
  run("menu " + std::string(job.menu), 60);
  ASSERT_TRUE(waitForLog(job.end, 300)) << fgLogTail();
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
  const std::string log = fgLog().substr(logStart);

  size_t split = 0;
  for (const Output& o : kOutputs) {
    SCOPED_TRACE(o.folder);
    const std::string d = work + "/" + o.folder;
    EXPECT_EQ(kUsersOwn, testhome::readFile(d + "/" + o.plain)) << "the user's file at the plain name was touched";
    EXPECT_EQ(sorted(testhome::listFolder(alone + "/" + o.folder)), sorted(testhome::listFolder(d)));
    for (int n = 0; n < kFrames; ++n) {
      const std::string ours = testhome::readFile(d + "/" + frameName(o, n));
      EXPECT_GT(ours.size(), 100u) << frameName(o, n);
      EXPECT_TRUE(ours == testhome::readFile(alone + "/" + o.folder + "/" + frameName(o, n)))
          << frameName(o, n) << " is not as comphost alone writes it";
    }
    if (o.splitOverInstances) ++split;
  }
  // Each TIFF sequence went whole to both instances, each from its copy.
  EXPECT_EQ(split, count(log, "Sending a VexoProtocolRenderItemEvent to instance 0"));
  EXPECT_EQ(split, count(log, "Sending a VexoProtocolRenderItemEvent to instance 1"));
  // The two names without a field, each told once in the log.
  EXPECT_EQ(2u, count(log, "holds no frame field; the host writes its frames as: "));
}

const Job kJobs[] = {
    {"FastRender", "Ambrel - Fast Render", "Vexo_RTFMJob::~Vexo_RTFMJob() complete."},
    {"Quevane", "Ambrel Pro - Quevane", "TarkuQuevaneJob::~TarkuQuevaneJob() complete."},
};

INSTANTIATE_TEST_SUITE_P(Jobs, SequenceNamesInHost, ::testing::ValuesIn(kJobs),
                         [](const ::testing::TestParamInfo<Job>& info) { return std::string(info.param.name); });

// Commit To Disk's settings give a sequence's name the host's frame field
// whatever name the user chose: the commit writes its frames under those
// names and leaves the user's file at the chosen name as it was.
TEST_F(SequenceNamesInHost, CommitToDiskWritesItsFramesUnderTheHostsNamesAndKeepsTheUsersFile) {
  const std::string kCommit = "Ambrel Pro - Commit To Disk" + std::string(11, ' ') + "^\x11Space";
  const std::string d = work + "/commit";
  ASSERT_EQ(0, mkdir(d.c_str(), 0700));
  ASSERT_EQ(0, mkdir((d + "/out").c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(d + "/out/main.png", kUsersOwn));
  ASSERT_TRUE(testhome::writeFile(d + "/project.json", R"({"items": [)" + grainAndMainItems(48, 32, kFrames, 300) +
                                                           R"(], "activeItem": "Main", "renderQueue": []})"));
  // "PNG Sequence with Alpha", the chosen name "main.png".
  addAnswers("host | Ambrel Pro - Commit-To-Disk Settings | popup=1:3; click=link; press=Start\n"
             "host | Output Committed Layers To: | choose=" + d + "/out/main.png\n");
  host.reset(new HostProcess({}));
  run("new " + d + "/project.json", 30);
  run("save " + d + "/Project.aep", 30);
  run("wait-menu " + kCommit + " enabled 120", 130);
  run("select Main 0", 30);
  run("menu " + kCommit, 60);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::cleanup() Done", 300)) << fgLogTail();
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
  const std::string log = fgLog();
  EXPECT_NE(std::string::npos, log.find("Commit To Disk: We're finished our Render.")) << log;
  EXPECT_NE(std::string::npos, log.find("replacePlaceholderFootage() - Completed")) << log;

  EXPECT_EQ(kUsersOwn, testhome::readFile(d + "/out/main.png")) << "the user's file at the chosen name was touched";
  std::vector<std::string> expected = {"main.png"};
  for (int n = 0; n < kFrames; ++n) expected.push_back(frameName(kOutputs[2], n));
  const std::vector<std::string> left = sorted(testhome::listFolder(d + "/out"));
  EXPECT_EQ(sorted(expected), left);
  for (int n = 0; n < kFrames; ++n)
    EXPECT_EQ(0u, testhome::readFile(d + "/out/" + frameName(kOutputs[2], n)).compare(0, 4, "\x89PNG")) << n;
}

}  // namespace
