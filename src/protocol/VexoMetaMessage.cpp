/*
 * Turns a command and its ordered key/value pairs into framed text for a pipe, and back. Typed
 * setters format numbers through vexowire into a string map, and typed getters parse them out
 * again. serialize checks the pairs, shortens readable texts when the frame is too long, then
 * writes. On the receiving side findFrame measures one message in a byte stream without changing
 * it, after which parse splits that text in place and fills a new message. Each map has its own
 * lock, while parse runs under one process-wide mutex.
 */
#include "VexoMetaMessage.h"

#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "VexoWireValues.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"

namespace {

const char kPrefix[] = "Vexo-";
// sizeof counts the terminator, so one is taken off: 5 characters here, and 12 for the end line
// below.
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
const char kCommandKey[] = "MSG";
const char kEndKey[] = "MSGEND";
const char kEndLine[] = "Vexo-MSGEND:";
constexpr size_t kEndLineLength = sizeof kEndLine - 1;

// The copy comes from strdup, so its owner must release it with free, not delete.
char* copyText(const char* text) { return strdup(text ? text : ""); }

bool holdsLineEnd(const char* text) { return text && strpbrk(text, "\r\n") != nullptr; }

// A text to read in one line: each line end as the two characters "\n" or
// "\r".
std::string oneLine(const char* text) {
  std::string line;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '\n')
      line += "\\n";
    else if (*p == '\r')
      line += "\\r";
    else
      line += *p;
  }
  return line;
}

// The text cut to at most keep bytes, never inside a UTF-8 sequence, with
// "..." after it.
std::string shortened(const std::string& text, size_t keep) {
  // text[keep] is the first byte dropped. While it is a continuation byte (10xxxxxx) the cut would
  // split a character, so keep moves back. For the bytes 61 C3 A9 and keep 2, the byte at 2 is A9,
  // keep becomes 1 and the result is "a...". With keep equal to the size, the string's own
  // terminator is read, which stops the loop.
  if (keep > text.size()) keep = text.size();
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return text.substr(0, keep) + "...";
}

struct FramedPair {
  std::string key;
  std::string value;
  bool text;
};

// Parses run one at a time in the whole process.
Vexo_Mutex& metaMessageFactoryMutex() {
  // Allocated and not deleted, so a thread still parsing while static objects are destroyed at
  // exit finds a live mutex.
  static Vexo_Mutex* mutex = new Vexo_Mutex();  // lives to the end of the process
  return *mutex;
}

}  // namespace

// ---------------------------------------------------------------------------
// Numbers on the wire

namespace vexowire {

void formatInt32(int32_t value, char* buffer) {
  snprintf(buffer, kIntTextSize, "%d", static_cast<int>(value));
}

void formatUnsigned32(uint32_t value, char* buffer) {
  // The same 32 bits are printed as signed: 4294967295 travels as "-1", and parseInt32 followed by
  // a cast restores it.
  formatInt32(static_cast<int32_t>(value), buffer);
}

void formatDouble(double value, char* buffer) {
  // to_chars ignores the locale and writes no terminator, so one byte of the buffer is held back
  // for the zero stored at r.ptr.
  std::to_chars_result r =
      std::to_chars(buffer, buffer + kDoubleTextSize - 1, value, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) {
    buffer[0] = '\0';  // cannot happen within kDoubleTextSize
    return;
  }
  *r.ptr = '\0';
}

int32_t parseInt32(const char* text, int base) {
  if (!text) return 0;
  // Parsed in 64 bits and then reduced to the low 32, so "4294966630" and "-666" give the same
  // result. Text without a leading number gives 0. Beyond the 64-bit range strtoll saturates, so a
  // huge positive number ends up as -1.
  long long v = strtoll(text, nullptr, base);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

double parseDouble(const char* text) {
  if (!text) return 0.0;
  // from_chars accepts neither leading white space nor "+", so both are skipped by hand.
  // Characters after the number are ignored: " +1.5x" reads as 1.5.
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' ||
         *text == '\f')
    ++text;
  if (*text == '+') ++text;
  double v = 0.0;
  std::from_chars_result r = std::from_chars(text, text + strlen(text), v);
  if (r.ec == std::errc::invalid_argument) return 0.0;
  return v;  // out of range: from_chars leaves v as it was (0.0)
}

}  // namespace vexowire

// ---------------------------------------------------------------------------
// VexoStringMapEntry / VexoStringMap

VexoStringMapEntry::VexoStringMapEntry(const char* key, const char* value)
    : m_key(copyText(key)), m_value(copyText(value)), m_next(nullptr) {}

VexoStringMapEntry::~VexoStringMapEntry() {
  free(m_key);
  free(m_value);
  // Delete the rest of the chain without recursion, so a long list cannot
  // exhaust the stack.
  VexoStringMapEntry* next = m_next;
  while (next) {
    VexoStringMapEntry* after = next->m_next;
    // Detached before the delete, so the nested destructor finds no successor and the depth stays
    // at one. The link must be saved in after first.
    next->m_next = nullptr;
    delete next;
    next = after;
  }
}

VexoStringMap::VexoStringMap() : m_lock(new Vexo_Mutex()), m_head(nullptr) {}

VexoStringMap::~VexoStringMap() {
  // Waits for a put or get still in progress. No thread may start using the map from here on,
  // since the lock itself is deleted last.
  m_lock->lock();
  delete m_head;
  m_head = nullptr;
  m_lock->unlock();
  delete m_lock;
}

void VexoStringMap::put(const char* key, const char* value) {
  if (!key) {
    vexo_logError("VexoStringMap::put() - refusing a pair without a key");
    return;
  }
  Vexo_MutexLocker hold(m_lock);
  // Remembers the tail while searching, so a new key is appended and the order of first puts is
  // kept.
  VexoStringMapEntry* last = nullptr;
  for (VexoStringMapEntry* e = m_head; e; e = e->m_next) {
    if (strcmp(e->m_key, key) == 0) {
      // Copied before the old value is freed, because value may point into that old value, as in
      // put(k, get(k)).
      char* copy = copyText(value);
      free(e->m_value);
      e->m_value = copy;
      return;
    }
    last = e;
  }
  VexoStringMapEntry* entry = new VexoStringMapEntry(key, value);
  if (last)
    last->m_next = entry;
  else
    m_head = entry;
}

const char* VexoStringMap::get(const char* key) {
  if (!key) return nullptr;
  Vexo_MutexLocker hold(m_lock);
  for (VexoStringMapEntry* e = m_head; e; e = e->m_next)
    if (strcmp(e->m_key, key) == 0) return e->m_value;
  return nullptr;
}

void VexoStringMap::lockMap() { m_lock->lock(); }
void VexoStringMap::unlockMap() { m_lock->unlock(); }

// ---------------------------------------------------------------------------
// VexoMetaMessage

VexoMetaMessage::VexoMetaMessage()
    : m_instance(-1),
      m_command(copyText("invalid")),
      m_pairs(new VexoStringMap()),
      m_textKeys(new VexoStringMap()) {}

VexoMetaMessage::~VexoMetaMessage() {
  free(m_command);
  delete m_pairs;
  delete m_textKeys;
}

void VexoMetaMessage::setMessageCommand(const char* command) {
  // Copy first, free second: command may be the pointer that getMessageCommand returned.
  char* copy = copyText(command);
  free(m_command);
  m_command = copy;
}

void VexoMetaMessage::addKeyValuePair(const char* key, const char* value) {
  m_pairs->put(key, value);
}

const char* VexoMetaMessage::getValueUsingKey(const char* key) { return m_pairs->get(key); }

void VexoMetaMessage::addKeyTextValuePair(const char* key, const char* value) {
  m_pairs->put(key, value);
  // m_textKeys serves as a set: a key's presence is the mark, and its empty value is not used. The
  // mark stays even if the key is later replaced through addKeyValuePair. A null key is skipped
  // here because the put above has already logged it.
  if (key) m_textKeys->put(key, "");
}

void VexoMetaMessage::addKeyIntValuePair(const char* key, int32_t value) {
  char text[vexowire::kIntTextSize] = {0};
  vexowire::formatInt32(value, text);
  m_pairs->put(key, text);
}

int32_t VexoMetaMessage::getIntValueUsingKey(const char* key) {
  const char* v = m_pairs->get(key);
  // The missing value stands for an absent key only. A value that is present but not numeric gives
  // 0, and a stored -666 cannot be told from an absent key.
  return v ? vexowire::parseInt32(v, 10) : kVexoMissingValue;
}

void VexoMetaMessage::addKeyLongValuePair(const char* key, int32_t value) {
  addKeyIntValuePair(key, value);
}

int32_t VexoMetaMessage::getLongValueUsingKey(const char* key) {
  const char* v = m_pairs->get(key);
  // Base 0 also accepts prefixed numbers: "0x10" gives 16 and "010" gives 8, where the base 10
  // getter gives 0 and 10. Values written by addKeyLongValuePair read the same either way.
  return v ? vexowire::parseInt32(v, 0) : kVexoMissingValue;
}

void VexoMetaMessage::addKeyUnsignedLongValuePair(const char* key, uint32_t value) {
  char text[vexowire::kIntTextSize] = {0};
  vexowire::formatUnsigned32(value, text);
  m_pairs->put(key, text);
}

uint32_t VexoMetaMessage::getUnsignedLongValueUsingKey(const char* key) {
  const char* v = m_pairs->get(key);
  return static_cast<uint32_t>(v ? vexowire::parseInt32(v, 10) : kVexoMissingValue);
}

void VexoMetaMessage::addKeyDoubleValuePair(const char* key, double value) {
  char text[vexowire::kDoubleTextSize] = {0};
  vexowire::formatDouble(value, text);
  m_pairs->put(key, text);
}

double VexoMetaMessage::getDoubleValueUsingKey(const char* key) {
  const char* v = m_pairs->get(key);
  return v ? vexowire::parseDouble(v) : static_cast<double>(kVexoMissingValue);
}

bool VexoMetaMessage::serialize(char* buffer, int size) {
  if (!buffer || size <= 0) {
    vexo_logError("VexoMetaMessage::serialize() - no buffer for '%s'", m_command);
    return false;
  }
  // Clearing first means every refusal below leaves an empty buffer, and it also supplies the
  // terminator after the final copy.
  memset(buffer, 0, static_cast<size_t>(size));
  if (holdsLineEnd(m_command)) {
    vexo_logError("VexoMetaMessage::serialize() - refusing message: its command holds a line end");
    return false;
  }
  std::vector<FramedPair> pairs;
  // A flag ends the loop instead of a return, so unlockMap is reached on refusal too.
  bool refused = false;
  m_pairs->lockMap();
  for (VexoStringMapEntry* e = m_pairs->getHead(); e && !refused; e = e->getNext()) {
    const char* key = e->getKey();
    // Takes the second map's lock while the first is held. addKeyTextValuePair takes them one
    // after the other, so the two orders cannot block each other.
    const bool text = m_textKeys->get(key) != nullptr;
    // parse splits at the first ':', so one inside a key would move the split, while a value may
    // hold it. A pair named MSG would overwrite the command on arrival, and MSGEND would end the
    // parse early.
    if (holdsLineEnd(key) || strchr(key, ':') || strcmp(key, kCommandKey) == 0 ||
        strcmp(key, kEndKey) == 0) {
      vexo_logError("VexoMetaMessage::serialize() - refusing '%s': a key holds a line end, "
                    "':' or a framing word",
                    m_command);
      refused = true;
    } else if (holdsLineEnd(e->getValue()) && !text) {
      vexo_logError("VexoMetaMessage::serialize() - refusing '%s': the value of '%s' holds a "
                    "line end",
                    m_command, key);
      refused = true;
    } else if (holdsLineEnd(e->getValue())) {
      vexo_logWarning("VexoMetaMessage::serialize() - '%s': the line ends in the text of '%s' "
                      "travel as \\n and \\r",
                      m_command, key);
      // parse does not undo this: the receiver gets the two characters, not a line end.
      pairs.push_back({key, oneLine(e->getValue()), true});
    } else {
      pairs.push_back({key, e->getValue(), text});
    }
  }
  m_pairs->unlockMap();
  if (refused) return false;

  const size_t bound = static_cast<size_t>(size) - 1;
  // Must count exactly what is written below. Command "X" with the pair A:b gives 11 + 9 + 13 = 33
  // characters.
  auto framedLength = [&] {
    size_t n = kPrefixLength + strlen(kCommandKey) + 1 + strlen(m_command) + 1;
    for (const FramedPair& p : pairs) n += kPrefixLength + p.key.size() + 1 + p.value.size() + 1;
    return n + kEndLineLength + 1;
  };
  size_t length = framedLength();
  // Too long: the texts to read give way, the last first, down to "...";
  // paths and names never do.
  for (size_t k = pairs.size(); k > 0 && length > bound; --k) {
    FramedPair& p = pairs[k - 1];
    const size_t excess = length - bound;
    // A text of three characters or fewer would not get shorter by becoming "...".
    if (!p.text || p.value.size() <= 3) continue;
    // The three dots must be paid for as well. With 100 characters and an excess of 20, 77 are
    // kept and the result has 80. With only 10 characters nothing is kept, 7 are saved, and the
    // next earlier text has to give the other 13.
    const size_t keep = p.value.size() > excess + 3 ? p.value.size() - excess - 3 : 0;
    vexo_logWarning("VexoMetaMessage::serialize() - '%s': the text of '%s' (%zu characters) is "
                    "shortened to fit the message",
                    m_command, p.key.c_str(), p.value.size());
    p.value = shortened(p.value, keep);
    // Measured again rather than subtracted, since shortened may drop extra bytes at a UTF-8
    // boundary.
    length = framedLength();
  }
  if (length > bound) {
    vexo_logError("VexoMetaMessage::serialize() - refusing '%s': its text is longer than %d "
                  "characters",
                  m_command, size - 1);
    return false;
  }
  std::string framed = std::string(kPrefix) + kCommandKey + ":" + m_command + "\n";
  for (const FramedPair& p : pairs) framed += kPrefix + p.key + ":" + p.value + "\n";
  framed += std::string(kEndLine) + "\n";
  memcpy(buffer, framed.data(), framed.size());
  return true;
}

bool safeCat(char* text, int size, const char* addition) {
  if (!addition || !*addition) return true;  // nothing to add
  if (!text || size <= 0) return false;
  // The search for the terminator stops at size, so an unterminated buffer is not read past its
  // end.
  size_t used = strnlen(text, static_cast<size_t>(size));
  if (used >= static_cast<size_t>(size)) return false;  // no terminator: touch nothing
  size_t room = static_cast<size_t>(size) - 1 - used;
  size_t want = strlen(addition);
  // Whatever fits is still appended when the result is false: size 8 holding "abcde" has room for
  // 2, so adding "xyz" leaves "abcdexy".
  size_t n = want < room ? want : room;
  memcpy(text + used, addition, n);
  text[used + n] = '\0';
  return n == want;
}

// ---------------------------------------------------------------------------
// VexoMetaMessageFactory

char* VexoMetaMessageFactory::custom_strtok_r(char* text, const char* delimiters,
                                              char** position) {
  if (!position || !delimiters) return nullptr;
  char* s = text ? text : *position;
  if (!s) return nullptr;
  // Skipping a whole run of delimiters is what makes blank lines vanish: "a\n\nb" yields "a", then
  // "b".
  s += strspn(s, delimiters);
  if (*s == '\0') {
    *position = s;
    return nullptr;
  }
  char* end = s + strcspn(s, delimiters);
  if (*end != '\0') {
    *end = '\0';
    *position = end + 1;
  } else {
    *position = end;
  }
  return s;
}

VexoMetaMessage* VexoMetaMessageFactory::parse(int32_t instanceNumber, char* text) {
  // Logged before the split, which puts zeros into the text and would cut the log line short.
  vexo_logDev("VexoMetaMessageFactory::parse %d %s", instanceNumber, text ? text : "");
  Vexo_MutexLocker hold(&metaMessageFactoryMutex());
  VexoMetaMessage* message = new VexoMetaMessage();
  message->setBackgroundInstanceNumber(instanceNumber);
  if (!text) return message;

  char* position = nullptr;
  for (char* line = custom_strtok_r(text, "\n", &position); line;
       line = custom_strtok_r(nullptr, "\n", &position)) {
    size_t length = strlen(line);
    // Accepts lines ended by "\r\n" too; otherwise the "\r" would become part of the value.
    if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
    if (strncmp(line, kPrefix, kPrefixLength) != 0) {
      vexo_logWarning("VexoMetaMessageFactory::parse() - ignoring '%s'", line);
      continue;
    }
    // Only the first ':' divides, so "Vexo-PATH:C:/a" gives key PATH and value "C:/a".
    char* colon = strchr(line, ':');
    if (!colon) {
      vexo_log("VexoMetaMessageFactory::parse() - No Key Value delimiter");
      continue;
    }
    *colon = '\0';
    const char* key = line + kPrefixLength;
    const char* value = colon + 1;
    if (strcmp(key, kCommandKey) == 0) {
      message->setMessageCommand(value);
    } else if (strcmp(key, kEndKey) == 0) {
      break;
    } else {
      // A repeated key keeps its first place and takes the last value. Pairs arrive unmarked, so
      // serializing a parsed message again shortens none of them.
      message->addKeyValuePair(key, value);
    }
  }
  return message;
}

VexoMetaMessageFactory::FrameStatus VexoMetaMessageFactory::findFrame(const char* data,
                                                                      size_t length,
                                                                      size_t* frameLength,
                                                                      bool atEndOfInput) {
  size_t ignored = 0;
  if (!frameLength) frameLength = &ignored;
  *frameLength = 0;
  if (!data) return kFrameIncomplete;
  const size_t bound = static_cast<size_t>(kVexoMessageMaxTextLength);

  size_t pos = 0;
  // pos is at the start of a line on each pass, so the end marker inside a value is not mistaken
  // for an end line.
  while (pos < length) {
    const char* nl = static_cast<const char*>(memchr(data + pos, '\n', length - pos));
    size_t lineEnd = nl ? static_cast<size_t>(nl - data) : length;
    bool endLine = lineEnd - pos >= kEndLineLength &&
                   memcmp(data + pos, kEndLine, kEndLineLength) == 0;
    // Without its "\n" the end line may still be arriving, so it counts only once the input is
    // known to be over.
    if (endLine && (nl || atEndOfInput)) {
      size_t total = nl ? lineEnd + 1 : length;
      *frameLength = total;
      // Length is tested before zero bytes, so a frame with both problems is reported as too long.
      // frameLength is already set, letting the caller drop exactly this frame and keep what
      // follows.
      if (total > bound) return kFrameTooLong;
      if (memchr(data, '\0', total)) return kFrameMalformed;
      return kFrameComplete;
    }
    if (!nl) break;
    pos = lineEnd + 1;
  }
  // Exactly 1023 bytes without an end line still count as incomplete; one more makes them too
  // long, with frameLength left at 0.
  if (length > bound) return kFrameTooLong;  // no end line within the bound
  return kFrameIncomplete;
}
