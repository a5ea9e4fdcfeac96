#include "TarkuPISSRenderQueue.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <unordered_set>
#include <vector>

#include "PlatformUtilities.h"
#include "TarkuPISSCommon.h"
#include "TarkuPISSConfig.h"
#include "VexoSafeFiles.h"
#include "Vexo_Logging.h"

namespace {

const char kDelimiters[] = " \t";

const char kCopyPrefix[] = "APro2QVQProject_";
const char kCopySuffix[] = ".aep";

// The number n of a copy name "APro2QVQProject_<n>.aep" (decimal digits
// only, leading zeros allowed); 0 when the name is not of that form or its
// number does not fit the counter's range (1 to INT_MAX): such a name is
// no number this code hands out, and it is left out of the numbering.
long long copyNumberIn(const char* name) {
  const size_t prefix = sizeof kCopyPrefix - 1, suffix = sizeof kCopySuffix - 1;
  const size_t length = strlen(name);
  if (length <= prefix + suffix || strncmp(name, kCopyPrefix, prefix) != 0 ||
      strcmp(name + length - suffix, kCopySuffix) != 0)
    return 0;
  const size_t digits = length - prefix - suffix;
  long long n = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = name[prefix + i];
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
    if (n > INT_MAX) return 0;
  }
  return n;
}

// The highest copy number handed out (tests lower it to fill every number).
long long gCopyNumberLimit = INT_MAX;

// The numbers of the copy names in folder, whatever kind of entry holds
// them, appended to *numbers; the highest (0 when there is none or the
// folder cannot be read).
long long gatherCopyNumbers(const std::string& folder, std::vector<long long>* numbers) {
  DIR* d = opendir(folder.c_str());
  if (!d) return 0;
  long long highest = 0;
  while (struct dirent* e = readdir(d)) {
    const long long n = copyNumberIn(e->d_name);
    if (n <= 0) continue;
    numbers->push_back(n);
    if (n > highest) highest = n;
  }
  closedir(d);
  return highest;
}

// The record of a queue item that names the project copy it renders from.
const char kCopyRecordKey[] = "TarkuProjectPath";

// The copy numbers that a queue file's items name in their
// "TarkuProjectPath" records (the copy's file name decides, whatever its
// folder), appended to *numbers, and the highest into *highest. A missing
// file names none. False, with errno and *why set, when the file is there
// but cannot be read (EFBIG when it is past the store's bounds).
bool gatherNamedCopyNumbers(const std::string& path, std::vector<long long>* numbers, long long* highest,
                            std::string* why) {
  why->clear();
  PISSStoreOpen opened = PISSOpenStoreFile(AT_FDCWD, path);
  FILE* f = opened.file;
  if (!f) {
    if (opened.missing || opened.error == ENOTDIR) return true;
    *why = opened.why;
    vexo_logError("Store: '%s' is not read: %s; it is left as it is", path.c_str(), why->c_str());
    errno = opened.error;
    return false;
  }
  std::string line;
  PISSLineReader reader(f, path, kPISSMaxQueueFileBytes);
  while (reader.read(&line)) {
    if (line.find(kCopyRecordKey) == std::string::npos) continue;
    char *section, *type, *key, *value;
    if (PISSSplitRecordLine(&line[0], &section, &type, &key, &value) < 3 || !value) continue;
    if (strcmp(key, kCopyRecordKey) != 0) continue;
    while (*value == ' ' || *value == '\t') ++value;
    const char* slash = strrchr(value, '/');
    const long long n = copyNumberIn(slash ? slash + 1 : value);
    if (n <= 0) continue;
    numbers->push_back(n);
    if (n > *highest) *highest = n;
  }
  const bool failed = ferror(f) != 0;
  const int error = errno;
  fclose(f);
  if (reader.refused()) {
    *why = reader.why();
    errno = EFBIG;
    return false;
  }
  if (failed) errno = error ? error : EIO;
  if (failed) *why = std::string("it cannot be read: ") + strerror(errno);
  return !failed;
}

// The counter file's number, the last one handed out: decimal (or the
// C library's 0x and 0 forms), read with bounds. False for a line that
// holds no number in the range 0 to INT_MAX (damaged; left out).
bool readCounter(const std::string& line, long long* out) {
  const char* text = line.c_str();
  while (*text == ' ' || *text == '\t') ++text;
  if (!*text) return false;
  errno = 0;
  char* end = nullptr;
  const long long n = strtoll(text, &end, 0);
  if (end == text || errno == ERANGE || n < 0 || n > INT_MAX) return false;
  *out = n;
  return true;
}

// 1 when something (a file, a folder, a link even to nothing) holds path,
// 0 when nothing does (or its folder is missing), -1 with errno set when
// that cannot be told.
int nameTaken(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return 1;
  return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
}

// Replaces the text from the last occurrence of what to the end.
bool replaceTail(std::string* path, const char* what, const char* with) {
  size_t at = path->rfind(what);
  if (at == std::string::npos) return false;
  path->replace(at, std::string::npos, with);
  return true;
}

// A line that holds a brace alone, with blanks only before and after it:
// '{' or '}'; 0 for any other line. *margin (when given): the brace stands
// at column 0, the place of an item's own braces.
char braceOf(const std::string& line, bool* margin) {
  const size_t at = line.find_first_not_of(kDelimiters);
  if (at == std::string::npos || (line[at] != '{' && line[at] != '}')) return 0;
  if (line.find_first_not_of(kDelimiters, at + 1) != std::string::npos) return 0;
  if (margin) *margin = at == 0;
  return line[at];
}

// A line that opens an item: "{" at column 0.
bool itemOpens(const std::string& line) {
  bool margin = false;
  return braceOf(line, &margin) == '{' && margin;
}

// A line of blanks only (or none).
bool isBlank(const std::string& line) { return line.find_first_not_of(kDelimiters) == std::string::npos; }

// A line that starts with a blank.
bool isIndented(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// The blanks that start a line.
std::string indentOf(const std::string& line) {
  const size_t at = line.find_first_not_of(kDelimiters);
  return line.substr(0, at == std::string::npos ? line.size() : at);
}

// How far a line's blanks set it in, in columns: a tab reaches the next
// multiple of 8, as a terminal shows it, so a line an editor set in with
// spaces and one set in with a tab compare by where they stand, not by
// their bytes.
size_t indentWidth(const std::string& line) {
  size_t width = 0;
  for (char c : line) {
    if (c == ' ') ++width;
    else if (c == '\t') width = (width / 8 + 1) * 8;
    else break;
  }
  return width;
}

// Where the store writes an item's records: one tab in.
const size_t kWrittenRecordWidth = 8;

// A line of an indented item that stands in its module block, outside any
// module, indented but no deeper than the item's own records (ownWidth, in
// columns) nor than one tab in: it stands where the item's records stand
// (a module's lines stand deeper), so it is one of the item's lines,
// whatever "{" stands before it and whatever blanks set it in. The bound of
// one tab keeps the rule where a rewrite leaves it: the store writes the
// item's records one tab in, and the lines it keeps as they stood stay on
// the same side of it.
bool atItemLevel(const std::string& line, size_t ownWidth) {
  const size_t width = indentWidth(line);
  return width != 0 && !isBlank(line) && width <= std::min(ownWidth, kWrittenRecordWidth);
}

// Reads the next line without its line end: "\n", or "\r\n" as an editor
// that writes CR LF ends its lines (every "\r" before the "\n", and those
// that end the file's last line: no line read keeps a "\r" at its end, so
// none a rewrite writes back gains a line end it did not have). *asRead (when given): the line as it stood, its "\r" kept, for the
// bytes of an item copied as they stood.
bool readLine(PISSLineReader& lines, std::string* line, std::string* asRead = nullptr) {
  if (!lines.read(line)) return false;
  if (asRead) *asRead = *line;
  while (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// The section and key of a record line (its first and third words), or
// empty for a line of fewer words.
std::string recordKeyOf(const std::string& line) {
  std::string words[3];
  size_t at = 0;
  for (std::string& word : words) {
    at = line.find_first_not_of(kDelimiters, at);
    if (at == std::string::npos) return std::string();
    const size_t end = line.find_first_of(kDelimiters, at);
    word = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end;
  }
  return words[0] + '\t' + words[2];
}

// Adds a record line to an item; a line the item does not take as a
// record (no type or key, no number, a value longer than a record holds) is
// kept as it stands and written back with the item.
void addItemRecord(TarkuPISSRenderQueueItem* item, const std::string& raw) {
  std::string line = raw;
  char *section, *type, *key, *value;
  int number = 0;
  if (raw.find('\0') != std::string::npos) {
    // A value is a C string: one with a NUL byte would be cut there.
    vexo_logWarning("ProcessRenderQueueItem: record with a NUL byte kept as it is\n");
  } else if (PISSSplitRecordLine(&line[0], &section, &type, &key, &value) < 3) {
    vexo_logWarning("ProcessRenderQueueItem: record without a type or a key kept as it is\n");
  } else if (!strcmp(type, "string")) {
    if (item->Add(section, key, value)) return;
    vexo_logWarning("ProcessRenderQueueItem: a record is not taken; kept as it is\n");
  } else if (PISSReadIntegerValue(value, &number)) {
    if (item->Add(section, key, number)) return;
    vexo_logWarning("ProcessRenderQueueItem: a record is not taken; kept as it is\n");
  } else {
    vexo_logWarning("ProcessRenderQueueItem: integer record without a value kept as it is\n");
  }
  item->keepUnreadLine(raw);
}

// What a reader keeps of an item: everything, its own records (no output
// module's), or its identifier record alone. The lines are followed the
// same way whatever is kept, so the items' bounds are the same.
enum ItemParts { kWholeItem, kItemRecords, kItemIdentity };

// Reads the items of the grammar in TarkuPISSRenderQueue.h. An item's own
// braces stand at column 0 and everything inside it is indented, so a "{"
// at column 0 inside an item starts the next item and a "}" at column 0
// ends the item: a brace missing inside an item, or a stray one, never
// makes it reach into the next item. Inside, the braces pair as they
// stand; where one is missing or stray, the indentation of the braces
// tells which is which, and a line indented no deeper than the item's own
// records (in columns) is one of the item's own. Records of the next item
// after the module block, then a second block, are two items whose "}"
// and "{" were cut: refused. An item whose lines all stand at column 0
// (written without indentation, as the grammar allows) is read by its
// braces alone: they pair as they stand, and anything there that could
// join two items is refused.
class ItemReader {
 public:
  // raw, when given, gets every line read with its "\n" as it stood.
  // firstLine: the number of the file's lines before the reader's first
  // one, or -1 when not known.
  explicit ItemReader(PISSLineReader* lines, std::string* raw = nullptr, ItemParts parts = kWholeItem,
                      int firstLine = -1)
      : m_file(lines), m_raw(raw), m_parts(parts), m_firstLine(firstLine) {}

  // Reads one item after its "{" line (at column 0). 1 with *out set when the
  // item is taken: whole, or kept whole when one of its braces is missing
  // or stray and its lines tell where it ends (unclosed() when its own "}"
  // is missing). 0 when the item is refused: why() says why, and
  // endedInsideItem() when the file ends inside it.
  int readItem(TarkuPISSRenderQueueItem** out) {
    *out = nullptr;
    std::unique_ptr<TarkuPISSRenderQueueItem> item(new TarkuPISSRenderQueueItem());
    Form form = kUndecided;
    std::unique_ptr<TarkuPISSRenderQueueItemOutputModule> open;
    bool moduleHasLines = false, inBlock = false, blockDone = false, toldItemLevel = false;
    std::string moduleIndent, blockIndent;
    // Where the item's own records stand (columns): the deepest of those
    // before any brace inside it, or, when none stands there, its module
    // block's "{" (its records written inside the block).
    size_t ownWidth = 0;
    bool ownSeen = false;
    // The record keys (section and key) of the item's own lines up to the
    // end of its module block; after the block, whether a record repeats
    // one of them, and the line where the lines after the block start.
    std::unordered_set<std::string> ownKeys;
    bool repeatsOwnKeys = false;
    int afterBlockLine = 0;
    // Ends the open module where no "}" of its own stands: one that holds
    // lines is kept; an empty one was opened by a stray "{" and holds
    // nothing to keep.
    auto endModule = [&](bool ownBrace) {
      if (!ownBrace && !moduleHasLines) {
        vexo_logWarning("ProcessOutputModuleItem: a '{' without its '}' and without lines is left out\n");
      } else {
        if (!ownBrace) vexo_logWarning("ProcessOutputModuleItem: an output module without its '}' is kept\n");
        if (m_parts == kWholeItem) item->AddNewOutputModule(open.release());
      }
      open.reset();
      moduleHasLines = false;
    };
    std::string line;
    while (next(&line)) {
      bool margin = false;
      const char brace = braceOf(line, &margin);
      if (!brace && isBlank(line)) return fail("has a blank line");
      if (brace ? !margin : isIndented(line)) {
        if (form == kFlat) return fail("has indented lines after braces at column 0");
        form = kIndented;
      }
      if (brace == '{') {
        if (margin) {
          if (form == kIndented) {
            // The next item: this one has no "}" of its own.
            giveBack({{m_asRead, m_file->lastLineEnded()}});
            if (open || inBlock || !blockDone) return fail("has no closing '}' and its output modules are not closed");
            vexo_logWarning("ProcessRenderQueueItem: an item without its closing '}' is kept whole\n");
            m_unclosed = true;
            *out = item.release();
            return 1;
          }
          form = kFlat;
        }
        if (open) {
          if (form == kFlat) return fail("has a '{' inside an open output module");
          endModule(false);
        }
        if (inBlock) {
          open.reset(new TarkuPISSRenderQueueItemOutputModule());
          moduleIndent = indentOf(line);
        } else {
          if (blockDone && form == kFlat) return fail("has a second output-module block");
          // The records of the next item after this one's module block,
          // then a module block again: this item's "}" and the next one's
          // "{" are missing. Nothing tells where one item ends: the file
          // is refused rather than the two joined.
          if (blockDone && repeatsOwnKeys)
            return fail("runs into the next item" + atLine(afterBlockLine) +
                        " (records repeating its own, then a second output-module block): its '}' and the next "
                        "item's '{' are missing");
          if (!ownSeen) ownWidth = indentWidth(line);
          ownSeen = true;
          inBlock = true;
          blockIndent = indentOf(line);
        }
        continue;
      }
      if (brace == '}') {
        if (margin && form != kFlat) {
          // The item's own "}": what is still open ends here.
          if (open) endModule(false);
          if (inBlock) vexo_logWarning("ProcessOutputModuleItem: an output-module block without its '}' ends with its item\n");
          *out = item.release();
          return 1;
        }
        if (open) {
          // A "}" at the block's indentation, not the module's, closes the
          // block: the module's own "}" is missing.
          // So does one at the block's indentation after a "{" no deeper
          // than the block's that holds no line: a stray "{", which opens
          // no module.
          const size_t indent = indentWidth(line);
          const bool closesBlock =
              form == kIndented && indent == indentWidth(blockIndent) &&
              (indent != indentWidth(moduleIndent) || (!moduleHasLines && indentWidth(moduleIndent) <= indent));
          endModule(!closesBlock);
          if (closesBlock) {
            inBlock = false;
            blockDone = true;
          }
          continue;
        }
        if (inBlock) {
          inBlock = false;
          blockDone = true;
          continue;
        }
        if (margin) {
          *out = item.release();
          return 1;
        }
        return fail("has a '}' that closes nothing");
      }
      if (!inBlock && !blockDone && !open) {
        // One of the item's records before any brace inside it.
        if (isIndented(line)) ownWidth = std::max(ownWidth, indentWidth(line));
        ownSeen = ownSeen || isIndented(line);
      }
      if (!open && !blockDone && (!inBlock || (form == kIndented && atItemLevel(line, ownWidth)))) {
        const std::string key = recordKeyOf(line);
        if (!key.empty()) ownKeys.insert(key);
      } else if (!open && blockDone && !inBlock) {
        if (!afterBlockLine) afterBlockLine = m_file->lines();
        repeatsOwnKeys = repeatsOwnKeys || ownKeys.count(recordKeyOf(line)) > 0;
      }
      if (open) {
        if (m_parts == kWholeItem) addModuleLine(open.get(), line);
        moduleHasLines = true;
      } else if (inBlock && form == kIndented && atItemLevel(line, ownWidth)) {
        // A stray "{" among the item's records (or a block written with
        // them inside by an earlier reader): the line stays the item's.
        if (!toldItemLevel)
          vexo_logWarning("ProcessRenderQueueItem: lines at the item's indentation inside its output-module block "
                          "are kept as the item's\n");
        toldItemLevel = true;
        if (m_parts != kItemIdentity || line.find(TARKU_PISS_RQ_UID_KEY) != std::string::npos)
          addItemRecord(item.get(), line);
      } else if (inBlock) {
        std::vector<std::string> loose{line};
        // Without indentation nothing tells a module whose "{" is missing
        // from lines of the block: they are kept where they stand.
        const bool opens = form == kIndented && looseLinesOpenAModule(&loose, blockIndent, ownWidth);
        if (opens) {
          vexo_logWarning("ProcessOutputModuleItem: Key Value reached without a corresponding { token\n");
          open.reset(new TarkuPISSRenderQueueItemOutputModule());
          moduleIndent = blockIndent + "\t";
          moduleHasLines = true;
          if (m_parts == kWholeItem)
            for (const std::string& l : loose) addModuleLine(open.get(), l);
        } else {
          // A line no deeper than where the store writes an item's records
          // (one tab in) is the item's: written back among them, it reads
          // as the item's again, whatever blanks its records had here. A
          // deeper one (or one at column 0) stays where it stands.
          vexo_logWarning("ProcessOutputModuleItem: line outside any output module kept where it stands\n");
          for (const std::string& l : loose) {
            if (atItemLevel(l, kWrittenRecordWidth)) {
              if (m_parts != kItemIdentity || l.find(TARKU_PISS_RQ_UID_KEY) != std::string::npos)
                addItemRecord(item.get(), l);
            } else if (m_parts == kWholeItem) {
              item->keepBlockLine(l);
            }
          }
        }
      } else if (m_parts != kItemIdentity || line.find(TARKU_PISS_RQ_UID_KEY) != std::string::npos) {
        addItemRecord(item.get(), line);
      }
    }
    // The file ends inside the item (another writer cut it short, or the
    // disk filled up): the load fails, so that no caller commits a queue
    // without the item and the file is kept as it stands.
    vexo_logWarning("ProcessRenderQueueItem: EOF reached prematurely in Render Queue item\n");
    m_unfinished = true;
    return fail("has no closing '}' before the end of the file");
  }

  // The last readItem failed because the file ended inside the item.
  bool endedInsideItem() const { return m_unfinished; }
  // The last item read has no "}" of its own (it ends before the next
  // item): its lines as they stand are no whole item.
  bool unclosed() const { return m_unclosed; }
  // Why the last item was refused ("has a blank line"...).
  const std::string& why() const { return m_why; }

 private:
  // How an item's lines stand: not known yet, all at column 0 (its braces
  // pair as they stand), or indented (its own braces alone at column 0).
  enum Form { kUndecided, kFlat, kIndented };

  int fail(const std::string& why) {
    m_why = why;
    if (!m_unfinished) vexo_logWarning("ProcessRenderQueueItem: the item %s; it is not taken\n", why.c_str());
    return 0;
  }

  // " at line N" for the line of the file numbered n among the lines this
  // reader read (when it knows where the file's first line stands).
  std::string atLine(int n) const {
    return m_firstLine < 0 ? std::string() : " at line " + std::to_string(m_firstLine + n);
  }

  bool next(std::string* line) {
    if (!readLine(*m_file, line, &m_asRead)) return false;
    if (m_raw) {
      *m_raw += m_asRead;
      if (m_file->lastLineEnded()) *m_raw += '\n';
    }
    return true;
  }

  // Gives back lines read ahead (in the order read); the next reads
  // return them again.
  void giveBack(const std::vector<std::pair<std::string, bool>>& ahead) {
    for (size_t i = ahead.size(); i-- > 0;) {
      if (m_raw) m_raw->resize(m_raw->size() - ahead[i].first.size() - (ahead[i].second ? 1 : 0));
      m_file->unread(ahead[i].first, ahead[i].second);
    }
  }

  // A record line of an open module; a line the module does not take as
  // a record is kept as it stands and written back with the module.
  static void addModuleLine(TarkuPISSRenderQueueItemOutputModule* open, const std::string& line) {
    char *section, *type, *key, *value;
    std::string copy = line;
    if (line.find('\0') != std::string::npos || PISSSplitRecordLine(&copy[0], &section, &type, &key, &value) < 3) {
      vexo_logWarning("ProcessOutputModuleItem: record without a type or a key kept as it is\n");
      open->keepUnreadLine(line);
    } else if (strcmp(type, "string") != 0) {
      vexo_logWarning("ProcessOutputModuleItem: int type not yet supported; kept as it is\n");
      open->keepUnreadLine(line);
    } else if (!open->Add(section, key, value)) {
      vexo_logWarning("ProcessOutputModuleItem: a record is not taken; kept as it is\n");
      open->keepUnreadLine(line);
    }
  }

  // *loose holds a line read in the module block of an indented item
  // where no module is open: reads the lines like it that follow into it,
  // looks at the "}" that follows them, gives it back, and tells whether
  // they are the records of a module whose "{" is missing: a "}" at the
  // block's indentation closes the block (the lines are the block's own),
  // one indented otherwise closes their module.
  bool looseLinesOpenAModule(std::vector<std::string>* loose, const std::string& blockIndent, size_t ownWidth) {
    std::vector<std::pair<std::string, bool>> ahead;
    std::string line;
    bool opens = false;
    while (next(&line)) {
      ahead.emplace_back(m_asRead, m_file->lastLineEnded());
      bool margin = false;
      const char brace = braceOf(line, &margin);
      if (brace == '}') opens = !margin && indentWidth(line) != indentWidth(blockIndent);
      // A line at the item's indentation is the item's, not the block's.
      if (brace || isBlank(line) || atItemLevel(line, ownWidth)) break;
      loose->push_back(line);
      ahead.clear();
    }
    giveBack(ahead);
    return opens;
  }

  PISSLineReader* m_file;
  std::string* m_raw;
  ItemParts m_parts;
  // The line the reader's first line is in the file, less one; -1 when
  // not known (a read that starts inside the file).
  int m_firstLine;
  // The last line read, as it stood (its "\r" kept).
  std::string m_asRead;
  bool m_unfinished = false;
  bool m_unclosed = false;
  std::string m_why;
};

// How a walk over a queue file's items ended.
enum ScanEnd { kScanWhole, kScanStopped, kScanDamaged, kScanEndedInsideItem, kScanRefused };

// One item of a walk: the item, its place in the file (1 for the first),
// the offsets of its "{" line and of the byte after its "}" line, and its
// lines as they stand in the file (when kept).
struct ScannedItem {
  TarkuPISSRenderQueueItem* item;  // the handler may take it (then sets it null)
  int place;
  uint64_t offset;
  uint64_t end;
  const std::string* raw;
  bool unclosed;  // the item has no "}" of its own: raw is no whole item
};

// Walks the items of a queue file from where lines stands (base: the
// file offset of that point, firstPlace: the place of the first item
// there). onItem gets each item taken and returns false to stop the walk;
// onOther, when given, gets each line between items (blank lines) with
// its "\n" as it stood. *lastEnd: the offset after the last whole line
// walked at the top level. *damage (kScanDamaged, kScanEndedInsideItem):
// what is wrong, for the refusal ("its item 3 has a blank line").
ScanEnd scanItems(PISSLineReader& lines, uint64_t base, int firstPlace, bool keepRaw, bool quiet, ItemParts parts,
                  const std::function<bool(ScannedItem&)>& onItem,
                  const std::function<void(const std::string&)>& onOther, uint64_t* lastEnd, int* places,
                  std::string* damage = nullptr) {
  std::string line, asRead;
  int place = firstPlace - 1;
  *lastEnd = base;
  for (;;) {
    const uint64_t at = base + lines.bytesRead();
    if (!readLine(lines, &line, &asRead)) break;
    const bool ended = lines.lastLineEnded();
    if (isBlank(line)) {
      if (onOther) onOther(ended ? asRead + "\n" : asRead);
      if (ended) *lastEnd = base + lines.bytesRead();
      continue;
    }
    if (!itemOpens(line)) {
      if (!quiet)
        vexo_logWarning("StartTransaction: Invalid start to Render Queue item in '%s': no opening '{' at line %d\n",
                        lines.shown().c_str(), lines.lines());
      *places = place - firstPlace + 1;
      if (damage)
        *damage = place < firstPlace ? std::string("a line before its first item stands outside any item")
                                     : "a line after its item " + std::to_string(place) + " stands outside any item";
      return kScanDamaged;
    }
    std::string raw;
    if (keepRaw) raw = ended ? asRead + "\n" : asRead;
    TarkuPISSRenderQueueItem* item = nullptr;
    // Line numbers are told for a walk from the file's start.
    ItemReader reader(&lines, keepRaw ? &raw : nullptr, parts, base == 0 ? 0 : -1);
    if (!reader.readItem(&item)) {
      *places = place - firstPlace + 1;
      if (lines.refused()) return kScanRefused;
      if (damage) *damage = "its item " + std::to_string(place + 1) + " " + reader.why();
      return reader.endedInsideItem() ? kScanEndedInsideItem : kScanDamaged;
    }
    ++place;
    ScannedItem scanned{item, place, at, base + lines.bytesRead(), keepRaw ? &raw : nullptr, reader.unclosed()};
    const bool more = onItem(scanned);
    delete scanned.item;
    *lastEnd = scanned.end;
    if (!more) {
      *places = place - firstPlace + 1;
      return kScanStopped;
    }
  }
  *places = place - firstPlace + 1;
  return lines.refused() ? kScanRefused : kScanWhole;
}

}  // namespace

// --- construction ---------------------------------------------------------

TarkuPISSRenderQueue::TarkuPISSRenderQueue()
    : m_count(0), m_first(nullptr), m_last(nullptr), m_cursor(nullptr), m_lastId(0), m_delimiters(kDelimiters) {
  std::string folder;
  {
    TarkuPISSConfig config;
    char* value = nullptr;
    if (config.GetItem(&value, TARKU_PISS_DEFAULT_SECTION, "DirectoryLocationOfRenderQueue") && value && *value) {
      folder = value;
    } else {
      vexo_logError("RenderQueue::RenderQueue : Could not get General Config item default:%s\n",
                    "DirectoryLocationOfRenderQueue");
      vexo_logError("Installation of Halcyra %s could be corrupt.", "Ambrel Pro");
      folder = PISSDefaultRenderQueuePath();
    }
    free(value);
  }
  if (folder.empty() || folder.size() > kPISSMaxPathLength - 64) {
    vexo_logError("RenderQueue::RenderQueue : no usable queue folder '%s'\n", folder.c_str());
    return;
  }
  PISSCreateDirectoryPath(folder.c_str());
  if (folder.back() != '/') folder += '/';
  m_path = folder + TARKU_PISS_RQ_FILE;
  m_shadowPath = folder + TARKU_PISS_RQ_SHADOW_FILE;
  m_projectsPath = folder + TARKU_PISS_RQ_PROJECTS_FOLDER;
  PISSCreateDirectoryPath(m_projectsPath.c_str());
  m_projectsPath += "/";
}

TarkuPISSRenderQueue::~TarkuPISSRenderQueue() { emptyList(); }

TarkuPISSRenderQueueHistory::TarkuPISSRenderQueueHistory() {
  replaceTail(&m_path, TARKU_PISS_RQ_FILE, TARKU_PISS_RQ_HISTORY_FILE);
  replaceTail(&m_shadowPath, TARKU_PISS_RQ_SHADOW_FILE, TARKU_PISS_RQ_HISTORY_SHADOW_FILE);
}

TarkuPISSRenderQueueHistory::~TarkuPISSRenderQueueHistory() {}

// --- list -----------------------------------------------------------------

void TarkuPISSRenderQueue::emptyList() {
  while (m_first) {
    Node* next = m_first->next;
    delete m_first->item;
    delete m_first;
    m_first = next;
  }
  m_last = m_cursor = nullptr;
  m_count = 0;
  m_lastId = 0;
  m_identityNotes.clear();
}

TarkuPISSRenderQueue::Node* TarkuPISSRenderQueue::findNode(int id, Node* from, Node** previous) {
  Node* prev = nullptr;
  for (Node* n = m_first; n; prev = n, n = n->next) {
    if (n == from) from = nullptr;  // the search starts here
    if (!from && n->id == id) {
      if (previous) *previous = prev;
      return n;
    }
  }
  return nullptr;
}

void TarkuPISSRenderQueue::unlinkNode(Node* node, Node* previous) {
  if (previous) previous->next = node->next; else m_first = node->next;
  if (m_last == node) m_last = previous;
  if (m_cursor == node) m_cursor = node->next;
  node->next = nullptr;
}

int TarkuPISSRenderQueue::NumberOfRenderQueueItemsInList() { return m_count; }

int TarkuPISSRenderQueue::PrepareRenderQueueList() {
  m_cursor = m_first;
  return 1;
}

TarkuPISSRenderQueueItem* TarkuPISSRenderQueue::GetNextRenderQueueItemInList() {
  Node* n = m_cursor;
  if (!n) return nullptr;
  m_cursor = n->next;
  return n->item;
}

TarkuPISSRenderQueueItem* TarkuPISSRenderQueue::GetSpecificRenderQueueItemInList(int id) {
  if (id < 1 || !m_cursor) return nullptr;
  Node* n = findNode(id, m_cursor, nullptr);
  return n ? n->item : nullptr;
}

int TarkuPISSRenderQueue::DeleteRenderQueueItemAtIndex(int index) {
  if (index < 0) index = 0;
  Node* prev = nullptr;
  Node* n = m_first;
  for (int i = 0; n && i < index; ++i) {
    prev = n;
    n = n->next;
  }
  if (!n) return 0;
  unlinkNode(n, prev);
  delete n->item;
  delete n;
  --m_count;
  return 1;
}

int TarkuPISSRenderQueue::DeleteRenderQueueItem(int id) {
  if (id < 1) return 0;
  Node* prev = nullptr;
  Node* n = findNode(id, m_first, &prev);
  if (!n) return 0;
  unlinkNode(n, prev);
  delete n->item;
  delete n;
  --m_count;
  return 1;
}

int TarkuPISSRenderQueue::DeleteAllRenderQueueItems() {
  emptyList();
  return 1;
}

int TarkuPISSRenderQueue::MoveRenderQueueItem(int id, int beforeId) {
  if (id == beforeId || beforeId == id + 1) return 1;
  if (id < 1 || beforeId < 1) return 0;
  Node* prev = nullptr;
  Node* n = findNode(id, m_first, &prev);
  if (!n) return 0;
  unlinkNode(n, prev);
  Node* beforePrev = nullptr;
  Node* before = findNode(beforeId, m_first, &beforePrev);
  if (before) {
    n->next = before;
    if (beforePrev) beforePrev->next = n; else m_first = n;
  } else {
    if (m_last) m_last->next = n; else m_first = n;
    m_last = n;
  }
  return 1;
}

int TarkuPISSRenderQueue::AddToList(TarkuPISSRenderQueueItem* item) {
  if (!item) return 0;
  // Ids never repeat within a list: an item appended after a delete gets
  // a fresh id rather than one another item still carries.
  Node* n = new Node{item, ++m_lastId, nullptr};
  if (m_last) m_last->next = n; else m_first = n;
  m_last = n;
  ++m_count;
  return 1;
}

int TarkuPISSRenderQueue::AddNewRenderQueueItem(TarkuPISSRenderQueueItem* item) { return AddToList(item); }

int TarkuPISSRenderQueue::AddNewRenderQueueItem(TarkuPISSRenderQueueItem* item, const char* section) {
  if (!item || !section) return 0;
  for (Node* n = m_first; n; n = n->next) {
    bool differs = false;
    item->PrepareKeyValuePairList();
    while (sRenderQueueItemKVPEntry* r = item->GetNextKeyValuePairInList()) {
      if (strcmp(r->section, section) != 0) continue;
      if (r->type != 0) {
        vexo_logError("Developer Error!!! %s  %d", __FILE__, __LINE__);
        continue;
      }
      char* existing = nullptr;
      if (!n->item->GetItem(&existing, section, r->key) ||
          strcmp(existing, r->stringValue ? r->stringValue : "") != 0)
        differs = true;
      free(existing);
      if (differs) break;
    }
    if (!differs) return 0;
  }
  return AddToList(item);
}

// --- transactions -----------------------------------------------------------

int TarkuPISSRenderQueue::load(bool history, TarkuPISSRenderQueueHistoryLoadListener* listener) {
  emptyList();
  if (m_path.empty()) return 0;
  clearProblems();
  m_refused.clear();
  if (!m_lock.held() && !m_lock.acquire(m_path + ".lock", kPISSLockTimeoutMs)) {
    lockNotTaken(m_path + ".lock", m_lock.openError());
    return 0;
  }
  if (!PISSPathExists(m_path)) {
    std::string why;
    if (PISSCreateFileIfMissing(m_path, &why)) return 1;
    const int error = errno;
    if (!history) vexo_logWarning("Cannot create file '%s' for creation and locking\n", m_path.c_str());
    notWritten(m_path, error, why);
    m_lock.release();
    return 0;
  }
  PISSStoreOpen opened;
  for (int attempt = 0; attempt < 21 && !opened; ++attempt) {
    if (attempt) PlatformUtilities::platformSleep(1);
    opened = PISSOpenStoreFile(AT_FDCWD, m_path);
    // What stands at the name stays so (no regular file, a link not
    // followed, a link to nothing): no retry.
    if (!opened && (opened.error == EINVAL || opened.error == ELOOP || !opened.why.empty())) break;
  }
  FILE* f = opened.file;
  if (!f) {
    // A link to a file that does not exist is not followed to make one:
    // the file is refused, as it stands, and nothing is made.
    m_refused.refuse(m_path, opened.why.empty() ? "it is not there" : opened.why);
    notRead(m_path, opened.error, m_refused.why());
    m_lock.release();
    return 0;
  }
  std::vector<TarkuPISSRenderQueueItem*> items;
  PISSLineReader lines(f, m_path, kPISSMaxQueueFileBytes);
  uint64_t lastEnd = 0;
  int places = 0;
  std::string damage;
  const ScanEnd end = scanItems(
      lines, 0, 1, false, history, kWholeItem,
      [&](ScannedItem& scanned) {
        items.push_back(scanned.item);
        scanned.item = nullptr;
        if (listener) listener->progressUpdate(scanned.place);
        return true;
      },
      nullptr, &lastEnd, &places, &damage);
  fclose(f);
  int result = end == kScanWhole ? 1 : 0;
  if (end == kScanRefused) {
    // Past the store's bounds: the load fails (nothing is committed over
    // the file), and the caller is told the file could not be read.
    m_refused.refuse(lines);
    notRead(m_path, EFBIG, m_refused.why());
  } else if (!result) {
    if (end == kScanEndedInsideItem)
      vexo_logError("StartTransaction: '%s' ends inside item %d, which has no closing '}'; the load fails and the "
                    "file is left as it is\n",
                    m_path.c_str(), places + 1);
    m_refused.refuse(m_path, damage, end == kScanEndedInsideItem);
  }
  if (result && !history) dropItemsMovedToHistory(&items);
  for (TarkuPISSRenderQueueItem* item : items) AddToList(item);
  if (result) giveOwnIdentities(true);
  // A failed load ends the transaction: callers do not commit after it.
  if (!result) m_lock.release();
  return result;
}

namespace {

// Whether the bytes are blanks and line ends only.
bool blankOnly(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (data[i] != ' ' && data[i] != '\t' && data[i] != '\r' && data[i] != '\n') return false;
  return true;
}

bool preadAll(int fd, char* data, size_t size, uint64_t offset) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The last item of the open file before end, as a move appends it ("{"
// alone on the line that opens it, "}" on its last non-blank line): its
// offset in *start and the item. Only the item's bytes are read (at most
// a line bound's worth past a long item is given up on). Null when the
// bytes before end hold no such item whole.
std::unique_ptr<TarkuPISSRenderQueueItem> lastItemBefore(int fd, const std::string& shown, uint64_t end,
                                                         uint64_t* start) {
  const size_t kChunk = 64 * 1024, kMost = 8 * 1024 * 1024;
  std::string tail;  // the bytes from end - tail.size() to end
  uint64_t from = end;
  size_t open = std::string::npos;
  while (from > 0 && tail.size() < kMost) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(from, kChunk));
    std::string chunk(step, '\0');
    if (!preadAll(fd, &chunk[0], step, from - step)) return nullptr;
    from -= step;
    tail.insert(0, chunk);
    // An item opens at "{\n" that starts the file or follows a "\n"; the
    // search stays clear of the last item's own lines' trailing blanks.
    size_t at = tail.size();
    while (at > 0) {
      const size_t found = tail.rfind("{\n", at - 1);
      if (found == std::string::npos) break;
      if (found > 0 ? tail[found - 1] == '\n' : from == 0) {
        open = found;
        break;
      }
      if (found == 0) break;
      at = found;
    }
    if (open != std::string::npos) break;
  }
  if (open == std::string::npos) return nullptr;
  const int copy = dup(fd);
  FILE* f = copy >= 0 ? fdopen(copy, "r") : nullptr;
  if (!f) {
    if (copy >= 0) close(copy);
    return nullptr;
  }
  std::unique_ptr<TarkuPISSRenderQueueItem> out;
  const uint64_t itemStart = from + open;
  if (fseeko(f, static_cast<off_t>(itemStart), SEEK_SET) == 0) {
    PISSLineReader lines(f, shown, kPISSMaxQueueFileBytes);
    lines.stopAt(static_cast<size_t>(end - itemStart));
    std::string line;
    TarkuPISSRenderQueueItem* item = nullptr;
    if (readLine(lines, &line) && itemOpens(line)) {
      ItemReader reader(&lines);
      if (reader.readItem(&item)) {
        out.reset(item);
        // The item is the last thing before end.
        const size_t used = lines.bytesRead();
        const size_t rest = static_cast<size_t>(end - itemStart) - used;
        if (used > tail.size() - open || !blankOnly(tail.data() + open + used, rest)) out.reset();
      }
    }
  }
  fclose(f);
  if (out) *start = itemStart;
  return out;
}

std::string uidOf(TarkuPISSRenderQueueItem* item) {
  char* value = nullptr;
  std::string uid;
  if (item->GetItem(&value, TARKU_PISS_RQ_UID_SECTION, TARKU_PISS_RQ_UID_KEY) && value) uid = value;
  free(value);
  return uid;
}

// What the log says of an item given an identifier of its own.
std::string identityNote(const std::string& file, int place, const std::string& was, const std::string& given) {
  return "Store: item " + std::to_string(place) + " of '" + file + "' " +
         (was.empty() ? std::string("had no identifier") : "carried the identifier " + was + " of an item before it") +
         "; it is given its own, " + given;
}

// Sets the item's identifier record (changed, or added when it has none).
void setUid(TarkuPISSRenderQueueItem* item, const std::string& uid) {
  if (!item->ChangeItem(TARKU_PISS_RQ_UID_SECTION, TARKU_PISS_RQ_UID_KEY, uid.c_str()))
    item->Add(TARKU_PISS_RQ_UID_SECTION, TARKU_PISS_RQ_UID_KEY, uid.c_str());
}

// An identifier none of seen holds, added to seen.
std::string freshUid(std::unordered_set<std::string>* seen) {
  for (;;) {
    std::string uid = TarkuPISSNewItemUID();
    if (seen->insert(uid).second) return uid;
  }
}

}  // namespace

std::string TarkuPISSNewItemUID() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  if (got < sizeof bytes) {
    // No random source: time, process and a counter still make a value that
    // no other item of this machine carries.
    static std::atomic<unsigned> counter{0};
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    char text[64];
    snprintf(text, sizeof text, "%016llx%08x%08x", static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull +
                                                        static_cast<unsigned long long>(ts.tv_nsec),
             static_cast<unsigned>(getpid()), counter++);
    return text;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

void TarkuPISSRenderQueue::giveOwnIdentities(bool loaded) {
  std::unordered_set<std::string> seen;
  int place = 0;
  for (Node* n = m_first; n; n = n->next) {
    ++place;
    const std::string uid = uidOf(n->item);
    if (uid.empty() ? !m_identifyEveryItem : seen.insert(uid).second) continue;
    const std::string given = freshUid(&seen);
    setUid(n->item, given);
    if (loaded) n->item->setIdentityGiven(true);
    m_identityNotes.push_back(identityNote(m_path, place, uid, given));
  }
}

void TarkuPISSRenderQueue::dropItemsMovedToHistory(std::vector<TarkuPISSRenderQueueItem*>* items) {
  // Every move to the history is made under the queue's lock, which this
  // load holds: the items a move appended without the queue being written
  // after it are the last ones of the history, and no other append comes
  // between them and this load. Such an item is in both files record for
  // record (its end was written into the queue before the append); an
  // item that only shares its identifier with one of the history's (an
  // item copied, a queue or a history restored or edited by hand) is
  // another item, and stays.
  std::vector<size_t> candidates;
  for (size_t i = 0; i < items->size(); ++i)
    if (!uidOf((*items)[i]).empty()) candidates.push_back(i);
  if (candidates.empty()) return;
  std::string historyPath = m_path;
  if (!replaceTail(&historyPath, TARKU_PISS_RQ_FILE, TARKU_PISS_RQ_HISTORY_FILE)) return;
  FILE* f = PISSOpenStoreFile(AT_FDCWD, historyPath).file;
  if (!f) return;
  struct stat st;
  std::vector<size_t> dropped;
  if (fstat(fileno(f), &st) == 0 && st.st_size > 0) {
    uint64_t end = static_cast<uint64_t>(st.st_size);
    while (!candidates.empty()) {
      uint64_t start = 0;
      std::unique_ptr<TarkuPISSRenderQueueItem> last = lastItemBefore(fileno(f), historyPath, end, &start);
      if (!last) break;
      const std::string uid = uidOf(last.get());
      if (uid.empty()) break;
      auto same = std::find_if(candidates.begin(), candidates.end(),
                               [&](size_t i) { return (*items)[i]->SameRecordsAs(*last); });
      if (same == candidates.end()) {
        auto named = std::find_if(candidates.begin(), candidates.end(),
                                  [&](size_t i) { return uidOf((*items)[i]) == uid; });
        if (named != candidates.end())
          vexo_logWarning("Store: item %zu of '%s' has the identifier %s of the history's item at byte %llu but "
                          "other records; it stays in the queue",
                          *named + 1, m_path.c_str(), uid.c_str(), static_cast<unsigned long long>(start));
        break;
      }
      if (!m_completingMove.empty() && uid == m_completingMove)
        vexo_log("Store: item %zu of '%s' (%s) was appended to the history at byte %llu by the move under way; "
                 "the queue is written without it",
                 *same + 1, m_path.c_str(), uid.c_str(), static_cast<unsigned long long>(start));
      else
        vexo_logWarning("Store: item %zu of '%s' (%s) is also the history's item at byte %llu, record for record: "
                        "a move to the history ended before the queue was written; it is left out of the queue",
                        *same + 1, m_path.c_str(), uid.c_str(), static_cast<unsigned long long>(start));
      dropped.push_back(*same);
      candidates.erase(same);
      end = start;
    }
  }
  fclose(f);
  if (dropped.empty()) return;
  std::sort(dropped.begin(), dropped.end());
  for (size_t i = dropped.size(); i-- > 0;) {
    delete (*items)[dropped[i]];
    items->erase(items->begin() + static_cast<long>(dropped[i]));
  }
}

int TarkuPISSRenderQueue::StartTransaction() { return load(false, nullptr); }

int TarkuPISSRenderQueueHistory::StartTransaction(TarkuPISSRenderQueueHistoryLoadListener* listener) {
  return load(true, listener);
}

// --- the history read without a transaction -------------------------------------

void TarkuPISSHistoryReadPoint::forget() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  m_path.clear();
  m_end = 0;
  m_places = 0;
  m_tail.clear();
}

namespace {

// The item whose "{" line is the next line f reads, read whole; null when
// no whole item starts there. shown: the file's name in the log.
std::unique_ptr<TarkuPISSRenderQueueItem> readItemAt(FILE* f, const std::string& shown) {
  std::unique_ptr<TarkuPISSRenderQueueItem> out;
  PISSLineReader lines(f, shown, kPISSMaxQueueFileBytes);
  std::string line;
  TarkuPISSRenderQueueItem* item = nullptr;
  if (readLine(lines, &line) && itemOpens(line)) {
    ItemReader reader(&lines);
    if (reader.readItem(&item)) out.reset(item);
  }
  return out;
}

// An item read whole from its lines as they stood in the file.
std::unique_ptr<TarkuPISSRenderQueueItem> itemFromText(const std::string& text, const std::string& shown) {
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (!f) return nullptr;
  std::unique_ptr<TarkuPISSRenderQueueItem> out = readItemAt(f, shown);
  fclose(f);
  return out;
}

// The bytes that end a read point: up to 256 before its end.
std::string tailBefore(int fd, uint64_t end) {
  const size_t size = static_cast<size_t>(std::min<uint64_t>(end, 256));
  std::string tail(size, '\0');
  if (size && !preadAll(fd, &tail[0], size, end - size)) return std::string("\n?unreadable");
  return tail;
}

}  // namespace

int TarkuPISSRenderQueueHistory::readOn(
    TarkuPISSHistoryReadPoint* point, const std::function<bool(TarkuPISSRenderQueueItem&, int, uint64_t)>& onItem,
    bool* whole, TarkuPISSRenderQueueHistoryLoadListener* listener, ReadParts parts) {
  *whole = true;
  emptyList();
  clearProblems();
  m_refused.clear();
  if (m_path.empty()) return 0;
  if (!m_lock.held() && !m_lock.acquire(m_path + ".lock", kPISSLockTimeoutMs)) {
    lockNotTaken(m_path + ".lock", m_lock.openError());
    point->forget();
    return 0;
  }
  // Still the file point read, grown by appends alone: the same file (held
  // open, so its identity is never another's), at least as long, and the
  // bytes before the point's end as they were.
  struct stat now, held;
  const bool same = point->m_fd >= 0 && point->m_path == m_path && stat(m_path.c_str(), &now) == 0 &&
                    fstat(point->m_fd, &held) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino &&
                    static_cast<uint64_t>(held.st_size) >= point->m_end &&
                    tailBefore(point->m_fd, point->m_end) == point->m_tail;
  if (!same) {
    point->forget();
    PISSStoreOpen opened = PISSOpenStoreFile(AT_FDCWD, m_path);
    FILE* f = opened.file;
    if (!f) {
      m_lock.release();
      if (opened.missing) return 1;  // no history yet: nothing in it
      m_refused.refuse(m_path, opened.why);
      notRead(m_path, opened.error, opened.why);
      return 0;
    }
    point->m_fd = dup(fileno(f));
    fclose(f);
    if (point->m_fd < 0) {
      notRead(m_path, errno);
      m_lock.release();
      return 0;
    }
    point->m_path = m_path;
  }
  *whole = !same;
  // Appends are made under the lock whole: the size taken under it ends
  // with a whole item, and nothing else ever changes the bytes before it
  // (a rewrite replaces the file, and this one stays open).
  struct stat st;
  const bool sized = fstat(point->m_fd, &st) == 0;
  m_lock.release();
  if (!sized) {
    notRead(m_path, errno);
    point->forget();
    return 0;
  }
  const uint64_t from = point->m_end;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const int copy = dup(point->m_fd);
  FILE* f = copy >= 0 ? fdopen(copy, "r") : nullptr;
  if (!f || fseeko(f, static_cast<off_t>(from), SEEK_SET) != 0) {
    const int error = errno;
    if (f) fclose(f); else if (copy >= 0) close(copy);
    notRead(m_path, error);
    point->forget();
    return 0;
  }
  PISSLineReader lines(f, m_path, kPISSMaxQueueFileBytes);
  lines.stopAt(static_cast<size_t>(size - from));
  uint64_t lastEnd = from;
  int places = 0;
  const int firstPlace = point->m_places + 1;
  std::string damage;
  const ScanEnd end = scanItems(
      lines, from, firstPlace, false, true, static_cast<ItemParts>(parts),
      [&](ScannedItem& scanned) {
        const bool more = onItem(*scanned.item, scanned.place, scanned.offset);
        if (listener) listener->progressUpdate(scanned.place);
        return more;
      },
      nullptr, &lastEnd, &places, &damage);
  fclose(f);
  if (end == kScanStopped) return 1;  // a search that found its item: the point is not kept
  if (end != kScanWhole) {
    if (end == kScanRefused) m_refused.refuse(lines);
    else m_refused.refuse(m_path, damage);
    notRead(m_path, end == kScanRefused ? EFBIG : EILSEQ, m_refused.why());
    point->forget();
    return 0;
  }
  point->m_end = lastEnd;
  point->m_places += places;
  point->m_tail = tailBefore(point->m_fd, lastEnd);
  return 1;
}

int TarkuPISSRenderQueueHistory::ReadNewItems(TarkuPISSHistoryReadPoint* point, const ItemVisitAt& visit,
                                              bool* whole, TarkuPISSRenderQueueHistoryLoadListener* listener,
                                              ReadParts parts) {
  return readOn(
      point,
      [&](TarkuPISSRenderQueueItem& item, int place, uint64_t offset) {
        visit(item, place, offset);
        return true;
      },
      whole, listener, parts);
}

int TarkuPISSRenderQueueHistory::ReadEachItem(const ItemVisit& visit,
                                              TarkuPISSRenderQueueHistoryLoadListener* listener) {
  TarkuPISSHistoryReadPoint point;
  bool whole = true;
  return readOn(
      &point,
      [&](TarkuPISSRenderQueueItem& item, int place, uint64_t) {
        visit(item, place);
        return true;
      },
      &whole, listener, kReadWhole);
}

int TarkuPISSRenderQueueHistory::FindItem(const ItemMatch& match, std::unique_ptr<TarkuPISSRenderQueueItem>* found,
                                          int* place) {
  found->reset();
  if (place) *place = -1;
  TarkuPISSHistoryReadPoint point;
  bool whole = true;
  uint64_t at = 0;
  int where = -1;
  const int read = readOn(
      &point,
      [&](TarkuPISSRenderQueueItem& item, int itemPlace, uint64_t offset) {
        if (!match(item, itemPlace)) return true;
        at = offset;
        where = itemPlace;
        return false;
      },
      &whole, nullptr, kReadIdentity);
  if (!read || where < 0) return read;
  // Only the item found is kept: read once more from its offset.
  *found = ReadItemAt(point, at);
  if (!*found) {
    notRead(m_path, EIO);
    return 0;
  }
  if (place) *place = where;
  return 1;
}

std::unique_ptr<TarkuPISSRenderQueueItem> TarkuPISSRenderQueueHistory::ReadItemAt(
    const TarkuPISSHistoryReadPoint& point, uint64_t offset) {
  if (point.m_fd < 0) return nullptr;
  const int copy = dup(point.m_fd);
  FILE* f = copy >= 0 ? fdopen(copy, "r") : nullptr;
  if (!f) {
    if (copy >= 0) close(copy);
    return nullptr;
  }
  std::unique_ptr<TarkuPISSRenderQueueItem> out;
  if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0) out = readItemAt(f, m_path);
  fclose(f);
  return out;
}

uint64_t TarkuPISSRewrittenOffset(const std::vector<TarkuPISSRenderQueueHistory::RewrittenSpan>& spans,
                                  uint64_t offset, bool* dropped, int* droppedBefore) {
  *dropped = false;
  int64_t shift = 0;
  int before = 0;
  for (const TarkuPISSRenderQueueHistory::RewrittenSpan& span : spans) {
    if (span.offset > offset) break;
    if (offset < span.offset + span.before) {
      *dropped = span.after == 0;
      break;
    }
    shift += static_cast<int64_t>(span.after) - static_cast<int64_t>(span.before);
    if (span.after == 0) ++before;
  }
  if (droppedBefore) *droppedBefore = before;
  return static_cast<uint64_t>(static_cast<int64_t>(offset) + shift);
}

namespace {

// The process number in name when name is prefix followed by a number
// (and, when numbered, "-" and a second number), as the store's writers
// name their temporaries; 0 for any other name.
long leftoverOwner(const char* name, const std::string& prefix, bool numbered) {
  if (strncmp(name, prefix.c_str(), prefix.size()) != 0) return 0;
  const char* p = name + prefix.size();
  long pid = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') {
    pid = pid * 10 + (*p - '0');
    if (pid > INT_MAX) return 0;
    ++p;
  }
  if (p == digits) return 0;
  if (numbered) {
    if (*p++ != '-') return 0;
    const char* second = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == second || p - second > 20) return 0;
  }
  return *p == '\0' ? pid : 0;
}

bool processAlive(long pid) {
  if (pid <= 0) return true;  // never a writer's number: left alone
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

struct LeftoverName {
  std::string prefix;
  bool numbered;  // ".tmp-<pid>-<n>" rather than ".link-<pid>"
};

// Removes the leftovers of folder whose names follow the patterns, while
// lockPath's lock is free (tried, never waited for; a holder of this
// thread shares it). How many were removed.
int sweepLeftoversIn(const std::string& folder, const std::vector<LeftoverName>& patterns,
                     const std::string& lockPath) {
  DIR* d = opendir(folder.c_str());
  if (!d) return 0;
  std::vector<std::pair<std::string, long>> found;
  while (struct dirent* e = readdir(d)) {
    for (const LeftoverName& pattern : patterns) {
      const long pid = leftoverOwner(e->d_name, pattern.prefix, pattern.numbered);
      if (pid > 0) found.emplace_back(e->d_name, pid);
    }
  }
  int removed = 0;
  if (!found.empty()) {
    PISSFileLock lock;
    if (!lock.acquire(lockPath, 0)) {
      vexo_log("Store: the leftovers in '%s' are left for now: '%s' is held", folder.c_str(), lockPath.c_str());
    } else {
      for (const auto& entry : found) {
        struct stat st;
        if (fstatat(dirfd(d), entry.first.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid() || processAlive(entry.second))
          continue;
        if (unlinkat(dirfd(d), entry.first.c_str(), 0) != 0) {
          vexo_logWarning("Store: the leftover '%s/%s' could not be removed: %s", folder.c_str(),
                          entry.first.c_str(), strerror(errno));
          continue;
        }
        ++removed;
        vexo_logWarning("Store: removed '%s/%s' (%lld bytes), left by process %ld, which ended while writing it",
                        folder.c_str(), entry.first.c_str(), static_cast<long long>(st.st_size), entry.second);
      }
    }
  }
  closedir(d);
  return removed;
}

std::string folderPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The leftover names of the history's writers (a rewrite, a commit).
std::vector<LeftoverName> historyLeftovers() {
  return {{"." TARKU_PISS_RQ_HISTORY_FILE ".tmp-", true},
          {"." TARKU_PISS_RQ_HISTORY_SHADOW_FILE ".tmp-", true},
          {TARKU_PISS_RQ_HISTORY_SHADOW_FILE ".link-", false}};
}

}  // namespace

int TarkuPISSRenderQueueHistory::RewriteEachItem(const ItemRewrite& decide, const ItemChange& change, int* changed,
                                                 TarkuPISSHistoryReadPoint* follow, std::vector<RewrittenSpan>* spans,
                                                 bool* followed) {
  int count = 0;
  if (changed) *changed = 0;
  if (spans) spans->clear();
  if (followed) *followed = false;
  std::vector<RewrittenSpan> rewritten;
  emptyList();
  clearProblems();
  m_refused.clear();
  if (m_path.empty()) return 0;
  if (!m_lock.held() && !m_lock.acquire(m_path + ".lock", kPISSLockTimeoutMs)) {
    lockNotTaken(m_path + ".lock", m_lock.openError());
    return 0;
  }
  // What a rewrite or commit of the history killed part way left (a
  // temporary as large as the history) goes before another is made.
  sweepLeftoversIn(folderPart(m_path), historyLeftovers(), m_path + ".lock");
  PISSStoreOpen opened = PISSOpenStoreFile(AT_FDCWD, m_path);
  FILE* f = opened.file;
  if (!f) {
    m_lock.release();
    if (opened.missing) return 1;  // no history: nothing to change
    m_refused.refuse(m_path, opened.why);
    notRead(m_path, opened.error, opened.why);
    return 0;
  }
  // The file read, to keep as the shadow below: that very file, under its
  // own name (never a link at the name).
  struct stat read;
  const bool readKnown = fstat(fileno(f), &read) == 0;
  // The list follows only the very file it read, as it read it.
  bool following = false;
  if (follow && follow->m_fd >= 0 && follow->m_path == m_path) {
    struct stat now, held;
    following = fstat(fileno(f), &now) == 0 && fstat(follow->m_fd, &held) == 0 && now.st_dev == held.st_dev &&
                now.st_ino == held.st_ino && static_cast<uint64_t>(held.st_size) >= follow->m_end &&
                tailBefore(follow->m_fd, follow->m_end) == follow->m_tail;
  }
  PISSStreamedReplace out({m_path}, kPISSMaxQueueFileBytes);
  bool writing = out.begin();
  PISSLineReader lines(f, m_path, kPISSMaxQueueFileBytes);
  uint64_t lastEnd = 0;
  int places = 0;
  std::string text, damage;
  // The identifiers seen so far, kept as their hashes so that a history of
  // any length costs no more than a few bytes an item: an item repeating
  // one (or, told, without one) is written with its own. Two identifiers
  // whose hashes clash only give the later item a fresh one.
  std::unordered_set<size_t> seen;
  const std::hash<std::string> hashOf;
  int given = 0;
  const ScanEnd end =
      writing ? scanItems(
                    lines, 0, 1, true, true, kItemIdentity,
                    [&](ScannedItem& scanned) {
                      const std::string uid = uidOf(scanned.item);
                      std::string own;
                      if (uid.empty() ? m_identifyEveryItem : !seen.insert(hashOf(uid)).second) {
                        do own = TarkuPISSNewItemUID();
                        while (!seen.insert(hashOf(own)).second);
                        setUid(scanned.item, own);
                        m_identityNotes.push_back(identityNote(m_path, scanned.place, uid, own));
                        ++given;
                      }
                      const ItemAction decided = decide(*scanned.item, scanned.place);
                      ItemAction action = decided;
                      if (!own.empty() && action == kKeepItem) action = kWriteItem;
                      switch (action) {
                        case kKeepItem: {
                          if (!scanned.unclosed) return out.write(*scanned.raw);
                          // Its own "}" is missing: written whole, so that
                          // it still ends where it did whatever follows it.
                          std::unique_ptr<TarkuPISSRenderQueueItem> whole =
                              itemFromText(*scanned.raw + "}\n", m_path);
                          if (!whole) return false;
                          text.clear();
                          whole->write(&text);
                          rewritten.push_back(
                              {scanned.offset, scanned.end - scanned.offset, static_cast<uint64_t>(text.size())});
                          return out.write(text);
                        }
                        case kDropItem:
                          ++count;
                          rewritten.push_back({scanned.offset, scanned.end - scanned.offset, 0});
                          return true;
                        case kWriteItem: {
                          // The item whole, read again from its lines.
                          std::unique_ptr<TarkuPISSRenderQueueItem> whole =
                              itemFromText(scanned.unclosed ? *scanned.raw + "}\n" : *scanned.raw, m_path);
                          if (!whole) return false;
                          if (change && decided == kWriteItem) change(*whole);
                          if (!own.empty()) setUid(whole.get(), own);
                          if (decided == kWriteItem) ++count;
                          text.clear();
                          whole->write(&text);
                          rewritten.push_back(
                              {scanned.offset, scanned.end - scanned.offset, static_cast<uint64_t>(text.size())});
                          return out.write(text);
                        }
                      }
                      return false;
                    },
                    [&](const std::string& between) { writing = writing && out.write(between); }, &lastEnd, &places,
                    &damage)
              : kScanStopped;
  fclose(f);
  if (end == kScanRefused || end == kScanDamaged || end == kScanEndedInsideItem) {
    // The file is the user's as it stands: nothing replaces it.
    if (end == kScanRefused) m_refused.refuse(lines);
    else m_refused.refuse(m_path, damage);
    notRead(m_path, end == kScanRefused ? EFBIG : EILSEQ, m_refused.why());
    m_lock.release();
    return 0;
  }
  if (end != kScanWhole || !writing) {
    notWritten(out.failedPath().empty() ? m_path : out.failedPath(), out.error() ? out.error() : EIO,
               out.failedPath().empty() ? std::string() : out.failedWhy());
    m_lock.release();
    return 0;
  }
  // Identifiers given are written as changes are, but leave a list's
  // rows naming the old ones: its point is not followed.
  if (given > 0 && follow) follow->forget();
  const bool rewrite = count > 0 || given > 0;
  if (rewrite) {
    // The history as it stands stays as the shadow, a second name of the
    // same file: nothing is copied for it. When the shadow already is that
    // file (a rewrite that failed after naming it), nothing is to be done:
    // a rename from one name of a file to another does nothing, and would
    // leave the second name behind. Only the regular file read, standing
    // at the history's own name, gets a second name: never a link there
    // (followed or not), and never in place of a link at the shadow's name.
    struct stat history, shadow;
    const bool regular = readKnown && lstat(m_path.c_str(), &history) == 0 && S_ISREG(history.st_mode) &&
                         history.st_dev == read.st_dev && history.st_ino == read.st_ino;
    const bool shadowThere = lstat(m_shadowPath.c_str(), &shadow) == 0;
    const bool already = regular && shadowThere && history.st_dev == shadow.st_dev && history.st_ino == shadow.st_ino;
    if (!regular) {
      vexo_logWarning("Store: '%s' is not kept as '%s': it is a link, and no link gets a second name",
                      m_path.c_str(), m_shadowPath.c_str());
    } else if (shadowThere && S_ISLNK(shadow.st_mode)) {
      vexo_logWarning("Store: '%s' is not kept as '%s': a link stands at that name, which is left as it is",
                      m_path.c_str(), m_shadowPath.c_str());
    } else if (!already) {
      const std::string link = m_shadowPath + ".link-" + std::to_string(getpid());
      unlink(link.c_str());
      if (::link(m_path.c_str(), link.c_str()) != 0 || rename(link.c_str(), m_shadowPath.c_str()) != 0)
        vexo_logWarning("Store: '%s' is not kept as '%s': %s", m_path.c_str(), m_shadowPath.c_str(), strerror(errno));
      unlink(link.c_str());
    }
  }
  if (rewrite && !out.finish()) {
    notWritten(out.failedPath(), out.error(), out.failedWhy());
    if (follow) follow->forget();
    m_lock.release();
    return 0;
  }
  if (changed) *changed = count;
  for (const std::string& note : m_identityNotes) vexo_logWarning("%s", note.c_str());
  if (follow && count > 0 && following && given == 0) {
    // Still under the lock: the history is the file just written.
    FILE* now = PISSOpenStoreFile(AT_FDCWD, m_path).file;
    const int fd = now ? dup(fileno(now)) : -1;
    if (now) fclose(now);
    following = fd >= 0;
    if (following) {
      bool dropped = false;
      int droppedBefore = 0;
      const uint64_t end = TarkuPISSRewrittenOffset(rewritten, follow->m_end, &dropped, &droppedBefore);
      const int places = follow->m_places - droppedBefore;
      follow->forget();
      follow->m_fd = fd;
      follow->m_path = m_path;
      follow->m_end = end;
      follow->m_places = places;
      follow->m_tail = tailBefore(fd, end);
    }
  }
  if (follow && count > 0 && !following) follow->forget();
  if (followed) *followed = follow && (following || count == 0) && follow->m_fd >= 0;
  if (spans) *spans = std::move(rewritten);
  m_lock.release();
  return 1;
}

int TarkuPISSRenderQueue::EmptyFile() {
  if (m_path.empty()) return 0;
  clearProblems();
  emptyList();
  if (!m_lock.held() && !m_lock.acquire(m_path + ".lock", kPISSLockTimeoutMs)) {
    lockNotTaken(m_path + ".lock", m_lock.openError());
    return 0;
  }
  // Nothing is read: a file no load could read is emptied too. The shadow
  // goes first, as in Commit.
  for (const std::string& path : {m_shadowPath, m_path}) {
    std::string why;
    if (!PISSWriteFileAtomically(path, std::string(), &why)) {
      notWritten(path, errno, why);
      m_lock.release();
      return 0;
    }
  }
  m_refused.clear();
  m_lock.release();
  return 1;
}

int TarkuPISSRenderQueue::SweepLeftovers() {
  if (m_path.empty()) return 0;
  std::string queuePath = m_path, historyPath = m_path;
  replaceTail(&queuePath, TARKU_PISS_RQ_HISTORY_FILE, TARKU_PISS_RQ_FILE);
  replaceTail(&historyPath, TARKU_PISS_RQ_FILE, TARKU_PISS_RQ_HISTORY_FILE);
  const std::string folder = folderPart(queuePath);
  int removed = sweepLeftoversIn(folder, {{"." TARKU_PISS_RQ_FILE ".tmp-", true}, {"." TARKU_PISS_RQ_SHADOW_FILE ".tmp-", true}},
                                 queuePath + ".lock");
  if (!m_projectsPath.empty())
    removed += sweepLeftoversIn(folderPart(m_projectsPath + TARKU_PISS_RQ_COUNTER_FILE),
                                {{"." TARKU_PISS_RQ_COUNTER_FILE ".tmp-", true}}, queuePath + ".lock");
  removed += sweepLeftoversIn(folder, historyLeftovers(), historyPath + ".lock");
  return removed;
}

int TarkuPISSRenderQueue::CloseFileIfOpen() {
  if (!m_lock.held()) return 0;
  m_lock.release();
  return 1;
}

int TarkuPISSRenderQueue::Commit() {
  if (m_path.empty()) return 0;
  clearProblems();
  // A file the load refused stays as it is; the transaction ends here.
  if (!m_refused.mayReplace()) {
    notRead(m_path, EFBIG, m_refused.why());
    m_lock.release();
    return 0;
  }
  // No two items go out with one identifier, whatever the transaction
  // added or changed.
  giveOwnIdentities(false);
  std::string text;
  for (Node* n = m_first; n; n = n->next) n->item->write(&text);
  if (!PISSTextWithinBound(text, kPISSMaxQueueFileBytes, m_path.c_str())) {
    notWritten(m_path, EFBIG);
    m_lock.release();
    return 0;
  }
  // A commit outside a transaction still writes under the lock.
  if (!m_lock.held() && !m_lock.acquire(m_path + ".lock", kPISSLockTimeoutMs)) {
    lockNotTaken(m_path + ".lock", m_lock.openError());
    return 0;
  }
  std::string why;
  if (!PISSWriteFileAtomically(m_shadowPath, text, &why)) {
    notWritten(m_shadowPath, errno, why);
    vexo_logError("Commit: Unable to open file '%s' for writing\n", m_shadowPath.c_str());
    m_lock.release();
    return 0;
  }
  vexo_log("RenderQueue::Commit - copying %s to %s.", m_shadowPath.c_str(), m_path.c_str());
  if (!PISSWriteFileAtomically(m_path, text, &why)) {
    notWritten(m_path, errno, why);
    vexo_logError("Unable to find the dest file: %s", m_path.c_str());
    m_lock.release();
    return 0;
  }
  for (const std::string& note : m_identityNotes) vexo_logWarning("%s", note.c_str());
  m_identityNotes.clear();
  m_lock.release();
  return 1;
}

void TarkuPISSRenderQueue::notWritten(const std::string& path, int error, const std::string& why) {
  m_notWritten = path;
  m_writeError = error;
  m_writeWhy = why;
}

void TarkuPISSRenderQueue::lockNotTaken(const std::string& path, int error) {
  m_lockNotTaken = path;
  m_lockError = error;
}

void TarkuPISSRenderQueue::notRead(const std::string& path, int error, const std::string& why) {
  m_notRead = path;
  m_readError = error;
  m_readWhy = why;
}

namespace {
std::string reasonOf(const std::string& why, int error) {
  if (!why.empty()) return why;
  return error ? std::string(strerror(error)) : std::string();
}
}  // namespace

std::string TarkuPISSRenderQueue::getWriteReason() const { return reasonOf(m_writeWhy, m_writeError); }

std::string TarkuPISSRenderQueue::getReadReason() const { return reasonOf(m_readWhy, m_readError); }

void TarkuPISSRenderQueue::clearProblems() {
  m_notWritten.clear();
  m_writeError = 0;
  m_writeWhy.clear();
  m_lockNotTaken.clear();
  m_lockError = 0;
  m_notRead.clear();
  m_readError = 0;
  m_readWhy.clear();
  m_noCopyNumberLeft = false;
  m_copyNumberTop.clear();
}

void TarkuPISSRenderQueue::setCopyNumberLimit(long long highest) {
  gCopyNumberLimit = highest > 0 && highest <= INT_MAX ? highest : INT_MAX;
}

long long TarkuPISSRenderQueue::copyNumberLimit() { return gCopyNumberLimit; }

int TarkuPISSRenderQueue::CreateBackupProjectName(char* buffer, int size) {
  clearProblems();
  if (m_projectsPath.empty() || !buffer || size <= 0) return 0;
  memset(buffer, 0, static_cast<size_t>(size));
  // The counter is read and rewritten under the queue's lock, so two
  // processes never hand out the same number.
  PISSFileLock ownLock;
  if (!m_lock.held() && !ownLock.acquire(m_path + ".lock", kPISSLockTimeoutMs)) {
    lockNotTaken(m_path + ".lock", ownLock.openError());
    return 0;
  }
  const std::string counterPath = m_projectsPath + TARKU_PISS_RQ_COUNTER_FILE;
  // The last number handed out, 0 when none is known.
  long long last = 0;
  // A counter that cannot be taken (a link of another user, no regular
  // file) only costs the hint, as a damaged one does.
  if (FILE* f = PISSOpenStoreFile(AT_FDCWD, counterPath).file) {
    std::string line;
    long long n = 0;
    PISSLineReader reader(f, counterPath, kPISSMaxLineBytes);
    if (reader.read(&line)) {
      if (readCounter(line, &n))
        last = n;
      else
        vexo_logWarning("CreateBackupProjectName: the counter in '%s' holds no number from 0 to %d; numbering "
                        "after the copies present and named",
                        counterPath.c_str(), INT_MAX);
    }
    fclose(f);
  }
  // The counter is only a hint: missing, damaged, or behind the copies
  // present (a queue folder restored or moved back, or emptied by hand),
  // it would hand out the name of a copy an item in the queue or its
  // history still names. The number goes past every copy there, every
  // copy the queue and the history name, and any name taken. Every number
  // seen is kept: when nothing is left above, the lowest number no copy
  // and no item holds is taken instead.
  const long long counted = last;
  std::vector<long long> used;
  const long long present = gatherCopyNumbers(m_projectsPath, &used);
  // What holds the highest number: said when no number is left.
  std::string top = counted > 0 ? "the counter file \"" + counterPath + "\"" : std::string();
  if (present > last) {
    vexo_logWarning("CreateBackupProjectName: the counter in '%s' gives %lld, but copies up to %lld are present; "
                    "numbering after them",
                    counterPath.c_str(), last + 1, present);
    last = present;
  }
  if (present > 0 && present >= last) {
    char name[64];
    snprintf(name, sizeof name, "%s%lld%s", kCopyPrefix, present, kCopySuffix);
    top = "the copy \"" + m_projectsPath + name + "\"";
  }
  std::string historyPath = m_path;
  replaceTail(&historyPath, TARKU_PISS_RQ_FILE, TARKU_PISS_RQ_HISTORY_FILE);
  for (const std::string& file : {m_path, historyPath}) {
    long long named = 0;
    std::string why;
    if (!gatherNamedCopyNumbers(file, &used, &named, &why)) {
      notRead(file, errno, why);
      vexo_logError("CreateBackupProjectName: '%s' cannot be read (%s), so the copy numbers its items name are "
                    "not known; no copy is made",
                    file.c_str(), strerror(m_readError));
      return 0;
    }
    if (named > last) {
      vexo_logWarning("CreateBackupProjectName: '%s' names copies up to %lld; numbering after them", file.c_str(),
                      named);
      last = named;
      top = "an item of \"" + file + "\"";
    }
  }
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  std::string path;
  long long number = 0;
  bool below = false;  // a number under the highest, taken as none is left above
  // Whether a number's name is free: 1, 0 when an entry holds it, -1 when
  // that cannot be told (the reason is kept).
  auto freeName = [&](long long n) {
    char name[64];
    snprintf(name, sizeof name, "%s%lld%s", kCopyPrefix, n, kCopySuffix);
    path = m_projectsPath + name;
    const int taken = nameTaken(path);
    if (taken < 0) {
      notWritten(path, errno);
      vexo_logError("CreateBackupProjectName: cannot tell whether '%s' is free: %s", path.c_str(),
                    strerror(m_writeError));
      return -1;
    }
    if (taken > 0) vexo_logWarning("CreateBackupProjectName: '%s' is taken; trying another number", path.c_str());
    return taken ? 0 : 1;
  };
  // After the highest: the names there were all seen, so the first is
  // free unless an entry came since (another process's).
  for (long long n = last + 1; n <= gCopyNumberLimit && n <= last + 1000; ++n) {
    const int free = freeName(n);
    if (free < 0) return 0;
    if (free) {
      number = n;
      break;
    }
  }
  if (!number) {
    // Nothing is left above: the lowest number that no copy there and no
    // item of the queue or its history names (the sorted list is walked
    // once; a name is probed only for a number the list leaves free).
    long long n = 1;
    size_t at = 0;
    for (int probes = 0; n <= gCopyNumberLimit && probes < 1000;) {
      while (at < used.size() && used[at] < n) ++at;
      if (at < used.size() && used[at] == n) {
        ++n;
        continue;
      }
      ++probes;
      const int free = freeName(n);
      if (free < 0) return 0;
      if (free) {
        number = n;
        below = true;
        break;
      }
      ++n;
    }
    if (below)
      vexo_logWarning("CreateBackupProjectName: no number after %lld is left in '%s' (the highest is %lld); the "
                      "lowest free number %lld is taken",
                      last, m_projectsPath.c_str(), gCopyNumberLimit, number);
  }
  if (!number) {
    // Nothing is changed: the counter keeps its number, never set back.
    m_noCopyNumberLeft = true;
    m_copyNumberTop = top;
    vexo_logError("CreateBackupProjectName: no copy number is left in '%s': every number up to %lld is used by a "
                  "copy there or named by an item of the queue or its history (the highest is held by %s)",
                  m_projectsPath.c_str(), gCopyNumberLimit, top.c_str());
    return 0;
  }
  if (path.size() + 1 > static_cast<size_t>(size)) {
    vexo_logError("CreateBackupProjectName: the path '%s' does not fit in %d bytes", path.c_str(), size);
    return 0;
  }
  // A counter that cannot be written only costs the hint: the next name
  // still goes past the copies present and named. A number under the
  // highest leaves the counter as it is (never set back).
  if (!below && !PISSWriteFileAtomically(counterPath, std::to_string(number) + "\n"))
    vexo_logWarning("CreateBackupProjectName: the counter '%s' could not be written; the next copy is numbered "
                    "after the copies present",
                    counterPath.c_str());
  memcpy(buffer, path.c_str(), path.size());
  return 1;
}

int TarkuPISSRenderQueue::CopyProjectIntoQueue(const char* source, char* buffer, int size) {
  clearProblems();
  if (!source || !*source || !buffer || size <= 0) return 0;
  memset(buffer, 0, static_cast<size_t>(size));
  // Whether the source can be read at all, so that a failure to read it is
  // not taken for a folder that cannot be written.
  const int in = open(source, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int readError = in < 0 ? errno : 0;
  if (in >= 0) close(in);
  std::vector<char> name(static_cast<size_t>(size));
  // Another process may take a name between the naming and the copy (one
  // that numbers after the copies present while this copy is still being
  // written): the copy never replaces it and takes the next name instead.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!CreateBackupProjectName(name.data(), size)) {
      vexo_logError("CopyProjectIntoQueue: no name for a project copy in '%s'", m_projectsPath.c_str());
      return 0;
    }
    const std::string path = name.data();
    std::string leaf;
    const int folder = VexoSafeFiles::openFolderOf(path, &leaf);
    if (folder < 0) {
      notWritten(path, errno);
      vexo_logError("CopyProjectIntoQueue: the projects folder of '%s' cannot be opened: %s", path.c_str(),
                    strerror(m_writeError));
      return 0;
    }
    errno = 0;
    const bool made = VexoSafeFiles::copyFileAtNew(source, folder, leaf.c_str(), 0666);
    const int error = errno;
    struct stat st;
    const bool taken = !made && fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    close(folder);
    if (made) {
      memcpy(buffer, path.c_str(), path.size());
      return 1;
    }
    if (!taken) {
      notWritten(path, readError ? 0 : error);
      vexo_logError("CopyProjectIntoQueue: unable to copy '%s' to '%s'%s%s", source, path.c_str(),
                    readError ? ": the source cannot be read: " : "", readError ? strerror(readError) : "");
      return 0;
    }
    vexo_logWarning("CopyProjectIntoQueue: '%s' was taken meanwhile; copying to the next name", path.c_str());
  }
  vexo_logError("CopyProjectIntoQueue: every name tried in '%s' was taken meanwhile", m_projectsPath.c_str());
  return 0;
}

int TarkuPISSRenderQueue::MoveRenderQueueItemToHistory(int id) {
  clearProblems();
  m_notMoved.clear();
  std::string historyPath = m_path;
  if (historyPath.empty() || historyPath.size() < strlen(TARKU_PISS_RQ_FILE) ||
      historyPath.compare(historyPath.size() - strlen(TARKU_PISS_RQ_FILE), std::string::npos, TARKU_PISS_RQ_FILE) != 0 ||
      !replaceTail(&historyPath, TARKU_PISS_RQ_FILE, TARKU_PISS_RQ_HISTORY_FILE)) {
    vexo_logError("TarkuPISSRenderQueue::MoveRenderQueueItemToHistory -=- Unable to determine path to %s file.",
                  TARKU_PISS_RQ_HISTORY_FILE);
    return 0;
  }
  // The queue's lock may be held here: the history's is taken only when
  // it is free, never waited for while the other is held.
  PISSFileLock historyLock;
  if (!historyLock.acquire(historyPath + ".lock", m_lock.held() ? 0 : kPISSLockTimeoutMs)) {
    vexo_logError("TarkuPISSRenderQueue::MoveRenderQueueItemToHistory -=- Unable to open file for writing : %s",
                  TARKU_PISS_RQ_HISTORY_FILE);
    lockNotTaken(historyPath + ".lock", historyLock.openError());
    m_notMoved = "'" + historyPath + "' could not be locked: " +
                 (historyLock.openError() ? strerror(historyLock.openError()) : "another process held it");
    return 0;
  }
  Node* prev = nullptr;
  Node* n = id >= 1 ? findNode(id, m_first, &prev) : nullptr;
  if (!n) {
    vexo_logError("TarkuPISSRenderQueue::MoveRenderQueueItemToHistory -=- Unable to find item [%d] to move to history.",
                  id);
    return 0;
  }
  // The item is appended: the history is never read for it, so a move
  // costs the item alone however long the history has grown. A history
  // that does not end with a whole item gets nothing, and tells why.
  std::string text;
  n->item->write(&text);
  std::string why;
  if (!PISSAppendToStoreFile(historyPath, text, "}", kPISSMaxQueueFileBytes, &why)) {
    const int error = errno;
    vexo_logError("Store: the item is not moved to '%s': %s; the history is left as it is", historyPath.c_str(),
                  why.c_str());
    m_notMoved = "'" + historyPath + "' takes no item: " + why;
    notWritten(historyPath, error, why);
    return 0;
  }
  // The item that was written is the one removed.
  unlinkNode(n, prev);
  delete n->item;
  delete n;
  --m_count;
  return 1;
}

int TarkuPISSRenderQueueHistory::AppendItem(const TarkuPISSRenderQueueItem& item) {
  clearProblems();
  m_notMoved.clear();
  PISSFileLock historyLock;
  if (!historyLock.acquire(m_path + ".lock", kPISSLockTimeoutMs)) {
    lockNotTaken(m_path + ".lock", historyLock.openError());
    m_notMoved = "'" + m_path + "' could not be locked: " +
                 (historyLock.openError() ? strerror(historyLock.openError()) : "another process held it");
    return 0;
  }
  std::string text;
  item.write(&text);
  std::string why;
  if (!PISSAppendToStoreFile(m_path, text, "}", kPISSMaxQueueFileBytes, &why)) {
    const int error = errno;
    vexo_logError("Store: the item is not appended to '%s': %s; the history is left as it is", m_path.c_str(),
                  why.c_str());
    m_notMoved = "'" + m_path + "' takes no item: " + why;
    notWritten(m_path, error, why);
    return 0;
  }
  return 1;
}
