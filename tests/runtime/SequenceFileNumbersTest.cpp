// The numbers the host gives the files of an image sequence, from a render
// job's frames: by the frame's place in the composition (without the
// display start) plus the project's starting frame, or from an output
// module's start number.
#include <gtest/gtest.h>

#include <stdint.h>

#include "VexoSequenceFileNumbers.h"

namespace {

TEST(SequenceFileNumbers, FramesBecomeTheHostsFileNumbers) {
  struct Case {
    const char* what;
    int firstFrame, lastFrame, displayStart, projectStart;
    bool fromStartNumber;
    uint32_t startNumber;
    int first, last;
  };
  const Case cases[] = {
      {"frames as they are", 0, 23, 0, 0, false, 0, 0, 23},
      {"a project numbered from 1", 0, 23, 0, 1, false, 0, 1, 24},
      {"a display start of 10 frames", 10, 33, 10, 0, false, 0, 0, 23},
      {"a display start of 10 and a project numbered from 1", 10, 33, 10, 1, false, 0, 1, 24},
      {"a negative display start", -5, 4, -5, 0, false, 0, 0, 9},
      {"a work area from frame 50 behind a display start of 250", 300, 399, 250, 0, false, 0, 50, 149},
      {"start number 7", 0, 23, 0, 1, true, 7, 7, 30},
      {"start number 7 ignores the display start and the project's numbering", 10, 33, 10, 1, true, 7, 7, 30},
      {"start number 0", 5, 9, 0, 3, true, 0, 0, 4},
      {"a start number beyond int", 0, 3, 0, 0, true, 4000000000u, INT32_MAX, INT32_MAX},
      {"numbers that run past int", INT32_MAX - 1, INT32_MAX, 0, 5, false, 0, INT32_MAX, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VexoSequenceNumbering numbering;
    numbering.fromStartNumber = c.fromStartNumber;
    numbering.startNumber = c.startNumber;
    const VexoSequenceFileNumbers n =
        vexoSequenceFileNumbers(c.firstFrame, c.lastFrame, c.displayStart, c.projectStart, numbering);
    EXPECT_EQ(c.first, n.first);
    EXPECT_EQ(c.last, n.last);
  }
}

}  // namespace
