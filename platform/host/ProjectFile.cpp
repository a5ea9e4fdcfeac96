#include "ProjectFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ProjectJson.h"
#include "StagedFiles.h"

namespace comphost {

namespace {

constexpr char kMagic[8] = {'c', 'o', 'm', 'p', 'h', 'o', 's', 't'};
constexpr uint16_t kFileVersion = 1;
constexpr size_t kHeaderSize = 21;
// comphost's own bounds on the project files it opens. The plug-in's
// project-file reader has bounds of its own (RIFF::kMax...), set for what
// it walks; these names are comphost's alone, so that each bound is found
// under one name with one value.
constexpr size_t kHostProjectMaxBytes = size_t(1) << 30;
// A project's file holds a few chunks per item and per output module; a
// file of more is refused before its chunks fill the memory.
constexpr size_t kHostProjectMaxChunks = 1000000;
// Lists in lists: the host writes two levels.
constexpr int kHostProjectMaxListDepth = 32;
// Saves are staged in ".comphost-save-<pid of the saving host>-XXXXXX".
constexpr char kSaveKind[] = "save";

std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string be16(uint16_t v) { return std::string{char(v >> 8), char(v)}; }

// Four bytes of a file as an error message quotes them: in double quotes,
// printable ASCII as it is, a quote or backslash after a backslash, any
// other byte as "\xNN", so that a file's line ends or control bytes never
// reach a message raw.
std::string quotedBytes(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text = "\"";
  for (char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += ch;
    } else if (c >= 0x20 && c < 0x7f) {
      text += ch;
    } else {
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 0xf];
    }
  }
  return text + "\"";
}

std::string chunk(const char* id, const std::string& body) {
  std::string s = std::string(id, 4) + be32(uint32_t(body.size())) + body;
  if (body.size() & 1) s += '\0';
  return s;
}

std::string list(const char* type, const std::string& body) {
  // Every sub-chunk is padded, so a list's body is always even.
  return "LIST" + be32(uint32_t(4 + body.size())) + std::string(type, 4) + body;
}

std::string bytesOf(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// "lhd3": our own bytes around the count at offset 8.
std::string listHeader(uint32_t count, uint32_t recordSize) {
  return chunk("lhd3", be32(0x434c4844 /* "CLHD" */) + be32(recordSize) + be32(count) + be32(0));
}

// ---- Reading ----------------------------------------------------------------------

struct Node {
  char id[4] = {};
  char listType[4] = {};  // lists only
  size_t offset = 0;      // of the header
  const uint8_t* body = nullptr;
  uint32_t size = 0;      // body size (for a list: after the list type)
  std::vector<Node> children;
  bool is(const char* four) const { return memcmp(id, four, 4) == 0; }
  bool isList() const { return is("LIST"); }
  bool isList(const char* type) const { return isList() && memcmp(listType, type, 4) == 0; }
};

// *chunks counts the chunks read so far, lists included.
bool parseChildren(const uint8_t* base, size_t begin, size_t end, Node* parent, int depth, size_t* chunks,
                   std::string* error) {
  if (depth > kHostProjectMaxListDepth) {
    *error = "lists nested too deep";
    return false;
  }
  size_t pos = begin;
  while (pos < end) {
    if (end - pos < 8) {
      *error = "a chunk header at offset " + std::to_string(pos) + " is cut off";
      return false;
    }
    if (++*chunks > kHostProjectMaxChunks) {
      *error = "more than " + std::to_string(kHostProjectMaxChunks) + " chunks";
      return false;
    }
    Node n;
    n.offset = pos;
    memcpy(n.id, base + pos, 4);
    uint32_t size = rec::getU32(base, pos + 4);
    if (size > end - pos - 8) {
      *error = "the chunk " + quotedBytes(std::string(n.id, 4)) + " at offset " + std::to_string(pos) + " runs past its list";
      return false;
    }
    if (n.isList()) {
      if (size < 4) {
        *error = "the list at offset " + std::to_string(pos) + " has no type";
        return false;
      }
      memcpy(n.listType, base + pos + 8, 4);
      n.body = base + pos + 12;
      n.size = size - 4;
      if (!n.isList("btdk") && !parseChildren(base, pos + 12, pos + 8 + size, &n, depth + 1, chunks, error)) {
        return false;
      }
    } else {
      n.body = base + pos + 8;
      n.size = size;
    }
    pos += 8 + size;
    if (size & 1) ++pos;  // the pad byte
    parent->children.push_back(std::move(n));
  }
  if (pos != end) {
    *error = "a pad byte runs past the end of a list";
    return false;
  }
  return true;
}

const Node* findList(const Node& parent, const char* type) {
  for (const Node& n : parent.children) {
    if (n.isList(type)) return &n;
  }
  return nullptr;
}

const Node* findChunk(const Node& parent, const char* id) {
  for (const Node& n : parent.children) {
    if (n.is(id)) return &n;
  }
  return nullptr;
}

std::string text(const Node& n) { return std::string(reinterpret_cast<const char*>(n.body), n.size); }

}  // namespace

bool encodeProjectFile(const Project& project, size_t moduleRecordSize, std::string* out, std::string* error) {
  if (moduleRecordSize != rec::kModuleSize && moduleRecordSize != rec::kModuleSizeV8) {
    *error = "unknown output-module record size";
    return false;
  }
  std::vector<Item*> items = project.walk();
  const auto& rq = project.renderQueue();
  // The chunks written (see the layout in ProjectFile.h): a project that
  // could not be read back is not written.
  size_t chunks = 16 + items.size();
  for (const auto& item : rq) chunks += 2 + 2 * item->modules.size();
  if (chunks > kHostProjectMaxChunks) {
    *error = "the project is too large";
    return false;
  }

  std::string header(kMagic, sizeof kMagic);
  header += be16(kFileVersion);
  header += be16(uint16_t(moduleRecordSize));
  header += char(moduleRecordSize == rec::kModuleSizeV8 ? 8 : 7);
  header += be32(uint32_t(items.size()));
  header += be32(uint32_t(rq.size()));

  std::string model = chunk("CHps", describeProjectSettings(project));
  for (const Item* item : items) model += chunk("CHit", describeItem(*item));

  std::string summary = "comphost project: " + std::to_string(items.size()) + " items, " +
                        std::to_string(rq.size()) + " render items\n";
  if (!(summary.size() & 1)) summary += '\n';  // an odd body, padded
  std::string opaque = chunk("CHsm", summary);

  std::string section = chunk("Rhed", be32(1) + be32(uint32_t(rq.size())));
  section += listHeader(uint32_t(rq.size()), rec::kItemSize);
  std::string records;
  for (const auto& item : rq) records.append(item->record.begin(), item->record.end());
  section += chunk("ldat", records);
  for (const auto& item : rq) {
    if (item->modules.empty()) {
      *error = "a render-queue item without output modules cannot be saved";
      return false;
    }
    section += listHeader(uint32_t(item->modules.size()), uint32_t(moduleRecordSize));
    std::string modules;
    for (const auto& m : item->modules) {
      std::string r = bytesOf(m->record);
      r.resize(moduleRecordSize, '\0');
      modules += r;
    }
    section += chunk("ldat", modules);
    for (const auto& m : item->modules) {
      if (m->outputInfo.size() != rec::kOutputInfoSize || m->formatOptions.size() < rec::kRenderOptionsMinSize) {
        *error = "an output module's options have the wrong size";
        return false;
      }
      section += chunk("Roou", bytesOf(m->outputInfo));
      section += chunk("Ropt", bytesOf(m->formatOptions));
    }
  }

  std::string index;
  for (const Item* item : items) index += be32(uint32_t(item->id));

  std::string body = "CHpf";
  body += chunk("CHhd", header);
  body += list("CHpj", model);
  body += list("btdk", opaque);
  body += list("CHrq", section);
  body += list("CHrx", chunk("CHrj", describeRenderQueue(project)));
  body += list("CHix", listHeader(uint32_t(items.size()), 4) + chunk("ldat", index));
  if (body.size() > kHostProjectMaxBytes) {
    *error = "the project is too large";
    return false;
  }
  *out = "RIFX" + be32(uint32_t(body.size())) + body;
  return true;
}

bool decodeProjectFile(const std::string& bytes, ProjectFileContents* contents, std::string* error) {
  const uint8_t* base = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFX") != 0) {
    *error = "not a project file (no \"RIFX\" header)";
    return false;
  }
  if (bytes.compare(8, 4, "CHpf") != 0) {
    *error = "not a project file of this host (form " + quotedBytes(bytes.substr(8, 4)) + ")";
    return false;
  }
  uint32_t size = rec::getU32(base, 4);
  if (size_t(size) + 8 != bytes.size()) {
    *error = "the file's length (" + std::to_string(bytes.size()) + ") does not match its header (" +
             std::to_string(size_t(size) + 8) + ")";
    return false;
  }
  Node root;
  size_t chunks = 0;
  if (!parseChildren(base, 12, bytes.size(), &root, 0, &chunks, error)) return false;

  const Node* header = findChunk(root, "CHhd");
  if (!header || header->size < kHeaderSize || memcmp(header->body, kMagic, sizeof kMagic) != 0) {
    *error = "the host's header is missing";
    return false;
  }
  if (rec::getU16(header->body, 8) != kFileVersion) {
    *error = "a project file of version " + std::to_string(rec::getU16(header->body, 8)) +
             " (this host reads version " + std::to_string(kFileVersion) + ")";
    return false;
  }
  contents->moduleRecordSize = rec::getU16(header->body, 10);
  if (contents->moduleRecordSize != rec::kModuleSize && contents->moduleRecordSize != rec::kModuleSizeV8) {
    *error = "unknown output-module record size " + std::to_string(contents->moduleRecordSize);
    return false;
  }

  const Node* model = findList(root, "CHpj");
  const Node* extra = findList(root, "CHrx");
  const Node* section = findList(root, "CHrq");
  if (!model || !extra || !section) {
    *error = "a part of the project is missing";
    return false;
  }
  const Node* settings = findChunk(*model, "CHps");
  const Node* rqText = findChunk(*extra, "CHrj");
  if (!settings || !rqText) {
    *error = "a part of the project is missing";
    return false;
  }
  std::vector<std::string> items;
  for (const Node& n : model->children) {
    if (n.is("CHit")) items.push_back(text(n));
  }
  if (!joinDescription(text(*settings), items, text(*rqText), &contents->description, error)) {
    *error = "the project's model cannot be read: " + *error;
    return false;
  }

  // The render-queue section, in the order it is written.
  const std::vector<Node>& s = section->children;
  size_t i = 0;
  auto expect = [&](const char* id) -> const Node* {
    if (i >= s.size() || !s[i].is(id)) {
      *error = std::string("the render queue is malformed: \"") + id + "\" expected" +
               (i < s.size() ? " at offset " + std::to_string(s[i].offset) : " at its end");
      return nullptr;
    }
    return &s[i++];
  };
  auto count = [&](const Node* n, uint32_t* out) {
    if (n->size < 12) {
      *error = "the render queue is malformed: a short \"lhd3\"";
      return false;
    }
    *out = rec::getU32(n->body, 8);
    return true;
  };
  const Node* n = nullptr;
  uint32_t items_n = 0;
  if (!expect("Rhed") || !(n = expect("lhd3")) || !count(n, &items_n) || !(n = expect("ldat"))) return false;
  if (uint64_t(items_n) * rec::kItemSize != n->size) {
    *error = "the render queue is malformed: " + std::to_string(items_n) + " items need " +
             std::to_string(uint64_t(items_n) * rec::kItemSize) + " bytes, the records hold " + std::to_string(n->size);
    return false;
  }
  contents->renderQueue.assign(items_n, {});
  for (uint32_t k = 0; k < items_n; ++k) {
    contents->renderQueue[k].record.assign(n->body + size_t(k) * rec::kItemSize, n->body + size_t(k + 1) * rec::kItemSize);
  }
  for (uint32_t k = 0; k < items_n; ++k) {
    uint32_t m = 0;
    if (!(n = expect("lhd3")) || !count(n, &m) || !(n = expect("ldat"))) return false;
    if (m == 0 || uint64_t(m) * contents->moduleRecordSize != n->size) {
      *error = "the render queue is malformed: item " + std::to_string(k) + " has " + std::to_string(m) +
               " output modules in " + std::to_string(n->size) + " bytes";
      return false;
    }
    auto& item = contents->renderQueue[k];
    item.modules.resize(m);
    for (uint32_t j = 0; j < m; ++j) {
      const size_t rs = contents->moduleRecordSize;
      item.modules[j].record.assign(n->body + size_t(j) * rs, n->body + size_t(j + 1) * rs);
    }
    for (uint32_t j = 0; j < m; ++j) {
      const Node* roou = expect("Roou");
      if (!roou) return false;
      const Node* ropt = expect("Ropt");
      if (!ropt) return false;
      if (roou->size != rec::kOutputInfoSize || ropt->size < rec::kRenderOptionsMinSize) {
        *error = "the render queue is malformed: options of item " + std::to_string(k) + " have the wrong size";
        return false;
      }
      item.modules[j].outputInfo.assign(roou->body, roou->body + roou->size);
      item.modules[j].formatOptions.assign(ropt->body, ropt->body + ropt->size);
    }
  }
  if (i != s.size()) {
    *error = "the render queue is malformed: chunks after its last item";
    return false;
  }
  return true;
}

bool writeProjectFile(const Project& project, const std::string& path, size_t moduleRecordSize,
                      std::string* error, const PathFolders* sameFolders, PathFolders* folders) {
  std::string bytes;
  if (!encodeProjectFile(project, moduleRecordSize, &bytes, error)) return false;
  // A project that is a link stays one: the file at its end is replaced,
  // with that file's mode and group.
  StagedFile file;
  StagedFile::Options options;
  options.kind = kSaveKind;
  options.sameFolders = sameFolders;
  if (!file.begin(path, options, error) || !file.write(bytes.data(), bytes.size(), error)) {
    file.abandon();
    return false;
  }
  const PathFolders walked = file.folders();
  if (!file.commit(error)) {
    file.abandon();
    return false;
  }
  if (folders) *folders = walked;
  return true;
}

bool readRegularFile(const std::string& path, size_t maxBytes, const char* what, std::string* bytes,
                     std::string* error) {
  return readRegularFileAt(AT_FDCWD, path, path, maxBytes, what, bytes, error);
}

bool readRegularFileAt(int folder, const std::string& name, const std::string& path, size_t maxBytes,
                       const char* what, std::string* bytes, std::string* error) {
  // Not blocking on open: opening a FIFO for reading would wait for a writer.
  // In a held folder the name is never followed: the walk that led there
  // followed the links already.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (folder == AT_FDCWD ? 0 : O_NOFOLLOW);
  int fd = openat(folder, name.c_str(), flags);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = path + " is not " + what + " (not a regular file)";
    return false;
  }
  if (uint64_t(st.st_size) > maxBytes) {
    close(fd);
    *error = path + " is too large for " + what;
    return false;
  }
  const int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  bytes->clear();
  // Room for the whole file at once: growing by doubling would hold up to
  // twice its size.
  bytes->reserve(size_t(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = "cannot read " + path + ": " + strerror(errno);
      close(fd);
      return false;
    }
    // A file that grows while it is read stops at the limit.
    if (bytes->size() + size_t(n) > maxBytes) {
      close(fd);
      *error = path + " is too large for " + what;
      return false;
    }
    bytes->append(buf, size_t(n));
  }
  close(fd);
  return true;
}

bool readProjectFile(const std::string& path, ProjectFileContents* contents, std::string* error,
                     PathFolders* folders) {
  // One walk of the path: the file read is the one it reached, and the
  // folders it led through are the ones recorded.
  std::string leaf, end;
  PathFolders walked;
  const int folder = walkToFolder(path, true, &leaf, &end, &walked, error, "read");
  if (folder < 0) return false;
  std::string bytes;
  const bool read = readRegularFileAt(folder, leaf, path, kHostProjectMaxBytes, "a project file", &bytes, error);
  close(folder);
  if (!read) return false;
  if (folders) *folders = walked;
  if (!decodeProjectFile(bytes, contents, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

int removeStaleSaveFiles(const std::string& folder) { return removeStaleStagingFolders(folder, kSaveKind); }

}  // namespace comphost
