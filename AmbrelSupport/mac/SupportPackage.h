// The support package: a private temporary folder into which the support
// tool gathers what support staff need (a description of the machine,
// outputs of system commands, the host's preference files, the store files,
// the logs and the user's attachments), described by package.xml and
// zipped into one file.
//
// Layout of the package folder (made by mkdtemp, private to the user, in
// the user's temporary folder):
//   package.xml
//   system/        system.xml, command outputs, sub-folders on demand
//   application/   host preferences (AE_65, AE7, AE8), store (V1, V2), logs
//   user/          attachments
//
// Every gathered file is listed as section/name or section/sub/name, the
// section being "system", "application" or "user".
#pragma once

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#include <exception>
#include <string>
#include <vector>

#include "Vexo_Mutex.h"
#include "Vexo_Thread.h"

class SupportCommandRunner;

// The section a copied file is listed under; 0 copies without listing.
enum _sp_support_info_type {
  SP_SUPPORT_INFO_NONE = 0,
  SP_SUPPORT_INFO_APPLICATION = 1,
  SP_SUPPORT_INFO_SYSTEM = 2,
  SP_SUPPORT_INFO_USER = 3,
};

// The header of package.xml.
struct _sp_package_info_struct {
  int version = 0;  // written as at least 1
  std::string application;
  std::string applicationVersion;
  std::string user;
  std::string company;
  std::string comment;  // as typed
  std::string email;
  int build = 0;
  long long timestamp = 0;  // seconds since the epoch
};

class SupportPackageException : public std::exception {
 public:
  explicit SupportPackageException(const std::string& message) : m_message(message) {}
  const char* what() const noexcept override { return m_message.c_str(); }

 private:
  std::string m_message;
};

class SupportPackage : public Vexo_Runnable {
 public:
  // Makes a new package folder with its three section folders inside
  // parentFolder (by default the user's private temporary folder). Throws
  // SupportPackageException "Could not create temporary path." or "Could
  // not create system info path."; null when the user or application folder
  // cannot be made. Folders made before a failure are removed again.
  static SupportPackage* createSupportPackage(const char* parentFolder = nullptr);

  // Records the folder and its section folders (not made here).
  explicit SupportPackage(const char* baseFolder);
  // Closes an output file still open. Does not remove the package folder:
  // removePackageFolder() does.
  ~SupportPackage() override;
  SupportPackage(const SupportPackage&) = delete;
  SupportPackage& operator=(const SupportPackage&) = delete;

  const char* getPackageFolder() const { return m_packageFolder.c_str(); }
  const char* getPathToSys() const { return m_systemFolder.c_str(); }
  const char* getPathToApp() const { return m_applicationFolder.c_str(); }
  const char* getPathToUsr() const { return m_userFolder.c_str(); }

  // Copies one file into a section (sub-folder optional). A name already
  // gathered in that folder is never replaced: the copy gets " (2)", " (3)"
  // ... before its extension, and the stored name is listed. Files of the
  // application section are copied with secrets masked (see
  // SupportRedactSecrets). Throws "Could not create system info path." when
  // a sub-folder cannot be made. False when the path is absent, is not a
  // readable regular file, or the copy fails (nothing is listed then).
  bool addFileToSys(const char* path, const char* subFolder);
  bool addFileToApp(const char* path, const char* subFolder);
  bool addFileToUsr(const char* path, const char* subFolder);
  bool addFileToDir(const char* path, const char* folder, _sp_support_info_type section, const char* subFolder);

  // Copies every match of a glob pattern (a leading "~" is the home folder,
  // a backslash quotes the next character) into the application section,
  // in glob's order. Folders are not descended into. The recurse flag is
  // not consulted.
  void addFilesToApp(const char* pattern, bool recurse, const char* subFolder);
  void addFilesToDir(const char* pattern, const char* folder, bool recurse, _sp_support_info_type section,
                     const char* subFolder);

  // Lists a file already in the system folder as "system/<name>".
  void addFileToSysManifest(const char* name);

  // Runs a command (argv[0] an absolute path; no shell) and writes its
  // standard output into the system folder's file outputName, appended or
  // created anew (then listed). A command that is not on this system, or
  // that cannot be started for want of the program, leaves a line saying
  // so in the file; one stopped after the time allowed gets a line too.
  // Throws SupportPackageException when no process can be made at all or
  // the output cannot be written.
  void addOutputToSys(const std::vector<std::string>& argv, const char* outputName, bool append);

  // The runner captures use; by default the package's own posix_spawn
  // runner. Not owned.
  void setCommandRunner(SupportCommandRunner* runner) { m_runner = runner; }

  // Vexo_Runnable: run() performs the capture set up by addOutputToSys.
  int run() override;
  int stop() override { return 0; }
  const char* name() override { return "SupportPackage"; }

  void setPackageInfo(_sp_package_info_struct* info) { m_packageInfo = info; }

  // Writes package.xml and zips the package folder to path (a new file
  // replacing one of that name). False, with the reason in *error, when
  // package.xml cannot be written or the archive cannot be written
  // completely; a partly written archive is removed.
  bool savePackage(const char* path, std::string* error = nullptr);
  bool writePackageInfo(_sp_package_info_struct* info, const char* path);
  void addAttachments(FILE* file, const char* sectionName, const std::vector<std::string>& list);

  // Removes the package folder and everything in it, never following a
  // link. True when it is gone.
  bool removePackageFolder();

  const std::vector<std::string>& systemList() const { return m_systemList; }
  const std::vector<std::string>& applicationList() const { return m_applicationList; }
  const std::vector<std::string>& userList() const { return m_userList; }

  // The comment's encoding for package.xml: tab and carriage return (and
  // other control characters) dropped, line feed -> "<br />", the double
  // quote, "&", "<", ">" -> entities, each of ! # $ % * + , - / : ; = ? @
  // { | } ~ -> "&#<code>;", every other byte unchanged. The output never
  // exceeds capacity bytes besides its terminating zero; text that does not
  // fit is cut (never inside an entity).
  static void urlEncodeString(const char* text, char* output, size_t capacity);

  // Copies a file in 1 KB blocks (target created or truncated). False when
  // either cannot be opened or a read or write fails.
  static bool copyFile(const char* from, const char* to);

  // The user's Desktop folder (not created when missing).
  static bool getPathToDesktop(char* buffer, size_t size);

  // Removes a folder tree and returns the number of files met: hidden
  // folders are skipped and stay (with the folders that hold them), every
  // other entry goes. Symbolic links are removed, never followed, also when
  // path itself is one. A path that names a file is removed as a file.
  static int killDirectory(const char* path);

 private:
  void appendToList(_sp_support_info_type section, const std::string& entry);
  std::string uniqueTargetName(const std::string& folder, const std::string& name) const;

  std::string m_packageFolder;
  std::string m_applicationFolder;
  std::string m_systemFolder;
  std::string m_userFolder;
  _sp_package_info_struct* m_packageInfo;
  Vexo_Mutex m_captureLock;
  std::vector<std::string> m_systemList;
  std::vector<std::string> m_applicationList;
  std::vector<std::string> m_userList;
  pid_t m_pid;

  // The capture being run (set by addOutputToSys, performed by run()).
  SupportCommandRunner* m_runner;
  const std::vector<std::string>* m_captureArgv;
  int m_outputFd;
  std::string m_outputName;
  std::string m_captureError;
};

// True when path opens as a folder (a link to a folder counts).
bool PathFileExists(const char* path);

// Masks secrets in one line of a text file copied into a package: values of
// keys naming a password, secret, token or credential; authorization
// headers; the proxy answer lines "BASE64_RESULT=" and "USERNAME_RESULT=";
// and the password of "user:password@" in addresses. Returns true when
// something was masked.
bool SupportRedactSecrets(std::string* line);

// A path with the characters glob treats specially quoted by backslashes.
std::string SupportGlobEscape(const std::string& path);
