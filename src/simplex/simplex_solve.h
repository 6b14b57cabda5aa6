// The simplex solve of a model and the simplex and crossover progress
// lines.
#pragma once

#include <cstdint>

#include "model/simplex_codes.h"

struct Model;
struct SimplexLoadSettings;
struct SimplexWork;
struct WorkCounter;

// Runs the simplex on the model: method 0 primal, 1 dual, -1 from the
// Method parameter (1 when it is nonzero), other values as dual.  vbasis /
// cbasis (a starting basis in the workspace's status convention; the run
// then uses the dual simplex when method is 1, else the primal), xstart /
// slackstart (start values of the columns and slacks) and rcval / pival
// (reduced costs and duals) are optional.  Without a given basis the run
// starts from the model's stored basis when it is usable, else from the
// basis of the workspace an earlier solve left (only its statuses are
// kept: the workspace is rebuilt for the model as it is now), else cold.
// Loads or refreshes the workspace, runs the methods through the precision
// dispatchers and reacts to their requests, then publishes the solution
// in user space: status 2 is kept only when the published values meet the
// user's FeasibilityTol and OptimalityTol; an optimum of scaled data that
// does not is re-solved on the unscaled data from its basis (with
// KEST_PAR_UNSCALEDVIO at its default, or as its explicit check decides)
// and 13 with a warning remains when the re-solve still violates them.  An
// optimal objective beyond Cutoff gives 6.  Status, IterCount, ObjVal and
// ObjBound go to the model and its SolutionInfo.  Returns 0 (outcome in the
// model status), 10001 or another error code of a step.  A singular warm
// basis refused before the first iteration (KEST_PAR_WARMBASIS 1) ends
// the solve without a result: *refused is then 1 (0 otherwise), and the
// caller may solve again without the warm basis.  A caller that passes no
// refused flag has no such way on and receives the refusal as the error
// SIMPLEX_CODE_BASIS_REFUSED (model/simplex_codes.h) instead.
int simplex_solve(Model *model, int method, int32_t *vbasis, int32_t *cbasis, double *xstart,
                  double *slackstart, double *rcval, double *pival, WorkCounter *counter,
                  int32_t *refused);
// simplex_solve whose workspace load takes settings in place of the
// parameters they stand for (simplex_load.h; null: the parameters).
int simplex_solve_with(Model *model, int method, int32_t *vbasis, int32_t *cbasis, double *xstart,
                       double *slackstart, double *rcval, double *pival,
                       const SimplexLoadSettings *settings, WorkCounter *counter,
                       int32_t *refused);

// End of a run (part of simplex_solve): iteration count, solution
// publication and check, cutoff, final status in workspace and model.
int simplex_finish_run(Model *model, WorkCounter *counter);

// The return code of a simplex run from the code its steps ended with:
// SIMPLEX_CODE_OVERFLOW (the values blew up in a factorization, the dual
// pricing refresh or the primal basic values) sets SIMPLEX_RUN_OVERFLOW in
// *outcome and gives 0; any other code, 0 or an error, is returned as it
// is.  The other outcomes the steps hand on themselves
// (simplex/run_outcome.h).
int simplex_run_end(int code, SimplexRunOutcome *outcome);

// One progress line.  kind 0 iteration line ("a" primal and "b" dual
// infeasibility), 1 free-variable line, 2 to 5 crossover lines; the header
// is printed once per workspace; lines closer than DisplayInterval seconds
// to the last one are dropped unless forced (or at iteration 0, or with
// OutputFlag 3 or more), and never two lines for one iteration count.
void simplex_log(SimplexWork *work, double iter, double obj, double a, double b, int kind,
                 int force, const WorkCounter *counter);
