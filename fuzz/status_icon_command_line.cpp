// The command line the plug-in starts AmbrelStatusIcon with: the input is
// split into arguments at zero bytes, and the icon reads them at start-up.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "StatusIconFake.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields{"/Apps/AmbrelStatusIcon.app/Contents/MacOS/AmbrelStatusIcon"};
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; at <= text.size() && fields.size() < 64;) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& f : fields) argv.push_back(f.c_str());
  fuzzsupport::QuietView view;
  fuzzsupport::ListLink link;
  AmbrelStatusIcon icon(&view, nullptr);
  icon.setLink(&link);
  icon.parseCommandLineArgs(int(argv.size()), argv.data());
  icon.applyStartupMenus();
  icon.adjustMenusForProductType();
  icon.updateToolTip(icon.toolTip());
  icon.eventHistoryURL();
  icon.programPath();
  icon.versionField();
  return 0;
}
