/*
 * Walks the chunk tree of a project file, picks out its render-queue section and passes the item
 * records, output-module records and option chunks to a listener; given a writer, it also copies
 * the file chunk by chunk. A walk starts with begin, then walkList or copyFile enters walk, which
 * passes each sub-chunk to walkChunk, and that goes back into walk for a list. The flags and
 * counters are shared by all levels, so the order of chunks in the file drives them, not the list
 * a chunk lies in. A mutex-guarded plugin context is kept here too.
 */
#include "TarkuRIFXModule.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "PlatformUtilities.h"
#include "Vexo_Logging.h"
#include "Vexo_RIFXWriter.h"

namespace {

// Tells writeChunk how to put out a plain chunk; lists ignore it. kAsLoaded copies the body from
// the file again, and kWrittenByListener writes nothing more.
enum WriteKind { kAsLoaded, kItemRecords, kModuleRecords, kWrittenByListener };

std::string at(const RIFF::Chunk* c) { return std::to_string(c->GetHeaderOffset()); }

std::string of(const RIFF::Chunk* c) { return " of \"" + c->GetFileName() + "\""; }

// Runs a walk; anything but the reader's and the walk's own exceptions
// (memory running out above all) becomes a RIFF::Exception about the file.
template <typename F>
void guarded(const RIFF::Chunk* c, F f) {
  // RIFF::Exception derives from std::exception, so its handler must come before the general one.
  // The bare throw keeps a LimitExceeded the type it was.
  try {
    f();
  } catch (const RIFF::Exception&) {
    throw;
  } catch (const TarkuRIFXSectionWalk::Abort&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw RIFF::Exception("Out of memory reading the render queue of \"" + c->GetFileName() + "\".");
  } catch (const std::exception& e) {
    throw RIFF::Exception("Reading the render queue of \"" + c->GetFileName() + "\" failed: " + e.what());
  }
}

// Loads a body the walk needs whole, within the reader's bounds.
uint8_t* loadBody(RIFF::Chunk* c, const char* what) {
  const RIFF::Limits& limits = c->GetLimits();
  if (c->GetSize() > limits.maxBodySize)
    throw RIFF::LimitExceeded("The " + std::string(what) + " at offset " + at(c) + of(c) + " holds " +
                              std::to_string(c->GetSize()) + " bytes, more than the " +
                              std::to_string(limits.maxBodySize) + " bytes the project-file reader loads.");
  // Every load counts towards maxLoadedBytes for good: ReleaseChunkData frees the memory but does
  // not lower the count, so many small bodies can reach the bound too.
  uint8_t* body = c->LoadChunkData();
  if (!body) {
    if (c->LiesWithinParent())
      throw RIFF::LimitExceeded("The " + std::string(what) + " at offset " + at(c) + of(c) +
                                " cannot be loaded: the project-file reader loads at most " +
                                std::to_string(limits.maxLoadedBytes) + " bytes of one file.");
    throw RIFF::Exception("The " + std::string(what) + " at offset " + at(c) + " cannot be read.");
  }
  return body;
}

}  // namespace

TarkuRIFXModule::~TarkuRIFXModule() = default;

namespace {
std::mutex& contextMutex() {
  static std::mutex m;
  return m;
}
TarkuRIFXPluginContext& contextSlot() {
  static TarkuRIFXPluginContext context;
  return context;
}
}  // namespace

TarkuRIFXPluginContext TarkuRIFXCurrentPluginContext() {
  std::lock_guard<std::mutex> lock(contextMutex());
  // The result is built while the lock is still held, so a concurrent TarkuRIFXSetPluginContext
  // cannot change it halfway.
  return contextSlot();
}

void TarkuRIFXSetPluginContext(const TarkuRIFXPluginContext& context) {
  std::lock_guard<std::mutex> lock(contextMutex());
  contextSlot() = context;
}

TarkuRIFXPluginContext TarkuRIFXPluginContextFor(const char* hfsPluginPath, bool newerHost) {
  TarkuRIFXPluginContext context;
  context.newerHost = newerHost;
  char posix[1024] = {0};
  if (hfsPluginPath && *hfsPluginPath && PlatformUtilities::CFMToPosix(hfsPluginPath, posix, sizeof posix) == 0) {
    std::string path = posix;
    const size_t slash = path.rfind('/');
    // The slash is kept: "/a/b/X" gives "/a/b/". Without a path, a successful conversion or a
    // slash, pluginFolder keeps its default.
    if (slash != std::string::npos) context.pluginFolder = path.substr(0, slash + 1);
  }
  return context;
}

TarkuRIFXSectionWalk::Listener::~Listener() = default;

// Needed before each walk: a leftover m_done would end a reading walk at once. A null writer means
// the walk only reads. The listener is left as it is.
void TarkuRIFXSectionWalk::begin(size_t outputModuleRecordSize, Vexo_RIFXWriter* writer) {
  m_writer = writer;
  m_omRecordSize = outputModuleRecordSize;
  m_sectionSeen = m_inSection = m_itemHeaderSeen = m_itemsRead = m_omHeaderSeen = m_done = false;
  m_itemCount = m_omCount = m_currentItem = m_roptCount = 0;
}

uint8_t* TarkuRIFXSectionWalk::requireRecords(RIFF::Chunk* c, uint64_t count, size_t recordSize, const char* what) {
  // The size must match exactly, so that the listener and the writer can index count records
  // without leaving the body: 3 records of 100 bytes need 300, and 301 is refused. The pointer
  // returned belongs to the chunk and is valid until ReleaseChunkData.
  const uint64_t expected = count * recordSize;
  if (c->GetSize() != expected)
    throw RIFF::Exception("The \"ldat\" chunk at offset " + at(c) + " holds " + std::to_string(c->GetSize()) +
                          " bytes, but " + std::to_string(count) + " " + what + " of " +
                          std::to_string(recordSize) + " bytes need " + std::to_string(expected) + ".");
  return loadBody(c, "\"ldat\" chunk");
}

uint32_t TarkuRIFXSectionWalk::readCount(RIFF::Chunk* c) {
  if (c->GetSize() < TarkuRIFXRecord::kListHeaderMinSize)
    throw RIFF::Exception("The \"lhd3\" chunk at offset " + at(c) + " is too short for its record count.");
  const uint8_t* body = loadBody(c, "\"lhd3\" chunk");
  return TarkuRIFXRecord::getU32(body, TarkuRIFXRecord::kListHeaderCountOffset);
}

void TarkuRIFXSectionWalk::endItem() {
  m_roptCount = 0;
  ++m_currentItem;
  if (m_currentItem >= m_itemCount) m_done = true;
}

void TarkuRIFXSectionWalk::walkList(RIFF::List* list) {
  guarded(list, [&]() { walk(list); });
}

void TarkuRIFXSectionWalk::walk(RIFF::List* list) {
  // A walk that only reads has nothing more to do once the section ends: it
  // reads no further header.
  if (m_done && !m_writer) return;
  // With a writer the loop goes on after the section ends, since the rest of the file must still
  // be copied. A "btdk" list yields no sub-chunks here.
  for (RIFF::ChunkPtr c = list->GetFirstSubChunk(); c; c = list->GetNextSubChunk()) {
    walkChunk(c.get());
    if (m_done && !m_writer) return;
  }
}

void TarkuRIFXSectionWalk::walkChunk(RIFF::Chunk* c) {
  // The copy keeps each chunk at its old offset. A 5-byte body under a header at 12 ends at 25, is
  // padded to 26, and the next header must be at 26. This also catches a listener that wrote a
  // different length for the chunk before.
  if (m_writer && m_writer->position() != c->GetHeaderOffset())
    throw RIFF::Exception("The chunk at offset " + at(c) + " does not follow its predecessor; " +
                          "the file cannot be copied chunk by chunk.");
  // Nothing of a chunk that reaches beyond its list or the file is copied,
  // nor handed to a listener that would write it.
  if (m_writer && !c->LiesWithinParent())
    throw RIFF::Exception("The chunk " + RIFXIdText(c->GetChunkID()) + " at offset " + at(c) + " cannot be read.");
  const uint32_t id = c->GetChunkID();
  int kind = kAsLoaded;
  uint8_t* records = nullptr;
  uint32_t recordCount = 0;

  if (!c->IsList()) {
    if (m_inSection && m_itemHeaderSeen && id == kRIFXId_ldat) {
      // The render items.
      records = requireRecords(c, m_itemCount, TarkuRIFXRecord::kRenderItemSize, "render items");
      recordCount = m_itemCount;
      // If the listener returns false, the body is copied from the file again, so changes it made
      // in records are not written.
      if (m_listener->itemRecords(records, m_itemCount)) kind = kItemRecords;
      // From here on an "lhd3" or "ldat" belongs to an item's output modules, no longer to the
      // section.
      m_inSection = false;
      m_itemsRead = true;
      if (m_itemCount == 0) m_done = true;
    } else {
      if (m_itemsRead && !m_done && id == kRIFXId_lhd3) {
        // An item's output-module header.
        m_omCount = readCount(c);
        m_omHeaderSeen = true;
        m_roptCount = 0;
        m_listener->outputModuleCount(m_currentItem, m_omCount);
      }
      if (m_itemsRead && !m_done && m_omHeaderSeen && id == kRIFXId_ldat) {
        // The item's output-module records.
        records = requireRecords(c, m_omCount, m_omRecordSize, "output modules");
        recordCount = m_omCount;
        if (m_listener->outputModuleRecords(m_currentItem, records, m_omCount, m_omRecordSize))
          kind = kModuleRecords;
        // A further "ldat" is not taken for module records until another "lhd3" has been read.
        m_omHeaderSeen = false;
        // No modules, so no "Ropt" will end this item.
        if (m_omCount == 0 && !m_done) endItem();
      }
    }
    if (id == kRIFXId_Rhed) {
      if (!m_itemsRead) {
        m_sectionSeen = true;
        m_inSection = true;
      } else {
        vexo_logWarning("A second render-queue section at offset %llu is ignored.",
                        (unsigned long long)c->GetHeaderOffset());
      }
    }
    if (m_inSection && id == kRIFXId_lhd3) {
      m_itemCount = readCount(c);
      m_itemHeaderSeen = true;
      m_listener->sectionItemCount(m_itemCount);
    }
    if (m_itemsRead && !m_done && (id == kRIFXId_Roou || id == kRIFXId_Ropt)) {
      if (m_listener->optionChunk(c, m_currentItem, m_roptCount)) kind = kWrittenByListener;
      // Only "Ropt" moves the index, so a "Roou" gets the index of the "Ropt" that follows it.
      // With 2 modules the "Ropt" chunks get 0 and 1, and the second one brings the count to 2 and
      // ends the item.
      if (id == kRIFXId_Ropt && ++m_roptCount == m_omCount) endItem();
    }
  }

  // Must precede the release, because records points into the chunk's body, and the recursion,
  // because a list's header comes before its sub-chunks.
  if (m_writer) writeChunk(c, kind, records, recordCount);
  c->ReleaseChunkData();
  if (c->IsList()) walk(static_cast<RIFF::List*>(c));
}

void TarkuRIFXSectionWalk::writeChunk(RIFF::Chunk* c, int kind, uint8_t* records, uint32_t count) {
  bool ok = true;
  if (c->IsList()) {
    RIFF::List* list = static_cast<RIFF::List*>(c);
    ok = m_writer->writeListChunk(c->GetChunkID(), list->GetDeclaredSize(), list->GetListType());
    // The walk finds no sub-chunks in such a list, so its body is copied whole here.
    if (ok && list->GetListType() == kRIFXId_btdk) {
      copyBody(c);
      ok = m_writer->writePad(c->GetSize());
    }
  } else if (kind == kItemRecords) {
    m_listener->writingRecords(true, c->GetSize());
    ok = m_writer->writeRenderQueueData(c->GetChunkID(), c->GetSize(),
                                        reinterpret_cast<const FEE_RenderItemDiskRec*>(records), count);
  } else if (kind == kModuleRecords) {
    m_listener->writingRecords(false, c->GetSize());
    // The record size given to begin selects the record layout; any size but kOutputModuleSizeV8
    // is written as FEE_OutputModuleDiskRec.
    if (m_omRecordSize == TarkuRIFXRecord::kOutputModuleSizeV8)
      ok = m_writer->writeOutputModuleData(c->GetChunkID(), c->GetSize(),
                                           reinterpret_cast<const FEE_OutputModuleDiskRec_v8*>(records), count);
    else
      ok = m_writer->writeOutputModuleData(c->GetChunkID(), c->GetSize(),
                                           reinterpret_cast<const FEE_OutputModuleDiskRec*>(records), count);
  } else if (kind == kAsLoaded) {
    ok = m_writer->writeChunkHeader(c->GetChunkID(), c->GetSize());
    if (ok) copyBody(c);
    ok = ok && m_writer->writePad(c->GetSize());
  }
  if (!ok || !m_writer->ok()) throw Abort();
}

void TarkuRIFXSectionWalk::copyBody(RIFF::Chunk* c) {
  // Copied as stored, in blocks: the body is never held whole.
  const size_t kBlock = 256 * 1024;
  uint64_t left = c->GetSize();
  if (left == 0) return;
  if (!m_block) m_block.reset(new uint8_t[kBlock]);
  // Read continues from the read position, which a listener may have moved, so the copy starts by
  // rewinding.
  const uint32_t pos = c->SetPos(0);
  while (left > 0) {
    const uint32_t want = uint32_t(std::min<uint64_t>(left, kBlock));
    const uint32_t got = c->Read(m_block.get(), want, 1);
    if (got != want)
      throw RIFF::Exception("The chunk " + RIFXIdText(c->GetChunkID()) + " at offset " + at(c) +
                            " cannot be read.");
    if (!m_writer->writeBytes(m_block.get(), got)) throw Abort();
    left -= got;
  }
  c->SetPos(pos);
}

void TarkuRIFXSectionWalk::copyFile(RIFF::File* file) {
  if (!m_writer) throw Abort();
  const uint64_t length = file->GetFileSize();
  // The walk covers only sub-chunks, so the root's own header is written here, which should bring
  // the writer to offset 12, where the first sub-chunk starts.
  if (!m_writer->writeListChunk(kRIFXId_RIFX, file->GetDeclaredSize(), file->GetListType())) throw Abort();
  walkList(file);
  // Bytes after the root list are never walked: if the list ends at 1000 in a file of 1010 bytes,
  // the copy stops at 1000 and is refused.
  if (m_writer->position() != length)
    throw RIFF::Exception("The copy would hold " + std::to_string(m_writer->position()) + " bytes instead of " +
                          std::to_string(length) + "; the file cannot be copied chunk by chunk.");
}
