// Shared pieces of the project tests: a window-less host of its own with the
// suites at hand, fixture descriptions, and file helpers.
#pragma once

#include <memory>
#include <string>

#include "HostTestSupport.h"

namespace hptest {

std::string dataPath(const std::string& name);
std::string readBytes(const std::string& path);

// The suites the project tests use, acquired from one host.
struct Suites {
  explicit Suites(hosttest::HostUnderTest& h);
  const AEGP_ProjSuite5* proj;
  const AEGP_ItemSuite7* item;
  const AEGP_CompSuite9* comp;
  const AEGP_LayerSuite10* layer;
  const AEGP_FootageSuite7* footage;
  const AEGP_CollectionSuite2* collection;
  const AEGP_EffectSuite2* effect;
  const AEGP_RenderQueueSuite1* rq;
  const AEGP_RQItemSuite3* rqItem;
  const AEGP_OutputModuleSuite1* om;
  const AEGP_RenderOptionsSuite1* ro;
  const AEGP_PersistentDataSuite1* persistent;
  bool complete() const;
};

// A started window-less host of the release.
std::unique_ptr<hosttest::HostUnderTest> makeHost(comphost::Release release = comphost::Release::R7_0_1);

// The item of that name (first in project order), or null.
AEGP_ItemH itemNamed(const Suites& s, const std::string& name);
AEGP_CompH compNamed(const Suites& s, const std::string& name);
std::string hfs(const std::string& posix);

}  // namespace hptest
