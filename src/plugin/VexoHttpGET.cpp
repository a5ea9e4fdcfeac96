/*
 * Fetches a document with one blocking HTTP GET over an IPv4 socket, directly or through the proxy
 * of the settings, and builds the update check on top of it. A request resolves, connects, sends,
 * reads until the peer closes and then judges the reply by its status line. A proxy's demand for a
 * password may prompt the user and repeat the whole request with the credentials added. The update
 * checker lends its socket slot to the thread it runs on, through a thread-local pointer, so that
 * stop() on another thread can end the request. The slot's lock orders recording, closing and
 * stopping.
 */
#include "VexoHttpGET.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "VexoConfig.h"
#include "VexoLocalEvents.h"
#include "VexoPlugin.h"
#include "VexoStatusIcon.h"
#include "Vexo_Logging.h"

namespace {

// Limits the whole reply, status line and headers included, not just the body.
constexpr size_t kResponseBuffer = 1048576;
constexpr int kConnectTimeoutMs = 15000;
// Applies to a single send or receive, not to the whole request; a peer that keeps sending small
// pieces can take longer.
constexpr int kIoTimeoutMs = 30000;

}  // namespace

// Where a request records its socket, so that another thread can end it.
struct VexoHttpSocketSlot {
  // Guards both fields below; the stopping thread and the requesting thread touch them.
  std::mutex lock;
  // -1 while there is no open socket to shut down.
  int fd = -1;
  // Not cleared again, so a stop that comes before the socket exists still prevents the
  // connection.
  bool stopped = false;
};

namespace {

// The slot of the request in progress on the calling thread; null for
// requests nobody stops.
thread_local VexoHttpSocketSlot* t_socketSlot = nullptr;

// Records fd in the calling thread's slot; false when a stop came first.
bool recordSocket(int fd) {
  // Without a slot the request simply goes on and cannot be stopped from outside.
  if (!t_socketSlot) return true;
  std::lock_guard<std::mutex> g(t_socketSlot->lock);
  if (t_socketSlot->stopped) return false;
  t_socketSlot->fd = fd;
  return true;
}

// Gives an empty text when there is no plug-in, no configuration or no such value, so callers
// cannot tell these cases apart. The buffer holds 1023 characters and the terminator.
std::string settingText(const char* key) {
  char value[1024] = {0};
  VexoConfig* config = plugin ? plugin->getConfig() : nullptr;
  if (!config || !config->getValue(key, value, sizeof value)) return "";
  return value;
}

// Gives 0 in the same cases, which leaves the proxy switched off when nothing is configured.
int settingInt(const char* key) {
  int value = 0;
  VexoConfig* config = plugin ? plugin->getConfig() : nullptr;
  if (!config || !config->getValue(key, &value)) return 0;
  return value;
}

// "name" or "name:port" into its parts; false when the port is not a
// number from 1 to 65535.
bool splitHost(const std::string& given, unsigned defaultPort, std::string* name, unsigned* port) {
  // The last colon separates the port: "server:8080" gives "server" and 8080. Without a colon the
  // whole text is the name and the default port stays.
  size_t colon = given.rfind(':');
  *name = given;
  *port = defaultPort;
  if (colon == std::string::npos) return true;
  std::string digits = given.substr(colon + 1);
  // Allowing digits only rules out signs and blanks, which strtoul would accept. Five digits can
  // still exceed the range, as 70000 does, hence the second test.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5) return false;
  unsigned long p = strtoul(digits.c_str(), nullptr, 10);
  if (p == 0 || p > 65535) return false;
  *name = given.substr(0, colon);
  *port = static_cast<unsigned>(p);
  return true;
}

// Waits until fd is ready for events; false on time-out or error.
bool waitFor(int fd, short events, int timeoutMs) {
  struct pollfd p = {fd, events, 0};
  int rc;
  // A signal restarts the wait with the full time-out.
  do {
    rc = poll(&p, 1, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  // Error and hang-up events count as ready too, so the caller must ask the socket itself how the
  // operation ended.
  return rc > 0 && !(p.revents & POLLNVAL);
}

bool connectWithTimeout(int fd, const struct sockaddr_in& address) {
  // The socket is non-blocking only during the connect, because a blocking connect could not be
  // limited to kConnectTimeoutMs.
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address);
  if (rc != 0) {
    if (errno != EINPROGRESS || !waitFor(fd, POLLOUT, kConnectTimeoutMs)) return false;
    // Being writable only means that the attempt is over; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  }
  // Back to blocking mode, on which the later send and receive time-outs depend. After a failure
  // the mode is not restored, as the caller closes the socket.
  fcntl(fd, F_SETFL, flags);
  return true;
}

// The request as logged: a Proxy-Authorization value is never written out.
std::string requestForLog(const std::string& request) {
  std::string out = request;
  const char* name = "Proxy-Authorization: ";
  size_t at = out.find(name);
  if (at != std::string::npos) {
    size_t end = out.find('\r', at);
    // Replaces the text from behind the header name up to the line's carriage return, or up to the
    // end of the text when there is none.
    out.replace(at + strlen(name), (end == std::string::npos ? out.size() : end) - at - strlen(name),
                "(not logged)");
  }
  return out;
}

// Owns the descriptor, so that each return after the socket's creation closes it.
struct SocketCloser {
  int fd;
  void closeNow() {
    // The slot is emptied before the close. Otherwise stop() could shut down an unrelated
    // descriptor that had received the same number in the meantime.
    if (t_socketSlot) {
      std::lock_guard<std::mutex> g(t_socketSlot->lock);
      t_socketSlot->fd = -1;
    }
    if (fd >= 0) close(fd);
    // Makes a second call harmless, such as the destructor's after an early close.
    fd = -1;
  }
  ~SocketCloser() { closeNow(); }
};

}  // namespace

// Encodes the text in up to its terminator as Base64; null counts as empty. For complete,
// terminated output, size must be at least four times the number of started groups of three bytes,
// plus one: 4 bytes need 9.
void makeBase64(char* out, int size, const char* in) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (!out || size <= 0) return;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(in ? in : "");
  size_t n = strlen(reinterpret_cast<const char*>(s));
  int written = 0;
  auto put = [&](char c) {
    // Counting goes on past the end, so the terminator below is written only when the whole text
    // and the terminator fit.
    if (written < size) out[written] = c;
    ++written;
  };
  for (size_t i = 0; i < n; i += 3) {
    // Three bytes form 24 bits, read out as four groups of six. "Ab" gives the indexes 16, 22 and
    // 8 and one padding character: "QWI=".
    unsigned v = static_cast<unsigned>(s[i]) << 16;
    if (i + 1 < n) v |= static_cast<unsigned>(s[i + 1]) << 8;
    if (i + 2 < n) v |= s[i + 2];
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put(i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=');
    put(i + 2 < n ? kAlphabet[v & 63] : '=');
  }
  if (written < size) out[written] = '\0';
}

int VexoHttpGET(const char* host, const char* path, void* body, unsigned bodySize, unsigned* bodyLength,
                bool mayPrompt, char* errorText, unsigned errorSize, const char* extraHeader, const char* userName) {
  if (!host || !path) return kVexoHttpProtocolError;
  // 1. The proxy of the settings.
  const bool useProxy = settingInt("ambrel.http.proxy.enabled") != 0;
  std::string proxyHost = settingText("ambrel.http.proxy.host");
  const int givenPort = settingInt("ambrel.http.proxy.port");
  // Keeps the low 16 bits, so 65616 becomes 80 and -1 becomes 65535. The comparison below notices
  // the change and logs it.
  unsigned proxyPort = static_cast<unsigned>(givenPort) & 0xFFFFu;
  if (static_cast<long long>(proxyPort) != static_cast<long long>(givenPort))
    vexo_logError("VexoHttpGET(): Proxy Port Value was not an unsigned short (%d) Using (%u)", givenPort, proxyPort);

  // 2. Whom to connect to, and the document to ask for.
  std::string connectName;
  unsigned connectPort = 80;
  std::string document;
  if (useProxy) {
    connectName = proxyHost;
    connectPort = proxyPort;
    // A proxy needs the full address to know which server is meant. The host is not looked up here
    // then; only the proxy's name is resolved.
    document = std::string("http://") + host + path;
  } else {
    if (!splitHost(host, 80, &connectName, &connectPort)) {
      vexo_logError("VexoHttpGET(): gethostbyname failed for host:(%s)", host);
      return kVexoHttpLookupFailed;
    }
    document = path;
  }

  // 3. The request. The Host header names the server without a default port.
  std::string request = "GET " + document + " HTTP/1.0\r\nHost: " + host + "\r\n";
  // The extra header must come without its line end, which is added here; a line end of its own
  // would close the header block early.
  if (extraHeader && *extraHeader) request += std::string(extraHeader) + "\r\n";
  request += "\r\n";
  if (request.size() > 10240) return kVexoHttpProtocolError;
  vexo_log("HTTP GetMessage: %s\n", requestForLog(request).c_str());

  // 4. Resolve, connect, send.
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  // Asking for IPv4 only makes the copy into a sockaddr_in below valid. Only the first address
  // found is tried.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  if (connectName.empty() || getaddrinfo(connectName.c_str(), nullptr, &hints, &found) != 0 || !found) {
    vexo_logError("VexoHttpGET(): gethostbyname failed for host:(%s)", connectName.c_str());
    return kVexoHttpLookupFailed;
  }
  struct sockaddr_in address;
  memcpy(&address, found->ai_addr, sizeof address);
  freeaddrinfo(found);
  // The lookup was given no service, so the port is filled in here, in network byte order.
  address.sin_port = htons(static_cast<uint16_t>(connectPort));

  SocketCloser sock{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) {
    vexo_logError("VexoHttpGET(): failed to create a socket");
    return kVexoHttpProtocolError;
  }
  // Recorded before connecting, so that a stop can already reach the socket during the connection
  // attempt. A stop that came earlier ends the request here.
  if (!recordSocket(sock.fd)) {
    vexo_logError("VexoHttpGET(): Could not connect to %s:%d", connectName.c_str(), static_cast<int>(connectPort));
    return kVexoHttpConnectFailed;
  }
  if (!connectWithTimeout(sock.fd, address)) {
    vexo_logError("VexoHttpGET(): Could not connect to %s:%d", connectName.c_str(), static_cast<int>(connectPort));
    return kVexoHttpConnectFailed;
  }
  struct timeval tv = {kIoTimeoutMs / 1000, 0};
  setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a SIGPIPE
  // that could end the host process. A partial send counts as a failure.
  if (send(sock.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    vexo_logError("VexoHttpGET(): Socket send Error occured for message:(%s)", requestForLog(request).c_str());
    return kVexoHttpConnectFailed;
  }

  // 5. Receive until the peer closes, an error, or the buffer is full.
  std::vector<char> response(kResponseBuffer + 1, '\0');
  size_t received = 0;
  bool first = true;
  // The request is HTTP/1.0, so the peer's close marks the end of the reply; no length header is
  // evaluated.
  while (received < kResponseBuffer) {
    ssize_t n = recv(sock.fd, response.data() + received, kResponseBuffer - received, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      vexo_logError("VexoHttpGET(): Socket recv Error occured\n");
      // An error before any data fails the request. After some data has come, the part received is
      // still evaluated.
      if (first) return kVexoHttpConnectFailed;
      break;
    }
    if (n == 0) break;
    first = false;
    received += static_cast<size_t>(n);
  }
  response[received] = '\0';
  const char* text = response.data();
  vexo_log("HTTP Response: %s\n", text);

  // 6. The status line.
  const char* eol = strstr(text, "\r\n");
  // Also the way out when the peer closes without sending anything, because the text is then
  // empty.
  if (!eol) {
    vexo_logError("VexoHttpGET(): Could not parse the Status Line");
    return kVexoHttpProtocolError;
  }
  const size_t statusLength = static_cast<size_t>(eol - text);
  if (statusLength >= 128) {
    vexo_logError("VexoHttpGET(): Status line is too large: %d", static_cast<int>(statusLength));
    return kVexoHttpProtocolError;
  }
  const std::string status(text, statusLength);

  // 7. Proxy authentication.
  if (status.find("407") != std::string::npos) {
    // Background requests such as the update check pass false and end here without a dialog.
    if (!mayPrompt) {
      vexo_logError("VexoHttpGET(): host: %s document: %s requires authentication, but we won't interrupt the user.",
                    host, path);
      return kVexoHttpProxyAuth;
    }
    const char* header = strstr(text, "Proxy-Authenticate: ");
    if (!header) {
      vexo_logError(
          "VexoHttpGET(): Proxy requested authentication but did provide an authentication request header");
      return kVexoHttpProxyAuth;
    }
    header += strlen("Proxy-Authenticate: ");
    if (strncmp(header, "Digest ", 7) == 0) {
      vexo_logError("VexoHttpGET(): Proxy requested a Digest Authentication which is not yet supported by Ambrel.");
      return kVexoHttpProxyAuth;
    }
    if (strncmp(header, "Basic ", 6) != 0) {
      vexo_logError("VexoHttpGET(): Proxy requested an unknown type of authentication.");
      return kVexoHttpProxyAuth;
    }
    const char* lineEnd = strstr(header, "\r\n");
    const char* q1 = strchr(header, '"');
    // Both quotes must lie on the header's own line. Otherwise a quote from a later header or the
    // body would pass for the realm; realm="Office" gives Office.
    if (!q1 || (lineEnd && q1 > lineEnd)) {
      vexo_logError("The authentication request header did not have a quote");
      return kVexoHttpProxyAuth;
    }
    const char* q2 = strchr(q1 + 1, '"');
    if (!q2 || (lineEnd && q2 > lineEnd)) {
      vexo_logError("The authentication request header did not have a second quote");
      return kVexoHttpProxyAuth;
    }
    if (q2 - q1 - 1 > 128) {
      vexo_logError("VexoHttpGET(): Realm was way to big.");
      return kVexoHttpProxyAuth;
    }
    const std::string realm(q1 + 1, q2);
    vexo_log("Requested Basic Authentication: %s", realm.c_str());
    // Null without a plug-in, or when its icon is missing or of another class; there is then
    // nothing to show the prompt with.
    VexoStatusIconOSX* icon = plugin ? dynamic_cast<VexoStatusIconOSX*>(plugin->getStatusIcon()) : nullptr;
    if (!icon) {
      vexo_logError("VexoHttpGET(): Could not prompt the user for credentials... no icon, we must be in the background");
      return kVexoHttpProxyAuth;
    }
    const std::string prompt = std::string("Ambrel Pro") + " requires access to: \"" + realm + "\"";
    char name[1024] = {0};
    // Offers the name from the previous attempt again, so that after a refused password the user
    // need not retype it.
    if (userName) snprintf(name, sizeof name, "%s", userName);
    char credentials[1586] = {0};
    bool cancelled = true;
    // The socket is not needed while the user answers.
    sock.closeNow();
    if (icon->promptUserForPassword("Ambrel Pro Authorization", prompt.c_str(), name, 1023, credentials, 1585,
                                    &cancelled) != 0) {
      vexo_logError("VexoHttpGET(): Could not prompt the user for credentials (MAC)");
      return kVexoHttpProxyAuth;
    }
    if (cancelled) {
      vexo_log("VexoHttpGET(): User cancelled authentication");
      return kVexoHttpProxyAuth;
    }
    char authorization[2048];
    // The fixed parts take 27 characters and the credentials up to 1585, so with the terminator
    // 1613 of the 2048 bytes are used.
    snprintf(authorization, sizeof authorization, "%s%s%s", "Proxy-Authorization: ", "Basic ", credentials);
    memset(credentials, 0, sizeof credentials);
    // Starts over with a new connection. If the proxy refuses again, the call prompts again;
    // cancelling the prompt ends the chain.
    int rc = VexoHttpGET(host, path, body, bodySize, bodyLength, mayPrompt, errorText, errorSize, authorization, name);
    memset(authorization, 0, sizeof authorization);
    return rc;
  }

  // 8. A 200 reply and its body.
  if (status.find("200") != std::string::npos) {
    // errorText is written only for a 200 reply; with other results it keeps what the caller put
    // there.
    if (errorText && errorSize > 0) {
      errorText[0] = '\0';
      if (const char* e = strstr(text, "X-GEN-ERROR: ")) {
        e += strlen("X-GEN-ERROR: ");
        size_t n = strcspn(e, "\r");
        if (n > 128) n = 128;
        // Leaves room for the terminator: an errorSize of 64 allows 63 characters.
        if (n > errorSize - 1) n = errorSize - 1;
        memcpy(errorText, e, n);
        errorText[n] = '\0';
      }
    }
    const char* separator = strstr(text, "\r\n\r\n");
    if (!separator) {
      vexo_logError("VexoHttpGET(): Could not parse the Body");
      return kVexoHttpProtocolError;
    }
    const char* start = separator + 4;
    // Counted from the bytes received and not with strlen, so a body containing zero bytes keeps
    // its full length.
    size_t length = received - static_cast<size_t>(start - text);
    // A longer body is cut without an error, and bodyLength then reports the cut length. No
    // terminator is added to body.
    if (length > bodySize) length = bodySize;
    if (body && length) memcpy(body, start, length);
    if (bodyLength) *bodyLength = static_cast<unsigned>(length);
    return kVexoHttpOK;
  }

  // 9. Anything else.
  vexo_logError("VexoHttpGET(): hostName: %s did not return an OK for document: %s", host, path);
  vexo_logError("VexoHttpGET(): StatusLine: %s", status.c_str());
  return kVexoHttpNotOK;
}

// ---------------------------------------------------------------------------

VexoUpdateChecker::VexoUpdateChecker(VexoPlugin* plugin, const char* host, const char* path)
    : m_plugin(plugin),
      m_host(strdup(host ? host : "")),
      m_path(strdup(path ? path : "")),
      m_socket(new VexoHttpSocketSlot()) {}

// The two texts come from strdup and need free, while the slot comes from new. run() must have
// returned before this, as it uses all three.
VexoUpdateChecker::~VexoUpdateChecker() {
  free(m_host);
  free(m_path);
  delete m_socket;
}

// Writes at most size bytes, terminator included; a longer document is cut.
void VexoUpdateChecker::buildDocument(const char* path, char* document, int size) {
  snprintf(document, static_cast<size_t>(size), "%s?os=%s&majorVer=%i&minorVer=%i&microVer=%i&buildVer=%i&prod=%s",
           path, "Mac", kVexoInstalledMajor, kVexoInstalledMinor, kVexoInstalledMicro, kVexoInstalledBuild,
           "AmbrelPro");
}

int VexoUpdateChecker::run() {
  char document[1024];
  buildDocument(m_path, document, sizeof document);
  vexo_log("Calling VexoHttpGET");
  // One byte more than the 10240 offered to the request, so the terminator written at index length
  // fits even a full buffer.
  std::vector<char> buffer(10241, '\0');
  unsigned length = 0;
  t_socketSlot = m_socket;
  int rc = VexoHttpGET(m_host, document, buffer.data(), 10240, &length, false, nullptr, 0, nullptr, nullptr);
  // Detaches the slot before returning, because the thread may outlive this checker and its slot.
  t_socketSlot = nullptr;
  if (rc != kVexoHttpOK) {
    vexo_log("VexoUpdateChecker::run() Could not check for updates");
    return 0;
  }
  buffer[length] = '\0';
  // Reads the leading number of the reply; a reply that does not start with a number counts as
  // build 0.
  const int build = atoi(buffer.data());
  if (build > kVexoInstalledBuild) {
    vexo_log("VexoUpdateChecker::run(): Build %d is now available", build);
    // Once stopped, the plug-in may be gone: nothing is posted then.
    std::lock_guard<std::mutex> g(m_socket->lock);
    // The lock is held across the test and the post, so stop() cannot return between them.
    if (m_plugin && !m_socket->stopped) m_plugin->enqueueUIManagerEvent(new VexoUpdateAvailableEvent(0));
  } else {
    vexo_log("VexoUpdateChecker::run(): The present install of Halcyra Ambrel is Up-To-Date");
  }
  return 0;
}

// Does not wait for run() to finish. The mark prevents a connection not yet begun and a later
// update event.
int VexoUpdateChecker::stop() {
  std::lock_guard<std::mutex> g(m_socket->lock);
  m_socket->stopped = true;
  // Shuts down without closing, which wakes a blocked receive while the requesting thread still
  // owns the descriptor and closes it itself.
  if (m_socket->fd >= 0) shutdown(m_socket->fd, SHUT_RDWR);
  return 0;
}
