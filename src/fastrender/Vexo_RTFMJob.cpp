#include "Vexo_RTFMJob.h"

#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "RIFFChunk.h"
#include "TarkuAEGPUtilities.h"
#include "TarkuLowLevelPlatformInfo.h"
#include "Vexo_RIFXRQProperties.h"
#include "Vexo_RIFXRenderStatusModifier.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoEvent.h"
#include "VexoLocalEvents.h"
#include "VexoModalAlerts.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "VexoSharedMemory.h"
#include "Vexo_EventHistory.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"
#include "Vexo_RTFMAEGPHelper.h"
#include "Vexo_RTFMStartChecks.h"
#include "Vexo_ProjectNote.h"
#include "Vexo_RTFMEvents.h"
#include "Vexo_RTFMFrameSet.h"
#include "Vexo_RTFMLeftovers.h"
#include "Vexo_RenderQueueItem.h"

namespace {

const char kSource[] = "src/Vexo_RTFMJob";
const int kJobFastRender = 2;  // the progress notices' activity

struct ErrorText {
  int code;
  const char* text;
};

const ErrorText kErrorTexts[] = {
    {0, "An internal error has occurred."},
    {1, "An internal protocol violation occurred while communicating with an instance of After Effects."},
    {2, "An instance of After Effects encountered an error while rendering a movie."},
    {3, "An instance of After Effects encountered an error while rendering a movie."},
    {4, "An instance of After Effects encountered an error while setting up for a movie render."},
    {5, "An instance of After Effects encountered an error while rendering a movie."},
    {6, "An instance of After Effects has terminated unexpectedly."},
    {7, "An instance of After Effects encountered an error while rendering a movie."},
    {8, "An instance of After Effects encountered an error while rendering."},
    {9, "An instance of After Effects encountered an error while setting up for a render."},
    {10, "An instance of After Effects encountered an error while rendering a frame."},
    {11, "An instance of After Effects encountered an error while rendering."},
    {12, "An instance of After Effects was unable to render the requested render queue item."},
    {13, "An instance of After Effects encountered an error while rendering a frame of preview."},
    {14, "An instance of After Effects terminated unexpectedly while performing a preview."},
    {31, "Render Results for RTFM no longer valid."},
    {32, "An error occured while attempting to setup for Speculative Render."},
};

bool hasFraction(double v) { return long(v) != long(ceil(v)); }

// t counted in frames of the time step, times k1/k2.
double framesOf(const A_Time& t, const A_Time& step, long long k1, long long k2) {
  return PlatformUtilities::crossMultiplyWithoutNumericalOverflowDouble(
      (long long)t.value * k1, (long long)t.scale * k2, (long long)step.value, (long long)step.scale);
}

// t counted in frames of a custom rate r.
double customFramesOf(const A_Time& t, double r) {
  const long long q = (long long)(r * 10000.0);
  const long long num = q * (long long)t.value;
  const long long den = (long long)t.scale * 10000LL;
  return den ? double(num) / double(den) : 0.0;
}

long pulldownPhaseCode(const std::string& text) {
  static const struct {
    const char* phase;
    long code;
  } kPhases[] = {{"WSSWW", 1}, {"SSWWW", 2}, {"SWWWS", 3}, {"WWWSS", 4}, {"WWSSW", 5}};
  for (const auto& p : kPhases)
    if (strncmp(text.c_str(), p.phase, 5) == 0) return p.code;
  return 0;
}

int64_t nowSeconds() { return PlatformUtilities::getTickValue() / 1000; }

}  // namespace

const char* vexoErrorStringFor(int code) {
  for (const ErrorText& e : kErrorTexts)
    if (e.code == code) return e.text;
  return kErrorTexts[0].text;
}

Vexo_RTFMItemFrames vexoRTFMAdjustItemFrames(int index, const Vexo_RTFMItemTiming& t) {
  Vexo_RTFMItemFrames out;
  const bool custom = t.frameRate != -1.0;
  const double c = t.compFrameRate;
  const double r = custom ? t.frameRate : c;
  vexo_logDev("Field: %s", t.field.c_str());
  if (strncmp(t.field.c_str(), "Upper Field First", 18) == 0)
    out.fieldOrder = 1;
  else if (strncmp(t.field.c_str(), "Lower Field First", 18) == 0)
    out.fieldOrder = 2;
  out.xScale = t.xScale;
  out.yScale = t.yScale;
  out.pulldownPhase = pulldownPhaseCode(t.pulldown);
  out.outputFrameRate = r;
  out.compFrameRate = c;

  const bool P = out.pulldownPhase != 0;
  const bool Q = P && fabs(double(long(c - r))) >= 0.01;
  const long long k1 = (P && !Q) ? 4 : 1;
  const long long k2 = (P && !Q) ? 5 : 1;

  double s = t.startFrame;
  double n = t.numFrames;
  double a = 0.0;
  if (t.displayStart.value != 0) {
    if (custom && !P)
      a = double(t.displayStart.value) * r / double(t.displayStart.scale);
    else
      a = framesOf(t.displayStart, t.timeStep, k1, k2);
  }
  double o = 0.0;
  if (long(s) == -5) {
    s = 0;
    o = 0;
  } else if (s == -6.0) {
    o = framesOf(t.workAreaStart, t.timeStep, 1, 1);
    s = framesOf(t.workAreaStart, t.timeStep, k1, k2);
    if (P) {
      if (hasFraction(s))
        vexo_logWarning("Pulldown manipulation code may not to be working.  Current Start Frame being used is: %lf", s);
      if (!Q) o = o - 1;
    } else if (custom) {
      s = customFramesOf(t.workAreaStart, r);
    }
  } else if (P) {
    if (Q) {
      s = s * 4 / 5;
      o = s;
    } else {
      o = hasFraction(s) ? s - 1 : s;
    }
  } else if (custom) {
    vexo_logWarning("Using a custom (non pulldown) framerate:%lf Errors may occur.", r);
    o = s * c / r;
  } else {
    o = s;
  }
  double R = s + a;
  vexo_log("resultStartFrame: %lf", R);
  vexo_log("startFrameAdjustment: %lf", a);
  const double d = framesOf(t.compDuration, t.timeStep, k1, k2);
  if (long(n) == -5) {
    n = (custom && !P) ? customFramesOf(t.compDuration, r) : d;
  } else if (long(n) == -6) {
    n = (custom && !P) ? customFramesOf(t.workAreaDuration, r) : framesOf(t.workAreaDuration, t.timeStep, k1, k2);
  } else if (Q) {
    n = n * 4 / 5;
  }
  long L = long(R) + long(ceil(n)) - 1;
  if (Q && long(t.startFrame) == -6) {
    if (hasFraction(R * 5 / 4) && o > 0) {
      o = o - 1;
      R = R - 1;
    }
    if (!hasFraction(n * 5 / 4)) {
      if (L + 1 < d + a) L = L + 1;
    } else if (L + 1 < d + a) {
      vexo_log("Pulldown cannot end on a fractional frame.  Adding an extra frame. End value=%ld", L + 1);
      L = L + 1;
      if (L + 1 < d + a) L = L + 1;
    }
  }
  out.firstFrame = int(long(R));
  out.lastFrame = int(L);
  out.layerOffset = o;
  out.displayStartFrames = int(long(R) - long(R - a));
  vexo_log("The difference is: %f", R - out.firstFrame);
  vexo_log("RTFMJob Frame Set for rqItem:%d is (%d %d) offset: %d", index, out.firstFrame, out.lastFrame, int(o));
  return out;
}

// ---------------------------------------------------------------------------
// Construction and destruction

Vexo_RTFMJob::Vexo_RTFMJob()
    : Vexo_RenderJobSkeleton(this, this, [] {
        Options o;
        o.logSegmentNames = true;
        // The render-queue item the user saw picked is stopped by a Stop.
        o.pickedItemStops = true;
        return o;
      }()),
      m_helper(new Vexo_RTFMAEGPHelper(false, false)),
      m_sharedMemory(new VexoSharedMemory()),
      m_numRQItems(0),
      m_rqProperties(nullptr),
      m_popup(nullptr),
      m_userStopped(false),
      m_numQueued(0),
      m_currentItem(-1),
      m_purgeRate(5),
      m_itemStartTime(0),
      m_itemEndTime(0),
      m_bringRQForward(false),
      m_release8(plugin && plugin->hasRelease8Capability()),
      m_otherProjectOpen(false),
      m_errorNoticeDue(false),
      m_errorItem(-1),
      m_errorCode(0) {}

Vexo_RTFMJob::~Vexo_RTFMJob() {
  vexo_log("Vexo_RTFMJob::~Vexo_RTFMJob()");
  // Nothing may still wait for the idle queue or run on the job's threads.
  removeListenersFromMainThread();
  quiesceThreads();
  const std::string projectPath = m_helper->getProjectPath();
  delete m_helper;
  m_helper = nullptr;
  delete m_rqProperties;
  delete m_popup;
  delete m_sharedMemory;
  if (m_bringRQForward && plugin && plugin->getSuiteHandler())
    plugin->getSuiteHandler()->CommandSuite1()->AEGP_DoCommand(2224);
  if (m_error && m_otherProjectOpen) {
    vexo_log("Another project is open: its render queue is not started.");
    tellErrorOutcome(false, projectPath);
  } else if (m_error && plugin && plugin->getSuiteHandler()) {
    tellErrorOutcome(true, projectPath);
    vexo_logAlways("Starting Renderer. %s %d", kSource, __LINE__);
    plugin->getSuiteHandler()->RenderQueueSuite1()->AEGP_SetRenderQueueState(AEGP_RenderQueueState_RENDERING);
  }
  vexo_log("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
}

// ---------------------------------------------------------------------------
// Helpers

void Vexo_RTFMJob::popup(int kind, const char* text, const char* link, int showClose) {
  if (plugin) plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(kind, text, link, showClose));
}

void Vexo_RTFMJob::noteErrorForNotice(int code) {
  m_errorItem = m_currentItem.load();
  m_errorCode = code;
  m_errorNoticeDue = true;
}

void Vexo_RTFMJob::tellErrorOutcome(bool handedOver, const std::string& projectPath) {
  if (!m_errorNoticeDue.exchange(false) || !plugin) return;
  char* link = plugin->getEventHistoryURL();
  if (handedOver) {
    popup(0, "A problem has occurred. Ambrel Pro is transferring render control to After Effects.", link ? link : "",
          44);
    free(link);
    return;
  }
  // The host's render queue is that of another project now: starting it
  // would render the wrong items, so the render ends here, unfinished.
  const long item = m_errorItem;
  char which[64] = "The render";
  if (item >= 0) snprintf(which, sizeof which, "The render of item %ld", item + 1);
  historyRow(EVENT_HISTORY_ERROR, "Render stopped unfinished",
             Vexo_HistoryMarkup::format(
                 "%s stopped unfinished after error %d (&quot;%s&quot;) in the project &quot;%s&quot;. The render "
                 "was not handed over to After Effects, because another project is open there now and its render "
                 "queue would be rendered instead. The item is still queued in its project: open the project and "
                 "render it again.",
                 which, int(m_errorCode), vexoErrorStringFor(m_errorCode), projectPath.c_str()));
  char notice[1024];
  snprintf(notice, sizeof notice,
           "A problem has occurred. %s stopped unfinished after error %d (\"%s\"). Ambrel Pro did not transfer "
           "render control to After Effects because another project is open: the item is still queued in its "
           "project.",
           which, int(m_errorCode), vexoErrorStringFor(m_errorCode));
  popup(0, notice, link ? link : "", 44);
  free(link);
}

void Vexo_RTFMJob::popupKind(int kind) {
  if (plugin) plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(kind));
}

void Vexo_RTFMJob::sendProgress(int percent) {
  if (!plugin) return;
  plugin->enqueueUIManagerEvent(
      new VexoProgressUpdateEvent(0, kJobFastRender, "", int32_t(m_currentItem + 1), percent, 0, 0, 0));
}

long Vexo_RTFMJob::getStartFrame() {
  const long item = m_currentItem;
  if (item < 0 || size_t(item) >= m_items.size()) return 0;
  return m_items[size_t(item)].firstFrame;
}

long Vexo_RTFMJob::getEndFrame() {
  const long item = m_currentItem;
  if (item < 0 || size_t(item) >= m_items.size()) return 0;
  return m_items[size_t(item)].lastFrame;
}

bool Vexo_RTFMJob::sequenceFileRender() {
  const long item = m_currentItem;
  return item >= 0 && m_helper->isItemSEFCompatible(int(item));
}


// ---------------------------------------------------------------------------
// Start

int Vexo_RTFMJob::process() {
  // A host without a suite the job needs refuses the job; nothing was
  // started then.
  try {
    return start();
  } catch (const AEGP_MissingSuiteException&) {
    vexo_logError("Vexo_RTFMJob::process() - the host lacks a suite the render needs.");
    return 1;
  }
}

int Vexo_RTFMJob::start() {
  markMainThread();
  {
    StopLockHeld lock(m_stopLock);
    m_stopped = false;
  }
  int rate = 5;
  if (!plugin || !plugin->getConfigValue("ambrel.render.background.purge.rate", &rate)) rate = 5;
  m_purgeRate = rate;
  vexo_logDev("Vexo_RTFMJob::process() - Using purge rate %d.", m_purgeRate);

  // What the end of the job needs to write the render statuses back: the
  // project file, writable, in a folder that takes a new file.
  // One walk of the project's path: the file it checks, in the folder it
  // holds from here on, is the file the statuses go back into at the end.
  Vexo_RTFMWriteProblem problem = kRTFMWriteOk;
  std::string projectPosix, detail;
  if (!m_helper->isProjectPathWriteable(&problem, &projectPosix, &detail, &m_projectTarget)) {
    char projectPath[260] = {0};
    AEGP_ProjectH project = nullptr;
    if (plugin && plugin->getSuiteHandler()) {
      const AEGP_ProjSuite5* ps = plugin->getSuiteHandler()->ProjSuite5();
      if (ps->AEGP_GetProjectByIndex(0, &project) == 0) ps->AEGP_GetProjectPath(project, projectPath, sizeof projectPath);
    }
    const std::string standing = problem == kRTFMProjectNotAFile ? vexoRTFMWhatStandsAt(projectPosix) : "";
    if (problem == kRTFMProjectFileMissing) {
      // Its folder may be gone too, where a plain Save fails: Save As
      // puts the project where the user chooses.
      std::string text = "Your project file \"" + std::string(projectPath) +
                         "\" is missing: it was moved, renamed or deleted after the project was opened. Ambrel Pro "
                         "cannot perform a Fast Render without it. Please save the project with \"Save As...\" and "
                         "try again.";
      showModalDialogWith1Button("Ambrel Pro Fast Render", text.c_str(), "OK");
    } else if (problem == kRTFMProjectNotAFile) {
      // Something else took the file's place: the user reads what, and
      // where.
      std::string text = "Your project file \"" + std::string(projectPath) + "\" is no longer a file: " +
                         (standing.empty() ? std::string("something that is not a file") : standing) +
                         " stands at its path now. Ambrel Pro cannot perform a Fast Render without the project "
                         "file. Please save the project again and try again.";
      showModalDialogWith1Button("Ambrel Pro Fast Render", text.c_str(), "OK");
    } else if (problem == kRTFMProjectLinkRefused || problem == kRTFMProjectNotTheOpenedFile) {
      // Another user may have put it there: nothing is read, copied or
      // written through it, and the user reads which name and why.
      const std::string text = "Ambrel Pro will not perform a Fast Render of your project \"" +
                               std::string(projectPath) + "\" (nothing was copied or written): " +
                               (detail.empty() ? vexoRTFMWriteProblemText(problem) : detail) +
                               // The note's refusal says what ties the project again.
                               (problem == kRTFMProjectNotTheOpenedFile
                                    ? (detail.empty() ? ". Please save the project again and try again." : ".")
                                    : ". Please open the project from a folder of your own and try again.");
      vexo_logError("Fast Render refused at the start: %s", detail.c_str());
      showModalDialogWith1Button("Ambrel Pro Fast Render", text.c_str(), "OK");
    } else if (problem == kRTFMProjectNotReplaceable) {
      const std::string text = "Your project file \"" + std::string(projectPath) +
                               "\" belongs to another user, in a folder that lets only the owner replace it: Ambrel "
                               "Pro could not write the render statuses back into it. Please save the project in a "
                               "folder of your own and try again.";
      showModalDialogWith1Button("Ambrel Pro Fast Render", text.c_str(), "OK");
    } else {
      showModalDialogWith1Button("Ambrel Pro Fast Render",
                                 "Your project (or the directory it resides in) does not have sufficient privileges "
                                 "for Ambrel Pro to perform a Fast Render. Please fix your permissions and try again.",
                                 "OK");
    }
    return 1;
  }
  // The background instances keep their project copies and rendered
  // frames in the private temporary folder, and the end of the job writes
  // the project's new file there: without one no Fast Render can run.
  {
    const std::string problem = vexoRTFMTemporaryFolderProblem("a Fast Render");
    if (!problem.empty()) {
      showModalDialogWith1Button("Ambrel Pro Fast Render", problem.c_str(), "OK");
      return 1;
    }
  }
  // A movie takes its name only when it is finished: one whose name cannot
  // be taken then is refused now, before any frame is rendered.
  {
    const std::string refused = vexoRTFMMovieOutputProblem("a Fast Render");
    if (!refused.empty()) {
      showModalDialogWith1Button("Ambrel Pro Fast Render", refused.c_str(), "OK");
      return 1;
    }
  }
  // The numbered backup is made only once the set-up succeeded: a job that
  // never ran leaves nothing beside the project.
  int err = m_helper->setup(false);
  if (err != 0) {
    vexo_log("Job setup failed. err=%d", err);
    if (m_helper->getNumQueuedRQItems() == 0) {
      historyRow(EVENT_HISTORY_ERROR, "Render Ended", "No Queued items in the After Effects Render Queue to Render");
      popupKind(6);
    } else {
      vexoRTFMTellSetupFailure("Ambrel Pro Fast Render", "a Fast Render", m_helper->setupFailure(), err);
    }
    return err;
  }

  m_numQueued = m_helper->getNumQueuedRQItems();
  if (m_numQueued == 0) {
    historyRow(EVENT_HISTORY_ERROR, "Render Ended", "No Queued items in the After Effects Render Queue to Render");
    popupKind(6);
    return 1;
  }
  if (m_helper->isAudioOnlyOutputFound()) {
    historyRow(EVENT_HISTORY_WARNING,
               "An output module must have video output enabled for progress updates to work properly.",
               "Video rendering is used to determine how much of a render has completed. If video output is not "
               "enabled, status updates can not be calculated. The render queue item will still render properly, "
               "however.");
    popupKind(15);
  }
  {
    Vexo_MutexLocker lock(m_pathLock);
    m_encoderProjPath = m_helper->getBackupProjectPath();
  }

  vexo_log("Starting RIFX Parse for FrameRates");
  m_rqProperties = new Vexo_RIFXRQProperties(m_helper->getFrameRates());
  m_rqProperties->hostVersion = m_release8 ? 8 : 7;
  char posix[1024] = {0};
  // Told as the set-up failures above are.
  if (PlatformUtilities::CFMToPosix(m_helper->getBackupProjectPath(), posix, sizeof posix) != 0) {
    vexo_logError("Unable to convert the project copy's path: %s", m_helper->getBackupProjectPath());
    vexoRTFMTellSetupFailure("Ambrel Pro Fast Render", "a Fast Render",
                             "the path of the project copy \"" + std::string(m_helper->getBackupProjectPath()) +
                                 "\" could not be converted",
                             1);
    return 1;
  }
  try {
    m_rqProperties->parse(posix);
  } catch (const std::exception& e) {
    vexo_logError("Unable to read the render queue of the project copy %s: %s", posix, e.what());
    vexoRTFMTellSetupFailure("Ambrel Pro Fast Render", "a Fast Render",
                             "the render queue of the project copy \"" + std::string(posix) + "\" could not be read (" +
                                 e.what() + ")",
                             1);
    return 1;
  }
  adjustFrameValues();
  {
    // How the host names each item's files, from the copy's output formats.
    std::vector<long long> frames;
    for (const Vexo_RTFMItemFrames& f : m_items) frames.push_back((long long)f.lastFrame - f.firstFrame + 1);
    m_helper->learnHostOutputPaths(m_rqProperties->getRenderQueueItems(), frames);
  }
  m_helper->setRQItemOutputPaths(m_rqProperties->getRenderQueueItems());
  {
    // What the end of the job compares with before it writes the render
    // statuses back into the user's project.
    char project[1024] = {0};
    if (PlatformUtilities::CFMToPosix(m_helper->getProjectPath(), project, sizeof project) != 0) project[0] = 0;
    m_projectAtStart = vexoRTFMReadProjectState(project);
    // The copy the instances render: the project as the host held it now.
    vexoRTFMReadProjectCopy(posix, &m_projectAtStart);
  }

  VexoBackgroundProcessManager* m = manager();
  m_numLiveProcesses = m ? m->getNumProcesses() : 0;
  {
    Vexo_MutexLocker lock(m_processStateLock);
    for (int i = 0; i < m_numLiveProcesses; ++i) m_processStates.push_back(RTFM_PROCESS_AVAILABLE);
  }
  // Everything the job needs is there: only now is the numbered backup
  // made, so that a job that never ran leaves nothing beside the project.
  m_helper->makeNumberedBackup();
  registerListeners();
  m_jobThread->start();
  m_jobThreadStarted = true;

  historyRow(EVENT_HISTORY_INFO, "Render Started",
             Vexo_HistoryMarkup::format("Project : &quot;%s&quot;<br>Number of Queued Items: %d",
                                        m_helper->getProjectPath(), m_numQueued));
  if (plugin) plugin->triggerIdleHook();
  m_popup = new VexoRenderPopup(this);
  m_popup->show();
  return 0;
}

std::vector<Vexo_RTFMItemTimingRead> vexoRTFMReadItemTimings(Vexo_RTFMAEGPHelper* helper,
                                                             Vexo_RIFXRQProperties* properties, bool withTimeStep) {
  std::vector<Vexo_RTFMItemTimingRead> timings;
  std::vector<Vexo_RenderQueueItem*> records;
  if (properties) records = properties->getRenderQueueItems();
  const std::vector<double> rates = helper->getFrameRates();
  const std::vector<A_Time> workStarts = helper->getTimeValues();
  const std::vector<A_Time> displayStarts = helper->getStartTimeValues();
  const std::vector<A_Time> workDurations = helper->getWorkAreaTimeValues();
  const std::vector<A_Time> compDurations = helper->getCompDurationTimes();
  std::vector<A_Time> steps;
  if (withTimeStep) steps = helper->getCompTrueFrameRates();
  const int count = helper->getNumRQItems();
  for (int i = 0; i < count; ++i) {
    const size_t k = size_t(i);
    Vexo_RTFMItemTimingRead read;
    if (k >= records.size() || k >= rates.size() || k >= workStarts.size() || k >= displayStarts.size() ||
        k >= workDurations.size() || k >= compDurations.size() || (withTimeStep && k >= steps.size()) ||
        !records[k]) {
      timings.push_back(read);
      continue;
    }
    Vexo_RenderQueueItem* r = records[k];
    Vexo_RTFMItemTiming& t = read.timing;
    t.frameRate = r->getFramerate();
    t.startFrame = r->getStartFrameAsDouble();
    t.numFrames = r->getNumFramesAsDouble();
    t.field = r->getField();
    char* pulldown = r->getPulldown();
    t.pulldown = pulldown ? pulldown : "";
    free(pulldown);
    t.xScale = r->getXScale();
    t.yScale = r->getYScale();
    t.compFrameRate = rates[k];
    t.workAreaStart = workStarts[k];
    t.displayStart = displayStarts[k];
    t.workAreaDuration = workDurations[k];
    t.compDuration = compDurations[k];
    if (withTimeStep) t.timeStep = steps[k];
    read.found = true;
    timings.push_back(read);
  }
  return timings;
}

std::vector<Vexo_RTFMItemFrames> vexoRTFMAdjustAllItemFrames(Vexo_RTFMAEGPHelper* helper,
                                                            Vexo_RIFXRQProperties* properties) {
  std::vector<Vexo_RTFMItemFrames> items;
  const std::vector<Vexo_RTFMItemTimingRead> timings = vexoRTFMReadItemTimings(helper, properties, true);
  for (size_t k = 0; k < timings.size(); ++k) {
    if (!timings[k].found) {
      vexo_logError("Dev error. Likely an array out of bounds error at:[%s][%d]", kSource, __LINE__);
      items.push_back(Vexo_RTFMItemFrames());
      continue;
    }
    items.push_back(vexoRTFMAdjustItemFrames(int(k), timings[k].timing));
  }
  return items;
}

void Vexo_RTFMJob::adjustFrameValues() {
  m_projectStartFrameOffset = TarkuAEGPUtilities::getProjectStartFrameOffset();
  m_items = vexoRTFMAdjustAllItemFrames(m_helper, m_rqProperties);
  m_numRQItems = m_helper->getNumRQItems();
}

// ---------------------------------------------------------------------------
// Idle steps

int Vexo_RTFMJob::processNextIdleActivity() {
  if (m_popup) m_popup->doMessageLoop();
  if (m_firstIdle) {
    m_firstIdle = false;
    m_numRQItems = m_helper->getNumRQItems();
    m_numQueued = m_helper->getNumQueuedRQItems();
    if (m_numQueued == 0) {
      historyRow(EVENT_HISTORY_ERROR, "Render Ended", "No items in the After Effects Render Queue to Render");
      vexo_log("Nothing in the Render Queue!");
      popupKind(6);
      return IDLE_DONE;
    }
    determineNumSequenceWorkers();
    if (m_numLiveProcesses < 2) {
      historyRow(EVENT_HISTORY_ERROR, "Not enough workers to continue Render.", "");
      popupKind(12);
      return IDLE_ABORTED;
    }
    bool found = false;
    if (m_helper->doesProjectContainEPSFiles(&found) == 0 && found) {
      popup(2,
            "Encapsulated PostScript (.EPS) or Adobe Illustrator (.ai) footage detected. Ambrel Pro performance may "
            "suffer.",
            "", 0);
      historyRow(EVENT_HISTORY_WARNING, "Performance Alert",
                 "The project is referencing footage that is of Encapsulated PostScript (EPS) format (either .eps or "
                 ".ai files). Use of this format may reduce Ambrel Pro performance");
    }
    m_currentItem = -1;
    m_kickoff = new Vexo_RTFMKickoffThread(this);
    m_kickoffThread = new Vexo_Thread(m_kickoff);
    m_kickoffThread->start();
  }
  runIdleEvents();
  if (m_idleDone) {
    const int result = m_error ? IDLE_ABORTED : IDLE_DONE;
    runIdleEvents();
    return result;
  }
  return IDLE_YIELD;
}

// ---------------------------------------------------------------------------
// The job thread

int Vexo_RTFMJob::run() {
  vexo_log("RTFMJOb run invoked");
  runWorkLoop();
  vexo_log("RTFMJOb run completed");
  return 0;
}

int Vexo_RTFMJob::stop() {
  stopWorkLoop();
  addWorkEvent(nullptr);
  return 0;
}

// ---------------------------------------------------------------------------
// Replies

void Vexo_RTFMJob::errorEvent(int instance, int code, const char* text, const char* path) {
  addWorkEvent(new Vexo_RTFMErrorEvent(this, instance, code, text, path));
}

void Vexo_RTFMJob::reportProgress(bool sequence) {
  const long item = m_currentItem;
  const Vexo_RTFMItemFrames* f = (item >= 0 && size_t(item) < m_items.size()) ? &m_items[size_t(item)] : nullptr;
  int total = 1;
  if (f) total = frameTotal(f->firstFrame, f->lastFrame, f->pulldownPhase, f->fieldOrder, sequence);
  const int percent = progressPercent(sequence, total);
  const ProgressStep step = progressStep(percent);
  if (step == kProgressRise) {
    sendProgress(percent);
    char tip[128];
    snprintf(tip, sizeof tip, "Ambrel Render: Item %ld\nComplete: %d%%", item + 1, percent);
    if (plugin) plugin->enqueueUIManagerEvent(new VexoTooltipEvent(tip));
  } else if (step == kProgressComplete && plugin) {
    plugin->enqueueUIManagerEvent(new VexoTooltipEvent(""));
  }
}

void Vexo_RTFMJob::notify(VexoIPCEvent* message) {
  if (!message) return;
  ActiveCall active(&m_activeCalls);
  dispatchReply(message);
  delete message;
}

// ---------------------------------------------------------------------------
// Item sequencing

void Vexo_RTFMJob::gotoNextRQItem() {
  // A job that is stopping starts no further item. The item before (p)
  // has ended (endCurrentItem).
  if (m_stopped) return;
  const long p = m_currentItem;
  bool previousWasSequence = false;
  if (p != -1) previousWasSequence = sequenceFileRender();
  const long j = m_helper->getNextQueuedItem(int(p));
  if (j != p && j >= 0 && !pickItem(j)) return;
  m_currentItem = j;
  std::vector<std::pair<int, int>> bounds;
  if (j < 0) {
    vexo_logError("Dev error. Likely an array out of bounds error at:[%s][%d]", kSource, __LINE__);
  } else {
    auto* event = new VexoRTFMSetupTCBoundsEvent();
    auto* cond = new Vexo_CondVar();
    event->job = this;
    event->cond = cond;
    event->item = j;
    event->firstFrame = size_t(j) < m_items.size() ? m_items[size_t(j)].firstFrame : 0;
    event->lastFrame = size_t(j) < m_items.size() ? m_items[size_t(j)].lastFrame : 0;
    postIdleAndWait(event, cond);
    bounds = *m_helper->getTcBounds();
  }
  if (p != -1) {
    vexo_log("Finished rendering: %ld", p);
    sendCleanupTo(previousWasSequence ? int(m_numSequenceWorkers) : int(m_numLiveProcesses));
    m_itemEndTime = nowSeconds();
    const long e = long(m_itemEndTime - m_itemStartTime);
    char title[256];
    char text[256];
    snprintf(title, sizeof title, "Completed render of item %ld", p + 1);
    snprintf(text, sizeof text, "Render of %d frames took %2.2ld:%2.2ld:%2.2ld (hh:mm:ss) to complete.",
             int(m_framesDone), e / 3600, (e % 3600) / 60, e % 60);
    historyRow(EVENT_HISTORY_INFO, title, text);
  }
  if (j == p || j < 0) {
    char text[256];
    snprintf(text, sizeof text, "Ambrel rendered %d items.", m_helper->getNumQueuedRQItems());
    historyRow(EVENT_HISTORY_INFO, "Render Ended", text);
    vexo_log("Render: We're finished all Queued RQ Items.");
    addWorkEvent(new Vexo_RTFMRQCompletedEvent(this));
    return;
  }
  if (m_stopped) return;
  const Vexo_RTFMItemFrames f = size_t(j) < m_items.size() ? m_items[size_t(j)] : Vexo_RTFMItemFrames();
  vexo_log("Starting to render: %ld", j);
  {
    Vexo_MutexLocker lock(m_frameSetLock);
    delete m_frameSet;
    m_frameSet = nullptr;
  }
  m_outputFrameRate = 1.0;
  m_compFrameRate = 1.0;
  m_pulldownMode = 0;
  if (!bounds.empty()) {
    vexo_log("There were Tightly Coupled effects found: %d", int(bounds.size()));
    char* url = plugin ? plugin->getEventHistoryURL() : nullptr;
    char text[1024];
    snprintf(text, sizeof text,
             "%s has detected the use of a temporally dependant effect - performance may be degraded. Please consult "
             "the %s User Guide for further details.",
             "Ambrel Pro", "Ambrel Pro");
    historyRow(EVENT_HISTORY_WARNING, "Performance Alert", text);
    char popupText[1024];
    snprintf(popupText, sizeof popupText,
             "%s has detected a temporally dependant effect. Performance may be degraded.", "Ambrel Pro");
    popup(1, popupText, url ? url : "", 0);
    free(url);
  }
  int w = getNumRenderWorkers();
  if (w > 1 && !bounds.empty()) w = 1;
  {
    Vexo_MutexLocker lock(m_frameSetLock);
    m_frameSet = new Vexo_RTFMFrameSet(f.firstFrame, f.lastFrame, w);
  }
  m_pulldownMode = int(f.pulldownPhase);
  m_outputFrameRate = f.outputFrameRate;
  m_compFrameRate = f.compFrameRate;
  resetItemCounters();
  char title[128];
  snprintf(title, sizeof title, "Starting Render of item %ld", j + 1);
  historyRow(EVENT_HISTORY_INFO, title, "");
  m_itemStartTime = nowSeconds();
  sendProgress(0);
  if (!sequenceFileRender()) {
    auto* event = new VexoRTFMDeleteOutputFilesEvent();
    auto* cond = new Vexo_CondVar();
    event->item = j;
    event->cond = cond;
    event->job = this;
    event->recordStart = true;
    event->startTime = long(time(nullptr));
    postIdleAndWait(event, cond);
    // A Stop before the start (the event then deleted and recorded
    // nothing): the item is not started.
    if (m_stopped || !itemWasStarted(j)) return;
    const std::vector<double> rates = m_helper->getFrameRates();
    const double compRate = size_t(j) < rates.size() ? rates[size_t(j)] : f.compFrameRate;
    m_workQueue->enqueue(new Vexo_RTFMEncodeSetupEvent(this, p == -1 ? 1 : 0, f.firstFrame, f.lastFrame,
                                                       f.layerOffset, f.outputFrameRate, compRate, f.pulldownPhase,
                                                       f.xScale, f.yScale, TARKU_RTFM_FAST_RENDER));
    m_workQueue->enqueue(new Vexo_RTFMRenderEvent(this, unsigned(w), true, TARKU_RTFM_FAST_RENDER, -1, -1, -1));
    for (int worker = 1; worker <= w; ++worker)
      m_workQueue->enqueue(new Vexo_RTFMRenderEvent(this, unsigned(worker), false, TARKU_RTFM_FAST_RENDER, -1, -1, -1));
  } else {
    determineNumSequenceWorkers();
    std::vector<Vexo_RenderQueueItem*> records = m_rqProperties->getRenderQueueItems();
    Vexo_RenderQueueItem* record = size_t(j) < records.size() ? records[size_t(j)] : nullptr;
    const bool skip = record && record->getSkipExistingFiles();
    auto* event = new VexoRTFMDeleteSequenceFilesEvent();
    auto* cond = new Vexo_CondVar();
    event->item = j;
    event->deleteFiles = !skip;
    if (!skip) {
      vexo_log("Skip existing files wasn't set. We need to delete files before starting.");
      // Exactly the files the host will write: numbered from the module's
      // start number, or by the frame's place in the composition (the job's
      // frames count from the display start) from the project's starting
      // frame.
      const Vexo_RTFMFileNumbers numbers = vexoRTFMSequenceFileNumbers(
          record, f.firstFrame, f.lastFrame, m_projectStartFrameOffset, f.displayStartFrames);
      event->firstFrame = numbers.first;
      event->lastFrame = numbers.last;
    }
    event->cond = cond;
    event->job = this;
    event->recordStart = true;
    event->startTime = long(time(nullptr));
    const std::shared_ptr<VexoTakenFrames> taken = std::make_shared<VexoTakenFrames>();
    event->taken = taken;
    postIdleAndWait(event, cond);
    if (m_stopped || !itemWasStarted(j)) return;
    if (taken->count > 0) {
      // The instances would skip those frames and the item would end as
      // done without them: it fails, and the user learns which frame.
      const std::string text = taken->text("Render-queue item " + std::to_string(j + 1));
      historyRow(EVENT_HISTORY_ERROR, "Frame cannot be written", Vexo_HistoryMarkup::format("%s", text.c_str()));
      errorEvent(-1, 12, text.c_str(), "NONE");
      return;
    }
    m_sequenceDone = 0;
    m_workQueue->enqueue(new Vexo_RTFMSequenceRenderEvent(this, TARKU_RTFM_FAST_RENDER));
  }
  vexo_log("Triggering start of Ambrel Render.");
  addWorkEvent(nullptr);
}

bool Vexo_RTFMJob::endCurrentItem() {
  const long p = m_currentItem;
  // Done (6) is queued in the same step as the end's mark (a queue in
  // memory: nothing waits): a Stop that comes after it finds the item
  // done, and the job's end still writes it.
  const bool ended = endItem(p, nullptr, [&] {
    vexo_log("Render-queue item %ld is done.", p);
    m_idleQueue->enqueue(new Vexo_RTFMItemStatusEvent(this, 6, p, long(time(nullptr))));
  });
  if (ended && plugin) plugin->triggerIdleHook();
  return ended;
}

// ---------------------------------------------------------------------------
// Stop and cleanup

void Vexo_RTFMJob::stopJob() {
  if (!enterStopStepsOnce()) return;
  vexo_log("Vexo_RTFMJob::stopJob() - the job stops; nothing more goes to the instances.");
  ActiveCall active(&m_activeCalls);
  const bool main = onMainThread();
  leaveListsAndCleanUpInstances();
  // After an error the partial output of the item being rendered goes; an
  // item only picked keeps what it had, and one that ended its finished
  // output.
  const ItemAtStop at = itemAtStop();
  if (m_error && m_rqProperties) {
    if (at.unfinished())
      m_helper->REALLYdeleteOutputFiles(at.item, m_rqProperties->getRenderQueueItems());
    else if (at.item >= 0)
      vexo_log("Render-queue item %ld was %s: its output files are left as they are.", at.item,
               at.stage == kItemEnded ? "done" : "not started");
  }
  if (main) {
    // The main thread runs the done step itself: nothing else would run it
    // while it waits. Item states posted before still come first.
    runIdleEvents();
    finishRender();
    vexo_log("Vexo_RTFMJob::stopJob() complete");
    return;
  }
  auto* cond = new Vexo_CondVar();
  vexo_log("Vexo_RTFMJob::stopJob() Waiting for the done event to be processed");
  postIdleAndWait(new Vexo_RTFMRQDoneEvent(this, cond), cond);
  vexo_log("Vexo_RTFMJob::stopJob() complete");
}

void Vexo_RTFMJob::VexoRenderPopup_Stop() {
  ActiveCall active(&m_activeCalls);
  vexo_log("User pressed stop.");
  m_userStopped = true;
  if (enterStopOnceAfterSends()) {
    // The item the Stop found picked or rendering is stopped by the user
    // (a start time, and so an elapsed time, only if it started); one that
    // had ended keeps its end (stopRecordsItem).
    const ItemAtStop at = itemAtStop();
    if (stopRecordsItem(at))
      addIdleEvent(new Vexo_RTFMItemStatusEvent(this, 4, at.item, long(time(nullptr))));
    else if (at.item != -1)
      vexo_log("Render-queue item %ld was done before the Stop: it stays done.", at.item);
    char text[128];
    snprintf(text, sizeof text, "User Pressed Stop while rendering Item %ld", at.item + 1);
    historyRow(EVENT_HISTORY_INFO, "Render Ended", text);
  }
  stopJob();
}

int Vexo_RTFMJob::abortJob() {
  stopJob();
  return 0;
}

void Vexo_RTFMJob::finishRender() {
  replaceUsersProject();
  stopIdleProcessing();
}

void Vexo_RTFMJob::invokePostRenderActions(long item) {
  const Vexo_RTFMItemFrames f = item >= 0 && size_t(item) < m_items.size() ? m_items[size_t(item)] : Vexo_RTFMItemFrames();
  vexoRTFMRunPostRenderActions(this, item, f.firstFrame, f.lastFrame, f.displayStartFrames, onMainThread(),
                               [this](Vexo_RTFMEvent* e) { addIdleEvent(e); });
}

void Vexo_RTFMJob::statusesNotWrittenBack(const char* because) {
  vexo_logWarning("The render statuses are not written back into %s: %s.", m_helper->getProjectPath(), because);
  historyRow(EVENT_HISTORY_WARNING, "Render statuses not written back",
             Vexo_HistoryMarkup::format(
                 "The render statuses were not written back into the project &quot;%s&quot; because %s. The project "
                 "was left as it is; the rendered files are in their output folders.",
                 m_helper->getProjectPath(), because));
  char notice[1024];
  snprintf(notice, sizeof notice,
           "The render statuses were not written back into your project because %s. Your project was left as it is.",
           because);
  popup(2, notice, "", 0);
}

void Vexo_RTFMJob::replaceUsersProject() {
  // The last project an instance saved; a late reply may still set it on a
  // reader thread, so it is read under its lock.
  std::string encoderProject;
  {
    Vexo_MutexLocker lock(m_pathLock);
    encoderProject = m_encoderProjPath;
  }
  char temp[1024] = {0};
  char project[1024] = {0};
  const bool projectKnown = PlatformUtilities::CFMToPosix(m_helper->getProjectPath(), project, sizeof project) == 0;
  // The user's project is written and opened again only when nothing has
  // happened to it since the job started; the job itself never changes it.
  // A project the user changed, saved or not, and another project the
  // user opened meanwhile stay as they are, on disk and in the host.
  const Vexo_RTFMProjectChange change = vexoRTFMProjectChangeAtEnd(m_projectAtStart, projectKnown ? project : "");
  if (change != kRTFMProjectUnchanged) {
    m_otherProjectOpen = change == kRTFMOtherProjectOpen;
    vexo_logWarning("The project changed during the render: %s.", vexoRTFMProjectChangeText(change));
    statusesNotWrittenBack("the project changed during the render");
    return;
  }
  // What the write needs, checked again: the user may have made the file
  // read-only or its folder unwritable while the job ran, or the name may
  // lead to another file now.
  const Vexo_RTFMWriteProblem problem =
      projectKnown ? vexoRTFMProjectWriteProblem(project, false, &m_projectTarget) : kRTFMProjectFileMissing;
  if (problem != kRTFMWriteOk) {
    vexo_logError("Unable to overwrite project.");
    statusesNotWrittenBack(vexoRTFMWriteProblemText(problem));
    return;
  }
  vexo_log("About to start RIFX rewrite on %s.", encoderProject.c_str());
  std::unique_ptr<Vexo_RTFMLeftovers> leftovers;
  std::string destination;
  if (PlatformUtilities::GetTempDirectory(temp, sizeof temp, false) == 0) {
    // The files made here are recorded as this process's before they are
    // made, so that a host killed meanwhile leaves nothing for good.
    leftovers.reset(new Vexo_RTFMLeftovers(temp));
    leftovers->begin(m_projectTarget.known ? m_projectTarget.path : std::string(project));
    destination = leftovers->finalOutputPath();
  } else {
    vexo_logError("Unable to determine the temporary folder; the project is not rewritten.");
  }
  bool written = false;
  if (!destination.empty() && m_rqProperties) {
    char source[1024] = {0};
    if (PlatformUtilities::CFMToPosix(encoderProject.c_str(), source, sizeof source) != 0) {
      vexo_logError("Unable to convert the project path: %s", encoderProject.c_str());
    } else {
      Vexo_RIFXRenderStatusModifier modifier(m_rqProperties->getRenderQueueItems());
      modifier.hostVersion = m_release8 ? 8 : 7;
      try {
        written = modifier.rewrite(source, destination.c_str());
      } catch (const std::exception& e) {
        vexo_logError("Unable to rewrite %s: %s", source, e.what());
      }
    }
  }
  // The user's project is replaced through a new file beside it and a
  // rename: if anything fails it stays as it was.
  bool replaced = false;
  VexoSafeFiles::ReplaceProblem why = VexoSafeFiles::kReplaceWriteFailed;
  int error = 0;
  VexoSafeFiles::WrittenFile writtenFile;
  if (written) {
    // Written, given the project's permissions and renamed through the
    // descriptor kept from its creation, never reopened by its name; only
    // into the file the project's name led to when the job began, and only
    // while it still leads there.
    std::unique_ptr<Vexo_RTFMStagingFile> staging =
        leftovers->makeStagingFile(project, &why, &m_projectTarget, &error);
    replaced = staging && staging->fill(destination.c_str()) && staging->putInPlace();
    if (replaced) writtenFile = staging->written();
    if (staging && !replaced) {
      why = staging->problem();
      error = staging->error();
      vexo_logError("Unable to put %s in place of the project: %s%s%s.", staging->path().c_str(),
                    VexoSafeFiles::replaceProblemText(why), error ? ": " : "", error ? strerror(error) : "");
    }
  }
  if (!destination.empty()) unlink(destination.c_str());
  leftovers.reset();
  if (replaced) {
    reopenWrittenProject(project, writtenFile);
  } else {
    vexo_logError("Unable to overwrite project.");
    if (!written) {
      statusesNotWrittenBack("the statuses could not be written into a new copy of the project");
    } else if (why != VexoSafeFiles::kReplaceOk && why != VexoSafeFiles::kReplaceWriteFailed &&
               why != VexoSafeFiles::kReplaceNoSource) {
      statusesNotWrittenBack(vexoRTFMWriteProblemText(vexoRTFMWriteProblemOf(why)));
    } else {
      // The file may have become unwritable between the check and the
      // write; otherwise the system's reason (a full disk) is told.
      const Vexo_RTFMWriteProblem now = vexoRTFMProjectWriteProblem(project, false, &m_projectTarget);
      const std::string reason = now != kRTFMWriteOk ? vexoRTFMWriteProblemText(now)
                                 : error           ? std::string("the project file could not be replaced: ") +
                                                         strerror(error)
                                                   : std::string("the project file could not be replaced");
      statusesNotWrittenBack(reason.c_str());
    }
  }
}

void Vexo_RTFMJob::reopenWrittenProject(const char* project, const VexoSafeFiles::WrittenFile& written) {
  // The host opens the project again only while its path leads to the file
  // this job wrote, in the folder it was put into.
  const bool leads = written.isAt(project);
  if (!leads) {
    const std::string moved = written.whyNotAt(project);
    Vexo_ProjectNote::reopenRefused(project, "the render statuses were written into a file its path no longer leads to");
    vexo_logError("The project is not opened again: %s.", moved.c_str());
    const std::string text = "The render statuses were written into the file of your project \"" +
                             std::string(project) + "\", but its path no longer leads to that file (" + moved +
                             "), so the project was not opened again. " + VexoSafeFiles::kCheckTheProjectsFolder;
    historyRow(EVENT_HISTORY_WARNING, "Project not opened again", Vexo_HistoryMarkup::format("%s", text.c_str()));
    popup(2, text.c_str(), "", 0);
    return;
  }
  if (m_helper->loadProject(m_helper->getProjectPath()) != 0) {
    // The host still holds the project it held before: nothing was opened,
    // and the file written is not known to hold it.
    vexo_logError("Unable to load project");
    Vexo_ProjectNote::reopenRefused(project, "the host could not open the file written");
    const std::string text = "The render statuses were written into your project \"" + std::string(project) +
                             "\", but After Effects could not open it again. " + VexoSafeFiles::kOpenAgainAndCheck;
    historyRow(EVENT_HISTORY_WARNING, "Project not opened again", Vexo_HistoryMarkup::format("%s", text.c_str()));
    popup(2, text.c_str(), "", 0);
    return;
  }
  // What the host opened is tied only when it is the very file written,
  // reached through its folder, and holds what the host holds now.
  // Otherwise another file took the name between the check above and the
  // open, and the host holds that project under this one's name.
  std::string differs;
  if (!Vexo_ProjectNote::afterOwnReopen(project, written, &differs)) {
    vexo_logError("The project opened again is not the file written: %s.", differs.c_str());
    const std::string text = "The render statuses were written into your project \"" + std::string(project) +
                             "\", but the project now open is not the one the statuses went into (" + differs +
                             "). " + VexoSafeFiles::kDoNotSaveOver;
    historyRow(EVENT_HISTORY_WARNING, "Project opened again is not the one written",
               Vexo_HistoryMarkup::format("%s", text.c_str()));
    showModalDialogWith1Button("Ambrel Pro Fast Render", text.c_str(), "OK");
    return;
  }
  bringRQToTheFront();
}

void Vexo_RTFMJob::removeLeftoversOfGoneHosts() {
  char temp[1024] = {0};
  // Without a temporary folder, the records kept elsewhere are still swept.
  if (PlatformUtilities::GetTempDirectory(temp, sizeof temp, false) != 0) temp[0] = 0;
  const int removed = Vexo_RTFMLeftovers::removeLeftoversOfGoneHosts(temp);
  if (removed) vexo_log("Removed %d files left by the end of a Fast Render in hosts that are gone.", removed);
}

int Vexo_RTFMJob::cleanup() {
  if (!enterCleanupOnce()) return 0;
  vexo_log("Vexo_RTFMJob::cleanup()");
  vexo_log("Stopping Processing");
  removeListenersFromMainThread();
  quiesceThreads();
  vexo_log("Processing Stopped");
  sendProgress(-1);
  if (m_popup) m_popup->hide();
  vexo_log("Vexo_RTFMJob::cleanup() Done");
  return 0;
}
