// Sifting: an LP with many more columns than rows solved through a
// sequence of restricted LPs ("siftsub" sub-models) that hold every row and
// a working set of columns; the columns outside are held at their bounds
// and priced with the duals of each sub-problem.  The basis found is left
// in the model's simplex workspace, from which the ordinary simplex of the
// simplex solve finishes the full LP.
#pragma once

#include <cstdint>

#include "model/simplex_codes.h"

struct Env;
struct Model;
struct WorkCounter;

// The sifting choice of a workspace load (SimplexRunControl::sifting_choice)
// from the Sifting parameter and the shape of the LP (m rows, n columns):
// -1 for Sifting -2 (a sub-problem of sifting itself); 0 for Sifting 0, for
// fewer than 2 rows or fewer than max(1000, 5 m) columns, or for an LP that
// is not plain (special_lp nonzero: a quadratic, piecewise-linear or dual
// form); 1 for Sifting 1 or 2; for Sifting -1 (automatic) 1 only with at
// least 20000 and at least 50 m columns, else 0.
int32_t sifting_choice_for_shape(int sifting, int32_t m, int32_t n, int special_lp);

// Runs the dual simplex on the model's loaded workspace and, when the dual
// hands the LP over (status SIMPLEX_STATUS_SIFTING), sifting proper.
// *finish_dual is set to 1, and to 0 when the simplex solve is to finish
// with the primal simplex instead of the dual one; *sifted to 1 when
// sifting proper ran (either pointer may be null).  When the dual simplex
// does not hand over, its return code, *outcome and *final_status are
// passed on as it left them (the run is the dual's).  After sifting proper
// the workspace holds the statuses sifting found and status 1 (go on with
// the simplex), or a kept final status: 3, 6 (cutoff) or a limit (7, 9,
// 11, 16, 17).  Returns 0 or an error code (10001, the error of a
// sub-solve, of the sub-model build or of the user callback), which is
// also stored as the workspace status.  The sifting choice of the
// workspace is 0 afterwards.
template <typename Real>
int sifting_solve(Model *model, int *finish_dual, int *sifted, WorkCounter *counter,
                  SimplexRunOutcome *outcome, int *final_status);
// The same in the extended build (the workspace's 80-bit vectors and
// factor, sub-models solved under Quad 1); the precision dispatcher calls
// it under the x87 guard.
int sifting_solve_ext(Model *model, int *finish_dual, int *sifted, WorkCounter *counter,
                      SimplexRunOutcome *outcome, int *final_status);

// The start banner and column header (iteration 0) and one progress line
// of sifting.  method: 1 dual simplex, 0 primal simplex, 2 barrier, 3 the
// concurrent optimizer.
void sifting_log(Env *env, int method, int iter, double pivots, double primal_obj,
                 double dual_obj, const WorkCounter *counter);

// The length of sifting's dual step: the smallest old / (old - new) over
// the columns outside the working set (marks 0, status below -10) whose
// stored reduced cost turned from old >= 0 to new < 0, the point where the
// damped reduced cost old + theta (new - old) reaches 0; 2 when no such
// column exists (none outside improves).
double sifting_step_length(int32_t n, const double *old_rc, const double *new_rc,
                           const int32_t *status, const int32_t *marks);

// Adds 10 back to every structural status below -10 (the columns held at a
// bound outside the working set); with start_flag 0 also makes the slack of
// every row with a nonzero row mark basic (status 0).
void sifting_restore_status(int32_t m, int32_t n, int32_t *status, int start_flag,
                            const int32_t *row_marks);
