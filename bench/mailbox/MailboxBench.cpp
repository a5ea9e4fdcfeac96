// Frame hand-over through a shared-memory mailbox, measured against a plain
// memcpy of the same bytes in the same run.
//
// Two processes: this one creates the segment and writes frames; a peer (this
// program started again with --peer) attaches and reads them. As in the
// system, a pipe message announces each frame and the reader answers once it
// has taken it, before the next frame is written.
//
// For every frame size (SD to 4K, 8 and 32 bits per channel) and segment size
// (64 KB to beyond one frame) it prints the throughput, its ratio to memcpy,
// and the CPU each side burns beyond its own copy (the cost of waiting).
// Each case hands one frame over untimed first (it touches every page of the
// segment), then as many as fit in the time given, at least two. Finally it
// measures what an idle reader costs.
//
// Usage: bench_mailbox [seconds per case, default 0.3]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ShmPattern.h"
#include "VexoSharedMemory.h"

extern char** environ;

namespace {

double now(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

bool readLine(FILE* f, std::string* line) {
  char buf[256];
  if (!fgets(buf, sizeof buf, f)) return false;
  *line = buf;
  return true;
}

// The reader: attaches, then takes one frame per "F" line and answers "A";
// at "Q" reports its CPU seconds and the checksum of its first frame.
int runPeer(const char* name, unsigned long size, int bytes) {
  VexoSharedMemory shm;
  if (!shm.attach(name, size, false)) return 3;
  std::vector<char> frame(static_cast<size_t>(bytes));
  uint64_t firstSum = 0;
  bool first = true;
  std::string line;
  printf("ATTACHED\n");
  fflush(stdout);
  double cpu0 = now(CLOCK_PROCESS_CPUTIME_ID);
  while (readLine(stdin, &line)) {
    if (line[0] == 'F') {
      if (shm.readData(bytes, frame.data()) != bytes) return 4;
      if (first) {
        firstSum = checksum(frame.data(), frame.size());
        cpu0 = now(CLOCK_PROCESS_CPUTIME_ID);  // the untimed first frame is left out
      }
      first = false;
      printf("A\n");
      fflush(stdout);
    } else if (line[0] == 'I') {
      // Idle: wait for a frame that never comes until the writer stores 'C'.
      shm.readData(bytes, frame.data());
      printf("A\n");
      fflush(stdout);
    } else {
      break;
    }
  }
  printf("CPU %.6f %llu\n", now(CLOCK_PROCESS_CPUTIME_ID) - cpu0, static_cast<unsigned long long>(firstSum));
  fflush(stdout);
  return 0;
}

struct Peer {
  pid_t pid = -1;
  FILE* in = nullptr;   // to the peer
  FILE* out = nullptr;  // from the peer

  bool start(const char* self, const std::string& name, unsigned long size, int bytes) {
    int toPeer[2], fromPeer[2];
    if (pipe2(toPeer, O_CLOEXEC) != 0 || pipe2(fromPeer, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toPeer[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromPeer[1], 1);
    std::string sizeText = std::to_string(size), bytesText = std::to_string(bytes);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>("--peer"), const_cast<char*>(name.c_str()),
                    const_cast<char*>(sizeText.c_str()), const_cast<char*>(bytesText.c_str()), nullptr};
    int rc = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toPeer[0]);
    close(fromPeer[1]);
    if (rc != 0) return false;
    in = fdopen(toPeer[1], "w");
    out = fdopen(fromPeer[0], "r");
    return in && out;
  }
  void send(const char* text) {
    fputs(text, in);
    fflush(in);
  }
  bool expect(char first) {
    std::string line;
    return readLine(out, &line) && line[0] == first;
  }
  void finish(double* cpu, unsigned long long* sum) {
    send("Q\n");
    std::string line;
    *cpu = 0;
    *sum = 0;
    if (readLine(out, &line)) sscanf(line.c_str(), "CPU %lf %llu", cpu, sum);
    fclose(in);
    fclose(out);
    waitpid(pid, nullptr, 0);
  }
};

struct FrameKind {
  const char* name;
  int width, height;
};

double memcpyThroughput(std::vector<char>& src, std::vector<char>& dst, int frames, double* seconds) {
  memcpy(dst.data(), src.data(), src.size());  // untimed, like the first hand-over
  const double t0 = now(CLOCK_MONOTONIC);
  for (int i = 0; i < frames; ++i) {
    src[static_cast<size_t>(i) % src.size()] ^= 1;  // keep the copies from being folded away
    memcpy(dst.data(), src.data(), src.size());
  }
  *seconds = now(CLOCK_MONOTONIC) - t0;
  return static_cast<double>(src.size()) * frames / *seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && !strcmp(argv[1], "--peer")) return runPeer(argv[2], strtoul(argv[3], nullptr, 10), atoi(argv[4]));
  const double budget = argc > 1 ? atof(argv[1]) : 0.3;
  const char* self = "/proc/self/exe";
  signal(SIGPIPE, SIG_IGN);

  const FrameKind kinds[] = {{"SD 720x486", 720, 486},
                             {"HD 1280x720", 1280, 720},
                             {"FullHD 1920x1080", 1920, 1080},
                             {"4K 4096x2160", 4096, 2160}};
  const int depths[] = {8, 32};  // bits per channel, four channels
  printf("Frame hand-over through one shared-memory mailbox, two processes (%.2f s per case)\n", budget);
  printf("%-18s %4s %10s %6s %6s %10s %10s %7s %9s %9s %9s\n", "frame", "bpc", "segment", "chunks", "frames",
         "mbox MB/s", "memcpy MB/s", "ratio", "wr CPU%", "rd CPU%", "wait ms/f");
  int caseNumber = 0;
  for (const FrameKind& k : kinds) {
    for (int bpc : depths) {
      const size_t frameBytes = static_cast<size_t>(k.width) * k.height * 4 * (bpc / 8);
      std::vector<char> frame(frameBytes), copy(frameBytes);
      fillPattern(frame.data(), frame.size(), 5);
      const unsigned long segments[] = {64 * 1024, 512 * 1024, 4 * 1024 * 1024,
                                        static_cast<unsigned long>(frameBytes + 5),
                                        static_cast<unsigned long>(2 * frameBytes + 5)};
      for (unsigned long seg : segments) {
        const std::string name = "__BENCH_MAILBOX_" + std::to_string(getpid()) + "_" + std::to_string(caseNumber++) + "_";
        VexoSharedMemory shm;
        if (!shm.allocateAndAttach(name.c_str(), seg, false)) {
          printf("cannot create a segment of %lu bytes\n", seg);
          continue;
        }
        Peer peer;
        if (!peer.start(self, name, seg, static_cast<int>(frameBytes)) || !peer.expect('A')) {
          printf("peer failed\n");
          return 1;
        }
        auto handOver = [&] {
          shm.setForWriting();
          peer.send("F\n");
          return shm.writeData(static_cast<int>(frameBytes), frame.data()) == static_cast<int>(frameBytes) &&
                 peer.expect('A');
        };
        // One frame first, untimed: it touches every page of the segment.
        if (!handOver()) {
          printf("transfer failed\n");
          return 1;
        }
        int frames = 0;
        const double cpu0 = now(CLOCK_PROCESS_CPUTIME_ID), t0 = now(CLOCK_MONOTONIC);
        do {
          if (!handOver()) {
            printf("transfer failed\n");
            return 1;
          }
          ++frames;
        } while ((now(CLOCK_MONOTONIC) - t0 < budget || frames < 2) && frames < 200);
        const double wall = now(CLOCK_MONOTONIC) - t0, writerCpu = now(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        double readerCpu;
        unsigned long long sum;
        peer.finish(&readerCpu, &sum);
        if (sum != checksum(frame.data(), frame.size())) printf("checksum mismatch!\n");
        shm.detach();

        double copySeconds;
        const double memcpyRate = memcpyThroughput(frame, copy, frames, &copySeconds);
        const double rate = static_cast<double>(frameBytes) * frames / wall / 1e6;
        // Each side copies the frame once; what it burns beyond that is waiting.
        const double waitMs = ((writerCpu - copySeconds) + (readerCpu - copySeconds)) / frames * 1e3;
        const unsigned long capacity = seg - 5;
        printf("%-18s %4d %10lu %6lu %6d %10.0f %10.0f %7.3f %8.1f%% %8.1f%% %9.2f\n", k.name, bpc, seg,
               (frameBytes + capacity - 1) / capacity, frames, rate, memcpyRate, rate / memcpyRate,
               100.0 * writerCpu / wall, 100.0 * readerCpu / wall, waitMs > 0 ? waitMs : 0.0);
        fflush(stdout);
      }
    }
  }

  // An idle reader: waits for a frame that does not come for two seconds.
  {
    const std::string name = "__BENCH_MAILBOX_IDLE_" + std::to_string(getpid()) + "_";
    VexoSharedMemory shm;
    if (shm.allocateAndAttach(name.c_str(), 512 * 1024, false)) {
      Peer peer;
      if (peer.start(self, name, 512 * 1024, 1000) && peer.expect('A')) {
        shm.setForWriting();
        peer.send("I\n");
        usleep(2000000);
        shm.setForCleanup();
        peer.expect('A');
        double cpu;
        unsigned long long sum;
        peer.finish(&cpu, &sum);
        printf("\nIdle reader: %.2f ms of CPU over 2 s of waiting (%.3f%% of one core)\n", cpu * 1e3,
               100.0 * cpu / 2.0);
      }
    }
  }
  return 0;
}
