#include "RIFFChunk.h"

#include <errno.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "TarkuRIFXRecords.h"

namespace RIFF {

// What all chunks of one file share: the open file, its length, its name
// for messages, its bounds and what has been spent of them, and a read-ahead
// buffer that serves the small reads of a walk (headers, list types, small
// bodies) from one positioned read per block.
struct Source {
  FILE* file = nullptr;
  int fd = -1;
  uint64_t length = 0;
  std::string name;
  Limits limits;
  uint64_t headers = 0;
  uint64_t loaded = 0;

  static const size_t kBlock = 64 * 1024;
  std::unique_ptr<uint8_t[]> block;
  uint64_t blockStart = 0;
  size_t blockLength = 0;

  // The object of a plain chunk its caller let go, for the next one: a
  // walk lets each chunk go as it takes the next, so one is enough.
  Chunk* spare = nullptr;

  Source() = default;
  ~Source() { delete spare; }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Reads exactly n bytes at offset; false on a short read or an error.
  bool readAt(uint64_t offset, void* into, size_t n);
  // Counts one more chunk header read; LimitExceeded past the bound.
  void countHeader();

 private:
  bool direct(uint64_t offset, uint8_t* into, size_t n, size_t* got);
};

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

std::mutex& limitsMutex() {
  static std::mutex m;
  return m;
}
Limits& limitsSlot() {
  static Limits limits;
  return limits;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Runs a reader operation; anything but the reader's own exception (memory
// running out above all) becomes a RIFF::Exception about the file.
template <typename F>
auto guarded(const std::string& name, F f) -> decltype(f()) {
  try {
    return f();
  } catch (const Exception&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw Exception("Out of memory reading " + quoted(name) + ".");
  } catch (const std::exception& e) {
    throw Exception("Reading " + quoted(name) + " failed: " + e.what());
  }
}

}  // namespace

Limits DefaultLimits() {
  std::lock_guard<std::mutex> lock(limitsMutex());
  return limitsSlot();
}

void SetDefaultLimits(const Limits& limits) {
  std::lock_guard<std::mutex> lock(limitsMutex());
  limitsSlot() = limits;
}

void Exception::PrintMessage() const { printf("RIFF::Exception: %s\n", Message.c_str()); }

// ---------------------------------------------------------------------------
// Source

bool Source::direct(uint64_t offset, uint8_t* into, size_t n, size_t* got) {
  *got = 0;
  while (*got < n) {
    const uint64_t at = offset + *got;
    if (at > uint64_t(INT64_MAX)) return false;
    const ssize_t r = pread(fd, into + *got, n - *got, off_t(at));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    *got += size_t(r);
  }
  return true;
}

bool Source::readAt(uint64_t offset, void* into, size_t n) {
  if (fd < 0) return false;
  uint8_t* out = static_cast<uint8_t*>(into);
  if (n == 0) return true;
  // Large reads go straight to the file.
  if (n > kBlock / 4) {
    size_t got = 0;
    return direct(offset, out, n, &got) && got == n;
  }
  if (offset < blockStart || offset + n > blockStart + blockLength) {
    if (!block) block.reset(new (std::nothrow) uint8_t[kBlock]);
    if (!block) {
      size_t got = 0;
      return direct(offset, out, n, &got) && got == n;
    }
    size_t got = 0;
    blockStart = offset;
    blockLength = 0;
    if (!direct(offset, block.get(), kBlock, &got)) return false;
    blockLength = got;
    if (n > got) return false;
  }
  memcpy(out, block.get() + (offset - blockStart), n);
  return true;
}

void Source::countHeader() {
  if (++headers > limits.maxChunks)
    throw LimitExceeded(quoted(name) + " holds more than " + std::to_string(limits.maxChunks) +
                        " chunks, the most the project-file reader walks in one file.");
}

// ---------------------------------------------------------------------------
// Chunk

Chunk::Chunk(Source* source, List* parent, bool isList) : m_parent(parent), m_source(source), m_isList(isList) {
  if (parent) Attach(parent);
}

void Chunk::Attach(List* parent) {
  const Chunk* p = parent;
  m_parent = parent;
  m_endian = p->m_endian;
  m_depth = p->m_depth + 1;
  // A sub-chunk lies inside its list's body and inside the file.
  m_limit = std::min<uint64_t>(p->m_limit, p->m_bodyStart + p->m_size);
  m_pos = 0;
  m_data.reset();
}

Chunk::~Chunk() = default;

void ChunkRelease::operator()(Chunk* chunk) const {
  if (!chunk) return;
  Source* source = chunk->m_source;
  if (!chunk->m_isList && source && !source->spare) {
    chunk->m_data.reset();
    source->spare = chunk;
    return;
  }
  delete chunk;
}

void Chunk::SetHeader(const Header& header) {
  m_id = header.id;
  if (m_id == kRIFXId_RIFF) m_endian = endian_little;
  // The header's size word, stored in file order, read in this chunk's.
  uint8_t sizeBytes[4] = {uint8_t(header.size >> 24), uint8_t(header.size >> 16), uint8_t(header.size >> 8),
                          uint8_t(header.size)};
  m_size = decode32(sizeBytes, m_endian);
  m_headerOffset = header.offset;
  m_bodyStart = header.offset + 8;
  m_pos = 0;
}

std::string Chunk::GetChunkIDString() const { return RIFXIdString(m_id); }

const std::string& Chunk::GetFileName() const {
  static const std::string none;
  return m_source ? m_source->name : none;
}

const Limits& Chunk::GetLimits() const {
  static const Limits defaults;
  return m_source ? m_source->limits : defaults;
}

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
  if (!m_source) return stream_closed;
  if (m_pos >= m_size) return stream_end_reached;
  return stream_ready;
}

uint32_t Chunk::Read(void* data, uint32_t count, uint32_t wordSize) {
  if (!data || !m_source || wordSize == 0 || m_pos >= m_size) return 0;
  uint64_t available = m_size - m_pos;
  // Never read beyond the extent the chunk may occupy.
  const uint64_t start = m_bodyStart + m_pos;
  if (start >= m_limit) return 0;
  available = std::min<uint64_t>(available, m_limit - start);
  if (uint64_t(count) * wordSize >= available) count = uint32_t(available / wordSize);
  if (count == 0) return 0;
  // Whole words only: a read that comes short of the file keeps what it got.
  uint8_t* bytes = static_cast<uint8_t*>(data);
  size_t words = count;
  if (!m_source->readAt(start, bytes, size_t(count) * wordSize)) {
    // The extent checks keep this to a file that shrank while it was read.
    words = 0;
    while (words < count && m_source->readAt(start + words * wordSize, bytes + words * wordSize, wordSize)) ++words;
  }
  if (wordSize > 1 && (m_endian == endian_big) != hostIsBigEndian()) {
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
  if (!m_source || !LiesWithinParent()) return nullptr;
  const Limits& limits = m_source->limits;
  if (m_size > limits.maxBodySize || m_source->loaded + m_size > limits.maxLoadedBytes) return nullptr;
  // One spare byte keeps the allocation non-empty for an empty body.
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size_t(m_size) + 1]);
  if (!data) return nullptr;
  if (m_size > 0 && !m_source->readAt(m_bodyStart, data.get(), m_size)) return nullptr;
  m_source->loaded += m_size;
  m_data = std::move(data);
  return m_data.get();
}

void Chunk::ReleaseChunkData() { m_data.reset(); }

// ---------------------------------------------------------------------------
// List

List::List(Source* source, List* parent) : Chunk(source, parent, true) {}

List::~List() = default;

std::string List::GetListTypeString() const { return RIFXIdString(m_listType); }

bool List::NextHeader(uint64_t* pos, bool* last, Header* header) {
  *last = false;
  if (!m_source || *pos + 8 > m_size) return false;
  const uint64_t offset = m_bodyStart + *pos;
  // A list that claims more than its parent or the file holds ends where
  // they end.
  if (offset + 8 > m_limit) return false;
  m_source->countHeader();
  // Id, size and (for a list) the list type in one read; the list type
  // only where the extent holds it.
  uint8_t bytes[12];
  const size_t want = offset + 12 <= m_limit ? 12 : 8;
  if (!m_source->readAt(offset, bytes, want))
    throw Exception("Chunk header at offset " + std::to_string(offset) + " of " + quoted(m_source->name) +
                    " cannot be read.");
  header->offset = offset;
  header->id = decode32(bytes, endian_big);
  header->size = decode32(bytes + 4, endian_big);  // as stored; the chunk reads it in its own order
  header->listType = 0;
  const bool isList = header->id == kRIFXId_LIST;
  if (isList) {
    const uint32_t size = decode32(bytes + 4, m_endian);
    if (size < 4)
      throw Exception("List at offset " + std::to_string(offset) + " is too small for its list type.");
    if (want < 12) throw Exception("List type at offset " + std::to_string(offset) + " cannot be read.");
    header->listType = decode32(bytes + 8, endian_big);
  }
  // The declared size of a sub-chunk, in this list's byte order (a "RIFF"
  // sub-chunk reads its own size little-endian).
  const endian_t order = header->id == kRIFXId_RIFF ? endian_little : m_endian;
  const uint64_t next = *pos + 8 + uint64_t(decode32(bytes + 4, order));
  if (next > m_size) {
    *last = true;
  } else {
    *pos = next + (next & 1);  // the pad byte after an odd body
  }
  return true;
}

ChunkPtr List::Make(const Header& header) {
  if (header.id == kRIFXId_LIST) {
    ListPtr list(new List(m_source, this));
    // The one place a nested list comes into being: refused here, no walk
    // ever reaches a list deeper than the bound.
    if (list->m_depth > kMaxListDepth)
      throw Exception("The file nests its lists deeper than " + std::to_string(kMaxListDepth) +
                      " levels (the list at offset " + std::to_string(header.offset) + ").");
    list->SetHeader(header);
    list->m_size -= 4;
    list->m_listType = header.listType;
    list->m_bodyStart = header.offset + 12;
    return ChunkPtr(list.release());
  }
  ChunkPtr chunk;
  if (m_source && m_source->spare) {
    chunk.reset(m_source->spare);
    m_source->spare = nullptr;
    chunk->Attach(this);
  } else {
    chunk.reset(new Chunk(m_source, this, false));
  }
  chunk->SetHeader(header);
  return chunk;
}

ChunkPtr List::Advance(Cursor* cursor, bool listsOnly) {
  Header header;
  while (!cursor->ended) {
    uint64_t pos = cursor->next;
    bool last = false;
    if (!NextHeader(&pos, &last, &header)) {
      cursor->ended = true;
      break;
    }
    if (listsOnly && header.id != kRIFXId_LIST) {
      cursor->next = pos;
      if (last) cursor->ended = true;
      continue;
    }
    // Made before the cursor moves, so a chunk that is refused is refused
    // again on the next call instead of being skipped.
    ChunkPtr made = Make(header);
    cursor->next = pos;
    // A chunk that runs past the list is handed out, and ends the list.
    cursor->ended = last;
    return made;
  }
  return nullptr;
}

template <typename Visit>
void List::Scan(Visit visit) {
  uint64_t pos = 0;
  bool last = false;
  Header header;
  while (NextHeader(&pos, &last, &header)) {
    if (!visit(header) || last) return;
  }
}

Chunk* List::Keep(ChunkPtr chunk) {
  const uint64_t at = chunk->GetHeaderOffset();
  auto it = m_kept.find(at);
  if (it != m_kept.end()) return it->second.get();
  Chunk* kept = chunk.get();
  m_kept[at] = std::move(chunk);
  return kept;
}

ChunkPtr List::GetFirstSubChunk() {
  if (m_listType == kRIFXId_btdk) return nullptr;
  return guarded(GetFileName(), [&]() -> ChunkPtr {
    m_chunks.started = true;
    m_chunks.ended = false;
    m_chunks.next = 0;
    return Advance(&m_chunks, false);
  });
}

ChunkPtr List::GetNextSubChunk() {
  if (!m_chunks.started || m_listType == kRIFXId_btdk) return nullptr;
  return guarded(GetFileName(), [&]() -> ChunkPtr { return Advance(&m_chunks, false); });
}

namespace {
// A sub-chunk the lists-only cursor made: always a list.
ListPtr asList(ChunkPtr chunk) {
  return ListPtr(static_cast<List*>(chunk.release()));
}
}  // namespace

Chunk* List::GetSubChunk(uint32_t id) {
  if (m_listType == kRIFXId_btdk) return nullptr;
  return guarded(GetFileName(), [&]() -> Chunk* {
    Header found;
    bool any = false;
    Scan([&](const Header& h) {
      if (h.id == id) {
        found = h;
        any = true;
      }
      return true;
    });
    return any ? Keep(Make(found)) : nullptr;
  });
}

List* List::GetSubList(uint32_t listType) {
  if (m_listType == kRIFXId_btdk) return nullptr;
  return guarded(GetFileName(), [&]() -> List* {
    Header found;
    bool any = false;
    Scan([&](const Header& h) {
      if (h.id == kRIFXId_LIST && h.listType == listType) {
        found = h;
        any = true;
        return false;
      }
      return true;
    });
    return any ? static_cast<List*>(Keep(Make(found))) : nullptr;
  });
}

ListPtr List::GetFirstSubList() {
  if (m_listType == kRIFXId_btdk) return nullptr;
  return guarded(GetFileName(), [&]() -> ListPtr {
    m_lists.started = true;
    m_lists.ended = false;
    m_lists.next = 0;
    return asList(Advance(&m_lists, true));
  });
}

ListPtr List::GetNextSubList() {
  if (!m_lists.started || m_listType == kRIFXId_btdk) return nullptr;
  return guarded(GetFileName(), [&]() -> ListPtr { return asList(Advance(&m_lists, true)); });
}

unsigned List::CountSubChunks() {
  if (m_listType == kRIFXId_btdk) return 0;
  return guarded(GetFileName(), [&]() -> unsigned {
    unsigned n = 0;
    Scan([&](const Header&) {
      ++n;
      return true;
    });
    return n;
  });
}

unsigned List::CountSubChunks(uint32_t id) {
  if (m_listType == kRIFXId_btdk) return 0;
  return guarded(GetFileName(), [&]() -> unsigned {
    unsigned n = 0;
    Scan([&](const Header& h) {
      if (h.id == id) ++n;
      return true;
    });
    return n;
  });
}

unsigned List::CountSubLists() {
  if (m_listType == kRIFXId_btdk) return 0;
  return guarded(GetFileName(), [&]() -> unsigned {
    unsigned n = 0;
    Scan([&](const Header& h) {
      if (h.id == kRIFXId_LIST) ++n;
      return true;
    });
    return n;
  });
}

unsigned List::CountSubLists(uint32_t listType) {
  if (m_listType == kRIFXId_btdk) return 0;
  return guarded(GetFileName(), [&]() -> unsigned {
    unsigned n = 0;
    Scan([&](const Header& h) {
      if (h.id == kRIFXId_LIST && h.listType == listType) ++n;
      return true;
    });
    return n;
  });
}

// ---------------------------------------------------------------------------
// File

FILE* File::Open(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) throw Exception("Can't open \"" + path + "\"");
  return f;
}

File::File(const std::string& path, const Limits& limits) : File(Open(path), path, limits) {}

File::File(FILE* stream, const std::string& name, const Limits& limits)
    : List(nullptr, nullptr), m_handle(stream) {
  if (!stream) throw Exception("Can't open \"" + name + "\"");
  try {
    guarded(name, [&]() { ReadRoot(name, limits); });
  } catch (...) {
    fclose(m_handle);
    m_handle = nullptr;
    m_source = nullptr;
    throw;
  }
}

void File::ReadRoot(const std::string& name, const Limits& limits) {
  m_owned.reset(new Source);
  Source& source = *m_owned;
  source.file = m_handle;
  source.fd = fileno(m_handle);
  source.name = name;
  source.limits = limits;
  if (source.fd < 0 || fseeko(m_handle, 0, SEEK_END) != 0) throw Exception("Can't read " + quoted(name));
  const off_t end = ftello(m_handle);
  if (end < 0) throw Exception("Can't read " + quoted(name));
  source.length = uint64_t(end);
  if (source.length > limits.maxFileSize)
    throw LimitExceeded(quoted(name) + " holds " + std::to_string(source.length) + " bytes, more than the " +
                        std::to_string(limits.maxFileSize) + " bytes the project-file reader accepts.");
  m_source = &source;
  m_limit = source.length;
  if (m_limit < 12) throw Exception(quoted(name) + " is too short for a RIFF file.");
  source.countHeader();
  uint8_t bytes[12];
  if (!source.readAt(0, bytes, sizeof bytes)) throw Exception("Chunk header at offset 0 cannot be read.");
  Header header;
  header.id = decode32(bytes, endian_big);
  header.size = decode32(bytes + 4, endian_big);
  SetHeader(header);
  if (m_size < 4) throw Exception("List at offset 0 is too small for its list type.");
  m_listType = decode32(bytes + 8, endian_big);
  m_size -= 4;
  m_bodyStart = 12;
}

File::~File() {
  m_kept.clear();
  if (m_handle) fclose(m_handle);
  m_handle = nullptr;
  m_source = nullptr;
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
