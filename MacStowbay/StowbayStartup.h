// Stowbay's command line and logging set-up, and the window placement
// rule of its start.
//
//   "-lastModified"   after launch the project with the oldest cache is
//                     selected and expanded
//   "-devLogging"     developer log lines on
//   first other word  the log argument: logging goes to "AmbrelPro-stwb.log"
//                     in the user's temporary folder, with the logging
//                     switch off for "0" and on otherwise; the word names
//                     no folder
//   later words       ignored
// Without a log argument nothing is logged, "-devLogging" or not.
#pragma once

#include <string>

// The usage text of "--help" and of an unknown option.
extern const char kStowbayUsage[];

// Set by "-lastModified"; read once when launching has finished.
extern bool g_shouldJumpToLastModified;

struct StowbayCommandLine {
  bool lastModified = false;
  bool devLogging = false;
  bool hasLogArgument = false;
  std::string logArgument;
};

// Arguments after the program path (argv[0] is skipped), compared as whole
// words.
StowbayCommandLine parseStowbayCommandLine(int argc, const char* const* argv);

// Sets g_shouldJumpToLastModified, sets up logging as the command line
// says, and writes the session's first lines.
void startStowbaySession(const StowbayCommandLine& commandLine);

// Whether a saved window frame (Cocoa screen coordinates, y up) lies so
// far off the main screen that the window is centred instead: less than 10
// points left of its left edge, its left edge within 10 points of the
// screen's right edge, or less than 10 points above the screen's bottom.
bool stowbayWindowNeedsCentring(double x, double y, double w, double h, double screenWidth);
