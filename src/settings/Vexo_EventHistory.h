// The session history page: an HTML page in the user's private temporary
// folder to which notable events (performance alerts, shortcut
// installation, render problems) are appended as table rows while the host
// runs. Pop-up notices link to it, so every row is flushed at once.
//
// The page is made afresh at every start, owner-only, and never through a
// symbolic link. Titles and plain texts are escaped for HTML whole; a text
// that carries markup of its own is a Vexo_HistoryMarkup, in which only
// the values put into its template are escaped.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "Vexo_Mutex.h"

enum E_VEXO_EVENT_HISTORY_TYPE {
  EVENT_HISTORY_INFO = 0,
  EVENT_HISTORY_ERROR = 1,
  EVENT_HISTORY_WARNING = 2,
};

// The text of a history row that carries markup of its own (line breaks,
// quotes written as entities, links). It is made only from a template,
// which is the program's own and whose markup stays as it is, and the
// values put into it, each of which is escaped: a path, a name or a
// message from outside is always shown as text and can never add markup.
class Vexo_HistoryMarkup {
 public:
  Vexo_HistoryMarkup() = default;
  // printf-style: the value of every %s and %c is escaped for HTML;
  // numbers are written as printf writes them. A %n writes nothing.
  static Vexo_HistoryMarkup format(const char* templ, ...) __attribute__((format(printf, 1, 2)));
  static Vexo_HistoryMarkup vformat(const char* templ, va_list args) __attribute__((format(printf, 1, 0)));
  // Markup followed by more markup.
  Vexo_HistoryMarkup& operator+=(const Vexo_HistoryMarkup& more);

  const std::string& html() const { return m_html; }
  bool empty() const { return m_html.empty(); }

 private:
  std::string m_html;
};

// The page's file name inside the user's temporary folder.
#define VEXO_EVENT_HISTORY_FILE_NAME "AmbrelEventHistory.html"

class Vexo_EventHistory {
 public:
  // path is not used: the page always lives in the user's temporary folder.
  explicit Vexo_EventHistory(const char* path);
  // Writes the closing text and closes the page.
  virtual ~Vexo_EventHistory();
  Vexo_EventHistory(const Vexo_EventHistory&) = delete;
  Vexo_EventHistory& operator=(const Vexo_EventHistory&) = delete;

  // Appends one row: the local time, title and text (either may be null).
  // The title and the text are plain text: shown as they are.
  void addEvent(E_VEXO_EVENT_HISTORY_TYPE type, const char* title, const char* text);
  // The same with a text that carries markup of its own.
  void addEvent(E_VEXO_EVENT_HISTORY_TYPE type, const char* title, const Vexo_HistoryMarkup& text);

  // Heap copies (malloc) of the page's path and of its "file://" URL; the
  // caller frees them with free(). Null when there is no page path.
  char* getFilePath();
  char* getURL();

  bool createHTML();
  void closeHTML();
  void createAmbrelInfoTable();

  // Text escaped for HTML (& < > " ').
  static std::string escapeHTML(const char* text);
  // A path percent-encoded for a URL ("/" and unreserved characters kept).
  static std::string encodeURLPath(const char* path);

 private:
  // Writes one row; text is ready HTML (null: no text).
  void writeRow(E_VEXO_EVENT_HISTORY_TYPE type, const char* title, const char* html);

  std::string m_path;
  Vexo_Mutex* m_lock;
  FILE* m_page;
};
