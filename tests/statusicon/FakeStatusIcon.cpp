// A stand-in for AmbrelStatusIcon in tests of the plug-in's client: writes
// its arguments and every line it receives to the file named by
// FAKE_ICON_LOG, and answers a password prompt as FAKE_ICON_ANSWER says
// ("cancel", "silent" for no answer at all, or "user:password"). It ends at the end of its input.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {
// Base64 as the real icon makes it for credentials.
std::string base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += i + 1 < in.size() ? k[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? k[v & 63] : '=';
  }
  return out;
}
}  // namespace

int main(int argc, char** argv) {
  const char* logPath = getenv("FAKE_ICON_LOG");
  const char* in = getenv("VEXO_BKGRND_INPUT_FD");
  const char* out = getenv("VEXO_BKGRND_OUTPUT_FD");
  if (!logPath || !in || !out) return 255;
  FILE* log = fopen(logPath, "a");
  FILE* fromPlugin = fdopen(atoi(in), "r");
  FILE* toPlugin = fdopen(atoi(out), "w");
  if (!log || !fromPlugin || !toPlugin) return 255;
  fprintf(log, "ARGC=%d\n", argc);
  for (int i = 1; i < argc; ++i) fprintf(log, "ARG%d=[%s]\n", i, argv[i]);
  fflush(log);
  char line[1100];
  while (fgets(line, sizeof line, fromPlugin)) {
    fputs(line, log);
    fflush(log);
    if (strcmp(line, "PASSWORD_PROMPT_END\n") == 0) {
      const char* answer = getenv("FAKE_ICON_ANSWER");
      std::string a = answer ? answer : "cancel";
      if (a == "silent") continue;
      if (a != "cancel") {
        std::string user = a.substr(0, a.find(':'));
        fprintf(toPlugin, "USERNAME_RESULT=%s\nBASE64_RESULT=%s\n", user.c_str(), base64(a).c_str());
      }
      fprintf(toPlugin, "PASSWORD_PROMPT_DONE\n");
      fflush(toPlugin);
    }
  }
  return 1;
}
