// Project files as the host opens them (script action "open PATH"): the
// host's own reader of the RIFX file and of the description it carries.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "HostSetup.h"
#include "Projects.h"

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  fuzzsupport::startHost();
  g_path = fuzzsupport::workFolder() + "project.aep";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  comphost::Host& host = fuzzsupport::startHost();
  if (!fuzzsupport::writeFile(g_path, data, size)) abort();
  std::string error;
  if (host.projects().open(g_path, &error)) host.projects().summary();
  return 0;
}
