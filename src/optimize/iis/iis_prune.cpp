// Candidate pruning of the MIP-based IIS: reductions of the current set
// that need no solve.
#include "optimize/iis/iis_work.h"

int iis_prune_by_propagation(IisWork *w, int32_t reverse) {
    (void)w;
    (void)reverse;
    return 0;
}

int iis_keep_usable_bounds(IisWork *w) {
    (void)w;
    return 0;
}

int iis_prune_bounds_by_rows(IisWork *w) {
    (void)w;
    return 0;
}
