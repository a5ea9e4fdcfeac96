// Project files: big-endian RIFF ("RIFX") files.
//
//   "RIFX" <size> "CHpf"
//     "CHhd"               the host's header (odd size, so a pad byte follows)
//     LIST "CHpj"          the host's model, as JSON texts:
//       "CHps"               the project's settings
//       "CHit" ...           one per item, parents first
//     LIST "btdk"          an opaque list: a summary of the project
//     LIST "CHrq"          the render queue, in the layout the plug-in reads:
//       "Rhed"               opens the section
//       "lhd3"               N, the number of render items, at offset 8
//       "ldat"               N render-item records of 514 bytes
//       per item: "lhd3" (M at offset 8), "ldat" (M output-module records of
//       652 bytes, 708 on release 8), then M x ("Roou" 140 bytes, "Ropt")
//     LIST "CHrx"          the render queue's settings the records do not hold (JSON)
//     LIST "CHix"          "lhd3"/"ldat": the item ids in project order
//
// The records, "Roou" and "Ropt" are what the host takes when it opens a
// file: the plug-in rewrites them in project copies (same length, same
// layout), and the host then opens those copies.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "ProjectModel.h"

#include "StagedFiles.h"

namespace comphost {

// Writes the project to a file (POSIX path): a new file made in a private
// staging folder beside it, flushed to the disk and renamed over it, so that
// a failed write leaves an existing file as it was. A path that is a link
// keeps it (the file at its end is replaced); the replaced file's mode and
// group are kept when it is the user's own, a new file (or one replacing
// another user's file) gets 0666 less the umask. With sameFolders, only
// while the path still leads through those folders (see StagedFile);
// *folders (when given) gets the folders it led through.
bool writeProjectFile(const Project& project, const std::string& path, size_t moduleRecordSize,
                      std::string* error, const PathFolders* sameFolders = nullptr, PathFolders* folders = nullptr);

// What a project file holds, before the host builds its project from it.
struct ProjectFileContents {
  std::string description;  // the JSON description of the model
  size_t moduleRecordSize = rec::kModuleSize;
  struct Module {
    std::vector<uint8_t> record;
    std::vector<uint8_t> outputInfo;
    std::vector<uint8_t> formatOptions;
  };
  struct Item {
    std::vector<uint8_t> record;
    std::vector<Module> modules;
  };
  std::vector<Item> renderQueue;
};

// The path is walked once (links under the rule of links in sticky
// folders, see walkToFolder); the file read is the one that walk reached,
// and *folders (when given) gets the folders it led through.
bool readProjectFile(const std::string& path, ProjectFileContents* contents, std::string* error,
                     PathFolders* folders = nullptr);

// Reads a regular file of at most maxBytes. Anything else (a FIFO, a device,
// a folder) is refused before a byte is read, so that a bad path can neither
// block the host nor fill its memory. `what` names the file in errors
// ("a project file").
bool readRegularFile(const std::string& path, size_t maxBytes, const char* what, std::string* bytes,
                     std::string* error);
// The same for name in an open folder (never followed when it is a link;
// AT_FDCWD: name is a path, followed); path names the file in errors.
bool readRegularFileAt(int folder, const std::string& name, const std::string& path, size_t maxBytes,
                       const char* what, std::string* bytes, std::string* error);

// Staging folders (and the temporary save files of older hosts) of hosts
// that are gone (killed while saving) in a folder are removed; those of
// running hosts are left alone. Returns how many were removed.
int removeStaleSaveFiles(const std::string& folder);

// The file bytes of a project (for the writer and the tests).
bool encodeProjectFile(const Project& project, size_t moduleRecordSize, std::string* bytes,
                       std::string* error);
bool decodeProjectFile(const std::string& bytes, ProjectFileContents* contents, std::string* error);

}  // namespace comphost
