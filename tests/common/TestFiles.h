// Small helpers tests share for looking at files and "key=value" reports.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testhome {

// The "key=value" lines of a text; other lines are passed over, a later
// key wins.
std::map<std::string, std::string> parseReport(const std::string& text);

// parseReport of a whole file; empty when it cannot be read.
std::map<std::string, std::string> readReport(const std::string& path);

bool endsWith(const std::string& text, const std::string& end);

// The path leads to something (links followed).
bool pathExists(const std::string& path);

// The name itself is there, even a link that leads nowhere.
bool entryExists(const std::string& path);

// The names in a folder without "." and "..", sorted; empty when it cannot
// be read.
std::vector<std::string> listFolder(const std::string& path);

// Runs body in a forked child whose regular files cannot grow beyond
// maxBytes (a write past it fails with EFBIG, as on a full disk); the
// child's exit code is body's result. -1 when the child could not run or
// did not exit normally.
int runWithFileSizeLimit(size_t maxBytes, const std::function<int()>& body);

// A folder in which no new file can be made while this object lives (the
// files in it stay readable and writable in place): without write
// permission for a plain user, marked immutable for the superuser, whom
// permissions do not stop. usable() is false where neither can be done;
// release() opens the folder again before the object ends.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(const std::string& path);
  ~UnwritableFolder() { release(); }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;
  void release();
  bool usable() const { return usable_; }

 private:
  std::string path_;
  int flags_ = 0;
  bool usable_ = false;
};

}  // namespace testhome
