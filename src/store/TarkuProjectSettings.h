// The record of every speculative-work setting of one host project or of
// one of its compositions.
//
// The constructor resolves each value through the store's levels
// (composition, then project, then global) and, on request, the
// speculative render and proxy output choices against the host's current
// template lists; dialogs and commands change the fields directly;
// finalize writes the record back and enters the project's cache root in
// the frame-cache registry.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "TarkuPISSProjectKeys.h"

enum E_TARKU_SETTINGS_TYPE {
  TARKU_PROJECT_SETTINGS = 0,
  TARKU_COMP_SETTINGS = 1,
};

// One composition of the project with its speculative mode (0 off, 1
// speculative preview, 2 speculative render, 3 precomposition proxy).
struct TarkuProjectSettingsComp {
  std::string name;
  int32_t itemId;
  int mode;
};

// What the record asks of the host: path conversion, template lists and
// indexes, output-name templates and the project's compositions. The
// plug-in installs one implementation at start-up (the host stand-in's
// project utilities); without one, the record keeps the fallbacks of the
// host-dependent fields and leaves the template lists unqueried.
class TarkuProjectSettingsHost {
 public:
  virtual ~TarkuProjectSettingsHost() {}
  // The host's path of the project file as a POSIX path.
  virtual bool hostPathToPosix(const std::string& hostPath, std::string* posixPath) = 0;
  virtual std::vector<std::string> getRSTemplateList() = 0;
  virtual std::vector<std::string> getOMTemplateList() = 0;
  virtual std::vector<std::string> getOutputNameTemplateStrings() = 0;
  // The template text of an output-name preset; false when there is none.
  virtual bool getOutputNameTemplate(const std::string& presetName, std::string* templ) = 0;
  // Indexes into the lists above; -1 when the host has none.
  virtual int getDefaultRSTemplateIndex() = 0;
  virtual int getProxyMovieRSTemplateIndex() = 0;
  virtual int getDefaultOMTemplateIndex() = 0;
  virtual int getStillFrameOMTemplateIndex() = 0;
  virtual bool isOMTemplateSequenceOutput(int omIndex) = 0;
  // The name with its frame-number field removed and, for a sequence, a
  // new one inserted; false when that fails.
  virtual bool updateOutputNameWithSequence(const std::string& name, bool isSequence, std::string* out) = 0;
  virtual std::vector<TarkuProjectSettingsComp> getProjectCompSpecTriplets() = 0;
};

class TarkuProjectSettings {
 public:
  // projectPath is the project file's path in the host's style; compStart
  // and compEnd are the composition's first and last frame.
  TarkuProjectSettings(E_TARKU_SETTINGS_TYPE type, const char* projectName, const char* projectPath,
                       const char* compName, int compStart, int compEnd, bool wantSpecRender, bool wantSpecProxy,
                       bool wantGUIData);
  ~TarkuProjectSettings();
  TarkuProjectSettings(const TarkuProjectSettings&) = delete;
  TarkuProjectSettings& operator=(const TarkuProjectSettings&) = delete;

  // Installs the host services every record uses (null removes them).
  static void setHost(TarkuProjectSettingsHost* host);
  static TarkuProjectSettingsHost* getHost();

  void changeData(const char* projectName, const char* projectPath, const char* compName);
  void changeCompData(const char* compName);
  void queryConfigData(int compStart, int compEnd);
  void queryTemplateData();
  void queryGUIData();
  void querySpecRenderData();
  void querySpecProxyData();

  // False when a setting could not be written (the rest are still tried).
  bool finalize();
  bool finalizeComp();
  bool isEqual(const TarkuProjectSettings* other) const;

  // The fields, in record order; callers read and set them directly.
  E_TARKU_SETTINGS_TYPE type;
  TarkuPISSProjectKeys* projectKeys;  // owned
  TarkuPISSCompKeys* compKeys;        // owned; null for project settings
  std::string projectName;
  std::string projectFolder;  // POSIX, ending in "/"
  std::string compName;
  int specMode;
  int dispatchDirection;
  int areaToPreview;  // 0..2; 2 selects the custom range
  int customStart;
  int customEnd;
  int compStart;
  int compEnd;
  bool templatesWanted;
  bool guiDataWanted;
  bool loadFramesFromCache;
  bool storeFramesInCache;
  bool useSkipFrames;
  bool startFromCurrentTime;
  bool showCacheWarnings;
  bool specRenderDataWanted;
  bool specProxyDataWanted;
  bool useSmartProxy;
  std::string frameCacheFolder;
  std::string renderOutputPath;
  std::unique_ptr<std::vector<std::string>> rsTemplates;
  int renderRSTemplate;
  std::unique_ptr<std::vector<std::string>> omTemplates;
  int renderOMTemplate;
  std::unique_ptr<std::vector<std::string>> outputNameTemplates;
  int renderOutputNameTemplate;
  std::string renderOutputFilename;
  bool renderIsSequence;
  std::string proxyOutputPath;
  std::unique_ptr<std::vector<TarkuProjectSettingsComp>> compsAndModes;
  int proxyOutputNameTemplate;
  int proxyOMTemplate;
  int proxyRSTemplate;
  std::string proxyOutputFilename;
  bool proxyIsSequence;
};
