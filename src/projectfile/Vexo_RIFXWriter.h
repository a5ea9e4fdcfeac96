// Writes project-file copies chunk by chunk, every number big-endian.
//
// The copy is written to a temporary file beside the destination and moved
// over it by commit(), so a destination either receives a complete copy or
// stays as it was. A writer destroyed without a successful commit removes its
// temporary file.
//
// Every write checks that it writes exactly the size its header announces;
// one failed write fails the whole copy.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "TarkuRIFXRecords.h"

class Vexo_RIFXWriter {
 public:
  // Creates the temporary file for path; with a null path nothing is opened
  // (only the read operations are used then).
  explicit Vexo_RIFXWriter(const char* path);
  virtual ~Vexo_RIFXWriter();
  Vexo_RIFXWriter(const Vexo_RIFXWriter&) = delete;
  Vexo_RIFXWriter& operator=(const Vexo_RIFXWriter&) = delete;

  // 1 when the output could be created.
  int isOpen() const { return m_open; }
  // False once any write has failed.
  bool ok() const { return m_open && !m_failed; }
  // The system's reason of the first write, flush or move that failed (0
  // when none did, or none was given).
  int error() const { return m_error; }
  // Bytes written to the copy so far (its current length).
  uint64_t position() const { return m_position; }
  // Flushes, closes and moves the copy to its destination; false (and the
  // destination untouched) when any write failed or the move fails.
  bool commit();

  // id, size, list type.
  bool writeListChunk(uint32_t id, uint32_t size, uint32_t listType);
  // id, size, the size bytes of data, a pad byte when size is odd.
  bool writeSubChunk(uint32_t id, uint32_t size, const void* data);
  // The size bytes of data and a pad byte when size is odd.
  bool writeSubChunkData(uint32_t size, const void* data);
  // A chunk written in parts (a body copied in blocks): the header (id,
  // size), then the body's bytes, then the pad byte when size is odd.
  bool writeChunkHeader(uint32_t id, uint32_t size);
  bool writeBytes(const void* data, size_t n);
  bool writePad(uint32_t size);
  // id, size, count render-item records; size must be count x 514.
  bool writeRenderQueueData(uint32_t id, uint32_t size, const FEE_RenderItemDiskRec* records, uint32_t count);
  // id, size, count output-module records; size must be count x 652 (or 708).
  bool writeOutputModuleData(uint32_t id, uint32_t size, const FEE_OutputModuleDiskRec* records, uint32_t count);
  bool writeOutputModuleData(uint32_t id, uint32_t size, const FEE_OutputModuleDiskRec_v8* records, uint32_t count);
  // id, size, dataSize bytes of data, fill zero bytes, a pad byte when size
  // is odd; dataSize + fill must be size. To file, or to the copy when null.
  bool writeRopts(uint32_t id, uint32_t size, const void* data, uint32_t dataSize, uint32_t fill,
                  FILE* file = nullptr);
  // Reads a stored render-options chunk into buffer; its body must be exactly
  // 15 bytes.
  bool readRopts(uint8_t* buffer, FILE* file);
  // id, size (140), the 140 bytes of options, a pad byte when size is odd.
  bool writeRoou(uint32_t id, uint32_t size, const uint8_t* options, FILE* file = nullptr);
  // Reads a stored output-options chunk; its body must be exactly 140 bytes.
  bool readRoou(uint8_t* options, FILE* file);

 private:
  bool put(FILE* f, const void* data, size_t n);
  bool putWord(FILE* f, uint32_t value);
  bool putHeader(FILE* f, uint32_t id, uint32_t size);
  bool putPad(FILE* f, uint32_t size);
  bool putZeros(FILE* f, uint64_t n);
  bool fail(const char* what);
  bool recordData(uint32_t id, uint32_t size, const void* records, uint32_t count, size_t recordSize);

  std::string m_destination;
  std::string m_temporary;
  FILE* m_file = nullptr;
  int m_open = 0;
  bool m_failed = false;
  bool m_committed = false;
  int m_error = 0;
  uint64_t m_position = 0;
};
