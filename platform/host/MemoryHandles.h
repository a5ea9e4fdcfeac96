// Host memory handles ("AEGP Memory Suite"): blocks owned by a plug-in
// identity, with nested locks. Unknown handles are refused, not touched.
#pragma once

#include <string>
#include <unordered_set>

#include "HostApiTypes.h"

namespace comphost {

class MemoryHandles {
 public:
  ~MemoryHandles();
  A_Err create(AEGP_PluginID owner, const char* name, A_u_long size, bool clear,
               AEGP_MemHandle* handleP);
  A_Err lock(AEGP_MemHandle handle, void** ptrP);
  A_Err unlock(AEGP_MemHandle handle);
  A_Err free(AEGP_MemHandle handle);
  A_Err size(AEGP_MemHandle handle, A_u_long* sizeP) const;
  // A new handle holding a copy of the bytes.
  A_Err createCopy(AEGP_PluginID owner, const char* name, const void* data, A_u_long size,
                   AEGP_MemHandle* handleP);
  // The bytes of a live handle; false for an unknown one.
  bool contents(AEGP_MemHandle handle, const void** data, A_u_long* size) const;
  size_t liveCount() const { return live_.size(); }

 private:
  struct Block {
    AEGP_PluginID owner = 0;
    std::string name;
    A_u_long size = 0;
    int locks = 0;
    unsigned char* data = nullptr;
  };
  Block* block(AEGP_MemHandle handle) const;
  std::unordered_set<Block*> live_;
};

}  // namespace comphost
