// scenerelay's command line and the scene overrides it makes of it: the
// program's own main() runs on the arguments of the input's first line
// (separated by tabs; the first is the mode) and the scene of the rest of
// the input. It always writes its scene to a file of this target (-o) and
// its target (-t) is a file of this target too: for the rqinfo mode the
// file it answers in, else a program that does not exist, so the start of the
// renderer fails and main() returns; the option letters that would change
// either are made "-i" (an option main() refuses). Also the helpers that
// turn the values into host-style paths and argument vectors.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"

#define main scenerelay_main
#include "scenerelay.cpp"
#undef main

namespace {

std::string g_scene, g_output, g_target, g_rqinfo;

// Makes -o and -t options of the given arguments (as getopt reads them
// with "+s:e:p:i:o:f:k:h:v:t:c:") into -i, so that this target's own stay.
void keepOwnOutputAndTarget(std::vector<std::string>* args) {
  const std::string withValue = "sepiofkhvtc";
  for (size_t i = 0; i < args->size(); ++i) {
    std::string& a = (*args)[i];
    if (a.size() < 2 || a[0] != '-' || a == "--") return;
    for (size_t k = 1; k < a.size(); ++k) {
      if (withValue.find(a[k]) == std::string::npos) continue;
      if (a[k] == 'o' || a[k] == 't') a[k] = 'i';
      if (k + 1 == a.size()) ++i;  // the value is the next argument
      break;
    }
  }
}

// Starts getopt afresh: main() sets optind to 1, which keeps any position
// inside an argument left from the run before.
void resetGetopt() {
  char name[] = "scenerelay";
  char* argv[] = {name, nullptr};
  optind = 0;
  getopt(1, argv, "+");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  const std::string work = fuzzsupport::workFolder();
  g_scene = work + "input.lws";
  g_output = work + "output.lws";
  mkdir((work + "renderer").c_str(), 0700);
  g_target = work + "renderer/ScreamerNet";  // never made
  g_rqinfo = work + "rqinfo.xml";
  // Its usage and banner lines are of no interest here.
  if (!freopen("/dev/null", "w", stdout)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string line = input.substr(0, newline);
  const std::string scene = newline == std::string::npos ? std::string() : input.substr(newline + 1);
  if (line.find('\0') != std::string::npos) return -1;  // arguments never hold a zero byte
  if (!fuzzsupport::writeFile(g_scene, reinterpret_cast<const uint8_t*>(scene.data()), scene.size())) abort();

  std::vector<std::string> words;
  for (size_t at = 0; at <= line.size();) {
    size_t end = line.find('\t', at);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  const std::string mode = words.empty() ? std::string() : words[0];
  std::vector<std::string> options(words.begin() + (words.empty() ? 0 : 1), words.end());
  keepOwnOutputAndTarget(&options);

  // The rqinfo mode writes its answer to the target.
  const std::string& target = strcasecmp(mode.c_str(), "rqinfo") == 0 ? g_rqinfo : g_target;
  std::vector<std::string> args = {"scenerelay", mode, "-o", g_output, "-t", target};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(g_scene);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  resetGetopt();
  const int status = scenerelay_main(int(args.size()), argv.data());
  if (access(g_target.c_str(), F_OK) == 0) abort();  // nothing makes the program it would start
  (void)status;

  // The helpers on every value.
  for (const std::string& word : words) {
    std::string out;
    PosixToHFS(word, &out);
    HFSToPosix(word, &out);
    char base[1024];
    getBasePath(word.c_str(), base, sizeof base, false);
    getBasePath(word.c_str(), base, sizeof base, true);
    ScenerelayHasControlCharacter(word.c_str());
  }
  ScenerelayLaunchArguments(g_target.c_str(), line.c_str());
  return 0;
}
