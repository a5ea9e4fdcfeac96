// Writes the option templates "amb-opts.ropts" and "amb-opts.roous" that are
// delivered beside the plug-in, from the one definition the host shares
// (AmbrelOutputOptions.h).
#pragma once

#include <string>

// Writes both files into folder; false when either cannot be written whole.
bool TarkuRIFXWriteOptionTemplates(const std::string& folder);
