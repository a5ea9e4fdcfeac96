#include "PatternGuard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <re2/re2.h>
#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace HY {

namespace {

// What the last piece written was, for the repetitions that may follow it.
enum Last { kNothing, kAtom, kRepetition, kAnchor };

// Characters beyond ASCII in the classes that take them (see the header).
const char kBeyondAscii[] = "\\x{A0}-\\x{10FFFF}";
const char kC1Controls[] = "\\x{80}-\\x{9F}";

bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The length of the character at p[at] (a UTF-8 sequence when it is one;
// otherwise the byte alone, which RE2 then refuses).
size_t characterLength(const char* p, size_t at, size_t n) {
  const unsigned char c = static_cast<unsigned char>(p[at]);
  size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  size_t len = 1;
  while (len < want && at + len < n && (static_cast<unsigned char>(p[at + len]) & 0xC0) == 0x80) ++len;
  return len;
}

// One character as a literal RE2 reads as itself, inside a bracket
// expression or outside.
void appendLiteral(const char* p, size_t at, size_t len, std::string* out) {
  const unsigned char c = static_cast<unsigned char>(p[at]);
  if (len > 1 || c >= 0x80) {
    out->append(p + at, len);
  } else if (isAsciiLetter(c) || isAsciiDigit(c)) {
    out->push_back(static_cast<char>(c));
  } else if (c > 0x20 && c < 0x7F) {
    out->push_back('\\');
    out->push_back(static_cast<char>(c));
  } else {
    char hex[16];
    snprintf(hex, sizeof hex, "\\x{%02X}", c);
    out->append(hex);
  }
}

const unsigned kLastCharacter = 0x10FFFF;

// The code point of the character p[at..at+len), when it is one in UTF-8.
bool decodeCharacter(const char* p, size_t at, size_t len, unsigned* cp) {
  const unsigned char c = static_cast<unsigned char>(p[at]);
  if (len == 1) {
    *cp = c;
    return c < 0x80;
  }
  unsigned value = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  if ((len == 2 && (c < 0xC2 || c > 0xDF)) || (len == 3 && (c & 0xF0) != 0xE0) || (len == 4 && (c < 0xF0 || c > 0xF4)))
    return false;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char b = static_cast<unsigned char>(p[at + k]);
    if ((b & 0xC0) != 0x80) return false;
    value = (value << 6) | (b & 0x3F);
  }
  const unsigned least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
  if (value < least || value > kLastCharacter || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *cp = value;
  return true;
}

// A set of characters: sorted, disjoint, inclusive ranges of code points.
struct Characters {
  std::vector<std::pair<unsigned, unsigned>> ranges;
  bool broken = false;  // a member that is no UTF-8 character, or a range backwards

  void add(unsigned first, unsigned last) { ranges.emplace_back(first, last); }
  void add(const Characters& other) { ranges.insert(ranges.end(), other.ranges.begin(), other.ranges.end()); }
  void normalize() {
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<unsigned, unsigned>> merged;
    for (const auto& r : ranges) {
      if (!merged.empty() && r.first <= merged.back().second + 1)
        merged.back().second = std::max(merged.back().second, r.second);
      else
        merged.push_back(r);
    }
    ranges.swap(merged);
  }
  // Every character (but NUL, which no text holds) not in the set.
  void complement() {
    normalize();
    std::vector<std::pair<unsigned, unsigned>> other;
    unsigned next = 1;
    for (const auto& r : ranges) {
      if (r.first > next) other.emplace_back(next, r.first - 1);
      next = std::max(next, r.second + 1);
    }
    if (next <= kLastCharacter) other.emplace_back(next, kLastCharacter);
    ranges.swap(other);
  }
  bool contains(unsigned c) const {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(c, kLastCharacter + 1));
    return it != ranges.begin() && (--it)->second >= c;
  }
};

// The characters of a class as translated (see the header): ASCII as in
// the C locale, and beyond it as the header says.
Characters classCharacters(const std::string& name) {
  Characters set;
  for (unsigned c = 1; c < 0x80; ++c) {
    const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
    const bool graph = c > 0x20 && c < 0x7F;
    bool in = false;
    if (name == "alnum") in = lower || upper || digit;
    else if (name == "alpha") in = lower || upper;
    else if (name == "blank") in = c == ' ' || c == '\t';
    else if (name == "cntrl") in = c < 0x20 || c == 0x7F;
    else if (name == "digit") in = digit;
    else if (name == "graph") in = graph;
    else if (name == "lower") in = lower;
    else if (name == "print") in = graph || c == ' ';
    else if (name == "punct") in = graph && !lower && !upper && !digit;
    else if (name == "space") in = c == ' ' || (c >= '\t' && c <= '\r');
    else if (name == "upper") in = upper;
    else if (name == "xdigit") in = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (in) set.add(c, c);
  }
  if (name == "alnum" || name == "alpha" || name == "graph" || name == "print") set.add(0xA0, kLastCharacter);
  if (name == "cntrl") set.add(0x80, 0x9F);
  set.normalize();
  return set;
}

// The word characters of "\w" (and of the word boundaries).
Characters wordCharacters() {
  Characters set = classCharacters("alnum");
  set.add('_', '_');
  set.normalize();
  return set;
}

// One piece of a pattern as read, for the translation of patterns with
// word boundaries.
struct Piece {
  enum Kind { kSet, kRepetition, kAnchor, kOpen, kClose, kAlternative, kBoundary } kind;
  std::string text;  // a repetition or an anchor in RE2's words; the boundary's letter
  Characters set;    // the characters of a kSet piece
  bool mayRepeatNone = false;  // a repetition that may take its atom no time
};

// A bracket expression at p[*at] == '['; *at ends past its "]".
bool translateBracket(const char* p, size_t* at, size_t n, std::string* out, Characters* set, std::string* why) {
  size_t i = *at + 1;
  out->push_back('[');
  bool negated = false;
  if (i < n && p[i] == '^') {
    out->push_back('^');
    negated = true;
    ++i;
  }
  bool first = true;
  for (;;) {
    if (i >= n) {
      *why = "a bracket expression (\"[\") is not closed";
      return false;
    }
    if (p[i] == ']' && !first) break;
    first = false;
    if (p[i] == '[' && i + 1 < n && (p[i + 1] == '=' || p[i + 1] == '.')) {
      *why = "it holds an equivalence class or a collating element (\"[=\" or \"[.\"), which is not supported";
      return false;
    }
    if (p[i] == '[' && i + 1 < n && p[i + 1] == ':') {
      const char* close = strstr(p + i + 2, ":]");
      if (!close || static_cast<size_t>(close - p) >= n) {
        *why = "a character class (\"[:\") is not closed";
        return false;
      }
      const std::string name(p + i + 2, static_cast<size_t>(close - (p + i + 2)));
      static const char* const kClasses[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                             "lower", "print", "punct", "space", "upper", "xdigit"};
      bool known = false;
      for (const char* k : kClasses) known = known || name == k;
      if (!known) {
        *why = "it names the unknown character class \"[:" + name + ":]\"";
        return false;
      }
      out->append("[:" + name + ":]");
      set->add(classCharacters(name));
      if (name == "alnum" || name == "alpha" || name == "graph" || name == "print") out->append(kBeyondAscii);
      if (name == "cntrl") out->append(kC1Controls);
      i = static_cast<size_t>(close - p) + 2;
      // A class ends no range.
      if (i + 1 < n && p[i] == '-' && p[i + 1] != ']') {
        *why = "a character class (\"[:" + name + ":]\") ends a range";
        return false;
      }
      continue;
    }
    const size_t startLen = characterLength(p, i, n);
    const size_t start = i;
    i += startLen;
    if (i + 1 < n && p[i] == '-' && p[i + 1] != ']') {
      ++i;
      if (p[i] == '[' && i + 1 < n && (p[i + 1] == '=' || p[i + 1] == '.' || p[i + 1] == ':')) {
        *why = "a range ends in a class, an equivalence class or a collating element";
        return false;
      }
      const size_t endLen = characterLength(p, i, n);
      appendLiteral(p, start, startLen, out);
      out->push_back('-');
      appendLiteral(p, i, endLen, out);
      unsigned first = 0, last = 0;
      if (decodeCharacter(p, start, startLen, &first) && decodeCharacter(p, i, endLen, &last) && first <= last)
        set->add(first, last);
      else
        set->broken = true;
      i += endLen;
    } else {
      appendLiteral(p, start, startLen, out);
      unsigned c = 0;
      if (decodeCharacter(p, start, startLen, &c)) set->add(c, c);
      else set->broken = true;
    }
  }
  out->push_back(']');
  if (negated) set->complement();
  set->normalize();
  *at = i + 1;
  return true;
}

// An interval "{m}", "{m,}" or "{m,n}" at p[*at] == '{'.
bool translateInterval(const char* p, size_t* at, size_t n, std::string* out, std::string* why) {
  size_t i = *at + 1;
  const size_t least = i;
  *why = "a \"{\" starts no interval such as \"{2}\", \"{2,}\" or \"{2,5}\"";
  while (i < n && isAsciiDigit(static_cast<unsigned char>(p[i]))) ++i;
  if (i == least) return false;  // "{,n}", "{" alone, "{x"
  if (i < n && p[i] == ',') {
    ++i;
    while (i < n && isAsciiDigit(static_cast<unsigned char>(p[i]))) ++i;
  }
  if (i >= n || p[i] != '}') return false;
  why->clear();
  out->append(p + *at, i + 1 - *at);
  *at = i + 1;
  return true;
}

// A byte-for-byte copy of text in which every byte that is not part of a
// UTF-8 character is "?"; false (no copy) when the text is UTF-8 already.
bool readableCopy(const char* text, size_t n, std::string* copy) {
  bool changed = false;
  size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = 0;
    unsigned lowest = 0x80, highest = 0xBF;  // the second byte's range
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lowest = 0xA0;
    else if (c == 0xED) len = 3, highest = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lowest = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, highest = 0x8F;
    bool whole = len > 0 && i + len <= n;
    for (size_t k = 1; whole && k < len; ++k) {
      const unsigned char b = static_cast<unsigned char>(text[i + k]);
      whole = k == 1 ? (b >= lowest && b <= highest) : (b & 0xC0) == 0x80;
    }
    if (whole) {
      i += len;
      continue;
    }
    if (!changed) copy->assign(text, n);
    changed = true;
    (*copy)[i] = '?';
    ++i;
  }
  return changed;
}

}  // namespace

namespace {

// A character of a pattern as a reason quotes it.
std::string quoted(const char* p, size_t at, size_t len) { return "\"" + std::string(p + at, len) + "\""; }

// The pieces of a pattern, read as the C library reads it; re gets the
// pattern in RE2's words for UTF-8 texts. False, with why, when it is
// refused.
bool readPattern(const char* pattern, std::string* re, std::vector<Piece>* pieces, std::string* why) {
  if (!pattern) {
    *why = "there is no pattern";
    return false;
  }
  const size_t n = strnlen(pattern, kMostPatternBytes + 1);
  if (n > kMostPatternBytes) {
    *why = "it is longer than " + std::to_string(kMostPatternBytes) + " bytes";
    return false;
  }
  const char* p = pattern;
  Last last = kNothing;
  int depth = 0;
  size_t at = 0;
  auto literal = [&](size_t from, size_t len) {
    appendLiteral(p, from, len, re);
    Piece piece{Piece::kSet, "", {}, false};
    unsigned c = 0;
    if (decodeCharacter(p, from, len, &c)) piece.set.add(c, c);
    else piece.set.broken = true;
    pieces->push_back(piece);
  };
  auto simple = [&](Piece::Kind kind, const std::string& text) { pieces->push_back(Piece{kind, text, {}, false}); };
  while (at < n) {
    const char c = p[at];
    if (c == '*' || c == '+' || c == '?' || c == '{') {
      if (last != kAtom) {
        // After nothing, an anchor or a repetition.
        *why = "the repetition " + quoted(p, at, 1) + " follows " +
               (last == kRepetition ? "another repetition" : last == kAnchor ? "an anchor or a word boundary"
                                                                             : "nothing it could repeat");
        return false;
      }
      const size_t from = re->size();
      if (c == '{') {
        if (!translateInterval(p, &at, n, re, why)) return false;
      } else {
        re->push_back(c);
        ++at;
      }
      Piece piece{Piece::kRepetition, re->substr(from), {}, false};
      piece.mayRepeatNone = c == '*' || c == '?' || (c == '{' && piece.text.size() > 1 && piece.text[1] == '0');
      pieces->push_back(piece);
      last = kRepetition;
      continue;
    }
    if (c == '[') {
      Piece piece{Piece::kSet, "", {}, false};
      if (!translateBracket(p, &at, n, re, &piece.set, why)) return false;
      pieces->push_back(piece);
      last = kAtom;
      continue;
    }
    if (c == '\\') {
      if (at + 1 >= n) {
        *why = "it ends in a backslash";
        return false;
      }
      const char e = p[at + 1];
      at += 2;
      last = kAnchor;
      if (e == 'b' || e == 'B' || e == '<' || e == '>') {
        simple(Piece::kBoundary, std::string(1, e));
        continue;
      }
      if (e == '`' || e == '\'') {
        *re += e == '`' ? "^" : "$";  // the ends of the text
        simple(Piece::kAnchor, e == '`' ? "^" : "$");
        continue;
      }
      last = kAtom;
      if (e == 'w' || e == 'W' || e == 's' || e == 'S') {
        if (e == 'w' || e == 'W') *re += std::string(e == 'w' ? "[" : "[^") + "_[:alnum:]" + kBeyondAscii + "]";
        else *re += e == 's' ? "[[:space:]]" : "[^[:space:]]";
        Piece piece{Piece::kSet, "", e == 'w' || e == 'W' ? wordCharacters() : classCharacters("space"), false};
        if (e == 'W' || e == 'S') piece.set.complement();
        pieces->push_back(piece);
      } else if (isAsciiDigit(static_cast<unsigned char>(e)) && e != '0') {
        *why = "it holds the back-reference " + quoted(p, at - 2, 2) +
               ", which no matcher bounded in time can follow";
        return false;
      } else if (isAsciiLetter(static_cast<unsigned char>(e)) || isAsciiDigit(static_cast<unsigned char>(e))) {
        // "\d", "\n", "\0": the C library reads another thing than the
        // writer likely meant. A tab or a line end is written as itself
        // (a description's reader keeps the white space inside a pattern)
        // or as the XML character reference, which no reader changes.
        *why = "the C library reads " + quoted(p, at - 2, 2) + " as " + quoted(p, at - 1, 1) + " alone, not as ";
        if (e == 't')
          *why += "a tab; write the tab itself (in a description also as \"&#9;\"), or \"[[:blank:]]\" for a "
                  "space or a tab, instead";
        else if (e == 'n' || e == 'r')
          *why += std::string("a line end; write it as \"") + (e == 'n' ? "&#10;" : "&#13;") +
                  "\" in a description, or \"[[:space:]]\" for any white space, instead";
        else
          *why += "an escape; write the character or a bracket expression instead";
        return false;
      } else {
        const size_t len = characterLength(p, at - 1, n);
        literal(at - 1, len);
        at += len - 1;
      }
      continue;
    }
    ++at;
    switch (c) {
      case '(':
        ++depth;
        re->push_back('(');
        simple(Piece::kOpen, "(");
        last = kNothing;
        break;
      case ')':
        if (depth > 0) {
          --depth;
          re->push_back(')');
          simple(Piece::kClose, ")");
        } else {
          literal(at - 1, 1);
        }
        last = kAtom;
        break;
      case '|':
        re->push_back('|');
        simple(Piece::kAlternative, "|");
        last = kNothing;
        break;
      case '^':
      case '$':
        re->push_back(c);
        simple(Piece::kAnchor, std::string(1, c));
        last = kAnchor;
        break;
      case '.': {
        re->push_back('.');
        Piece piece{Piece::kSet, "", {}, false};
        piece.set.add(1, kLastCharacter);
        pieces->push_back(piece);
        last = kAtom;
        break;
      }
      default: {
        const size_t len = characterLength(p, at - 1, n);
        literal(at - 1, len);
        at += len - 1;
        last = kAtom;
      }
    }
  }
  return true;
}

// Whether the group opened at pieces[open] may take no part or holds an
// alternative of its own (either hides what stands at its edge); false for
// a group never closed.
bool groupIsPlain(const std::vector<Piece>& pieces, size_t open, size_t* close) {
  int depth = 0;
  for (size_t i = open; i < pieces.size(); ++i) {
    if (pieces[i].kind == Piece::kOpen) ++depth;
    if (pieces[i].kind == Piece::kAlternative && depth == 1) return false;
    if (pieces[i].kind == Piece::kClose && --depth == 0) {
      *close = i;
      return !(i + 1 < pieces.size() && pieces[i + 1].kind == Piece::kRepetition && pieces[i + 1].mayRepeatNone);
    }
  }
  return false;
}

// Whether every character of a (a set that is not empty) is in b.
bool within(const Characters& a, const Characters& b) {
  if (a.ranges.empty()) return false;
  for (const auto& r : a.ranges) {
    auto it = std::upper_bound(b.ranges.begin(), b.ranges.end(), std::make_pair(r.first, kLastCharacter + 1));
    if (it == b.ranges.begin() || (--it)->second < r.second) return false;
  }
  return true;
}

// Whether a word character surely stands after "\<" at pieces[at]: a set
// of word characters comes next, taken at least once, perhaps inside
// groups that open there, take part and hold no alternative. "\<" is then
// a boundary with a word after it, which is what RE2's "\b" is there.
bool wordSurelyFollows(const std::vector<Piece>& pieces, size_t at, const Characters& word) {
  size_t i = at + 1;
  while (i < pieces.size() && pieces[i].kind == Piece::kOpen) {
    size_t close = 0;
    if (!groupIsPlain(pieces, i, &close)) return false;
    ++i;
  }
  if (i >= pieces.size() || pieces[i].kind != Piece::kSet) return false;
  if (i + 1 < pieces.size() && pieces[i + 1].kind == Piece::kRepetition && pieces[i + 1].mayRepeatNone) return false;
  return within(pieces[i].set, word);
}

// The same before "\>" at pieces[at], inside groups that close there.
bool wordSurelyPrecedes(const std::vector<Piece>& pieces, size_t at, const Characters& word) {
  size_t i = at;
  while (i > 0 && pieces[i - 1].kind == Piece::kClose) {
    --i;
    int depth = 0;
    size_t open = i;
    for (;;) {
      if (pieces[open].kind == Piece::kClose) ++depth;
      if (pieces[open].kind == Piece::kOpen && --depth == 0) break;
      if (open == 0) return false;
      --open;
    }
    size_t close = 0;
    if (!groupIsPlain(pieces, open, &close) || close != i) return false;
  }
  if (i == 0) return false;
  --i;
  if (pieces[i].kind == Piece::kRepetition) {
    if (pieces[i].mayRepeatNone || i == 0) return false;
    --i;
  }
  return pieces[i].kind == Piece::kSet && within(pieces[i].set, word);
}

// A byte of RE2's Latin-1 text, as an escape it reads in a pattern.
void appendByte(unsigned char b, std::string* out) {
  char hex[16];
  snprintf(hex, sizeof hex, "\\x{%02X}", b);
  out->append(hex);
}

// A pattern for RE2's Latin-1 texts: the characters are parted into the
// classes that no piece of the pattern tells apart (nor, with word
// boundaries, the boundaries: word characters and others), each class is
// given a byte, a text is read as the bytes of its characters' classes,
// and each set of the pattern becomes the set of its classes' bytes,
// numbered so that it is one range where it can be. So "." and every
// bracket expression take one byte, as one instruction, where over UTF-8
// they take several, and the same texts match, at the same characters.
// With word boundaries a word class gets an ASCII letter, digit or "_" and
// another class another byte, as RE2's boundaries need; they then see
// words as the C library does. False when there are more classes than
// bytes, a set holds what is no UTF-8 character, or "\<" or "\>" cannot
// be told from "\b" (see wordSurelyFollows); why says which.
bool translateByClasses(const std::vector<Piece>& pieces, bool boundaries, std::string* out,
                        PatternCharacters* characters, std::vector<long>* instructions, std::string* why) {
  const Characters word = wordCharacters();
  std::vector<const Characters*> sets;
  std::vector<unsigned> cuts{1, 0x80, kLastCharacter + 1};
  auto cutAt = [&](const Characters& set) {
    for (const auto& r : set.ranges) {
      cuts.push_back(r.first);
      cuts.push_back(r.second + 1);
    }
  };
  if (boundaries) cutAt(word);
  for (const Piece& piece : pieces) {
    if (piece.kind != Piece::kSet) continue;
    if (piece.set.broken) {
      *why = "it holds a byte that is not part of a UTF-8 character, or a range that runs backwards";
      return false;
    }
    sets.push_back(&piece.set);
    cutAt(piece.set);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  // The class of each run of characters between two cuts, by the sets that
  // hold it and, with boundaries, whether it is a word character (the last
  // member).
  std::map<std::vector<bool>, size_t> indexOfClass;
  std::vector<std::vector<bool>> classes;
  std::vector<size_t> runClasses;
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    const unsigned c = cuts[k];
    std::vector<bool> signature;
    for (const Characters* set : sets) signature.push_back(set->contains(c));
    signature.push_back(boundaries && word.contains(c));
    auto found = indexOfClass.find(signature);
    if (found == indexOfClass.end()) {
      found = indexOfClass.emplace(signature, classes.size()).first;
      classes.push_back(signature);
    }
    runClasses.push_back(found->second);
  }

  // The classes are given their bytes in an order that keeps the classes of
  // each set together where it can, so that a set is one range of bytes
  // (one instruction) rather than several: sorted by the sets that hold
  // them, the sets that hold the most classes first, in the order of a
  // reflected binary code (a set's classes first, then the others; below
  // a set's classes the next set goes the other way round, so that the
  // classes on either side of the boundary share the next set where they
  // can). When any two sets either hold no class in common or one holds
  // the other (a negated set and the literals of the pattern, "." and a
  // class inside it), every set is one range in any such order; so are
  // two sets that overlap in part ("[^:]" and "[^ ]", "[a-m]" and "[h-z]").
  // Only more tangled ones may be split.
  std::vector<std::vector<bool>> columns;  // the classes each set holds; sets alike once
  {
    std::map<std::vector<bool>, bool> seen;
    for (size_t s = 0; s < sets.size(); ++s) {
      std::vector<bool> column;
      size_t held = 0;
      for (const std::vector<bool>& signature : classes) {
        column.push_back(signature[s]);
        held += signature[s] ? 1 : 0;
      }
      // A set of one class, or of all, is one range in any order.
      if (held > 1 && held < classes.size() && seen.emplace(column, true).second) columns.push_back(column);
    }
  }
  std::stable_sort(columns.begin(), columns.end(), [](const std::vector<bool>& a, const std::vector<bool>& b) {
    return std::count(a.begin(), a.end(), true) > std::count(b.begin(), b.end(), true);
  });
  std::vector<size_t> classOrder(classes.size());
  for (size_t k = 0; k < classes.size(); ++k) classOrder[k] = k;
  std::stable_sort(classOrder.begin(), classOrder.end(), [&](size_t a, size_t b) {
    bool reflected = false;
    for (const std::vector<bool>& column : columns) {
      if (column[a] != column[b]) return column[a] != reflected;
      if (column[a]) reflected = !reflected;
    }
    return false;
  });

  // With boundaries a word class gets an ASCII letter, digit or "_" and
  // another class another byte, as RE2's boundaries need.
  std::vector<unsigned char> bytes(classes.size(), 0);
  static const char kWordBytes[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
  size_t nextWord = 0;
  unsigned nextOther = 1;
  for (size_t k : classOrder) {
    if (classes[k].back()) {
      if (nextWord + 1 >= sizeof kWordBytes) {
        *why = "with word boundaries it tells more than " + std::to_string(sizeof kWordBytes - 1) +
               " kinds of word characters apart";
        return false;
      }
      bytes[k] = static_cast<unsigned char>(kWordBytes[nextWord++]);
    } else {
      while (boundaries && nextOther < 0x100 && strchr(kWordBytes, static_cast<int>(nextOther))) ++nextOther;
      if (nextOther >= 0x100) {
        *why = "it tells more than " + std::to_string(boundaries ? 0xFF - (sizeof kWordBytes - 1) : 0xFF) +
               " kinds of characters apart";
        return false;
      }
      bytes[k] = static_cast<unsigned char>(nextOther++);
    }
  }
  std::vector<unsigned char> runs;
  for (size_t k : runClasses) runs.push_back(bytes[k]);
  PatternCharacters table;
  table.used = true;
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    for (unsigned c = cuts[k]; c < cuts[k + 1] && c < 0x80; ++c) table.ascii[c] = runs[k];
    if (cuts[k + 1] > 0x80) {
      table.starts.push_back(std::max(cuts[k], 0x80u));
      table.bytes.push_back(runs[k]);
    }
  }

  std::string re;
  size_t setIndex = 0;
  std::vector<long> setInstructions;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    switch (piece.kind) {
      case Piece::kSet: {
        std::vector<unsigned char> members;
        for (size_t k = 0; k < classes.size(); ++k)
          if (classes[k][setIndex]) members.push_back(bytes[k]);
        ++setIndex;
        std::sort(members.begin(), members.end());
        if (members.empty()) {
          re += "[^\\x{00}-\\x{FF}]";  // matches nothing
          setInstructions.push_back(1);
          break;
        }
        re += "[";
        long ranges = 0;
        for (size_t k = 0; k < members.size();) {
          size_t j = k;
          while (j + 1 < members.size() && members[j + 1] == members[j] + 1) ++j;
          appendByte(members[k], &re);
          if (j > k) {
            re += "-";
            appendByte(members[j], &re);
          }
          k = j + 1;
          ++ranges;
        }
        re += "]";
        setInstructions.push_back(ranges);  // one instruction for each range of bytes
        break;
      }
      case Piece::kBoundary:
        if (piece.text == "<" && !wordSurelyFollows(pieces, i, word)) {
          *why = "\"\\<\" stands where no word character surely follows it, the only place where it can be matched";
          return false;
        }
        if (piece.text == ">" && !wordSurelyPrecedes(pieces, i, word)) {
          *why = "\"\\>\" stands where no word character surely goes before it, the only place where it can be matched";
          return false;
        }
        re += piece.text == "B" ? "\\B" : "\\b";
        break;
      default:
        re += piece.text;
    }
  }
  *out = re;
  *characters = table;
  if (instructions) instructions->swap(setInstructions);
  return true;
}

}  // namespace

namespace {

// Lengths of text that a part of a pattern takes, in bytes of the searched
// text; kUnbounded when a repetition without an upper count takes part.
// Kept below kLongLength so that nothing overflows: anything longer than a
// line is as good as unbounded.
const long kUnbounded = -1;
const long kLongLength = 1L << 20;

long addLengths(long a, long b) { return a < 0 || b < 0 ? kUnbounded : std::min(a + b, kLongLength); }
long longerLength(long a, long b) { return a < 0 || b < 0 ? kUnbounded : std::max(a, b); }
long timesLength(long a, long count) {
  if (a == 0) return 0;
  return a < 0 || count < 0 ? kUnbounded : std::min(a * std::min(count, kLongLength), kLongLength);
}

// The most a repetition ("*", "+", "?", "{m}", "{m,}", "{m,n}") takes its
// atom; kUnbounded without an upper count.
long mostRepetitions(const std::string& text) {
  if (text == "?") return 1;
  if (text.empty() || text[0] != '{') return kUnbounded;
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return atol(text.c_str() + 1);
  if (comma + 1 < text.size() && text[comma + 1] == '}') return kUnbounded;
  return atol(text.c_str() + comma + 1);
}

// The bytes of a UTF-8 character as long as the longest in the set.
long longestCharacter(const Characters& set) {
  const unsigned last = set.ranges.empty() ? 0 : set.ranges.back().second;
  return last < 0x80 ? 1 : last < 0x800 ? 2 : last < 0x10000 ? 3 : 4;
}

// The longest text (in bytes of the searched text: one for each character
// when it is read over classes) that the pattern can match; kUnbounded
// when it has no such bound.
long longestMatch(const std::vector<Piece>& pieces, bool overClasses) {
  struct Group {
    long longest = 0;  // of the alternatives before the current one
    long sum = 0;      // of the current alternative
    long last = 0;     // of its last atom, which a repetition takes again
  };
  std::vector<Group> groups(1);
  for (const Piece& piece : pieces) {
    Group& g = groups.back();
    switch (piece.kind) {
      case Piece::kSet: {
        const long length = overClasses ? 1 : longestCharacter(piece.set);
        g.sum = addLengths(g.sum, length);
        g.last = length;
        break;
      }
      case Piece::kRepetition: {
        const long again = timesLength(g.last, mostRepetitions(piece.text));
        g.sum = g.sum < 0 ? kUnbounded : addLengths(g.sum - g.last, again);
        g.last = again;
        break;
      }
      case Piece::kOpen:
        groups.emplace_back();
        break;
      case Piece::kClose: {
        if (groups.size() < 2) return kUnbounded;
        const long length = longerLength(g.longest, g.sum);
        groups.pop_back();
        groups.back().sum = addLengths(groups.back().sum, length);
        groups.back().last = length;
        break;
      }
      case Piece::kAlternative:
        g.longest = longerLength(g.longest, g.sum);
        g.sum = 0;
        g.last = 0;
        break;
      default:  // anchors and boundaries take no text
        g.last = 0;
    }
  }
  if (groups.size() != 1) return kUnbounded;
  return longerLength(groups.back().longest, groups.back().sum);
}

// Whether every match starts at the start of the text: the pattern starts
// with "^" (or "\`") and has no alternative outside its groups.
bool anchoredAtStart(const std::vector<Piece>& pieces) {
  if (pieces.empty() || pieces[0].kind != Piece::kAnchor || pieces[0].text != "^") return false;
  int depth = 0;
  for (const Piece& piece : pieces) {
    if (piece.kind == Piece::kOpen) ++depth;
    if (piece.kind == Piece::kClose) --depth;
    if (piece.kind == Piece::kAlternative && depth == 0) return false;
  }
  return true;
}

// What the cost of a search of the pattern is worked out from (see
// BoundedPattern::lineCost).
struct Shape {
  std::vector<Piece> pieces;
  // The instructions of each set (in the order of the pieces), when they
  // are known: not for a pattern matched over UTF-8 with sets of several
  // ranges or of characters beyond ASCII.
  std::vector<long> setInstructions;
  bool instructionsKnown = false;
  // The longest match, in bytes of the searched text, when every match
  // starts at the text's start and has a longest length; else kUnbounded.
  long longest = kUnbounded;
};

// The translation (see translatePattern) and the shape of the pattern.
bool translate(const char* pattern, std::string* out, PatternCharacters* characters, std::string* why, Shape* shape) {
  std::string re;
  std::vector<Piece>& pieces = shape->pieces;
  if (!readPattern(pattern, &re, &pieces, why)) return false;
  // Sets of ASCII characters alone that are one range each are one
  // instruction over UTF-8 already; a pattern of them alone (and no word
  // boundary) is matched as written.
  bool boundaries = false, beyondAscii = false, split = false;
  size_t sets = 0;
  for (const Piece& piece : pieces) {
    boundaries = boundaries || piece.kind == Piece::kBoundary;
    if (piece.kind != Piece::kSet) continue;
    ++sets;
    beyondAscii = beyondAscii || piece.set.broken || piece.set.ranges.empty() || piece.set.ranges.back().second >= 0x80;
    split = split || piece.set.ranges.size() > 1;
  }
  const bool anchored = anchoredAtStart(pieces);
  auto measure = [&](bool overClasses) {
    shape->longest = anchored ? longestMatch(pieces, overClasses) : kUnbounded;
  };
  if (!boundaries && !beyondAscii && !split) {
    *out = re;
    *characters = PatternCharacters();
    shape->setInstructions.assign(sets, 1);
    shape->instructionsKnown = true;
    measure(false);
    return true;
  }
  std::string mapped;
  PatternCharacters table;
  if (translateByClasses(pieces, boundaries, &mapped, &table, &shape->setInstructions, why)) {
    *out = mapped;
    *characters = table;
    shape->instructionsKnown = true;
    measure(true);
    return true;
  }
  if (boundaries) return false;
  // Too many kinds of characters to give each a byte (or what is no UTF-8,
  // which RE2 then refuses): matched over UTF-8 as written.
  why->clear();
  *out = re;
  *characters = PatternCharacters();
  shape->setInstructions.clear();
  shape->instructionsKnown = false;
  measure(false);
  return true;
}

// ---------------------------------------------------------------------------
// What a search costs (see BoundedPattern::lineCost in the header).

// One item of a sequence: a set of characters taken from least to most
// times (most kUnbounded: no upper count), or a piece that takes no text
// (an anchor, a word boundary, the edge of a group: set is null).
struct Item {
  const Characters* set;
  long least;
  long most;
  long instructions;  // of one copy of the set
};

// One alternative of a pattern, its items in order.
struct Sequence {
  bool anchored = false;  // it starts with "^": it is tried at the text's start alone
  std::vector<Item> items;
};

// The fewest times a repetition takes its atom.
long leastRepetitions(const std::string& text) {
  if (text == "*" || text == "?") return 0;
  if (text == "+") return 1;
  return atol(text.c_str() + 1);
}

// The pattern as alternatives of items; false when it has a group that is
// repeated or holds alternatives of its own (its cost is then not read).
bool readSequences(const Shape& shape, std::vector<Sequence>* out) {
  if (!shape.instructionsKnown) return false;
  const std::vector<Piece>& pieces = shape.pieces;
  out->assign(1, Sequence());
  size_t set = 0;
  int depth = 0;
  const Item edge{nullptr, 0, 0, 1};
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    Sequence& sequence = out->back();
    switch (piece.kind) {
      case Piece::kAlternative:
        if (depth > 0) return false;
        out->emplace_back();
        break;
      case Piece::kOpen: {
        int inside = 0;
        size_t close = 0;
        for (size_t k = i; k < pieces.size() && close == 0; ++k) {
          if (pieces[k].kind == Piece::kOpen) ++inside;
          if (pieces[k].kind == Piece::kAlternative && inside == 1) return false;
          if (pieces[k].kind == Piece::kClose && --inside == 0) close = k;
        }
        if (close == 0 || (close + 1 < pieces.size() && pieces[close + 1].kind == Piece::kRepetition)) return false;
        ++depth;
        sequence.items.push_back(edge);
        break;
      }
      case Piece::kClose:
        --depth;
        sequence.items.push_back(edge);
        break;
      case Piece::kSet: {
        if (set >= shape.setInstructions.size()) return false;
        Item item{&piece.set, 1, 1, shape.setInstructions[set++]};
        if (i + 1 < pieces.size() && pieces[i + 1].kind == Piece::kRepetition) {
          ++i;
          item.least = leastRepetitions(pieces[i].text);
          item.most = mostRepetitions(pieces[i].text);
        }
        sequence.items.push_back(item);
        break;
      }
      case Piece::kRepetition:
        return false;
      case Piece::kAnchor:
        if (piece.text == "^" && sequence.items.empty()) sequence.anchored = true;
        sequence.items.push_back(edge);
        break;
      default:
        sequence.items.push_back(edge);
    }
  }
  return true;
}

// Whether two sets share a character.
bool intersects(const Characters& a, const Characters& b) {
  size_t i = 0, j = 0;
  while (i < a.ranges.size() && j < b.ranges.size()) {
    if (a.ranges[i].second < b.ranges[j].first) ++i;
    else if (b.ranges[j].second < a.ranges[i].first) ++j;
    else return true;
  }
  return false;
}

// The program's instructions for an item (as RE2 compiles a counted
// repetition: the copies it must take, then one more instruction for each
// copy it may take; a repetition without an upper count is a loop).
double itemInstructions(const Item& item) {
  if (!item.set) return 1;
  const double k = double(item.instructions);
  if (item.most < 0) return double(item.least + 1) * k + 1;
  return double(item.least) * k + double(item.most - item.least) * (k + 1);
}

// The longest run of items that each take one character this sequence
// keeps, for the distance between two places where such a run may end.
const size_t kRunItems = 32;

// The smallest distance between two places where the run of one-character
// items (their sets in order) may both end: the least shift at which the
// run may overlap itself, else its length.
double runPeriod(const std::vector<const Characters*>& run) {
  for (size_t shift = 1; shift < run.size(); ++shift) {
    bool overlaps = true;
    for (size_t i = 0; i + shift < run.size() && overlaps; ++i) overlaps = intersects(*run[i], *run[i + shift]);
    if (overlaps) return double(shift);
  }
  return double(run.size());
}

// How many instructions are alive at each byte of a text of n bytes,
// summed over the bytes, at most, for a search that reads the items in
// this order, started at one place or at every byte. The reverse search
// (backwards, from where a match ends) reads them the other way round.
//
// An item is entered at some places of the text. Each entry makes each of
// the item's instructions alive once as the search goes on (RE2 compiles
// "x{0,3}" as "(x(x(x)?)?)?"): backwards, where the copies of a counted
// set may all be entered at once, each is alive at as many places as it
// may take copies. A loop is one set of instructions, alive at most at
// every byte however often it is entered. What follows an item is entered
// at one place for each of its entries when its set holds none of the
// characters that may follow it (where it ends is then plain), otherwise
// at as many places as the item may take copies. The entries of an item
// after a run of one-character items ("Error: ") lie at least as far
// apart as the run may overlap itself, and none lie further apart than the
// places where the item may be entered at all.
double aliveSum(const std::vector<Item>& items, double n, bool everyByte, bool backwards) {
  // What may follow each item: the first characters of the items after it,
  // up to the first that must take one.
  std::vector<Characters> follows(items.size() + 1);
  for (size_t j = items.size(); j-- > 0;) {
    const Item& item = items[j];
    follows[j] = follows[j + 1];
    if (!item.set || item.most == 0) continue;
    if (item.least > 0) follows[j] = Characters();
    follows[j].add(*item.set);
    follows[j].normalize();
  }
  double entries = everyByte ? n : 1;
  double spread = everyByte ? n - 1 : 0;  // from the first place of entry to the last
  double sum = 0;
  std::vector<const Characters*> run;
  for (size_t j = 0; j < items.size(); ++j) {
    const Item& item = items[j];
    if (!run.empty()) entries = std::min(entries, std::floor(spread / runPeriod(run)) + 1);
    entries = std::min({entries, spread + 1, n});
    const double instructions = itemInstructions(item);
    if (!item.set) {
      sum += entries;
      continue;
    }
    const double k = double(item.instructions);
    const double least = double(item.least);
    const bool bounded = item.most >= 0;
    const double optional = bounded ? double(item.most - item.least) : 0;
    double alive;
    if (!bounded)
      alive = backwards ? instructions * n : least * k * entries + (k + 1) * n;
    else if (!backwards)
      alive = instructions * entries;
    else
      alive = ((k + 1) * optional * (optional + 1) / 2 + least * k * (optional + 1)) * entries;
    sum += std::min(alive, instructions * n);
    const bool plainEnd = !intersects(*item.set, follows[j + 1]);
    entries = std::min(n, entries * (plainEnd ? 1 : bounded ? optional + 1 : n));
    // Entered at one place, what follows is entered where it ends.
    spread = entries <= 1 ? 0 : bounded ? std::min(n - 1, spread + optional) : n - 1;
    if (item.least == 1 && item.most == 1) {
      run.push_back(item.set);
      if (run.size() > kRunItems) run.erase(run.begin());
    } else if (item.most != 0) {
      run.clear();
    }
  }
  return sum;
}

// What a byte the search reads may cost beyond the instructions alive
// there, as instructions: a new state of the automaton (or its slower
// mode's step), where a counted set keeps few alive but makes each byte
// another state.
const double kBytePrice = 6;

// What a search of the pattern costs a text of n bytes, of which it reads
// at most the first reads, as the size of a program that costs as much
// reading the whole text; -1 when the pattern's shape is not read here.
// Where the search starts: at the text's start for a pattern anchored
// there (RE2 then reads forwards only: to find the match, and again for
// where its first group stands); elsewhere at every byte, and once a
// match is found RE2 reads it again backwards from where it ends, to find
// where it starts, and forwards from there for the group; when its
// automaton outgrows its memory it reads the whole text forwards again in
// a slower mode. That is twice a forward search at most, against which a
// program of that size reading the text is set.
long shapeCost(const Shape& shape, long program, long n, long reads) {
  std::vector<Sequence> sequences;
  if (!readSequences(shape, &sequences)) return -1;
  const bool anchored = sequences.size() == 1 && sequences[0].anchored;
  const double bytes = double(n);
  double everyByte = anchored ? 0 : bytes;  // the unanchored search's own loop
  double fromOnePlace = 0, backwards = 0, counted = 4;
  for (const Sequence& sequence : sequences) {
    // An alternative anchored at the start is tried at every byte all the
    // same, where it fails at once, when others are not anchored.
    if (sequence.anchored && !anchored) everyByte += bytes;
    everyByte += aliveSum(sequence.items, bytes, !sequence.anchored, false);
    fromOnePlace += aliveSum(sequence.items, bytes, false, false);
    const std::vector<Item> reversed(sequence.items.rbegin(), sequence.items.rend());
    backwards += aliveSum(reversed, bytes, false, true);
    for (const Item& item : sequence.items) counted += itemInstructions(item);
  }
  const double work = anchored ? 2 * fromOnePlace : everyByte + std::max(everyByte, backwards + fromOnePlace);
  // Instructions RE2 adds beyond those counted here (captures of nested
  // groups, sets it writes otherwise) are charged as the counted ones.
  const double scale = std::max(1.0, double(program) / counted);
  return std::max(1L, long(std::ceil((work * scale + 2 * kBytePrice * double(reads)) / (2 * bytes))));
}

}  // namespace

bool translatePattern(const char* pattern, std::string* out, PatternCharacters* characters, std::string* why) {
  std::string reason;
  if (!why) why = &reason;
  why->clear();
  if (!out || !characters) return false;
  Shape shape;
  return translate(pattern, out, characters, why, &shape);
}

bool translatePattern(const char* pattern, std::string* out, PatternCharacters* characters) {
  return translatePattern(pattern, out, characters, nullptr);
}

bool translatePattern(const char* pattern, std::string* out) {
  PatternCharacters unused;
  return translatePattern(pattern, out, &unused);
}

unsigned char PatternCharacters::byteOf(unsigned c) const {
  if (c < 0x80) return ascii[c];
  const auto it = std::upper_bound(starts.begin(), starts.end(), c);
  return it == starts.begin() ? 0 : bytes[size_t(it - starts.begin()) - 1];
}

BoundedPattern::BoundedPattern() = default;
BoundedPattern::~BoundedPattern() = default;

bool BoundedPattern::compile(const char* pattern, PatternText text) {
  m_regex.reset();
  m_characters.reset();
  m_lineCost = 0;
  m_refusal = pattern ? kNotRead : kMissing;
  m_reason.clear();
  std::string translated;
  std::unique_ptr<PatternCharacters> characters(new PatternCharacters());
  Shape shape;
  if (!translate(pattern, &translated, characters.get(), &m_reason, &shape)) return false;
  m_refusal = kNotCompiled;
  RE2::Options options;
  options.set_encoding(characters->used ? RE2::Options::EncodingLatin1 : RE2::Options::EncodingUTF8);
  options.set_posix_syntax(true);
  options.set_longest_match(true);
  options.set_perl_classes(true);
  options.set_word_boundary(true);
  options.set_one_line(true);
  options.set_dot_nl(true);
  options.set_log_errors(false);
  options.set_max_mem(kPatternMemory);
  std::unique_ptr<RE2> regex(new RE2(translated, options));
  if (!regex->ok()) {
    switch (regex->error_code()) {
      case RE2::ErrorPatternTooLarge:
        m_reason = "its program does not fit in the " + std::to_string(kPatternMemory / 1024) +
                   " KiB a pattern may take (its repetitions count too many parts)";
        break;
      case RE2::ErrorBadUTF8:
        m_reason = "it holds a byte that is not part of a UTF-8 character";
        break;
      case RE2::ErrorRepeatSize:
        m_reason = "a repetition counts more than 1000 (repetitions inside repetitions multiplied)";
        break;
      default:
        m_reason = "it does not compile (" + regex->error() + ")";
    }
    return false;
  }
  // The reverse program (which finds where a longest match starts) is
  // compiled now, within the same bound, so that no search meets a program
  // that does not fit.
  if (regex->ReverseProgramSize() < 0) {
    m_reason = "its program does not fit in the " + std::to_string(kPatternMemory / 1024) +
               " KiB a pattern may take (its repetitions count too many parts)";
    return false;
  }
  // What the text costs (see the header): at most the program's size for
  // every byte the search reads, and less for the shapes whose searches
  // keep fewer instructions alive.
  const long program = regex->ProgramSize();
  const bool value = text == PatternText::kTypedValue;
  const long bytes = long(value ? kValueBytes : kLineBytes);
  const long reads = shape.longest >= 0 && shape.longest < bytes ? shape.longest + 1 : bytes;
  long lineCost = (program * reads + bytes - 1) / bytes;
  if (shape.instructionsKnown) {
    const long shaped = shapeCost(shape, program, bytes, reads);
    if (shaped >= 0) lineCost = std::min(lineCost, shaped);
  }
  if (lineCost > kMostPatternProgram) {
    m_refusal = kTooCostly;
    if (lineCost >= program)
      m_reason = "its program of " + std::to_string(program) + " instructions is larger than the " +
                 std::to_string(kMostPatternProgram) + " a pattern may have";
    else
      m_reason = "its search could cost " + std::string(value ? "one value of up to " : "one console line of ") +
                 std::to_string(bytes) + " bytes as much as a program of " + std::to_string(lineCost) +
                 " instructions reading all of it (its own has " + std::to_string(program) + "), more than the " +
                 std::to_string(kMostPatternProgram) + " a pattern may cost";
    m_reason += value ? ", so checking one value could take too long" : ", so one console line could take too long";
    return false;
  }
  m_lineCost = lineCost;
  m_regex = std::move(regex);
  m_characters.reset(characters->used ? characters.release() : nullptr);
  m_refusal = kNone;
  return true;
}

int BoundedPattern::programSize() const { return m_regex ? m_regex->ProgramSize() : 0; }

bool BoundedPattern::search(const char* text, long* groupStart, long* groupEnd) const {
  if (groupStart) *groupStart = -1;
  if (groupEnd) *groupEnd = -1;
  if (!m_regex || !text) return false;
  const size_t n = strlen(text);
  std::string copy;
  const re2::StringPiece whole = readableCopy(text, n, &copy) ? re2::StringPiece(copy) : re2::StringPiece(text, n);
  const bool group = (groupStart || groupEnd) && m_regex->NumberOfCapturingGroups() > 0;
  // A pattern read over classes reads the text as a byte for each character
  // (see translateByClasses); where each character starts is kept so
  // that offsets point into the original text.
  std::string classes;
  std::vector<long> starts;
  re2::StringPiece searched = whole;
  if (m_characters) {
    classes.reserve(whole.size());
    starts.reserve(whole.size() + 1);
    size_t i = 0;
    while (i < whole.size()) {
      const unsigned char c = static_cast<unsigned char>(whole[i]);
      const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      unsigned cp = c;
      if (len > 1) {
        cp = len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (size_t k = 1; k < len && i + k < whole.size(); ++k) cp = (cp << 6) | (whole[i + k] & 0x3Fu);
      }
      classes.push_back(static_cast<char>(m_characters->byteOf(cp)));
      starts.push_back(static_cast<long>(i));
      i += len;
    }
    starts.push_back(static_cast<long>(whole.size()));
    searched = classes;
  }
  re2::StringPiece found[2];
  if (!m_regex->Match(searched, 0, searched.size(), RE2::UNANCHORED, group ? found : nullptr, group ? 2 : 0))
    return false;
  if (group && found[1].data()) {
    long start = static_cast<long>(found[1].data() - searched.data());
    long end = start + static_cast<long>(found[1].size());
    if (m_characters) {
      start = starts[size_t(start)];
      end = starts[size_t(end)];
    }
    if (groupStart) *groupStart = start;
    if (groupEnd) *groupEnd = end;
  }
  return true;
}

namespace {

// Adds one pattern, and what it costs a line to *cost when it compiles;
// false once a count bound is passed (counting stops). A pattern that is
// refused is kept, with where it stands, in refused.
bool addPattern(const char* text, const std::string& where, DescriptionPatterns* counted, long* cost = nullptr,
                BoundedPattern::PatternText meets = BoundedPattern::PatternText::kConsoleLine) {
  if (!text || !*text) return true;
  counted->count += 1;
  counted->bytes += strnlen(text, kMostDescriptionPatternBytes + 1);
  if (!counted->withinCountBounds()) return false;
  BoundedPattern p;
  if (p.compile(text, meets)) {
    if (cost) *cost += p.lineCost();
  } else {
    counted->refused.push_back(RefusedPattern{text, where, p.reason()});
  }
  return true;
}

// The matchers of the first handler of the kind in a state (or the
// monitor), with what they cost a line added to *cost.
bool countHandler(const TiXmlElement* state, const std::string& stateName, const char* kind,
                  DescriptionPatterns* counted, long* cost) {
  const TiXmlElement* handler = state->FirstChildElement(kind);
  if (!handler) return true;
  for (const char* matcher : {"extraction", "stringmatch", "transition"})
    for (const TiXmlElement* m = handler->FirstChildElement(matcher); m; m = m->NextSiblingElement(matcher))
      if (!addPattern(m->GetText(), std::string("<") + matcher + "> of <" + kind + "> in " + stateName, counted,
                      cost))
        return false;
  return true;
}

// The "pattern" validators of the <param> children of holder, and those of
// the groups they name, as the launch parameters are built.
bool countParams(const TiXmlElement* holder, DescriptionPatterns* counted) {
  for (const TiXmlElement* param = holder->FirstChildElement("param"); param;
       param = param->NextSiblingElement("param")) {
    const char* paramName = param->Attribute("name");
    for (const TiXmlElement* v = param->FirstChildElement("validation"); v; v = v->NextSiblingElement("validation")) {
      const char* type = v->Attribute("type");
      if (type && strcasecmp(type, "pattern") == 0 &&
          !addPattern(v->GetText() ? v->GetText() : "",
                      std::string("the pattern validation of parameter \"") + (paramName ? paramName : "") + "\"",
                      counted, nullptr, BoundedPattern::PatternText::kTypedValue))
        return false;
    }
    const char* type = param->Attribute("type");
    const char* group = param->Attribute("groupname");
    if (!type || strcmp(type, "group") != 0 || !group) continue;
    for (const TiXmlElement* g = holder->FirstChildElement("paramgroup"); g; g = g->NextSiblingElement("paramgroup")) {
      const char* name = g->Attribute("name");
      if (!name || strcmp(name, group) != 0) continue;
      if (!countParams(g, counted)) return false;
      break;
    }
  }
  return true;
}

}  // namespace

std::string RefusedPattern::text() const {
  return "the pattern \"" + pattern + "\" (" + where + ") is refused: " + reason + ".";
}

DescriptionPatterns countDescriptionPatterns(const TiXmlElement* renderer) {
  DescriptionPatterns counted;
  if (!renderer) return counted;
  for (const TiXmlElement* e = renderer->FirstChildElement("executable"); e; e = e->NextSiblingElement("executable")) {
    const char* platform = e->Attribute("platform");
    if (platform && strcmp(platform, "win") == 0) continue;
    if (e->Attribute("discover") && !addPattern(e->GetText(), "the discover pattern of an <executable>", &counted))
      return counted;
  }
  for (const TiXmlElement* s = renderer->FirstChildElement("state"); s; s = s->NextSiblingElement("state")) {
    const char* name = s->Attribute("name");
    const std::string stateName = std::string("state \"") + (name ? name : "") + "\"";
    long cost = 0;
    for (const char* kind : {"framerender", "error", "completion", "transition"})
      if (!countHandler(s, stateName, kind, &counted, &cost)) return counted;
    if (counted.costliestStateName.empty() || cost > counted.costliestState) {
      counted.costliestState = cost;
      counted.costliestStateName = stateName;
    }
  }
  if (const TiXmlElement* monitor = renderer->FirstChildElement("monitor"))
    if (!countHandler(monitor, "the <monitor>", "transition", &counted, &counted.monitor)) return counted;
  countParams(renderer, &counted);
  return counted;
}

std::string DescriptionPatterns::refusal() const {
  if (!withinCountBounds())
    return "it carries more than " + std::to_string(kMostDescriptionPatterns) + " patterns or more than " +
           std::to_string(kMostDescriptionPatternBytes) + " bytes of them";
  if (!withinBounds())
  {
    std::string whose = monitor > 0 ? "the <monitor>" : "";
    if (costliestState > 0) whose += (whose.empty() ? "" : " and of ") + costliestStateName;
    return "the patterns one console line meets (those of " + whose + ") cost it " + std::to_string(lineCost()) +
           " instructions, more than the " + std::to_string(kMostDescriptionProgram) + " a line may take";
  }
  return "";
}

}  // namespace HY
