// A small plug-in for comphost's process tests. It uses the host only
// through the suites, as a real plug-in does, and reports what it sees:
// with ReportInfo (standard output of a foreground host, the log of a
// window-less one) and in files under $TESTPLUGIN_OUT.
//
// Foreground (no VEXO_BKGRND_INSTANCE):
//   menu "Test Report"            reports "command <n>"
//   menu "Test Toggle"            flips its check mark, runs command 2303
//                                 nested and reports the nested result
//   menu "Test Start Background"  lowers the memory value in the host's
//                                 preference file in place, then starts the
//                                 host's background executable with -noui
//   item "Test Ready"             enabled after 5 idle calls
//   item "Test Woken"             enabled when an idle call follows the
//                                 trigger of another thread (the hook asks
//                                 for a 60 s sleep, so only the trigger
//                                 brings that call in time)
//   item "Test Background Ready"  enabled once the background instance
//                                 wrote its file
// Background: quiet errors, a file-format module, a second identity, and
// the file bg-<instance>.txt; a line "death" at quit.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "HostApi.h"

namespace {

// One instance holds everything the hooks share. GPMain_Vexo creates it on the first load and
// fills in the suite pointers before it registers a hook, so the hooks and the worker thread reach
// them through gState without checks. Suite pointers and command numbers are set during loading
// and only read afterwards. The idle hook then moves the counters and flags forward, and the menu
// hook turns them into enabled items that a test can observe from outside.
struct State {
  const SPBasicSuite* basic = nullptr;
  AEGP_PluginID id = 0;
  bool background = false;
  int instance = -1;
  bool u11 = false;
  const AEGP_UtilitySuite7* utility = nullptr;
  const AEGP_CommandSuite1* command = nullptr;
  const AEGP_PersistentDataSuite1* persistent = nullptr;
  AEGP_Command report = 0, toggle = 0, startBackground = 0, ready = 0, woken = 0, bgReady = 0;
  bool toggled = false;
  long idleCalls = 0;
  // Written by the worker thread and read by the idle hook, hence atomic, like triggered below. -1
  // means no answer yet; the idle hook takes a value of 0 or more as the call's error code and
  // reports it.
  std::atomic<int> offThreadResult{-1};
  std::atomic<bool> triggered{false};
  bool wokenSeen = false;
  bool offThreadReported = false;
  std::thread worker;
  // Stays at -1 until a background instance is forked. deathHook acts only on a value above 0,
  // which matters because kill with -1 would signal every process it may reach.
  pid_t child = -1;
};

// Null until the first load has passed alreadyLoaded. report, acquire and offered dereference it
// unchecked, so none of them may run before it is set.
State* gState = nullptr;

std::string outDir() {
  const char* out = getenv("TESTPLUGIN_OUT");
  return out ? out : "";
}

// Opens, appends and closes for each line, so another process can read the line as soon as the
// call returns. With no output folder set, or when the file cannot be opened, the line is dropped
// silently.
void appendFile(const std::string& name, const std::string& line) {
  if (outDir().empty()) return;
  std::string path = outDir() + "/" + name;
  FILE* f = fopen(path.c_str(), "a");
  if (!f) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

void report(const std::string& text) {
  if (gState->utility) gState->utility->AEGP_ReportInfo(gState->id, text.c_str());
}

// Returns null when the host refuses the name and version. The cast is unchecked, so T has to be
// the struct that belongs to exactly that pair. A suite obtained here stays acquired.
template <typename T>
const T* acquire(const char* name, A_long version) {
  const void* suite = nullptr;
  if (gState->basic->AcquireSuite(name, version, &suite) != A_Err_NONE) return nullptr;
  return static_cast<const T*>(suite);
}

// Probes by acquiring the suite and gives it back at once, so asking leaves no reference behind.
bool offered(const char* name, A_long version) {
  const void* suite = nullptr;
  if (gState->basic->AcquireSuite(name, version, &suite) != A_Err_NONE) return false;
  gState->basic->ReleaseSuite(name, version);
  return true;
}

// The marker suite: present when this plug-in already runs in the process.
A_Err markerProc(int) { return 0; }
struct MarkerSuite {
  A_Err (*proc)(int);
};
const MarkerSuite kMarker = {markerProc};

// Tests and sets in one step: the first caller finds no marker, adds it and gets false, and a
// later caller gets true. The marker lives in the host's suite list because a second copy of this
// library would have its own static variables and could not see a flag kept there.
bool alreadyLoaded(const SPBasicSuite* basic) {
  const void* p = nullptr;
  if (basic->AcquireSuite(kSPSuitesSuite, kSPSuitesSuiteVersion2, &p) != A_Err_NONE) return false;
  const SPSuitesSuite2* sp = static_cast<const SPSuitesSuite2*>(p);
  SPSuiteRef ref = nullptr;
  bool found = sp->FindSuite(nullptr, "Test Marker Suite", 1, 1, &ref) == A_Err_NONE;
  if (found) {
    basic->ReleaseSuite("Test Marker Suite", 1);
  } else {
    // Only the address of kMarker is passed, so the table needs static storage; a local one would
    // be gone after the return.
    sp->AddSuite(nullptr, nullptr, "Test Marker Suite", 1, 1, &kMarker, &ref);
  }
  basic->ReleaseSuite(kSPSuitesSuite, kSPSuitesSuiteVersion2);
  return found;
}

// The release number appears twice, as the folder and inside the file name. It follows u11, so
// State::u11 has to be set before this is called.
std::string prefsFile() {
  const char* config = getenv("XDG_CONFIG_HOME");
  std::string folder = config ? config : std::string(getenv("HOME")) + "/.config";
  const char* release = gState->u11 ? "8.0" : "7.0";
  return folder + "/Adobe/After Effects/" + release + "/Adobe After Effects " + release +
         " Prefs";
}

// Rewrites the memory value in place, keeping the field's width.
bool lowerMemoryValue(const char* value) {
  FILE* f = fopen(prefsFile().c_str(), "r+");
  if (!f) return false;
  char line[1024];
  bool done = false;
  // Offset in the file of the text now in line. It is taken before each read, so that a position
  // inside the buffer can be turned back into a file position.
  long start = ftell(f);
  while (fgets(line, sizeof line, f)) {
    char* key = strstr(line, "Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_");
    if (key && strstr(line, "MB")) {
      char* eq = strchr(key, '=');
      char* open = eq ? strchr(eq, '"') : nullptr;
      char* close = open ? strchr(open + 1, '"') : nullptr;
      // A value longer than the field is refused, since writing it would run over the closing
      // quote. Otherwise it is padded with zeros: "12.5" in the nine characters of "60.000000"
      // becomes "12.500000", the same number in the old width.
      if (close && static_cast<size_t>(close - open - 1) >= strlen(value)) {
        std::string field(value);
        field.resize(static_cast<size_t>(close - open - 1), '0');
        // The C library requires a seek between reading and writing on one stream, so this is
        // needed for more than the position. It lands on the first character after the opening
        // quote.
        fseek(f, start + (open + 1 - line), SEEK_SET);
        fwrite(field.data(), 1, field.size(), f);
        done = true;
      }
      // The first line with the key ends the search, whether or not its value could be replaced.
      break;
    }
    start = ftell(f);
  }
  fclose(f);
  return done;
}

// Derives the path from the running program: for /x/Host.app/Contents/MacOS/comphost the bundle is
// /x/Host.app. Returns an empty string when the link cannot be read or the program is not inside a
// bundle.
std::string backgroundExecutable() {
  char exe[PATH_MAX];
  // readlink writes no terminating zero, so one byte is kept free for the one added below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  exe[n] = '\0';
  std::string path = exe;
  // The first match is the outermost bundle, also when the program itself sits in a nested one.
  // The offset plus 4 keeps ".app" and drops the slash.
  size_t app = path.find(".app/");
  if (app == std::string::npos) return "";
  std::string bundle = path.substr(0, app + 4);
  return bundle + "/Contents/aerendercore.app/Contents/MacOS/" +
         (gState->u11 ? "aerendercore" : "After Effects");
}

void startBackground() {
  // Has to come before the fork, so that the new instance finds the lowered value when it reads
  // its preferences.
  if (!lowerMemoryValue("12.5")) report("could not edit the preference file");
  std::string exe = backgroundExecutable();
  pid_t pid = fork();
  if (pid == 0) {
    // Set in the child alone, so the foreground host keeps its role. The plug-in loaded there sees
    // instance 0 and writes bg-0.txt, the file updateMenuHook looks for.
    setenv("VEXO_BKGRND_INSTANCE", "0", 1);
    execl(exe.c_str(), exe.c_str(), "-noui", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent, and 127 later shows up in deathHook's background= figure.
    _exit(127);
  }
  gState->child = pid;
  report("background started: " + exe);
}

// Runs the test's timeline. The first foreground call starts the worker, a later one reports what
// the worker was told, and the first one after the trigger sets wokenSeen. Calls 1 to 4 ask for 10
// ms, so the fifth comes soon and enables "Test Ready"; from then on the sleep is 60 s. The
// background role takes no part beyond setting its sleep.
A_Err idleHook(AEGP_GlobalRefcon, AEGP_IdleRefcon, A_long* maxSleep) {
  State& s = *gState;
  ++s.idleCalls;
  if (s.background) {
    *maxSleep = 30;
    return A_Err_NONE;
  }
  if (s.idleCalls == 1) {
    // Another thread: a suite call is refused there, the trigger works.
    s.worker = std::thread([] {
      A_Boolean suppressed = 0;
      gState->offThreadResult = gState->utility->AEGP_GetSuppressInteractiveUI(&suppressed);
      // Gives the short sleeps time to run out first, about 40 ms for four of them, so that the
      // trigger meets the host in a long one.
      usleep(200 * 1000);
      // Set before the host is woken; the other way round, the idle call that the trigger brings
      // could still read false.
      gState->triggered = true;
      gState->utility->AEGP_CauseIdleRoutinesToBeCalled();
    });
  }
  if (s.offThreadResult >= 0 && !s.offThreadReported) {
    s.offThreadReported = true;
    report("off-thread call returned " + std::to_string(s.offThreadResult.load()));
  }
  if (s.triggered && !s.wokenSeen) s.wokenSeen = true;
  // Long sleeps: only the trigger brings the next call early.
  *maxSleep = s.idleCalls < 5 ? 10 : 60000;
  return A_Err_NONE;
}

// Recomputes the item states from State whenever the host asks. "Test Woken" and "Test Background
// Ready" are only ever enabled, since their conditions do not turn false again during a normal
// run.
A_Err updateMenuHook(AEGP_GlobalRefcon, AEGP_UpdateMenuRefcon, AEGP_WindowType) {
  State& s = *gState;
  s.command->AEGP_EnableCommand(s.report);
  s.command->AEGP_EnableCommand(s.toggle);
  s.command->AEGP_EnableCommand(s.startBackground);
  s.command->AEGP_EnableCommand(3725);
  if (s.idleCalls >= 5) {
    s.command->AEGP_EnableCommand(s.ready);
  } else {
    s.command->AEGP_DisableCommand(s.ready);
  }
  if (s.wokenSeen) s.command->AEGP_EnableCommand(s.woken);
  struct stat st;
  // The file's existence is the signal between the two processes; its content is not read here.
  if (stat((outDir() + "/bg-0.txt").c_str(), &st) == 0) s.command->AEGP_EnableCommand(s.bgReady);
  return A_Err_NONE;
}

// Sets handled for this plug-in's own commands only. 2303 is noted but left unhandled, and any
// other number, 3725 included, passes through untouched.
A_Err commandHook(AEGP_GlobalRefcon, AEGP_CommandRefcon, AEGP_Command command,
                  AEGP_HookPriority, A_Boolean alreadyHandled, A_Boolean* handled) {
  State& s = *gState;
  if (alreadyHandled) return A_Err_NONE;
  if (command == s.report) {
    report("command " + std::to_string(command));
    *handled = 1;
  } else if (command == s.toggle) {
    s.toggled = !s.toggled;
    s.command->AEGP_CheckMarkMenuCommand(s.toggle, s.toggled);
    // If the host passes 2303 to this hook while the toggle is still being handled, the call takes
    // the last branch, so the nesting ends there. The flag and the check mark are already updated
    // by then.
    A_Err nested = s.command->AEGP_DoCommand(2303);
    report("toggled " + std::to_string(s.toggled) + ", nested command returned " +
           std::to_string(nested));
    *handled = 1;
  } else if (command == s.startBackground) {
    startBackground();
    *handled = 1;
  } else if (command == 2303) {
    appendFile("commands.txt", "saw 2303");
  }
  return A_Err_NONE;
}

A_Err deathHook(AEGP_GlobalRefcon, AEGP_DeathRefcon) {
  State& s = *gState;
  // Joined first, so that the worker is no longer calling into the host's suites while the host
  // shuts down. joinable is false in the background role, which never starts it.
  if (s.worker.joinable()) s.worker.join();
  if (s.background) {
    appendFile("bg-" + std::to_string(s.instance) + ".txt", "death");
    return A_Err_NONE;
  }
  std::string line = "death idle=" + std::string(s.idleCalls > 0 ? "yes" : "no");
  if (s.child > 0) {
    kill(s.child, SIGTERM);
    int status = 0;
    // Reaps the child and waits for it to end, so its own "death" line is written before the
    // foreground's. An instance that exits by itself gives its exit code, for example 0; one ended
    // by the signal gives -1.
    waitpid(s.child, &status, 0);
    line += " background=" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  appendFile("fg-death.txt", line);
  return A_Err_NONE;
}

// The number has to be obtained before the item is inserted under it. It is stored through cmd
// into State, where the command and menu hooks compare against it.
void insert(AEGP_Command* cmd, const char* name) {
  gState->command->AEGP_GetUniqueCommand(cmd);
  gState->command->AEGP_InsertMenuCommand(*cmd, name, AEGP_Menu_COMPOSITION,
                                          AEGP_MENU_INSERT_AT_BOTTOM);
}

// Runs the background calls and puts their results into one line instead of failing on them: io=
// and id= are the error codes of the two registrations. The same line goes to the host's log and
// to the instance's file.
A_Err startBackgroundRole(const AEGP_RegisterSuite4* reg) {
  State& s = *gState;
  AEGP_ErrReportState quiet;
  s.utility->AEGP_StartQuietErrors(&quiet);
  const PF_ANSISuite1* ansi = acquire<PF_ANSISuite1>(kPFANSISuite, kPFANSISuiteVersion1);
  AEIO_ModuleInfo info;
  AEIO_FunctionBlock2 block;
  memset(&info, 0, sizeof info);
  memset(&block, 0, sizeof block);
  info.sig = 0x54455354;  // 'TEST'
  // Copies through the host's own function, so name=Test in the line shows that the suite works.
  // Without the suite the name stays empty from the memset.
  if (ansi) ansi->strcpy(info.name, "Test");
  A_Err ioErr = reg->AEGP_RegisterIO(s.id, nullptr, &info, &block);
  AEGP_PluginID ioId = 0;
  A_Err idErr = s.utility->AEGP_RegisterWithAEGP(nullptr, "Test IO", &ioId);
  AEGP_PersistentBlobH blob = nullptr;
  A_FpLong memory = 0;
  s.persistent->AEGP_GetApplicationBlob(&blob);
  // 60.0 is the fallback when the key is absent. After "Test Start Background" has edited the
  // file, memory=12.500000 shows that this instance read the new value.
  s.persistent->AEGP_GetFpLong(blob, "Main Pref Section", "Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB",
                               60.0, &memory);
  A_Boolean suppressed = 0;
  s.utility->AEGP_GetSuppressInteractiveUI(&suppressed);
  char line[256];
  snprintf(line, sizeof line, "ui=%d memory=%.6f io=%d id=%d name=%s", suppressed ? 0 : 1, memory,
           ioErr, idErr, info.name);
  report(line);
  appendFile("bg-" + std::to_string(s.instance) + ".txt", line);
  return A_Err_NONE;
}

}  // namespace

// An effect entry, so that the host finds one in this file.
extern "C" AMBREL_PLUGIN_EXPORT PF_Err AmbrelEffectMain(PF_Cmd, PF_InData*, PF_OutData*,
                                                       PF_ParamDef*[], PF_LayerDef*, void*) {
  return PF_Err_NONE;
}

extern "C" AMBREL_PLUGIN_EXPORT A_Err GPMain_Vexo(struct SPBasicSuite* basic, A_long major,
                                                  A_long minor, const A_char* filePath,
                                                  const A_char* resPath, AEGP_PluginID id,
                                                  AEGP_GlobalRefcon* refcon) {
  (void)resPath;
  (void)refcon;
  if (alreadyLoaded(basic)) {
    const void* p = nullptr;
    // Calls the suite directly because report needs gState, which a second copy of the library
    // does not have. The suite is released again, as this load keeps nothing.
    if (basic->AcquireSuite(kAEGPUtilitySuite, 7, &p) == A_Err_NONE) {
      static_cast<const AEGP_UtilitySuite7*>(p)->AEGP_ReportInfo(id, "already loaded");
      basic->ReleaseSuite(kAEGPUtilitySuite, 7);
    }
    return A_Err_NONE;
  }
  // Created before the first acquire, which reads the basic suite from it.
  gState = new State;
  State& s = *gState;
  s.basic = basic;
  s.id = id;
  const char* instance = getenv("VEXO_BKGRND_INSTANCE");
  // The presence of the variable decides the role, whatever its text; the number only names the
  // file.
  s.background = instance != nullptr;
  s.instance = instance ? atoi(instance) : -1;
  s.utility = acquire<AEGP_UtilitySuite7>(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion7);
  s.command = acquire<AEGP_CommandSuite1>(kAEGPCommandSuite, kAEGPCommandSuiteVersion1);
  s.persistent =
      acquire<AEGP_PersistentDataSuite1>(kAEGPPersistentDataSuite, kAEGPPersistentDataSuiteVersion1);
  const AEGP_RegisterSuite4* reg =
      acquire<AEGP_RegisterSuite4>(kAEGPRegisterSuite, kAEGPRegisterSuiteVersion4);
  // Returns before a hook is registered, so no hook can meet a missing suite.
  if (!s.utility || !s.command || !s.persistent || !reg) return A_Err_MISSING_SUITE;
  s.u11 = offered(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion11);

  A_Boolean suppressed = 0;
  s.utility->AEGP_GetSuppressInteractiveUI(&suppressed);
  char line[512];
  snprintf(line, sizeof line,
           "loaded: release=%d.%d ui=%d w3=%d ram=%d ro3=%d u11=%d rqi4=%d pfw2=%d instance=%d "
           "path=%s",
           major, minor, suppressed ? 0 : 1, offered(kAEGPWorldSuite, 3) ? 1 : 0,
           offered(kAEGPRAMPreviewSuite, 1) ? 1 : 0, offered(kAEGPRenderOptionsSuite, 3) ? 1 : 0,
           s.u11 ? 1 : 0, offered(kAEGPRQItemSuite, 4) ? 1 : 0, offered(kPFWorldSuite, 2) ? 1 : 0,
           s.instance, filePath);
  report(line);

  AEGP_PersistentBlobH blob = nullptr;
  s.persistent->AEGP_GetApplicationBlob(&blob);
  A_long loads = 0;
  // The default 0 makes the first start report loads=0. Only the foreground writes the count back,
  // increased by one, so background instances do not disturb it.
  s.persistent->AEGP_GetLong(blob, "Test Section", "Loads", 0, &loads);
  A_FpLong memory = 0;
  s.persistent->AEGP_GetFpLong(blob, "Main Pref Section", "Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB",
                               60.0, &memory);
  snprintf(line, sizeof line, "loads=%d memory=%.6f", static_cast<int>(loads), memory);
  report(line);

  // Idle and death hooks serve both roles, so they are registered before the roles part. The
  // background returns ahead of the menu items, command hook and menu hook.
  A_Err err = reg->AEGP_RegisterIdleHook(id, idleHook, nullptr);
  if (!err) err = reg->AEGP_RegisterDeathHook(id, deathHook, nullptr);
  if (err) return err;
  if (s.background) return startBackgroundRole(reg);

  s.persistent->AEGP_SetLong(blob, "Test Section", "Loads", loads + 1);
  insert(&s.report, "Test Report");
  insert(&s.toggle, "Test Toggle");
  insert(&s.startBackground, "Test Start Background");
  insert(&s.ready, "Test Ready");
  insert(&s.woken, "Test Woken");
  insert(&s.bgReady, "Test Background Ready");
  // A host number with a shortcut column and the command-key glyph.
  s.command->AEGP_InsertMenuCommand(3725, "Test Preview          \x11Space", AEGP_Menu_COMPOSITION,
                                    AEGP_MENU_INSERT_AT_BOTTOM);
  // Registered for every command and ahead of the host, so that commandHook also sees numbers that
  // are not its own, such as 2303.
  err = reg->AEGP_RegisterCommandHook(id, AEGP_HP_BeforeHost, AEGP_Command_ALL, commandHook,
                                      nullptr);
  if (!err) err = reg->AEGP_RegisterUpdateMenuHook(id, updateMenuHook, nullptr);
  return err;
}
