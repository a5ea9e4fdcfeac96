/*
 * Starts a host for a test and reads its project back through the host's suites. A test makes the
 * host first, builds Suites from it, and hands that to the lookups, which walk the project by its
 * suite calls. Trouble with starting or with a path is recorded as a failed expectation, and the
 * caller still gets a value back.
 */
#include "HostProjectTestSupport.h"

#include <gtest/gtest.h>

#include "Projects.h"
#include "TestHome.h"

namespace hptest {

std::string dataPath(const std::string& name) { return std::string(AMBREL_TEST_DATA_DIR) + "/data/" + name; }

std::string readBytes(const std::string& path) { return testhome::readFile(path); }

Suites::Suites(hosttest::HostUnderTest& h)
    : proj(h.suite<AEGP_ProjSuite5>(kAEGPProjSuite, 5)),
      item(h.suite<AEGP_ItemSuite7>(kAEGPItemSuite, 7)),
      comp(h.suite<AEGP_CompSuite9>(kAEGPCompSuite, 9)),
      layer(h.suite<AEGP_LayerSuite10>(kAEGPLayerSuite, 10)),
      footage(h.suite<AEGP_FootageSuite7>(kAEGPFootageSuite, 7)),
      collection(h.suite<AEGP_CollectionSuite2>(kAEGPCollectionSuite, 2)),
      effect(h.suite<AEGP_EffectSuite2>(kAEGPEffectSuite, 2)),
      rq(h.suite<AEGP_RenderQueueSuite1>(kAEGPRenderQueueSuite, 1)),
      rqItem(h.suite<AEGP_RQItemSuite3>(kAEGPRQItemSuite, 3)),
      om(h.suite<AEGP_OutputModuleSuite1>(kAEGPOutputModuleSuite, 1)),
      ro(h.suite<AEGP_RenderOptionsSuite1>(kAEGPRenderOptionsSuite, 1)),
      persistent(h.suite<AEGP_PersistentDataSuite1>(kAEGPPersistentDataSuite, 1)) {}

// Lists the members by hand, so a suite added to the struct must be added here as well.
bool Suites::complete() const {
  return proj && item && comp && layer && footage && collection && effect && rq && rqItem && om && ro && persistent;
}

std::unique_ptr<hosttest::HostUnderTest> makeHost(comphost::Release release) {
  auto h = std::make_unique<hosttest::HostUnderTest>(hosttest::noUiOptions(release));
  EXPECT_TRUE(h->started()) << h->startError();
  return h;
}

AEGP_ItemH itemNamed(const Suites& s, const std::string& name) {
  AEGP_ProjectH p = nullptr;
  s.proj->AEGP_GetProjectByIndex(0, &p);
  AEGP_ItemH item = nullptr;
  // A null item starts the walk at the root folder, and a null result ends it.
  s.item->AEGP_GetNextItem(p, nullptr, &item);
  while (item) {
    char buf[64];
    if (s.item->AEGP_GetItemName(item, buf, sizeof buf) == A_Err_NONE && name == buf) return item;
    s.item->AEGP_GetNextItem(p, item, &item);
  }
  return nullptr;
}

AEGP_CompH compNamed(const Suites& s, const std::string& name) {
  AEGP_CompH comp = nullptr;
  AEGP_ItemH item = itemNamed(s, name);
  if (item) s.comp->AEGP_GetCompFromItem(item, &comp);
  return comp;
}

// EXPECT is needed here, as gtest's ASSERT macros work only in functions that return void.
std::string hfs(const std::string& posix) {
  std::string out;
  EXPECT_TRUE(comphost::hostPosixToHfs(posix, &out)) << posix;
  return out;
}

}  // namespace hptest
