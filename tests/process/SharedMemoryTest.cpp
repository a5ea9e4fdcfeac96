// Shared-memory mailboxes: keys, creation and attachment checks, the
// register of a process's segments, chunked streaming in one process and
// between two, the clean-up state, and the removal of segments left behind
// by dead processes.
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
#include "ShmPattern.h"
#include "Spawn.h"
#include "TestHome.h"
#include "VexoSharedMemory.h"

namespace {

// Keys are machine-wide and a key is only the sum of the name's characters,
// so names that merely hold a process id collide between test processes
// running side by side. The number n of a name (this process's id and a
// count) is spelt as a runs of 'q' and b runs of '~' (144 a + 157 b with
// a < 157): a sum of its own for every n below 22608.
std::string uniqueName() {
  static int counter = 0;
  return "__TEST_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_";
}

bool segmentExists(int id) {
  struct shmid_ds ds;
  return shmctl(id, IPC_STAT, &ds) == 0;
}

std::string ownRegisterFolder() { return sharedMemoryRegisterRoot() + "/" + std::to_string(getpid()); }

bool pathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Waits until cond holds, at most ms milliseconds.
template <typename Cond>
bool waitUntil(Cond cond, int ms = 60000) {
  int64_t until = PlatformUtilities::getTickValue() + ms;
  while (!cond()) {
    if (PlatformUtilities::getTickValue() > until) return false;
    PlatformUtilities::platformSleep(1);
  }
  return true;
}

// Gives a segment to another user; false where this process may not.
bool giveAway(int id) {
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) != 0) return false;
  ds.shm_perm.uid = geteuid() + 4242;
  return shmctl(id, IPC_SET, &ds) == 0;
}

uint32_t lengthField(const VexoSharedMemory& shm) {
  uint32_t n;
  memcpy(&n, static_cast<const char*>(shm.getAddress()) + 1, sizeof n);
  return n;
}

char stateByte(const VexoSharedMemory& shm) { return *static_cast<const volatile char*>(shm.getAddress()); }

}  // namespace

TEST(SharedMemoryKey, DistinctNamesGetDistinctKeys) {
  EXPECT_EQ(hash(""), 0);
  EXPECT_EQ(hash(nullptr), 0);
  // FNV-1a of the name's bytes.
  EXPECT_EQ(static_cast<uint32_t>(hash("a")), 0xe40c292cu);
  // Names that differ only by a permutation of their digits, as the
  // segments of two processes or of two instances do.
  const char* names[] = {"__SHARED_MEMORY_12_3_", "__SHARED_MEMORY_13_2_", "__SHARED_MEMORY_21_3_",
                         "__SHARED_MEMORY_31_2_", "__SHARED_MEMORY_123_1_", "__SHARED_MEMORY_321_1_",
                         "__SHARED_MEMORY_1_123_"};
  std::set<int> keys;
  for (const char* n : names) {
    EXPECT_NE(hash(n), 0) << n;
    keys.insert(hash(n));
  }
  EXPECT_EQ(keys.size(), sizeof names / sizeof names[0]);
  // Every segment name of 2000 processes with 16 instances each: no two
  // share a key.
  std::set<int> all;
  for (int pid = 1000; pid < 3000; ++pid)
    for (int i = 0; i < 16; ++i)
      all.insert(hash(("__SHARED_MEMORY_" + std::to_string(pid) + "_" + std::to_string(i) + "_").c_str()));
  EXPECT_EQ(all.size(), 2000u * 16u);
}

TEST(SharedMemorySegment, CreatorGuestAndRegister) {
  VexoSharedMemory fresh;
  EXPECT_EQ(fresh.getSegmentId(), -1);
  EXPECT_EQ(fresh.getSize(), 0u);
  EXPECT_EQ(fresh.getAddress(), nullptr);
  fresh.detach();  // never attached: only the reset
  EXPECT_EQ(fresh.getSegmentId(), -1);

  const std::string a = uniqueName(), b = uniqueName();
  VexoSharedMemory first, second;
  ASSERT_TRUE(first.allocateAndAttach(a.c_str(), 4096, false));
  ASSERT_TRUE(second.allocateAndAttach(b.c_str(), 1000, false));
  EXPECT_TRUE(first.isCreatedHere());
  EXPECT_EQ(first.getKey(), hash(a.c_str()));
  EXPECT_EQ(first.getName(), a);

  // Readable and writable by this user only.
  struct shmid_ds ds;
  ASSERT_EQ(shmctl(first.getSegmentId(), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
  EXPECT_EQ(ds.shm_perm.uid, geteuid());

  // The register lists the ids in order of creation, in a private folder.
  const std::string reg = ownRegisterFolder() + "/SharedMemoryRegister";
  EXPECT_EQ(testhome::readFile(reg), std::to_string(first.getSegmentId()) + "\n" +
                                         std::to_string(second.getSegmentId()) + "\n");
  struct stat st;
  ASSERT_EQ(lstat(ownRegisterFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  ASSERT_EQ(lstat(reg.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);

  // A guest attaches the same segment and sees what the creator wrote.
  VexoSharedMemory guest;
  ASSERT_TRUE(guest.attach(a.c_str(), 4096, false));
  EXPECT_FALSE(guest.isCreatedHere());
  EXPECT_EQ(guest.getSegmentId(), first.getSegmentId());
  first.setForWriting();
  EXPECT_TRUE(guest.canWrite());
  EXPECT_FALSE(guest.canRead());
  const int id = first.getSegmentId();
  guest.detach();  // a guest never removes
  EXPECT_TRUE(segmentExists(id));

  first.detach();
  EXPECT_FALSE(segmentExists(id));
  EXPECT_EQ(testhome::readFile(reg), std::to_string(second.getSegmentId()) + "\n");
  const int secondId = second.getSegmentId();
  second.detach();
  EXPECT_FALSE(segmentExists(secondId));
  EXPECT_FALSE(pathExists(reg));
  EXPECT_FALSE(pathExists(ownRegisterFolder()));
}

TEST(SharedMemorySegment, RefusedCreationsAndAttachments) {
  const std::string name = uniqueName();
  VexoSharedMemory owner;
  ASSERT_TRUE(owner.allocateAndAttach(name.c_str(), 2048, false));

  // Creation is exclusive: the same name cannot be created twice.
  VexoSharedMemory twin;
  EXPECT_FALSE(twin.allocateAndAttach(name.c_str(), 2048, false));
  EXPECT_EQ(twin.getSegmentId(), -1);
  EXPECT_EQ(twin.getName(), "");

  // A segment of the right key but open to other users is not trusted.
  const std::string open = uniqueName();
  int foreign = shmget(hash(open.c_str()), 2048, IPC_CREAT | IPC_EXCL | 0644);
  ASSERT_GE(foreign, 0);

  // One of another user (made here by giving it away, where that is allowed).
  const std::string given = uniqueName();
  int givenId = shmget(hash(given.c_str()), 2048, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(givenId, 0);
  const bool gaveAway = giveAway(givenId);

  struct Case {
    const char* what;
    std::string name;
    unsigned long size;
  } cases[] = {
      {"no such segment", uniqueName(), 2048},
      {"another user's", gaveAway ? given : uniqueName(), 2048},
      {"larger than the segment", name, 4096},
      {"smaller than the segment", name, 1024},
      {"open to other users", open, 2048},
      {"empty name (the private key)", "", 2048},
  };
  for (const Case& c : cases) {
    VexoSharedMemory guest;
    EXPECT_FALSE(guest.attach(c.name.c_str(), c.size, false)) << c.what;
    EXPECT_EQ(guest.getAddress(), nullptr) << c.what;
    EXPECT_EQ(guest.getSegmentId(), -1) << c.what;
    EXPECT_EQ(guest.getSize(), 0u) << c.what;
  }
  shmctl(foreign, IPC_RMID, nullptr);
  shmctl(givenId, IPC_RMID, nullptr);
}

TEST(SharedMemoryRegister, NeverFollowsLinks) {
  // The register's folders are replaced by a link to a decoy folder.
  const std::string root = sharedMemoryRegisterRoot();
  const std::string ambrel = root.substr(0, root.rfind('/'));
  testhome::removeTree(ambrel);
  const std::string decoy = testhome::makeTempDir("decoy");
  ASSERT_EQ(symlink(decoy.c_str(), ambrel.c_str()), 0);
  {
    VexoSharedMemory shm;
    EXPECT_TRUE(shm.allocateAndAttach(uniqueName().c_str(), 512, false)) << "the segment itself works";
    EXPECT_FALSE(pathExists(decoy + "/fg_pid")) << "nothing is written through the link";
    cleanupStaleSegments();  // reads nothing through it either
  }
  unlink(ambrel.c_str());
  // A link where the register file goes is not followed either.
  ASSERT_TRUE(MacMakeFolders(ownRegisterFolder(), 0700));
  const std::string target = decoy + "/target";
  ASSERT_TRUE(testhome::writeFile(target, "keep\n"));
  ASSERT_EQ(symlink(target.c_str(), (ownRegisterFolder() + "/SharedMemoryRegister.new").c_str()), 0);
  {
    VexoSharedMemory shm;
    EXPECT_TRUE(shm.allocateAndAttach(uniqueName().c_str(), 512, false));
    EXPECT_EQ(testhome::readFile(target), "keep\n");
  }
  testhome::removeTree(ambrel);
}

TEST(SharedMemoryStream, CountsWithoutTransfer) {
  VexoSharedMemory unattached;
  char buf[16] = {0};
  EXPECT_EQ(unattached.writeData(10, buf), -1);
  EXPECT_EQ(unattached.readData(10, buf), -1);

  VexoSharedMemory tiny;
  ASSERT_TRUE(tiny.allocateAndAttach(uniqueName().c_str(), 5, false));
  EXPECT_EQ(tiny.writeData(1, buf), -1);
  EXPECT_EQ(tiny.readData(1, buf), -1);

  const std::string name = uniqueName();
  VexoSharedMemory shm;
  ASSERT_TRUE(shm.allocateAndAttach(name.c_str(), 64, false));
  for (int n : {0, -1, -1000}) {
    EXPECT_EQ(shm.writeData(n, buf), 0);
    EXPECT_EQ(shm.readData(n, buf), 0);
    EXPECT_EQ(stateByte(shm), 0) << "the state byte is not touched";
  }
  // A read-only handle cannot stream (both sides store the state byte).
  VexoSharedMemory readOnly;
  ASSERT_TRUE(readOnly.attach(name.c_str(), 64, true));
  EXPECT_EQ(readOnly.writeData(1, buf), -1);
  EXPECT_EQ(readOnly.readData(1, buf), -1);
  readOnly.setForCleanup();  // ignored, not a crash
  EXPECT_EQ(stateByte(shm), 0);
}

TEST(SharedMemoryStream, ChunksOfCapacityAndTheRest) {
  const int size = 64, capacity = size - VexoSharedMemory::kHeaderSize;
  const int n = 2 * capacity + 1;
  const std::string name = uniqueName();
  VexoSharedMemory writer, reader;
  ASSERT_TRUE(writer.allocateAndAttach(name.c_str(), size, false));
  ASSERT_TRUE(reader.attach(name.c_str(), size, false));
  std::vector<char> frame(n), out(n, 0);
  fillPattern(frame.data(), frame.size(), 7);

  writer.setForWriting();
  std::atomic<int> written{-2};
  std::thread w([&] { written = writer.writeData(n, frame.data()); });
  int taken = 0;
  for (int chunk : {capacity, capacity, 1}) {
    ASSERT_TRUE(waitUntil([&] { return reader.canRead(); }));
    EXPECT_EQ(lengthField(reader), static_cast<uint32_t>(chunk)) << "the chunk waiting";
    ASSERT_EQ(reader.readData(chunk, out.data() + taken), chunk);
    taken += chunk;
  }
  w.join();
  EXPECT_EQ(written, n);
  EXPECT_EQ(lengthField(reader), 0u) << "taken";
  EXPECT_TRUE(reader.canWrite());
  EXPECT_EQ(checksum(out.data(), n), checksum(frame.data(), n));
}

TEST(SharedMemoryStream, CleanupEndsBothSides) {
  const int size = 37, capacity = size - VexoSharedMemory::kHeaderSize;
  const std::string name = uniqueName();
  VexoSharedMemory writer, reader;
  ASSERT_TRUE(writer.allocateAndAttach(name.c_str(), size, false));
  ASSERT_TRUE(reader.attach(name.c_str(), size, false));
  std::vector<char> frame(10 * capacity, 'f'), out(10 * capacity);

  // A writer that has posted a chunk nobody takes returns what it moved.
  writer.setForWriting();
  std::atomic<int> written{-2};
  std::thread w([&] { written = writer.writeData(10 * capacity, frame.data()); });
  ASSERT_TRUE(waitUntil([&] { return reader.canRead(); }));
  ASSERT_EQ(reader.readData(capacity, out.data()), capacity);
  PlatformUtilities::platformSleep(20);
  reader.setForCleanup();
  w.join();
  EXPECT_GE(written, capacity);
  EXPECT_LT(written, 10 * capacity);
  // 'C' stays until the next arming: both sides return 0 at once.
  EXPECT_EQ(writer.writeData(5, frame.data()), 0);
  EXPECT_EQ(reader.readData(5, out.data()), 0);

  // A reader waiting on a fresh mailbox is released by 'C' as well.
  writer.setForWriting();
  std::atomic<int> read{-2};
  std::thread r([&] { read = reader.readData(3 * capacity, out.data()); });
  PlatformUtilities::platformSleep(30);
  writer.setForCleanup();
  r.join();
  EXPECT_EQ(read, 0);
}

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
