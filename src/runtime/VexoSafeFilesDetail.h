// Helpers the rooms of VexoSafeFiles share (common files, new files, write
// access, trusted names); not for other callers.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "VexoSafeFiles.h"

namespace VexoSafeFiles {
namespace detail {

// Six unpredictable letters and digits.
std::string uniqueTail();

// True when the open folder holds nothing.
bool isEmptyFolder(int folder);

// A name of one entry: not empty, no "/", not "." or "..".
bool isPlainName(const char* name);

// Makes a new file for name in the private folder, lets fill write it, and
// puts it in place (only when name is free with noReplace). The new file
// and its folder go on any failure.
bool replaceAt(int folder, const char* name, mode_t mode, const std::function<bool(int)>& fill,
               bool noReplace = false);

// Copies what is left to read of in into out.
bool copyFromTo(int in, int out);

// Opens a regular file for reading; name relative to folder (AT_FDCWD for
// a path), following no link at its last name when noFollow.
int openRegularForReading(int folder, const char* name, bool noFollow);

// st describes the regular file target names.
bool isFile(const struct stat& st, const ReplaceTarget& target);

// Whether path leads to the fixed file now (trusted links followed).
bool leadsTo(const char* path, const ReplaceTarget& target);

}  // namespace detail
}  // namespace VexoSafeFiles
