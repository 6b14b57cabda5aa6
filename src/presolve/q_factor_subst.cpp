// The Q factor substitution (q_factor_work.h): classification of the
// quadratic parts, their factorizations, and the counts of the cone build.
#include "presolve/q_factor_work.h"

#include "runtime/errors.h"

int presolve_q_factor_substitute(Model *, int32_t, int32_t, WorkCounter *) {
    return ERR_NOT_SUPPORTED;
}

void qfactor_constraint_counts(const QFactorWork *, int32_t, int32_t *new_vars,
                               int32_t *members) {
    *new_vars = 0;
    *members = 0;
}
