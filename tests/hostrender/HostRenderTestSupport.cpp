/*
 * Starts a host, gives it a project from JSON text, renders single frames through it and turns
 * them into bytes, pixels or a checksum that tests can compare. A test makes the host first, then
 * builds a project, since items and frames are looked up in the host's current project. The
 * plug-in is linked into the host's folder, loaded by the host and then reached through the same
 * library instance, so its log shows the host's calls. A failed start or a missing item is
 * recorded as a non-fatal failure, and the caller goes on with what it got.
 */
#include "HostRenderTestSupport.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "TestHome.h"

namespace hrtest {

using namespace comphost;

std::string dataPath(const std::string& name) { return std::string(AMBREL_TEST_DATA_DIR) + "/data/" + name; }

std::unique_ptr<HostUnderTest> makeHost(Release release, size_t padding) {
  HostOptions o = hosttest::noUiOptions(release);
  o.platformRowPadding = padding;
  auto h = std::make_unique<HostUnderTest>(o);
  EXPECT_TRUE(h->started()) << h->startError();
  return h;
}

bool build(HostUnderTest& h, const std::string& json, const std::string& folder) {
  std::string error;
  std::string base = folder.empty() ? testhome::makeTempDir("project") : folder;
  bool ok = h->projects().newFromDescriptionText(json, base, &error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

Item* item(HostUnderTest& h, const std::string& name) {
  for (Item* i : h->projects().current().walk()) {
    if (i->name == name) return i;
  }
  ADD_FAILURE() << "no item " << name;
  return nullptr;
}

BufferPtr renderFrame(HostUnderTest& h, const std::string& itemName, long frame, A_long worldType,
                      AEGP_DownsampleFactor ds) {
  Item* it = item(h, itemName);
  if (!it) return nullptr;
  RenderRequest req;
  req.item = it;
  // Frame numbers count in the composition's own frame length, and in 25ths of a second for other
  // items, so frame 2 of a solid is at 2/25.
  A_Time step = it->comp ? it->comp->frameDuration : A_Time{1, 25};
  framesToTime(frame, step, &req.time);
  req.downsample = ds;
  req.worldType = worldType;
  BufferPtr out;
  std::string error;
  A_Err err = h->rendering().renderBuffer(req, Matte::Straight, {1, 0, 0, 0}, &out, &error);
  EXPECT_EQ(A_Err_NONE, err) << error;
  return out;
}

std::string compactBytes(const PixelBuffer& b) {
  std::string out;
  // Copying row by row leaves the stride out, so frames with different padding compare equal; a 16
  // x 8 frame of 8 bits gives 64 bytes a row and 512 in all.
  const size_t n = bytesPerPixel(b.type) * size_t(b.width);
  for (A_long y = 0; y < b.height; ++y) out.append(reinterpret_cast<const char*>(b.row(y)), n);
  return out;
}

::testing::AssertionResult sameBytes(const std::string& a, const std::string& b) {
  if (a == b) return ::testing::AssertionSuccess();
  // When one string is the start of the other, the index stops at the shorter length.
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at byte "
                                       << i;
}

std::vector<int> pixel8(const PixelBuffer& b, A_long x, A_long y) {
  const uint8_t* p = b.row(y) + size_t(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

uint32_t checksum(const PixelBuffer& b) {
  uint32_t h = 2166136261u;
  for (unsigned char c : compactBytes(b)) h = (h ^ c) * 16777619u;
  return h;
}

std::vector<std::string> TestPlugin::lines(const std::string& prefix) const {
  std::vector<std::string> out;
  if (!log) return out;
  std::istringstream in(log());
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  }
  return out;
}

void installPlugin(const std::string& folder) {
  std::string so = folder + "/rendertestplugin.so";
  // A link left from an earlier install would make symlink fail; having none to remove is fine.
  unlink(so.c_str());
  ASSERT_EQ(0, symlink(TEST_RENDER_PLUGIN_PATH, so.c_str()));
  ASSERT_TRUE(testhome::writeFile(folder + "/rendertestplugin.description",
                                  "general\tHostRenderTestMain\tHostRender Test\n"
                                  "effect\tHostRenderTestEffect\tTest Effect\tcomphost Test Effect\tTest\n"));
}

TestPlugin loadPlugin(HostUnderTest& h) {
  TestPlugin p;
  installPlugin(h->pluginsFolder());
  if (h->loadPlugins() != 1) {
    ADD_FAILURE() << "the test plug-in did not load";
    return p;
  }
  p.soPath = h->pluginsFolder() + "/rendertestplugin.so";
  // RTLD_NOLOAD yields a handle only if the library is already loaded, so these functions share
  // the state of the instance the host calls.
  void* handle = dlopen(p.soPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) {
    ADD_FAILURE() << "the test plug-in is not in this process";
    return p;
  }
  p.log = reinterpret_cast<const char* (*)()>(dlsym(handle, "hrt_log"));
  p.reset = reinterpret_cast<void (*)()>(dlsym(handle, "hrt_reset"));
  p.set = reinterpret_cast<void (*)(const char*, long)>(dlsym(handle, "hrt_set"));
  dlclose(handle);  // the host's own reference keeps it loaded
  p.loaded = p.log && p.reset && p.set;
  EXPECT_TRUE(p.loaded);
  return p;
}

std::vector<std::string> listFolder(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  // readdir gives no fixed order, and tests compare the whole list.
  std::sort(out.begin(), out.end());
  return out;
}

long fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

}  // namespace hrtest
