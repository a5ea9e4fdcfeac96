// The files at the frame names of a Commit To Disk image sequence: what
// stood at each name before the render, and, after an error, what the
// render left there.
//
// The host's frame writer never writes through a link at a frame name: it
// replaces the link with a new file, and writes a plain file of the user's
// in place. So after an error a name holds either what was there (as it
// was, or written over in place), or a new file the render made. The new
// files go; what was the user's stays and is not counted among them: a
// file written over keeps the render's content (nothing can give back what
// it held) and is told, and a link of the user's that the render replaced
// is made again with the text it had, since its target was never touched.
//
// Once the commit has finished (the composition shows its frames), its
// frames are the composition's: nothing is removed any more, whatever
// error comes after.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

class Tarku_CommitToDiskFrames {
 public:
  struct Outcome {
    int removed = 0;       // files the render made, removed
    int kept = 0;          // entries as they were, or not the user's
    int writtenOver = 0;   // the user's files the render wrote over
    std::string firstWrittenOver;
    int linksPutBack = 0;  // the user's links the render replaced, made again
    int linksLost = 0;     // the same, that could not be made again
    std::string firstLinkLost;
    int notRemoved = 0;    // files the render made that could not be removed
  };

  // Notes what stands at each name now, never following a link.
  void noteBefore(const std::vector<std::string>& names);
  // From now on the frames are the composition's.
  void markFinished() { m_finished = true; }
  bool finished() const { return m_finished; }
  // After an error, for a commit that never finished: removes the files at
  // the names that the render made and puts back the user's links it
  // replaced. Once finished, touches nothing and says so (an empty
  // outcome).
  Outcome removeUnfinished(const std::vector<std::string>& names) const;

 private:
  struct Before {
    dev_t device;
    ino_t inode;
    mode_t mode;
    uid_t owner;
    off_t size;
    struct timespec modified;
    struct timespec changed;
    std::string linkText;  // for a link
  };
  std::map<std::string, Before> m_before;
  bool m_finished = false;
};
