// The HTTP reply the update check reads: its status line, the
// Proxy-Authenticate header of a 407, the X-GEN-ERROR header and the body
// of a 200. A server on the loopback interface answers every request with
// the input and closes; the update check itself runs against it, and
// VexoHttpGET also as a caller that may ask for proxy credentials and wants
// the error header.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

#include "FuzzSupport.h"
#include "MacProcesses.h"
#include "VexoHttpGET.h"

namespace {

std::mutex g_lock;
std::string g_reply;
std::string g_host;

// Answers each connection: sends the reply of the moment at once (the
// client reads it after sending its request), reads the request up to its
// empty line, then waits for the client to close so that nothing it has
// not read yet is thrown away by a reset.
void serve(int listener) {
  while (true) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(g_lock);
      reply = g_reply;
    }
    MacWriteAll(fd, reply.data(), reply.size());
    shutdown(fd, SHUT_WR);
    char buffer[4096];
    while (recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    close(fd);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    perror("the loopback server");
    abort();
  }
  g_host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  std::thread(serve, listener).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_reply.assign(reinterpret_cast<const char*>(data), size);
  }
  // The update check, as the plug-in starts it (without a plug-in to tell);
  // only a reply with "200" gets further than the call below.
  const std::string reply(reinterpret_cast<const char*>(data), size);
  if (reply.find("200") != std::string::npos) {
    VexoUpdateChecker checker(nullptr, g_host.c_str(), "/ambrel/latest-build.txt");
    checker.run();
  }

  // A caller that may ask for proxy credentials (there is no status icon to
  // ask with) and reads the error header.
  char body[1024];
  unsigned bodyLength = 0;
  char errorText[200];
  const int rc = VexoHttpGET(g_host.c_str(), "/ambrel/register", body, sizeof body, &bodyLength, true, errorText,
                             sizeof errorText, "X-Test: 1", "ed");
  if (rc == kVexoHttpOK && bodyLength > sizeof body) abort();
  if (rc == kVexoHttpOK && strlen(errorText) > 128) abort();
  return 0;
}
