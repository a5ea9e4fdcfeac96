/* The compositing host's plug-in interface, all of it. */
#ifndef AMBREL_HOSTAPI_H
#define AMBREL_HOSTAPI_H

#include "HostApiTypes.h"
#include "HostApiBasic.h"
#include "HostApiEffect.h"
#include "HostApiIO.h"
#include "HostApiSuites.h"
#include "HostApiEntry.h"

#endif /* AMBREL_HOSTAPI_H */
