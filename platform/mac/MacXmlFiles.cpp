#include "MacXmlFiles.h"

#include <errno.h>
#include <fcntl.h>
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

}  // namespace

bool MacLoadXmlFile(const std::string& path, TiXmlDocument* doc, size_t maxBytes, TiXmlDocument* asWritten) {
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
