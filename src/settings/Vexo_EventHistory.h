// The session history page: an HTML page in the user's private temporary
// folder to which notable events (performance alerts, shortcut
// installation, render problems) are appended as table rows while the host
// runs. Pop-up notices link to it, so every row is flushed at once.
//
// The page is made afresh at every start, owner-only, and never through a
// symbolic link; every title and text is escaped for HTML.
#pragma once

#include <stdio.h>

#include <string>

#include "Vexo_Mutex.h"

enum E_VEXO_EVENT_HISTORY_TYPE {
  EVENT_HISTORY_INFO = 0,
  EVENT_HISTORY_ERROR = 1,
  EVENT_HISTORY_WARNING = 2,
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
  void addEvent(E_VEXO_EVENT_HISTORY_TYPE type, const char* title, const char* text);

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
  std::string m_path;
  Vexo_Mutex* m_lock;
  FILE* m_page;
};
