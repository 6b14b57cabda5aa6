// LP presolve entry.
//
// Presolve is not part of this build yet: presolve_lp runs no reductions
// and reports PRESOLVE_OUTCOME_NOT_RUN, which makes the auxiliary starts
// keep their own starting basis.  The basis uncrush is uncrush_basis.cpp.
#include "presolve/presolve_lp.h"

int presolve_lp(Model *model, WorkCounter *counter, int *outcome) {
    (void)model;
    (void)counter;
    if (outcome != nullptr) *outcome = PRESOLVE_OUTCOME_NOT_RUN;
    return 0;
}
