// Runs comphost from a test with a private plug-ins folder and script.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "TestProcess.h"

namespace testhome {

// The data files the plug-in reads from beside itself.
extern const char* const kPluginDataFiles[3];

// Copies the plug-in's data files from the source tree's resources folder
// into a plug-ins folder; false when one cannot be read or written.
bool copyPluginDataFiles(const std::string& sourceDir, const std::string& plugins);

// The environment of a test's comphost run: settings and data below dir,
// none of the host's own overrides or a background instance's number, and
// an off-screen UI. Callers add and override entries.
std::map<std::string, std::string> comphostEnvironment(const std::string& dir);

// Writes script to scriptPath and runs `comphost -noui --plugins plugins
// --script scriptPath extra...` with env, killed after timeoutSeconds.
ProcessResult runComphostScript(const std::string& comphost, const std::string& plugins,
                                const std::string& scriptPath, const std::string& script,
                                const std::vector<std::string>& extra, const std::map<std::string, std::string>& env,
                                double timeoutSeconds);

// The first background instance (a window-less host, "-noui") among the
// children a plug-in's log names ("Child pid is: N"); the plug-in's other
// children (the status icon, Quevane) are passed over. 0 when none runs.
pid_t firstBackgroundInstance(const std::string& pluginLog);
// The running background instance with that number among the children the
// plug-in's log names; 0 when none.
pid_t backgroundInstance(const std::string& pluginLog, int number);
// True when a plug-in's log tells that a job ended on a background
// instance's death. Two lines tell it, whichever comes first: the death
// noticed by the instance's reader, or a message to the dead instance that
// could not be sent.
bool logTellsInstanceDeath(const std::string& pluginLog);

}  // namespace testhome
