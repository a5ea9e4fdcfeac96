#include "Tarku_CommitToDiskFrames.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "Vexo_Logging.h"

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The text of the link at path; false when it is no link or cannot be read.
bool readLinkText(const std::string& path, std::string* text) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (size_t(n) < buffer.size()) {
      text->assign(buffer.data(), size_t(n));
      return true;
    }
    if (buffer.size() >= 65536) return false;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

void Tarku_CommitToDiskFrames::noteBefore(const std::vector<std::string>& names) {
  m_before.clear();
  for (const std::string& name : names) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) continue;
    Before b{st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_size, st.st_mtim, st.st_ctim, std::string()};
    // A link whose text cannot be read is noted as it is; it is not put
    // back, only told.
    if (S_ISLNK(st.st_mode) && !readLinkText(name, &b.linkText)) b.linkText.clear();
    m_before[name] = b;
  }
}

Tarku_CommitToDiskFrames::Outcome Tarku_CommitToDiskFrames::removeUnfinished(
    const std::vector<std::string>& names) const {
  Outcome o;
  if (m_finished) {
    vexo_log("The commit had finished: its frames are the composition's and stay.");
    return o;
  }
  const uid_t me = geteuid();
  for (const std::string& name : names) {
    const auto before = m_before.find(name);
    const bool had = before != m_before.end();
    const bool myLink = had && S_ISLNK(before->second.mode) && before->second.owner == me;
    struct stat st;
    const bool there = lstat(name.c_str(), &st) == 0;
    // The same entry: the same file number on the same device, and of the
    // same kind (a link taken away frees its number, which the frame made
    // in its place may take).
    if (there && had && before->second.device == st.st_dev && before->second.inode == st.st_ino &&
        (before->second.mode & S_IFMT) == (st.st_mode & S_IFMT)) {
      // What was there: as it was, or written over in place (its content is
      // the render's now; removing it would lose the file too).
      const Before& b = before->second;
      if (b.size == st.st_size && sameTime(b.modified, st.st_mtim) && sameTime(b.changed, st.st_ctim)) {
        ++o.kept;
      } else {
        if (!o.writtenOver) o.firstWrittenOver = name;
        ++o.writtenOver;
      }
      continue;
    }
    if (there && (!S_ISREG(st.st_mode) || st.st_uid != me)) {
      // Not a file the render made.
      ++o.kept;
      continue;
    }
    if (there && had && !myLink && before->second.owner == me) {
      // A file of the user's that the render replaced with a new one: the
      // name keeps the render's content, as a file written over in place.
      if (!o.writtenOver) o.firstWrittenOver = name;
      ++o.writtenOver;
      continue;
    }
    if (there) {
      if (unlink(name.c_str()) == 0) {
        if (!myLink) ++o.removed;
      } else {
        vexo_logError("Unable to remove the partial frame %s: %s", name.c_str(), strerror(errno));
        ++o.notRemoved;
        if (myLink) {
          if (!o.linksLost) o.firstLinkLost = name;
          ++o.linksLost;
        }
        continue;
      }
    }
    if (!myLink) continue;
    // The user's link, replaced by the render (or taken away before its
    // frame came): made again with the text it had. Never over anything
    // that stands at the name now.
    const std::string& text = before->second.linkText;
    if (!text.empty() && symlink(text.c_str(), name.c_str()) == 0) {
      ++o.linksPutBack;
    } else {
      vexo_logError("Unable to make the link %s again: %s", name.c_str(),
                    text.empty() ? "its text could not be read" : strerror(errno));
      if (!o.linksLost) o.firstLinkLost = name;
      ++o.linksLost;
    }
  }
  return o;
}
