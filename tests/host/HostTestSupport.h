// Shared pieces of the comphost tests: a host made in-process with a fresh
// Preferences folder, a recording user interface, and whole comphost
// processes run with a time limit.
#pragma once

#include "TestProcess.h"

#include <stdio.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Host.h"

namespace hosttest {

// Sets environment variables for a scope and restores them afterwards.
class EnvScope {
 public:
  EnvScope() = default;
  ~EnvScope();
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

// Records the alerts a host shows.
class RecordingUi : public comphost::HostUi {
 public:
  void* mainWindow() override { return this; }
  void informationAlert(const std::string& text) override { alerts.push_back(text); }
  std::vector<std::string> alerts;
};

// A started host of its own, with a private Preferences folder and its
// output captured.
class HostUnderTest {
 public:
  explicit HostUnderTest(const comphost::HostOptions& options, bool start = true);
  ~HostUnderTest();
  comphost::Host& host() { return *host_; }
  comphost::Host* operator->() { return host_.get(); }
  std::string output();  // what the host printed so far
  const std::string& configDir() const { return config_; }
  bool started() const { return started_; }
  const std::string& startError() const { return error_; }

  template <typename T>
  const T* suite(const char* name, A_long version) {
    const void* p = nullptr;
    if (host_->basicSuite()->AcquireSuite(name, version, &p) != A_Err_NONE) return nullptr;
    return static_cast<const T*>(p);
  }

 private:
  EnvScope env_;
  std::string config_;
  std::string outPath_;
  FILE* out_ = nullptr;
  std::unique_ptr<comphost::Host> host_;
  bool started_ = false;
  std::string error_;
};

comphost::HostOptions uiOptions(comphost::Release release = comphost::Release::R7_0_1);
comphost::HostOptions noUiOptions(comphost::Release release = comphost::Release::R7_0_1);

using testhome::ProcessResult;
using testhome::runProcess;

std::vector<std::string> lines(const std::string& text);
bool hasLine(const std::string& text, const std::string& line);
bool contains(const std::string& text, const std::string& part);

}  // namespace hosttest
