// The orbits of a search's symmetry record: the groups of columns that a
// symmetry of the model maps onto each other.
#pragma once

#include <cstdint>

struct MipSymmetry;

// The number of orbits of the record (0 without a record).
int32_t mip_symmetry_orbit_count(const MipSymmetry *symmetry);
// The orbit of each column of the search's model (negative: in none);
// null without orbits.
const int32_t *mip_symmetry_orbit_of(const MipSymmetry *symmetry);
