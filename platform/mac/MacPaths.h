// HFS-style paths ("Volume:folder:file"), as the host gives and takes them,
// mapped onto the POSIX paths of this machine:
//
//   "/Volumes/<name>/a/b"  <->  "<name>:a:b"
//   "/a/b" (anything else)  <->  "Macintosh HD:a:b"   (the boot volume)
//   ":" inside a POSIX name <->  "/" inside the HFS name
//
// Host text on this platform is UTF-8 (the host stand-in's A_char), so the
// conversions change separators and names, never the bytes of a name.
#pragma once

#include <string>

// The fixed name under which the root folder "/" appears as a volume in
// HFS-style paths: every POSIX path outside "/Volumes/<name>" lives on it.
extern const char* const kMacBootVolumeName;

// HFS-style to POSIX. The first component names the volume; a trailing ":"
// is dropped; an empty component between two ":" stands for the parent
// folder (".."); a path beginning with ":" is relative and gives a
// relative POSIX path. False (posix untouched) for an empty path, and for
// a component "." or "..", which no POSIX name can carry.
bool MacHFSToPosix(const std::string& hfs, std::string* posix);

// POSIX to HFS-style, without a trailing ":". The path must be absolute;
// empty components and "." are skipped. ".." becomes an empty component
// (the HFS form of the parent), so the result names the file the system
// opens for the POSIX path, also where ".." follows a link, and
// MacHFSToPosix gives that path back; a path ending in ".." ends in "::".
// Only ".." at the root, which names the root, is dropped. False (hfs
// untouched) for an empty or relative path.
bool MacPosixToHFS(const std::string& posix, std::string* hfs);
