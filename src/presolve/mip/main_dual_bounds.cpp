// Dual bound propagation of the main presolve loop (main_dual_bounds.h).
//
// Notation: the rows are '<' or '=', the objective is minimised, and the
// reduced cost of column j is d_j = c_j - sum_i a_ij y_i.  Per row the pass
// keeps a box [w_i, z_i] that holds y_i in every dual solution, per column
// the finite parts lo_j and hi_j of the smallest and the largest value of
// sum_i a_ij y_i - c_j (= -d_j) over the boxes, with n_lo_j and n_hi_j
// their counts of infinite contributions.  Sums that bound from below are
// rounded down, those that bound from above up, so that the boxes stay
// safe.
#include "presolve/mip/main_dual_bounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/kernel/row_col_tests.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Bits of the side code: the lower (upper) bound is infinite or implied by
// the rows.
constexpr uint8_t SIDE_LOWER = 1;
constexpr uint8_t SIDE_UPPER = 2;

// Dual types: the sign condition a column puts on its reduced cost.
constexpr char DUAL_FREE = 'F';  // none
constexpr char DUAL_GE = '>';    // d_j <= 0: sum a_ij y_i >= c_j
constexpr char DUAL_LE = '<';    // d_j >= 0: sum a_ij y_i <= c_j
constexpr char DUAL_EQ = '=';    // d_j = 0

// Slack of an implied bound against the column's own.
constexpr double IMPLIED_SLACK = 1e-9;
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

// The pass's arrays, freed when it returns.
struct DualBoundsState {
    EnvArray<uint8_t> excluded;          // per column: gives no sign condition
    EnvArray<char> type;                 // per column: the side code, then the dual type
    EnvArray<int32_t> min_inf, max_inf;  // per row: copies of the infinite counts
    EnvArray<double> w, z;               // per row: the dual box
    EnvArray<double> lo, hi;             // per column
    EnvArray<int32_t> n_lo, n_hi;        // per column
    EnvArray<int32_t> queue;             // circular, one slot per column
    EnvArray<uint8_t> queued;            // per column
};

bool row_live(const PresolveModel *pm, int32_t r) { return pm->row_len[r] >= 0; }

// Calls visit(row, a) for the live entries of column j; the number of
// nodes walked.
template <typename Visit>
int64_t for_col_entries(const PresolveModel *pm, int32_t j, Visit &&visit) {
    int64_t walked = 0;
    for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
        walked++;
        if (e->column < 0 || !row_live(pm, e->row)) continue;
        visit(e->row, e->value);
    }
    return walked;
}

// Calls visit(column, a) for the live entries of row r; the number of
// nodes walked.
template <typename Visit>
int64_t for_row_entries(const PresolveModel *pm, int32_t r, Visit &&visit) {
    int64_t walked = 0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        walked++;
        if (e->column < 0 || pm->col_len[e->column] < 0) continue;
        visit(e->column, e->value);
    }
    return walked;
}

int alloc_state(Env *env, const PresolveModel *pm, DualBoundsState *st) {
    const int64_t n = std::max<int64_t>(pm->num_cols, 1), m = std::max<int64_t>(pm->num_rows, 1);
    KSM_TRY(st->excluded.reserve(env, n));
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

// The columns that give no sign condition: in the main presolve every
// column that is not continuous or carries flags, otherwise the ones with
// flags.  The number of live columns left.
int32_t exclude_cols(const PresolveModel *pm, DualBoundsState *st) {
    const bool mip = pm->load.mip_presolve != 0;
    int32_t left = 0;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        bool out = pm->col_flags[j] != 0;
        if (mip && pm->col_type != nullptr && pm->col_type[j] != 'C') out = true;
        st->excluded[j] = out ? 1 : 0;
        if (!out && pm->col_len[j] >= 0) left++;
    }
    work_counter_charge(pm->work, (mip ? 3.0 : 1.0) * double(pm->num_cols));
    return left;
}

bool takes_part(const PresolveModel *pm, const DualBoundsState *st, int32_t j) {
    return pm->col_len[j] > 0 && st->excluded[j] == 0;
}

// Side codes from the infinite bounds of the columns that take part.
void side_codes(const PresolveModel *pm, const DualBoundsLimits &lim, DualBoundsState *st) {
    for (int32_t r = 0; r < pm->num_rows; r++) {
        st->min_inf[r] = pm->row_min_inf[r];
        st->max_inf[r] = pm->row_max_inf[r];
    }
    for (int32_t j = 0; j < pm->num_cols; j++) {
        uint8_t side = 0;
        if (takes_part(pm, st, j)) {
            if (pm->col_ub[j] >= lim.inf) side |= SIDE_UPPER;
            if (pm->col_lb[j] <= -lim.inf) side |= SIDE_LOWER;
        }
        st->type[j] = char(side);
    }
    work_counter_charge(pm->work, 4.0 * double(pm->num_cols) + 2.0 * double(pm->num_rows));
}

// Whether a row implies column j's upper bound (upper true) or its lower
// bound, from the rows' activity gaps and the copies of their infinite
// counts.  A bound found implied raises, in each row of j, the count of
// the activity side it contributes to: it counts as infinite from now on,
// so that no later column leans on it.
bool side_implied(const PresolveModel *pm, int32_t j, bool upper, DualBoundsState *st,
                  double inf) {
    int32_t *min_inf = st->min_inf.data(), *max_inf = st->max_inf.data();
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    // The other bound: finite, or infinite (then j must be the one
    // infinite contribution of the row's side).
    const bool other_finite = upper ? lb > -inf : ub < inf;
    const int32_t want = other_finite ? 0 : 1;
    const double base = other_finite ? (upper ? lb : ub) : 0.0;
    bool implied = false;
    int64_t walked = 0;
    for (const PresolveNode *e = pm->col_head[j]; e != nullptr && !implied; e = e->next_in_col) {
        walked++;
        if (e->column < 0 || !row_live(pm, e->row)) continue;
        const int32_t r = e->row;
        const double a = e->value;
        if (a == 0.0) continue;
        // The row bounds x_j from above through its minimum (a > 0) or, for
        // an equality, its maximum (a < 0); from below the other way.
        const bool by_min = upper ? a > 0.0 : a < 0.0;
        double bound;
        if (by_min && min_inf[r] == want)
            bound = base - pm->row_min_gap[r] / a;
        else if (!by_min && pm->row_sense[r] == '=' && max_inf[r] == want)
            bound = base - pm->row_max_gap[r] / a;
        else
            continue;
        implied = upper ? bound < ub + IMPLIED_SLACK : bound > lb - IMPLIED_SLACK;
    }
    work_counter_charge(pm->work, 8.0 * double(walked));
    if (!implied) return false;
    const int64_t counted = for_col_entries(pm, j, [&](int32_t r, double a) {
        // The upper bound counts in the maximum for a > 0, in the minimum
        // for a < 0; the lower bound the other way round.
        if ((a > 0.0) == upper)
            max_inf[r]++;
        else
            min_inf[r]++;
    });
    work_counter_charge(pm->work, 5.0 * double(counted));
    return true;
}

// The implied-free stage: the sides of the columns that their rows imply,
// shortest columns first, upper sides then lower sides.  0, 10001 or a
// code of the progress line or the stop test.
int implied_sides(Env *env, PresolveModel *pm, const DualBoundsLimits &lim,
                  DualBoundsState *st) {
    const int32_t n = pm->num_cols;
    // Counting sort of the columns that take part by length, stable.
    int32_t max_len = 0, count = 0;
    for (int32_t j = 0; j < n; j++)
        if (takes_part(pm, st, j)) max_len = std::max(max_len, pm->col_len[j]);
    EnvArray<int32_t> order, start;
    KSM_TRY(order.reserve(env, std::max(n, 1)));
    KSM_TRY(start.reserve_zeroed(env, int64_t(max_len) + 2));
    for (int32_t j = 0; j < n; j++)
        if (takes_part(pm, st, j)) {
            start[pm->col_len[j] + 1]++;
            count++;
        }
    for (int32_t len = 0; len <= max_len; len++) start[len + 1] += start[len];
    for (int32_t j = 0; j < n; j++)
        if (takes_part(pm, st, j)) order[start[pm->col_len[j]]++] = j;
    work_counter_charge(pm->work, 5.0 * double(n) + double(max_len));

    char *type = st->type.data();
    for (const bool upper : {true, false}) {
        const uint8_t bit = upper ? SIDE_UPPER : SIDE_LOWER;
        for (int32_t k = 0; k < count; k++) {
            const int32_t j = order[k];
            if ((uint8_t(type[j]) & bit) == 0 && side_implied(pm, j, upper, st, lim.inf))
                type[j] = char(uint8_t(type[j]) | bit);
        }
        work_counter_charge(pm->work, 4.0 * double(count));
        KSM_TRY(presolve_log_progress(env, pm));
        KSM_TRY(presolve_check_stop(env, pm, nullptr));
    }
    return 0;
}

// Dual types from the side codes, and the rows' first dual boxes.
void dual_types_and_boxes(const PresolveModel *pm, const DualBoundsLimits &lim,
                          DualBoundsState *st) {
    static constexpr char by_side[4] = {DUAL_FREE, DUAL_GE, DUAL_LE, DUAL_EQ};
    char *type = st->type.data();
    for (int32_t j = 0; j < pm->num_cols; j++)
        type[j] = takes_part(pm, st, j) ? by_side[uint8_t(type[j]) & 3] : DUAL_FREE;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (!row_live(pm, r)) {
            st->w[r] = 0.0;
            st->z[r] = 0.0;
        } else {
            st->w[r] = -lim.inf;
            st->z[r] = pm->row_sense[r] == '=' ? lim.inf : 0.0;
        }
    }
    work_counter_charge(pm->work, 2.0 * double(pm->num_cols) + 4.0 * double(pm->num_rows));
}

// lo_j, hi_j and their infinite counts over the rows' boxes, for every
// live column.
void reduced_cost_bounds(const PresolveModel *pm, const DualBoundsLimits &lim,
                         DualBoundsState *st) {
    const double *w = st->w.data(), *z = st->z.data();
    int64_t walked = 0;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        double lo = 0.0, hi = 0.0;
        int32_t n_lo = 0, n_hi = 0;
        if (pm->col_len[j] >= 0) {
            walked += for_col_entries(pm, j, [&](int32_t r, double a) {
                // a > 0 takes z_i into the maximum and w_i into the
                // minimum; a < 0 the other way round.
                const double top = a > 0.0 ? z[r] : w[r];
                const double bottom = a > 0.0 ? w[r] : z[r];
                if (a > 0.0 ? top >= lim.inf : top <= -lim.inf)
                    n_hi++;
                else
                    hi = presolve_sum_up(hi, a * top);
                if (a > 0.0 ? bottom <= -lim.inf : bottom >= lim.inf)
                    n_lo++;
                else
                    lo = presolve_sum_down(lo, a * bottom);
            });
            hi = presolve_sum_up(hi, -pm->col_obj[j]);
            lo = presolve_sum_down(lo, -pm->col_obj[j]);
        }
        st->lo[j] = lo;
        st->hi[j] = hi;
        st->n_lo[j] = n_lo;
        st->n_hi[j] = n_hi;
    }
    work_counter_charge(pm->work, 8.0 * double(walked) + 6.0 * double(pm->num_cols));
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

void queue_push(ColumnQueue *q, int32_t j) {
    if (q->queued[j] != 0) return;
    int32_t tail = q->head + q->size;
    if (tail >= q->capacity) tail -= q->capacity;
    q->slot[tail] = j;
    q->size++;
    q->queued[j] = 1;
}

// Moves row r's lower dual bound (lower true) or its upper one to value,
// with the sums of every column of the row following.
void move_dual_bound(const PresolveModel *pm, int32_t r, bool lower, double value,
                     const DualBoundsLimits &lim, DualBoundsState *st, ColumnQueue *q) {
    const double old = lower ? st->w[r] : st->z[r];
    const bool was_infinite = lower ? old <= -lim.inf : old >= lim.inf;
    double *lo = st->lo.data(), *hi = st->hi.data();
    int32_t *n_lo = st->n_lo.data(), *n_hi = st->n_hi.data();
    double units = 0.0;
    for_row_entries(pm, r, [&](int32_t k, double b) {
        // w_i counts in lo_k for b > 0 and in hi_k for b < 0; z_i the other
        // way round.
        const bool into_lo = (b > 0.0) == lower;
        double *sum = into_lo ? &lo[k] : &hi[k];
        if (was_infinite) {
            (into_lo ? n_lo : n_hi)[k]--;
            *sum = into_lo ? presolve_sum_down(*sum, b * value) : presolve_sum_up(*sum, b * value);
            units += 6.0;
        } else {
            *sum = into_lo ? presolve_sum_down(presolve_sum_down(*sum, b * value), -b * old)
                           : presolve_sum_up(presolve_sum_up(*sum, b * value), -b * old);
            units += 5.0;
        }
        queue_push(q, k);
    });
    work_counter_charge(pm->work, units);
    if (lower)
        st->w[r] = value;
    else
        st->z[r] = value;
}

// The bounds [*N, *M] that column j's sign condition (type t) gives row r's
// dual value through its coefficient a, starting from the row's box.
void derived_bounds(int32_t j, int32_t r, double a, char t, const DualBoundsLimits &lim,
                    const DualBoundsState *st, double *N, double *M) {
    const double w = st->w[r], z = st->z[r];
    const double lo = st->lo[j], hi = st->hi[j];
    const int32_t n_lo = st->n_lo[j], n_hi = st->n_hi[j];
    double lower = w, upper = z;
    if (t == DUAL_LE || t == DUAL_EQ) {
        // sum a y - c <= 0: a y_r is at most minus the rest of lo_j.
        if (a > COEF_MIN) {
            if (n_lo == 0)
                upper = std::min(upper, w - std::min(lo, 0.0) / a);
            else if (n_lo == 1 && w <= -lim.inf)
                upper = std::min(upper, -lo / a);
        } else if (a < -COEF_MIN) {
            if (n_lo == 0)
                lower = std::max(lower, z - std::min(lo, 0.0) / a);
            else if (n_lo == 1 && z >= lim.inf)
                lower = std::max(lower, -lo / a);
        }
    }
    if (t == DUAL_GE || t == DUAL_EQ) {
        // sum a y - c >= 0: a y_r is at least minus the rest of hi_j.
        if (a < -COEF_MIN) {
            if (n_hi == 0)
                upper = std::min(upper, w + std::min(-hi, 0.0) / a);
            else if (n_hi == 1 && w <= -lim.inf)
                upper = std::min(upper, -hi / a);
        } else if (a > COEF_MIN) {
            if (n_hi == 0)
                lower = std::max(lower, z + std::min(-hi, 0.0) / a);
            else if (n_hi == 1 && z >= lim.inf)
                lower = std::max(lower, -hi / a);
        }
    }
    *N = lower;
    *M = upper;
}

// Whether column j's sign condition is out of reach of every dual value in
// the boxes.
bool dual_infeasible(int32_t j, char t, const DualBoundsLimits &lim, const DualBoundsState *st) {
    if ((t == DUAL_LE || t == DUAL_EQ) && st->n_lo[j] == 0 && st->lo[j] > lim.tol) return true;
    if ((t == DUAL_EQ || t == DUAL_GE) && st->n_hi[j] == 0 && st->hi[j] < -lim.tol) return true;
    return false;
}

// Propagates the columns' sign conditions into the rows' boxes until the
// queue runs empty or its read position has wrapped around too often.
// 0, or 3 with infeas.col or infeas.row set.
int propagate(PresolveModel *pm, const DualBoundsLimits &lim, DualBoundsState *st) {
    ColumnQueue q{st->queue.data(), st->queued.data(), pm->num_cols, 0, 0, 0};
    for (int32_t j = 0; j < pm->num_cols; j++)
        if (pm->col_len[j] >= 0) queue_push(&q, j);
    work_counter_charge(pm->work, 3.0 * double(pm->num_cols));
    const double step = 1000.0 * lim.tol;
    double taken = 0.0;
    int code = 0;
    while (q.size > 0 && code == 0) {
        const int32_t j = q.slot[q.head];
        q.size--;
        if (++q.head == q.capacity) {
            q.head = 0;
            if (++q.wraps > MAX_QUEUE_WRAPS) break;
        }
        taken += 1.0;
        const char t = st->type[j];
        if (dual_infeasible(j, t, lim, st)) {
            pm->infeas.col = j;
            code = 3;
            break;
        }
        const int64_t walked = for_col_entries(pm, j, [&](int32_t r, double a) {
            if (code != 0 || t == DUAL_FREE) return;
            double N = 0.0, M = 0.0;
            derived_bounds(j, r, a, t, lim, st, &N, &M);
            if (N > -DUAL_BOUND_LIMIT && N > st->w[r] + step) {
                if (N > st->z[r] + lim.tol) {
                    pm->infeas.row = r;
                    code = 3;
                    return;
                }
                move_dual_bound(pm, r, true, N, lim, st, &q);
            }
            if (M < DUAL_BOUND_LIMIT && M < st->z[r] - step) {
                if (M < st->w[r] - lim.tol) {
                    pm->infeas.row = r;
                    code = 3;
                    return;
                }
                move_dual_bound(pm, r, false, M, lim, st, &q);
            }
        });
        work_counter_charge(pm->work, 10.0 * double(walked));
        q.queued[j] = 0;
    }
    work_counter_charge(pm->work, 7.0 * taken);
    return code;
}

// Fixes the columns whose reduced cost the sums show to be of one sign.
// 0 or a code of presolve_fix_col_with_q.
int fix_dominated(Env *env, PresolveModel *pm, const DualBoundsLimits &lim,
                  const DualBoundsState *st) {
    const double inf = lim.inf;
    work_counter_charge(pm->work, (lim.presolve == 2 ? 8.0 : 7.0) * double(pm->num_cols));
    for (int32_t j = 0; j < pm->num_cols; j++) {
        if (pm->col_len[j] <= 0 || pm->col_flags[j] != 0) continue;
        const double lb = pm->col_lb[j], ub = pm->col_ub[j];
        if (!(ub - lb > FIXED_RANGE)) continue;
        const double lo = st->lo[j], hi = st->hi[j];
        const bool hi_finite = st->n_hi[j] == 0, lo_finite = st->n_lo[j] == 0;
        // hi_j < 0 says d_j > 0 (the column sits at its lower bound), lo_j
        // > 0 says d_j < 0 (at its upper bound).  Under Presolve 2 a column
        // that gives no sign condition is moved also for a reduced cost
        // of one sign or zero.
        const bool weak = lim.presolve == 2 && st->type[j] == DUAL_FREE;
        const double hi_below = weak ? WEAK_ZERO : -lim.optol;
        const double lo_above = weak ? -WEAK_ZERO : lim.optol;
        if (hi_finite && hi < hi_below && lb > -inf)
            KSM_TRY(presolve_fix_col_with_q(env, pm, j, lb, inf, 1));
        else if (lo_finite && lo > lo_above && ub < inf)
            KSM_TRY(presolve_fix_col_with_q(env, pm, j, ub, inf, 1));
    }
    return 0;
}

// Inequality rows whose dual value cannot be 0 become equalities.
void tight_rows_to_equalities(PresolveModel *pm, const DualBoundsLimits &lim,
                              const DualBoundsState *st) {
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (!row_live(pm, r) || pm->row_sense[r] != '<') continue;
        if (st->w[r] > lim.tol || st->z[r] < -lim.tol) {
            pm->row_sense[r] = '=';
            pm->counts.ineqs_to_eqs++;
            if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, r);
        }
    }
    work_counter_charge(pm->work, 3.0 * double(pm->num_rows));
}

}  // namespace

int presolve_dual_bounds(PresolveModel *pm, Env *env) {
    if (pm->num_cols <= 0) return 0;
    const ParamValues &pv = env->pv;
    const DualBoundsLimits lim{pv.FeasibilityTol, pv.OptimalityTol, pv.KEST_PAR_INFBOUND,
                               pv.Presolve};
    DualBoundsState st;
    KSM_TRY(alloc_state(env, pm, &st));
    if (exclude_cols(pm, &st) == 0 && pm->load.mip_presolve != 0) return 0;
    side_codes(pm, lim, &st);
    if (pm->load.lp_conservative == 0) KSM_TRY(implied_sides(env, pm, lim, &st));
    dual_types_and_boxes(pm, lim, &st);
    reduced_cost_bounds(pm, lim, &st);
    KSM_TRY(propagate(pm, lim, &st));
    KSM_TRY(presolve_log_progress(env, pm));
    KSM_TRY(presolve_check_stop(env, pm, nullptr));
    KSM_TRY(fix_dominated(env, pm, lim, &st));
    tight_rows_to_equalities(pm, lim, &st);
    return presolve_log_progress(env, pm);
}
