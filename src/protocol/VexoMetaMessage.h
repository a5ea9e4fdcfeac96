// The neutral text form of a message that crosses a pipe: a command and an
// ordered list of key/value pairs, its framed text, and the parser that turns
// framed text back into it.
//
// Framed text, one line each, every line ended by "\n":
//   Vexo-MSG:<command>
//   Vexo-<key>:<value>        (one per pair, in the order first put)
//   Vexo-MSGEND:
// The whole text, end line included, holds at most 1023 characters.
#pragma once

#include <cstddef>
#include <cstdint>

class Vexo_Mutex;
class VexoIPCEvent;

// Size of every buffer that holds the framed text of one message, and the
// longest text (end line included) that fits in it with its terminator.
constexpr int kVexoMessageBufferSize = 1024;
constexpr int kVexoMessageMaxTextLength = kVexoMessageBufferSize - 1;

// Value a typed getter yields when its key is missing.
constexpr int32_t kVexoMissingValue = -666;

// One pair of a VexoStringMap. Owns its key, its value and its successor.
class VexoStringMapEntry {
 public:
  VexoStringMapEntry(const char* key, const char* value);
  virtual ~VexoStringMapEntry();
  VexoStringMapEntry(const VexoStringMapEntry&) = delete;
  VexoStringMapEntry& operator=(const VexoStringMapEntry&) = delete;

  const char* getKey() const { return m_key; }
  const char* getValue() const { return m_value; }
  VexoStringMapEntry* getNext() const { return m_next; }

 private:
  friend class VexoStringMap;
  char* m_key;
  char* m_value;
  VexoStringMapEntry* m_next;
};

// Ordered pairs with unique keys (exact, case-sensitive). Putting an existing
// key replaces its value and keeps its place. Every put and get runs under
// the map's own lock.
class VexoStringMap {
 public:
  VexoStringMap();
  virtual ~VexoStringMap();
  VexoStringMap(const VexoStringMap&) = delete;
  VexoStringMap& operator=(const VexoStringMap&) = delete;

  // A null key is refused (error log); a null value is stored as "".
  void put(const char* key, const char* value);
  // The map's own copy of the value, or null. Valid until the pair is
  // replaced or the map is deleted.
  const char* get(const char* key);

  // For a caller that walks the list: lock, follow getNext() from getHead(),
  // unlock.
  void lockMap();
  VexoStringMapEntry* getHead() { return m_head; }
  void unlockMap();

 private:
  Vexo_Mutex* m_lock;
  VexoStringMapEntry* m_head;
};

class VexoMetaMessage {
 public:
  // Instance number -1, command "invalid", no pairs.
  VexoMetaMessage();
  virtual ~VexoMetaMessage();
  VexoMetaMessage(const VexoMetaMessage&) = delete;
  VexoMetaMessage& operator=(const VexoMetaMessage&) = delete;

  // Never part of the text: the receiving side sets it from the process the
  // text came from.
  void setBackgroundInstanceNumber(int32_t instance) { m_instance = instance; }
  int32_t getBackgroundInstanceNumber() const { return m_instance; }

  // Keeps a copy (null is stored as "").
  void setMessageCommand(const char* command);
  const char* getMessageCommand() const { return m_command; }

  void addKeyValuePair(const char* key, const char* value);
  const char* getValueUsingKey(const char* key);
  // A value that is text for the user to read (a reason, an alert's
  // words), not a path or a name another process acts on. Kept as given;
  // only its framed text differs where the frame cannot carry it whole: a
  // line end travels as the two characters "\n" or "\r", and a message
  // too long for the frame has such values shortened (ending in "...")
  // until it fits, so the answer still reaches the user. Each change is
  // logged.
  void addKeyTextValuePair(const char* key, const char* value);

  // Typed pairs. Integers keep 32-bit wire semantics: "%i" and "%li" travel
  // as signed decimal; an unsigned value travels as the signed decimal of the
  // same 32 bits (2^31 and above as negative numbers) and reads back to the
  // same bits. Doubles travel in fixed point with six decimals, always with
  // "." whatever the process locale. A missing key yields -666 (unsigned:
  // 4294966630; double: -666.0).
  void addKeyIntValuePair(const char* key, int32_t value);
  int32_t getIntValueUsingKey(const char* key);
  void addKeyLongValuePair(const char* key, int32_t value);
  int32_t getLongValueUsingKey(const char* key);
  void addKeyUnsignedLongValuePair(const char* key, uint32_t value);
  uint32_t getUnsignedLongValueUsingKey(const char* key);
  void addKeyDoubleValuePair(const char* key, double value);
  double getDoubleValueUsingKey(const char* key);

  VexoStringMap* getPairs() { return m_pairs; }

  // Writes the framed text into buffer (size bytes, all cleared first).
  // Refuses, with an error log line and false, and leaves the buffer empty
  // (all zero) when the text would not fit in size - 1 characters, when the
  // command, a key or a value holds a line end ("\r" or "\n"), or when a key
  // holds ":". A refused message is never written cut or altered; only the
  // values put with addKeyTextValuePair are written in their one-line,
  // shortened form where they must be (see there).
  bool serialize(char* buffer, int size);

 private:
  int32_t m_instance;
  char* m_command;
  VexoStringMap* m_pairs;
  VexoStringMap* m_textKeys;  // the keys of the values that are text to read
};

// Appends addition to the zero-terminated text in a buffer of size bytes,
// copying at most size - 1 - strlen(text) characters, so the text and its
// terminator always stay inside the buffer. Returns false when the addition
// did not fit whole.
bool safeCat(char* text, int size, const char* addition);

class VexoMetaMessageFactory {
 public:
  // Builds a new message (the caller deletes it) from framed text; never
  // null. The text is split in place, so the caller's buffer is consumed.
  // Lenient: lines without the "Vexo-" prefix or without ":" are logged and
  // skipped; "Vexo-MSGEND:" ends the parse; without a command line the
  // command stays "invalid"; without an end line the text is read to its end.
  // Parses of all threads of the process run one at a time.
  static VexoMetaMessage* parse(int32_t instanceNumber, char* text);

  // strtok_r contract: leading delimiters skipped, the token is ended in
  // place, null when no token is left; an empty token is never returned.
  static char* custom_strtok_r(char* text, const char* delimiters, char** position);

  // What the start of a byte stream holds, for a reader that collects the
  // text of one message before parsing it.
  enum FrameStatus {
    kFrameComplete,    // one whole message: *frameLength bytes, through the
                       // "\n" that ends its end line (or through the end
                       // line itself when it is the last thing in the data)
    kFrameIncomplete,  // no end line yet and still within the bound: read more
    kFrameTooLong,     // no end line within 1023 characters: refuse it.
                       // *frameLength is the length through the next end line
                       // when the data holds one (discard that much), else 0
                       // (discard everything and keep discarding lines up to
                       // and including the next end line)
    kFrameMalformed    // a zero byte inside the message: *frameLength as for
                       // kFrameComplete; discard that much
  };
  // An end line is a line that begins with "Vexo-MSGEND:". data need not be
  // zero-terminated. With atEndOfInput, a final end line without its "\n"
  // completes the message; otherwise it is still incomplete.
  static FrameStatus findFrame(const char* data, size_t length, size_t* frameLength,
                               bool atEndOfInput = false);

  // The type number of the message type that travels on pipes with exactly
  // this command (whole text, case-sensitive), or -1. Types that never leave
  // their process are not found.
  static int32_t typeForCommand(const char* command);

  // A new typed message (the caller owns it) of the given type, built from
  // the meta message with that type's constructor; null for a number outside
  // 0 to 47.
  static VexoIPCEvent* createEvent(int32_t eventType, VexoMetaMessage* message);

  // createEvent for the travelling type whose command the message carries;
  // null, with a warning, when no travelling type has that command.
  static VexoIPCEvent* createEventForCommand(VexoMetaMessage* message);
};
