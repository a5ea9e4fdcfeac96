/*
 * Drives the install from start-up to exit: it makes the updater, collects the plug-in folders,
 * copies the files and then has the ScreamerNet window ask for a location. While that window is
 * open, update is still waiting inside runScreamerPanel. The window's actions steer it by stopping
 * the panel, which lets update go on to its closing alert, or by calling terminate, which makes it
 * return early. awakeFromNib has to succeed first, since it makes the updater that the actions
 * work on.
 */
#include "AppController.h"

#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>

#include <string.h>

#include "MacBundleInfo.h"
#include "MacPaths.h"

namespace {

const size_t kPathBytes = 1024;

// Both texts are lowered as copies, byte by byte. The casts matter because tolower is undefined
// for a negative char, which bytes above 127 can be.
bool containsNoCase(const std::string& text, const char* part) {
  std::string a = text, b = part;
  for (char& c : a) c = char(tolower((unsigned char)c));
  for (char& c : b) c = char(tolower((unsigned char)c));
  return a.find(b) != std::string::npos;
}

}  // namespace

std::string AdaptsmithResource(const std::string& folder, const std::string& name) {
  // Without this test an empty folder would turn "scenerelay" into "/scenerelay" and search the
  // root of the disk.
  if (folder.empty()) return std::string();
  std::string path = folder + "/" + name;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  return path;
}

AppController::AppController(AdaptsmithView* view, std::string resourceFolder, AdaptsmithSources sources,
                             std::string applicationsFolder)
    : m_view(view),
      m_resources(std::move(resourceFolder)),
      m_sources(std::move(sources)),
      m_applicationsFolder(std::move(applicationsFolder)) {}

AppController::~AppController() = default;

bool AppController::awakeFromNib(const std::string& rendererFolder) {
  m_view->centreMainWindow();
  try {
    // An empty name selects the constructor that uses the store's own folder. If either
    // constructor throws, m_lwUpdater stays null.
    m_lwUpdater.reset(rendererFolder.empty() ? new LightwaveUpdater() : new LightwaveUpdater(rendererFolder));
  } catch (const UpdateException& e) {
    // Nothing can be installed without the folder: say why and end.
    showError(e.what());
    terminate(1);
    return false;
  }
  locateAfterEffects();
  return true;
}

void AppController::locateAfterEffects() {
  for (const std::string& app : m_sources.hostApplications) {
    // A host that is not a bundle is skipped, and so is the helper that runs
    // Windows programs (its executable tells it).
    struct stat st;
    if (stat((app + "/Contents").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (containsNoCase(MacBundleExecutablePath(app), "WinAppHelper")) continue;
    findAmbrelDirectory(app.substr(0, kPathBytes - 1).c_str());
  }
  for (const std::string& folder : m_sources.folders) {
    // A folder that is not there is named rather than passed over: the
    // user asked for it and would otherwise take silence for success.
    if (!PathFileExists(folder.c_str())) {
      m_missingFolders.push_back(folder);
      fprintf(stderr, "Adaptsmith: there is no folder '%s'\n", folder.c_str());
      continue;
    }
    char found[kPathBytes] = {0};
    // scanDir stops at its first hit, so each folder adds one plug-in copy at most, even when it
    // holds several.
    if (scanDir(folder.c_str(), found, sizeof found)) m_lwUpdater->addPluginDir(found);
  }
}

void AppController::findAmbrelDirectory(const char* applicationPath) {
  if (!applicationPath || !*applicationPath) return;
  char found[kPathBytes] = {0};
  if (scanDir(applicationPath, found, sizeof found)) m_lwUpdater->addPluginDir(found);
}

void AppController::showError(const char* message) {
  m_view->alert("An error has occurred.", message ? message : "", {"Ok"}, 0);
}

void AppController::update() {
  if (!m_lwUpdater) return;
  std::string adapter;
  try {
    adapter = AdaptsmithResource(m_resources, "scenerelay");
    // Without the adapter the description and icon are left out too, but the ScreamerNet window
    // below still runs.
    if (!adapter.empty()) {
      m_lwUpdater->installAdapter(adapter.c_str());
      std::string xml = AdaptsmithResource(m_resources, "lightwave.xml");
      if (!xml.empty()) m_lwUpdater->installRendererXML(xml.c_str());
      std::string png = AdaptsmithResource(m_resources, "lightwave.png");
      // installRendererXML copies any file under its own last name, so it serves for the icon as
      // well.
      if (!png.empty()) m_lwUpdater->installRendererXML(png.c_str());
    }
  } catch (const UpdateException& e) {
    // A failed copy does not end the application: the main window stays open and Install can be
    // pressed again.
    showError(e.what());
    return;
  }
  // Blocks until one of the window's actions, or terminate, ends the panel.
  bool located = m_view->runScreamerPanel();
  // A confirmed cancel has already called terminate from inside the panel. This test comes before
  // the one on located, which is false in that case too.
  if (m_terminated) return;
  if (!located) {
    terminate(0);
    return;
  }
  // Success is said only when a plug-in copy received the adapter.
  if (adapter.empty() || m_lwUpdater->pluginDirs().empty()) {
    std::string text = adapter.empty()
                           ? "Adaptsmith holds no LightWave adapter to install, so no copy of the plug-in was updated."
                           : "No installed copy of the plug-in was found, so the LightWave adapter was not installed. "
                             "Start Adaptsmith with the folder that holds the plug-in.";
    // Folders that did not open are listed whichever of the two reasons applies.
    for (const std::string& folder : m_missingFolders) text += "\n\nThere is no folder '" + folder + "'.";
    m_view->alert(kNoCopyUpdatedTitle, text, {"Ok"}, 0);
    terminate(1);
    return;
  }
  m_view->alert("Update successful - Please restart After Effects",
                "Restart After Effects for the settings to take effect.", {"Ok"}, 0);
  terminate(0);
}

// Shared by browsing and discovery: false means the error was shown and the panel must stay open.
bool AppController::setScreamerNet(const std::string& path) {
  try {
    m_lwUpdater->setPathToScreamerNet(path.substr(0, kPathBytes - 1).c_str());
  } catch (const UpdateException& e) {
    // The window stays, so the user may try another location.
    showError(e.what());
    return false;
  }
  return true;
}

void AppController::browseForScreamerNet() {
  std::string path;
  if (!m_view->chooseFile("Locate ScreamerNet", m_applicationsFolder + "/Newtek", &path)) return;
  if (!setScreamerNet(path)) return;
  m_view->stopScreamerPanel();
}

void AppController::discoverScreamerNet() {
  char found[kPathBytes] = {0};
  if (!findScreamerNet((m_applicationsFolder + "/Newtek").c_str(), found, sizeof found)) {
    m_view->alert("Could not automatically discover ScreamerNet",
                  "ScreamerNet could not be automatically discovered. Please make sure that you have installed the "
                  "Universal Binary version of LightWave.",
                  {"Okay"}, 0);
    return;
  }
  std::string hfs;
  if (!MacPosixToHFS(found, &hfs)) {
    m_view->stopScreamerPanel();
    return;
  }
  std::string text = "Auto discovery has found ScreamerNet in the following location:\n\n'" + hfs + "'\n\n ";
  // "Yes" is index 0 here; with another answer nothing is recorded and the panel stays open.
  if (m_view->alert("Use discovered version of ScreamerNet?", text, {"Yes", "No"}, 0) != 0) return;
  if (!setScreamerNet(found)) return;
  m_view->stopScreamerPanel();
}

void AppController::cancelScreamerNet() {
  int answer = m_view->alert("Cancel locating ScreamerNet?",
                             "Ambrel Pro 2 might not be able to locate ScreamerNet and support rendering Lightwave "
                             "Scenes.\n",
                             {"No", "Yes"}, 0);
  // The buttons stand the other way round from the discovery alert: "Yes" is index 1, and the
  // default, index 0, goes back to the panel.
  if (answer != 1) return;
  m_view->alert("Update process incomplete.",
                "A ScreamerNet location has not been specified.\n\nPlease run this application again if Lightwave "
                "files are unsupported by the AP2 quevane queue.",
                {"Ok"}, 0);
  // Files that update copied before the panel opened stay installed, and the status is 0.
  terminate(0);
}

void AppController::terminate(int code) {
  // Set before the view ends its sessions, so update finds it true when runScreamerPanel returns.
  m_terminated = true;
  m_view->terminate(code);
}
