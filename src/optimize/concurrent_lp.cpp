#include "optimize/concurrent.h"

#include "optimize/solver_entries.h"

int concurrent_lp_optimize(Model *caller, Model *solve, int preferred_method,
                           const int32_t *basis, const double *pstart, const double *dstart,
                           const double *norms_a, const double *norms_b, int *winning_method,
                           WorkCounter *counter) {
    (void)caller;
    (void)preferred_method;
    (void)basis;
    (void)pstart;
    (void)dstart;
    (void)norms_a;
    (void)norms_b;
    if (winning_method != nullptr) *winning_method = -1;
    return lp_optimize(solve, counter);
}
