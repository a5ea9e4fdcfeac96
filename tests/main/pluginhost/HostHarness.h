// The host-with-plug-in harness lives with the other shared test helpers.
#pragma once

#include "../../common/HostHarness.h"
