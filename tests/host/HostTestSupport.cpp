#include "HostTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "TestHome.h"

namespace hosttest {

EnvScope::~EnvScope() {
  for (const auto& kv : saved_) {
    if (kv.second.first) {
      setenv(kv.first.c_str(), kv.second.second.c_str(), 1);
    } else {
      unsetenv(kv.first.c_str());
    }
  }
}

void EnvScope::remember(const std::string& name) {
  if (saved_.count(name)) return;
  const char* v = getenv(name.c_str());
  saved_[name] = {v != nullptr, v ? v : ""};
}

void EnvScope::set(const std::string& name, const std::string& value) {
  remember(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void EnvScope::unset(const std::string& name) {
  remember(name);
  unsetenv(name.c_str());
}

HostUnderTest::HostUnderTest(const comphost::HostOptions& options, bool start) {
  config_ = testhome::makeTempDir("config");
  env_.set("XDG_CONFIG_HOME", config_);
  for (const char* name : {"COMPHOST_RELEASE", "COMPHOST_LANGUAGE", "COMPHOST_PLUGINS",
                           "COMPHOST_SUITES", "COMPHOST_LOG", "COMPHOST_PLATFORM_PADDING", "AMBREL_UI_SCRIPT",
                           "AMBREL_UI_RECORD", "AMBREL_UI_TIMEOUT", "VEXO_BKGRND_INSTANCE"}) {
    env_.unset(name);
  }
  outPath_ = testhome::makeTempDir("out") + "/output.txt";
  out_ = fopen(outPath_.c_str(), "w+");
  host_.reset(new comphost::Host(options));
  host_->setOutput(out_);
  if (start) started_ = host_->start(&error_);
}

HostUnderTest::~HostUnderTest() {
  host_->setUi(nullptr);
  host_.reset();
  if (out_) fclose(out_);
}

std::string HostUnderTest::output() {
  fflush(out_);
  return testhome::readFile(outPath_);
}

comphost::HostOptions uiOptions(comphost::Release release) {
  comphost::HostOptions o;
  o.release = release;
  o.pluginsDir = testhome::makeTempDir("plugins");
  return o;
}

comphost::HostOptions noUiOptions(comphost::Release release) {
  comphost::HostOptions o = uiOptions(release);
  o.noUi = true;
  return o;
}

ProcessResult runProcess(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const std::string& stdinText, double timeoutSeconds) {
  ProcessResult result;
  std::string dir = testhome::makeTempDir("proc");
  std::string inPath = dir + "/stdin", outPath = dir + "/stdout", errPath = dir + "/stderr";
  testhome::writeFile(inPath, stdinText);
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
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Anything the run left behind in its group goes too.
  kill(-pid, SIGKILL);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = testhome::readFile(outPath);
  result.err = testhome::readFile(errPath);
  return result;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

bool hasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : lines(text)) {
    if (l == line) return true;
  }
  return false;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace hosttest
