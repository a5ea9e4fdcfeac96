/*
 * Runs a child program over two pipes: start() keeps the parent's ends, writeText() and readLine()
 * talk through them, and waitForChild() polls for the child's end. Output gathers in m_buffer, so
 * one read may serve several readLine() calls. Once wait() has set m_reaped, neither kill() nor
 * the destructor signals the process id.
 */
#include "Spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MacProcesses.h"
#include "PlatformUtilities.h"

extern char** environ;

Spawned::~Spawned() {
  closeInput();
  if (m_out >= 0) close(m_out);
  // A collected process id may be reused by the system, so only an uncollected child is killed;
  // the blocking waitpid() then leaves no zombie.
  if (m_pid > 0 && !m_reaped) {
    ::kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
}

bool Spawned::start(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>* env, const std::vector<int>& extraFds) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // dup2 onto itself clears close-on-exec for the descriptors passed on.
  for (int fd : extraFds) posix_spawn_file_actions_adddup2(&actions, fd, fd);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    for (const std::string& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(),
                       env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must go here: while the parent held out[1] itself, readLine() would never see
  // end of output.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    m_pid = -1;
    return false;
  }
  m_in = in[1];
  m_out = out[0];
  return true;
}

bool Spawned::readLine(std::string* line, int timeoutMs) {
  int64_t until = PlatformUtilities::getTickValue() + timeoutMs;
  while (true) {
    size_t nl = m_buffer.find('\n');
    if (nl != std::string::npos) {
      *line = m_buffer.substr(0, nl);
      // With "A\nB" buffered, nl is 1: "A" is returned and "B" stays for the next call.
      m_buffer.erase(0, nl + 1);
      return true;
    }
    // Worked out anew each round, so partial lines and interrupted polls do not extend the
    // time-out.
    int left = static_cast<int>(until - PlatformUtilities::getTickValue());
    if (left <= 0 || m_out < 0) return false;
    struct pollfd p = {m_out, POLLIN, 0};
    int rc = poll(&p, 1, left);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    char buf[4096];
    ssize_t n = read(m_out, buf, sizeof buf);
    // At end of output, text without a final newline stays in m_buffer and is not returned.
    if (n <= 0) return false;
    m_buffer.append(buf, static_cast<size_t>(n));
  }
}

bool Spawned::writeText(const std::string& text) {
  if (m_in < 0) return false;
  return MacWriteAll(m_in, text.data(), text.size());
}

void Spawned::closeInput() {
  if (m_in >= 0) close(m_in);
  m_in = -1;
}

int Spawned::wait(int timeoutMs) {
  if (m_pid <= 0) return -1;
  int status = waitForChild(m_pid, timeoutMs);
  if (status != -1) m_reaped = true;
  return status;
}

void Spawned::kill(int signal) {
  if (m_pid > 0 && !m_reaped) ::kill(m_pid, signal);
}

int waitForChild(pid_t pid, int timeoutMs) {
  int64_t until = PlatformUtilities::getTickValue() + timeoutMs;
  while (true) {
    int status = 0;
    pid_t rc = waitpid(pid, &status, WNOHANG);
    if (rc == pid) return status;
    // A pid that is no child, or was already collected, gives the same -1 as a time-out.
    if (rc < 0) return -1;
    if (PlatformUtilities::getTickValue() > until) return -1;
    PlatformUtilities::platformSleep(10);
  }
}
