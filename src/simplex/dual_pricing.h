// Dual pricing: the choice of the leaving row of the dual simplex and the
// data that choice needs (basic values, pricing state bytes, merits,
// dual steepest-edge or devex weights, the candidate list), plus the
// product of a row vector with the whole matrix through the full row-wise
// copy.
//
// The record is a template over the scalar type of the simplex values,
// one per build in the workspace: simplex_arrays<Real>(work)->dual_pricing.
//
// Position-indexed arrays (basis installation permutes them together with
// the basis header): `weight`, `merit`, `row_factor` of the record, the
// build's `xb` and the workspace's `row_state`.  Variable-indexed arrays:
// `cost_shift`, `ratio_vals`, `var_factor` (n + m).
#pragma once

#include <cstdint>

#include "simplex/basis_factor.h"
#include "simplex/simplex_work.h"

struct Env;
struct WorkCounter;

// Pricing state bytes (workspace field row_state, one per basis position).
// Full pricing: 0 infeasible not listed, 1 infeasible listed, 2 feasible,
// 3 feasible but still in the list, above 4 rejected (5, or 7 once an
// update found it feasible).  Partial pricing: 0 infeasible in the sorted
// list, 1 infeasible not listed yet, 2 feasible, 5 rejected.
enum : uint8_t {
    DUAL_ROW_INFEASIBLE = 0,
    DUAL_ROW_LISTED = 1,
    DUAL_ROW_FEASIBLE = 2,
    DUAL_ROW_STALE = 3,
    DUAL_ROW_REJECTED = 5,
};

// Pricing modes.
enum { DUAL_PRICING_PARTIAL = 0, DUAL_PRICING_FULL = 1, DUAL_PRICING_SWITCH = -1 };

template <typename Real>
struct DualPricingT {
    Real *cost_shift;   // n + m: cost shift of each variable (used while shift_state != 0)
    Real *weight;       // m: pricing weight of each basis position, 1.0 after a reset
    int32_t *list;      // m: full pricing candidates (unsorted) / partial list by decreasing merit
    Real *merit;        // m: merit of each infeasible basis position
    Real *ratio_vals;   // n + m: ratio-test scratch
    int32_t list_count;  // full: entries in list; partial: countdown to the next rebuild
    Real threshold;      // full: merit a row needs to be listed
    int32_t rebuilds_left;     // partial: list rebuilds left before a refactorization
    int32_t infeasible_count;  // full: infeasible rows at the last recompute; partial: list length
    int32_t mode;              // 1 full, 0 partial, -1 switch to full at the next recompute
    int32_t merit_mode;        // 0 plain, 1 var_factor / row_factor, 2 / row_factor, -1 unset
    double avg_col_density;    // running average nonzero count of the entering column
    double row_load;           // row-wise work of pivot rows
    double update_load;        // work statistic of the paired FTRAN
    double btran_nnz;          // nonzeros of the last row of B^-1 for a pivot row
    double *row_factor;        // m: merit divisor per basis position (merit modes 1, 2)
    double *var_factor;        // n + m: merit factor per variable (merit mode 1)
    int32_t *ratio_list;       // 2n + m: ratio-test index scratch (allocated with the record)

    // Ratio-test hand-over from the parallel pivot-row computation.
    int32_t par_ready;
    int32_t push_ratio;
    int32_t par_count;
    int32_t par_best;
    Real par_bound;
    Real par_flip;  // flip amount of the best candidate
    Real par_alpha;
    Real par_alpha_rejected;

    // Position-ordered copy of the bounds of the basic variables: entries
    // 2i and 2i + 1 hold lb and ub of head[i], so that the row tests read
    // them next to xb instead of through the basis header.  It holds while
    // basic_bounds_epoch equals the workspace's factor_count: the recompute
    // after each factorization fills it and the dual iteration's basis
    // change keeps it (dual_basic_bounds_enter); -1 while not filled.  It
    // is never filled while piecewise-linear work exists, whose steps move
    // the bounds of basic columns.
    double *basic_bounds;  // 2m
    int32_t basic_bounds_epoch;
};

// Creates the zero-filled record of the active build with its ratio_list
// of 2n + m ints (an existing record is freed first); 0 or 10001.
int dual_pricing_alloc(SimplexWork *work);
// Allocates the record's other arrays (weights 1.0, everything else zero;
// var_factor as column length + nnz/n, nnz/n + 1 for a slack): the
// dual start calls it once the workspace is loaded.  0 or 10001.
template <typename Real>
int dual_pricing_arrays_alloc(SimplexWork *work);
// Frees both builds' records with their arrays and clears the pointers.
void dual_pricing_free(SimplexWork *work);

// One pricing step of the dual driver: refresh (recompute or update), the
// empty-list handling of partial pricing, and after a recompute the
// objective, infeasibility sums and objective bound.  0, or the non-zero
// code of the refresh (SIMPLEX_CODE_OVERFLOW: the basic solution blew up).
template <typename Real>
int dual_pricing_step(SimplexWork *work, WorkCounter *counter);
// Recomputes after a fresh factorization (or under clean_pass / a pending
// switch to full pricing), otherwise applies the previous pivot.  0 or
// SIMPLEX_CODE_OVERFLOW; *recomputed 1 after the recompute path.
template <typename Real>
int dual_pricing_refresh(SimplexWork *work, int *recomputed, WorkCounter *counter);
// Chooses the leaving basis position into work->basis.leave_pos (-1 none).
template <typename Real>
void dual_choose_row(SimplexWork *work, WorkCounter *counter);

// What the row tests and merits read: gathered from the workspace by
// dual_row_test_setup.
template <typename Real>
struct DualRowTest {
    int32_t m;
    int32_t n;
    double tol;        // feasibility tolerance of the merit
    double inf_bound;
    int honour_inf;    // 1: bounds at or beyond inf_bound count as absent
    int merit_mode;
    const int32_t *head;  // variable at each basis position
    const double *lb;
    const double *ub;
    // 2m or null: the bounds by position (lb, ub of head[i] at 2i, 2i + 1)
    // while the pricing record's copy holds; null reads them through head.
    const double *basic_bounds;
    const Real *xb;
    const Real *weight;
    const double *row_factor;
    const double *var_factor;
    const char *col_type;      // may be null
    int32_t orig_rows;
    const uint8_t *row_marks;  // may be null
    int32_t row_marks_first;
    int32_t row_marks_end;
};
template <typename Real>
DualRowTest<Real> dual_row_test_setup(SimplexWork *work, const DualPricingT<Real> *dp);

// Infeasibility of basis position i (> 0), or 0 when feasible.
template <typename Real>
inline Real dual_row_infeasibility(const DualRowTest<Real> *t, int32_t i) {
    const Real x = t->xb[i];
    double l, u;
    if (t->basic_bounds != nullptr) {
        l = t->basic_bounds[2 * i];
        u = t->basic_bounds[2 * i + 1];
    } else {
        const int32_t j = t->head[i];
        l = t->lb[j];
        u = t->ub[j];
    }
    const bool has_l = !(t->honour_inf && l <= -t->inf_bound);
    const bool has_u = !(t->honour_inf && u >= t->inf_bound);
    if (has_l && x < Real(l) - Real(t->tol)) return Real(l) - x;
    if (has_u && x > Real(u) + Real(t->tol)) return x - Real(u);
    return 0;
}

// Merit of basis position i with infeasibility d.
template <typename Real>
inline Real dual_row_merit(const DualRowTest<Real> *t, int32_t i, Real d) {
    const int32_t j = t->head[i];
    Real pref = 1;
    if (j < t->n) {
        if (t->col_type != nullptr && t->col_type[j] != 'C') pref = Real(1.5);
    } else {
        const int32_t k = j - t->n;
        if (t->row_marks != nullptr && k >= t->row_marks_first && k < t->row_marks_end &&
            t->row_marks[k - t->row_marks_first] != 0)
            pref = Real(0.9375);
        else if (k >= t->orig_rows)
            pref = Real(0.9375);
    }
    Real merit = pref * d * d / t->weight[i];
    if (t->merit_mode == 1)
        merit *= Real(t->var_factor[j]) / Real(t->row_factor[i]);
    else if (t->merit_mode == 2)
        merit /= Real(t->row_factor[i]);
    return merit;
}

// The basis change of the dual iteration (variable q now at position r)
// in the copy of the basic bounds, when that copy holds.
template <typename Real>
inline void dual_basic_bounds_enter(const SimplexWork *work, DualPricingT<Real> *dp, int32_t r,
                                    int32_t q) {
    if (dp == nullptr || dp->basic_bounds == nullptr ||
        dp->basic_bounds_epoch != work->factor.factor_count)
        return;
    dp->basic_bounds[2 * r] = work->lp.lb[q];
    dp->basic_bounds[2 * r + 1] = work->lp.ub[q];
}

// Partial list from scratch: states, merits and list sorted by decreasing
// merit; *list_len := its length.  `keys` is scratch of m values of the
// build's type, so that the extended build sorts on its own merits and not
// on their rounding to double.
template <typename Real>
void dual_partial_list_build(const DualRowTest<Real> *t, int32_t *list, uint8_t *state,
                             Real *merit, Real *keys, int32_t *list_len, WorkCounter *counter);
// Merges the rows that changed into the sorted list (in and out:
// *list_len).  `keys` scratch of m values, `tmp` scratch of m ints.
template <typename Real>
void dual_partial_list_merge(const DualRowTest<Real> *t, int32_t *list, uint8_t *state,
                             Real *merit, Real *keys, int32_t *tmp, int32_t *list_len,
                             WorkCounter *counter);

// Dual steepest-edge update after a pivot on position r: column = B^-1 a_q
// without the pivot position, update = B^-1 rho aligned with column's
// list, wr = ||rho||^2.  Both vectors are packed (count >= 0).
template <typename Real>
void dual_se_update_weights(Real alpha, int32_t r, const SparseVectorT<Real> *column,
                            const SparseVectorT<Real> *update, Real *weight, Real wr,
                            WorkCounter *counter);
// Dual devex update after a pivot (with reference-framework resets).
template <typename Real>
void dual_devex_update_weights(SimplexWork *work, WorkCounter *counter);
// Exact steepest-edge weights ||e_i^T B^-1||^2 for all positions, or (the
// marked variant) for those whose weight is at least 1e100.  0 done, 1
// stopped by a limit (status set, the remaining weights 1.0).
template <typename Real>
int dual_se_exact_weights(SimplexWork *work, int32_t m, BasisFactorT<Real> *f, Real *weight,
                          SparseVectorT<Real> *v1, SparseVectorT<Real> *v2,
                          WorkCounter *counter);
template <typename Real>
int dual_se_exact_weights_marked(SimplexWork *work, int32_t m, BasisFactorT<Real> *f,
                                 Real *weight, SparseVectorT<Real> *v1, SparseVectorT<Real> *v2,
                                 WorkCounter *counter);

// rho^T [A I] over all n + m columns through the full row-wise copy.
// dense != 0: out (n + m values) accumulates densely (cleared first when
// its count is 0) and ends with count -1.  Otherwise rho must be sparse and
// out empty; out gets the touched structural columns with |value| > tol,
// then every rho entry as its slack n + i.  *work_estimate (optional)
// receives the operation estimate.
template <typename Real>
void pivot_row_by_rows(double tol, int dense, SimplexWork *work, const int64_t *row_start,
                       const int32_t *row_len, const int32_t *row_col, const double *row_val,
                       const SparseVectorT<Real> *rho, SparseVectorT<Real> *out,
                       double *work_estimate);
