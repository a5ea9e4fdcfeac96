// The answer of the proxy password panel as the plug-in reads it.
#pragma once

#include <string>
#include <vector>

// Standard base64 with "=" padding.
std::string statusIconBase64(const std::string& text);

// The lines (newline included) that answer a password prompt: the user
// name, the base64 of "user:password" (cut to 1023 characters before it is
// encoded) and the end marker; cancelled, the end marker only.
std::vector<std::string> passwordAnswerLines(bool ok, const std::string& user, const std::string& password);

// Overwrites a text that held a secret, then empties it.
void wipeText(std::string* text);
