/*
 * Reads a LightWave scene into a tree of properties, lets callers look up and change top-level
 * values, and writes the tree back as text. loadSceneFile takes lines from fgetsEx and hands them
 * to processInput, whose state goes from 1 (signature) to 2 (version) to 0 (body). In the body,
 * blockStack holds the open blocks, and addToScene puts a new property into the innermost one or,
 * with none open, into the scene. The scene and the blocks own their properties and delete them.
 * Writing is refused while incomplete is set, which a load clears only at full detail.
 */
#include "LWScene.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Indentation stops growing at 100 blanks (50 levels).
const int kMaxIndent = 100;

std::string indentation(int depth) {
  int blanks = depth * 2;
  if (blanks > kMaxIndent) blanks = kMaxIndent;
  // Depth 3 gives 6 blanks and depth 60 is held at 100. A negative count would become a huge size
  // in the cast below.
  if (blanks < 0) blanks = 0;
  return std::string(static_cast<size_t>(blanks), ' ');
}

// Text after the number is accepted: "5 x" reads as 5, while "x5" fails.
bool readInt(const std::string& text, int* value) { return sscanf(text.c_str(), "%d", value) == 1; }

// The text without leading and trailing blanks and tabs.
std::string trimmedBothEnds(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// LWSceneProperty

LWSceneProperty::LWSceneProperty(const std::string& text, _lw_scene_property_type t)
    : unnamed(0), type(t) {
  // A text without a key goes into value, and unnamed keeps it out of the scene's name index.
  if (t == LW_SCENE_PROPERTY_VALUE_ONLY) {
    value = text;
    unnamed = 1;
  } else {
    name = text;
  }
}

LWSceneProperty::~LWSceneProperty() { deleteAllChildren(); }

void LWSceneProperty::deleteAllChildren() {
  while (!children.empty()) {
    // Deleting a child runs its destructor, which deletes that child's own children, so the whole
    // subtree goes.
    delete children.back();
    children.pop_back();
  }
}

void LWSceneProperty::print(FILE* file, int depth) const {
  // Texts are written whole: the reader keeps every byte of a line, a zero
  // byte too, so a scene reads back as it was read.
  auto put = [file](const std::string& text) { fwrite(text.data(), 1, text.size(), file); };
  std::string indent = indentation(depth);
  // The type is tested as well, so that a block without children still gets its braces.
  if (!children.empty() || type == LW_SCENE_PROPERTY_BLOCK) {
    put(indent + "{ " + name + "\n");
    for (const LWSceneProperty* child : children) child->print(file, depth + 1);
    put(indent + "}\n");
  } else if (type == LW_SCENE_PROPERTY_VALUE_ONLY) {
    put(indent + value + "\n");
  } else {
    // One blank is written because splitString removes exactly one; further blanks are part of the
    // value and come back unchanged.
    put(indent + name + " " + value + "\n");
  }
}

// ---------------------------------------------------------------------------
// LWScene

LWScene::LWScene() : version(0), incomplete(true) {}

LWScene::~LWScene() {
  while (!properties.empty()) {
    delete properties.back();
    properties.pop_back();
  }
  index.clear();
}

LWSceneProperty* LWScene::getProperty(const std::string& name) const {
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// The scene takes ownership and deletes the property in its destructor.
void LWScene::addProperty(LWSceneProperty* property) {
  if (!property) return;
  properties.push_back(property);
  // When a name occurs twice, lookups find the later property, but both stay in the list and are
  // written. Properties inside blocks do not pass through here, so they cannot be looked up by
  // name.
  if (!property->unnamed) index[property->name] = property;
}

void LWScene::updateProperty(const std::string& name, const std::string& value) {
  LWSceneProperty* p = getProperty(name);
  if (!p) throw LWScenePropertyAccessException("Could not find property for updating.");
  if (!p->children.empty())
    throw LWScenePropertyAccessException("Can not update a non-scalar property with a single value.");
  p->value = value;
}

const char* LWScene::getValueForProperty(const std::string& name) const {
  LWSceneProperty* p = getProperty(name);
  if (!p) throw LWScenePropertyAccessException("Property does not exist.");
  if (!p->children.empty()) throw LWScenePropertyAccessException("Property does not have a scalar value.");
  // The pointer belongs to the property and stops being valid when its value changes or the scene
  // is destroyed.
  return p->value.c_str();
}

int LWScene::getIntValueForProperty(const std::string& name) const {
  int value = 0;
  if (!readInt(getValueForProperty(name), &value)) throw LWScenePropertyAccessException("Property is not an integer.");
  return value;
}

// ---------------------------------------------------------------------------
// LWSceneParser

LWSceneParser::LWSceneParser() : state(1), depth(0) {}
LWSceneParser::~LWSceneParser() {}

bool LWSceneParser::ltrim(const std::string& text, std::string* out) {
  // An empty line gives false and is dropped by the caller; a line of blanks gives true with an
  // empty text and is kept.
  if (text.empty()) return false;
  size_t start = text.find_first_not_of(" \t");
  *out = start == std::string::npos ? std::string() : text.substr(start);
  return true;
}

// "  Key a b" gives the key "Key" and the value "a b". A tab does not end the key, and a line with
// no blank after its first word gives false.
bool LWSceneParser::splitString(const std::string& text, std::string* key, std::string* value) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  size_t blank = text.find(' ', start);
  if (blank == std::string::npos) return false;
  *key = text.substr(start, blank - start);
  *value = text.substr(blank + 1);
  return true;
}

void LWSceneParser::addToScene(LWSceneProperty* property, LWScene* scene) {
  // depth equals the number of entries in blockStack, so back() exists whenever depth is above 0.
  if (depth > 0) blockStack.back()->children.push_back(property);
  else scene->addProperty(property);
}

void LWSceneParser::processInput(const std::string& line, LWScene* scene, __lw_scene_parser_detail_lvl /*detail*/) {
  if (state == 1) {
    if (line != "LWSC") throw LWSceneParseException("Not a Lightwave Scene File.");
    state = 2;
    return;
  }
  if (state == 2) {
    int v = 0;
    if (!readInt(line, &v)) throw LWSceneParseException("Could not read scene version");
    // Version 3 is the lowest accepted.
    if (v <= 2) throw LWSceneParseException("Unsupported version of LW Scene file ");
    scene->version = v;
    state = 0;
    return;
  }
  // Body. Braces act only on lines of their own: a block opens on a line
  // that begins (after blanks and tabs) with "{", and closes on a line that
  // holds "}" alone; a brace inside a value stays part of that value.
  size_t first = line.find_first_not_of(" \t");
  if (first != std::string::npos && line[first] == '{') {
    std::string rest = line.substr(first);
    // A name must follow the brace and one separating character: "{ Item" gives "Item", while "{ "
    // is refused.
    if (rest.size() <= 2) throw LWSceneParseException("LW Scene file is corrupt. no matcing brace.");
    // print and the destructor call themselves once per level, so this limit also bounds their use
    // of the stack.
    if (depth >= kMaxDepth) throw LWSceneParseException("LW Scene file is corrupt. blocks nested too deeply.");
    LWSceneProperty* block = new LWSceneProperty(rest.substr(2), LW_SCENE_PROPERTY_BLOCK);
    // The block is added before it is pushed; the other way round it would become its own child.
    addToScene(block, scene);
    blockStack.push_back(block);
    ++depth;
    return;
  }
  if (trimmedBothEnds(line) == "}") {
    // A closing line without an open block is dropped.
    if (depth > 0) {
      --depth;
      blockStack.pop_back();
    }
    return;
  }
  std::string key, value;
  if (splitString(line, &key, &value)) {
    LWSceneProperty* p = new LWSceneProperty(key, LW_SCENE_PROPERTY_KEY_VALUE);
    p->value = value;
    addToScene(p, scene);
    return;
  }
  std::string text;
  if (ltrim(line, &text)) addToScene(new LWSceneProperty(text, LW_SCENE_PROPERTY_VALUE_ONLY), scene);
}

bool LWSceneParser::fgetsEx(std::string* line, FILE* file, long long* total, int mostBytes, size_t mostStored,
                            bool* fits) {
  line->clear();
  *fits = true;
  bool any = false;
  int read = 0;
  for (;;) {
    int c = getc(file);
    // A last line without a newline is still returned; false means that not one byte was left.
    if (c == EOF) return any;
    any = true;
    ++*total;
    // The total runs over all lines, so this also stops a file that grows after its size was
    // checked.
    if (*total > kMostSceneBytes) throw LWSceneParseException("The scene file is too large.");
    if (c == '\n') break;
    // read counts dropped carriage returns too, so a line made of them also reaches the limit. The
    // stored length is tested before the next byte is added: with a limit of 4, a fifth byte may
    // be stored and the sixth is refused.
    if (mostBytes > 0 && (++read > mostBytes || line->size() > mostStored)) {
      *fits = false;
      return true;
    }
    if (c == '\r') continue;
    line->push_back(static_cast<char>(c));
  }
  return true;
}

int LWSceneParser::loadSceneFile(const char* path, LWScene* scene, __lw_scene_parser_detail_lvl detail) {
  scene->incomplete = detail != LW_SCENE_PARSER_DETAIL_FULL;
  if (!path) return 0;
  // Opened without waiting for a writer, so a named pipe is refused rather
  // than blocking until one comes.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw LWSceneParseException("Could not open scene file for parsing.");
  struct stat st;
  // The open file is examined, not the path, so what is checked here is the same file that is read
  // below.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw LWSceneParseException("The scene is not a regular file.");
  }
  if (st.st_size > kMostSceneBytes) {
    close(fd);
    throw LWSceneParseException("The scene file is too large.");
  }
  // From here the stream owns the descriptor and fclose closes both; until then each error path
  // has to call close.
  FILE* f = fdopen(fd, "r");
  if (!f) {
    close(fd);
    throw LWSceneParseException("Could not open scene file for parsing.");
  }
  // Everything a former load left behind is reset, so one parser can be used again even after a
  // failure.
  state = 1;
  depth = 0;
  blockStack.clear();
  std::string line;
  long long total = 0;
  long long model = 0;
  try {
    for (;;) {
      // The signature line is "LWSC": a longer one is refused at once.
      bool fits = true;
      const bool signature = state == 1;
      if (!fgetsEx(&line, f, &total, signature ? kMostSignatureLineBytes : kMostLineBytes,
                   signature ? 4 : size_t(kMostLineBytes), &fits))
        break;
      if (!fits && signature) throw LWSceneParseException("Not a Lightwave Scene File.");
      if (!fits) throw LWSceneParseException("The scene file has a line that is too long.");
      if (!line.empty()) {
        // Each non-empty line is charged its length plus a fixed amount for the property made from
        // it, since many short lines need far more memory than their bytes in the file.
        model += static_cast<long long>(line.size()) + kLineModelBytes;
        if (model > kMostModelBytes) throw LWSceneParseException("The scene file is too large.");
      }
      processInput(line, scene, detail);
    }
  } catch (...) {
    // Properties added before the error stay in the scene, which owns them; just the stream and
    // the block stack are cleared up here.
    fclose(f);
    blockStack.clear();
    throw;
  }
  fclose(f);
  blockStack.clear();
  // A file that ends before its version line (an empty one above all) is
  // no scene: nothing may be written from it.
  if (state == 1) throw LWSceneParseException("The scene file is empty.");
  if (state == 2) throw LWSceneParseException("Could not read scene version");
  return 0;
}

// ---------------------------------------------------------------------------
// LWSceneWriter

void LWSceneWriter::writeScene(const char* path) {
  if (!m_scene) throw LWSceneWriterException("No Scene Object provided.");
  if (m_scene->incomplete) throw LWSceneWriterException("Scene object is missing details.");
  if (!path) throw LWSceneWriterException("No scene output file provided.");
  // Opening empties an existing file, so the checks above come first and a refused scene leaves
  // that file untouched.
  FILE* f = fopen(path, "w");
  if (!f) throw LWSceneWriterException("Could not open open scene file for output.");
  fprintf(f, "LWSC\n");
  // The empty line after the version is dropped on reading, so it does not add a property on each
  // round trip.
  fprintf(f, "%d\n\n", m_scene->version);
  for (const LWSceneProperty* p : m_scene->properties) p->print(f, 0);
  // A scene that did not reach the disk whole is an error, not a success.
  bool failed = ferror(f) != 0;
  // fclose stands first so that it runs even after a write error; it also flushes the last bytes
  // and can fail by itself.
  if (fclose(f) != 0 || failed) throw LWSceneWriterException("Could not write scene file.");
}
