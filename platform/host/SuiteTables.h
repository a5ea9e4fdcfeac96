// Installing the host's suite tables into the suite registry.
#pragma once

#include "HostOptions.h"
#include "SuiteRegistry.h"

namespace comphost {

// The suites whose functions come with the renderer, the RAM-preview cache
// and file-format module hosting: offered as the release says, each
// function answering A_Err_GENERIC (logged) until it is built.
void installPendingSuites(SuiteRegistry& registry, const ReleaseInfo& release);

}  // namespace comphost
