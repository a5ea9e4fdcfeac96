/*
 * Turns the argument words into a plain struct, then applies that struct to the process: the jump
 * flag, the log file and the two logging switches. Parsing changes no global state, so it can run
 * before logging exists.
 */
#include "StowbayStartup.h"

#include <string.h>

#include "Vexo_Logging.h"

bool g_shouldJumpToLastModified = false;

const char kStowbayUsage[] =
    "usage: Stowbay [-lastModified] [-devLogging] [LOG]\n"
    "  -lastModified  select and expand the project with the oldest cache\n"
    "  -devLogging    developer log lines too (with LOG)\n"
    "  LOG            log to AmbrelPro-stwb.log in the private temporary folder:\n"
    "                 \"0\" with the logging switch off, any other word with it on\n";

StowbayCommandLine parseStowbayCommandLine(int argc, const char* const* argv) {
  StowbayCommandLine out;
  // Options count wherever they stand, even after the log word. "0 -devLogging x" gives the log
  // argument "0" with developer logging on, and "x" is dropped.
  for (int i = 1; i < argc && argv; ++i) {
    const char* word = argv[i];
    if (!word) continue;
    if (!strcmp(word, "-lastModified")) {
      out.lastModified = true;
    } else if (!strcmp(word, "-devLogging")) {
      out.devLogging = true;
    } else if (!out.hasLogArgument) {
      out.hasLogArgument = true;
      out.logArgument = word;
    }
  }
  return out;
}

void startStowbaySession(const StowbayCommandLine& commandLine) {
  if (commandLine.lastModified) g_shouldJumpToLastModified = true;
  if (commandLine.hasLogArgument) {
    // The word only switches logging on or off; the file's place is fixed.
    initializeAndDetermineVexoLogging("AmbrelPro-stwb.log", commandLine.logArgument.c_str());
    // Follows the initialisation, so the word has the last say over the switch.
    setLoggingEnabled(commandLine.logArgument != "0");
  }
  setDevLoggingEnabled(commandLine.devLogging);
  // Written only after both switches are set, so they already apply to these lines.
  vexo_log("*** Stowbay: new session started  ");
  vexo_logDev("Dev logging enabled");
}

bool stowbayWindowNeedsCentring(double x, double y, double w, double h, double screenWidth) {
  // With a width of 800, x = -790 leaves just 10 points showing and still centres; -789 does not.
  // The top edge is not tested, as no screen height is passed.
  return x <= 10 - w || x >= screenWidth - 10 || y <= 10 - h;
}
