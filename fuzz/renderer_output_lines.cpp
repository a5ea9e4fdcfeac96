// A renderer's console output, line by line, as the render controllers
// read it: the controllers of the shipped descriptions (LightWave and
// Cinema 4D: their states, monitor and patterns) and the Cinema 4D
// renderer's own reader of its lines. The input is cut into lines as the
// render process's reader cuts its pipe (at most 1023 bytes a line).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TarkuExternalRenderC4D.h"
#include "TarkuExternalRenderController.h"

namespace {

// Follows a renderer as the Quevane job does.
class Follower : public TarkuExternalRenderListener {
 public:
  void onExternalRenderCompleted(bool) override { ++m_events; }
  void onExternalRenderStarted() override { ++m_events; }
  void onExternalRenderStatusUpdate(int, int, int, long, long) override { ++m_events; }

 private:
  int m_events = 0;
};

// Plain pointers, never released: they live as long as the process.
TarkuExternalRenderController* g_controllers[2];
TarkuExternalRenderC4D* g_c4d = nullptr;
Follower g_follower;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  const char* const names[2] = {"lightwave.xml", "cinema4d.xml"};
  for (int i = 0; i < 2; ++i) {
    const std::string path = std::string(AMBREL_RESOURCES_DIR) + "/" + names[i];
    auto* controller = new TarkuExternalRenderController(path.c_str());
    if (!controller->isValid()) {
      fprintf(stderr, "the shipped description %s did not load\n", path.c_str());
      abort();
    }
    g_controllers[i] = controller;
  }
  g_c4d = new TarkuExternalRenderC4D("/nonexistent/c4d");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < size) {
    const void* found = memchr(data + at, '\n', size - at);
    size_t end = found ? size_t(static_cast<const uint8_t*>(found) - data) + 1 : size;
    if (end - at > 1023) end = at + 1023;
    lines.emplace_back(reinterpret_cast<const char*>(data + at), end - at);
    at = end;
  }
  TarkuExternalRenderer* const renderers[] = {g_controllers[0], g_controllers[1], g_c4d};
  for (TarkuExternalRenderer* renderer : renderers) {
    // As at the start of every render: a fresh state and one follower.
    renderer->reset();
    if (auto* controller = dynamic_cast<TarkuExternalRenderController*>(renderer)) controller->switchToInitialState();
    renderer->addListener(&g_follower);
    auto* feedback = dynamic_cast<TarkuExternalRenderProcessFeedbackHandler*>(renderer);
    for (const std::string& line : lines) {
      std::vector<char> copy(line.begin(), line.end());
      copy.push_back('\0');
      feedback->onExternalRenderFeedback(copy.data());
    }
    feedback->onExternalProcessEnded(false, "ended");
  }
  return 0;
}
