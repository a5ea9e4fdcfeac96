/*
 * Writes an HTML page of dated event rows and builds the escaped markup those rows may carry. The
 * constructor settles the page's path and writes the head, the version table and the opening of
 * the message table; each event then adds one flushed row, and the destructor writes the closing
 * tags. Both addEvent forms end in writeRow, which takes the lock and expects ready HTML: plain
 * text is escaped on the way in, while Vexo_HistoryMarkup has already escaped its values during
 * formatting. The open stream is the shared state, and a null stream means that events are logged
 * as undeliverable and dropped.
 */
#include "Vexo_EventHistory.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "MacFolders.h"
#include "Vexo_Logging.h"

namespace {

// The product version shown in the page's version table.
const int kVersionMajor = 2;
// Together with the next two numbers this is shown as "2.0.0 (Build 138)".
const int kVersionMinor = 0;
const int kVersionMicro = 0;
const int kVersionBuild = 138;

// Leaves the "bottle" div open for kPageEnd to close. The script colours cells of rows without a
// class, but flips the colour on every row, so an error row between two plain rows still counts
// and both plain rows get the same colour.
const char kPageHead[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
    "<html>\n"
    "<head>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
    "<title>Ambrel Pro Session History</title>\n"
    "<style type=\"text/css\">\n"
    "body { margin: 64px; font-family: \"lucida grande\", verdana, lucida, sans-serif; "
    "font-size: 8pt; }\n"
    "li { padding-bottom: 4px; line-height: 1.5em; text-align: justify; }\n"
    "p { text-align: justify; line-height: 140px; }\n"
    "acronym { font-style: normal; border-bottom: 1px dotted #ddd; }\n"
    "code, pre { font-family: courier, monospace; color: green; }\n"
    "#bottle { width: 700px; }\n"
    "#header { border: 1px solid #666666; background: #996565; color: #fff; "
    "font-family: \"lucida grande\", verdana, sans-serif; font-size: 8pt; padding: 3px 8px; }\n"
    "#messagelist { border: 1px solid #666666; }\n"
    "#messagelist td, #messagelist tbody tr td { font-family: \"lucida grande\", verdana, lucida, "
    "sans-serif; font-size: 8pt; padding: 3px 8px; border-left: 1px solid #D9D9D9; }\n"
    "#messagelist tr.warning { background: #FFDC83; color: #000; font-weight: bold; "
    "border-left: 1px solid #D9D9D9; border-bottom: 1px solid #D9D9D9; }\n"
    "#messagelist tr.error { background: #FF9CA3; color: #000; font-weight: bold; "
    "border-left: 1px solid #D9D9D9; border-bottom: 1px solid #D9D9D9; }\n"
    "#messagelist tr.title { background: #996565; color: #fff; font-weight: bold; "
    "border-left: 1px solid #D9D9D9; border-bottom: 1px solid #D9D9D9; }\n"
    "</style>\n"
    "<script type=\"text/javascript\">\n"
    "// The class attribute of an element, read through its attribute node.\n"
    "function classOf(element) {\n"
    "  var node = element.getAttributeNode ? element.getAttributeNode(\"class\") : null;\n"
    "  return (node && node.value) ? node.value : \"\";\n"
    "}\n"
    "// Colours the plain cells of the table's rows in two alternating colours.\n"
    "function stripe(id, evenColour, oddColour) {\n"
    "  evenColour = evenColour || \"#fff\";\n"
    "  oddColour = oddColour || \"#eee\";\n"
    "  var table = document.getElementById(id);\n"
    "  if (!table) return;\n"
    "  var bodies = table.getElementsByTagName(\"tbody\");\n"
    "  for (var b = 0; b < bodies.length; b++) {\n"
    "    var even = true;\n"
    "    var rows = bodies[b].getElementsByTagName(\"tr\");\n"
    "    for (var r = 0; r < rows.length; r++) {\n"
    "      var row = rows[r];\n"
    "      if (!classOf(row) && !row.style.backgroundColor) {\n"
    "        var cells = row.getElementsByTagName(\"td\");\n"
    "        for (var c = 0; c < cells.length; c++) {\n"
    "          if (!classOf(cells[c]) && !cells[c].style.backgroundColor)\n"
    "            cells[c].style.backgroundColor = even ? evenColour : oddColour;\n"
    "        }\n"
    "      }\n"
    "      even = !even;\n"
    "    }\n"
    "  }\n"
    "}\n"
    "</script>\n"
    " </head>\n"
    "<body onload=\"stripe('messagelist', '#fff', '#eee');\">\n"
    "<a name=\"top\"></a>\n"
    "<div id=\"bottle\">\n"
    "<h1>Ambrel Pro Session History</h1>\n";

// Leaves the table and its body open, so that rows can simply be appended; kPageEnd closes them.
const char kMessageTableHead[] =
    "<br>\n"
    "<table id=\"messagelist\" cellspacing=\"0\">\n"
    "<tbody>\n"
    "<tr class=\"title\">\n"
    "\t<td>Date &amp; Time</td>\n"
    "\t<td>Event Message</td>\n"
    "\t<td>Description</td>\n"
    "</tr>\n";

const char kPageEnd[] = "</tbody>\n</table>\n<p>\n</div>\n</body>\n</html>\n\n";

}  // namespace

Vexo_EventHistory::Vexo_EventHistory(const char* path) : m_lock(new Vexo_Mutex()), m_page(nullptr) {
  (void)path;
  // An empty folder leaves m_path empty: createHTML then fails with a log line, and getFilePath
  // and getURL return null.
  std::string folder = MacFolderPath(kMacTemporaryFolder, true);
  if (!folder.empty()) m_path = folder + "/" VEXO_EVENT_HISTORY_FILE_NAME;
  createHTML();
}

Vexo_EventHistory::~Vexo_EventHistory() {
  {
    // The inner scope releases the lock before the mutex is deleted; otherwise the guard would
    // unlock a destroyed object.
    Vexo_MutexLocker guard(m_lock);
    closeHTML();
  }
  delete m_lock;
}

// Works in one pass over the input, so the ampersands it writes are not escaped again: a<b becomes
// a&lt;b. Bytes of UTF-8 sequences pass through unchanged, and null gives an empty string. Calling
// it on text that is already HTML would show the entities literally.
std::string Vexo_EventHistory::escapeHTML(const char* text) {
  std::string out;
  if (!text) return out;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += *p; break;
    }
  }
  return out;
}

std::string Vexo_EventHistory::encodeURLPath(const char* path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  if (!path) return out;
  // Bytes are read as unsigned so that values above 127 give valid indexes into kHex. A space
  // (0x20) becomes %20, and a two-byte UTF-8 letter such as C3 A9 becomes %C3%A9.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p) {
    unsigned char c = *p;
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Makes the page afresh: owner-only, never through a symbolic link, and
// only as a plain file of our own.
bool Vexo_EventHistory::createHTML() {
  int fd = -1;
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and O_NONBLOCK
  // keeps it from hanging on a FIFO that has no reader.
  if (!m_path.empty())
    fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
              0600);
  struct stat st;
  // The checks use the descriptor, not the path, so they concern the very file that will be
  // written. The fchmod is needed because the mode given to open applies only when the file is
  // created; a page left from an earlier run keeps its old mode.
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid() ||
                  fchmod(fd, 0600) != 0)) {
    close(fd);
    fd = -1;
  }
  if (fd >= 0) {
    // Non-blocking mode was wanted for the open alone; the stream should write in the ordinary
    // way.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_page = fdopen(fd, "w");
    // After a successful fdopen the stream owns the descriptor and fclose closes it; after a
    // failure it still has to be closed here.
    if (!m_page) close(fd);
  }
  if (!m_page) {
    vexo_log("Vexo_EventHistory::createHTML - unable to create Event History file!");
    return false;
  }
  fputs(kPageHead, m_page);
  createAmbrelInfoTable();
  fputs(kMessageTableHead, m_page);
  // Lets the page be opened in a browser before the first event arrives.
  fflush(m_page);
  return true;
}

void Vexo_EventHistory::createAmbrelInfoTable() {
  if (!m_page) return;
  fputs("<table id=\"header\" cellspacing=\"0\">\n<tr>\n", m_page);
  fprintf(m_page, "\t<td>%s Version:</td>\n", "Ambrel Pro");
  fprintf(m_page, "\t<td>&nbsp;&nbsp;&nbsp;%d.%d.%d (Build %d)</td>\n", kVersionMajor,
          kVersionMinor, kVersionMicro, kVersionBuild);
  fputs("</tr>\n</table>\n", m_page);
}

// Takes no lock itself; the destructor holds it around the call. Clearing m_page makes a second
// call do nothing and makes later events take the logging path in writeRow.
void Vexo_EventHistory::closeHTML() {
  if (!m_page) return;
  fputs(kPageEnd, m_page);
  fclose(m_page);
  m_page = nullptr;
}

void Vexo_EventHistory::addEvent(E_VEXO_EVENT_HISTORY_TYPE type, const char* title,
                                 const char* text) {
  // The temporary string lives until writeRow returns, so the pointer stays valid. A null text is
  // passed on as null, which writeRow turns into a blank cell.
  writeRow(type, title, text ? escapeHTML(text).c_str() : nullptr);
}

void Vexo_EventHistory::addEvent(E_VEXO_EVENT_HISTORY_TYPE type, const char* title,
                                 const Vexo_HistoryMarkup& text) {
  writeRow(type, title, text.html().c_str());
}

void Vexo_EventHistory::writeRow(E_VEXO_EVENT_HISTORY_TYPE type, const char* title,
                                 const char* html) {
  // Held for the whole row, so that rows from different threads cannot mix their cells.
  Vexo_MutexLocker guard(m_lock);
  if (!m_page) {
    vexo_log("Vexo_EventHistory::addEvent() - HTML file does not exist. Unable to add event.");
    return;
  }
  char when[64];
  // Keeps the buffer a valid empty string should the time call leave it untouched.
  memset(when, 0, sizeof when);
  time_t now = time(nullptr);
  vexo_localAscTime(&now, when, sizeof when);

  // The class names must match the style rules in kPageHead. Rows without a class are the ones the
  // page's script stripes.
  switch (type) {
    case EVENT_HISTORY_ERROR: fputs("<tr class=\"error\">\n", m_page); break;
    case EVENT_HISTORY_WARNING: fputs("<tr class=\"warning\">\n", m_page); break;
    default: fputs("<tr>\n", m_page); break;
  }
  fprintf(m_page, "\t<td>%s</td>\n", escapeHTML(when).c_str());
  if (title)
    fprintf(m_page, "\t<td>%s</td>\n", escapeHTML(title).c_str());
  else
    fputs("\t<td> </td>\n", m_page);
  // The markup is an argument and not the format, so percent signs in it are printed as they are.
  if (html)
    fprintf(m_page, "\t<td>%s&nbsp;</td>\n", html);
  else
    fputs("\t<td>&nbsp;</td>\n", m_page);
  fputs("</tr>\n", m_page);
  fflush(m_page);
}

char* Vexo_EventHistory::getFilePath() {
  // The limit lets the path fit a 1024-byte buffer with its terminating zero; getURL has no such
  // limit.
  if (m_path.empty() || m_path.size() > 1023) return nullptr;
  return strdup(m_path.c_str());
}

char* Vexo_EventHistory::getURL() {
  if (m_path.empty()) return nullptr;
  std::string url = "file://" + encodeURLPath(m_path.c_str());
  return strdup(url.c_str());
}

// ---- Vexo_HistoryMarkup ----------------------------------------------------

namespace {

// One value formatted by printf with its own conversion.
template <typename T>
std::string formatValue(const std::string& spec, T value) {
  // The first call measures and the second writes. For "%5d" and 42, n is 5, the buffer gets 6
  // bytes for the terminating zero, and the resize drops that byte again. An error and an empty
  // result both give an empty string.
  int n = snprintf(nullptr, 0, spec.c_str(), value);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  snprintf(&out[0], out.size(), spec.c_str(), value);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

Vexo_HistoryMarkup Vexo_HistoryMarkup::format(const char* templ, ...) {
  va_list args;
  va_start(args, templ);
  Vexo_HistoryMarkup out = vformat(templ, args);
  va_end(args);
  return out;
}

// Copies the template's literal text unescaped and formats one conversion at a time, so that each
// value can be escaped alone: "<b>%s</b>" with "a<b" gives "<b>a&lt;b</b>". The arguments must
// match the template in type and order, as with printf.
Vexo_HistoryMarkup Vexo_HistoryMarkup::vformat(const char* templ, va_list args) {
  Vexo_HistoryMarkup out;
  if (!templ) return out;
  va_list ap;
  // Works on a copy, so the caller's list is not advanced; the va_end below belongs to this copy.
  va_copy(ap, args);
  std::string& html = out.m_html;
  const char* p = templ;
  while (*p) {
    if (*p != '%') {
      html += *p++;
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      html += '%';
      ++p;
      continue;
    }
    // The conversion, rebuilt with the width and precision taken from the
    // arguments where it asks for them.
    std::string spec = "%";
    while (*p && strchr("-+ #0", *p)) spec += *p++;
    if (*p == '*') {
      // A negative width needs no special case: -8 yields "%-8", which printf reads as
      // left-justified in 8 columns.
      spec += std::to_string(va_arg(ap, int));
      ++p;
    } else {
      while (isdigit(static_cast<unsigned char>(*p))) spec += *p++;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        int precision = va_arg(ap, int);
        ++p;
        if (precision >= 0) spec += "." + std::to_string(precision);  // a negative one is none
      } else {
        // A point without digits is kept, because printf takes it as precision zero.
        spec += '.';
        while (isdigit(static_cast<unsigned char>(*p))) spec += *p++;
      }
    }
    std::string length;
    while (*p && strchr("hlLjzt", *p)) length += *p++;
    const char conversion = *p;
    // The template ended inside a conversion, so the unfinished piece is shown as text: "50%"
    // stays "50%".
    if (!conversion) {
      html += Vexo_EventHistory::escapeHTML(start);
      break;
    }
    ++p;
    const std::string full = spec + length + conversion;
    std::string value;
    switch (conversion) {
      case 'd':
      case 'i':
        // Each length must fetch its own type, or this value and those after it would be misread.
        // "h" and "hh" fall to the int branch because variadic arguments are promoted; the length
        // kept in the conversion narrows the value when printing.
        if (length == "l") value = formatValue(full, va_arg(ap, long));
        else if (length == "ll") value = formatValue(full, va_arg(ap, long long));
        else if (length == "j") value = formatValue(full, va_arg(ap, intmax_t));
        else if (length == "z") value = formatValue(full, va_arg(ap, ssize_t));
        else if (length == "t") value = formatValue(full, va_arg(ap, ptrdiff_t));
        else value = formatValue(full, va_arg(ap, int));
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        if (length == "l") value = formatValue(full, va_arg(ap, unsigned long));
        else if (length == "ll") value = formatValue(full, va_arg(ap, unsigned long long));
        else if (length == "j") value = formatValue(full, va_arg(ap, uintmax_t));
        else if (length == "z") value = formatValue(full, va_arg(ap, size_t));
        else if (length == "t") value = formatValue(full, va_arg(ap, ptrdiff_t));
        else value = formatValue(full, va_arg(ap, unsigned));
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (length == "L") value = formatValue(full, va_arg(ap, long double));
        else value = formatValue(full, va_arg(ap, double));
        break;
      case 'c':
        // Any length is dropped here, so "%lc" is formatted like "%c". A zero character adds
        // nothing, since the escaping below stops at it.
        value = formatValue(spec + 'c', va_arg(ap, int));
        break;
      case 's':
        if (length.empty()) {
          const char* text = va_arg(ap, const char*);
          // A precision still applies, so "%.3s" with a null pointer shows "(nu".
          value = formatValue(full, text ? text : "(null)");
        } else {
          (void)va_arg(ap, void*);  // wide texts are not shown
        }
        break;
      case 'p':
        value = formatValue(full, va_arg(ap, void*));
        break;
      case 'n':
        (void)va_arg(ap, void*);  // never written through
        break;
      default:
        // Not a conversion: shown as it stands, and no value is taken.
        value.assign(start, p);
        break;
    }
    // The single place where formatted values join the markup; escaping them earlier as well would
    // double the entities.
    html += Vexo_EventHistory::escapeHTML(value.c_str());
  }
  va_end(ap);
  return out;
}

Vexo_HistoryMarkup& Vexo_HistoryMarkup::operator+=(const Vexo_HistoryMarkup& more) {
  // No escaping here, as both sides are finished markup.
  m_html += more.m_html;
  return *this;
}
