// The function tables of the suites the host implements: the basic suite,
// "SP Suites Suite" 2, Utility 7/11, Register 4, Command 1, Persistent
// Data 1, Memory 1 and PF ANSI 1. The project, render-queue and rendering
// suites are in SuitesProject.cpp, SuitesRenderQueue.cpp and SuitesRender.cpp.
#include <errno.h>
#include <locale.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "Host.h"
#include "HostLog.h"
#include "SuiteHelpers.h"
#include "SuiteTables.h"

namespace comphost {

namespace {

// ---- basic suite and "SP Suites Suite" ----------------------------------

A_Err AcquireSuite(const char* name, A_long version, const void** suiteP) {
  // There is no main-thread check here or in the next three functions: the registry has its own
  // lock and may be called from any thread. That leaves the check for a missing host to each of
  // them.
  Host* host = Host::current();
  if (!host) {
    if (suiteP) *suiteP = nullptr;
    return A_Err_MISSING_SUITE;
  }
  return host->suites().acquire(name, version, suiteP);
}

A_Err ReleaseSuite(const char* name, A_long version) {
  Host* host = Host::current();
  if (!host) return A_Err_GENERIC;
  return host->suites().release(name, version);
}

// Unlike AcquireSuite, this gives a reference to the registry's entry, not the table of functions.
// Success counts as an acquisition, given back through ReleaseSuite with the same name and
// apiVersion.
A_Err FindSuite(SPSuiteListRef list, const char* name, A_long apiVersion, A_long internalVersion,
                SPSuiteRef* suiteP) {
  Host* host = Host::current();
  if (!host) return A_Err_GENERIC;
  return host->suites().find(list, name, apiVersion, internalVersion, suiteP);
}

A_Err AddSuite(SPSuiteListRef list, SPPluginRef hostRef, const char* name, A_long apiVersion,
               A_long internalVersion, const void* procs, SPSuiteRef* suiteP) {
  Host* host = Host::current();
  if (!host) return A_Err_GENERIC;
  return host->suites().add(list, hostRef, name, apiVersion, internalVersion, procs, suiteP);
}

// ---- "AEGP Utility Suite" 7 / 11 -----------------------------------------

A_Err GetSuppressInteractiveUI(A_Boolean* suppressedP) {
  // The macro also returns when there is no host, which is why the functions that start with it
  // use Host::current() without a null check. A function without the macro has to check for
  // itself.
  MAIN_THREAD_ONLY("AEGP_GetSuppressInteractiveUI");
  if (!suppressedP) return A_Err_PARAMETER;
  *suppressedP = Host::current()->hasUi() ? 0 : 1;
  return A_Err_NONE;
}

A_Err ReportInfo(AEGP_PluginID id, const A_char* text) {
  MAIN_THREAD_ONLY("AEGP_ReportInfo");
  if (!text) return A_Err_PARAMETER;
  Host::current()->reportInfo(id, text);
  return A_Err_NONE;
}

A_Err StartQuietErrors(AEGP_ErrReportState* stateP) {
  MAIN_THREAD_ONLY("AEGP_StartQuietErrors");
  // Checked before anything is switched, so a refused call leaves alerts as they were.
  if (!stateP) return A_Err_PARAMETER;
  // The caller's structure may hold anything; after this it is all zero but for the first reserved
  // field, which is 1.
  memset(stateP, 0, sizeof *stateP);
  stateP->reserved[0] = 1;
  Host::current()->startQuietErrors();
  hostLog("quiet errors: alerts are logged from now on");
  return A_Err_NONE;
}

// Gives a plug-in the id that later calls ask for. NewMemHandle looks its id up in the same
// hooks() object, so a plug-in registers here before it allocates memory. The name is stored as
// given; only the log gets the printable form.
A_Err RegisterWithAEGP(AEGP_GlobalRefcon refcon, const A_char* name, AEGP_PluginID* idP) {
  MAIN_THREAD_ONLY("AEGP_RegisterWithAEGP");
  if (!name || !idP) return A_Err_PARAMETER;
  *idP = Host::current()->hooks().newIdentity(name, refcon);
  hostLog("plug-in identity %d registered as \"%s\"", *idP, printableText(name).c_str());
  return A_Err_NONE;
}

A_Err GetMainHWND(AEGP_PlatformWindowRef* windowP) {
  MAIN_THREAD_ONLY("AEGP_GetMainHWND");
  if (!windowP) return A_Err_PARAMETER;
  *windowP = Host::current()->ui().mainWindow();
  return A_Err_NONE;
}

A_Err CauseIdleRoutinesToBeCalled() {
  // Any thread: only wakes the main loop.
  Host* host = Host::current();
  // Checked here because this function does without MAIN_THREAD_ONLY, which would otherwise have
  // caught a missing host.
  if (!host) return A_Err_GENERIC;
  host->loop().triggerIdle();
  return A_Err_NONE;
}

// ---- "AEGP Register Suite" 4 ----------------------------------------------

A_Err RegisterIdleHook(AEGP_PluginID id, AEGP_IdleHook fn, AEGP_IdleRefcon refcon) {
  // This and the other functions of the suite check only the thread. The id, the function and the
  // refcon go on to hooks(), and its answer is what the plug-in gets.
  MAIN_THREAD_ONLY("AEGP_RegisterIdleHook");
  return Host::current()->hooks().addIdleHook(id, fn, refcon);
}

A_Err RegisterDeathHook(AEGP_PluginID id, AEGP_DeathHook fn, AEGP_DeathRefcon refcon) {
  MAIN_THREAD_ONLY("AEGP_RegisterDeathHook");
  return Host::current()->hooks().addDeathHook(id, fn, refcon);
}

A_Err RegisterCommandHook(AEGP_PluginID id, AEGP_HookPriority priority, AEGP_Command command,
                          AEGP_CommandHook fn, AEGP_CommandRefcon refcon) {
  MAIN_THREAD_ONLY("AEGP_RegisterCommandHook");
  return Host::current()->hooks().addCommandHook(id, priority, command, fn, refcon);
}

A_Err RegisterUpdateMenuHook(AEGP_PluginID id, AEGP_UpdateMenuHook fn,
                             AEGP_UpdateMenuRefcon refcon) {
  MAIN_THREAD_ONLY("AEGP_RegisterUpdateMenuHook");
  return Host::current()->hooks().addUpdateMenuHook(id, fn, refcon);
}

A_Err RegisterIO(AEGP_PluginID id, void* refcon, const AEIO_ModuleInfo* info,
                 const AEIO_FunctionBlock2* block) {
  MAIN_THREAD_ONLY("AEGP_RegisterIO");
  return Host::current()->hooks().addIoModule(id, refcon, info, block);
}

// ---- "AEGP Command Suite" 1 -----------------------------------------------

A_Err GetUniqueCommand(AEGP_Command* cmdP) {
  MAIN_THREAD_ONLY("AEGP_GetUniqueCommand");
  if (!cmdP) return A_Err_PARAMETER;
  *cmdP = Host::current()->commands().uniqueCommand();
  return A_Err_NONE;
}

A_Err InsertMenuCommand(AEGP_Command cmd, const A_char* name, AEGP_MenuID menu, A_long after) {
  MAIN_THREAD_ONLY("AEGP_InsertMenuCommand");
  Host* host = Host::current();
  // An unknown command number is refused before the menus are touched, so no menu item can be made
  // for it here.
  if (!host->commands().isKnown(cmd)) return A_Err_PARAMETER;
  return host->menus().insert(cmd, name, menu, after);
}

// Enabling and disabling are one operation on the menu state with a different flag; DisableCommand
// passes false.
A_Err EnableCommand(AEGP_Command cmd) {
  MAIN_THREAD_ONLY("AEGP_EnableCommand");
  return Host::current()->menus().setEnabled(cmd, true);
}

A_Err DisableCommand(AEGP_Command cmd) {
  MAIN_THREAD_ONLY("AEGP_DisableCommand");
  return Host::current()->menus().setEnabled(cmd, false);
}

A_Err CheckMarkMenuCommand(AEGP_Command cmd, A_Boolean check) {
  MAIN_THREAD_ONLY("AEGP_CheckMarkMenuCommand");
  return Host::current()->menus().setChecked(cmd, check != 0);
}

A_Err DoCommand(AEGP_Command cmd) {
  MAIN_THREAD_ONLY("AEGP_DoCommand");
  return Host::current()->commands().dispatch(cmd, nullptr);
}

// ---- "AEGP Persistent Data Suite" 1 -----------------------------------------

// The one blob: the application preferences.
char gApplicationBlob;
// The address of gApplicationBlob is the whole handle: the byte itself is neither read nor written
// here. The handle is therefore the same for the life of the process and needs no release.
AEGP_PersistentBlobH applicationBlob() {
  return reinterpret_cast<AEGP_PersistentBlobH>(&gApplicationBlob);
}

// Every function here that takes a blob calls this before it looks at the preferences. The handle
// is only compared, never followed, so a foreign one gives A_Err_BAD_HANDLE. An empty section name
// is accepted, an empty key is not.
A_Err checkKey(AEGP_PersistentBlobH blob, const A_char* section, const A_char* key) {
  if (blob != applicationBlob()) return A_Err_BAD_HANDLE;
  if (!section || !key || !*key) return A_Err_PARAMETER;
  return A_Err_NONE;
}

// Number parsing does not depend on the process locale.
locale_t cLocale() {
  // Made once, on first use, and kept for the life of the process. With it "0.5" reads as 0.5 even
  // when the process locale writes a decimal comma.
  static locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  return c;
}

A_Err GetApplicationBlob(AEGP_PersistentBlobH* blobP) {
  MAIN_THREAD_ONLY("AEGP_GetApplicationBlob");
  if (!blobP) return A_Err_PARAMETER;
  *blobP = applicationBlob();
  return A_Err_NONE;
}

A_Err DoesKeyExist(AEGP_PersistentBlobH blob, const A_char* section, const A_char* key,
                   A_Boolean* existsP) {
  MAIN_THREAD_ONLY("AEGP_DoesKeyExist");
  // The key is checked before the out-parameter, so a bad handle is reported as such even when
  // existsP is null too. A key counts as existing whatever kind of value it holds.
  if (A_Err err = checkKey(blob, section, key)) return err;
  if (!existsP) return A_Err_PARAMETER;
  *existsP = Host::current()->prefs().get(section, key) ? 1 : 0;
  return A_Err_NONE;
}

A_Err GetLong(AEGP_PersistentBlobH blob, const A_char* section, const A_char* key,
              A_long dephault, A_long* valueP) {
  MAIN_THREAD_ONLY("AEGP_GetLong");
  if (A_Err err = checkKey(blob, section, key)) return err;
  if (!valueP) return A_Err_PARAMETER;
  const PrefValue* v = Host::current()->prefs().get(section, key);
  // A missing key is not an error: the caller gets its default, which is not written to the
  // preferences. The default serves only this case; a value that is there but cannot be read gives
  // an error instead.
  if (!v) {
    *valueP = dephault;
    return A_Err_NONE;
  }
  // SetData marks its values binary; those are not read as numbers, even if their bytes happen to
  // be digits.
  if (v->binary) return A_Err_PARAMETER;
  const char* text = v->bytes.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
  // earlier call would make a good value look too large.
  errno = 0;
  long long n = strtoll(text, &end, 10);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  // The whole text has to be one number that fits 32 bits, apart from blanks around it. "42 "
  // gives 42; "12.5" stops at the point and is refused; an empty text leaves end at text.
  // "2147483648" parses as a long long but is one above INT32_MAX. On refusal *valueP is not
  // written.
  if (end == text || !end || *end != '\0' || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) {
    hostLog("AEGP_GetLong: \"%s\"/\"%s\" holds \"%s\", not a whole number", section, key,
            printableText(v->bytes).c_str());
    return A_Err_PARAMETER;
  }
  *valueP = static_cast<A_long>(n);
  return A_Err_NONE;
}

A_Err SetLong(AEGP_PersistentBlobH blob, const A_char* section, const A_char* key,
              A_long value) {
  MAIN_THREAD_ONLY("AEGP_SetLong");
  if (A_Err err = checkKey(blob, section, key)) return err;
  // Stored as decimal text and not marked binary, so GetLong can parse it back: 42 is kept as
  // "42", which GetString returns as it is.
  Host::current()->prefs().set(section, key, PrefValue{std::to_string(value), false});
  hostLog("preference \"%s\"/\"%s\" set to %d", printableText(section).c_str(), printableText(key).c_str(),
          static_cast<int>(value));
  return A_Err_NONE;
}

A_Err GetFpLong(AEGP_PersistentBlobH blob, const A_char* section, const A_char* key,
                A_FpLong dephault, A_FpLong* valueP) {
  MAIN_THREAD_ONLY("AEGP_GetFpLong");
  if (A_Err err = checkKey(blob, section, key)) return err;
  if (!valueP) return A_Err_PARAMETER;
  const PrefValue* v = Host::current()->prefs().get(section, key);
  if (!v) {
    *valueP = dephault;
    return A_Err_NONE;
  }
  // As in GetLong, a binary value is refused instead of being parsed or replaced by the default.
  if (v->binary) return A_Err_PARAMETER;
  // Trailing characters are ignored: the value may have been rewritten in
  // place with a shorter number.
  const char* text = v->bytes.c_str();
  char* end = nullptr;
  double d = strtod_l(text, &end, cLocale());
  // Only a text without any number at its start is refused: "0.5abc" gives 0.5, "abc" gives an
  // error.
  if (end == text) {
    hostLog("AEGP_GetFpLong: \"%s\"/\"%s\" holds \"%s\", not a number", section, key,
            printableText(v->bytes).c_str());
    return A_Err_PARAMETER;
  }
  *valueP = d;
  return A_Err_NONE;
}

A_Err GetData(AEGP_PersistentBlobH blob, const A_char* section, const A_char* key,
              A_u_long size, const void* dephault, void* bufferP) {
  MAIN_THREAD_ONLY("AEGP_GetData");
  if (A_Err err = checkKey(blob, section, key)) return err;
  // A null buffer is allowed with size 0. Such a call, made without a default, only tells whether
  // the key exists: A_Err_NONE or A_Err_NOT_FOUND.
  if (size > 0 && !bufferP) return A_Err_PARAMETER;
  const PrefValue* v = Host::current()->prefs().get(section, key);
  if (!v) {
    if (!dephault) {
      // Without a default the buffer is still cleared, so the caller does not read old bytes if it
      // ignores the error.
      if (size) memset(bufferP, 0, size);
      return A_Err_NOT_FOUND;
    }
    // The default has to hold at least size bytes; its own length is not known here.
    if (size) memcpy(bufferP, dephault, size);
    return A_Err_NONE;
  }
  // A stored value of another length is fitted to the buffer without an error. With 3 bytes stored
  // and size 8, 3 are copied and 5 set to zero; with 10 stored and size 4, the first 4 are copied
  // and the rest is left out.
  size_t n = v->bytes.size() < size ? v->bytes.size() : size;
  if (n) memcpy(bufferP, v->bytes.data(), n);
  if (n < size) memset(static_cast<char*>(bufferP) + n, 0, size - n);
  return A_Err_NONE;
}

A_Err SetData(AEGP_PersistentBlobH blob, const A_char* section, const A_char* key,
              A_u_long size, const void* data) {
  MAIN_THREAD_ONLY("AEGP_SetData");
  if (A_Err err = checkKey(blob, section, key)) return err;
  if (size > 0 && !data) return A_Err_PARAMETER;
  // The string is built with an explicit size, so zero bytes inside the data are kept. The binary
  // mark makes GetLong and GetFpLong refuse the value; the other readers still return it.
  Host::current()->prefs().set(
      section, key, PrefValue{std::string(static_cast<const char*>(data), size), true});
  return A_Err_NONE;
}

A_Err GetDataHandle(AEGP_PluginID id, AEGP_PersistentBlobH blob, const A_char* section,
                    const A_char* key, AEGP_MemHandle dephault, AEGP_MemHandle* handleP) {
  MAIN_THREAD_ONLY("AEGP_GetDataHandle");
  // Checked and cleared before the key, so that a bad blob or key also leaves the caller with a
  // null handle.
  if (!handleP) return A_Err_PARAMETER;
  *handleP = nullptr;
  if (A_Err err = checkKey(blob, section, key)) return err;
  Host* host = Host::current();
  const PrefValue* v = host->prefs().get(section, key);
  // The bytes are passed on as stored, whether text or binary, with no terminator counted: a 42
  // set through SetLong gives a size of 2.
  if (v) {
    return host->memory().createCopy(id, key, v->bytes.data(),
                                     static_cast<A_u_long>(v->bytes.size()), handleP);
  }
  if (!dephault) return A_Err_NOT_FOUND;
  const void* data = nullptr;
  A_u_long size = 0;
  // The default is a memory handle of the caller's. Its contents are copied into a new handle, so
  // the result is a handle apart from dephault, just as it is when the key exists.
  if (!host->memory().contents(dephault, &data, &size)) return A_Err_BAD_HANDLE;
  return host->memory().createCopy(id, key, data, size, handleP);
}

A_Err GetString(AEGP_PersistentBlobH blob, const A_char* section, const A_char* key,
                const A_char* dephault, A_u_long size, A_char* buf) {
  MAIN_THREAD_ONLY("AEGP_GetString");
  if (A_Err err = checkKey(blob, section, key)) return err;
  // At least one byte is needed, because the failure paths below write an empty string.
  if (!buf || size == 0) return A_Err_PARAMETER;
  const PrefValue* v = Host::current()->prefs().get(section, key);
  if (!v) {
    if (!dephault) {
      buf[0] = '\0';
      return A_Err_NOT_FOUND;
    }
    // The default is held to the same size rule as a stored value: "abc" needs a size of 4 with
    // its terminator.
    return copyText(dephault, buf, size);
  }
  // A binary value reads up to its first zero byte.
  return copyText(std::string(v->bytes.c_str()), buf, size);
}

// ---- "AEGP Memory Suite" 1 --------------------------------------------------

A_Err NewMemHandle(AEGP_PluginID id, const A_char* name, A_u_long size, A_long flags,
                   AEGP_MemHandle* hP) {
  MAIN_THREAD_ONLY("AEGP_NewMemHandle");
  if (!hP) return A_Err_PARAMETER;
  *hP = nullptr;
  // Memory is given only to a registered identity; the handle is already null when the id is
  // refused.
  if (!Host::current()->hooks().identity(id)) return A_Err_PARAMETER;
  // AEGP_MemFlag_CLEAR is the one flag looked at; other bits have no effect.
  return Host::current()->memory().create(id, name, size, (flags & AEGP_MemFlag_CLEAR) != 0, hP);
}

// This and the three functions below pass the handle on unchecked and return what memory() says of
// it. The thread check keeps them on the main thread.
A_Err LockMemHandle(AEGP_MemHandle h, void** ptrP) {
  MAIN_THREAD_ONLY("AEGP_LockMemHandle");
  return Host::current()->memory().lock(h, ptrP);
}

A_Err UnlockMemHandle(AEGP_MemHandle h) {
  MAIN_THREAD_ONLY("AEGP_UnlockMemHandle");
  return Host::current()->memory().unlock(h);
}

A_Err FreeMemHandle(AEGP_MemHandle h) {
  MAIN_THREAD_ONLY("AEGP_FreeMemHandle");
  return Host::current()->memory().free(h);
}

A_Err GetMemHandleSize(AEGP_MemHandle h, A_u_long* sizeP) {
  MAIN_THREAD_ONLY("AEGP_GetMemHandleSize");
  return Host::current()->memory().size(h, sizeP);
}

// ---- "PF ANSI Suite" 1 ----------------------------------------------------

A_Err AnsiStrcpy(A_char* dst, const A_char* src) {
  MAIN_THREAD_ONLY("strcpy");
  if (!dst || !src) return A_Err_PARAMETER;
  // memmove, unlike strcpy, allows the two strings to overlap. The extra byte carries the
  // terminator, so "abc" moves 4 bytes. No size is passed, so dst must have room for the whole of
  // src.
  memmove(dst, src, strlen(src) + 1);
  return A_Err_NONE;
}

}  // namespace

// The table a plug-in starts from: through its two functions it reaches the other suites. It is
// static, so the pointer stays valid until the process ends.
const SPBasicSuite* hostBasicSuite() {
  static const SPBasicSuite basic = {AcquireSuite, ReleaseSuite};
  return &basic;
}

void installHostSuites(SuiteRegistry& registry, const ReleaseInfo& release) {
  // The registry keeps only pointers to these tables, so they are static. They are filled by
  // position: the order must be that of the structure's members. Swapping two functions of the
  // same type, such as EnableCommand and DisableCommand, would compile and call the wrong one.
  static const SPSuitesSuite2 spSuites = {FindSuite, AddSuite};
  static const AEGP_UtilitySuite7 utility = {GetSuppressInteractiveUI, ReportInfo,
                                             StartQuietErrors,         RegisterWithAEGP,
                                             GetMainHWND,              CauseIdleRoutinesToBeCalled};
  static const AEGP_RegisterSuite4 reg = {RegisterIdleHook, RegisterDeathHook,
                                          RegisterCommandHook, RegisterUpdateMenuHook, RegisterIO};
  static const AEGP_CommandSuite1 command = {GetUniqueCommand, InsertMenuCommand, EnableCommand,
                                             DisableCommand,   CheckMarkMenuCommand, DoCommand};
  static const AEGP_PersistentDataSuite1 persistent = {
      GetApplicationBlob, DoesKeyExist, GetLong,       SetLong,  GetFpLong,
      GetData,            SetData,      GetDataHandle, GetString};
  static const AEGP_MemorySuite1 memory = {NewMemHandle, LockMemHandle, UnlockMemHandle,
                                           FreeMemHandle, GetMemHandleSize};
  static const PF_ANSISuite1 ansi = {AnsiStrcpy};

  registry.addHostSuite(kSPSuitesSuite, kSPSuitesSuiteVersion2, &spSuites, true);
  registry.addHostSuite(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion7, &utility, true);
  // Both Utility versions share one table but are separate entries, each with its own count.
  // Version 11 is entered even when the release lacks it: acquiring it then gives
  // A_Err_MISSING_SUITE, setOffered can still switch it on, and a plug-in cannot add a suite under
  // that pair.
  registry.addHostSuite(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion11, &utility,
                        release.utility11);
  registry.addHostSuite(kAEGPRegisterSuite, kAEGPRegisterSuiteVersion4, &reg, true);
  registry.addHostSuite(kAEGPCommandSuite, kAEGPCommandSuiteVersion1, &command, true);
  registry.addHostSuite(kAEGPPersistentDataSuite, kAEGPPersistentDataSuiteVersion1, &persistent,
                        true);
  registry.addHostSuite(kAEGPMemorySuite, kAEGPMemorySuiteVersion1, &memory, true);
  registry.addHostSuite(kPFANSISuite, kPFANSISuiteVersion1, &ansi, true);
  installProjectSuites(registry, release);
  installRenderQueueSuites(registry, release);
  installRenderSuites(registry, release);
}

}  // namespace comphost
