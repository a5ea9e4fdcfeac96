// Runs the system commands whose output a support package collects.
//
// A command is an absolute program path with its arguments; it is started
// directly (no shell), with a minimal environment, standard input from
// /dev/null, standard error discarded and standard output handed, as it
// comes, to the caller's sink. Waiting is bounded: a command that is still
// running after the time allowed is killed with everything it started.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct SupportCommandResult {
  bool started = false;
  int startError = 0;    // errno of a failed start
  bool pipeFailed = false;  // the start failed because the output pipe could not be made
  bool exited = false;   // ended by itself with exitStatus
  int exitStatus = -1;
  int signal = 0;        // the signal that ended it, 0 when none
  bool timedOut = false; // killed after the time allowed
  bool sinkFailed = false;  // the sink refused output (the rest was read and dropped)
};

// Receives output bytes in order; false refuses them (a write failed).
typedef std::function<bool(const char* data, size_t size)> SupportOutputSink;

class SupportCommandRunner {
 public:
  virtual ~SupportCommandRunner() = default;
  // argv[0] is the program's absolute path.
  virtual SupportCommandResult run(const std::vector<std::string>& argv, const SupportOutputSink& sink) = 0;
};

// The real runner: posix_spawn in a process group of its own.
class SupportSpawnRunner : public SupportCommandRunner {
 public:
  explicit SupportSpawnRunner(double timeoutSeconds = 60.0) : m_timeoutSeconds(timeoutSeconds) {}
  SupportCommandResult run(const std::vector<std::string>& argv, const SupportOutputSink& sink) override;

 private:
  double m_timeoutSeconds;
};

// The absolute path of a system program: the first of /usr/bin, /bin,
// /usr/sbin and /sbin that holds an executable of that name; empty when
// none does.
std::string SupportFindSystemProgram(const std::string& name);
