// The lines the plug-in writes to AmbrelStatusIcon (commands, and the
// tooltip, status and password blocks the icon reads on by itself), fed to
// the icon's interpreter line by line as its pipe reader feeds them.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "FuzzSupport.h"
#include "StatusIconFake.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::QuietView view;
  fuzzsupport::ListLink link;
  AmbrelStatusIcon icon(&view, nullptr);
  icon.setLink(&link);
  const char* argv[] = {"/Apps/AmbrelStatusIcon.app/Contents/MacOS/AmbrelStatusIcon", "2", "7", "0", "12", "1", "0",
                        "0", "", "0", "file:///history.html", "0", "0", "0"};
  icon.parseCommandLineArgs(int(sizeof argv / sizeof argv[0]), argv);
  icon.applyStartupMenus();
  // Lines of at most 1023 bytes with their newline, as the pipe reader cuts them.
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (end - at > 1023) end = at + 1023;
    link.lines.push_back(text.substr(at, end - at));
    at = end;
  }
  char line[1024];
  while (link.gets(line, sizeof line)) icon.parseCommand(line);
  icon.toolTip();
  icon.compName();
  icon.versionField();
  icon.proxyHost();
  return 0;
}
