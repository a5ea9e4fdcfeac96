/*
 * Works out which frames a render-queue item covers, at which rates, and how large one frame is.
 * In init() the host supplies the composition's times first, then the saved project copy is
 * parsed, and only then is the item's record turned into a frame range, because that step needs
 * the rate and frame duration found before. The output path follows, and the bounds query runs
 * last over the finished range. The message constructor fills the result fields directly and marks
 * the item ready, so init() then returns without asking the host.
 */
#include "TarkuSpecRenderItem.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "RIFFChunk.h"
#include "TarkuAEGPUtilities.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "Vexo_Logging.h"
#include "Vexo_RIFXRQProperties.h"
#include "Vexo_RTFMAEGPHelper.h"
#include "Vexo_RenderQueueItem.h"

#define SRITEM_FILE "src/Tarku/TarkuSpecRenderItem"

namespace {

AEGP_SuiteHandler* suites() { return plugin->getSuiteHandler(); }

// A null text is copied as the empty string, since strdup must not be given null. The copy is
// malloc memory and has to go back through free, as the destructor and each replacement of a path
// do.
char* copyText(const char* text) { return strdup(text ? text : ""); }

// The scale is 1 rather than 0, so a time that was never filled in still passes the zero-scale
// checks of adjustFrameValuesFrom.
const A_Time kNoTime = {0, 1};

// Frames of frameDuration in t, as a whole number and as a double.
long long framesIn(const A_Time& t, const A_Time& frameDuration) {
  // The quotient is (t.value * frameDuration.scale) / (t.scale * frameDuration.value), so 2
  // seconds at 1/25 give 50. t.scale and frameDuration.value are divisors; adjustFrameValuesFrom
  // refuses a zero in either before it gets here.
  return PlatformUtilities::crossMultiplyWithoutNumericalOverflow(t.value, t.scale, frameDuration.value,
                                                                  frameDuration.scale);
}
double framesInDouble(const A_Time& t, const A_Time& frameDuration) {
  return PlatformUtilities::crossMultiplyWithoutNumericalOverflowDouble(t.value, t.scale, frameDuration.value,
                                                                        frameDuration.scale);
}
// Output frames in t at rate (frames per second, four decimals).
double outputFramesIn(const A_Time& t, double rate) {
  // The rate is cut to whole ten-thousandths before it is multiplied. For a time of 5/2 at a rate
  // of 24, r is 240000 and the result is 240000 * 5 / (2 * 10000) = 60.
  long long r = static_cast<long long>(rate * 10000.0);
  return double(r) * double(t.value) / (double(t.scale) * 10000.0);
}

}  // namespace

// Asks the host nothing: the frame values stay 0 until init() has run. The two handles are only
// stored, and the destructor does not release them.
TarkuSpecRenderItem::TarkuSpecRenderItem(long index, const char* path, AEGP_ItemH itemH, AEGP_CompH compH,
                                         bool given)
    : item(itemH),
      comp(compH),
      rqProperties(nullptr),
      workAreaStart(kNoTime),
      displayStartTime(kNoTime),
      workAreaDuration(kNoTime),
      itemDuration(kNoTime),
      projectPath(copyText(path)),
      outputPath(copyText("")),
      pulldownPhase(0),
      approximateFrameSize(0),
      rqIndex(index),
      compFrameRate(0.0),
      outputFrameRate(0.0),
      fieldOrder(0),
      xScale(0),
      yScale(0),
      layerOffset(0.0),
      firstFrame(0),
      lastFrame(0),
      projectStartFrameOffset(0),
      sequence(false),
      temporallyDependentEffects(false),
      skipExistingFiles(false),
      initialized(false),
      compGiven(given),
      ignoreFieldAndPulldown(false) {}

// Delegating first gives each field a defined value even when the message is null; such an item
// stays uninitialized. The handles remain null, and the work-area and display-start times remain
// 0, as none of them is taken from the message.
TarkuSpecRenderItem::TarkuSpecRenderItem(VexoProtocolSpecRenderSetupDoneEvent* m)
    : TarkuSpecRenderItem(0, "", nullptr, nullptr, false) {
  if (!m) return;
  rqIndex = m->RQIndex;
  free(projectPath);
  projectPath = copyText(m->ProjectFilePath);
  free(outputPath);
  outputPath = copyText(m->OutputPath);
  temporallyDependentEffects = m->TCPlugins == 1;
  itemDuration.value = m->CompDurV;
  itemDuration.scale = static_cast<A_u_long>(m->CompDurS);
  sequence = m->SEQ == 1;
  pulldownPhase = m->Pulldown;
  fieldOrder = m->Field;
  layerOffset = m->LOffset;
  xScale = m->XScale;
  yScale = m->YScale;
  outputFrameRate = m->OutputFR;
  compFrameRate = m->CompFR;
  firstFrame = m->StartFrame;
  lastFrame = m->EndFrame;
  skipExistingFiles = m->SEF != 0;
  projectStartFrameOffset = m->ProjectFrameOffset;
  approximateFrameSize = m->ApproximateFrameSize;
  // Without this a later init() would replace the received values with those of whatever item the
  // open project holds at rqIndex.
  initialized = true;
}

TarkuSpecRenderItem::~TarkuSpecRenderItem() {
  delete rqProperties;
  free(projectPath);
  free(outputPath);
}

// The position in the list has to match the position in the render queue: for rqIndex 2 it is
// 29.97, 29.97, compFrameRate. compFrameRate must therefore be known before the call. Clearing
// first keeps repeated calls from growing the list.
std::vector<double> TarkuSpecRenderItem::getFakeFrameRates() {
  frameRates.clear();
  for (long i = 0; i < rqIndex; ++i) frameRates.push_back(29.97);
  frameRates.push_back(compFrameRate);
  return frameRates;
}

// The frame number is ignored here and in getFrameDuration: the item is treated as one span that
// starts at 0 and lasts as long as the composition.
A_Time TarkuSpecRenderItem::getFrameStartTime(int) { return A_Time{0, itemDuration.scale}; }
A_Time TarkuSpecRenderItem::getFrameDuration(int) { return itemDuration; }

// initialized is set only at the very end, so after a failure a later call repeats all the steps.
// Fields filled before the failure keep their values and must not be relied on.
bool TarkuSpecRenderItem::init() {
  if (initialized) return true;
  AEGP_SuiteHandler* s = suites();
  AEGP_RQItemRefH rq = nullptr;
  A_Err err = s->RQItemSuite3()->AEGP_GetRQItemByIndex(static_cast<A_long>(rqIndex), &rq);
  if (err) {
    vexo_logError("Failed AEGP_GetRQItemByIndex(). File=%s Line=%d Err=%d", SRITEM_FILE, __LINE__, err);
    return false;
  }
  if (!compGiven && (err = s->RQItemSuite3()->AEGP_GetCompFromRQItem(rq, &comp))) {
    vexo_logError("TarkuSpecRenderItem::init() - Failed AEGP_GetCompFromRQItem().");
    return false;
  }
  const AEGP_CompSuite9* cs = s->CompSuite9();
  A_FpLong fps = 0;
  if ((err = cs->AEGP_GetCompFramerate(comp, &fps))) {
    vexo_logError("Failed AEGP_GetCompFramerate().");
    return false;
  }
  compFrameRate = fps;
  if ((err = cs->AEGP_GetCompWorkAreaStart(comp, &workAreaStart))) {
    vexo_logError("Failed AEGP_GetCompWorkAreaStart().");
    return false;
  }
  if ((err = cs->AEGP_GetCompDisplayStartTime(comp, &displayStartTime))) {
    vexo_logError("Failed AEGP_GetCompDisplayStartTime().");
    return false;
  }
  if ((err = cs->AEGP_GetCompWorkAreaDuration(comp, &workAreaDuration))) {
    vexo_logError("Failed AEGP_GetCompWorkAreaDuration().");
    return false;
  }
  AEGP_ItemH compItem = nullptr;
  if ((err = cs->AEGP_GetItemFromComp(comp, &compItem))) {
    vexo_logError("Failed AEGP_GetItemFromComp().");
    return false;
  }
  if ((err = s->ItemSuite7()->AEGP_GetItemDuration(compItem, &itemDuration))) {
    vexo_logError("Failed AEGP_GetItemDuration().");
    return false;
  }
  A_Time frameDuration = {0, 1};
  // Besides the size, this call yields the frame duration by which adjustFrameValues later divides
  // every time.
  if (calculateApproximateFrameSize(compItem, &frameDuration)) {
    vexo_logError("Failed calculateApproximateFrameSize");
    return false;
  }

  vexo_log("Starting RIFX Parse for FrameRates");
  // A repeated init() can find the properties of an earlier failed attempt here, so they are
  // released before being replaced.
  delete rqProperties;
  rqProperties = new Vexo_RIFXRQProperties(getFakeFrameRates());
  rqProperties->hostVersion = plugin->hasRelease8Capability() ? 8 : 7;
  rqProperties->ignoreFieldAndPulldown = ignoreFieldAndPulldown ? 1 : 0;
  char posix[1024];
  if (PlatformUtilities::CFMToPosix(projectPath, posix, sizeof posix)) {
    vexo_logError("Unable to convert the project path %s. File=%s Line=%d", projectPath, SRITEM_FILE, __LINE__);
    return false;
  }
  try {
    rqProperties->parse(posix);
  } catch (const RIFF::Exception& e) {
    vexo_logError("Unable to read the render queue of %s: %s", posix, e.Message.c_str());
    return false;
  }

  if (!adjustFrameValues(frameDuration)) return false;

  int separately = 1;
  // Only a lookup that succeeds and yields 0 switches separate sequences off; a lookup that fails
  // takes the other branch.
  if (plugin->getConfigValue("ambrel.render.sequences.separately", &separately) && separately == 0) {
    sequence = false;
    free(outputPath);
    outputPath = copyText("");
  } else {
    AEGP_OutputModuleRefH om = nullptr;
    if ((err = s->OutputModuleSuite1()->AEGP_GetOutputModuleByIndex(rq, 0, &om))) {
      vexo_logError("Failed AEGP_GetOutputModuleByIndex");
      return false;
    }
    char path[1024] = {0};
    if ((err = s->OutputModuleSuite1()->AEGP_GetOutputFilePath(rq, om, path, sizeof path))) {
      vexo_logError("Failed AEGP_GetOutputFilePath");
      return false;
    }
    sequence = PlatformUtilities::isSequenceFileName(path);
    // This can only withdraw the answer above: a sequence name that is unsafe for skipping
    // existing files is not rendered as a sequence.
    if (PlatformUtilities::isSkipExistingFileUnsafeSequenceFileName(path, plugin->hasRelease8Capability()))
      sequence = false;
    if (sequence)
      vexo_log("We will be generating a sequence render for: %s", path);
    else
      vexo_log("We will NOT be generating a sequence render for: %s", path);
    char outPosix[1024] = {0};
    // An item without an output path is accepted and gets an empty outputPath, whereas a path that
    // cannot be converted fails init().
    if (path[0] && PlatformUtilities::CFMToPosix(path, outPosix, sizeof outPosix)) {
      vexo_logError("Unable to convert the output path %s. File=%s Line=%d", path, SRITEM_FILE, __LINE__);
      return false;
    }
    free(outputPath);
    outputPath = copyText(outPosix);
  }

  {
    std::unique_ptr<Vexo_RTFMAEGPHelper> helper(new Vexo_RTFMAEGPHelper(false, false));
    // The range must be final by now. A failure is logged but does not fail init(); the item then
    // counts as having no temporally dependent effects.
    if (helper->setupTCBoundsList(static_cast<int>(rqIndex), firstFrame, lastFrame) == 0) {
      temporallyDependentEffects = !helper->getTcBounds()->empty();
    } else {
      temporallyDependentEffects = false;
      vexo_logError("Failed setupTCBoundsList()");
    }
  }

  std::vector<Vexo_RenderQueueItem*> items = rqProperties->getRenderQueueItems();
  skipExistingFiles = rqIndex >= 0 && rqIndex < long(items.size()) && items[size_t(rqIndex)]->getSkipExistingFiles();
  projectStartFrameOffset = TarkuAEGPUtilities::getProjectStartFrameOffset();
  initialized = true;
  return true;
}

// Has the host allocate a real world of the item's size and world type and reads its row bytes, so
// any padding in a row is counted. With 7680 row bytes and a height of 1080 the size is 8,294,400.
int TarkuSpecRenderItem::calculateApproximateFrameSize(AEGP_ItemH itemH, A_Time* frameDuration) {
  AEGP_SuiteHandler* s = suites();
  A_long width = 0, height = 0;
  A_Err err = s->ItemSuite7()->AEGP_GetItemDimensions(itemH, &width, &height);
  if (err) {
    vexo_logError("Failed AEGP_GetItemDimensions(). rc=%d file=%s line=%d", err, SRITEM_FILE, __LINE__);
    return err;
  }
  const AEGP_RenderOptionsSuite1* ro = s->RenderOptionsSuite1();
  AEGP_RenderOptionsH options = nullptr;
  if ((err = ro->AEGP_NewFromItem(plugin->getPluginId(), itemH, &options))) {
    vexo_logError("Failed AEGP_NewFromItem.  rc=%d file=%s line=%d", err, SRITEM_FILE, __LINE__);
    return err;
  }
  A_long worldType = 0;
  AEGP_PlatformWorldH platformWorld = nullptr;
  // From here on errors run through one chain instead of returning, so that the options, and the
  // world if there is one, are disposed of at the end in each case.
  if ((err = ro->AEGP_GetTimeStep(options, frameDuration))) {
    vexo_logError("Failed AEGP_GetTimeStep.  rc=%d file=%s line=%d", err, SRITEM_FILE, __LINE__);
  } else if ((err = ro->AEGP_GetWorldType(options, &worldType))) {
    vexo_logError("Failed AEGP_GetWorldType. rc=%d file=%s line=%d", err, SRITEM_FILE, __LINE__);
  } else if ((err = s->WorldSuite2()->AEGP_NewPlatformWorld(worldType, width, height, &platformWorld))) {
    vexo_logError("Failed AEGP_NewPlatformWorld.  rc=%d file=%s line=%d", err, SRITEM_FILE, __LINE__);
    platformWorld = nullptr;
  } else {
    AEGP_WorldH world = nullptr;
    A_u_long rowBytes = 0;
    if ((err = s->WorldSuite2()->AEGP_NewReferenceFromPlatformWorld(platformWorld, &world))) {
      vexo_logError("Failed AEGP_NewReferenceFromPlatformWorld.  rc=%d file=%s line=%d", err, SRITEM_FILE, __LINE__);
    } else if ((err = s->WorldSuite2()->AEGP_GetRowBytes(world, &rowBytes))) {
      vexo_logError(" Failed AEGP_GetRowBytes. rc=%d file=%s line=%d", err, SRITEM_FILE, __LINE__);
    } else {
      approximateFrameSize = static_cast<unsigned long>(rowBytes) * static_cast<unsigned long>(height);
    }
  }
  if (platformWorld) s->WorldSuite2()->AEGP_DisposePlatformWorld(platformWorld);
  ro->AEGP_Dispose(options);
  return err;
}

bool TarkuSpecRenderItem::adjustFrameValues(A_Time frameDuration) {
  std::vector<Vexo_RenderQueueItem*> items;
  if (rqProperties) items = rqProperties->getRenderQueueItems();
  if (rqIndex < 0 || rqIndex >= long(items.size()) || !items[size_t(rqIndex)]) {
    vexo_logError("The project file holds no render item %ld. file=%s line=%d", rqIndex, SRITEM_FILE, __LINE__);
    return false;
  }
  return adjustFrameValuesFrom(*items[size_t(rqIndex)], frameDuration);
}

// Keeps two versions of the start: s counts output frames and leads to the frame range, while
// layerOffset counts composition frames. A refusal leaves firstFrame and lastFrame at 0, but the
// rates, field order, scales and pulldown have been overwritten by then.
bool TarkuSpecRenderItem::adjustFrameValuesFrom(const Vexo_RenderQueueItem& r, A_Time frameDuration) {
  firstFrame = lastFrame = 0;
  const double ownRate = r.getFramerate();
  // A rate of -1 in the record means that it has none of its own. The flag also selects the
  // formula for the time conversions below.
  const bool hasOwnRate = ownRate != -1.0;
  outputFrameRate = hasOwnRate ? ownRate : compFrameRate;

  vexo_log("Field: %s", r.getField());
  if (strcmp(r.getField(), "Upper Field First") == 0)
    fieldOrder = 1;
  else if (strcmp(r.getField(), "Lower Field First") == 0)
    fieldOrder = 2;
  else
    fieldOrder = 0;
  xScale = r.getXScale();
  yScale = r.getYScale();

  // Paired by index with kPhaseNumbers, so "WWSSW" at index 1 gives phase 5; the two tables must
  // be changed together.
  static const char* const kPhases[] = {"WSSWW", "WWSSW", "WWWSS", "SWWWS", "SSWWW"};
  static const long kPhaseNumbers[] = {1, 5, 4, 3, 2};
  pulldownPhase = 0;
  bool hasPulldown = false;
  // The text is handed over as malloc memory and freed below. Only its first five characters
  // count, and an unknown text leaves phase 0 and no pulldown.
  if (char* text = r.getPulldown()) {
    for (int i = 0; i < 5; ++i) {
      if (strncmp(text, kPhases[i], 5) == 0) {
        hasPulldown = true;
        pulldownPhase = kPhaseNumbers[i];
        break;
      }
    }
    free(text);
  }
  // The cast drops the fraction, so only a gap of one frame per second or more counts: 30 against
  // 29.97 gives 0, while 23.976 against 29.97 gives -5.
  const bool ratesDiffer = static_cast<long long>(compFrameRate - outputFrameRate) != 0;

  // Every time divided below must have a scale; a frame duration of 0 gives
  // no frames at all.
  auto refuse = [](const char* what) {
    vexo_logError("Refusing a %s with a time scale of 0. file=%s", what, SRITEM_FILE);
    return false;
  };
  if (frameDuration.scale == 0 || frameDuration.value == 0) return refuse("frame duration");

  double s = r.getStartFrameAsDouble();
  layerOffset = s;
  // -5 and -6 are markers, not frame numbers, so they are handled before the branches that scale a
  // real start: -5 selects the composition's beginning and -6 the work area's start.
  if (static_cast<int>(s) == -5) {
    s = 0;
    layerOffset = 0;
  } else if (s == -6.0) {
    if (workAreaStart.scale == 0) return refuse("work-area start");
    // For a work area starting at 2 seconds, a composition rate of 30 and an own rate of 15,
    // layerOffset becomes 60 and s becomes 30.
    layerOffset = double(framesIn(workAreaStart, frameDuration));
    s = hasOwnRate ? outputFramesIn(workAreaStart, outputFrameRate) : layerOffset;
  } else if (hasPulldown) {
    // With differing rates, five output frames stand for four composition frames, so a start of 10
    // gives an offset of 8. With matching rates only a fractional start moves, for example from
    // 10.5 to 9.5.
    if (ratesDiffer)
      layerOffset = s * 4 / 5;
    else if (s != floor(s))
      layerOffset = s - 1;
  } else if (hasOwnRate) {
    vexo_logWarning("Using a custom (non pulldown) framerate:%lf Errors may occur.", outputFrameRate);
    if (outputFrameRate == 0.0) return refuse("custom frame rate");
    layerOffset = s * compFrameRate / outputFrameRate;
  }

  double adjustment = 0;
  // A display start of 2 seconds at an own rate of 24 shifts the range by 48 frames. layerOffset
  // is not shifted.
  if (displayStartTime.value != 0) {
    if (displayStartTime.scale == 0) return refuse("display start");
    adjustment = hasOwnRate ? double(displayStartTime.value) * outputFrameRate / double(displayStartTime.scale)
                            : framesInDouble(displayStartTime, frameDuration);
  }
  double resultStart = s + adjustment;
  vexo_log("resultStartFrame: %lf", resultStart);
  vexo_log("startFrameAdjustment: %lf", adjustment);

  double n = r.getNumFramesAsDouble();
  if (static_cast<int>(n) == -5) {
    if (itemDuration.scale == 0) return refuse("composition duration");
    n = hasOwnRate ? outputFramesIn(itemDuration, outputFrameRate) : framesInDouble(itemDuration, frameDuration);
  } else if (static_cast<int>(n) == -6) {
    if (workAreaDuration.scale == 0) return refuse("work-area duration");
    n = hasOwnRate ? outputFramesIn(workAreaDuration, outputFrameRate)
                   : framesInDouble(workAreaDuration, frameDuration);
  }
  // The start is cut to a whole frame and the count rounded up: 10.7 with 99.2 frames gives 10 to
  // 109. A count of 0 puts lastFrame one below firstFrame, which is an empty range.
  firstFrame = static_cast<int>(resultStart);
  lastFrame = firstFrame + static_cast<int>(ceil(n)) - 1;
  vexo_log("The difference is: %f", resultStart - firstFrame);
  vexo_log("RTFMJob Frame Set for Speculative Render Item is (%d %d)", firstFrame, lastFrame);
  return true;
}
