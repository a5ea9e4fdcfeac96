// What every render job of the plug-in (Fast Render, Commit To Disk, the
// speculative render and the Quevane queue job) offers the pieces it shares:
// the kick-off runnable, the render-job events and the host-side render
// support reach the job that owns them through this interface.
#pragma once

#include <string>

class Vexo_RIFXRQProperties;
class Vexo_RTFMAEGPHelper;

// A render job's view of one background instance.
enum VEXO_RTFM_PROCESS_STATE {
  RTFM_PROCESS_AVAILABLE = 0,  // can take work; every instance starts here
  RTFM_PROCESS_LOST = 1,       // died during the job; a later Ready makes it available again
  RTFM_PROCESS_BUSY = 2,       // rendering a whole image-sequence item, RenderItemDone pending
};

// The kind of render a job asks of the background instances (the RenderType
// key of the set-up and render messages).
enum TARKU_RTFM_RENDER_TYPES {
  TARKU_RTFM_FAST_RENDER = 0,
  TARKU_RTFM_QUEVANE_RENDER = 1,
  TARKU_RTFM_COMMIT_TO_DISK = 2,
  TARKU_RTFM_SPEC_RENDER_ENCODE = 3,
};

class TarkuRTFMDefs {
 public:
  // Finishes the current render-queue item and starts the next queued one,
  // or ends the queue.
  virtual void gotoNextRQItem() = 0;
  // The project-file reader holding the job's render-queue item records.
  virtual Vexo_RIFXRQProperties* getRQProperties() = 0;
  // The job's host-side render support.
  virtual Vexo_RTFMAEGPHelper* getAEGPHelper() = 0;
  // Brings the host's render-queue window forward when the job is deleted.
  virtual void bringRQToTheFront() = 0;
  // HFS-style path of the project file the background instances open. A
  // copy: another thread may replace the job's path at any time.
  virtual std::string getEncoderProjPath() = 0;
  virtual bool getError() = 0;
  virtual void setError(bool error) = 0;
  // Ends the job: clean-up messages, project rewrite, reload.
  virtual void stopJob() = 0;
  // A new 1024-byte buffer holding the shared-memory segment name of the
  // worker; null when it cannot be allocated; the caller frees it.
  virtual char* getSHMEMSegmentName(int worker) = 0;
  virtual int getNumSequenceRenderWorkers() = 0;
  // Index of the render-queue item being rendered; -1 before the first.
  virtual long getCurrentRQItemIndex() = 0;
  virtual VEXO_RTFM_PROCESS_STATE getProcessState(int instance) = 0;
  virtual void setProcessState(int instance, VEXO_RTFM_PROCESS_STATE state) = 0;
  virtual void setNumSequenceRenderWorkers(int workers) = 0;
  // The job's next idle step reports the job done.
  virtual void stopIdleProcessing() = 0;
  virtual long getStartFrame() = 0;
  virtual long getEndFrame() = 0;
  virtual int getPurgeRate() = 0;
  // Pulldown phase of the current item: 0 none, 1 to 5 a phase.
  virtual int getPulldownMode() = 0;
  // The current frame set's next frame (Vexo_RTFMFrameSet::getNextFrame).
  virtual long getNextFrame(int* worker, bool* last) = 0;
  virtual double getOutputFrameRate() = 0;
  virtual double getCompFrameRate() = 0;
  // The first frame number the host displays.
  virtual int getProjectStartFrameOffset() = 0;
  // A message to this instance could not be written: the instance is gone
  // (it died, possibly before the job began, and is not yet started again).
  // Nothing it was sent will be answered, so the job handles it as the
  // instance's death; a job that renders nothing does nothing.
  virtual void instanceUnreachable(int instance) {}

 protected:
  ~TarkuRTFMDefs() = default;
};

// The shared-memory segment name of one worker of this process:
// "__RENDER_SHARED_MEMORY_<pid>_<worker>_" in a new 1024-byte buffer
// (malloc; the caller frees it), null when it cannot be allocated. Render
// jobs answer getSHMEMSegmentName with it.
char* tarkuRTFMSegmentName(int worker);
