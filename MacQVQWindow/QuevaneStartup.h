// Quevane's command line, logging set-up, the environment check, the
// host-version icon and the per-user files it shares with the plug-in and
// AmbrelStatusIcon.
//
//   "-devLogging"   (whole word) developer lines on, when logging is set up
//   first other word  the log argument: "0" sets logging up switched off;
//                   a word longer than 2 characters sets it up switched on
//                   ("AmbrelPro-qvq.log" in the user's temporary folder;
//                   the word names no folder); a shorter word sets nothing
//   later words     ignored
#pragma once

#include <string>

#include "QuevaneViews.h"

// The usage text of "--help" and of an unknown option.
extern const char kQuevaneUsage[];

struct QuevaneArguments {
  bool hasLogArgument = false;
  std::string logArgument;
  bool setUpLogging = false;
  bool loggingOn = false;
  bool devLogging = false;  // only with a log argument
};

QuevaneArguments QuevaneParseArguments(int argc, const char* const* argv);
// Sets up logging as the arguments say and writes the first lines.
void QuevaneStartSession(const QuevaneArguments& arguments);

// True when Quevane was started by the plug-in ("VEXO_FOREGRND_PID" set).
bool QuevaneHasPluginEnvironment();
// The alert shown, and the exit status used, when it was not.
QuevaneAlert QuevaneNotStartedAlert();
constexpr int kQuevaneNotStartedStatus = 255;

// The per-user private folder's files: the wake-up file and the host's
// major version written by the plug-in.
std::string QuevaneWakeUpFilePath();
std::string QuevaneHostVersionFilePath();
// The row icon for the host version in that file: "iconAE7.png" when its
// first line holds 7, else "icon.png" (also when the file is missing, is a
// link, or holds no number).
std::string QuevaneHostVersionIcon(const std::string& versionFilePath);

// Whether the window is centred when shown: less than 20 points of it
// would remain on the main screen (Cocoa coordinates, origin 0,0 at the
// screen's bottom left; the top edge is not tested).
bool QuevaneWindowNeedsCentring(double x, double y, double width, double height, double screenWidth);
