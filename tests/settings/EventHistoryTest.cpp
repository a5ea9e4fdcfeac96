#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <string>
#include <thread>
#include <vector>

#include "TestHome.h"
#include "Vexo_EventHistory.h"
#include "Vexo_Logging.h"

namespace {

// The rows with the time cell of each replaced by "\t<td>TIME</td>" when it
// holds a local time in asctime form; other cells stay as they are.
std::string withTimesMarked(const std::string& rows) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t tr = rows.find("<tr", pos);
    if (tr == std::string::npos) break;
    size_t cell = rows.find(">\n\t<td>", tr);
    if (cell == std::string::npos) break;
    cell += 7;
    size_t end = rows.find("</td>", cell);
    if (end == std::string::npos) break;
    std::string when = rows.substr(cell, end - cell);
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    const char* rest = strptime(when.c_str(), "%a %b %e %H:%M:%S %Y", &tm);
    out += rows.substr(pos, cell - pos);
    out += (rest && *rest == 0 && when.size() == 24) ? "TIME" : when;
    pos = end;
  }
  return out + rows.substr(pos);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// Every test gets its own private temporary folder.
class EventHistoryPage : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TMPDIR");
    savedTmp = old ? old : "";
    tmp = testhome::makeTempDir("tmp");  // made 0700, so used as it is
    setenv("TMPDIR", tmp.c_str(), 1);
    page = tmp + "/" VEXO_EVENT_HISTORY_FILE_NAME;
    logPath = testhome::makeTempDir("log") + "/history.log";
    setLoggingEnabled(true);
    initializeVexoLogging(logPath.c_str());
  }
  void TearDown() override {
    cleanupVexoLogging();
    setenv("TMPDIR", savedTmp.c_str(), 1);
  }
  std::string savedTmp, tmp, page, logPath;
};

TEST_F(EventHistoryPage, PageWithRowsOfEveryKind) {
  {
    Vexo_EventHistory history("/ignored/path.html");
    char* file = history.getFilePath();
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(page, file);
    free(file);

    std::string head = testhome::readFile(page);
    EXPECT_EQ(0u, head.find("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">"));
    EXPECT_NE(std::string::npos, head.find("<title>Ambrel Pro Session History</title>"));
    EXPECT_NE(std::string::npos, head.find("function stripe(id, evenColour, oddColour)"));
    EXPECT_NE(std::string::npos, head.find(" </head>\n<body onload=\"stripe('messagelist', '#fff', '#eee');\">"));
    EXPECT_NE(std::string::npos, head.find("<h1>Ambrel Pro Session History</h1>"));
    EXPECT_NE(std::string::npos,
              head.find("\t<td>Ambrel Pro Version:</td>\n\t<td>&nbsp;&nbsp;&nbsp;2.0.0 (Build 138)</td>"));
    EXPECT_NE(std::string::npos, head.find("<tr class=\"title\">\n\t<td>Date &amp; Time</td>\n"
                                           "\t<td>Event Message</td>\n\t<td>Description</td>\n</tr>\n"));
    EXPECT_EQ(std::string::npos, head.find("</html>"));  // closed only at deletion

    history.addEvent(EVENT_HISTORY_INFO, "Halcyra Ambrel Pro Started", "");
    history.addEvent(EVENT_HISTORY_ERROR, "Performance Alert", "CPU at 93%");
    history.addEvent(EVENT_HISTORY_WARNING, nullptr, nullptr);
    // Each row is on disk at once, before the page is closed.
    std::string rows = testhome::readFile(page).substr(head.size());
    EXPECT_EQ(
        "<tr>\n\t<td>TIME</td>\n\t<td>Halcyra Ambrel Pro Started</td>\n\t<td>&nbsp;</td>\n</tr>\n"
        "<tr class=\"error\">\n\t<td>TIME</td>\n\t<td>Performance Alert</td>\n\t<td>CPU at 93%&nbsp;</td>\n</tr>\n"
        "<tr class=\"warning\">\n\t<td>TIME</td>\n\t<td> </td>\n\t<td>&nbsp;</td>\n</tr>\n",
        withTimesMarked(rows));
  }
  std::string whole = testhome::readFile(page);
  EXPECT_EQ("</tbody>\n</table>\n<p>\n</div>\n</body>\n</html>\n\n",
            whole.substr(whole.size() - strlen("</tbody>\n</table>\n<p>\n</div>\n</body>\n</html>\n\n")));
  struct stat st;
  ASSERT_EQ(0, stat(page.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
}

TEST_F(EventHistoryPage, TextsAreEscaped) {
  Vexo_EventHistory history(nullptr);
  history.addEvent(EVENT_HISTORY_ERROR, "<script>alert('x')</script>", "a & b \"quoted\" <b>bold</b>");
  std::string text = testhome::readFile(page);
  EXPECT_EQ(std::string::npos, text.find("<script>alert"));
  EXPECT_EQ(std::string::npos, text.find("<b>bold"));
  EXPECT_NE(std::string::npos, text.find("\t<td>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</td>\n"));
  EXPECT_NE(std::string::npos,
            text.find("\t<td>a &amp; b &quot;quoted&quot; &lt;b&gt;bold&lt;/b&gt;&nbsp;</td>\n"));

  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""}, {"plain", "plain"}, {"&amp;", "&amp;amp;"}, {"é ü", "é ü"}, {"<>\"'&", "&lt;&gt;&quot;&#39;&amp;"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, Vexo_EventHistory::escapeHTML(c.in)) << c.in;
}

TEST_F(EventHistoryPage, URLIsEncoded) {
  std::string odd = testhome::makeTempDir("my dir#?%&");
  ASSERT_EQ(0, chmod(odd.c_str(), 0700));
  setenv("TMPDIR", odd.c_str(), 1);
  Vexo_EventHistory history(nullptr);
  char* url = history.getURL();
  ASSERT_NE(nullptr, url);
  std::string expected = "file://" + Vexo_EventHistory::encodeURLPath(odd.c_str()) + "/AmbrelEventHistory.html";
  EXPECT_EQ(expected, url);
  EXPECT_NE(std::string::npos, std::string(url).find("my%20dir%23%3F%25%26-"));
  EXPECT_EQ(0u, std::string(url).find("file:///"));
  free(url);
  EXPECT_EQ("/a/b_c-d.e~f", Vexo_EventHistory::encodeURLPath("/a/b_c-d.e~f"));
  EXPECT_EQ("/%C3%A9/%3Cx%3E", Vexo_EventHistory::encodeURLPath("/\xC3\xA9/<x>"));
}

TEST_F(EventHistoryPage, SecondStartReplacesThePage) {
  {
    Vexo_EventHistory first(nullptr);
    first.addEvent(EVENT_HISTORY_INFO, "first run", "x");
  }
  ASSERT_EQ(0, chmod(page.c_str(), 0644));
  Vexo_EventHistory second(nullptr);
  second.addEvent(EVENT_HISTORY_INFO, "second run", "y");
  std::string text = testhome::readFile(page);
  EXPECT_EQ(std::string::npos, text.find("first run"));
  EXPECT_EQ(1u, count(text, "second run"));
  EXPECT_EQ(1u, count(text, "<!DOCTYPE"));
  struct stat st;
  ASSERT_EQ(0, stat(page.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
}

TEST_F(EventHistoryPage, LinkAtThePathIsNotFollowed) {
  std::string target = testhome::makeTempDir("elsewhere") + "/victim.txt";
  ASSERT_TRUE(testhome::writeFile(target, "keep me"));
  ASSERT_EQ(0, symlink(target.c_str(), page.c_str()));
  {
    Vexo_EventHistory history(nullptr);
    history.addEvent(EVENT_HISTORY_ERROR, "title", "text");  // only logged
  }
  EXPECT_EQ("keep me", testhome::readFile(target));
  std::string log = testhome::readFile(logPath);
  EXPECT_NE(std::string::npos, log.find("Vexo_EventHistory::createHTML - unable to create Event History file!"));
  EXPECT_NE(std::string::npos,
            log.find("Vexo_EventHistory::addEvent() - HTML file does not exist. Unable to add event."));
}

TEST_F(EventHistoryPage, RowsFromManyThreadsStayWhole) {
  const int threads = 4, rowsEach = 50;
  {
    Vexo_EventHistory history(nullptr);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&history, t] {
        for (int i = 0; i < rowsEach; ++i) {
          std::string title = "thread " + std::to_string(t);
          std::string text = "row " + std::to_string(i);
          history.addEvent(static_cast<E_VEXO_EVENT_HISTORY_TYPE>(i % 3), title.c_str(), text.c_str());
        }
      });
    for (auto& w : workers) w.join();
  }
  std::string text = testhome::readFile(page);
  // Every row whole: its four lines in order, nothing of another row between.
  std::string marked = withTimesMarked(text);
  size_t rows = 0;
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < rowsEach; ++i) {
      static const char* const starts[] = {"<tr>\n", "<tr class=\"error\">\n", "<tr class=\"warning\">\n"};
      std::string row = std::string(starts[i % 3]) + "\t<td>TIME</td>\n\t<td>thread " + std::to_string(t) +
                        "</td>\n\t<td>row " + std::to_string(i) + "&nbsp;</td>\n</tr>\n";
      rows += count(marked, row);
    }
  }
  EXPECT_EQ(static_cast<size_t>(threads * rowsEach), rows);
  // ... and the version and title rows.
  EXPECT_EQ(static_cast<size_t>(threads * rowsEach + 2), count(text, "</tr>\n"));
}

}  // namespace
