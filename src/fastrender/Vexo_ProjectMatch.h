// Whether a project file holds the project the host holds. Only the render
// queue can be read from a project file here, so that is what is compared:
// the same number of render items, and for each item the same status, the
// same number of output modules and the same output path for each, as the
// host's interface reports them and as the project-file reader reads them
// from the file. Runs on the host's main thread (it asks the host).
#pragma once

#include <string>

#include "AEGP_SuiteHandler.h"
#include "VexoSafeFiles.h"
#include "Vexo_RIFXQueueOutline.h"

// The host's render queue in the same outline: output paths as the host
// gives them (its HFS form). False, with *why, when the host does not tell.
bool vexoHostQueueOutline(AEGP_SuiteHandler* suites, Vexo_RIFXQueueOutline* outline, std::string* why);

// Whether the project file open as fd holds the project the host holds.
bool vexoFileHoldsTheHostsProject(AEGP_SuiteHandler* suites, int hostVersion, int fd, std::string* why);

// The same for the running plug-in, as VexoSafeFiles::noteProjectFile
// takes it.
VexoSafeFiles::HoldsProject vexoHoldsTheHostsProject();
