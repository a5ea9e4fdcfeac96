#include "TestHome.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace testhome {
namespace {
std::string g_root;
std::atomic<int> g_counter{0};
}  // namespace

const std::string& root() { return g_root; }

std::string makeTempDir(const std::string& stem) {
  std::string path = g_root + "/" + stem + "-" + std::to_string(g_counter++) + "-XXXXXX";
  if (!mkdtemp(&path[0])) throw std::runtime_error("mkdtemp failed");
  return path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool writeFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  return static_cast<bool>(out);
}

bool appendFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ssize_t n;
  do {
    n = write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  const bool ok = n == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && ok;
}

void removeTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        removeTree(path + "/" + e->d_name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

namespace {
bool g_keepHome = false;

// The caller's settings of the programs under test, of the UI layer and of
// the user's folders would steer every program a test starts (an answer
// script of the caller's is read before the test's own), so a test process
// starts without any of them; each test sets what it needs.
void clearCallersSettings() {
  static const char* const kPrefixes[] = {"AMBREL_", "COMPHOST_", "VEXO_", "QT_", "XDG_"};
  std::vector<std::string> names;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    for (const char* prefix : kPrefixes)
      if (entry.compare(0, strlen(prefix), prefix) == 0) names.push_back(entry.substr(0, entry.find('=')));
  }
  for (const std::string& name : names) unsetenv(name.c_str());
}
}  // namespace

void setUp() {
  // The two settings of the test run itself are read before the rest go.
  const char* baseSetting = getenv("AMBREL_TEST_TMP_BASE");
  const std::string base = baseSetting && *baseSetting ? baseSetting : "/tmp";
  g_keepHome = getenv("AMBREL_KEEP_TEST_HOME") != nullptr;
  clearCallersSettings();
  std::string tmpl = base + "/ambrel-test-XXXXXX";
  if (!mkdtemp(&tmpl[0])) throw std::runtime_error("mkdtemp failed");
  g_root = tmpl;
  const std::string home = g_root + "/home";
  const std::string config = home + "/.config";
  const std::string data = home + "/.local/share";
  const std::string tmp = g_root + "/tmp";
  for (const std::string& d : {home, home + "/.local", config, data, tmp}) mkdir(d.c_str(), 0700);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("TMPDIR", tmp.c_str(), 1);
  // The plug-in's update check never leaves this machine in a test: it asks
  // a port where nothing answers unless a test points it at a server.
  setenv("AMBREL_TEST_UPDATE_HOST", "127.0.0.1:1", 1);
  // A thread that must never wait for a store file lock (the host's main
  // thread in its hooks, say) and asks for a wait ends its process at once,
  // so that no test passes through such a wait.
  setenv("AMBREL_TEST_LOCK_WAIT_FAULTS", "abort", 1);
}

void tearDown() {
  if (!g_keepHome && !g_root.empty()) removeTree(g_root);
}

}  // namespace testhome
