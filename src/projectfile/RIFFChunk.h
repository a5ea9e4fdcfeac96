// Reader of RIFF-structured files: the host's project files (root "RIFX",
// big-endian sizes) and classic little-endian "RIFF" files.
//
// A chunk is a 4-byte id, a 32-bit size, the body and a pad byte after an
// odd-sized body. A "LIST" chunk holds a 4-byte list type and sub-chunks. A
// list of type "btdk" is opaque: its sub-chunks are never parsed.
//
// Lists are read as they are walked: a list parses the header of its next
// sub-chunk only when asked for it and reads each header once. The cursors
// (GetFirstSubChunk/GetNextSubChunk, GetFirstSubList/GetNextSubList) hand
// each sub-chunk out as an object of its own that the caller owns: nothing
// the list does later changes it, and a chunk kept while the cursor moves
// on still is the chunk it was. A list keeps only where its cursors stand;
// the object of a plain chunk its caller let go serves the next chunk.
// A sub-chunk handed out by GetSubChunk or GetSubList is the list's and
// lives as long as it (the same object on every call). So a walk over a
// file holds the chain of lists it is in, one chunk per level and the
// bodies it asked for, whatever the number of chunks. Bodies are read only
// on request. A chunk reads through its file: the File must outlive every
// chunk of it, and a chunk's list must outlive it for GetParent.
//
// The reader never reads outside the extent a chunk may occupy: its body must
// lie inside every list that holds it and inside the file. A body that does
// not is reported by LoadChunkData returning null.
//
// Bounds (RIFF::Limits, per file): a file longer than maxFileSize is refused
// when it is opened; at most maxChunks chunk headers are read through one
// file; LoadChunkData loads no body larger than maxBodySize, and no more
// than maxLoadedBytes in all through one file. A bound that is reached
// raises LimitExceeded (a RIFF::Exception) naming the file and the bound;
// LoadChunkData returns null instead.
//
// Lists nest at most kMaxListDepth levels below the root: a list any deeper
// is refused with an Exception when the walk reaches it, so a walk that
// recurses once per list (every walker does) stays shallow whatever the file
// holds.
//
// No other exception leaves the reader: running out of memory inside it is
// reported as a RIFF::Exception.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace RIFF {

enum stream_whence_t {
  stream_start = 0,     // set the position to the offset
  stream_curpos = 1,    // add the offset
  stream_backward = 2,  // subtract the offset
  stream_end = 3        // size - 1 - offset
};

enum stream_state_t { stream_ready = 0, stream_end_reached = 1, stream_closed = 2 };

enum endian_t { endian_little = 0, endian_big = 1 };

// The deepest level a list may lie at: the root's own sub-lists are at
// level 1. Saved projects nest their lists a few levels deep (the
// render-queue section lies a few lists below the root), so 256 is far
// above anything a host writes, while a walk that recurses once per level
// stays a few hundred frames deep, well within the stack of any thread
// that reads a project.
const unsigned kMaxListDepth = 256;

// Saved projects run to a few hundred megabytes and a few million chunks;
// their render-queue records to a few hundred kilobytes. The bounds leave
// room far above that while keeping a walk over any file within seconds and
// a few hundred megabytes.
const uint64_t kMaxFileSize = uint64_t(2) << 30;      // 2 GiB
const uint64_t kMaxChunks = uint64_t(16) << 20;       // 16 Mi chunk headers
const uint32_t kMaxBodySize = uint32_t(64) << 20;     // 64 MiB in one body
const uint64_t kMaxLoadedBytes = uint64_t(256) << 20; // 256 MiB of bodies

struct Limits {
  uint64_t maxFileSize = kMaxFileSize;
  uint64_t maxChunks = kMaxChunks;
  uint32_t maxBodySize = kMaxBodySize;
  uint64_t maxLoadedBytes = kMaxLoadedBytes;
};

// The limits a File takes when it is given none: the constants above unless
// SetDefaultLimits changed them (tests use small ones).
Limits DefaultLimits();
void SetDefaultLimits(const Limits& limits);

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  // Writes "RIFF::Exception: <message>" and a newline to the standard output.
  void PrintMessage() const;

  std::string Message;
};

// A file past one of the reader's bounds (Limits).
class LimitExceeded : public Exception {
 public:
  using Exception::Exception;
};

struct Source;

class Chunk;
class List;

// Owns a chunk a cursor handed out. When the caller lets it go, the object
// of a plain chunk is kept by its file for the next chunk a cursor makes,
// so a walk allocates nothing per chunk; a chunk still held is never
// touched.
struct ChunkRelease {
  void operator()(Chunk* chunk) const;
};
using ChunkPtr = std::unique_ptr<Chunk, ChunkRelease>;
using ListPtr = std::unique_ptr<List, ChunkRelease>;

class Chunk {
 public:
  virtual ~Chunk();
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;

  uint32_t GetChunkID() const { return m_id; }
  std::string GetChunkIDString() const;
  // Body size; for a list without its list type.
  uint32_t GetSize() const { return m_size; }
  // The size as stored in the header (a list's size plus 4).
  virtual uint32_t GetDeclaredSize() const { return m_size; }
  List* GetParent() const { return m_parent; }
  // The chunk's level: 0 for the root, 1 for the root's sub-chunks, one
  // more for each list further down.
  unsigned GetDepth() const { return m_depth; }
  endian_t GetEndian() const { return m_endian; }
  bool IsList() const { return m_isList; }
  uint64_t GetHeaderOffset() const { return m_headerOffset; }
  uint64_t GetBodyStart() const { return m_bodyStart; }
  // Whether the whole body lies inside every list that holds the chunk and
  // inside the file.
  bool LiesWithinParent() const { return m_bodyStart + uint64_t(m_size) <= m_limit; }
  // The name that stands for the file in messages, and its bounds.
  const std::string& GetFileName() const;
  const Limits& GetLimits() const;

  uint32_t SetPos(uint32_t offset, stream_whence_t whence = stream_start);
  uint32_t RemainingBytes() const;
  stream_state_t GetState() const;

  // Reads up to count words of wordSize bytes from the read position, in the
  // chunk's byte order; returns the number of whole words read.
  uint32_t Read(void* data, uint32_t count, uint32_t wordSize);
  // Read, throwing "End of chunk data reached." when fewer than count words came.
  uint32_t ReadSceptical(void* data, uint32_t count, uint32_t wordSize);

  void ReadInt8(int8_t* data, uint32_t count = 1);
  void ReadUint8(uint8_t* data, uint32_t count = 1);
  void ReadInt16(int16_t* data, uint32_t count = 1);
  void ReadUint16(uint16_t* data, uint32_t count = 1);
  void ReadInt32(int32_t* data, uint32_t count = 1);
  void ReadUint32(uint32_t* data, uint32_t count = 1);
  int8_t ReadInt8();
  uint8_t ReadUint8();
  int16_t ReadInt16();
  uint16_t ReadUint16();
  int32_t ReadInt32();
  uint32_t ReadUint32();

  // The body as stored (for a list: everything after the list type), held
  // until ReleaseChunkData; the same pointer on repeated calls. Null when the
  // body lies outside its lists or the file, cannot be read, or is past the
  // file's bounds (maxBodySize, maxLoadedBytes).
  uint8_t* LoadChunkData();
  void ReleaseChunkData();

 protected:
  friend class List;
  friend struct ChunkRelease;
  friend struct Source;
  // A parsed header: id and size as stored, the list type when the id is
  // "LIST".
  struct Header {
    uint64_t offset = 0;
    uint32_t id = 0;
    uint32_t size = 0;
    uint32_t listType = 0;
  };
  Chunk(Source* source, List* parent, bool isList);
  // Places the chunk in parent: byte order, depth and the extent it may
  // occupy; no body held, read position 0.
  void Attach(List* parent);
  // Takes a parsed header: id, size in this chunk's byte order, offsets.
  void SetHeader(const Header& header);

  uint32_t m_id = 0;
  uint32_t m_size = 0;
  List* m_parent = nullptr;
  Source* m_source = nullptr;
  uint64_t m_headerOffset = 0;
  uint64_t m_bodyStart = 0;
  uint64_t m_limit = 0;  // the absolute end of the extent the chunk may occupy
  uint32_t m_pos = 0;
  unsigned m_depth = 0;
  endian_t m_endian = endian_big;
  bool m_isList = false;
  std::unique_ptr<uint8_t[]> m_data;
};

class List : public Chunk {
 public:
  ~List() override;

  uint32_t GetListType() const { return m_listType; }
  std::string GetListTypeString() const;
  uint32_t GetDeclaredSize() const override { return m_size + 4; }

  // Sub-chunks in file order; none for a "btdk" list. A list nested below
  // level kMaxListDepth, or too small for its list type, raises Exception
  // when the cursor reaches it.
  ChunkPtr GetFirstSubChunk();
  ChunkPtr GetNextSubChunk();
  // The last sub-chunk with that id, or none.
  Chunk* GetSubChunk(uint32_t id);
  // The first sub-list with that list type, or none.
  List* GetSubList(uint32_t listType);
  ListPtr GetFirstSubList();
  ListPtr GetNextSubList();
  unsigned CountSubChunks();
  unsigned CountSubChunks(uint32_t id);
  unsigned CountSubLists();
  unsigned CountSubLists(uint32_t listType);

 protected:
  List(Source* source, List* parent);
  // A cursor over the sub-chunks: the body offset of the next header, and
  // whether the walk has ended.
  struct Cursor {
    bool started = false;
    bool ended = true;
    uint64_t next = 0;
  };
  // Parses the sub-chunk header at body offset *pos; false at the end of
  // the list. Moves *pos to the next header (or marks *last when this one
  // runs past the list, which ends it).
  bool NextHeader(uint64_t* pos, bool* last, Header* header);
  // Builds the sub-chunk object for a parsed header.
  ChunkPtr Make(const Header& header);
  ChunkPtr Advance(Cursor* cursor, bool listsOnly);
  // Visits every sub-chunk header of the list in file order; stops when
  // visit returns false.
  template <typename Visit>
  void Scan(Visit visit);
  Chunk* Keep(ChunkPtr chunk);

  uint32_t m_listType = 0;
  Cursor m_chunks;
  Cursor m_lists;
  // The chunks GetSubChunk and GetSubList handed out, by header offset.
  std::map<uint64_t, ChunkPtr> m_kept;
};

class File : public List {
 public:
  // Opens path for reading; throws Exception "Can't open \"<path>\"", and
  // LimitExceeded for a file longer than limits.maxFileSize.
  explicit File(const std::string& path, const Limits& limits = DefaultLimits());
  // Reads the file open as stream, which it takes over (closed with it, on
  // a throw too); name stands for the file in messages. A null stream
  // throws Exception "Can't open \"<name>\"".
  File(FILE* stream, const std::string& name, const Limits& limits = DefaultLimits());
  ~File() override;

  uint64_t GetFileSize() const;

 private:
  static FILE* Open(const std::string& path);
  void ReadRoot(const std::string& name, const Limits& limits);
  FILE* m_handle;
  std::unique_ptr<Source> m_owned;
};

}  // namespace RIFF
