/*
 * Runs a host inside the test process under a controlled environment and checks its captured text.
 * HostUnderTest sets and clears variables through EnvScope before it constructs the host, because
 * the host may read them from then on. Output goes to a temporary file that is read back on
 * request. Teardown goes the other way: host, file, then environment.
 */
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
  // Only the first state is kept, so setting a variable twice still restores the value from before
  // the scope.
  if (saved_.count(name)) return;
  const char* v = getenv(name.c_str());
  // The flag tells an unset variable from one set to an empty value.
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
  // Detached first, so that the host's teardown does not call into a test's user interface object.
  host_->setUi(nullptr);
  host_.reset();
  if (out_) fclose(out_);
}

std::string HostUnderTest::output() {
  // The file is read by path, so text still in the stdio buffer would be missed.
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
