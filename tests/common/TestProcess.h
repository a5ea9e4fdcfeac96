// Runs a program in its own process group from a test, bounded in time.
#pragma once

#include <sys/types.h>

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

// This process's environment for a child: the variables whose names start
// with one of dropPrefixes left out, then every "NAME=VALUE" of set in
// place of any variable of that name (never a second copy behind the
// inherited one, which the child's getenv would not see).
std::vector<std::string> childEnvironment(const std::vector<std::string>& set,
                                          const std::vector<std::string>& dropPrefixes = {});

// A background instance this test process starts as its foreground would.
struct BackgroundInstance {
  pid_t pid = -1;
  int toInstance = -1;    // the end the test writes the instance's input to
  int fromInstance = -1;  // the end the test reads the instance's output from
};

// Starts `exe -noui` as background instance number with this process as its
// foreground: the environment of this process without the variables whose
// names start with one of dropPrefixes, the instance's and foreground's
// pipe ends, an off-screen UI; nothing on its standard input, its standard
// output and error into outputFile. Only the instance's own pipe ends stay
// open across the exec. False, with nothing left open, when the pipes or
// the fork fail.
bool startBackgroundInstance(const std::string& exe, int number, const std::vector<std::string>& dropPrefixes,
                             const std::string& outputFile, BackgroundInstance* instance);

}  // namespace testhome
