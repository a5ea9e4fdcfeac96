// Project descriptions in JSON: the text from which the host builds a
// project (script action "new PATH.json"), and the form in which a saved
// project file keeps the host's own model. The README
// describes the format.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ProjectModel.h"
#include "RenderTemplates.h"

namespace comphost {

// Folders in folders: a folder at the top of a project lies at depth 1, and
// none lies deeper than this.
constexpr int kMaxFolderDepth = 1000;
// Compositions shown as layers of compositions: a composition that shows
// no other lies at depth 1, and none lies deeper than this.
constexpr int kMaxCompDepth = 1000;
// How deep JSON texts may nest. A record of the host's model in a project
// file (its settings, an item, the render queue) nests a few levels; a
// description nests two more per folder (the folder's object and its
// "items" list), so that every description joined from a file's records
// fits: an item inside kMaxFolderDepth folders begins at level
// 3 + 2 * kMaxFolderDepth.
constexpr int kMaxRecordDepth = 64;
constexpr int kMaxDescriptionDepth = 2 * kMaxFolderDepth + kMaxRecordDepth + 2;

struct DescriptionContext {
  // Folder against which relative paths are taken (POSIX, absolute).
  std::string baseFolder;
  // Output-module record size of the host release (652 or 708).
  size_t moduleRecordSize = rec::kModuleSize;
  // The installed effect of a match name; 0 when none.
  std::function<AEGP_InstalledEffectKey(const std::string&)> effectKey;
  // Output formats written by plug-ins' output modules (their signatures).
  std::function<bool(const std::string&)> moduleFormat;
  // The host's templates; render-queue items are made from them. A
  // description's "templates" replace them (see templatesChanged).
  TemplateSet templates;
  // Set when the description comes from a saved project file: its render
  // queue is completed from the file's records afterwards, unknown effects
  // are kept as missing, and templates are not looked up.
  bool fromFile = false;
};

struct BuildResult {
  std::unique_ptr<Project> project;
  bool templatesChanged = false;  // context.templates now holds the description's
};

// Builds a project from a description. False with a message naming the place
// of the first problem ("items[2].layers[0].inPoint: ...").
bool buildProject(const std::string& text, DescriptionContext& context, BuildResult* result,
                  std::string* error);

// The description of a project as a saved file keeps it: ids and exact times
// throughout; render-queue items carry only what their records do not hold.
// Items are described one by one (for the file's item chunks): the project
// part, then each item (without its children, with "parent": id), then the
// render queue.
std::string describeProjectSettings(const Project& project);
std::string describeItem(const Item& item);
std::string describeRenderQueue(const Project& project);
// Joins those parts into one description (items nested by "parent").
bool joinDescription(const std::string& settings, const std::vector<std::string>& items,
                     const std::string& renderQueue, std::string* description, std::string* error);

}  // namespace comphost
