// Helpers shared by the suite tables.
#pragma once

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "Host.h"

namespace comphost {

// Off the main thread (or without a host) a suite function returns at once.
#define MAIN_THREAD_ONLY(fn)                       \
  do {                                             \
    if (A_Err e_ = checkMainThread(fn)) return e_; \
  } while (0)

// A missing out-parameter is refused before anything changes.
#define CHECK_OUT(p)                \
  do {                              \
    if (!(p)) return A_Err_PARAMETER; \
  } while (0)

inline Project& project() { return Host::current()->projects().current(); }

// A handle of the open project as its object; nullptr for a stale or foreign
// handle.
inline Item* itemOf(AEGP_ItemH h) { return project().isItem(h) ? reinterpret_cast<Item*>(h) : nullptr; }
inline Comp* compOf(AEGP_CompH h) { return project().isComp(h) ? reinterpret_cast<Comp*>(h) : nullptr; }
inline RenderOptions* ropsOf(AEGP_RenderOptionsH h) {
  return project().isRenderOptions(h) ? reinterpret_cast<RenderOptions*>(h) : nullptr;
}

// The object at an index of a list of owned objects, as a handle into *out:
// A_Err_NOT_FOUND (and a null handle) when the index lies outside the list.
template <typename H, typename T>
A_Err handleAt(const std::vector<std::unique_ptr<T>>& list, A_long index, H* out) {
  *out = nullptr;
  if (index < 0 || size_t(index) >= list.size()) return A_Err_NOT_FOUND;
  *out = reinterpret_cast<H>(list[size_t(index)].get());
  return A_Err_NONE;
}

// A text result into the caller's buffer: nothing but an empty string and
// A_Err_BUFFER_TOO_SMALL when it does not fit.
inline A_Err copyText(const std::string& text, A_char* buf, A_u_long size) {
  if (!buf || size == 0) return A_Err_PARAMETER;
  if (text.size() + 1 > size) {
    buf[0] = '\0';
    return A_Err_BUFFER_TOO_SMALL;
  }
  memcpy(buf, text.c_str(), text.size() + 1);
  return A_Err_NONE;
}

}  // namespace comphost
