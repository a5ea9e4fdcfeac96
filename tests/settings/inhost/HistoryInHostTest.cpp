// The session history as the user reads it after a real Fast Render in the
// host: the rows' own markup shows as line breaks and quotes, and the
// project's path, whatever it holds, shows as the text it is.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "HistoryPage.h"
#include "HostHarness.h"

namespace {

using namespace pluginhost;

const std::string kFastRender = "Ambrel - Fast Render";

class HistoryInHost : public HostSession {
 protected:
  void SetUp() override {
    HostSession::SetUp();
    writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}});
    // The notice about the project's numbered backup.
    addAnswers("host | Ambrel Backups | press=index:0\n");
  }
};

TEST_F(HistoryInHost, FastRenderRowsShowTheirMarkupAndThePathAsText) {
  // A folder whose name looks like markup and like an entity.
  const std::string folderName = "Shots \"A\" <b>bold &amp; <br>co <a href=x>'s";
  const std::string folder = work + "/" + folderName;
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  ASSERT_EQ(0, mkdir((folder + "/out").c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(folder + "/project.json",
                                  "{\"items\": [" + grainAndMainItems(32, 18, 3, 1) +
                                      "],\n \"renderQueue\": [{\"comp\": \"Main\", \"outputModules\": "
                                      "[{\"template\": \"TIFF Sequence\", \"path\": \"out/f_[#####].tif\"}]}]}"));
  host.reset(new HostProcess({}));
  run("new " + folder + "/project.json", 30);
  run("save " + folder + "/Project.aep", 30);
  run("wait-menu " + kFastRender + " enabled 90", 100);
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 180)) << fgLogTail();

  const std::string page = history();
  std::vector<historypage::Row> started = historypage::rowsTitled(page, "Render Started");
  ASSERT_EQ(1u, started.size()) << page;
  const std::string shown = started[0].description();
  // Project : "<the project's path>" on one line, the count on the next.
  const std::string head = "Project : \"";
  const std::string tail = "\"\nNumber of Queued Items: 1";
  ASSERT_GT(shown.size(), head.size() + tail.size()) << shown;
  EXPECT_EQ(head, shown.substr(0, head.size())) << shown;
  EXPECT_EQ(tail, shown.substr(shown.size() - tail.size())) << shown;
  EXPECT_NE(std::string::npos, shown.find(folderName)) << shown;
  EXPECT_NE(std::string::npos, shown.find("Project.aep")) << shown;
  EXPECT_TRUE(started[0].cells[2].links.empty());

  std::vector<historypage::Row> ended = historypage::rowsTitled(page, "Render Ended");
  ASSERT_FALSE(ended.empty()) << page;
  EXPECT_EQ("Ambrel rendered 1 items.", ended.back().description());
  // Nothing of the path became an element of the page.
  EXPECT_EQ(std::string::npos, page.find("<b>bold")) << page;
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

}  // namespace
