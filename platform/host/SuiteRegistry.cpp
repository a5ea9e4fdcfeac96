/*
 * Keeps one list of suites keyed by name and version and hands out their tables by pointer. Host
 * suites enter through addHostSuite and plug-in suites through add; acquire and find then look a
 * pair up and raise its count, and release lowers it. The public methods take the one mutex and
 * reach entries through lookup or directly. Entries are only appended, so an SPSuiteRef given out
 * keeps leading to its entry.
 */
#include "SuiteRegistry.h"

#include <string.h>

#include "HostLog.h"

namespace comphost {

// The caller holds mutex_ (it is not recursive, so locking here as well would deadlock) and has
// ruled out a null name, which a std::string cannot be compared with.
SuiteRegistry::Entry* SuiteRegistry::lookup(const char* name, A_long version) {
  for (Entry& e : entries_) {
    if (e.version == version && e.name == name) return &e;
  }
  return nullptr;
}

const SuiteRegistry::Entry* SuiteRegistry::lookup(const char* name, A_long version) const {
  for (const Entry& e : entries_) {
    if (e.version == version && e.name == name) return &e;
  }
  return nullptr;
}

void SuiteRegistry::addHostSuite(const char* name, A_long version, const void* table,
                                 bool offered) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = lookup(name, version);
  // Adding a known pair again changes its table and offered state in place; its count and its
  // address stay.
  if (!e) {
    entries_.emplace_back();
    e = &entries_.back();
    e->name = name;
    e->version = version;
  }
  e->table = table;
  e->offered = offered;
}

bool SuiteRegistry::setOffered(const std::string& name, A_long version, bool offered) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = lookup(name.c_str(), version);
  // Suites of plug-ins cannot be switched. Switching a host suite off leaves its count alone, and
  // release does not look at offered, so earlier acquisitions can still be given back.
  if (!e || e->addedByPlugin) return false;
  e->offered = offered;
  return true;
}

A_Err SuiteRegistry::acquire(const char* name, A_long version, const void** suiteP) {
  if (!suiteP) return A_Err_PARAMETER;
  *suiteP = nullptr;
  if (!name) return A_Err_PARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = lookup(name, version);
  if (!e || !e->offered || !e->table) return A_Err_MISSING_SUITE;
  ++e->count;
  *suiteP = e->table;
  return A_Err_NONE;
}

A_Err SuiteRegistry::release(const char* name, A_long version) {
  if (!name) return A_Err_PARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = lookup(name, version);
  if (!e || e->count <= 0) {
    hostLog("ReleaseSuite(\"%s\", %d): not acquired", name, static_cast<int>(version));
    return A_Err_GENERIC;
  }
  --e->count;
  return A_Err_NONE;
}

A_Err SuiteRegistry::find(SPSuiteListRef list, const char* name, A_long apiVersion,
                          A_long internalVersion, SPSuiteRef* suiteP) {
  if (suiteP) *suiteP = nullptr;
  if (list != nullptr || !name) return A_Err_PARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = lookup(name, apiVersion);
  if (!e || !e->offered || !e->table || e->internalVersion != internalVersion) {
    return A_Err_NOT_FOUND;
  }
  // Counted even when suiteP is null, so a find that succeeds is balanced by a release of the same
  // name and version.
  ++e->count;
  if (suiteP) *suiteP = reinterpret_cast<SPSuiteRef>(e);
  return A_Err_NONE;
}

A_Err SuiteRegistry::add(SPSuiteListRef list, SPPluginRef hostRef, const char* name,
                         A_long apiVersion, A_long internalVersion, const void* procs,
                         SPSuiteRef* suiteP) {
  (void)hostRef;
  if (suiteP) *suiteP = nullptr;
  if (list != nullptr || !name || !*name || !procs) return A_Err_PARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  // A host pair that this run does not offer is in the list too, so a plug-in cannot take it over.
  if (lookup(name, apiVersion)) return A_Err_PARAMETER;
  entries_.emplace_back();
  Entry& e = entries_.back();
  e.name = name;
  e.version = apiVersion;
  e.internalVersion = internalVersion;
  // Only the pointer is kept: the table must stay in place for as long as the suite can be used.
  e.table = procs;
  e.offered = true;
  e.addedByPlugin = true;
  if (suiteP) *suiteP = reinterpret_cast<SPSuiteRef>(&e);
  hostLog("suite \"%s\" %d added by a plug-in", name, static_cast<int>(apiVersion));
  return A_Err_NONE;
}

bool SuiteRegistry::offered(const std::string& name, A_long version) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Entry* e = lookup(name.c_str(), version);
  return e && e->offered && e->table;
}

int SuiteRegistry::acquisitions(const std::string& name, A_long version) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Entry* e = lookup(name.c_str(), version);
  return e ? e->count : 0;
}

std::vector<std::pair<std::string, A_long>> SuiteRegistry::offeredPairs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<std::string, A_long>> out;
  for (const Entry& e : entries_) {
    if (e.offered && e.table) out.emplace_back(e.name, e.version);
  }
  return out;
}

}  // namespace comphost
