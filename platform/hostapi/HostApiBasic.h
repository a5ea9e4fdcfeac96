/* The host's basic suite and its suite list.
 *
 * Every suite is acquired by name and version through the basic suite and
 * released again. Acquiring and releasing are thread-safe. The "SP Suites
 * Suite" lets a plug-in add a suite of its own to the host's global suite
 * list (a NULL list names it) and find suites there; a successful find
 * counts as one acquisition of the suite found.
 */
#ifndef AMBREL_HOSTAPI_BASIC_H
#define AMBREL_HOSTAPI_BASIC_H

#include "HostApiTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SPBasicSuite {
  /* The suite's function table, or A_Err_MISSING_SUITE with *suiteP = NULL
   * when this host does not offer the (name, version) pair. */
  A_Err (*AcquireSuite)(const char* name, A_long version, const void** suiteP);
  /* A_Err_GENERIC, changing nothing, when the pair is not acquired. */
  A_Err (*ReleaseSuite)(const char* name, A_long version);
} SPBasicSuite;

typedef struct SPSuiteList* SPSuiteListRef; /* NULL = the global list */
typedef struct SPSuite* SPSuiteRef;
typedef struct SPPlugin* SPPluginRef;

#define kSPSuitesSuite "SP Suites Suite"
#define kSPSuitesSuiteVersion2 2

typedef struct SPSuitesSuite2 {
  /* A_Err_NONE when found (counts as an acquisition), A_Err_NOT_FOUND else. */
  A_Err (*FindSuite)(SPSuiteListRef list, const char* name, A_long apiVersion,
                     A_long internalVersion, SPSuiteRef* suiteP);
  /* Adds a suite the caller provides and keeps owning; afterwards
   * AcquireSuite(name, apiVersion) hands out procs. A second add of the
   * same (name, apiVersion) returns A_Err_PARAMETER. */
  A_Err (*AddSuite)(SPSuiteListRef list, SPPluginRef hostRef, const char* name,
                    A_long apiVersion, A_long internalVersion, const void* procs,
                    SPSuiteRef* suiteP);
} SPSuitesSuite2;

#ifdef __cplusplus
}
#endif

#endif /* AMBREL_HOSTAPI_BASIC_H */
