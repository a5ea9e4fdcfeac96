#include "PatternGuard.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <re2/re2.h>
#include <tinyxml.h>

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

// A bracket expression at p[*at] == '['; *at ends past its "]".
bool translateBracket(const char* p, size_t* at, size_t n, std::string* out) {
  size_t i = *at + 1;
  out->push_back('[');
  if (i < n && p[i] == '^') {
    out->push_back('^');
    ++i;
  }
  bool first = true;
  for (;;) {
    if (i >= n) return false;  // not closed
    if (p[i] == ']' && !first) break;
    first = false;
    if (p[i] == '[' && i + 1 < n && (p[i + 1] == '=' || p[i + 1] == '.')) return false;
    if (p[i] == '[' && i + 1 < n && p[i + 1] == ':') {
      const char* close = strstr(p + i + 2, ":]");
      if (!close || static_cast<size_t>(close - p) >= n) return false;
      const std::string name(p + i + 2, static_cast<size_t>(close - (p + i + 2)));
      static const char* const kClasses[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                             "lower", "print", "punct", "space", "upper", "xdigit"};
      bool known = false;
      for (const char* k : kClasses) known = known || name == k;
      if (!known) return false;
      out->append("[:" + name + ":]");
      if (name == "alnum" || name == "alpha" || name == "graph" || name == "print") out->append(kBeyondAscii);
      if (name == "cntrl") out->append(kC1Controls);
      i = static_cast<size_t>(close - p) + 2;
      // A class ends no range.
      if (i + 1 < n && p[i] == '-' && p[i + 1] != ']') return false;
      continue;
    }
    const size_t startLen = characterLength(p, i, n);
    const size_t start = i;
    i += startLen;
    if (i + 1 < n && p[i] == '-' && p[i + 1] != ']') {
      ++i;
      if (p[i] == '[' && i + 1 < n && (p[i + 1] == '=' || p[i + 1] == '.' || p[i + 1] == ':')) return false;
      const size_t endLen = characterLength(p, i, n);
      appendLiteral(p, start, startLen, out);
      out->push_back('-');
      appendLiteral(p, i, endLen, out);
      i += endLen;
    } else {
      appendLiteral(p, start, startLen, out);
    }
  }
  out->push_back(']');
  *at = i + 1;
  return true;
}

// An interval "{m}", "{m,}" or "{m,n}" at p[*at] == '{'.
bool translateInterval(const char* p, size_t* at, size_t n, std::string* out) {
  size_t i = *at + 1;
  const size_t least = i;
  while (i < n && isAsciiDigit(static_cast<unsigned char>(p[i]))) ++i;
  if (i == least) return false;  // "{,n}", "{" alone, "{x"
  if (i < n && p[i] == ',') {
    ++i;
    while (i < n && isAsciiDigit(static_cast<unsigned char>(p[i]))) ++i;
  }
  if (i >= n || p[i] != '}') return false;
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

bool translatePattern(const char* pattern, std::string* out) {
  if (!pattern || !out) return false;
  const size_t n = strnlen(pattern, kMostPatternBytes + 1);
  if (n > kMostPatternBytes) return false;
  const char* p = pattern;
  std::string re;
  Last last = kNothing;
  int depth = 0;
  size_t at = 0;
  while (at < n) {
    const char c = p[at];
    if (c == '*' || c == '+' || c == '?' || c == '{') {
      if (last != kAtom) return false;  // after nothing, an anchor or a repetition
      if (c == '{') {
        if (!translateInterval(p, &at, n, &re)) return false;
      } else {
        re.push_back(c);
        ++at;
      }
      last = kRepetition;
      continue;
    }
    if (c == '[') {
      if (!translateBracket(p, &at, n, &re)) return false;
      last = kAtom;
      continue;
    }
    if (c == '\\') {
      if (at + 1 >= n) return false;
      const char e = p[at + 1];
      const char* as = nullptr;  // the escape in RE2's words
      last = kAnchor;
      switch (e) {
        case 'b':
        case 'B':
        case '<':
        case '>':
          return false;  // word boundaries: RE2's see ASCII words only
        case '`': as = "^"; break;   // the start of the text
        case '\'': as = "$"; break;  // the end of the text
        default: last = kAtom;
      }
      at += 2;
      if (as) {
        re += as;
      } else if (e == 'w' || e == 'W') {
        re += std::string(e == 'w' ? "[" : "[^") + "_[:alnum:]" + kBeyondAscii + "]";
      } else if (e == 's' || e == 'S') {
        re += e == 's' ? "[[:space:]]" : "[^[:space:]]";
      } else if (isAsciiLetter(static_cast<unsigned char>(e)) || isAsciiDigit(static_cast<unsigned char>(e))) {
        return false;  // "\d", "\n", "\1": the C library reads another thing
      } else {
        const size_t len = characterLength(p, at - 1, n);
        appendLiteral(p, at - 1, len, &re);
        at += len - 1;
      }
      continue;
    }
    ++at;
    switch (c) {
      case '(':
        ++depth;
        re.push_back('(');
        last = kNothing;
        break;
      case ')':
        if (depth > 0) {
          --depth;
          re.push_back(')');
        } else {
          re += "\\)";
        }
        last = kAtom;
        break;
      case '|':
        re.push_back('|');
        last = kNothing;
        break;
      case '^':
      case '$':
        re.push_back(c);
        last = kAnchor;
        break;
      case '.':
        re.push_back('.');
        last = kAtom;
        break;
      default: {
        const size_t len = characterLength(p, at - 1, n);
        appendLiteral(p, at - 1, len, &re);
        at += len - 1;
        last = kAtom;
      }
    }
  }
  *out = re;
  return true;
}

BoundedPattern::BoundedPattern() = default;
BoundedPattern::~BoundedPattern() = default;

bool BoundedPattern::compile(const char* pattern) {
  m_regex.reset();
  m_refusal = pattern ? kNotRead : kMissing;
  std::string translated;
  if (!translatePattern(pattern, &translated)) return false;
  m_refusal = kNotCompiled;
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_posix_syntax(true);
  options.set_longest_match(true);
  options.set_perl_classes(true);
  options.set_word_boundary(true);
  options.set_one_line(true);
  options.set_dot_nl(true);
  options.set_log_errors(false);
  options.set_max_mem(kPatternMemory);
  std::unique_ptr<RE2> regex(new RE2(translated, options));
  // The reverse program (which finds where a longest match starts) is
  // compiled now, within the same bound, so that no search meets a program
  // that does not fit.
  if (!regex->ok() || regex->ReverseProgramSize() < 0) return false;
  if (regex->ProgramSize() > kMostPatternProgram) {
    m_refusal = kTooCostly;
    return false;
  }
  m_regex = std::move(regex);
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
  re2::StringPiece found[2];
  if (!m_regex->Match(whole, 0, whole.size(), RE2::UNANCHORED, group ? found : nullptr, group ? 2 : 0)) return false;
  if (group && found[1].data()) {
    const long start = static_cast<long>(found[1].data() - whole.data());
    if (groupStart) *groupStart = start;
    if (groupEnd) *groupEnd = start + static_cast<long>(found[1].size());
  }
  return true;
}

namespace {

// Adds one pattern; false once a bound is passed (counting stops).
bool addPattern(const char* text, DescriptionPatterns* counted) {
  if (!text || !*text) return true;
  counted->count += 1;
  counted->bytes += strnlen(text, kMostDescriptionPatternBytes + 1);
  if (!counted->withinCountBounds()) return false;
  BoundedPattern p;
  if (p.compile(text)) counted->program += p.programSize();
  return counted->withinBounds();
}

// The matchers of the first handler of the kind in a state (or the monitor).
bool countHandler(const TiXmlElement* state, const char* kind, DescriptionPatterns* counted) {
  const TiXmlElement* handler = state->FirstChildElement(kind);
  if (!handler) return true;
  for (const char* matcher : {"extraction", "stringmatch", "transition"})
    for (const TiXmlElement* m = handler->FirstChildElement(matcher); m; m = m->NextSiblingElement(matcher))
      if (!addPattern(m->GetText(), counted)) return false;
  return true;
}

// The "pattern" validators of the <param> children of holder, and those of
// the groups they name, as the launch parameters are built.
bool countParams(const TiXmlElement* holder, DescriptionPatterns* counted) {
  for (const TiXmlElement* param = holder->FirstChildElement("param"); param;
       param = param->NextSiblingElement("param")) {
    for (const TiXmlElement* v = param->FirstChildElement("validation"); v; v = v->NextSiblingElement("validation")) {
      const char* type = v->Attribute("type");
      if (type && strcasecmp(type, "pattern") == 0 && !addPattern(v->GetText() ? v->GetText() : "", counted))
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

DescriptionPatterns countDescriptionPatterns(const TiXmlElement* renderer) {
  DescriptionPatterns counted;
  if (!renderer) return counted;
  for (const TiXmlElement* e = renderer->FirstChildElement("executable"); e; e = e->NextSiblingElement("executable")) {
    const char* platform = e->Attribute("platform");
    if (platform && strcmp(platform, "win") == 0) continue;
    if (e->Attribute("discover") && !addPattern(e->GetText(), &counted)) return counted;
  }
  for (const TiXmlElement* s = renderer->FirstChildElement("state"); s; s = s->NextSiblingElement("state"))
    for (const char* kind : {"framerender", "error", "completion", "transition"})
      if (!countHandler(s, kind, &counted)) return counted;
  if (const TiXmlElement* monitor = renderer->FirstChildElement("monitor"))
    if (!countHandler(monitor, "transition", &counted)) return counted;
  countParams(renderer, &counted);
  return counted;
}

}  // namespace HY
