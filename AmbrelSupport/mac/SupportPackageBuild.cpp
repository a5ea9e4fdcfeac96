/*
 * Builds a support package from start to finish and runs that work behind a save panel and a
 * progress panel. The controller asks for a target path, copies the form's values into a request
 * and starts a worker thread, which calls SupportBuildPackage. That function makes the temporary
 * folder, has SupportGatherItems fill it from the given sources, zips it to the chosen path and
 * removes the folder again. The result travels back as a SupportBuildOutcome, whose title and
 * message the worker shows through the view. The sources and the command runner belong to the
 * controller and are used by the worker, so the controller must outlive the thread.
 */
#include "SupportPackageBuild.h"

#include <stdio.h>
#include <time.h>

#include "AmbrelSupportPrefsController.h"
#include "MacFolders.h"
#include "MacPaths.h"
#include "SupportCommandRunner.h"
#include "SupportPackage.h"
#include "SystemInfo.h"
#include "TarkuPISSCommon.h"
#include "Vexo_Logging.h"

const char* const kSupportEmailAddress = "support@halcyra.com";
const char* const kSupportErrorTitle = "Error creating suppport package.";
const char* const kSupportNoFilenameMessage = "No Filename provided.";
const char* const kSupportNotCreatedMessage = "Could not create support package.";
const char* const kSupportCreatedTitle = "The support package has been created.";
const char* const kSupportDefaultPackageName = "AmbrelSupport.zip";

namespace {

// The store folder of the product's older release, beside the current one.
const char* const kOlderStoreFolder = "Halcyra Software/AmbrelPro/";

// When the program is not found, its bare name stays as argv[0] instead of the entry being
// dropped, so the capture still runs and its output file can record that the command is absent.
SupportCapture capture(const char* program, std::vector<std::string> args, const char* output, bool append) {
  SupportCapture c;
  std::string path = SupportFindSystemProgram(program);
  c.argv.push_back(path.empty() ? std::string(program) : path);
  for (std::string& a : args) c.argv.push_back(std::move(a));
  c.outputName = output;
  c.append = append;
  return c;
}

// Callers add their own "/" afterwards. "/a//" becomes "/a", while a lone "/" and an empty string
// stay as they are.
std::string stripSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The message is shown to the user; the detail goes to stderr in savePackage and is not part of
// the alert.
SupportBuildOutcome failure(const std::string& message, const std::string& detail) {
  SupportBuildOutcome o;
  o.created = false;
  o.title = kSupportErrorTitle;
  o.message = message;
  o.detail = detail;
  return o;
}

}  // namespace

// Order matters where commands share an output file: the first creates it with append false, the
// later one adds to it. For userInfo.txt, "id -u" starts the file and plain "id" follows; swapping
// the two entries would let the creating command discard the other's output.
std::vector<SupportCapture> SupportPackageSources::standardCaptures() {
  std::vector<SupportCapture> c;
  c.push_back(capture("top", {"-b", "-n", "1"}, "processList.txt", false));
  c.push_back(capture("lscpu", {}, "hardwareInfo.txt", false));
  c.push_back(capture("cat", {"/proc/meminfo"}, "hardwareInfo.txt", true));
  c.push_back(capture("sysctl", {"-a"}, "shm.txt", false));
  c.push_back(capture("ipcs", {"-l"}, "shm.txt", true));
  c.push_back(capture("hostname", {}, "hostname.txt", false));
  c.push_back(capture("ip", {"addr"}, "ifconfig.txt", false));
  c.push_back(capture("id", {"-u"}, "userInfo.txt", false));
  c.push_back(capture("id", {}, "userInfo.txt", true));
  return c;
}

SupportPackageSources SupportPackageSources::standard() {
  SupportPackageSources s;
  s.preferencesFolder = MacFolderPath(kMacPreferencesFolder, false);
  s.applicationSupportFolder = MacFolderPath(kMacApplicationSupportFolder, false);
  // Zeroed so that the buffer reads as an empty string if nothing is written to it; an empty log
  // folder makes SupportGatherItems skip the logs.
  char logFolder[1024] = {0};
  calculateLogFilePath(logFolder, sizeof logFolder, "");
  s.logFolder = stripSlashes(logFolder);
  s.captures = standardCaptures();
  return s;
}

// The results of the file copies are ignored, so an absent preference or store file does not stop
// the package. A SupportPackageException is not caught here: it ends the gathering, and
// SupportBuildPackage turns it into a failure outcome.
void SupportGatherItems(SupportPackage& package, const SupportPackageSources& sources,
                        const std::vector<std::string>& attachments) {
  // 1. system.xml, listed also when it could not be written.
  const std::string systemXml = std::string(package.getPathToSys()) + "/system.xml";
  if (!SystemInfo::instance()->outputToXML(systemXml.c_str()))
    fprintf(stderr, "\nCould not write %s\n", systemXml.c_str());
  package.addFileToSysManifest("system.xml");

  // 2. The command outputs. (This system keeps no per-user console log
  // file; the system journal is not collected.)
  for (const SupportCapture& c : sources.captures) package.addOutputToSys(c.argv, c.outputName.c_str(), c.append);

  // 3. The host's preference files of each release.
  if (!sources.preferencesFolder.empty()) {
    // Just the folder part is escaped, because the text added below is itself a pattern: its "*"
    // must stay a wildcard and its spaces are already quoted.
    const std::string prefs = SupportGlobEscape(stripSlashes(sources.preferencesFolder));
    package.addFilesToApp((prefs + "/Adobe/After\\ Effects\\ 6.5*").c_str(), true, "AE_65");
    package.addFilesToApp((prefs + "/Adobe/After\\ Effects/7.0/Adobe\\ After\\ Effects\\ 7.0*").c_str(), true,
                          "AE7");
    package.addFilesToApp((prefs + "/Adobe/After\\ Effects/8.0/Adobe\\ After\\ Effects\\ 8.0*").c_str(), true,
                          "AE8");
  }

  // 4. The store files of the older (V1) and the current (V2) release.
  if (!sources.applicationSupportFolder.empty()) {
    const std::string support = stripSlashes(sources.applicationSupportFolder);
    const struct {
      const char* folder;
      const char* sub;
    } stores[] = {{kOlderStoreFolder, "V1"}, {AMBRELPRO_STORE_VENDOR_FOLDER, "V2"}};
    for (const auto& s : stores) {
      // File names are appended to root with no separator, so both folder strings in the table
      // have to end in a slash.
      const std::string root = support + "/" + s.folder;
      package.addFileToApp((root + AMBRELPRO_STORE_REGISTRY_FILE).c_str(), s.sub);
      package.addFileToApp((root + "Config.txt").c_str(), s.sub);
      package.addFilesToApp((SupportGlobEscape(root + AMBRELPRO_STORE_RENDER_QUEUE_FOLDER) + "*").c_str(), true,
                            s.sub);
    }
  }

  // 5. The logs and the settings file beside them.
  if (!sources.logFolder.empty())
    package.addFilesToApp((SupportGlobEscape(stripSlashes(sources.logFolder)) + "/*").c_str(), true, nullptr);

  // 6. The user's attachments, in order.
  for (const std::string& a : attachments) package.addFileToUsr(a.c_str(), nullptr);
}

std::string SupportCreatedMessage(const std::string& posixPath) {
  std::string shown;
  // Falls back to the POSIX path when it cannot be converted, so the message still names the file.
  if (!MacPosixToHFS(posixPath, &shown)) shown = posixPath;
  return "The support package \"" + shown + "\" has been created.\n\nPlease email this file to " +
         kSupportEmailAddress;
}

SupportBuildOutcome SupportBuildPackage(const SupportPackageRequest& request, const SupportPackageSources& sources,
                                        SupportCommandRunner* runner) {
  // A missing name and an empty one end in the same failure, before any folder is made. Longer
  // names are cut to 1024 bytes, and the cut name is the one used for both the archive and the
  // message.
  std::string filename = request.filename ? *request.filename : std::string();
  if (filename.size() > 1024) filename.resize(1024);
  if (filename.empty()) return failure(kSupportNoFilenameMessage, "no file name");

  std::unique_ptr<SupportPackage> package;
  try {
    package.reset(SupportPackage::createSupportPackage(
        sources.temporaryParent.empty() ? nullptr : sources.temporaryParent.c_str()));
  } catch (const SupportPackageException& e) {
    return failure(kSupportNotCreatedMessage, e.what());
  }
  if (!package) return failure(kSupportNotCreatedMessage, "could not make the package folders");
  if (runner) package->setCommandRunner(runner);

  SupportBuildOutcome outcome;
  try {
    SupportGatherItems(*package, sources,
                       request.fileAttachments ? *request.fileAttachments : std::vector<std::string>());
    // The package keeps a pointer to this struct, not a copy, so it must stay alive until
    // savePackage has written package.xml.
    _sp_package_info_struct info;
    info.version = 0;
    info.application = "Ambrel";
    info.applicationVersion = "-";
    info.build = 0;
    if (request.username) info.user = *request.username;
    if (request.company) info.company = *request.company;
    if (request.email) info.email = *request.email;
    if (request.comment && !request.comment->empty()) info.comment = *request.comment;
    info.timestamp = static_cast<long long>(time(nullptr));
    package->setPackageInfo(&info);
    std::string why;
    if (package->savePackage(filename.c_str(), &why)) {
      outcome.created = true;
      outcome.title = kSupportCreatedTitle;
      outcome.message = SupportCreatedMessage(filename);
    } else {
      outcome = failure(kSupportNotCreatedMessage, why);
    }
    package->setPackageInfo(nullptr);
  } catch (const SupportPackageException& e) {
    // Reached when gathering or saving throws; control then continues to the folder removal below,
    // as it does after a normal save.
    outcome = failure(kSupportNotCreatedMessage, e.what());
  }
  // The gathered files (logs, preferences, attachments) do not stay behind.
  if (!package->removePackageFolder())
    fprintf(stderr, "\nCould not remove the temporary package folder %s\n", package->getPackageFolder());
  return outcome;
}

// ---- SupportPackageController ----

SupportPackageController::SupportPackageController(SupportPackageControllerView& view, SupportPackageSources sources,
                                                   std::unique_ptr<SupportCommandRunner> runner)
    : m_view(view), m_sources(std::move(sources)), m_runner(std::move(runner)) {
  if (!m_runner) m_runner.reset(new SupportSpawnRunner());
}

// The worker uses m_view, m_sources and m_runner, so it has to finish before the members go.
// Destroying a std::thread that is still joinable would also terminate the program.
SupportPackageController::~SupportPackageController() {
  if (m_saveThread.joinable()) m_saveThread.join();
}

SupportPackageRequest SupportPackageController::requestFrom(AmbrelSupportPrefsController& prefs,
                                                            const std::string& filename) {
  SupportPackageRequest r;
  r.username = prefs.userName();
  r.company = prefs.company();
  r.comment = prefs.comment();
  r.email = prefs.email();
  r.fileAttachments = prefs.fileAttachments();
  // An empty name leaves the field unset, which SupportBuildPackage reports as a missing file
  // name. A cancelled panel is different: makePackage returns without building or showing
  // anything.
  if (!filename.empty()) r.filename = filename;
  return r;
}

void SupportPackageController::makePackage(AmbrelSupportPrefsController& prefs) {
  // The previous build has ended its modal loop; its thread is finishing.
  if (m_saveThread.joinable()) m_saveThread.join();
  char desktop[1024] = {0};
  if (!SupportPackage::getPathToDesktop(desktop, sizeof desktop)) desktop[0] = 0;
  std::optional<std::string> chosen = m_view.runSavePanel(desktop, kSupportDefaultPackageName);
  if (!chosen) return;
  SupportPackageRequest request = requestFrom(prefs, *chosen);
  // The request is captured by value because makePackage's local may be gone while the worker
  // runs. Assigning to m_saveThread needs the join above, since replacing a joinable std::thread
  // terminates the program. The worker may call closeProgressPanel before runProgressPanel has
  // begun, so a view has to handle either order.
  m_saveThread = std::thread([this, request]() { savePackage(request); });
  m_view.runProgressPanel();
}

void SupportPackageController::savePackage(const SupportPackageRequest& request) {
  SupportBuildOutcome outcome = SupportBuildPackage(request, m_sources, m_runner.get());
  if (!outcome.created) fprintf(stderr, "\n%s %s (%s)\n", outcome.title.c_str(), outcome.message.c_str(),
                                outcome.detail.c_str());
  // Both view calls are made on the worker thread. The progress panel is closed first, so the
  // alert does not appear while it is still running.
  m_view.closeProgressPanel();
  m_view.showAlert(outcome.title, outcome.message);
}
