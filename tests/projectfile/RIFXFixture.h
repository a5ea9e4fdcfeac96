// A tiny writer of RIFF-structured test files, independent of the code under
// test: chunks and lists are built as byte strings and concatenated.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace fx {

inline std::string be32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
inline std::string le32(uint32_t v) {
  return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// id, big-endian size, body, pad byte after an odd body.
inline std::string chunk(const std::string& id, const std::string& body) {
  std::string s = id + be32(uint32_t(body.size())) + body;
  if (body.size() & 1) s += '\0';
  return s;
}
inline std::string join(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += p;
  return s;
}
inline std::string list(const std::string& type, const std::vector<std::string>& kids) {
  const std::string body = join(kids);
  std::string s = "LIST" + be32(uint32_t(4 + body.size())) + type + body;
  if (body.size() & 1) s += '\0';
  return s;
}
inline std::string rifx(const std::string& form, const std::vector<std::string>& kids) {
  const std::string body = join(kids);
  return "RIFX" + be32(uint32_t(4 + body.size())) + form + body;
}

// Record fields, big-endian.
inline void put32(std::string& r, size_t at, uint32_t v) { r.replace(at, 4, be32(v)); }
inline void put16(std::string& r, size_t at, uint16_t v) {
  r[at] = char(v >> 8);
  r[at + 1] = char(v);
}
inline uint32_t get32(const std::string& r, size_t at) {
  return (uint32_t(uint8_t(r[at])) << 24) | (uint32_t(uint8_t(r[at + 1])) << 16) |
         (uint32_t(uint8_t(r[at + 2])) << 8) | uint32_t(uint8_t(r[at + 3]));
}
inline uint16_t get16(const std::string& r, size_t at) {
  return uint16_t((uint16_t(uint8_t(r[at])) << 8) | uint16_t(uint8_t(r[at + 1])));
}
inline void putText(std::string& r, size_t at, size_t field, const std::string& text) {
  r.replace(at, field, std::string(field, '\0'));
  r.replace(at, text.size(), text);
}

// "lhd3" with the count at offset 8 among bytes of our own.
inline std::string lhd3(uint32_t count) { return chunk("lhd3", std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8) + be32(count) + std::string("\x99\xaa\xbb\xcc", 4)); }

// Tags at offsets the walkers never touch, to find records in a file.
constexpr size_t kItemTagAt = 100;
constexpr size_t kModuleTagAt = 640;

inline std::string itemTag(int item) {
  char t[9];
  snprintf(t, sizeof t, "ITEM%04d", item);
  return std::string(t, 8);
}
inline std::string moduleTag(int item, int module) {
  char t[9];
  snprintf(t, sizeof t, "OMOD%02d%02d", item, module);
  return std::string(t, 8);
}

// A render-item record: every byte set (so that changes show), known
// values in the fields the tests look at.
inline std::string itemRecord(int item) {
  std::string r(514, '\0');
  for (size_t i = 0; i < r.size(); ++i) r[i] = char(0x20 + (i * 13 + item) % 90);
  put32(r, 12, 2);                      // queued
  put32(r, 20, 50);                     // start 50/25
  put32(r, 24, 25);
  put32(r, 28, 100);                    // duration 100/25
  put32(r, 32, 25);
  put32(r, 44, 30u << 16);              // custom rate 30
  put32(r, 48, 1);                      // upper field first
  put32(r, 52, 3);                      // SWWWS
  put16(r, 56, 2);                      // best
  put16(r, 58, 2);                      // half x
  put16(r, 60, 1);                      // full y
  put32(r, 62, 1);
  put32(r, 66, 0);
  put32(r, 70, 2);
  put32(r, 74, 1);
  put32(r, 82, 0);                      // skip existing off
  put32(r, 414, 0);                     // composition rate
  put32(r, 418, 2);                     // custom span
  put32(r, 430, 1);                     // storage overflow on
  put32(r, 434, 0);
  put32(r, 438, 2);
  put32(r, 442, 0);
  put32(r, 446, 1);
  put32(r, 450, 1);
  put32(r, 466, 1000);
  put32(r, 470, 77);
  r.replace(kItemTagAt, 8, itemTag(item));
  return r;
}

inline std::string moduleRecord(int item, int module, size_t size) {
  std::string r(size, '\0');
  for (size_t i = 0; i < r.size(); ++i) r[i] = char(0x30 + (i * 7 + item * 3 + module) % 70);
  put16(r, 6, 0x0100);                                    // flags: an unrelated bit
  putText(r, 8, 64, "Lossless");
  putText(r, 72, 510, "/out/item" + std::to_string(item) + "_" + std::to_string(module) + "_[####].png");
  put32(r, 584, 1);                                       // based on template
  put32(r, 592, 1);                                       // RGB + Alpha
  put16(r, 602, 0);                                       // no stretch
  put16(r, 606, 0);                                       // no crop
  put16(r, 616, 0);                                       // no audio
  put32(r, 620, 0);                                       // embedding off
  put32(r, 628, uint32_t(1000 + item * 10 + module));     // replaced item id
  r.replace(kModuleTagAt, 8, moduleTag(item, module));
  return r;
}

// Option chunk bodies: distinct, non-zero bytes per item and module.
inline std::string roouBody(int item, int module) {
  std::string b(140, '\0');
  for (size_t i = 0; i < b.size(); ++i) b[i] = char(0x41 + (i + 17 * item + 5 * module) % 60);
  return b;
}
inline std::string roptBody(int item, int module, size_t size) {
  std::string b(size, '\0');
  for (size_t i = 0; i < b.size(); ++i) b[i] = char(0x61 + (i * 3 + 11 * item + module) % 25);
  return b;
}

struct Module {
  std::string record;
  std::string roou;
  std::string ropt;
};
struct Item {
  std::string record;
  std::vector<Module> modules;
};

inline Item makeItem(int item, int modules, size_t moduleSize, size_t roptSize = 101) {
  Item it{itemRecord(item), {}};
  for (int m = 0; m < modules; ++m)
    it.modules.push_back(Module{moduleRecord(item, m, moduleSize), roouBody(item, m), roptBody(item, m, roptSize)});
  return it;
}

struct Project {
  std::vector<Item> items;
  // An unrelated "lhd3"/"ldat" pair (and a stray "Ropt") after the section.
  bool unrelatedPairAfter = true;
  // Put each item's output-module chunks into a list of its own.
  bool itemLists = true;
};

// The render-queue section's chunks.
inline std::vector<std::string> sectionChunks(const Project& p) {
  std::vector<std::string> out;
  out.push_back(chunk("Rhed", std::string("\x01\x02\x03", 3)));  // odd
  out.push_back(lhd3(uint32_t(p.items.size())));
  std::string records;
  for (const Item& it : p.items) records += it.record;
  out.push_back(chunk("ldat", records));
  for (const Item& it : p.items) {
    std::vector<std::string> group;
    group.push_back(lhd3(uint32_t(it.modules.size())));
    std::string modules;
    for (const Module& m : it.modules) modules += m.record;
    group.push_back(chunk("ldat", modules));
    for (const Module& m : it.modules) {
      group.push_back(chunk("Roou", m.roou));
      group.push_back(chunk("Ropt", m.ropt));
    }
    if (p.itemLists)
      out.push_back(list("Ritm", group));
    else
      out.insert(out.end(), group.begin(), group.end());
  }
  return out;
}

// A whole project: odd chunks, repeated ids, an opaque list holding bytes
// that look like a section, the section two lists deep, unrelated chunks
// with section ids after it.
inline std::string project(const Project& p) {
  std::vector<std::string> kids;
  kids.push_back(chunk("head", "abc"));
  kids.push_back(list("btdk", {chunk("Rhed", "x"), lhd3(9), chunk("ldat", std::string(9 * 514, 'z'))}));
  kids.push_back(list("Fold", {chunk("name", "first"), chunk("name", "2nd!"), chunk("Ropt", "stray before")}));
  kids.push_back(list("Proj", {chunk("misc", "m"), list("Sect", sectionChunks(p))}));
  if (p.unrelatedPairAfter)
    kids.push_back(list("Tail", {lhd3(1), chunk("ldat", "unrelated"), chunk("Roou", "r"), chunk("Ropt", "zz")}));
  kids.push_back(chunk("last", std::string("\x00\x01", 2)));
  return rifx("Egg!", kids);
}

// Offset of a unique byte string in a file.
inline size_t offsetOf(const std::string& file, const std::string& what) {
  const size_t at = file.find(what);
  if (at == std::string::npos || file.find(what, at + 1) != std::string::npos) return std::string::npos;
  return at;
}

}  // namespace fx
