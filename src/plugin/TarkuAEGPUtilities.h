// Static operations over the host's plug-in suites: the open project, its
// items and compositions; the render queue, the template lists and a few
// host preferences; output file names made from the host's name templates
// and the file kinds of the output modules; and the conjoin layer through
// which the encoder instance takes frames into the user's output module.
//
// The class keeps no state. Every operation reaches the host through the
// suite cache of the plug-in singleton (`plugin`) and runs on the host's
// main thread. No operation throws for a host failure: each failure is
// logged and reported through the result. Lists are returned as heap
// objects that the caller deletes; an operation that fails part way returns
// what it found so far, never a null list.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HostApi.h"

// The speculative mode of a composition.
enum __ambrel_comp_mode {
  AMBREL_COMP_MODE_OFF = 0,
  AMBREL_COMP_MODE_SPEC_PREVIEW = 1,
  AMBREL_COMP_MODE_SPEC_RENDER = 2,
  AMBREL_COMP_MODE_PRECOMP_PROXY = 3,
};

// Three values in order.
template <class A, class B, class C>
struct triple {
  A first;
  B second;
  C third;
  triple() : first(), second(), third() {}
  triple(const A& a, const B& b, const C& c) : first(a), second(b), third(c) {}
};

// (composition name, item id, speculative mode)
typedef triple<std::string, int32_t, __ambrel_comp_mode> TarkuCompSpecTriplet;
typedef std::vector<TarkuCompSpecTriplet> TarkuCompSpecTriplets;
// (item id, composition name)
typedef std::vector<std::pair<int32_t, std::string>> TarkuCompIdNames;

class TarkuAEGPUtilities {
 public:
  // ---- Project, items and compositions ----

  // Results: 1 on success, 0 on failure, unless said otherwise. Text
  // results are cleared over maxlen bytes first. A text that does not fit
  // the bound is refused (0, buffer empty), never cut.

  // The open project's file name (the host's localised untitled name when
  // it was never saved): at most maxlen - 2 characters.
  static int getCurrentProjectName(char* out, unsigned maxlen);
  // The open project's host path (empty, with 1, when never saved): at
  // most maxlen - 2 characters.
  static int getCurrentProjectPath(char* out, unsigned maxlen);
  // 1 when the project has both a name and a path.
  static int hasProjectEverBeenSaved();
  // 1 when the project holds two or more items.
  static int doesUnsavedProjectContainData();
  static int getActiveItemID(int* id);
  // The active composition's name: at most maxlen - 1 characters.
  static int getActiveCompName(char* out, unsigned maxlen);
  // The item handle is written as soon as the host gives it, the
  // composition handle only on success.
  static int getActiveComp(AEGP_ItemH* item, AEGP_CompH* comp);
  // The first composition (in the host's item order) with exactly that name.
  static int getCompHByCompName(AEGP_CompH* comp, const char* name);

  // Frame numbers counted in the composition's frame duration from
  // composition time 0; end = start + frames(duration) - 1.
  static int getCompStartAndEndFrameByComp(AEGP_ItemH item, AEGP_CompH comp, int* start, int* end);
  static int getFullCompStartAndEndFrameByComp(AEGP_ItemH item, AEGP_CompH comp, int* start, int* end);
  static int getCompStartAndEndFrameByID(int id, int* start, int* end);
  static int getFullCompStartAndEndFrameByID(int id, int* start, int* end);
  static int getActiveCompStartAndEndFrame(int* start, int* end);
  static int getActiveFullCompStartAndEndFrame(int* start, int* end);

  // Every composition of the project with its speculative mode, in item order.
  static TarkuCompSpecTriplets* getProjectCompSpecTriplets();
  static TarkuCompIdNames* getProjectCompNames();
  // The compositions that the selected layers of comp use, in selection order.
  static TarkuCompIdNames* getSelectedCompLayers(AEGP_CompH comp);

  // The project's first displayed frame number; 0 on failure.
  static int getProjectStartFrameOffset();
  // Writes a copy of the open project to the host path; the open project
  // keeps its own path and stays as changed as it was.
  static int saveProjectToPath(std::string path);
  // Saves the open project itself to the host path.
  static int saveProjectToPathAndClearDirtyFlag(std::string path);

  // Run by a background instance right after it opened a project copy:
  // logs the items and, on a host with the release-8 capability, reloads
  // every QuickTime footage item. Host code.
  static A_Err repairProjectContents();
  // Replaces a ".mov" footage item's main footage by a fresh import of the
  // same file, keeping its interpretation. Host code; other files are left
  // alone with 0.
  static A_Err reloadFootage(AEGP_ItemH item, const char* name);
  // Deletes the first footage item whose main footage is footage. Host code.
  static A_Err removeItemMatchingFootage(AEGP_FootageH footage);

  // ---- Render queue, templates and host preferences ----

  // Template names in the host's order (hidden output-module templates
  // left out); a name's position is the index used everywhere else.
  static std::vector<std::string>* getOMTemplateList();
  static std::vector<std::string>* getRSTemplateList();
  // Position of the name in getOMTemplateList, or -1.
  static int getIndexOfOMTemplate(std::string name);

  // Template indexes stored in the host's preferences; -1 on failure.
  static int getOMTemplateIndex(const char* key);
  static int getRSTemplateIndex(const char* key);
  static int getDefaultOMTemplateIndex();
  static int getStillFrameOMTemplateIndex();
  static int getDefaultRSTemplateIndex();
  static int getProxyMovieRSTemplateIndex();
  // 1 on success, 0 on failure.
  static int setDefaultOMTemplateIndex(int index);
  static int setDefaultRSTemplateIndex(int index);

  // The output file type of the output-module template (up to 4
  // characters) into out; 1 on success, 0 when it cannot be read.
  static int getFourCCCodeForOMTemplateIndex(int index, char* out, int size);

  // Adds the composition to the render queue with the given templates and
  // output path; the host's default template indexes are the same before
  // and after. 1 on success; *rqIndex is the new item's index, or -1 when
  // the queue size cannot be had.
  static int addCompToRenderQueue(AEGP_CompH comp, std::string path, int rsIndex, int omIndex, long* rqIndex);
  static int addActiveCompToRenderQueue(std::string path, int rsIndex, int omIndex, long* rqIndex);
  static int addOutputModuleToRQItem(int rqIndex, int rsIndex, int omIndex, std::string path);

  static long getLongPersistencyValue(const char* section, const char* key, long dephault);
  // Writes value whatever the current one is. Host code.
  static A_Err disableLongPersistencyValue(const char* section, const char* key, long dephault, long value);
  static bool isMultiProcessingEnabled();
  static A_Err disableMultiProcessing();
  static A_Err disableTipOfTheDay();
  // Writes device (null: none) as the video preview device; the old name
  // goes into oldDevice (20 bytes) when given. 0, or -1 on failure.
  static int setPreviewDevice(const char* device, char* oldDevice);
  static A_Err disableRenderFinishedSound();
  static A_Err disableRamPreviewLooping();

  // ---- Output-name templates and file-type mappings ----

  // Fill the containers from "AmbrelProMovieFileOutput.4cc" and
  // "AmbrelProFourCCMappings.4cc" beside the plug-in file, whose host path
  // pluginPath is; a missing file leaves its container empty.
  static void initializeFourCCMovieList(std::set<std::string>* set, const char* pluginPath);
  static void initializeFourCCFileExtensionMappings(std::map<std::string, std::vector<std::string>>* map,
                                                    const char* pluginPath);
  // True when the output-module template writes a sequence of files
  // (its file type is not one of the singleton's movie kinds); false when
  // its file type cannot be read.
  static bool isOMTemplateSequenceOutput(int omIndex);
  // The names of the host's output-file-name presets, in key order.
  static std::vector<std::string>* getOutputNameTemplateStrings();
  // A malloc'ed copy of the preset's template text (the caller frees it),
  // or null.
  static char* getOutputNameTemplate(std::string presetName);
  // The template with "[compName]", "[projectName]", "[fileExtension]" and
  // "[outputModuleName]" replaced, into out. 1, or 0 (out empty) when the
  // result does not fit size - 1 characters.
  static int convertOutputNameTemplateVarsToValues(std::string templ, int omIndex, char* out, int size);
  // The template with ".[fileExtension]" appended when it lacks an
  // extension of the output module's file type. 1, or 0 as above.
  static int appendExtensionToOutputNameTemplate(std::string templ, int omIndex, char* out, int size);
  // The name without its frame-number field and, for a sequence, with
  // "_[########]" before its extension, into out: at most size - 2
  // characters. False (out unchanged) on bad arguments or when it does
  // not fit.
  static bool updateOutputNameWithSequence(const char* name, bool isSequence, char* out, int size);
};

// ---- Conjoin layer of the encoder instance ----

// The layers whose video AddConjoinLayer switched off, ascending.
extern std::vector<int32_t> layerIndexes;

// Imports the placeholder file at the POSIX path into the project's root
// folder (*item), interprets it, switches off the video of the
// composition's layers and puts the footage on top at startFrame (frames of
// the composition's frame duration). Host code of the first failure.
A_Err AddConjoinLayer(const char* path, AEGP_ItemH* item, AEGP_CompH comp, double startFrame, double frameRate,
                      unsigned long fieldType, unsigned long fieldOrder, long pulldownPhase);
// Deletes the top layer and the footage item and switches the remembered
// layers' video on again. Host code of the first failure.
A_Err RemoveConjoinLayer(AEGP_ItemH item, AEGP_CompH comp);
