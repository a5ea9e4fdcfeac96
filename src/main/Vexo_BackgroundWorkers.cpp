/*
 * Supplies the background controller with its concrete workers: each create call allocates a new
 * worker and hands it back through its base type. Nothing is kept or shared between calls, and no
 * function here returns null, so every task gets a real worker.
 */
#include "Vexo_BackgroundWorkers.h"

#include "TarkuSpecRenderBackgroundWorker.h"
#include "Vexo_FrameEncoderWorker.h"
#include "Vexo_FrameRenderWorker.h"
#include "Vexo_PreviewBackgroundWorker.h"
#include "Vexo_RenderBackgroundWorker.h"

Vexo_BackgroundPlugin::PreviewWorker* Vexo_BackgroundWorkerFactory::createPreviewWorker() {
  return new Vexo_PreviewBackgroundWorker();
}

Vexo_BackgroundPlugin::FrameRenderWorker* Vexo_BackgroundWorkerFactory::createFrameRenderWorker() {
  return new Vexo_FrameRenderWorker();
}

Vexo_BackgroundPlugin::FrameEncoderWorker* Vexo_BackgroundWorkerFactory::createFrameEncoderWorker() {
  return new Vexo_FrameEncoderWorker();
}

Vexo_BackgroundPlugin::RenderItemWorker* Vexo_BackgroundWorkerFactory::createRenderItemWorker() {
  return new Vexo_RenderBackgroundWorker();
}

Vexo_BackgroundPlugin::SpecRenderWorker* Vexo_BackgroundWorkerFactory::createSpecRenderWorker() {
  return new TarkuSpecRenderBackgroundWorker();
}
