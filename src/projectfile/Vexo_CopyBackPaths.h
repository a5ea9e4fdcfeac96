// The output paths "Send to AE" compares to tell whether a project copy is
// the one a history row was rendered from.
//
// A row's output paths are the host's own answer at queueing (its output
// file path, HFS style: "Volume:folder:file", ":" in a POSIX name written
// as "/"). A project file's output-module record holds the path as the host
// stores it: an absolute POSIX path, which always begins with "/"; a record
// that does not is a path a rewriter left in the host's HFS style. Each
// side is converted from the form it is in to the host's HFS form (the form
// the row was made in), so that both compare whatever characters the names
// hold (":", "/", blanks, tabs, any letters).
#pragma once

#include <string>

// A history row's output path in comparable form: the host's HFS form,
// made canonical (through POSIX and back, as the host makes it). Empty for
// an empty value or the store's placeholder "-". A text that is no HFS path
// is kept as it is.
std::string VexoRowOutputPathForComparison(const std::string& rowPath);

// An output-module record's path in the same form: a POSIX path (it begins
// with "/") converted to the host's HFS form, an HFS path made canonical.
// Empty for an empty record.
std::string VexoRecordOutputPathForComparison(const std::string& recordPath);

// Whether a row's output path and a record's path name the same file.
bool VexoSameOutputPath(const std::string& rowPath, const std::string& recordPath);
