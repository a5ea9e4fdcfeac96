// Scripts that drive the host: each line of the input is run as a script
// action against a fresh sample project. Actions that wait, render, write
// or open files, or end the host are left out (they act outside the
// process or take seconds); every other action, and every unknown one, is
// parsed and run.
#include <stddef.h>
#include <stdint.h>

#include <set>
#include <string>

#include "HostSetup.h"
#include "Projects.h"
#include "Script.h"

namespace {

std::string g_sample;

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

bool leftOut(const std::string& raw) {
  static const std::set<std::string> kLeftOut = {
      "open",   "save",         "new",         "menu",         "command",      "idle",       "wait-menu",
      "quit",   "render-queue", "ram-preview", "render-frame", "command-on-log", "wait-playback"};
  const std::string line = trim(raw);
  return kLeftOut.count(line.substr(0, line.find_first_of(" \t"))) > 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  fuzzsupport::startHost();
  g_sample = fuzzsupport::readFile(AMBREL_SAMPLE_PROJECT);
  if (g_sample.empty()) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  comphost::Host& host = fuzzsupport::startHost();
  std::string error;
  if (!host.projects().newFromDescriptionText(g_sample, fuzzsupport::workFolder(), &error)) abort();
  comphost::ScriptRunner runner(host);
  const std::string text(reinterpret_cast<const char*>(data), size);
  int lines = 0;
  for (size_t at = 0; at < text.size() && lines < 64; ++lines) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!leftOut(line)) runner.execute(line);
  }
  return 0;
}
