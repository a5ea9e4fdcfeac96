/*
 * Decides whether the texts of a job can be stored, and names the first reason if not.
 * ExternalJobCheckTexts sends the six fields and then the parameters through ExternalJobCheckText.
 * That asks ExternalJobRecordRoom how long a value may be under its key.
 */
#include "ExternalJobText.h"

#include <stdio.h>
#include <string.h>

namespace {

// The store reads lines of at most 1023 characters.
const size_t kMaxRecordLine = 1023;
const char kSection[] = "KeyValuePair";

}  // namespace

size_t ExternalJobRecordRoom(const char* key) {
  // "\t<section> string\t<key> <value>\n", bounded as the queue's record
  // writer bounds it (room for an output module's two extra tabs).
  const size_t fixed = 3 + strlen(kSection) + strlen(" string\t") + strlen(key ? key : "") + 1;
  // For "CmdLineArgs" fixed is 3 + 12 + 8 + 11 + 1 = 35, which leaves 988. The test keeps a very
  // long key from wrapping the unsigned difference round.
  return fixed < kMaxRecordLine ? kMaxRecordLine - fixed : 0;
}

std::string ExternalJobCheckText(const char* key, const std::string& value) {
  const std::string name = key ? key : "";
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) return name + " holds a line break or a control character.";
  if (!value.empty() && value[0] == ' ') return name + " begins with a blank.";
  const size_t room = ExternalJobRecordRoom(key);
  if (value.size() > room)
    return name + " is " + std::to_string(value.size()) + " characters long; at most " + std::to_string(room) +
           " fit.";
  return std::string();
}

std::string ExternalJobCheckTexts(const ExternalJobTexts& t) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"OriginalProjectPath", &t.projectFile}, {"OutputER", &t.output},      {"ProjectTypeER", &t.renderer},
      {"Comp", &t.jobName},                    {"CmdLineArgs", &t.commandLine}, {"IconfileER", &t.iconFile}};
  for (const auto& f : fields) {
    std::string reason = ExternalJobCheckText(f.first, *f.second);
    if (!reason.empty()) return reason;
  }
  // The limit keeps every key at four digits; the last one it allows is p9998.
  if (t.params.size() >= 10000) return "Too many parameters: " + std::to_string(t.params.size()) + ".";
  for (size_t i = 0; i < t.params.size(); ++i) {
    char key[16];
    snprintf(key, sizeof key, "p%04d", static_cast<int>(i));
    std::string reason = ExternalJobCheckText(key, t.params[i]);
    if (!reason.empty()) return reason;
  }
  return std::string();
}
