// The host's project descriptions in JSON (script action "new PATH.json"):
// built into a project as the host builds them.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "HostSetup.h"
#include "Projects.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  fuzzsupport::startHost();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  comphost::Host& host = fuzzsupport::startHost();
  std::string error;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (host.projects().newFromDescriptionText(text, fuzzsupport::workFolder(), &error)) host.projects().summary();
  return 0;
}
