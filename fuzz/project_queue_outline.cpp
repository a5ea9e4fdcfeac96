// The outline of a project file's render queue (its items' statuses and
// output paths), as the plug-in reads it to tell the file that holds the
// host's project from another: read through a descriptor, as the plug-in
// reads it, for either release's output-module records, and compared with
// itself and with the host's form of it.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "FuzzSupport.h"
#include "RIFFChunk.h"
#include "Vexo_RIFXQueueOutline.h"

namespace {

std::string g_path;

// The outline as the host gives it: its paths in the host's HFS form.
Vexo_RIFXQueueOutline asTheHostGivesIt(const Vexo_RIFXQueueOutline& file) {
  Vexo_RIFXQueueOutline host = file;
  for (Vexo_RIFXQueueOutline::Item& item : host.items) {
    for (std::string& path : item.outputPaths) {
      path = "Macintosh HD" + path;
      for (char& c : path)
        if (c == '/') c = ':';
    }
  }
  return host;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  g_path = fuzzsupport::workFolder() + "project.aep";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzzsupport::writeFile(g_path, data, size)) abort();
  const int fd = open(g_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) abort();
  const std::string held = "/proc/self/fd/" + std::to_string(fd);
  for (int hostVersion : {7, 8}) {
    try {
      const Vexo_RIFXQueueOutline file = Vexo_ReadRIFXQueueOutline(held.c_str(), hostVersion);
      std::string why;
      Vexo_SameRIFXQueueOutline(file, file, &why);
      Vexo_SameRIFXQueueOutline(asTheHostGivesIt(file), file, &why);
    } catch (const RIFF::Exception&) {
    }
  }
  close(fd);
  return 0;
}
