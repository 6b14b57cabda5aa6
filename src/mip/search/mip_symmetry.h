// The symmetry data of a MIP search: its symmetry record and stored
// generators (mip/symmetry/symmetry_records.h) and their detection.
#pragma once

#include <cstdint>

#include "mip/symmetry/symmetry_records.h"

struct MipSearch;
struct WorkCounter;

// Detects the symmetry of the search's model into its symmetry record;
// allow lets the detection ask for a restart.  *found is 1 when symmetry
// was found, *generators the number of generators, *orbit_columns the
// columns in non-trivial orbits.
int mip_detect_symmetry(MipSearch *search, int allow, int *found, int32_t *generators,
                        int32_t *orbit_columns, WorkCounter *work);
