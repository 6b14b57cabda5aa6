// No cover is computed yet: the cover is empty and nothing is fixed.
#include "heuristics/nonlinear_cover.h"

int collect_cover_columns(Model *, NodeDomain *, uint64_t *, int32_t *count, int32_t *,
                          WorkCounter *) {
    *count = 0;
    return 0;
}

int32_t fix_cover_columns(Model *, const char *, const double *, NodeDomain *, int32_t,
                          const int32_t *, int32_t, WorkCounter *) {
    return 0;
}
