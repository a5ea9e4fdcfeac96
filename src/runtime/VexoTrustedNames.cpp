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
#include <limits.h>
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
// removed and made again may get the same inode).
struct Passed {
  dev_t device;
  ino_t inode;
  uid_t owner;
  std::string path;
  std::string link;
};

// Where a walk of a path ended.
struct Walk {
  bool reached = false;  // the walk got to the last name (which may be missing)
  int folder = -1;       // the folder that holds the end (a path descriptor)
  std::string name;      // the end's last name there
  std::string end;       // the end's path
  bool there = false;    // something stands at the end
  struct stat state = {};  // the end, as judged (no link)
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

bool passFolder(int fd, const std::string& path, Walk* walk) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  walk->folders.push_back({st.st_dev, st.st_ino, st.st_uid, path, std::string()});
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
  if (at < 0 || !passFolder(at, atPath, walk)) {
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
      struct stat holder;
      if (last && st.st_uid != geteuid() && (fstat(at, &holder) != 0 || holder.st_uid != st.st_uid)) {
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
      walk->folders.push_back({st.st_dev, st.st_ino, st.st_uid, here, to});
      if (last && !endsInAName(to))
        return fail(kReplaceMissing, "cannot reach " + path + ": the link " + here + " names no file");
      if (to[0] == '/') {
        close(at);
        atPath = "/";
        at = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (at < 0 || !passFolder(at, atPath, walk)) {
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
      return kReplaceOk;
    }
    if (!S_ISDIR(st.st_mode)) {
      close(fd);
      return fail(kReplaceMissing, "cannot reach " + here + ": " + strerror(ENOTDIR));
    }
    close(at);
    at = fd;
    atPath = here;
    if (!passFolder(at, atPath, walk)) return fail(kReplaceMissing, "cannot reach " + here + ": " + strerror(errno));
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
// through then (none when they could not be walked).
struct Note {
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<Passed> folders;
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

// The first folder or link on the way now that is neither one the path
// led through when the note was taken nor the user's own (only another
// user can have put it there), in a sentence's end; empty when there is
// none, or when nothing was noted. The user's own folders and links on
// the way are the user's doing.
std::string strangerOnTheWay(const std::vector<Passed>& noted, const std::vector<Passed>& now) {
  if (noted.empty()) return std::string();
  for (const Passed& entry : now) {
    if (entry.owner == geteuid()) continue;
    bool known = false;
    for (const Passed& then : noted)
      known = known || (then.device == entry.device && then.inode == entry.inode && then.link == entry.link);
    if (!known)
      return entry.path + " is another user's now (user id " + std::to_string(static_cast<unsigned long>(entry.owner)) +
             "), not what stood there then";
  }
  return std::string();
}

}  // namespace

namespace detail {

bool isFile(const struct stat& st, const ReplaceTarget& target) {
  return S_ISREG(st.st_mode) && st.st_dev == target.device && st.st_ino == target.inode;
}

bool leadsTo(const char* path, const ReplaceTarget& target) {
  Walk walk;
  if (trustedEnd(path, &walk, nullptr) != kReplaceOk) return false;
  close(walk.folder);
  return isFile(walk.state, target);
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

void noteOpenedFile(const std::string& path, dev_t device, ino_t inode) {
  Note note;
  note.device = device;
  note.inode = inode;
  Walk walk;
  std::string ignored;
  if (walkPath(path, &walk, &ignored) == kReplaceOk) {
    close(walk.folder);
    note.folders = walk.folders;
  }
  keepNote(path, note);
}

bool noteOpenedFileNow(const std::string& path) {
  Walk walk;
  if (trustedEnd(path.c_str(), &walk, nullptr) != kReplaceOk) return false;
  close(walk.folder);
  Note note;
  note.device = walk.state.st_dev;
  note.inode = walk.state.st_ino;
  note.folders = walk.folders;
  keepNote(path, note);
  return true;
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
  close(folder);
  target->known = true;
  target->path = file;
  target->device = st.st_dev;
  target->inode = st.st_ino;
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
  // The name leads to the fixed file, and the file's own name is still it.
  struct stat own;
  const bool same = isFile(*st, fixed) && lstat(fixed.path.c_str(), &own) == 0 && isFile(own, fixed);
  const ReplaceProblem access = same ? replaceProblemOf(writeAccessAt(folder, name.c_str(), st)) : kReplaceTargetChanged;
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

ReplaceProblem TrustedFile::trust(const std::string& path, bool checkOpened, std::string* why) {
  reset();
  std::string reason;
  Walk walk;
  ReplaceProblem problem = trustedEnd(path.c_str(), &walk, &reason);
  Note note;
  if (checkOpened && walk.reached && noteOf(path, &note)) {
    const std::string change = strangerOnTheWay(note.folders, walk.folders);
    if (!change.empty()) {
      // Another folder on the way: whatever the name there holds, it is
      // not the file the user opened or last saved.
      reason = path + " no longer leads through the folders it led through when it was opened or last saved: " +
               change;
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
    if (problem == kReplaceNotTheOpenedFile && walk.folder >= 0) {
      close(walk.folder);
      walk.folder = -1;
    }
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

ReplaceTarget TrustedFile::target() const {
  ReplaceTarget t;
  if (!known()) return t;
  t.known = true;
  t.path = m_path;
  t.device = m_state.st_dev;
  t.inode = m_state.st_ino;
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
