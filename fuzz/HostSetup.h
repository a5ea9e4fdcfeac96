// A started window-less host (comphost without plug-ins) for the targets
// that read what the host reads: its output goes to a file in the private
// folder, its log too.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "FuzzSupport.h"
#include "Host.h"
#include "HostOptions.h"

namespace fuzzsupport {

inline comphost::Host& startHost() {
  static comphost::Host* host = nullptr;
  if (host) return *host;
  for (const char* name : {"COMPHOST_RELEASE", "COMPHOST_LANGUAGE", "COMPHOST_PLUGINS", "COMPHOST_SUITES",
                           "COMPHOST_LOG", "COMPHOST_PLATFORM_PADDING", "AMBREL_UI_SCRIPT", "AMBREL_UI_RECORD",
                           "AMBREL_UI_TIMEOUT", "VEXO_BKGRND_INSTANCE"})
    unsetenv(name);
  comphost::HostOptions options;
  options.noUi = true;
  options.pluginsDir = workFolder() + "plugins";
  options.logPath = privateFolder() + "/comphost.log";
  mkdir(options.pluginsDir.c_str(), 0700);
  host = new comphost::Host(options);
  static FILE* out = fopen((privateFolder() + "/comphost-output.txt").c_str(), "w");
  host->setOutput(out ? out : stderr);
  std::string error;
  if (!host->start(&error)) {
    fprintf(stderr, "the host did not start: %s\n", error.c_str());
    abort();
  }
  return *host;
}

}  // namespace fuzzsupport
