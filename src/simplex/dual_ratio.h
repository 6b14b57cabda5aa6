// The dual ratio test: once the leaving row is chosen and its pivot row
// alpha is computed, it picks the entering variable and the pivot element,
// keeps the reduced costs dual feasible within opt_tol (removing small
// infeasibilities by random cost shifts), and with the long-step variant
// passes over breakpoints by flipping boxed nonbasic variables while the
// dual slope stays negative.
//
// Three variants: the push variant while the warm start drives listed
// variables out of the basis (the dual pricing record's push_ratio), the long-step
// variant with bound flips (pw_ratio non-zero) and a plain two-pass test.
//
// Conventions.  The reduced costs are sign-normalised (dj >= 0 is dual
// feasible at either bound).  The pivot row is computed with the negate
// flag when the leaving variable goes to its upper bound, so that in the
// long-step and plain variants an entry is eligible when alpha_j < 0 (a
// slack only at status -1 or -2); in the push variant alpha_j > 0.
//
// Candidate storage of the long-step variant: the dual pricing record's
// ratio_list (positions in the pivot row) and ratio_vals (ratios), the
// flip amounts in the workspace's dense_b; a second list (kept candidates)
// lies in ratio_list behind the first n + m entries.  The push and plain
// variants list their candidates in the factor's work_list and leave it
// zero again.
//
// Everything is a template over the scalar type of the simplex values
// (double and the extended build's long double).
#pragma once

#include <cstdint>

struct SimplexWork;
struct WorkCounter;

// Outcomes of dual_ratio_test.
enum {
    DUAL_RATIO_PIVOT = 0,     // enter_var and ratio.pivot_elem chosen; flips listed in the result
    DUAL_RATIO_NO_PIVOT = 1,  // no entering variable; a status, a refactorization
                              // request or the clean-up pass may have been set
    DUAL_RATIO_REJECT = 2,    // no acceptable pivot: the caller rejects the row
                              // (ratio.pivot_elem holds the value the rejection records)
    DUAL_RATIO_END = 3,       // the iteration ends at once (switch to primal: status
                              // SIMPLEX_STATUS_SWITCH_METHOD)
    DUAL_RATIO_NUMERIC = 4,   // the plain variant finds no entering variable among
                              // the candidates within its bound: numerical trouble
                              // that ends the run
};

// Result of one ratio test besides the workspace fields enter_var and
// ratio.pivot_elem.
struct DualRatioResult {
    int32_t outcome;     // DUAL_RATIO_*
    int32_t flip_count;  // entries of flips
    int32_t *flips;      // positions in the pivot row of the variables to flip
                         // (a view into the dual pricing record's ratio_list)
    double slope;        // s0, the initial dual slope (negative)
};

// The ratio test of the pivot row in the pivot_row_slices of the build
// Real (simplex_arrays<Real>(work)).  work->basis.leave_var is the leaving
// variable, leave_value its basic value x_r, up 1 when it leaves at its
// upper bound (x_r > ub).  A segmented pivot row is packed first.  Sets
// enter_var (-1 none) and ratio.pivot_elem.  Returns 0; the outcome is in result.
template <typename Real>
int dual_ratio_test(SimplexWork *work, int32_t leave_var, Real leave_value, int up,
                    DualRatioResult *result, WorkCounter *counter);

// Removes a negative reduced cost of the nonbasic variable j by a random
// cost shift (recorded in cost_shift, shift_offset and shift_state).
// Returns 1 when it shifted (or, for a free variable, found a non-zero dj,
// which it sets to 0), else 0.
template <typename Real>
int dual_shift_cost(SimplexWork *work, int32_t j);

// One Harris pass over k candidates (positions in the pivot row) with the
// minimum pivot magnitude o: shifts candidates with dj < -opt_tol, keeps
// those within bound B (in/out) whose |alpha| is at least o, raises A
// (in/out) to their Harris ratios, and sets C to the largest Harris ratio
// of the too small entries.  Returns the number kept (written to kept).
template <typename Real>
int32_t dual_harris_pass(SimplexWork *work, int32_t k, const int32_t *positions, Real o,
                         int32_t *kept, Real *bound_a, Real *bound_b, Real *bound_c,
                         WorkCounter *counter);

// Appends (payload, flip, ratio) at *count of the candidate arrays and keeps
// the best: a ratio above best + 1e-10 replaces the best (position, ratio,
// flip amount); a ratio within 1e-10 of the best lowers the least flip
// amount to flip when smaller and takes the position when strictly larger.
template <typename Real>
void ratio_candidate_push(Real ratio, int32_t *payloads, Real *ratios, Real *flips,
                          int32_t payload, Real flip, int32_t *count, Real *best_ratio,
                          Real *best_flip, int32_t *best_position);

// First pass of the long-step variant over the pivot-row positions
// [first, end) of vars (variables) and values (alpha): the slack segment (every candidate gets the flip amount
// slope_flip = R) or a structural segment (flip amounts from the bounds,
// with R and the threshold t - s0).  Candidates are written from *count
// of out_positions / out_flips / out_ratios; *bound (the Harris bound)
// starts at -1e100, *least_candidate and *least_rejected receive the most
// negative alpha of the candidates and of the entries beyond the bound.
// Entries with |alpha| <= 1e-10 are set to 0.  Adds 3 per entry to *work
// and returns the new candidate count.
template <typename Real>
int32_t dual_ratio_slice(SimplexWork *work, const int32_t *vars, Real *values, int32_t first,
                         int32_t end, Real slope_flip, int32_t *out_positions, Real *out_flips,
                         Real *out_ratios, Real *bound, Real *least_candidate,
                         Real *least_rejected, int32_t count, double *work_acc);
template <typename Real>
int32_t dual_ratio_slice_flips(SimplexWork *work, const int32_t *vars, Real *values,
                               int32_t first, int32_t end, Real slope_flip, Real threshold,
                               int32_t *out_positions, Real *out_flips, Real *out_ratios,
                               Real *bound, Real *least_candidate, Real *least_rejected,
                               int32_t count, double *work_acc);
