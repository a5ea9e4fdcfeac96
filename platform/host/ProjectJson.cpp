/*
 * Turns a JSON description into a Project and writes a Project back as JSON. buildProject parses
 * the text under a depth bound and hands the tree to one Builder, which works in a fixed order:
 * project settings, templates, explicit ids, items, layers, the nesting check, the active item and
 * the render queue, since later parts refer by name or id to what earlier ones made. The readers
 * return false on failure and share one Failure, whose first message becomes the caller's error.
 * The describe functions write the settings, an item and the render queue as separate texts, and
 * joinDescription nests such texts into one description of the form buildProject reads.
 */
#include "ProjectJson.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "AmbrelOutputOptions.h"
#include "Projects.h"

namespace comphost {

using json = nlohmann::json;

namespace {

// ---- Parsing without exceptions, with the place of a syntax error --------------

struct PositionSax : nlohmann::detail::json_sax_dom_parser<json> {
  using Base = nlohmann::detail::json_sax_dom_parser<json>;
  // The second argument turns the library's exceptions off, so a syntax error is recorded by the
  // base class and ends the parse with false instead of throwing.
  PositionSax(json& root, int maxDepth) : Base(root, false), maxDepth_(maxDepth) {}
  // Stays empty until something fails. parseJson prefers this text to its own general one.
  std::string message;
  // The parser calls its handler by its static type, so this hides the base's method and must keep
  // the same shape; there is no virtual call that would find a method with another signature.
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    message = ex.what();
    size_t close = message.find("] ");
    if (message.compare(0, 1, "[") == 0 && close != std::string::npos) message.erase(0, close + 2);
    // The base must still be told: it sets the state that is_errored() reports and returns the
    // false that stops the parser.
    return Base::parse_error(position, token, ex);
  }
  // The parse itself keeps its levels in a list, but copying, writing and
  // walking a value recurse once per level: a text nested deeper than the
  // bound stops here, before any of that sees it.
  bool start_object(std::size_t elements) { return enter() && Base::start_object(elements); }
  // The level is counted before the base makes the container, so the one that crosses the bound is
  // not added to the tree.
  bool start_array(std::size_t elements) { return enter() && Base::start_array(elements); }
  // Each end undoes the count of its start, so depth_ measures the containers open now and not how
  // many the text holds: a long flat list of objects stays at depth 2.
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }

 private:
  // Objects and arrays count alike. With a bound of 2, [[1]] passes and [[[1]]] stops at its third
  // bracket. The false ends the parse without a call of parse_error, which is why the message is
  // set here.
  bool enter() {
    if (++depth_ <= maxDepth_) return true;
    message = "nested deeper than " + std::to_string(maxDepth_) + " levels";
    return false;
  }
  int maxDepth_;
  int depth_ = 0;
};

// Parses into a local tree and moves it to *out at the end, so a failed parse leaves *out as it
// was. *error is written only on failure.
bool parseJson(const std::string& text, int maxDepth, json* out, std::string* error) {
  json root;
  PositionSax sax(root, maxDepth);
  bool ok = json::sax_parse(text, &sax);
  // Both tests matter: a stop by enter() shows in the returned value alone, while is_errored()
  // reports what the base class recorded.
  if (!ok || sax.is_errored()) {
    *error = sax.message.empty() ? "not valid JSON" : sax.message;
    return false;
  }
  *out = std::move(root);
  return true;
}

// ---- Small readers -----------------------------------------------------------------

class Failure {
 public:
  // Keeps the first message and ignores later ones, so the innermost reader, which knows the exact
  // place, wins over its callers. It returns false so that a reader can fail with "return
  // f.set(...)". set("items[0].id", "expected a whole number") gives "items[0].id: expected a
  // whole number".
  bool set(const std::string& where, const std::string& what) {
    if (message.empty()) message = (where.empty() ? "" : where + ": ") + what;
    return false;
  }
  std::string message;
};

// Refuses a key that is not listed, since the readers take an absent key as "keep the default" and
// a misspelt one would otherwise pass without a word. It is also the check that a value is an
// object at all, so callers run it before they look for keys.
bool checkKeys(const json& obj, std::initializer_list<const char*> allowed, const std::string& where,
               Failure& f) {
  if (!obj.is_object()) return f.set(where, "expected an object");
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool known = false;
    for (const char* k : allowed) known = known || it.key() == k;
    if (!known) return f.set(where, "unknown key \"" + it.key() + "\"");
  }
  return true;
}

// Builds the place named in messages. At the top level, where is empty and the key stands alone:
// at("", "items") is "items", at("items[3]", "id") is "items[3].id".
std::string at(const std::string& where, const char* key) {
  return where.empty() ? std::string(key) : where + "." + key;
}
std::string at(const std::string& where, size_t index) { return where + "[" + std::to_string(index) + "]"; }
// Needed for literal indexes: without it at(w, 0) would be ambiguous, because 0 converts both to
// size_t and to a null const char*.
std::string at(const std::string& where, int index) { return at(where, size_t(index)); }

// Takes numbers written as integers only; 2.0 and 1e3 are parsed as floating point and refused.
// *out is left alone on failure. A range with max below min, as callers give for an empty list,
// refuses every number.
bool getInt(const json& v, const std::string& where, int64_t min, int64_t max, int64_t* out, Failure& f) {
  if (!v.is_number_integer()) return f.set(where, "expected a whole number");
  // A number above INT64_MAX is stored as unsigned and would turn negative in the conversion:
  // 18446744073709551615 would read as -1. It is clamped to INT64_MAX instead, which then fails
  // any smaller max.
  int64_t n = v.is_number_unsigned() ? int64_t(std::min<uint64_t>(v.get<uint64_t>(), uint64_t(INT64_MAX)))
                                     : v.get<int64_t>();
  if (n < min || n > max) {
    return f.set(where, "expected a whole number from " + std::to_string(min) + " to " + std::to_string(max));
  }
  *out = n;
  return true;
}

// The pattern of the readers that take a key: an absent key is a success and leaves *out
// untouched, so the caller puts the default there first. A key that is present with null is not
// absent and fails. The range given must fit A_long, because the result is narrowed without
// another check.
bool getLong(const json& obj, const char* key, const std::string& where, int64_t min, int64_t max,
             A_long* out, Failure& f) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  int64_t n = 0;
  if (!getInt(*it, at(where, key), min, max, &n, f)) return false;
  *out = A_long(n);
  return true;
}

// Takes true and false only; 0 and 1 are refused.
bool getBool(const json& obj, const char* key, const std::string& where, bool* out, Failure& f) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_boolean()) return f.set(at(where, key), "expected true or false");
  *out = it->get<bool>();
  return true;
}

// Whole numbers are accepted too. The value is stored before the finite check, so *out means
// something only when true is returned.
bool getNumber(const json& v, const std::string& where, double* out, Failure& f) {
  if (!v.is_number()) return f.set(where, "expected a number");
  *out = v.get<double>();
  if (!std::isfinite(*out)) return f.set(where, "expected a finite number");
  return true;
}

bool getString(const json& obj, const char* key, const std::string& where, std::string* out, Failure& f) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_string()) return f.set(at(where, key), "expected a text");
  *out = it->get<std::string>();
  return true;
}

// A value given by name or number.
bool getEnum(const json& obj, const char* key, const std::string& where,
             std::initializer_list<std::pair<const char*, A_long>> names, int64_t min, int64_t max,
             A_long* out, Failure& f) {
  // A text must equal one of the names exactly, a number must lie in min to max. "field": "upper"
  // and "field": 1 both give 1. Both forms are needed: people write names, while the describe
  // functions store numbers. The range may be wider than the names, as it is for trackMatte.
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (it->is_string()) {
    std::string s = it->get<std::string>();
    // Collects the names passed on the way, so that a text that matches none can be answered with
    // the whole list.
    std::string all;
    for (const auto& n : names) {
      if (s == n.first) {
        *out = n.second;
        return true;
      }
      all += std::string(all.empty() ? "" : ", ") + "\"" + n.first + "\"";
    }
    return f.set(at(where, key), "unknown value \"" + s + "\" (expected " + all + " or a number)");
  }
  int64_t n = 0;
  if (!getInt(*it, at(where, key), min, max, &n, f)) return false;
  *out = A_long(n);
  return true;
}

// Frame rates: a number (29.97 is taken as 30000/1001) or "numerator/denominator".
bool rateToFrameDuration(const json& v, const std::string& where, A_Time* out, Failure& f) {
  // The result is the length of one frame, the inverse of the rate, so the denominator becomes the
  // value and the numerator the scale: "30000/1001" gives 1001/30000 of a second.
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    unsigned long long num = 0, den = 0;
    char tail = 0;
    // The extra %c catches anything after the second number: "25/1x" fills three fields instead of
    // two and is refused. The upper bounds are those of the result's fields, a signed value and an
    // unsigned scale.
    if (sscanf(s.c_str(), "%llu/%llu%c", &num, &den, &tail) != 2 || num == 0 || den == 0 ||
        num > UINT32_MAX || den > INT32_MAX) {
      return f.set(where, "expected a frame rate such as 25 or \"30000/1001\"");
    }
    *out = {A_long(den), A_u_long(num)};
    return true;
  }
  double fps = 0;
  if (!getNumber(v, where, &fps, f)) return false;
  if (!(fps > 0.0) || fps > 1000.0) return f.set(where, "the frame rate must lie above 0 and at most 1000");
  // Three forms, tried in order. 25 is whole and gives 1/25. 29.97 times 1.001 is 29.99997, within
  // 0.001 of 30, and gives 1001/30000. For 12.5 the product 12.5125 is near no whole number, so
  // the rate is kept to three decimals as 1000/12500.
  double whole = std::round(fps);
  double ntsc = fps * 1.001;
  if (std::fabs(fps - whole) < 1e-9) {
    *out = {1, A_u_long(whole)};
  } else if (std::fabs(ntsc - std::round(ntsc)) < 1e-3) {
    *out = {1001, A_u_long(std::round(ntsc)) * 1000};
  } else {
    *out = {1000, A_u_long(std::round(fps * 1000.0))};
  }
  return true;
}

// Writes the exact fraction rather than a decimal, so that rateToFrameDuration reads the same two
// numbers back without rounding.
std::string rateText(const A_Time& frameDuration) {
  return std::to_string(frameDuration.scale) + "/" + std::to_string(frameDuration.value);
}

// Times: whole frames of the given frame duration, or {"value": v, "scale": s}.
bool getTimeValue(const json& v, const std::string& where, const A_Time& frame, A_Time* out, Failure& f) {
  // An object is taken as it stands and does not depend on the frame duration; a plain number
  // counts frames of it. With a frame of 1/25, 50 means two seconds. The scale starts at 1 because
  // it is a divisor.
  if (v.is_object()) {
    if (!checkKeys(v, {"value", "scale"}, where, f)) return false;
    auto val = v.find("value");
    auto sc = v.find("scale");
    int64_t value = 0, scale = 0;
    if (val == v.end() || sc == v.end()) return f.set(where, "a time needs \"value\" and \"scale\"");
    if (!getInt(*val, at(where, "value"), INT32_MIN, INT32_MAX, &value, f)) return false;
    if (!getInt(*sc, at(where, "scale"), 1, UINT32_MAX, &scale, f)) return false;
    *out = {A_long(value), A_u_long(scale)};
    return true;
  }
  int64_t frames = 0;
  if (!getInt(v, where, INT32_MIN, INT32_MAX, &frames, f)) {
    // Overwrites the message getInt has just set. set() would keep that earlier text, which says
    // nothing of the object form.
    f.message = where + ": expected whole frames or {\"value\": v, \"scale\": s}";
    return false;
  }
  // The frame count fits in 32 bits by now, but the time made from it may not.
  if (!framesToTime(frames, frame, out)) return f.set(where, "the time does not fit in 32 bits");
  return true;
}

// An absent key keeps the time already in *out. The frame duration must be final by now, since
// whole frames are turned into a time at once.
bool getTime(const json& obj, const char* key, const std::string& where, const A_Time& frame, A_Time* out,
             Failure& f) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  return getTimeValue(*it, at(where, key), frame, out, f);
}

// Texts in the model are UTF-8 (the suites refuse others); a stray byte is
// replaced rather than stopping the save.
std::string dumpText(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Both numbers are written, so a time is read back exactly and without knowing any frame rate.
json timeJson(const A_Time& t) { return json{{"value", t.value}, {"scale", t.scale}}; }

// The loop variable is unsigned because a plain char may be negative from 0x80 on, and the shift
// would then give an index outside the digits. The byte 0xAF becomes "af".
std::string bytesToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Two digits make one byte, so an odd length is refused; the limit of 2^20 digits allows 524288
// bytes. An empty text gives no bytes and succeeds. On a bad digit *out keeps what was decoded so
// far, so callers must look at the result.
bool hexToBytes(const std::string& hex, std::string* out) {
  if (hex.size() % 2 || hex.size() > (size_t(1) << 20)) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (size_t k = i; k < i + 2; ++k) {
      char c = hex[k];
      int d = c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1));
      if (d < 0) return false;
      // The high digit comes first: "1f" gives 1, then 1 * 16 + 15 = 31.
      v = v * 16 + d;
    }
    out->push_back(char(v));
  }
  return true;
}

bool getColor(const json& obj, const char* key, const std::string& where, AEGP_ColorVal* out, Failure& f) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  std::string w = at(where, key);
  if (!it->is_array() || (it->size() != 3 && it->size() != 4)) {
    return f.set(w, "expected [red, green, blue] or [red, green, blue, alpha] from 0 to 1");
  }
  // Alpha starts at 1, so three numbers give an opaque color. The JSON order is red, green, blue,
  // alpha, while the struct takes alpha first: [1, 0, 0] is stored as {1, 1, 0, 0}.
  double c[4] = {0, 0, 0, 1};
  for (size_t i = 0; i < it->size(); ++i) {
    if (!getNumber((*it)[i], at(w, i), &c[i], f)) return false;
    if (c[i] < 0 || c[i] > 1) return f.set(at(w, i), "expected a value from 0 to 1");
  }
  *out = {c[3], c[0], c[1], c[2]};
  return true;
}

// Writes alpha last, the order getColor reads.
json colorJson(const AEGP_ColorVal& c) { return json::array({c.red, c.green, c.blue, c.alpha}); }

// Paths: POSIX, relative ones taken against the description's folder.
bool getPath(const json& obj, const char* key, const std::string& where, const std::string& base,
             std::string* out, Failure& f) {
  // An absent key keeps *out, and an empty path stays empty; callers that need a path check for
  // that themselves. With the base "/work", "clips/a.mov" becomes "/work/clips/a.mov".
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_string()) return f.set(at(where, key), "expected a path");
  std::string p = it->get<std::string>();
  // JSON can hold a zero byte as an escape. A C string made from the path would end there and name
  // another file than the one checked.
  if (p.find('\0') != std::string::npos) return f.set(at(where, key), "a path may not hold a zero byte");
  if (!p.empty() && p[0] != '/') {
    if (base.empty()) return f.set(at(where, key), "expected an absolute path");
    p = base + "/" + p;
  }
  *out = p;
  return true;
}

// These tables are the names getEnum accepts. A name skips the range check, but the number the
// writers store for it does not, so a new entry also needs the min and max at its getEnum calls to
// cover it.
const std::initializer_list<std::pair<const char*, A_long>> kFieldNames = {
    {"off", 0}, {"upper", 1}, {"lower", 2}};
const std::initializer_list<std::pair<const char*, A_long>> kStatusNames = {
    {"unqueued", AEGP_RenderItemStatus_UNQUEUED},         {"queued", AEGP_RenderItemStatus_QUEUED},
    {"rendering", AEGP_RenderItemStatus_RENDERING},       {"userStopped", AEGP_RenderItemStatus_USER_STOPPED},
    {"errorStopped", AEGP_RenderItemStatus_ERR_STOPPED}, {"done", AEGP_RenderItemStatus_DONE}};
const std::initializer_list<std::pair<const char*, A_long>> kTimeSpanNames = {
    {"compLength", AEGP_TimeSpan_COMP_LENGTH}, {"workArea", AEGP_TimeSpan_WORK_AREA}, {"custom", AEGP_TimeSpan_CUSTOM}};
const std::initializer_list<std::pair<const char*, A_long>> kLogNames = {
    {"none", AEGP_LogType_NONE}, {"errors", AEGP_LogType_ERRORS_ONLY},
    {"settings", AEGP_LogType_PLUS_SETTINGS}, {"perFrame", AEGP_LogType_PER_FRAME_INFO}};
const std::initializer_list<std::pair<const char*, A_long>> kPostRenderNames = {
    {"none", AEGP_PostRenderOptions_NONE}, {"import", AEGP_PostRenderOptions_IMPORT},
    {"importAndReplace", AEGP_PostRenderOptions_IMPORT_AND_REPLACE_USAGE}, {"setProxy", AEGP_PostRenderOptions_SET_PROXY}};
const std::initializer_list<std::pair<const char*, A_long>> kChannelNames = {
    {"rgb", AEGP_OutputChannels_RGB}, {"rgba", AEGP_OutputChannels_RGBA}, {"alpha", AEGP_OutputChannels_ALPHA}};
const std::initializer_list<std::pair<const char*, A_long>> kMatteNames = {
    {"none", 0}, {"alpha", 1}, {"alphaInverted", 2}, {"luma", 3}, {"lumaInverted", 4}};
const std::initializer_list<std::pair<const char*, A_long>> kLayerQualityNames = {
    {"wireframe", AEGP_LayerQuality_WIREFRAME}, {"draft", AEGP_LayerQuality_DRAFT}, {"best", AEGP_LayerQuality_BEST}};

struct FlagName {
  const char* name;
  A_long bit;
};
// The names that a layer's list of flags may use. A bit without a name here can still be given
// through the number form.
const FlagName kLayerFlags[] = {
    {"video", AEGP_LayerFlag_VIDEO_ACTIVE}, {"audio", AEGP_LayerFlag_AUDIO_ACTIVE},
    {"effects", AEGP_LayerFlag_EFFECTS_ACTIVE}, {"locked", AEGP_LayerFlag_LOCKED},
    {"shy", AEGP_LayerFlag_SHY}, {"solo", AEGP_LayerFlag_SOLO}, {"guide", AEGP_LayerFlag_GUIDE_LAYER}};

// ---- The builder -------------------------------------------------------------------

const char* const kRenderSettingsKeys[] = {
    "quality", "resolution", "field", "pulldown", "effects", "proxyUse", "motionBlur", "frameBlending",
    "skipExisting", "frameRate", "timeSpan", "storageOverflow", "solos", "diskCache", "guideLayers",
    "useOpenGL", "colorDepth"};

// Serves both templates and render-queue items: *s holds the starting values and only the keys
// present change it, some of them even when a later key fails. It does not look for unknown keys.
// Both callers do, against kRenderSettingsKeys, so a new setting must be read here and be added to
// that list.
bool readRenderSettings(const json& obj, const std::string& where, RenderSettings* s, Failure& f) {
  if (!getLong(obj, "quality", where, 0, 2, &s->quality, f)) return false;
  auto res = obj.find("resolution");
  if (res != obj.end()) {
    std::string w = at(where, "resolution");
    if (!res->is_array() || res->size() != 2) return f.set(w, "expected [horizontal, vertical] factors");
    // Both factors are read into locals first, so that a bad second one does not leave a new first
    // one beside an old second one.
    int64_t x = 0, y = 0;
    if (!getInt((*res)[0], at(w, 0), 0, 32767, &x, f) || !getInt((*res)[1], at(w, 1), 0, 32767, &y, f)) return false;
    s->resolutionX = A_long(x);
    s->resolutionY = A_long(y);
  }
  if (!getEnum(obj, "field", where, kFieldNames, 0, 2, &s->field, f) ||
      !getLong(obj, "pulldown", where, 0, 10, &s->pulldown, f) ||
      !getLong(obj, "effects", where, 0, 2, &s->effects, f) ||
      !getLong(obj, "proxyUse", where, 0, 3, &s->proxyUse, f) ||
      !getLong(obj, "motionBlur", where, 0, 2, &s->motionBlur, f) ||
      !getLong(obj, "frameBlending", where, 0, 2, &s->frameBlending, f) ||
      !getEnum(obj, "timeSpan", where, kTimeSpanNames, 0, 2, &s->timeSpan, f) ||
      !getLong(obj, "solos", where, 0, 2, &s->solos, f) ||
      !getLong(obj, "diskCache", where, 0, 2, &s->diskCache, f) ||
      !getLong(obj, "guideLayers", where, 0, 2, &s->guideLayers, f) ||
      !getLong(obj, "useOpenGL", where, 0, 1, &s->useOpenGL, f) ||
      !getLong(obj, "colorDepth", where, -1, 2, &s->colorDepth, f)) {
    return false;
  }
  // The record's fields are numbers, while the keys are true or false. The current values are
  // carried through the locals so that absent keys keep them.
  bool skip = s->skipExisting != 0, overflow = s->storageOverflow != 0;
  if (!getBool(obj, "skipExisting", where, &skip, f) || !getBool(obj, "storageOverflow", where, &overflow, f)) {
    return false;
  }
  s->skipExisting = skip;
  s->storageOverflow = overflow;
  auto rate = obj.find("frameRate");
  if (rate != obj.end()) {
    double fps = 0;
    if (!getNumber(*rate, at(where, "frameRate"), &fps, f)) return false;
    if (!(fps > 0) || fps > 1000) return f.set(at(where, "frameRate"), "the frame rate must lie above 0 and at most 1000");
    // Giving a rate is what turns the custom rate on. It is stored with 16 fraction bits: 29.97 *
    // 65536 is 1964113.92 and is rounded to 1964114.
    s->useCustomRate = 1;
    s->customRate = uint32_t(std::lround(fps * 65536.0));
  }
  return true;
}

// Builds one project in place, for a single call of build(). It keeps references to the context
// and the project and pointers into the parsed JSON, so all three must outlive it. After a failure
// the project is half built and fit only to be dropped, as buildProject does.
class Builder {
 public:
  Builder(DescriptionContext& ctx, Project& p) : ctx_(ctx), p_(p) {}

  // The order of the steps is part of the contract: each relies on what the ones before it have
  // stored, as noted at the step. The first failure ends the build.
  bool build(const json& root) {
    static const char* const kTop[] = {"bitsPerChannel", "timeDisplay", "activeItem", "items", "renderQueue",
                                       "templates"};
    if (!root.is_object()) return f_.set("", "a project description is a JSON object");
    for (auto it = root.begin(); it != root.end(); ++it) {
      bool known = false;
      for (const char* k : kTop) known = known || it.key() == k;
      if (!known) return f_.set("", "unknown key \"" + it.key() + "\"");
    }
    if (!getEnumBits(root) || !readTimeDisplay(root)) return false;
    // Templates come before the render queue, whose items take their starting values from them.
    auto tpl = root.find("templates");
    if (tpl != root.end() && !readTemplateSet(*tpl, "templates")) return false;
    auto items = root.find("items");
    if (items != root.end()) {
      if (!items->is_array()) return f_.set("items", "expected a list of items");
      // Runs over the whole tree before the first item is made. It also proves that each entry is
      // an object, which readItem takes for granted.
      if (!reserveAllIds(*items)) return false;
      if (!readItems(*items, p_.root())) return false;
    }
    // Layers wait until all items exist, because a layer may show an item that stands later in the
    // list, and its default duration comes from that item.
    for (auto& c : comps_) {
      if (!readLayers(c.first, *c.second.first, c.second.second)) return false;
    }
    // Must follow the last readLayers, since any layer can close a loop.
    if (!checkNesting()) return false;
    auto active = root.find("activeItem");
    // null stands for "no active item", the form describeProjectSettings writes when there is
    // none.
    if (active != root.end() && !active->is_null()) {
      Item* item = nullptr;
      if (!resolve(*active, "activeItem", &item)) return false;
      p_.activeItem = item;
    }
    // Queue items take their rate and default span from finished compositions, so they come last.
    auto rq = root.find("renderQueue");
    if (rq != root.end()) {
      if (!rq->is_array()) return f_.set("renderQueue", "expected a list of render-queue items");
      for (size_t i = 0; i < rq->size(); ++i) {
        if (!readRQItem((*rq)[i], at("renderQueue", i))) return false;
      }
    }
    return true;
  }

  // Public because buildProject takes the message from it once build() has failed.
  Failure f_;
  // Set when a valid set of templates has replaced the context's; buildProject hands it to the
  // caller.
  bool templatesChanged = false;

 private:
  // The range check alone would let 24 through, hence the second test. The value goes through a
  // local, so a refused one does not reach the project.
  bool getEnumBits(const json& root) {
    A_long bpc = p_.bitsPerChannel;
    if (!getLong(root, "bitsPerChannel", "", 8, 32, &bpc, f_)) return false;
    if (bpc != 8 && bpc != 16 && bpc != 32) return f_.set("bitsPerChannel", "expected 8, 16 or 32");
    p_.bitsPerChannel = bpc;
    return true;
  }

  bool readTimeDisplay(const json& root) {
    auto it = root.find("timeDisplay");
    if (it == root.end()) return true;
    const std::string w = "timeDisplay";
    if (!checkKeys(*it, {"type", "timebase", "startingFrame"}, w, f_)) return false;
    // Works on a copy, so that the project's time display changes as a whole or not at all.
    AEGP_TimeDisplay d = p_.timeDisplay;
    if (!getEnum(*it, "type", w, {{"timecode", AEGP_TimeDisplay_TIMECODE}, {"frames", AEGP_TimeDisplay_FRAMES}}, 0, 1,
                 &d.display_type, f_) ||
        !getLong(*it, "timebase", w, 1, 1000, &d.timebase, f_) ||
        !getLong(*it, "startingFrame", w, INT32_MIN, INT32_MAX, &d.starting_frame, f_)) {
      return false;
    }
    p_.timeDisplay = d;
    return true;
  }

  // Explicit ids are taken first, so that new ids never meet them. Folders
  // deeper than kMaxFolderDepth are refused here, before anything else
  // walks them.
  bool reserveAllIds(const json& items) {
    // Both sets are filled before anything is reserved. Item ids and layer ids are counted apart:
    // an item and a layer may both be 5, two items may not, even in different folders.
    if (!reserveIds(items)) return false;
    for (A_long id : ids_) p_.reserveItemId(id);
    for (A_long id : layerIds_) p_.reserveLayerId(id);
    return true;
  }

  // Walks the folders one call per level, which the depth check below keeps bounded. Things of the
  // wrong type are mostly passed over here, because readItem and readLayer refuse them later with
  // a fuller message.
  bool reserveIds(const json& items) {
    for (size_t i = 0; i < items.size(); ++i) {
      const json& it = items[i];
      // Must stand before itemPlace() is called, since it puts this item's index on the list the
      // place is made from.
      PlaceLevel level(place_, i);
      const std::string where = itemPlace();
      if (!it.is_object()) return f_.set(where, "expected an item object");
      auto id = it.find("id");
      if (id != it.end()) {
        int64_t n = 0;
        if (!getInt(*id, at(where, "id"), 2, INT32_MAX - 1, &n, f_)) return false;
        if (!ids_.insert(A_long(n)).second) return f_.set(at(where, "id"), "the id " + std::to_string(n) + " is used twice");
      }
      auto sub = it.find("items");
      if (sub != it.end() && sub->is_array()) {
        // place_ holds one index per level, so an item at the top of the project has size 1 and
        // kMaxFolderDepth nested folders are still accepted. The check precedes the call, so that
        // the walk itself does not go deeper.
        if (place_.size() > size_t(kMaxFolderDepth)) return tooDeep(where);
        if (!reserveIds(*sub)) return false;
      }
      auto layers = it.find("layers");
      if (layers != it.end() && layers->is_array()) {
        for (size_t l = 0; l < layers->size(); ++l) {
          const json& layer = (*layers)[l];
          // A layer that is not an object is skipped here; checkKeys in readLayer reports it.
          auto lid = layer.is_object() ? layer.find("id") : layer.end();
          if (layer.is_object() && lid != layer.end()) {
            int64_t n = 0;
            std::string w = at(at(at(where, "layers"), l), "id");
            if (!getInt(*lid, w, 1, INT32_MAX - 1, &n, f_)) return false;
            if (!layerIds_.insert(A_long(n)).second) return f_.set(w, "the layer id " + std::to_string(n) + " is used twice");
          }
        }
      }
    }
    return true;
  }

  bool tooDeep(const std::string& where) {
    return f_.set(where, "folders nested deeper than " + std::to_string(kMaxFolderDepth) + " levels");
  }

  // The place of the item being read: its index in each list of items, from
  // the project's top down.
  struct PlaceLevel {
    // Ties the entry in place_ to a scope. The many early returns would otherwise leave an index
    // behind, and each later place would name a level too many.
    PlaceLevel(std::vector<size_t>& place, size_t index) : place_(place) { place_.push_back(index); }
    ~PlaceLevel() { place_.pop_back(); }
    std::vector<size_t>& place_;
  };
  // "items[3].items[0]". A place inside more folders names the outer and the
  // inner levels only, so that naming a place costs the same however deep
  // the item lies.
  std::string itemPlace() const {
    // Up to 8 levels are written in full. From 9 on, the first 4 and the last 4 stay and the
    // middle becomes a count.
    constexpr size_t kShown = 4;
    std::string w;
    for (size_t k = 0; k < place_.size(); ++k) {
      if (place_.size() > 2 * kShown && k == kShown) {
        w += ".(" + std::to_string(place_.size() - 2 * kShown) + " levels)";
        // Lands one before the first of the last four, because the loop adds one. With 10 levels:
        // at k = 4 the text gets ".(2 levels)", k becomes 5, and the loop goes on with 6, 7, 8 and
        // 9.
        k = place_.size() - kShown - 1;
        continue;
      }
      w += (k ? ".items[" : "items[") + std::to_string(place_[k]) + "]";
    }
    return w;
  }

  // Calls readItem, which calls this again for a folder. The recursion is bounded because
  // reserveAllIds has already refused deeper trees.
  bool readItems(const json& items, Item* folder) {
    for (size_t i = 0; i < items.size(); ++i) {
      PlaceLevel level(place_, i);
      if (!readItem(items[i], itemPlace(), folder)) return false;
    }
    return true;
  }

  // Checks the keys for the item's type, adds the item to its folder, then reads the rest into it.
  // The item must exist first, because its footage, layers and children are attached to it. A
  // missing type is read as an empty text and refused like an unknown one.
  bool readItem(const json& j, const std::string& w, Item* folder) {
    std::string type, name;
    if (!getString(j, "type", w, &type, f_) || !getString(j, "name", w, &name, f_)) return false;
    A_long itemType = 0;
    if (type == "folder") {
      itemType = AEGP_ItemType_FOLDER;
      if (!checkKeys(j, {"type", "name", "id", "items"}, w, f_)) return false;
      // reserveIds tests the depth only for a folder with a list of items; this also catches an
      // empty folder one level too deep.
      if (place_.size() > size_t(kMaxFolderDepth)) return tooDeep(w);
    } else if (type == "comp") {
      itemType = AEGP_ItemType_COMP;
      if (!checkKeys(j, {"type", "name", "id", "width", "height", "pixelAspect", "frameRate", "duration", "workArea",
                         "displayStart", "background", "downsample", "currentTime", "layers", "selection", "proxy",
                         "useProxy"},
                     w, f_)) {
        return false;
      }
    } else if (type == "footage") {
      itemType = AEGP_ItemType_FOOTAGE;
      if (!checkKeys(j, {"type", "name", "id", "file", "sequence", "placeholder", "width", "height", "frameRate",
                         "duration", "interpretation", "layerKey", "module", "proxy", "useProxy", "currentTime"},
                     w, f_)) {
        return false;
      }
    } else if (type == "solid") {
      itemType = AEGP_ItemType_SOLID;
      if (!checkKeys(j, {"type", "name", "id", "width", "height", "color", "pattern", "cost", "currentTime"}, w, f_)) {
        return false;
      }
    } else {
      return f_.set(at(w, "type"), "expected \"folder\", \"comp\", \"footage\" or \"solid\"");
    }
    A_long id = 0;
    if (!getLong(j, "id", w, 2, INT32_MAX - 1, &id, f_)) return false;
    std::string error;
    Item* item = p_.addItem(itemType, name, folder, id, &error);
    if (!item) return f_.set(w, error);
    // Items with equal names are all kept. resolve needs the whole list to tell a unique name from
    // an ambiguous one.
    byName_[name].push_back(item);
    switch (itemType) {
      case AEGP_ItemType_FOLDER: {
        auto sub = j.find("items");
        if (sub == j.end()) return true;
        if (!sub->is_array()) return f_.set(at(w, "items"), "expected a list of items");
        return readItems(*sub, item);
      }
      case AEGP_ItemType_COMP:
        // A composition's proxy is read here, a footage item's in readFootageItem. Solids have
        // none: their key list holds no "proxy".
        return readComp(j, w, item) && readItemProxy(j, w, item);
      case AEGP_ItemType_SOLID:
        return readSolid(j, w, item);
      default:
        return readFootageItem(j, w, item);
    }
  }

  // With required, both sizes must be present and at least 1. Without it they may be missing or 0,
  // and a missing one keeps the value already there.
  bool readSize(const json& j, const std::string& w, A_long* width, A_long* height, bool required) {
    if (required && (j.find("width") == j.end() || j.find("height") == j.end())) {
      return f_.set(w, "\"width\" and \"height\" are needed");
    }
    return getLong(j, "width", w, required ? 1 : 0, 30000, width, f_) &&
           getLong(j, "height", w, required ? 1 : 0, 30000, height, f_);
  }

  // Reads all of a composition but its layers. The frame rate comes before every time, as whole
  // frames are counted in it, and the duration before the work area, which is checked against it.
  bool readComp(const json& j, const std::string& w, Item* item) {
    Comp& c = *item->comp;
    if (!readSize(j, w, &c.width, &c.height, true)) return false;
    auto pa = j.find("pixelAspect");
    if (pa != j.end()) {
      std::string pw = at(w, "pixelAspect");
      if (pa->is_array()) {
        int64_t num = 0, den = 0;
        if (pa->size() != 2 || !getInt((*pa)[0], at(pw, 0), 1, INT32_MAX, &num, f_) ||
            !getInt((*pa)[1], at(pw, 1), 1, INT32_MAX, &den, f_)) {
          // Only a wrong number of elements arrives here without a message; getInt has already
          // named a bad element by its index.
          return f_.message.empty() ? f_.set(pw, "expected [numerator, denominator]") : false;
        }
        c.pixelAspect = {A_long(num), A_u_long(den)};
      } else {
        double v = 0;
        if (!getNumber(*pa, pw, &v, f_)) return false;
        if (!(v > 0) || v > 100) return f_.set(pw, "expected a pixel aspect above 0");
        // A decimal is kept to four places: 1.0667 becomes 10667/10000. The array form keeps its
        // two numbers exactly.
        c.pixelAspect = {A_long(std::lround(v * 10000)), 10000};
      }
    }
    auto rate = j.find("frameRate");
    if (rate != j.end() && !rateToFrameDuration(*rate, at(w, "frameRate"), &c.frameDuration, f_)) return false;
    c.duration = {0, c.frameDuration.scale};
    // The line above only gives the duration a valid scale. A composition without the key is
    // refused, unlike a layer or footage, which have defaults.
    if (j.find("duration") == j.end()) return f_.set(w, "a composition needs a \"duration\"");
    if (!getTime(j, "duration", w, c.frameDuration, &c.duration, f_)) return false;
    if (c.duration.value <= 0) return f_.set(at(w, "duration"), "the duration must be above 0");
    // Without "workArea" it is the whole composition. Giving only one of start and duration keeps
    // the other from this default, and the check below then judges the pair.
    c.workAreaStart = {0, c.duration.scale};
    c.workAreaDuration = c.duration;
    auto wa = j.find("workArea");
    if (wa != j.end()) {
      std::string ww = at(w, "workArea");
      if (!checkKeys(*wa, {"start", "duration"}, ww, f_) ||
          !getTime(*wa, "start", ww, c.frameDuration, &c.workAreaStart, f_) ||
          !getTime(*wa, "duration", ww, c.frameDuration, &c.workAreaDuration, f_)) {
        return false;
      }
      A_Time end;
      // The end is computed first, and a sum that timeAdd cannot give is refused too. At 25 frames
      // per second, a composition of 100 frames with a start of 80 and a duration of 30 would end
      // at 110 and is refused; 80 and 20 end exactly at 100 and pass.
      if (c.workAreaStart.value < 0 || c.workAreaDuration.value <= 0 ||
          !timeAdd(c.workAreaStart, c.workAreaDuration, &end) || timeCompare(end, c.duration) > 0) {
        return f_.set(ww, "the work area must lie inside the composition");
      }
    }
    c.displayStart = {0, c.frameDuration.scale};
    if (!getTime(j, "displayStart", w, c.frameDuration, &c.displayStart, f_) ||
        !getColor(j, "background", w, &c.background, f_) ||
        !getTime(j, "currentTime", w, c.frameDuration, &item->currentTime, f_)) {
      return false;
    }
    auto ds = j.find("downsample");
    if (ds != j.end()) {
      std::string dw = at(w, "downsample");
      int64_t x = 0, y = 0;
      if (!ds->is_array() || ds->size() != 2) return f_.set(dw, "expected [x, y] factors");
      if (!getInt((*ds)[0], at(dw, 0), 1, 32767, &x, f_) || !getInt((*ds)[1], at(dw, 1), 1, 32767, &y, f_)) return false;
      c.downsample = {A_short(x), A_short(y)};
    }
    // Leaves the layers for build() to read later. What is kept is a pointer into the parsed tree,
    // which stays put while buildProject holds the root, and the place as text, because place_
    // will have changed by then.
    comps_.push_back({item, {&j, w}});
    return true;
  }

  // A solid is footage without a source file: the size is required, and the item's name is copied
  // to the footage.
  bool readSolid(const json& j, const std::string& w, Item* item) {
    Footage* f = p_.newFootage();
    f->kind = FootageKind::Solid;
    f->name = item->name;
    if (!readSize(j, w, &f->width, &f->height, true) || !getColor(j, "color", w, &f->color, f_)) return false;
    std::string pattern;
    if (!getString(j, "pattern", w, &pattern, f_)) return false;
    // An absent or empty pattern keeps the footage's own default and is not an error.
    if (!pattern.empty() && !parseSolidPattern(pattern, &f->pattern)) {
      return f_.set(at(w, "pattern"), "expected \"flat\", \"gradient\", \"checker\", \"rings\" or \"noise\"");
    }
    if (!getLong(j, "cost", w, 0, kMaxSolidCost, &f->cost, f_)) return false;
    // A solid has no frame rate of its own, so whole frames in "currentTime" count as 25 per
    // second: 50 is two seconds.
    A_Time frame = {1, 25};
    if (!getTime(j, "currentTime", w, frame, &item->currentTime, f_)) return false;
    // The last argument tells the item's main footage (false) from its proxy (true).
    p_.attachFootage(f, item, false);
    return true;
  }

  // A footage source: the main footage's keys, or those of "proxy".
  bool readSource(const json& j, const std::string& w, Footage* f) {
    // Checks no keys itself, since the keys allowed beside a source differ: readItem does it for
    // main footage, readItemProxy for a proxy. Exactly one source key must be present, and it
    // decides the footage's kind, on which the later steps rely.
    int sources = int(j.find("file") != j.end()) + int(j.find("sequence") != j.end()) +
                  int(j.find("placeholder") != j.end());
    if (sources != 1) return f_.set(w, "give exactly one of \"file\", \"sequence\" and \"placeholder\"");
    if (!readSize(j, w, &f->width, &f->height, false)) return false;
    A_Time frame = {1, 25};
    auto rate = j.find("frameRate");
    if (rate != j.end() && !rateToFrameDuration(*rate, at(w, "frameRate"), &frame, f_)) return false;
    // The frame duration is turned back into a rate: 30000/1001 is about 29.97003. Both rates
    // start equal, and "conformFps" may change the second one below.
    f->interp.native_fps = f->interp.conform_fps = double(frame.scale) / double(frame.value);
    if (j.find("file") != j.end()) {
      f->kind = FootageKind::File;
      if (!getPath(j, "file", w, ctx_.baseFolder, &f->path, f_)) return false;
      if (f->path.empty()) return f_.set(at(w, "file"), "expected a path");
      // A file without "duration" gets the duration 0, but with the scale of its frame rate.
      f->duration = {0, frame.scale};
      if (!getTime(j, "duration", w, frame, &f->duration, f_)) return false;
    } else if (j.find("sequence") != j.end()) {
      const json& s = j["sequence"];
      std::string sw = at(w, "sequence");
      if (!checkKeys(s, {"pattern", "start", "end"}, sw, f_)) return false;
      f->kind = FootageKind::Sequence;
      if (!getPath(s, "pattern", sw, ctx_.baseFolder, &f->path, f_)) return false;
      std::string probe;
      // Expands the pattern for frame 0 only to learn whether it has a frame field; the resulting
      // path is not used.
      if (!expandFrameField(f->path, 0, &probe)) return f_.set(at(sw, "pattern"), "the pattern needs a frame field such as [####]");
      if (s.find("start") == s.end() || s.find("end") == s.end()) return f_.set(sw, "\"start\" and \"end\" are needed");
      if (!getLong(s, "start", sw, 0, INT32_MAX, &f->seqStart, f_) ||
          !getLong(s, "end", sw, 0, INT32_MAX, &f->seqEnd, f_)) {
        return false;
      }
      // Equal numbers are fine and mean a sequence of a single file.
      if (f->seqEnd < f->seqStart) return f_.set(sw, "\"end\" lies before \"start\"");
      // The length follows from the number of files, so a second statement of it is refused rather
      // than compared. sourceJson leaves the key out for the same reason.
      if (j.find("duration") != j.end()) return f_.set(at(w, "duration"), "a sequence lasts one frame per file");
      if (!framesToTime(f->numFiles(), frame, &f->duration)) return f_.set(sw, "the sequence is too long");
    } else {
      // The key alone has already counted as the source, so false would leave the footage with
      // none.
      bool placeholder = false;
      if (!getBool(j, "placeholder", w, &placeholder, f_)) return false;
      if (!placeholder) return f_.set(at(w, "placeholder"), "expected true");
      f->kind = FootageKind::Placeholder;
      f->duration = {0, frame.scale};
      if (!getTime(j, "duration", w, frame, &f->duration, f_)) return false;
    }
    if (f->duration.value < 0) return f_.set(at(w, "duration"), "a duration may not be negative");
    auto in = j.find("interpretation");
    if (in != j.end()) {
      std::string iw = at(w, "interpretation");
      if (!checkKeys(*in, {"fields", "pulldown", "alpha", "conformFps"}, iw, f_)) return false;
      // Order and type are kept in step: any field order sets the type to 1, "off" sets it to 0.
      // Code that changes one must change the other.
      A_long order = f->interp.il.order;
      if (!getEnum(*in, "fields", iw, kFieldNames, 0, 2, &order, f_) ||
          !getLong(*in, "pulldown", iw, 0, 10, &f->interp.il.pulldown, f_) ||
          !getLong(*in, "alpha", iw, INT32_MIN, INT32_MAX, &f->interp.al.flags, f_)) {
        return false;
      }
      f->interp.il.order = order;
      f->interp.il.type = order ? 1 : 0;
      auto conform = in->find("conformFps");
      if (conform != in->end()) {
        if (!getNumber(*conform, at(iw, "conformFps"), &f->interp.conform_fps, f_)) return false;
        if (!(f->interp.conform_fps > 0)) return f_.set(at(iw, "conformFps"), "expected a rate above 0");
      }
    }
    auto module = j.find("module");
    if (module != j.end()) {
      std::string mw = at(w, "module");
      // Tests the kind set above, which is why this part stands after the choice of source.
      if (f->kind != FootageKind::File) return f_.set(mw, "only a file is read through a module");
      if (!checkKeys(*module, {"depth", "hsf", "options"}, mw, f_)) return false;
      A_long depth = 32;
      if (!getLong(*module, "depth", mw, 32, 128, &depth, f_)) return false;
      if (depth != 32 && depth != 64 && depth != 128) return f_.set(at(mw, "depth"), "expected 32, 64 or 128");
      f->moduleDepth = A_short(depth);
      auto hsf = module->find("hsf");
      if (hsf != module->end()) {
        int64_t num = 0, den = 0;
        if (!hsf->is_array() || hsf->size() != 2 || !getInt((*hsf)[0], at(at(mw, "hsf"), 0), INT32_MIN, INT32_MAX, &num, f_) ||
            !getInt((*hsf)[1], at(at(mw, "hsf"), 1), 0, UINT32_MAX, &den, f_)) {
          return f_.message.empty() ? f_.set(at(mw, "hsf"), "expected [numerator, denominator]") : false;
        }
        f->moduleHsf = {A_long(num), A_u_long(den)};
      }
      std::string hex;
      if (!getString(*module, "options", mw, &hex, f_)) return false;
      // Without "options" the text is empty and the options become no bytes.
      if (!hexToBytes(hex, &f->moduleOptions)) return f_.set(at(mw, "options"), "expected hexadecimal bytes");
      // Set last, once depth, factor and options are in place. sourceJson writes a "module" entry
      // only when this is true.
      f->viaModule = true;
    }
    auto key = j.find("layerKey");
    if (key != j.end()) {
      std::string kw = at(w, "layerKey");
      std::string name;
      if (!checkKeys(*key, {"id", "index", "name"}, kw, f_) ||
          !getLong(*key, "id", kw, INT32_MIN, INT32_MAX, &f->layerKey.layer_id, f_) ||
          !getLong(*key, "index", kw, INT32_MIN, INT32_MAX, &f->layerKey.layer_index, f_) ||
          !getString(*key, "name", kw, &name, f_)) {
        return false;
      }
      // The copy below takes the ending zero along, so the name must be shorter than the field: 63
      // bytes fit in 64.
      if (name.size() >= sizeof f->layerKey.name) return f_.set(at(kw, "name"), "at most 63 bytes");
      memcpy(f->layerKey.name, name.c_str(), name.size() + 1);
    }
    return true;
  }

  // A composition's proxy footage and whether it is used.
  bool readItemProxy(const json& j, const std::string& w, Item* item) {
    // Also called for footage items. A proxy takes the keys of a source but neither type, name nor
    // id, since it is not an item of its own.
    auto proxy = j.find("proxy");
    if (proxy != j.end()) {
      std::string pw = at(w, "proxy");
      if (!checkKeys(*proxy, {"file", "sequence", "placeholder", "width", "height", "frameRate", "duration",
                              "interpretation", "layerKey", "module"},
                     pw, f_)) {
        return false;
      }
      Footage* pf = p_.newFootage();
      if (!readSource(*proxy, pw, pf)) return false;
      p_.attachFootage(pf, item, true);
    }
    bool use = false;
    if (!getBool(j, "useProxy", w, &use, f_)) return false;
    // Comes after the proxy is attached, as it looks at item->proxy. "useProxy": false without a
    // proxy is accepted.
    if (use && !item->proxy) return f_.set(at(w, "useProxy"), "the item has no proxy");
    item->useProxy = use;
    return true;
  }

  bool readFootageItem(const json& j, const std::string& w, Item* item) {
    Footage* f = p_.newFootage();
    if (!readSource(j, w, f)) return false;
    // A placeholder has no path to be named after, so it takes the item's name.
    if (f->kind == FootageKind::Placeholder) f->name = item->name;
    p_.attachFootage(f, item, false);
    if (!readItemProxy(j, w, item)) return false;
    A_Time frame = {1, 25};
    // readSource keeps the frame duration to itself, so it is worked out again from the stored
    // rate: 29.97003 gives 1001/30000. Whole frames in "currentTime" are thus frames of the
    // footage, and 25 per second stays as the fallback.
    if (f->interp.native_fps > 0) rateToFrameDuration(json(f->interp.native_fps), "", &frame, f_);
    return getTime(j, "currentTime", w, frame, &item->currentTime, f_);
  }

  // Finds an item by name or by id. A text is taken as a name even when it holds digits: "12"
  // looks for an item called 12. It may return a folder or an item of any other type, so callers
  // check the type they need.
  bool resolve(const json& ref, const std::string& w, Item** out) {
    if (ref.is_string()) {
      auto it = byName_.find(ref.get<std::string>());
      if (it == byName_.end()) return f_.set(w, "no item named \"" + ref.get<std::string>() + "\"");
      // Picking one of several would depend on the order of the list, so the writer is asked for
      // the id. The describe functions write ids throughout and do not meet this.
      if (it->second.size() > 1) return f_.set(w, "more than one item is named \"" + it->first + "\"; use its id");
      *out = it->second[0];
      return true;
    }
    int64_t id = 0;
    if (!ref.is_number_integer()) return f_.set(w, "expected an item name or id");
    if (!getInt(ref, w, 1, INT32_MAX, &id, f_)) return false;
    Item* item = p_.itemById(A_long(id));
    if (!item) return f_.set(w, "no item with the id " + std::to_string(id));
    *out = item;
    return true;
  }

  // Compositions shown through layers, checked once all layers are read, in
  // one walk kept in lists (never a call per level), so that it takes time
  // linear in the layers however deep compositions nest. A composition that
  // holds itself through other compositions could never be rendered:
  // refused like one that holds itself directly. Compositions nested deeper
  // than kMaxCompDepth are refused too, before anything that walks them one
  // call per level sees them.
  bool checkNesting() {
    // Two results are worked out in one walk: which compositions hold each other, and how deep
    // each one nests. The errors are raised afterwards in project order, so the message does not
    // depend on the order of the walk.
    const size_t n = comps_.size();
    // Marks "not visited yet" in index and "no composition" as the result of sourceOf.
    constexpr size_t kNone = SIZE_MAX;
    std::unordered_map<const Item*, size_t> number;  // a composition's place in comps_
    number.reserve(n);
    for (size_t v = 0; v < n; ++v) number.emplace(comps_[v].first, v);
    // Gives the number of the composition that layer k of v shows, or kNone for other sources and
    // for none. at() relies on readComp having put every composition of the project into comps_.
    auto sourceOf = [&](size_t v, size_t k) -> size_t {
      const Item* src = comps_[v].first->comp->layers[k]->source;
      return src && src->comp ? number.at(src) : kNone;
    };
    // Strongly connected groups of compositions (Tarjan's walk): a
    // composition holds itself through others exactly when its group has more
    // than one member. Groups are finished sources first, so that a
    // composition's depth is known once its group is finished.
    std::vector<size_t> index(n, kNone), low(n, 0), group(n, kNone), groupSize, depth(n, 0), stack;
    // Mirrors stack, so that asking whether a composition still waits for its group takes constant
    // time.
    std::vector<bool> onStack(n, false);
    // One entry stands for one call of a recursive walk: the composition and the layer at which to
    // go on when its sources are done.
    struct Call {
      size_t v;
      size_t nextLayer;
    };
    std::vector<Call> calls;
    size_t counter = 0;
    auto enter = [&](size_t v) {
      // index is the order of the first visit. low starts there too and falls when the walk finds
      // a way back to a composition visited earlier and still on the stack.
      index[v] = low[v] = counter++;
      stack.push_back(v);
      onStack[v] = true;
      calls.push_back({v, 0});
    };
    // One start does not reach everything, so each composition not yet visited begins a walk of
    // its own.
    for (size_t s = 0; s < n; ++s) {
      if (index[s] != kNone) continue;
      enter(s);
      while (!calls.empty()) {
        const size_t v = calls.back().v;
        const size_t k = calls.back().nextLayer;
        if (k < comps_[v].first->comp->layers.size()) {
          // Advanced before enter() is called: that adds an entry, after which back() is the new
          // composition and the old entry may have moved in memory.
          ++calls.back().nextLayer;
          const size_t w = sourceOf(v, k);
          if (w == kNone) continue;
          if (index[w] == kNone) {
            enter(w);
          } else if (onStack[w]) {
            low[v] = std::min(low[v], index[w]);
          }
          continue;
        }
        calls.pop_back();
        // Does what a recursive call would do on its return: the way back found below v also
        // counts for the one that holds v.
        if (!calls.empty()) low[calls.back().v] = std::min(low[calls.back().v], low[v]);
        // v can reach an earlier composition, so its group is not complete. It stays on the stack
        // until the first member of the group is done.
        if (low[v] != index[v]) continue;
        const size_t g = groupSize.size();
        groupSize.push_back(0);
        // Takes the group off the stack down to v. If A holds B and B holds A, their indexes are 0
        // and 1; B's low falls to 0, so B waits, and A then removes both as one group of 2.
        for (;;) {
          const size_t m = stack.back();
          stack.pop_back();
          onStack[m] = false;
          group[m] = g;
          ++groupSize[g];
          if (m == v) break;
        }
        // One composition alone in its group: every source's depth is known.
        size_t d = 1;
        // A composition without nested ones has depth 1: where A shows B and B shows C, C gets 1,
        // B 2 and A 3. In a group of several members the numbers mean nothing, but the loop below
        // refuses those before any depth is looked at.
        for (size_t l = 0; l < comps_[v].first->comp->layers.size(); ++l) {
          const size_t w = sourceOf(v, l);
          if (w != kNone) d = std::max(d, depth[w] + 1);
        }
        depth[v] = d;
      }
    }
    // The first composition in the project's order that holds itself, named
    // at the first layer through which it does.
    for (size_t v = 0; v < n; ++v) {
      // A group of one is no loop here, because readLayer has already refused a composition whose
      // layer shows the composition itself.
      if (groupSize[group[v]] < 2) continue;
      for (size_t l = 0; l < comps_[v].first->comp->layers.size(); ++l) {
        const size_t w = sourceOf(v, l);
        if (w == kNone || group[w] != group[v]) continue;
        return f_.set(at(at(at(comps_[v].second.second, "layers"), l), "source"),
                      "a composition cannot hold itself (through \"" + comps_[w].first->name + "\")");
      }
    }
    // Runs after the search for loops, so the depths it reads belong to a project without any.
    for (size_t v = 0; v < n; ++v) {
      if (depth[v] > size_t(kMaxCompDepth)) {
        return f_.set(comps_[v].second.second,
                      "compositions nested deeper than " + std::to_string(kMaxCompDepth) + " levels");
      }
    }
    return true;
  }

  // Reads the selection after the layers, since its entries name layers by name or index and must
  // find the full list.
  bool readLayers(Item* compItem, const json& j, const std::string& w) {
    Comp& c = *compItem->comp;
    auto layers = j.find("layers");
    if (layers != j.end()) {
      std::string lw = at(w, "layers");
      if (!layers->is_array()) return f_.set(lw, "expected a list of layers (top first)");
      for (size_t i = 0; i < layers->size(); ++i) {
        if (!readLayer(c, (*layers)[i], at(lw, i))) return false;
      }
    }
    auto sel = j.find("selection");
    if (sel != j.end()) {
      std::string sw = at(w, "selection");
      if (!sel->is_array()) return f_.set(sw, "expected a list of layers");
      for (size_t i = 0; i < sel->size(); ++i) {
        const json& e = (*sel)[i];
        std::string ew = at(sw, i);
        SelectionEntry entry;
        if (e.is_object()) {
          std::string type;
          if (!checkKeys(e, {"type"}, ew, f_) || !getString(e, "type", ew, &type, f_)) return false;
          if (type == "mask") {
            entry.type = AEGP_CollectionItemType_MASK;
          } else if (type == "effect") {
            entry.type = AEGP_CollectionItemType_EFFECT;
          } else {
            return f_.set(at(ew, "type"), "expected \"mask\" or \"effect\"");
          }
        } else if (e.is_string()) {
          for (const auto& l : c.layers) {
            // The search goes on after a match, in order to notice a second layer with the same
            // name.
            if (l->name == e.get<std::string>()) {
              if (entry.layer) return f_.set(ew, "more than one layer is named \"" + l->name + "\"; use its index");
              entry.layer = l.get();
            }
          }
          if (!entry.layer) return f_.set(ew, "no layer named \"" + e.get<std::string>() + "\"");
        } else {
          int64_t index = 0;
          // Index 0 is the top layer. In a composition without layers the range is 0 to -1, so
          // that any index is refused.
          if (!getInt(e, ew, 0, int64_t(c.layers.size()) - 1, &index, f_)) return false;
          entry.layer = c.layers[size_t(index)].get();
        }
        c.selection.push_back(entry);
      }
    }
    return true;
  }

  // Fills a new layer: first the defaults that depend on the source and the composition, then the
  // keys given. Times in whole frames are frames of the composition, not of the source.
  bool readLayer(Comp& c, const json& j, const std::string& w) {
    if (!checkKeys(j, {"name", "id", "source", "flags", "inPoint", "duration", "offset", "transferMode", "trackMatte",
                       "quality", "stretch", "effects"},
                   w, f_)) {
      return false;
    }
    Item* source = nullptr;
    auto src = j.find("source");
    // A missing or null source is allowed and gives a layer without one, which is also how
    // describeItem writes it.
    if (src != j.end() && !src->is_null()) {
      if (!resolve(*src, at(w, "source"), &source)) return false;
      if (source->type == AEGP_ItemType_FOLDER) return f_.set(at(w, "source"), "a folder cannot be a layer's source");
      // Catches only the direct case, where the place is known at once. Loops through other
      // compositions are found by checkNesting.
      if (source == c.item) return f_.set(at(w, "source"), "a composition cannot hold itself");
    }
    A_long id = 0;
    if (!getLong(j, "id", w, 1, INT32_MAX - 1, &id, f_)) return false;
    // Inserted behind the layers read so far, so the list's order, top first, becomes the order in
    // the composition.
    Layer* layer = p_.addLayer(&c, source, c.layers.size(), id);
    if (!getString(j, "name", w, &layer->name, f_)) return false;
    if (layer->name.size() > kMaxItemNameLength) {
      return f_.set(at(w, "name"), "at most " + std::to_string(kMaxItemNameLength) + " bytes");
    }
    auto flags = j.find("flags");
    if (flags != j.end()) {
      std::string fw = at(w, "flags");
      if (flags->is_array()) {
        // A list replaces the new layer's own flags instead of adding to them, so an empty list
        // turns all of them off. Without the key they stay as they are.
        layer->flags = 0;
        for (size_t i = 0; i < flags->size(); ++i) {
          const json& n = (*flags)[i];
          bool known = false;
          for (const FlagName& fl : kLayerFlags) {
            if (n.is_string() && n.get<std::string>() == fl.name) {
              layer->flags |= fl.bit;
              known = true;
            }
          }
          if (!known) {
            return f_.set(at(fw, i), "expected one of \"video\", \"audio\", \"effects\", \"locked\", \"shy\", \"solo\", \"guide\"");
          }
        }
      } else {
        // The number form can carry bits that have no name; describeItem writes this one.
        int64_t v = 0;
        if (!getInt(*flags, fw, 0, INT32_MAX, &v, f_)) return false;
        layer->flags = A_long(v);
      }
    }
    // Times in frames of the composition.
    layer->inPoint = {0, c.frameDuration.scale};
    layer->offset = {0, c.frameDuration.scale};
    A_Time sourceDuration = source ? source->duration() : A_Time{0, 1};
    // A source with a length gives the layer that length. A layer without a source, or with one of
    // duration 0, lasts as long as the composition.
    layer->duration = sourceDuration.value > 0 ? sourceDuration : c.duration;
    if (!getTime(j, "inPoint", w, c.frameDuration, &layer->inPoint, f_) ||
        !getTime(j, "duration", w, c.frameDuration, &layer->duration, f_) ||
        !getTime(j, "offset", w, c.frameDuration, &layer->offset, f_) ||
        !getLong(j, "transferMode", w, 0, INT32_MAX, &layer->transferMode, f_) ||
        !getEnum(j, "trackMatte", w, kMatteNames, 0, INT32_MAX, &layer->trackMatte, f_) ||
        !getEnum(j, "quality", w, kLayerQualityNames, AEGP_LayerQuality_WIREFRAME, AEGP_LayerQuality_BEST,
                 &layer->quality, f_)) {
      return false;
    }
    if (layer->duration.value < 0) return f_.set(at(w, "duration"), "a duration may not be negative");
    auto stretch = j.find("stretch");
    if (stretch != j.end()) {
      const std::string sw = at(w, "stretch");
      // A single whole number n is read as n/1, because den keeps its start value; [3, 2] gives
      // 3/2.
      int64_t num = 0, den = 1;
      if (stretch->is_array()) {
        if (stretch->size() != 2) return f_.set(sw, "expected [num, den] or a whole number");
        if (!getInt((*stretch)[0], at(sw, 0), 1, kMaxStretch, &num, f_) ||
            !getInt((*stretch)[1], at(sw, 1), 1, kMaxStretch, &den, f_)) {
          return false;
        }
      } else if (!getInt(*stretch, sw, 1, kMaxStretch, &num, f_)) {
        return false;
      }
      // Both numbers were read within 1..kMaxStretch, so the ratio is valid.
      layer->stretch = {A_long(num), A_u_long(den)};
    }
    auto effects = j.find("effects");
    if (effects != j.end()) {
      std::string ew = at(w, "effects");
      if (!effects->is_array()) return f_.set(ew, "expected a list of effects");
      for (size_t i = 0; i < effects->size(); ++i) {
        // An effect is either its match name alone or an object that may add values. An entry that
        // is neither fails in checkKeys.
        const json& e = (*effects)[i];
        std::string match;
        const json* params = nullptr;
        if (e.is_string()) {
          match = e.get<std::string>();
        } else if (!checkKeys(e, {"matchName", "params"}, at(ew, i), f_) ||
                   !getString(e, "matchName", at(ew, i), &match, f_)) {
          return false;
        } else if (e.find("params") != e.end()) {
          // Points into the parsed tree and lives only as long as this pass of the loop needs it.
          params = &e["params"];
        }
        if (match.empty() || match.size() > kMaxMatchNameLength) {
          return f_.set(at(ew, i), "expected a match name of 1 to " + std::to_string(kMaxMatchNameLength) + " bytes");
        }
        Effect effect;
        effect.matchName = match;
        effect.key = ctx_.effectKey ? ctx_.effectKey(match) : 0;
        // In a description written by hand an unknown name is an error. In a project from a file
        // the effect is kept with the key 0, so that opening and saving the project does not lose
        // it.
        if (!effect.key && !ctx_.fromFile) return f_.set(at(ew, i), "no installed effect has the match name \"" + match + "\"");
        // The effect's values: its defaults unless given.
        const std::vector<EffectParam>& defs = effectParams(match);
        effect.params = effectDefaults(match);
        if (params) {
          const std::string pw = at(at(ew, i), "params");
          if (!params->is_array()) return f_.set(pw, "expected a list of numbers");
          std::vector<double> values;
          for (size_t k = 0; k < params->size(); ++k) {
            double v = 0;
            if (!getNumber((*params)[k], at(pw, k), &v, f_)) return false;
            values.push_back(v);
          }
          // Values of an effect this host does not have are kept as they are.
          if (!defs.empty() || effect.key) {
            if (!effectParamsValid(defs, values)) {
              std::string expected;
              for (const EffectParam& d : defs) {
                char text[96];
                snprintf(text, sizeof text, "%s%s %g to %g%s", expected.empty() ? "" : ", ", d.name, d.min, d.max,
                         d.whole ? " (whole)" : "");
                expected += text;
              }
              return f_.set(pw, defs.empty() ? "the effect has no values to set" : "expected " + expected);
            }
          }
          // The list given replaces the defaults as a whole; it is not merged with them.
          effect.params = values;
        }
        layer->effects.push_back(effect);
      }
    }
    return true;
  }

  // ---- templates ----

  bool findTemplate(const json& v, const std::string& w, size_t count,
                    const std::function<std::string(size_t)>& nameAt, A_long* out) {
    // The names come through a callback, so one function serves both kinds of templates. When two
    // share a name, the first is taken. With an empty list the number form has the range 0 to -1
    // and refuses everything.
    if (v.is_string()) {
      for (size_t i = 0; i < count; ++i) {
        if (nameAt(i) == v.get<std::string>()) {
          *out = A_long(i);
          return true;
        }
      }
      return f_.set(w, "no template named \"" + v.get<std::string>() + "\"");
    }
    int64_t n = 0;
    if (!getInt(v, w, 0, int64_t(count) - 1, &n, f_)) return false;
    *out = A_long(n);
    return true;
  }

  // *t comes with default values, and the keys given change them. A new key needs a place in the
  // list of allowed keys as well as a reader.
  bool readOMTemplate(const json& j, const std::string& w, OutputModuleTemplate* t) {
    if (!checkKeys(j, {"name", "format", "channels", "video", "audio", "sound", "postRenderAction", "startNumber"}, w, f_)) {
      return false;
    }
    if (!getString(j, "name", w, &t->name, f_) || !getString(j, "format", w, &t->format, f_) ||
        !getEnum(j, "channels", w, kChannelNames, 0, 2, &t->channels, f_) || !getBool(j, "video", w, &t->video, f_) ||
        !getBool(j, "audio", w, &t->audio, f_) || !readSound(j, w, &t->sound) ||
        !getEnum(j, "postRenderAction", w, kPostRenderNames, -1, 2, &t->postRenderAction, f_)) {
      return false;
    }
    auto start = j.find("startNumber");
    if (start != j.end()) {
      int64_t n = 0;
      if (!getInt(*start, at(w, "startNumber"), 0, UINT32_MAX, &n, f_)) return false;
      // Numbering from a given start is on exactly when the key is present, so 0 can be given as a
      // real start number.
      t->useStartNumber = true;
      t->startNumber = uint32_t(n);
    }
    return true;
  }

  bool readTemplateSet(const json& j, const std::string& w) {
    if (!checkKeys(j, {"renderSettings", "outputModules", "outputNamePresets", "defaultRenderSettings",
                       "proxyMovieRenderSettings", "defaultOutputModule", "stillFrameOutputModule"},
                   w, f_)) {
      return false;
    }
    // All changes go to a copy. The context's templates are replaced at the end, after the whole
    // set has been read and checked.
    TemplateSet set = ctx_.templates;
    auto rs = j.find("renderSettings");
    if (rs != j.end()) {
      std::string rw = at(w, "renderSettings");
      if (!rs->is_array()) return f_.set(rw, "expected a list of templates");
      // A list that is given replaces the old one. One that is left out stays as the context has
      // it.
      set.renderSettings.clear();
      for (size_t i = 0; i < rs->size(); ++i) {
        const json& t = (*rs)[i];
        std::string tw = at(rw, i);
        if (!t.is_object()) return f_.set(tw, "expected a template object");
        // checkKeys takes a fixed list of names, while the allowed keys here are "name" plus the
        // array shared with the render queue, so the test is written out.
        for (auto it = t.begin(); it != t.end(); ++it) {
          bool known = it.key() == "name";
          for (const char* k : kRenderSettingsKeys) known = known || it.key() == k;
          if (!known) return f_.set(tw, "unknown key \"" + it.key() + "\"");
        }
        RenderSettingsTemplate r;
        if (!getString(t, "name", tw, &r.name, f_) || !readRenderSettings(t, tw, &r.settings, f_)) return false;
        set.renderSettings.push_back(r);
      }
      // The old indexes counted in the old list and could now lie past its end. They go to the
      // first template until a key below chooses another.
      set.defaultRS = set.proxyMovieRS = 0;
    }
    auto om = j.find("outputModules");
    if (om != j.end()) {
      std::string ow = at(w, "outputModules");
      if (!om->is_array()) return f_.set(ow, "expected a list of templates");
      set.outputModules.clear();
      for (size_t i = 0; i < om->size(); ++i) {
        OutputModuleTemplate t;
        if (!readOMTemplate((*om)[i], at(ow, i), &t)) return false;
        set.outputModules.push_back(t);
      }
      // The same reset for the indexes into the list of output modules.
      set.defaultOM = set.stillFrameOM = 0;
    }
    auto presets = j.find("outputNamePresets");
    if (presets != j.end()) {
      std::string pw = at(w, "outputNamePresets");
      if (!presets->is_array()) return f_.set(pw, "expected a list of presets");
      set.namePresets.clear();
      for (size_t i = 0; i < presets->size(); ++i) {
        OutputNamePreset p;
        std::string iw = at(pw, i);
        if (!checkKeys((*presets)[i], {"name", "template"}, iw, f_) ||
            !getString((*presets)[i], "name", iw, &p.name, f_) ||
            !getString((*presets)[i], "template", iw, &p.text, f_)) {
          return false;
        }
        set.namePresets.push_back(p);
      }
    }
    auto rsName = [&](size_t i) { return set.renderSettings[i].name; };
    auto omName = [&](size_t i) { return set.outputModules[i].name; };
    struct Index {
      const char* key;
      bool rs;
      A_long* out;
    } indexes[] = {{"defaultRenderSettings", true, &set.defaultRS},
                   {"proxyMovieRenderSettings", true, &set.proxyMovieRS},
                   {"defaultOutputModule", false, &set.defaultOM},
                   {"stillFrameOutputModule", false, &set.stillFrameOM}};
    // Done after the lists, since a name or index here refers to the new templates and not to the
    // ones they replace.
    for (const Index& ix : indexes) {
      auto v = j.find(ix.key);
      if (v == j.end()) continue;
      bool ok = ix.rs ? findTemplate(*v, at(w, ix.key), set.renderSettings.size(), rsName, ix.out)
                      : findTemplate(*v, at(w, ix.key), set.outputModules.size(), omName, ix.out);
      if (!ok) return false;
    }
    std::string error;
    // Judges the set as a whole, with the indexes final.
    if (!checkTemplates(set, &error)) return f_.set(w, error);
    ctx_.templates = set;
    templatesChanged = true;
    return true;
  }

  // ---- render queue ----

  bool readSound(const json& j, const std::string& w, SoundFormat* s) {
    // Used for output modules and for their templates. Keys that are left out keep the values in
    // *s, for a module those of its template.
    auto it = j.find("sound");
    if (it == j.end()) return true;
    std::string sw = at(w, "sound");
    if (!checkKeys(*it, {"sampleRate", "encoding", "bytesPerSample", "channels"}, sw, f_)) return false;
    auto rate = it->find("sampleRate");
    if (rate != it->end()) {
      if (!getNumber(*rate, at(sw, "sampleRate"), &s->sampleRate, f_)) return false;
      if (!(s->sampleRate > 0) || s->sampleRate > 1e6) return f_.set(at(sw, "sampleRate"), "expected a rate in Hz");
    }
    return getLong(*it, "encoding", sw, INT32_MIN, INT32_MAX, &s->encoding, f_) &&
           getLong(*it, "bytesPerSample", sw, 1, 8, &s->bytesPerSample, f_) &&
           getLong(*it, "channels", sw, 1, 64, &s->channels, f_);
  }

  // Fills one queue item and its fixed-size record. Values are laid down from the general to the
  // special: the template's settings, then the item's own keys, then defaults taken from the
  // composition.
  bool readRQItem(const json& j, const std::string& w) {
    if (!j.is_object()) return f_.set(w, "expected a render-queue item object");
    for (auto it = j.begin(); it != j.end(); ++it) {
      static const char* const kKeys[] = {"comp", "status", "settings", "start", "duration", "logType",
                                          "outputModules", "renderStartTime", "renderDuration"};
      bool known = false;
      for (const char* k : kKeys) known = known || it.key() == k;
      for (const char* k : kRenderSettingsKeys) known = known || it.key() == k;
      if (!known) return f_.set(w, "unknown key \"" + it.key() + "\"");
    }
    auto compRef = j.find("comp");
    if (compRef == j.end()) return f_.set(w, "a render-queue item needs its \"comp\"");
    Item* comp = nullptr;
    if (!resolve(*compRef, at(w, "comp"), &comp)) return false;
    if (comp->type != AEGP_ItemType_COMP) return f_.set(at(w, "comp"), "\"" + comp->name + "\" is not a composition");
    RQItem* item = p_.addRQItem(comp);
    // Points into the record's bytes, so the record must not be resized while this function writes
    // to it.
    uint8_t* r = item->record.data();
    const Comp& c = *comp->comp;

    RenderSettings settings;
    // Templates are for descriptions written by hand. For a project from a file only the name of
    // the settings is taken here, as a label that need not match any template.
    if (!ctx_.fromFile) {
      const TemplateSet& t = ctx_.templates;
      A_long index = t.defaultRS;
      auto s = j.find("settings");
      if (s != j.end()) {
        if (!findTemplate(*s, at(w, "settings"), t.renderSettings.size(),
                          [&](size_t i) { return t.renderSettings[i].name; }, &index)) {
          return false;
        }
      }
      // The default index is tested too, because the list may be empty. Then the built-in settings
      // stay and the item has no settings name.
      if (index >= 0 && size_t(index) < t.renderSettings.size()) {
        settings = t.renderSettings[size_t(index)].settings;
        item->settingsName = t.renderSettings[size_t(index)].name;
      }
    } else if (!getString(j, "settings", w, &item->settingsName, f_)) {
      return false;
    }
    if (!readRenderSettings(j, w, &settings, f_)) return false;
    // The record carries a rate in any case. Without a custom one it is the composition's: 25
    // frames per second is stored as 1638400.
    if (!settings.useCustomRate || !settings.customRate) {
      settings.customRate = uint32_t(std::lround(c.frameRate() * 65536.0));
    }
    settings.toRecord(r);

    A_long status = AEGP_RenderItemStatus_QUEUED;
    if (!getEnum(j, "status", w, kStatusNames, 1, 6, &status, f_)) return false;
    rec::putU32(r, rec::kStatus, uint32_t(status));
    // The custom span; the work area when none is given.
    A_Time start = c.workAreaStart, duration = c.workAreaDuration;
    if (!getTime(j, "start", w, c.frameDuration, &start, f_) ||
        !getTime(j, "duration", w, c.frameDuration, &duration, f_)) {
      return false;
    }
    if (duration.value < 0) return f_.set(at(w, "duration"), "a duration may not be negative");
    // The start may be negative. The cast keeps its 32 bits, so -1 is stored as 0xFFFFFFFF and
    // comes back when read as signed.
    rec::putU32(r, rec::kStartValue, uint32_t(start.value));
    rec::putU32(r, rec::kStartScale, start.scale);
    rec::putU32(r, rec::kDurationValue, uint32_t(duration.value));
    rec::putU32(r, rec::kDurationScale, duration.scale);
    // Both keys take an unsigned 32-bit number and differ only in where it goes. An absent one
    // leaves the record's bytes alone.
    for (auto field : {std::make_pair("renderStartTime", rec::kRenderStart),
                       std::make_pair("renderDuration", rec::kRenderDuration)}) {
      auto v = j.find(field.first);
      int64_t n = 0;
      if (v == j.end()) continue;
      if (!getInt(*v, at(w, field.first), 0, UINT32_MAX, &n, f_)) return false;
      rec::putU32(r, field.second, uint32_t(n));
    }
    if (!getEnum(j, "logType", w, kLogNames, -1, 2, &item->logType, f_)) return false;

    auto oms = j.find("outputModules");
    // A hand-written item without modules, or with an empty list, gets one made from the default
    // template. In a project file each item must bring its own, so there the lack is an error.
    if (oms == j.end() || oms->empty()) {
      if (ctx_.fromFile) return f_.set(w, "a render-queue item without output modules");
      OutputModule* m = p_.addOutputModule(item, ctx_.moduleRecordSize);
      return readOutputModule(json::object(), at(w, "outputModules[0]"), m);
    }
    if (!oms->is_array()) return f_.set(at(w, "outputModules"), "expected a list of output modules");
    for (size_t i = 0; i < oms->size(); ++i) {
      OutputModule* m = p_.addOutputModule(item, ctx_.moduleRecordSize);
      if (!readOutputModule((*oms)[i], at(at(w, "outputModules"), i), m)) return false;
    }
    return true;
  }

  // Applies the template first and then the keys given, so that a key wins over the template. Part
  // of the result goes into the record's bytes, part into fields of the module.
  bool readOutputModule(const json& j, const std::string& w, OutputModule* m) {
    if (!checkKeys(j, {"template", "path", "format", "channels", "video", "audio", "sound", "postRenderAction",
                       "replacedItem", "startNumber", "crop", "stretch", "embedding", "flags"},
                   w, f_)) {
      return false;
    }
    uint8_t* r = m->record.data();
    if (!ctx_.fromFile) {
      const TemplateSet& t = ctx_.templates;
      A_long index = t.defaultOM;
      auto tpl = j.find("template");
      if (tpl != j.end() && !findTemplate(*tpl, at(w, "template"), t.outputModules.size(),
                                          [&](size_t i) { return t.outputModules[i].name; }, &index)) {
        return false;
      }
      // An index outside the list, as with no templates at all, leaves the new module as
      // addOutputModule made it.
      if (index >= 0 && size_t(index) < t.outputModules.size()) {
        applyOutputModuleTemplate(t.outputModules[size_t(index)], m);
      }
    }
    std::string path;
    if (!getPath(j, "path", w, ctx_.baseFolder, &path, f_)) return false;
    // Without "path" the text is empty and an empty path is written. putText also tells whether
    // the path fits its field.
    if (!rec::putText(r, rec::kOMPath, rec::kOMPathSize, path)) return f_.set(at(w, "path"), "the path is too long");
    std::string format;
    if (!getString(j, "format", w, &format, f_)) return false;
    if (!format.empty()) {
      // A format is known when the host has it itself or when the context's callback, if one is
      // set, accepts it.
      if (!findOutputFormat(format) && !(ctx_.moduleFormat && ctx_.moduleFormat(format))) {
        return f_.set(at(w, "format"), "unknown output format \"" + format + "\"");
      }
      setModuleFormat(m, format);
    }
    // Read back from the record after template and format have been applied, so that absent keys
    // write the same values again below.
    A_long channels = A_long(rec::getU32(r, rec::kOMChannels));
    bool audio = m->audioOutput();
    if (!getEnum(j, "channels", w, kChannelNames, 0, 2, &channels, f_) || !getBool(j, "video", w, &m->videoOutput, f_) ||
        !getBool(j, "audio", w, &audio, f_) || !readSound(j, w, &m->sound) ||
        !getEnum(j, "postRenderAction", w, kPostRenderNames, -1, 2, &m->postRenderAction, f_)) {
      return false;
    }
    rec::putU32(r, rec::kOMChannels, uint32_t(channels));
    rec::putU16(r, rec::kOMAudio, audio ? 1 : 0);
    auto replaced = j.find("replacedItem");
    if (replaced != j.end()) {
      Item* target = nullptr;
      if (!resolve(*replaced, at(w, "replacedItem"), &target)) return false;
      // The record holds the item's id, not its name, so the target must be resolved to a real
      // item here.
      rec::putU32(r, rec::kOMReplacedItem, uint32_t(target->id));
    }
    auto flags = j.find("flags");
    if (flags != j.end()) {
      int64_t v = 0;
      if (!getInt(*flags, at(w, "flags"), 0, 0xffff, &v, f_)) return false;
      // Replaces the whole word. It must stand before "startNumber", which adds a bit to it; the
      // other way round the bit would be lost.
      rec::putU16(r, rec::kOMFlags, uint16_t(v));
    }
    auto start = j.find("startNumber");
    if (start != j.end()) {
      int64_t n = 0;
      if (!getInt(*start, at(w, "startNumber"), 0, UINT32_MAX, &n, f_)) return false;
      // The number takes effect through two places: the bit in the record and the value in the
      // output info. With "flags": 0 and "startNumber": 100 the word ends up with just this bit,
      // and 100 is stored beside it.
      rec::putU16(r, rec::kOMFlags, uint16_t(rec::getU16(r, rec::kOMFlags) | AmbrelOutputOptions::kUseStartNumberFlag));
      rec::putU32(m->outputInfo.data(), AmbrelOutputOptions::kOutputInfoStartNumberOffset, uint32_t(n));
    }
    auto crop = j.find("crop");
    if (crop != j.end()) {
      std::string cw = at(w, "crop");
      A_long edges[4] = {0, 0, 0, 0};
      if (!checkKeys(*crop, {"top", "left", "bottom", "right"}, cw, f_) ||
          !getLong(*crop, "top", cw, -32768, 32767, &edges[0], f_) ||
          !getLong(*crop, "left", cw, -32768, 32767, &edges[1], f_) ||
          !getLong(*crop, "bottom", cw, -32768, 32767, &edges[2], f_) ||
          !getLong(*crop, "right", cw, -32768, 32767, &edges[3], f_)) {
        return false;
      }
      // The key's presence turns cropping on, even when all four edges are 0. Edges not given are
      // 0.
      rec::putU16(r, rec::kOMCrop, 1);
      // Must list the offsets in the same order as edges: top, left, bottom, right. Negative edges
      // keep their low 16 bits, so -10 is stored as 65526.
      size_t offs[4] = {rec::kOMCropTop, rec::kOMCropLeft, rec::kOMCropBottom, rec::kOMCropRight};
      for (int i = 0; i < 4; ++i) rec::putU16(r, offs[i], uint16_t(edges[i]));
    }
    // -1 stands for "not given". The range starts at 0, so no input can produce it, and the record
    // is touched only when a quality was named.
    A_long stretch = -1;
    if (!getEnum(j, "stretch", w, {{"low", AEGP_StretchQual_LOW}, {"high", AEGP_StretchQual_HIGH}}, 0, 1, &stretch, f_)) {
      return false;
    }
    if (stretch >= 0) {
      rec::putU16(r, rec::kOMStretch, 1);
      rec::putU32(r, rec::kOMStretchQuality, uint32_t(stretch));
    }
    // Starts from the record's present value, so that an absent key writes it back unchanged. -1
    // passes through the casts as 0xFFFFFFFF.
    A_long embedding = A_long(rec::getU32(r, rec::kOMEmbedding));
    if (!getLong(j, "embedding", w, -1, 2, &embedding, f_)) return false;
    rec::putU32(r, rec::kOMEmbedding, uint32_t(embedding));
    return true;
  }

  DescriptionContext& ctx_;
  Project& p_;
  // Explicit ids seen by reserveIds. They serve to find an id used twice, before the project hears
  // of any of them.
  std::set<A_long> ids_;
  std::set<A_long> layerIds_;
  // Grows and shrinks with the PlaceLevel objects alone, and is empty whenever no item is being
  // read.
  std::vector<size_t> place_;
  // Filled by readItem and searched by resolve. It holds the items of the description only, so
  // other items can be reached by id but not by name.
  std::map<std::string, std::vector<Item*>> byName_;
  // The compositions in project order, each with its JSON and its place. checkNesting uses the
  // position in this list as the composition's number.
  std::vector<std::pair<Item*, std::pair<const json*, std::string>>> comps_;
};

const char* footageKindKey(FootageKind k) {
  switch (k) {
    case FootageKind::File:
      return "file";
    case FootageKind::Sequence:
      return "sequence";
    default:
      return "placeholder";
  }
}

// Writes the keys readSource takes, for main footage and for a proxy. Key names and value ranges
// must stay in step with that reader, or a saved project could not be opened again.
json sourceJson(const Footage& f) {
  json j = json::object();
  switch (f.kind) {
    case FootageKind::File:
      j["file"] = f.path;
      j["duration"] = timeJson(f.duration);
      break;
    case FootageKind::Sequence:
      // No duration is written, because readSource derives it from the number of files and refuses
      // the key.
      j["sequence"] = {{"pattern", f.path}, {"start", f.seqStart}, {"end", f.seqEnd}};
      break;
    default:
      j[footageKindKey(f.kind)] = true;
      j["duration"] = timeJson(f.duration);
      break;
  }
  j["width"] = f.width;
  j["height"] = f.height;
  // Written as a decimal, yet a rate such as 30000/1001 survives: 29.97003 times 1.001 is again
  // near 30, and rateToFrameDuration gives 1001/30000.
  j["frameRate"] = f.interp.native_fps;
  j["interpretation"] = {{"fields", f.interp.il.order},
                         {"pulldown", f.interp.il.pulldown},
                         {"alpha", f.interp.al.flags},
                         {"conformFps", f.interp.conform_fps}};
  // The name is a fixed field, so strnlen stops at its end even when no zero byte closes it.
  j["layerKey"] = {{"id", f.layerKey.layer_id}, {"index", f.layerKey.layer_index},
                   {"name", std::string(f.layerKey.name, strnlen(f.layerKey.name, sizeof f.layerKey.name))}};
  // The kind is tested as well, since readSource refuses a module for anything but a file.
  if (f.viaModule && f.kind == FootageKind::File) {
    j["module"] = {{"depth", f.moduleDepth},
                   {"hsf", {f.moduleHsf.num, f.moduleHsf.den}},
                   {"options", bytesToHex(f.moduleOptions)}};
  }
  return j;
}

}  // namespace

// The one entry from text to project. The project is built apart and moved into *result at the
// end, so on failure it is destroyed and *result keeps what it had.
bool buildProject(const std::string& text, DescriptionContext& context, BuildResult* result, std::string* error) {
  json root;
  if (!parseJson(text, kMaxDescriptionDepth, &root, error)) return false;
  auto project = std::make_unique<Project>();
  Builder b(context, *project);
  if (!b.build(root)) {
    *error = b.f_.message.empty() ? "the description cannot be used" : b.f_.message;
    return false;
  }
  // Set after the build, so that a project just opened does not count as changed by the calls that
  // filled it.
  project->dirty = false;
  result->project = std::move(project);
  result->templatesChanged = b.templatesChanged;
  return true;
}

// Writes the top-level keys that build() reads, without items and render queue; joinDescription
// adds those to this object.
std::string describeProjectSettings(const Project& p) {
  json j;
  j["bitsPerChannel"] = p.bitsPerChannel;
  j["timeDisplay"] = {{"type", p.timeDisplay.display_type},
                      {"timebase", p.timeDisplay.timebase},
                      {"startingFrame", p.timeDisplay.starting_frame}};
  // Both branches are made json, because the conditional needs one type for a number and a null.
  j["activeItem"] = p.activeItem ? json(p.activeItem->id) : json(nullptr);
  return dumpText(j);
}

// One item as a text of its own. The tree is not nested here: the item names its parent by id, and
// joinDescription puts the folders together again. A folder does not list its children.
std::string describeItem(const Item& item) {
  json j;
  j["id"] = item.id;
  j["name"] = item.name;
  // 0 marks the item without a parent, by which joinDescription knows the root folder.
  j["parent"] = item.parent ? item.parent->id : 0;
  switch (item.type) {
    case AEGP_ItemType_FOLDER:
      j["type"] = "folder";
      break;
    case AEGP_ItemType_SOLID:
      j["type"] = "solid";
      j["width"] = item.footage ? item.footage->width : 0;
      j["height"] = item.footage ? item.footage->height : 0;
      if (item.footage) {
        j["color"] = colorJson(item.footage->color);
        j["pattern"] = solidPatternName(item.footage->pattern);
        j["cost"] = item.footage->cost;
      }
      j["currentTime"] = timeJson(item.currentTime);
      break;
    case AEGP_ItemType_FOOTAGE: {
      json s = item.footage ? sourceJson(*item.footage) : json::object();
      // The source's keys are laid beside the item's own, because for main footage readSource
      // looks for them in the item itself. A proxy gets an object of its own instead.
      for (auto it = s.begin(); it != s.end(); ++it) j[it.key()] = it.value();
      j["type"] = "footage";
      if (item.proxy) j["proxy"] = sourceJson(*item.proxy);
      j["useProxy"] = item.useProxy;
      j["currentTime"] = timeJson(item.currentTime);
      break;
    }
    case AEGP_ItemType_COMP: {
      const Comp& c = *item.comp;
      j["type"] = "comp";
      j["width"] = c.width;
      j["height"] = c.height;
      j["pixelAspect"] = {c.pixelAspect.num, c.pixelAspect.den};
      // The exact fraction, because whole frames and later times are counted in this duration and
      // a rounded rate would shift them.
      j["frameRate"] = rateText(c.frameDuration);
      j["duration"] = timeJson(c.duration);
      j["workArea"] = {{"start", timeJson(c.workAreaStart)}, {"duration", timeJson(c.workAreaDuration)}};
      j["displayStart"] = timeJson(c.displayStart);
      j["background"] = colorJson(c.background);
      j["downsample"] = {c.downsample.xS, c.downsample.yS};
      if (item.proxy) j["proxy"] = sourceJson(*item.proxy);
      if (item.proxy || item.useProxy) j["useProxy"] = item.useProxy;
      j["currentTime"] = timeJson(item.currentTime);
      json layers = json::array();
      for (const auto& l : c.layers) {
        json lj;
        lj["id"] = l->id;
        lj["name"] = l->name;
        // Layers refer to their source by id, which stays unique where names may not.
        lj["source"] = l->source ? json(l->source->id) : json(nullptr);
        lj["flags"] = l->flags;
        lj["inPoint"] = timeJson(l->inPoint);
        lj["duration"] = timeJson(l->duration);
        lj["offset"] = timeJson(l->offset);
        lj["transferMode"] = l->transferMode;
        lj["trackMatte"] = l->trackMatte;
        // Written only when they differ from the defaults.
        if (l->quality != AEGP_LayerQuality_BEST) lj["quality"] = l->quality;
        if (l->stretch.num != 1 || l->stretch.den != 1) lj["stretch"] = json::array({l->stretch.num, l->stretch.den});
        json effects = json::array();
        for (const Effect& e : l->effects) {
          // An effect that has its default values, or none, is written as its bare name. Such an
          // effect takes the defaults in force when the text is read, not a copy of today's.
          if (e.params.empty() || e.params == effectDefaults(e.matchName)) {
            effects.push_back(e.matchName);
          } else {
            effects.push_back(json{{"matchName", e.matchName}, {"params", e.params}});
          }
        }
        lj["effects"] = effects;
        layers.push_back(lj);
      }
      j["layers"] = layers;
      json selection = json::array();
      for (const SelectionEntry& e : c.selection) {
        if (e.type == AEGP_CollectionItemType_LAYER) {
          // Written as an index, since two layers may share a name and readLayers would refuse
          // that as ambiguous.
          selection.push_back(c.layerIndex(e.layer));
        } else {
          selection.push_back({{"type", e.type == AEGP_CollectionItemType_MASK ? "mask" : "effect"}});
        }
      }
      j["selection"] = selection;
      break;
    }
  }
  return dumpText(j);
}

// Writes what the binary records do not hold, plus the composition's id. Items and modules keep
// the queue's order, so their position is what links them to their records. An empty queue gives
// an empty list.
std::string describeRenderQueue(const Project& p) {
  json rq = json::array();
  for (const auto& item : p.renderQueue()) {
    json j;
    j["comp"] = item->comp->id;
    j["settings"] = item->settingsName;
    j["logType"] = item->logType;
    json oms = json::array();
    for (const auto& m : item->modules) {
      oms.push_back({{"postRenderAction", m->postRenderAction},
                     {"video", m->videoOutput},
                     {"sound",
                      {{"sampleRate", m->sound.sampleRate},
                       {"encoding", m->sound.encoding},
                       {"bytesPerSample", m->sound.bytesPerSample},
                       {"channels", m->sound.channels}}}});
    }
    j["outputModules"] = oms;
    rq.push_back(j);
  }
  return dumpText(rq);
}

// Puts the separate texts of a project file together into one description. Each text is parsed
// under the bound for records, which is apart from the bound for the joined text. *description is
// written only on success.
bool joinDescription(const std::string& settings, const std::vector<std::string>& items,
                     const std::string& renderQueue, std::string* description, std::string* error) {
  json root;
  if (!parseJson(settings, kMaxRecordDepth, &root, error)) {
    *error = "the project settings: " + *error;
    return false;
  }
  if (!root.is_object()) {
    *error = "the project settings are not an object";
    return false;
  }
  // Items come parents first; each keeps its place among its siblings.
  std::map<A_long, std::vector<json>> children;
  // -1 means that no root has been seen yet.
  A_long rootId = -1;
  for (size_t i = 0; i < items.size(); ++i) {
    json j;
    if (!parseJson(items[i], kMaxRecordDepth, &j, error)) {
      *error = "item record " + std::to_string(i + 1) + ": " + *error;
      return false;
    }
    // Looking up a missing key in a value that can be changed adds it as null, which then fails
    // the test, so absent and wrongly typed ids end in the same error.
    if (!j.is_object() || !j["id"].is_number_integer() || !j["parent"].is_number_integer()) {
      *error = "an item record without id or parent";
      return false;
    }
    A_long id = j["id"].get<A_long>();
    A_long parent = j["parent"].get<A_long>();
    // Of the root folder only the id is kept. The project that buildProject makes has a root of
    // its own, and the description starts with the items inside it.
    if (parent == 0) {
      if (rootId != -1) {
        *error = "two root folders";
        return false;
      }
      rootId = id;
      continue;
    }
    // The nesting will say where the item lies, and readItem would refuse "parent" as an unknown
    // key.
    j.erase("parent");
    children[parent].push_back(std::move(j));
  }
  if (rootId == -1) {
    *error = "no root folder";
    return false;
  }
  // Nest from the leaves up: an item's children are complete before it is
  // placed into its own parent. Lists are moved, never copied, so that each
  // item is placed once however deep it lies. A folder at the top of the
  // project lies at depth 1.
  std::function<bool(A_long, json*, int)> fill = [&](A_long folderId, json* list, int depth) -> bool {
    auto it = children.find(folderId);
    if (it == children.end()) return true;
    // The list is taken out of the map before going deeper, so each folder's children are placed
    // at most once. What is still in the map at the end was not reached from the root.
    std::vector<json> kids = std::move(it->second);
    children.erase(it);
    for (json& k : kids) {
      if (k["type"] == "folder") {
        // depth is that of the folder whose list is being filled, 0 for the root. The check comes
        // before the call, so this recursion is bounded by the same limit as the reader's.
        if (depth + 1 > kMaxFolderDepth) return false;
        json sub = json::array();
        if (!fill(k["id"].get<A_long>(), &sub, depth + 1)) return false;
        // A folder without children gets an empty list, which the reader accepts like a missing
        // one.
        k["items"] = std::move(sub);
      }
      list->push_back(std::move(k));
    }
    return true;
  };
  json top = json::array();
  if (!fill(rootId, &top, 0)) {
    *error = "folders nested deeper than " + std::to_string(kMaxFolderDepth) + " levels";
    return false;
  }
  // Something is left when a parent's id belongs to no item, when the parent is not a folder, or
  // when folders lie inside each other in a ring: a folder 5 whose parent is 5 is never reached
  // from the root.
  if (!children.empty()) {
    *error = "an item lies in a folder that is not in the project";
    return false;
  }
  root["items"] = std::move(top);
  json rq;
  if (!parseJson(renderQueue, kMaxRecordDepth, &rq, error)) {
    *error = "the render queue's record: " + *error;
    return false;
  }
  // Added as it was parsed. Whether it is a list, and what its entries hold, is checked when
  // buildProject reads the description.
  root["renderQueue"] = std::move(rq);
  *description = dumpText(root);
  return true;
}

}  // namespace comphost
