// Crossover: turns an interior or first-order LP solution, or a pair of
// primal and dual start vectors, into a basic solution on the model's
// simplex workspace.
//
// crossover_run builds a start point in the scaled space (crossover_initial_basis.cpp:
// adjustment of the interior point, start statuses, ordered candidate list,
// starting basis through the start basis selection, start_basis_select.h),
// runs the primal and the dual push (crossover_push.h) and finishes with a
// clean-up simplex solve.  It
// leaves the workspace holding the final basis and the model status set, so
// the caller extracts the solution exactly as after a simplex solve.
#pragma once

#include <cstdint>

#include "model/simplex_codes.h"
#include "runtime/work.h"

struct Env;
struct Model;
struct SimplexWork;

// Workspace fields of a crossover run (simplex_work.h): crossover_state (1
// during the pushes, 2 when the first push must factorize the header set
// directly from the first m candidates), saved_status (the status snapshot
// taken with that direct basis), prior_iterations (the iteration count the
// run started from) and iterations (pivots of the run), objective (objective
// value of the start point), primal_infeas_sum / dual_infeas_sum, parked_count
// (variables temporarily fixed by a basis repair), trouble_stage, pivot_tol
// and markowitz_tol.
//
// Sign conventions of the working arrays: rows read A x + s = b with the
// stored data ('>' rows are stored negated, so every inequality reads as
// '<' and its slack is nonnegative), duals y are those of the simplex
// (reduced costs d = c - A^T y), so the reduced cost of slack i is -y_i.

// Number of phase timers handed to the start and the pushes; the crossover
// keeps one more, with wall clock, for the whole run.
constexpr int CROSSOVER_PHASE_TIMERS = 6;

// The crossover's state for one call (scaled space throughout).
struct CrossoverRun {
    Model *model;
    Env *env;
    int32_t n;  // columns
    int32_t m;  // rows
    int32_t from_start;  // 1: from the start vectors of the BasisRecord

    // Working arrays of n + m entries: x of the columns then the slacks of
    // the rows; reduced costs of the columns then the duals of the rows.
    double *primal;
    double *dual;
    // Status array (n + m, simplex status convention) and candidate list
    // with its sort keys (n + m each).
    int32_t *status;
    int32_t *candidates;
    double *keys;
    int32_t num_candidates;
    // Columns at a bound with a small reduced cost (n entries, 1 marked),
    // kept out of the candidate list; null when no column is marked.
    uint8_t *at_bound_mark;
    // Copies for a restart of the push phases.
    int32_t *status_copy;
    double *primal_copy;

    double fixed_tol;        // bound gap at or below which a column is fixed
    double dual_push_tol;    // candidate threshold t_d of the dual push
    int32_t dense_candidates;  // 0, 1 or 2
    int32_t dense_model;       // 0 or 1
    int32_t lu_mode;           // KEST_PAR_CROSSOVERLU as in force for this crossover
    int32_t trouble;           // units of numerical trouble
    int32_t restart_pass;      // 1 during the second pass
    double pivot_threshold;    // 0.1, or 0.3 on a restart after numerical trouble

    Timer timers[CROSSOVER_PHASE_TIMERS];
};

// The crossover itself.  from_start 0 crosses over from the model's
// SolutionVectors, 1 from the start vectors of its BasisRecord.  0 on
// success, also when crossover ends early with a status (in the workspace
// and the model); 10001 or another error code of a called step otherwise.
int crossover_run(Model *model, int from_start, WorkCounter *counter);

// check_limits on the model's environment, then simplex_check_limits; a
// limit reached is stored as the workspace status and gives true.
bool crossover_check_limits(SimplexWork *work, WorkCounter *counter);

// ---- crossover_initial_basis.cpp ----

// Bound gap at or below which a column counts as fixed: 0 while
// KEST_PAR_FIXTOL is negative, else min(KEST_PAR_FIXTOL, FeasibilityTol).
double crossover_fixed_tolerance(const Env *env);

// Adjustment of the interior point (KEST_PAR_CROSSOVERADJ), in place on the
// run's primal and dual arrays; reads the workspace's scaled data.
void crossover_adjust_point(CrossoverRun *run);
// One primal adjustment pass.
void crossover_adjust_primal(CrossoverRun *run);
// One dual adjustment pass; 0 or 10001.
int crossover_adjust_dual(CrossoverRun *run, int adj_param);
// Start statuses of all n + m variables into run->status.
void crossover_start_statuses(CrossoverRun *run);
// Ordered candidate list, the dual push threshold, the dense marks and
// the restart copies.  0 or 10001.
int crossover_candidates(CrossoverRun *run);
// Starting basis of one pass from the candidate list (slack basis when the
// list is empty): 0, 10025 when the selection's storage would not fit even
// without the ordering-based factorization, 10001, or another error; a
// limit status, or a user callback's result of 2 to 19, may be left in the
// workspace.
int crossover_start_basis(CrossoverRun *run, WorkCounter *counter);
// Snap superbasic variables very close to a bound to nonbasic at it.
void crossover_snap_statuses(CrossoverRun *run);

