// The lazy-row test of candidate points.  The search holds no lazy pool:
// a model with lazy constraints is refused before a search is made, so
// the walk over the pool has nothing to visit.
#include "mip/solutions/lazy_rows.h"

int activate_violated_lazy_rows(MipSearch *search, const double *x, int hold_level2, int force,
                                int *found) {
    (void)search;
    (void)x;
    (void)hold_level2;
    (void)force;
    *found = 0;
    return 0;
}
