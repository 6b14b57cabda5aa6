// The presolved path of the LP pipeline: presolve and the form choice
// (lp_presolve_step.h), the simplex solve of the presolved model, the
// postsolve of its basis, the final simplex on the model and the unwinding
// of the dual form.
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;

// Values of the parameters at the entry of the pipeline that the presolved
// path compares with.
struct LpPresolveEntry {
    double pre_inf_bound;  // KEST_PAR_PREINFBND
    double cutoff;
};

// Runs the presolved path for a cold simplex solve (solve_method -1, 0 or
// 1).  *done is 1 when the model has its final status; 0 when the caller
// solves the model itself (presolve ran nothing, was dropped, or a rule
// sends the original to a solve without presolve: Presolve is then 0 for
// the rest of the call, and the caller restores it).  *logged is 1 when
// presolve ran and logged its lines (the blank line after them included).
// Leaves no presolved model, reduction log or dual form behind.  0 or an
// error code.
int lp_presolved_path(Model *model, int solve_method, const LpPresolveEntry *entry, int *done,
                      int *logged, WorkCounter *counter);
