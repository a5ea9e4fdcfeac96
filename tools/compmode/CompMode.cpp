// compmode PROJECT COMP MODE [store-frames | proxy-mode]
//
// Stores the speculative mode (0 off, 1 speculative preview, 2 speculative
// render, 3 precomposition proxy) of composition COMP of the saved project
// PROJECT (its POSIX path) in the project's store file, through the same
// store calls the settings window makes. PROJECT must be an existing
// regular file (a link to one is followed): a missing path, a folder or
// any other kind of file is refused before anything is written. Exit 0 on
// success, 1 on a write failure, 2 on bad arguments. With "store-frames" the project's
// speculative preview also keeps its frames in the disk frame cache; with
// "proxy-mode" the project's precomposition proxies are switched on.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "TarkuPISSConfigHelper.h"
#include "TarkuPISSProjectKeys.h"

int main(int argc, char** argv) {
  const char* usage = "usage: compmode PROJECT COMP MODE [store-frames | proxy-mode] (MODE 0 to 3)\n";
  const bool storeFrames = argc == 5 && strcmp(argv[4], "store-frames") == 0;
  const bool proxyMode = argc == 5 && strcmp(argv[4], "proxy-mode") == 0;
  if ((argc != 4 && !storeFrames && !proxyMode) || !argv[1][0] || !argv[2][0] || strlen(argv[3]) != 1 || argv[3][0] < '0' || argv[3][0] > '3') {
    fputs(usage, stderr);
    return 2;
  }
  // The store file goes beside the project: a path that names no project
  // file would put one into a folder the user never chose.
  struct stat st;
  if (stat(argv[1], &st) != 0) {
    fprintf(stderr, "compmode: the project \"%s\" cannot be read: %s\n", argv[1], strerror(errno));
    return 2;
  }
  if (!S_ISREG(st.st_mode)) {
    fprintf(stderr, S_ISDIR(st.st_mode) ? "compmode: \"%s\" is a folder, not a project file\n"
                                        : "compmode: \"%s\" is not a regular file, so no project file\n",
            argv[1]);
    return 2;
  }
  TarkuPISSProjectKeys project(argv[1]);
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
