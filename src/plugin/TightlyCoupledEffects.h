// Tightly coupled (temporally dependent) effects: frames in which one of
// them is active stay out of the free distribution of frames over host
// processes.
//
// The plug-in ships the match names of such effects in
// "KnownTightlyCoupledPlug-Ins.txt" beside its own file; the singleton loads
// the list once at start-up. Before frames are distributed, the walk below
// finds the frame ranges in which a listed effect is active in a
// composition, nested compositions included, and whether a visible layer is
// a guide layer. The walk calls the host and runs on its main thread.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HostApi.h"

class TightlyCoupledEffects {
 public:
  // Empties list and fills it from the list file beside the plug-in file,
  // whose host (HFS-style) path pluginPathHfs is: one match name per line,
  // trailing white space ignored, empty lines skipped. A file that cannot
  // be opened leaves the list empty.
  static void initializeTightlyCoupledList(std::set<std::string>* list, const char* pluginPathHfs);

  // Appends to bounds the (first, last) frames, at fps, in which a listed
  // effect is active within start..end (seconds of the outermost
  // composition; end -1.0 means no end). offset is the time in the
  // outermost composition at which comp's time 0 lies (0.0 for the
  // outermost one). Sets *guideLayerFound when a layer whose video is
  // really on is a guide layer. 0, or the first host error code (1 for a
  // null composition); bounds found before an error stay.
  static int gatherTCBoundsFromComp(AEGP_CompH comp, std::set<std::string>* list,
                                    std::vector<std::pair<int, int>>* bounds, double fps, bool* guideLayerFound,
                                    double offset, double start, double end);
  // The same with start and end given as frames at fps.
  static int gatherTCBoundsFromCompStartEndVals(AEGP_CompH comp, std::set<std::string>* list,
                                                std::vector<std::pair<int, int>>* bounds, double fps,
                                                bool* guideLayerFound, double offset, int startFrame, int endFrame);
};
