// The primal simplex method: driver, ratio tests, basic values with their
// bound classes, bound shifts, one iteration and the start-up.
//
// Conventions: variables 0..n-1 are the structural columns, n+i the slack
// of row i (A_i x + s_i = b_i).  xb[p] is the value of the basic variable
// at basis position p, measured from its lower bound when that is finite.
// row_state[p] is the bound class letter of position p: F free (infinite
// lower bound, never infeasible), B below lower, L at lower, X at a bound
// of a fixed variable, N inside, U at upper, A above upper.
#pragma once

#include <cstdint>

#include "model/simplex_codes.h"

#include "simplex/basis_factor.h"
#include "simplex/primal_pricing.h"
#include "simplex/simplex_work.h"

struct Env;
struct Model;
struct WorkCounter;

// ---------------------------------------------------------------------------
// Driver (primal_simplex.cpp).

// Runs the primal simplex on the model's workspace; 0 or an error code.
// How the run ended goes to *outcome: the workspace's status, or a final
// status in *final_status (a limit met by a factorization, a user
// callback's result), a refused starting basis (both handed on by the
// steps, simplex/run_outcome.h), or an overflow of the basic values (the
// code SIMPLEX_CODE_OVERFLOW of a step, mapped by simplex_run_end).
int primal_simplex(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                   int *final_status);
// The extended-precision build of primal_simplex: the same run on the
// workspace's long double arrays (its `extended` flag set), for the
// precision dispatcher.  Outcome and result as primal_simplex.
int primal_simplex_ext(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                       int *final_status);
template <typename Real>
int primal_simplex_run(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                       int *final_status);
// Brings the factor in line with the header (refactorizing when the update
// costs call for it).  0 or an error code; a numerical failure is left in
// the status, while the limit status or a refused starting basis met by
// the basis install ends the run through *outcome and *final_status
// (simplex_install_end).
template <typename Real>
int primal_refactor(SimplexWork *work, WorkCounter *counter, SimplexRunOutcome *outcome,
                    int *final_status);
template <typename Real>
int primal_select_pricing(Env *env, SimplexWork *work, WorkCounter *counter);
// The optimality check: 1 when it decided the run (its status set), 0 to
// go on (a refactorization may have been requested).
template <typename Real>
int primal_check_optimality(SimplexWork *work, WorkCounter *counter);
template <typename Real>
void primal_log_progress(SimplexWork *work, WorkCounter *counter);
// Objective of the current point in user units (with shift offset when
// asked), summed in the build's arithmetic; the second form reads the
// workspace's active build.
template <typename Real>
double primal_objective_sum(const SimplexWork *work, int with_shift);
double primal_objective(const SimplexWork *work, int with_shift);
// Value of variable j from its status (basic from xb).
template <typename Real>
Real primal_var_value(const SimplexWork *work, int32_t j);
// Clears the bound shifts (vector, offset, state); the second form on the
// workspace's active build.
template <typename Real>
void primal_clear_shifts(SimplexWork *work);
void primal_clear_shifts_active(SimplexWork *work);
// Range of variable v in a basis position.  Basic values are measured from
// the lower bound, or from 0 for a variable without one (its basic value is
// its value), so a finite upper bound always gives a finite range that
// blocks it in the ratio tests; without an upper bound the range is
// infinite (work->inf_bound).
inline double primal_position_range(const SimplexWork *work, int32_t v) {
    if (work->lp.ub[v] >= work->lp.inf_bound) return work->lp.inf_bound;
    return work->lp.lb[v] <= -work->lp.inf_bound ? work->lp.ub[v] : work->lp.ub[v] - work->lp.lb[v];
}

// ---------------------------------------------------------------------------
// Ratio tests (primal_ratio.cpp).  alpha is signed for the direction of
// the entering variable: basic i changes by -theta alpha_i, theta >= 0.
// Each returns the chosen entry of alpha (list index when sparse, row when
// dense) or -1; -1 with theta = t < inf is a bound flip, with theta = inf
// no blocking row.

template <typename Real>
int32_t primal_ratio_phase2(SimplexWork *work, int32_t m, int32_t col_bound,
                            const int32_t *col_len, const int32_t *head,
                            const SparseVectorT<Real> *alpha, const Real *xb, const Real *ranges,
                            const uint8_t *classes, double tolR, double p, double inf, double t,
                            int32_t *idx_buf, Real *val_buf, Real *theta, Real *pivot,
                            WorkCounter *counter);
template <typename Real>
int32_t primal_ratio_phase1(SimplexWork *work, int32_t m, const SparseVectorT<Real> *alpha,
                            const Real *xb, const Real *ranges, const uint8_t *classes,
                            double tolR, double p, double inf, double t, int32_t *idx_buf,
                            Real *val_buf, Real *theta, Real *pivot, WorkCounter *counter);
template <typename Real>
int32_t primal_ratio_long_step(SimplexWork *work, int32_t m, const SparseVectorT<Real> *alpha,
                               const Real *xb, const Real *ranges, const uint8_t *classes,
                               double tolR, double p, double inf, double t, Real *theta,
                               Real *pivot, int32_t *idx_buf, Real *val_buf,
                               WorkCounter *counter);
// Raises the pivot tolerance *p once when the chosen pivot is small against
// the largest entry of alpha; 1 when it did.
template <typename Real>
int ratio_pivot_guard(const SparseVectorT<Real> *alpha, int32_t m, Real pivot, double *p,
                      int *once);

// ---------------------------------------------------------------------------
// Basic values and bound classes (primal_values.cpp).

// Class letter of a position value x with range R (never 'F').
template <typename Real>
uint8_t primal_classify(Real x, Real R, double tol, double inf);
template <typename Real>
int primal_values(SimplexWork *work, WorkCounter *counter);
template <typename Real>
int primal_values_weighted(SimplexWork *work, WorkCounter *counter);
// Bound shifts and checks.
template <typename Real>
void perturb_degenerate_basics(SimplexWork *work);
template <typename Real>
void shift_infeasible_basics(SimplexWork *work);
template <typename Real>
void basic_dj_residual_check(SimplexWork *work, const Real *y);
int count_distinct_nonzeros(int count, const double *values);
// Records a shift c of the basic variable j (shift_vec += c a_j, objective
// offset -= c_j c).
template <typename Real>
void primal_record_shift(SimplexWork *work, int32_t j, Real c);

// ---------------------------------------------------------------------------
// Iteration (primal_iteration.cpp).

// One iteration: pricing, ratio test and the basis change or bound flip
// (applied to the factor by the next refactor step).  0 or an error code;
// *decided is set when the optimality check ended the run (its status
// set); a user callback's final status ends it through *outcome and
// *final_status.
template <typename Real>
int primal_iterate(SimplexWork *work, WorkCounter *counter, bool *decided,
                   SimplexRunOutcome *outcome, int *final_status);
template <typename Real>
double primal_basic_dual_residual(SimplexWork *work, WorkCounter *counter);
int primal_numeric_trouble(SimplexWork *work, int from_flip);
// Nonbasic status of the variable p leaving from a basis position of class
// cls and value xr (range: that position's range) with pivot alpha_r
// (signed for the direction of the entering variable) after the step
// theta.  With need_range a variable at a bound of class 'L' or 'U' leaves
// there only when the range exceeds twice the feasibility tolerance.
template <typename Real>
int32_t primal_leaving_status(const SimplexWork *w, int32_t p, uint8_t cls, Real alpha_r,
                              Real theta, Real xr, Real range, bool need_range);

// ---------------------------------------------------------------------------
// Start-up (primal_warm.cpp).

// Prepares the workspace for the iterations; status may be a given status
// array over n + m variables (null: slack basis).  0, 10001, 10003 for a
// status array naming more basic variables than rows, or a callee's error.
// The start pivots or the auxiliary start may end the run through
// *outcome and *final_status (as primal_refactor).
template <typename Real>
int primal_warm_start(Model *model, const int32_t *status, WorkCounter *counter,
                      SimplexRunOutcome *outcome, int *final_status);
template <typename Real>
int collect_superbasics(Env *env, SimplexWork *work, const Real *x, double tol);
// Slack-basis status of structural column j.
int32_t primal_slack_basis_status(const SimplexWork *work, int32_t j);
// Triangular crash of a freshly built slack basis (primal_crash.cpp): needs
// the pricing record's ranges of the slack basis (0 for equality rows);
// changes statuses, basis header, row_state and ranges; 0 or 10001.
template <typename Real>
int primal_triangular_crash(SimplexWork *work, Env *env);
// True when the basic statuses and the basis header form a permutation of
// the m basis positions.
bool primal_crash_basis_is_permutation(const SimplexWork *work);
// Penalty crash of a slack-basis start: coordinate descent from the
// statuses' values on w c^T x + sum of squared row violations, lowering w
// by 0.8 per pass.  Writes the point of the n structural columns into x,
// their statuses (-1, -2, -3), the residual b - A x into xb, objective,
// and the final violation sum into *violation; a limit between passes is
// left in status.  0 or 10001.
template <typename Real>
int primal_penalty_crash(Env *env, SimplexWork *work, Real *x, double *violation,
                         WorkCounter *counter);
// Start pivots of large models (primal_start_pivots.cpp): passes of many
// pivots on one factorization, each entering column disjoint from the rows
// touched by the pivots made before in the pass.  Leaves refactor_request
// 2, 7 or 8 for the iteration loop; 0, 10001 or a callee's error, a status
// found on the way in status; a factorization's limit or refusal, or a
// user callback's final status, ends the run through *outcome and
// *final_status.
template <typename Real>
int primal_start_pivots(SimplexWork *work, WorkCounter *counter, SimplexRunOutcome *outcome,
                        int *final_status);
// Auxiliary zero-objective start (primal_aux_start.cpp): after the
// triangular crash, may replace the crashed basis by the mapped-back
// optimal basis of a presolved copy of the model.  *rescale_kind gets the
// scaling kind still to be reapplied to the model data (1 scaling arrays,
// 0 column negation only, -1 nothing pending).  0 or an error code; a
// final status found on the way is left in status.  When the solve of the
// presolved copy refused its starting basis, the crashed basis is kept and
// *run_outcome is SIMPLEX_RUN_BASIS_REFUSED.
template <typename Real>
int primal_auxiliary_start(Model *model, SimplexWork *work, WorkCounter *counter,
                           int *rescale_kind, SimplexRunOutcome *run_outcome);
// The parameter and objective conditions of the auxiliary start.
bool primal_aux_start_conditions(const Env *env, const SimplexWork *work);
// Quick test of the crashed start: false when the start stands (activity
// bounds show no violated row and no basic column has several entries) or
// when no column suits presolve (no one-signed column outside equality
// rows, no extra singleton column); uses the two work vectors as scratch.
template <typename Real>
bool primal_aux_start_quick_test(SimplexWork *work);
// Reapplies the scaling kind remembered by the auxiliary start and hands
// the model data's scaling back to the workspace; 0 or an error code.
int primal_aux_rescale(Model *model, SimplexWork *work, int kind);
