/*
 * Carries out what the Maintenance pane asks for, talking to the user only through the
 * MaintenanceView. Cleaning tasks and the logging level run on the caller's thread, while the
 * folder sweep runs on m_sweep as the caller waits in the modal progress panel. The two threads
 * share g_shouldRunAPRThread: it is set to 1 before a sweep starts, and setting it to 0 asks the
 * sweep to stop. The sweep closes the panel itself, which lets the caller go on, and then posts
 * its result to the main thread. An earlier thread is joined before a new one is started.
 */
#include "SupportMaintenance.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <memory>

#include "AmbrelCleaner.h"
#include "VexoConfig.h"

int SupportMaintenance::s_startDelayMs = 1000;

// The view is held by reference and is also used from the sweep thread, so it must outlive this
// object.
SupportMaintenance::SupportMaintenance(MaintenanceView& view) : m_view(view) {}

// The flag is cleared first to keep the join short. The join itself is required, since destroying
// a std::thread that is still joinable ends the program.
SupportMaintenance::~SupportMaintenance() {
  g_shouldRunAPRThread = 0;
  if (m_sweep.joinable()) m_sweep.join();
}

void SupportMaintenance::executeMaintenance() {
  const bool rq = m_view.isChecked(MaintenanceView::kQueue), logs = m_view.isChecked(MaintenanceView::kLogs),
             config = m_view.isChecked(MaintenanceView::kSettings),
             cache = m_view.isChecked(MaintenanceView::kCache);
  if (!rq && !logs && !config && !cache) {
    m_view.runAlert("No maintenance tasks have been selected.",
                    "Please check off some maintenance tasks to perform and try again.", {"Ok"});
    return;
  }
  const int answer = m_view.runAlert("Are you sure you want to reset your settings",
                                     "These changes are irreversible and will remove all settings and history.",
                                     {"No", "Yes"});
  // The index follows the button list, so 1 is "Yes". Any other answer leaves the files and the
  // checked boxes as they were.
  if (answer != 1) return;
  std::unique_ptr<AmbrelCleaner> cleaner(new AmbrelCleaner());
  // The tasks run in a fixed order. An exception skips those that remain and replaces the
  // completion alert with its own text; what was already removed stays removed. The boxes are
  // cleared in both cases.
  try {
    if (rq) cleaner->removeRenderQueueFiles(AMBREL_VERSION_ALL);
    if (logs) cleaner->removeLogs();
    if (config) {
      cleaner->removePISSConfig();
      cleaner->removeConfigFiles();
    }
    if (cache) {
      cleaner->removeCacheFiles();
      cleaner->removeFrameRegistry();
    }
    m_view.runAlert("Maintenace tasks completed.",
                    "The maintenance tasks that you have selected have been succesfully executed.", {"Ok"});
  } catch (const std::exception& e) {
    m_view.runAlert("Error performing maintenance.", e.what(), {"Ok"});
  }
  m_view.uncheckAll();
}

const char* const kLoggingLevelNotSavedTitle = "The logging level could not be saved.";

// The developer switch counts only while logging is on: (false, true) gives 0, (true, false) gives
// 1 and (true, true) gives 2.
int SupportMaintenance::loggingIndexFor(bool logging, bool devLogging) {
  if (!logging) return 0;
  return devLogging ? 2 : 1;
}

// The reverse of loggingIndexFor for 0, 1 and 2. Any other index, such as -1 for no selection,
// means logging off.
std::pair<const char*, const char*> SupportMaintenance::loggingValuesForIndex(int index) {
  switch (index) {
    case 1:
      return {"1", "0"};
    case 2:
      return {"1", "1"};
    default:
      return {"0", "0"};
  }
}

void SupportMaintenance::setupLoggingInfo() {
  VexoConfig config(nullptr, VEXO_CONFIG_FILE_NAME);
  // Starting from 0 makes a value that is not filled in count as off.
  int logging = 0, dev = 0;
  config.getValue("ambrel.logging", &logging);
  config.getValue("ambrel.dev.logging", &dev);
  m_view.selectLoggingLevel(loggingIndexFor(logging != 0, dev != 0));
}

void SupportMaintenance::onLoggingLevelChange() {
  const std::pair<const char*, const char*> v = loggingValuesForIndex(m_view.loggingLevelIndex());
  VexoConfig config(nullptr, VEXO_CONFIG_FILE_NAME);
  // The level the file holds, for the menu to show again when the new one
  // cannot be written.
  int storedLogging = 0, storedDev = 0;
  // Read before setValue replaces these values in the same config object.
  config.getValue("ambrel.logging", &storedLogging);
  config.getValue("ambrel.dev.logging", &storedDev);
  config.setValue("ambrel.logging", v.first);
  config.setValue("ambrel.dev.logging", v.second);
  if (config.writeToDisk() != 0) {
    // The file keeps the old level: the menu shows it again, and the user
    // is told, not asked to restart.
    fprintf(stderr, "\nCould not write the logging level to %s\n", VEXO_CONFIG_FILE_NAME);
    m_view.selectLoggingLevel(loggingIndexFor(storedLogging != 0, storedDev != 0));
    m_view.runAlert(kLoggingLevelNotSavedTitle,
                    std::string("The settings file \"") + VEXO_CONFIG_FILE_NAME +
                        "\" could not be written. The logging level was not changed.",
                    {"Ok"});
    return;
  }
  m_view.runAlert("Please restart After Effects for the setting to take effect.",
                  "Your new logging level setting will be honored after you restart After Effects.", {"Ok"});
}

std::string SupportMaintenance::menuTitleForPath(const std::string& path) {
  // The volume-style path of "/a/b" is "<volume>:a:b"; its last part names
  // the folder. The root folder is the volume itself.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // "/Users/joe/" has become "/Users/joe" here and gives "joe"; "/" and an empty path both give
  // "/".
  if (p == "/" || p.empty()) return "/";
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

void SupportMaintenance::setupMenuUsingPath(const std::string& path) {
  // An empty path is ignored, so m_currentAprPath, which starts as "/" and is assigned only here,
  // is never empty.
  if (path.empty()) return;
  m_currentAprPath = path;
  m_view.setFolderMenu(menuTitleForPath(path), path);
}

void SupportMaintenance::chooseAprLocation() {
  std::optional<std::string> chosen = m_view.runFolderPanel(m_currentAprPath);
  if (chosen && !chosen->empty()) setupMenuUsingPath(*chosen);
  // Also done after a cancel, so that the menu shows the folder again and not the entry that
  // opened the panel.
  m_view.selectFirstFolderItem();
}

void SupportMaintenance::removeAPRFiles() {
  if (m_currentAprPath.empty()) return;
  // One sweep at a time: the previous one has ended its modal session.
  if (m_sweep.joinable()) m_sweep.join();
  const std::string folder = m_currentAprPath.substr(0, 1023);
  // Read here, on the caller's thread, and passed by value, so the sweep touches neither the check
  // box nor m_currentAprPath.
  const bool recurse = m_view.scanSubfolders();
  // Set before the thread starts, so a stop pressed at once is not undone.
  g_shouldRunAPRThread = 1;
  m_sweep = std::thread([this, folder, recurse] { cleanAPRFiles(folder, recurse); });
  // Blocks until the sweep calls closeProgressPanel, so the thread has to be running before this
  // call.
  m_view.runProgressPanel();
}

// Only asks for the stop and does not wait. The thread is joined by the next sweep or by the
// destructor.
void SupportMaintenance::stopAPRKiller() { g_shouldRunAPRThread = 0; }

void SupportMaintenance::cleanAPRFiles(const std::string& folder, bool recurse) {
  // Give the progress panel time to come up; a stop meanwhile is kept.
  for (int waited = 0; waited < s_startDelayMs && g_shouldRunAPRThread.load(); waited += 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The wait above goes in steps of 50 ms, so 1000 takes 20 sleeps and 120 takes 3. A stop cuts
  // the wait short but does not return: the steps below still run, and so the modal panel gets
  // closed.
  m_view.waitForProgressPanel();
  AmbrelCleaner cleaner;
  FILE* log = stderr;
  bool ownLog = false;
  char logFolder[1024] = {0};
  if (cleaner.getPathToLogs(logFolder, sizeof logFolder)) {
    // Joined without a slash, so the folder text has to end with one.
    std::string path = std::string(logFolder) + "AmbrelSupport.log";
    log = fopen(path.c_str(), "a");
    // Marks a log opened here, so that stderr, used when there is no log folder, is not closed
    // below.
    ownLog = log != nullptr;
    if (log) {
      time_t now = time(nullptr);
      char stamp[64] = {0};
      ctime_r(&now, stamp);
      fprintf(log, "\nAmbrelSupportTool - ARP Remove started at %s====\n", stamp);
    }
  }
  int count = 0;
  cleaner.removeAPRFiles(folder.c_str(), recurse, log, &count);
  if (ownLog) fclose(log);
  // The panel is closed before the result is posted, because the alert has to wait for the modal
  // loop to end. count is captured by value since this thread may be gone by then.
  m_view.closeProgressPanel();
  m_view.onMainThread([this, count] {
    char message[128];
    snprintf(message, sizeof message, "%d file(s) removed during this session.", count);
    m_view.runAlert("Find & Delete APR files has completed.", message, {"Ok"});
  });
}
