// Reader of RIFF-structured files: the host's project files (root "RIFX",
// big-endian sizes) and classic little-endian "RIFF" files.
//
// A chunk is a 4-byte id, a 32-bit size, the body and a pad byte after an
// odd-sized body. A "LIST" chunk holds a 4-byte list type and sub-chunks. The
// tree is built lazily, one list at a time, and bodies are read only on
// request. A list of type "btdk" is opaque: its sub-chunks are never parsed.
//
// The reader never reads outside the extent a chunk may occupy: its body must
// lie inside every list that holds it and inside the file. A body that does
// not is reported by LoadChunkData returning null.
//
// Lists nest at most kMaxListDepth levels below the root: a list any deeper
// is refused with an Exception when the list that holds it is loaded, so a
// walk that recurses once per list (every walker does) stays shallow
// whatever the file holds.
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

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  // Writes "RIFF::Exception: <message>" and a newline to the standard output.
  void PrintMessage() const;

  std::string Message;
};

class List;

class Chunk {
 public:
  // Reads the header at headerOffset; parent null for the root.
  Chunk(FILE* file, uint64_t headerOffset, List* parent);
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
  // body lies outside its lists or the file, or cannot be read.
  uint8_t* LoadChunkData();
  void ReleaseChunkData();

 protected:
  Chunk(FILE* file, List* parent, bool isList);
  void ReadHeader(uint64_t headerOffset);
  // The absolute end of the extent this chunk may occupy.
  uint64_t Limit() const { return m_limit; }

  uint32_t m_id = 0;
  uint32_t m_size = 0;
  List* m_parent = nullptr;
  FILE* m_file = nullptr;
  uint64_t m_headerOffset = 0;
  uint64_t m_bodyStart = 0;
  uint64_t m_limit = 0;
  uint32_t m_pos = 0;
  unsigned m_depth = 0;
  endian_t m_endian = endian_big;
  bool m_isList = false;
  std::unique_ptr<uint8_t[]> m_data;
};

class List : public Chunk {
 public:
  // Throws Exception "The file nests its lists deeper than 256 levels ..."
  // for a list below level kMaxListDepth.
  List(FILE* file, uint64_t headerOffset, List* parent);
  ~List() override;

  uint32_t GetListType() const { return m_listType; }
  std::string GetListTypeString() const;
  uint32_t GetDeclaredSize() const override { return m_size + 4; }

  // Sub-chunks in file order; none for a "btdk" list.
  Chunk* GetFirstSubChunk();
  Chunk* GetNextSubChunk();
  // The last sub-chunk with that id, or none.
  Chunk* GetSubChunk(uint32_t id);
  // The first sub-list with that list type, or none.
  List* GetSubList(uint32_t listType);
  List* GetFirstSubList();
  List* GetNextSubList();
  unsigned CountSubChunks();
  unsigned CountSubChunks(uint32_t id);
  unsigned CountSubLists();
  unsigned CountSubLists(uint32_t listType);

 protected:
  List(FILE* file);  // the root; File reads its header
  void ReadListHeader(uint64_t headerOffset);
  void LoadSubChunks();

  uint32_t m_listType = 0;
  bool m_loaded = false;
  std::vector<std::unique_ptr<Chunk>> m_subChunks;
  std::map<uint32_t, Chunk*> m_index;
  size_t m_chunkCursor = 0;
  size_t m_listCursor = 0;
};

class File : public List {
 public:
  // Opens path for reading; throws Exception "Can't open \"<path>\"".
  explicit File(const std::string& path);
  // Reads the file open as stream, which it takes over (closed with it, on
  // a throw too); name stands for the file in messages. A null stream
  // throws Exception "Can't open \"<name>\"".
  File(FILE* stream, const std::string& name);
  ~File() override;

  uint64_t GetFileSize() const;

 private:
  static FILE* Open(const std::string& path);
  static FILE* Held(FILE* stream, const std::string& name);
  FILE* m_handle;
};

}  // namespace RIFF
