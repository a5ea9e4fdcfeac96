// A process that moves one finished item of the Quevane queue to its
// history in the move's three steps (the item's end written into the queue
// and committed; the item appended to the history; the queue committed
// without it) and is held at one step of the move, so that a test can kill
// it there:
//
//   store_move_child <hold folder> <step> <uid>
//
// step: "loaded" (after the queue's load), "marked" (after the end's
// commit, before the append), "appended" (after the append to the history,
// before the queue's commit), "ShadowRQ.txt" or "RQ.txt" (just before the
// last commit renames that file into place), "committed".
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
const char* gStep = nullptr;
// The renames of the last commit are held; the end's commit runs through.
bool gRenamesHeld = false;

int realRenameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static auto real = reinterpret_cast<int (*)(int, const char*, int, const char*)>(dlsym(RTLD_NEXT, "renameat"));
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(fromFolder, from, toFolder, to);
}

int systemRename(const char* from, const char* to) { return realRenameat(AT_FDCWD, from, AT_FDCWD, to); }

void holdAt(const char* step) {
  if (strcmp(step, gStep) == 0) holdpoint::holdHere(gFolder, step, systemRename);
}

}  // namespace

// The store's commits rename their new files into place through rename()
// or renameat() (from the folder held): this one holds before the rename
// whose new name is the step's file.
extern "C" int rename(const char* from, const char* to) {
  if (gStep && to && gRenamesHeld) {
    const char* slash = strrchr(to, '/');
    holdAt(slash ? slash + 1 : to);
  }
  return systemRename(from, to);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  if (gStep && to && gRenamesHeld) {
    const char* slash = strrchr(to, '/');
    holdAt(slash ? slash + 1 : to);
  }
  return realRenameat(fromFolder, from, toFolder, to);
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  gFolder = argv[1];
  gStep = argv[2];
  const std::string uid = argv[3];
  TarkuPISSRenderQueue queue;
  if (!queue.StartTransaction()) return 3;
  holdAt("loaded");
  queue.PrepareRenderQueueList();
  int id = 0, found = -1;
  while (TarkuPISSRenderQueueItem* item = queue.GetNextRenderQueueItemInList()) {
    ++id;
    char* value = nullptr;
    if (item->GetItem(&value, TARKU_PISS_RQ_UID_SECTION, TARKU_PISS_RQ_UID_KEY) && uid == value) {
      found = id;
      item->ChangeItem("DynamicKVP", "Status", "Done");
    }
    free(value);
  }
  if (found < 0) return 4;
  if (!queue.Commit()) return 6;
  holdAt("marked");
  if (!queue.StartTransaction()) return 3;
  if (!queue.MoveRenderQueueItemToHistory(found)) return 5;
  holdAt("appended");
  gRenamesHeld = true;
  if (!queue.Commit()) return 6;
  holdAt("committed");
  return 0;
}
