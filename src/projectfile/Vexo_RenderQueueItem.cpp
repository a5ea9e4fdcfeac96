/*
 * Holds the settings of one render queue item and turns them into frame numbers. The setters store
 * raw values; the getters work on them at each call, so the order of the setters does not matter.
 * Start and duration both pass through framesFor, which takes the custom rate from getFramerate or
 * falls back to the composition's rate. The time-span type is tested first, since types 0 and 1
 * give fixed negative markers instead of frames.
 */
#include "Vexo_RenderQueueItem.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "TarkuRIFXRecords.h"
#include "Vexo_Logging.h"

namespace {

const char* const kNoFieldsOrPulldown = "peanutbutter";

// Indexed by phase minus 1, so the order is part of the meaning: phase 1 gives "WSSWW" and phase
// 10 "WWWWS".
const char* const kPulldownPhases[] = {"WSSWW", "SSWWW", "SWWWS", "WWWSS", "WWSSW",
                                       "WWWSW", "WWSWW", "WSWWW", "SWWWW", "WWWWS"};

// A double truncated toward zero into a signed 64-bit number; values that do
// not fit (and NaN) give 0.
int64_t truncateToInt64(double x) {
  // The test is written as a negation so that NaN, which fails both comparisons, is caught too.
  // The limits lie just inside the 64-bit range, because converting a double that does not fit is
  // undefined in C++.
  if (!(x > -9.2e18 && x < 9.2e18)) return 0;
  return int64_t(x);
}

// A double truncated toward zero into 32 bits, clamped at the limits.
int32_t truncateToInt32(double x) {
  // NaN and both limits have to be handled before the cast, which is defined only for values that
  // fit.
  if (x != x) return 0;
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return int32_t(x);
}

}  // namespace

Vexo_RenderQueueItemProgress::~Vexo_RenderQueueItemProgress() = default;

Vexo_RenderQueueItem::Vexo_RenderQueueItem(double compFrameRate)
    : progress(new Vexo_RenderQueueItemProgress), m_compFrameRate(compFrameRate) {}

Vexo_RenderQueueItem::~Vexo_RenderQueueItem() { delete progress; }

void Vexo_RenderQueueItem::setField(int32_t field) {
  if (field == 1)
    m_fieldLabel = "Upper Field First";
  else if (field == 2)
    m_fieldLabel = "Lower Field First";
  else
    m_fieldLabel = kNoFieldsOrPulldown;
}

void Vexo_RenderQueueItem::setPulldown(int32_t phase) { m_pulldown = phase; }
void Vexo_RenderQueueItem::setTimeSpanType(int32_t type) { m_timeSpanType = type; }

void Vexo_RenderQueueItem::setStart(int32_t value, uint32_t scale) {
  m_startValue = value;
  m_startScale = scale;
}

void Vexo_RenderQueueItem::setDuration(int32_t value, uint32_t scale) {
  m_durationValue = value;
  m_durationScale = scale;
}

void Vexo_RenderQueueItem::setFramerate(int32_t customRateFlag, int32_t rate16_16) {
  m_useCustomRate = customRateFlag;
  m_customRate = rate16_16;
}

void Vexo_RenderQueueItem::setQuality(int16_t quality) { m_quality = quality; }

void Vexo_RenderQueueItem::setResolution(int16_t yScale, int16_t xScale) {
  m_yScale = yScale;
  m_xScale = xScale;
}

void Vexo_RenderQueueItem::setSkipExistingFiles(int32_t skip) { m_skipExistingFiles = skip; }
void Vexo_RenderQueueItem::addReplaceID(int32_t id) { m_replaceIDs.push_back(id); }

char* Vexo_RenderQueueItem::getPulldown() const {
  const char* text = (m_pulldown >= 1 && m_pulldown <= 10) ? kPulldownPhases[m_pulldown - 1] : kNoFieldsOrPulldown;
  return strdup(text);
}

double Vexo_RenderQueueItem::getFramerate() const {
  if (m_useCustomRate == 0) return -1.0;
  // The rate is 16.16 fixed point: 1572864 / 65536 gives 24.0.
  return double(m_customRate) / 65536.0;
}

// value / scale seconds in frames: the rate enters with four decimals, cut,
// and the scale as a signed 32-bit number.
double Vexo_RenderQueueItem::framesFor(int32_t value, uint32_t scale) const {
  double rate = getFramerate();
  if (rate == -1.0) rate = m_compFrameRate;
  // With a rate of 30000/1001, r is 299700. A value of 1001 at scale 30 then gives 299999700 /
  // 300000 = 999.999 frames, not quite 1000.
  const int64_t r = truncateToInt64(rate * 10000.0);
  const int64_t denominator = int64_t(int32_t(scale)) * 10000;
  if (denominator == 0) {
    // A zero time scale gives no time; the project reader refuses such
    // items, so this is only reached through the setters.
    vexo_logError("Render item with a time scale of 0: no frames.");
    return 0.0;
  }
  int64_t numerator;
  // When the 64-bit product overflows, numerator holds a wrapped value, so the quotient is worked
  // out in doubles instead, at some loss of precision.
  if (__builtin_mul_overflow(r, int64_t(value), &numerator)) return double(r) * double(value) / double(denominator);
  return double(numerator) / double(denominator);
}

double Vexo_RenderQueueItem::getStartFrameAsDouble() const {
  if (m_timeSpanType == 0) return -5.0;
  if (m_timeSpanType == 1) return -6.0;
  return framesFor(m_startValue, m_startScale);
}

double Vexo_RenderQueueItem::getNumFramesAsDouble() const {
  if (m_timeSpanType == 0) return -5.0;
  if (m_timeSpanType == 1) return -6.0;
  return framesFor(m_durationValue, m_durationScale);
}

int32_t Vexo_RenderQueueItem::getStartFrame() const {
  if (m_timeSpanType == 0) return -5;
  if (m_timeSpanType == 1) return -6;
  return truncateToInt32(getStartFrameAsDouble());
}

int32_t Vexo_RenderQueueItem::getEndFrame() const {
  if (m_timeSpanType == 0) return -5;
  if (m_timeSpanType == 1) return -6;
  // A partly covered last frame counts as a whole one. The end frame is inclusive: start 10 with
  // 24.2 frames gives 10 + 25 - 1 = 34, and a duration of 0 ends one frame before the start. The
  // sum is made in 64 bits and clamped on return.
  const int64_t frames = truncateToInt32(ceil(getNumFramesAsDouble()));
  const int64_t end = int64_t(getStartFrame()) + frames - 1;
  return truncateToInt32(double(end));
}

Vexo_RenderQueueItemTime Vexo_RenderQueueItem::getStartFrameAsTime() const {
  return Vexo_RenderQueueItemTime{m_startValue, m_startScale};
}

double roundDouble(double x, int digits) {
  const double factor = pow(10.0, digits);
  // Halves go up, also below zero: with 0 digits 2.5 becomes 3 and -2.5 becomes -2.
  return floor(x * factor + 0.5) / factor;
}

bool Vexo_RenderQueueItem::numbersFromStartNumber(size_t module, uint32_t* start) const {
  if (module >= outputModuleRecordsAsRead.size() || module >= outputStartNumbers.size()) return false;
  const std::vector<uint8_t>& r = outputModuleRecordsAsRead[module];
  // The record must reach past both bytes of the flags word before getU16 reads it. On each false
  // return *start is left untouched.
  if (r.size() < TarkuRIFXRecord::kOMFlags + 2) return false;
  // Bit 8 of the flags word: the module numbers its files from the start
  // number of its output options.
  if (!(TarkuRIFXRecord::getU16(r.data(), TarkuRIFXRecord::kOMFlags) & 0x0008)) return false;
  if (start) *start = outputStartNumbers[module];
  return true;
}
