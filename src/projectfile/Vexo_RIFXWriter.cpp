/*
 * Builds a project copy in a temporary file and renames it over the destination once it is
 * complete. The public write methods assemble chunks from putHeader(), put() and putPad(), and
 * put() is where bytes reach the file and m_position advances. A failed write to the copy is
 * remembered in m_failed, so a caller may go on writing, but commit() will refuse the result. The
 * option methods can also work on a separate FILE; a size mismatch or failed fwrite there is only
 * returned and leaves the copy's state alone.
 */
#include "Vexo_RIFXWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "Vexo_Logging.h"

namespace {

// Shared by the writers of this process and atomic, so two created at once get different names,
// such as "x.tmp-812-0" and "x.tmp-812-1".
std::atomic<unsigned> temporaryCounter{0};

const uint8_t kZeros[1024] = {};

}  // namespace

Vexo_RIFXWriter::Vexo_RIFXWriter(const char* path) {
  if (!path) return;
  m_destination = path;
  // A fresh name beside the destination, so the final rename stays on one
  // file system; O_EXCL never reuses or follows an existing entry.
  for (int attempt = 0; attempt < 100 && !m_file; ++attempt) {
    m_temporary = m_destination + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(temporaryCounter++);
    const int fd = open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      // A taken name is worth another try with the next counter value; other errors would meet the
      // next name too, so they end the loop.
      if (errno == EEXIST) continue;
      break;
    }
    m_file = fdopen(fd, "wb");
    if (!m_file) {
      close(fd);
      unlink(m_temporary.c_str());
      break;
    }
  }
  if (!m_file) {
    m_error = errno;
    vexo_logError("Vexo_RIFXWriter: cannot create a copy for %s: %s", path, strerror(errno));
    // With the name cleared, the destructor does not unlink an entry this writer did not create.
    m_temporary.clear();
    return;
  }
  m_open = 1;
}

Vexo_RIFXWriter::~Vexo_RIFXWriter() {
  if (m_file) fclose(m_file);
  if (!m_committed && !m_temporary.empty()) unlink(m_temporary.c_str());
}

bool Vexo_RIFXWriter::commit() {
  // Works once: a second call returns false, after a failed commit as well, because m_open is then
  // 0.
  if (!m_open || m_committed) return false;
  bool good = !m_failed;
  auto failed = [this, &good] {
    if (!m_error) m_error = errno;
    good = false;
  };
  // The data must reach the disk before the rename, or a crash could leave the destination's name
  // on an incomplete file. fclose() runs even after a failure, to release the handle, and its own
  // error also stops the rename.
  if (fflush(m_file) != 0) failed();
  if (good && fsync(fileno(m_file)) != 0) failed();
  if (fclose(m_file) != 0) failed();
  m_file = nullptr;
  m_open = 0;
  if (good && rename(m_temporary.c_str(), m_destination.c_str()) != 0) {
    failed();
    vexo_logError("Vexo_RIFXWriter: cannot move the copy to %s: %s", m_destination.c_str(), strerror(errno));
  }
  if (!good) {
    unlink(m_temporary.c_str());
    m_temporary.clear();
    return false;
  }
  m_committed = true;
  return true;
}

bool Vexo_RIFXWriter::fail(const char* what) {
  // Later failures often follow from the first, so only the first is logged and keeps its errno.
  if (!m_failed) {
    m_error = errno;
    vexo_logError("Vexo_RIFXWriter: %s (%s: %s)", what, m_destination.c_str(), m_error ? strerror(m_error) : "");
  }
  m_failed = true;
  return false;
}

bool Vexo_RIFXWriter::put(FILE* f, const void* data, size_t n) {
  if (!f) return fail("no output file");
  // Tested before the null check, so an empty chunk may come with null data.
  if (n == 0) return true;
  if (!data) return fail("no data to write");
  if (fwrite(data, 1, n, f) != n) {
    if (f == m_file) return fail("write failed");
    return false;
  }
  if (f == m_file) m_position += n;
  return true;
}

bool Vexo_RIFXWriter::putWord(FILE* f, uint32_t value) {
  uint8_t b[4];
  TarkuRIFXRecord::putU32(b, 0, value);
  return put(f, b, 4);
}

bool Vexo_RIFXWriter::putHeader(FILE* f, uint32_t id, uint32_t size) {
  if (!putWord(f, id)) return false;
  // A chunk with the id "RIFF" is read little-endian wherever it sits, so
  // its size is written that way too.
  if (id == kRIFXId_RIFF) {
    // Size 0x0102 becomes 02 01 00 00 here, where putWord() would give 00 00 01 02. The id before
    // it keeps the usual byte order.
    const uint8_t b[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    return put(f, b, 4);
  }
  return putWord(f, size);
}

bool Vexo_RIFXWriter::putPad(FILE* f, uint32_t size) {
  // The pad byte is not counted in the chunk's size: a 15-byte body is followed by one zero, a
  // 16-byte body by none.
  if (!(size & 1)) return true;
  return put(f, kZeros, 1);
}

bool Vexo_RIFXWriter::putZeros(FILE* f, uint64_t n) {
  // 2500 zeros go out as two blocks of 1024 and a rest of 452; a rest of 0 succeeds without
  // writing.
  while (n >= sizeof kZeros) {
    if (!put(f, kZeros, sizeof kZeros)) return false;
    n -= sizeof kZeros;
  }
  return put(f, kZeros, size_t(n));
}

bool Vexo_RIFXWriter::writeListChunk(uint32_t id, uint32_t size, uint32_t listType) {
  if (!m_open) return false;
  // In RIFF a list's size includes the four bytes of its type, so the caller has to count them in
  // size.
  return putHeader(m_file, id, size) && putWord(m_file, listType);
}

bool Vexo_RIFXWriter::writeSubChunk(uint32_t id, uint32_t size, const void* data) {
  if (!m_open) return false;
  return putHeader(m_file, id, size) && put(m_file, data, size) && putPad(m_file, size);
}

bool Vexo_RIFXWriter::writeSubChunkData(uint32_t size, const void* data) {
  if (!m_open) return false;
  return put(m_file, data, size) && putPad(m_file, size);
}

bool Vexo_RIFXWriter::writeChunkHeader(uint32_t id, uint32_t size) {
  if (!m_open) return false;
  // The caller must follow with exactly size body bytes and then writePad() with the same size, or
  // the next chunk starts at the wrong offset.
  return putHeader(m_file, id, size);
}

bool Vexo_RIFXWriter::writeBytes(const void* data, size_t n) {
  if (!m_open) return false;
  return put(m_file, data, n);
}

bool Vexo_RIFXWriter::writePad(uint32_t size) {
  if (!m_open) return false;
  return putPad(m_file, size);
}

bool Vexo_RIFXWriter::recordData(uint32_t id, uint32_t size, const void* records, uint32_t count,
                                 size_t recordSize) {
  if (!m_open) return false;
  // Three records of 652 bytes need a size of 1956. The 64-bit product keeps a large count from
  // wrapping round to a matching size.
  if (uint64_t(count) * recordSize != size) return fail("record data does not fill its chunk");
  return putHeader(m_file, id, size) && put(m_file, records, size) && putPad(m_file, size);
}

bool Vexo_RIFXWriter::writeRenderQueueData(uint32_t id, uint32_t size, const FEE_RenderItemDiskRec* records,
                                           uint32_t count) {
  return recordData(id, size, records, count, sizeof(FEE_RenderItemDiskRec));
}

bool Vexo_RIFXWriter::writeOutputModuleData(uint32_t id, uint32_t size, const FEE_OutputModuleDiskRec* records,
                                            uint32_t count) {
  return recordData(id, size, records, count, sizeof(FEE_OutputModuleDiskRec));
}

bool Vexo_RIFXWriter::writeOutputModuleData(uint32_t id, uint32_t size, const FEE_OutputModuleDiskRec_v8* records,
                                            uint32_t count) {
  // The record type picks the overload, and with it the record size that the total is checked
  // against.
  return recordData(id, size, records, count, sizeof(FEE_OutputModuleDiskRec_v8));
}

bool Vexo_RIFXWriter::writeRopts(uint32_t id, uint32_t size, const void* data, uint32_t dataSize, uint32_t fill,
                                 FILE* file) {
  FILE* f = file ? file : m_file;
  if (!f) return false;
  // 15 data bytes with a fill of 5 need size 20; the sum is widened so that it cannot wrap.
  if (uint64_t(dataSize) + fill != size) {
    if (f == m_file) return fail("option data does not fill its chunk");
    return false;
  }
  return putHeader(f, id, size) && put(f, data, dataSize) && putZeros(f, fill) && putPad(f, size);
}

bool Vexo_RIFXWriter::readRopts(uint8_t* buffer, FILE* file) {
  uint8_t header[8];
  if (!buffer || !file || fread(header, 1, 8, file) != 8) return false;
  // Bytes 4 to 7 hold the body size. Checking it first keeps the read within a buffer of
  // kRenderOptionsTemplateSize bytes, which the caller must provide.
  if (TarkuRIFXRecord::getU32(header, 4) != TarkuRIFXRecord::kRenderOptionsTemplateSize) return false;
  return fread(buffer, 1, TarkuRIFXRecord::kRenderOptionsTemplateSize, file) ==
         TarkuRIFXRecord::kRenderOptionsTemplateSize;
}

bool Vexo_RIFXWriter::writeRoou(uint32_t id, uint32_t size, const uint8_t* options, FILE* file) {
  FILE* f = file ? file : m_file;
  if (!f) return false;
  if (size != TarkuRIFXRecord::kOutputInfoSize) {
    if (f == m_file) return fail("output options must be 140 bytes");
    return false;
  }
  return putHeader(f, id, size) && put(f, options, size) && putPad(f, size);
}

bool Vexo_RIFXWriter::readRoou(uint8_t* options, FILE* file) {
  uint8_t header[8];
  if (!options || !file || fread(header, 1, 8, file) != 8) return false;
  if (TarkuRIFXRecord::getU32(header, 4) != TarkuRIFXRecord::kOutputInfoSize) return false;
  // A short body returns false but may already have filled part of options, so the contents count
  // only on true.
  return fread(options, 1, TarkuRIFXRecord::kOutputInfoSize, file) == TarkuRIFXRecord::kOutputInfoSize;
}
