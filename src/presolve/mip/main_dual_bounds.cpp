// Dual bound propagation of the main presolve loop (main_dual_bounds.h).
//
// The notation is dual_boxes.h's.
#include "presolve/mip/main_dual_bounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/dual_boxes.h"
#include "presolve/kernel/dual_point.h"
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

using namespace presolve_dual_boxes;

// Slack of an implied bound against the column's own.
constexpr double IMPLIED_SLACK = 1e-9;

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
    char *type = st->type.data();
    for (int32_t j = 0; j < pm->num_cols; j++)
        type[j] = takes_part(pm, st, j) ? DUAL_BY_SIDE[uint8_t(type[j]) & 3] : DUAL_FREE;
    init_boxes(pm, lim, st);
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

// Moves row r's lower dual bound (lower true) or its upper one to value.
void move_row_bound(const PresolveModel *pm, int32_t r, bool lower, double value,
                    const DualBoundsLimits &lim, DualBoundsState *st, ColumnQueue *q) {
    double units = 0.0;
    move_dual_bound(
        r, lower, value, lim, st, q,
        [&](auto &&visit) { return for_row_entries(pm, r, visit); }, &units);
    work_counter_charge(pm->work, units);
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
        int32_t j = 0;
        if (!queue_take(&q, &j)) break;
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
                move_row_bound(pm, r, true, N, lim, st, &q);
            }
            if (M < DUAL_BOUND_LIMIT && M < st->z[r] - step) {
                if (M < st->w[r] - lim.tol) {
                    pm->infeas.row = r;
                    code = 3;
                    return;
                }
                move_row_bound(pm, r, false, M, lim, st, &q);
            }
        });
        work_counter_charge(pm->work, 10.0 * double(walked));
        q.queued[j] = 0;
    }
    work_counter_charge(pm->work, 7.0 * taken);
    return code;
}

// The bound column j goes to when the sums show its reduced cost to be of
// one sign (*value), or false when it stays.
bool dominated_value(const PresolveModel *pm, const DualBoundsLimits &lim,
                     const DualBoundsState *st, int32_t j, double *value) {
    if (pm->col_len[j] <= 0 || pm->col_flags[j] != 0) return false;
    const double inf = lim.inf;
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    if (!(ub - lb > FIXED_RANGE)) return false;
    const double lo = st->lo[j], hi = st->hi[j];
    const bool hi_finite = st->n_hi[j] == 0, lo_finite = st->n_lo[j] == 0;
    // hi_j < 0 says d_j > 0 (the column sits at its lower bound), lo_j
    // > 0 says d_j < 0 (at its upper bound).  Under Presolve 2 a column
    // that gives no sign condition is moved also for a reduced cost
    // of one sign or zero.
    const bool weak = lim.presolve == 2 && st->type[j] == DUAL_FREE;
    const double hi_below = weak ? WEAK_ZERO : -lim.optol;
    const double lo_above = weak ? -WEAK_ZERO : lim.optol;
    if (hi_finite && hi < hi_below && lb > -inf) {
        *value = lb;
        return true;
    }
    if (lo_finite && lo > lo_above && ub < inf) {
        *value = ub;
        return true;
    }
    return false;
}

// Whether the pass has a column to fix or a row to make an equality.
bool has_reductions(const PresolveModel *pm, const DualBoundsLimits &lim,
                    const DualBoundsState *st) {
    double v = 0.0;
    for (int32_t j = 0; j < pm->num_cols; j++)
        if (dominated_value(pm, lim, st, j, &v)) return true;
    return has_tight_rows(pm, lim, st);
}

// Fixes the columns whose reduced cost the sums show to be of one sign.
// 0 or a code of presolve_fix_col_with_q.
int fix_dominated(Env *env, PresolveModel *pm, const DualBoundsLimits &lim,
                  const DualBoundsState *st) {
    work_counter_charge(pm->work, (lim.presolve == 2 ? 8.0 : 7.0) * double(pm->num_cols));
    for (int32_t j = 0; j < pm->num_cols; j++) {
        double v = 0.0;
        if (dominated_value(pm, lim, st, j, &v))
            KSM_TRY(presolve_fix_col_with_q(env, pm, j, v, lim.inf, 1));
    }
    return 0;
}

// Whether the reductions rest on a dual point (dual_point.h): the sign
// conditions come from the columns that take part.
int dual_point_shown(Env *env, PresolveModel *pm, const DualBoundsState *st, int *shown) {
    EnvArray<uint8_t> part;
    KSM_TRY(part.reserve(env, std::max(pm->num_cols, 1)));
    for (int32_t j = 0; j < pm->num_cols; j++) part[j] = takes_part(pm, st, j) ? 1 : 0;
    return presolve_dual_point_shown(env, pm, part.data(), false, shown);
}

}  // namespace

int presolve_dual_bounds(PresolveModel *pm, Env *env) {
    if (pm->num_cols <= 0) return 0;
    const ParamValues &pv = env->pv;
    const DualBoundsLimits lim{pv.FeasibilityTol, pv.OptimalityTol, pv.KEST_PAR_INFBOUND,
                               pv.Presolve};
    DualBoundsState st;
    const int64_t n = std::max<int64_t>(pm->num_cols, 1), m = std::max<int64_t>(pm->num_rows, 1);
    KSM_TRY(alloc_state(env, n, m, true, &st));
    if (exclude_cols(pm, &st) == 0 && pm->load.mip_presolve != 0) return 0;
    side_codes(pm, lim, &st);
    if (pm->load.lp_conservative == 0) KSM_TRY(implied_sides(env, pm, lim, &st));
    dual_types_and_boxes(pm, lim, &st);
    reduced_cost_bounds(pm, lim, &st);
    KSM_TRY(propagate(pm, lim, &st));
    KSM_TRY(presolve_log_progress(env, pm));
    KSM_TRY(presolve_check_stop(env, pm, nullptr));
    // The fixings and equalities describe the optimal solutions: they are
    // made only where the dual has a point, never on a model they could
    // turn from unbounded into bounded.
    int shown = 0;
    if (has_reductions(pm, lim, &st)) KSM_TRY(dual_point_shown(env, pm, &st, &shown));
    if (shown) {
        KSM_TRY(fix_dominated(env, pm, lim, &st));
        tight_rows_to_equalities(pm, lim, &st);
    }
    work_counter_charge(pm->work, 3.0 * double(pm->num_rows));
    return presolve_log_progress(env, pm);
}
