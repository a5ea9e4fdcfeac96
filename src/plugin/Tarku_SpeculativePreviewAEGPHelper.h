// What speculative work applies to the open project: the speculative mode
// of a composition, the project-level precomposition proxy switch, whether
// the open project is still the one speculative work started for, whether
// the range of a running speculative preview moved, and a settings record
// of the active composition.
//
// All operations call the host and run on its main thread. The only state
// is the remembered project path.
#pragma once

#include "HostApi.h"

class TarkuPISSProjectKeys;
class TarkuProjectSettings;

// The area a speculative preview covers ("SpecPreviewAreaToPreview").
enum SPEC_PREVIEW_MODE {
  SPEC_PREVIEW_WORK_AREA = 0,
  SPEC_PREVIEW_WHOLE_COMP = 1,
  SPEC_PREVIEW_CUSTOM_RANGE = 2,
};

class SpeculativeOperationsHelper {
 public:
  // Remembers the open project's host path (the default untitled path for
  // a project never saved). The host's error code when the project or its
  // path cannot be had; otherwise 1 when the active item is a composition,
  // else 0.
  static int storeActiveProjPath();
  // True when nothing (or an empty path) is remembered, when the project
  // cannot be had, or when its path differs from the remembered one.
  static bool isActiveProjDifferentThanStoredOne();
  static void clearActiveProjPath();

  // The speculative mode (0 off, 1 speculative preview, 2 speculative
  // render, 3 precomposition proxy) of the active composition: 2 becomes 0
  // unless speculative render is allowed, 3 becomes 0 unless the proxy
  // switch is on, and with the switch on the result is always 3.
  static int determineActiveSpecMode(bool specRenderAllowed, bool proxyMode);
  // The stored speculative mode of the named composition of the open
  // project; 0 when nothing can be read.
  static int determineSpecModeForComp(const char* compName);

  // New keys of the open project, or null when it was never saved. The
  // caller deletes them.
  static TarkuPISSProjectKeys* constructActiveProjectKeys();

  // The project-level precomposition proxy switch ("AmbrelProUseSmartProxy").
  static bool getProjectLevelSpecProxyMode();
  static void setProjectLevelSpecProxyMode(bool on);

  // Whether the range of a running speculative preview moved: the item's
  // current time (when checkCurrentTime) and, for the work-area mode, the
  // composition's work area, against the given values.
  static bool hasPreviewRangeChanged(AEGP_ItemH item, AEGP_CompH comp, SPEC_PREVIEW_MODE mode, A_Time currentTime,
                                     A_Time workAreaStart, A_Time workAreaDuration, bool checkCurrentTime);

  // A new composition settings record of the active composition, or null
  // when the project was never saved or no composition is active. The
  // caller deletes it.
  static TarkuProjectSettings* constructCompProjectSettings();
};
