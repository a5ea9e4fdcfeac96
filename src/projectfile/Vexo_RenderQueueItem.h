// One item of the host's render queue as it stands in a project file, with
// the status record that the render jobs fill while they render it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The status record of one render item. Status values are the host's
// render-item states: 1 not queued, 2 queued, 3 rendering, 4 stopped by the
// user, 5 stopped by an error, 6 done.
class Vexo_RenderQueueItemProgress {
 public:
  Vexo_RenderQueueItemProgress() = default;
  virtual ~Vexo_RenderQueueItemProgress();

  int32_t readStatus = 0;     // the status as read from the project file
  int32_t currentStatus = 0;  // the status the item ends with
  int32_t startTime = 0;      // Unix seconds when the item's render started
  int32_t endTime = 0;        // Unix seconds when it ended
};

// A time as the host gives it: value / scale seconds.
struct Vexo_RenderQueueItemTime {
  int32_t value;
  uint32_t scale;
};

class Vexo_RenderQueueItem {
 public:
  explicit Vexo_RenderQueueItem(double compFrameRate);
  virtual ~Vexo_RenderQueueItem();
  Vexo_RenderQueueItem(const Vexo_RenderQueueItem&) = delete;
  Vexo_RenderQueueItem& operator=(const Vexo_RenderQueueItem&) = delete;

  // 1 "Upper Field First", 2 "Lower Field First", anything else no fields.
  void setField(int32_t field);
  void setPulldown(int32_t phase);
  void setTimeSpanType(int32_t type);
  void setStart(int32_t value, uint32_t scale);
  void setDuration(int32_t value, uint32_t scale);
  void setFramerate(int32_t customRateFlag, int32_t rate16_16);
  void setQuality(int16_t quality);
  // The first argument is the vertical factor, the second the horizontal one.
  void setResolution(int16_t yScale, int16_t xScale);
  void setSkipExistingFiles(int32_t skip);
  void addReplaceID(int32_t id);

  // The field-order label, owned by the record ("" before setField).
  const char* getField() const { return m_fieldLabel.c_str(); }
  // A malloc'ed copy of the pulldown phase text; the caller frees it.
  char* getPulldown() const;
  // The custom frame rate in frames per second, or -1.0 when the item
  // renders at its composition's rate.
  double getFramerate() const;
  // Frame numbers of the custom time span; -5 for time-span type 0 (the
  // composition's length) and -6 for type 1 (its work area).
  double getStartFrameAsDouble() const;
  double getNumFramesAsDouble() const;
  int32_t getStartFrame() const;
  int32_t getEndFrame() const;
  Vexo_RenderQueueItemTime getStartFrameAsTime() const;
  int32_t getQuality() const { return m_quality; }
  int32_t getXScale() const { return m_xScale; }
  int32_t getYScale() const { return m_yScale; }
  int32_t getSkipExistingFiles() const { return m_skipExistingFiles; }
  int32_t getTimeSpanType() const { return m_timeSpanType; }
  double getCompFrameRate() const { return m_compFrameRate; }
  const std::vector<int32_t>& getReplaceIDs() const { return m_replaceIDs; }

  // The storage-overflow word of the item's record, carried unchanged from
  // the reader to the status rewriter.
  uint32_t storageOverflow = 0;
  // One output path per output module, in module order; "AMBREL-XXX" for a
  // module whose path stays as it is.
  std::vector<std::string> outputPaths;
  // Output files to delete when the render fails.
  std::vector<std::string> deleteList;
  // The item's render-item record and its output-module records (with the
  // start number of each module's output options) as the reader found them:
  // the render settings the user's project holds. The status rewriter puts
  // them back, so that settings the background instances' copies changed
  // for the render never reach the user's project. Empty when the item was
  // not read from a file.
  std::vector<uint8_t> recordAsRead;
  std::vector<std::vector<uint8_t>> outputModuleRecordsAsRead;
  std::vector<uint32_t> outputStartNumbers;
  // The output format of each module, as the four characters that open its
  // output options (empty where the file gives none).
  std::vector<std::string> outputFormats;
  // Whether output module `module` numbers its files from its own start
  // number (then *start is that number) rather than from the frame numbers.
  bool numbersFromStartNumber(size_t module, uint32_t* start) const;
  // The status record, owned.
  Vexo_RenderQueueItemProgress* const progress;

 private:
  double framesFor(int32_t value, uint32_t scale) const;

  std::string m_fieldLabel;
  int32_t m_pulldown = 0;
  int32_t m_startValue = 0;
  uint32_t m_startScale = 0;
  int32_t m_durationValue = 0;
  uint32_t m_durationScale = 0;
  int32_t m_useCustomRate = 0;
  int32_t m_customRate = 0;
  int16_t m_quality = 0;
  int16_t m_xScale = 0;
  int16_t m_yScale = 0;
  int32_t m_timeSpanType = 0;
  double m_compFrameRate;
  int32_t m_skipExistingFiles = 0;
  std::vector<int32_t> m_replaceIDs;
};

// x rounded half up to the given number of decimals.
double roundDouble(double x, int digits);
