// Installing the host's suite tables into the suite registry.
#pragma once

#include "HostOptions.h"
#include "SuiteRegistry.h"

namespace comphost {

// The suites of the renderer, the frame cache, pixel worlds and file-format
// module hosting (SuitesRender.cpp), offered as the release says.
void installRenderSuites(SuiteRegistry& registry, const ReleaseInfo& release);

}  // namespace comphost
