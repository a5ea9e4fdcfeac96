// The lines AmbrelStatusIcon writes back to the plug-in (menu choices,
// settings, the password prompt's answers), read by the plug-in's side of
// the link line by line as its pipe reader hands them over.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PluginFake.h"
#include "VexoStatusIcon.h"

namespace {
VexoStatusIconOSX* g_icon = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  // The icon is never started: what it would send to the program goes nowhere.
  g_icon = new VexoStatusIconOSX(fuzzsupport::makePlugin());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Lines as the pipe reader hands them over: at most 1023 bytes, the newline kept.
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (end - at > 1023) end = at + 1023;
    std::vector<char> line(text.begin() + long(at), text.begin() + long(end));
    line.push_back('\0');
    g_icon->handleStdout(line.data());
    at = end;
  }
  return 0;
}
