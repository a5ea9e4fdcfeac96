// Cached preview frame files (a big-endian header and the frame's pixels),
// checked and loaded as the preview workers load them, against a small host
// fake that answers whether the composition changed since a time stamp.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PluginFake.h"
#include "TarkuPreviewFrameDiskRepresentation.h"

namespace {

std::string g_path;

AEGP_TimeStamp stamp(uint32_t v) {
  AEGP_TimeStamp t;
  for (int i = 0; i < 4; ++i) t.a[i] = A_char((v >> (8 * i)) & 0xff);
  return t;
}

// Frame 12 of a 25 fps composition, 16 x 3 pixels at 8 bits, rows of 80
// bytes, as the files in the seed corpus were stored.
void expect(TarkuPreviewFrameDiskRepresentation& f, int32_t worldType, int32_t rowBytes) {
  AEGP_TimeStamp t = stamp(500);
  AEGP_DownsampleFactor ds = {1, 2};
  A_Time duration = {1, 25};
  f.updateHeader(nullptr, &t, 0x0000AABBCCDD1234ULL, &ds, worldType, 16, 3, 12, &duration, rowBytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  fuzzsupport::makePlugin();
  g_path = fuzzsupport::workFolder() + "00000012.raw";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  struct Case {
    int32_t worldType, rowBytes;
    long destRowBytes;
    bool changed, stampChecks;
  } const cases[] = {
      {AEGP_WorldType_8, 80, 80, false, true},
      {AEGP_WorldType_8, 80, 112, true, true},
      {AEGP_WorldType_8, 80, 64, false, false},
      {AEGP_WorldType_16, 128, 128, false, true},
  };
  for (const Case& c : cases) {
    // A file that is refused is deleted: write it for every case.
    if (!fuzzsupport::writeFile(g_path, data, size)) abort();
    fuzzsupport::HostFake::itemChanged() = c.changed;
    {
      TarkuPreviewFrameDiskRepresentation frame(g_path.c_str());
      expect(frame, c.worldType, c.rowBytes);
      frame.checkFrameOnDisk(false);
    }
    if (!fuzzsupport::writeFile(g_path, data, size)) abort();
    TarkuPreviewFrameDiskRepresentation frame(g_path.c_str());
    expect(frame, c.worldType, c.rowBytes);
    std::vector<char> buffer(size_t(c.destRowBytes * 3));
    frame.loadFrameFromDisk(buffer.data(), c.destRowBytes, long(buffer.size()), c.stampChecks);
    if (FILE* f = fopen(g_path.c_str(), "rb")) {
      frame.readHeader(f);
      fclose(f);
    }
  }
  return 0;
}
