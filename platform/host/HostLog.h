// comphost's own log: standard error, or a file shared by several host
// processes (appended, one write per line). Thread-safe.
#pragma once

#include <string>

namespace comphost {

// Opens the log; an empty path means standard error. False when the file
// cannot be opened (the log then stays on standard error).
bool openHostLog(const std::string& path, std::string* error);

// One line, prefixed with "comphost[<pid>] ". A trailing newline is added.
void hostLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text of a line as it will be written, for texts from plug-ins:
// control characters are shown as \r, \n, \t or \xNN.
std::string printableText(const std::string& text);

}  // namespace comphost
