/*
 * A handle is the address of a heap-allocated Block, and the live_ set records which addresses are
 * valid. Calls that take a handle look it up there before reading through it, so an unknown one
 * yields an error. Locks are only counted: the data never moves, and free() does not look at the
 * count.
 */
#include "MemoryHandles.h"

#include <stdlib.h>
#include <string.h>

namespace comphost {

MemoryHandles::~MemoryHandles() {
  // Blocks still live at this point are released with their data, so pointers obtained from lock()
  // end here too.
  for (Block* b : live_) {
    ::free(b->data);
    delete b;
  }
}

MemoryHandles::Block* MemoryHandles::block(AEGP_MemHandle handle) const {
  Block* b = reinterpret_cast<Block*>(handle);
  // The lookup compares the pointer's value alone; nothing is dereferenced until it is found.
  return live_.count(b) ? b : nullptr;
}

A_Err MemoryHandles::create(AEGP_PluginID owner, const char* name, A_u_long size, bool clear,
                            AEGP_MemHandle* handleP) {
  if (!handleP) return A_Err_PARAMETER;
  *handleP = nullptr;
  // A zero-size block still gets an address of its own.
  unsigned char* data = static_cast<unsigned char*>(clear ? calloc(size ? size : 1, 1)
                                                          : malloc(size ? size : 1));
  if (!data) return A_Err_ALLOC;
  Block* b = new Block;
  b->owner = owner;
  b->name = name ? name : "";
  // Keeps the size asked for, so size() reports 0 for an empty block although one byte was
  // allocated.
  b->size = size;
  b->data = data;
  live_.insert(b);
  *handleP = reinterpret_cast<AEGP_MemHandle>(b);
  return A_Err_NONE;
}

A_Err MemoryHandles::createCopy(AEGP_PluginID owner, const char* name, const void* data,
                                A_u_long size, AEGP_MemHandle* handleP) {
  A_Err err = create(owner, name, size, false, handleP);
  if (err) return err;
  // For size 0 the source is not touched and may be null.
  if (size) memcpy(block(*handleP)->data, data, size);
  return A_Err_NONE;
}

A_Err MemoryHandles::lock(AEGP_MemHandle handle, void** ptrP) {
  if (!ptrP) return A_Err_PARAMETER;
  *ptrP = nullptr;
  Block* b = block(handle);
  if (!b) return A_Err_BAD_HANDLE;
  ++b->locks;
  *ptrP = b->data;
  return A_Err_NONE;
}

A_Err MemoryHandles::unlock(AEGP_MemHandle handle) {
  Block* b = block(handle);
  if (!b) return A_Err_BAD_HANDLE;
  // An unlock without a matching lock is refused, which keeps the count from going negative.
  if (b->locks <= 0) return A_Err_PARAMETER;
  --b->locks;
  return A_Err_NONE;
}

A_Err MemoryHandles::free(AEGP_MemHandle handle) {
  Block* b = block(handle);
  if (!b) return A_Err_BAD_HANDLE;
  live_.erase(b);
  ::free(b->data);
  delete b;
  return A_Err_NONE;
}

A_Err MemoryHandles::size(AEGP_MemHandle handle, A_u_long* sizeP) const {
  if (!sizeP) return A_Err_PARAMETER;
  Block* b = block(handle);
  if (!b) return A_Err_BAD_HANDLE;
  *sizeP = b->size;
  return A_Err_NONE;
}

// Takes no lock; the pointer handed out is good until the handle is freed.
bool MemoryHandles::contents(AEGP_MemHandle handle, const void** data, A_u_long* size) const {
  Block* b = block(handle);
  if (!b) return false;
  *data = b->data;
  *size = b->size;
  return true;
}

}  // namespace comphost
