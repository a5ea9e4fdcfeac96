// A small client for a render peer on the same machine: the peer announces
// its command port in a port file, and the client connects to it over TCP
// on the loopback address and exchanges length-prefixed messages (a 4-byte
// length in the machine's byte order, then that many bytes).
//
// IPCClient is one connection; IPCManager owns a fixed set of clients and
// opens them in order.
#pragma once

#include <stdint.h>

#include <string>

#include "Vexo_Mutex.h"

// Where peers write their port files: <root>/sollanpeer<n>/morvex.prt.
#define IPC_PORT_FILE_ROOT "/usr/local/sollan/ports"
#define IPC_PORT_FILE_NAME "morvex.prt"
// How long initConnection waits for a port to appear in the port file.
#define IPC_PORT_FILE_TIMEOUT_MS 90000
// The first message after connecting.
#define IPC_DEFAULT_NO_CLOSE "DEFAULT_NO_CLOSE"

class IPCClient {
 public:
  IPCClient();
  // Closes the connection.
  ~IPCClient();
  IPCClient(const IPCClient&) = delete;
  IPCClient& operator=(const IPCClient&) = delete;

  // Reads the port of peer from its port file (waiting up to 90 s for a
  // port), connects to 127.0.0.1 on it and sends "DEFAULT_NO_CLOSE". 0 on
  // success, otherwise 1 or the failing step's result; a failed connection
  // is closed.
  int initConnection(int peer);
  // Reads this client's port file: 0 when a port was found (stored in
  // *port and *pid when they are given). Every 500 ms until timeoutMs
  // passed or a port appears; a missing file fails at once.
  int getInfoFromPortFile(int* port, int* pid, int timeoutMs);
  // Sends the length and then the data, as one whole pair. 0 or 1.
  int sendMessage(const char* data, int length);
  // Receives one message into buffer. 0 or 1. A message larger than size
  // is left waiting, whole, for a later call with a larger buffer.
  int receiveMessage(char* buffer, int size);
  // True when a message (or the end of the connection) can be read now.
  bool isReadDataAvailable();

  // The folder holding the peers' port-file folders (IPC_PORT_FILE_ROOT
  // unless changed); call before initConnection.
  void setPortFileRoot(const char* root);
  // The port file of this client's peer.
  std::string getPortFilePath() const;
  int getPeerNumber() const { return m_peer; }
  // The size of a message announced by the peer but not yet taken (too
  // large for the last buffer); -1 when there is none.
  int32_t getPendingLength() const { return m_pending; }

 private:
  void closeSocket();

  int m_socket;
  Vexo_Mutex* m_lock;
  int m_peer;
  int32_t m_pending;
  std::string m_root;
};

class IPCManager {
 public:
  IPCManager();
  ~IPCManager();
  IPCManager(const IPCManager&) = delete;
  IPCManager& operator=(const IPCManager&) = delete;

  // Connects client i - 1 to peer i for i = 1 up to the count, stopping at
  // the first failure; its result, or 0 when every client is connected.
  int activate();
  // Does nothing; 1.
  int deactivate();

  int getCount() const { return m_count; }
  IPCClient* getClient(int index) {
    return index >= 0 && index < m_count && index < kClientCount ? m_clients[index] : nullptr;
  }

 private:
  enum { kClientCount = 1 };
  int m_count;
  IPCClient* m_clients[kClientCount];
};
