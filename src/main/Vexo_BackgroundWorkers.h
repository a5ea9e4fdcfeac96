// The workers a background instance of this build has. Each create
// function makes one worker for the background controller, which owns it;
// a function that returns null leaves that task to the controller's
// stand-in, which answers every request of the task with its Error.
#pragma once

#include "Vexo_BackgroundPlugin.h"

class Vexo_BackgroundWorkerFactory : public Vexo_BackgroundPlugin::WorkerFactory {
 public:
  Vexo_BackgroundPlugin::PreviewWorker* createPreviewWorker() override;
  Vexo_BackgroundPlugin::FrameRenderWorker* createFrameRenderWorker() override;
  Vexo_BackgroundPlugin::FrameEncoderWorker* createFrameEncoderWorker() override;
  Vexo_BackgroundPlugin::RenderItemWorker* createRenderItemWorker() override;
  Vexo_BackgroundPlugin::SpecRenderWorker* createSpecRenderWorker() override;
};
