// bench_projectreader WALKER PROJECT [COPY]
//
// Runs one project-file walker over PROJECT, once, as the plug-in does, and
// prints what came of it; time it and its memory with /usr/bin/time -v.
// WALKER is one of:
//   outline   the render queue's outline (the project note's read);
//   rewrite   the output-module rewriter with the option templates
//             (resources/), render item 0, writing COPY (the frame-render
//             worker's copy);
//   status    the properties reader, then the status rewriter writing COPY
//             (the Fast Render job's copy at the end of a render).
// Exit 0 when the walker read (and wrote) the file, 1 when it refused it,
// 2 on bad arguments.
#include <stdio.h>
#include <string.h>

#include <exception>
#include <string>
#include <vector>

#include "RIFFChunk.h"
#include "TarkuRIFXModule.h"
#include "Vexo_RIFXOutputModuleParser.h"
#include "Vexo_RIFXQueueOutline.h"
#include "Vexo_RIFXRQProperties.h"
#include "Vexo_RIFXRenderStatusModifier.h"
#include "Vexo_RenderQueueItem.h"

int main(int argc, char** argv) {
  if (argc < 3 || (strcmp(argv[1], "outline") != 0 && argc < 4)) {
    fputs("usage: bench_projectreader outline|rewrite|status PROJECT [COPY]\n", stderr);
    return 2;
  }
  const std::string walker = argv[1];
  const char* project = argv[2];
  const char* copy = argc > 3 ? argv[3] : nullptr;
  try {
    if (walker == "outline") {
      const Vexo_RIFXQueueOutline outline = Vexo_ReadRIFXQueueOutline(project, 7);
      printf("outline: %zu render items\n", outline.items.size());
      return 0;
    }
    if (walker == "rewrite") {
      TarkuRIFXPluginContext context;
      context.pluginFolder = AMBREL_RESOURCES_DIR;
      Vexo_RIFXOutputModuleParser rewriter(true, context);
      if (!rewriter.isValid()) {
        fputs("rewrite: the option templates are not there\n", stderr);
        return 2;
      }
      const bool written = rewriter.rewrite(project, copy, 0, "UNUSED");
      printf("rewrite: %s\n", written ? "copy written" : "no copy");
      return written ? 0 : 1;
    }
    if (walker == "status") {
      Vexo_RIFXRQProperties properties(std::vector<double>(1024, 25.0));
      properties.parse(project);
      Vexo_RIFXRenderStatusModifier status(properties.getRenderQueueItems());
      const bool written = status.rewrite(project, copy);
      printf("status: %s\n", written ? "copy written" : "no copy");
      return written ? 0 : 1;
    }
  } catch (const RIFF::Exception& e) {
    printf("%s: refused: %s\n", walker.c_str(), e.Message.c_str());
    return 1;
  }
  fputs("usage: bench_projectreader outline|rewrite|status PROJECT [COPY]\n", stderr);
  return 2;
}
