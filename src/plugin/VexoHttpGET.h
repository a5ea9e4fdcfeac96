// A small blocking HTTP/1.0 GET client with optional proxy and proxy Basic
// authentication (credentials asked through the status icon), the Base64
// encoder the icon uses for those credentials, and the once-per-start check
// for a newer build.
#pragma once

#include <atomic>

#include "Vexo_Thread.h"

class VexoPlugin;
struct VexoHttpSocketSlot;

// Base64 (RFC 4648, '=' padding) of the zero-terminated text in: at most
// size characters, then a terminating zero when one still fits.
void makeBase64(char* out, int size, const char* in);

// Result classes of VexoHttpGET.
enum {
  kVexoHttpOK = 0,
  kVexoHttpProtocolError = 1,  // no socket, no or an over-long status line, no body separator
  kVexoHttpLookupFailed = 2,
  kVexoHttpConnectFailed = 3,  // connect, send or the first receive failed
  kVexoHttpNotOK = 4,          // neither 200 nor 407
  kVexoHttpProxyAuth = 5,      // 407 and no authenticated retry took place
};

// One GET of path from host ("name" or "name:port"; port 80 when none),
// directly or through the proxy of the settings. On 200 the body (at most
// bodySize bytes) is copied and its length stored. errorText (may be null,
// errorSize bytes) receives the "X-GEN-ERROR: " header's value. extraHeader
// (may be null) is one whole header line added to the request; userName
// (may be null) is proposed when credentials are asked for (only when
// mayPrompt). Connecting, sending and receiving are bounded in time, and
// VexoHttpAbortAll() ends every wait at once.
int VexoHttpGET(const char* host, const char* path, void* body, unsigned bodySize, unsigned* bodyLength,
                bool mayPrompt, char* errorText, unsigned errorSize, const char* extraHeader, const char* userName);

// The build compiled in.
constexpr int kVexoInstalledMajor = 2;
constexpr int kVexoInstalledMinor = 0;
constexpr int kVexoInstalledMicro = 0;
constexpr int kVexoInstalledBuild = 138;

class VexoUpdateChecker : public Vexo_Runnable {
 public:
  VexoUpdateChecker(VexoPlugin* plugin, const char* host, const char* path);
  ~VexoUpdateChecker() override;
  VexoUpdateChecker(const VexoUpdateChecker&) = delete;
  VexoUpdateChecker& operator=(const VexoUpdateChecker&) = delete;

  int run() override;
  // Ends a request in progress (its socket is shut down), so that the
  // thread returns soon; the check is not retried.
  int stop() override;
  const char* name() override { return "VexoUpdateChecker"; }

  // The document the check asks for.
  static void buildDocument(const char* path, char* document, int size);

 private:
  VexoPlugin* m_plugin;
  char* m_host;
  char* m_path;
  VexoHttpSocketSlot* m_socket;
};
