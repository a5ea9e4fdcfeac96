// Small operating-system services used across the system: conversion
// between the host's HFS-style paths and POSIX paths, file copying,
// creation and deletion, processor count and free memory, a millisecond
// clock and sleep, the user's temporary folder, tests on output file names
// and a little arithmetic. These operations are static and keep no shared
// state, so they may run on any thread.
//
// Text results go into buffers the caller supplies with their size; a
// result that does not fit is refused (with an error line), never cut.
//
// The second half of the class works on the host's own preference files
// (its keyboard-shortcut file and its preferences file, one of each per
// language and release, in the user's Preferences folder) and holds the
// host's localised names. Those operations run on the host's main thread
// and reach the plug-in's singleton through the HostContext set with
// setHostContext.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

typedef struct AEGP_CompRec* AEGP_CompH;  // the host's composition handle

// The host's language: selects the host's localised file and template
// names.
enum AMBREL_LANGUAGE {
  AMBREL_LANGUAGE_UNKNOWN = 0,  // the English names are used
  AMBREL_LANGUAGE_ENGLISH = 1,
  AMBREL_LANGUAGE_FRENCH = 2,
  AMBREL_LANGUAGE_GERMAN = 3,
  AMBREL_LANGUAGE_JAPANESE = 4,
  AMBREL_LANGUAGE_SPANISH = 5,
  AMBREL_LANGUAGE_ITALIAN = 6,
};
// The highest language value; every localised table has this many + 1 rows.
#define AMBREL_LANGUAGE_COUNT 7

class PlatformUtilities {
 public:
  // ---- Path conversion (see platform/mac/MacPaths.h for the mapping) ----

  // HFS-style path (taken as a file) to POSIX. 0, or -37 when the input
  // is no path or the result does not fit into out.
  static int CFMToPosix(const char* hfs, char* out, unsigned long size);
  // POSIX path (taken as a folder) to HFS-style, without a trailing ":".
  // True when the result was stored; out is left unchanged otherwise.
  static bool PosixToCFM(const char* posix, char* out, unsigned long size);
  // A POSIX path whose bytes are in the host's encoding, in UTF-8. Host
  // text on this platform is UTF-8 already, so the bytes are copied; out is
  // left unchanged when they do not fit.
  static void PosixMacRomanToPosixUTF8(const char* posix, char* out, unsigned long size);

  // ---- Files ----

  // Copies src to dst (created or emptied) in blocks of 1024 bytes. 0 on
  // success, 1 when a file cannot be opened or a read or write fails.
  static int copyNormalFile(const char* src, const char* dst);
  // copyNormalFile on two HFS-style paths. 0 on success, 1 on any failure.
  static int copyAEFormattedFile(const char* srcHfs, const char* dstHfs);
  // Creates or empties a file. Always true (callers do not test it); a
  // failure is logged.
  static bool createFile(const char* path);
  // Removes the entry at path unless it is a folder: a file, or a symbolic
  // link itself (never what it leads to). A folder is never removed, not
  // even an empty one (errno EISDIR). True when the entry was removed; else
  // errno tells why.
  static bool deleteFile(const char* path);
  // Removes every file and folder (with its contents) that the shell-style
  // wildcard pattern names. Runs in-process: no shell ever sees the
  // pattern, blanks in it are part of the names, and symbolic links are
  // removed, never followed. Like "rm", refuses "/", "." and "..".
  static void deleteMultipleFiles(const char* pattern);

  // Line readers. Neither writes a terminating zero: callers clear buf and
  // pass one less than its size. getCFMLine reads lines ended by a carriage
  // return and keeps it; getLine reads lines ended by a line feed, a
  // carriage return or a form feed and stores a line feed in its place.
  // Both stop after n bytes (the rest comes with the next call), and return
  // a last line that has no end character as it is. Null at the end of the
  // file, or when buf or f is null or n is below 1. getCFMLine gives the
  // number of bytes read in *length when asked: a line may hold zero bytes.
  static char* getCFMLine(char* buf, int n, FILE* f, int* length = nullptr);
  static char* getLine(char* buf, int n, FILE* f);

  // ---- System facts ----

  // The number of processors; 1 when it cannot be found.
  static int getNumberOfPhysicalCPUs();
  // Memory available to new work, in MB; 0 when unknown.
  static int getAvailableRAM();

  // ---- Time ----

  // Milliseconds of a monotonic clock: never wraps, never jumps with the
  // wall clock. Compare two ticks by their difference.
  static int64_t getTickValue();
  static void platformSleep(int ms);

  // ---- Folders and names ----

  // The user's private temporary folder, HFS-style or POSIX, followed by
  // ":" or "/" when that still fits. 0 on success, the folder look-up's
  // error code when the look-up fails, 1 when the path does not fit.
  static int GetTempDirectory(char* out, int size, bool hfsStyle);
  // The HFS-style path of "__UntitledAmbrel.aep" in the user's temporary
  // folder; out stays empty (with an error line) when there is none or the
  // path does not fit.
  static void assignDefaultProjectPath(char* out, int size);
  // True when name holds "[", one or more "#" and "]" (the host's
  // frame-number field).
  static bool isSequenceFileName(const char* name);
  // The text from from to to as printf format text that prints it as it
  // stands: every "%" doubled, so that no name can act as a conversion.
  static std::string formatLiteral(const char* from, const char* to);
  // True for output names on which the host's skipping of existing files
  // is unsafe: names of at least 4 characters ending in "png" (any case),
  // and with release8Capability (the host offers the release-8 Utility
  // suite) also "psd".
  static bool isSkipExistingFileUnsafeSequenceFileName(const char* name, bool release8Capability);

  // ---- Arithmetic ----

  // a / b rounded towards positive infinity for a positive remainder
  // (7/2 -> 4, -7/2 -> -3). 0, with an error line, when b is 0.
  static int scaleAndRoundUp(int a, int b);
  // (a * d) / (b * c) without overflow of the products; a quotient beyond
  // 64 bits is clamped. 0, with an error line, when b * c is 0.
  static long long crossMultiplyWithoutNumericalOverflow(long long a, long long b, long long c,
                                                         long long d);
  // The same products turned into doubles, then divided.
  static double crossMultiplyWithoutNumericalOverflowDouble(long long a, long long b, long long c,
                                                            long long d);

  // ---- Plug-in host helpers (PlatformUtilitiesPlugin.cpp) ----

  // Asks the host to call the plug-in's idle hook soon.
  static void triggerIdleHook();
  // The tightly coupled frame ranges of a composition (arguments in the
  // order of TightlyCoupledEffects::gatherTCBoundsFromComp); a null list
  // means the plug-in's own list of tightly coupled effects.
  static int gatherTCBoundsFromComp(AEGP_CompH comp, std::set<std::string>* list,
                                    std::vector<std::pair<int, int>>* bounds, double fps, bool* guideLayerFound,
                                    double offset, double start, double end);
  // Compares two host time stamps (4 bytes, the last byte the most
  // significant, each unsigned): 1 when b is later, -1 when b is earlier, 0
  // when equal; both null gives 0, only a null gives 1, only b null -1.
  // Stamp is the host's time-stamp record, whose bytes are its member a.
  template <class Stamp>
  static int compareAETimeStamp(const Stamp* a, const Stamp* b) {
    if (!a && !b) return 0;
    if (!a) return 1;
    if (!b) return -1;
    return compareTimeStampBytes(reinterpret_cast<const unsigned char*>(a->a),
                                 reinterpret_cast<const unsigned char*>(b->a));
  }
  static int compareTimeStampBytes(const unsigned char* a, const unsigned char* b);

  // ---- Other platforms ----

  static bool isWin64() { return false; }
  static bool is3GigSwitchEnabled() { return false; }
  // Brings the host window (the Utility suite's main window) to the front
  // and makes it the active one; built with the plug-in's UI.
  static void ForceWindowRefToForeground(void* window);

  // ---- The host's preference files and localised names ----

  // What the host-preference operations and the CPU check need of the
  // plug-in's singleton. The singleton implements it and registers itself
  // with setHostContext; tests register their own. The names of the
  // singleton's own operations are used where it has them.
  class HostContext {
   public:
    virtual ~HostContext() = default;

    // The host hands out the release-8 Utility suite (the 8.0 file tables
    // are used then, the 7.0 tables otherwise).
    virtual bool hasRelease8Capability() const = 0;
    // This process is the user's host, not a background instance.
    virtual bool isForeground() const = 0;
    // The singleton's cached host language, 0 until determined.
    virtual int getHostLanguage() const = 0;
    virtual void setHostLanguage(int language) = 0;
    // The host executable to start as background instance; 1 on success,
    // 0 otherwise.
    virtual int getPathToAfterFXdotCOM(char* buffer, int size) = 0;
    // The switch "ambrel.show.performance.warning" as read at start.
    virtual bool getShowPerformanceWarning() const = 0;

    // The settings file: a number setting (false when it cannot be read),
    // a change in memory (false when refused), and the file rewritten (0 on
    // success).
    virtual bool getConfigValue(const char* key, int* value) = 0;
    virtual bool setConfigValue(const char* key, const char* value) = 0;
    virtual int writeConfigToDisk() = 0;

    // The number of background instances the process manager runs.
    virtual int getNumberOfBackgroundProcesses() = 0;

    // Adds an event-history row (0 information, 1 error, 2 warning); without
    // a history the singleton logs "Event History does not exist. ...".
    virtual void addEventHistory(int kind, const char* title, const char* text) = 0;
    // The history page's address (malloc, the caller frees it); null
    // without a history.
    virtual char* getEventHistoryURL() = 0;
    // Queues a generic pop-up notice of the given kind with a text and link
    // of its own for the user-interface manager.
    virtual void enqueueGenericPopup(int kind, const char* text, const char* link, int showClose) = 0;

    // The host's application preferences (Persistent Data suite): whether
    // they can be had at all, and one floating-point value of them (false
    // when the read fails).
    virtual bool hasApplicationPreferences() = 0;
    virtual bool getApplicationFpPreference(const char* section, const char* key, double defaultValue,
                                            double* value) = 0;

    // Installed and available memory in MB. By default the machine's
    // figures.
    virtual unsigned getTotalRAM();
    virtual int getAvailableRAM();
  };

  // The context the operations below use; null (the default) means that no
  // singleton exists: release 7 tables, language not cached, no host path,
  // no settings, no history, no pop-ups.
  static void setHostContext(HostContext* context);
  static HostContext* getHostContext();

  // The language whose host files were last edited successfully; 0 at
  // start. The localised output-module name is looked up by it.
  static int currentLanguage;

  // Names below the Preferences folder, per language (row 0 = row 1) and
  // release. Host text on this platform is UTF-8, and so are these names.
  static const char* const SHORTCUT_PATHS_70[AMBREL_LANGUAGE_COUNT];
  static const char* const SHORTCUT_PATHS_80[AMBREL_LANGUAGE_COUNT];
  static const char* const PREFS_PATHS_70[AMBREL_LANGUAGE_COUNT];
  static const char* const PREFS_PATHS_80[AMBREL_LANGUAGE_COUNT];
  // The host's name of an untitled project and of the output-module
  // template "Multi-Machine Sequence", per language (UTF-8).
  static const char* const UNTITLED_PROJECT_NAMES[AMBREL_LANGUAGE_COUNT];
  static const char* const MULTIMACHINE_OM_NAMES[AMBREL_LANGUAGE_COUNT];

  // The language (1 to 6) of the first shortcut file of the current release
  // that exists, tried in the order 1 to 6; 0 when none exists or the
  // Preferences folder cannot be found.
  static int determineLanguage();

  // Installs the plug-in's six shortcut entries into the shortcut file of
  // every language. 2 when a file received them for the first time,
  // otherwise 8 when a file lacked the anchor entry, otherwise 0.
  static unsigned insertAmbrelShortcuts();
  // Edits one language's shortcut file. Bits: 1 failure (the file is left
  // as it was), 2 entries added for the first time, 8 no anchor entry.
  // 0 when an argument is null, or when the other product's preview
  // plug-in is installed (nothing changed). The entries written are always
  // the six of the plug-in; the arguments are only checked.
  static int insertShortcut(const char* command, const char* keys, AMBREL_LANGUAGE lang);
  // Writes one entry line "<command> = <keys>\r"; false when it does not
  // fit 1023 characters or the write is short.
  static bool insertShortcutLine(char* command, char* keys, FILE* f);
  // Clears buf and formats the entry line into it; buf stays empty (with an
  // error line) when the line does not fit.
  static void assignShortcutLine(char* buf, int size, char* command, char* keys);
  // True when "Plug-ins/Halcyra Morvex/morvex" exists in the folder that
  // holds the running host application.
  static bool isMorvexInstalled();

  // The user's Preferences folder (made when missing) as an HFS-style path.
  static bool populatePathToPrefs(char* out, int size);

  // The memory-limit key of the preferences file of the singleton's
  // language; key holds 256 bytes.
  static bool getMaxMemoryKey(char* key);
  // The host's current memory-limit percentage; 60.0 when it cannot be
  // read.
  static double getAEMemoryLimitPercentage();
  // The memory-limit percentage each host process should be given; also
  // stored as the setting "ambrel.support.bg.mem". adjust 1 takes the
  // foreground host's own use off the memory to divide.
  static double calculateAEMaxMemoryLimit(int adjust, bool* lowMemory);
  // Writes the percentage into one language's preferences file, in place.
  // A value below 0 asks for the calculated one. 1 written, 0 not written,
  // 2 file missing.
  static int setMaxMemoryKeyForLanguage(double value, int adjust, AMBREL_LANGUAGE lang, bool* lowMemory);
  // setMaxMemoryKeyForLanguage for every language, with the notices the
  // user needs when no file exists or memory is short.
  static void setMaxMemoryKey(double value, int adjust);

  // The "Multi-Machine Sequence" name for currentLanguage; null above 6.
  static const char* getLocalizedMultiMachineSequenceOMName();
  // Copies the untitled project name of the language (0 for one outside 0
  // to 6) into out; out stays empty, with an error line, when the name does
  // not fit.
  static void assignUntitledProjectName(char* out, int size, int lang);
};
