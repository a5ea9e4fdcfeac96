#include "ScenerelayTools.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LWScene.h"
#include "MacFolders.h"
#include "MacPaths.h"
#include "MacProcesses.h"

const char* const kScenerelayCFMLauncher = "/System/Library/Frameworks/Carbon.framework/Versions/A/Support/LaunchCFMApp";
const char* const kScenerelayCFMContentVolume = "/Volumes/Macintosh HD";
const char* const kScenerelayCmdLineFileName = "LWSN cmdLine";

namespace {

// Paths in the host's encoding fit 1024 bytes with their terminator.
const size_t kMostPathBytes = 1023;
// launchApp's argument vector has room for 100 entries, the last one null.
const size_t kMostLaunchEntries = 99;


// A pipe whose ends are both above descriptor 2; the reading end is closed
// on exec, the writing end is kept (the renderer holds it).
bool abovePipe(int ends[2]) {
  int raw[2];
  if (pipe(raw) != 0) return false;
  ends[0] = fcntl(raw[0], F_DUPFD_CLOEXEC, 3);
  ends[1] = fcntl(raw[1], F_DUPFD, 3);
  close(raw[0]);
  close(raw[1]);
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  if (ends[0] >= 0) close(ends[0]);
  if (ends[1] >= 0) close(ends[1]);
  return false;
}

}  // namespace

std::string ScenerelayFolderOf(const std::string& path) {
  std::vector<char> copy(path.begin(), path.end());
  copy.push_back('\0');
  return dirname(copy.data());
}

bool PosixToHFS(const std::string& path, std::string* out) {
  std::string hfs;
  if (!out || path.empty()) return false;
  // A relative path names a file below the working folder.
  std::string absolute = path;
  if (path[0] != '/') {
    std::vector<char> cwd(4096);
    if (!getcwd(cwd.data(), cwd.size())) return false;
    absolute = std::string(cwd.data()) + "/" + path;
  }
  if (!MacPosixToHFS(absolute, &hfs) || hfs.size() > kMostPathBytes) return false;
  *out = hfs;
  return true;
}

bool HFSToPosix(const std::string& path, std::string* out) {
  std::string posix;
  if (!out || !MacHFSToPosix(path, &posix) || posix.size() > kMostPathBytes) return false;
  *out = posix;
  return true;
}

bool getBasePath(const char* path, char* out, size_t size, bool hfs) {
  if (!path || !out || size == 0) return false;
  std::string folder;
  if (!hfs) {
    folder = ScenerelayFolderOf(path);
  } else {
    std::string posix;
    if (!HFSToPosix(path, &posix) || !PosixToHFS(ScenerelayFolderOf(posix), &folder)) return false;
  }
  size_t n = folder.size() < size - 1 ? folder.size() : size - 1;
  memcpy(out, folder.data(), n);
  out[n] = '\0';
  return true;
}

bool ScenerelayHasControlCharacter(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; ++p)
    if (*p < 32 || *p == 127) return true;
  return false;
}

bool ScenerelayWriteWhole(const std::string& path, const std::string& text) {
  if (path.empty()) return false;
  std::string name = path + ".XXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  if (fd < 0) return false;
  // The file gets the mode a newly created one would have (0666 less the
  // umask), not mkstemp's 0600.
  mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0 && MacWriteAll(fd, text.data(), text.size());
  ok = close(fd) == 0 && ok;
  if (ok && rename(buf.data(), path.c_str()) == 0) return true;
  unlink(buf.data());
  return false;
}

bool WriteLWSNCmdLine(const char* folder, const char* contentFolder, const char* scenePath, int first, int end,
                      int step) {
  if (!folder) return false;
  std::string content, scene;
  if (!contentFolder || !scenePath || !PosixToHFS(contentFolder, &content) || !PosixToHFS(scenePath, &scene)) {
    fprintf(stderr, "\nScenerelay: ERROR: content or scene directory is invalid.\n\n");
    return false;
  }
  if (content.find('"') != std::string::npos || scene.find('"') != std::string::npos) return false;
  char line[3 * 1024 + 128];
  snprintf(line, sizeof line, "-3 -d\"%s\" \"%s\" %d %d %d\n", content.c_str(), scene.c_str(), first, end, step);
  return ScenerelayWriteWhole(std::string(folder) + "/" + kScenerelayCmdLineFileName, line);
}

std::vector<std::string> ScenerelayLaunchArguments(const char* path, const char* text) {
  std::vector<std::string> args;
  args.push_back(path ? path : "");
  const std::string t = text ? text : "";
  size_t at = 0;
  while (at < t.size() && args.size() < kMostLaunchEntries) {
    size_t end = at;
    bool quoted = false;
    while (end < t.size() && (quoted || t[end] != ' ')) {
      if (t[end] == '"') quoted = !quoted;
      ++end;
    }
    std::string part = t.substr(at, end - at);
    if (part.find('"') != std::string::npos) part = part.size() >= 2 ? part.substr(1, part.size() - 2) : "";
    args.push_back(part);
    at = end + 1;
  }
  return args;
}

void launchApp(const char* path, const char* text) {
  std::vector<std::string> args = ScenerelayLaunchArguments(path, text);
  for (size_t i = 0; i < args.size(); ++i) printf(">>> _argv[%i]='%s'\n", static_cast<int>(i), args[i].c_str());
  fflush(stdout);
  fflush(stderr);
  std::vector<std::string> run = args;
  if (path && strcmp(path, kScenerelayCFMLauncher) == 0) {
    // The launcher's own work: the application alone, no other argument.
    if (args.size() < 2 || args[1].empty()) {
      errno = ENOENT;
      return;
    }
    run = {args[1]};
  }
  std::vector<char*> argv;
  for (std::string& a : run) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  char* environment[] = {nullptr};
  execve(run[0].c_str(), argv.data(), environment);
}

std::string ScenerelayMakePrivateSceneFile() {
  std::string folder = MacFolderPath(kMacTemporaryFolder, true);
  if (folder.empty()) throw LWSceneWriterException("No scene output file provided.");
  std::string name = folder + "/ap2temp-XXXXXX.lws";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  int fd = mkstemps(buf.data(), 4);
  if (fd < 0) throw LWSceneWriterException("Could not open open scene file for output.");
  close(fd);
  const std::string path(buf.data());

  // The watcher reads a pipe whose only writing end stays with this
  // program (and so with the renderer that replaces it, and that one's
  // children); the end of all of them is the pipe's end of input.
  // Both ends lie above the standard descriptors, even when this program
  // was started with some of those closed: the watcher puts /dev/null on
  // 0, 1 and 2, which must not replace its reading end, and the renderer's
  // output must not go into the pipe.
  int ends[2];
  if (!abovePipe(ends)) {
    unlink(path.c_str());
    throw LWSceneWriterException("Could not open open scene file for output.");
  }
  fflush(stdout);
  fflush(stderr);
  pid_t first = fork();
  if (first == 0) {
    // A session of its own, so that a stop of the renderer's process group
    // does not reach it; nothing of the renderer's output is held open.
    setsid();
    if (fork() != 0) _exit(0);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    long most = sysconf(_SC_OPEN_MAX);
    if (most < 0 || most > 65536) most = 65536;
    for (int i = 3; i < most; ++i)
      if (i != ends[0]) close(i);
    char c;
    for (;;) {
      ssize_t n = read(ends[0], &c, 1);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    unlink(path.c_str());
    _exit(0);
  }
  close(ends[0]);
  if (first < 0) {
    close(ends[1]);
    unlink(path.c_str());
    throw LWSceneWriterException("Could not open open scene file for output.");
  }
  while (waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
  }
  // ends[1] stays open, also across the start of the renderer.
  return path;
}
