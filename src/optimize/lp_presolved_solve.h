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
// A solve of the presolved model that a limit stopped (status 7, 9, 11,
// 13, 16 or 17) leaves the presolved model with its workspace and the
// reduction log on the model's link for lp_presolved_resume; every other
// way out leaves no presolved model, reduction log or dual form behind.
// 0 or an error code.
// concurrent_allowed: the concurrent solve may take the presolved model.
int lp_presolved_path(Model *model, int solve_method, bool concurrent_allowed,
                      const LpPresolveEntry *entry, int *done, int *logged,
                      WorkCounter *counter);

// Whether the model's last solve was stopped by a limit on its presolved
// model, which still holds its workspace on the link: the next solve
// continues it (lp_presolved_resume) instead of starting afresh.
int lp_presolved_resumable(const Model *model);

// Continues the stopped solve of the presolved model from its workspace
// (with Presolve 0 the point it stopped at is postsolved at once), then
// postsolves and finishes on the model as lp_presolved_path does.  *done
// as there; on a way out with *done 0 nothing is left on the link.  0 or
// an error code.
int lp_presolved_resume(Model *model, int solve_method, const LpPresolveEntry *entry, int *done,
                        WorkCounter *counter);
