// A status icon controller without a screen: a view that draws nothing, run
// on the calling thread, and a link to the plug-in whose lines come from a
// list.
#pragma once

#include <string.h>

#include <deque>
#include <string>

#include "AmbrelStatusIcon.h"

namespace fuzzsupport {

class QuietView : public StatusIconView {
 public:
  bool setImage(int) override { return true; }
  void setToolTip(const std::string&) override {}
  void setEnableItemTitle(const std::string&) override {}
  void setSpecItemTitle(const std::string&) override {}
  void setPopupsItemTitle(const std::string&) override {}
  void setMovePlayheadChecked(bool) override {}
  void setPerformanceChecks(bool) override {}
  void setPreviewChecks(int) override {}
  void setRenderChecks(int) override {}
  void removeRenderSubmenu() override {}
  void insertUpdateItem() override {}
  void setVersionField(const std::string&) override {}
  void setShowStatusItemEnabled(bool) override {}
  void purgeNotices() override {}
  void createPopup(const PopupArgs&) override {}
  void showStatusPopup() override {}
  void showAuthorizationWindow(const std::string&, const std::string&, const std::string&) override {}
};

class ListLink : public StatusIconLink {
 public:
  // Lines as fgets gives them: at most size - 1 bytes, the newline kept.
  bool gets(char* buffer, int size) override {
    if (lines.empty() || size < 2) return false;
    std::string& line = lines.front();
    size_t n = line.size() < size_t(size - 1) ? line.size() : size_t(size - 1);
    memcpy(buffer, line.data(), n);
    buffer[n] = '\0';
    if (n == line.size()) lines.pop_front();
    else line.erase(0, n);
    return true;
  }
  void puts(const char* text) override { sent += text; }
  std::deque<std::string> lines;
  std::string sent;
};

}  // namespace fuzzsupport
