// What the two dual bound passes share: the LP loop's on the array form
// (lp/lp_dual_bounds.cpp) and the main loop's on the linked form
// (mip/main_dual_bounds.cpp).
//
// Notation: the rows are '<' or '=', the objective is minimised, and the
// reduced cost of column j is d_j = c_j - sum_i a_ij y_i.  Per row a pass
// keeps a box [w_i, z_i] that holds y_i in every dual solution, per column
// the finite parts lo_j and hi_j of the smallest and the largest value of
// sum_i a_ij y_i - c_j (= -d_j) over the boxes, with n_lo_j and n_hi_j
// their counts of infinite contributions.  Sums that bound from below are
// rounded down, those that bound from above up, so that the boxes stay
// safe.
//
// The passes differ in how they walk the entries, in which columns give a
// sign condition, in their tolerances and in the work they charge; each
// charges for what it calls here itself.
#pragma once

#include <cstdint>

#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace presolve_dual_boxes {

// Bits of the side code: the lower (upper) bound is infinite or implied by
// the rows.
constexpr uint8_t SIDE_LOWER = 1;
constexpr uint8_t SIDE_UPPER = 2;

// Dual types: the sign condition a column puts on its reduced cost.
constexpr char DUAL_FREE = 'F';  // none
constexpr char DUAL_GE = '>';    // d_j <= 0: sum a_ij y_i >= c_j
constexpr char DUAL_LE = '<';    // d_j >= 0: sum a_ij y_i <= c_j
constexpr char DUAL_EQ = '=';    // d_j = 0
// The dual type of a side code.
constexpr char DUAL_BY_SIDE[4] = {DUAL_FREE, DUAL_GE, DUAL_LE, DUAL_EQ};

// Coefficients at or below this in magnitude bound no dual value.
constexpr double COEF_MIN = 1e-8;
// New dual bounds beyond this magnitude are not kept.
constexpr double DUAL_BOUND_LIMIT = 1e8;
// Times the read position of the column queue may wrap around.
constexpr int32_t MAX_QUEUE_WRAPS = 10;
// Bounds closer than this leave a column fixed already.
constexpr double FIXED_RANGE = 1e-10;
// A reduced cost within this of 0 is 0 for the fixings under Presolve 2.
constexpr double WEAK_ZERO = 1e-10;

struct DualBoundsLimits {
    double tol;    // FeasibilityTol
    double optol;  // OptimalityTol
    double inf;    // KEST_PAR_INFBOUND
    int presolve;  // Presolve
};

// A pass's arrays, freed when it returns.
struct DualBoundsState {
    EnvArray<uint8_t> excluded;          // per column: gives no sign condition (main loop)
    EnvArray<char> type;                 // per column: the side code, then the dual type
    EnvArray<int32_t> min_inf, max_inf;  // per row: copies of the infinite counts
    EnvArray<double> w, z;               // per row: the dual box
    EnvArray<double> lo, hi;             // per column
    EnvArray<int32_t> n_lo, n_hi;        // per column
    EnvArray<int32_t> queue;             // circular, one slot per column
    EnvArray<uint8_t> queued;            // per column
};

// Reserves a pass's arrays for n columns and m rows (the column types
// zeroed, the queue marks cleared); the excluded marks only when asked.
inline int alloc_state(Env *env, int64_t n, int64_t m, bool excluded, DualBoundsState *st) {
    if (excluded) KSM_TRY(st->excluded.reserve(env, n));
    KSM_TRY(st->type.reserve_zeroed(env, n));
    KSM_TRY(st->min_inf.reserve(env, m));
    KSM_TRY(st->max_inf.reserve(env, m));
    KSM_TRY(st->w.reserve(env, m));
    KSM_TRY(st->z.reserve(env, m));
    KSM_TRY(st->lo.reserve(env, n));
    KSM_TRY(st->hi.reserve(env, n));
    KSM_TRY(st->n_lo.reserve(env, n));
    KSM_TRY(st->n_hi.reserve(env, n));
    KSM_TRY(st->queue.reserve(env, n));
    KSM_TRY(st->queued.reserve_zeroed(env, n));
    return 0;
}

// The rows' first dual boxes: [0, 0] for a removed row, [-inf, 0] for a
// '<' row, [-inf, inf] for an equality.
inline void init_boxes(const PresolveModel *pm, const DualBoundsLimits &lim,
                       DualBoundsState *st) {
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] < 0) {
            st->w[r] = 0.0;
            st->z[r] = 0.0;
        } else {
            st->w[r] = -lim.inf;
            st->z[r] = pm->row_sense[r] == '=' ? lim.inf : 0.0;
        }
    }
}

// The circular queue of columns.
struct ColumnQueue {
    int32_t *slot;
    uint8_t *queued;
    int32_t capacity;
    int32_t head;
    int32_t size;
    int32_t wraps;
};

inline void queue_push(ColumnQueue *q, int32_t j) {
    if (q->queued[j] != 0) return;
    int32_t tail = q->head + q->size;
    if (tail >= q->capacity) tail -= q->capacity;
    q->slot[tail] = j;
    q->size++;
    q->queued[j] = 1;
}

// Takes the next column off a queue that is not empty into *j; false when
// the read position has wrapped around too often, which ends the
// propagation.
inline bool queue_take(ColumnQueue *q, int32_t *j) {
    *j = q->slot[q->head];
    q->size--;
    if (++q->head == q->capacity) {
        q->head = 0;
        if (++q->wraps > MAX_QUEUE_WRAPS) return false;
    }
    return true;
}

// Moves row r's lower dual bound (lower true) or its upper one to value,
// with the sums of every column of the row following; each column is
// queued again.  for_row(visit) calls visit(column, entry) for the row's
// live entries and returns the entries it walked, which this returns.
// *units receives the work of the updates: 6 for each sum that loses an
// infinite contribution, 5 for each that moves.
template <class ForRow>
int64_t move_dual_bound(int32_t r, bool lower, double value, const DualBoundsLimits &lim,
                        DualBoundsState *st, ColumnQueue *q, ForRow &&for_row, double *units) {
    const double old = lower ? st->w[r] : st->z[r];
    const bool was_infinite = lower ? old <= -lim.inf : old >= lim.inf;
    double *lo = st->lo.data(), *hi = st->hi.data();
    int32_t *n_lo = st->n_lo.data(), *n_hi = st->n_hi.data();
    double work = 0.0;
    const int64_t walked = for_row([&](int32_t k, double b) {
        // w_i counts in lo_k for b > 0 and in hi_k for b < 0; z_i the other
        // way round.
        const bool into_lo = (b > 0.0) == lower;
        double *sum = into_lo ? &lo[k] : &hi[k];
        if (was_infinite) {
            (into_lo ? n_lo : n_hi)[k]--;
            *sum = into_lo ? presolve_sum_down(*sum, b * value) : presolve_sum_up(*sum, b * value);
            work += 6.0;
        } else {
            *sum = into_lo ? presolve_sum_down(presolve_sum_down(*sum, b * value), -b * old)
                           : presolve_sum_up(presolve_sum_up(*sum, b * value), -b * old);
            work += 5.0;
        }
        queue_push(q, k);
    });
    if (lower)
        st->w[r] = value;
    else
        st->z[r] = value;
    *units = work;
    return walked;
}

// Whether column j's sign condition is out of reach of every dual value in
// the boxes.
inline bool dual_infeasible(int32_t j, char t, const DualBoundsLimits &lim,
                            const DualBoundsState *st) {
    if ((t == DUAL_LE || t == DUAL_EQ) && st->n_lo[j] == 0 && st->lo[j] > lim.tol) return true;
    if ((t == DUAL_EQ || t == DUAL_GE) && st->n_hi[j] == 0 && st->hi[j] < -lim.tol) return true;
    return false;
}

// Whether a '<' row has a dual box that excludes 0.
inline bool has_tight_rows(const PresolveModel *pm, const DualBoundsLimits &lim,
                           const DualBoundsState *st) {
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] < 0 || pm->row_sense[r] != '<') continue;
        if (st->w[r] > lim.tol || st->z[r] < -lim.tol) return true;
    }
    return false;
}

// Inequality rows whose dual value cannot be 0 become equalities.
inline void tight_rows_to_equalities(PresolveModel *pm, const DualBoundsLimits &lim,
                                     const DualBoundsState *st) {
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] < 0 || pm->row_sense[r] != '<') continue;
        if (st->w[r] > lim.tol || st->z[r] < -lim.tol) {
            pm->row_sense[r] = '=';
            pm->counts.ineqs_to_eqs++;
            if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, r);
        }
    }
}

}  // namespace presolve_dual_boxes
