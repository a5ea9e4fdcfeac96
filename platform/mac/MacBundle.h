// Bundle look-ups over the installed (staged) tree: a ".app" is a folder
// with Contents/MacOS/<program> inside.
#pragma once

#include <string>

// The POSIX path of the running program ("/proc/self/exe"); empty on failure.
std::string MacCurrentExecutablePath();

// The innermost folder ending in ".app" that holds path; empty when none.
std::string MacBundleContaining(const std::string& path);

// The bundle of the running process; empty when it runs outside a bundle.
std::string MacCurrentProcessBundlePath();
