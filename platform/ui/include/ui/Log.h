// Where the UI layer's own messages go: standard error unless the program
// installs a sink (the plug-in sends them to its log).
#pragma once

#include <functional>
#include <string>

namespace ui {

void setLogSink(std::function<void(const std::string&)> sink);
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ui
