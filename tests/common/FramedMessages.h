// Reads whole framed messages, one at a time, from a pipe end.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PlatformUtilities.h"
#include "VexoMetaMessage.h"

namespace testhome {

class FramedMessages {
 public:
  // The next whole message read from fd, parsed; null when ms pass first or
  // the pipe ends. Text after that message waits for the next call.
  std::unique_ptr<VexoMetaMessage> read(int fd, int ms) {
    int64_t until = PlatformUtilities::getTickValue() + ms;
    for (;;) {
      size_t end = m_buffer.find("Vexo-MSGEND:\n");
      if (end != std::string::npos) {
        std::string text = m_buffer.substr(0, end + 13);
        m_buffer.erase(0, end + 13);
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        return std::unique_ptr<VexoMetaMessage>(VexoMetaMessageFactory::parse(0, buf.data()));
      }
      int left = static_cast<int>(until - PlatformUtilities::getTickValue());
      if (left <= 0) return nullptr;
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      m_buffer.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  std::string m_buffer;
};

}  // namespace testhome
