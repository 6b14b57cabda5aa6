// The shift walk finds nothing yet: the point stays as it is and no
// score is reported.
#include "heuristics/shift_search.h"

int random_shift_local_search(Model *, uint64_t *, double *, const char *, const double *,
                              const double *, double, double *, int32_t *best_score, int32_t,
                              Timer *, WorkCounter *) {
    if (best_score != nullptr) *best_score = 2000000000;
    return 0;
}
