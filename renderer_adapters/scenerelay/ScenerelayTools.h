// What scenerelay needs besides the scene model: host-style (HFS) paths,
// the ScreamerNet command-line file of the launch_cfm mode, the program
// start of that mode, files written whole or not at all, and the private
// scene file that goes away with the renderer that reads it.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

// The launcher of CFM applications: started with the application as its
// one argument, it starts that application with no other argument.
extern const char* const kScenerelayCFMLauncher;
// The volume launch_cfm hands to ScreamerNet as its content folder.
extern const char* const kScenerelayCFMContentVolume;
// The command-line file a CFM build of ScreamerNet reads beside itself.
extern const char* const kScenerelayCmdLineFileName;

// The folder part of a POSIX path as dirname gives it ("." for a bare name).
std::string ScenerelayFolderOf(const std::string& path);

// The HFS path of a POSIX path (taken as a folder; a relative path lies
// below the working folder); false when the path is empty or the result
// does not fit 1024 bytes with its terminator.
// Host text is UTF-8 on this platform, so the bytes of names are kept.
bool PosixToHFS(const std::string& path, std::string* out);
// The POSIX path of an HFS path (taken as a file); false when no path can
// be made of it or the result does not fit 1024 bytes.
bool HFSToPosix(const std::string& path, std::string* out);
// The folder part of path, at most size-1 bytes and terminated, into out.
// Without hfs the folder part is what dirname gives; with hfs the path is
// turned into a POSIX path, cut with dirname and turned back. False without
// a path, a buffer or a size, or when an HFS conversion fails.
bool getBasePath(const char* path, char* out, size_t size, bool hfs);

// True when the text holds a byte below 32 or the byte 127 (a line break,
// a tab, an escape...).
bool ScenerelayHasControlCharacter(const char* text);

// Writes the text to path whole, or leaves path as it was: the text goes to
// a new file beside it, which then takes its place. False on any failure
// (nothing is left behind).
bool ScenerelayWriteWhole(const std::string& path, const std::string& text);

// Writes "<folder>/LWSN cmdLine", one line:
//   -3 -d"<content folder as HFS>" "<scene as HFS>" <first> <end> <step>
// False when the content folder or the scene has no HFS path (after the
// message "content or scene directory is invalid" on standard error), when
// one holds a double quote (it would end its quoted field), or when the file
// could not be written; the file is then left as it was.
bool WriteLWSNCmdLine(const char* folder, const char* contentFolder, const char* scenePath, int first, int end,
                      int step);

// The argument vector launchApp builds: entry 0 the path, then the parts of
// the text. A part runs to the next blank outside double quotes; a part
// holding a double quote loses its first and last character; two blanks in
// a row give an empty part. At most 99 entries.
std::vector<std::string> ScenerelayLaunchArguments(const char* path, const char* text);
// Prints every entry as ">>> _argv[%i]='%s'" on standard output, then
// replaces the program (empty environment). The CFM launcher has no
// program of its own here: its part, starting the application named by its
// argument with no other argument, is done in its place. Returns only when
// the start failed (errno tells why).
void launchApp(const char* path, const char* text);

// A new private (0600) scene file in the user's temporary folder, removed
// once this program, and whatever program replaces it or it starts, have
// all ended: a small watcher outside the renderer's process group waits for
// that and removes it, so even a killed render leaves nothing behind. The
// watcher is a copy of this program as it is at the call: call it before
// the scene is read, so that the copy does not keep the scene's memory for
// the whole render. Throws LWSceneWriterException when the file cannot be
// made.
std::string ScenerelayMakePrivateSceneFile();
