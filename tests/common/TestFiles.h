// Small helpers tests share for looking at files and "key=value" reports.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testhome {

// The "key=value" lines of a text; other lines are passed over, a later
// key wins.
std::map<std::string, std::string> parseReport(const std::string& text);

// parseReport of a whole file; empty when it cannot be read.
std::map<std::string, std::string> readReport(const std::string& path);

bool endsWith(const std::string& text, const std::string& end);

// The path leads to something (links followed).
bool pathExists(const std::string& path);

// The name itself is there, even a link that leads nowhere.
bool entryExists(const std::string& path);

// The names in a folder without "." and "..", sorted; empty when it cannot
// be read.
std::vector<std::string> listFolder(const std::string& path);

}  // namespace testhome
