// The open project and what replaces or writes it: new (empty, or built
// from a JSON description), open, save as, save a copy. Also the effects the
// host has installed (its own and the plug-ins').
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ProjectJson.h"
#include "ProjectModel.h"

#include "StagedFiles.h"

namespace comphost {

class Host;

// A value of an effect that the user sets.
struct EffectParam {
  const char* name;
  double min;
  double max;
  double defaultValue;
  bool whole;  // whole numbers only
};

struct BuiltinEffect {
  const char* name;
  const char* matchName;
  const char* category;
  A_long outFlags;  // 0x2: reads neighbouring frames
  std::vector<EffectParam> params;
};
// The host's own effects; their installed keys are 1..N in this order.
const std::vector<BuiltinEffect>& builtinEffects();
// The parameters of the host's effect with that match name; none for
// plug-in effects and effects this host does not have.
const std::vector<EffectParam>& effectParams(const std::string& matchName);
// The default values of those parameters, in order.
std::vector<double> effectDefaults(const std::string& matchName);
// Whether values suit the parameters (as many, each in its range).
bool effectParamsValid(const std::vector<EffectParam>& params, const std::vector<double>& values);
// Installed keys of plug-in effects start here.
constexpr AEGP_InstalledEffectKey kFirstPluginEffectKey = 1001;

// One installed effect, as the Effect suite reports it.
struct EffectInfo {
  AEGP_InstalledEffectKey key = 0;
  std::string name;
  std::string matchName;
};

class Projects {
 public:
  explicit Projects(Host& host);
  ~Projects();

  // Project 0: there is always one (untitled at start).
  Project& current() { return *project_; }
  const Project& current() const { return *project_; }
  // "N items, M render items": N counts every item of the item walk, the
  // root folder included, as plug-ins walking the project see them.
  std::string summary() const;

  // Output-module record size of this host's release (652, or 708 on 8).
  size_t moduleRecordSize() const;

  // Replaces the open project by a new untitled one, without asking.
  void newProject();
  // The same, quietly (the host shutting down).
  void reset();
  // Replaces it by an untitled project built from a description file
  // (POSIX path); relative paths in it are taken against its folder.
  bool newFromDescription(const std::string& path, std::string* error);
  // The same from a text (tests); baseFolder for relative paths.
  bool newFromDescriptionText(const std::string& text, const std::string& baseFolder,
                              std::string* error);
  // Replaces it by the project in a file (POSIX path).
  bool open(const std::string& path, std::string* error);
  // Writes a copy: the open project's path and dirty flag stay.
  bool saveCopy(const std::string& path, std::string* error);
  // Writes the project and makes the file its own; dirty cleared.
  bool saveAs(const std::string& path, std::string* error);

  // Checks a host path for a project file: HFS form within the limit, name
  // within the limit. posix receives the POSIX form.
  bool projectPathFromHfs(const std::string& hfs, std::string* posix, std::string* error) const;
  static bool checkProjectPath(const std::string& posix, std::string* error);

  // Installed effects: the host's own, then the plug-ins'.
  std::vector<EffectInfo> installedEffects() const;
  bool effectInfo(AEGP_InstalledEffectKey key, EffectInfo* out) const;
  AEGP_InstalledEffectKey effectKey(const std::string& matchName) const;

  // Told when the open project is replaced (new, open).
  void setReplacedListener(std::function<void()> listener) { replaced_ = std::move(listener); }

 private:
  bool build(const std::string& text, const std::string& baseFolder, bool fromFile,
             const struct ProjectFileContents* file, std::string* error);
  void replace(std::unique_ptr<Project> project);
  void prepareSave();
  DescriptionContext context(const std::string& baseFolder);

  Host& host_;
  std::unique_ptr<Project> project_;
  // The folders the project's path led through when it was opened or last
  // saved (empty for a project without a file).
  PathFolders pathFolders_;
  std::function<void()> replaced_;
};

// POSIX <-> HFS through platform/mac, with the host's length limit for HFS
// paths it hands out. Relative and empty paths are refused.
bool hostPosixToHfs(const std::string& posix, std::string* hfs);
bool hostHfsToPosix(const std::string& hfs, std::string* posix);
// A path a rewriter may have left in a record: HFS when it holds ':' and no
// '/', else POSIX.
std::string recordPathToPosix(const std::string& path);

}  // namespace comphost
