// Helpers shared by the suite tables.
#pragma once

#include <string.h>

#include <string>

#include "Host.h"

namespace comphost {

// Off the main thread (or without a host) a suite function returns at once.
#define MAIN_THREAD_ONLY(fn)                       \
  do {                                             \
    if (A_Err e_ = checkMainThread(fn)) return e_; \
  } while (0)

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
