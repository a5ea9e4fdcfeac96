// Shared-memory mailboxes: keys, creation and attachment checks, the
// register of a process's segments, chunked streaming in one process and
// the clean-up state (streaming between two processes and the removal of
// segments left behind by dead ones: SharedMemoryProcessTest.cpp).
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

  // The register lists the ids with their keys in order of creation, in a
  // private folder.
  const std::string reg = ownRegisterFolder() + "/SharedMemoryRegister";
  const std::string firstLine = std::to_string(first.getSegmentId()) + " " + std::to_string(hash(a.c_str())) + "\n";
  const std::string secondLine = std::to_string(second.getSegmentId()) + " " + std::to_string(hash(b.c_str())) + "\n";
  EXPECT_EQ(testhome::readFile(reg), firstLine + secondLine);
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
  EXPECT_EQ(testhome::readFile(reg), secondLine);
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
  // The key noted before the refused creation is taken back.
  EXPECT_EQ(testhome::readFile(ownRegisterFolder() + "/SharedMemoryRegister"),
            std::to_string(owner.getSegmentId()) + " " + std::to_string(hash(name.c_str())) + "\n");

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
