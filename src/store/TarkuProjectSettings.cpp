/*
 * Resolves the stored settings of a project or composition into plain fields and writes settings
 * back to the store. The constructor turns names and path into store keys, the keys drive the
 * configuration queries, and the optional queries then look up stored template names in the host's
 * lists to get indexes. The order matters, because the proxy query uses the cache folder and the
 * template lists left behind by the queries before it. finalize goes the other way and turns
 * indexes into names again. All records share one host pointer, and each host-dependent value has
 * a fallback for when that pointer is null.
 */
#include "TarkuProjectSettings.h"

#include <atomic>

#include "TarkuPISSConfig.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuPISSFileIO.h"
#include "TarkuPISSFrameCache.h"
#include "TarkuPISSFrameCacheRegistry.h"
#include "Vexo_Logging.h"

namespace {

// Shared by every record and not owned here: setHost only swaps the pointer. The atomic covers the
// pointer alone, so a host has to stay alive for as long as a record may still be calling it.
std::atomic<TarkuProjectSettingsHost*> g_host{nullptr};

// The section given to every configuration query below.
const char kSection[] = TARKU_PISS_DEFAULT_SECTION;
// Room for a path of kPISSMaxPathLength characters and its terminating null. The buffers for all
// string queries have this size.
const int kTextSize = kPISSMaxPathLength + 1;

// The literal text "null" counts as no value, just like an empty string, so a stored "null" leads
// to the fallback path or file name.
bool missingOrNull(const std::string& value) { return value.empty() || value == "null"; }

// The position of name in list, or -1 when the list lacks it.
int positionIn(const std::vector<std::string>* list, const std::string& name) {
  // A null list means the templates were not queried. It gives -1 like an unknown name, so callers
  // need only one test for both.
  if (!list) return -1;
  // The first match wins when a name occurs twice: in {"Best", "Draft", "Draft"} the name "Draft"
  // gives 1.
  for (size_t i = 0; i < list->size(); ++i)
    if ((*list)[i] == name) return static_cast<int>(i);
  return -1;
}

// The reverse of positionIn. On false, *name keeps its old content, so callers use it only after a
// true result.
bool nameAt(const std::vector<std::string>* list, int index, std::string* name) {
  // Rejects the -1 a host returns when it has no such template, and also index 0 of an empty list,
  // which is the fallback for output-name templates.
  if (!list || index < 0 || static_cast<size_t>(index) >= list->size()) return false;
  *name = (*list)[static_cast<size_t>(index)];
  return true;
}

// The warning does not stop the caller: the result may be null and has to be tested before use.
// Callers keep the returned pointer in a local, so one query works with one host even if setHost
// runs meanwhile.
TarkuProjectSettingsHost* hostOrWarn(const char* what) {
  TarkuProjectSettingsHost* host = g_host.load();
  if (!host) vexo_logWarning("Project settings: no host services for %s; host values keep their fallbacks", what);
  return host;
}

}  // namespace

void TarkuProjectSettings::setHost(TarkuProjectSettingsHost* host) { g_host = host; }
TarkuProjectSettingsHost* TarkuProjectSettings::getHost() { return g_host.load(); }

// Scalars get neutral values first, so that a field whose query is not requested or finds no host
// still holds something defined. Either kind of speculative output sets templatesWanted.
TarkuProjectSettings::TarkuProjectSettings(E_TARKU_SETTINGS_TYPE settingsType, const char* name, const char* path,
                                           const char* comp, int start, int end, bool wantSpecRender,
                                           bool wantSpecProxy, bool wantGUIData)
    : type(settingsType), projectKeys(nullptr), compKeys(nullptr), specMode(0), dispatchDirection(0),
      areaToPreview(0), customStart(start), customEnd(end), compStart(start), compEnd(end),
      templatesWanted(wantSpecRender || wantSpecProxy), guiDataWanted(wantGUIData), loadFramesFromCache(true),
      storeFramesInCache(false), useSkipFrames(false), startFromCurrentTime(true), showCacheWarnings(true),
      specRenderDataWanted(wantSpecRender), specProxyDataWanted(wantSpecProxy), useSmartProxy(false),
      renderRSTemplate(0), renderOMTemplate(0), renderOutputNameTemplate(0), renderIsSequence(false),
      proxyOutputNameTemplate(0), proxyOMTemplate(0), proxyRSTemplate(0), proxyIsSequence(false) {
  // Has to come before the queries, since it creates the keys they search with.
  changeData(name, path, comp);
  compStart = start;
  compEnd = end;
  // The composition's range goes in as the fallback for the custom range: with start 10, end 50
  // and nothing stored, customStart becomes 10 and customEnd 50.
  queryConfigData(start, end);
  if (guiDataWanted) queryGUIData();
  // Comes before the proxy query because only this one loads the three template lists, which the
  // proxy query searches by name.
  if (specRenderDataWanted) querySpecRenderData();
  if (specProxyDataWanted) querySpecProxyData();
}

TarkuProjectSettings::~TarkuProjectSettings() {
  // The composition keys hold a pointer to the project keys, so they go first and do not outlive
  // what they point to.
  delete compKeys;
  delete projectKeys;
}

// Points the record at another project or composition by remaking its keys. The settings fields
// are not queried again here; callers that want the new project's values run the query methods
// afterwards.
void TarkuProjectSettings::changeData(const char* name, const char* path, const char* comp) {
  delete compKeys;
  delete projectKeys;
  // Nulled at once because changeCompData deletes compKeys again; a stale pointer would be freed
  // twice.
  compKeys = nullptr;
  projectKeys = nullptr;
  projectName = name ? name : "";
  compName = comp ? comp : "";

  std::string posix = path ? path : "";
  // Without a host, or when the conversion fails, the path is used as it was given.
  if (TarkuProjectSettingsHost* host = g_host.load()) {
    std::string converted;
    if (host->hostPathToPosix(posix, &converted)) posix = converted;
  }
  // The folder keeps its closing slash: "/jobs/shot/film" gives "/jobs/shot/". Other methods
  // append projectName directly and rely on that slash.
  size_t slash = posix.rfind('/');
  if (slash != std::string::npos) projectFolder = posix.substr(0, slash + 1);

  projectKeys = new TarkuPISSProjectKeys(projectName.c_str(), projectFolder.c_str(), false);
  // Project settings keep compKeys null, and the lookups then start at the project level.
  if (type == TARKU_COMP_SETTINGS) changeCompData(compName.c_str());
}

// Remakes only the composition keys. A null name keeps the current compName and builds the keys
// from that. After either early return compKeys is null, which makes finalizeComp fail.
void TarkuProjectSettings::changeCompData(const char* comp) {
  delete compKeys;
  compKeys = nullptr;
  // changeData passes compName's own buffer; comparing the pointers skips assigning the string to
  // itself.
  if (comp && comp != compName.c_str()) compName = comp;
  // The composition's key is built from the project's key, so the project keys have to exist
  // first.
  if (!projectKeys) {
    vexo_logError("changeCompData called while project Keys were NULL");
    return;
  }
  if (compName.empty()) {
    vexo_logWarning("changeCompData called with an empty or NULL compName");
    return;
  }
  compKeys = new TarkuPISSCompKeys();
  // A composition's key extends its project's key: project key, separator, composition name.
  compKeys->key = projectKeys->key + TARKU_PISS_KEY_SEPARATOR + compName;
  compKeys->name = compName;
  // Refers to the keys this record owns. Replacing projectKeys alone would leave this pointer
  // dangling, which is why changeData drops both.
  compKeys->project = projectKeys;
}

// Fills the preview and cache fields from the store. Each lookup has its own fallback, so a
// setting stored nowhere still gives a defined value.
void TarkuProjectSettings::queryConfigData(int start, int end) {
  int v = 0;
  // Composition, project and global levels; composition keys are absent
  // for project settings, so those lookups start at the project.
  TarkuPISSCompKeys* c = compKeys;
  TarkuPISSProjectKeys* p = projectKeys;

  // The one variable v serves all integer lookups because it is read only after a lookup has
  // succeeded; otherwise the fallback is taken.
  specMode = TarkuPISSConfigHelper::queryIntegerSetting(&v, "AmbrelProSpeculativeMode", kSection, p, c) ? v : 0;
  // Passing nullptr in place of the composition keys leaves the composition level out. finalize
  // matches this by storing the setting under the project keys, even for a composition record.
  loadFramesFromCache =
      TarkuPISSConfigHelper::queryIntegerSetting(&v, "SpecPreviewLoadFramesCache", kSection, p, nullptr) ? v != 0
                                                                                                          : true;
  storeFramesInCache =
      TarkuPISSConfigHelper::queryIntegerSetting(&v, "SpecPreviewStoreFramesCache", kSection, p, nullptr) ? v != 0
                                                                                                           : false;
  dispatchDirection =
      TarkuPISSConfigHelper::queryIntegerSetting(&v, "SpecPreviewDispatchDirection", kSection, p, c) ? v : 0;
  vexo_logDev("Queried SpecMode:[%d] Dispatch Direction:[%d]", specMode, dispatchDirection);
  showCacheWarnings =
      TarkuPISSConfigHelper::queryIntegerSetting(&v, "ShowCacheManagementWarnings", kSection, p, c) ? v != 0 : true;
  useSkipFrames =
      TarkuPISSConfigHelper::queryIntegerSetting(&v, "SpecPreviewUseSkipFrames", kSection, p, nullptr) ? v != 0
                                                                                                        : false;
  startFromCurrentTime =
      TarkuPISSConfigHelper::queryIntegerSetting(&v, "SpecPreviewStartFromCurrentTime", kSection, p, c) ? v != 0
                                                                                                           : true;
  useSmartProxy =
      TarkuPISSConfigHelper::queryIntegerSetting(&v, "AmbrelProUseSmartProxy", kSection, p, nullptr) ? v != 0 : false;
  // The bounds 0 and 2 match the three areas; finalize and finalizeComp compare the value with 2
  // to decide whether to store the custom range.
  areaToPreview =
      TarkuPISSConfigHelper::queryIntegerSettingBounded(&v, "SpecPreviewAreaToPreview", 0, 2, kSection, p, c) ? v : 0;
  // Start and end fall back separately: with only a start of 20 stored and a composition of 0 to
  // 99, the custom range is 20 to 99.
  customStart = TarkuPISSConfigHelper::queryIntegerSetting(&v, "SpecPreviewCustomStart", kSection, p, c) ? v : start;
  customEnd = TarkuPISSConfigHelper::queryIntegerSetting(&v, "SpecPreviewCustomEnd", kSection, p, c) ? v : end;

  std::vector<char> text(kTextSize);
  if (TarkuPISSConfigHelper::queryStringSetting(text.data(), kTextSize, "DirectoryLocationOfFrameCache", kSection,
                                                p, nullptr)) {
    frameCacheFolder = text.data();
  } else {
    // Cleared so that a folder from an earlier query does not linger. querySpecProxyData tests for
    // the empty string before it builds a cache path.
    frameCacheFolder.clear();
    vexo_logError("We can't find the Frame Cache Directory, even in the Global config. Installation may be kerflewey.");
  }
}

void TarkuProjectSettings::queryTemplateData() {}

// Leaves compsAndModes non-null even without a host; the list is then empty, so readers need no
// null test after this call.
void TarkuProjectSettings::queryGUIData() {
  TarkuProjectSettingsHost* host = hostOrWarn("the composition list");
  compsAndModes.reset(new std::vector<TarkuProjectSettingsComp>());
  if (host) *compsAndModes = host->getProjectCompSpecTriplets();
}

// Resolves the render output choices. Stored template names become positions in the host's current
// lists, so a choice follows its template when the list's order changes.
void TarkuProjectSettings::querySpecRenderData() {
  TarkuPISSCompKeys* c = compKeys;
  TarkuPISSProjectKeys* p = projectKeys;
  std::vector<char> text(kTextSize);

  // The buffer is reused by every string query in this method, so each result is copied into a
  // std::string before the next query overwrites it.
  renderOutputPath =
      TarkuPISSConfigHelper::queryStringSetting(text.data(), kTextSize, "SpecRenderOutputPath", kSection, p, c)
          ? text.data()
          : "";
  if (missingOrNull(renderOutputPath)) renderOutputPath = projectFolder;

  TarkuProjectSettingsHost* host = hostOrWarn("the speculative render templates");
  // Without a host the list stays as it was, null on a new record, and the lookup below then gives
  // -1.
  if (host) outputNameTemplates.reset(new std::vector<std::string>(host->getOutputNameTemplateStrings()));
  std::string stored =
      TarkuPISSConfigHelper::queryStringSetting(text.data(), kTextSize, "SpecRenderOutputNamePathTemplate", kSection,
                                                p, c)
          ? text.data()
          : "";
  int position = positionIn(outputNameTemplates.get(), stored);
  // A name that is missing or no longer listed selects the first preset.
  renderOutputNameTemplate = position >= 0 ? position : 0;

  renderOutputFilename =
      TarkuPISSConfigHelper::queryStringSetting(text.data(), kTextSize, "SpecRenderOutputFilename", kSection, p, c)
          ? text.data()
          : "";
  // No stored file name: take the template text of the preset chosen above, which is why the
  // preset index has to be settled first.
  if (missingOrNull(renderOutputFilename)) {
    std::string preset, templ;
    if (host && nameAt(outputNameTemplates.get(), renderOutputNameTemplate, &preset) &&
        host->getOutputNameTemplate(preset, &templ)) {
      renderOutputFilename = templ;
    } else {
      // Without a preset to make it from, the composition's name serves.
      renderOutputFilename = compName;
    }
  }
  // The remaining fields exist only through the host. Without one, both lists, both indexes and
  // renderIsSequence keep their present values.
  if (!host) return;

  rsTemplates.reset(new std::vector<std::string>(host->getRSTemplateList()));
  // The host's default goes in first and a stored name replaces it only if it is still listed.
  // With default 0 and the stored name at position 2 the result is 2; if that template was
  // deleted, it stays 0.
  renderRSTemplate = host->getDefaultRSTemplateIndex();
  if (TarkuPISSConfigHelper::queryStringSetting(text.data(), kTextSize, "SpecRenderRenderSettingsTemplate", kSection,
                                                p, c)) {
    position = positionIn(rsTemplates.get(), text.data());
    if (position >= 0) renderRSTemplate = position;
  }
  omTemplates.reset(new std::vector<std::string>(host->getOMTemplateList()));
  renderOMTemplate = host->getDefaultOMTemplateIndex();
  if (TarkuPISSConfigHelper::queryStringSetting(text.data(), kTextSize, "SpecRenderOutputModuleTemplate", kSection,
                                                p, c)) {
    position = positionIn(omTemplates.get(), text.data());
    if (position >= 0) renderOMTemplate = position;
  }
  // Derived from the final output-module index, so it has to follow the stored choice and not just
  // the default.
  renderIsSequence = host->isOMTemplateSequenceOutput(renderOMTemplate);
}

// Resolves the proxy output choices in the same way, but searches the lists that
// querySpecRenderData loaded and takes the output folder from the frame cache instead of a stored
// path.
void TarkuProjectSettings::querySpecProxyData() {
  TarkuPISSCompKeys* c = compKeys;
  TarkuPISSProjectKeys* p = projectKeys;
  std::vector<char> text(kTextSize);

  // The cache root is the fallback. The longer path for this project, composition and the PROXY
  // subfolder replaces it only when the cache view can supply one.
  proxyOutputPath = frameCacheFolder;
  if (!frameCacheFolder.empty()) {
    // Folder plus name identifies the project, as in "/jobs/shot/" + "film". finalize registers
    // the cache root under the same string, so the two have to be formed alike.
    std::string project = projectFolder + projectName;
    TarkuPISSFrameCache view(frameCacheFolder.c_str(), project.c_str(), compName.c_str(),
                             _TARKU_FEATURE_SUBDIRS[PROXY]);
    std::vector<char> path(kTextSize);
    if (view.GetCompletePathToFrameCache(path.data(), kTextSize)) proxyOutputPath = path.data();
  }

  std::string stored =
      TarkuPISSConfigHelper::queryStringSetting(text.data(), kTextSize, "SpecProxyOutputNamePathTemplate", kSection,
                                                p, c)
          ? text.data()
          : "";
  int position = positionIn(outputNameTemplates.get(), stored);
  proxyOutputNameTemplate = position >= 0 ? position : 0;

  TarkuProjectSettingsHost* host = hostOrWarn("the precomposition proxy templates");
  if (host) {
    // The proxy starts from other host defaults than the render: the proxy-movie render settings
    // and, below, the still-frame output module.
    proxyRSTemplate = host->getProxyMovieRSTemplateIndex();
    if (TarkuPISSConfigHelper::queryStringSetting(text.data(), kTextSize, "SpecProxyRenderSettingsTemplate", kSection,
                                                  p, c)) {
      position = positionIn(rsTemplates.get(), text.data());
      if (position >= 0) proxyRSTemplate = position;
    }
    proxyOMTemplate = host->getStillFrameOMTemplateIndex();
    if (TarkuPISSConfigHelper::queryStringSetting(text.data(), kTextSize, "SpecProxyOutputModuleTemplate", kSection,
                                                  p, c)) {
      position = positionIn(omTemplates.get(), text.data());
      if (position >= 0) proxyOMTemplate = position;
    }
    // Follows the final choice of output module, and is needed by the file-name step at the end.
    proxyIsSequence = host->isOMTemplateSequenceOutput(proxyOMTemplate);
  }

  proxyOutputFilename =
      TarkuPISSConfigHelper::queryStringSetting(text.data(), kTextSize, "SpecProxyOutputFilename", kSection, p, c)
          ? text.data()
          : "";
  if (missingOrNull(proxyOutputFilename)) {
    std::string preset, templ;
    if (host && nameAt(outputNameTemplates.get(), proxyOutputNameTemplate, &preset) &&
        host->getOutputNameTemplate(preset, &templ)) {
      proxyOutputFilename = templ;
    } else {
      proxyOutputFilename = compName;
    }
  }
  // Done last because it needs both the final name and proxyIsSequence. If the host is absent or
  // the update fails, the name stays as it is.
  std::string sequenced;
  if (host && host->updateOutputNameWithSequence(proxyOutputFilename, proxyIsSequence, &sequenced))
    proxyOutputFilename = sequenced;
}

// Writes the settings shared by both record types at the project level, then the preview settings
// at the level that matches the type.
bool TarkuProjectSettings::finalize() {
  bool ok = true;
  vexo_logDev("START finalizing settings");
  // The &= evaluates its right side even when ok is already false, so one failed write does not
  // keep the later ones from being tried; && would stop there.
  ok &= 0 !=
        TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(projectKeys, "SpecPreviewUseSkipFrames", useSkipFrames);
  ok &= 0 != TarkuPISSConfigHelper::addOrUpdateProjectStringSetting(projectKeys, "DirectoryLocationOfFrameCache",
                                                                    frameCacheFolder.c_str());
  ok &= 0 != TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(projectKeys, "SpecPreviewLoadFramesCache",
                                                                     loadFramesFromCache);
  ok &= 0 != TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(projectKeys, "SpecPreviewStoreFramesCache",
                                                                     storeFramesInCache);
  const std::string project = projectFolder + projectName;
  // Registers the cache root under folder plus name, separately from the project setting written
  // above.
  ok &= 0 != TarkuPISSConfigHelper::addOrUpdateRegistryStringSetting(project.c_str(), TARKU_PISS_REGISTRY_PATH_KEY,
                                                                     frameCacheFolder.c_str());
  ok &= 0 !=
        TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(projectKeys, "AmbrelProUseSmartProxy", useSmartProxy);
  if (type == TARKU_PROJECT_SETTINGS) {
    vexo_logDev("Storing project settings. Preview Mode:[%d] Start From Current:[%d] Dispatch Dir:[%d]", areaToPreview,
                startFromCurrentTime, dispatchDirection);
    ok &= 0 != TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(projectKeys, "SpecPreviewAreaToPreview",
                                                                       areaToPreview);
    ok &= 0 != TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(projectKeys, "SpecPreviewStartFromCurrentTime",
                                                                       startFromCurrentTime);
    ok &= 0 != TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(projectKeys, "SpecPreviewDispatchDirection",
                                                                       dispatchDirection);
    // The custom range is written only when it is in use. For area 0 or 1, a range stored earlier
    // is left as it was.
    if (areaToPreview == 2) {
      ok &= 0 !=
            TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(projectKeys, "SpecPreviewCustomStart", customStart);
      ok &=
          0 != TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(projectKeys, "SpecPreviewCustomEnd", customEnd);
    }
  } else {
    ok &= finalizeComp();
  }
  if (!ok) vexo_logError("Not every setting of [%s] could be stored", projectName.c_str());
  vexo_logDev("Done finalizing settings");
  return ok;
}

// Stores a composition's own settings. It needs the keys from changeCompData and returns false
// without them, as happens for project settings or an empty composition name.
bool TarkuProjectSettings::finalizeComp() {
  bool ok = true;
  if (!compKeys) {
    vexo_logWarning("finalizeComp called with NULL comp keys");
    return false;
  }
  std::string name;
  if (specRenderDataWanted) {
    // The indexes mean something only against these lists, so without all three none of this group
    // is written.
    if (!rsTemplates || !omTemplates || !outputNameTemplates) {
      vexo_logWarning("Template information has not been queried");
    } else {
      ok &= 0 != TarkuPISSConfigHelper::addOrUpdateCompStringSetting(compKeys, "SpecRenderOutputPath",
                                                                     renderOutputPath.c_str());
      // The name is stored, not the index, because positions belong to the host's current list. An
      // index outside the list, such as -1, skips this one setting and keeps what was stored.
      if (nameAt(rsTemplates.get(), renderRSTemplate, &name))
        ok &= 0 != TarkuPISSConfigHelper::addOrUpdateCompStringSetting(compKeys, "SpecRenderRenderSettingsTemplate",
                                                                       name.c_str());
      if (nameAt(omTemplates.get(), renderOMTemplate, &name))
        ok &= 0 != TarkuPISSConfigHelper::addOrUpdateCompStringSetting(compKeys, "SpecRenderOutputModuleTemplate",
                                                                       name.c_str());
      if (nameAt(outputNameTemplates.get(), renderOutputNameTemplate, &name))
        ok &= 0 != TarkuPISSConfigHelper::addOrUpdateCompStringSetting(compKeys, "SpecRenderOutputNamePathTemplate",
                                                                       name.c_str());
      ok &= 0 != TarkuPISSConfigHelper::addOrUpdateCompStringSetting(compKeys, "SpecRenderOutputFilename",
                                                                     renderOutputFilename.c_str());
      // Stored as a plain flag; querySpecRenderData does not read it back but asks the host about
      // the chosen output module again.
      ok &= 0 != TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(compKeys, "SpecRenderSequenceFileOutput",
                                                                      renderIsSequence);
    }
  }
  if (specProxyDataWanted) {
    if (!rsTemplates || !omTemplates || !outputNameTemplates) {
      vexo_logWarning("Template information has not been queried");
    } else {
      // Stored although querySpecProxyData works the path out anew from the frame cache and does
      // not read this key.
      ok &= 0 != TarkuPISSConfigHelper::addOrUpdateCompStringSetting(compKeys, "SpecProxyOutputPath",
                                                                     proxyOutputPath.c_str());
      if (nameAt(rsTemplates.get(), proxyRSTemplate, &name))
        ok &= 0 != TarkuPISSConfigHelper::addOrUpdateCompStringSetting(compKeys, "SpecProxyRenderSettingsTemplate",
                                                                       name.c_str());
      if (nameAt(omTemplates.get(), proxyOMTemplate, &name))
        ok &= 0 != TarkuPISSConfigHelper::addOrUpdateCompStringSetting(compKeys, "SpecProxyOutputModuleTemplate",
                                                                       name.c_str());
      if (nameAt(outputNameTemplates.get(), proxyOutputNameTemplate, &name))
        ok &= 0 != TarkuPISSConfigHelper::addOrUpdateCompStringSetting(compKeys, "SpecProxyOutputNamePathTemplate",
                                                                       name.c_str());
      ok &= 0 != TarkuPISSConfigHelper::addOrUpdateCompStringSetting(compKeys, "SpecProxyOutputFilename",
                                                                     proxyOutputFilename.c_str());
      ok &= 0 != TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(compKeys, "SpecProxySequenceFileOutput",
                                                                      proxyIsSequence);
    }
  }
  vexo_logDev("Storing comp settings. SpecMode:[%d] Dispatch Direction:[%d]", specMode, dispatchDirection);
  ok &= 0 != TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(compKeys, "AmbrelProSpeculativeMode", specMode);
  ok &= 0 != TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(compKeys, "SpecPreviewAreaToPreview", areaToPreview);
  ok &= 0 != TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(compKeys, "SpecPreviewStartFromCurrentTime",
                                                                  startFromCurrentTime);
  ok &= 0 != TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(compKeys, "SpecPreviewDispatchDirection",
                                                                  dispatchDirection);
  // As at the project level, an unused custom range is not written and an earlier one stays in the
  // store.
  if (areaToPreview == 2) {
    ok &= 0 != TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(compKeys, "SpecPreviewCustomStart", customStart);
    ok &= 0 != TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(compKeys, "SpecPreviewCustomEnd", customEnd);
  }
  return ok;
}

// Compares which project and composition the records stand for, the cache folder, and the wanted
// output choices. Modes, preview options, ranges and output folders take no part.
bool TarkuProjectSettings::isEqual(const TarkuProjectSettings* other) const {
  if (!other) return false;
  if (type != other->type || projectName != other->projectName || projectFolder != other->projectFolder ||
      compName != other->compName || frameCacheFolder != other->frameCacheFolder)
    return false;
  // This record's own flag decides whether the group counts; the other record's flag is not
  // consulted. Templates are compared by index, which presumes that both records were filled from
  // the same lists.
  if (specRenderDataWanted &&
      (renderRSTemplate != other->renderRSTemplate || renderOMTemplate != other->renderOMTemplate ||
       renderOutputNameTemplate != other->renderOutputNameTemplate ||
       renderOutputFilename != other->renderOutputFilename || renderIsSequence != other->renderIsSequence))
    return false;
  if (specProxyDataWanted &&
      (proxyRSTemplate != other->proxyRSTemplate || proxyOMTemplate != other->proxyOMTemplate ||
       proxyOutputNameTemplate != other->proxyOutputNameTemplate ||
       proxyOutputFilename != other->proxyOutputFilename || proxyIsSequence != other->proxyIsSequence))
    return false;
  return true;
}
