/*
 * Formats a message into a fixed buffer and hands it to the installed sink, or to standard error
 * when there is none.
 */
#include "ui/Log.h"

#include <stdarg.h>
#include <stdio.h>

#include <mutex>

namespace ui {

namespace {
std::mutex gSinkMutex;
std::function<void(const std::string&)>& sink() {
  static std::function<void(const std::string&)> s;
  return s;
}
}  // namespace

void setLogSink(std::function<void(const std::string&)> fn) {
  std::lock_guard<std::mutex> lock(gSinkMutex);
  sink() = std::move(fn);
}

void log(const char* format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  // Held while the sink runs, so a sink must not call log or setLogSink.
  std::lock_guard<std::mutex> lock(gSinkMutex);
  if (sink()) {
    sink()(buf);
  } else {
    fprintf(stderr, "ui: %s\n", buf);
  }
}

}  // namespace ui
