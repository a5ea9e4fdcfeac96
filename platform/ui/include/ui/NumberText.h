// Whole numbers typed into fields: what a number field accepts, and how it
// shows a number.
#pragma once

#include <string>

namespace ui {

// Optional blanks around an optional sign and decimal digits, within the
// range of an int; false for anything else (an empty text too).
bool parseWholeNumber(const std::string& text, int* value);
// The number in decimal digits, without grouping.
std::string formatWholeNumber(long long value);

}  // namespace ui
