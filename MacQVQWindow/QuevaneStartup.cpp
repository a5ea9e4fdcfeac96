/*
 * Supplies the pieces used around start-up: argument parsing, logging set-up, the test for the
 * plug-in's environment, private file paths, the icon choice and a window position test.
 * QuevaneMain parses and starts the session before testing the environment, so even a refused
 * start can reach the log.
 */
#include "QuevaneStartup.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "MacFolders.h"
#include "Vexo_Logging.h"

const char kQuevaneUsage[] =
    "usage: Quevane [LOG] [-devLogging]\n"
    "  Quevane is the plug-in's queue window: the plug-in starts it with its pipes.\n"
    "  LOG          log to AmbrelPro-qvq.log in the private temporary folder:\n"
    "               \"0\" with the logging switch off, a word of 3 or more characters with it on\n"
    "  -devLogging  developer log lines too (with LOG)\n";

// The first argument other than -devLogging is the LOG one; later ones are ignored. "-devLogging
// 0" sets up logging switched off with developer lines wished for, while a word such as "ab"
// counts as given but sets up nothing.
QuevaneArguments QuevaneParseArguments(int argc, const char* const* argv) {
  QuevaneArguments out;
  bool devWish = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i] ? argv[i] : "";
    if (!strcmp(arg, "-devLogging")) {
      devWish = true;
      continue;
    }
    if (out.hasLogArgument) continue;
    out.hasLogArgument = true;
    out.logArgument = arg;
    if (!strcmp(arg, "0")) {
      out.setUpLogging = true;
      out.loggingOn = false;
    } else if (strlen(arg) > 2) {
      out.setUpLogging = true;
      out.loggingOn = true;
    }
  }
  // Decided after the loop because -devLogging may stand before or after LOG.
  if (out.hasLogArgument) out.devLogging = devWish;
  return out;
}

void QuevaneStartSession(const QuevaneArguments& arguments) {
  if (arguments.setUpLogging) {
    initializeAndDetermineVexoLogging("AmbrelPro-qvq.log", arguments.logArgument.c_str());
    setLoggingEnabled(arguments.loggingOn);
  }
  if (arguments.hasLogArgument) setDevLoggingEnabled(arguments.devLogging);
  initVexoTime();
  vexo_log("**** QVQ GUI Started");
  vexo_logDev("Dev logging enabled");
}

// Only the variable's presence counts; an empty value passes too.
bool QuevaneHasPluginEnvironment() { return getenv("VEXO_FOREGRND_PID") != nullptr; }

QuevaneAlert QuevaneNotStartedAlert() {
  return {"The Quevane Queue could not be started.",
          "The quevane queue requires Ambrel Pro to be running. You should not launch this application manually.",
          {"OK"}};
}

namespace {
std::string privateFile(const char* name) {
  std::string folder = MacFolderPath(kMacTemporaryFolder);
  if (folder.empty()) return std::string();
  if (folder.back() != '/') folder += '/';
  return folder + name;
}
}  // namespace

std::string QuevaneWakeUpFilePath() { return privateFile("com.HalcyraSoftware.AmbrelPro.QVQ.txt"); }

std::string QuevaneHostVersionFilePath() { return privateFile("com.halcyrasoftware.ambpro.aeversioninfo"); }

std::string QuevaneHostVersionIcon(const std::string& versionFilePath) {
  int fd = versionFilePath.empty() ? -1 : open(versionFilePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    vexo_logDev("couldn't open ae version info");
    return "icon.png";
  }
  char line[1025] = {0};
  // Reading one byte less than the buffer holds leaves room for the terminator. A failed read
  // becomes an empty line and ends in "icon.png".
  ssize_t n = read(fd, line, 1024);
  close(fd);
  if (n < 0) n = 0;
  line[n] = 0;
  if (char* end = strchr(line, '\n')) *end = 0;
  int version = 7;
  if (sscanf(line, "%d", &version) == 1) return version == 7 ? "iconAE7.png" : "icon.png";
  return "icon.png";
}

// True when at most 20 units remain visible at the left, right or bottom: a window 800 wide
// qualifies from x = -780 leftwards. The top edge is not tested.
bool QuevaneWindowNeedsCentring(double x, double y, double width, double height, double screenWidth) {
  return x <= 20 - width || x >= screenWidth - 20 || y <= 20 - height;
}
