/*
 * Checks the HTML page that Vexo_EventHistory keeps in the folder named by TMPDIR, and the markup
 * strings that can fill its description cells. The fixture points TMPDIR at a private folder and
 * starts the log before a test builds its history object, since the page is opened during
 * construction. Events then append rows, and the tests read the file back either as raw bytes or
 * through the historypage parser, which gives the text and links a reader would see. The closing
 * tags appear only when the object is destroyed, so inner blocks in the tests set when a page is
 * finished. The HistoryMarkup test needs no page and compares the generated HTML directly.
 */
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <string>
#include <thread>
#include <vector>

#include "HistoryPage.h"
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
    // The match starts at the ">" that ends the row's opening tag, so rows with and without a
    // class attribute are both handled and the cell found is the first one. The pattern is 7
    // characters long, hence the step below to the start of the cell's text.
    size_t cell = rows.find(">\n\t<td>", tr);
    if (cell == std::string::npos) break;
    cell += 7;
    size_t end = rows.find("</td>", cell);
    if (end == std::string::npos) break;
    std::string when = rows.substr(cell, end - cell);
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    // strptime returns null on a mismatch and otherwise the first character it did not consume, so
    // the whole cell must be a time. Blanks in the format match any run of blanks, which is why
    // the length is checked too: "Thu Jan  1 00:00:00 1970" has exactly 24 characters. The heading
    // cell "Date &amp; Time" fails here and is copied unchanged.
    const char* rest = strptime(when.c_str(), "%a %b %e %H:%M:%S %Y", &tm);
    out += rows.substr(pos, cell - pos);
    out += (rest && *rest == 0 && when.size() == 24) ? "TIME" : when;
    // Resuming at the closing tag leaves it to be copied with the next piece, or with the tail
    // after the loop, so no text is lost or doubled.
    pos = end;
  }
  return out + rows.substr(pos);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search moves on by one character, so overlapping matches are counted too.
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
    // The slash and the macro are joined as adjacent literals, so the macro has to stay a string
    // literal.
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
    // The path argument has no effect on where the page goes: the next check expects it under
    // TMPDIR. The enclosing block ends the object's life before the closing tags are looked for.
    Vexo_EventHistory history("/ignored/path.html");
    char* file = history.getFilePath();
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(page, file);
    // The returned path is a heap copy that the caller releases with free, as is the one from
    // getURL.
    free(file);

    // This snapshot is also the offset for the row check below: whatever follows its length was
    // added by the events, which works because rows are appended and the head is left alone.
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
    // Null texts are accepted: the title cell becomes a single blank and the description cell
    // holds just the &nbsp; that ends each description.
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
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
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

  // Escaping does not recognise existing entities, so "&amp;" turns into "&amp;amp;" and must be
  // applied once only. Non-ASCII letters pass through unchanged.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""}, {"plain", "plain"}, {"&amp;", "&amp;amp;"}, {"é ü", "é ü"}, {"<>\"'&", "&lt;&gt;&quot;&#39;&amp;"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, Vexo_EventHistory::escapeHTML(c.in)) << c.in;
}

// Rows whose texts carry markup of their own: the markup shows as line
// breaks, quotes and links, and every value put into the template shows as
// the text it is, whatever it holds.
TEST_F(EventHistoryPage, MarkupRowsShowAsABrowserShowsThem) {
  using historypage::Link;
  // The value holds text that already looks like an entity and a line break. Both must come out
  // literally, which would fail if values were inserted without escaping.
  const std::string oddPath = "/Users/ann/My \"Best\" <b>Project</b> & co's &quot;x&quot;<br>.aep";
  const std::string injected = "<a href=\"http://elsewhere\">click</a><script>alert(1)</script></td><td>";
  const std::string logFolder = "/Users/ann/Logs \"1\" <x>&y";
  struct Case {
    const char* what;
    Vexo_HistoryMarkup text;
    std::string shown;
    std::vector<Link> links;
  } cases[] = {
      {"render started",
       Vexo_HistoryMarkup::format("Project : &quot;%s&quot;<br>Number of Queued Items: %d", oddPath.c_str(), 3),
       "Project : \"" + oddPath + "\"\nNumber of Queued Items: 3", {}},
      {"quevane started",
       Vexo_HistoryMarkup::format("Project : &quot;%s&quot;<br>Items added to Quevane Queue: %d", injected.c_str(),
                                  2),
       "Project : \"" + injected + "\"\nItems added to Quevane Queue: 2", {}},
      {"error row with its links",
       [&] {
         // The two parts are formatted separately and then joined, so each has its own arguments.
         // The folder is percent-encoded first, because HTML escaping alone would leave a blank or
         // a quote in the address: the blank becomes %20 and the quote %22.
         Vexo_HistoryMarkup t = Vexo_HistoryMarkup::format(
             "<a href=\"%s?errorCode=%d\">Further detail can be obtained by clicking here.</a>",
             "https://support.example/errors", 12);
         t += Vexo_HistoryMarkup::format("<br><br>Log files can be viewed by clicking <a href=\"file://%s\">here</a>.",
                                         Vexo_EventHistory::encodeURLPath(logFolder.c_str()).c_str());
         return t;
       }(),
       "Further detail can be obtained by clicking here.\n\nLog files can be viewed by clicking here.",
       {{"https://support.example/errors?errorCode=12", "Further detail can be obtained by clicking here."},
        {"file:///Users/ann/Logs%20%221%22%20%3Cx%3E%26y", "here"}}},
      {"a value inside a link's address cannot leave it",
       Vexo_HistoryMarkup::format("<a href=\"file://%s\">here</a>", "/a\" onclick=\"x\"><b>bold</b>"),
       "here", {{"file:///a\" onclick=\"x\"><b>bold</b>", "here"}}},
      {"statuses not written back",
       Vexo_HistoryMarkup::format("The render statuses were not written back into the project &quot;%s&quot;.",
                                  oddPath.c_str()),
       "The render statuses were not written back into the project \"" + oddPath + "\".", {}},
      {"preview started",
       Vexo_HistoryMarkup::format("Project: %s <br>Composition: %s <br>Preview Type: %s", "p&q.aep", "<Main>",
                                  "RAM"),
       "Project: p&q.aep\nComposition: <Main>\nPreview Type: RAM", {}},
      {"empty", Vexo_HistoryMarkup(), "", {}},
  };
  Vexo_EventHistory history(nullptr);
  // The case name serves as the row's title and later as the key to find it again, so the names
  // must differ from each other.
  for (const Case& c : cases) history.addEvent(EVENT_HISTORY_INFO, c.what, c.text);
  // A plain text is shown as it is, markup and all.
  history.addEvent(EVENT_HISTORY_ERROR, "<i>plain</i>", injected.c_str());

  const std::string text = testhome::readFile(page);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<historypage::Row> rows = historypage::rowsTitled(text, c.what);
    // Fatal assertions guard the indexing below: a missing row, cell or link stops the test
    // instead of reading past the end of a vector.
    ASSERT_EQ(1u, rows.size()) << text;
    ASSERT_EQ(3u, rows[0].cells.size());
    EXPECT_EQ(c.shown, rows[0].description());
    ASSERT_EQ(c.links.size(), rows[0].cells[2].links.size());
    for (size_t i = 0; i < c.links.size(); ++i) {
      EXPECT_EQ(c.links[i].href, rows[0].cells[2].links[i].href);
      EXPECT_EQ(c.links[i].text, rows[0].cells[2].links[i].text);
    }
  }
  std::vector<historypage::Row> plain = historypage::rowsTitled(text, "<i>plain</i>");
  ASSERT_EQ(1u, plain.size()) << text;
  EXPECT_EQ("error", plain[0].kind);
  EXPECT_EQ(3u, plain[0].cells.size());
  EXPECT_EQ(injected, plain[0].description());
  EXPECT_TRUE(plain[0].cells[2].links.empty());
  // Nothing of any value became an element of the page.
  EXPECT_EQ(std::string::npos, text.find("<script>"));
  // An escaped value has &quot; after the address, so this raw quote and bracket could only come
  // from a value that had become a real tag.
  EXPECT_EQ(std::string::npos, text.find("http://elsewhere\">"));
  EXPECT_EQ(std::string::npos, text.find("<b>"));
}

// A template taken as it comes, without the compiler's check.
Vexo_HistoryMarkup viaList(const char* templ, ...) {
  va_list args;
  va_start(args, templ);
  // vformat consumes the list, and va_end has to run in the same function as va_start, so the
  // result is held until the list is closed.
  Vexo_HistoryMarkup out = Vexo_HistoryMarkup::vformat(templ, args);
  va_end(args);
  return out;
}

// The template's conversions format their values as printf does; only
// what the values hold is escaped.
TEST(HistoryMarkup, ValuesAreFormattedAsPrintfDoesAndEscaped) {
  // Width and precision count the characters of the value before it is escaped. "%6s" with "<a>"
  // pads three characters to six, giving three blanks and then &lt;a&gt;, and "%.3s" with five
  // ampersands keeps three, so no entity is ever cut in half.
  struct Case {
    const char* what;
    Vexo_HistoryMarkup markup;
    std::string html;
  } cases[] = {
      {"numbers", Vexo_HistoryMarkup::format("%d|%5d|%-3d|%03d|%ld|%lld|%zu|%u|%x|%.2f", -4, 42, 7, 5, 123456789L,
                                             -9LL, size_t(17), 8u, 255u, 2.5),
       "-4|   42|7  |005|123456789|-9|17|8|ff|2.50"},
      {"percent signs", Vexo_HistoryMarkup::format("100%% of %d frames (%.1f%%)", 5, 12.5),
       "100% of 5 frames (12.5%)"},
      {"texts escaped, template kept", Vexo_HistoryMarkup::format("<br>%s&nbsp;%s", "a<b>&\"c\"'", "&amp;"),
       "<br>a&lt;b&gt;&amp;&quot;c&quot;&#39;&nbsp;&amp;amp;"},
      {"width and precision of a text", Vexo_HistoryMarkup::format("[%6s][%-4s][%.3s]", "<a>", "x", "&&&&&"),
       "[   &lt;a&gt;][x   ][&amp;&amp;&amp;]"},
      {"width and precision from the arguments", Vexo_HistoryMarkup::format("[%*d][%-*s][%.*s]", 4, 1, 3, "<", 2, "<<<"),
       "[   1][&lt;  ][&lt;&lt;]"},
      {"a character", Vexo_HistoryMarkup::format("%c%c", '<', 'x'), "&lt;x"},
      {"no text", viaList("[%s]", static_cast<const char*>(nullptr)), "[(null)]"},
      {"template without conversions", Vexo_HistoryMarkup::format("<a href=\"x\">y</a>"), "<a href=\"x\">y</a>"},
      {"a lone percent sign at the end", viaList("50%"), "50%"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.html, c.markup.html()) << c.what;

  Vexo_HistoryMarkup joined = Vexo_HistoryMarkup::format("a<br>%s", "<");
  // Joining must not escape again: the &lt; and &gt; made by the two halves stand side by side,
  // and both <br> tags stay markup.
  joined += Vexo_HistoryMarkup::format("%s<br>b", ">");
  EXPECT_EQ("a<br>&lt;&gt;<br>b", joined.html());
}

TEST_F(EventHistoryPage, URLIsEncoded) {
  std::string odd = testhome::makeTempDir("my dir#?%&");
  ASSERT_EQ(0, chmod(odd.c_str(), 0700));
  // This overrides the fixture's folder and has to come before the history is built. TearDown
  // still puts back the value saved in SetUp.
  setenv("TMPDIR", odd.c_str(), 1);
  Vexo_EventHistory history(nullptr);
  char* url = history.getURL();
  ASSERT_NE(nullptr, url);
  std::string expected = "file://" + Vexo_EventHistory::encodeURLPath(odd.c_str()) + "/AmbrelEventHistory.html";
  EXPECT_EQ(expected, url);
  // Left unencoded, # and ? would end the path part of the URL and % would start an escape, so
  // they appear as %23, %3F and %25.
  EXPECT_NE(std::string::npos, std::string(url).find("my%20dir%23%3F%25%26-"));
  EXPECT_EQ(0u, std::string(url).find("file:///"));
  free(url);
  EXPECT_EQ("/a/b_c-d.e~f", Vexo_EventHistory::encodeURLPath("/a/b_c-d.e~f"));
  // Encoding works byte by byte: the two UTF-8 bytes of one accented letter give two escapes,
  // while the slashes stay as separators.
  EXPECT_EQ("/%C3%A9/%3Cx%3E", Vexo_EventHistory::encodeURLPath("/\xC3\xA9/<x>"));
}

TEST_F(EventHistoryPage, SecondStartReplacesThePage) {
  {
    Vexo_EventHistory first(nullptr);
    first.addEvent(EVENT_HISTORY_INFO, "first run", "x");
  }
  // Widening the mode between the runs makes the last check meaningful: 0600 at the end shows that
  // the second start does not keep the old file's permissions.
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
  // The link must be in place before the history is built, because that is when the page is
  // created. The creation then fails, the event is dropped with a log entry, and the target keeps
  // its content.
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
        // rowsEach is a constant known at compile time, so the lambda can use it without capturing
        // it. The thread number is captured by value because the loop variable changes while the
        // threads run.
        for (int i = 0; i < rowsEach; ++i) {
          std::string title = "thread " + std::to_string(t);
          std::string text = "row " + std::to_string(i);
          history.addEvent(static_cast<E_VEXO_EVENT_HISTORY_TYPE>(i % 3), title.c_str(), text.c_str());
        }
      });
    // Joining inside the block keeps the history alive until the last thread has finished with it;
    // only then is the page closed.
    for (auto& w : workers) w.join();
  }
  std::string text = testhome::readFile(page);
  // Every row whole: its four lines in order, nothing of another row between.
  std::string marked = withTimesMarked(text);
  size_t rows = 0;
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < rowsEach; ++i) {
      // The index is the same i % 3 that was cast to the event type, so this order has to follow
      // the enum's values: plain, error, warning.
      static const char* const starts[] = {"<tr>\n", "<tr class=\"error\">\n", "<tr class=\"warning\">\n"};
      std::string row = std::string(starts[i % 3]) + "\t<td>TIME</td>\n\t<td>thread " + std::to_string(t) +
                        "</td>\n\t<td>row " + std::to_string(i) + "&nbsp;</td>\n</tr>\n";
      // Thread and row number make each expected row unique, and the &nbsp; after the number keeps
      // "row 1" from matching "row 10". An interleaved row would match nothing and lower the
      // total.
      rows += count(marked, row);
    }
  }
  // Four threads with 50 rows each give 200 whole rows, and the page then holds 202 row endings.
  EXPECT_EQ(static_cast<size_t>(threads * rowsEach), rows);
  // ... and the version and title rows.
  EXPECT_EQ(static_cast<size_t>(threads * rowsEach + 2), count(text, "</tr>\n"));
}

}  // namespace
