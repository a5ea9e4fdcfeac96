// The host's global suite list: every (name, version) pair the host knows,
// whether this run offers it, how often it is acquired, and the suites
// plug-ins add. Thread-safe: suites may be acquired from any thread.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "HostApiBasic.h"

namespace comphost {

class SuiteRegistry {
 public:
  // A suite the host implements; offered decides whether acquiring works.
  void addHostSuite(const char* name, A_long version, const void* table, bool offered);
  // Switches a host suite on or off; false when the pair is unknown.
  bool setOffered(const std::string& name, A_long version, bool offered);

  A_Err acquire(const char* name, A_long version, const void** suiteP);
  A_Err release(const char* name, A_long version);
  // list must be NULL (the global list).
  A_Err find(SPSuiteListRef list, const char* name, A_long apiVersion, A_long internalVersion,
             SPSuiteRef* suiteP);
  A_Err add(SPSuiteListRef list, SPPluginRef hostRef, const char* name, A_long apiVersion,
            A_long internalVersion, const void* procs, SPSuiteRef* suiteP);

  bool offered(const std::string& name, A_long version) const;
  int acquisitions(const std::string& name, A_long version) const;
  // Every pair a plug-in can acquire now, host suites first.
  std::vector<std::pair<std::string, A_long>> offeredPairs() const;

  // Host suites carry this internal version.
  static constexpr A_long kHostInternalVersion = 1;

 private:
  struct Entry {
    std::string name;
    A_long version = 0;
    A_long internalVersion = kHostInternalVersion;
    const void* table = nullptr;
    bool offered = false;
    bool addedByPlugin = false;
    int count = 0;
  };
  Entry* lookup(const char* name, A_long version);
  const Entry* lookup(const char* name, A_long version) const;

  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // stable addresses: an entry is a SPSuiteRef
};

}  // namespace comphost
