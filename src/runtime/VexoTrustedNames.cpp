// Names in folders others may write to. A path is walked one name at a time
// from a held folder: each name is opened without following it, judged,
// and, when it is a link, the very link judged is read through its own
// descriptor (never looked up by its name again). A link at the last name
// is followed only under the rule of links in sticky folders. The file
// opened or last saved under a path is noted with the folders the path led
// through then; trusting the path later refuses one that leads through
// other folders now, or to another user's file that is not the noted one.
#include "VexoSafeFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "VexoSafeFilesDetail.h"

namespace VexoSafeFiles {

using namespace detail;

namespace {

// Links followed before a chain counts as a loop (the system's own limit).
constexpr int kMaxLinks = 40;

// A folder a walk passed through, or a link it followed: its identity,
// its owner, its path as reached and, for a link, what it holds (a link
// removed and made again may get the same inode); its state and that of
// the folder it was reached in (none for the walk's first folder).
struct Passed {
  dev_t device;
  ino_t inode;
  uid_t owner;
  std::string path;
  std::string link;
  struct stat state;
  bool hasHolder;
  struct stat holder;
};

// Where a walk of a path ended.
struct Walk {
  bool reached = false;  // the walk got to the last name (which may be missing)
  int folder = -1;       // the folder that holds the end (a path descriptor)
  std::string name;      // the end's last name there
  std::string end;       // the end's path
  bool there = false;    // something stands at the end
  struct stat state = {};  // the end, as judged (no link)
  struct stat holder = {};  // the folder that holds the end
  std::vector<Passed> folders;  // every folder passed and link followed, in order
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

bool passFolder(int fd, const std::string& path, Walk* walk, const struct stat* holder) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  walk->folders.push_back({st.st_dev, st.st_ino, st.st_uid, path, std::string(), st, holder != nullptr,
                           holder ? *holder : st});
  return true;
}

// Walks path from the root (or the working folder), one name at a time.
// kReplaceOk with walk->folder open on the end's folder (the end itself may
// be missing or be anything but a link), kReplaceLinkRefused for a link of
// another user at a last name, kReplaceMissing when a folder on the way is
// missing or a link cannot be followed; *why says which.
ReplaceProblem walkPath(const std::string& path, Walk* walk, std::string* why) {
  *walk = Walk();
  if (path.empty() || !endsInAName(path)) {
    *why = "cannot reach " + path + ": it names no file";
    return kReplaceMissing;
  }
  std::string atPath = path[0] == '/' ? "/" : ".";
  int at = open(atPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (at < 0 || !passFolder(at, atPath, walk, nullptr)) {
    *why = "cannot reach " + path + ": " + strerror(errno);
    if (at >= 0) close(at);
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
        walk->reached = true;
        walk->folder = at;
        walk->name = name;
        walk->end = here;
        walk->holder = holder;
        return kReplaceOk;
      }
      return fail(kReplaceMissing, "cannot reach " + here + ": " + strerror(error));
    }
    if (S_ISLNK(st.st_mode)) {
      // The rule the system applies to links in sticky folders, applied
      // at the last name in every folder: anyone else may have put the
      // link there. A link in the folder part was the user's choice of
      // place, and the note of the folders the path led through when the
      // file was opened tells when it changed since.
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
      walk->folders.push_back({st.st_dev, st.st_ino, st.st_uid, here, to, st, true, holder});
      if (last && !endsInAName(to))
        return fail(kReplaceMissing, "cannot reach " + path + ": the link " + here + " names no file");
      if (to[0] == '/') {
        close(at);
        atPath = "/";
        at = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (at < 0 || !passFolder(at, atPath, walk, nullptr)) {
          *why = "cannot reach " + path + ": " + strerror(errno);
          if (at >= 0) close(at);
          return kReplaceMissing;
        }
      }
      const std::vector<std::string> more = namesOf(to);
      names.insert(names.begin(), more.begin(), more.end());
      continue;
    }
    if (last) {
      close(fd);
      walk->reached = true;
      walk->folder = at;
      walk->name = name;
      walk->end = here;
      walk->there = true;
      walk->state = st;
      walk->holder = holder;
      return kReplaceOk;
    }
    if (!S_ISDIR(st.st_mode)) {
      close(fd);
      return fail(kReplaceMissing, "cannot reach " + here + ": " + strerror(ENOTDIR));
    }
    close(at);
    at = fd;
    atPath = here;
    if (!passFolder(at, atPath, walk, &holder))
      return fail(kReplaceMissing, "cannot reach " + here + ": " + strerror(errno));
  }
  return fail(kReplaceMissing, "cannot reach " + path + ": it names no file");
}

// The regular file at the end of path's trusted walk: *walk as walkPath
// leaves it (its folder closed again on a refusal; its folders and whether
// it was reached kept); kReplaceMissing when the end is no regular file.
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

// The file opened or last saved under a path, and the folders the path led
// through then (none when they could not be walked), with the file and the
// folder that holds it held open; or why it could not be noted.
struct Note {
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<Passed> folders;
  std::shared_ptr<const HeldDescriptor> folder;
  std::shared_ptr<const HeldDescriptor> file;
  bool tied = true;
  std::string why;  // why the note is not tied
};

std::mutex gOpenedLock;
std::map<std::string, Note> gOpened;

bool noteOf(const std::string& path, Note* note) {
  std::lock_guard<std::mutex> lock(gOpenedLock);
  auto found = gOpened.find(path);
  if (found == gOpened.end()) return false;
  *note = found->second;
  return true;
}

void keepNote(const std::string& path, const Note& note) {
  std::lock_guard<std::mutex> lock(gOpenedLock);
  gOpened[path] = note;
}

bool sameEntry(const Passed& a, const Passed& b) {
  return a.device == b.device && a.inode == b.inode && a.link == b.link;
}

// The first folder or link on the way now that was not on the way when
// the note was taken and that another user could have put there (see
// couldBeAnotherUsers), in a sentence's end; empty when there is none, or
// when nothing was noted. The user's own folders and links, where no one
// else can rename things, are the user's doing.
std::string strangerOnTheWay(const std::vector<Passed>& noted, const std::vector<Passed>& now) {
  if (noted.empty()) return std::string();
  for (const Passed& entry : now) {
    bool known = false;
    for (const Passed& then : noted) known = known || sameEntry(then, entry);
    if (known) continue;
    if (entry.owner != geteuid())
      return entry.path + " is another user's now (user id " + std::to_string(static_cast<unsigned long>(entry.owner)) +
             "), not what stood there then";
    if (entry.hasHolder && couldBeAnotherUsers(entry.state, entry.holder))
      return entry.path + " is not the " + (entry.link.empty() ? "folder" : "link") +
             " that stood there then, and other users may rename things in the folder that holds it";
  }
  return std::string();
}

bool changedSince(const struct stat& st, const struct timespec& since) {
  return st.st_ctim.tv_sec > since.tv_sec ||
         (st.st_ctim.tv_sec == since.tv_sec && st.st_ctim.tv_nsec >= since.tv_nsec);
}

// A directory descriptor of the folder held by fd (an O_PATH descriptor):
// the very folder, opened again through its descriptor, never by a name.
int reopenFolder(int fd) {
  if (fd < 0) return -1;
  const int folder = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return folder >= 0 ? folder : fcntl(fd, F_DUPFD_CLOEXEC, 0);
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

struct timespec noteTieStartNow() {
  // File times come from the coarse clock (or, for a file whose times were
  // just read, from the fine one), and the coarse clock may lag the fine
  // one by a tick or more: the start is the first coarse time at or past
  // the fine time now. Whatever changed before has an earlier time (it is
  // at most the fine time of its change); whatever changes after gets at
  // least the coarse time then, which is no earlier.
  struct timespec fine = {0, 0}, now = {0, 0};
  clock_gettime(CLOCK_REALTIME, &fine);
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  for (int waited = 0; waited < 400 && (now.tv_sec < fine.tv_sec || (now.tv_sec == fine.tv_sec &&
                                                                     now.tv_nsec < fine.tv_nsec));
       ++waited) {
    const struct timespec step = {0, 500 * 1000};
    nanosleep(&step, nullptr);
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
  }
  return now;
}

HeldDescriptor::~HeldDescriptor() {
  if (m_fd >= 0) close(m_fd);
}

bool couldBeAnotherUsers(const struct stat& st, const struct stat& holder) {
  const uid_t me = geteuid();
  if (st.st_uid != me && st.st_uid != 0) return true;
  // In a sticky folder only an entry's owner (or the folder's, or the
  // superuser) may rename it: the user's own entries stay the user's.
  if (holder.st_mode & S_ISVTX) return false;
  if (holder.st_mode & S_IWOTH) return true;
  if (holder.st_uid != me && holder.st_uid != 0 && (holder.st_mode & S_IWUSR)) return true;
  if (holder.st_mode & S_IWGRP) {
    // A group of the user's own (the private group named as the user, of
    // which the user is the only member) lets no one else write.
    const struct group* group = getgrgid(holder.st_gid);
    const struct passwd* user = getpwuid(me);
    const bool ownGroup = group && user && holder.st_gid == getegid() && strcmp(group->gr_name, user->pw_name) == 0 &&
                          (!group->gr_mem || !group->gr_mem[0] ||
                           (strcmp(group->gr_mem[0], user->pw_name) == 0 && !group->gr_mem[1]));
    return !ownGroup;
  }
  return false;
}

void noteOpenedFile(const std::string& path, dev_t device, ino_t inode) {
  Note note;
  note.device = device;
  note.inode = inode;
  Walk walk;
  std::string ignored;
  if (walkPath(path, &walk, &ignored) == kReplaceOk) {
    note.folder = std::make_shared<HeldDescriptor>(walk.folder);
    note.folders = walk.folders;
  }
  keepNote(path, note);
}

void noteUntied(const std::string& path, const std::string& why) {
  Note note;
  note.tied = false;
  note.why = why;
  keepNote(path, note);
}

bool noteOpenedFileNow(const std::string& path, const NoteTie& tie, std::string* why) {
  std::string reason;
  Walk walk;
  if (trustedEnd(path.c_str(), &walk, &reason) != kReplaceOk) {
    reason = "it could not be noted when the project was opened or saved: " + reason;
    noteUntied(path, reason);
    if (why) *why = reason;
    return false;
  }
  Note note;
  note.device = walk.state.st_dev;
  note.inode = walk.state.st_ino;
  note.folders = walk.folders;
  note.folder = std::make_shared<HeldDescriptor>(walk.folder);
  const int file = openat(walk.folder, walk.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat held;
  if (file >= 0 && fstat(file, &held) == 0 && held.st_dev == note.device && held.st_ino == note.inode)
    note.file = std::make_shared<HeldDescriptor>(file);
  else if (file >= 0)
    close(file);
  // Tied to the host's command: nothing on the way that another user
  // could have put there changed since the command began.
  if (tie.expectFile && (tie.fileDevice != note.device || tie.fileInode != note.inode)) {
    note.tied = false;
    note.why = path + " does not lead to the file written just before";
  } else if (tie.expectFolder) {
    struct stat folder;
    if (fstat(walk.folder, &folder) != 0 || folder.st_dev != tie.folderDevice || folder.st_ino != tie.folderInode) {
      note.tied = false;
      note.why = path + " no longer lies in the folder it lay in before the save";
    }
  }
  if (note.tied && (tie.since.tv_sec || tie.since.tv_nsec)) {
    // The folders passed (the first has no holder to judge it by), the
    // links followed, then the file; with a save, the folder that holds
    // the file and the file changed by the save itself.
    struct stat endFolder;
    const bool endKnown = fstat(walk.folder, &endFolder) == 0;
    for (const Passed& entry : walk.folders) {
      if (!entry.hasHolder) continue;
      if (tie.saved && endKnown && entry.link.empty() && entry.device == endFolder.st_dev &&
          entry.inode == endFolder.st_ino)
        continue;
      if (changedSince(entry.state, tie.since) && couldBeAnotherUsers(entry.state, entry.holder)) {
        note.tied = false;
        note.why = entry.path + " changed while the host opened or saved the project, where another user may rename "
                                "things";
        break;
      }
    }
    if (note.tied && !tie.saved && changedSince(walk.state, tie.since) && couldBeAnotherUsers(walk.state, walk.holder)) {
      note.tied = false;
      note.why = walk.end + " changed while the host opened the project, where another user may rename things";
    }
  }
  keepNote(path, note);
  if (!note.tied && why) *why = note.why;
  return note.tied;
}

bool openedFileOf(const std::string& path, dev_t* device, ino_t* inode) {
  Note note;
  if (!noteOf(path, &note)) return false;
  *device = note.device;
  *inode = note.inode;
  return true;
}

void forgetOpenedFiles() {
  std::lock_guard<std::mutex> lock(gOpenedLock);
  gOpened.clear();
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

ReplaceProblem TrustedFile::trust(const std::string& path, bool checkOpened, std::string* why, bool requireNote) {
  reset();
  std::string reason;
  Walk walk;
  ReplaceProblem problem = trustedEnd(path.c_str(), &walk, &reason);
  Note note;
  const bool noted = checkOpened && noteOf(path, &note);
  if (checkOpened && requireNote && (!noted || !note.tied) && problem == kReplaceOk) {
    // What the host opened is not known to be what the path leads to now.
    reason = path + (!noted ? " was not noted when the project was opened or last saved"
                            : " cannot be tied to the file the host opened or last saved: " + note.why) +
             "; saving the project again makes it the project's place";
    problem = kReplaceNotTheOpenedFile;
  } else if (noted && walk.reached) {
    const std::string change = strangerOnTheWay(note.folders, walk.folders);
    if (!change.empty()) {
      // Another folder on the way: whatever the name there holds, it is
      // not the file the user opened or last saved.
      reason = path + " no longer leads through the folders it led through when it was opened or last saved: " +
               change + "; saving the project again makes its path as it stands now the project's place";
      problem = kReplaceNotTheOpenedFile;
    } else if (problem == kReplaceOk && (note.device != walk.state.st_dev || note.inode != walk.state.st_ino) &&
               walk.state.st_uid != geteuid()) {
      // A file of the user's own at the name is the host's save (or the
      // user's doing); another user's file that was not the one opened was
      // put there by that user.
      reason = path + " no longer leads to the file that was opened or last saved: a file of another user (user id " +
               std::to_string(static_cast<unsigned long>(walk.state.st_uid)) + ") stands at its name now";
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

bool TrustedFile::copyToPrivate(int to, const char* name) const {
  const int in = openForReading();
  if (in < 0) return false;
  const bool ok = replaceAt(to, name, 0600, [&](int fd) { return copyFromTo(in, fd); });
  close(in);
  return ok;
}

}  // namespace VexoSafeFiles
