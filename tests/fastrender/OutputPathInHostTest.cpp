// An output path typed with ".." after a linked folder, in real processes:
// the user's host with the plug-in and two background instances renders it
// by Fast Render or by the Quevane job, and comphost alone renders the same
// project. "w/ln" leads to "w/deep/er", so "w/ln/../o" is "w/deep/o" as the
// system reads it, while "w/o" beside the link holds the user's other files
// of the same names.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "RenderAlone.h"
#include "TarkuRIFXRecords.h"
#include "TestFiles.h"
#include "Vexo_RIFXRQProperties.h"
#include "Vexo_RenderQueueItem.h"

namespace {

using namespace pluginhost;

const int kFrames = 10;
// A PNG sequence (split into frames that instance 0 writes through the
// item's own output module) and a TIFF sequence (rendered whole by the
// instances, each from its own copy of the project), the second typed with
// "." and a doubled "/" as well.
const char* const kTyped[] = {"/w/ln/../o/f_[#####].png", "/w/./ln//../o/t_[#####].tif"};

std::string projectJson() {
  std::ostringstream j;
  j << R"({"items": [)" << grainAndMainItems(48, 32, kFrames, 300) << R"(],
  "renderQueue": [
    {"comp": "Main", "outputModules": [{"template": "PNG Sequence", "path": "w/ln/../o/f_[#####].png"}]},
    {"comp": "Main", "outputModules": [{"template": "TIFF Sequence", "path": "w/./ln//../o/t_[#####].tif"}]}]})";
  return j.str();
}

// The folders and the link below root, and the user's own files in w/o
// under the names the render writes, one more beside them.
void makeFolders(const std::string& root) {
  for (const char* f : {"/w", "/w/deep", "/w/deep/er", "/w/deep/o", "/w/o"})
    ASSERT_EQ(0, mkdir((root + f).c_str(), 0700)) << f;
  ASSERT_EQ(0, symlink("deep/er", (root + "/w/ln").c_str()));
  for (int n = 0; n <= kFrames; ++n) {
    char name[32];
    for (const char* prefix : {"f", "t"}) {
      snprintf(name, sizeof name, "/%s_%05d.%s", prefix, n, prefix[0] == 'f' ? "png" : "tif");
      ASSERT_TRUE(testhome::writeFile(root + "/w/o" + name, std::string("mine ") + name));
    }
  }
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The output paths of the project file's modules, as the file holds them.
std::vector<std::string> outputPathTexts(const std::string& project) {
  Vexo_RIFXRQProperties reader({25.0, 25.0});
  std::vector<std::string> texts;
  reader.parse(project.c_str());
  for (Vexo_RenderQueueItem* item : reader.getRenderQueueItems())
    for (const std::vector<uint8_t>& record : item->outputModuleRecordsAsRead)
      texts.push_back(TarkuRIFXRecord::getText(record.data(), TarkuRIFXRecord::kOMPath, TarkuRIFXRecord::kOMPathSize));
  return texts;
}

struct Job {
  const char* name;
  const char* menu;
  const char* end;          // the job's last log line
  const char* statusAfter;  // the host's items afterwards: done, or let go to the queue
};

void PrintTo(const Job& job, std::ostream* os) { *os << job.name; }

class DotDotOutputPath : public HostSession, public ::testing::WithParamInterface<Job> {
 protected:
  void SetUp() override {
    HostSession::SetUp();
    writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}});
    // The notice about the project's numbered backup, at a Fast Render.
    addAnswers("host | Ambrel Backups | press=index:0\n");
  }
  // comphost alone renders the project below alone/.
  void renderAlone() { renderAloneInHost(work + "/alone", projectJson(), makeFolders); }
};

TEST_P(DotDotOutputPath, TheJobWritesWhereTheHostWritesAndKeepsThePathAsTyped) {
  const Job& job = GetParam();
  ASSERT_NO_FATAL_FAILURE(renderAlone());
  const std::string alone = work + "/alone";
  // The host alone writes where the system reads the path, and leaves the
  // files beside the link as they were.
  const std::vector<std::string> written = sorted(testhome::listFolder(alone + "/w/deep/o"));
  ASSERT_EQ(size_t(2 * kFrames), written.size());
  ASSERT_EQ(size_t(2 * (kFrames + 1)), testhome::listFolder(alone + "/w/o").size());

  ASSERT_NO_FATAL_FAILURE(makeFolders(work));
  ASSERT_TRUE(testhome::writeFile(work + "/project.json", projectJson()));
  const std::string project = work + "/Project.aep";
  host.reset(new HostProcess({}));
  run("new " + work + "/project.json", 30);
  run("save " + project, 30);
  std::vector<std::string> typed;
  for (const char* path : kTyped) typed.push_back(work + path);
  ASSERT_EQ(typed, outputPathTexts(project));
  run("wait-menu " + std::string(job.menu) + " enabled 90", 100);
  run("menu " + std::string(job.menu), 60);
  ASSERT_TRUE(waitForLog(job.end, 300)) << fgLogTail();

  // The same files as the host's own render, in the same folder.
  EXPECT_EQ(written, sorted(testhome::listFolder(work + "/w/deep/o")));
  for (const std::string& name : written) {
    SCOPED_TRACE(name);
    const std::string ours = testhome::readFile(work + "/w/deep/o/" + name);
    EXPECT_GT(ours.size(), 100u);
    EXPECT_TRUE(ours == testhome::readFile(alone + "/w/deep/o/" + name)) << "not as comphost alone writes it";
  }
  // The user's files beside the link: all there, none written.
  const std::vector<std::string> mine = sorted(testhome::listFolder(work + "/w/o"));
  EXPECT_EQ(sorted(testhome::listFolder(alone + "/w/o")), mine);
  for (const std::string& name : mine)
    EXPECT_TRUE("mine /" + name == testhome::readFile(work + "/w/o/" + name)) << name << " was written";
  EXPECT_TRUE(testhome::listFolder(work + "/w/deep/er").empty());

  // The paths as the user typed them: in the project file, and in the
  // host's project (saved to a copy).
  EXPECT_EQ(typed, outputPathTexts(project));
  const std::string status = std::string(" status ") + job.statusAfter;
  const std::string info = rqInfoOnce({"1 \"Main\"" + status, "2 \"Main\"" + status}, 120);
  EXPECT_NE(std::string::npos, info.find("2 \"Main\"" + status)) << info;
  run("save " + work + "/After.aep", 30);
  EXPECT_EQ(typed, outputPathTexts(work + "/After.aep"));
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

const Job kJobs[] = {
    {"FastRender", "Ambrel - Fast Render", "Vexo_RTFMJob::~Vexo_RTFMJob() complete.", "6"},
    {"Quevane", "Ambrel Pro - Quevane", "TarkuQuevaneJob::~TarkuQuevaneJob() complete.", "1"},
};

INSTANTIATE_TEST_SUITE_P(Jobs, DotDotOutputPath, ::testing::ValuesIn(kJobs),
                         [](const ::testing::TestParamInfo<Job>& info) { return std::string(info.param.name); });

}  // namespace
