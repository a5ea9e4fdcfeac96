// The texts of an external render job travel as protocol lines to the
// plug-in and become records of the queue file. Neither form can hold a
// line break, and a queue record line has a fixed size; a text that does not
// fit is refused whole, never cut, so what is queued is what the user set.
#pragma once

#include <string>
#include <vector>

// Room for the value of one string record of the item section with key
// (the record line, its indentation, section, type, key and line end
// included, fits the store's line buffer).
size_t ExternalJobRecordRoom(const char* key);

// Empty when value can be stored under key and sent, else the reason, for
// example "CmdLineArgs is 1200 characters long; at most 988 fit." or
// "OutputER holds a line break or a control character.".
std::string ExternalJobCheckText(const char* key, const std::string& value);

// The fields of an AddToQVQ request checked as the queue file will store
// them; empty when all fit, else the first reason.
struct ExternalJobTexts {
  std::string projectFile;   // "OriginalProjectPath"
  std::string output;        // "OutputER"
  std::string renderer;      // "ProjectTypeER"
  std::string jobName;       // "Comp"
  std::string commandLine;   // "CmdLineArgs"
  std::string iconFile;      // "IconfileER"
  std::vector<std::string> params;  // "p0000", ...
};
std::string ExternalJobCheckTexts(const ExternalJobTexts& texts);
