// Names in folders others may write to. A path is walked one name at a time
// from a held folder: each name is opened without following it, judged,
// and, when it is a link, the very link judged is read through its own
// descriptor (never looked up by its name again). A link at the last name
// is followed only under the rule of links in sticky folders. The note of
// the host's current project is tied to the file that holds it; a job that
// requires the note acts only on a path whose walk ends at that file, in
// the folder it lay in when it was tied.
#include "VexoSafeFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "VexoSafeFilesDetail.h"

namespace VexoSafeFiles {

const char* const kOpenProjectAgain = "Please open your project again (Open or Revert) and try again";
const char* const kCheckTheProjectsFolder = "Please check the project's folder.";
const char* const kOpenAgainAndCheck = "Please open your project again and check it before you save.";
const char* const kDoNotSaveOver =
    "Please do not save it over your project: open your project again and check it.";
const char* const kCheckTheFolder =
    "Please check the project's folder: once its path leads to your project's folder again, save the project and "
    "try again.";
const char* const kOpenYourProject =
    "Please check that the project's path leads to your project's folder, open your project in After Effects from "
    "there and send the item again";

using namespace detail;

namespace {

// Links followed before a chain counts as a loop (the system's own limit).
constexpr int kMaxLinks = 40;

// Where a walk of a path ended.
struct Walk {
  int folder = -1;       // the folder that holds the end (a path descriptor)
  std::string name;      // the end's last name there
  std::string end;       // the end's path
  bool there = false;    // something stands at the end
  struct stat state = {};  // the end, as judged (no link)
};

std::string joined(const std::string& folder, const std::string& name) {
  if (folder == ".") return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The names of text, in order, without empty ones and ".".
std::vector<std::string> namesOf(const std::string& text) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at <= text.size()) {
    size_t slash = text.find('/', at);
    if (slash == std::string::npos) slash = text.size();
    const std::string name = text.substr(at, slash - at);
    if (!name.empty() && name != ".") names.push_back(name);
    at = slash + 1;
  }
  return names;
}

// True when text ends in a name of a file (not in "/", "." or "..").
bool endsInAName(const std::string& text) { return splitPath(text, nullptr, nullptr) && text.back() != '/'; }

// Walks path from the root (or the working folder), one name at a time.
// kReplaceOk with walk->folder open on the end's folder (the end itself may
// be missing or be anything but a link), kReplaceLinkRefused for a link of
// another user at a last name, kReplaceMissing when a folder on the way is
// missing or a link cannot be followed; *why says which.
// judge (when given) is asked of every entry passed, with the folder that
// holds it: false stops the walk (kReplaceNotTheOpenedFile).
typedef std::function<bool(const struct stat& holder, const struct stat& entry, const std::string& here)> Judge;
ReplaceProblem walkPath(const std::string& path, Walk* walk, std::string* why, const Judge& judge = Judge()) {
  *walk = Walk();
  if (path.empty() || !endsInAName(path)) {
    *why = "cannot reach " + path + ": it names no file";
    return kReplaceMissing;
  }
  std::string atPath = path[0] == '/' ? "/" : ".";
  int at = open(atPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) {
    *why = "cannot reach " + path + ": " + strerror(errno);
    return kReplaceMissing;
  }
  const std::vector<std::string> first = namesOf(path);
  std::deque<std::string> names(first.begin(), first.end());
  int links = 0;
  auto fail = [&](ReplaceProblem problem, const std::string& text) {
    *why = text;
    close(at);
    return problem;
  };
  while (!names.empty()) {
    const std::string name = names.front();
    names.pop_front();
    const bool last = names.empty();
    const std::string here = joined(atPath, name);
    struct stat holder = {};
    if (fstat(at, &holder) != 0) return fail(kReplaceMissing, "cannot reach " + here + ": " + strerror(errno));
    const int fd = openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      const int error = errno;
      if (fd >= 0) close(fd);
      if (last && error == ENOENT) {
        walk->folder = at;
        walk->name = name;
        walk->end = here;
        return kReplaceOk;
      }
      return fail(kReplaceMissing, "cannot reach " + here + ": " + strerror(error));
    }
    if (judge && !judge(holder, st, here)) {
      close(fd);
      return fail(kReplaceNotTheOpenedFile, here);
    }
    if (S_ISLNK(st.st_mode)) {
      // The rule the system applies to links in sticky folders, applied
      // at the last name in every folder: anyone else may have put the
      // link there. A link in the folder part was the user's choice of
      // place; what the walk ends at is judged by the callers (a job that
      // requires the note of the host's project, by that note).
      if (last && st.st_uid != geteuid() && holder.st_uid != st.st_uid) {
        close(fd);
        return fail(kReplaceLinkRefused, "will not follow the link " + here + ": it belongs to another user (user id " +
                                             std::to_string(static_cast<unsigned long>(st.st_uid)) +
                                             "), neither you nor the owner of the folder that holds it");
      }
      if (++links > kMaxLinks) {
        close(fd);
        return fail(kReplaceMissing, "cannot follow the link " + here + ": " + strerror(ELOOP));
      }
      // The very link judged, read through its descriptor.
      std::vector<char> buffer(PATH_MAX + 1);
      const ssize_t n = readlinkat(fd, "", buffer.data(), PATH_MAX);
      const int error = errno;
      close(fd);
      if (n <= 0)
        return fail(kReplaceMissing,
                    "cannot follow the link " + here + ": " + (n == 0 ? std::string("it is empty") : strerror(error)));
      const std::string to(buffer.data(), size_t(n));
      if (last && !endsInAName(to))
        return fail(kReplaceMissing, "cannot reach " + path + ": the link " + here + " names no file");
      if (to[0] == '/') {
        close(at);
        atPath = "/";
        at = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (at < 0) {
          *why = "cannot reach " + path + ": " + strerror(errno);
          return kReplaceMissing;
        }
      }
      const std::vector<std::string> more = namesOf(to);
      names.insert(names.begin(), more.begin(), more.end());
      continue;
    }
    if (last) {
      close(fd);
      walk->folder = at;
      walk->name = name;
      walk->end = here;
      walk->there = true;
      walk->state = st;
      return kReplaceOk;
    }
    if (!S_ISDIR(st.st_mode)) {
      close(fd);
      return fail(kReplaceMissing, "cannot reach " + here + ": " + strerror(ENOTDIR));
    }
    close(at);
    at = fd;
    atPath = here;
  }
  return fail(kReplaceMissing, "cannot reach " + path + ": it names no file");
}

// The regular file at the end of path's trusted walk: *walk as walkPath
// leaves it (its folder closed again on a refusal); kReplaceMissing when
// the end is no regular file.
ReplaceProblem trustedEnd(const char* path, Walk* walk, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  if (!path || !*path) {
    *walk = Walk();
    return kReplaceMissing;
  }
  const ReplaceProblem problem = walkPath(path, walk, why);
  if (problem != kReplaceOk) return problem;
  if (!walk->there || !S_ISREG(walk->state.st_mode)) {
    *why = std::string(path) + " leads to no regular file";
    close(walk->folder);
    walk->folder = -1;
    return kReplaceMissing;
  }
  return kReplaceOk;
}

// The same, for the callers that want the pieces.
ReplaceProblem trustedEnd(const char* path, int* folder, std::string* name, std::string* end, struct stat* st,
                          std::string* why) {
  Walk walk;
  const ReplaceProblem problem = trustedEnd(path, &walk, why);
  *folder = walk.folder;
  if (problem != kReplaceOk) return problem;
  *name = walk.name;
  *end = walk.end;
  *st = walk.state;
  return kReplaceOk;
}

// The note of the host's current project: when tied, the file that holds
// it, its folder and its name there, the file and the folder held open;
// else why it is not tied, and the folder it keeps (when known) for a
// save to be tied in.
struct Note {
  std::string path;  // the project's path as the host gives it
  bool tied = false;
  std::string why;  // why the note is not tied
  // The note waits for the user's own file command after the plug-in wrote
  // the project's file. reopened: the host opened it again and what it
  // opened is not tied, so it may hold another project under this one's
  // name; else it was not opened again and holds the user's own project.
  bool waits = false;
  bool reopened = false;
  // A save was not tied: its file is not in the note's folder.
  bool savedElsewhere = false;
  struct stat file = {};
  struct stat folder = {};
  std::string name;
  std::shared_ptr<const HeldDescriptor> heldFolder;
  std::shared_ptr<const HeldDescriptor> heldFile;
};

// The one note (only the host's current project is noted), replaced whole.
std::mutex gNoteLock;
std::shared_ptr<const Note> gNote;

std::shared_ptr<const Note> currentNote() {
  std::lock_guard<std::mutex> lock(gNoteLock);
  return gNote;
}

void keepNote(std::shared_ptr<const Note> note) {
  std::shared_ptr<const Note> old;
  {
    std::lock_guard<std::mutex> lock(gNoteLock);
    old = std::move(gNote);
    gNote = std::move(note);
  }
  // The last note's descriptors close here, outside the lock (or once the
  // last job holding a copy lets it go).
}

bool sameIdentity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A directory descriptor of the folder held by fd (an O_PATH descriptor):
// the very folder, opened again through its descriptor, never by a name.
int reopenFolder(int fd) {
  if (fd < 0) return -1;
  const int folder = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return folder >= 0 ? folder : fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// Whether the walk ended at the tied file, in its folder, under its name:
// the same file reached through another folder (a second hard link, a link
// put in for the folder) is not the tied file's place.
bool endsAtNote(const Walk& walk, const Note& note) {
  struct stat folder;
  return note.tied && walk.there && sameIdentity(walk.state, note.file) && walk.name == note.name &&
         fstat(walk.folder, &folder) == 0 && sameIdentity(folder, note.folder);
}

// Whether the walk ended at the file written, in the folder it was put
// into, under its name.
bool endsAtWritten(const Walk& walk, const WrittenFile& written) {
  struct stat folder, writtenFolder;
  return written.known() && walk.there && sameIdentity(walk.state, written.state) && walk.name == written.name &&
         fstat(walk.folder, &folder) == 0 && fstat(written.folder->fd(), &writtenFolder) == 0 &&
         sameIdentity(folder, writtenFolder);
}

bool sameFolder(int a, int b) {
  struct stat x, y;
  return a >= 0 && b >= 0 && fstat(a, &x) == 0 && fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace

namespace detail {

bool isFile(const struct stat& st, const ReplaceTarget& target) {
  return S_ISREG(st.st_mode) && st.st_dev == target.device && st.st_ino == target.inode;
}

bool leadsTo(const char* path, const ReplaceTarget& target) {
  Walk walk;
  if (trustedEnd(path, &walk, nullptr) != kReplaceOk) return false;
  // Held: the path must end in the held folder, under the held name.
  const bool inHeld = !target.folder || (sameFolder(walk.folder, target.folder->fd()) && walk.name == target.name);
  close(walk.folder);
  return inHeld && isFile(walk.state, target);
}

}  // namespace detail

ReplaceProblem followTrustedLinks(const std::string& path, int* folder, std::string* name, std::string* end,
                                  std::string* why) {
  std::string ignored;
  Walk walk;
  const ReplaceProblem problem = walkPath(path, &walk, why ? why : &ignored);
  *folder = walk.folder;
  if (problem != kReplaceOk) return problem;
  *name = walk.name;
  *end = walk.end;
  return kReplaceOk;
}

int openTrustedForReading(const std::string& path, struct stat* st, ReplaceProblem* problem, std::string* why) {
  ReplaceProblem ignored;
  if (!problem) problem = &ignored;
  int folder;
  std::string name, end;
  *problem = followTrustedLinks(path, &folder, &name, &end, why);
  if (*problem != kReplaceOk) return -1;
  const int fd = openRegularForReading(folder, name.c_str(), true);
  close(folder);
  if (fd < 0) {
    *problem = kReplaceMissing;
    if (why) *why = path + " leads to no regular file that can be read";
    return -1;
  }
  if (st) fstat(fd, st);
  return fd;
}

HeldDescriptor::~HeldDescriptor() {
  if (m_fd >= 0) close(m_fd);
}

WrittenFile WrittenFile::of(int fd, int folder, const std::string& name) {
  WrittenFile written;
  const int file = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  const int held = folder >= 0 ? fcntl(folder, F_DUPFD_CLOEXEC, 0) : -1;
  written.file = std::make_shared<HeldDescriptor>(file);
  written.folder = std::make_shared<HeldDescriptor>(held);
  written.name = name;
  if (file < 0 || held < 0 || fstat(file, &written.state) != 0) return WrittenFile();
  return written;
}

bool WrittenFile::isAt(const std::string& path) const { return whyNotAt(path).empty(); }

std::string WrittenFile::whyNotAt(const std::string& path) const {
  if (!known()) return "the file written is not known";
  Walk walk;
  std::string reason;
  const ReplaceProblem problem = walkPath(path, &walk, &reason);
  if (problem != kReplaceOk) return reason;
  std::string why;
  struct stat folder, writtenFolder;
  const bool sameFolder = fstat(walk.folder, &folder) == 0 && fstat(this->folder->fd(), &writtenFolder) == 0 &&
                          sameIdentity(folder, writtenFolder);
  if (!walk.there)
    why = path + " leads to no file now";
  else if (!S_ISREG(walk.state.st_mode))
    why = path + " leads to something that is not a file now";
  else if (!sameIdentity(walk.state, state))
    why = path + " leads to another file now";
  else if (!sameFolder || walk.name != name)
    why = path + " leads to that file through another folder or name now";
  close(walk.folder);
  return why;
}

bool noteProjectFile(const std::string& path, const HoldsProject& holds, const WrittenFile* written,
                     std::string* why, NoteWhere where) {
  const std::shared_ptr<const Note> last = currentNote();
  // The folder the note keeps for path: a save is tied only there.
  const bool lastKeepsFolder = last && last->path == path && last->heldFolder && last->heldFolder->fd() >= 0;
  auto note = std::make_shared<Note>();
  note->path = path;
  // Until a tie, the note keeps the folder it kept for this path.
  auto keepLastFolder = [&] {
    if (lastKeepsFolder) {
      note->heldFolder = last->heldFolder;
      note->folder = last->folder;
      note->name = last->name;
    } else {
      note->heldFolder.reset();
      note->name.clear();
    }
  };
  auto untied = [&](const std::string& reason) {
    // An untied note holds no file open.
    note->heldFile.reset();
    note->why = reason;
    if (why) *why = reason;
    keepNote(note);
    return false;
  };
  std::string reason;
  Walk walk;
  if (trustedEnd(path.c_str(), &walk, &reason) != kReplaceOk) {
    keepLastFolder();
    return untied(reason.empty() ? "it cannot be reached" : reason);
  }
  struct stat reached = {};
  const bool folderKnown = fstat(walk.folder, &reached) == 0;
  if (where == kInItsFolder) {
    // A save never moves the note to another folder: the file saved must
    // lie in the folder the note keeps, under its name.
    keepLastFolder();
    close(walk.folder);
    if (!lastKeepsFolder) {
      note->savedElsewhere = true;
      return untied("no folder is known for it, and a save is tied only in the folder the project was opened from or "
                    "last saved in with Save As");
    }
    if (!folderKnown || !sameIdentity(reached, last->folder) || walk.name != last->name) {
      note->savedElsewhere = true;
      return untied("the file saved at its path is not in the folder the project was opened from or last saved in "
                    "with Save As (its path leads into another folder now), and a save is tied only there");
    }
    walk.folder = reopenFolder(last->heldFolder->fd());
    if (walk.folder < 0) return untied("its folder cannot be reached");
  } else {
    note->heldFolder = std::make_shared<HeldDescriptor>(walk.folder);
    note->name = walk.name;
    if (!folderKnown) return untied("its folder cannot be reached");
    note->folder = reached;
  }
  // Compared before anything is read: only the very file written, in the
  // folder it was put into, can be tied.
  if (written && !endsAtWritten(walk, *written)) {
    if (where == kInItsFolder) close(walk.folder);
    return untied("it is not the file written just before");
  }
  // The very file the walk judged, opened through its folder: what is read
  // below is what the note holds.
  const int fd = openRegularForReading(walk.folder, walk.name.c_str(), true);
  if (where == kInItsFolder) close(walk.folder);
  if (fd < 0 || fstat(fd, &note->file) != 0 || !sameIdentity(note->file, walk.state)) {
    if (fd >= 0) close(fd);
    return untied("it could not be read");
  }
  note->heldFile = std::make_shared<HeldDescriptor>(fd);
  if (!holds) return untied("it could not be compared with the project the host holds");
  if (!holds(fd, &reason)) return untied("it does not hold the project the host holds: " + reason);
  note->tied = true;
  keepNote(note);
  return true;
}

void noteUntied(const std::string& path, const std::string& why, bool waits, bool reopened) {
  const std::shared_ptr<const Note> last = currentNote();
  auto note = std::make_shared<Note>();
  note->path = path;
  note->why = why;
  note->waits = waits;
  note->reopened = waits && reopened;
  if (last && last->path == path) {
    note->heldFolder = last->heldFolder;
    note->folder = last->folder;
    note->name = last->name;
  }
  keepNote(note);
}

bool noteWaits() {
  const std::shared_ptr<const Note> note = currentNote();
  return note && note->waits;
}

std::string noteWaitReason(const std::string& path) {
  const std::shared_ptr<const Note> note = currentNote();
  if (path.empty() || !note || !note->waits || note->path != path) return std::string();
  if (note->reopened)
    return path + " is not known to hold the open project: " + note->why +
           ". The project now open may be another one under its name, and a save would put it there. " +
           kOpenProjectAgain;
  // Nothing was opened: the host holds the user's project as it was before
  // the plug-in wrote its file, and the path leads elsewhere now (or the
  // host could not open the file written).
  return path + " is not known to hold the open project: " + note->why +
         ", so it was not opened again, and After Effects holds your own project as it was before. Please check "
         "the project's folder, then open your project again (Open or Revert) or save it with \"Save As...\", and "
         "try again";
}

void forgetProjectFile() { keepNote(nullptr); }

std::string notedProjectPath() {
  const std::shared_ptr<const Note> note = currentNote();
  return note ? note->path : std::string();
}

WrittenFile notedFile() {
  const std::shared_ptr<const Note> note = currentNote();
  WrittenFile file;
  if (!note || !note->tied) return file;
  file.file = note->heldFile;
  file.state = note->file;
  file.folder = note->heldFolder;
  file.name = note->name;
  return file;
}

bool identityAt(const std::string& path, struct stat* st) {
  Walk walk;
  if (trustedEnd(path.c_str(), &walk, nullptr) != kReplaceOk) return false;
  close(walk.folder);
  *st = walk.state;
  return true;
}

ReplaceProblem findReplaceTarget(const char* path, std::string* target, struct stat* st) {
  int folder;
  std::string name;
  const ReplaceProblem problem = trustedEnd(path, &folder, &name, target, st, nullptr);
  if (problem != kReplaceOk) return problem;
  const ReplaceProblem access = replaceProblemOf(writeAccessAt(folder, name.c_str(), st));
  close(folder);
  return access;
}

ReplaceProblem fixReplaceTarget(const char* path, ReplaceTarget* target, std::string* why) {
  *target = ReplaceTarget();
  int folder;
  std::string name, file;
  struct stat st;
  const ReplaceProblem problem = trustedEnd(path, &folder, &name, &file, &st, why);
  if (problem != kReplaceOk) return problem;
  target->known = true;
  target->path = file;
  target->device = st.st_dev;
  target->inode = st.st_ino;
  target->folder = std::make_shared<HeldDescriptor>(reopenFolder(folder));
  target->name = name;
  close(folder);
  return kReplaceOk;
}

ReplaceProblem checkReplaceTarget(const char* path, const ReplaceTarget& fixed, struct stat* st) {
  if (!fixed.known) return kReplaceMissing;
  int folder;
  std::string name, file;
  const ReplaceProblem problem = trustedEnd(path, &folder, &name, &file, st, nullptr);
  // A link of another user at the name now: the name no longer leads to
  // the fixed file (which was reached without one).
  if (problem == kReplaceLinkRefused) return kReplaceTargetChanged;
  if (problem != kReplaceOk) {
    // Nothing at the end (of the user's links): missing; anything else
    // there now is not the fixed file.
    struct stat any;
    return path && *path && stat(path, &any) != 0 && errno == ENOENT ? kReplaceMissing : kReplaceTargetChanged;
  }
  // The name leads to the fixed file, in the folder held since (or, for a
  // target fixed without one, under the file's own name still).
  struct stat own;
  bool same = isFile(*st, fixed);
  if (fixed.folder)
    same = same && sameFolder(folder, fixed.folder->fd()) && name == fixed.name &&
           fstatat(fixed.folder->fd(), fixed.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && isFile(own, fixed);
  else
    same = same && lstat(fixed.path.c_str(), &own) == 0 && isFile(own, fixed);
  const int at = fixed.folder ? fixed.folder->fd() : folder;
  const ReplaceProblem access = same ? replaceProblemOf(writeAccessAt(at, name.c_str(), st)) : kReplaceTargetChanged;
  close(folder);
  return access;
}

TrustedFile::~TrustedFile() { reset(); }

TrustedFile::TrustedFile(TrustedFile&& other) noexcept { *this = std::move(other); }

TrustedFile& TrustedFile::operator=(TrustedFile&& other) noexcept {
  if (this != &other) {
    reset();
    m_folder = other.m_folder;
    m_given = std::move(other.m_given);
    m_path = std::move(other.m_path);
    m_name = std::move(other.m_name);
    m_state = other.m_state;
    other.m_folder = -1;
  }
  return *this;
}

void TrustedFile::reset() {
  if (m_folder >= 0) close(m_folder);
  m_folder = -1;
  m_given.clear();
  m_path.clear();
  m_name.clear();
  m_state = {};
}

ReplaceProblem TrustedFile::trust(const std::string& path, std::string* why, bool requireNote) {
  reset();
  std::string reason;
  Walk walk;
  ReplaceProblem problem = trustedEnd(path.c_str(), &walk, &reason);
  if (requireNote && problem == kReplaceOk) {
    // The host's project is known to be in the tied file alone (held open
    // since, so that no other file can take its identity): the walk must
    // end at that file, in the folder it was tied in, under its name.
    const std::shared_ptr<const Note> note = currentNote();
    // What the user may do, in each case: only what would tie the note.
    const std::string saveAgain = "Please save the project again and try again";
    const std::string saveAs =
        "Please save the project with \"Save As...\", which ties it to the file it saves, and try again";
    struct stat folder;
    const bool inItsFolder = note && note->heldFolder && walk.folder >= 0 && walk.name == note->name &&
                             fstat(walk.folder, &folder) == 0 && sameIdentity(folder, note->folder);
    if (!note || note->path != path) {
      reason = path + " is not tied to the open project: no file was known to hold the host's project when it was "
                      "opened or last saved. " + saveAs;
      problem = kReplaceNotTheOpenedFile;
    } else if (note->waits) {
      reason = noteWaitReason(path);
      problem = kReplaceNotTheOpenedFile;
    } else if (!note->tied) {
      reason = path + " is not known to hold the open project: " + note->why + ". " +
               (inItsFolder && !note->savedElsewhere ? saveAgain : saveAs);
      problem = kReplaceNotTheOpenedFile;
    } else if (!endsAtNote(walk, *note)) {
      reason = path + " no longer leads to the file that held the project when it was opened or last saved" +
               (inItsFolder ? ". " + saveAgain
                            : " (it leads into another folder now, and a save is tied only in the folder the project "
                              "was opened from or last saved in with Save As). " + saveAs);
      problem = kReplaceNotTheOpenedFile;
    }
  }
  if (problem == kReplaceNotTheOpenedFile && walk.folder >= 0) {
    close(walk.folder);
    walk.folder = -1;
  }
  if (problem != kReplaceOk) {
    if (why) *why = reason.empty() ? path + ": " + replaceProblemText(problem) : reason;
    return problem;
  }
  m_folder = walk.folder;
  m_given = path;
  m_path = walk.end;
  m_name = walk.name;
  m_state = walk.state;
  return kReplaceOk;
}

ReplaceProblem TrustedFile::hold(const ReplaceTarget& target) {
  reset();
  if (!target.known || !target.folder) return kReplaceMissing;
  struct stat st;
  if (fstatat(target.folder->fd(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !isFile(st, target))
    return kReplaceTargetChanged;
  m_folder = fcntl(target.folder->fd(), F_DUPFD_CLOEXEC, 0);
  if (m_folder < 0) return kReplaceMissing;
  m_given = target.path;
  m_path = target.path;
  m_name = target.name;
  m_state = st;
  return kReplaceOk;
}

ReplaceTarget TrustedFile::target() const {
  ReplaceTarget t;
  if (!known()) return t;
  t.known = true;
  t.path = m_path;
  t.device = m_state.st_dev;
  t.inode = m_state.st_ino;
  t.folder = std::make_shared<HeldDescriptor>(reopenFolder(m_folder));
  t.name = m_name;
  return t;
}

ReplaceProblem TrustedFile::check(struct stat* st, std::string* why) const {
  if (!known()) return kReplaceMissing;
  struct stat ignored;
  if (!st) st = &ignored;
  int folder;
  std::string name, file;
  ReplaceProblem problem = trustedEnd(m_given.c_str(), &folder, &name, &file, st, why);
  if (problem == kReplaceMissing) {
    struct stat any;
    if (lstat(m_given.c_str(), &any) == 0) problem = kReplaceTargetChanged;
  }
  if (problem != kReplaceOk) return problem;
  close(folder);
  struct stat held;
  const ReplaceTarget fixed = target();
  if (!isFile(*st, fixed) || fstatat(m_folder, m_name.c_str(), &held, AT_SYMLINK_NOFOLLOW) != 0 ||
      !isFile(held, fixed)) {
    if (why) *why = m_given + ": " + replaceProblemText(kReplaceTargetChanged);
    return kReplaceTargetChanged;
  }
  return writeProblem();
}

ReplaceProblem TrustedFile::writeProblem() const {
  if (!known()) return kReplaceMissing;
  return replaceProblemOf(writeAccessAt(m_folder, m_name.c_str()));
}

int TrustedFile::openForReading() const {
  if (!known()) return -1;
  const int fd = openRegularForReading(m_folder, m_name.c_str(), true);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != m_state.st_dev || st.st_ino != m_state.st_ino)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool TrustedFile::copyToNew(int to, const char* name) const {
  const int in = openForReading();
  if (in < 0) return false;
  bool ok = false;
  std::unique_ptr<NewFile> file = to >= 0 && isPlainName(name) ? NewFile::make(to, name, m_state.st_mode & 0666)
                                                                 : nullptr;
  struct stat now;
  if (file && fstat(file->fd(), &now) == 0) {
    ok = true;
    // The file's group, where the system lets this user; otherwise the
    // writer's group gets nothing the file did not give it.
    if (now.st_gid != m_state.st_gid && fchown(file->fd(), (uid_t)-1, m_state.st_gid) != 0)
      ok = fchmod(file->fd(), now.st_mode & 0606) == 0;
    else if (now.st_gid != m_state.st_gid)
      ok = fchmod(file->fd(), now.st_mode & 0666) == 0;  // a change of group may clear bits
    ok = ok && copyFromTo(in, file->fd()) && file->putInPlace(true);
  }
  close(in);
  return ok;
}


std::string ProjectTie::text() const {
  if (!known) return std::string();
  return "folder=" + std::to_string((unsigned long long)folderDevice) + ":" +
         std::to_string((unsigned long long)folderInode) + ":" + std::to_string((unsigned long)folderOwner) +
         " file=" + std::to_string((unsigned long long)fileDevice) + ":" + std::to_string((unsigned long long)fileInode) +
         ":" + std::to_string((unsigned long)fileOwner);
}

ProjectTie ProjectTie::parse(const std::string& text) {
  ProjectTie tie;
  unsigned long long values[6] = {0};
  int used = 0;
  if (sscanf(text.c_str(), "folder=%llu:%llu:%llu file=%llu:%llu:%llu%n", &values[0], &values[1], &values[2],
             &values[3], &values[4], &values[5], &used) != 6 ||
      size_t(used) != text.size() || text.find('-') != std::string::npos)
    return tie;
  tie.folderDevice = dev_t(values[0]);
  tie.folderInode = ino_t(values[1]);
  tie.folderOwner = uid_t(values[2]);
  tie.fileDevice = dev_t(values[3]);
  tie.fileInode = ino_t(values[4]);
  tie.fileOwner = uid_t(values[5]);
  // Numbers that do not fit the system's types are no identity.
  tie.known = (unsigned long long)tie.folderDevice == values[0] && (unsigned long long)tie.folderInode == values[1] &&
              (unsigned long long)tie.folderOwner == values[2] && (unsigned long long)tie.fileDevice == values[3] &&
              (unsigned long long)tie.fileInode == values[4] && (unsigned long long)tie.fileOwner == values[5];
  return tie;
}

bool ProjectTie::isFolder(const struct stat& st) const {
  return known && S_ISDIR(st.st_mode) && st.st_dev == folderDevice && st.st_ino == folderInode &&
         st.st_uid == folderOwner;
}

namespace {

ProjectTie tieOfStates(const struct stat& folder, const struct stat& file) {
  ProjectTie tie;
  tie.known = true;
  tie.folderDevice = folder.st_dev;
  tie.folderInode = folder.st_ino;
  tie.folderOwner = folder.st_uid;
  tie.fileDevice = file.st_dev;
  tie.fileInode = file.st_ino;
  tie.fileOwner = file.st_uid;
  return tie;
}

// Whether uid is this user or the superuser.
bool isUserOrRoot(uid_t uid) { return uid == geteuid() || uid == 0; }

}  // namespace

ProjectTie notedTie(const std::string& path) {
  const std::shared_ptr<const Note> note = currentNote();
  if (path.empty() || !note || !note->tied || note->waits || note->path != path) return ProjectTie();
  return tieOfStates(note->folder, note->file);
}

ProjectTie tieOf(const WrittenFile& written) {
  struct stat folder;
  if (!written.known() || fstat(written.folder->fd(), &folder) != 0) return ProjectTie();
  return tieOfStates(folder, written.state);
}

bool onlyUserRenamesOnPath(const std::string& path, std::string* where) {
  std::string why;
  Walk walk;
  const ReplaceProblem problem =
      walkPath(path, &walk, &why, [](const struct stat& holder, const struct stat& entry, const std::string&) {
        // The folder's owner may always make it writable; others may
        // rename in a folder they may write to, except, in a sticky
        // folder, entries of this user or the superuser.
        if (!isUserOrRoot(holder.st_uid)) return false;
        if (!(holder.st_mode & (S_IWGRP | S_IWOTH))) return true;
        return (holder.st_mode & S_ISVTX) && isUserOrRoot(entry.st_uid);
      });
  if (problem == kReplaceOk) {
    close(walk.folder);
    return true;
  }
  if (where)
    *where = problem == kReplaceNotTheOpenedFile ? "another user can rename " + why + " or put something in its place"
                                                 : why;
  return false;
}

std::string missingOnPath(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return std::string();
  // The first name on the way that leads to nothing (or through something
  // that is no folder): the file itself, or a folder of its path.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string folder = path.substr(0, at);
    if (stat(folder.c_str(), &st) != 0) return "the folder " + folder + " is missing";
    if (!S_ISDIR(st.st_mode)) return folder + " is no folder";
  }
  return "the file " + path + " is missing";
}

ReplaceProblem TrustedFile::trustTied(const std::string& path, const ProjectTie& tie, std::string* why,
                                      bool requireNote) {
  const ReplaceProblem problem = trust(path, why, requireNote);
  if (problem != kReplaceOk || !tie.known) return problem;
  struct stat folder;
  if (fstat(m_folder, &folder) == 0 && tie.isFolder(folder)) return kReplaceOk;
  if (why)
    *why = path +
           " leads into another folder now than the one your project was queued from or last updated in, so the "
           "file there may be another project";
  reset();
  return kReplaceNotTheOpenedFile;
}

ProjectTie TrustedFile::tie() const {
  struct stat folder;
  if (!known() || fstat(m_folder, &folder) != 0) return ProjectTie();
  return tieOfStates(folder, m_state);
}

}  // namespace VexoSafeFiles
