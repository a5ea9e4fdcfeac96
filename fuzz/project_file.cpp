// Host project files (big-endian RIFX) as the plug-in reads and rewrites
// them: the chunk reader walked to its leaves, the render-queue property
// reader, the render dumper, the output-module rewriter, the render-status
// rewriter and the render-queue item copier, each over the same input.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "PlatformUtilities.h"
#include "RIFFChunk.h"
#include "TarkuRIFXModule.h"
#include "TarkuRIFXRenderDumper.h"
#include "TarkuRQItemCopier.h"
#include "Vexo_RIFXOutputModuleParser.h"
#include "Vexo_RIFXRQProperties.h"
#include "Vexo_RIFXRenderStatusModifier.h"
#include "Vexo_RenderQueueItem.h"

namespace {

std::string g_input, g_user, g_copy, g_temp, g_hostUser;
std::vector<uint8_t> g_data;

// Every chunk of every list, with its body loaded once. The reader refuses
// lists nested deeper than RIFF::kMaxListDepth, which bounds the recursion.
void walk(RIFF::List* list) {
  for (RIFF::ChunkPtr chunk = list->GetFirstSubChunk(); chunk; chunk = list->GetNextSubChunk()) {
    chunk->GetChunkIDString();
    if (chunk->IsList()) {
      walk(static_cast<RIFF::List*>(chunk.get()));
    } else {
      chunk->LoadChunkData();
      uint8_t word[4];
      chunk->SetPos(0);
      chunk->ReadSceptical(word, 1, 4);
      chunk->ReleaseChunkData();
    }
  }
  list->CountSubChunks();
  list->CountSubLists();
  list->GetSubList(RIFXFourCC("Sfdt"));
}

void readChunks() {
  try {
    RIFF::File file(g_input);
    file.GetFileSize();
    walk(&file);
  } catch (const RIFF::Exception&) {
  }
}

void readAndRewrite(int hostVersion) {
  // The render queue's properties, then the status rewrite with what was read.
  Vexo_RIFXRQProperties properties(std::vector<double>(8, 25.0));
  properties.hostVersion = hostVersion;
  try {
    properties.parse(g_input.c_str());
  } catch (const RIFF::Exception&) {
  }
  std::vector<Vexo_RenderQueueItem*> items = properties.getRenderQueueItems();
  for (size_t i = 0; i < items.size(); ++i) {
    items[i]->progress->currentStatus = i % 2 ? 6 : 5;
    items[i]->progress->startTime = 1000000;
    items[i]->progress->endTime = 1000100;
    items[i]->outputPaths = {"/out/frame_[####].png", "AMBREL-XXX"};
    free(items[i]->getPulldown());
    items[i]->getFramerate();
    items[i]->getStartFrameAsDouble();
    items[i]->getNumFramesAsDouble();
  }
  try {
    Vexo_RIFXRenderStatusModifier status(items);
    status.hostVersion = hostVersion;
    status.rewrite(g_input.c_str(), g_copy.c_str());
  } catch (const RIFF::Exception&) {
  }

  TarkuRIFXRenderDumper dumper;
  dumper.hostVersion = hostVersion;
  try {
    dumper.parse(g_input);
  } catch (const RIFF::Exception&) {
  }
  for (int index = 0; index < 3; ++index) {
    TarkuRIFXDisplayItem shown;
    dumper.getDisplayRecords(index, 1920, 1080, {"/a", "/b"}, {{48000, 2, 2}, {44100, 1, 1}}, {2, 7}, &shown);
  }

  for (bool options : {false, true}) {
    TarkuRIFXPluginContext context;
    context.pluginFolder = AMBREL_RESOURCES_DIR;
    context.newerHost = hostVersion > 7;
    Vexo_RIFXOutputModuleParser rewriter(options, context);
    rewriter.hostVersion = hostVersion;
    rewriter.keepSkipExisting = options;
    rewriter.clearFieldAndPulldown = 1;
    rewriter.applyStartFrame = 1;
    rewriter.startFrame = 7;
    rewriter.forceFrameRate = !options;
    rewriter.forcedFrameRate = 25 << 16;
    rewriter.setScaleMod(options);
    try {
      rewriter.rewrite(g_input.c_str(), g_copy.c_str(), options ? 1 : 2, "UNUSED");
    } catch (const RIFF::Exception&) {
    }
  }

  // The copier pastes into the user's project: a fresh copy of the input.
  for (bool strict : {false, true}) {
    if (!fuzzsupport::writeFile(g_user, g_data.data(), g_data.size())) abort();
    TarkuRQItemCopier copier(strict, g_input, g_hostUser, 1, strict ? 2 : 1, "Done", 1000000, 321);
    copier.hostVersion = hostVersion;
    try {
      copier.performCopy(g_temp);
    } catch (const RIFF::Exception&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  g_input = fuzzsupport::workFolder() + "project.aep";
  g_copy = fuzzsupport::workFolder() + "copy.aep";
  g_user = fuzzsupport::workFolder() + "user.aep";
  g_temp = fuzzsupport::workFolder() + "temp.aep";
  fuzzsupport::writeFile(g_user, nullptr, 0);
  char hfs[4096] = {0};
  if (!PlatformUtilities::PosixToCFM(g_user.c_str(), hfs, sizeof hfs)) abort();
  g_hostUser = hfs;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzzsupport::writeFile(g_input, data, size)) abort();
  g_data.assign(data, data + size);
  readChunks();
  readAndRewrite(7);
  readAndRewrite(8);
  return 0;
}
