// Named System V shared-memory segments used as one-slot mailboxes for frame
// pixels, and the per-process register of the segments a process created.
//
// Segment layout, the same in every process that attaches it:
//   byte 0       state: 'W' slot free for the writer, 'R' a chunk waits for
//                the reader, 'C' both sides stop; anything else: not armed
//   bytes 1..4   length of the chunk in the payload (uint32, native order,
//                unaligned); 0 once the reader has taken it
//   bytes 5..    payload; its capacity (size - 5) is the chunk size
//
// Every process keeps a register file of the segments it created, under
// <user's temporary folder>/Ambrel/fg_pid/<pid>/SharedMemoryRegister, so that
// the first process that opens shared memory after a crash can remove the
// segments that dead processes of the same user left behind. A line is
// "<id> <key>"; the key is written before the segment is made (with id -1),
// so that a process ended between making a segment and noting its id still
// leaves it findable.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>

class VexoSharedMemory {
 public:
  // An unattached handle. The first handle of the process also removes the
  // stale segments of dead processes (once per process).
  VexoSharedMemory();
  ~VexoSharedMemory();
  VexoSharedMemory(const VexoSharedMemory&) = delete;
  VexoSharedMemory& operator=(const VexoSharedMemory&) = delete;

  // Creates the segment exclusively (readable and writable by this user
  // only), registers it and attaches it. The handle removes it on detach.
  bool allocateAndAttach(const char* name, unsigned long size, bool readOnly);
  // Attaches an existing segment of this user of exactly this size.
  bool attach(const char* name, unsigned long size, bool readOnly);
  // Detaches; the creator also removes the segment. Always resets the handle.
  void detach();

  void setForWriting();
  void setForCleanup();
  bool canWrite() const;
  bool canRead() const;

  // Stream n bytes through the slot. The number of bytes moved (short when
  // the other side stored 'C', or after stopWaiting), 0 when n <= 0, -1 when
  // the handle cannot stream (not attached, attached read-only, or a segment
  // of 5 bytes or less). A read also ends short once the writer has let go
  // of the segment (its process ended) and no chunk waits: nothing more can
  // come.
  int writeData(int n, const char* src);
  int readData(int n, char* dst);

  // Makes a read or write in progress on this handle, and every later one,
  // return what it moved so far. Only this process's handle is affected:
  // the segment's state stays as it is.
  void stopWaiting();
  // How many attachments the segment has (this handle's included); -1 when
  // it cannot be told.
  int attachCount() const;

  int32_t getKey() const { return m_key; }
  int32_t getSegmentId() const { return m_segmentId; }
  uint32_t getSize() const { return m_size; }
  const std::string& getName() const { return m_name; }
  void* getAddress() const { return m_address; }
  bool isCreatedHere() const { return m_createdHere; }
  bool isReadOnly() const { return m_readOnly; }

  // Bytes before the payload.
  static const int kHeaderSize = 5;

 private:
  bool verifyOwnSegment(const char* who);
  void resetHandle();

  int32_t m_key;
  int32_t m_segmentId;
  uint32_t m_size;
  std::string m_name;
  void* m_address;
  bool m_createdHere;
  bool m_readOnly;
  std::atomic<bool> m_stopWaiting{false};
};

// The register of the segments this process created. cleanupStaleSegments
// removes the segments that the registers of processes no longer running
// name (by id, and by key the segment that key now names, when that process
// made it); the first handle of a process runs it, and a process may run it
// again once children it stopped are gone.
void cleanupStaleSegments();
// Notes a key before a segment is made with it; forgetSegmentKey takes the
// note back when the making failed, registerNewSegment adds the id it got.
void registerSegmentKey(int key);
void forgetSegmentKey(int key);
void registerNewSegment(int key, int id);
void deregisterSegment(int id);
// Removes every segment this process created and has not removed yet, and
// its register: for a process about to end (the segments go once nobody has
// them attached). Other processes' segments are never touched.
void removeOwnSegments();
// The System V key of a name: the 32-bit FNV-1a hash of its bytes (a hash
// that comes out 0 is taken as 1); 0 (IPC_PRIVATE, which allocation
// refuses) only for an empty or missing name.
int hash(const char* name);

// The folder that holds one register folder per creating process.
std::string sharedMemoryRegisterRoot();
