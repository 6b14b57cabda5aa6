// The aggregator's stages after the substitution through equality rows
// that work on one row at a time: slack substitution through short
// inequality rows, and doubleton equality rows a x_u + b x_o = rhs that
// remove x_u and move its bounds onto x_o.  (The paired aggregation of
// four-entry rows is in aggregator_pairs.cpp.)
//
// Slack substitution replaces a free or implied-free continuous column v
// of an inequality row p (a x_v + sum a_k x_k <= beta) by the row's scaled
// slack t = (beta - a x_v - sum a_k x_k) / |a| >= 0: the row goes, column
// v stays in the model standing for t, and every other row of v receives
// a multiple of row p.  It keeps the row activities up to date; the
// doubleton rows leave them stale (the callers recompute them).
#include <algorithm>
#include <cmath>

#include "presolve/aggregation/aggregator.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// A slack substitution is not tried through a row where the column's
// coefficient exceeds this next to a switch column.
constexpr double AGG_SWITCH_BIG = 1e6;
// Doubleton rows: coefficients below this are tiny; a substituted column
// keeps finite bounds within this magnitude.
constexpr double AGG_TINY_COEF = 1e-6;
constexpr double AGG_BOUND_LIMIT = 1e8;

void charge(const AggregateCall *call, double units) {
    work_counter_charge(call->pm->work, units);
}

bool continuous(const PresolveModel *pm, int32_t j) {
    return pm->col_type == nullptr || pm->col_type[j] == 'C';
}

bool scale_in_range(const PresolveModel *pm, int32_t j, double limit) {
    return pm->col_subst_min_factor[j] >= 1.0 / limit && pm->col_subst_max_factor[j] <= limit;
}

bool unit(double v) { return std::fabs(std::fabs(v) - 1.0) <= 1e-10; }

void clear_row_caches(AggregateCall *call, int32_t r) {
    call->row_scale_max[r] = 0.0;
    call->row_select_max[r] = 0.0;
    if (call->has_divisor) call->row_divisor[r] = 0.0;
}

// The first live entry of row r in another column than skip; null when
// none.  Charges units per entry passed.
PresolveNode *other_entry(AggregateCall *call, int32_t r, int32_t skip, double units) {
    double walked = 0.0;
    PresolveNode *found = nullptr;
    for (PresolveNode *e = call->pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        walked += units;
        if (e->column >= 0 && e->column != skip) {
            found = e;
            break;
        }
    }
    charge(call, walked);
    return found;
}

// Whether column k may move away from both bounds at the root LP solution
// (every column beyond the LP's columns counts as such).
bool interior(const AggregateCall *call, int32_t k) {
    if (k >= call->root_cols) return true;
    const double x = call->root_x[k];
    return x > call->root_lb[k] + 1e-5 && x < call->root_ub[k] - 1e-5;
}

// The longest row, under the fill limit, through which a column of c
// entries may be replaced by a slack: (fill + 1) / (c - 2) + 1, truncated,
// at most n + 1; n for columns of fewer than three entries.
int64_t slack_row_limit(int64_t n, int32_t c, int64_t fill) {
    if (c < 3) return n;
    const double f = double(fill + 1) / double(c - 2) + 1.0001;
    return f >= double(n + 1) ? n + 1 : int64_t(f);
}

// Adds change to the entry (i, k) of the linked form: existing is its
// node, or null when there is none.  An entry that cancels goes; a new one
// is made only when the change is not negligible.  With keep_activity the
// activity data of row i follow.
int add_to_entry(AggregateCall *call, int32_t i, int32_t k, PresolveNode *existing,
                 double change, bool keep_activity) {
    PresolveModel *pm = call->pm;
    const double lb = pm->col_lb[k], ub = pm->col_ub[k];
    if (existing != nullptr) {
        const double old = existing->value;
        if (keep_activity) presolve_activity_move_col(pm, i, old, lb, ub, call->inf, -1);
        const double value = old + change;
        if (std::fabs(value) <= std::max(1.0, 10.0 * std::fabs(change)) * call->zero) {
            existing->column = -1;
            pm->row_len[i]--;
            pm->col_len[k]--;
            return 0;
        }
        existing->value = value;
        if (keep_activity) presolve_activity_move_col(pm, i, value, lb, ub, call->inf, 1);
        return 0;
    }
    if (std::fabs(change) < call->zero) return 0;
    KSM_TRY(presolve_insert_nonzero(call->env, pm, i, k, change, nullptr));
    if (keep_activity) presolve_activity_move_col(pm, i, change, lb, ub, call->inf, 1);
    return 0;
}

// ---- Slack substitution ----

// The rows of v's entries that step 4 collects, with their entries.
struct SlackRows {
    EnvArray<int32_t> len;
    EnvArray<void *> node;
    int32_t n;
};

// Walks v's entries and collects its short inequality rows; *max_mag gets
// the largest live magnitude, *switch_stop whether the walk stopped at a
// switch row (one with a coefficient above AGG_SWITCH_BIG does not count).
void collect_slack_rows(AggregateCall *call, int32_t v, int64_t limit, SlackRows *rows,
                        double *max_mag, bool *switch_stop) {
    PresolveModel *pm = call->pm;
    rows->n = 0;
    *max_mag = 0.0;
    *switch_stop = false;
    double units = 0.0;
    for (PresolveNode *e = pm->col_head[v]; e != nullptr; e = e->next_in_col) {
        units += 3.0;
        if (e->column < 0) continue;
        const int32_t r = e->row;
        const double mag = std::fabs(e->value);
        *max_mag = std::max(*max_mag, mag);
        const int32_t len = pm->row_len[r];
        if (len == 1) {
            rows->n = 0;
            break;
        }
        bool switch_row = false;
        if (len == 2 && pm->col_type != nullptr) {
            const PresolveNode *w = other_entry(call, r, v, 1.0);
            const bool binary = w != nullptr && pm->col_type[w->column] == 'B';
            if (binary || (w != nullptr && (pm->col_flags[w->column] & COLFLAG_SOS1) != 0)) {
                switch_row = true;
                rows->n = 0;
                if (mag > AGG_SWITCH_BIG) break;
            }
        }
        if (pm->row_sense[r] == '<') {
            if (mag >= call->min_pivot && len <= limit) {
                units += 4.0;
                rows->len[rows->n] = len;
                rows->node[rows->n] = e;
                rows->n++;
            }
        } else if (pm->load.mip_presolve != 0) {
            rows->n = 0;
            break;
        }
        if (switch_row) {
            *switch_stop = true;
            break;
        }
    }
    charge(call, units);
}

// Step 6: a longer inequality row within the perfect fill that is tight
// at the root LP solution, with its other continuous columns at a bound
// there; null when none.
PresolveNode *choose_perfect_slack_row(AggregateCall *call, int32_t v, int32_t c) {
    PresolveModel *pm = call->pm;
    if (call->perfect_fill < 1 || call->root_x == nullptr || c <= 2 || pm->col_type == nullptr ||
        !continuous(pm, v) || !interior(call, v))
        return nullptr;
    const int64_t fp = int64_t(double(call->perfect_fill + 1) / double(c - 2) + 1.0001);
    const int64_t fa = int64_t(double(call->agg_fill + 1) / double(c - 2) + 1.0001);
    if (fa >= fp) return nullptr;
    PresolveNode *chosen = nullptr;
    int64_t best = fp;
    double best_mag = 0.0;
    double units = 0.0;
    for (PresolveNode *e = pm->col_head[v]; e != nullptr; e = e->next_in_col) {
        units += 3.0;
        if (e->column < 0) continue;
        const int32_t r = e->row;
        if (call->row_visited[r] != 0) continue;
        call->row_visited[r] = 1;
        const double mag = std::fabs(e->value);
        const int32_t len = pm->row_len[r];
        if (mag < call->min_pivot || len < fa || len > fp || pm->row_sense[r] != '<') continue;
        if (!(len < best || (len == best && mag > best_mag))) continue;
        bool tight = true;
        double activity = 0.0;
        for (const PresolveNode *x = pm->row_head[r]; x != nullptr; x = x->next_in_row) {
            units += 6.0;
            const int32_t k = x->column;
            if (k < 0) continue;
            if (k >= call->root_cols) {
                tight = false;
                break;
            }
            const double xk = call->root_x[k];
            if (k != v && continuous(pm, k) && xk > call->root_lb[k] + 1e-5 &&
                xk < call->root_ub[k] - 1e-5) {
                tight = false;
                break;
            }
            activity += x->value * xk;
        }
        if (!tight || std::fabs(activity - pm->row_rhs[r]) > 1e-5) continue;
        if (presolve_agg_check_pivot(call, e, 0) == AGG_PIVOT_REJECT) continue;
        chosen = e;
        best = len;
        best_mag = mag;
    }
    charge(call, units);
    return chosen;
}

// Row p merged into each other row i of v: a_ik += a_pk * (-a_iv / a),
// row by row (row i scattered by column) or column by column (column k
// scattered by row), whichever walks fewer entries.
int merge_slack_row(AggregateCall *call, int32_t v, int32_t p, double a, int64_t sum_rows,
                    int64_t sum_cols) {
    PresolveModel *pm = call->pm;
    PresolveNode **scatter = call->scatter.data();
    double units = 0.0;
    if (sum_cols > sum_rows) {
        for (PresolveNode *ev = pm->col_head[v]; ev != nullptr; ev = ev->next_in_col) {
            if (ev->column < 0) continue;
            const int32_t i = ev->row;
            const double factor = -ev->value / a;
            if (presolve_row_needs_prune(pm->worklist, i))
                presolve_prune_row_list(pm->row_head, pm->work, i);
            for (PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) {
                units += 3.0;
                if (e->column >= 0) scatter[e->column] = e;
            }
            for (PresolveNode *e = pm->row_head[p]; e != nullptr; e = e->next_in_row) {
                if (e->column < 0) continue;
                units += 10.0;
                KSM_TRY(add_to_entry(call, i, e->column, scatter[e->column], e->value * factor,
                                     true));
            }
            for (PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) {
                units += 3.0;
                if (e->column >= 0) scatter[e->column] = nullptr;
            }
            // Entries of row i that cancelled are no longer live above.
            for (PresolveNode *e = pm->row_head[p]; e != nullptr; e = e->next_in_row)
                if (e->column >= 0) scatter[e->column] = nullptr;
            units += 6.0;
        }
    } else {
        for (PresolveNode *ep = pm->row_head[p]; ep != nullptr; ep = ep->next_in_row) {
            const int32_t k = ep->column;
            if (k < 0) continue;
            if (presolve_col_needs_prune(pm->worklist, k)) presolve_prune_col_list(pm, k);
            for (PresolveNode *e = pm->col_head[k]; e != nullptr; e = e->next_in_col) {
                units += 3.0;
                if (e->column >= 0) scatter[e->row] = e;
            }
            for (PresolveNode *ev = pm->col_head[v]; ev != nullptr; ev = ev->next_in_col) {
                if (ev->column < 0) continue;
                units += 10.0;
                KSM_TRY(add_to_entry(call, ev->row, k, scatter[ev->row],
                                     ep->value * (-ev->value / a), true));
            }
            for (PresolveNode *e = pm->col_head[k]; e != nullptr; e = e->next_in_col) {
                units += 3.0;
                scatter[e->row] = nullptr;
            }
            units += 6.0;
        }
    }
    charge(call, units);
    return 0;
}

// Replaces column v by the scaled slack of row p through the entry pivot
// (steps 8.1 to 8.10).
int substitute_slack(AggregateCall *call, int32_t v, PresolveNode *pivot) {
    PresolveModel *pm = call->pm;
    Env *env = call->env;
    PresolveWorklist *wl = pm->worklist;
    const int32_t p = pivot->row;
    const double a = pivot->value;
    const double mag = std::fabs(a);
    const double beta = pm->row_rhs[p];
    // The row's smallest activity, computed afresh: the bound it gives t
    // must not rest on activity data that a pass between two calls of the
    // aggregator may have left behind.
    int32_t min_inf = 0, max_inf = 0;
    double min_sum = 0.0, max_sum = 0.0;
    if (pm->load.mip_presolve != 0)
        presolve_row_activity_one(pm, call->inf, p, &min_inf, &min_sum, &max_inf, &max_sum,
                                  pm->work);
    const double min_gap = presolve_sum_down(min_sum, -beta);

    // The records first: x_v = beta / a - sum_{k != v} a_k / a x_k - sign(a) t,
    // with t in column v (its entry holds |a| when the record is taken).
    pivot->value = mag;
    int rc = reduction_log_subst_col_slack(env, pm, v, p, beta / a, a, pm->row_head[p]);
    if (rc != 0) {
        pivot->value = a;
        return rc;
    }
    KSM_TRY(reduction_log_agg_pair(env, pm, p, v, mag));

    // v's contributions leave the activity data of its rows.
    const double lb = pm->col_lb[v], ub = pm->col_ub[v];
    int64_t sum_rows = 0, sum_cols = 0;
    double units = 0.0;
    for (const PresolveNode *e = pm->col_head[v]; e != nullptr; e = e->next_in_col) {
        units += 3.0;
        if (e->column < 0) continue;
        clear_row_caches(call, e->row);
        presolve_activity_move_col(pm, e->row, e->value, lb, ub, call->inf, -1);
        sum_rows += pm->row_len[e->row];
    }
    for (const PresolveNode *e = pm->row_head[p]; e != nullptr; e = e->next_in_row) {
        units += 3.0;
        if (e->column >= 0) sum_cols += pm->col_len[e->column];
    }

    // Column v now stands for t >= 0; on the main presolve's model the
    // row's smallest activity bounds it.
    pm->col_subst_min_factor[v] = 1.0;
    pm->col_subst_max_factor[v] = 1.0;
    pm->col_lb[v] = 0.0;
    pm->col_ub[v] = call->inf;
    if (pm->load.mip_presolve != 0 && min_inf == 0) {
        const double t_max = -min_gap / mag;
        // A bound a rounding error below 0 is 0.
        pm->col_ub[v] = t_max < 0.0 && t_max > -1e-9 ? 0.0 : t_max;
    }
    clear_row_caches(call, p);
    pivot->column = -1;
    pm->col_len[v]--;
    if (pm->counts.cols_removed % 10000 == 0) KSM_TRY(presolve_log_progress(env, pm));

    // The objective: c_v x_v = c_v (beta / a - sum a_k / a x_k - sign(a) t).
    const double cv = pm->col_obj[v];
    pm->obj_constant += beta / a * cv;
    for (const PresolveNode *e = pm->row_head[p]; e != nullptr; e = e->next_in_row) {
        units += 5.0;
        if (e->column < 0) continue;
        pm->col_obj[e->column] -= e->value * cv / a;
        pm->col_len[e->column]--;
    }
    if (a >= 0.0) pm->col_obj[v] = -cv;
    charge(call, units);

    presolve_prune_row_list(pm->row_head, pm->work, p);
    presolve_prune_col_list(pm, v);
    presolve_touch_row_cols(wl, pm, p);
    presolve_touch_col_rows(wl, pm, v);
    pm->row_len[p] = -3;

    KSM_TRY(merge_slack_row(call, v, p, a, sum_rows, sum_cols));

    // v's own entries: the right-hand sides, the sign of t, and t's
    // contribution to the activity data (held relative to the right-hand
    // side).
    presolve_touch_col(wl, v);
    units = 0.0;
    for (PresolveNode *e = pm->col_head[v]; e != nullptr; e = e->next_in_col) {
        units += 5.0;
        if (e->column < 0) continue;
        const int32_t i = e->row;
        const double delta = beta * e->value / a;
        pm->row_rhs[i] -= delta;
        if (a >= 0.0) e->value = -e->value;
        presolve_activity_move_col(pm, i, e->value, pm->col_lb[v], pm->col_ub[v], call->inf, 1);
        pm->row_max_gap[i] = presolve_sum_up(pm->row_max_gap[i], delta);
        pm->row_min_gap[i] = presolve_sum_down(pm->row_min_gap[i], delta);
    }
    for (PresolveNode *e = pm->row_head[p]; e != nullptr; e = e->next_in_row) {
        units += 1.0;
        e->column = -1;
    }
    pm->row_head[p] = nullptr;
    charge(call, units);
    return 0;
}

// ---- Doubleton equality rows ----

// Whether a column of a doubleton row may be substituted although it and
// its partner both carry status words: only a diagonal quadratic
// objective term, and no off-diagonal ones.
bool only_diagonal(const PresolveModel *pm, int32_t j) {
    if ((pm->col_flags[j] & ~uint32_t(COLFLAG_QOBJ)) != 0) return false;
    return pm->qobj.count == nullptr || pm->qobj.count[j] == 0;
}

// Substitutes u out through the doubleton row t (steps 7 to 11).
int substitute_doubleton(AggregateCall *call, int32_t t, PresolveNode *eu, PresolveNode *eo) {
    PresolveModel *pm = call->pm;
    Env *env = call->env;
    PresolveWorklist *wl = pm->worklist;
    const int32_t u = eu->column, o = eo->column;
    const double au = eu->value, ao = eo->value;
    const double rhs = pm->row_rhs[t];
    const double inf = call->inf;

    // u's bounds move onto o through x_o = (rhs - a_u x_u) / a_o.
    int32_t flags = 0;
    const double lu = pm->col_lb[u], uu = pm->col_ub[u];
    if (ao / au <= 0.0) {
        if (lu > -inf) {
            const double w = (rhs - au * lu) / ao;
            if (w > pm->col_lb[o] + 1e-10) {
                pm->col_lb[o] = w;
                flags |= 1;
            }
        }
        if (uu < inf) {
            const double w = (rhs - au * uu) / ao;
            if (w < pm->col_ub[o] - 1e-10) {
                pm->col_ub[o] = w;
                flags |= 2;
            }
        }
    } else {
        if (lu > -inf) {
            const double w = (rhs - au * lu) / ao;
            if (w < pm->col_ub[o] - 1e-10) {
                pm->col_ub[o] = w;
                flags |= 2;
            }
        }
        if (uu < inf) {
            const double w = (rhs - au * uu) / ao;
            if (w > pm->col_lb[o] + 1e-10) {
                pm->col_lb[o] = w;
                flags |= 1;
            }
        }
    }
    if (pm->load.dual_postsolve_lost == 0) {
        if (flags != 0) KSM_TRY(reduction_log_agg_bound(env, pm, flags, u, o, t, rhs, au, ao));
    } else if (pm->qobj.diag != nullptr && pm->qobj.diag[u] != 0.0) {
        // 1/2 q_u x_u^2 in terms of x_o.
        const double qu = pm->qobj.diag[u];
        pm->col_flags[o] |= COLFLAG_QOBJ;
        pm->qobj.diag[o] += (ao / au) * (ao / au) * qu;
        pm->col_obj[o] -= qu * ao * rhs / (au * au);
        pm->obj_constant += 0.5 * qu * (rhs / au) * (rhs / au);
        pm->qobj.diag[u] = 0.0;
    }

    eu->column = -1;
    KSM_TRY(reduction_log_subst_col(env, pm, 0, u, t, rhs / au, au, pm->row_head[t], 1));
    const double cu = pm->col_obj[u];
    pm->obj_constant += cu * rhs / au;
    pm->col_obj[o] = presolve_cost_minus(env, pm->col_obj[o], ao * cu / au);
    pm->col_len[o]--;
    charge(call, 5.0);
    presolve_touch_row_cols(wl, pm, t);
    presolve_touch_col_rows(wl, pm, u);
    pm->col_obj[u] = 0.0;
    pm->row_len[t] = -3;
    pm->col_len[u] = -3 - t;

    // u merged into o: a_io += a_iu * (-a_o / a_u), rhs_i -= rhs a_iu / a_u.
    PresolveNode **scatter = call->scatter.data();
    double units = 0.0;
    for (PresolveNode *e = pm->col_head[o]; e != nullptr; e = e->next_in_col) {
        units += 3.0;
        if (e->column >= 0) scatter[e->row] = e;
    }
    for (PresolveNode *e = pm->col_head[u]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        units += 10.0;
        const int32_t i = e->row;
        pm->row_rhs[i] -= rhs * e->value / au;
        KSM_TRY(add_to_entry(call, i, o, scatter[i], e->value * (-ao / au), false));
    }
    for (PresolveNode *e = pm->col_head[o]; e != nullptr; e = e->next_in_col) {
        units += 3.0;
        scatter[e->row] = nullptr;
    }
    presolve_release_col_list(pm, u);
    pm->col_head[u] = nullptr;
    for (PresolveNode *e = pm->row_head[t]; e != nullptr; e = e->next_in_row) {
        units += 2.0;
        e->column = -1;
    }
    pm->row_head[t] = nullptr;
    presolve_prune_col_list(pm, o);
    charge(call, units);
    return 0;
}

}  // namespace

int presolve_agg_slack_substitute(AggregateCall *call) {
    PresolveModel *pm = call->pm;
    Env *env = call->env;
    if (call->pm->settings.dual_reductions == 0 || env->pv.PreCrush > 1) return 0;
    const int32_t n = pm->num_cols;
    const double limit = call->mult_limit;
    SlackRows rows{};
    KSM_TRY(rows.len.reserve(env, std::max(1, pm->num_rows)));
    KSM_TRY(rows.node.reserve(env, std::max(1, pm->num_rows)));
    int32_t examined = 0;
    for (int32_t q = 0; q < call->num_cand; q++) {
        if (q > 0 && q % 1000 == 0) KSM_TRY(check_limits(env, pm->work));
        const int32_t v = call->cand[q];
        examined++;
        const int32_t c = pm->col_len[v];
        if (c <= 0 || pm->col_flags[v] != 0 || !continuous(pm, v) || !scale_in_range(pm, v, limit))
            continue;
        const int64_t b = slack_row_limit(n, c, call->agg_fill);
        if (b < 2) continue;
        // The byte from the bounds as they stand: earlier stages may have
        // tightened them.
        call->col_inf[v] = uint8_t((pm->col_lb[v] <= -call->inf ? AGG_LB_INFINITE : 0) |
                                   (pm->col_ub[v] >= call->inf ? AGG_UB_INFINITE : 0));
        if (presolve_agg_implied_free(call, v, pm->load.mip_presolve != 0 ? 1 : 0) == 0) continue;

        double max_mag = 0.0;
        bool switch_stop = false;
        collect_slack_rows(call, v, b, &rows, &max_mag, &switch_stop);
        if (rows.n >= 2) sort_int_asc_ptr(rows.n, rows.len.data(), rows.node.data());
        PresolveNode *chosen = nullptr;
        int64_t best = int64_t(n) + 1;
        double best_mag = 0.0;
        double units = 0.0;
        for (int32_t k = 0; k < rows.n && rows.len[k] <= best; k++) {
            units += 3.0;
            PresolveNode *e = static_cast<PresolveNode *>(rows.node[k]);
            const double mag = std::fabs(e->value);
            const bool better = (rows.len[k] < best && mag > call->pivot_quality * max_mag) ||
                                (rows.len[k] == best && mag > best_mag);
            if (!better || presolve_agg_check_pivot(call, e, 0) == AGG_PIVOT_REJECT) continue;
            chosen = e;
            best = rows.len[k];
            best_mag = mag;
        }
        charge(call, units);
        if (chosen == nullptr && !switch_stop) chosen = choose_perfect_slack_row(call, v, c);
        if (chosen == nullptr) continue;

        const int64_t len = pm->row_len[chosen->row];
        const int64_t need = c + len + std::max<int64_t>(int64_t(c - 2) * (len - 1), 1);
        if (pm->nodes.free_count <= need) {
            presolve_agg_compact_lists(pm);
            if (pm->nodes.free_count <= need) continue;
        }
        KSM_TRY(substitute_slack(call, v, chosen));
    }
    charge(call, 9.0 * double(examined));
    return 0;
}

int presolve_agg_doubleton_rows(AggregateCall *call) {
    PresolveModel *pm = call->pm;
    Env *env = call->env;
    if (pm->load.mip_presolve != 0) return 0;
    if (pm->load.dual_postsolve_lost != 0 && pm->num_nonzeros > 2 * int64_t(pm->num_cols)) return 0;
    const double limit = call->mult_limit;
    int32_t handled = 0;
    for (int32_t q = 0; q < call->num_pending_rows; q++) {
        if (q > 0 && q % 1000 == 0) KSM_TRY(check_limits(env, pm->work));
        const int32_t t = call->pending_rows[q];
        if (pm->row_len[t] != 2 || pm->row_sense[t] != '=') continue;
        PresolveNode *eu = other_entry(call, t, -1, 3.0);
        PresolveNode *eo = eu != nullptr ? other_entry(call, t, eu->column, 3.0) : nullptr;
        if (eo == nullptr) continue;
        const bool tiny_u = std::fabs(eu->value) < AGG_TINY_COEF;
        const bool tiny_o = std::fabs(eo->value) < AGG_TINY_COEF;
        if (tiny_u || tiny_o) {
            // Only the rows of the tiny-coefficient pattern, whose tiny
            // column is the one substituted.
            if (pm->pass_state.agg_pattern_count != 0 || tiny_u == tiny_o) continue;
            if (tiny_o) std::swap(eu, eo);
            if (!unit(eo->value) ||
                presolve_agg_tiny_pattern(pm, t, eu->column, AGG_PATTERN_BIG_DOUBLETON,
                                          call->inf) == 0)
                continue;
            handled++;
        } else if (std::fabs(eo->value) > std::fabs(eu->value)) {
            std::swap(eu, eo);
        }
        // A column with a status word stays; the other one goes.
        const bool flagged_u = pm->col_flags[eu->column] != 0;
        const bool flagged_o = pm->col_flags[eo->column] != 0;
        if (flagged_u && flagged_o) {
            if (pm->load.dual_postsolve_lost == 0) continue;
            if (!only_diagonal(pm, eu->column)) {
                if (!only_diagonal(pm, eo->column)) continue;
                std::swap(eu, eo);
            }
        } else if (flagged_u) {
            std::swap(eu, eo);
        }
        // The scale bounds of the substitution as it will be made.
        const int32_t u = eu->column, o = eo->column;
        const double ratio = std::fabs(eo->value / eu->value);
        if (!scale_in_range(pm, o, limit) || pm->col_subst_min_factor[u] * ratio < 1.0 / limit ||
            pm->col_subst_max_factor[u] * ratio > limit)
            continue;
        if ((pm->col_lb[u] > -call->inf && pm->col_lb[u] < -AGG_BOUND_LIMIT) ||
            (pm->col_ub[u] < call->inf && pm->col_ub[u] > AGG_BOUND_LIMIT) ||
            pm->col_len[u] > pm->nodes.free_count)
            continue;
        KSM_TRY(substitute_doubleton(call, t, eu, eo));
    }
    charge(call, 12.0 * double(call->num_pending_rows));
    const int32_t k = handled + (call->pattern_found != 0 ? 1 : 0);
    const int32_t sum = k + pm->pass_state.agg_pattern_count;
    if (k > 0 || sum == 0) pm->pass_state.agg_pattern_count = sum == 0 ? -1 : sum;
    return 0;
}
