#include "MacXmlFiles.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include <tinyxml.h>

namespace {

// TinyXML's reader of a multi-byte UTF-8 character steps over the whole
// length its first byte announces, even when the text ends inside it: it
// then reads up to three bytes past the terminating zero and goes on
// parsing whatever lies there. The text is therefore parsed from a buffer
// of our own, followed by this many zero bytes, so that such a step always
// lands on a zero and the parse ends inside the buffer.
const size_t kZeroPadding = 16;

// Reads the whole descriptor (at most maxBytes bytes); false on a read
// error or when there is more.
bool readAll(int fd, size_t maxBytes, std::vector<char>* bytes) {
  char chunk[8192];
  while (true) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (bytes->size() + static_cast<size_t>(n) > maxBytes) return false;
    bytes->insert(bytes->end(), chunk, chunk + n);
  }
}

// One reading of a text by the depth pass of MacXmlDepthWithin: it follows
// TinyXML's parser (Document, Element, ReadValue, Attribute, Text, Comment,
// Declaration and Unknown parsing, and its GetChar, SkipWhiteSpace and
// ReadName steps) with a count of the open elements in place of the
// parser's recursion. Where the parser stops with an error, the pass may
// stop too (nothing after it is parsed) or go on: going on can only count
// more.
class DepthPass {
 public:
  DepthPass(const char* text, size_t maxDepth, bool firstDeclarationUtf8)
      : m_p(reinterpret_cast<const unsigned char*>(text)), m_maxDepth(maxDepth), m_declaredUtf8(firstDeclarationUtf8) {}

  // False as soon as the nesting passes the bound.
  bool run() {
    // A byte-order mark fixes the encoding at once, as the parser's
    // Document::Parse does.
    if (m_p[0] == 0xef && m_p[1] == 0xbb && m_p[2] == 0xbf) {
      m_utf8 = true;
      m_known = true;
    }
    m_p = skipSpace(m_p);
    while (*m_p) {
      m_p = skipSpace(m_p);
      if (m_depth == 0) {
        // The document's level: anything but markup ends the parse.
        if (*m_p != '<') return true;
        const bool declaration = startsWithNoCase(m_p, "<?xml");
        if (!node()) return !m_tooDeep;
        if (declaration && !m_known) {
          m_known = true;
          m_utf8 = m_declaredUtf8;
        }
        continue;
      }
      // Inside an element (ReadValue).
      if (*m_p != '<') {
        m_p = readTextTo(m_p, "<");  // at the "<" or the end
        if (!m_p) return true;
        continue;
      }
      if (m_p[1] == '/') {
        // The element's end tag: "</", its name, white space, ">".
        const unsigned char* q = m_p + 2;
        while (*q && isNameChar(*q)) ++q;
        q = skipSpace(q);
        if (*q != '>') return true;
        m_p = q + 1;
        --m_depth;
        continue;
      }
      if (!node()) return !m_tooDeep;
    }
    return true;
  }

 private:
  static bool isSpace(unsigned char c) { return isspace(c) || c == '\n' || c == '\r'; }
  // TinyXML takes every byte from 127 up as a letter.
  static bool isNameStart(unsigned char c) { return c >= 127 || isalpha(c) || c == '_'; }
  static bool isNameChar(unsigned char c) {
    return c >= 127 || isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':';
  }
  static bool startsWith(const unsigned char* p, const char* what) {
    for (; *what; ++p, ++what)
      if (*p != static_cast<unsigned char>(*what)) return false;
    return true;
  }
  static bool startsWithNoCase(const unsigned char* p, const char* what) {
    for (; *what; ++p, ++what)
      if (!*p || tolower(*p) != tolower(static_cast<unsigned char>(*what))) return false;
    return true;
  }

  const unsigned char* skipSpace(const unsigned char* p) const {
    while (*p) {
      // The three marks the parser skips as white space in UTF-8.
      const bool mark =
          p[0] == 0xef && ((p[1] == 0xbb && p[2] == 0xbf) || (p[1] == 0xbf && (p[2] == 0xbe || p[2] == 0xbf)));
      if (m_utf8 && mark) {
        p += 3;
      } else if (isSpace(*p)) {
        ++p;
      } else {
        break;
      }
    }
    return p;
  }

  // One character as the parser's GetChar steps over it: a whole UTF-8
  // sequence by its first byte when the text is read as UTF-8, else one
  // byte, never past the end of the text; a "&" as its GetEntity does.
  // Null where the parser fails.
  const unsigned char* step(const unsigned char* p) const {
    size_t n = 1;
    if (m_utf8) n = *p >= 0xf0 && *p <= 0xf4 ? 4 : *p >= 0xe0 && *p <= 0xef ? 3 : *p >= 0xc2 && *p <= 0xdf ? 2 : 1;
    if (n == 1 && *p == '&') return entity(p);
    for (size_t i = 1; i < n; ++i)
      if (!p[i]) return p + i;
    return p + n;
  }

  // A character reference ("&#" digits ";" or "&#x" hex digits ";") is read
  // back from the first ";" after it to the nearest "#" (or "x") before
  // that: every character between must be a digit, else the parse fails.
  // That "#" need not be the reference's own, so a reference can take in
  // markup up to a later one ("&#<a>&#1;" is one reference). A named
  // entity or a lone "&" is letters and ";" only, stepped over as bytes.
  static const unsigned char* entity(const unsigned char* p) {
    if (p[1] != '#' || !p[2]) return p + 1;
    const bool hex = p[2] == 'x';
    if (hex && !p[3]) return nullptr;
    const unsigned char* semicolon =
        reinterpret_cast<const unsigned char*>(strchr(reinterpret_cast<const char*>(p + (hex ? 3 : 2)), ';'));
    if (!semicolon) return nullptr;
    for (const unsigned char* q = semicolon - 1; *q != (hex ? 'x' : '#'); --q)
      if (!(hex ? isxdigit(*q) : isdigit(*q))) return nullptr;
    return semicolon + 1;
  }

  // Steps over characters up to end (at a character's start); returns
  // where end begins or the end of the text, null where the parser fails.
  const unsigned char* readTextTo(const unsigned char* p, const char* end) const {
    while (p && *p && !startsWith(p, end)) p = step(p);
    return p;
  }

  // An attribute (Attribute::Parse) at p; null where the parser fails.
  const unsigned char* attribute(const unsigned char* p) const {
    p = skipSpace(p);
    if (!isNameStart(*p)) return nullptr;
    while (*p && isNameChar(*p)) ++p;
    p = skipSpace(p);
    if (*p != '=') return nullptr;
    p = skipSpace(p + 1);
    if (!*p) return nullptr;
    if (*p == '\'' || *p == '"') {
      const char quote[2] = {static_cast<char>(*p), 0};
      p = readTextTo(p + 1, quote);
      return p && *p ? p + 1 : nullptr;
    }
    while (*p && !isSpace(*p) && *p != '/' && *p != '>') {
      if (*p == '\'' || *p == '"') return nullptr;
      ++p;
    }
    return p;
  }

  // A declaration (Declaration::Parse) at its "<?xml"; null where the
  // parser fails.
  const unsigned char* declaration(const unsigned char* p) const {
    p += 5;
    while (p && *p) {
      if (*p == '>') return p + 1;
      p = skipSpace(p);
      if (!*p) return nullptr;
      if (startsWithNoCase(p, "version") || startsWithNoCase(p, "encoding") || startsWithNoCase(p, "standalone")) {
        p = attribute(p);
      } else {
        while (*p && *p != '>' && !isSpace(*p)) ++p;
      }
    }
    return nullptr;
  }

  // The node at m_p, a "<" (Identify, then the node's Parse). An element
  // whose start tag ends in ">" opens a level. False when the parse stops
  // there (m_tooDeep tells whether for the bound).
  bool node() {
    const unsigned char* p = m_p;
    if (startsWithNoCase(p, "<?xml")) {
      p = declaration(p);
    } else if (startsWith(p, "<!--")) {
      // The parser steps over a comment one byte at a time.
      p += 4;
      while (*p && !startsWith(p, "-->")) ++p;
      p = *p ? p + 3 : nullptr;
    } else if (startsWith(p, "<![CDATA[")) {
      // The parser steps over a CDATA section one byte at a time.
      p += 9;
      while (*p && !startsWith(p, "]]>")) ++p;
      p = *p ? p + 3 : nullptr;
    } else if (startsWith(p, "<!") || !(isNameStart(p[1]) || p[1] == '_')) {
      ++p;
      while (*p && *p != '>') ++p;
      if (*p == '>') ++p;
    } else {
      // An element's start tag: a level of the parser's recursion, whether
      // the element ends in "/>" or opens a level of its own.
      if (m_depth + 1 > m_maxDepth) {
        m_tooDeep = true;
        return false;
      }
      p = skipSpace(p + 1);
      if (!isNameStart(*p)) return false;
      while (*p && isNameChar(*p)) ++p;
      while (p) {
        p = skipSpace(p);
        if (!*p) {
          p = nullptr;
        } else if (*p == '/') {
          p = p[1] == '>' ? p + 2 : nullptr;
          break;
        } else if (*p == '>') {
          ++m_depth;
          ++p;
          break;
        } else {
          p = attribute(p);
          if (p && !*p) p = nullptr;
        }
      }
    }
    if (!p) return false;
    m_p = p;
    return true;
  }

  const unsigned char* m_p;
  size_t m_maxDepth;
  bool m_declaredUtf8;
  bool m_utf8 = false;
  bool m_known = false;
  size_t m_depth = 0;
  bool m_tooDeep = false;
};

}  // namespace

bool MacXmlDepthWithin(const char* text, size_t maxDepth) {
  if (!text) return true;
  return DepthPass(text, maxDepth, true).run() && DepthPass(text, maxDepth, false).run();
}

bool MacLoadXmlFile(const std::string& path, TiXmlDocument* doc, size_t maxBytes, TiXmlDocument* asWritten,
                    std::string* refusal) {
  if (refusal) refusal->clear();
  if (!doc) return false;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > maxBytes) {
    close(fd);
    return false;
  }
  std::vector<char> bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  const bool read = readAll(fd, maxBytes, &bytes);
  close(fd);
  if (!read) return false;

  // What TinyXML's own file reader parses: the text up to its first zero
  // byte, with every CR LF and every lone CR made one LF.
  std::vector<char> text;
  text.reserve(bytes.size() + kZeroPadding);
  for (size_t i = 0; i < bytes.size() && bytes[i] != '\0'; ++i) {
    if (bytes[i] == '\r') {
      text.push_back('\n');
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      text.push_back(bytes[i]);
    }
  }
  text.insert(text.end(), kZeroPadding, '\0');
  if (!MacXmlDepthWithin(text.data(), kMacMaxXmlDepth)) {
    if (refusal)
      *refusal = "its elements nest deeper than " + std::to_string(kMacMaxXmlDepth) + " levels, so it is not read";
    doc->Clear();
    return false;
  }
  static std::mutex parsing;
  std::lock_guard<std::mutex> hold(parsing);
  TiXmlBase::SetCondenseWhiteSpace(true);
  doc->Clear();
  // An empty text leaves the document's "empty document" error.
  doc->Parse(text.data(), nullptr, TIXML_DEFAULT_ENCODING);
  if (doc->Error()) return false;
  if (asWritten) {
    TiXmlBase::SetCondenseWhiteSpace(false);
    asWritten->Clear();
    asWritten->Parse(text.data(), nullptr, TIXML_DEFAULT_ENCODING);
    TiXmlBase::SetCondenseWhiteSpace(true);
    if (asWritten->Error()) asWritten->Clear();
  }
  return true;
}
