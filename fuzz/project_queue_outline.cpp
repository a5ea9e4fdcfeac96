// The outline of a project file's render queue (its items' statuses and
// output paths), as the plug-in reads it to tell the file that holds the
// host's project from another: two project files read through descriptors,
// as the plug-in reads them, for either release's output-module records,
// and their outlines compared with each other, as the host would give them
// and as the file holds them.
//
// The input holds both files: a 4-byte big-endian length n, then the first
// file's n bytes (fewer when the input ends first), then the second file.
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

std::string g_first, g_second;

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

// The outline of the file at path, read through a descriptor; false when
// the reader refuses it.
bool readOutline(const std::string& path, int hostVersion, Vexo_RIFXQueueOutline* outline) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) abort();
  bool read = true;
  try {
    *outline = Vexo_ReadRIFXQueueOutline(("/proc/self/fd/" + std::to_string(fd)).c_str(), hostVersion);
  } catch (const RIFF::Exception&) {
    read = false;
  }
  close(fd);
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  g_first = fuzzsupport::workFolder() + "first.aep";
  g_second = fuzzsupport::workFolder() + "second.aep";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t declared = (size_t(data[0]) << 24) | (size_t(data[1]) << 16) | (size_t(data[2]) << 8) | data[3];
  const size_t firstSize = declared < size - 4 ? declared : size - 4;
  if (!fuzzsupport::writeFile(g_first, data + 4, firstSize) ||
      !fuzzsupport::writeFile(g_second, data + 4 + firstSize, size - 4 - firstSize))
    abort();
  for (int hostVersion : {7, 8}) {
    Vexo_RIFXQueueOutline first, second;
    const bool haveFirst = readOutline(g_first, hostVersion, &first);
    const bool haveSecond = readOutline(g_second, hostVersion, &second);
    std::string why;
    if (haveFirst) {
      Vexo_SameRIFXQueueOutline(asTheHostGivesIt(first), first, &why);
    }
    if (haveFirst && haveSecond) {
      Vexo_SameRIFXQueueOutline(first, second, &why);
      Vexo_SameRIFXQueueOutline(asTheHostGivesIt(first), second, &why);
      Vexo_SameRIFXQueueOutline(asTheHostGivesIt(second), first, &why);
    }
  }
  return 0;
}
