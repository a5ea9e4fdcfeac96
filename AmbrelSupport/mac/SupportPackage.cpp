/*
 * Collects files and command output in a new temporary folder, describes them in package.xml and
 * packs the folder into a zip archive. The folder has one subfolder per section, and each section
 * has a list of entries such as "system/name" that writePackageInfo turns into XML. Files arrive
 * through addFileToDir, which copies and lists them; command output arrives through
 * addOutputToSys, which hands its arguments and open file to run() in member variables under a
 * lock. The package info must be set and the content gathered before savePackage is called. The
 * folder stays on disk until removePackageFolder.
 */
#include "SupportPackage.h"
#include "MacProcesses.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "MacFolders.h"
#include "SupportCommandRunner.h"
#include "SupportXml.h"
#include "ZipBuilder.h"

namespace {

const size_t kFolderPathSize = 1025;
// The same length for every secret, so the copy does not show how long the original was.
const char* const kMasked = "********";

// These words are both the subfolder names and the first part of the list entries. For any other
// section the result is null, and addFileToDir then lists nothing.
const char* sectionWord(_sp_support_info_type section) {
  switch (section) {
    case SP_SUPPORT_INFO_APPLICATION: return "application";
    case SP_SUPPORT_INFO_SYSTEM: return "system";
    case SP_SUPPORT_INFO_USER: return "user";
    default: return nullptr;
  }
}


// Works byte by byte and keeps the length, so a position found in the lowered copy is also valid
// in the original text. The cast is needed because tolower is undefined for negative char values.
std::string lowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Masks the password of "user:password@host" inside text from position
// start on; true when something was masked.
bool maskUserInfo(std::string* text, size_t start) {
  bool masked = false;
  size_t at = start;
  while ((at = text->find('@', at)) != std::string::npos) {
    // The user-info runs back from "@" to a separator.
    size_t begin = at;
    while (begin > start) {
      char c = (*text)[begin - 1];
      if (c == '/' || c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '=' || c == '<' || c == '>' ||
          c == '\r' || c == '\n')
        break;
      --begin;
    }
    // The first colon after the start of the user-info is taken, so a password with colons in it
    // is masked whole. An "@" without a colon, or with nothing between the two, is left alone.
    size_t colon = text->find(':', begin);
    if (colon != std::string::npos && colon < at && colon + 1 < at) {
      text->replace(colon + 1, at - colon - 1, kMasked);
      // Continues just behind the "@". A second "@" in the same word walks back over the mask, so
      // "joe:p@q@host" also ends as "joe:********@host".
      at = colon + 1 + strlen(kMasked) + 1;
      masked = true;
    } else {
      ++at;
    }
  }
  return masked;
}

// Line-by-line copy with secrets masked. A line ends with a line feed or a
// carriage return: the host's preference files end their lines with
// carriage returns only.
bool copyFileRedacted(const char* from, const char* to) {
  FILE* in = fopen(from, "rb");
  if (!in) return false;
  FILE* out = fopen(to, "wb");
  if (!out) {
    fclose(in);
    return false;
  }
  bool ok = true;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while (ok && (n = getline(&line, &cap, in)) > 0) {
    const std::string read(line, static_cast<size_t>(n));
    size_t at = 0;
    // getline splits at line feeds only, so the piece is split again at carriage returns:
    // "a=1\rb=2\r\n" becomes "a=1\r" and "b=2\r\n". Without this a file with carriage returns only
    // would be one long line, and only its first key would be examined.
    while (at < read.size()) {
      size_t end = read.find('\r', at);
      // "\r\n" ends one line.
      end = end == std::string::npos ? read.size() : (end + 1 < read.size() && read[end + 1] == '\n' ? end + 2 : end + 1);
      std::string text = read.substr(at, end - at);
      SupportRedactSecrets(&text);
      if (fwrite(text.data(), 1, text.size(), out) != text.size()) {
        ok = false;
        break;
      }
      at = end;
    }
  }
  // getline gives -1 for the end of the file and for a read error alike; ferror tells them apart.
  if (ferror(in)) ok = false;
  free(line);
  fclose(in);
  // Buffered output may be written only now, so a full disk can show up first in fclose.
  if (fclose(out) != 0) ok = false;
  return ok;
}

// Removes the contents of the open folder fd (taken over and closed).
// keepHidden leaves folders whose names begin with "." (and so the folders
// holding them). Returns the number of non-folder entries met.
int killContents(int fd, bool keepHidden) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return 0;
  }
  // All names are collected before anything is removed, since changing a folder while readdir
  // walks it can make entries be missed.
  std::vector<std::string> files;
  std::vector<std::string> folders;
  while (struct dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    bool isDir;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      // Some file systems do not report a type. The link itself is examined, so a link to a folder
      // counts as a file and only the link is removed.
      isDir = fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    } else {
      isDir = e->d_type == DT_DIR;
    }
    if (isDir) {
      if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
      if (keepHidden && name[0] == '.') continue;
      folders.push_back(name);
    } else {
      files.push_back(name);
    }
  }
  int count = 0;
  for (const std::string& f : files) {
    unlinkat(dirfd(dir), f.c_str(), 0);
    ++count;
  }
  for (const std::string& f : folders) {
    // Opened relative to the folder already held and without following links, so a folder swapped
    // for a link since the listing is not entered.
    int sub = openat(dirfd(dir), f.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) {
      // The recursive call takes over sub and closes it. The removal after it succeeds only when
      // the folder is empty, which it is not if a hidden folder was kept inside.
      count += killContents(sub, keepHidden);
      unlinkat(dirfd(dir), f.c_str(), AT_REMOVEDIR);
    } else if (errno == ELOOP || errno == ENOTDIR) {
      // Replaced by a link or a file since the listing: removed as such.
      unlinkat(dirfd(dir), f.c_str(), 0);
    }
  }
  // Also closes fd, which fdopendir took over.
  closedir(dir);
  return count;
}

// Removes path: a folder with its contents (links never followed), else the
// file or link itself.
int killPath(const char* path, bool keepHidden) {
  if (!path || !*path) return 0;
  // A trailing slash would make the system resolve a link in spite of O_NOFOLLOW, so slashes are
  // stripped; "/" itself stays.
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  int count = 0;
  int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    count = killContents(fd, keepHidden);
    rmdir(p.c_str());
  } else if (errno == ELOOP || errno == ENOTDIR) {
    unlink(p.c_str());
  }
  return count;
}

}  // namespace

// ---- Free helpers ----

bool PathFileExists(const char* path) {
  // True only for a folder that can be opened: a regular file gives false.
  if (!path || !*path) return false;
  DIR* d = opendir(path);
  if (!d) return false;
  closedir(d);
  return true;
}

// Lets a literal path be put into a pattern for addFilesToDir, whose glob call reads a backslash
// as a quote: "/a[1]" becomes "/a\[1\]".
std::string SupportGlobEscape(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Expects a single line, since masking stops at the first line end. "proxy_password = abc" becomes
// "proxy_password = ********", and the result tells whether anything was replaced.
bool SupportRedactSecrets(std::string* line) {
  if (!line) return false;
  bool masked = false;
  // Masks from from to the end of the line (its line end kept).
  auto maskToEnd = [&](size_t from) {
    size_t end = line->find_first_of("\r\n", from);
    if (end == std::string::npos) end = line->size();
    // An empty value stays empty and does not count as masked.
    if (end <= from) return;
    line->replace(from, end - from, kMasked);
    masked = true;
  };
  // Every rule is applied: a line may hold more than one kind of secret.

  // The proxy password answer of the status icon: base64 of user:password,
  // and the user name answered with it (logs written before it was masked).
  static const char* const kAnswerKeys[] = {"base64_result=", "username_result="};
  for (const char* key : kAnswerKeys) {
    // The line is lowered again for each key because the mask before it may have changed the text.
    size_t at = lowerCase(*line).find(key);
    if (at != std::string::npos) maskToEnd(at + strlen(key));
  }

  // Authorization headers: everything after the scheme word.
  size_t auth = lowerCase(*line).find("authorization:");
  if (auth != std::string::npos) {
    size_t from = auth + strlen("authorization:");
    while (from < line->size() && (*line)[from] == ' ') ++from;
    size_t word = line->find(' ', from);
    // Keeps the scheme: "Authorization: Basic abc" becomes "Authorization: Basic ********". When
    // only one word follows, that word is masked instead.
    if (word != std::string::npos) from = word + 1;
    maskToEnd(from);
  }

  // key=value (settings, store files, preferences): the value of a key
  // that names a secret.
  size_t eq = line->find('=');
  if (eq != std::string::npos) {
    const std::string key = lowerCase(line->substr(0, eq));
    static const char* const kSecretWords[] = {"password", "passwd", "secret", "token", "credential"};
    for (const char* word : kSecretWords) {
      if (key.find(word) == std::string::npos) continue;
      size_t from = eq + 1;
      while (from < line->size() && ((*line)[from] == ' ' || (*line)[from] == '\t')) ++from;
      maskToEnd(from);
      // The value is masked to the end of the line by now, so a second matching word would add
      // nothing.
      break;
    }
  }

  // user:password@host in an address or a proxy setting.
  size_t scheme = line->find("://");
  // Starting behind the first "://" is enough, because maskUserInfo goes on to every later "@" in
  // the line.
  if (scheme != std::string::npos && maskUserInfo(line, scheme + 3)) masked = true;
  // Searched again because the masks above may have moved or removed it. This rule covers values
  // without a scheme: "http_proxy=joe:pw@host:8080" becomes "http_proxy=joe:********@host:8080".
  eq = line->find('=');
  if (eq != std::string::npos && lowerCase(line->substr(0, eq)).find("proxy") != std::string::npos &&
      maskUserInfo(line, eq + 1))
    masked = true;
  return masked;
}

// ---- SupportPackage ----

SupportPackage* SupportPackage::createSupportPackage(const char* parentFolder) {
  std::string parent = parentFolder && *parentFolder ? std::string(parentFolder)
                                                     : MacFolderPath(kMacTemporaryFolder, true);
  if (parent.empty()) throw SupportPackageException("Could not create temporary path.");
  std::string pattern = parent + "/qvx_XXXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable buffer with an ending null.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (!mkdtemp(buffer.data())) throw SupportPackageException("Could not create temporary path.");
  std::string base(buffer.data());
  // The unique_ptr frees the object on every early exit but not the folder, so each failure below
  // removes the folder explicitly.
  std::unique_ptr<SupportPackage> package(new SupportPackage(base.c_str()));
  if (mkdir(package->m_systemFolder.c_str(), 0700) != 0) {
    package->removePackageFolder();
    throw SupportPackageException("Could not create system info path.");
  }
  // Unlike the system folder, a failure here or for the application folder returns null instead of
  // throwing, so callers have to handle both.
  if (mkdir(package->m_userFolder.c_str(), 0700) != 0) {
    fprintf(stderr, "\nError creating usr path: %s", strerror(errno));
    package->removePackageFolder();
    return nullptr;
  }
  if (mkdir(package->m_applicationFolder.c_str(), 0700) != 0) {
    fprintf(stderr, "\nError creating app path: %s", strerror(errno));
    package->removePackageFolder();
    return nullptr;
  }
  return package.release();
}

// Sets paths only; createSupportPackage makes the folders. While m_runner is null, run() uses a
// SupportSpawnRunner.
SupportPackage::SupportPackage(const char* baseFolder)
    : m_packageFolder(baseFolder ? baseFolder : ""),
      m_packageInfo(nullptr),
      m_pid(-1),
      m_runner(nullptr),
      m_captureArgv(nullptr),
      m_outputFd(-1) {
  m_applicationFolder = m_packageFolder + "/application";
  m_systemFolder = m_packageFolder + "/system";
  m_userFolder = m_packageFolder + "/user";
  for (std::string* s : {&m_applicationFolder, &m_systemFolder, &m_userFolder})
    if (s->size() >= kFolderPathSize) s->resize(kFolderPathSize - 1);
}

// Closes an output file left open when a runner threw. The package folder is not deleted here.
SupportPackage::~SupportPackage() {
  if (m_outputFd >= 0) close(m_outputFd);
}

// The order of the calls is the order of the entries in package.xml.
void SupportPackage::appendToList(_sp_support_info_type section, const std::string& entry) {
  switch (section) {
    case SP_SUPPORT_INFO_APPLICATION: m_applicationList.push_back(entry); break;
    case SP_SUPPORT_INFO_SYSTEM: m_systemList.push_back(entry); break;
    case SP_SUPPORT_INFO_USER: m_userList.push_back(entry); break;
    default: break;
  }
}

std::string SupportPackage::uniqueTargetName(const std::string& folder, const std::string& name) const {
  struct stat st;
  // lstat also finds a link whose target is gone, so such a name counts as taken.
  if (lstat((folder + "/" + name).c_str(), &st) != 0) return name;
  // "report.txt" -> "report (2).txt"; a leading dot is no extension.
  size_t dot = name.rfind('.');
  // ".cfg" has its only dot at 0, so the whole name is the stem and the next name is ".cfg (2)".
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  const std::string stem = name.substr(0, dot);
  const std::string ext = name.substr(dot);
  for (int n = 2;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    if (lstat((folder + "/" + candidate).c_str(), &st) != 0) return candidate;
  }
}

bool SupportPackage::addFileToSys(const char* path, const char* subFolder) {
  return addFileToDir(path, m_systemFolder.c_str(), SP_SUPPORT_INFO_SYSTEM, subFolder);
}

bool SupportPackage::addFileToApp(const char* path, const char* subFolder) {
  return addFileToDir(path, m_applicationFolder.c_str(), SP_SUPPORT_INFO_APPLICATION, subFolder);
}

bool SupportPackage::addFileToUsr(const char* path, const char* subFolder) {
  return addFileToDir(path, m_userFolder.c_str(), SP_SUPPORT_INFO_USER, subFolder);
}

// Returns false for a file that is skipped or cannot be copied, and throws only when the subfolder
// cannot be made.
bool SupportPackage::addFileToDir(const char* path, const char* folder, _sp_support_info_type section,
                                  const char* subFolder) {
  if (!path || !folder) return false;
  std::string target(folder);
  const bool hasSub = subFolder && *subFolder;
  if (hasSub) {
    target += "/";
    target += subFolder;
    // mkdir makes one level only, so for a nested subFolder the upper levels must exist already.
    if (!PathFileExists(target.c_str()) && mkdir(target.c_str(), 0700) != 0)
      throw SupportPackageException("Could not create system info path.");
  }
  // Only regular files are gathered (a link to one counts): a folder or a
  // device would give an empty or endless copy.
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const char* slash = strrchr(path, '/');
  std::string name = slash ? slash + 1 : path;
  if (name.empty()) return false;
  // Files of the same name from different folders would otherwise overwrite each other.
  name = uniqueTargetName(target, name);
  const std::string to = target + "/" + name;
  // Application files are copied with secrets masked; the other sections are copied byte for byte.
  const bool ok = section == SP_SUPPORT_INFO_APPLICATION ? copyFileRedacted(path, to.c_str())
                                                        : copyFile(path, to.c_str());
  if (!ok) {
    // The archive takes in the whole folder, so a partial copy would get into it without being
    // listed.
    unlink(to.c_str());
    return false;
  }
  const char* word = sectionWord(section);
  if (word) appendToList(section, hasSub ? std::string(word) + "/" + subFolder + "/" + name
                                         : std::string(word) + "/" + name);
  return true;
}

void SupportPackage::addFilesToApp(const char* pattern, bool recurse, const char* subFolder) {
  addFilesToDir(pattern, m_applicationFolder.c_str(), recurse, SP_SUPPORT_INFO_APPLICATION, subFolder);
}

void SupportPackage::addFilesToDir(const char* pattern, const char* folder, bool recurse,
                                   _sp_support_info_type section, const char* subFolder) {
  (void)recurse;
  if (!pattern || !folder) return;
  glob_t g;
  memset(&g, 0, sizeof g);
  if (glob(pattern, GLOB_TILDE, nullptr, &g) == 0) {
    // The result is ignored, so one unreadable file does not stop the others. A pattern without
    // matches makes glob return nonzero, and nothing is added.
    for (size_t i = 0; i < g.gl_pathc; ++i) addFileToDir(g.gl_pathv[i], folder, section, subFolder);
  }
  globfree(&g);
}

// Adds the list entry only and writes no file.
void SupportPackage::addFileToSysManifest(const char* name) {
  if (!name) return;
  m_systemList.push_back(std::string("system/") + name);
}

// With append the output goes to the end of an existing file, which is not listed again; the first
// call for a name therefore has to come without append.
void SupportPackage::addOutputToSys(const std::vector<std::string>& argv, const char* outputName, bool append) {
  if (argv.empty() || !outputName || !*outputName) return;
  // run() reads its arguments from members, so only one capture may be in progress.
  Vexo_MutexLocker guard(&m_captureLock);
  // Still open only if an earlier run() was left by an exception.
  if (m_outputFd >= 0) {
    close(m_outputFd);
    m_outputFd = -1;
  }
  const std::string path = m_systemFolder + "/" + outputName;
  m_outputFd = open(path.c_str(),
                    O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
  if (m_outputFd < 0) {
    fprintf(stderr, "\n**Error %s\n\n", strerror(errno));
    throw SupportPackageException("Could not write the output of " + argv[0] + ".");
  }
  if (!append) m_systemList.push_back(std::string("system/") + outputName);
  // Points at the caller's vector, so it is valid only during this call and is reset after run().
  m_captureArgv = &argv;
  m_outputName = outputName;
  m_captureError.clear();
  run();
  m_captureArgv = nullptr;
  close(m_outputFd);
  m_outputFd = -1;
  // Thrown last, once the file is closed and the members are reset, so the next capture starts
  // clean.
  if (!m_captureError.empty()) throw SupportPackageException(m_captureError);
}

// Returns 0 in every case; failures go to addOutputToSys through m_captureError. The exit status
// of the command is not examined, so output of a command that ended with an error is kept as it
// is.
int SupportPackage::run() {
  if (!m_captureArgv || m_outputFd < 0) return 0;
  const std::vector<std::string>& argv = *m_captureArgv;
  const int fd = m_outputFd;
  auto note = [fd](const std::string& text) { return MacWriteAll(fd, text.data(), text.size()); };
  // SupportFindSystemProgram gives an empty path for a program it cannot find. That is noted in
  // the output file and is not an error, so the package can still be made.
  if (argv[0].empty() || argv[0][0] != '/') {
    const std::string text =
        argv[0].empty() ? "*** command not available on this system\n"
                        : "*** " + argv[0] + ": command not available on this system\n";
    if (!note(text)) m_captureError = "Could not write " + m_outputName + ".";
    return 0;
  }
  SupportSpawnRunner fallback;
  SupportCommandRunner* runner = m_runner ? m_runner : &fallback;
  SupportCommandResult r = runner->run(argv, [fd](const char* data, size_t size) { return MacWriteAll(fd, data, size); });
  m_pid = -1;
  if (!r.started) {
    const int e = r.startError;
    if (r.pipeFailed) {
      m_captureError = "error creating pipe.";
      return 0;
    }
    // These errors concern the program itself and leave a line in the file, after which gathering
    // goes on. Any other error, such as EAGAIN when no process can be created, makes
    // addOutputToSys throw.
    if (e == ENOENT || e == EACCES || e == ENOEXEC || e == ENOTDIR || e == ELOOP || e == EPERM ||
        e == ENAMETOOLONG) {
      // The program is missing or unusable: the item contributes an error
      // line instead of output.
      if (!note("*** could not start " + argv[0] + ": " + strerror(e) + "\n"))
        m_captureError = "Could not write " + m_outputName + ".";
    } else {
      fprintf(stderr, "\nCould not start %s: %s\n", argv[0].c_str(), strerror(e));
      m_captureError = "Could not start " + argv[0] + ": " + strerror(e);
    }
    return 0;
  }
  if (r.sinkFailed) {
    m_captureError = "Could not write " + m_outputName + ".";
    return 0;
  }
  // What the command wrote before it was stopped is kept, with this line after it.
  if (r.timedOut && !note("\n*** " + argv[0] + " did not finish in time and was stopped\n"))
    m_captureError = "Could not write " + m_outputName + ".";
  return 0;
}

void SupportPackage::addAttachments(FILE* file, const char* sectionName, const std::vector<std::string>& list) {
  if (!file || !sectionName) return;
  fprintf(file, "\t<%s>\n", sectionName);
  for (const std::string& entry : list) {
    const size_t last = entry.rfind('/');
    const std::string dir = last == std::string::npos ? std::string() : entry.substr(0, last);
    const std::string name = last == std::string::npos ? entry : entry.substr(last + 1);
    // The first part of an entry is the section and the rest of its folder is the feature:
    // "application/logs/a.txt" gives feature "logs" and name "a.txt", while "system/a.txt" gives
    // no feature.
    const size_t first = dir.find('/');
    if (first != std::string::npos && first + 1 < dir.size())
      fprintf(file, "\t\t<infofile feature=\"%s\">\n", SupportXmlEscape(dir.substr(first + 1)).c_str());
    else
      fprintf(file, "\t\t<infofile>\n");
    fprintf(file, "\t\t\t<name>%s</name>\n", SupportXmlEscape(name).c_str());
    fprintf(file, "\t\t\t<path>%s</path>\n", SupportXmlEscape(entry).c_str());
    fprintf(file, "\t\t</infofile>\n");
  }
  fprintf(file, "\t</%s>\n", sectionName);
}

bool SupportPackage::writePackageInfo(_sp_package_info_struct* info, const char* path) {
  if (!info || !path || !*path) {
    fprintf(stderr, "\nPackage info missing or invalid output file.");
    return false;
  }
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!f) {
    // fdopen takes over the descriptor only when it succeeds, so after a failure it is closed
    // here.
    if (fd >= 0) close(fd);
    fprintf(stderr, "\nCould not open \"%s\" for output.", path);
    return false;
  }
  // Changes the caller's structure too.
  if (info->version < 1) info->version = 1;
  // One byte more than the capacity passed on, for the ending null. The comment leaves
  // urlEncodeString already escaped, so it is printed without SupportXmlEscape, which would escape
  // it twice.
  std::vector<char> comment(5001);
  urlEncodeString(info->comment.c_str(), comment.data(), 5000);
  fprintf(f, "<?xml version=\"1.0\" ?>\n");
  fprintf(f, "<?xml-stylesheet type=\"text/xsl\" href=\"package.xsl\"?>\n");
  fprintf(f, "<SupportInfo version=\"%d.0\">\n", info->version);
  fprintf(f, "\t<!-- Information for Halcyra Support System -->\n");
  fprintf(f, "\t<application>%s</application>\n", SupportXmlEscape(info->application).c_str());
  fprintf(f, "\t<appversion>%s</appversion>\n", SupportXmlEscape(info->applicationVersion).c_str());
  fprintf(f, "\t<build>%d</build>\n", info->build);
  fprintf(f, "\t<user>%s</user>\n", SupportXmlEscape(info->user).c_str());
  fprintf(f, "\t<company>%s</company>\n", SupportXmlEscape(info->company).c_str());
  fprintf(f, "\t<email>%s</email>\n", SupportXmlEscape(info->email).c_str());
  fprintf(f, "\t<timestamp>%lld</timestamp>\n", info->timestamp);
  fprintf(f, "\t<comment>%s</comment>\n", comment.data());
  if (!m_systemList.empty()) {
    fprintf(f, "\t<!-- System information files -->\n");
    addAttachments(f, "system_info", m_systemList);
  }
  if (!m_applicationList.empty()) {
    fprintf(f, "\t<!-- Application related -->\n");
    addAttachments(f, "app_info", m_applicationList);
  }
  if (!m_userList.empty()) {
    fprintf(f, "\t<!-- User related -->\n");
    addAttachments(f, "user_info", m_userList);
  }
  fprintf(f, "</SupportInfo>\n");
  // The error flag stays set after any failed fprintf above, so one test covers them all.
  bool ok = !ferror(f);
  if (fclose(f) != 0) ok = false;
  if (!ok) fprintf(stderr, "\nCould not write \"%s\".", path);
  return ok;
}

bool SupportPackage::savePackage(const char* path, std::string* error) {
  if (!m_packageInfo) {
    fprintf(stderr, "\nPackage info is null.");
    if (error) *error = "Package info is null.";
    return false;
  }
  if (!path || !*path) {
    fprintf(stderr, "SupportPackage::savePackage - not path given.");
    if (error) *error = "No path given.";
    return false;
  }
  // Written into the package folder before zipping so that it becomes part of the archive. Entries
  // added to the lists later would be missing from it.
  const std::string info = m_packageFolder + "/package.xml";
  if (!writePackageInfo(m_packageInfo, info.c_str())) {
    if (error) *error = "Could not write package.xml.";
    return false;
  }
  bool ok;
  std::string why;
  {
    // The inner block destroys the builder before the failed archive is removed below; its error
    // text is copied out first.
    ZipBuilder zip(path, false);
    zip.addFolderToZip(m_packageFolder.c_str(), true, m_packageFolder.c_str());
    ok = zip.closeFile();
    why = zip.error();
  }
  if (!ok) {
    fprintf(stderr, "\nCould not write the support package \"%s\": %s\n", path, why.c_str());
    if (error) *error = why;
    // A partial archive is no package: it must not be mistaken for one.
    struct stat st;
    // Only a regular file is removed, so a link or a device at that path is left in place.
    if (lstat(path, &st) == 0 && S_ISREG(st.st_mode)) unlink(path);
  }
  return ok;
}

// Hidden folders are removed here too. Success is judged by the folder being gone, so a folder
// that did not exist gives true, while an lstat failure other than ENOENT gives false.
bool SupportPackage::removePackageFolder() {
  if (m_packageFolder.empty()) return false;
  killPath(m_packageFolder.c_str(), false);
  struct stat st;
  return lstat(m_packageFolder.c_str(), &st) != 0 && errno == ENOENT;
}

// Despite the name this writes character entities, not percent codes: "#" becomes "&#35;" and a
// line feed becomes "<br />". Bytes from 0x80 up pass unchanged. output needs capacity + 1 bytes,
// because the ending null is not counted.
void SupportPackage::urlEncodeString(const char* text, char* output, size_t capacity) {
  if (!output) return;
  output[0] = 0;
  if (!text) return;
  size_t used = 0;
  char piece[16];
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    const unsigned char c = *p;
    const char* add = nullptr;
    switch (c) {
      case '\n': add = "<br />"; break;
      case '"': add = "&quot;"; break;
      case '&': add = "&amp;"; break;
      case '<': add = "&lt;"; break;
      case '>': add = "&gt;"; break;
      case '!': case '#': case '$': case '%': case '*': case '+': case ',': case '-': case '/':
      case ':': case ';': case '=': case '?': case '@': case '{': case '|': case '}': case '~':
        snprintf(piece, sizeof piece, "&#%d;", c);
        add = piece;
        break;
      default:
        // Tab, carriage return and the other control characters (which XML
        // cannot carry) are dropped.
        if (c < 0x20) continue;
        piece[0] = static_cast<char>(c);
        piece[1] = 0;
        add = piece;
        break;
    }
    const size_t len = strlen(add);
    // Stops before a piece that does not fit, so an entity is never cut: with capacity 5, "a&"
    // gives "a", because "&amp;" would need 6 in all.
    if (used + len > capacity) break;
    memcpy(output + used, add, len);
    used += len;
    output[used] = 0;
  }
}

bool SupportPackage::copyFile(const char* from, const char* to) {
  if (!from || !to) return false;
  FILE* in = fopen(from, "rb");
  if (!in) return false;
  FILE* out = fopen(to, "wb");
  if (!out) {
    fclose(in);
    return false;
  }
  bool ok = true;
  char block[1024];
  for (;;) {
    size_t got = fread(block, 1, sizeof block, in);
    // fread gives 0 both at the end and on an error, so ferror decides. A shorter last block is
    // simply written with its own length.
    if (got == 0) {
      if (ferror(in)) ok = false;
      break;
    }
    if (fwrite(block, 1, got, out) != got) {
      ok = false;
      break;
    }
  }
  fclose(in);
  if (fclose(out) != 0) ok = false;
  return ok;
}

bool SupportPackage::getPathToDesktop(char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  return MacFindFolder(kMacDesktopFolder, false, buffer, size) == kMacNoErr;
}

// Keeps hidden folders, unlike removePackageFolder, so path itself also stays when one is inside.
// The result counts the entries met that are not folders.
int SupportPackage::killDirectory(const char* path) { return killPath(path, true); }
