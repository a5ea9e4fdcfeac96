// Messages between the plug-in and its background instances (and the few
// that Quevane shares with them: Suicide, Ready, ProtocolViolation).
//
// Every class: a constructor from values (instance number first), a
// constructor from a parsed VexoMetaMessage (instance number taken from it),
// serialize() writing the pairs in the fixed wire order, public fields.
// Integer fields are 32-bit whatever the width of long; text fields are owned
// zero-terminated copies (never null).
#pragma once

#include <cstdint>

#include "VexoIPCEvent.h"

// Declares a message class without fields: its text is the command line and
// the end line only.
#define VEXO_DECLARE_FIELDLESS_EVENT(ClassName)              \
  class ClassName : public VexoIPCEvent {                    \
   public:                                                   \
    explicit ClassName(int32_t instance);                    \
    explicit ClassName(VexoMetaMessage* message);            \
    ~ClassName() override;                                   \
    VexoMetaMessage* serialize() override;                   \
  }

// Defines what VEXO_DECLARE_FIELDLESS_EVENT declares (in one source file).
#define VEXO_DEFINE_FIELDLESS_EVENT(ClassName, Type, Command)                  \
  ClassName::ClassName(int32_t instance) : VexoIPCEvent(0) {                   \
    backgroundInstanceNumber = instance;                                       \
    eventType = Type;                                                          \
  }                                                                            \
  ClassName::ClassName(VexoMetaMessage* message) : VexoIPCEvent(0) {           \
    backgroundInstanceNumber = message ? message->getBackgroundInstanceNumber() \
                                       : -1;                                   \
    eventType = Type;                                                          \
  }                                                                            \
  ClassName::~ClassName() {}                                                   \
  VexoMetaMessage* ClassName::serialize() { return startMessage(Command); }

VEXO_DECLARE_FIELDLESS_EVENT(VexoProtocolAbortEvent);        // 2 "Abort"
VEXO_DECLARE_FIELDLESS_EVENT(VexoProtocolCleanupEvent);      // 3 "Cleanup"
VEXO_DECLARE_FIELDLESS_EVENT(VexoProtocolSuicideEvent);      // 4 "Suicide"
VEXO_DECLARE_FIELDLESS_EVENT(VexoProtocolReadyEvent);        // 5 "Ready"
VEXO_DECLARE_FIELDLESS_EVENT(VexoProtocolAbortedEvent);      // 9 "Aborted"
VEXO_DECLARE_FIELDLESS_EVENT(VexoProtocolPauseEvent);        // 27 "Pause"
VEXO_DECLARE_FIELDLESS_EVENT(VexoProtocolResumeEvent);       // 28 "Resume"
VEXO_DECLARE_FIELDLESS_EVENT(VexoProtocolPreviewSetupEvent); // 31 "PreviewSetup"

// 0 "PreviewWork": render frames of a composition for a RAM preview into a
// shared-memory segment.
class VexoProtocolPreviewEvent : public VexoIPCEvent {
 public:
  VexoProtocolPreviewEvent(int32_t instance, const char* projectFilePath, const char* compName,
                           const char* sharedMemoryName, int32_t compID,
                           int32_t sharedMemorySize, int32_t startFrame, int32_t endFrame,
                           int32_t skipFrames, int32_t destRowBytes);
  explicit VexoProtocolPreviewEvent(VexoMetaMessage* message);
  ~VexoProtocolPreviewEvent() override;
  VexoMetaMessage* serialize() override;

  char* ProjectFilePath;
  char* CompName;
  char* SharedMemoryName;
  int32_t CompID;            // "%li"
  int32_t SharedMemorySize;  // "%li"
  int32_t StartFrame;
  int32_t EndFrame;
  int32_t SkipFrames;
  int32_t DestRowBytes;
};

// 1 "RenderItem": render one render-queue item of a project file completely.
class VexoProtocolRenderItemEvent : public VexoIPCEvent {
 public:
  // Wire order: index, path, render type.
  VexoProtocolRenderItemEvent(int32_t instance, int32_t renderQueueIndex,
                              const char* projectFilePath, int32_t renderType);
  // The same message with the path first.
  VexoProtocolRenderItemEvent(int32_t instance, const char* projectFilePath,
                              int32_t renderQueueIndex, int32_t renderType);
  explicit VexoProtocolRenderItemEvent(VexoMetaMessage* message);
  ~VexoProtocolRenderItemEvent() override;
  VexoMetaMessage* serialize() override;

  char* ProjectFilePath;
  int32_t RenderQueueIndex;
  int32_t RenderType;
};

// 7 "PreviewFrameDone": one preview frame is ready.
class VexoProtocolPreviewFrameDoneEvent : public VexoIPCEvent {
 public:
  VexoProtocolPreviewFrameDoneEvent(int32_t instance, int32_t frameNum, const char* frameFilePath,
                                    int32_t ticks, int32_t dataSize, int32_t dataRowBytes);
  explicit VexoProtocolPreviewFrameDoneEvent(VexoMetaMessage* message);
  ~VexoProtocolPreviewFrameDoneEvent() override;
  VexoMetaMessage* serialize() override;

  char* FrameFilePath;
  int32_t Ticks;  // "%li"
  int32_t DataSize;
  int32_t DataRowBytes;
  int32_t FrameNum;
};

// Types 8 "RenderItemDone", 23 "FrameRenderTaskDone", 26 "FrameEncodeTaskDone":
// one shape, wire order RenderQueueIndex, ProjectFilePath.
#define VEXO_DECLARE_ITEM_DONE_EVENT(ClassName)                                          \
  class ClassName : public VexoIPCEvent {                                                \
   public:                                                                               \
    ClassName(int32_t instance, int32_t renderQueueIndex, const char* projectFilePath);  \
    explicit ClassName(VexoMetaMessage* message);                                        \
    ~ClassName() override;                                                               \
    VexoMetaMessage* serialize() override;                                               \
    char* ProjectFilePath;                                                               \
    int32_t RenderQueueIndex;                                                            \
  }

VEXO_DECLARE_ITEM_DONE_EVENT(VexoProtocolRenderItemDoneEvent);       // 8
VEXO_DECLARE_ITEM_DONE_EVENT(VexoProtocolFrameRenderTaskDoneEvent);  // 23
VEXO_DECLARE_ITEM_DONE_EVENT(VexoProtocolFrameEncodeTaskDoneEvent);  // 26

// Types 10 "Error" and 11 "ProtocolViolation": one shape, wire order
// ProjectFilePath, ErrorString, ErrorCode.
#define VEXO_DECLARE_ERROR_EVENT(ClassName)                                          \
  class ClassName : public VexoIPCEvent {                                            \
   public:                                                                           \
    ClassName(int32_t instance, const char* projectFilePath, const char* errorString, \
              int32_t errorCode);                                                    \
    explicit ClassName(VexoMetaMessage* message);                                    \
    ~ClassName() override;                                                           \
    VexoMetaMessage* serialize() override;                                           \
    char* ProjectFilePath;                                                           \
    char* ErrorString;                                                               \
    int32_t ErrorCode;                                                               \
  }

VEXO_DECLARE_ERROR_EVENT(VexoProtocolErrorEvent);      // 10
VEXO_DECLARE_ERROR_EVENT(VexoProtocolViolationEvent);  // 11

// 18 "FrameRenderTaskSetup": prepare to render single frames of one
// render-queue item into a shared-memory segment.
class VexoProtocolFrameRenderTaskSetupEvent : public VexoIPCEvent {
 public:
  VexoProtocolFrameRenderTaskSetupEvent(int32_t instance, const char* projectFilePath,
                                        int32_t renderQueueIndex, const char* outputPath,
                                        const char* outputModule,
                                        const char* sharedMemorySegmentName, int32_t frameSize,
                                        int32_t startFrame, int32_t endFrame, int32_t purgeRate,
                                        int32_t layerStart, int32_t theEndLayer, int32_t itemID,
                                        int32_t renderType, int32_t pulldownMode,
                                        double outputFrameRate, double compFrameRate,
                                        int32_t projectFrameOffset);
  explicit VexoProtocolFrameRenderTaskSetupEvent(VexoMetaMessage* message);
  ~VexoProtocolFrameRenderTaskSetupEvent() override;
  VexoMetaMessage* serialize() override;

  char* ProjectFilePath;
  char* OutputPath;
  char* OutputModule;
  char* SharedMemorySegmentName;
  double OutputFrameRate;
  double CompFrameRate;
  int32_t RenderQueueIndex;
  int32_t FrameSize;  // "%li"
  int32_t StartFrame;
  int32_t EndFrame;
  int32_t PurgeRate;
  int32_t LayerStart;
  int32_t TheEndLayer;
  int32_t ItemID;
  int32_t RenderType;
  int32_t PulldownMode;
  int32_t ProjectFrameOffset;
};

// 19 "FrameRenderWork": render one frame into the segment set up by type 18.
class VexoProtocolFrameRenderEvent : public VexoIPCEvent {
 public:
  VexoProtocolFrameRenderEvent(int32_t instance, const char* sharedMemorySegmentName,
                               int32_t frameToRender, int32_t startFrameNotToRender,
                               int32_t endFrameNotToRender, int32_t purgeRate, int32_t lastFlag);
  explicit VexoProtocolFrameRenderEvent(VexoMetaMessage* message);
  ~VexoProtocolFrameRenderEvent() override;
  VexoMetaMessage* serialize() override;

  char* SharedMemorySegmentName;
  int32_t FrameToRender;
  int32_t StartFrameNotToRender;
  int32_t EndFrameNotToRender;
  int32_t PurgeRate;
  int32_t LastFlag;
};

// 20 "FrameEncodeTaskSetup": prepare the encoder to encode one render-queue
// item from frames that arrive through shared memory.
class VexoProtocolFrameEncodeTaskSetupEvent : public VexoIPCEvent {
 public:
  VexoProtocolFrameEncodeTaskSetupEvent(int32_t instance, const char* projectFilePath,
                                        int32_t renderQueueIndex, const char* footageItemName,
                                        int32_t frameSize, int32_t startFrame, int32_t endFrame,
                                        int32_t purgeRate, double layerOffset,
                                        double outputFrameRate, double compFrameRate,
                                        int32_t importPulldownPhase, int32_t xScale,
                                        int32_t yScale, int32_t startRQ, int32_t renderType);
  explicit VexoProtocolFrameEncodeTaskSetupEvent(VexoMetaMessage* message);
  ~VexoProtocolFrameEncodeTaskSetupEvent() override;
  VexoMetaMessage* serialize() override;

  double LayerOffset;
  double CompFrameRate;
  double OutputFrameRate;
  char* ProjectFilePath;
  char* FootageItemName;
  int32_t ImportPulldownPhase;
  int32_t RenderQueueIndex;
  int32_t FrameSize;  // written "%li", read "%i"
  int32_t StartFrame;
  int32_t EndFrame;
  int32_t PurgeRate;
  int32_t XScale;
  int32_t YScale;
  int32_t StartRQ;
  int32_t RenderType;
};

// 21 "FrameEncodeWork": encode one rendered frame that waits in a segment.
class VexoProtocolFrameEncodeEvent : public VexoIPCEvent {
 public:
  VexoProtocolFrameEncodeEvent(int32_t instance, const char* sharedMemorySegmentName,
                               int32_t frameToEncode, int32_t purgeRate, uint32_t shMemSize,
                               int32_t frWid, int32_t frHgt, int32_t frRB, int32_t frDepth,
                               double frFPS, int32_t fielType, int32_t fielOrder,
                               int32_t pulldown, int32_t durValue, int32_t durScale,
                               int32_t hsfNum, int32_t hsfDen, int32_t worker, int32_t fpsValue,
                               int32_t fpsScale);
  explicit VexoProtocolFrameEncodeEvent(VexoMetaMessage* message);
  ~VexoProtocolFrameEncodeEvent() override;
  VexoMetaMessage* serialize() override;

  char* SharedMemorySegmentName;
  double FrFPS;
  int32_t ShMemSize;  // "%li": the same 32 bits as the unsigned size given
  int32_t FPSValue;
  int32_t FPSScale;
  int32_t FrWid;
  int32_t FrHgt;
  int32_t FrRB;
  int32_t FielType;
  int32_t FielOrder;
  int32_t Pulldown;
  int32_t DurValue;
  int32_t DurScale;
  int32_t HSFNum;
  int32_t HSFDen;
  int32_t FrameToEncode;
  int32_t PurgeRate;
  int32_t FrDepth;
  int32_t Worker;
};

// 22 "FrameRendered": a rendered frame is in the named segment.
class VexoProtocolFrameRenderedEvent : public VexoIPCEvent {
 public:
  VexoProtocolFrameRenderedEvent(int32_t instance, const char* sharedMemorySegmentName,
                                 int32_t frameRendered, uint32_t shMemSize, int32_t frWid,
                                 int32_t frHgt, int32_t frRB, int32_t frDepth, double frFPS,
                                 int32_t fielType, int32_t fielOrder, int32_t pulldown,
                                 int32_t durValue, int32_t durScale, int32_t hsfNum,
                                 int32_t hsfDen, int32_t worker, int32_t fpsValue,
                                 int32_t fpsScale);
  explicit VexoProtocolFrameRenderedEvent(VexoMetaMessage* message);
  ~VexoProtocolFrameRenderedEvent() override;
  VexoMetaMessage* serialize() override;

  char* SharedMemorySegmentName;
  double FrFPS;
  uint32_t ShMemSize;  // "%ld": 2^31 and above travel as negative numbers
  int32_t FrWid;
  int32_t FrHgt;
  int32_t FrRB;
  int32_t FielType;
  int32_t FielOrder;
  int32_t Pulldown;
  int32_t DurValue;
  int32_t DurScale;
  int32_t HSFNum;
  int32_t HSFDen;
  int32_t FPSValue;
  int32_t FPSScale;
  int32_t FrDepth;
  int32_t FrameRendered;
  int32_t Worker;
};

// 24 "FrameEncodeAccepted": the encoder took the frame; the segment is free.
class VexoProtocolFrameEncodeAcceptedEvent : public VexoIPCEvent {
 public:
  VexoProtocolFrameEncodeAcceptedEvent(int32_t instance, const char* sharedMemorySegmentName,
                                       int32_t frameNumber, int32_t worker);
  explicit VexoProtocolFrameEncodeAcceptedEvent(VexoMetaMessage* message);
  ~VexoProtocolFrameEncodeAcceptedEvent() override;
  VexoMetaMessage* serialize() override;

  char* SharedMemorySegmentName;
  int32_t FrameNumber;
  int32_t Worker;
};

// 25 "FrameEncoding": progress of a render in a background instance.
class VexoProtocolFrameEncodingEvent : public VexoIPCEvent {
 public:
  VexoProtocolFrameEncodingEvent(int32_t instance, const char* sharedMemorySegmentName,
                                 int32_t frameNumber, int32_t totalFrames);
  explicit VexoProtocolFrameEncodingEvent(VexoMetaMessage* message);
  ~VexoProtocolFrameEncodingEvent() override;
  VexoMetaMessage* serialize() override;

  char* SharedMemorySegmentName;
  int32_t FrameNumber;
  int32_t TotalFrames;
};

// 40 "SpecRenderSetup": let instance 0 prepare one stage of a speculative
// render.
class VexoProtocolSpecRenderSetupEvent : public VexoIPCEvent {
 public:
  VexoProtocolSpecRenderSetupEvent(int32_t instance, int32_t specRenderType,
                                   const char* projectPath, const char* outputPath, int32_t stage,
                                   int32_t compID, int32_t rsTemplate, int32_t omTemplate,
                                   int32_t startFrame, int32_t endFrame, const char* footagePath);
  explicit VexoProtocolSpecRenderSetupEvent(VexoMetaMessage* message);
  ~VexoProtocolSpecRenderSetupEvent() override;
  VexoMetaMessage* serialize() override;

  char* ProjectPath;
  char* OutputPath;
  int32_t Stage;
  int32_t CompID;
  int32_t RSTemplate;
  int32_t OMTemplate;
  int32_t StartFrame;
  int32_t EndFrame;
  char* FootagePath;
  int32_t SpecRenderType;  // 0 speculative render, 1 precomposition proxy
};

// 41 "SpecRenderSetupDone": the result of one set-up stage. Every number is
// read with a typed getter (missing: -666).
class VexoProtocolSpecRenderSetupDoneEvent : public VexoIPCEvent {
 public:
  // The composition duration is one host time: value and scale.
  VexoProtocolSpecRenderSetupDoneEvent(int32_t instance, int32_t stage, int32_t rqIndex,
                                       const char* projectFilePath, const char* outputPath,
                                       int32_t tcPlugins, int32_t sef, int32_t startFrame,
                                       int32_t endFrame, double compFR, double outputFR,
                                       int32_t xScale, int32_t yScale, double lOffset,
                                       int32_t field, int32_t pulldown, int32_t seq,
                                       int32_t compDurValue, uint32_t compDurScale,
                                       int32_t projectFrameOffset,
                                       uint32_t approximateFrameSize);
  explicit VexoProtocolSpecRenderSetupDoneEvent(VexoMetaMessage* message);
  ~VexoProtocolSpecRenderSetupDoneEvent() override;
  VexoMetaMessage* serialize() override;

  char* ProjectFilePath;
  char* OutputPath;
  double CompFR;
  double OutputFR;
  double LOffset;
  int32_t CompDurV;
  int32_t CompDurS;
  uint32_t ApproximateFrameSize;  // "%ld"
  int32_t Pulldown;               // "%li"
  int32_t Stage;
  int32_t RQIndex;
  int32_t TCPlugins;
  int32_t SEF;
  int32_t StartFrame;
  int32_t EndFrame;
  int32_t XScale;
  int32_t YScale;
  int32_t Field;
  int32_t SEQ;
  int32_t ProjectFrameOffset;
};
