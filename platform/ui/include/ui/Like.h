// The "like" comparison of texts that file-name filters use: "*" in the
// pattern stands for any run of characters, "?" for any one character,
// everything else for itself, compared without regard to (ASCII) case.
#pragma once

#include <string>

namespace ui {

bool likeIgnoringCase(const std::string& text, const std::string& pattern);

}  // namespace ui
