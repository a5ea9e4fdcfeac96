// The support package's copies of text files with secrets masked: a file
// gathered into the package's application section (settings, store files,
// logs) is copied line by line through SupportRedactSecrets. The input is
// the file, with "@S" standing for a secret (a fixed text that appears
// nowhere else). The oracle: wherever a secret stands in a place the
// masking covers, it does not survive into the package's copy:
// - after the "=" of a line whose key (the text before its first "=")
//   names a password, passwd, secret, token or credential;
// - after the scheme word that follows "authorization:";
// - after "base64_result=" or "username_result=" (the status icon's proxy
//   answer);
// - as the password of "user:password@host" after "://".
// Lines end with a line feed or a carriage return (the host's files use
// carriage returns), and keys and words are matched in any case.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "SupportPackage.h"

namespace {

const char kSecret[] = "Qz7SECRETqz7";
std::string g_input;

std::string lowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool isUserChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'; }

// True when the secret at position at of line stands where the masking
// covers it.
bool covered(const std::string& line, size_t at) {
  const std::string lower = lowerCase(line.substr(0, at));
  const size_t eq = lower.find('=');
  if (eq != std::string::npos) {
    const std::string key = lower.substr(0, eq);
    for (const char* word : {"password", "passwd", "secret", "token", "credential"})
      if (key.find(word) != std::string::npos) return true;
  }
  for (const char* answer : {"base64_result=", "username_result="})
    if (lower.find(answer) != std::string::npos) return true;
  const size_t auth = lower.find("authorization:");
  if (auth != std::string::npos) {
    size_t from = auth + strlen("authorization:");
    while (from < at && line[from] == ' ') ++from;
    const size_t space = line.find(' ', from);
    if (space != std::string::npos && space > from && space < at) return true;
  }
  // "://user:" right before it and "@" right after it.
  if (at + sizeof kSecret - 1 < line.size() && line[at + sizeof kSecret - 1] == '@' && at >= 2 &&
      line[at - 1] == ':') {
    size_t begin = at - 1;
    while (begin > 0 && isUserChar(line[begin - 1])) --begin;
    if (begin < at - 1 && begin >= 3 && line.compare(begin - 3, 3, "://") == 0) return true;
  }
  return false;
}

// The lines of a text, each with its end character.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    end = end == std::string::npos ? text.size() : end + 1;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  g_input = fuzzsupport::workFolder() + "AmbrelPro2.cfg";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return -1;
  std::string text(reinterpret_cast<const char*>(data), size);
  // The secret appears only where the input puts it.
  if (text.find("Qz7") != std::string::npos || text.find("qz7") != std::string::npos) return -1;
  for (size_t at = text.find("@S"); at != std::string::npos; at = text.find("@S", at + sizeof kSecret - 1))
    text.replace(at, 2, kSecret);
  if (!fuzzsupport::writeFile(g_input, reinterpret_cast<const uint8_t*>(text.data()), text.size())) abort();

  std::unique_ptr<SupportPackage> package(SupportPackage::createSupportPackage(fuzzsupport::workFolder().c_str()));
  if (!package) abort();
  if (!package->addFileToApp(g_input.c_str(), nullptr)) abort();
  const std::string copy = fuzzsupport::readFile(std::string(package->getPathToApp()) + "/AmbrelPro2.cfg");
  package->removePackageFolder();

  // Line by line: no more secrets in the copy's line than stood in the
  // original's uncovered places. Masking keeps the line ends, so the lines
  // correspond.
  const std::vector<std::string> before = lines(text);
  const std::vector<std::string> after = lines(copy);
  if (before.size() != after.size()) {
    fprintf(stderr, "the copy has %zu lines, the file %zu\n", after.size(), before.size());
    abort();
  }
  for (size_t i = 0; i < before.size(); ++i) {
    size_t uncovered = 0;
    for (size_t at = before[i].find(kSecret); at != std::string::npos; at = before[i].find(kSecret, at + 1))
      if (!covered(before[i], at)) ++uncovered;
    if (count(after[i], kSecret) > uncovered) {
      fprintf(stderr, "a secret survived in line %zu: %s\n", i + 1, after[i].c_str());
      abort();
    }
  }
  return 0;
}
