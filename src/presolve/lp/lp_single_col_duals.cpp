// Dual arguments on single columns of the LP presolve loop
// (lp_single_col_duals.h), on the array form of the working model.
#include "presolve/lp/lp_single_col_duals.h"

#include <algorithm>
#include <cmath>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/lp/lp_col_passes.h"
#include "presolve/lp/lp_implied_bounds.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Sums of this size or more are too large to argue with.
constexpr double SUM_LIMIT = 1e10;
// A cost within this of 0 pushes the column neither way.
constexpr double COST_ZERO = 1e-10;
// A coefficient of this magnitude or less takes no part in the implied
// dual argument.
constexpr double COEF_ZERO = 1e-13;
// The relaxation of a bound that must not compete with a row:
// 0.001 (1 + |v|).
constexpr double RELAX_ABS = 0.001;
constexpr double RELAX_REL = 0.001;

bool live_col(const PresolveModel *pm, int32_t j) { return j >= 0 && pm->col_len[j] >= 0; }
bool live_row(const PresolveModel *pm, int32_t r) { return r >= 0 && pm->row_len[r] >= 0; }

bool array_form(const PresolveModel *pm) {
    return pm->arr.mode != 0 && pm->arr.row_start != nullptr && pm->arr.col_start != nullptr;
}

void mark_col(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}

void mark_row(PresolveModel *pm, int32_t r) {
    if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, r);
}

// Removes a row: its live entries go (their columns marked and shortened),
// the row gets the removal code.  4 units per entry.
void kill_row(PresolveModel *pm, int32_t r, int32_t code) {
    const PresolveArrSpan s = presolve_arr_row_span(pm, r);
    for (int64_t p = s.begin; p < s.end; p++) {
        const int32_t j = pm->arr.row_col[p];
        if (!live_col(pm, j)) continue;
        mark_col(pm, j);
        pm->col_len[j]--;
        pm->arr.row_col[p] = -1;
    }
    work_counter_charge(pm->work, 4.0 * double(s.end - s.begin));
    pm->row_len[r] = code;
}

// One direction g of one row (g -1: an equality taken as -row <= -rhs):
// fixes the dominated singletons.  keys and slots have room for the row's
// entries; slots hold entry offsets within the row.
int dominated_in_direction(PresolveModel *pm, Env *env, int32_t r, double g, double *keys,
                           int32_t *slots) {
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const PresolveArrSpan sp = presolve_arr_row_span(pm, r);
    double t = g * pm->row_rhs[r];
    double S = 0.0;
    int32_t n_single = 0, n_live = 0;
    for (int64_t p = sp.begin; p < sp.end; p++) {
        const int32_t j = pm->arr.row_col[p];
        if (!live_col(pm, j)) continue;
        n_live++;
        const double u = g * pm->arr.row_val[p];
        if (pm->col_len[j] != 1 || pm->col_flags[j] != 0) {
            // The room the other columns leave at their lowest use.
            t -= u > 0.0 ? u * pm->col_lb[j] : u * pm->col_ub[j];
            continue;
        }
        S += u >= 0.0 ? u * pm->col_ub[j] : u * pm->col_lb[j];
        keys[n_single] = -pm->col_obj[j] / u;
        slots[n_single] = int32_t(p - sp.begin);
        n_single++;
    }
    if (n_single < 2 || n_single == n_live || !(t < SUM_LIMIT) || !(S < SUM_LIMIT) ||
        !(S >= t + 1e-6))
        return 0;
    // The singletons by their gain per unit of room, the smallest first:
    // each is fixed while the better ones can still fill the room.
    sort_dbl_asc_int(n_single, keys, slots);
    int32_t n_fix = 0;
    for (int32_t k = 0; k < n_single; k++) {
        const int64_t p = sp.begin + slots[k];
        const int32_t j = pm->arr.row_col[p];
        const double v = std::fabs((pm->col_ub[j] - pm->col_lb[j]) * g * pm->arr.row_val[p]);
        if (v > SUM_LIMIT) break;
        S -= v;
        if (S < t - 1e-10) break;
        n_fix++;
    }
    for (int32_t k = 0; k < n_fix; k++) {
        const int64_t p = sp.begin + slots[k];
        const int32_t j = pm->arr.row_col[p];
        const double u = g * pm->arr.row_val[p];
        KSM_TRY(presolve_fix_col(env, pm, j, u > 0.0 ? pm->col_lb[j] : pm->col_ub[j], inf, 1));
    }
    return 0;
}

}  // namespace

int presolve_lp_dominated_singletons(PresolveModel *pm, Env *env) {
    if (pm->load.lp_conservative != 0 || pm->settings.dual_reductions == 0 || pm->pwl.num_cols > 0)
        return 0;
    if (!array_form(pm) || pm->worklist == nullptr) return 0;
    int32_t n = 0;
    int32_t *rows = nullptr;
    presolve_take_pending_rows(pm->worklist, pm, &n, &rows);
    int32_t longest = 0;
    for (int32_t k = 0; k < n; k++)
        if (pm->row_len[rows[k]] >= 0) longest = std::max(longest, pm->arr.row_len[rows[k]]);
    EnvArray<double> keys;
    EnvArray<int32_t> slots;
    KSM_TRY(keys.reserve(env, longest));
    KSM_TRY(slots.reserve(env, longest));
    for (int32_t k = 0; k < n; k++) {
        const int32_t r = rows[k];
        if (pm->row_len[r] < 0) continue;
        if (pm->row_sense[r] == '=')
            KSM_TRY(dominated_in_direction(pm, env, r, -1.0, keys.data(), slots.data()));
        KSM_TRY(dominated_in_direction(pm, env, r, 1.0, keys.data(), slots.data()));
    }
    return 0;
}

int presolve_lp_rows_to_equalities(PresolveModel *pm, Env *env) {
    if (!array_form(pm) || pm->worklist == nullptr) return 0;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const bool relax_always = pm->load.lp_conservative != 0 ||
                              (env->pv.KEST_PAR_INTBASIS <= 0 &&
                               env->context.sub_solve_level < 2);
    int32_t n = 0;
    int32_t *cols = nullptr;
    presolve_take_pending_cols(pm->worklist, pm, &n, &cols);
    double units = 20.0 * double(n);
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = cols[k];
        if (pm->col_len[j] <= 0 || pm->col_flags[j] != 0) continue;
        const double lb = pm->col_lb[j], ub = pm->col_ub[j], c = pm->col_obj[j];
        if (!(lb < ub - 1e-10)) continue;
        // The row that blocks an increase (P) and the one that blocks a
        // decrease (Q), each only when it is the only one.
        int32_t P = -1, Q = -1;
        bool p_ok = c <= COST_ZERO, q_ok = c >= -COST_ZERO;
        bool in_equality = false;
        const PresolveArrSpan sp = presolve_arr_col_span(pm, j);
        units += 4.0 * double(sp.end - sp.begin);
        for (int64_t p = sp.begin; p < sp.end && !in_equality; p++) {
            const int32_t r = pm->arr.col_row[p];
            if (!live_row(pm, r)) continue;
            if (pm->row_sense[r] == '=') {
                in_equality = true;
                break;
            }
            const double a = pm->arr.col_val[p];
            if (a > 0.0) {
                if (P < 0 && p_ok)
                    P = r;
                else
                    p_ok = false;
            } else if (a < 0.0) {
                if (Q < 0 && q_ok)
                    Q = r;
                else
                    q_ok = false;
            }
        }
        if (in_equality) continue;
        if (!p_ok) P = -1;
        if (!q_ok) Q = -1;
        if (P < 0 && Q < 0) continue;
        double L = -inf, U = inf;
        bool implied = false;
        auto implied_bounds = [&] {
            if (implied) return;
            presolve_col_implied_bounds_arr(pm, j, inf, &L, &U);
            implied = true;
        };
        if (Q >= 0 && lb > -inf) {
            implied_bounds();
            if (lb - 1e-9 > L) Q = -1;
        }
        if (P >= 0) {
            bool usable = true;
            if (ub < inf) {
                implied_bounds();
                usable = !(U > ub + 1e-9);
            }
            if (usable && (Q < 0 || pm->row_len[Q] >= pm->row_len[P])) {
                if (ub < inf && (relax_always || ub < U + RELAX_ABS + RELAX_REL * std::fabs(U))) {
                    const double relaxed = ub + RELAX_ABS + RELAX_REL * std::fabs(ub);
                    presolve_update_row_activity(pm, j, lb, ub, lb, relaxed, inf);
                    pm->col_ub[j] = relaxed;
                    mark_col(pm, j);
                }
                pm->row_sense[P] = '=';
                pm->counts.ineqs_to_eqs++;
                mark_row(pm, P);
                continue;
            }
        }
        if (Q >= 0) {
            if (lb > -inf && (relax_always || lb > L - RELAX_ABS - RELAX_REL * std::fabs(L))) {
                const double relaxed = lb - RELAX_ABS - RELAX_REL * std::fabs(lb);
                presolve_update_row_activity(pm, j, lb, ub, relaxed, ub, inf);
                pm->col_lb[j] = relaxed;
                mark_col(pm, j);
            }
            pm->row_sense[Q] = '=';
            pm->counts.ineqs_to_eqs++;
            mark_row(pm, Q);
        }
    }
    work_counter_charge(pm->work, units);
    return 0;
}

namespace {

// The per-row data of the implied dual pass: each inequality row's maximum
// slack and infinite count over the copies, computed once per pass.
struct RowMaxima {
    EnvArray<double> slack;
    EnvArray<int32_t> inf_count;
    EnvArray<uint8_t> done;
};

// Removes column j (zero cost) with all its rows.  The rows whose
// coefficient has the sign opposite to the one the record recomputes the
// column from go first: at the value the record gives they hold anyway.
// The record keeps the other rows, from which postsolve takes the column's
// value: the smallest value they allow below ub (direction down) for a
// cost of 0 or more, the largest above lb (up) for a negative one.  0 or
// 10001 (nothing changed).
int remove_col_with_rows(Env *env, PresolveModel *pm, int32_t j, EnvArray<int32_t> &dropped) {
    const double c = pm->col_obj[j];
    const bool up = c < 0.0;
    const PresolveArrSpan sp = presolve_arr_col_span(pm, j);
    int32_t n_drop = 0;
    for (int64_t p = sp.begin; p < sp.end; p++) {
        const int32_t r = pm->arr.col_row[p];
        if (!live_row(pm, r)) continue;
        const double a = pm->arr.col_val[p];
        if (up ? a > 0.0 : a < 0.0) dropped[n_drop++] = r;
    }
    // The record is written with the dropped rows out of sight, so that a
    // failed write leaves the model as it was.
    for (int32_t k = 0; k < n_drop; k++) {
        const int32_t r = dropped[k];
        dropped[n_drop + k] = pm->row_len[r];
        pm->row_len[r] = -1;
    }
    const double start = up ? pm->col_lb[j] : pm->col_ub[j];
    const int rc = reduction_log_col_from_rows_arrays(env, pm, j, start, up ? 1 : 0);
    for (int32_t k = 0; k < n_drop; k++) pm->row_len[dropped[k]] = dropped[n_drop + k];
    KSM_TRY(rc);
    // Every row of the column goes with its entries; the record counted
    // the rows it keeps.
    double units = 3.0 * double(sp.end - sp.begin);
    for (int64_t p = sp.begin; p < sp.end; p++) {
        const int32_t r = pm->arr.col_row[p];
        if (!live_row(pm, r)) continue;
        kill_row(pm, r, -1);
        pm->arr.col_row[p] = -1;
    }
    pm->counts.rows_removed += n_drop;
    work_counter_charge(pm->work, units);
    pm->arr.col_len[j] = -1;
    pm->col_len[j] = -2;
    return 0;
}

}  // namespace

int presolve_lp_implied_dual(Env *env, PresolveModel *pm) {
    if (!array_form(pm) || pm->worklist == nullptr) return 0;
    if (pm->scratch.dim_capacity < pm->num_cols)
        KSM_TRY(presolve_reserve_dim_scratch(env, pm, pm->num_cols));
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const double T = 1000.0 * env->pv.OptimalityTol;
    double *lo = pm->scratch.dim_f64, *up = pm->scratch.dim_values;

    int32_t n_cols = 0;
    int32_t *cols_pending = nullptr;
    presolve_pending_cols(pm->worklist, &n_cols, &cols_pending);
    int32_t n_rows = 0;
    int32_t *pending = nullptr;
    presolve_take_pending_rows(pm->worklist, pm, &n_rows, &pending);
    // Both lists live in the worklist, which rows or columns added by the
    // reduction round inside the tightening reallocate: the pass works on
    // copies of them.
    EnvArray<int32_t> listed_rows, listed_cols;
    KSM_TRY(listed_rows.reserve(env, n_rows > 0 ? n_rows : 1));
    KSM_TRY(listed_cols.reserve(env, n_cols > 0 ? n_cols : 1));
    std::copy(pending, pending + n_rows, listed_rows.data());
    std::copy(cols_pending, cols_pending + n_cols, listed_cols.data());
    const int32_t *rows = listed_rows.data();
    const int32_t *cols = listed_cols.data();
    // The copies of the pending columns are read below; when the refresh
    // would take only the pending rows' columns, every column is refreshed.
    if (!presolve_implied_refresh_all(pm, n_rows)) {
        for (int32_t j = 0; j < pm->num_cols; j++) {
            lo[j] = pm->col_lb[j];
            up[j] = pm->col_ub[j];
        }
    }
    int32_t changes = 0;
    KSM_TRY(presolve_tighten_implied_bounds(pm, env, rows, n_rows, lo, up, &changes));
    // The reduction round inside may have grown the model and moved the
    // scratch arrays.
    lo = pm->scratch.dim_f64;
    up = pm->scratch.dim_values;

    // The row arrays are sized after the tightening: its reduction round
    // may have added rows that the pending columns now reach.
    const int32_t m = pm->num_rows;
    RowMaxima rm;
    EnvArray<int32_t> dropped;
    KSM_TRY(rm.slack.reserve(env, m));
    KSM_TRY(rm.inf_count.reserve(env, m));
    KSM_TRY(rm.done.reserve_zeroed(env, m));
    KSM_TRY(dropped.reserve(env, 2 * int64_t(m)));

    int32_t removed = 0;
    for (int32_t k = 0; k < n_cols; k++) {
        const int32_t j = cols[k];
        if (j < 0 || j >= pm->num_cols || pm->col_len[j] <= 0 || pm->col_flags[j] != 0) continue;
        if (!(up[j] - lo[j] >= 1e-6)) continue;
        const PresolveArrSpan sp = presolve_arr_col_span(pm, j);
        work_counter_charge(pm->work, 10.0 * double(sp.end - sp.begin) + 10.0);
        // A: the smallest value of x_j at which every row with a negative
        // coefficient is redundant; B: the largest at which every row with
        // a positive one is.
        double A = lo[j], B = up[j];
        bool in_equality = false;
        for (int64_t p = sp.begin; p < sp.end; p++) {
            const int32_t r = pm->arr.col_row[p];
            if (!live_row(pm, r)) continue;
            if (pm->row_sense[r] == '=') {
                in_equality = true;
                break;
            }
            if (rm.done[r] == 0) {
                int32_t imax = 0, imin = 0;
                double S = 0.0, s = 0.0;
                presolve_row_activity_with_bounds(pm, r, pm->row_rhs[r], lo, up, &imax, &imin,
                                                  &S, &s, inf);
                rm.slack[r] = S;
                rm.inf_count[r] = imax;
                rm.done[r] = 1;
            }
            const double a = pm->arr.col_val[p];
            if (a > COEF_ZERO)
                B = rm.inf_count[r] > 0 ? -inf : std::min(B, up[j] - rm.slack[r] / a);
            else if (a < -COEF_ZERO)
                A = rm.inf_count[r] > 0 ? inf : std::max(A, lo[j] - rm.slack[r] / a);
        }
        if (in_equality) continue;
        work_counter_charge(pm->work, 5.0 * double(sp.end - sp.begin));
        const double c = pm->col_obj[j];
        if (c > T || c < -T) {
            // The column sits at most at A (cost > 0) or at least at B
            // (cost < 0) in every optimal solution: the rows on the other
            // side that hold there go.
            const bool small = c > T;
            if (small ? A > up[j] - 1e-6 : B < lo[j] + 1e-6) continue;
            for (int64_t p = sp.begin; p < sp.end; p++) {
                const int32_t r = pm->arr.col_row[p];
                if (!live_row(pm, r) || rm.inf_count[r] > 0) continue;
                const double a = pm->arr.col_val[p];
                const bool goes = small ? a > COEF_ZERO && A < up[j] - 1e-6 - rm.slack[r] / a
                                        : a < -COEF_ZERO && B > lo[j] + 1e-6 - rm.slack[r] / a;
                if (!goes) continue;
                kill_row(pm, r, -2);
                removed++;
            }
            continue;
        }
        if (std::fabs(c) < COST_ZERO && A > lo[j] + 1e-10 && B < up[j] - 1e-10 &&
            A <= B + 1e-10) {
            // Some value strictly inside the column's range makes every row
            // redundant: the column goes with all its rows.
            const int rc = remove_col_with_rows(env, pm, j, dropped);
            if (rc != 0) {
                pm->counts.rows_removed += removed;
                return rc;
            }
        }
    }
    pm->counts.rows_removed += removed;
    work_counter_charge(pm->work, 5.0 * double(n_cols));
    return 0;
}
