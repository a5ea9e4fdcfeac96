/*
 * Turns XML elements into launch parameters, checks their values and joins them into one command
 * line. Building a parameter reads its attributes, its group members or list items and its
 * validation rules; the parameter then owns the members and the validator. Values may be exchanged
 * through named bindings before validate and getCommandLine are called on the list. getCommandLine
 * does not validate, so the caller has to do that first. Text that does not fit a buffer makes the
 * whole line fail and is not shortened.
 */
#include "LaunchParam.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <tinyxml.h>

#include "PatternGuard.h"
#include "PlatformUtilities.h"
#include "Vexo_Logging.h"

namespace {

std::string attr(const TiXmlElement* e, const char* name) {
  const char* v = e ? e->Attribute(name) : nullptr;
  return v ? v : "";
}

// Leading blanks, a sign and digits as far as they go; 0 without digits.
int leadingNumber(const char* text) {
  return text ? static_cast<int>(strtol(text, nullptr, 10)) : 0;
}

// The type number is the word's place in the table plus one, so "string" is 1 and "group" is 9;
// the order has to agree with LaunchParam's type constants. An unknown or missing word gives
// kPlain.
int typeOf(const std::string& word) {
  static const char* const kWords[] = {"string", "urlstring", "flag", "bool", "float",
                                       "int",    "list",      "path", "group"};
  for (int i = 0; i < 9; ++i)
    if (word == kWords[i]) return i + 1;
  return LaunchParam::kPlain;
}

// The text must leave room for its terminator: 10 characters need an outSize of at least 11. On
// failure out becomes empty, so a caller that overlooks the result gets no cut text.
bool copyOut(const std::string& text, char* out, size_t outSize) {
  if (!out || outSize == 0) return false;
  if (text.size() >= outSize) {
    out[0] = '\0';
    return false;
  }
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// "frameno_inject" turns "shot.png" into "shot[#].png", split at the last dot, and fails without a
// dot. False also stands for an unknown name, and valueText then keeps the value as it is.
bool transformString(const std::string& value, const std::string& transform, std::string* out) {
  if (transform == "frameno_inject") {
    const size_t dot = value.rfind('.');
    if (dot == std::string::npos) return false;
    *out = value.substr(0, dot) + "[#]" + value.substr(dot);
    return true;
  }
  if (transform == "uppercase" || transform == "lowercase") {
    const bool upper = transform == "uppercase";
    out->clear();
    for (char c : value)
      out->push_back(static_cast<char>(upper ? toupper(static_cast<unsigned char>(c))
                                             : tolower(static_cast<unsigned char>(c))));
    return true;
  }
  return false;
}

bool isGroup(const LaunchParam* p) { return p->getType() == LaunchParam::kGroup; }

// A group has a value when one of its members has (recursively).
bool hasValue(const LaunchParam* p) {
  if (!isGroup(p)) return !p->getValue().empty();
  for (const LaunchParam* m : p->getGroupParams())
    if (hasValue(m)) return true;
  return false;
}

}  // namespace

// --- validators ---------------------------------------------------------------------

bool StringMatchValidator::isValid(const char* value) {
  const bool equal = strcasecmp(value ? value : "", m_text.c_str()) == 0;
  return equal ? m_positive : !m_positive;
}

// A validator's cost is counted over the longest value a parameter carries.
static_assert(LaunchParam::kParamTextSize == HY::kValueBytes + 1, "the longest value of a launch parameter");

PatternMatchValidator::PatternMatchValidator(bool positive, const char* expression)
    : AbstractValueValidator(positive), m_expression(expression ? expression : "") {
  // A pattern too costly to compile is refused like one that does not
  // compile: using the rule then throws.
  if (!m_compiled.compile(m_expression.c_str(), HY::BoundedPattern::PatternText::kTypedValue))
    vexo_logError("Regular expression is invalid: %s", m_expression.c_str());
}

PatternMatchValidator::~PatternMatchValidator() {}

// Throws instead of answering when the expression did not compile, for a negative rule as well.
// Neither ParamValidator::isValid nor LaunchParam::validate catches it, so it reaches whoever
// started the check.
bool PatternMatchValidator::isValid(const char* value) {
  if (!m_compiled.compiled()) throw ValueValidationException("Regular expression is invalid.");
  const bool found = m_compiled.search(value ? value : "");
  return found ? m_positive : !m_positive;
}

// Both ends belong to the range: with 1 to 10 the value 10 is inside, and a negative rule refuses
// it. Text that does not start with a number throws for either kind of rule.
bool RangeValidator::isValid(const char* value) {
  bool inside;
  if (m_floatMode) {
    float f = 0;
    if (!value || sscanf(value, "%f", &f) != 1) throw ValueValidationException("Not a float value.");
    inside = f >= m_floatStart && f <= m_floatEnd;
  } else {
    int n = 0;
    if (!value || sscanf(value, "%d", &n) != 1) throw ValueValidationException("Not an int value.");
    inside = n >= m_intStart && n <= m_intEnd;
  }
  return inside ? m_positive : !m_positive;
}

ParamValidator::~ParamValidator() {
  for (AbstractValueValidator* r : m_rules) delete r;
}

// Takes ownership: the destructor deletes each entry, so a rule belongs to one validator and is
// added once. Rules are asked in the order they were added.
void ParamValidator::addValidator(AbstractValueValidator* rule) {
  if (rule) m_rules.push_back(rule);
}

// All rules must agree; the first that refuses ends the check and supplies the message. If it has
// none, message keeps what it held. Without rules every value passes.
bool ParamValidator::isValid(const char* value, std::string* message) {
  for (AbstractValueValidator* rule : m_rules) {
    if (rule->isValid(value)) continue;
    if (rule->hasErrorMessage()) rule->getErrorMessage(message);
    return false;
  }
  return true;
}

// Digits with at most one dot, no sign and no exponent, so "-1.5" and "1e3" are refused. Empty
// text passes; whether a value is needed is decided by the list form of LaunchParam::validate.
bool ParamValidator::isaFloat(const char* text) {
  if (!text) return false;
  int dots = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '.') {
      if (++dots > 1) return false;
    } else if (!isdigit(static_cast<unsigned char>(*p))) {
      return false;
    }
  }
  return true;
}

bool ParamValidator::isanInteger(const char* text) {
  if (!text) return false;
  for (const char* p = text; *p; ++p)
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

// --- bindings -----------------------------------------------------------------------

void LaunchParamBinding::synchronize(LaunchParam* param) {
  // An empty binding name links to nothing, even if a LaunchParamBinding has an empty name too.
  // Direction 0 reads from the parameter, 1 writes to it, and other directions do nothing.
  if (!param || param->getBinding().empty() || param->getBinding() != m_name) return;
  if (m_direction == 0) m_value = param->getValue();
  else if (m_direction == 1) param->setValue(m_value);
}

// --- building -----------------------------------------------------------------------

LaunchParam::~LaunchParam() {
  delete m_validator;
  for (LaunchParam* m : m_groupParams) delete m;
}

LaunchParam* LaunchParam::buildLaunchParamUsingTiXmlElement(const TiXmlElement* element) {
  if (!element) return nullptr;
  auto* param = new LaunchParam();
  param->initLaunchParamUsingTiXmlElement(element);
  return param;
}

// The attribute is read as an integer: above 0 is true, 0 and below false. A missing attribute or
// a word such as "true" gives defaultValue.
bool LaunchParam::queryBoolean(const char* attribute, bool defaultValue, const TiXmlElement* element) {
  int value = 0;
  if (!element || element->QueryIntAttribute(attribute, &value) != TIXML_SUCCESS) return defaultValue;
  return value > 0;
}

bool LaunchParam::initLaunchParamUsingTiXmlElement(const TiXmlElement* element) {
  if (!element) return false;
  m_name = attr(element, "name");
  m_displayName = element->Attribute("display") ? attr(element, "display") : (m_name.empty() ? "-" : m_name);
  m_defaultValue = attr(element, "default");
  m_value = m_defaultValue;
  m_binding = attr(element, "binding");
  m_transform = attr(element, "transform");
  m_type = typeOf(attr(element, "type"));
  m_optional = queryBoolean("optional", false, element);
  m_editable = queryBoolean("editable", true, element);
  m_visible = queryBoolean("visible", true, element);
  m_quote = queryBoolean("quote", false, element);
  // getGroupParameters marks a member before this runs, and the "or" keeps that mark when the
  // element has no such attribute.
  m_suppress = queryBoolean("suppress", false, element) || m_suppress;
  m_usesHFS = queryBoolean("hfs", false, element);
  if (const char* seq = element->Attribute("sequence")) {
    if (strcmp(seq, "leads") == 0) m_leads = true;
    else if (strcmp(seq, "trails") == 0) m_trails = true;
    else {
      const int n = leadingNumber(seq);
      // Negative numbers become -1, which getCommandLine puts among the unnumbered parameters; a
      // word without digits counts as 0.
      m_sequence = n < 0 ? -1 : n;
    }
  }
  if (const char* postfix = element->Attribute("postfix")) m_postfix = *postfix ? *postfix : ' ';
  if (const char* prefix = element->Attribute("prefix")) m_prefix = *prefix;
  double d = 0;
  if (element->QueryDoubleAttribute("min", &d) == TIXML_SUCCESS) m_min = static_cast<float>(d);
  if (element->QueryDoubleAttribute("max", &d) == TIXML_SUCCESS) m_max = static_cast<float>(d);
  const TiXmlNode* parent = element->Parent();
  // Groups and lists are looked up among the siblings of this element. For a member that is itself
  // a group, the holder is the paramgroup around it, so the recursion only goes down the document
  // and ends with it.
  const TiXmlElement* holder = parent ? parent->ToElement() : nullptr;
  if (m_type == kGroup && element->Attribute("groupname")) getGroupParameters(element->Attribute("groupname"), holder);
  if (m_type == kList && element->Attribute("listdata")) getListData(element->Attribute("listdata"), holder);
  setValidator(buildValidatorUsingTiXmlElement(element));
  return true;
}

bool LaunchParam::getGroupParameters(const char* groupName, const TiXmlElement* holder) {
  if (!groupName || !holder) return false;
  for (const TiXmlElement* g = holder->FirstChildElement("paramgroup"); g; g = g->NextSiblingElement("paramgroup")) {
    if (attr(g, "name") != groupName) continue;
    for (const TiXmlElement* p = g->FirstChildElement("param"); p; p = p->NextSiblingElement("param")) {
      auto* member = new LaunchParam();
      // A member goes without its own "-name ", as its text becomes part of the group's value.
      member->m_suppress = true;
      member->initLaunchParamUsingTiXmlElement(p);
      member->m_suppress = true;
      m_groupParams.push_back(member);
    }
    return true;
  }
  return false;
}

bool LaunchParam::getListData(const char* listName, const TiXmlElement* holder) {
  if (!listName || !holder) return false;
  for (const TiXmlElement* l = holder->FirstChildElement("listdata"); l; l = l->NextSiblingElement("listdata")) {
    if (attr(l, "name") != listName) continue;
    for (const TiXmlElement* i = l->FirstChildElement("item"); i; i = i->NextSiblingElement("item")) {
      const char* display = i->Attribute("display");
      const char* text = i->GetText();
      if (display && text) m_listItems[display] = text;
    }
    return true;
  }
  return false;
}

// The caller gets a new validator in every case, an empty one if the element has no usable rules.
// A validation of unknown type, or a range without both whole-number ends, adds nothing.
ParamValidator* LaunchParam::buildValidatorUsingTiXmlElement(const TiXmlElement* element) {
  auto* validator = new ParamValidator();
  if (!element) return validator;
  for (const TiXmlElement* v = element->FirstChildElement("validation"); v;
       v = v->NextSiblingElement("validation")) {
    const std::string type = attr(v, "type");
    const bool positive = strcasecmp(attr(v, "match").c_str(), "negative") != 0;
    const char* text = v->GetText() ? v->GetText() : "";
    AbstractValueValidator* rule = nullptr;
    if (strcasecmp(type.c_str(), "string") == 0) {
      rule = new StringMatchValidator(positive, text);
    } else if (strcasecmp(type.c_str(), "pattern") == 0) {
      rule = new PatternMatchValidator(positive, text);
    } else if (strcasecmp(type.c_str(), "range") == 0) {
      int start = 0, end = 0;
      if (v->QueryIntAttribute("start", &start) != TIXML_SUCCESS ||
          v->QueryIntAttribute("end", &end) != TIXML_SUCCESS)
        continue;
      rule = new RangeValidator(positive, start, end);
    } else {
      continue;
    }
    rule->setHalts(queryBoolean("halts", true, v));
    if (const char* message = v->Attribute("message")) rule->setErrorMessage(message);
    validator->addValidator(rule);
  }
  return validator;
}

void LaunchParam::setValidator(ParamValidator* validator) {
  // Without this test, setting the validator already held would delete it and keep a dangling
  // pointer.
  if (validator == m_validator) return;
  delete m_validator;
  m_validator = validator;
}

// --- bindings, command line ---------------------------------------------------------

bool LaunchParam::processBindings(std::vector<LaunchParam*>* params, std::vector<LaunchParamBinding*>* bindings) {
  if (!params || !bindings) return false;
  for (LaunchParam* p : *params) {
    if (!p) continue;
    if (isGroup(p)) processBindings(&p->m_groupParams, bindings);
    for (LaunchParamBinding* b : *bindings)
      if (b) b->synchronize(p);
  }
  return true;
}

bool LaunchParam::transformValue(const char* value, char* out, size_t outSize, const char* transform) {
  std::string result;
  if (!value || !transform || !transformString(value, transform, &result)) return false;
  return copyOut(result, out, outSize);
}

// For a group this is the members' finished texts put together, each with its own prefix, quotes
// and postfix: values a and b with blank postfixes give "a b ". A member that is too long fails
// the group even if it is optional.
bool LaunchParam::valueText(std::string* value, bool* tooLong) const {
  if (isGroup(this)) {
    value->clear();
    for (const LaunchParam* m : m_groupParams) {
      std::vector<char> buffer(kMemberTextSize, 0);
      bool memberTooLong = false;
      if (!m->formatForCommandLine(buffer.data(), buffer.size(), &memberTooLong)) {
        if (memberTooLong) {
          *tooLong = true;
          return false;
        }
        if (m->isOptional()) continue;
        return false;  // a required member without text: the group has none
      }
      *value += buffer.data();
    }
    return true;
  }
  *value = m_value;
  std::string transformed;
  if (!m_transform.empty() && transformString(m_value, m_transform, &transformed)) *value = transformed;
  return true;
}

// False has two main meanings, kept apart by tooLong: nothing to write (no value, or a flag below
// 1), which getCommandLine skips, and text that does not fit, which makes it refuse the whole
// line. An int parameter named start with value 5 and no postfix gives "-start 5 ".
bool LaunchParam::formatForCommandLine(char* out, size_t outSize, bool* tooLong) const {
  bool ignored = false;
  if (!tooLong) tooLong = &ignored;
  *tooLong = false;
  if (out && outSize) out[0] = '\0';
  std::string value;
  if (!valueText(&value, tooLong)) return false;
  if (value.empty()) return false;
  if (m_type == kFlag && atoi(value.c_str()) < 1) return false;
  if (m_usesHFS && m_type != kGroup) {
    char hfs[1024] = {0};
    if (PlatformUtilities::PosixToCFM(value.c_str(), hfs, sizeof hfs)) value = hfs;
  }
  // Path values always travel quoted: a blank in a path never splits it.
  if (m_quote || m_type == kPath) value = "\"" + value + "\"";
  std::string text;
  if (!m_suppress && !m_leads && !m_trails) text = "-" + m_name + " ";
  if (m_type != kFlag) {
    // The quotes are already on, so a prefix stands before them and the argument no longer starts
    // with a quote; argumentSafety counts on this order.
    if (m_prefix && static_cast<unsigned char>(m_prefix) <= 127) text.push_back(m_prefix);
    text += value;
    text.push_back(m_postfix ? m_postfix : ' ');
  }
  if (!out || text.size() >= outSize) {
    *tooLong = out != nullptr;
    if (out && outSize) out[0] = '\0';
    if (*tooLong) vexo_logError("The command-line text of parameter '%s' is too long.", m_name.c_str());
    return false;
  }
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// The line holds the leading text, the numbered ones by rising number, the others in list order,
// then the trailing text. With sequences 2, 0 and 2 it has 0, the first 2, and the second 2 among
// the others, since a number is used once.
bool LaunchParam::getCommandLine(const std::vector<LaunchParam*>* params, char* out, size_t outSize) {
  if (!params || !out) return false;
  if (outSize) out[0] = '\0';
  std::string leading, trailing;
  std::map<int, std::string> numbered;
  std::vector<std::string> unnumbered;
  for (const LaunchParam* p : *params) {
    if (!p) continue;
    std::vector<char> buffer(kParamTextSize, 0);
    bool tooLong = false;
    if (!p->formatForCommandLine(buffer.data(), buffer.size(), &tooLong)) {
      // Leaving out just this parameter would start the program with other arguments than were
      // set.
      if (tooLong) return false;
      continue;
    }
    std::string text = buffer.data();
    if (p->m_leads) leading = text;
    else if (p->m_trails) trailing = text;
    else if (p->m_sequence >= 0 && !numbered.count(p->m_sequence)) numbered[p->m_sequence] = text;
    else unnumbered.push_back(text);
  }
  std::string line;
  if (!leading.empty()) line = leading + " ";
  for (const auto& n : numbered) line += n.second;
  for (const std::string& u : unnumbered) line += u;
  line += trailing;
  if (!copyOut(line, out, outSize)) {
    vexo_logError("The command line of %zu characters does not fit %zu bytes; refused.", line.size(), outSize);
    return false;
  }
  return true;
}

// --- validation ---------------------------------------------------------------------

std::string LaunchParam::argumentSafety(const std::string& value) const {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) return "must not hold line breaks or control characters";
  // A quote inside would end the quotes put round the value, and what follows could be read as
  // further arguments.
  if (value.find('"') != std::string::npos) return "must not hold double quotes";
  if (m_type != kFlag && m_type != kGroup && value.find(' ') != std::string::npos) {
    // Only a quoted value that starts its argument keeps its blanks.
    const bool startsQuoted = (m_quote || m_type == kPath) && !m_prefix;
    if (!startsQuoted) return "must not hold blanks";
  }
  return std::string();
}

// The order lets the validator's rules see only values that passed the character and type checks.
// The reason comes without the parameter's name, which the list form puts in front.
bool LaunchParam::validate(std::string* message) const {
  std::string ignored;
  if (!message) message = &ignored;
  const std::string safety = argumentSafety(m_value);
  if (!safety.empty()) {
    *message = safety;
    return false;
  }
  if (m_type == kInt && !ParamValidator::isanInteger(m_value.c_str())) {
    *message = "must be a  number";
    return false;
  }
  if (m_type == kFloat && !ParamValidator::isaFloat(m_value.c_str())) {
    *message = "must be a decimal number";
    return false;
  }
  if (m_validator) return m_validator->isValid(m_value.c_str(), message);
  return true;
}

// An optional parameter left empty skips its rules, and a required one is reported by its display
// name. An optional group with one filled member is checked in full, so a required member still
// empty is then reported. The check stops at the first failure.
bool LaunchParam::validate(const std::vector<LaunchParam*>* params, std::string* message) {
  std::string ignored;
  if (!message) message = &ignored;
  if (!params) {
    *message = "Invalid paramlist";
    return false;
  }
  for (const LaunchParam* p : *params) {
    if (!p) continue;
    const bool has = hasValue(p);
    if (!p->m_optional && !has) {
      *message = p->m_displayName + " must be provided.";
      return false;
    }
    if (!has) continue;
    if (isGroup(p)) {
      // A group is checked through its members, each with its own rules.
      if (!validate(&p->m_groupParams, message)) return false;
      continue;
    }
    std::string detail;
    if (!p->validate(&detail)) {
      *message = p->m_displayName + ": " + detail;
      return false;
    }
  }
  return true;
}

void LaunchParam::printOutDebugInfo() const {
  vexo_logDev("LaunchParam name='%s' display='%s' value='%s' type=%d sequence=%d", m_name.c_str(),
              m_displayName.c_str(), m_value.c_str(), m_type, m_sequence);
}
