// The column passes of the LP presolve loop on the array form.
#include "presolve/lp/lp_col_passes.h"

#include <algorithm>
#include <cmath>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/dual_fixing.h"
#include "presolve/kernel/implied_bounds.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// A coefficient at or below this in magnitude tells nothing about its
// column.
constexpr double COEF_IGNORED = 1e-9;
// A bound range below this counts as none.
constexpr double RANGE_NONE = 1e-13;
// A cost at or below this in magnitude leaves a column singleton's row as
// it is.
constexpr double COST_NEGLIGIBLE = 1e-10;
// Slack with which an implied bound counts as the column's own.
constexpr double IMPLIED_SLACK = 1e-9;
// Ranges the small-range pass leaves alone, and its default threshold.
constexpr double SMALL_RANGE_FLOOR = 1e-10;
constexpr double SMALL_RANGE_DEFAULT = 1e-8;

// The tolerances of the column pass.
struct ColPassTols {
    double inf;    // KEST_PAR_INFBOUND
    double tol;    // FeasibilityTol
    double optol;  // OptimalityTol
    double near;   // bound range below which a column is near-fixed
};

ColPassTols col_pass_tols(Env *env) {
    const int focus = env->pv.NumericFocus;
    ColPassTols t;
    t.inf = presolve_inf_bound(env);
    t.tol = env->pv.FeasibilityTol;
    t.optol = env->pv.OptimalityTol;
    t.near = focus <= 0 ? 1e-10 : focus == 1 ? 1e-11 : 1e-12;
    return t;
}

// The passes read both array copies; on a model that kept only the linked
// form (an LP with SOS constraints) they do nothing.
bool arrays_ready(const PresolveModel *pm) {
    return pm->arr.mode != 0 && pm->arr.col_start != nullptr && pm->arr.col_len != nullptr &&
           pm->arr.row_start != nullptr && pm->arr.row_len != nullptr;
}


// Entry p of the column-wise arrays lies in a live row; entry q of the
// row-wise arrays in a live column.
bool col_entry_live(const PresolveModel *pm, int64_t p) {
    const int32_t r = pm->arr.col_row[p];
    return r >= 0 && pm->row_len[r] >= 0;
}
bool row_entry_live(const PresolveModel *pm, int64_t q) {
    const int32_t k = pm->arr.row_col[q];
    return k >= 0 && pm->col_len[k] >= 0;
}

void mark_col(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}
void mark_row(PresolveModel *pm, int32_t r) {
    if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, r);
}

int infeasible(PresolveModel *pm, int32_t j) {
    pm->infeas.col = j;
    return 3;
}

// Fixes an empty column without flags at v, with its record.
int fix_empty_col(Env *env, PresolveModel *pm, int32_t j, double v, double inf) {
    KSM_TRY(presolve_fix_col(env, pm, j, v, inf, 1));
    pm->col_len[j] = -1;
    return 0;
}

// The value at which an empty column of cost c is fixed in the column
// pass: the bound its cost prefers, else a finite bound (the lower one
// first), else 0.  false (unbounded) when the preferred bound is infinite.
// OptimalityTol decides only whether an infinite preferred bound makes the
// model unbounded: a cost within it still prefers its bound when that is
// finite (an objective scaled down puts whole costs within the tolerance,
// and the other bound would cost up to the cost times the column's range).
bool empty_col_value(const PresolveModel *pm, int32_t j, const ColPassTols &t, double *v) {
    const double c = pm->col_obj[j], lb = pm->col_lb[j], ub = pm->col_ub[j];
    if (c > t.optol) {
        *v = lb;
        return lb > -t.inf;
    }
    if (c < -t.optol) {
        *v = ub;
        return ub < t.inf;
    }
    if (c >= 0.0)
        *v = lb > -t.inf ? lb : ub < t.inf ? ub : 0.0;
    else
        *v = ub < t.inf ? ub : lb > -t.inf ? lb : 0.0;
    return true;
}

// What the singleton steps leave to the caller.
enum SingletonNext {
    SINGLETON_DONE,      // the column was substituted or its row changed
    SINGLETON_LEAVE,     // nothing more for this column
    SINGLETON_DUAL_FIX,  // on to dual fixing
};

// The live entry of a column singleton.
struct SingletonEntry {
    int32_t row;
    double coef;
    int64_t col_pos;  // its position in the column-wise arrays
};

bool find_singleton_entry(PresolveModel *pm, int32_t j, SingletonEntry *e) {
    const int64_t begin = presolve_arr_col_begin(pm, j), end = presolve_arr_col_end(pm, j);
    work_counter_charge(pm->work, 3.0 * double(end - begin));
    for (int64_t p = begin; p < end; p++) {
        if (!col_entry_live(pm, p)) continue;
        e->row = pm->arr.col_row[p];
        e->coef = pm->arr.col_val[p];
        e->col_pos = p;
        return true;
    }
    return false;
}

// Whether substituting column j (coefficient a in row r) keeps every other
// column of the row within the multiplier limit.
bool multipliers_allow(Env *env, PresolveModel *pm, int32_t j, int32_t r, double a) {
    const double limit = env->pv.KEST_PAR_AGGMULTLIMIT;
    const double lo_j = pm->col_subst_min_factor[j], hi_j = pm->col_subst_max_factor[j];
    const int64_t begin = presolve_arr_row_begin(pm, r), end = presolve_arr_row_end(pm, r);
    bool ok = true;
    int64_t q = begin;
    for (; q < end && ok; q++) {
        const int32_t k = pm->arr.row_col[q];
        if (k == j || !row_entry_live(pm, q)) continue;
        const double m = std::fabs(pm->arr.row_val[q] / a);
        if (std::min(pm->col_subst_min_factor[k], m * lo_j) < 1.0 / limit ||
            std::max(pm->col_subst_max_factor[k], m * hi_j) > limit)
            ok = false;
    }
    work_counter_charge(pm->work, 2.0 * double(q - begin));
    return ok;
}

// Substitutes the free or implied-free column singleton j out through its
// row: x_j = (rhs - sum a_k x_k) / a.  Its cost moves into the constant and
// the row's other columns; the row goes with it.
int substitute_singleton(Env *env, PresolveModel *pm, int32_t j, const SingletonEntry &e) {
    const int32_t r = e.row;
    const double a = e.coef;
    const double constant = pm->row_rhs[r] / a;
    KSM_TRY(reduction_log_subst_singleton(env, pm, 0, j, r, constant, a));
    const double c = pm->col_obj[j];
    pm->obj_constant += constant * c;
    pm->col_obj[j] = 0.0;
    const int64_t begin = presolve_arr_row_begin(pm, r), end = presolve_arr_row_end(pm, r);
    for (int64_t q = begin; q < end; q++) {
        const int32_t k = pm->arr.row_col[q];
        if (k < 0) continue;
        if (k != j && pm->col_len[k] >= 0) {
            mark_col(pm, k);
            pm->col_obj[k] = presolve_cost_minus(env, pm->col_obj[k], pm->arr.row_val[q] * c / a);
            pm->col_len[k]--;
        }
        pm->arr.row_col[q] = -1;
    }
    work_counter_charge(pm->work, 6.0 * double(end - begin));
    pm->arr.col_row[e.col_pos] = -1;
    pm->row_len[r] = -3;
    pm->col_len[j] = -(r + 3);
    pm->arr.col_len[j] = -1;
    return 0;
}

// Negates row r in both matrix forms with its right-hand side and its
// activity data.
void negate_row(PresolveModel *pm, int32_t r) {
    const int64_t begin = presolve_arr_row_begin(pm, r), end = presolve_arr_row_end(pm, r);
    double units = 5.0 * double(end - begin);
    for (int64_t q = begin; q < end; q++) {
        pm->arr.row_val[q] = -pm->arr.row_val[q];
        const int32_t k = pm->arr.row_col[q];
        if (k < 0 || pm->col_len[k] < 0) continue;
        for (int64_t p = presolve_arr_col_begin(pm, k); p < presolve_arr_col_end(pm, k); p++) {
            units += 2.0;
            if (pm->arr.col_row[p] == r) {
                pm->arr.col_val[p] = -pm->arr.col_val[p];
                break;
            }
        }
    }
    work_counter_charge(pm->work, units);
    pm->row_rhs[r] = -pm->row_rhs[r];
    const double max_gap = pm->row_max_gap[r];
    pm->row_max_gap[r] = -pm->row_min_gap[r];
    pm->row_min_gap[r] = -max_gap;
    std::swap(pm->row_max_inf[r], pm->row_min_inf[r]);
}

// The equality row of a costless column singleton j that is free on one
// side becomes an inequality: with j at its bound on the other side, the
// row says what j's own bound said.  The record lets postsolve compute j
// from the row.
SingletonNext equality_to_inequality(Env *env, PresolveModel *pm, int32_t j,
                                     const SingletonEntry &e, double lower, double upper,
                                     const ColPassTols &t, int *rc) {
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    if (!(std::fabs(pm->col_obj[j]) < COST_NEGLIGIBLE)) return SINGLETON_LEAVE;
    int32_t side;
    if (ub >= t.inf)
        side = 1;
    else if (lb <= -t.inf)
        side = 2;
    else if (upper < ub + IMPLIED_SLACK)
        side = 1;
    else if (lower > lb - IMPLIED_SLACK)
        side = 2;
    else
        return SINGLETON_LEAVE;
    const int32_t r = e.row;
    const double a = e.coef;
    *rc = reduction_log_subst_singleton(env, pm, side, j, r, pm->row_rhs[r] / a, a);
    if (*rc != 0) return SINGLETON_DONE;
    // The row stays in the model.
    pm->counts.rows_removed--;
    if ((a < 0.0 && side == 1) || (a > 0.0 && side == 2)) negate_row(pm, r);
    mark_row(pm, r);
    if (pm->worklist != nullptr) presolve_mark_row_cols(pm->worklist, pm, r);
    pm->row_sense[r] = '<';
    // No record of its own: the substitution record restores the column.
    *rc = presolve_fix_col(env, pm, j, side == 1 ? lb : ub, t.inf, 0);
    if (*rc != 0) return SINGLETON_DONE;
    pm->col_len[j] = -(r + 3);
    return SINGLETON_DONE;
}

// The singleton steps of the column pass for column j without flags.
SingletonNext singleton_col(Env *env, PresolveModel *pm, int32_t j, const ColPassTols &t,
                            int *rc) {
    *rc = 0;
    SingletonEntry e;
    if (!find_singleton_entry(pm, j, &e)) return SINGLETON_LEAVE;
    const double lb = pm->col_lb[j], ub = pm->col_ub[j], c = pm->col_obj[j];
    const double a = e.coef;
    if (!(std::fabs(a) > COEF_IGNORED)) return SINGLETON_LEAVE;
    const double range = ub - lb;
    if (std::fabs(a) * range < 1e-6 && range * std::fabs(c) > 1e-6) return SINGLETON_LEAVE;
    const bool eq = pm->row_sense[e.row] == '=';
    // In an inequality, a cost that pushes the column the way the row
    // does not limit it is for dual fixing.
    if (!eq && ((a > 0.0 && c > COEF_IGNORED) || (a < 0.0 && c < -COEF_IGNORED)))
        return SINGLETON_DUAL_FIX;
    const SingletonNext otherwise = eq ? SINGLETON_LEAVE : SINGLETON_DUAL_FIX;

    bool substitute = lb <= -t.inf && ub >= t.inf;
    double lower = -t.inf, upper = t.inf;
    if (!substitute) {
        presolve_col_implied_bounds_arr(pm, j, t.inf, &lower, &upper);
        if (upper < lb - t.tol || lower > ub + t.tol) {
            const double s = std::max(1.0 / std::fabs(a), 1.0);
            if (upper - lb < -s * t.tol || lower - ub > s * t.tol) {
                *rc = infeasible(pm, j);
                return SINGLETON_DONE;
            }
            return otherwise;
        }
        const bool upper_free = ub >= t.inf || upper <= ub + IMPLIED_SLACK;
        const bool lower_free = lb <= -t.inf || lower >= lb - IMPLIED_SLACK;
        substitute = upper_free && lower_free;
    }
    if (substitute) {
        if (!multipliers_allow(env, pm, j, e.row, a)) return otherwise;
        *rc = substitute_singleton(env, pm, j, e);
        return SINGLETON_DONE;
    }
    if (eq) return equality_to_inequality(env, pm, j, e, lower, upper, t, rc);
    return otherwise;
}

}  // namespace

int32_t presolve_col_implied_bounds_arr(PresolveModel *pm, int32_t j, double inf, double *lower,
                                        double *upper) {
    double lo = -inf, hi = inf;
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    const int64_t begin = presolve_arr_col_begin(pm, j), end = presolve_arr_col_end(pm, j);
    for (int64_t p = begin; p < end; p++) {
        if (!col_entry_live(pm, p)) continue;
        presolve_row_implied_col_bounds(pm->row_max_inf, pm->row_min_inf, pm->row_max_gap,
                                        pm->row_min_gap, pm->row_sense, pm->arr.col_row[p],
                                        pm->arr.col_val[p], inf, lb, ub, &lo, &hi);
    }
    work_counter_charge(pm->work, 8.0 * double(end - begin));
    *lower = lo;
    *upper = hi;
    return pm->col_len[j];
}

int presolve_lp_fix_near_fixed_col(Env *env, PresolveModel *pm, int32_t j, double tol) {
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    const double d = ub - lb;
    if (lb - ub > 2.0 * tol) return infeasible(pm, j);
    const double inf = presolve_inf_bound(env);
    // Bounds that meet at an infinite value leave no value to fix at.
    if (!(lb > -inf && ub < inf)) return 0;
    if (d > RANGE_NONE) {
        double largest = 0.0;
        const int64_t begin = presolve_arr_col_begin(pm, j), end = presolve_arr_col_end(pm, j);
        for (int64_t p = begin; p < end; p++)
            if (col_entry_live(pm, p)) largest = std::max(largest, std::fabs(pm->arr.col_val[p]));
        work_counter_charge(pm->work, 3.0 * double(end - begin));
        if (largest * d > tol) return 0;
    }
    const double c = pm->col_obj[j];
    double v;
    if (std::fabs(d * c) < 0.01 * tol)
        v = lb <= 0.0 && 0.0 <= ub ? 0.0 : 0.5 * (lb + ub);
    else
        v = c > 0.0 ? lb : ub;
    KSM_TRY(presolve_fix_col(env, pm, j, v, inf, 1));
    // A column whose flags keep it stays empty with its own bounds.
    if (pm->col_len[j] >= 0) {
        pm->col_lb[j] = lb;
        pm->col_ub[j] = ub;
    }
    return 0;
}

int presolve_lp_cols(PresolveModel *pm, Env *env) {
    if (pm->worklist == nullptr || !arrays_ready(pm)) return 0;
    const ColPassTols t = col_pass_tols(env);
    const bool dual = pm->settings.dual_reductions != 0;
    int32_t n = 0;
    int32_t *cols = nullptr;
    presolve_take_pending_cols(pm->worklist, pm, &n, &cols);
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = cols[k];
        if (j < 0 || j >= pm->num_cols || pm->col_len[j] < 0) continue;
        const double lb = pm->col_lb[j], ub = pm->col_ub[j];
        if (lb > ub + t.tol) return infeasible(pm, j);
        if (ub - lb <= t.near) {
            KSM_TRY(presolve_lp_fix_near_fixed_col(env, pm, j, t.tol));
            continue;
        }
        if (!dual) continue;
        if (pm->col_flags[j] == 0 && pm->col_len[j] == 0) {
            double v;
            if (!empty_col_value(pm, j, t, &v)) {
                pm->infeas.col = j;
                return 5;
            }
            KSM_TRY(fix_empty_col(env, pm, j, v, t.inf));
            continue;
        }
        if (pm->col_flags[j] == 0 && pm->col_len[j] == 1) {
            int rc = 0;
            const SingletonNext next = singleton_col(env, pm, j, t, &rc);
            KSM_TRY(rc);
            if (next != SINGLETON_DUAL_FIX) continue;
        }
        KSM_TRY(presolve_lp_dual_fix_col(env, pm, j, t.inf, t.optol));
    }
    return 0;
}

int presolve_lp_empty_cols(PresolveModel *pm, Env *env) {
    if (!arrays_ready(pm)) return 0;
    const ColPassTols t = col_pass_tols(env);
    const int32_t n = pm->num_cols;
    work_counter_charge(pm->work, 8.0 * double(n));
    for (int32_t j = 0; j < n; j++) {
        if (pm->col_len[j] != 0 || pm->col_flags[j] != 0) continue;
        const double c = pm->col_obj[j], lb = pm->col_lb[j], ub = pm->col_ub[j];
        if (lb > ub + t.tol) return infeasible(pm, j);
        double v;
        if (c > t.optol) {
            if (lb <= -t.inf) {
                pm->infeas.col = j;
                return 5;
            }
            v = lb;
        } else if (c < -t.optol) {
            if (ub >= t.inf) {
                pm->infeas.col = j;
                return 5;
            }
            v = ub;
        } else if (c >= 0.0) {
            v = lb > -t.inf ? lb : ub < t.inf ? ub : 0.0;
        } else {
            v = ub < t.inf ? ub : lb > -t.inf ? lb : 0.0;
        }
        KSM_TRY(fix_empty_col(env, pm, j, v, t.inf));
    }
    work_counter_charge(pm->work, 4.0 * double(n));
    for (int32_t j = 0; j < n; j++) {
        if (pm->col_len[j] > 0 && pm->col_ub[j] < pm->col_lb[j] + SMALL_RANGE_FLOOR)
            KSM_TRY(presolve_lp_fix_near_fixed_col(env, pm, j, t.tol));
    }
    return 0;
}

int presolve_lp_small_range_cols(PresolveModel *pm, Env *env) {
    if (!arrays_ready(pm)) return 0;
    const double fix_tol = env->pv.KEST_PAR_FIXTOL;
    const int32_t n = pm->num_cols;
    const bool asked = fix_tol >= 0.0;
    if (!asked && !(n >= 10000 && env->pv.KEST_PAR_INTBASIS <= 0)) return 0;
    if (asked && fix_tol <= SMALL_RANGE_FLOOR) return 0;
    const double threshold = asked ? fix_tol : SMALL_RANGE_DEFAULT;
    const int64_t batch = asked ? 1 : std::max<int64_t>(5000, int64_t(0.2 * double(n)));
    const double tol = env->pv.FeasibilityTol;
    const double inf = presolve_inf_bound(env);

    int64_t count = 0;
    for (int32_t j = 0; j < n; j++) {
        if (pm->col_len[j] < 0 || pm->col_flags[j] != 0) continue;
        const double range = pm->col_ub[j] - pm->col_lb[j];
        if (range < -tol) return infeasible(pm, j);
        if (range > SMALL_RANGE_FLOOR && range <= threshold) count++;
    }
    if (count < batch) return 0;

    // The candidates, then the columns taken; per row, the largest and the
    // smallest activity that the columns taken so far can add (kept apart
    // from the rows' activity data, which stay valid).
    EnvArray<int32_t> cand;
    EnvArray<double> acc_hi, acc_lo;
    KSM_TRY(cand.reserve(env, count));
    KSM_TRY(acc_hi.reserve_zeroed(env, std::max(pm->num_rows, 1)));
    KSM_TRY(acc_lo.reserve_zeroed(env, std::max(pm->num_rows, 1)));
    const double *lb = pm->col_lb;
    const double *ub = pm->col_ub;
    {
        int64_t c = 0;
        for (int32_t j = 0; j < n; j++) {
            if (pm->col_len[j] < 0 || pm->col_flags[j] != 0) continue;
            const double range = ub[j] - lb[j];
            if (range > SMALL_RANGE_FLOOR && range <= threshold) cand[c++] = j;
        }
        std::sort(cand.data(), cand.data() + count, [&](int32_t x, int32_t y) {
            const double rx = ub[x] - lb[x], ry = ub[y] - lb[y];
            return rx < ry || (rx == ry && x < y);
        });
        work_counter_charge(pm->work, 4.0 * double(count) * std::log2(double(count) + 1.0));
    }
    int64_t taken = 0;
    for (int64_t c = 0; c < count; c++) {
        const int32_t j = cand[c];
        const double range = ub[j] - lb[j];
        const int64_t begin = presolve_arr_col_begin(pm, j), end = presolve_arr_col_end(pm, j);
        bool accept = true;
        for (int64_t p = begin; p < end && accept; p++) {
            if (!col_entry_live(pm, p)) continue;
            const int32_t r = pm->arr.col_row[p];
            if (2.0 * threshold < std::fabs(pm->arr.col_val[p]) * range + (acc_hi[r] - acc_lo[r]))
                accept = false;
        }
        work_counter_charge(pm->work, 6.0 * double(end - begin) + 6.0);
        if (!accept) continue;
        for (int64_t p = begin; p < end; p++) {
            if (!col_entry_live(pm, p)) continue;
            const int32_t r = pm->arr.col_row[p];
            const double a = pm->arr.col_val[p];
            acc_hi[r] += a * (a > 0.0 ? ub[j] : lb[j]);
            acc_lo[r] += a * (a > 0.0 ? lb[j] : ub[j]);
        }
        work_counter_charge(pm->work, 7.0 + 6.0 * double(end - begin));
        cand[taken++] = j;
    }
    if (taken < batch || taken < 1) return 0;
    pm->pass_state.fixing_state = ub[cand[taken - 1]] - lb[cand[taken - 1]];
    for (int64_t c = 0; c < taken; c++) {
        const int32_t j = cand[c];
        double v;
        if (lb[j] == 0.0 || ub[j] == 0.0)
            v = 0.0;
        else
            v = lb[j] + ub[j] >= 0.0 ? lb[j] : ub[j];
        KSM_TRY(presolve_fix_col(env, pm, j, v, inf, 1));
    }
    return 0;
}
