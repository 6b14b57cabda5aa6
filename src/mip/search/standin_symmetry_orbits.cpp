// No symmetry detection makes a symmetry record yet: a search has no
// orbits.
#include "mip/search/symmetry_orbits.h"

int32_t mip_symmetry_orbit_count(const MipSymmetry *) { return 0; }

const int32_t *mip_symmetry_orbit_of(const MipSymmetry *) { return nullptr; }
