// The orbits of a search's symmetry record: the groups of columns that a
// symmetry of the model maps onto each other.
#pragma once

#include <cstdint>

struct MipSymmetry;

// The number of orbits of at least two of the record's columns (columns:
// those of the search's model); 0 without a record or without generators
// of kinds 1 to 3.
int32_t mip_symmetry_orbit_count(const MipSymmetry *symmetry, int32_t columns);
// The orbit of each column of the search's model (the record's
// orbit_first: ids below the column count); null without orbits.
const int32_t *mip_symmetry_orbit_of(const MipSymmetry *symmetry, int32_t columns);
