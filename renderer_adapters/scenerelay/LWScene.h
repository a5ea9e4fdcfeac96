// LightWave scene files (".lws"): a text format of one setting per line,
// "Key value", with nested blocks opened by a line "{ Name" and closed by a
// line "}". The model keeps every non-empty line so that a scene can be
// written back with only the changed values differing:
//
//   LWSC
//   3
//
//   FirstFrame 1
//   { Envelope
//     Key value
//   }
//
// Written form: line feeds only, two blanks of indentation per block level,
// no empty lines but the one after the version.
#pragma once

#include <stdio.h>

#include <exception>
#include <map>
#include <string>
#include <vector>

enum _lw_scene_property_type {
  LW_SCENE_PROPERTY_KEY_VALUE = 0,
  LW_SCENE_PROPERTY_VALUE_ONLY = 1,
  LW_SCENE_PROPERTY_BLOCK = 2,
};

enum __lw_scene_parser_detail_lvl {
  LW_SCENE_PARSER_DETAIL_FULL = 0,
  LW_SCENE_PARSER_DETAIL_PARTIAL = 1,
};

class LWSceneParseException : public std::exception {
 public:
  explicit LWSceneParseException(const std::string& message) : m_message(message) {}
  virtual ~LWSceneParseException() throw() {}
  virtual const char* what() const throw() { return m_message.c_str(); }

 private:
  std::string m_message;
};

class LWScenePropertyAccessException : public std::exception {
 public:
  explicit LWScenePropertyAccessException(const std::string& message) : m_message(message) {}
  virtual ~LWScenePropertyAccessException() throw() {}
  virtual const char* what() const throw() { return m_message.c_str(); }

 private:
  std::string m_message;
};

class LWSceneWriterException : public std::exception {
 public:
  explicit LWSceneWriterException(const std::string& message) : m_message(message) {}
  virtual ~LWSceneWriterException() throw() {}
  virtual const char* what() const throw() { return m_message.c_str(); }

 private:
  std::string m_message;
};

// One line (key and value, or value only) or one block of a scene.
class LWSceneProperty {
 public:
  // Value-only: text is the value; key-and-value and block: text is the name.
  LWSceneProperty(const std::string& text, _lw_scene_property_type type);
  virtual ~LWSceneProperty();

  void deleteAllChildren();
  // Writes the property (and a block's children) at the indentation of depth.
  void print(FILE* file, int depth) const;

  std::string name;
  std::string value;
  std::vector<LWSceneProperty*> children;  // owned
  unsigned char unnamed;
  _lw_scene_property_type type;

 private:
  LWSceneProperty(const LWSceneProperty&) = delete;
  LWSceneProperty& operator=(const LWSceneProperty&) = delete;
};

class LWScene {
 public:
  LWScene();
  virtual ~LWScene();

  const std::vector<LWSceneProperty*>& getProperties() const { return properties; }
  // The named top-level property of exactly that name (the last one read).
  LWSceneProperty* getProperty(const std::string& name) const;
  // Appends the property (the scene owns it) and indexes it by name unless
  // it is a value-only line.
  void addProperty(LWSceneProperty* property);
  void updateProperty(const std::string& name, const std::string& value);
  const char* getValueForProperty(const std::string& name) const;
  int getIntValueForProperty(const std::string& name) const;
  int getFirstFrame() const { return getIntValueForProperty("FirstFrame"); }
  int getEndFrame() const { return getIntValueForProperty("LastFrame"); }
  int getFrameStep() const { return getIntValueForProperty("FrameStep"); }
  const char* getAnimationSaver() const { return getValueForProperty("AnimationSaver"); }
  const char* getAnimationSaveName() const { return getValueForProperty("AnimationSaveName"); }

  int version;
  bool incomplete;
  std::vector<LWSceneProperty*> properties;  // owned
  std::map<std::string, LWSceneProperty*> index;

 private:
  LWScene(const LWScene&) = delete;
  LWScene& operator=(const LWScene&) = delete;
};

class LWSceneParser {
 public:
  // Blocks may nest this deep; deeper nesting is refused as corrupt.
  static const int kMaxDepth = 1000;

  LWSceneParser();
  virtual ~LWSceneParser();

  // A scene file is read only when it is a regular file of at most this
  // many bytes: a named pipe would block the render, a device such as
  // /dev/zero would grow the scene without end.
  static const long long kMostSceneBytes = 128LL * 1024 * 1024;
  // The first line must be "LWSC"; one that goes on past this many
  // characters is refused as soon as they are read, not read whole.
  static const int kMostSignatureLineBytes = 1023;
  // Every other line is bounded too: one that goes on past this many
  // characters is refused ("The scene file has a line that is too long.")
  // as soon as they are read.
  static const int kMostLineBytes = 1024 * 1024;
  // The model keeps an object for every line, which takes far more memory
  // than a short line's bytes: each line kept counts its bytes and
  // kLineModelBytes (its property, its place in a list and in the index,
  // rounded up), and a scene whose lines count more than kMostModelBytes is
  // refused as too large as soon as they are read. So the model of any
  // scene takes at most about kMostModelBytes, four times the bound of the
  // file, however short its lines.
  static const long long kLineModelBytes = 256;
  static const long long kMostModelBytes = 4 * kMostSceneBytes;

  // Fills the empty scene from the file. Throws LWSceneParseException:
  // "Could not open scene file for parsing." when it does not open, "The
  // scene is not a regular file.", "The scene file is too large." (also when
  // it grows past the bound while read, or its model would), "The scene
  // file has a line that is too long.", and the messages of processInput.
  int loadSceneFile(const char* path, LWScene* scene, __lw_scene_parser_detail_lvl detail);

  // One line without its line end (carriage returns are dropped wherever
  // they stand); false at the end of the file with nothing read. Every byte
  // taken counts into *total (the whole scene's bound). With mostBytes > 0
  // the line is refused (false in *fits) once more than mostBytes of it
  // were read or more than mostStored kept, without reading the rest.
  static bool fgetsEx(std::string* line, FILE* file, long long* total, int mostBytes, size_t mostStored, bool* fits);
  // The text without leading blanks and tabs; false for an empty text.
  static bool ltrim(const std::string& text, std::string* out);
  // Key before the first blank, value after it; false without a blank.
  static bool splitString(const std::string& text, std::string* key, std::string* value);
  void processInput(const std::string& line, LWScene* scene, __lw_scene_parser_detail_lvl detail);

 private:
  void addToScene(LWSceneProperty* property, LWScene* scene);

  int state;
  std::vector<LWSceneProperty*> blockStack;
  int depth;
};

class LWSceneWriter {
 public:
  explicit LWSceneWriter(const LWScene* scene) : m_scene(scene) {}
  virtual ~LWSceneWriter() { m_scene = nullptr; }
  // Throws LWSceneWriterException.
  void writeScene(const char* path);

 private:
  const LWScene* m_scene;
};
