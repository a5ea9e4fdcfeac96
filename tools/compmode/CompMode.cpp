// compmode PROJECT COMP MODE [store-frames | proxy-mode]
//
// Stores the speculative mode (0 off, 1 speculative preview, 2 speculative
// render, 3 precomposition proxy) of composition COMP of the saved project
// PROJECT (its POSIX path) in the project's store file, through the same
// store calls the settings window makes. The plug-in finds a project's
// settings under the folder and name of the path the host opened it by (the
// host's path in its own form, turned back into a POSIX path). PROJECT is
// taken as the host takes a path (a relative one names a file of the
// current folder) and then as the project's full path: without ".", "..",
// or links, in folders or at the file itself ("./P.aep", "../d/P.aep", a
// path through a linked folder and a link to the project all store the
// mode for the file they lead to, under the path the host opens it by in
// full). That path is printed when it differs from PROJECT. PROJECT must be
// one of the host's project files: a missing path, a folder, any other kind
// of file, a file the project-file reader does not take as a project (its
// "RIFX" header, its length and its render-queue section), and a project
// whose full path the host cannot open (a name or a path too long for it)
// are refused before anything is written, and so is a link at the
// project's name that belongs neither to the user nor to the owner of the
// folder that holds it (the plug-in's rule for the project's name). The
// path is walked once, under that rule; the project is read, and its full
// path and the store file's place are had, only through the folder the
// walk holds and the name the walk ended at, never by looking the path up
// again: a name exchanged (for a link of another user, or any other file)
// while compmode runs is refused, and the store file goes where the walk
// led. The store file is read, staged, written and renamed into place
// through the held folder too, never by its path: the folder's path read
// back only names the project in the store's sections, so a folder on the
// way exchanged for a link meanwhile never moves the file elsewhere. A
// store file past the store's bounds (larger than 16 MiB, or with a line
// longer than 64 KiB) is not read and stays as it is, never replaced,
// renamed or kept under a second name: compmode says so and stores
// nothing. (A store file of an older version, which the store does not
// read either, is kept beside as "<name>.old" before the new one is
// written, so that nothing of it is lost.) Exit 0 on success, 1 on a
// write failure or a refused store file, 2 on bad arguments. With "store-frames"
// the project's speculative preview also keeps its frames in the disk frame
// cache; with "proxy-mode" the project's precomposition proxies are
// switched on.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "PlatformUtilities.h"
#include "RIFFChunk.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuPISSFileIO.h"
#include "TarkuPISSProjectKeys.h"
#include "TarkuRIFXModule.h"
#include "TarkuRIFXRecords.h"
#include "VexoSafeFiles.h"

namespace {

// The host opens no project whose file name is longer than this, or whose
// full path in the host's form is.
const size_t kHostNameLimit = 46;
const size_t kHostPathLimit = 258;

// The path as the host takes it: a relative one below the current folder.
bool absoluteProjectPath(const char* given, std::string* path) {
  if (given[0] == '/') {
    *path = given;
    return true;
  }
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return false;
  *path = std::string(cwd) + "/" + given;
  return true;
}

// The project's full path, as the plug-in reads it from a host that opened
// the project by it: that of the folder the walk holds (every link
// followed, no "." or ".." left) and the name the walk ended at, then
// through the host's form and back. False, with the reason, when it cannot
// be had or the host could not open the project by it.
bool fullProjectPath(int folder, const std::string& name, std::string* full, std::string* why) {
  const std::string held = VexoSafeFiles::pathOfFolder(folder);
  if (held.empty()) {
    *why = "its full path cannot be found: its folder has no path (removed, or out of reach)";
    return false;
  }
  const std::string resolved = (held == "/" ? "" : held) + "/" + name;
  char hfs[1024] = {0};
  char posix[1024] = {0};
  if (!PlatformUtilities::PosixToCFM(resolved.c_str(), hfs, sizeof hfs) ||
      PlatformUtilities::CFMToPosix(hfs, posix, sizeof posix) != 0) {
    *why = "its full path " + resolved + " has no form the host takes";
    return false;
  }
  const char* slash = strrchr(posix, '/');
  const size_t nameLength = slash ? strlen(slash + 1) : strlen(posix);
  if (nameLength > kHostNameLimit) {
    *why = std::string("the host opens no project whose name is longer than ") + std::to_string(kHostNameLimit) +
           " bytes (" + posix + ")";
    return false;
  }
  if (strlen(hfs) > kHostPathLimit) {
    *why = std::string("the host opens no project whose full path is longer than ") +
           std::to_string(kHostPathLimit) + " bytes in its own form (" + posix + ")";
    return false;
  }
  *full = posix;
  return true;
}

// Why the end of the walk gives no project file to read.
enum class Unopened { kNone, kUnreadable, kFolder, kNotRegular, kChanged };

// Opens the end of the walk, name in the held folder, for reading: a
// regular file only, never through a link, and proven the very file that
// was looked at (its device and inode). The walk followed every link of
// the chain, so a link that stands at the name now was put there since:
// the name changed while compmode ran. -1 with *unopened (and *error for
// kUnreadable) otherwise; *st gets the file's state.
int openProjectAt(int folder, const std::string& name, struct stat* st, Unopened* unopened, int* error) {
  struct stat seen;
  if (fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    *error = errno;
    *unopened = Unopened::kUnreadable;
    return -1;
  }
  *unopened = S_ISLNK(seen.st_mode)   ? Unopened::kChanged
              : S_ISDIR(seen.st_mode) ? Unopened::kFolder
              : !S_ISREG(seen.st_mode) ? Unopened::kNotRegular
                                       : Unopened::kNone;
  if (*unopened != Unopened::kNone) return -1;
  // Not held up by a FIFO or taken as a terminal, should one be put at
  // the name in the meantime; reads of a regular file never block.
  const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    *unopened = *error == ELOOP ? Unopened::kChanged : Unopened::kUnreadable;
    return -1;
  }
  if (fstat(fd, st) != 0) {
    *error = errno;
    *unopened = Unopened::kUnreadable;
  } else if (!S_ISREG(st->st_mode) || st->st_dev != seen.st_dev || st->st_ino != seen.st_ino) {
    *unopened = Unopened::kChanged;
  }
  if (*unopened == Unopened::kNone) return fd;
  close(fd);
  return -1;
}

// Reads the render-queue section as the plug-in's walkers do; records of
// either output-module size (the host's releases before 8, and 8) count.
class SectionCheck : private TarkuRIFXSectionWalk::Listener {
 public:
  // True when the section is there and whole; otherwise why not.
  // *bounded: the file lies past one of the reader's bounds, whatever the
  // record size.
  bool read(RIFF::File* file, size_t moduleRecordSize, std::string* why, bool* bounded) {
    try {
      m_walk.begin(moduleRecordSize);
      m_walk.walkList(file);
    } catch (const RIFF::LimitExceeded& e) {
      *why = "its render-queue section cannot be read (" + e.Message + ")";
      *bounded = true;
      return false;
    } catch (const RIFF::Exception& e) {
      *why = "its render-queue section cannot be read (" + e.Message + ")";
      return false;
    }
    if (!m_walk.itemsRead()) {
      *why = "it holds no render-queue section";
      return false;
    }
    if (!m_walk.complete()) {
      *why = "its render-queue section ends early";
      return false;
    }
    return true;
  }

 private:
  TarkuRIFXSectionWalk m_walk{this};
};

// Whether the regular file open as fd (size bytes) is one of the host's
// project files: it begins with the "RIFX" header, whose length is the
// file's, and the project-file reader finds its render-queue section whole.
// name stands for the file in the reader's messages.
bool isProjectFile(int fd, off_t size, const std::string& name, std::string* why) {
  unsigned char header[8];
  size_t got = 0;
  while (got < sizeof header) {
    const ssize_t n = pread(fd, header + got, sizeof header - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::string("it cannot be read: ") + strerror(errno);
      return false;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  if (got >= 4 && memcmp(header, "RIFX", 4) != 0) {
    *why = "it does not begin with \"RIFX\"";
    return false;
  }
  if (got < sizeof header || size < 12) {
    *why = "it is too short for one (" + std::to_string(static_cast<long long>(size)) + " bytes)";
    return false;
  }
  const uint64_t declared = TarkuRIFXRecord::getU32(header, 4);
  if (declared + 8 != static_cast<uint64_t>(size)) {
    *why = "its header gives " + std::to_string(declared + 8) + " bytes, but the file holds " +
           std::to_string(static_cast<long long>(size));
    return false;
  }
  // Each reading gets a reader and a stream of its own on the same open
  // file, so that the reader's bounds count one reading alone.
  auto readAs = [&](size_t moduleRecordSize, std::string* reason, bool* bounded) {
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    FILE* stream = own >= 0 ? fdopen(own, "rb") : nullptr;
    if (!stream) {
      *reason = std::string("it cannot be read: ") + strerror(errno);
      if (own >= 0) close(own);
      return false;
    }
    try {
      RIFF::File file(stream, name);
      return SectionCheck().read(&file, moduleRecordSize, reason, bounded);
    } catch (const RIFF::LimitExceeded& e) {
      *reason = e.Message;
      *bounded = true;
    } catch (const RIFF::Exception& e) {
      *reason = e.Message;
    }
    return false;
  };
  bool bounded = false;
  std::string first;
  if (readAs(TarkuRIFXRecord::kOutputModuleSize, &first, &bounded)) return true;
  // A file past the reader's bounds is refused as it is: the other record
  // size would meet the same bound.
  std::string second;
  if (!bounded && readAs(TarkuRIFXRecord::kOutputModuleSizeV8, &second, &bounded)) return true;
  // A file of release 8 fails the first reading on its record size; when
  // the second then meets a bound, that bound is why the file is refused.
  *why = bounded && !second.empty() ? second : first;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: compmode PROJECT COMP MODE [store-frames | proxy-mode] (MODE 0 to 3)\n";
  const bool storeFrames = argc == 5 && strcmp(argv[4], "store-frames") == 0;
  const bool proxyMode = argc == 5 && strcmp(argv[4], "proxy-mode") == 0;
  if ((argc != 4 && !storeFrames && !proxyMode) || !argv[1][0] || !argv[2][0] || strlen(argv[3]) != 1 || argv[3][0] < '0' || argv[3][0] > '3') {
    fputs(usage, stderr);
    return 2;
  }
  std::string projectPath;
  if (!absoluteProjectPath(argv[1], &projectPath)) {
    fprintf(stderr, "compmode: \"%s\" is a relative path, and the current folder cannot be found: %s\n", argv[1],
            strerror(errno));
    return 2;
  }
  // The project's name is taken as the plug-in takes it: a link there is
  // followed only when it is the user's own or belongs to the owner of the
  // folder that holds it (another user may have put it there to have the
  // store file written into a folder of their choosing). The walk holds
  // the folder of the chain's end; from here on only that folder and the
  // end's name there are used.
  if (!VexoSafeFiles::splitPath(projectPath, nullptr, nullptr)) {
    // Ends in "/", "." or "..": a folder, or nothing, never a project
    // file. Looked at only to say which; nothing is read or written.
    struct stat st;
    const bool found = stat(projectPath.c_str(), &st) == 0;
    if (found && S_ISDIR(st.st_mode))
      fprintf(stderr, "compmode: \"%s\" is a folder, not a project file\n", argv[1]);
    else
      fprintf(stderr, "compmode: the project \"%s\" cannot be read: %s\n", argv[1], strerror(found ? ENOTDIR : errno));
    return 2;
  }
  int walked = -1;
  std::string name, end, why;
  const VexoSafeFiles::ReplaceProblem problem =
      VexoSafeFiles::followTrustedLinks(projectPath, &walked, &name, &end, &why);
  const VexoSafeFiles::HeldDescriptor folder(walked);
  if (problem == VexoSafeFiles::kReplaceLinkRefused) {
    fprintf(stderr, "compmode: \"%s\" is refused: %s\n", argv[1], why.c_str());
    return 2;
  }
  if (problem != VexoSafeFiles::kReplaceOk || folder.fd() < 0) {
    fprintf(stderr, "compmode: the project \"%s\" cannot be read: %s\n", argv[1], why.c_str());
    return 2;
  }
  // The store file goes beside the project: a path that names no project
  // file would put one into a folder the user never chose.
  struct stat st;
  Unopened unopened = Unopened::kNone;
  int error = 0;
  const VexoSafeFiles::HeldDescriptor file(openProjectAt(folder.fd(), name, &st, &unopened, &error));
  switch (unopened) {
    case Unopened::kNone:
      break;
    case Unopened::kUnreadable:
      fprintf(stderr, "compmode: the project \"%s\" cannot be read: %s\n", argv[1], strerror(error));
      return 2;
    case Unopened::kFolder:
      fprintf(stderr, "compmode: \"%s\" is a folder, not a project file\n", argv[1]);
      return 2;
    case Unopened::kNotRegular:
      fprintf(stderr, "compmode: \"%s\" is not a regular file, so no project file\n", argv[1]);
      return 2;
    case Unopened::kChanged:
      fprintf(stderr,
              "compmode: \"%s\" is refused: %s changed while it was read (a link or another file was put there)\n",
              argv[1], end.c_str());
      return 2;
  }
  if (!isProjectFile(file.fd(), st.st_size, end, &why)) {
    fprintf(stderr, "compmode: \"%s\" is not a project file: %s\n", argv[1], why.c_str());
    return 2;
  }
  // Stored under the path the host opens the project by in full, which
  // the plug-in then reads back.
  std::string fullPath;
  if (!fullProjectPath(folder.fd(), name, &fullPath, &why)) {
    fprintf(stderr, "compmode: \"%s\" cannot be stored for: %s\n", argv[1], why.c_str());
    return 2;
  }
  TarkuPISSProjectKeys project(fullPath.c_str());
  if (project.name.empty() || project.path.empty()) {
    fprintf(stderr, "compmode: \"%s\" is not a project file's path\n", argv[1]);
    return 2;
  }
  TarkuPISSCompKeys comp;
  comp.key = project.key + TARKU_PISS_KEY_SEPARATOR + argv[2];
  comp.name = argv[2];
  comp.project = &project;
  const int mode = argv[3][0] - '0';
  // The store file lies in the folder the walk holds.
  // A store file that is not written is the user's as it stands: it is
  // neither replaced nor kept under a second name, and the reason is told.
  std::string notStored;
  auto because = [&notStored] { return notStored.empty() ? std::string() : ": the store file " + notStored; };
  if (TarkuPISSConfigHelper::addOrUpdateCompIntegerSettingIn(folder.fd(), &comp, "AmbrelProSpeculativeMode", mode,
                                                             &notStored) != 1) {
    fprintf(stderr, "compmode: the mode could not be stored for \"%s\" in %s%s\n", argv[2], project.path.c_str(),
            because().c_str());
    return 1;
  }
  if (storeFrames && !TarkuPISSConfigHelper::addOrUpdateProjectIntegerSettingIn(
                         folder.fd(), &project, "SpecPreviewStoreFramesCache", 1, &notStored)) {
    fprintf(stderr, "compmode: frame storing could not be stored in %s%s\n", project.path.c_str(), because().c_str());
    return 1;
  }
  if (proxyMode && !TarkuPISSConfigHelper::addOrUpdateProjectIntegerSettingIn(folder.fd(), &project,
                                                                              "AmbrelProUseSmartProxy", 1, &notStored)) {
    fprintf(stderr, "compmode: proxy mode could not be stored in %s%s\n", project.path.c_str(), because().c_str());
    return 1;
  }
  if (fullPath != argv[1])
    printf("%s: stored for the project at %s (the host finds it when it opens that path)\n", argv[1],
           fullPath.c_str());
  if (proxyMode) printf("%s: precomposition proxies on\n", argv[1]);
  if (storeFrames) printf("%s: speculative preview frames kept in the disk frame cache\n", argv[1]);
  printf("%s: composition \"%s\" mode %d\n", argv[1], argv[2], mode);
  return 0;
}
