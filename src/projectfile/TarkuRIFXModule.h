// Base of the project-file walkers and the walk over the render-queue
// section that they share.
//
// The section, in file order, at any list depth (every list but "btdk" is
// searched):
//   "Rhed"                      opens the section;
//   "lhd3"                      N, the number of render items, at offset 8;
//   "ldat"                      N render-item records of 514 bytes;
//   per item, in queue order:
//     "lhd3"                    M, the item's output-module count, at offset 8;
//     "ldat"                    M output-module records (652 or 708 bytes);
//     M x ("Roou", "Ropt")      each module's option chunks; the M-th "Ropt"
//                               ends the item.
//
// The walk keeps counting items through the whole section and stops once the
// last item has ended, so a "lhd3"/"ldat" pair met after the section belongs
// to no item. An item whose "lhd3" gives M = 0 ends with its "ldat". A record
// list is taken only when its chunk holds exactly the records it announces;
// anything else is a malformed project and raises RIFF::Exception.
//
// Without a writer the walk reads no further than the end of the section: a
// walk that only reads stops once the last item has ended (or finish() was
// called).
//
// When a writer is given, every chunk is written back after it has been read:
// list headers (with the whole body of a "btdk" list), changed record lists,
// chunks a walker writes itself, and every other chunk as stored (copied in
// blocks, never loaded whole). Before anything of a chunk is written or handed
// to a listener, the walk checks that the chunk lies inside its list and the
// file, so a copy never writes more than the source holds; it also checks
// that each chunk lands at its source offset and that the copy ends where
// the source ends, so a copy always has the source's length and layout.
//
// Record lists are loaded whole; one larger than the reader's body bound
// (RIFF::Limits) is refused with RIFF::LimitExceeded naming the file. No
// exception but RIFF::Exception and Abort leaves walkList or copyFile:
// anything else (memory running out in a listener too) becomes a
// RIFF::Exception.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "RIFFChunk.h"
#include "TarkuRIFXRecords.h"

class Vexo_RIFXWriter;

class TarkuRIFXModule {
 public:
  virtual ~TarkuRIFXModule();
};

// What the walkers need to know about the running plug-in. The plug-in
// object fills it when it starts; tests fill it directly.
struct TarkuRIFXPluginContext {
  // POSIX path of the folder that holds the plug-in file; empty when the
  // plug-in's location could not be converted.
  std::string pluginFolder;
  // The host offers the release-8 interfaces (708-byte output-module records).
  bool newerHost = false;
  // The hostVersion a walker's creator sets: 8 or 7.
  int hostVersion() const { return newerHost ? 8 : 7; }
};

// The running plug-in's context, filled by the plug-in object when it
// starts (empty folder until then).
TarkuRIFXPluginContext TarkuRIFXCurrentPluginContext();
void TarkuRIFXSetPluginContext(const TarkuRIFXPluginContext& context);
// The context for a plug-in file given by its host-style path: its folder
// as a POSIX path (empty when the path cannot be converted).
TarkuRIFXPluginContext TarkuRIFXPluginContextFor(const char* hfsPluginPath, bool newerHost);

class TarkuRIFXSectionWalk {
 public:
  // Raised when writing the copy fails or a walker refuses to go on; the
  // reason has been logged. The copy is then not written.
  struct Abort {};

  class Listener {
   public:
    virtual ~Listener();
    // The section's item count (N), once its "lhd3" is read.
    virtual void sectionItemCount(uint32_t /*count*/) {}
    // The N render-item records; true when they changed and go out changed.
    virtual bool itemRecords(uint8_t* /*records*/, uint32_t /*count*/) { return false; }
    // Item `item` has `count` output modules.
    virtual void outputModuleCount(uint32_t /*item*/, uint32_t /*count*/) {}
    // The output-module records of item `item`; true when they changed.
    virtual bool outputModuleRecords(uint32_t /*item*/, uint8_t* /*records*/, uint32_t /*count*/,
                                     size_t /*recordSize*/) {
      return false;
    }
    // A "Roou" or "Ropt" chunk of output module `module` of item `item`; true
    // when the listener has written the chunk to the walk's writer itself.
    virtual bool optionChunk(RIFF::Chunk* /*chunk*/, uint32_t /*item*/, uint32_t /*module*/) { return false; }
    // Changed records are about to be written (for the walkers' log lines).
    virtual void writingRecords(bool /*itemRecords*/, uint32_t /*chunkSize*/) {}
  };

  explicit TarkuRIFXSectionWalk(Listener* listener) : m_listener(listener) {}

  // Clears the walk state; outputModuleRecordSize is 652 or 708.
  void begin(size_t outputModuleRecordSize, Vexo_RIFXWriter* writer = nullptr);
  // Walks the sub-chunks of one list and, recursively, its sub-lists.
  void walkList(RIFF::List* list);
  // Writes the copy of a whole file: the root header "RIFX", its declared
  // size and form type, then every chunk; checks the copy's layout.
  void copyFile(RIFF::File* file);

  // Ends the walk early: no further records are taken.
  void finish() { m_done = true; }

  Vexo_RIFXWriter* writer() const { return m_writer; }
  bool itemsRead() const { return m_itemsRead; }
  uint32_t itemCount() const { return m_itemCount; }
  // False when the section started but a record list or an item's option
  // chunks are missing (a truncated or malformed section).
  bool complete() const { return m_itemsRead ? m_done : !m_sectionSeen; }

 private:
  void walk(RIFF::List* list);
  void walkChunk(RIFF::Chunk* chunk);
  void copyBody(RIFF::Chunk* chunk);
  uint8_t* requireRecords(RIFF::Chunk* chunk, uint64_t count, size_t recordSize, const char* what);
  uint32_t readCount(RIFF::Chunk* chunk);
  void endItem();
  void writeChunk(RIFF::Chunk* chunk, int kind, uint8_t* records, uint32_t count);

  Listener* m_listener;
  Vexo_RIFXWriter* m_writer = nullptr;
  size_t m_omRecordSize = TarkuRIFXRecord::kOutputModuleSize;
  bool m_sectionSeen = false;
  bool m_inSection = false;
  bool m_itemHeaderSeen = false;
  bool m_itemsRead = false;
  bool m_omHeaderSeen = false;
  bool m_done = false;
  uint32_t m_itemCount = 0;
  uint32_t m_omCount = 0;
  uint32_t m_currentItem = 0;
  uint32_t m_roptCount = 0;
  // The block a copied body passes through.
  std::unique_ptr<uint8_t[]> m_block;
};
