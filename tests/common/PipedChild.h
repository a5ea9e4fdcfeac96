// A child program started the way a foreground starts its background
// instance: the six VEXO_* variables naming real pipe ends, framed messages
// written to its input and read back from its output.
#pragma once

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FramedMessages.h"
#include "MacProcesses.h"
#include "PlatformUtilities.h"
#include "Spawn.h"
#include "TestProcess.h"
#include "VexoMetaMessage.h"
#include "VexoProcess.h"

extern char** environ;

namespace testhome {

class PipedChild {
 public:
  explicit PipedChild(std::string exe) : m_exe(std::move(exe)) {}
  ~PipedChild() {
    for (int* fd : {&m_toChild, &m_fromChild})
      if (*fd >= 0) close(*fd);
  }
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  // Starts the program with this process's environment less its VEXO_*
  // variables, plus, withPlugin, the six naming this process as foreground
  // and the child as instance 0, then extraEnv (each in place of an
  // inherited variable of its name).
  bool start(const std::vector<std::string>& extraEnv, bool withPlugin = true) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> set;
    if (withPlugin) {
      const std::vector<std::pair<std::string, int>> vars = {
          {"VEXO_BKGRND_INSTANCE", 0},       {"VEXO_FOREGRND_PID", getpid()},
          {"VEXO_BKGRND_OUTPUT_FD", out[1]}, {"VEXO_BKGRND_INPUT_FD", in[0]},
          {"VEXO_FOREGRND_OUTPUT_FD", in[1]}, {"VEXO_FOREGRND_INPUT_FD", out[0]}};
      for (auto& v : vars) set.push_back(v.first + "=" + std::to_string(v.second));
    }
    set.insert(set.end(), extraEnv.begin(), extraEnv.end());
    std::vector<std::string> env = childEnvironment(set, {"VEXO_"});
    bool ok = m_proc.start(m_exe, {}, &env, {in[0], out[1]});
    close(in[0]);
    close(out[1]);
    m_toChild = in[1];
    m_fromChild = out[0];
    return ok;
  }

  bool send(VexoIPCEvent&& event) {
    char text[kVexoMessageBufferSize];
    if (!vexoFrameEvent(&event, text, sizeof text)) return false;
    return MacWriteAll(m_toChild, text, strlen(text));
  }
  void closeInput() {
    close(m_toChild);
    m_toChild = -1;
  }

  // The next whole message from the child, parsed; null on time-out or end.
  std::unique_ptr<VexoMetaMessage> readMessage(int ms = 30000) { return m_messages.read(m_fromChild, ms); }

  int wait(int ms = 30000) { return m_proc.wait(ms); }

 private:
  std::string m_exe;
  Spawned m_proc;
  int m_toChild = -1;
  int m_fromChild = -1;
  FramedMessages m_messages;
};

}  // namespace testhome
