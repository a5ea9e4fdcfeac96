// The other process of the shared-memory tests. Prints what it does on its
// standard output, one line each, and reads "DONE" lines from its input
// where it must wait for the test.
//
//   write NAME SIZE BYTES SEED   create, arm for writing, "READY <id>", stream
//                                BYTES bytes, "WROTE <count> <checksum>", wait
//   read NAME SIZE BYTES         attach, "ATTACHED", "READ <count> <checksum>"
//   create-read NAME SIZE BYTES  create, "READY <id>", read as above, wait
//   hold NAME SIZE               create, "READY <id>", wait until end of input
//   open                         make one handle (the stale clean-up), "OPENED"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ShmPattern.h"
#include "VexoSharedMemory.h"

namespace {

void say(const std::string& line) {
  printf("%s\n", line.c_str());
  fflush(stdout);
}

void waitForInput() {
  char line[64];
  while (fgets(line, sizeof line, stdin)) {
    if (!strncmp(line, "DONE", 4)) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  VexoSharedMemory shm;
  if (mode == "open") {
    say("OPENED");
    return 0;
  }
  if (argc < 4) return 2;
  const char* name = argv[2];
  unsigned long size = strtoul(argv[3], nullptr, 10);
  if (mode == "hold") {
    if (!shm.allocateAndAttach(name, size, false)) return 3;
    say("READY " + std::to_string(shm.getSegmentId()));
    waitForInput();
    return 0;
  }
  if (argc < 5) return 2;
  int bytes = atoi(argv[4]);
  std::vector<char> data(static_cast<size_t>(bytes > 0 ? bytes : 1));
  if (mode == "write") {
    uint64_t seed = argc > 5 ? strtoull(argv[5], nullptr, 10) : 1;
    fillPattern(data.data(), data.size(), seed);
    if (!shm.allocateAndAttach(name, size, false)) return 3;
    shm.setForWriting();
    say("READY " + std::to_string(shm.getSegmentId()));
    int n = shm.writeData(bytes, data.data());
    say("WROTE " + std::to_string(n) + " " + std::to_string(checksum(data.data(), n > 0 ? n : 0)));
    waitForInput();
    return 0;
  }
  if (mode == "read" || mode == "create-read") {
    bool created = mode == "create-read";
    if (created ? !shm.allocateAndAttach(name, size, false) : !shm.attach(name, size, false)) return 3;
    say(created ? "READY " + std::to_string(shm.getSegmentId()) : std::string("ATTACHED"));
    int n = shm.readData(bytes, data.data());
    say("READ " + std::to_string(n) + " " + std::to_string(checksum(data.data(), n > 0 ? n : 0)));
    if (created) waitForInput();
    return 0;
  }
  return 2;
}
