// Implied bounds, redundant rows and bound propagation of the LP presolve
// loop (lp_implied_bounds.h), on the array form of the working model.
#include "presolve/lp/lp_implied_bounds.h"

#include <algorithm>
#include <cmath>

#include "presolve/driver/presolve_passes.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// A coefficient of this magnitude or less derives no bound.
constexpr double COEF_TINY = 1e-8;
// Derived bounds beyond these magnitudes are not worth keeping.
constexpr double BOUND_LIMIT = 1e8;
// Rows whose activity range exceeds this tighten nothing.
constexpr double RANGE_LIMIT = 1e13;
// The margin by which bounds written into the model stay outside the
// implied ones, so that they never become active: 0.001 (1 + |v|).
constexpr double MARGIN_ABS = 0.001;
constexpr double MARGIN_REL = 0.001;
// Implied bounds beyond this magnitude are not written into the model.
constexpr double WRITE_LIMIT = 1e7;

// The passes read the array form; a model that kept only the linked form
// (an LP with SOS constraints) is left to the passes of that form.
bool array_form(const PresolveModel *pm) {
    return pm->arr.mode != 0 && pm->arr.row_start != nullptr && pm->arr.col_start != nullptr;
}

// A live entry of the row-wise copy: its column exists and is not removed.
bool live_col(const PresolveModel *pm, int32_t j) { return j >= 0 && pm->col_len[j] >= 0; }
bool live_row(const PresolveModel *pm, int32_t r) { return r >= 0 && pm->row_len[r] >= 0; }

// The threshold below which a coefficient of a row with slack range
// max_slack - min_slack derives nothing.
double coef_threshold(double range) { return std::min(std::max(range, 1.0), 1e6) * 1e-10; }

// The redundancy margin factor of a row with that slack range.
double redundancy_factor(double range) { return std::min(std::max(range, 1.0), 1e4); }

// Removes a row whose entries no longer matter: its columns are marked and
// lose the entry; the row gets the removal code.  4 units per entry.
void kill_row(PresolveModel *pm, int32_t r, int32_t code) {
    const PresolveArrSpan s = presolve_arr_row_span(pm, r);
    for (int64_t p = s.begin; p < s.end; p++) {
        const int32_t j = pm->arr.row_col[p];
        if (!live_col(pm, j)) continue;
        if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
        pm->col_len[j]--;
        pm->arr.row_col[p] = -1;
    }
    work_counter_charge(pm->work, 4.0 * double(s.end - s.begin));
    pm->row_len[r] = code;
}

bool refresh_takes_all(const PresolveModel *pm, int32_t n) {
    return presolve_implied_refresh_all(pm, n) != 0;
}

void copy_all_bounds(PresolveModel *pm, double *lower, double *upper) {
    for (int32_t j = 0; j < pm->num_cols; j++) {
        lower[j] = pm->col_lb[j];
        upper[j] = pm->col_ub[j];
    }
    work_counter_charge(pm->work, 2.0 * double(pm->num_cols));
}

// The outcome of a row's activity test over bound copies.
enum RowVerdict { ROW_KEEP, ROW_REDUNDANT, ROW_INFEASIBLE };

// A row with activity data (imax, S, imin, s) over the copies: redundant
// when it is an inequality whose maximum stays below the right-hand side by
// more than h * tol, infeasible when its minimum exceeds it by more than
// h * tol or (equality) its maximum cannot reach it; h from the slack range
// given.
RowVerdict row_verdict(char sense, int32_t imax, double S, int32_t imin, double s, double range,
                       double tol) {
    const double h = redundancy_factor(range);
    if (sense != '=' && imax == 0 && S < -h * tol) return ROW_REDUNDANT;
    if (imin == 0 && s > h * tol) return ROW_INFEASIBLE;
    if (sense == '=' && imax == 0 && S < -h * tol) return ROW_INFEASIBLE;
    return ROW_KEEP;
}

// Tightens the copies from one row.  0, or 3 with infeas.col set.
int tighten_from_row(PresolveModel *pm, int32_t r, double inf, double tol, double *lower,
                     double *upper, int32_t *changes) {
    int32_t imax = 0, imin = 0;
    double S = 0.0, s = 0.0;
    presolve_row_activity_with_bounds(pm, r, pm->row_rhs[r], lower, upper, &imax, &imin, &S, &s,
                                      inf);
    const PresolveArrSpan sp = presolve_arr_row_span(pm, r);
    work_counter_charge(pm->work, 12.0 * double(sp.end - sp.begin));
    const double range = std::max(S - s, 1.0);
    if (range > RANGE_LIMIT) return 0;
    const double threshold = coef_threshold(range);
    const double step = 100.0 * tol;
    const bool eq = pm->row_sense[r] == '=';
    for (int64_t p = sp.begin; p < sp.end; p++) {
        const int32_t j = pm->arr.row_col[p];
        if (!live_col(pm, j)) continue;
        const double a = pm->arr.row_val[p];
        if (std::fabs(a) < threshold) continue;
        const double lo = lower[j], up = upper[j];
        double F = lo, E = up;
        if (a > COEF_TINY) {
            if (imin == 0)
                E = lo - std::min(s, 0.0) / a;
            else if (imin == 1 && lo <= -inf)
                E = -s / a;
        } else if (a < -COEF_TINY) {
            if (imin == 0)
                F = up - std::min(s, 0.0) / a;
            else if (imin == 1 && up >= inf)
                F = -s / a;
        }
        if (eq) {
            if (a < -COEF_TINY) {
                if (imax == 0)
                    E = std::min(E, lo + std::min(-S, 0.0) / a);
                else if (imax == 1 && lo <= -inf)
                    E = std::min(E, -S / a);
                else
                    E = std::min(E, pm->col_ub[j]);
            } else if (a > COEF_TINY) {
                if (imax == 0)
                    F = std::max(F, up + std::min(-S, 0.0) / a);
                else if (imax == 1 && up >= inf)
                    F = std::max(F, -S / a);
                else
                    F = std::max(F, pm->col_lb[j]);
            }
        }
        if (F > -BOUND_LIMIT && F > lo + step) {
            if (F > up + tol) {
                pm->infeas.col = j;
                return 3;
            }
            lower[j] = F;
            (*changes)++;
        }
        if (E < BOUND_LIMIT && E < up - step) {
            if (E < lower[j] - tol) {
                pm->infeas.col = j;
                return 3;
            }
            upper[j] = E;
            (*changes)++;
        }
    }
    return 0;
}

}  // namespace

// The cheap refresh of the listed rows' columns only serves a short list on
// a large model.
int presolve_implied_refresh_all(const PresolveModel *pm, int32_t n) {
    return double(n) * double(pm->num_nonzeros) > 0.3 * double(pm->num_rows + 1) ||
           pm->qc.count > 0;
}

int32_t presolve_row_activity_with_bounds(PresolveModel *pm, int32_t row, double rhs,
                                          const double *lower, const double *upper,
                                          int32_t *max_inf, int32_t *min_inf,
                                          double *max_slack, double *min_slack, double inf) {
    int32_t hi_inf = 0, lo_inf = 0;
    double hi = -rhs, lo = -rhs;
    const PresolveArrSpan sp = presolve_arr_row_span(pm, row);
    // One bound's share: a product that overflows counts as infinite.
    auto add = [&](double a, double bound, bool infinite, bool to_max) {
        const double prod = a * bound;
        if (infinite || !std::isfinite(prod)) {
            (to_max ? hi_inf : lo_inf)++;
            return;
        }
        if (to_max)
            hi = presolve_sum_up(hi, prod);
        else
            lo = presolve_sum_down(lo, prod);
    };
    for (int64_t p = sp.begin; p < sp.end; p++) {
        const int32_t j = pm->arr.row_col[p];
        if (!live_col(pm, j)) continue;
        const double a = pm->arr.row_val[p];
        // A zero coefficient contributes nothing, whatever the bounds.
        if (a == 0.0) continue;
        // A bound of magnitude inf or more is infinite, on either side (a
        // lower bound of +inf too, which the solver reports as bad bounds).
        const double l = lower[j], u = upper[j];
        const bool l_inf = std::fabs(l) >= inf, u_inf = std::fabs(u) >= inf;
        if (a > 0.0) {
            add(a, u, u_inf, true);
            add(a, l, l_inf, false);
        } else {
            add(a, l, l_inf, true);
            add(a, u, u_inf, false);
        }
    }
    work_counter_charge(pm->work, 5.0 * double(sp.end - sp.begin));
    *max_inf = hi_inf;
    *min_inf = lo_inf;
    *max_slack = hi;
    *min_slack = lo;
    return pm->arr.row_len[row];
}

namespace {

// The quick reduction round on the copies.  Its passes may add rows or
// columns, and that growth reallocates the dim scratch, where the loop's
// callers keep their copies: the round works on arrays of its own, and its
// result goes back to the copies where they are after it (found again in
// the scratch when they live there).
int reduction_round_on_copies(PresolveModel *pm, Env *env, double *lower, double *upper) {
    const bool lower_in_scratch = lower == pm->scratch.dim_f64;
    const bool upper_in_scratch = upper == pm->scratch.dim_values;
    const int32_t n = pm->num_cols;
    EnvArray<double> lo, up;
    KSM_TRY(lo.reserve(env, n > 0 ? n : 1));
    KSM_TRY(up.reserve(env, n > 0 ? n : 1));
    std::copy(lower, lower + n, lo.data());
    std::copy(upper, upper + n, up.data());
    PresolvePassCall call = presolve_pass_call(env, pm, PRESOLVE_LOOP_LP);
    call.lower = lo.data();
    call.upper = up.data();
    const int rc =
        presolve_pass_run_code(presolve_pass_table(), PRESOLVE_PASS_REDUCTION_ROUND, &call);
    if (lower_in_scratch) lower = pm->scratch.dim_f64;
    if (upper_in_scratch) upper = pm->scratch.dim_values;
    std::copy(lo.data(), lo.data() + n, lower);
    std::copy(up.data(), up.data() + n, upper);
    // Columns the round added have no copies yet: theirs are their bounds
    // in the model.  Copies outside the scratch were sized by the caller
    // for the columns it knew.
    if (lower_in_scratch && upper_in_scratch) {
        for (int32_t j = n; j < pm->num_cols; j++) {
            lower[j] = pm->col_lb[j];
            upper[j] = pm->col_ub[j];
        }
    }
    return rc;
}

}  // namespace

int presolve_tighten_implied_bounds(PresolveModel *pm, Env *env, const int32_t *rows, int32_t n,
                                    double *lower, double *upper, int32_t *changes) {
    *changes = 0;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const double tol = env->pv.FeasibilityTol;
    // The quadratic round reads the copies of every column, so it needs
    // every column's valid bounds there, not only the listed rows' ones.
    const bool round = pm->load.mip_presolve == 0 && pm->qc.count > 0;
    if (round || refresh_takes_all(pm, n)) {
        copy_all_bounds(pm, lower, upper);
    } else {
        double units = 0.0;
        for (int32_t k = 0; k < n; k++) {
            const int32_t r = rows[k];
            if (pm->row_len[r] <= 0) continue;
            const PresolveArrSpan sp = presolve_arr_row_span(pm, r);
            for (int64_t p = sp.begin; p < sp.end; p++) {
                const int32_t j = pm->arr.row_col[p];
                if (!live_col(pm, j)) continue;
                lower[j] = pm->col_lb[j];
                upper[j] = pm->col_ub[j];
            }
            units += 6.0 * double(sp.end - sp.begin);
        }
        work_counter_charge(pm->work, units);
    }
    if (env->pv.KEST_PAR_PREBOUND != 0) {
        for (int32_t k = 0; k < n; k++) {
            const int32_t r = rows[k];
            if (pm->row_len[r] <= 0) continue;
            KSM_TRY(tighten_from_row(pm, r, inf, tol, lower, upper, changes));
        }
    }
    if (round) KSM_TRY(reduction_round_on_copies(pm, env, lower, upper));
    return 0;
}

int presolve_lp_implied_redundant_rows(PresolveModel *pm, Env *env) {
    if (!array_form(pm) || pm->worklist == nullptr) return 0;
    if (pm->scratch.dim_capacity < pm->num_cols)
        KSM_TRY(presolve_reserve_dim_scratch(env, pm, pm->num_cols));
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const double tol = env->pv.FeasibilityTol;
    double *lower = pm->scratch.dim_f64, *upper = pm->scratch.dim_values;
    int32_t n = 0;
    int32_t *pending = nullptr;
    presolve_take_pending_rows(pm->worklist, pm, &n, &pending);
    // The list lives in the worklist, which rows added by the reduction
    // round below reallocate: the pass works on a copy of it.
    EnvArray<int32_t> listed;
    KSM_TRY(listed.reserve(env, n > 0 ? n : 1));
    std::copy(pending, pending + n, listed.data());
    const int32_t *rows = listed.data();
    const bool to_model = env->pv.SolutionTarget == 2;
    // The copies go into the model for every column: those outside the
    // listed rows must hold the model's bounds then, not what an earlier
    // user of the scratch left.
    if (to_model && !refresh_takes_all(pm, n)) copy_all_bounds(pm, lower, upper);
    int32_t changes = 0;
    KSM_TRY(presolve_tighten_implied_bounds(pm, env, rows, n, lower, upper, &changes));
    // The reduction round inside may have grown the model and moved the
    // scratch arrays.
    lower = pm->scratch.dim_f64;
    upper = pm->scratch.dim_values;
    if (to_model) {
        for (int32_t j = 0; j < pm->num_cols; j++) {
            if (pm->col_len[j] < 0) continue;
            pm->col_lb[j] = lower[j];
            pm->col_ub[j] = upper[j];
        }
        work_counter_charge(pm->work, 2.0 * double(pm->num_cols));
        presolve_refresh_row_activity(pm, env, 0, nullptr);
    }
    int32_t removed = 0;
    int rc = 0;
    for (int32_t k = 0; k < n && rc == 0; k++) {
        const int32_t r = rows[k];
        const int32_t len = pm->row_len[r];
        if (len < 0) continue;
        if (len == 0) {
            const double b = pm->row_rhs[r];
            if (b < -tol || (b > tol && pm->row_sense[r] == '=')) {
                pm->infeas.row = r;
                rc = 3;
                break;
            }
            pm->row_len[r] = -1;
            removed++;
            continue;
        }
        int32_t imax = 0, imin = 0;
        double S = 0.0, s = 0.0;
        presolve_row_activity_with_bounds(pm, r, pm->row_rhs[r], lower, upper, &imax, &imin, &S,
                                          &s, inf);
        switch (row_verdict(pm->row_sense[r], imax, S, imin, s, S - s, tol)) {
            case ROW_REDUNDANT:
                kill_row(pm, r, -2);
                removed++;
                break;
            case ROW_INFEASIBLE:
                pm->infeas.row = r;
                rc = 3;
                break;
            case ROW_KEEP: break;
        }
    }
    work_counter_charge(pm->work, 5.0 * double(n));
    pm->counts.rows_removed += removed;
    return rc;
}

namespace {

// The per-row copies of the activity data that the propagation moves.
struct PropagationRows {
    EnvArray<int32_t> max_inf, min_inf;
    EnvArray<double> max_slack, min_slack;
    EnvArray<int32_t> queue, next, marker;
};

bool qualifies(const PropagationRows &w, const PresolveModel *pm, int32_t r) {
    const int32_t imin = w.min_inf[r], imax = w.max_inf[r];
    if (imin == 0 && imax == 0) return false;
    return imin <= 1 || (pm->row_sense[r] == '=' && imax <= 1);
}

// Moves the finite new bound v of column j (lower or upper side, from
// infinite) into the propagated activity copies of its rows and queues
// them.  8 units per entry.
void propagate_bound(PresolveModel *pm, PropagationRows &w, int32_t *n_next, int32_t j, double v,
                     bool upper) {
    const PresolveArrSpan sp = presolve_arr_col_span(pm, j);
    for (int64_t p = sp.begin; p < sp.end; p++) {
        const int32_t i = pm->arr.col_row[p];
        if (!live_row(pm, i)) continue;
        const double b = pm->arr.col_val[p];
        if (b == 0.0) continue;
        // An upper bound counts in the maximum for b > 0, a lower bound in
        // the minimum; the other way round for b < 0.
        const bool to_max = upper == (b > 0.0);
        if (to_max) {
            w.max_inf[i]--;
            w.max_slack[i] = presolve_sum_up(w.max_slack[i], b * v);
        } else {
            w.min_inf[i]--;
            w.min_slack[i] = presolve_sum_down(w.min_slack[i], b * v);
        }
        if (w.marker[i] == 0) w.next[(*n_next)++] = i;
        w.marker[i] += 2;
    }
    work_counter_charge(pm->work, 8.0 * double(sp.end - sp.begin));
}

// One queued row: derives bounds for the infinite sides of its columns.
// 0, or 3 with infeas.row or infeas.col set.
int propagate_row(PresolveModel *pm, PropagationRows &w, int32_t *n_next, int32_t r, double inf,
                  double tol, double *lower, double *upper, int32_t *changes) {
    const bool eq = pm->row_sense[r] == '=';
    const PresolveArrSpan sp = presolve_arr_row_span(pm, r);
    work_counter_charge(pm->work, 15.0 * double(sp.end - sp.begin));
    if ((w.min_inf[r] == 0 && w.min_slack[r] > tol) ||
        (eq && w.max_inf[r] == 0 && w.max_slack[r] < -tol)) {
        pm->infeas.row = r;
        return 3;
    }
    if (w.min_inf[r] + w.max_inf[r] == 0) return 0;
    if (w.min_inf[r] >= 2 && (!eq || w.max_inf[r] >= 2)) return 0;
    const double threshold = coef_threshold(w.max_slack[r] - w.min_slack[r]);
    for (int64_t p = sp.begin; p < sp.end; p++) {
        const int32_t j = pm->arr.row_col[p];
        if (!live_col(pm, j)) continue;
        const double a = pm->arr.row_val[p];
        if (std::fabs(a) < threshold) continue;
        // The activity data are read afresh for every entry: an earlier
        // entry's new bound may have moved them.
        const int32_t imin = w.min_inf[r], imax = w.max_inf[r];
        const double s = w.min_slack[r], S = w.max_slack[r];
        const double lo = lower[j], up = upper[j];
        double O = inf, N = -inf;
        if (a > COEF_TINY && up >= inf) {
            if (imin == 0)
                O = lo - s / a;
            else if (imin == 1 && lo <= -inf)
                O = -s / a;
        } else if (a < -COEF_TINY && lo <= -inf) {
            if (imin == 0)
                N = up - s / a;
            else if (imin == 1 && up >= inf)
                N = -s / a;
        }
        if (eq) {
            if (a < -COEF_TINY && O >= inf) {
                if (imax == 0)
                    O = lo - S / a;
                else if (imax == 1 && lo <= -inf)
                    O = -S / a;
            } else if (a > COEF_TINY && N <= -inf) {
                if (imax == 0)
                    N = up - S / a;
                else if (imax == 1 && up >= inf)
                    N = -S / a;
            }
        }
        if (N > -BOUND_LIMIT && lower[j] <= -inf) {
            if (N > upper[j] + tol) {
                pm->infeas.col = j;
                return 3;
            }
            propagate_bound(pm, w, n_next, j, N, false);
            lower[j] = N;
            (*changes)++;
        }
        if (O < BOUND_LIMIT && upper[j] >= inf) {
            if (O < lower[j] - tol) {
                pm->infeas.col = j;
                return 3;
            }
            propagate_bound(pm, w, n_next, j, O, true);
            upper[j] = O;
            (*changes)++;
        }
    }
    return 0;
}

// The stop test of a long sweep, once the counter has moved by more than
// PROGRESS_STEP since the last one: a stop code ends the pass; a spent
// budget (settings.pass_limit -1, or a fifth of the work budget used by the pass)
// ends the propagation, whose bounds so far stand.
constexpr double PROGRESS_STEP = 1e7;

struct SweepClock {
    double start, last;
};

int sweep_check(PresolveModel *pm, Env *env, SweepClock *clock, bool *spent) {
    if (pm->work == nullptr || pm->work->work - clock->last <= PROGRESS_STEP) return 0;
    clock->last = pm->work->work;
    KSM_TRY(presolve_log_progress(env, pm));
    KSM_TRY(presolve_check_stop(env, pm, nullptr));
    if (pm->settings.pass_limit < 0 || pm->work->work - clock->start > 0.2 * pm->settings.work_budget)
        *spent = true;
    return 0;
}

// Step 3 of the propagation: sweeps over the queue until no row qualifies.
int propagate(PresolveModel *pm, Env *env, PropagationRows &w, double inf, double tol,
              double *lower, double *upper, int32_t *changes) {
    const int32_t m = pm->num_rows;
    SweepClock clock{};
    if (pm->work != nullptr) clock.start = clock.last = pm->work->work;
    bool spent = false;
    int32_t n_queue = 0;
    for (int32_t r = 0; r < m; r++)
        if (pm->row_len[r] > 0 && qualifies(w, pm, r)) w.queue[n_queue++] = r;
    work_counter_charge(pm->work, 2.0 * double(m));
    int rc = 0;
    while (n_queue > 0 && rc == 0) {
        int32_t n_next = 0;
        for (int32_t k = 0; k < n_queue && rc == 0 && !spent; k++) {
            rc = propagate_row(pm, w, &n_next, w.queue[k], inf, tol, lower, upper, changes);
            if (rc != 0) break;
            rc = sweep_check(pm, env, &clock, &spent);
        }
        // The next sweep takes the rows whose data moved and that still
        // qualify; every marker ends at 0.
        n_queue = 0;
        for (int32_t k = 0; k < n_next; k++) {
            const int32_t r = w.next[k];
            if (rc == 0 && !spent && w.marker[r] >= 2 && pm->row_len[r] > 0 &&
                qualifies(w, pm, r))
                w.queue[n_queue++] = r;
            w.marker[r] = 0;
        }
        work_counter_charge(pm->work, 11.0 * double(n_next));
    }
    return rc;
}

// Writes the copies into the model's bounds, with the margin that keeps
// them inactive.  The first mode only gives free columns a finite side (for
// the interior-point and the cautious settings), the second tightens the
// bounded columns.
void write_bounds(PresolveModel *pm, Env *env, const double *lower, const double *upper) {
    const bool free_only = env->pv.Method == 2 || pm->load.lp_conservative != 0 ||
                           double(pm->pass_state.agg_pattern_count) > 0.05 * double(pm->num_rows);
    const double inf = env->pv.KEST_PAR_INFBOUND;
    auto mark = [&](int32_t j) {
        if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
    };
    for (int32_t j = 0; j < pm->num_cols; j++) {
        const double lb = pm->col_lb[j], ub = pm->col_ub[j];
        const double lo = lower[j], up = upper[j];
        if (pm->col_len[j] < 0) continue;
        if (free_only) {
            if (pm->col_len[j] <= 0 || lb > -inf || ub < inf ||
                (pm->col_flags[j] & (COLFLAG_QC_QUAD | COLFLAG_QC_LIN)) != 0)
                continue;
            if (std::fabs(up) < WRITE_LIMIT) {
                pm->col_ub[j] = up + MARGIN_ABS + MARGIN_REL * std::fabs(up);
                mark(j);
            } else if (std::fabs(lo) < WRITE_LIMIT) {
                pm->col_lb[j] = lo - MARGIN_ABS - MARGIN_REL * std::fabs(lo);
                mark(j);
            }
            continue;
        }
        if (lb <= -inf && ub >= inf) continue;
        if (std::fabs(lo) < WRITE_LIMIT) {
            const double v = lo - MARGIN_ABS - MARGIN_REL * std::fabs(lo);
            if (v > pm->col_lb[j]) {
                pm->col_lb[j] = v;
                mark(j);
            }
        }
        if (std::fabs(up) < WRITE_LIMIT) {
            const double v = up + MARGIN_ABS + MARGIN_REL * std::fabs(up);
            if (v < pm->col_ub[j]) {
                pm->col_ub[j] = v;
                mark(j);
            }
        }
    }
    work_counter_charge(pm->work, (free_only ? 8.0 : 12.0) * double(pm->num_cols));
}

}  // namespace

int presolve_lp_propagate_bounds(PresolveModel *pm, Env *env) {
    if (!array_form(pm)) return 0;
    if (pm->scratch.dim_capacity < pm->num_cols)
        KSM_TRY(presolve_reserve_dim_scratch(env, pm, pm->num_cols));
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const double tol = env->pv.FeasibilityTol;
    const int32_t m = pm->num_rows;
    double *lower = pm->scratch.dim_f64, *upper = pm->scratch.dim_values;
    copy_all_bounds(pm, lower, upper);
    int64_t total = 0;
    int32_t cols = 0;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        if (pm->col_len[j] <= 0) continue;
        total += pm->col_len[j];
        cols++;
    }
    work_counter_charge(pm->work, 2.0 * double(pm->num_cols));
    if (cols == 0) return 0;

    PropagationRows w;
    KSM_TRY(w.queue.reserve(env, m));
    int32_t *list = w.queue.data();
    int32_t n_list = 0;
    int32_t changes = 0;
    int32_t removed = 0;
    if (pm->load.structure_code == 1 || double(total) >= 1000.0 * double(cols)) {
        for (int32_t r = 0; r < m; r++)
            if (pm->row_len[r] > 0) list[n_list++] = r;
        work_counter_charge(pm->work, 2.0 * double(m));
    } else {
        KSM_TRY(w.max_inf.reserve(env, m));
        KSM_TRY(w.min_inf.reserve(env, m));
        KSM_TRY(w.max_slack.reserve(env, m));
        KSM_TRY(w.min_slack.reserve(env, m));
        KSM_TRY(w.next.reserve(env, m));
        KSM_TRY(w.marker.reserve_zeroed(env, m));
        // The propagation starts from the rows' activity data over the
        // model's bounds, computed afresh with this file's conventions.
        for (int32_t r = 0; r < m; r++) {
            if (pm->row_len[r] < 0) continue;
            presolve_row_activity_with_bounds(pm, r, pm->row_rhs[r], lower, upper, &w.max_inf[r],
                                              &w.min_inf[r], &w.max_slack[r], &w.min_slack[r],
                                              inf);
        }
        const int rc = propagate(pm, env, w, inf, tol, lower, upper, &changes);
        if (rc != 0) return rc;
        // The rows that the propagated bounds show redundant go; the
        // others are tightened from below.  The margin factor comes from
        // the row's stored slacks.
        int rc4 = 0;
        double units = 2.0 * double(m);
        for (int32_t r = 0; r < m && rc4 == 0; r++) {
            if (pm->row_len[r] <= 0) continue;
            const double range = pm->row_max_gap[r] - pm->row_min_gap[r];
            switch (row_verdict(pm->row_sense[r], w.max_inf[r], w.max_slack[r], w.min_inf[r],
                                w.min_slack[r], range, tol)) {
                case ROW_REDUNDANT:
                    kill_row(pm, r, -2);
                    removed++;
                    units += 5.0;
                    break;
                case ROW_INFEASIBLE:
                    pm->infeas.row = r;
                    rc4 = 3;
                    break;
                case ROW_KEEP:
                    list[n_list++] = r;
                    units += 7.0;
                    break;
            }
        }
        work_counter_charge(pm->work, units);
        if (rc4 != 0) {
            pm->counts.rows_removed += removed;
            return rc4;
        }
    }

    // The tightening starts from the model's bounds again: what the
    // propagation found stays out of the model.  When its refresh would
    // take only the listed rows' columns, the others are refreshed here, so
    // that the write below reads the model's bounds for them.
    if (!refresh_takes_all(pm, n_list)) copy_all_bounds(pm, lower, upper);
    int32_t tightened = 0;
    int rc = presolve_tighten_implied_bounds(pm, env, list, n_list, lower, upper, &tightened);
    // The reduction round inside may have grown the model and moved the
    // scratch arrays.
    lower = pm->scratch.dim_f64;
    upper = pm->scratch.dim_values;
    if (rc != 0) {
        pm->counts.rows_removed += removed;
        return rc;
    }
    changes += tightened;
    if (changes > 0) {
        pm->counts.bound_changes += changes;
        write_bounds(pm, env, lower, upper);
        double units = 2.0 * double(m);
        for (int32_t r = 0; r < m && rc == 0; r++) {
            if (pm->row_len[r] <= 0) continue;
            int32_t imax = 0, imin = 0;
            double S = 0.0, s = 0.0;
            presolve_row_activity_with_bounds(pm, r, pm->row_rhs[r], lower, upper, &imax, &imin,
                                              &S, &s, inf);
            units += 6.0 + 10.0 * double(pm->row_len[r]);
            const double range = pm->row_max_gap[r] - pm->row_min_gap[r];
            switch (row_verdict(pm->row_sense[r], imax, S, imin, s, range, tol)) {
                case ROW_REDUNDANT:
                    kill_row(pm, r, -2);
                    removed++;
                    units += 5.0;
                    break;
                case ROW_INFEASIBLE:
                    pm->infeas.row = r;
                    rc = 3;
                    break;
                case ROW_KEEP: presolve_refresh_row_activity(pm, env, 1, &r); break;
            }
        }
        work_counter_charge(pm->work, units);
    }
    pm->counts.rows_removed += removed;
    return rc;
}
