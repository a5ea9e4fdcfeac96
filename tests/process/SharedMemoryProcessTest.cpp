// Shared-memory mailboxes between processes (the peer program): a frame
// streamed from one process to another, a clean-up that stops the peer, a
// read that ends when the writer is gone, and the removal at the next start
// of the segments that dead processes left behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MacFolders.h"
#include "PlatformUtilities.h"
#include "SharedMemoryTestHelpers.h"
#include "ShmPattern.h"
#include "Spawn.h"
#include "TestHome.h"
#include "VexoSharedMemory.h"

using namespace shmtest;

TEST(SharedMemoryStream, TwoProcessesStreamAFrameLargerThanTwoSegments) {
  struct Case {
    const char* what;
    bool peerWrites;
    unsigned long size;
    int bytes;
  } cases[] = {
      {"peer creates and writes", true, 4096, 2 * (4096 - 5) + 1},
      {"peer creates and reads", false, 4096, 2 * (4096 - 5) + 1},
      {"many chunks of a default segment", true, 512 * 1024, 3 * 1024 * 1024 + 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = uniqueName();
    Spawned peer;
    std::vector<std::string> args = {c.peerWrites ? "write" : "create-read", name, std::to_string(c.size),
                                     std::to_string(c.bytes), "42"};
    ASSERT_TRUE(peer.start(AMBREL_SHM_PEER, args));
    std::string line;
    ASSERT_TRUE(peer.readLine(&line));
    ASSERT_EQ(line.rfind("READY ", 0), 0u) << line;

    VexoSharedMemory here;
    ASSERT_TRUE(here.attach(name.c_str(), c.size, false));
    std::vector<char> data(c.bytes);
    std::string expect;
    if (c.peerWrites) {
      ASSERT_EQ(here.readData(c.bytes, data.data()), c.bytes);
      ASSERT_TRUE(peer.readLine(&line));
      expect = "WROTE " + std::to_string(c.bytes) + " " + std::to_string(checksum(data.data(), c.bytes));
    } else {
      fillPattern(data.data(), data.size(), 42);
      here.setForWriting();
      ASSERT_EQ(here.writeData(c.bytes, data.data()), c.bytes);
      ASSERT_TRUE(peer.readLine(&line));
      expect = "READ " + std::to_string(c.bytes) + " " + std::to_string(checksum(data.data(), c.bytes));
    }
    EXPECT_EQ(line, expect);
    const int id = here.getSegmentId();
    here.detach();
    peer.writeText("DONE\n");
    int status = peer.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(segmentExists(id)) << "the creator removed it";
  }
}

TEST(SharedMemoryStream, CleanupStopsThePeerInTheMiddle) {
  const unsigned long size = 1024;
  const int capacity = static_cast<int>(size) - 5, bytes = 20 * capacity;
  struct Case {
    const char* what;
    bool peerWrites;
  } cases[] = {{"writer in the other process", true}, {"reader in the other process", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = uniqueName();
    VexoSharedMemory here;
    Spawned peer;
    std::string line;
    std::vector<char> data(bytes, 'd');
    if (c.peerWrites) {
      ASSERT_TRUE(peer.start(AMBREL_SHM_PEER, {"write", name, std::to_string(size), std::to_string(bytes), "1"}));
      ASSERT_TRUE(peer.readLine(&line));
      ASSERT_TRUE(here.attach(name.c_str(), size, false));
      ASSERT_EQ(here.readData(2 * capacity, data.data()), 2 * capacity);
      here.setForCleanup();
      ASSERT_TRUE(peer.readLine(&line));
      int count = atoi(line.c_str() + 6);
      EXPECT_EQ(line.rfind("WROTE ", 0), 0u) << line;
      EXPECT_GE(count, 2 * capacity);
      EXPECT_LT(count, bytes);
      EXPECT_EQ(here.readData(capacity, data.data()), 0) << "this side stops as well";
      peer.writeText("DONE\n");
    } else {
      ASSERT_TRUE(here.allocateAndAttach(name.c_str(), size, false));
      ASSERT_TRUE(peer.start(AMBREL_SHM_PEER, {"read", name, std::to_string(size), std::to_string(bytes)}));
      ASSERT_TRUE(peer.readLine(&line));
      ASSERT_EQ(line, "ATTACHED");
      // Two chunks go across; the peer then waits for more until 'C'.
      here.setForWriting();
      ASSERT_EQ(here.writeData(2 * capacity, data.data()), 2 * capacity);
      PlatformUtilities::platformSleep(50);
      here.setForCleanup();
      ASSERT_TRUE(peer.readLine(&line));
      EXPECT_EQ(line.rfind("READ ", 0), 0u) << line;
      const int count = atoi(line.c_str() + 5);
      EXPECT_GE(count, capacity);
      EXPECT_LT(count, bytes);
      EXPECT_EQ(here.writeData(capacity, data.data()), 0) << "this side stops as well";
    }
    int status = peer.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// A read waits for a writer that is alive, however slow; it ends short once
// the writer's process has ended (after the chunk that still waited), or
// when this process tells the handle to stop waiting, which leaves the
// segment's state alone.
TEST(SharedMemoryStream, AReadEndsWhenTheWriterIsGoneOrWhenToldToStopWaiting) {
  const unsigned long size = 1024;
  const int capacity = static_cast<int>(size) - 5, bytes = 20 * capacity;
  for (bool killWriter : {true, false}) {
    SCOPED_TRACE(killWriter ? "the writer is killed" : "the reader is told to stop waiting");
    const std::string name = uniqueName();
    Spawned peer;
    std::string line;
    ASSERT_TRUE(peer.start(AMBREL_SHM_PEER, {"write", name, std::to_string(size), std::to_string(bytes), "1"}));
    ASSERT_TRUE(peer.readLine(&line));
    VexoSharedMemory here;
    ASSERT_TRUE(here.attach(name.c_str(), size, false));
    std::vector<char> data(bytes, 'd');
    ASSERT_EQ(here.readData(2 * capacity, data.data()), 2 * capacity);
    // The writer stores its third chunk and waits for the slot.
    ASSERT_TRUE(waitUntil([&] { return stateByte(here) == 'R'; }));
    peer.kill(killWriter ? SIGKILL : SIGSTOP);
    std::atomic<int> got{-2};
    std::thread reader([&] { got = here.readData(bytes, data.data()); });
    if (!killWriter) {
      PlatformUtilities::platformSleep(500);
      EXPECT_EQ(-2, got.load()) << "a live writer is waited for";
      here.stopWaiting();
    }
    const bool ended = waitUntil([&] { return got.load() != -2; }, 30000);
    if (!ended) here.setForCleanup();  // lets the thread go before the failure
    reader.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(capacity, got.load()) << "the chunk that waited is taken, nothing more";
    if (!killWriter) {
      EXPECT_EQ('W', stateByte(here)) << "the segment's state is left as it was";
      here.setForCleanup();
      peer.kill(SIGCONT);
      peer.writeText("DONE\n");
    }
    const int segment = here.getSegmentId();
    here.detach();
    peer.wait();
    if (killWriter) shmctl(segment, IPC_RMID, nullptr);  // its killed creator could not remove it
  }
}

TEST(SharedMemoryRegister, SegmentsOfDeadProcessesAreRemovedAtTheNextStart) {
  // Two creators; one is killed without a chance to remove its segment.
  Spawned dead, alive;
  std::string line;
  ASSERT_TRUE(dead.start(AMBREL_SHM_PEER, {"hold", uniqueName(), "8192"}));
  ASSERT_TRUE(dead.readLine(&line));
  const int deadId = atoi(line.c_str() + 6);
  ASSERT_TRUE(alive.start(AMBREL_SHM_PEER, {"hold", uniqueName(), "8192"}));
  ASSERT_TRUE(alive.readLine(&line));
  const int aliveId = atoi(line.c_str() + 6);
  const std::string root = sharedMemoryRegisterRoot();
  const std::string deadFolder = root + "/" + std::to_string(dead.pid());
  const std::string aliveFolder = root + "/" + std::to_string(alive.pid());
  ASSERT_TRUE(pathExists(deadFolder + "/SharedMemoryRegister"));

  dead.kill(SIGKILL);
  ASSERT_NE(dead.wait(), -1);
  ASSERT_TRUE(segmentExists(deadId)) << "left behind";
  // Its register also names a segment of another user: never removed here.
  int foreignId = shmget(IPC_PRIVATE, 1024, IPC_CREAT | 0600);
  ASSERT_GE(foreignId, 0);
  const bool gaveAway = giveAway(foreignId);
  if (gaveAway) {
    ASSERT_TRUE(testhome::writeFile(deadFolder + "/SharedMemoryRegister",
                                    std::to_string(deadId) + "\n" + std::to_string(foreignId) + "\n"));
  }

  // A register of a process that still runs (another user's would count as
  // running too) is left alone, whatever it lists.
  VexoSharedMemory mine;
  ASSERT_TRUE(mine.allocateAndAttach(uniqueName().c_str(), 1024, false));
  const std::string pid1Folder = root + "/1";
  ASSERT_TRUE(MacMakeFolders(pid1Folder, 0700));
  ASSERT_TRUE(testhome::writeFile(pid1Folder + "/SharedMemoryRegister", std::to_string(mine.getSegmentId()) + "\n"));

  // The next process that opens shared memory cleans up.
  Spawned next;
  ASSERT_TRUE(next.start(AMBREL_SHM_PEER, {"open"}));
  ASSERT_TRUE(next.readLine(&line));
  EXPECT_EQ(line, "OPENED");
  EXPECT_EQ(next.wait(), 0);

  EXPECT_FALSE(segmentExists(deadId));
  EXPECT_FALSE(pathExists(deadFolder));
  EXPECT_TRUE(segmentExists(foreignId));
  shmctl(foreignId, IPC_RMID, nullptr);
  EXPECT_TRUE(segmentExists(aliveId));
  EXPECT_TRUE(pathExists(aliveFolder + "/SharedMemoryRegister"));
  EXPECT_TRUE(segmentExists(mine.getSegmentId()));
  EXPECT_TRUE(pathExists(pid1Folder + "/SharedMemoryRegister"));
  testhome::removeTree(pid1Folder);

  // The live one, ended normally, removes its own.
  alive.writeText("DONE\n");
  EXPECT_EQ(alive.wait(), 0);
  EXPECT_FALSE(segmentExists(aliveId));
  EXPECT_FALSE(pathExists(aliveFolder));
}

// A process killed right after it made a segment, before it noted the
// segment's id, left only the key in its register ("-1 <key>"): the next
// start finds the segment by its key. A key that names a segment another
// process made (a live one here) is left alone.
TEST(SharedMemoryRegister, ASegmentWhoseIdWasNotNotedIsFoundByItsKey) {
  // Made first: this process's first handle cleans up once, before the
  // register below is written.
  const std::string mineName = uniqueName();
  VexoSharedMemory mine;
  ASSERT_TRUE(mine.allocateAndAttach(mineName.c_str(), 1024, false));
  const std::string deadName = uniqueName();
  Spawned dead;
  std::string line;
  ASSERT_TRUE(dead.start(AMBREL_SHM_PEER, {"hold", deadName, "8192"}));
  ASSERT_TRUE(dead.readLine(&line));
  const int deadId = atoi(line.c_str() + 6);
  const std::string deadFolder = sharedMemoryRegisterRoot() + "/" + std::to_string(dead.pid());
  dead.kill(SIGKILL);
  ASSERT_NE(dead.wait(), -1);
  ASSERT_TRUE(segmentExists(deadId)) << "left behind";
  ASSERT_TRUE(testhome::writeFile(deadFolder + "/SharedMemoryRegister",
                                  "-1 " + std::to_string(hash(deadName.c_str())) + "\n-1 " +
                                      std::to_string(hash(mineName.c_str())) + "\n"));

  Spawned next;
  ASSERT_TRUE(next.start(AMBREL_SHM_PEER, {"open"}));
  ASSERT_TRUE(next.readLine(&line));
  EXPECT_EQ(line, "OPENED");
  EXPECT_EQ(next.wait(), 0);

  EXPECT_FALSE(segmentExists(deadId));
  EXPECT_FALSE(pathExists(deadFolder));
  EXPECT_TRUE(segmentExists(mine.getSegmentId()));
}
