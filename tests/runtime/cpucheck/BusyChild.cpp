// A process that keeps processors busy, for the CPU check's test: spins on
// the number of threads given as its argument, writes "ready" once they
// run, and ends by itself after 60 seconds or when its parent ends.
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int threads = argc > 1 ? atoi(argv[1]) : 1;
  if (threads < 1) threads = 1;
  if (threads > 8) threads = 8;
  std::atomic<bool> stop(false);
  std::vector<std::thread> spinners;
  for (int i = 0; i < threads; ++i) {
    spinners.emplace_back([&stop] {
      volatile unsigned long n = 0;
      while (!stop.load(std::memory_order_relaxed)) ++n;
    });
  }
  if (write(1, "ready\n", 6) != 6) stop = true;
  for (int i = 0; i < 600 && !stop; ++i) usleep(100 * 1000);
  stop = true;
  for (std::thread& t : spinners) t.join();
  return 0;
}
