// Launch parameters of an external renderer: one <param> element of a
// renderer description each, with its kind, default, placement, quoting,
// transform, binding and value checks. A list of them is validated and
// formatted into the one command-line text that travels with an external
// queue item; the plug-in splits that text at blanks, keeping a group in
// double quotes whole, when it starts the renderer.
//
// A value can never change the renderer's argument list: line breaks,
// control characters and double quotes are refused by validate(), path
// values are always written between double quotes, and a value that holds a
// blank is refused unless it is written quoted at the start of its
// argument. Texts that do not fit their buffers are refused, never cut.
#pragma once

#include <exception>
#include <map>
#include <string>
#include <vector>

#include "PatternGuard.h"


class TiXmlElement;
class LaunchParam;

// Input a validator cannot judge; what() is the message.
class ValueValidationException : public std::exception {
 public:
  explicit ValueValidationException(std::string message) : m_message(std::move(message)) {}
  const char* what() const noexcept override { return m_message.c_str(); }

 private:
  std::string m_message;
};

class AbstractValueValidator {
 public:
  explicit AbstractValueValidator(bool positive) : m_positive(positive) {}
  virtual ~AbstractValueValidator() = default;
  virtual bool isValid(const char* value) = 0;
  virtual bool hasErrorMessage() { return true; }
  virtual void getErrorMessage(std::string* message) {
    if (message) *message = m_message;
  }
  virtual void setErrorMessage(const char* text) { m_message = text ? text : ""; }

  bool isPositive() const { return m_positive; }
  bool halts() const { return m_halts; }
  void setHalts(bool on) { m_halts = on; }

 protected:
  bool m_positive;
  bool m_halts = true;
  std::string m_message = "value is invalid";
};

// Equal to the text, ignoring case.
class StringMatchValidator : public AbstractValueValidator {
 public:
  StringMatchValidator(bool positive, const char* text) : AbstractValueValidator(positive), m_text(text ? text : "") {}
  bool isValid(const char* value) override;
  bool hasErrorMessage() override { return false; }

 private:
  std::string m_text;
};

// A POSIX extended regular expression occurs in the value. An expression
// that did not compile throws ValueValidationException when used.
class PatternMatchValidator : public AbstractValueValidator {
 public:
  PatternMatchValidator(bool positive, const char* expression);
  ~PatternMatchValidator() override;
  bool isValid(const char* value) override;

 private:
  std::string m_expression;
  HY::BoundedPattern m_compiled;
};

// The value read as an integer (or float in float mode) lies within the
// bounds, both included. A value that does not begin with a number throws.
class RangeValidator : public AbstractValueValidator {
 public:
  RangeValidator(bool positive, int start, int end)
      : AbstractValueValidator(positive), m_intStart(start), m_intEnd(end) {}
  RangeValidator(bool positive, float start, float end)
      : AbstractValueValidator(positive), m_floatStart(start), m_floatEnd(end), m_floatMode(true) {}
  bool isValid(const char* value) override;

 private:
  float m_floatStart = 0, m_floatEnd = 0;
  int m_intStart = 0, m_intEnd = 0;
  bool m_floatMode = false;
};

class ParamValidator {
 public:
  ParamValidator() = default;
  virtual ~ParamValidator();
  ParamValidator(const ParamValidator&) = delete;
  ParamValidator& operator=(const ParamValidator&) = delete;

  const char* getName() const { return "ParamValidator"; }
  // The rules in order; the first failing one ends the check (its message,
  // when it has one, goes to message). May throw ValueValidationException.
  bool isValid(const char* value, std::string* message);
  void addValidator(AbstractValueValidator* rule);  // takes ownership
  size_t size() const { return m_rules.size(); }
  // Every character a digit, at most one "." (isaFloat); the empty text is
  // true, a missing text false.
  static bool isaFloat(const char* text);
  static bool isanInteger(const char* text);

 private:
  std::vector<AbstractValueValidator*> m_rules;
};

// A named job value ("$FRAME_START", "$FRAME_END", "$FILEIN", "$FILEOUT",
// "$APPLICATION") and the parameters that name it in their "binding".
// Direction 0 takes the value from the parameter, 1 puts it into it.
class LaunchParamBinding {
 public:
  LaunchParamBinding(const std::string& name, const std::string& value, int direction)
      : m_value(value), m_name(name), m_direction(direction) {}
  virtual ~LaunchParamBinding() = default;
  virtual void synchronize(LaunchParam* param);

  const std::string& value() const { return m_value; }
  const std::string& name() const { return m_name; }
  int direction() const { return m_direction; }

 private:
  std::string m_value;
  std::string m_name;
  int m_direction;
};

class LaunchParam {
 public:
  enum Type { kPlain = 0, kString, kUrlString, kFlag, kBool, kFloat, kInt, kList, kPath, kGroup };
  // Buffer sizes of the formatting: one parameter's text and a member's.
  static constexpr size_t kParamTextSize = 5121;
  static constexpr size_t kMemberTextSize = 5120;

  LaunchParam() = default;
  virtual ~LaunchParam();
  LaunchParam(const LaunchParam&) = delete;
  LaunchParam& operator=(const LaunchParam&) = delete;

  // A new parameter from a <param> element, owned by the caller; null
  // without an element.
  static LaunchParam* buildLaunchParamUsingTiXmlElement(const TiXmlElement* element);
  bool initLaunchParamUsingTiXmlElement(const TiXmlElement* element);
  static bool queryBoolean(const char* attribute, bool defaultValue, const TiXmlElement* element);
  bool getGroupParameters(const char* groupName, const TiXmlElement* holder);
  bool getListData(const char* listName, const TiXmlElement* holder);
  static ParamValidator* buildValidatorUsingTiXmlElement(const TiXmlElement* element);
  void setValidator(ParamValidator* validator);  // takes ownership

  // False when either list is missing.
  static bool processBindings(std::vector<LaunchParam*>* params, std::vector<LaunchParamBinding*>* bindings);
  // The command line of the list; false when the list or out is missing,
  // or when the text (or a parameter's) does not fit (out is then empty).
  static bool getCommandLine(const std::vector<LaunchParam*>* params, char* out, size_t outSize);
  // True when the parameter contributes text (possibly empty); *tooLong
  // (when given) is set when a text did not fit its buffer.
  bool formatForCommandLine(char* out, size_t outSize, bool* tooLong = nullptr) const;
  static bool transformValue(const char* value, char* out, size_t outSize, const char* transform);
  bool validate(std::string* message) const;
  static bool validate(const std::vector<LaunchParam*>* params, std::string* message);
  void printOutDebugInfo() const;

  // The text of a value check that keeps the argument list whole: empty
  // when value may be written as this parameter's value, else the reason.
  std::string argumentSafety(const std::string& value) const;

  const std::string& getDisplayName() const { return m_displayName; }
  const std::string& getName() const { return m_name; }
  const std::string& getValue() const { return m_value; }
  void setValue(const std::string& value) { m_value = value; }
  const std::string& getDefaultValue() const { return m_defaultValue; }
  const std::string& getBinding() const { return m_binding; }
  const std::string& getTransform() const { return m_transform; }
  bool isOptional() const { return m_optional; }
  bool isTrailing() const { return m_trails; }
  bool isLeading() const { return m_leads; }
  bool isEditable() const { return m_editable; }
  bool isVisible() const { return m_visible; }
  bool isQuoted() const { return m_quote; }
  bool isSuppressed() const { return m_suppress; }
  void setSuppress(bool on) { m_suppress = on; }
  bool usesHFS() const { return m_usesHFS; }
  void setUsesHFS(bool on) { m_usesHFS = on; }
  char getPostfix() const { return m_postfix; }
  char getPrefix() const { return m_prefix; }
  int getSequence() const { return m_sequence; }
  float getMin() const { return m_min; }
  float getMax() const { return m_max; }
  int getType() const { return m_type; }
  const ParamValidator* getValidator() const { return m_validator; }
  const std::vector<LaunchParam*>& getGroupParams() const { return m_groupParams; }
  // Display text -> value text, ordered by display text.
  const std::map<std::string, std::string>& getListItems() const { return m_listItems; }

 private:
  // The value as written: transformed, HFS-converted; false when the group
  // or a text did not fit.
  bool valueText(std::string* value, bool* tooLong) const;

  std::string m_displayName;
  std::string m_name;
  std::string m_value;
  std::string m_defaultValue;
  std::string m_binding;
  std::string m_transform;
  bool m_optional = false;
  bool m_trails = false;
  bool m_leads = false;
  bool m_editable = true;
  bool m_visible = true;
  bool m_quote = false;
  bool m_suppress = false;
  bool m_usesHFS = false;
  char m_postfix = ' ';
  char m_prefix = 0;
  int m_sequence = -1;
  float m_min = 0;
  float m_max = 0;
  int m_type = kPlain;
  ParamValidator* m_validator = nullptr;
  std::vector<LaunchParam*> m_groupParams;
  std::map<std::string, std::string> m_listItems;
};
