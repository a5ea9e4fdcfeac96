// The Renderers folder of the store and its renderer description files,
// shared by the plug-in, Quevane and the support tool.
//
// A folder entry is a description file when its name is neither "." nor
// "..", it is not a folder, its name is longer than 4 characters, is not
// "overrides.xml" in any case and ends in ".xml" (lower case). Entries are
// taken in the order the folder listing gives.
#pragma once

#include <functional>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlElement;
class RenderControlInfo;
struct RenderDescriptionRefusal;

#define RENDER_CONTROL_OVERRIDES_FILE "overrides.xml"

// "<store>/Renderers" without a trailing "/"; empty when the store's folder
// cannot be found.
std::string RenderControlFolderPath();
// "<store>/Renderers/overrides.xml".
std::string RenderOverridesFilePath();

// The selection of description files, for the entry name in folder.
bool isRenderControlFileEntry(const char* folder, const char* name);

// Paths of the description files in folder, in listing order; false when
// the folder cannot be opened.
bool listRenderControlFiles(const char* folder, std::vector<std::string>* paths);

// Loads an XML file with TinyXML. Only a regular file of at most 16 MiB is
// read (a named pipe or device never blocks the reader); false when it is
// missing, unreadable or not well-formed, and when its elements nest deeper
// than kMacMaxXmlDepth levels (refused before parsing, logged as "XML file
// %s is refused: its elements nest deeper than 256 levels, so it is not
// read"; such a description is skipped as any invalid one is). Texts are read as TinyXML reads
// them, their white space condensed, but for the patterns of a
// description (its <renderer> element): the matchers of the handlers of
// its states and monitor, its "pattern" validators and the discover
// patterns of its executables keep their text as written between their
// tags, interior spaces, tabs and line ends as they are ("^R90000  ([0-9]+)"
// keeps its two spaces), white space at their two ends dropped as a
// description's layout puts it there.
bool loadXmlFileSafely(const char* path, TiXmlDocument* doc);

// Reads one description file and builds its description, logging as the
// render controllers do:
//   "Loading %s render control file "
//   error "Could not load render control file: %s"
//   error "Render control file %s is invalid - renderer tag is missing."
//   then error "RenderController: Error parsing file." on failure, or
//   "Render control file succesfully loaded." (also when the file holds no
//   usable executable: *info is then null).
// False when the file could not be read or has no <renderer> element.
// withRenderer, when given, sees the <renderer> element and the built
// description (not null) before the document is released. refusal, when
// given, gets why the description's patterns refuse it whole (see
// RenderControlInfo::controlInfoFromElement), else it is emptied.
bool loadRenderControlFile(const char* path, bool ignoreOverrides, RenderControlInfo** info,
                           const std::function<void(const TiXmlElement*, RenderControlInfo*)>& withRenderer = {},
                           RenderDescriptionRefusal* refusal = nullptr);
