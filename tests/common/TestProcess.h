// Runs a program in its own process group from a test, bounded in time.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testhome {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when killed
  bool timedOut = false;
  std::string out;
  std::string err;
};

// Runs args[0] with args, the environment changed by env (an empty value
// removes the variable) and stdinText on its standard input. After
// timeoutSeconds it is killed; whatever it started in its process group is
// killed when it ends.
ProcessResult runProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         const std::string& stdinText, double timeoutSeconds);

}  // namespace testhome
