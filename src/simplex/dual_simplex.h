// The dual simplex method on a loaded simplex workspace: the driver loop,
// the start-up (cold start, crashes, free-column push), the reduced-cost
// refresh with cost shifting and perturbation, one iteration with its
// pivot row and bound flips, and the numerical escalation.
//
// Everything that touches simplex values is a template over the scalar
// type, instantiated for double and for long double (the extended build);
// the routines that only read flags and bounds serve both builds.  Where
// the builds differ the templates test the workspace's `extended` flag.
//
// Conventions: reduced costs are sign-normalised (a nonbasic variable is
// dual feasible when its dj >= 0 at either bound; the dj of a variable at
// its upper bound is the negated reduced cost), and the row-wise matrix
// keeps the columns at their upper bound negated to match.
#pragma once

#include <cstdint>

#include "model/simplex_codes.h"

struct Env;
struct Model;
struct SimplexWork;
struct WorkCounter;

// ---------------------------------------------------------------------------
// Driver (dual_simplex.cpp).

// Runs the dual simplex on the model's workspace until `status` leaves 1.
// 0 or the first error code of a step; how the run ended goes to *outcome:
// the workspace's `status`, or a final status in *final_status (a
// numerical failure or a limit met by the basis install, a user
// callback's result) or a refused starting basis, both handed on by the
// steps (simplex/run_outcome.h), or an overflow, which a step raises as
// SIMPLEX_CODE_OVERFLOW and simplex_run_end maps.
int dual_simplex(Model *model, WorkCounter *wc, SimplexRunOutcome *outcome, int *final_status);
template <typename Real>
int dual_simplex_run(Model *model, WorkCounter *wc, SimplexRunOutcome *outcome,
                     int *final_status);
// Marks nonbasic variables strictly inside their bounds at `start_point`
// as superbasic (status -3, listed in superbasic_idx / superbasic_val).
// 0 or 10001.
int dual_mark_superbasics(Env *env, SimplexWork *sw);
// Candidate bucket 1..99 of a ratio (see dual_simplex.cpp).
int32_t pricing_bucket(double ratio, double sign, int32_t index, int32_t count,
                       const int32_t *counts);
// Sum of c_j x_j over the structural columns at the current basis; -1
// when a nonbasic column rests at an infinite bound (its index in *bad).
template <typename Real>
int dual_objective_sum(SimplexWork *sw, double *sum, int32_t *bad);
// The refactorization test of the driver (reasons 2 and 10).
template <typename Real>
void dual_check_refactor(SimplexWork *sw, WorkCounter *wc);
// Progress line of the simplex (kind 0 iteration line, 1 free-column
// push line), through the simplex log.
void dual_progress_line(SimplexWork *sw, double iteration, double objective, double pinf,
                        double dinf, int kind, WorkCounter *wc);

// ---------------------------------------------------------------------------
// Start (dual_start.cpp, dual_cold_start.cpp).

// Prepares a run: per-run state, pricing options and arrays, starting
// basis (the given statuses, or a cold start with crash), free-column
// push, first factorization request.  0 or an error code; a push that
// ends the run (an install outcome, a user callback's final status) sets
// *outcome and *final_status (simplex/run_outcome.h), which the caller
// starts at SIMPLEX_RUN_NONE and 0.  Otherwise `status` is 1 to iterate or
// a final status decided by the start.
template <typename Real>
int dual_start(Model *model, const int32_t *start_status, WorkCounter *wc,
               SimplexRunOutcome *outcome, int *final_status);
// dual_start for the workspace's active build.
int dual_start_dispatch(Model *model, const int32_t *start_status, WorkCounter *wc,
                        SimplexRunOutcome *outcome, int *final_status);
// Cold start: statuses from the costs, the slack basis and the crashes.
// *moved receives 1 when the free-column crash changed the basis (the
// cost crash is then skipped).  0 or an error code.
template <typename Real>
int dual_cold_start(SimplexWork *sw, int32_t *moved, WorkCounter *wc);
// Free-column crash; 1 in *moved when columns entered (the basis is then
// repaired at its first factorization, repair_mode 3).  Returns 0.
template <typename Real>
int dual_crash_free_columns(SimplexWork *sw, int32_t crash, int32_t free_lower_count,
                            int32_t eq_rows, int32_t *moved, WorkCounter *wc);
// Cost crash over equality rows and violated inequality rows.
template <typename Real>
void dual_crash_costs(SimplexWork *sw, WorkCounter *wc);
// Pushes the free nonbasic columns into the basis.  0 or an error code;
// an install outcome or a callback's final status that ends the run goes
// to *outcome and *final_status (as dual_start).
// A free column with a nonzero reduced cost that cannot enter sets
// `status` 4 (infeasible or unbounded: the rows are not known to be
// feasible at that point).  Slack bounds relaxed for rows with a
// right-hand side of 1e20 or more are restored on every way out;
// *big_equality receives 1 when such a row is an equality.
template <typename Real>
int dual_push_free_columns(Model *model, SimplexWork *sw, int32_t *big_equality,
                           WorkCounter *wc, SimplexRunOutcome *outcome, int *final_status);
// Installs given statuses: normalises nonbasic codes to the bounds and
// rebuilds the basis header, the basic variables in index order; with
// keep_positions (the factor's heading already names every basic variable
// at the position its status gives) header and positions stay.  Returns
// the number of basic variables and stores the number of free nonbasic
// columns.
int32_t dual_install_statuses(SimplexWork *sw, const int32_t *status, int32_t *free_count,
                              bool keep_positions);

// ---------------------------------------------------------------------------
// Reduced costs (dual_costs.cpp).

// Brings dj up to date: along the last pivot row, or from scratch after a
// refactorization with the handling of dual infeasibilities (artificial
// bounds, bound flips, cost shifts) and the perturbation.  May set
// `status` SIMPLEX_STATUS_RESTORE, _SIFTING or _SWITCH_METHOD.  Returns 0.
template <typename Real>
int dual_refresh_reduced_costs(SimplexWork *sw, WorkCounter *wc);
// Recomputes y = B^-T c_B and every dj from scratch with the current
// (shifted) costs; y is left dense in the second work vector.
template <typename Real>
void dual_compute_reduced_costs(SimplexWork *sw, WorkCounter *wc);
// Removes every cost shift (and an objective multiplier).
template <typename Real>
void dual_remove_shifts(SimplexWork *sw);
// Undoes the objective multiplier of the perturbation.
template <typename Real>
void dual_undo_multiplier(SimplexWork *sw);
// Flips a nonbasic variable between its bounds (-1 <-> -2), negating its
// dj and its stored row-wise column.
template <typename Real>
void dual_flip_status(SimplexWork *sw, int32_t j);

// ---------------------------------------------------------------------------
// Iteration (dual_iteration.cpp).

int dual_pivot_loop(Env *env, SimplexWork *sw, WorkCounter *wc);
template <typename Real>
int dual_pivot_loop_t(Env *env, SimplexWork *sw, WorkCounter *wc);
// The leaving row of an iteration, for the plain and the piecewise-linear
// loop: pricing, with rows set aside as rejected offered again (the *k
// oldest first, then the best one retried on a fresh factor), or a new
// factorization with a tighter Markowitz threshold when only rejected rows
// are left on an updated factor.  false: no row (a status, a request or
// the clean-up pass may be set).
template <typename Real>
bool dual_choose_leaving_row(SimplexWork *sw, int32_t *k, WorkCounter *wc);
template <typename Real>
int dual_iteration(SimplexWork *sw, int32_t *k, WorkCounter *wc);
// Row of B^-1 at leave_pos and the pivot row over the nonbasic columns
// (negated with up).  0, or 2 when the row is empty.
template <typename Real>
int dual_pivot_row(SimplexWork *sw, int up, int32_t *structural_count, WorkCounter *wc);
// Flips the listed pivot-row positions (turned into variable indices) and
// updates the basic values.
template <typename Real>
void dual_apply_bound_flips(SimplexWork *sw, int32_t count, int32_t *flips, WorkCounter *wc);
// The pivot row restricted to the variables outside the devex reference
// framework, into btran_row.
template <typename Real>
void dual_weight_row(SimplexWork *sw, int up);
void dual_reject_row(SimplexWork *sw);
// Re-admits the `count` oldest rejected rows (0: all).
void dual_release_rejected(SimplexWork *sw, int32_t count);
// What the dual's iteration loops share.  Every fourth pass: the run's
// limits (KSMoptimize's, then the simplex's own), which become the status.
void dual_poll_limits(Env *env, SimplexWork *sw, WorkCounter *wc, int32_t pass);
// After a loop: rows held back by a retry are offered again, otherwise the
// best rejected row is forgotten.
void dual_loop_end_rejected(SimplexWork *sw);

// Pricing state of basis position i after its basic value changed outside
// a basis change (bound flips, piece moves).
template <typename Real>
struct DualPricingT;
template <typename Real>
struct DualRowTest;
template <typename Real>
void dual_reprice_row(SimplexWork *sw, DualPricingT<Real> *dp, const DualRowTest<Real> *t, int32_t i);

// ---------------------------------------------------------------------------
// Escalation and end tests (dual_escalation.cpp).

// Compares the pivot from the row with the pivot from the column.  When
// enter_var was cleared the pivot is dropped; status
// SIMPLEX_STATUS_NUMERIC_END when the trouble ends the run.
void dual_pivot_numerics(SimplexWork *sw, int up);
int markowitz_at_default(const SimplexWork *sw);
void dual_no_leaving_row(SimplexWork *sw);
void dual_check_cutoff(SimplexWork *sw, double x);
void dual_reduced_cost_fixing(SimplexWork *sw, int32_t count, const int32_t *list,
                              WorkCounter *wc);
void model_unnegate_fixed_col(SimplexWork *sw, int32_t j, double inf_bound);

// ---------------------------------------------------------------------------
// The records the dual method works on; its templates reach those of their
// build with simplex_arrays<Real>(sw).

#include "simplex/basis_factor.h"
#include "simplex/dual_pricing.h"
#include "simplex/pivot_row.h"
#include "simplex/simplex_work.h"

// Updates since the last refactorization of the active factor (0 without).
inline int32_t dual_factor_updates(const SimplexWork *w) {
    if (w->extended) return w->arrays_x.lu != nullptr ? w->arrays_x.lu->updates : 0;
    return w->arrays_d.lu != nullptr ? w->arrays_d.lu->updates : 0;
}
