// A process that removes one item of the Quevane history by a streamed
// rewrite, as Quevane's Remove does, held at one moment of it so that a
// test can kill it there:
//
//   store_rewrite_child <hold folder> <moment> <uid>
//
// moment: "streaming" (the replacement partly written, at its first
// hand-over to the disk), "ShadowRQ-History.txt" (just before the history
// as it stood is named the shadow), "RQ-History.txt" (just before the
// replacement is renamed over the history), or "failed" (no hold: the
// first rewrite's last rename fails, then a second rewrite runs whole).
// The hold writes "<hold folder>/held" and waits for the test (HoldPoint.h).
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "../common/HoldPoint.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"

namespace {

const char* gFolder = nullptr;
const char* gMoment = nullptr;
bool gFailOnce = false;

int realRenameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static auto real = reinterpret_cast<int (*)(int, const char*, int, const char*)>(dlsym(RTLD_NEXT, "renameat"));
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(fromFolder, from, toFolder, to);
}

int systemRename(const char* from, const char* to) { return realRenameat(AT_FDCWD, from, AT_FDCWD, to); }

bool at(const char* moment) { return gMoment && strcmp(gMoment, moment) == 0; }

}  // namespace

// The rewrite names the shadow through rename() and puts its replacement
// in place through renameat() (from the folder held): held (or failed)
// before the rename whose new name is the moment's file.
extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  const char* slash = to ? strrchr(to, '/') : nullptr;
  const char* name = slash ? slash + 1 : to;
  if (name && at(name)) holdpoint::holdHere(gFolder, name, systemRename);
  if (name && gFailOnce && strcmp(name, TARKU_PISS_RQ_HISTORY_FILE) == 0) {
    gFailOnce = false;
    errno = EIO;
    return -1;
  }
  return realRenameat(fromFolder, from, toFolder, to);
}

extern "C" int rename(const char* from, const char* to) { return renameat(AT_FDCWD, from, AT_FDCWD, to); }

// The replacement is handed to the disk after each MiB written.
extern "C" int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
  static bool held = false;
  if (at("streaming") && !held) {
    held = true;
    holdpoint::holdHere(gFolder, "streaming", systemRename);
  }
  (void)fd;
  (void)offset;
  (void)nbytes;
  (void)flags;
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  gFolder = argv[1];
  gMoment = argv[2];
  const std::string uid = argv[3];
  auto removeIt = [&] {
    TarkuPISSRenderQueueHistory history;
    int removed = 0;
    const int done = history.RewriteEachItem(
        [&](TarkuPISSRenderQueueItem& item, int) {
          char* value = nullptr;
          const bool named = item.GetItem(&value, TARKU_PISS_RQ_UID_SECTION, TARKU_PISS_RQ_UID_KEY) && uid == value;
          free(value);
          return named ? TarkuPISSRenderQueueHistory::kDropItem : TarkuPISSRenderQueueHistory::kKeepItem;
        },
        nullptr, &removed);
    return done == 1 && removed == 1;
  };
  if (at("failed")) {
    gFailOnce = true;
    if (removeIt()) return 3;  // the first must fail
    return removeIt() ? 0 : 4;
  }
  return removeIt() ? 0 : 5;
}
