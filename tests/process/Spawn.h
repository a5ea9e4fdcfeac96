// Starts a helper program with pipes on its standard input and output, reads
// its lines with a time-out, and waits for its end. Bounded in time.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class Spawned {
 public:
  Spawned() = default;
  ~Spawned();
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  // Starts program with args. env: the whole environment (null: this one's).
  // extraFds: descriptors the program inherits under the same numbers.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>* env = nullptr, const std::vector<int>& extraFds = {});
  // One line without its newline; false on time-out or end of output.
  bool readLine(std::string* line, int timeoutMs = 10000);
  bool writeText(const std::string& text);
  void closeInput();
  // Waits up to timeoutMs; the wait status, or -1 on time-out.
  int wait(int timeoutMs = 10000);
  void kill(int signal);
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_buffer;
  bool m_reaped = false;
};

// Waits up to timeoutMs for process pid (a child of this process) to end;
// its wait status, or -1 on time-out.
int waitForChild(pid_t pid, int timeoutMs);
