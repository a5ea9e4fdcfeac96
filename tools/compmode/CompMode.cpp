// compmode PROJECT COMP MODE [store-frames | proxy-mode]
//
// Stores the speculative mode (0 off, 1 speculative preview, 2 speculative
// render, 3 precomposition proxy) of composition COMP of the saved project
// PROJECT (its POSIX path) in the project's store file, through the same
// store calls the settings window makes. A PROJECT that is not absolute
// names a file of the current folder (as the host takes a relative path),
// so that the store file goes beside it and its sections carry the names
// the plug-in derives from the project's full path. PROJECT must be one of
// the host's project files (a link to one is followed): a missing path, a
// folder, any other kind of file, and a file the project-file reader does
// not take as a project (its "RIFX" header, its length and its render-queue
// section) are refused before anything is written. Exit 0 on success, 1 on a
// write failure, 2 on bad arguments. With "store-frames" the project's
// speculative preview also keeps its frames in the disk frame cache; with
// "proxy-mode" the project's precomposition proxies are switched on.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "RIFFChunk.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuPISSProjectKeys.h"
#include "TarkuRIFXModule.h"
#include "TarkuRIFXRecords.h"

namespace {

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

// Reads the render-queue section as the plug-in's walkers do; records of
// either output-module size (the host's releases before 8, and 8) count.
class SectionCheck : private TarkuRIFXSectionWalk::Listener {
 public:
  // True when the section is there and whole; otherwise why not.
  bool read(RIFF::File* file, size_t moduleRecordSize, std::string* why) {
    try {
      m_walk.begin(moduleRecordSize);
      m_walk.walkList(file);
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

// Whether the regular file at path (size bytes) is one of the host's
// project files: it begins with the "RIFX" header, whose length is the
// file's, and the project-file reader finds its render-queue section whole.
bool isProjectFile(const std::string& path, off_t size, std::string* why) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) {
    *why = std::string("it cannot be read: ") + strerror(errno);
    return false;
  }
  unsigned char header[8];
  const size_t got = fread(header, 1, sizeof header, f);
  fclose(f);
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
  try {
    RIFF::File file(path);
    std::string first;
    if (SectionCheck().read(&file, TarkuRIFXRecord::kOutputModuleSize, &first)) return true;
    std::string second;
    if (SectionCheck().read(&file, TarkuRIFXRecord::kOutputModuleSizeV8, &second)) return true;
    *why = first;
  } catch (const RIFF::Exception& e) {
    *why = e.Message;
  }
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
  // The store file goes beside the project: a path that names no project
  // file would put one into a folder the user never chose.
  struct stat st;
  if (stat(projectPath.c_str(), &st) != 0) {
    fprintf(stderr, "compmode: the project \"%s\" cannot be read: %s\n", argv[1], strerror(errno));
    return 2;
  }
  if (!S_ISREG(st.st_mode)) {
    fprintf(stderr, S_ISDIR(st.st_mode) ? "compmode: \"%s\" is a folder, not a project file\n"
                                        : "compmode: \"%s\" is not a regular file, so no project file\n",
            argv[1]);
    return 2;
  }
  std::string why;
  if (!isProjectFile(projectPath, st.st_size, &why)) {
    fprintf(stderr, "compmode: \"%s\" is not a project file: %s\n", argv[1], why.c_str());
    return 2;
  }
  TarkuPISSProjectKeys project(projectPath.c_str());
  if (project.name.empty() || project.path.empty()) {
    fprintf(stderr, "compmode: \"%s\" is not a project file's path\n", argv[1]);
    return 2;
  }
  TarkuPISSCompKeys comp;
  comp.key = project.key + TARKU_PISS_KEY_SEPARATOR + argv[2];
  comp.name = argv[2];
  comp.project = &project;
  const int mode = argv[3][0] - '0';
  if (TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(&comp, "AmbrelProSpeculativeMode", mode) != 1) {
    fprintf(stderr, "compmode: the mode could not be stored for \"%s\" in %s\n", argv[2], project.path.c_str());
    return 1;
  }
  if (storeFrames && !TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(&project, "SpecPreviewStoreFramesCache", 1)) {
    fprintf(stderr, "compmode: frame storing could not be stored in %s\n", project.path.c_str());
    return 1;
  }
  if (proxyMode && !TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(&project, "AmbrelProUseSmartProxy", 1)) {
    fprintf(stderr, "compmode: proxy mode could not be stored in %s\n", project.path.c_str());
    return 1;
  }
  if (proxyMode) printf("%s: precomposition proxies on\n", argv[1]);
  if (storeFrames) printf("%s: speculative preview frames kept in the disk frame cache\n", argv[1]);
  printf("%s: composition \"%s\" mode %d\n", argv[1], argv[2], mode);
  return 0;
}
