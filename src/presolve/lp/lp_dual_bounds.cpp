// Dual bound propagation of the LP presolve loop (lp_dual_bounds.h).
//
// The notation is dual_boxes.h's.
#include "presolve/lp/lp_dual_bounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/dual_boxes.h"
#include "presolve/kernel/dual_point.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

using namespace presolve_dual_boxes;

// An implied bound must beat the column's own by this much (absolute and
// relative) for the bound to count as implied.
constexpr double IMPLIED_MARGIN = 1e-3;
// Relative part of the cost that a strict reduced-cost sign must beat.
constexpr double COST_NOISE = 1e-13;

bool col_live(const PresolveModel *pm, int32_t j) { return pm->col_len[j] >= 0; }
bool row_live(const PresolveModel *pm, int32_t r) { return pm->row_len[r] >= 0; }

// Whether column j takes part in the dual argument: live, without flags,
// and with bounds that leave it a value (a lower bound at +infinity, an
// upper one at -infinity or crossed bounds are the simplex's to report).
bool takes_part(const PresolveModel *pm, int32_t j, double inf) {
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    return col_live(pm, j) && pm->col_flags[j] == 0 && lb < inf && ub > -inf && lb <= ub;
}

// Calls visit(row, a) for the live entries of column j; the number of
// stored entries walked.
template <typename Visit>
int64_t for_col_entries(const PresolveModel *pm, int32_t j, Visit &&visit) {
    const int64_t begin = pm->arr.col_start[j];
    const int64_t end = begin + std::max<int32_t>(pm->arr.col_len[j], 0);
    for (int64_t p = begin; p < end; p++) {
        const int32_t r = pm->arr.col_row[p];
        if (r >= 0 && row_live(pm, r)) visit(r, pm->arr.col_val[p]);
    }
    return end - begin;
}

// Calls visit(column, a) for the live entries of row r; the number of
// stored entries walked.
template <typename Visit>
int64_t for_row_entries(const PresolveModel *pm, int32_t r, Visit &&visit) {
    const int64_t begin = pm->arr.row_start[r];
    const int64_t end = begin + std::max<int32_t>(pm->arr.row_len[r], 0);
    for (int64_t q = begin; q < end; q++) {
        const int32_t k = pm->arr.row_col[q];
        if (k >= 0 && col_live(pm, k)) visit(k, pm->arr.row_val[q]);
    }
    return end - begin;
}

// Side codes from the infinite bounds of the live columns; columns with
// flags and removed ones get none, as they will constrain nothing.
void side_codes(const PresolveModel *pm, const DualBoundsLimits &lim, DualBoundsState *st) {
    char *type = st->type.data();
    for (int32_t j = 0; j < pm->num_cols; j++) {
        uint8_t side = 0;
        if (takes_part(pm, j, lim.inf)) {
            if (pm->col_lb[j] <= -lim.inf) side |= SIDE_LOWER;
            if (pm->col_ub[j] >= lim.inf) side |= SIDE_UPPER;
        }
        type[j] = char(side);
    }
    work_counter_charge(pm->work, 2.0 * double(pm->num_cols));
}

// Whether some row implies column j's upper bound (upper true) or its lower
// bound, with the rows' stored activity gaps and the copies of their
// infinite counts.  A bound found implied raises, in each row of j, the
// count of the activity side it contributed to: no later column may lean
// on it.
bool side_implied(const PresolveModel *pm, int32_t j, bool upper, const DualBoundsLimits &lim,
                  DualBoundsState *st) {
    int32_t *min_inf = st->min_inf.data(), *max_inf = st->max_inf.data();
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    // The other bound: finite, or infinite (then j must be the one
    // infinite contribution of the row's side).
    const bool other_finite = upper ? lb > -lim.inf : ub < lim.inf;
    const int32_t want = other_finite ? 0 : 1;
    bool implied = false;
    const int64_t walked = for_col_entries(pm, j, [&](int32_t r, double a) {
        if (implied) return;
        const bool eq = pm->row_sense[r] == '=';
        const double base = other_finite ? (upper ? lb : ub) : 0.0;
        // The row bounds x_j from above through its minimum (a > 0) or,
        // for an equality, its maximum (a < 0); from below the other way.
        const bool by_min = upper ? a > 0.0 : a < 0.0;
        double bound;
        if (by_min && min_inf[r] == want)
            bound = base - pm->row_min_gap[r] / a;
        else if (!by_min && eq && max_inf[r] == want)
            bound = base - pm->row_max_gap[r] / a;
        else
            return;
        const double margin = IMPLIED_MARGIN + IMPLIED_MARGIN * std::fabs(bound);
        implied = upper ? bound < ub - margin : bound > lb + margin;
    });
    work_counter_charge(pm->work, (other_finite ? 8.0 : 7.0) * double(walked));
    if (!implied) return false;
    const int64_t counted = for_col_entries(pm, j, [&](int32_t r, double a) {
        // The upper bound counts in the maximum for a > 0, the lower bound
        // in the minimum.
        if ((a > 0.0) == upper)
            max_inf[r]++;
        else
            min_inf[r]++;
    });
    work_counter_charge(pm->work, 4.0 * double(counted));
    return true;
}

// Marks the sides of the columns that their rows imply, shortest columns
// first.
int implied_sides(Env *env, const PresolveModel *pm, const DualBoundsLimits &lim,
                  DualBoundsState *st) {
    const int32_t n = pm->num_cols, m = pm->num_rows;
    for (int32_t r = 0; r < m; r++) {
        st->min_inf[r] = pm->row_min_inf[r];
        st->max_inf[r] = pm->row_max_inf[r];
    }
    // Counting sort of the candidate columns by length, stable.
    int32_t max_len = 0, count = 0;
    for (int32_t j = 0; j < n; j++)
        if (takes_part(pm, j, lim.inf)) max_len = std::max(max_len, pm->col_len[j]);
    EnvArray<int32_t> order, start;
    KSM_TRY(order.reserve(env, n));
    KSM_TRY(start.reserve_zeroed(env, int64_t(max_len) + 2));
    for (int32_t j = 0; j < n; j++)
        if (takes_part(pm, j, lim.inf)) {
            start[pm->col_len[j] + 1]++;
            count++;
        }
    for (int32_t len = 0; len <= max_len; len++) start[len + 1] += start[len];
    for (int32_t j = 0; j < n; j++)
        if (takes_part(pm, j, lim.inf)) order[start[pm->col_len[j]]++] = j;
    work_counter_charge(pm->work, 3.0 * (double(n) + double(m)));

    char *type = st->type.data();
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = order[k];
        uint8_t side = uint8_t(type[j]);
        if ((side & SIDE_UPPER) == 0 && side_implied(pm, j, true, lim, st)) side |= SIDE_UPPER;
        if ((side & SIDE_LOWER) == 0 && side_implied(pm, j, false, lim, st)) side |= SIDE_LOWER;
        type[j] = char(side);
    }
    return 0;
}

// Dual types from the side codes, and the rows' first dual boxes.
void dual_types_and_boxes(const PresolveModel *pm, const DualBoundsLimits &lim,
                          DualBoundsState *st) {
    char *type = st->type.data();
    for (int32_t j = 0; j < pm->num_cols; j++) type[j] = DUAL_BY_SIDE[uint8_t(type[j]) & 3];
    init_boxes(pm, lim, st);
}

// lo_j, hi_j and their infinite counts over the rows' boxes.
void reduced_cost_bounds(const PresolveModel *pm, const DualBoundsLimits &lim,
                         DualBoundsState *st) {
    const double *w = st->w.data(), *z = st->z.data();
    int64_t walked = 0;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        double lo = -pm->col_obj[j], hi = -pm->col_obj[j];
        int32_t n_lo = 0, n_hi = 0;
        if (col_live(pm, j)) {
            walked += for_col_entries(pm, j, [&](int32_t r, double a) {
                // a > 0 takes z_i into the maximum and w_i into the
                // minimum; a < 0 the other way round.
                const double top = a > 0.0 ? z[r] : w[r];
                const double bottom = a > 0.0 ? w[r] : z[r];
                if (top >= lim.inf || top <= -lim.inf)
                    n_hi++;
                else
                    hi = presolve_sum_up(hi, a * top);
                if (bottom >= lim.inf || bottom <= -lim.inf)
                    n_lo++;
                else
                    lo = presolve_sum_down(lo, a * bottom);
            });
        }
        st->lo[j] = lo;
        st->hi[j] = hi;
        st->n_lo[j] = n_lo;
        st->n_hi[j] = n_hi;
    }
    work_counter_charge(pm->work, 7.0 * double(walked));
}

// Moves row r's lower dual bound (lower true) or its upper one to value.
void move_row_bound(const PresolveModel *pm, int32_t r, bool lower, double value,
                    const DualBoundsLimits &lim, DualBoundsState *st, ColumnQueue *q) {
    double units = 0.0;
    const int64_t walked = move_dual_bound(
        r, lower, value, lim, st, q,
        [&](auto &&visit) { return for_row_entries(pm, r, visit); }, &units);
    work_counter_charge(pm->work, 7.0 * double(walked));
}

// The new lower dual bound of row r that column j's sign condition gives
// through its coefficient a, or w_r when it gives none.
double new_lower(int32_t j, int32_t r, double a, char t, const DualBoundsLimits &lim,
                 const DualBoundsState *st) {
    const double z = st->z[r];
    double bound = st->w[r];
    const double lo = st->lo[j], hi = st->hi[j];
    const int32_t n_lo = st->n_lo[j], n_hi = st->n_hi[j];
    if ((t == DUAL_LE || t == DUAL_EQ) && a < -COEF_MIN) {
        // a y_r <= -(the rest of lo_j), the rest taking a z_r out.
        if (n_lo == 0)
            bound = z - std::min(lo, 0.0) / a;
        else if (n_lo == 1 && z >= lim.inf)
            bound = -lo / a;
    }
    if ((t == DUAL_GE || t == DUAL_EQ) && a > COEF_MIN) {
        double b = bound;
        if (n_hi == 0)
            b = z + std::min(-hi, 0.0) / a;
        else if (n_hi == 1 && z >= lim.inf)
            b = -hi / a;
        bound = std::max(bound, b);
    }
    return bound;
}

// The mirror image: the new upper dual bound, or z_r.
double new_upper(int32_t j, int32_t r, double a, char t, const DualBoundsLimits &lim,
                 const DualBoundsState *st) {
    const double w = st->w[r];
    double bound = st->z[r];
    const double lo = st->lo[j], hi = st->hi[j];
    const int32_t n_lo = st->n_lo[j], n_hi = st->n_hi[j];
    if ((t == DUAL_LE || t == DUAL_EQ) && a > COEF_MIN) {
        if (n_lo == 0)
            bound = w - std::min(lo, 0.0) / a;
        else if (n_lo == 1 && w <= -lim.inf)
            bound = -lo / a;
    }
    if ((t == DUAL_GE || t == DUAL_EQ) && a < -COEF_MIN) {
        double b = bound;
        if (n_hi == 0)
            b = w + std::min(-hi, 0.0) / a;
        else if (n_hi == 1 && w <= -lim.inf)
            b = -hi / a;
        bound = std::min(bound, b);
    }
    return bound;
}

// Propagates the columns' sign conditions into the rows' boxes until the
// queue runs empty or its read position has wrapped around too often.
// 0, or 3 with infeas.col or infeas.row set.
int propagate(PresolveModel *pm, const DualBoundsLimits &lim, DualBoundsState *st) {
    ColumnQueue q{st->queue.data(), st->queued.data(), pm->num_cols, 0, 0, 0};
    for (int32_t j = 0; j < pm->num_cols; j++)
        if (col_live(pm, j)) queue_push(&q, j);
    const double step = 100.0 * lim.tol;
    while (q.size > 0) {
        int32_t j = 0;
        if (!queue_take(&q, &j)) break;
        const char t = st->type[j];
        if (dual_infeasible(j, t, lim, st)) {
            pm->infeas.col = j;
            return 3;
        }
        int code = 0;
        const int64_t walked = for_col_entries(pm, j, [&](int32_t r, double a) {
            if (code != 0 || t == DUAL_FREE) return;
            // The lower bound first; the upper one is then taken from the
            // boxes and sums as they stand after it.  Both see the same
            // rest of the column's sum, so the order only keeps a clipped
            // sum within the tolerance from posing as a contradiction.
            const double lower = new_lower(j, r, a, t, lim, st);
            if (lower > -DUAL_BOUND_LIMIT && lower > st->w[r] + step) {
                if (lower > st->z[r] + lim.tol) {
                    pm->infeas.row = r;
                    code = 3;
                    return;
                }
                move_row_bound(pm, r, true, lower, lim, st, &q);
            }
            const double upper = new_upper(j, r, a, t, lim, st);
            if (upper < DUAL_BOUND_LIMIT && upper < st->z[r] - step) {
                if (upper < st->w[r] - lim.tol) {
                    pm->infeas.row = r;
                    code = 3;
                    return;
                }
                move_row_bound(pm, r, false, upper, lim, st, &q);
            }
        });
        work_counter_charge(pm->work, 20.0 * double(walked));
        if (code != 0) return code;
        q.queued[j] = 0;
    }
    return 0;
}

// What the sums say of column j: MOVE_NONE it stays, MOVE_TO_BOUND it goes
// to *value, MOVE_PAST_INFINITY the bound it must go to is infinite (no
// dual value meets the column's conditions).
enum ColumnMove { MOVE_NONE, MOVE_TO_BOUND, MOVE_PAST_INFINITY };

ColumnMove dominated_move(const PresolveModel *pm, const DualBoundsLimits &lim,
                          const DualBoundsState *st, int32_t j, double *value) {
    const double inf = lim.inf;
    if (pm->col_len[j] <= 0 || !takes_part(pm, j, inf)) return MOVE_NONE;
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    if (!(ub - lb > FIXED_RANGE)) return MOVE_NONE;
    const double lo = st->lo[j], hi = st->hi[j];
    const bool hi_finite = st->n_hi[j] == 0, lo_finite = st->n_lo[j] == 0;
    if (lim.presolve == 2 && st->type[j] == DUAL_FREE) {
        // Two finite bounds: a reduced cost of one sign or zero lets
        // the column sit at the bound it prefers.
        if (hi_finite && hi < WEAK_ZERO && lb > -inf) {
            *value = lb;
            return MOVE_TO_BOUND;
        }
        if (lo_finite && lo > -WEAK_ZERO && ub < inf) {
            *value = ub;
            return MOVE_TO_BOUND;
        }
        return MOVE_NONE;
    }
    const double noise = std::fabs(pm->col_obj[j]) * COST_NOISE + lim.optol;
    if (hi_finite && hi < -noise) {
        // d_j > 0: the column sits at its lower bound.
        *value = lb;
        return lb <= -inf ? MOVE_PAST_INFINITY : MOVE_TO_BOUND;
    }
    if (lo_finite && lo > noise) {
        // d_j < 0: at its upper bound.
        *value = ub;
        return ub >= inf ? MOVE_PAST_INFINITY : MOVE_TO_BOUND;
    }
    return MOVE_NONE;
}

// Looks for the reductions: 5 (infeas.col set) when a column would have to
// go to an infinite bound, else 0 with *any set when a column is to be
// fixed or a row made an equality.
int find_reductions(PresolveModel *pm, const DualBoundsLimits &lim, const DualBoundsState *st,
                    bool *any) {
    *any = false;
    work_counter_charge(pm->work, 7.0 * double(pm->num_cols));
    for (int32_t j = 0; j < pm->num_cols; j++) {
        double v = 0.0;
        const ColumnMove move = dominated_move(pm, lim, st, j, &v);
        if (move == MOVE_PAST_INFINITY) {
            pm->infeas.col = j;
            return 5;
        }
        if (move == MOVE_TO_BOUND) *any = true;
    }
    if (!*any) *any = has_tight_rows(pm, lim, st);
    return 0;
}

// Fixes the columns whose reduced cost the sums show to be of one sign.
// 0 or a code of presolve_fix_col.
int fix_dominated(Env *env, PresolveModel *pm, const DualBoundsLimits &lim,
                  const DualBoundsState *st) {
    for (int32_t j = 0; j < pm->num_cols; j++) {
        double v = 0.0;
        if (dominated_move(pm, lim, st, j, &v) == MOVE_TO_BOUND)
            KSM_TRY(presolve_fix_col(env, pm, j, v, lim.inf, 1));
    }
    return 0;
}

// Whether the reductions rest on a dual point (dual_point.h): the sign
// conditions come from the columns that take part.
int dual_point_shown(Env *env, PresolveModel *pm, const DualBoundsLimits &lim, int *shown) {
    EnvArray<uint8_t> part;
    KSM_TRY(part.reserve(env, std::max(pm->num_cols, 1)));
    for (int32_t j = 0; j < pm->num_cols; j++) part[j] = takes_part(pm, j, lim.inf) ? 1 : 0;
    return presolve_dual_point_shown(env, pm, part.data(), true, shown);
}

}  // namespace

int presolve_lp_dual_bounds(PresolveModel *pm, Env *env) {
    if (pm->arr.mode == 0 || pm->arr.col_start == nullptr || pm->arr.row_start == nullptr)
        return 0;
    if (pm->num_cols <= 0) return 0;
    const ParamValues &pv = env->pv;
    const DualBoundsLimits lim{pv.FeasibilityTol, pv.OptimalityTol, pv.KEST_PAR_INFBOUND,
                               pv.Presolve};
    DualBoundsState st;
    KSM_TRY(alloc_state(env, pm->num_cols, pm->num_rows, false, &st));

    side_codes(pm, lim, &st);
    work_counter_charge(pm->work, 2.0 * double(pm->num_rows) + 4.0 * double(pm->num_cols));
    // A barrier run that wants a crossover basis keeps the columns' bounds
    // as they are: no side counts as implied.
    const bool barrier_basis = pv.Method == 2 && pv.Crossover != 0 && pv.SolutionTarget <= 0;
    if (pm->load.lp_conservative == 0 && !barrier_basis) KSM_TRY(implied_sides(env, pm, lim, &st));
    dual_types_and_boxes(pm, lim, &st);
    reduced_cost_bounds(pm, lim, &st);
    KSM_TRY(propagate(pm, lim, &st));
    // The fixings and equalities describe the optimal solutions: they are
    // made only where the dual has a point, never on an LP they could turn
    // from unbounded into bounded.
    bool any = false;
    const int verdict = find_reductions(pm, lim, &st, &any);
    if (verdict != 0) return verdict;
    int shown = 0;
    if (any) KSM_TRY(dual_point_shown(env, pm, lim, &shown));
    if (shown) {
        KSM_TRY(fix_dominated(env, pm, lim, &st));
        tight_rows_to_equalities(pm, lim, &st);
    }
    work_counter_charge(pm->work, 5.0 * double(pm->num_rows));
    return 0;
}
