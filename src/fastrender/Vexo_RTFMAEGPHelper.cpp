// The render queue, items, times and rates (see Vexo_RTFMAEGPHelper.h).
#include "Vexo_RTFMAEGPHelper.h"
#include "Vexo_ProjectCopyBeside.h"

#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "TightlyCoupledEffects.h"
#include "VexoPlugin.h"
#include "Vexo_EventHistory.h"
#include "Vexo_Logging.h"
#include "Vexo_RenderQueueItem.h"
#include "VexoSequenceFileNumbers.h"

#define RTFM_FILE "src/Vexo_RTFMAEGPHelper"

namespace {

// Needs a running plug-in: the pointer is used without a test, unlike in vexoRTFMHostOutputPath
// and vexoRTFMWritesMovie, which may be called without one.
AEGP_SuiteHandler* suites() { return plugin->getSuiteHandler(); }

// Reads one output module's path; the host's error, or 0.
A_Err outputPathOf(AEGP_RQItemRefH rq, int module, char* path, A_u_long size, const char* moduleFailure) {
  AEGP_OutputModuleRefH om = nullptr;
  // Emptied before the host is asked, so that a failure to get the module leaves an empty path and
  // not the contents of an earlier read.
  path[0] = '\0';
  A_Err err = suites()->OutputModuleSuite1()->AEGP_GetOutputModuleByIndex(rq, module, &om);
  if (err) {
    vexo_logError("%s", moduleFailure);
    return err;
  }
  err = suites()->OutputModuleSuite1()->AEGP_GetOutputFilePath(rq, om, path, size);
  if (err) vexo_logError("Failed AEGP_GetOutputFilePath");
  return err;
}

}  // namespace

// The three "known" flags start false. Until a step sets its flag, the getters for its values log
// a warning and return what is there, and setupTCBoundsList runs the step itself. requireQueued
// makes setup() fail when nothing is queued.
Vexo_RTFMAEGPHelper::Vexo_RTFMAEGPHelper(bool requireQueued, bool skipOutputCheck)
    : m_requireQueued(requireQueued),
      m_numRQItems(0),
      m_projectTimeStamp(),
      m_fileDateHigh(0),
      m_fileDateLow(0),
      m_fileDateFraction(0),
      m_numQueued(0),
      m_numRQItemsKnown(false),
      m_queuedListKnown(false),
      m_itemValuesKnown(false),
      m_project(nullptr),
      m_placeholderItemId(0),
      m_placeholderItem(nullptr),
      m_skipOutputCheck(skipOutputCheck),
      m_audioOnlyOutput(false) {}

Vexo_RTFMAEGPHelper::~Vexo_RTFMAEGPHelper() = default;

// Runs the steps in the order they depend on each other: the item count bounds the later loops,
// and the queued list decides whose output modules are looked at. The first step that fails ends
// the set-up and its code is returned. m_setupFailure then holds words for the user, but stays
// empty when the queue is empty or nothing in it is queued.
int Vexo_RTFMAEGPHelper::setup(bool numberedBackup) {
  m_setupFailure.clear();
  int err = determineNumRQItems();
  if (err) m_setupFailure = "the render queue could not be read";
  if (err) {
    vexo_logError("determineNumRQItems() Failed. rc=%d file=%s line=%d", err, RTFM_FILE, __LINE__);
    return err;
  }
  if (m_requireQueued && m_numRQItems < 1) {
    vexo_logError("Vexo_RTFMAEGPHelper::setup()::Failed. Nothing in render queue");
    return 1;
  }
  err = determineProjectInformation();
  if (err) {
    m_setupFailure = "the open project could not be read";
    vexo_logError("Vexo_RTFMAEGPHelper::setup()::Failed determineProjectInformation()");
    return err;
  }
  err = _getNumQueuedRQItems();
  if (err) {
    m_setupFailure = "the render queue's items could not be read";
    vexo_logError("_getNumQueuedRQItems failed with error=%d", err);
    return err;
  }
  if (m_requireQueued && m_numQueued == 0) {
    vexo_logError("Nothing Queued in the Render Queue!");
    return 1;
  }
  // Comes before the backup, so an output path that cannot be used stops the set-up before
  // backupProject is called.
  err = _setupOutputFrameRates();
  if (err) {
    // An output path the host cannot take is named by the step itself.
    if (m_setupFailure.empty()) m_setupFailure = "the frame rates of the queued items could not be read";
    vexo_logError("_setupOutputFrameRates failed with error=%d", err);
    return err;
  }
  err = backupProject(numberedBackup);
  if (err) {
    if (m_setupFailure.empty()) m_setupFailure = "the copy of the project that the background instances open could not be written";
    vexo_logError("Vexo_RTFMAEGPHelper::setup()::ERROR backing up project. err=%d", err);
    return err;
  }
  err = _setupSEFList();
  if (err) {
    m_setupFailure = "the queued items' output modules could not be read";
    vexo_logError("Vexo_RTFMAEGPHelper::setup()::ERROR building SEF candidate list. err=%d", err);
    return err;
  }
  return 0;
}

int Vexo_RTFMAEGPHelper::determineNumRQItems() {
  A_long count = 0;
  A_Err err = suites()->RQItemSuite3()->AEGP_GetNumRQItems(&count);
  if (err) {
    vexo_logError("AEGP_GetNumRQItems Failed.  file=%s line=%d", RTFM_FILE, __LINE__);
    return err;
  }
  // Stored only after the host has answered; on an error the earlier count and flag stay as they
  // were.
  m_numRQItems = count;
  m_numRQItemsKnown = true;
  return 0;
}

int Vexo_RTFMAEGPHelper::determineProjectInformation() {
  const AEGP_ProjSuite5* ps = suites()->ProjSuite5();
  A_Err err = ps->AEGP_GetProjectByIndex(0, &m_project);
  if (err) {
    vexo_logError("AEGP_GetProjectByIndex Failed. There is no active project. rc=%d file=%s line=%d", err,
                  RTFM_FILE, __LINE__);
    return err;
  }
  char text[260] = {0};
  err = ps->AEGP_GetProjectName(m_project, text, 48);
  if (err) {
    vexo_logError("AEGP_GetProjectName Failed.  rc=%d file=%s line=%d", err, RTFM_FILE, __LINE__);
    return err;
  }
  m_projectName = text;
  vexo_logDev("Project Name: %s", text);
  // The buffer held the name until now, and m_projectName has its own copy. Emptying it makes the
  // test for an empty path below depend on the path alone.
  text[0] = '\0';
  err = ps->AEGP_GetProjectPath(m_project, text, sizeof text);
  if (err) {
    vexo_logError("AEGP_GetProjectPath Failed.  rc=%d file=%s line=%d", err, RTFM_FILE, __LINE__);
    return err;
  }
  // A project without a path is no error here: a default path takes its place and the set-up goes
  // on with a warning.
  if (!text[0]) {
    PlatformUtilities::assignDefaultProjectPath(text, sizeof text);
    vexo_logWarning("determineProjectInformation.  Empty project path found. Using the default: %s", text);
  }
  m_projectPath = text;
  vexo_logDev("Project Path: %s", text);
  return 0;
}

// The warning does not stop the caller: before determineNumRQItems() has succeeded the answer is
// the constructor's 0, which looks the same as an empty queue.
int Vexo_RTFMAEGPHelper::getNumRQItems() {
  if (!m_numRQItemsKnown) vexo_logWarning("Num RQ Items queried but not internally calculated yet");
  return m_numRQItems;
}

int Vexo_RTFMAEGPHelper::getNumQueuedRQItems() {
  if (!m_queuedListKnown) vexo_logWarning("Num Queued RQ Items queried but not internally calculated yet");
  return m_numQueued;
}

// Fills m_queued with one entry for each render item, in queue order, so that an item's index in
// the queue is its index in the list. States queued, done, queued give {true, false, true} and
// m_numQueued 2. If the host fails half-way the flag stays false and the next call starts again
// from an empty list; once it is set, later calls keep the first answer.
int Vexo_RTFMAEGPHelper::_getNumQueuedRQItems() {
  if (m_queuedListKnown) return 0;
  const AEGP_RQItemSuite3* rs = suites()->RQItemSuite3();
  m_numQueued = 0;
  m_queued.clear();
  for (int i = 0; i < m_numRQItems; ++i) {
    AEGP_RQItemRefH rq = nullptr;
    A_Err err = rs->AEGP_GetRQItemByIndex(i, &rq);
    if (err) {
      vexo_logError("Failed AEGP_GetRQItemByIndex(). File=%s Line=%d Err=%d", RTFM_FILE, __LINE__, err);
      return err;
    }
    A_long state = -2;
    err = rs->AEGP_GetRenderState(rq, &state);
    if (err) {
      vexo_logError("Failed AEGP_GetRenderState().");
      return err;
    }
    bool queued = state == AEGP_RenderItemStatus_QUEUED;
    m_queued.push_back(queued);
    if (queued) ++m_numQueued;
  }
  m_queuedListKnown = true;
  return 0;
}

// Reports a list shorter than the queue, with the caller's file and line, but stops nothing: the
// callers here go on whatever it returns. They rely on the bounds tests in isItemQueued and beside
// m_queued. Expecting 5 with 3 entries logs an error and returns true.
bool Vexo_RTFMAEGPHelper::queuedListTooSmall(int expected, const char* file, int line) {
  if (static_cast<int>(m_queued.size()) >= expected) return false;
  vexo_logError("The queued items list is too small [%d] expecting:[%d].  Developer error at: file=%s line=%d",
                static_cast<int>(m_queued.size()), expected, file, line);
  return true;
}

// Gathers more than its name says: six values for every render item, queued or not, so that the
// six lists share the queue's index. For queued items it then goes through the output modules and,
// unless told to skip it, tests that their folders can be written to. An early return leaves
// m_itemValuesKnown as it was, so after a first failure the getters still warn.
int Vexo_RTFMAEGPHelper::_setupOutputFrameRates() {
  const AEGP_RQItemSuite3* rs = suites()->RQItemSuite3();
  const AEGP_CompSuite9* cs = suites()->CompSuite9();
  const AEGP_ItemSuite7* is = suites()->ItemSuite7();
  const AEGP_RenderOptionsSuite1* ro = suites()->RenderOptionsSuite1();
  const AEGP_OutputModuleSuite1* oms = suites()->OutputModuleSuite1();
  // Gathered afresh: a set-up stopped half-way leaves no duplicates behind.
  m_frameRates.clear();
  m_workAreaStarts.clear();
  m_displayStarts.clear();
  m_workAreaDurations.clear();
  m_compDurations.clear();
  m_timeSteps.clear();
  for (int i = 0; i < m_numRQItems; ++i) {
    AEGP_RQItemRefH rq = nullptr;
    AEGP_CompH comp = nullptr;
    A_Err err = rs->AEGP_GetRQItemByIndex(i, &rq);
    if (err) {
      vexo_logError("Failed AEGP_GetRQItemByIndex(). File=%s Line=%d Err=%d", RTFM_FILE, __LINE__, err);
      return err;
    }
    if ((err = rs->AEGP_GetCompFromRQItem(rq, &comp))) {
      vexo_logError("Failed AEGP_GetCompFromRQItem().");
      return err;
    }
    A_FpLong fps = 0;
    A_Time t = {0, 1};
    if ((err = cs->AEGP_GetCompFramerate(comp, &fps))) {
      vexo_logError("Failed AEGP_GetCompFramerate().");
      return err;
    }
    m_frameRates.push_back(fps);
    if ((err = cs->AEGP_GetCompWorkAreaStart(comp, &t))) {
      vexo_logError("Failed AEGP_GetCompWorkAreaStart().");
      return err;
    }
    m_workAreaStarts.push_back(t);
    if ((err = cs->AEGP_GetCompDisplayStartTime(comp, &t))) {
      vexo_logError("Failed AEGP_GetCompDisplayStartTime().");
      return err;
    }
    m_displayStarts.push_back(t);
    if ((err = cs->AEGP_GetCompWorkAreaDuration(comp, &t))) {
      vexo_logError("Failed AEGP_GetCompWorkAreaDuration().");
      return err;
    }
    m_workAreaDurations.push_back(t);
    AEGP_ItemH item = nullptr;
    if ((err = cs->AEGP_GetItemFromComp(comp, &item))) {
      vexo_logError("Failed AEGP_GetItemFromComp().");
      return err;
    }
    if ((err = is->AEGP_GetItemDuration(item, &t))) {
      vexo_logError("Failed AEGP_GetItemDuration().");
      return err;
    }
    m_compDurations.push_back(t);
    AEGP_RenderOptionsH options = nullptr;
    if ((err = ro->AEGP_NewFromItem(plugin->getPluginId(), item, &options))) {
      vexo_logError("Failed AEGP_NewFromItem rc=%d file=%s line=%d", err, RTFM_FILE, __LINE__);
      return err;
    }
    err = ro->AEGP_GetTimeStep(options, &t);
    // The options made by AEGP_NewFromItem are ours to free. They are disposed of before err is
    // tested, so that the failing path frees them too.
    ro->AEGP_Dispose(options);
    if (err) {
      vexo_logError("Failed AEGP_GetTimeStep. rc=%d file=%s line=%d", err, RTFM_FILE, __LINE__);
      return err;
    }
    m_timeSteps.push_back(t);

    if (static_cast<int>(m_queued.size()) < i + 1) {
      vexo_logError("The queued items list is too small [%d] for index:[%d].  Developer error at: file=%s line=%d",
                    static_cast<int>(m_queued.size()), i, RTFM_FILE, __LINE__);
      continue;
    }
    // An item that is not queued keeps its entries in the six lists, which holds the indexes
    // together, but its output modules are neither read nor set.
    if (!m_queued[i]) continue;
    A_long modules = 0;
    if ((err = rs->AEGP_GetNumOutputModulesForRQItem(rq, &modules))) {
      vexo_logError("Failed AEGP_GetNumOutputModulesForRQItem");
      return err;
    }
    for (int j = 0; j < modules; ++j) {
      AEGP_OutputModuleRefH om = nullptr;
      char path[260] = {0};
      if ((err = oms->AEGP_GetOutputModuleByIndex(rq, j, &om))) {
        vexo_logError("Failed AEGP_GetOutputModuleByIndex");
        return err;
      }
      if ((err = oms->AEGP_GetOutputFilePath(rq, om, path, sizeof path))) {
        vexo_logError("Failed AEGP_GetOutputFilePath");
        // The path is read again whole to tell the user which it is: one
        // longer than the host takes does not fit the host's path size.
        std::vector<char> whole(4096, '\0');
        // Counted from 1 for the user: i = 2 and j = 0 give "render queue item 3, output module
        // 1".
        const std::string where =
            "render queue item " + std::to_string(i + 1) + ", output module " + std::to_string(j + 1);
        // This second read serves the message alone. err keeps the code of the first read and is
        // returned whether or not this one succeeds.
        if (oms->AEGP_GetOutputFilePath(rq, om, whole.data(), A_u_long(whole.size())) == A_Err_NONE) {
          const std::string text = whole.data();
          // The limit named is the buffer less its closing zero: 260 bytes leave 259 characters.
          m_setupFailure = "the output path \"" + text + "\" of " + where + " has " + std::to_string(text.size()) +
                           " characters, more than After Effects takes (at most " + std::to_string(sizeof path - 1) +
                           ")";
        } else {
          m_setupFailure = "the output path of " + where + " could not be read (error " + std::to_string(err) + ")";
        }
        return err;
      }
      // The path just read is set again unchanged. A refusal by the host ends the set-up here,
      // with the path, item and module named for the user.
      if ((err = oms->AEGP_SetOutputFilePath(rq, om, path))) {
        vexo_logError("Failed AEGP_SetOutputFilePath");
        m_setupFailure = "After Effects refused the output path \"" + std::string(path) + "\" of render queue item " +
                         std::to_string(i + 1) + ", output module " + std::to_string(j + 1) + " (error " +
                         std::to_string(err) + ")";
        return err;
      }
      A_long outputs = 0;
      // The outputs are bit flags, so a module without the video bit is what counts as audio only.
      // One such module marks the whole object, and later modules do not clear the mark. A failure
      // to read the flags is only logged.
      if (oms->AEGP_GetEnabledOutputs(rq, om, &outputs) != A_Err_NONE) {
        vexo_logWarning("Unable to determine if output may be audio only.");
      } else if (!(outputs & AEGP_OutputType_VIDEO)) {
        vexo_logWarning("A Queued RQ Item contains Audio only output.");
        m_audioOnlyOutput = true;
      }
      // Leaves out just the folder test; the path has already been read and set again above.
      if (m_skipOutputCheck) continue;
      // Stays 0 unless the path holds no separator, which gives -1. The value picks how the user
      // is told: 0 starts the host's render queue so that the host reports the error itself,
      // anything else shows an alert. The set-up fails with 1 either way.
      int code = 0;
      if (!isValidOutputPath(path, &code)) {
        vexo_logError("Invalid output path for: %s.  rc=%d ", path, code);
        char text[256];
        snprintf(text, sizeof text,
                 "The directory originally specified in render queue item %d output module %d no longer exists.", i,
                 j);
        plugin->addEventHistory(EVENT_HISTORY_ERROR, "Render Ended", text);
        if (code == 0) {
          vexo_log("Kicking off the render queue to show a similar error to the user");
          suites()->RenderQueueSuite1()->AEGP_SetRenderQueueState(AEGP_RenderQueueState_RENDERING);
        } else {
          char alert[256];
          snprintf(alert, sizeof alert,
                   "Unable to determine if the output path is valid for render queue item:%d output module:%d", i, j);
          suites()->UtilitySuite7()->AEGP_ReportInfo(plugin->getPluginId(), alert);
        }
        return 1;
      }
    }
  }
  m_itemValuesKnown = true;
  return 0;
}

// Judges the folder part of an HFS path and not the file, which need not exist yet. The folder is
// cut out, converted to a POSIX path and looked up on disk. code may be null; -1 in it means that
// the path could not be split into folder and file.
bool Vexo_RTFMAEGPHelper::isValidOutputPath(const char* path, int* code) {
  if (!path) {
    vexo_logError("isValidOutputPath. NULL output path passed to isValidOutputPath");
    if (code) *code = -1;
    return false;
  }
  char folder[1024];
  snprintf(folder, sizeof folder, "%s", path);
  // The last separator ends the folder: "Disk:out:shot.mov" is cut to "Disk:out:".
  char* colon = strrchr(folder, ':');
  if (!colon) {
    vexo_logError("isValidOutputPath. Unable to find any path separator in file: %s", path);
    if (code) *code = -1;
    return false;
  }
  // The folder keeps its last ":": a path whose folder ends in ".." (an
  // empty component, "a:b::f") must name that parent, and a single
  // trailing ":" only marks a folder ("a:b:" is "a:b").
  colon[1] = '\0';
  char posix[1024];
  int rc = PlatformUtilities::CFMToPosix(folder, posix, sizeof posix);
  if (rc) {
    vexo_logError("Unable to convert %s to posix (%d)", folder, rc);
    return false;
  }
  struct stat st;
  // stat follows links, so a link that leads to a folder counts as that folder, and one that leads
  // nowhere fails here.
  if (stat(posix, &st) != 0) {
    vexo_logError("isValidOutputPath:Failed to create FSRef. file=%s err=%d", posix, -43);
    if (code) *code = 0;
    return false;
  }
  if (code) *code = 0;
  // One write bit, of the owner, the group or others, is enough: a folder with mode 0755 passes
  // and one with 0555 does not.
  return S_ISDIR(st.st_mode) && (st.st_mode & 0222) != 0;
}

// Decides for each item whether it may be rendered as an image sequence in the mode that skips
// existing files. That takes a queued item with exactly one output module, a sequence file name
// not held unsafe for the mode, and the setting switched on. Items that fall out early still get a
// false entry, so the list keeps the queue's index. learnHostOutputPaths and setupTCBoundsList may
// change entries afterwards.
int Vexo_RTFMAEGPHelper::_setupSEFList() {
  int separately = 1;
  // A setting that cannot be read counts as switched on.
  if (!plugin->getConfigValue("ambrel.render.sequences.separately", &separately)) separately = 1;
  vexo_log("Render Sequenes using Skip Exising Files Mode: %d", separately);
  queuedListTooSmall(m_numRQItems, RTFM_FILE, __LINE__);
  m_sefList.clear();
  const AEGP_RQItemSuite3* rs = suites()->RQItemSuite3();
  for (int i = 0; i < m_numRQItems; ++i) {
    if (i >= static_cast<int>(m_queued.size()) || !m_queued[i]) {
      vexo_logDev("RQItem[%ld] isn't queued so dont consider for SEF Implementation.", static_cast<long>(i));
      m_sefList.push_back(false);
      continue;
    }
    AEGP_RQItemRefH rq = nullptr;
    A_Err err = rs->AEGP_GetRQItemByIndex(i, &rq);
    if (err) {
      vexo_logError("Vexo_RTFMAEGPHelper::_setupSEFList()::Failed AEGP_GetRQItemByIndex(). File=%s Line=%d Err=%d",
                    RTFM_FILE, __LINE__, err);
      return err;
    }
    A_long modules = 0;
    if ((err = rs->AEGP_GetNumOutputModulesForRQItem(rq, &modules))) {
      vexo_logError("Failed AEGP_GetNumOutputModulesForRQItem");
      return err;
    }
    if (modules != 1) {
      vexo_log("More than one OM for RQitem[%ld]", static_cast<long>(i));
      m_sefList.push_back(false);
      continue;
    }
    char path[1024];
    if ((err = outputPathOf(rq, 0, path, sizeof path, "Failed AEGP_GetOutputModuleByIndex"))) return err;
    bool sef = PlatformUtilities::isSequenceFileName(path) && separately &&
               !PlatformUtilities::isSkipExistingFileUnsafeSequenceFileName(path, plugin->hasRelease8Capability());
    m_sefList.push_back(sef);
  }
  return 0;
}

// Gives the name the host writes a module's frames under when the output name itself has no frame
// field. The path comes back unchanged when it is empty, already has a field, belongs to a movie
// or to a format not in the plug-in's map, or when there is no plug-in, record or format for the
// module. A caller can therefore compare the result with posix to see whether a field was missing.
std::string vexoRTFMHostOutputPath(const std::string& posix, const Vexo_RenderQueueItem* record, size_t module,
                                   long long frames) {
  if (posix.empty() || !plugin || !record || module >= record->outputFormats.size() ||
      vexoHasSequenceFrameField(posix))
    return posix;
  const std::string& format = record->outputFormats[module];
  // A movie is one file at the name; a format the plug-in does not know is
  // taken as its name says.
  if (plugin->movieFileKinds().count(format) || !plugin->fileExtensionMap().count(format)) return posix;
  return vexoSequenceOutputPath(posix, frames);
}

// False also stands for "not known": a missing record, a module beyond the recorded formats and an
// empty format all give it, and the caller then treats the output as no movie.
bool vexoRTFMWritesMovie(const Vexo_RenderQueueItem* record, size_t module) {
  if (!plugin || !record || module >= record->outputFormats.size()) return false;
  const std::string& format = record->outputFormats[module];
  return !format.empty() && plugin->movieFileKinds().count(format) != 0;
}

// Corrects the sequence list once the output formats are known, as _setupSEFList had to go by file
// names alone; so it belongs after setup(). records and frames are read by the item's index in the
// queue. An item that is not queued, lacks a record or frame count, or cannot be read keeps empty
// lists, which hostOutputPath and writesMovie answer with an empty string and false.
void Vexo_RTFMAEGPHelper::learnHostOutputPaths(const std::vector<Vexo_RenderQueueItem*>& records,
                                               const std::vector<long long>& frames) {
  // A negative count is taken as zero, since converted to size_t it would ask for an enormous
  // list.
  m_hostOutputPaths.assign(size_t(m_numRQItems > 0 ? m_numRQItems : 0), std::vector<std::string>());
  m_movieOutputs.assign(m_hostOutputPaths.size(), std::vector<bool>());
  int separately = 1;
  if (!plugin->getConfigValue("ambrel.render.sequences.separately", &separately)) separately = 1;
  const AEGP_RQItemSuite3* rs = suites()->RQItemSuite3();
  for (int i = 0; i < m_numRQItems; ++i) {
    const size_t k = size_t(i);
    if (!isItemQueued(i) || k >= records.size() || k >= frames.size()) continue;
    AEGP_RQItemRefH rq = nullptr;
    A_long modules = 0;
    if (rs->AEGP_GetRQItemByIndex(i, &rq) || rs->AEGP_GetNumOutputModulesForRQItem(rq, &modules)) {
      vexo_logError("Unable to read render-queue item %d for the names of its output files.", i);
      continue;
    }
    for (A_long j = 0; j < modules; ++j) {
      char path[1024] = {0};
      char posix[1024] = {0};
      // Stays empty when the path cannot be read or converted. It is still stored below, so that
      // the position in the list remains the module's number.
      std::string written;
      if (outputPathOf(rq, int(j), path, sizeof path, "Failed AEGP_GetOutputModuleByIndex") == A_Err_NONE &&
          path[0] && PlatformUtilities::CFMToPosix(path, posix, sizeof posix) == 0)
        written = vexoRTFMHostOutputPath(posix, records[k], size_t(j), frames[k]);
      // The two differ only if vexoRTFMHostOutputPath changed the name, and it does so just for a
      // known format that is no movie. The output is then an image sequence although its name does
      // not show it.
      if (!written.empty() && written != posix) {
        vexo_log("The output name of render-queue item %d, output module %d, holds no frame field; the host writes "
                 "its frames as: %s",
                 i, int(j), written.c_str());
        // Split over the instances as the same sequence named with a field.
        if (modules == 1 && k < m_sefList.size() && !m_sefList[k] && separately &&
            !PlatformUtilities::isSkipExistingFileUnsafeSequenceFileName(path, plugin->hasRelease8Capability()))
          m_sefList[k] = true;
      }
      m_hostOutputPaths[k].push_back(written);
      // A movie is one file at its name, "[###]" and all: never split over
      // the instances as a sequence (each would skip a movie that exists).
      const bool movie = vexoRTFMWritesMovie(records[k], size_t(j));
      m_movieOutputs[k].push_back(movie);
      if (movie && k < m_sefList.size() && m_sefList[k]) {
        vexo_log("Render-queue item %d, output module %d, writes a movie, one file at its name %s: not rendered as "
                 "an image sequence.",
                 i, int(j), path);
        m_sefList[k] = false;
      }
    }
  }
}

// False for an item or module outside the lists, which includes every call before
// learnHostOutputPaths. The signs are tested before the conversions, as a negative number would
// turn into a huge size_t.
bool Vexo_RTFMAEGPHelper::writesMovie(long item, long module) const {
  return item >= 0 && size_t(item) < m_movieOutputs.size() && module >= 0 &&
         size_t(module) < m_movieOutputs[size_t(item)].size() && m_movieOutputs[size_t(item)][size_t(module)];
}

// An empty result means that the name is not known, because the item is not queued, its path could
// not be read or nothing has been learned yet; callers must not take it for a path.
std::string Vexo_RTFMAEGPHelper::hostOutputPath(long item, long module) const {
  if (item < 0 || size_t(item) >= m_hostOutputPaths.size() || module < 0 ||
      size_t(module) >= m_hostOutputPaths[size_t(item)].size())
    return std::string();
  return m_hostOutputPaths[size_t(item)][size_t(module)];
}

// The bounds test lets callers ask about any number: one that is negative or past the end of a
// short list is simply not queued.
bool Vexo_RTFMAEGPHelper::isItemQueued(int item) {
  return item >= 0 && item < static_cast<int>(m_queued.size()) && m_queued[item];
}

// The answer is final only after learnHostOutputPaths and setupTCBoundsList have run, since both
// can change the entry for an item.
bool Vexo_RTFMAEGPHelper::isItemSEFCompatible(int item) {
  return item >= 0 && item < static_cast<int>(m_sefList.size()) && m_sefList[item];
}

// Makes a getter that returns a copy of one list, indexed like the queue. It warns when the values
// were not gathered to the end, and the copy may then be empty or cover only the first items.
#define RTFM_LIST_GETTER(name, type, member, warning)                 \
  std::vector<type> Vexo_RTFMAEGPHelper::name() {                     \
    if (!m_itemValuesKnown) vexo_logWarning("%s", warning);           \
    return member;                                                    \
  }
// Some names differ from what they return. getTimeValues gives the starts of the work areas,
// getStartTimeValues the display start times and getWorkAreaTimeValues the durations of the work
// areas. getCompTrueFrameRates gives the time step of a frame and not a rate: 25 frames a second
// appear as a step of 1/25 second.
RTFM_LIST_GETTER(getFrameRates, double, m_frameRates, "FrameRates queried but not internally calculated yet")
RTFM_LIST_GETTER(getTimeValues, A_Time, m_workAreaStarts, "Time Values queried but not internally calculated yet")
RTFM_LIST_GETTER(getStartTimeValues, A_Time, m_displayStarts,
                 "Start Time Values queried but not internally calculated yet")
RTFM_LIST_GETTER(getWorkAreaTimeValues, A_Time, m_workAreaDurations,
                 "Work Area Time Values queried but not internally calculated yet")
RTFM_LIST_GETTER(getCompDurationTimes, A_Time, m_compDurations,
                 "Comp Duration Times queried but not internally calculated yet")
RTFM_LIST_GETTER(getCompTrueFrameRates, A_Time, m_timeSteps,
                 "Comp True Frame Rate queried but not internally calculated yet")
#undef RTFM_LIST_GETTER

int Vexo_RTFMAEGPHelper::getNextQueuedItem(int item) {
  vexo_logDev("Vexo_RTFMAEGPHelper::getNextQueuedItem(%d)", item);
  queuedListTooSmall(m_numRQItems, RTFM_FILE, __LINE__);
  // With {true, false, true} queued, 0 leads to 2 and -1 to 0, the first queued item. When nothing
  // queued follows, the argument itself comes back, so 2 gives 2; a caller's loop has to stop when
  // the result equals what it passed in.
  for (int j = item + 1; j < m_numRQItems; ++j) {
    if (j >= 0 && isItemQueued(j)) return j;
  }
  return item;
}

// Replaces m_tcBounds with the bounds found for one item between two frames. An item that is not
// queued leaves the list empty and still returns 0, so an empty list is not a sign of failure.
int Vexo_RTFMAEGPHelper::setupTCBoundsList(int item, int startFrame, int endFrame) {
  m_tcBounds.clear();
  int err = 0;
  // Works without an earlier setup(): what is lacking is gathered first. The order is fixed, as
  // the queued list needs the count and the frame rates need both. The last step may also fail
  // over an output folder, as it does in setup().
  if (!m_numRQItemsKnown && (err = determineNumRQItems())) return err;
  if (!m_queuedListKnown && (err = _getNumQueuedRQItems())) return err;
  if (!m_itemValuesKnown && (err = _setupOutputFrameRates())) return err;
  vexo_log("setupTCBoundsList for : %d %d %d", item, startFrame, endFrame);
  queuedListTooSmall(m_numRQItems, RTFM_FILE, __LINE__);
  if (isItemQueued(item)) {
    AEGP_RQItemRefH rq = nullptr;
    AEGP_CompH comp = nullptr;
    A_Err herr = suites()->RQItemSuite3()->AEGP_GetRQItemByIndex(item, &rq);
    if (herr) {
      vexo_logError(
          "Vexo_RTFMAEGPHelper::_setupTCBoundsList()::Failed AEGP_GetRQItemByIndex(). File=%s Line=%d Err=%d",
          RTFM_FILE, __LINE__, herr);
      return herr;
    }
    if ((herr = suites()->RQItemSuite3()->AEGP_GetCompFromRQItem(rq, &comp))) {
      vexo_logError("Vexo_RTFMAEGPHelper::_setupTCBoundsList()::Failed AEGP_GetCompFromRQItem().");
      return herr;
    }
    bool guide = false;
    double fps = item < static_cast<int>(m_frameRates.size()) ? m_frameRates[item] : 0.0;
    TightlyCoupledEffects::gatherTCBoundsFromCompStartEndVals(comp, &plugin->tightlyCoupledEffects(), &m_tcBounds,
                                                              fps, &guide, 0.0, startFrame, endFrame);
    if (m_tcBounds.empty()) {
      vexo_log("rqItem %d does not have tightly coupled effects", item);
    } else {
      vexo_log("rqItem %d has tightly coupled effects", item);
      // An item with such effects is not to be split over the instances as a sequence, so its mark
      // is taken away. A later call that finds no bounds does not give it back.
      if (item < static_cast<int>(m_sefList.size())) m_sefList[item] = false;
    }
  }
  vexo_log("DONE setupTCBoundsList for : %d %d %d", item, startFrame, endFrame);
  return 0;
}

// items must follow the order of the queue, one non-null record for each index used. Paths are
// appended and not replaced, so a record has to come with an empty outputPaths if its positions
// are to match the module numbers. After an error, the records already handled keep what was
// added.
int Vexo_RTFMAEGPHelper::setRQItemOutputPaths(std::vector<Vexo_RenderQueueItem*> items) {
  queuedListTooSmall(m_numRQItems, RTFM_FILE, __LINE__);
  const AEGP_RQItemSuite3* rs = suites()->RQItemSuite3();
  for (size_t i = 0; i < items.size(); ++i) {
    AEGP_RQItemRefH rq = nullptr;
    A_Err err = rs->AEGP_GetRQItemByIndex(static_cast<A_long>(i), &rq);
    if (err) {
      vexo_logError("Unable to get rqitem[%ld]", static_cast<long>(i));
      return err;
    }
    A_long modules = 0;
    if ((err = rs->AEGP_GetNumOutputModulesForRQItem(rq, &modules))) {
      vexo_logError("Failed AEGP_GetNumOutputModulesForRQItem");
      return err;
    }
    for (int j = 0; j < modules; ++j) {
      if (!isItemQueued(static_cast<int>(i))) {
        // Takes the place of a path the job does not need, so that an item that is not queued
        // still has one entry for each of its modules.
        items[i]->outputPaths.push_back("AMBREL-XXX");
        continue;
      }
      char path[1024];
      if ((err = outputPathOf(rq, j, path, sizeof path, "Failed AEGP_GetOutputModuleByIndex"))) return err;
      items[i]->outputPaths.push_back(path);
    }
  }
  return 0;
}

// Looks through the project's footage for EPS or Illustrator files and stops at the first one.
// With the warning switched off, or its setting unreadable, the project is not walked and *found
// stays false, so false does not prove that there are none.
int Vexo_RTFMAEGPHelper::doesProjectContainEPSFiles(bool* found) {
  *found = false;
  int show = 0;
  if (!plugin->getConfigValue("ambrel.show.eps.warning", &show) || !show) return 0;
  AEGP_ProjectH project = nullptr;
  A_Err err = suites()->ProjSuite5()->AEGP_GetProjectByIndex(0, &project);
  if (err) return err;
  const AEGP_ItemSuite7* is = suites()->ItemSuite7();
  AEGP_ItemH item = nullptr;
  // The walk begins with a null item and hands the last item back to get the next; a null next
  // means the end of the project, with nothing found.
  for (;;) {
    AEGP_ItemH next = nullptr;
    if ((err = is->AEGP_GetNextItem(project, item, &next))) {
      vexo_logError("AEGP_GetNextItem() failed.");
      return err;
    }
    if (!next) return 0;
    item = next;
    A_long type = 0;
    if ((err = is->AEGP_GetItemType(item, &type))) {
      vexo_logError("AEGP_GetItemType() failed.");
      return err;
    }
    if (type != AEGP_ItemType_FOOTAGE) continue;
    AEGP_FootageH footage = nullptr;
    if ((err = suites()->FootageSuite7()->AEGP_GetMainFootageFromItem(item, &footage))) {
      vexo_logError("AEGP_GetMainFootageFromItem() failed.");
      return err;
    }
    char path[261] = {0};
    if ((err = suites()->FootageSuite7()->AEGP_GetFootagePath(footage, 0, 0, path, sizeof path))) {
      vexo_logError("AEGP_GetFootagePath() failed.");
      return err;
    }
    vexo_log("FOOTAGE PATH: %s", path);
    std::string lower(path);
    // The characters go through unsigned char because tolower is undefined for negative values,
    // which bytes beyond ASCII can have in a plain char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return tolower(c); });
    // ".ai" is also the beginning of ".aif", an audio ending, hence the second test: "Logo.AI" is
    // found and "take.aif" is not. The text may stand anywhere in the path, so ".epsf" matches
    // ".eps" as well.
    if (lower.find(".eps") != std::string::npos ||
        (lower.find(".ai") != std::string::npos && lower.find(".aif") == std::string::npos)) {
      *found = true;
      return 0;
    }
  }
}

int Vexo_RTFMAEGPHelper::getActiveProject(AEGP_ProjectH* project) {
  A_Err err = suites()->ProjSuite5()->AEGP_GetProjectByIndex(0, project);
  if (err) vexo_logError("AEGP_GetProjectByIndex Failed. There is no active project. rc=%d file=%s line=%d", err,
                         RTFM_FILE, __LINE__);
  return err;
}

// Returns 0 with *comp set, the host's own error, or 1 when no item is active or the active one is
// no composition. With 1 nothing is written to *comp, so callers have to test the result before
// they use it.
int Vexo_RTFMAEGPHelper::getActiveComp(AEGP_CompH* comp) {
  AEGP_ItemH item = nullptr;
  A_Err err = suites()->ItemSuite7()->AEGP_GetActiveItem(&item);
  if (err) {
    vexo_logError("Unable to get active item. rc=%d file=%s line=%d", err, RTFM_FILE, __LINE__);
    return err;
  }
  if (!item) {
    vexo_logWarning("activeItem is NULL!");
    return 1;
  }
  A_long type = 0;
  if ((err = suites()->ItemSuite7()->AEGP_GetItemType(item, &type))) {
    vexo_logError("Unable to get active item type. rc=%d file=%s line=%d", err, RTFM_FILE, __LINE__);
    return err;
  }
  if (type != AEGP_ItemType_COMP) {
    vexo_log("Active item is not a composition.");
    return 1;
  }
  if ((err = suites()->CompSuite9()->AEGP_GetCompFromItem(item, comp))) {
    vexo_logError("Unable to get comp from active item. rc=%d file=%s line=%d", err, RTFM_FILE, __LINE__);
    return err;
  }
  return 0;
}

// Changes the state in the host alone. m_queued and m_numQueued keep what was read earlier, so
// isItemQueued does not follow a change made here.
int Vexo_RTFMAEGPHelper::setRQItemStatus(long item, long status) {
  AEGP_RQItemRefH rq = nullptr;
  A_Err err = suites()->RQItemSuite3()->AEGP_GetRQItemByIndex(static_cast<A_long>(item), &rq);
  if (err) {
    vexo_logError("Failed AEGP_GetRQItemByIndex(). File=%s Line=%d Err=%d", RTFM_FILE, __LINE__, err);
    return err;
  }
  if ((err = suites()->RQItemSuite3()->AEGP_SetRenderState(rq, static_cast<A_long>(status))))
    vexo_logError("Failed AEGP_SetRenderState().");
  return err;
}

// Walks the project's items until one has the ID. The item's type is not tested, so the caller
// gets whatever item bears the number. When none does, the result is 1 and *item is left as it
// was.
int Vexo_RTFMAEGPHelper::determineCompByID(long id, AEGP_ItemH* item) {
  AEGP_ProjectH project = nullptr;
  A_Err err = getActiveProject(&project);
  if (err) return err;
  AEGP_ItemH cur = nullptr;
  for (;;) {
    AEGP_ItemH next = nullptr;
    if ((err = suites()->ItemSuite7()->AEGP_GetNextItem(project, cur, &next))) {
      vexo_logError("Unable to AEGP_GetNextItem. rc=%d file=%s line=%d", err, RTFM_FILE, __LINE__);
      return err;
    }
    if (!next) break;
    cur = next;
    A_long itemId = 0;
    if ((err = suites()->ItemSuite7()->AEGP_GetItemID(cur, &itemId))) {
      vexo_logError("Unable to AEGP_GetItemID. rc=%d file=%s line=%d", err, RTFM_FILE, __LINE__);
      return err;
    }
    if (itemId == id) {
      *item = cur;
      return 0;
    }
  }
  vexo_logDev("NULL active item");
  return 1;
}

// Makes render options for the item, set to the time of one frame. On success they belong to the
// caller, who must dispose of them with AEGP_Dispose as _setupOutputFrameRates does with its own.
int Vexo_RTFMAEGPHelper::determineRenderOptionsForItem(AEGP_RenderOptionsH* options, AEGP_ItemH* item, int frame) {
  const AEGP_RenderOptionsSuite1* ro = suites()->RenderOptionsSuite1();
  A_Err err = ro->AEGP_NewFromItem(plugin->getPluginId(), *item, options);
  if (err) {
    vexo_logError("determineRenderOptions - AEGP_NewFromItem Failed (err = %d)", err);
    return err;
  }
  A_Time step = {0, 1};
  if ((err = ro->AEGP_GetTimeStep(*options, &step))) {
    vexo_logError(" Failed AEGP_GetTimeStep. frame=%d. rc=%d file=%s line=%d", frame, err, RTFM_FILE, __LINE__);
    return err;
  }
  // The frame's time is its number times the step, on the step's own scale, so nothing is rounded:
  // frame 10 with a step of 1001/30000 gives 10010/30000 second. The product is formed in long
  // long and then stored in an A_long, so it has to fit that type.
  A_Time t = {static_cast<A_long>(static_cast<long long>(frame) * step.value), step.scale};
  if ((err = ro->AEGP_SetTime(*options, t)))
    vexo_logError(" Failed AEGP_SetTime. frame=%d. rc=%d file=%s line=%d", frame, err, RTFM_FILE, __LINE__);
  return err;
}
