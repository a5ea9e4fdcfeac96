// The two file-format (AEIO) modules through which Fast Render hands frames
// from the renderer instances to the encoder instance, and the frame
// geometry record both sides fill.
//
// - The worker module (output, 'AMB_'), registered in instances 1 and up:
//   every frame the host renders is copied into a scratch frame, described
//   in the geometry record and handed to the instance's frame render worker,
//   which announces it and streams it through its shared-memory segment.
// - The encoder module (input, 'AMX_'), registered in instance 0: a
//   zero-length placeholder of this format is imported as footage; every
//   frame the host asks for is waited for, copied out of the renderer's
//   segment and handed to the host.
//
// Both modules run on the host's main thread and reach their instance's
// state through the plug-in singleton's background controller.
#pragma once

#include "HostApi.h"

// The frame geometry record: one per background instance, owned by the
// background controller.
class AmbrelAEIO_RequiredHeader {
 public:
  AmbrelAEIO_RequiredHeader();
  ~AmbrelAEIO_RequiredHeader();
  AmbrelAEIO_RequiredHeader(const AmbrelAEIO_RequiredHeader&) = delete;
  AmbrelAEIO_RequiredHeader& operator=(const AmbrelAEIO_RequiredHeader&) = delete;

  // The scratch frame of that size, flags and depth (made or remade as
  // needed), or null when the host refused one.
  PF_EffectWorld* getScratchWorld(long width, long height, long flags, short depth);

  double frameRate;
  long width;
  long height;
  long rowBytes;
  long fieldType;
  long fieldOrder;
  long pulldown;
  long durationValue;
  long durationScale;
  long hsfNumerator;
  long hsfDenominator;
  short depth;
  long frameTimeValue;
  long frameTimeScale;

  PF_LayerDef scratchFrame;
  AEGP_WorldH deepWorld;
  long scratchFlags;
  long scratchWidth;
  long scratchHeight;
  short scratchDepth;

 private:
  void disposeScratch();
};

// A frame that arrived at the encoder instance.
class AmbrelAEIO_FrameBlock {
 public:
  virtual ~AmbrelAEIO_FrameBlock() {}
  virtual bool isValid() const = 0;
  virtual const char* getData() const = 0;
  virtual unsigned long getDataSize() const = 0;
};

// What the worker module needs of the renderer instance's frame render worker.
class AmbrelAEIO_RendererSide {
 public:
  virtual ~AmbrelAEIO_RendererSide() {}
  virtual bool isCleanupRequested() const = 0;
  // Duration of one output frame (value, scale).
  virtual A_Time getFrameTimeStep() const = 0;
  virtual bool validateSharedMemory() = 0;
  // Reports and streams one frame; returns when the next frame (or a
  // clean-up) has been handed to this instance.
  virtual void notifyFrameCompleted(AmbrelAEIO_RequiredHeader* header, char* pixels) = 0;
  virtual void notifyError() = 0;
};

// What the encoder module needs of the encoder instance's frame encoder worker.
class AmbrelAEIO_EncoderSide {
 public:
  virtual ~AmbrelAEIO_EncoderSide() {}
  virtual bool isCleanupRequested() const = 0;
  // The frame range of the encode; false without one.
  virtual bool getFrameRange(long* start, long* end) const = 0;
  // Waits until the frame has arrived; null when it never will.
  virtual AmbrelAEIO_FrameBlock* getFrameMemoryBlock(long frame) = 0;
  virtual void notifyFrameCompleted(long frame) = 0;
  virtual void notifyError() = 0;
  // Time counters (milliseconds) for the encoder's statistics.
  virtual void addCopyTime(long ms) = 0;
  // A draw request ran from startTicks to endTicks: its time in the module
  // and, from the worker's own end of the previous frame, the time between
  // frames.
  virtual void frameDrawn(long startTicks, long endTicks) = 0;
};

// Registration records of the two modules: 0, or 2 when a record is missing.
A_Err ConstructAmbrelAEIOModuleInfoWorker(const SPBasicSuite* basicSuite, AEIO_ModuleInfo* info);
A_Err ConstructAmbrelAEIOFunctionBlockWorker(AEIO_FunctionBlock2* block);
A_Err ConstructAmbrelAEIOModuleInfoEncoder(const SPBasicSuite* basicSuite, AEIO_ModuleInfo* info);
A_Err ConstructAmbrelAEIOFunctionBlockEncoder(AEIO_FunctionBlock2* block);

// The frame number a draw request asks for: (value x frame time scale) /
// (scale x frame time value), truncated toward zero; 0 when either scale or
// the frame time value is 0.
long AmbrelAEIO_frameNumber(const A_Time& requestTime, long frameTimeValue, long frameTimeScale);

// Copies a frame block into the scratch frame: in one piece when the block
// is exactly the scratch frame's size, otherwise the record's height rows of
// the record's row bytes each, written at the scratch frame's row stride
// (never reading past the block).
void AmbrelAEIO_copyBlockIntoFrame(const char* src, unsigned long size, const AmbrelAEIO_RequiredHeader& record,
                                   PF_EffectWorld* scratch);
