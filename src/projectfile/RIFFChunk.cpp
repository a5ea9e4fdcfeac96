#include "RIFFChunk.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "TarkuRIFXRecords.h"

namespace RIFF {

namespace {

bool hostIsBigEndian() {
  const uint16_t probe = 0x0102;
  uint8_t first;
  memcpy(&first, &probe, 1);
  return first == 0x01;
}

uint32_t decode32(const uint8_t* b, endian_t order) {
  if (order == endian_big)
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
  return (uint32_t(b[3]) << 24) | (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | uint32_t(b[0]);
}

bool seekTo(FILE* f, uint64_t offset) {
  if (!f || offset > uint64_t(INT64_MAX)) return false;
  return fseeko(f, off_t(offset), SEEK_SET) == 0;
}

// Reads exactly n bytes at offset; false on a short read.
bool readAt(FILE* f, uint64_t offset, void* into, size_t n) {
  if (!seekTo(f, offset)) return false;
  return fread(into, 1, n, f) == n;
}

}  // namespace

void Exception::PrintMessage() const { printf("RIFF::Exception: %s\n", Message.c_str()); }

// ---------------------------------------------------------------------------
// Chunk

Chunk::Chunk(FILE* file, List* parent, bool isList) : m_parent(parent), m_file(file), m_isList(isList) {
  if (parent) {
    const Chunk* p = parent;
    m_endian = p->m_endian;
    m_depth = p->m_depth + 1;
    // A sub-chunk lies inside its list's body and inside the file.
    m_limit = std::min<uint64_t>(p->m_limit, p->m_bodyStart + p->m_size);
  }
}

Chunk::Chunk(FILE* file, uint64_t headerOffset, List* parent) : Chunk(file, parent, false) {
  ReadHeader(headerOffset);
}

Chunk::~Chunk() = default;

void Chunk::ReadHeader(uint64_t headerOffset) {
  uint8_t header[8];
  if (headerOffset + 8 > m_limit || !readAt(m_file, headerOffset, header, sizeof header))
    throw Exception("Chunk header at offset " + std::to_string(headerOffset) + " cannot be read.");
  m_id = decode32(header, endian_big);
  if (m_id == kRIFXId_RIFF) m_endian = endian_little;
  m_size = decode32(header + 4, m_endian);
  m_headerOffset = headerOffset;
  m_bodyStart = headerOffset + 8;
  m_pos = 0;
}

std::string Chunk::GetChunkIDString() const { return RIFXIdString(m_id); }

uint32_t Chunk::SetPos(uint32_t offset, stream_whence_t whence) {
  uint64_t pos = m_pos;
  switch (whence) {
    case stream_start:
      pos = offset;
      break;
    case stream_curpos:
      pos = uint64_t(m_pos) + offset;
      break;
    case stream_backward:
      pos = offset > m_pos ? 0 : m_pos - offset;
      break;
    case stream_end:
      pos = (uint64_t(offset) + 1 > m_size) ? 0 : m_size - 1 - offset;
      break;
  }
  m_pos = uint32_t(std::min<uint64_t>(pos, m_size));
  return m_pos;
}

uint32_t Chunk::RemainingBytes() const { return m_size - m_pos; }

stream_state_t Chunk::GetState() const {
  if (!m_file) return stream_closed;
  if (m_pos >= m_size) return stream_end_reached;
  return stream_ready;
}

uint32_t Chunk::Read(void* data, uint32_t count, uint32_t wordSize) {
  if (!data || wordSize == 0 || m_pos >= m_size) return 0;
  uint64_t available = m_size - m_pos;
  // Never read beyond the extent the chunk may occupy.
  const uint64_t start = m_bodyStart + m_pos;
  if (start >= m_limit) return 0;
  available = std::min<uint64_t>(available, m_limit - start);
  if (uint64_t(count) * wordSize >= available) count = uint32_t(available / wordSize);
  if (count == 0) return 0;
  if (!seekTo(m_file, start)) return 0;
  const size_t words = fread(data, wordSize, count, m_file);
  if (wordSize > 1 && (m_endian == endian_big) != hostIsBigEndian()) {
    uint8_t* bytes = static_cast<uint8_t*>(data);
    for (size_t w = 0; w < words; ++w) std::reverse(bytes + w * wordSize, bytes + (w + 1) * wordSize);
  }
  m_pos = uint32_t(std::min<uint64_t>(uint64_t(m_pos) + words * wordSize, m_size));
  return uint32_t(words);
}

uint32_t Chunk::ReadSceptical(void* data, uint32_t count, uint32_t wordSize) {
  const uint32_t got = Read(data, count, wordSize);
  if (got < count) throw Exception("End of chunk data reached.");
  return got;
}

void Chunk::ReadInt8(int8_t* data, uint32_t count) { ReadSceptical(data, count, 1); }
void Chunk::ReadUint8(uint8_t* data, uint32_t count) { ReadSceptical(data, count, 1); }
void Chunk::ReadInt16(int16_t* data, uint32_t count) { ReadSceptical(data, count, 2); }
void Chunk::ReadUint16(uint16_t* data, uint32_t count) { ReadSceptical(data, count, 2); }
void Chunk::ReadInt32(int32_t* data, uint32_t count) { ReadSceptical(data, count, 4); }
void Chunk::ReadUint32(uint32_t* data, uint32_t count) { ReadSceptical(data, count, 4); }

int8_t Chunk::ReadInt8() {
  int8_t v = 0;
  ReadInt8(&v);
  return v;
}
uint8_t Chunk::ReadUint8() {
  uint8_t v = 0;
  ReadUint8(&v);
  return v;
}
int16_t Chunk::ReadInt16() {
  int16_t v = 0;
  ReadInt16(&v);
  return v;
}
uint16_t Chunk::ReadUint16() {
  uint16_t v = 0;
  ReadUint16(&v);
  return v;
}
int32_t Chunk::ReadInt32() {
  int32_t v = 0;
  ReadInt32(&v);
  return v;
}
uint32_t Chunk::ReadUint32() {
  uint32_t v = 0;
  ReadUint32(&v);
  return v;
}

uint8_t* Chunk::LoadChunkData() {
  if (m_data) return m_data.get();
  if (!m_file || m_bodyStart + uint64_t(m_size) > m_limit) return nullptr;
  // One spare byte keeps the allocation non-empty for an empty body.
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size_t(m_size) + 1]);
  if (!data) return nullptr;
  if (m_size > 0 && !readAt(m_file, m_bodyStart, data.get(), m_size)) return nullptr;
  m_data = std::move(data);
  return m_data.get();
}

void Chunk::ReleaseChunkData() { m_data.reset(); }

// ---------------------------------------------------------------------------
// List

List::List(FILE* file) : Chunk(file, nullptr, true) {}

List::List(FILE* file, uint64_t headerOffset, List* parent) : Chunk(file, parent, true) {
  // The one place a nested list comes into being: refused here, no walk
  // ever reaches a list deeper than the bound.
  if (m_depth > kMaxListDepth)
    throw Exception("The file nests its lists deeper than " + std::to_string(kMaxListDepth) +
                    " levels (the list at offset " + std::to_string(headerOffset) + ").");
  ReadListHeader(headerOffset);
}

List::~List() = default;

void List::ReadListHeader(uint64_t headerOffset) {
  ReadHeader(headerOffset);
  if (m_size < 4)
    throw Exception("List at offset " + std::to_string(headerOffset) + " is too small for its list type.");
  uint8_t type[4];
  if (headerOffset + 12 > m_limit || !readAt(m_file, headerOffset + 8, type, sizeof type))
    throw Exception("List type at offset " + std::to_string(headerOffset) + " cannot be read.");
  m_listType = decode32(type, endian_big);
  m_size -= 4;
  m_bodyStart = headerOffset + 12;
}

std::string List::GetListTypeString() const { return RIFXIdString(m_listType); }

void List::LoadSubChunks() {
  if (m_loaded) return;
  // Built aside and kept only when the whole list could be read, so a list
  // that failed once fails again instead of looking shorter.
  std::vector<std::unique_ptr<Chunk>> subChunks;
  std::map<uint32_t, Chunk*> index;
  uint64_t pos = 0;
  while (pos + 8 <= m_size) {
    const uint64_t headerOffset = m_bodyStart + pos;
    // A list that claims more than its parent or the file holds ends where
    // they end.
    if (headerOffset + 8 > m_limit) break;
    uint8_t idBytes[4];
    if (!readAt(m_file, headerOffset, idBytes, sizeof idBytes))
      throw Exception("Chunk header at offset " + std::to_string(headerOffset) + " cannot be read.");
    std::unique_ptr<Chunk> chunk;
    if (decode32(idBytes, endian_big) == kRIFXId_LIST)
      chunk.reset(new List(m_file, headerOffset, this));
    else
      chunk.reset(new Chunk(m_file, headerOffset, this));
    const uint64_t next = pos + 8 + uint64_t(chunk->GetDeclaredSize());
    const bool overruns = next > m_size;
    index[chunk->GetChunkID()] = chunk.get();
    subChunks.push_back(std::move(chunk));
    if (overruns) break;
    pos = next;
    if (pos & 1) ++pos;  // the pad byte after an odd body
  }
  m_subChunks = std::move(subChunks);
  m_index = std::move(index);
  m_loaded = true;
  m_chunkCursor = 0;
  m_listCursor = 0;
}

Chunk* List::GetFirstSubChunk() {
  if (m_listType == kRIFXId_btdk) return nullptr;
  LoadSubChunks();
  m_chunkCursor = 0;
  return m_subChunks.empty() ? nullptr : m_subChunks[0].get();
}

Chunk* List::GetNextSubChunk() {
  if (!m_loaded || m_chunkCursor + 1 >= m_subChunks.size()) {
    m_chunkCursor = m_subChunks.size();
    return nullptr;
  }
  return m_subChunks[++m_chunkCursor].get();
}

Chunk* List::GetSubChunk(uint32_t id) {
  if (m_listType == kRIFXId_btdk) return nullptr;
  LoadSubChunks();
  auto it = m_index.find(id);
  return it == m_index.end() ? nullptr : it->second;
}

List* List::GetSubList(uint32_t listType) {
  if (m_listType == kRIFXId_btdk) return nullptr;
  LoadSubChunks();
  for (auto& c : m_subChunks)
    if (c->IsList() && static_cast<List*>(c.get())->GetListType() == listType) return static_cast<List*>(c.get());
  return nullptr;
}

List* List::GetFirstSubList() {
  if (m_listType == kRIFXId_btdk) return nullptr;
  LoadSubChunks();
  for (m_listCursor = 0; m_listCursor < m_subChunks.size(); ++m_listCursor)
    if (m_subChunks[m_listCursor]->IsList()) return static_cast<List*>(m_subChunks[m_listCursor].get());
  return nullptr;
}

List* List::GetNextSubList() {
  if (!m_loaded || m_listCursor >= m_subChunks.size()) return nullptr;
  for (++m_listCursor; m_listCursor < m_subChunks.size(); ++m_listCursor)
    if (m_subChunks[m_listCursor]->IsList()) return static_cast<List*>(m_subChunks[m_listCursor].get());
  return nullptr;
}

unsigned List::CountSubChunks() {
  if (m_listType == kRIFXId_btdk) return 0;
  LoadSubChunks();
  return unsigned(m_subChunks.size());
}

unsigned List::CountSubChunks(uint32_t id) {
  if (m_listType == kRIFXId_btdk) return 0;
  LoadSubChunks();
  unsigned n = 0;
  for (auto& c : m_subChunks)
    if (c->GetChunkID() == id) ++n;
  return n;
}

unsigned List::CountSubLists() {
  if (m_listType == kRIFXId_btdk) return 0;
  LoadSubChunks();
  unsigned n = 0;
  for (auto& c : m_subChunks)
    if (c->IsList()) ++n;
  return n;
}

unsigned List::CountSubLists(uint32_t listType) {
  if (m_listType == kRIFXId_btdk) return 0;
  LoadSubChunks();
  unsigned n = 0;
  for (auto& c : m_subChunks)
    if (c->IsList() && static_cast<List*>(c.get())->GetListType() == listType) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// File

FILE* File::Open(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) throw Exception("Can't open \"" + path + "\"");
  return f;
}

FILE* File::Held(FILE* stream, const std::string& name) {
  if (!stream) throw Exception("Can't open \"" + name + "\"");
  return stream;
}

File::File(const std::string& path) : File(Open(path), path) {}

File::File(FILE* stream, const std::string& name) : List(Held(stream, name)), m_handle(m_file) {
  try {
    if (fseeko(m_handle, 0, SEEK_END) != 0) throw Exception("Can't read \"" + name + "\"");
    const off_t end = ftello(m_handle);
    if (end < 0) throw Exception("Can't read \"" + name + "\"");
    m_limit = uint64_t(end);
    if (m_limit < 12) throw Exception("\"" + name + "\" is too short for a RIFF file.");
    ReadListHeader(0);
  } catch (...) {
    fclose(m_handle);
    m_handle = nullptr;
    m_file = nullptr;
    throw;
  }
}

File::~File() {
  if (m_handle) fclose(m_handle);
  m_handle = nullptr;
  m_file = nullptr;
}

uint64_t File::GetFileSize() const {
  if (!m_handle) return 0;
  const off_t here = ftello(m_handle);
  if (fseeko(m_handle, 0, SEEK_END) != 0) return 0;
  const off_t end = ftello(m_handle);
  if (here >= 0) fseeko(m_handle, here, SEEK_SET);
  return end < 0 ? 0 : uint64_t(end);
}

}  // namespace RIFF
