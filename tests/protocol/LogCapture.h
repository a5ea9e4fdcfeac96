// Sends the process log into a fresh file for one test and reads it back.
#pragma once

#include <unistd.h>

#include <string>

#include "TestHome.h"
#include "Vexo_Logging.h"

class LogCapture {
 public:
  LogCapture() {
    path_ = testhome::makeTempDir("log") + "/protocol.log";
    setLoggingEnabled(true);
    setDevLoggingEnabled(true);
    setThreadLoggingEnabled(false);
    initializeVexoLogging(path_.c_str());
  }
  ~LogCapture() { cleanupVexoLogging(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return testhome::readFile(path_); }
  // How many log lines hold the given text.
  int count(const std::string& needle) const {
    std::string all = text();
    int n = 0;
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }
  void clear() const { unlink(path_.c_str()); }

 private:
  std::string path_;
};
