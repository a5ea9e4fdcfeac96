// A reproducible byte pattern and its checksum, shared by the tests, the
// shared-memory peer and the mailbox benchmark.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline void fillPattern(char* data, size_t size, uint64_t seed) {
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    data[i] = static_cast<char>(x >> 56);
  }
}

// FNV-1a over the bytes.
inline uint64_t checksum(const char* data, size_t size) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) {
    h ^= static_cast<unsigned char>(data[i]);
    h *= 1099511628211ull;
  }
  return h;
}
