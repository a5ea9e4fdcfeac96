// The encoder worker's pending frames, in-process: frames announced in any
// order are taken out of real shared-memory segments in ascending order
// while writer threads stream them in, later frames are taken ahead while a
// request waits, the four frame blocks are reused lowest frame first, and a
// clean-up ends a waiting request as well as a
// read from a renderer that never writes.
#include <gtest/gtest.h>
#include <sys/shm.h>

#include <chrono>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VexoProtocolEvents.h"
#include "VexoSharedMemory.h"
#include "Vexo_FrameEncoderWorker.h"

namespace {

const int kWidth = 20, kHeight = 7, kRowBytes = 80;
const unsigned long kSegmentSize = 64 + VexoSharedMemory::kHeaderSize;  // several chunks per frame

// A renderer's segment with a thread that streams one frame into it.
struct Renderer {
  explicit Renderer(const std::string& segmentName) : name(segmentName) {
    EXPECT_TRUE(segment.allocateAndAttach(name.c_str(), kSegmentSize, false)) << name;
    segment.setForWriting();
  }
  ~Renderer() {
    if (writer.joinable()) writer.join();
    segment.setForCleanup();
    segment.detach();
  }
  void write(int frame) {
    pixels.assign(size_t(kRowBytes * kHeight), char(frame));
    writer = std::thread([this] { written = segment.writeData(int(pixels.size()), pixels.data()); });
  }
  void join() {
    if (writer.joinable()) writer.join();
    segment.setForWriting();
  }
  std::string name;
  VexoSharedMemory segment;
  std::vector<char> pixels;
  std::thread writer;
  int written = -1;
};

// Hands the encoder a FrameEncodeWork as the pipe's reader would.
void announce(Vexo_FrameEncoderWorker& encoder, const std::string& segment, int frame, int worker) {
  VexoProtocolFrameEncodeEvent m(0, segment.c_str(), frame, 5, uint32_t(kSegmentSize), kWidth, kHeight, kRowBytes, 32,
                                 25.0, 0, 0, 0, 1, 25, 1, 1, worker, 1, 25);
  encoder.processFrame(&m);
}

bool holds(AmbrelAEIO_FrameBlock* block, int frame) {
  if (!block || !block->isValid() || block->getDataSize() != unsigned(kRowBytes * kHeight)) return false;
  for (unsigned long i = 0; i < block->getDataSize(); ++i)
    if (block->getData()[i] != char(frame)) return false;
  return true;
}

// The frames the encoder's blocks hold, block by block.
std::vector<int> heldFrames(Vexo_FrameEncoderWorker& encoder) {
  std::vector<int> held;
  for (int i = 0; i < Vexo_FrameEncoderWorker::kBlockCount; ++i) held.push_back(encoder.block(i).frame());
  return held;
}

// Whether the pending frames come to be these while a request waits on
// another thread (they are taken from the heap under its lock).
bool pendingBecomes(Vexo_FrameEncoderWorker& encoder, const std::vector<int>& frames) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < limit) {
    if (encoder.pendingFrames() == frames) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(EncoderFrames, FramesAnnouncedOutOfOrderAreTakenInAscendingOrder) {
  Vexo_FrameEncoderWorker encoder;
  Renderer r1("amb-test-enc-r1"), r2("amb-test-enc-r2"), r3("amb-test-enc-r3");
  // Frame 12 comes first, then 10, then 11; each renderer streams its frame.
  r1.write(12);
  r2.write(10);
  r3.write(11);
  announce(encoder, r1.name, 12, 1);
  announce(encoder, r2.name, 10, 2);
  announce(encoder, r3.name, 11, 3);
  EXPECT_EQ((std::vector<int>{10, 11, 12}), encoder.pendingFrames());

  // The request for 10 takes 10 only; 11 and 12 stay pending.
  EXPECT_TRUE(holds(encoder.getFrameMemoryBlock(10), 10));
  EXPECT_EQ((std::vector<int>{11, 12}), encoder.pendingFrames());
  EXPECT_TRUE(holds(encoder.getFrameMemoryBlock(11), 11));
  EXPECT_EQ((std::vector<int>{12}), encoder.pendingFrames());
  EXPECT_TRUE(holds(encoder.getFrameMemoryBlock(12), 12));
  EXPECT_TRUE(encoder.pendingFrames().empty());
  // Asked again, a frame comes from its block without a second transfer.
  EXPECT_TRUE(holds(encoder.getFrameMemoryBlock(10), 10));
  r1.join();
  r2.join();
  r3.join();
  EXPECT_EQ(kRowBytes * kHeight, r1.written);
  EXPECT_EQ(kRowBytes * kHeight, r2.written);
  EXPECT_EQ(kRowBytes * kHeight, r3.written);
}

TEST(EncoderFrames, ARequestWaitsForItsFrameAndTheFullBlocksAreReusedLowestFirst) {
  Vexo_FrameEncoderWorker encoder;
  Renderer r("amb-test-enc-r4");
  for (int f = 1; f <= 4; ++f) {
    r.write(f);
    announce(encoder, r.name, f, 1);
    EXPECT_TRUE(holds(encoder.getFrameMemoryBlock(f), f));
    r.join();
  }
  // Frame 6 is asked for while only 7 is pending: 7 is taken ahead into a
  // block of a frame already drawn (the lowest, 1), so that its renderer is
  // answered; the request waits until 6 arrives (from another thread, as the
  // pipe's reader would bring it) and 6 replaces the next lowest, 2.
  Renderer late("amb-test-enc-r5");
  late.write(7);
  announce(encoder, late.name, 7, 2);
  AmbrelAEIO_FrameBlock* six = nullptr;
  std::thread request([&] { six = encoder.getFrameMemoryBlock(6); });
  EXPECT_TRUE(pendingBecomes(encoder, {}));
  Renderer other("amb-test-enc-r6");
  other.write(6);
  announce(encoder, other.name, 6, 3);
  request.join();
  EXPECT_TRUE(holds(six, 6));
  EXPECT_EQ((std::vector<int>{7, 6, 3, 4}), heldFrames(encoder));
  // 7 comes from its block without a second transfer.
  EXPECT_TRUE(holds(encoder.getFrameMemoryBlock(7), 7));
  EXPECT_EQ((std::vector<int>{7, 6, 3, 4}), heldFrames(encoder));
  other.join();
  late.join();

  // Frames taken ahead never fill the last block that holds no frame still
  // to be drawn: asked for 10 with 11..14 pending, 11, 12 and 13 are taken
  // ahead into the blocks of 3, 4 and 6, 14 waits, and 10 gets the last
  // such block (7's).
  std::vector<std::unique_ptr<Renderer>> ahead;
  for (int f = 11; f <= 14; ++f) {
    ahead.emplace_back(new Renderer("amb-test-enc-r" + std::to_string(f)));
    ahead.back()->write(f);
    announce(encoder, ahead.back()->name, f, f);
  }
  AmbrelAEIO_FrameBlock* ten = nullptr;
  std::thread waiting([&] { ten = encoder.getFrameMemoryBlock(10); });
  EXPECT_TRUE(pendingBecomes(encoder, {14}));
  Renderer r10("amb-test-enc-r10");
  r10.write(10);
  announce(encoder, r10.name, 10, 10);
  waiting.join();
  EXPECT_TRUE(holds(ten, 10));
  EXPECT_EQ((std::vector<int>{10, 13, 11, 12}), heldFrames(encoder));
  EXPECT_EQ((std::vector<int>{14}), encoder.pendingFrames());
  for (int f = 11; f <= 14; ++f) EXPECT_TRUE(holds(encoder.getFrameMemoryBlock(f), f)) << f;
  EXPECT_EQ((std::vector<int>{14, 13, 11, 12}), heldFrames(encoder));
  r10.join();
  for (auto& r : ahead) {
    r->join();
    EXPECT_EQ(kRowBytes * kHeight, r->written);
  }
}

TEST(EncoderFrames, ACleanupEndsAWaitingRequestAndAReadFromASilentRenderer) {
  {
    // Nothing pending: the request waits until the clean-up.
    Vexo_FrameEncoderWorker encoder;
    AmbrelAEIO_FrameBlock* got = reinterpret_cast<AmbrelAEIO_FrameBlock*>(1);
    std::thread request([&] { got = encoder.getFrameMemoryBlock(3); });
    encoder.triggerCleanup();
    request.join();
    EXPECT_EQ(nullptr, got);
    EXPECT_TRUE(encoder.isCleanupRequested());
    EXPECT_EQ(nullptr, encoder.getFrameMemoryBlock(3));
  }
  {
    // The frame was announced but its renderer died before writing: the
    // read in progress ends with the clean-up instead of waiting for ever.
    Vexo_FrameEncoderWorker encoder;
    Renderer silent("amb-test-enc-r7");
    announce(encoder, silent.name, 0, 1);
    AmbrelAEIO_FrameBlock* got = reinterpret_cast<AmbrelAEIO_FrameBlock*>(1);
    std::thread request([&] { got = encoder.getFrameMemoryBlock(0); });
    // The read is under way once the encoder has attached the segment.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool attached = false;
    while (!attached && std::chrono::steady_clock::now() < limit) {
      struct shmid_ds ds;
      attached = shmctl(silent.segment.getSegmentId(), IPC_STAT, &ds) == 0 && ds.shm_nattch >= 2;
      if (!attached) std::this_thread::yield();
    }
    EXPECT_TRUE(attached);
    encoder.triggerCleanup();
    request.join();
    EXPECT_TRUE(got == nullptr || !got->isValid());
  }
}

}  // namespace
