// What the support tool does with a package request: the sources it
// gathers from, the build that turns a request into a zip file, and the
// application controller's logic around it (save panel, build thread,
// progress panel, closing alert) behind an interface the window layer
// implements.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class AmbrelSupportPrefsController;
class SupportCommandRunner;
class SupportPackage;

// The address the success alert asks the user to send the package to.
extern const char* const kSupportEmailAddress;
// Title of every failure alert, and its two messages.
extern const char* const kSupportErrorTitle;          // "Error creating suppport package."
extern const char* const kSupportNoFilenameMessage;   // "No Filename provided."
extern const char* const kSupportNotCreatedMessage;   // "Could not create support package."
extern const char* const kSupportCreatedTitle;        // "The support package has been created."
// The save panel's proposed file name.
extern const char* const kSupportDefaultPackageName;  // "AmbrelSupport.zip"

// A package request: a key is present only when the form had a value.
struct SupportPackageRequest {
  std::optional<std::string> username;
  std::optional<std::string> company;
  std::optional<std::string> email;
  std::optional<std::string> comment;
  std::optional<std::string> filename;  // POSIX path of the zip to write
  std::optional<std::vector<std::string>> fileAttachments;
};

// One command whose standard output goes into a file of the system folder.
struct SupportCapture {
  std::vector<std::string> argv;  // argv[0] absolute; a bare name: not on this system
  std::string outputName;
  bool append = false;
};

// Where the package's files come from.
struct SupportPackageSources {
  std::string temporaryParent;           // empty: the user's private temporary folder
  std::string preferencesFolder;         // the user's Preferences folder
  std::string applicationSupportFolder;  // the store's parent folder
  std::string logFolder;                 // the product's log folder
  std::vector<SupportCapture> captures;

  // This machine's folders and commands (programs looked up now).
  static SupportPackageSources standard();
  // The commands of a package on this machine.
  static std::vector<SupportCapture> standardCaptures();
};

// Gathers every item into the package, in order: system.xml, the command
// outputs, the host's preference files, the store files of both product
// releases, the logs and settings, then the attachments.
void SupportGatherItems(SupportPackage& package, const SupportPackageSources& sources,
                        const std::vector<std::string>& attachments);

// The end of a build: the closing alert and, for failures, the reason.
struct SupportBuildOutcome {
  bool created = false;
  std::string title;
  std::string message;
  std::string detail;  // why it failed (for the standard error)
};

// Builds the package a request asks for: a private temporary folder is
// filled, zipped to the request's file and removed again, also when the
// build fails.
SupportBuildOutcome SupportBuildPackage(const SupportPackageRequest& request, const SupportPackageSources& sources,
                                        SupportCommandRunner* runner);

// The success message for a package written to posixPath.
std::string SupportCreatedMessage(const std::string& posixPath);

// The application controller's windows, implemented by the window layer.
class SupportPackageControllerView {
 public:
  virtual ~SupportPackageControllerView() = default;
  // Runs the save panel modally (folders may be created) in directory
  // (empty: the panel's own default) proposing fileName; the chosen POSIX
  // path, or nothing when cancelled. Main thread.
  virtual std::optional<std::string> runSavePanel(const std::string& directory, const std::string& fileName) = 0;
  // Shows the progress panel (background white 0.27, centred, an
  // indeterminate animating bar) and runs it modally until
  // closeProgressPanel(); returns at once when that came first. Main thread.
  virtual void runProgressPanel() = 0;
  // Stops the bar, ends the modal loop and hides the panel. Any thread.
  virtual void closeProgressPanel() = 0;
  // An alert with the single button "Ok", shown on the main thread. Any
  // thread.
  virtual void showAlert(const std::string& title, const std::string& message) = 0;
};

// Answers "MakePackage": asks where to save, builds on a thread of its own
// behind the modal progress panel, and tells the user how it went. One
// build runs at a time.
class SupportPackageController {
 public:
  SupportPackageController(SupportPackageControllerView& view, SupportPackageSources sources,
                           std::unique_ptr<SupportCommandRunner> runner = nullptr);
  ~SupportPackageController();
  SupportPackageController(const SupportPackageController&) = delete;
  SupportPackageController& operator=(const SupportPackageController&) = delete;

  // The "MakePackage" request of the Support pane (main thread).
  void makePackage(AmbrelSupportPrefsController& prefs);
  // The build thread's body.
  void savePackage(const SupportPackageRequest& request);

  // The request the form's values make, for the chosen file.
  static SupportPackageRequest requestFrom(AmbrelSupportPrefsController& prefs, const std::string& filename);

 private:
  SupportPackageControllerView& m_view;
  SupportPackageSources m_sources;
  std::unique_ptr<SupportCommandRunner> m_runner;
  std::thread m_saveThread;
};
