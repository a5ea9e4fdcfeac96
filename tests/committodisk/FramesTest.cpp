// The files at a Commit To Disk sequence's frame names after an error, with
// the render done the way the host's frame writer does it: a link at a
// frame name is replaced by a new file, a plain file is written in place.
// What the render made goes; what was the user's stays and is not counted
// among the removed frames; once the commit finished nothing goes, also
// when the job is deleted after a late error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "PlatformUtilities.h"
#include "Tarku_CommitToDiskFrames.h"
#include "Tarku_CommitToDiskJob.h"
#include "TestHome.h"

namespace {

// What the host's frame writer does at a frame name: a link is taken away
// and a new file made; a file is emptied and written in place.
void writeFrame(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    ASSERT_EQ(0, unlink(path.c_str()));
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0) << path;
  const char frame[] = "\x89PNG the render's frame";
  ASSERT_EQ(ssize_t(sizeof frame - 1), write(fd, frame, sizeof frame - 1));
  close(fd);
}

std::string linkText(const std::string& path) {
  char text[4096];
  const ssize_t n = readlink(path.c_str(), text, sizeof text);
  return n < 0 ? std::string("<no link>") : std::string(text, size_t(n));
}

TEST(CommitToDiskFrameFiles, AfterAnErrorOnlyTheRendersOwnFilesGo) {
  enum Prior { kNothing, kUsersFile, kUsersLink, kUsersDanglingLink };
  struct Case {
    const char* what;
    Prior prior;
    bool rendered;  // the render reached the name
    // After the error:
    bool stays;           // something stands at the name
    const char* content;  // what reading it gives (through a link)
    int removed, kept, writtenOver, linksPutBack;
  } cases[] = {
      {"a new frame", kNothing, true, false, nullptr, 1, 0, 0, 0},
      {"nothing there, not reached", kNothing, false, false, nullptr, 0, 0, 0, 0},
      {"the user's file, written over", kUsersFile, true, true, "\x89PNG the render's frame", 0, 0, 1, 0},
      {"the user's file, not reached", kUsersFile, false, true, "the user's notes", 0, 1, 0, 0},
      {"the user's link, replaced by a frame", kUsersLink, true, true, "the target's own content", 0, 0, 0, 1},
      {"the user's link, not reached", kUsersLink, false, true, "the target's own content", 0, 1, 0, 0},
      {"the user's dangling link, replaced", kUsersDanglingLink, true, true, nullptr, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testhome::makeTempDir("frames");
    const std::string target = dir + "/elsewhere.txt";
    ASSERT_TRUE(testhome::writeFile(target, "the target's own content"));
    const std::string name = dir + "/Committed_00000.png";
    const std::string other = dir + "/Committed_00001.png";  // a frame the render made in every case
    if (c.prior == kUsersFile) {
      ASSERT_TRUE(testhome::writeFile(name, "the user's notes"));
    }
    if (c.prior == kUsersLink) {
      ASSERT_EQ(0, symlink(target.c_str(), name.c_str()));
    }
    if (c.prior == kUsersDanglingLink) {
      ASSERT_EQ(0, symlink("no such file", name.c_str()));
    }
    const std::vector<std::string> names = {name, other};

    for (bool finished : {false, true}) {
      SCOPED_TRACE(finished ? "the commit had finished" : "the commit never finished");
      const std::string scratch = testhome::makeTempDir("scratch");
      // The same start for both: the prior entry as made above.
      Tarku_CommitToDiskFrames frames;
      frames.noteBefore(names);
      struct stat was;
      const bool hadLink = lstat(name.c_str(), &was) == 0 && S_ISLNK(was.st_mode);
      if (c.rendered) writeFrame(name);
      writeFrame(other);
      if (finished) frames.markFinished();
      const Tarku_CommitToDiskFrames::Outcome o = frames.removeUnfinished(names);
      struct stat st;
      if (finished) {
        // Nothing is touched: the frames are the composition's.
        EXPECT_EQ(0, o.removed + o.kept + o.writtenOver + o.linksPutBack + o.linksLost);
        EXPECT_EQ(0, lstat(other.c_str(), &st));
        if (c.rendered || c.prior != kNothing) {
          EXPECT_EQ(0, lstat(name.c_str(), &st));
        }
        break;  // the entries are no longer as the case began
      }
      EXPECT_EQ(c.removed + 1, o.removed);  // the other frame is always removed
      EXPECT_EQ(c.kept, o.kept);
      EXPECT_EQ(c.writtenOver, o.writtenOver);
      EXPECT_EQ(c.linksPutBack, o.linksPutBack);
      EXPECT_EQ(0, o.linksLost);
      EXPECT_EQ(0, o.notRemoved);
      EXPECT_NE(0, lstat(other.c_str(), &st)) << "a frame of the render stayed";
      EXPECT_EQ(c.stays, lstat(name.c_str(), &st) == 0);
      if (hadLink) {
        ASSERT_TRUE(S_ISLNK(st.st_mode)) << "the user's link is gone";
        EXPECT_EQ(c.prior == kUsersLink ? target : "no such file", linkText(name));
      }
      if (c.content) {
        EXPECT_EQ(c.content, testhome::readFile(name));
      }
      EXPECT_EQ("the target's own content", testhome::readFile(target));
    }
  }
}

// A link that cannot be made again (its folder is gone) is counted apart,
// with its name, and never among the removed frames.
TEST(CommitToDiskFrameFiles, ALinkThatCannotBeMadeAgainIsTold) {
  const std::string dir = testhome::makeTempDir("frames") + "/out";
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  const std::string name = dir + "/f_000.png";
  ASSERT_EQ(0, symlink("target", name.c_str()));
  Tarku_CommitToDiskFrames frames;
  frames.noteBefore({name});
  ASSERT_EQ(0, unlink(name.c_str()));
  ASSERT_EQ(0, rmdir(dir.c_str()));
  const Tarku_CommitToDiskFrames::Outcome o = frames.removeUnfinished({name});
  EXPECT_EQ(0, o.removed);
  EXPECT_EQ(1, o.linksLost);
  EXPECT_EQ(name, o.firstLinkLost);
}

}  // namespace

// The job itself, without a host: the output and the frame range set, its
// frames noted and written, then the job deleted after an error.

struct Tarku_CommitToDiskJobProbe {
  static void prepare(Tarku_CommitToDiskJob* job, const std::string& hfsOutput, int first, int last) {
    job->m_outputPath = hfsOutput;
    job->m_keptStart = first;
    job->m_keptEnd = last;
    job->noteFramesBefore();
  }
  static std::vector<std::string> frames(Tarku_CommitToDiskJob* job) { return job->sequenceFrameFiles(); }
  static void finish(Tarku_CommitToDiskJob* job) { job->finish(); }
  static void flagError(Tarku_CommitToDiskJob* job) { job->m_error = true; }
};

namespace {

// Only a commit that never finished removes its frames when the job goes:
// an error flagged after the finishing step (a death notice processed after
// the composition took the frames) leaves them.
TEST(CommitToDiskJobEnd, OnlyACommitThatNeverFinishedRemovesItsFrames) {
  for (bool finished : {false, true}) {
    SCOPED_TRACE(finished ? "the finishing step ran before the error" : "the job ends without its finishing step");
    const std::string dir = testhome::makeTempDir("ctdjob");
    char hfs[2048] = {0};
    ASSERT_TRUE(PlatformUtilities::PosixToCFM((dir + "/Committed_[#####].png").c_str(), hfs, sizeof hfs));
    auto* job = new Tarku_CommitToDiskJob();
    Tarku_CommitToDiskJobProbe::prepare(job, hfs, 0, 2);
    const std::vector<std::string> frames = Tarku_CommitToDiskJobProbe::frames(job);
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(dir + "/Committed_00000.png", frames[0]);
    for (const std::string& f : frames) writeFrame(f);
    if (finished) Tarku_CommitToDiskJobProbe::finish(job);
    Tarku_CommitToDiskJobProbe::flagError(job);
    delete job;
    for (const std::string& f : frames) {
      struct stat st;
      EXPECT_EQ(finished, lstat(f.c_str(), &st) == 0) << f;
    }
  }
}

}  // namespace
