// Bound tightening by LP before it exists: no bound changes.
#include "mip/propagation/lp_bound_tightening.h"

int bound_tightening_by_lp(MipNode *, MipWorker *, NodeRelaxation *, int *changed,
                           WorkCounter *) {
    if (changed != nullptr) *changed = 0;
    return 0;
}
