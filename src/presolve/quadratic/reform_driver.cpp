// The reformulation driver of a presolved model's quadratic parts, the move
// of the whole quadratic objective into a constraint and the test of an
// equality quadratic constraint for linearizability (reform_driver.h).
#include "presolve/quadratic/reform_driver.h"

#include "runtime/errors.h"

int presolve_reformulate(Model *, int32_t, int32_t, int, WorkCounter *) {
    return ERR_NOT_SUPPORTED;
}

int presolve_reformulate_presolved(Model *, int32_t, int32_t, int, WorkCounter *) {
    return ERR_NOT_SUPPORTED;
}

int qobj_to_epigraph(Model *) { return ERR_NOT_SUPPORTED; }

int qconstr_eq_nonlinearizable(Env *, int32_t, const int32_t *, const int32_t *, const double *,
                               const char *, const double *, const double *, char) {
    return 0;
}
