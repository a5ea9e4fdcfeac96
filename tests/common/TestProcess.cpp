/*
 * Starts programs for tests by fork and exec, in two ways. runProcess waits for the program,
 * polling until a deadline, and passes input and output through files in a fresh temporary folder
 * that are read back once the program has ended. startBackgroundInstance returns right after the
 * fork and hands the caller a pid and two pipe ends to talk through. childEnvironment builds the
 * full variable list the second way passes to execve, while the first edits the inherited
 * environment inside the child.
 */
#include "TestProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "TestHome.h"

extern char** environ;

namespace testhome {

std::vector<std::string> childEnvironment(const std::vector<std::string>& set,
                                          const std::vector<std::string>& dropPrefixes) {
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e, name = nameOf(entry);
    bool keep = true;
    for (const std::string& prefix : dropPrefixes)
      if (name.compare(0, prefix.size(), prefix) == 0) keep = false;
    for (const std::string& s : set)
      if (nameOf(s) == name) keep = false;
    if (keep) env.push_back(entry);
  }
  // With A=0 and B=1 inherited and set holding A=1 then A=2, the first pass keeps only B=1, A=1 is
  // appended, and A=2 then overwrites it in place: B=1, A=2.
  for (const std::string& s : set) {
    bool seen = false;
    for (std::string& e : env)
      if (nameOf(e) == nameOf(s)) {
        e = s;  // the later of two settings of one name wins
        seen = true;
      }
    if (!seen) env.push_back(s);
  }
  return env;
}

ProcessResult runProcess(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const std::string& stdinText, double timeoutSeconds) {
  ProcessResult result;
  // Files instead of pipes: a program that writes a lot never blocks on a full pipe while the loop
  // below only polls, and its input ends by itself.
  std::string dir = makeTempDir("proc");
  std::string inPath = dir + "/stdin", outPath = dir + "/stdout", errPath = dir + "/stderr";
  writeFile(inPath, stdinText);
  pid_t pid = fork();
  if (pid == 0) {
    // Own process group, so that everything it starts can be stopped.
    setpgid(0, 0);
    for (const auto& kv : env) {
      if (kv.second.empty()) {
        unsetenv(kv.first.c_str());
      } else {
        setenv(kv.first.c_str(), kv.second.c_str(), 1);
      }
    }
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process; 127 is the
    // shell's status for a command that could not be run.
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timedOut = true;
      // A negative pid addresses the whole process group. The blocking wait then reaps the child
      // and leaves a signal status, which becomes -1 below.
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Anything the run left behind in its group goes too.
  kill(-pid, SIGKILL);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

bool startBackgroundInstance(const std::string& exe, int number, const std::vector<std::string>& dropPrefixes,
                             const std::string& outputFile, BackgroundInstance* instance) {
  int toInstance[2], fromInstance[2];
  if (pipe2(toInstance, O_CLOEXEC) != 0) return false;
  if (pipe2(fromInstance, O_CLOEXEC) != 0) {
    close(toInstance[0]);
    close(toInstance[1]);
    return false;
  }
  // Built before the fork, so getpid() is the test's own pid. Descriptor numbers stay the same
  // across fork and exec: with pipes 5/6 and 7/8 the instance reads from 5 and writes to 8.
  std::vector<std::string> env = childEnvironment(
      {"VEXO_BKGRND_INSTANCE=" + std::to_string(number), "VEXO_FOREGRND_PID=" + std::to_string(getpid()),
       "VEXO_BKGRND_INPUT_FD=" + std::to_string(toInstance[0]),
       "VEXO_BKGRND_OUTPUT_FD=" + std::to_string(fromInstance[1]),
       "VEXO_FOREGRND_OUTPUT_FD=" + std::to_string(toInstance[1]),
       "VEXO_FOREGRND_INPUT_FD=" + std::to_string(fromInstance[0]), "QT_QPA_PLATFORM=offscreen"},
      dropPrefixes);
  std::vector<char*> envp;
  // The pointers lead into env's strings, so env must stay unchanged until execve.
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  const char* argv[] = {exe.c_str(), "-noui", nullptr};
  pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {toInstance[0], toInstance[1], fromInstance[0], fromInstance[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    // The instance's own ends stay open across exec; nothing else does.
    fcntl(toInstance[0], F_SETFD, 0);
    fcntl(fromInstance[1], F_SETFD, 0);
    int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    execve(argv[0], const_cast<char* const*>(argv), envp.data());
    _exit(127);
  }
  // While this process held the write end of fromInstance, its reads would never see end of file
  // after the instance exits.
  close(toInstance[0]);
  close(fromInstance[1]);
  instance->pid = pid;
  instance->toInstance = toInstance[1];
  instance->fromInstance = fromInstance[0];
  // True means only that the fork worked: a failed exec shows as exit status 127 when the caller
  // waits for the pid.
  return true;
}

}  // namespace testhome
