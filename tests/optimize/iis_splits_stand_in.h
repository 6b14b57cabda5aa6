// Stand-ins for the structural splits of the MIP-based IIS, which this
// branch does not build: each leaves the set as it is.  Included by one
// test file of each test program that runs the deletion passes; goes away
// with the splits themselves.
#pragma once

#include "optimize/iis/iis_work.h"

int iis_split_components(IisWork *, int32_t) { return 0; }
int iis_keep_component_of(IisWork *, int64_t) { return 0; }
int iis_remove_separator(IisWork *, double) { return 0; }
int iis_grow_neighbourhood(IisWork *, double) { return 0; }
int iis_probe_violated(IisWork *, const double *, int32_t, double) { return 0; }
