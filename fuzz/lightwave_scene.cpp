// LightWave scene files as scenerelay reads them: loaded in full and in
// part, and a scene that loads is written and read back.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "FuzzSupport.h"
#include "LWScene.h"

namespace {
std::string g_in, g_out;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  g_in = fuzzsupport::workFolder() + "in.lws";
  g_out = fuzzsupport::workFolder() + "out.lws";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzzsupport::writeFile(g_in, data, size)) abort();
  {
    LWScene partial;
    try {
      LWSceneParser().loadSceneFile(g_in.c_str(), &partial, LW_SCENE_PARSER_DETAIL_PARTIAL);
    } catch (const LWSceneParseException&) {
    }
  }
  LWScene scene;
  try {
    LWSceneParser().loadSceneFile(g_in.c_str(), &scene, LW_SCENE_PARSER_DETAIL_FULL);
  } catch (const LWSceneParseException&) {
    return 0;
  }
  try {
    LWSceneWriter(&scene).writeScene(g_out.c_str());
  } catch (const LWSceneWriterException&) {
    return 0;
  }
  LWScene reread;
  try {
    LWSceneParser().loadSceneFile(g_out.c_str(), &reread, LW_SCENE_PARSER_DETAIL_FULL);
  } catch (const LWSceneParseException& e) {
    // What the writer wrote reads back.
    fprintf(stderr, "the written scene does not read back: %s\n", e.what());
    abort();
  }
  return 0;
}
