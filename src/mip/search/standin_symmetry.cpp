// Symmetry before its detection exists: no search finds orbits, so no
// record and no list node is ever made.
#include "mip/search/mip_symmetry.h"

int mip_detect_symmetry(MipSearch *search, int allow, int *found, int32_t *generators,
                        int32_t *orbit_columns, WorkCounter *work) {
    (void)search;
    (void)allow;
    (void)work;
    *found = 0;
    *generators = 0;
    *orbit_columns = 0;
    return 0;
}
