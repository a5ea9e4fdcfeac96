// A cell value as data sources hand it to tables and outlines.
#pragma once

#include <string>
#include <variant>

namespace ui {

using Value = std::variant<std::monostate, std::string, long long, double>;

// The value as text: empty for none, numbers in the C locale.
std::string valueText(const Value& v);
// The value as a whole number: text is parsed, none is 0.
long long valueInt(const Value& v);

}  // namespace ui
