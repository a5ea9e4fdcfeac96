// The foreground controller's answers to Quevane's requests: start the
// queue, add an external render job, and copy a finished item back into the
// user's project.
//
// "Send to AE", the rule (ProjectTie in VexoSafeFiles.h and the project
// note, Vexo_ProjectNote.h, point here):
//   - The row is read on the Quevane store thread (the read may wait for
//     the history's lock, the store's whole wait); the host's main thread
//     answers the host meanwhile and does the host's part once the row is
//     read. A row that cannot be read is told (historyRowNotFoundText).
//   - What ties a row: the identity of the folder that held the project's
//     file, and of the file, when the row was queued from the open project
//     whose note was tied (or when an item was last written into it)
//     (kRowTieKey). The folder decides: the user's saves put a new file
//     there but keep the folder. A row queued before ties were kept is
//     untied.
//   - The open project (the row's path is the open project's): written
//     only where its note is tied (the host's own save of it, then
//     afterOwnSave, ties it only in the note's folder; the copy reads the
//     tied file). A tied row whose folder is not the note's is written
//     there, and tied to it, only when no other user can rename anything
//     on the way of the path: the user's own open of the project from the
//     row's path proves the folder (a restore from a backup, a folder
//     copied away and back or replaced by a sync tool, a renamed folder).
//     Elsewhere it is refused, and the text says that the item must be
//     queued again (kQueueTheItemAgain): no open of the user's proves it.
//   - A project that is not open: only in the folder its row is tied to;
//     an untied row only where no other user can rename anything on the
//     way of its path, and a missing folder or file is told as missing.
//     Refused otherwise, with kOpenYourProject: the user's own open leads
//     to the case above (with kQueueTheItemAgain where that open is
//     refused too).
//   - Each step that checks: before anything is asked (the row's project,
//     the rendered copy is the row's, the file may be written, its folder
//     takes a new file), again after the question (which may wait long),
//     and at the write (the name in the folder held since the check must
//     still lead to the very file read).
//   - The private copy: for a project that is not open and lacks the
//     item's render item, the host never opens or saves the user's path.
//     The file checked is read through the folder checked into a private
//     copy in a private folder (0700) of the user's temporary folder; the
//     host opens the copy, adds the render item and saves the copy; the
//     result is written back through the folder checked, into the very
//     file read, only while its name there still leads to it, unchanged
//     (device, inode, size and content as read). No exchange of a folder on
//     the way, at any moment, changes what is read or where it goes. The
//     private folder is noted as this process's temporary folder before it
//     is made (the copier's files go in it too), so that a kill at any
//     moment leaves nothing the next start does not remove. A copy whose
//     footage the host took in the private folder (a path the file names
//     relative to its own folder) is not written back: the user's own open
//     of the project takes it in the project's folder, and is advised.
//   - Quevane is told "successfully updated" only when the item went in
//     and its row's mark in the history is written; an item that went in
//     whose mark waits, or could not be written, is told as inserted, with
//     what became of the mark.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "AEGP_SuiteHandler.h"
#include "ExternalJobRequest.h"
#include "PlatformUtilities.h"
#include "TarkuAEGPUtilities.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuPISSRenderQueueItem.h"
#include "TarkuQuevaneRecords.h"
#include "TarkuQuevaneStoreThread.h"
#include "TarkuRIFXRenderDumper.h"
#include "TarkuRQItemCopier.h"
#include "VexoIPCEvent.h"
#include "VexoModalAlerts.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "VexoQuevaneEvents.h"
#include "VexoRQProcess.h"
#include "VexoSafeFiles.h"
#include "VexoTemporaryFiles.h"
#include "Vexo_ProjectNote.h"
#include "Vexo_CopyBackPaths.h"
#include "Vexo_ForegroundPlugin.h"
#include "Vexo_Logging.h"
#include "ui/HostChrome.h"

namespace {

const char kBusy[] =
    "Ambrel Pro is currently busy performing another activity. Please try this operation again when Ambrel Pro is "
    "idle.";
const char kCancelled[] = "The operation was cancelled by the user.";
const char kInternal[] = "An internal After Effects error occurred during the operation.";

// The history item's values the copy-back reads.
struct CopyBackItem {
  int recordedIndex = 0;
  std::string userProject;      // host style
  std::string renderedProject;  // POSIX
  std::string comp;
  std::string status;
  int timeStarted = 0;
  int timeDuration = 0;
  std::vector<std::string> outputPaths;
  // What ties the row to the project it was queued from (or last written
  // into); rows queued before it was kept have none (tieText empty).
  std::string tieText;
  VexoSafeFiles::ProjectTie tie;
};

CopyBackItem readCopyBackItem(TarkuPISSRenderQueueItem* item) {
  CopyBackItem out;
  item->GetItem(&out.recordedIndex, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_AERQITEM);
  out.userProject = TarkuQVQGetString(item, TARKU_QVQ_SECTION_ITEM, "OriginalProjectPath");
  out.renderedProject = TarkuQVQGetString(item, TARKU_QVQ_SECTION_ITEM, "TarkuProjectPath");
  out.comp = TarkuQVQGetString(item, TARKU_QVQ_SECTION_ITEM, "Comp");
  out.status = TarkuQVQGetStatus(item);
  item->GetItem(&out.timeStarted, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_TIME_STARTED);
  item->GetItem(&out.timeDuration, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_TIME_DURATION);
  out.tieText = TarkuQVQGetString(item, TARKU_QVQ_SECTION_ITEM, Vexo_ProjectNote::kRowTieKey);
  out.tie = VexoSafeFiles::ProjectTie::parse(out.tieText);
  item->PrepareOuputModuleList();
  while (TarkuPISSRenderQueueItemOutputModule* module = item->GetNextOutputModuleInList()) {
    char* path = nullptr;
    module->GetItem(&path, TARKU_QVQ_SECTION_OUTPUT, TARKU_QVQ_KEY_OUTPUT_PATH);
    out.outputPaths.push_back(path ? path : "");
    free(path);
  }
  return out;
}

using VexoSafeFiles::kCheckTheFolder;
using VexoSafeFiles::kOpenYourProject;

// Trusts the file the path of a row's project that is not open leads to,
// in *file: only in the folder the row is tied to, or, for a row queued
// before ties were kept, only where no other user can rename anything on
// the way (another user's exchange could lead the path anywhere). Every
// step that opens, saves or writes that project asks again. kReplaceOk, or
// why not (kReplaceNotTheOpenedFile with *why when it is not shown to be
// the project queued).
VexoSafeFiles::ReplaceProblem trustRowProject(const CopyBackItem& item, const std::string& posix,
                                              VexoSafeFiles::TrustedFile* file, std::string* why) {
  if (!item.tieText.empty() && !item.tie.known) {
    *why = "the item's record of the project it was queued from (\"" + item.tieText + "\") cannot be read";
    return VexoSafeFiles::kReplaceNotTheOpenedFile;
  }
  if (!item.tie.known) {
    // A missing folder or file is told as such by the steps after.
    const std::string missing = VexoSafeFiles::missingOnPath(posix);
    if (!missing.empty()) {
      *why = missing;
      return VexoSafeFiles::kReplaceMissing;
    }
    std::string where;
    if (!VexoSafeFiles::onlyUserRenamesOnPath(posix, &where)) {
      *why = "the item was queued before Ambrel Pro kept the folder of the project it was queued from, and " + where +
             " on the way to " + posix + ", so the file there may be another project";
      return VexoSafeFiles::kReplaceNotTheOpenedFile;
    }
  }
  return file->trustTied(posix, item.tie, why);
}

// What the user reads when a row tied to one folder finds its project in
// another, where another user can rename something on the way: a path led
// elsewhere for a while leads back, but the user's own open of the project
// does not prove another folder (a restore, a copy back, a renamed copy),
// so the refusal stands there, and only the item queued again goes in.
const char kQueueTheItemAgain[] =
    "Please check that the project's path leads to your project's folder and send the item again. If it does (the "
    "folder restored from a backup, copied back or replaced by a copy), Ambrel Pro cannot tell that it holds the "
    "project this item was queued from, as another user can rename folders on the way to it, even once you open "
    "the project there: the item must then be queued again";

// Where the refusal of a row's project that is not open leads the user: to
// the user's own open of the project from the row's path, unless the path
// leads into another folder than the row is tied to and another user can
// rename on its way, where that open is refused too (kQueueTheItemAgain).
const char* leadOn(const CopyBackItem& item) {
  char posix[1024] = {0};
  if (!item.tie.known || PlatformUtilities::CFMToPosix(item.userProject.c_str(), posix, sizeof posix) != 0 ||
      !posix[0] || VexoSafeFiles::onlyUserRenamesOnPath(posix))
    return kOpenYourProject;
  VexoSafeFiles::TrustedFile file;
  struct stat folder;
  if (file.trust(posix) == VexoSafeFiles::kReplaceOk && fstat(file.folder(), &folder) == 0 &&
      !item.tie.isFolder(folder))
    return kQueueTheItemAgain;
  return kOpenYourProject;
}

// The sentence for the user when a row's project that is not open is not
// shown to be the one queued (also logged): nothing is saved, opened or
// written.
std::string notTheQueuedProjectText(const CopyBackItem& item, const std::string& why) {
  vexo_logError("Send to AE refused: %s.", why.c_str());
  return "\"Send to AE\" did not update \"" + item.userProject + "\" (nothing was saved, opened or written): " + why +
         ". " + leadOn(item) + ".";
}

// Whether the row's project, when it is not the open one, is shown to be
// the one queued (trustRowProject). False, with the sentence for the user
// appended to *text, when it is not: nothing is written there.
bool rowProjectIsTheQueuedOne(const CopyBackItem& item, std::string* text) {
  char posix[1024] = {0};
  if (PlatformUtilities::CFMToPosix(item.userProject.c_str(), posix, sizeof posix) != 0 || !posix[0]) return true;
  VexoSafeFiles::TrustedFile file;
  std::string why;
  // A missing project or a link refused is told by the steps after.
  if (trustRowProject(item, posix, &file, &why) != VexoSafeFiles::kReplaceNotTheOpenedFile) return true;
  *text += notTheQueuedProjectText(item, why);
  return false;
}

// Whether the project copy the row names is the project the row was
// rendered from. The row records, from that copy at queueing, the render
// item's index and its output modules' paths; the copy must still hold
// that render item with as many output modules and the same paths. A copy
// number handed out again (the projects folder emptied by hand) names
// another project's copy, whose render item must never be written into
// the user's project. False, with the sentence for the user appended to
// *text, when the copy cannot be read or is another project's.
bool copyIsTheRowsProject(const CopyBackItem& item, int hostVersion, std::string* text) {
  const std::string refused = "\"Send to AE\" was refused: ";
  const std::string nothing = " Nothing was written into \"" + item.userProject + "\".";
  if (item.renderedProject.empty()) {
    vexo_logError("Send to AE: the item names no project copy; nothing is written into %s.",
                  item.userProject.c_str());
    *text += refused + "this item names no project copy it was rendered from." + nothing;
    return false;
  }
  const int fd = open(item.renderedProject.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    vexo_logError("Send to AE: the project copy %s cannot be read (%s); nothing is written into %s.",
                  item.renderedProject.c_str(), strerror(error), item.userProject.c_str());
    *text += refused + "the project copy \"" + item.renderedProject +
             "\" this item was rendered from cannot be read (" + strerror(error) + ")." + nothing;
    return false;
  }
  // Something other than a file at the name (a FIFO would hold the
  // reader) is no copy.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    vexo_logError("Send to AE: the project copy %s is not a file; nothing is written into %s.",
                  item.renderedProject.c_str(), item.userProject.c_str());
    *text += refused + "the project copy \"" + item.renderedProject + "\" this item was rendered from is not a file." +
             nothing;
    return false;
  }
  close(fd);
  TarkuRIFXRenderDumper dumper;
  dumper.hostVersion = hostVersion;
  dumper.parse(item.renderedProject);
  std::vector<std::string> held;
  bool same = dumper.getOutputModulePaths(item.recordedIndex, &held) && held.size() == item.outputPaths.size();
  // The row holds the host's HFS form, the copy's records their own form:
  // compared after each is converted from the form it is in.
  for (size_t i = 0; same && i < held.size(); ++i) same = VexoSameOutputPath(item.outputPaths[i], held[i]);
  if (same) return true;
  vexo_logError("Send to AE: the project copy %s does not hold this item's render item %d with its output modules: "
                "it is another project's copy; nothing is written into %s.",
                item.renderedProject.c_str(), item.recordedIndex, item.userProject.c_str());
  *text += refused + "the project copy \"" + item.renderedProject +
           "\" is no longer the project this item was rendered from: it does not hold the item's render item with "
           "the same output modules (another project's copy may have taken its name)." +
           nothing;
  return false;
}

// Why "Send to AE" found no row to copy back: the history could not be
// loaded (its lock held by another process past the store's wait, its lock
// file or the history unusable), or the row is no longer in it.
std::string historyRowNotFoundText(const TarkuPISSRenderQueueHistory& history, bool loaded) {
  const std::string start = "\"Send to AE\" did not update any project: ";
  const std::string file = history.getPathToQueueFile();
  if (loaded)
    return start + "this item is no longer in the Quevane history \"" + file +
           "\" (it was removed, or the history was cleared or replaced, after the list was shown). Please show "
           "the history again and choose the item there.";
  const std::string& lock = history.getLockNotTaken();
  if (!lock.empty()) {
    const int error = history.getLockError();
    if (error == 0)
      return start + "the Quevane history \"" + file + "\" stayed locked by another process for the whole wait of " +
             std::to_string(kPISSLockTimeoutMs / 1000) + " s (its lock file \"" + lock +
             "\"). Please try again when Quevane is done with its history.";
    return start + "the lock file \"" + lock + "\" of the Quevane history could not be used (" + strerror(error) +
           ").";
  }
  if (!history.getPathNotWritten().empty()) {
    const std::string reason = history.getWriteReason();
    return start + "the Quevane history \"" + history.getPathNotWritten() + "\" could not be made" +
           (reason.empty() ? std::string() : " (" + reason + ")") + ".";
  }
  const std::string reason = history.getPathNotRead().empty() ? std::string() : history.getReadReason();
  return start + "the Quevane history \"" + file + "\" could not be read" +
         (reason.empty() ? std::string() : " (" + reason + ")") + ".";
}

// A private folder (0700) of this process in the user's temporary folder,
// named prefix, the process's id and a random part. It is noted as this
// process's temporary folder before it is made, so that a kill at any
// moment leaves nothing the next start does not remove, and it goes with
// what it holds (the host's staged saves and the copier's files among
// them) when the object ends.
class NotedTemporaryFolder {
 public:
  NotedTemporaryFolder() = default;
  ~NotedTemporaryFolder() {
    if (!m_path.empty()) VexoTemporaryFiles::remove(m_path);
  }
  NotedTemporaryFolder(const NotedTemporaryFolder&) = delete;
  NotedTemporaryFolder& operator=(const NotedTemporaryFolder&) = delete;

  // False, with *why in words that finish "because ", when none could be
  // made.
  bool make(const char* prefix, std::string* why) {
    const std::string temp = VexoTemporaryFiles::folder();
    if (temp.empty()) {
      *why = VexoTemporaryFiles::whyNoFolder();
      return false;
    }
    static std::mt19937_64 random{std::random_device{}()};
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      std::string path = temp + prefix + std::to_string(long(getpid())) + "-";
      for (int i = 0; i < 6; ++i) path += kLetters[random() % (sizeof kLetters - 1)];
      // Only this process makes names with its id; one left by a gone
      // process of the same id is passed over, never noted.
      struct stat st;
      if (lstat(path.c_str(), &st) == 0) continue;
      if (!VexoTemporaryFiles::add(path, true)) {
        *why = "its private folder could not be noted in your temporary folder " + temp;
        return false;
      }
      if (mkdir(path.c_str(), 0700) == 0) {
        m_path = path;
        return true;
      }
      error = errno;
      VexoTemporaryFiles::remove(path);
    }
    *why = "no private folder could be made in your temporary folder " + temp + " (" + strerror(error) + ")";
    return false;
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// A fresh file of this user's alone (0600) in folder, or empty with errno
// set.
std::string makeTempFileIn(const std::string& folder) {
  const std::string path = folder + "/_APro-Update";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::string();
  close(fd);
  return path;
}

// The reads of the rows "Send to AE" was asked for. A read may wait for
// the history's lock (the store's whole wait, while Quevane's Remove
// rewrites a long history): it runs on the Quevane store thread, never on
// the host's main thread, which meanwhile answers the host. The row found
// (or why none was) is kept here, in the order asked, until the idle hook
// takes it and does the host's part with it.
struct RowRead {
  const void* owner = nullptr;  // the controller asked
  TarkuQVQItemRef ref;
  bool posted = false;
  bool done = false;
  bool loaded = false;
  int listId = -1;
  std::unique_ptr<TarkuPISSRenderQueueItem> row;
  std::string notFound;  // why no row was found (historyRowNotFoundText)
};

class RowReads {
 public:
  // A request came from Quevane (any thread).
  void requested(const void* owner, const std::string& uid, int index) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto read = std::make_shared<RowRead>();
    read->owner = owner;
    read->ref = {uid, index};
    m_reads.push_back(read);
  }
  // The reads asked for and not yet posted, marked posted (main thread).
  std::vector<std::shared_ptr<RowRead>> takeNew(const void* owner) {
    std::lock_guard<std::mutex> guard(m_lock);
    dropOthers(owner);
    std::vector<std::shared_ptr<RowRead>> fresh;
    for (const auto& read : m_reads)
      if (!read->posted) {
        read->posted = true;
        fresh.push_back(read);
      }
    return fresh;
  }
  // The first read asked for, once it is done (null while it waits or
  // when none is asked for); removed from the list.
  std::shared_ptr<RowRead> takeDone(const void* owner) {
    std::lock_guard<std::mutex> guard(m_lock);
    dropOthers(owner);
    if (m_reads.empty() || !m_reads.front()->done) return nullptr;
    std::shared_ptr<RowRead> read = m_reads.front();
    m_reads.pop_front();
    return read;
  }
  // Whether the first read asked for is done (another is ready to take).
  bool firstDone() {
    std::lock_guard<std::mutex> guard(m_lock);
    return !m_reads.empty() && m_reads.front()->done;
  }
  // The store thread's read of read (store thread).
  void readOn(const std::shared_ptr<RowRead>& read) {
    TarkuQuevaneStoreThread::assertOnStoreThread("Send to AE's row read");
    TarkuPISSRenderQueueHistory history;
    int listId = -1;
    std::unique_ptr<TarkuPISSRenderQueueItem> row;
    TarkuQVQRefOutcome met = kQVQRefGone;
    const bool loaded = TarkuQVQFindHistoryItem(&history, read->ref, &row, &listId, &met) != 0;
    // The history stays unlocked while the user answers and the host works.
    history.CloseFileIfOpen();
    std::string notFound = row ? std::string() : historyRowNotFoundText(history, loaded);
    if (loaded && met == kQVQRefUnnamed) {
      // A row that names no item for sure is refused; its item is given an
      // identifier of its own, so that the history shown again names it.
      notFound = "\"Send to AE\" did not update any project: " +
                 TarkuQVQRefRefusal(met, std::string(), history.getPathToQueueFile()) + ".";
      TarkuQVQGiveHistoryIdentities(&history);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    read->loaded = loaded;
    read->listId = listId;
    read->row = std::move(row);
    read->notFound = notFound;
    read->done = true;
  }

 private:
  // Reads asked by another controller than owner (one that ended before
  // its reads were taken) are not owner's to answer.
  void dropOthers(const void* owner) {
    for (auto it = m_reads.begin(); it != m_reads.end();) it = (*it)->owner == owner ? std::next(it) : m_reads.erase(it);
  }

  std::mutex m_lock;
  std::deque<std::shared_ptr<RowRead>> m_reads;
};

RowReads& rowReads() {
  static RowReads* reads = new RowReads;  // outlives the store thread's last task
  return *reads;
}

}  // namespace

void PlatformUtilities::ForceWindowRefToForeground(void* window) {
  // Our process is the one the user works in; bringing the window forward
  // also makes it the active one.
  if (window) ui::host::bringToFront(window);
}

void Vexo_ForegroundPlugin::bringHostToFront() {
  AEGP_PlatformWindowRef window = nullptr;
  if (const AEGP_UtilitySuite7* util = m_plugin->getSuiteHandler()->UtilitySuite7())
    if (util->AEGP_GetMainHWND(&window) == A_Err_NONE) PlatformUtilities::ForceWindowRefToForeground(window);
}

void Vexo_ForegroundPlugin::handleQuevaneRequest(VexoIPCEvent* message) {
  vexo_log("Vexo_ForegroundPlugin::notify() - received an event from QVQ GUI.");
  vexo_log("Received event {%d} ", message->eventType);
  switch (message->eventType) {
    case kVexoProtocolStartRQReqEvent:
      if (m_enabled && m_currentJobType == JOB_QUEVANE) {
        vexo_log("Ignoring Start request from GUI in Foreground Plugin - Job is already running.");
        break;
      }
      requestQuevaneStart();
      break;
    case kVexoProtocolRQCopyToAEEvent: {
      auto* request = static_cast<VexoProtocolRQCopyToAEEvent*>(message);
      {
        Vexo_MutexLocker guard(m_lock);
        m_copyBackUID = request->QVQItemUID ? request->QVQItemUID : "";
      }
      rowReads().requested(this, request->QVQItemUID ? request->QVQItemUID : "", request->QVQItemIndex);
      vexo_log("Received a RQ Copy Event for QVQItem[%d]", request->QVQItemIndex);
      requestCopyBack(request->QVQItemIndex);
      break;
    }
    case kTarkuProtocolAddToQVQEvent: {
      vexo_log("Received an AddToQVQEvent");
      if (m_enabled && m_currentJobType == JOB_QUEVANE)
        vexo_logDev("Handling AddToQVQEvent while QuevaneJob is running.");
      // The reader of Quevane's messages never waits for the queue's lock:
      // the item is written on the store thread, which answers Quevane while
      // the plug-in lives.
      const auto* m = static_cast<TarkuProtocolAddToQVQEvent*>(message);
      auto job = std::make_shared<TarkuProtocolAddToQVQEvent>(0, m->JobName, m->PosixPathToProjectFile,
                                                              m->PosixPathToOutput, m->RenderDefinition, m->CmdLine,
                                                              m->StartFrame, m->EndFrame, m->IconFile, m->Params);
      job->ParamCount = m->ParamCount;
      TarkuQuevaneStoreThread::post([job] {
        TarkuProtocolAddToQVQCompleteEvent answer(0, addItemToRQPISS(job.get()));
        TarkuQuevaneStoreThread::withPlugin([&](VexoPlugin& p) {
          if (VexoRQProcess* rq = p.getRQProcess()) rq->sendRQAddCompleteEvent(&answer);
        });
      });
      break;
    }
    default:
      vexo_log("Ignoring RQ command.");
      break;
  }
}

int Vexo_ForegroundPlugin::addItemToRQPISS(TarkuProtocolAddToQVQEvent* message) {
  vexo_log("Vexo_ForegroundPlugin::addItemToRQPISS");
  if (!message) return -1;
  // A text that the queue file cannot hold whole is refused, never cut.
  const std::string refused = ExternalJobCheckTexts(externalJobTextsOf(*message));
  if (!refused.empty()) {
    vexo_logError("Refusing the external render job: %s", refused.c_str());
    return -1;
  }
  TarkuPISSRenderQueue queue;
  if (!queue.StartTransaction()) {
    vexo_logError("Foreground could not add the external render to the queue .RQ.StartTransaction() failed.");
    return -1;
  }
  auto* item = new TarkuPISSRenderQueueItem();
  auto text = [](const char* s) { return s ? s : ""; };
  TarkuQVQAddString(item, TARKU_QVQ_SECTION_ITEM, "ProjectTypeER", text(message->RenderDefinition));
  TarkuQVQAddString(item, TARKU_QVQ_SECTION_ITEM, "OutputER", text(message->PosixPathToOutput));
  TarkuQVQAddString(item, TARKU_QVQ_SECTION_ITEM, "ProjectName", "*");
  TarkuQVQAddString(item, TARKU_QVQ_SECTION_ITEM, "Comp", text(message->JobName));
  item->Add(TARKU_QVQ_SECTION_ITEM, "StartFrameVal", static_cast<int>(message->StartFrame));
  item->Add(TARKU_QVQ_SECTION_ITEM, "EndFrameVal", static_cast<int>(message->EndFrame));
  TarkuQVQAddString(item, TARKU_QVQ_SECTION_ITEM, "IconfileER", text(message->IconFile));
  TarkuQVQAddString(item, TARKU_QVQ_SECTION_ITEM, "OriginalProjectPath", text(message->PosixPathToProjectFile));
  TarkuQVQAddString(item, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_STATUS, TARKU_QVQ_STATUS_QUEUED_EXTERNAL);
  TarkuQVQAddString(item, TARKU_QVQ_SECTION_ITEM, "CmdLineArgs", text(message->CmdLine));
  if (message->ParamCount > 0) {
    for (size_t i = 0; i < message->Params.size() && i < static_cast<size_t>(message->ParamCount); ++i) {
      char key[16];
      snprintf(key, sizeof key, "p%04d", static_cast<int>(i));
      TarkuQVQAddString(item, TARKU_QVQ_SECTION_ITEM, key, message->Params[i].c_str());
    }
  }
  TarkuQVQAssignItemUID(item);
  auto* module = new TarkuPISSRenderQueueItemOutputModule();
  module->Add(TARKU_QVQ_SECTION_OUTPUT, TARKU_QVQ_KEY_OUTPUT_NAME, "Ext. render");
  item->AddNewOutputModule(module);
  if (!queue.AddNewRenderQueueItem(item)) {
    delete item;
    vexo_logError("Could not add external item to the render queue.RQ.AddNewRQItem() failed.");
    queue.CloseFileIfOpen();
    return -1;
  }
  if (!queue.Commit()) {
    vexo_logError("Could not add external item to the render queue. RQ.Commit() failed.");
    return -1;
  }
  return 0;
}

int Vexo_ForegroundPlugin::addRQItemForCopyFromQVQ(const std::string& comp, const std::string& projectPath,
                                                   const std::vector<std::string>& outputPaths, int* index,
                                                   std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  AEGP_CompH compH = nullptr;
  if (TarkuAEGPUtilities::getCompHByCompName(&compH, comp.c_str()) != 1 || !compH) {
    vexo_logError("Unable to find Comp for RQ. Cannot add RQ item.");
    *why = "the project holds no composition named \"" + comp + "\" to add the item's render item for";
    return 0;
  }
  vexo_log("Successfully retrieved Comp Handle for RQ Item insertion.");
  if (outputPaths.empty()) {
    // Nothing names where the item's output went: no render item to add.
    vexo_logError("Unable to add comp to RQ for modification.");
    *why = "the item names no output path to add its render item with";
    return 0;
  }
  const int rs = TarkuAEGPUtilities::getDefaultRSTemplateIndex();
  const int om = TarkuAEGPUtilities::getDefaultOMTemplateIndex();
  vexo_log("Adding Comp[%s] to Render Queue with OMPath[%s].", comp.c_str(), outputPaths[0].c_str());
  long added = -1;
  if (TarkuAEGPUtilities::addCompToRenderQueue(compH, outputPaths[0], rs, om, &added) != 1) {
    // The host refuses an output path it cannot hold (one over its length
    // limit among them): the user learns which path and its length.
    vexo_logError("Unable to add comp to RQ for modification.");
    *why = "After Effects refused to add a render item for \"" + comp + "\" with the output path \"" +
           outputPaths[0] + "\" (" + std::to_string(outputPaths[0].size()) +
           " characters; a path longer than After Effects takes is refused)";
    return 0;
  }
  vexo_log("Successfully added Comp to RQ.");
  if (index) *index = static_cast<int>(added);
  if (outputPaths.size() > 1) {
    vexo_log("More than one OM - need to add remaining OMs.");
    // A module whose path the host refuses keeps its template's path: the
    // copy puts the rendered module's record, its path included, in place.
    for (size_t i = 1; i < outputPaths.size(); ++i)
      if (!TarkuAEGPUtilities::addOutputModuleToRQItem(static_cast<int>(added), rs, om, outputPaths[i]))
        vexo_logWarning("After Effects did not take the output path %s for output module %d.", outputPaths[i].c_str(),
                        static_cast<int>(i));
  }
  if (!TarkuAEGPUtilities::saveProjectToPath(projectPath)) {
    *why = "After Effects could not save the project with the added render item to \"" + projectPath + "\"";
    return 0;
  }
  return 1;
}

namespace {

// Why the user's project was not replaced, in words that finish "because ".
std::string copyBackReason(VexoSafeFiles::ReplaceProblem problem, int error) {
  std::string why;
  switch (problem) {
    case VexoSafeFiles::kReplaceMissing:
      why = "the project file is missing or is no longer a file";
      break;
    case VexoSafeFiles::kReplaceReadOnly:
      why = "the project file is read-only";
      break;
    case VexoSafeFiles::kReplaceNotPermitted:
      why = "you have no permission to write the project file";
      break;
    case VexoSafeFiles::kReplaceReadOnlyFileSystem:
      why = "the project file lies on a read-only file system";
      break;
    case VexoSafeFiles::kReplaceFolderNotWritable:
      why = "no new file can be made in the project's folder";
      break;
    case VexoSafeFiles::kReplaceTargetChanged:
      why = "the project's name no longer leads to the file it led to when the copy began (it was replaced, moved "
            "or made a link to another file)";
      break;
    case VexoSafeFiles::kReplaceLinkRefused:
    case VexoSafeFiles::kReplaceNotReplaceable:
    case VexoSafeFiles::kReplaceNotTheOpenedFile:
      why = VexoSafeFiles::replaceProblemText(problem);
      break;
    case VexoSafeFiles::kReplaceNoSource:
    case VexoSafeFiles::kReplaceWriteFailed:
    case VexoSafeFiles::kReplaceOk:
      why = "the new project file could not be written or put in place";
      break;
  }
  if (error) why += std::string(" (") + strerror(error) + ")";
  return why;
}

// Runs the copier into a fresh temporary file and puts the result in the
// place of the user's project: a new file beside it (in a private folder),
// synced and renamed over it with the project's owner, group and mode, so
// that a full disk, a kill or a power loss in the middle leaves the project
// whole. The file the project's name leads to is fixed before the copier
// reads it (after the saves the copy-back itself has the host make), and
// only that file is replaced, only while the name still leads to it. 1 on
// success; when the project could not be replaced (one this process may not
// write is never replaced), *text gets the sentence for the user with the
// reason. begun: the file fixed when the copy-back began.
// The sentence for the user when the project is not replaced, with the
// reason (also logged).
// detail: the note's refusal, which says what ties the project again.
std::string refusalText(const CopyBackItem& item, VexoSafeFiles::ReplaceProblem problem, int error,
                        const std::string& detail = std::string()) {
  vexo_logError("Unable to write the updated project over %s (%s%s%s); the project is left as it was.",
                item.userProject.c_str(), VexoSafeFiles::replaceProblemText(problem), error ? ": " : "",
                error ? strerror(error) : "");
  if (problem == VexoSafeFiles::kReplaceNotTheOpenedFile && !detail.empty())
    return "The updated project was not written over \"" + item.userProject +
           "\", and the project was left as it was: " + detail + ".";
  if (problem == VexoSafeFiles::kReplaceMissing && !detail.empty())
    return "The updated project could not be written over \"" + item.userProject + "\" because " + detail +
           "; nothing was written.";
  return "The updated project could not be written over \"" + item.userProject + "\" because " +
         copyBackReason(problem, error) + "; the project was left as it was.";
}

// The sentence for the user when "Send to AE" stopped before the project
// was replaced, with the reason (also logged).
std::string notUpdatedText(const CopyBackItem& item, const std::string& because) {
  vexo_logError("Send to AE: %s is not updated because %s; the project is left as it was.", item.userProject.c_str(),
                because.c_str());
  return "\"Send to AE\" could not update \"" + item.userProject + "\" because " + because +
         "; the project was left as it was.";
}

// Whether the folder the updated project is put in (the fixed file's own
// folder) can take a new file now: kReplaceOk, or
// kReplaceFolderNotWritable with *error the system's reason. Asked before
// anything is saved, added or asked, as the update is made beside the
// project and renamed over it.
VexoSafeFiles::ReplaceProblem folderOfProblem(const VexoSafeFiles::ReplaceTarget& target, int* error) {
  *error = 0;
  const size_t slash = target.path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.path.substr(0, slash);
  return VexoSafeFiles::folderTakesNewFile(folder.c_str(), error) ? VexoSafeFiles::kReplaceOk
                                                                   : VexoSafeFiles::kReplaceFolderNotWritable;
}

// Fixes the file the user's project path leads to now, in one walk whose
// result *file holds, and checks that this process may write it:
// kReplaceOk, or why not. open: the project is the host's open project,
// whose path must lead to the file its note is tied to.
VexoSafeFiles::ReplaceProblem fixUserProject(const CopyBackItem& item, std::string* posix,
                                             VexoSafeFiles::TrustedFile* file, VexoSafeFiles::ReplaceTarget* fixed,
                                             bool open, std::string* refused = nullptr) {
  char path[1024] = {0};
  if (PlatformUtilities::CFMToPosix(item.userProject.c_str(), path, sizeof path) != 0 || !*path)
    return VexoSafeFiles::kReplaceMissing;
  *posix = path;
  // Reached as every job reaches the project: never through a link of
  // another user, and, for the host's open project, only at the file known
  // to hold it. A project that is not open is known by the rendered item's
  // output modules, which the copier finds in it.
  // The open project must also lie in the folder the row is tied to: a
  // file the host opened elsewhere under the project's path is not the
  // project the row was queued from.
  std::string why;
  VexoSafeFiles::ReplaceProblem problem = open ? file->trust(path, &why, true) : trustRowProject(item, path, file, &why);
  bool notQueued = !open && problem == VexoSafeFiles::kReplaceNotTheOpenedFile;
  struct stat folder;
  if (open && problem == VexoSafeFiles::kReplaceOk && item.tie.known &&
      !(fstat(file->folder(), &folder) == 0 && item.tie.isFolder(folder))) {
    // The open project, tied by the user's own open from the row's path,
    // lies in another folder than the row's tie names (the folder restored
    // from a backup, copied away and back, replaced by a sync tool,
    // renamed): where no other user can rename anything on the way, the
    // user's own open proves the folder, and the row is tied to it once
    // the item is in. Elsewhere another user may have led the path there.
    std::string where;
    if (VexoSafeFiles::onlyUserRenamesOnPath(path, &where)) {
      vexo_log("Send to AE: the open project %s lies in another folder than the row was tied to; only you can "
               "rename on its way, so the row is tied to the open project's folder.",
               path);
    } else {
      problem = file->trustTied(path, item.tie, &why, true);
      if (problem == VexoSafeFiles::kReplaceNotTheOpenedFile) why += " (" + where + ")";
      notQueued = problem == VexoSafeFiles::kReplaceNotTheOpenedFile;
    }
  }
  // A missing folder or file says which.
  if (problem == VexoSafeFiles::kReplaceMissing) why = VexoSafeFiles::missingOnPath(path);
  if (problem != VexoSafeFiles::kReplaceOk && !why.empty()) vexo_logError("Send to AE: %s", why.c_str());
  // The refusal of a row's project not shown to be the one queued leads
  // to the user's project.
  if (notQueued) why += std::string(". ") + (open ? kQueueTheItemAgain : leadOn(item));
  if (refused) *refused = problem == VexoSafeFiles::kReplaceOk ? std::string() : why;
  *fixed = file->target();
  if (problem == VexoSafeFiles::kReplaceOk) problem = file->writeProblem();
  return problem;
}

// Whether two targets lie in the same folder (by its identity, held since
// each was fixed) under the same name: the host's saves put a new file
// there, a path led elsewhere meanwhile is another folder.
bool sameFolderAndName(const VexoSafeFiles::ReplaceTarget& a, const VexoSafeFiles::ReplaceTarget& b) {
  struct stat x, y;
  return a.folder && b.folder && a.name == b.name && fstat(a.folder->fd(), &x) == 0 && fstat(b.folder->fd(), &y) == 0 &&
         x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Whether the row's project (not the open one) is still shown to be the
// one queued (trustRowProject), in the folder fixed when "Send to AE" began,
// under the same name; with holds, also whether the file there holds the
// project the host has just opened from the path. False, with the sentence
// for the user in *text, when not.
bool rowProjectStill(const CopyBackItem& item, const VexoSafeFiles::ReplaceTarget& begun,
                     bool (*holds)(int, std::string*), std::string* text,
                     VexoSafeFiles::TrustedFile* trusted = nullptr) {
  char posix[1024] = {0};
  if (PlatformUtilities::CFMToPosix(item.userProject.c_str(), posix, sizeof posix) != 0 || !posix[0]) {
    *text = refusalText(item, VexoSafeFiles::kReplaceMissing, 0);
    return false;
  }
  std::string why;
  VexoSafeFiles::TrustedFile file;
  VexoSafeFiles::ReplaceProblem problem = trustRowProject(item, posix, &file, &why);
  if (problem == VexoSafeFiles::kReplaceNotTheOpenedFile) {
    *text = notTheQueuedProjectText(item, why);
    return false;
  }
  if (problem == VexoSafeFiles::kReplaceOk && !sameFolderAndName(file.target(), begun))
    problem = VexoSafeFiles::kReplaceTargetChanged;
  if (problem != VexoSafeFiles::kReplaceOk) {
    *text = refusalText(item, problem, 0);
    return false;
  }
  if (!holds) {
    if (trusted) *trusted = std::move(file);
    return true;
  }
  const int fd = file.openForReading();
  std::string differs = "it could not be read";
  const bool same = fd >= 0 && holds(fd, &differs);
  if (fd >= 0) close(fd);
  if (same) return true;
  *text = notTheQueuedProjectText(item, "the project After Effects opened from " + std::string(posix) +
                                            " is not the file in the folder it was queued from (" + differs +
                                            "); After Effects closed it unsaved");
  return false;
}

// The user's project as the host works on it when it is not open: a
// private copy, read through the folder checked from the very file checked,
// in a private folder (0700) of the user's temporary folder. The host opens,
// changes and saves only the copy; the result goes back into the user's
// project through the folder checked, only while its name there still
// leads to the very file read, unchanged since (the same device and inode,
// the same size and content). No exchange of a folder on the project's path,
// at any moment, changes what the host reads or where its work goes.
class PrivateProjectCopy {
 public:
  PrivateProjectCopy() = default;
  PrivateProjectCopy(const PrivateProjectCopy&) = delete;
  PrivateProjectCopy& operator=(const PrivateProjectCopy&) = delete;

  // Reads the trusted file (held since it was checked) into the copy.
  // False, with *why in words that finish "because ", when it cannot.
  bool make(const VexoSafeFiles::TrustedFile& file, std::string* why) {
    if (!m_folder.make("_APro-SendToAE-", why)) {
      *why = "its private copy could not be made: " + *why;
      return false;
    }
    m_path = m_folder.path() + "/" + (file.name().empty() ? std::string("Project.aep") : file.name());
    const int in = file.openForReading();
    if (in < 0) {
      *why = "the project's name no longer leads to the file checked";
      return false;
    }
    m_source.reset(new VexoSafeFiles::HeldDescriptor(in));
    m_target = file.target();
    const int out = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0 || fstat(in, &m_read) != 0) {
      *why = std::string("its private copy could not be made (") + strerror(errno) + ")";
      if (out >= 0) close(out);
      return false;
    }
    uint64_t size = 0;
    const bool copied = digest(in, out, &m_digest, &size) && size == uint64_t(m_read.st_size) && fsync(out) == 0;
    const int error = errno;
    close(out);
    if (!copied) {
      *why = "its private copy could not be written into your temporary folder (" + m_path + ": " +
             (error ? strerror(error) : "the file was cut short") + ")";
      return false;
    }
    char hfs[2048] = {0};
    if (!PlatformUtilities::PosixToCFM(m_path.c_str(), hfs, sizeof hfs) || !hfs[0]) {
      *why = "the path of its private copy cannot be given to After Effects";
      return false;
    }
    m_hfs = hfs;
    return true;
  }

  const std::string& path() const { return m_path; }  // POSIX
  const std::string& hfs() const { return m_hfs; }    // the host's form
  // The private folder that holds the copy (POSIX).
  const std::string& folder() const { return m_folder.path(); }
  // The file read: its folder (held since it was checked) and its name
  // there, with its device and inode.
  const VexoSafeFiles::ReplaceTarget& target() const { return m_target; }

  // Whether the name in the held folder still leads to the very file read,
  // unchanged: empty when it does, else why not (words that follow "the
  // project's file changed since it was read: ").
  std::string whyChanged() const {
    if (!m_target.folder) return "it was not read";
    const int fd = openat(m_target.folder->fd(), m_target.name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string("its name leads to no file now (") + strerror(errno) + ")";
    struct stat now;
    std::string why;
    uint64_t digestNow = 0, size = 0;
    if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode))
      why = "its name leads to something else than a file now";
    else if (now.st_dev != m_read.st_dev || now.st_ino != m_read.st_ino)
      why = "its name leads to another file now";
    else if (!digest(fd, -1, &digestNow, &size) || size != uint64_t(m_read.st_size) || digestNow != m_digest)
      why = "the file was changed since";
    close(fd);
    return why;
  }

 private:
  // Reads in to its end (copying into out unless out is -1): a 64-bit
  // digest (FNV-1a) and the size. The file's identity is compared apart.
  static bool digest(int in, int out, uint64_t* hash, uint64_t* size) {
    uint64_t h = 1469598103934665603ULL;
    *size = 0;
    std::vector<char> chunk(1 << 16);
    for (;;) {
      const ssize_t n = read(in, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      for (ssize_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(chunk[size_t(i)])) * 1099511628211ULL;
      *size += uint64_t(n);
      if (out >= 0 && !VexoSafeFiles::writeAll(out, chunk.data(), size_t(n))) return false;
    }
    *hash = h;
    return true;
  }

  NotedTemporaryFolder m_folder;
  std::string m_path, m_hfs;
  std::unique_ptr<VexoSafeFiles::HeldDescriptor> m_source;  // the file read, held: its inode stays its own
  VexoSafeFiles::ReplaceTarget m_target;
  struct stat m_read = {};
  uint64_t m_digest = 0;
};

// The part of path below the folder whose identity is folder (device and
// inode), or empty: path's folders are taken one by one from the file up,
// each by what it leads to, never by its spelling (the host gives its own
// spelling of a path, which need not be the one the folder was made with:
// "//", "/./" or a link on the way lead to the same folder). A folder above
// the file that does not exist is passed over.
std::string pathBelow(const std::string& path, const struct stat& folder) {
  size_t end = path.size();
  for (;;) {
    const size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    if (slash == std::string::npos || slash == 0) return std::string();
    end = slash;
    // "a//b": the folder is "a".
    size_t parent = end;
    while (parent > 1 && path[parent - 1] == '/') --parent;
    struct stat st;
    if (stat(path.substr(0, parent).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == folder.st_dev &&
        st.st_ino == folder.st_ino)
      return path.substr(end + 1);
  }
}

// The first footage (main or proxy) of the project the host holds whose
// file lies in folder, as its path there (relative to folder), or empty.
std::string footageTakenInto(AEGP_SuiteHandler* suites, AEGP_ProjectH project, const std::string& folder) {
  const AEGP_ItemSuite7* items = suites->ItemSuite7();
  const AEGP_FootageSuite7* footage = suites->FootageSuite7();
  struct stat inside;
  if (!items || !footage || folder.empty() || stat(folder.c_str(), &inside) != 0) return std::string();
  AEGP_ItemH item = nullptr;
  while (items->AEGP_GetNextItem(project, item, &item) == A_Err_NONE && item) {
    AEGP_FootageH sources[2] = {nullptr, nullptr};
    footage->AEGP_GetMainFootageFromItem(item, &sources[0]);
    footage->AEGP_GetProxyFootageFromItem(item, &sources[1]);
    for (AEGP_FootageH source : sources) {
      char hfs[2048] = {0}, posix[2048] = {0};
      if (!source || footage->AEGP_GetFootagePath(source, 0, 0, hfs, sizeof hfs) != A_Err_NONE || !hfs[0]) continue;
      if (PlatformUtilities::CFMToPosix(hfs, posix, sizeof posix) != 0) continue;
      const std::string relative = pathBelow(posix, inside);
      if (!relative.empty()) return relative;
    }
  }
  return std::string();
}

// "; your temporary folder is full" when the folder's file system has no
// room left, else empty.
std::string temporaryFolderState(const std::string& folder) {
  struct statvfs room;
  if (statvfs(folder.c_str(), &room) == 0 && room.f_bavail == 0) return "; your temporary folder is full";
  return std::string();
}

// Writes the item from the private copy the host changed and saved back
// into the user's project: the copier reads the copy and the result takes
// the place of the very file the copy was read from, through the folder
// checked, only while its name there leads to it, unchanged. 1 on success;
// else *text gets the sentence for the user.
int copyFromPrivateCopy(const CopyBackItem& item, const PrivateProjectCopy& copy, int destination, int hostVersion,
                        std::string* text, VexoSafeFiles::WrittenFile* written) {
  // Written beside the copy, in its private folder.
  const std::string temp = makeTempFileIn(copy.folder());
  if (temp.empty()) {
    const int made = errno;
    *text += notUpdatedText(item, "no temporary file could be made in your temporary folder (" + copy.folder() +
                                      ": " + strerror(made) + ")");
    return 0;
  }
  auto* copier = new TarkuRQItemCopier(false, item.renderedProject, item.userProject, item.recordedIndex,
                                       destination, item.status.c_str(), item.timeStarted, item.timeDuration);
  copier->hostVersion = hostVersion;
  copier->destinationReadPath = copy.path();
  int result = copier->performCopy(temp);
  if (result != 1) *text += notUpdatedText(item, copier->problem.empty() ? "the item could not be copied into it"
                                                                           : copier->problem);
  delete copier;
  if (result == 1) {
    // The user's file, unchanged since the copy was read, is the one the
    // result replaces.
    const std::string changed = copy.whyChanged();
    char posix[1024] = {0};
    VexoSafeFiles::ReplaceProblem problem = VexoSafeFiles::kReplaceOk;
    int error = 0;
    if (!changed.empty()) {
      vexo_logError("Send to AE: %s changed since it was read for the update: %s; it is left as it was.",
                    item.userProject.c_str(), changed.c_str());
      *text += notUpdatedText(item, "the project's file changed while the item was added to it (" + changed + ")");
      result = 0;
    } else if (PlatformUtilities::CFMToPosix(item.userProject.c_str(), posix, sizeof posix) != 0 || !posix[0]) {
      *text += refusalText(item, VexoSafeFiles::kReplaceMissing, 0);
      result = 0;
    } else if (!VexoSafeFiles::replaceWithCopy(temp.c_str(), posix, &problem, &copy.target(), &error, written)) {
      *text += refusalText(item, problem, error);
      result = 0;
    }
  }
  unlink(temp.c_str());
  return result;
}

int copyInto(const CopyBackItem& item, const VexoSafeFiles::ReplaceTarget& begun, bool open, bool verify,
             int destination, int hostVersion, bool* mismatch, std::string* text,
             VexoSafeFiles::WrittenFile* written = nullptr) {
  std::string posix;
  VexoSafeFiles::TrustedFile trusted;
  VexoSafeFiles::ReplaceTarget fixed;
  int error = 0;
  // Refused before anything is read or made: a project this process may
  // not write would fail at the end all the same. The host's own saves
  // since the copy-back began put a new file at the same place; a name that
  // leads to a file elsewhere now was swapped.
  std::string detail;
  VexoSafeFiles::ReplaceProblem problem = fixUserProject(item, &posix, &trusted, &fixed, open, &detail);
  if (problem == VexoSafeFiles::kReplaceOk && !sameFolderAndName(fixed, begun))
    problem = VexoSafeFiles::kReplaceTargetChanged;
  if (problem != VexoSafeFiles::kReplaceOk) {
    const std::string refused = refusalText(item, problem, 0, detail);
    if (text) *text += refused;
    return 0;
  }
  NotedTemporaryFolder folder;
  std::string why;
  const std::string temp = folder.make("_APro-Update-", &why) ? makeTempFileIn(folder.path()) : std::string();
  if (temp.empty()) {
    if (why.empty()) why = "no temporary file could be made in your temporary folder (" + folder.path() + ": " +
                           strerror(errno) + ")";
    vexo_logError("No temporary file for the project update.");
    if (text) *text += notUpdatedText(item, why);
    return 0;
  }
  // The user's project is read from the very file fixed above, through
  // the folder held since, never through its name again: a name swapped
  // since then cannot make this process read another file.
  const int source = trusted.openForReading();
  if (source < 0) {
    unlink(temp.c_str());
    const std::string refused = refusalText(item, VexoSafeFiles::kReplaceTargetChanged, 0);
    if (text) *text += refused;
    return 0;
  }
  auto* copier = new TarkuRQItemCopier(verify, item.renderedProject, item.userProject, item.recordedIndex,
                                       destination, item.status.c_str(), item.timeStarted, item.timeDuration);
  copier->hostVersion = hostVersion;
  copier->destinationReadPath = "/proc/self/fd/" + std::to_string(source);
  int result = copier->performCopy(temp);
  if (mismatch) *mismatch = copier->mismatch;
  if (result != 1 && text) {
    // A mismatch the caller recovers from is told by the caller; any
    // other failure here, with what stopped the copier.
    if (!copier->problem.empty())
      *text += notUpdatedText(item, copier->problem);
    else if (copier->mismatch && !mismatch)
      *text += notUpdatedText(item, "its render item " + std::to_string(destination + 1) +
                                        " does not have the rendered item's output modules");
  }
  delete copier;
  close(source);
  // The file put in place is held from its write: the host's project
  // opened again must be that very file.
  if (result == 1 &&
      !VexoSafeFiles::replaceWithCopy(temp.c_str(), posix.c_str(), &problem, &fixed, &error, written)) {
    // Written at the file a linked project leads to.
    const std::string refused = refusalText(item, problem, error);
    if (text) *text += refused;
    result = 0;
  }
  unlink(temp.c_str());
  vexo_logDev("TarkuRQItemCopier::performCopy() returned %d", result);
  return result;
}

}  // namespace

void Vexo_ForegroundPlugin::performCopyFromQVQ() {
  // Each row asked for is read on the Quevane store thread (the read may
  // wait for the history's lock); once read, the store thread wakes the
  // idle hook, which does the host's part here with the row found, one row
  // a call, in the order asked.
  // A read is skipped once the plug-in's end began (nobody takes its row),
  // and this controller is reached only while the plug-in lives: it goes
  // with the plug-in.
  for (const std::shared_ptr<RowRead>& read : rowReads().takeNew(this)) {
    Vexo_ForegroundPlugin* const self = this;
    std::shared_ptr<TarkuQuevanePluginLife> life = TarkuQuevaneStoreThread::pluginLife();
    TarkuQuevaneStoreThread::post([self, read, life] {
      if (life->ended()) return;
      rowReads().readOn(read);
      life->use([self](VexoPlugin&) {
        self->m_copyBackRequest = 1;
        self->triggerIdleHook();
      });
    });
  }
  const std::shared_ptr<RowRead> read = rowReads().takeDone(this);
  if (!read) return;
  if (rowReads().firstDone()) {
    // The next row read is taken at the next call.
    m_copyBackRequest = 1;
    triggerIdleHook();
  }
  vexo_logDev("performCopyFromQVQ( ) - the row read for item %d is done.", read->ref.listId);
  const int index = read->ref.listId;
  const std::string uid = read->ref.uid;
  std::string text;
  // Told after the rest when the host's project opened again is not tied.
  std::string reopenWarning;
  int showDialog = 1;
  int success = 0;
  int destination = 0;
  // The file the item went into, held from its write: the row is tied to
  // its folder once marked.
  VexoSafeFiles::WrittenFile written;

  // Only the row is kept: the history was read up to it, item by item, on
  // the store thread, never held whole.
  const int listId = read->listId;
  TarkuPISSRenderQueueItem* stored = read->row.get();
  vexo_logDev("performCopyFromQVQ( ) - Acquiring RQitem[%d]: %s", index, stored ? "found" : "not found");
  CopyBackItem item;
  if (stored) {
    item = readCopyBackItem(stored);
    destination = item.recordedIndex;
    vexo_logDev("performCopyFromQVQ( ) - destination AE RQ index is %d", destination);
  }

  const int hostVersion = m_plugin->getSuiteHandler()->UtilitySuite11() ? 8 : 7;
  const int job = m_currentJobType;
  std::string userPosix;
  VexoSafeFiles::ReplaceTarget userTarget;
  VexoSafeFiles::TrustedFile userFile;
  VexoSafeFiles::ReplaceProblem writable = VexoSafeFiles::kReplaceOk;
  std::string notTied;
  int folderError = 0;
  char open[1024] = {0};
  TarkuAEGPUtilities::getCurrentProjectPath(open, sizeof open);
  const bool isOpen = stored && *open && item.userProject == open;
  if (!stored) {
    // Nothing to copy: the user reads why.
    text = read->notFound;
    vexo_logError("Send to AE: %s", text.c_str());
  } else if (job != JOB_NONE && job != JOB_QUEVANE) {
    text += kBusy;
  } else if (Vexo_ProjectNote::waits()) {
    // Since Ambrel Pro wrote the open project's file, the host's project is
    // not known to be in it (the note says what happened, naming its path):
    // nothing is saved, opened or written until the user's own file
    // command ties it again.
    const std::string why = Vexo_ProjectNote::whyItWaits();
    vexo_logError("Send to AE refused: %s", why.c_str());
    text += "\"Send to AE\" did not update any project (nothing was saved, opened or written): " + why + ".";
  } else if (!isOpen && !rowProjectIsTheQueuedOne(item, &text)) {
    // Its path leads into another folder now than the one the row is tied
    // to, or others may lead it anywhere: the file there may be another
    // project.
  } else if (!copyIsTheRowsProject(item, hostVersion, &text)) {
    // Another project's copy, or none: nothing is written.
  } else if ((writable = fixUserProject(item, &userPosix, &userFile, &userTarget, isOpen, &notTied)) !=
             VexoSafeFiles::kReplaceOk) {
    // Told before anything is asked, saved or added: the project could not
    // take the item whatever the rest did.
    text += refusalText(item, writable, 0, notTied);
  } else if ((writable = folderOfProblem(userTarget, &folderError)) != VexoSafeFiles::kReplaceOk) {
    // The update is made beside the project: a folder that takes no new
    // file is told now, whatever else the copy-back would have done first
    // (a render item added, a project saved or switched).
    text += refusalText(item, writable, folderError);
  } else {
    bool sameOpen = false;
    int proceed = 1;
    bool cancelled = false;
    if (isOpen) {
      vexo_log("Attempting to update a RQ Item for a project that is already open.");
      bringHostToFront();
      if (showModalDialogWith2Buttons("Ambrel Pro",
                                      "Ambrel Pro needs to save your current project before it can be updated with "
                                      "information from the Quevane Queue",
                                      "OK", "Cancel") != 0) {
        text += kCancelled;
        showDialog = 0;
        cancelled = true;
      } else {
        sameOpen = true;
        bool needAdd = false;
        const AEGP_RQItemSuite3* rs = m_plugin->getSuiteHandler()->RQItemSuite3();
        const AEGP_OutputModuleSuite1* oms = m_plugin->getSuiteHandler()->OutputModuleSuite1();
        A_long count = 0;
        A_Err err = rs->AEGP_GetNumRQItems(&count);
        if (err) {
          vexo_log("Failed AEGP_GetNumRQItems()");
          text += kInternal;
          proceed = 0;
        } else {
          vexo_log("Destination Index[%d], Number of RQ Items[%ld]", destination, static_cast<long>(count));
          if (destination < 0 || destination >= count) {
            vexo_logWarning("Destination RQIndex larger than number of rqitems. Need to add a RQItem.");
            needAdd = true;
          } else {
            AEGP_RQItemRefH rq = nullptr;
            A_long modules = 0;
            if ((err = rs->AEGP_GetRQItemByIndex(destination, &rq))) {
              vexo_log("Failed AEGP_GetRQItemByIndex(). File=%s Line=%d Err=%d", __FILE__, __LINE__, err);
              text += kInternal;
              proceed = 0;
            } else if ((err = rs->AEGP_GetNumOutputModulesForRQItem(rq, &modules))) {
              vexo_log("Failed AEGP_GetNumOutputModulesForRQItem");
              text += kInternal;
              proceed = 0;
            } else if (static_cast<size_t>(modules) != item.outputPaths.size()) {
              vexo_log("Number of Output Modules mismatch. Must add RQItem.");
              needAdd = true;
            } else {
              for (A_long m = 0; m < modules; ++m) {
                AEGP_OutputModuleRefH om = nullptr;
                char path[1024] = {0};
                if ((err = oms->AEGP_GetOutputModuleByIndex(rq, m, &om))) {
                  vexo_log("Failed AEGP_GetOutputModuleByIndex");
                  text += kInternal;
                  proceed = 0;
                  break;
                }
                if ((err = oms->AEGP_GetOutputFilePath(rq, om, path, sizeof path))) {
                  vexo_log("Failed AEGP_GetOutputFilePath");
                  text += kInternal;
                  proceed = 0;
                  break;
                }
                // Both in the host's HFS form.
                if (VexoRowOutputPathForComparison(item.outputPaths[static_cast<size_t>(m)]) !=
                    VexoRowOutputPathForComparison(path)) {
                  vexo_logWarning("Mismatch in OM Path. Must at RQItem.");
                  needAdd = true;
                  break;
                }
              }
            }
          }
        }
        std::string why;
        if (needAdd && proceed) {
          proceed = addRQItemForCopyFromQVQ(item.comp, item.userProject, item.outputPaths, &destination, &why);
        } else if (!needAdd && !TarkuAEGPUtilities::saveProjectToPath(item.userProject) && proceed) {
          // The copy would replace the file the user's work was to be
          // saved into, and the reload would drop that work.
          why = "After Effects could not save the open project to it";
          proceed = 0;
        }
        if (!proceed && text.empty()) text += why.empty() ? std::string(kInternal) : notUpdatedText(item, why);
        // The host's save just put a new file at the project's path, made
        // from what the host holds: tied only in the note's folder. When it
        // is not, "Send to AE" stops here: the host keeps the user's project
        // and nothing else is opened or written.
        std::string differs;
        if (proceed && !Vexo_ProjectNote::afterOwnSave(nullptr, &differs)) {
          vexo_logError("The project saved for \"Send to AE\" is not tied to its file: %s", differs.c_str());
          reopenWarning = " \"Send to AE\" stopped after After Effects saved your project \"" + item.userProject +
                          "\": the file saved is not tied to it (" + differs +
                          "). Nothing else was opened or written, and After Effects keeps your project open as it "
                          "is. " + kCheckTheFolder;
          proceed = 0;
        }
      }
    }
    if (!cancelled && proceed) {
      bool mismatch = false;
      success =
          copyInto(item, userTarget, sameOpen, !sameOpen, destination, hostVersion, &mismatch, &text, &written);
      const int jobNow = m_currentJobType;
      if (!success && mismatch && jobNow != JOB_NONE && jobNow != JOB_QUEVANE) {
        text += kBusy;
      } else if (!success && mismatch) {
        vexo_log("Send To AE failed because the RQItems were mismatched. Try again by adding the RQItem.");
        const bool everSaved = TarkuAEGPUtilities::hasProjectEverBeenSaved() == 1;
        bool go = true;
        VexoSafeFiles::WrittenFile openSaved;
        if (!everSaved) {
          // An untitled project with data would be lost when the user's
          // project is opened; an empty one loses nothing and comes back
          // as a new empty project.
          if (TarkuAEGPUtilities::doesUnsavedProjectContainData() == 1) {
            vexo_log("This project needs to be saved before we can perform the Save To AE on another project.");
            text += "The open project in After Effects needs to be saved before the \"Send To AE\" feature can be "
                    "performed.";
            go = false;
          }
        } else {
          bringHostToFront();
          if (showModalDialogWith2Buttons("Ambrel Pro",
                                          "Ambrel Pro needs to save your current project and load another project "
                                          "before it can continue with \"Send to AE\".",
                                          "OK", "Cancel") != 0) {
            text += kCancelled;
            showDialog = 0;
            go = false;
          } else if (!TarkuAEGPUtilities::saveProjectToPathAndClearDirtyFlag(open)) {
            // Opening another project would drop the unsaved work.
            text += "After Effects could not save the open project \"" + std::string(open) +
                    "\", so \"Send to AE\" did not open \"" + item.userProject +
                    "\" to add the item's render item; both projects were left as they were.";
            go = false;
          } else {
            // The file just saved is the one the host opens again below:
            // one that is not tied stops "Send to AE" here, with the host
            // keeping the project it holds.
            std::string why;
            if (!Vexo_ProjectNote::afterOwnSave(&openSaved, &why)) {
              vexo_logError("The open project saved for \"Send to AE\" is not tied to its file: %s", why.c_str());
              reopenWarning = " \"Send to AE\" stopped after After Effects saved your open project \"" +
                              std::string(open) + "\": the file saved is not tied to it (" + why +
                              "), so \"" + item.userProject +
                              "\" was not opened. Nothing else was opened or written, and After Effects keeps your "
                              "project open as it is. " + kCheckTheFolder;
              go = false;
            }
          }
        }
        if (go) {
          const AEGP_ProjSuite5* proj = m_plugin->getSuiteHandler()->ProjSuite5();
          AEGP_ProjectH project = nullptr;
          int added = 0;
          std::string why, refused, advice;
          bool tried = false;
          // The host works on a private copy of the row's project, read
          // from the very file shown, right before, to be the one queued
          // (the question above may have waited long), through the folder
          // checked. The host opens, changes and saves only that copy; the
          // result goes back through the same folder into the very file
          // read, only while its name there still leads to it, unchanged.
          VexoSafeFiles::TrustedFile checked;
          PrivateProjectCopy copy;
          if (!rowProjectStill(item, userTarget, nullptr, &refused, &checked)) {
            text += refused;
          } else if (!copy.make(checked, &why)) {
            text += notUpdatedText(item, why);
          } else {
            tried = true;
            const A_Err opened = proj->AEGP_OpenProjectFromPath(copy.hfs().c_str(), &project);
            if (opened != A_Err_NONE) {
              why = "After Effects could not open it as a project (error " + std::to_string(opened) +
                    ") to add the item's render item";
            } else {
              // The copy lies in a folder of this user's alone: what the
              // host opened is what was read.
              std::string differs = "its private copy could not be read";
              const int fd = ::open(copy.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
              const bool same = fd >= 0 && Vexo_ProjectNote::fileHoldsTheHostsProject(fd, &differs);
              if (fd >= 0) close(fd);
              std::string relative;
              if (!same) {
                why = "After Effects did not open its private copy as it was read (" + differs + ")";
              } else if (!(relative = footageTakenInto(m_plugin->getSuiteHandler(), project, copy.folder())).empty()) {
                // The host takes a footage path the file names relative to
                // its own folder against the copy's folder, and saves it
                // whole: written back, it would lead into the private
                // folder, which goes. The user's own open of the project
                // takes it against the project's folder.
                why = "the project names its footage \"" + relative +
                      "\" relative to its own folder, and After Effects, which works on a private copy of the "
                      "project in your temporary folder, would have taken it there instead of in your project's "
                      "folder";
                advice = " Please open your project in After Effects from its path and send the item again: the "
                         "item then goes into the project as you opened it.";
              } else {
                added = addRQItemForCopyFromQVQ(item.comp, copy.hfs(), item.outputPaths, &destination, &why);
                if (!added && why.compare(0, 28, "After Effects could not save") == 0)
                  why = "After Effects could not save the private copy of the project, with the item's render item "
                        "added, into your temporary folder (" + copy.path() + temporaryFolderState(copy.folder()) +
                        ")";
              }
            }
            proj->AEGP_NewProject(&project);
            if (!added)
              text += notUpdatedText(item, why) + advice;
            else
              success = copyFromPrivateCopy(item, copy, destination, hostVersion, &text, &written);
          }
          if (!tried) {
            // Nothing was opened: the host keeps the project it holds.
          } else if (*open) {
            // The project the user had open, saved above, opened again only
            // while its path leads to the very file saved, and tied only to
            // that file.
            char openPosix[1024] = {0};
            PlatformUtilities::CFMToPosix(open, openPosix, sizeof openPosix);
            const std::string posix = openPosix[0] ? openPosix : open;
            std::string differs;
            const std::string away = openSaved.whyNotAt(posix);
            if (!away.empty()) {
              Vexo_ProjectNote::reopenRefused(posix, "its path no longer leads to the file saved: " + away);
              reopenWarning = " But the path of your project \"" + std::string(open) +
                              "\" no longer leads to the file saved before \"Send to AE\" opened \"" +
                              item.userProject + "\" (" + away +
                              "), so it was not opened again. " + VexoSafeFiles::kCheckTheProjectsFolder;
            } else if (proj->AEGP_OpenProjectFromPath(open, &project) != A_Err_NONE) {
              Vexo_ProjectNote::reopenRefused(posix, "the host could not open the file saved");
              reopenWarning = " But After Effects could not open your project \"" + std::string(open) +
                              "\" again. " + VexoSafeFiles::kOpenAgainAndCheck;
            } else if (!Vexo_ProjectNote::afterOwnReopen(posix, openSaved, &differs)) {
              vexo_logError("The project opened again is not the file saved: %s.", differs.c_str());
              reopenWarning = " But the project now open is not the one saved before \"Send to AE\" opened \"" +
                              item.userProject + "\" (" + differs +
                              "). " + VexoSafeFiles::kDoNotSaveOver;
            }
          } else {
            proj->AEGP_NewProject(&project);
            noteOpenProject();
          }
        }
      }
      if (sameOpen && success) {
        // Opened again only while the path leads to the very file written,
        // in the folder it was put into.
        AEGP_ProjectH project = nullptr;
        std::string differs;
        const std::string away = written.whyNotAt(userPosix);
        if (!away.empty()) {
          Vexo_ProjectNote::reopenRefused(userPosix,
                                          "the item was written into a file its path no longer leads to: " + away);
          reopenWarning = " But the path of \"" + item.userProject +
                          "\" no longer leads to the file the item went into (" + away +
                          "), so the project was not opened again. " + VexoSafeFiles::kCheckTheProjectsFolder;
        } else if (m_plugin->getSuiteHandler()->ProjSuite5()->AEGP_OpenProjectFromPath(item.userProject.c_str(),
                                                                                         &project) != A_Err_NONE) {
          Vexo_ProjectNote::reopenRefused(userPosix, "the host could not open the file written");
          reopenWarning = " But After Effects could not open \"" + item.userProject +
                          "\" again. " + VexoSafeFiles::kOpenAgainAndCheck;
        } else if (!Vexo_ProjectNote::afterOwnReopen(userPosix, written, &differs)) {
          // What the host opened is tied only when it is the very file
          // written, reached through its folder, holding what the host
          // holds now.
          vexo_logError("The project opened again is not the file written: %s.", differs.c_str());
          reopenWarning = " But the project now open is not the one the item went into (" + differs +
                          "). " + VexoSafeFiles::kDoNotSaveOver;
        }
        vexo_logDev("performCopyFromQVQ() : Reload complete.\n");
      }
    }
  }
  if (stored && !success && text.empty() && reopenWarning.empty() && showDialog) {
    // Every refusal above says why; a failure none of them named is still
    // told, never an empty alert.
    text = notUpdatedText(item, "the item could not be copied into it (the log \"ambPro2-fg.log\" tells more)");
  }
  if (!reopenWarning.empty()) {
    // Quevane tells only whether the item went back: what the host holds now
    // is told here, in the host, once.
    vexo_logWarning("Send to AE:%s", reopenWarning.c_str());
    bringHostToFront();
    showModalDialogWith1Button("Ambrel Pro Send to AE", reopenWarning.substr(1).c_str(), "OK");
  }
  if (!success) text += text.empty() && !reopenWarning.empty() ? reopenWarning.substr(1) : reopenWarning;
  int aeIndex = 0;
  std::string tie;
  if (success) {
    tie = VexoSafeFiles::tieOf(written).text();
    text = "Ambrel Pro successfully updated AE RQ Item " + std::to_string(destination) + " in project " +
           item.userProject + (reopenWarning.empty() ? "" : "." + reopenWarning);
    aeIndex = item.recordedIndex;
  }
  // The row's mark streams the whole history into its replacement, which
  // may also wait for the history's lock: it runs on the Quevane store
  // thread, never on the host's main thread, is kept until it is written,
  // and Quevane's answer says whether it was.
  TarkuQuevanePostSendToAEMark(TarkuQVQItemRef(uid, listId, TarkuQVQShownName(stored)), tie, index, aeIndex,
                               success != 0, showDialog, text);
}
