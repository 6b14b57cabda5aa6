// Merging of variable bound rows (vub_merge.h).
#include "presolve/mip/vub_merge.h"

#include <cmath>
#include <cstring>

#include "presolve/aggregation/column_substitution.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_col_tests.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double EXACT_TOL = 1e-13;
constexpr double ZERO_TOL = 1e-10;
constexpr double INF = 1e30;
// A kept row must leave this much room below its right-hand side.
constexpr double MIN_SLACK = 0.001;
// Columns at least this long are not walked for the row strengthening.
constexpr int32_t MAX_LISTED_LEN = 10001;

// What two bound rows on one pair (t, y) give together.
enum PairOutcome : uint8_t {
    PAIR_DROP,      // the same row again: the newer goes
    PAIR_FIX_T_UB,  // both values of y force t to ub_t
    PAIR_FIX_T_LB,
    PAIR_FIX_Y0,  // y = 1 would force t to both bounds
    PAIR_FIX_Y1,
    PAIR_T_FROM_LB,  // x_t = lb_t + v y
    PAIR_T_FROM_UB,  // x_t = ub_t - v y
};

// By earlier code (row) and newer code (column).
constexpr PairOutcome PAIR_TABLE[4][4] = {
    {PAIR_DROP, PAIR_FIX_T_UB, PAIR_FIX_Y0, PAIR_T_FROM_LB},
    {PAIR_FIX_T_UB, PAIR_DROP, PAIR_T_FROM_UB, PAIR_FIX_Y1},
    {PAIR_FIX_Y0, PAIR_T_FROM_UB, PAIR_DROP, PAIR_FIX_T_LB},
    {PAIR_T_FROM_LB, PAIR_FIX_Y1, PAIR_FIX_T_LB, PAIR_DROP},
};

// The value of y that forces a column of this code.
int forcing_value(int code) { return code == 1 || code == 3 ? 1 : 0; }
// Whether a column of this code is forced to its upper bound.
bool forced_up(int code) { return code == 1 || code == 2; }

// The pass's arrays.  code, count and the lists are clear between
// binaries.
struct MergeWork {
    EnvArray<uint8_t> code;      // per column: the code of its first bound row
    EnvArray<int32_t> bound_row;  // per column: that row
    EnvArray<int32_t> list[2];    // forced columns by value of y: t (to lb) or ~t (to ub)
    int32_t listed[2];
    EnvArray<int32_t> count;      // per row: the candidate count of the strengthening
    EnvArray<int32_t> candidates;  // rows
    EnvArray<int32_t> drops;       // columns whose bound row a rewrite makes redundant
    EnvArray<int32_t> fixes;       // columns of a row fixed at their least contribution ...
    EnvArray<double> fix_at;       // ... and the bound that gives it
};

int alloc_work(Env *env, const PresolveModel *pm, MergeWork *w) {
    const int64_t n = pm->num_cols > 0 ? pm->num_cols : 1;
    const int64_t m = pm->num_rows > 0 ? pm->num_rows : 1;
    KSM_TRY(w->code.reserve_zeroed(env, n));
    KSM_TRY(w->bound_row.reserve(env, n));
    KSM_TRY(w->list[0].reserve(env, n));
    KSM_TRY(w->list[1].reserve(env, n));
    KSM_TRY(w->count.reserve_zeroed(env, m));
    KSM_TRY(w->candidates.reserve(env, m));
    KSM_TRY(w->drops.reserve(env, n));
    KSM_TRY(w->fixes.reserve(env, n));
    KSM_TRY(w->fix_at.reserve(env, n));
    w->listed[0] = w->listed[1] = 0;
    return 0;
}

// The first live node of the row other than the one of column y.
PresolveNode *other_entry(PresolveNode *head, int32_t y, double *units) {
    for (PresolveNode *f = head; f != nullptr; f = f->next_in_row) {
        *units += 2.0;
        if (f->column >= 0 && f->column != y) return f;
    }
    return nullptr;
}

bool y_free(const PresolveModel *pm, int32_t y) {
    return pm->col_lb[y] <= 0.5 && 0.5 <= pm->col_ub[y];
}

// Fixing y ends its work; *y_done says so.
int fix_y(Env *env, PresolveModel *pm, int32_t y, double value, bool *y_done) {
    *y_done = true;
    return presolve_fix_col_with_q(env, pm, y, value, presolve_inf_bound(env), 1);
}

// Step 3: the pairs found in the two-entry rows of y.  *y_done is set when
// y was fixed.
int pair_scan(Env *env, PresolveModel *pm, int32_t y, MergeWork *w, VubSubstList *subst,
              bool *y_done) {
    const double inf = presolve_inf_bound(env);
    const double limit = env->pv.KEST_PAR_AGGMULTLIMIT;
    double units = 0.0;
    int rc = 0;
    for (PresolveNode *e = pm->col_head[y]; e != nullptr && rc == 0 && !*y_done;
         e = e->next_in_col) {
        if (e->column < 0) continue;
        units += 9.0;
        const int32_t m = e->row;
        if (pm->row_len[m] != 2 || pm->row_sense[m] != '<') continue;
        const PresolveNode *o = other_entry(pm->row_head[m], y, &units);
        if (o == nullptr) continue;
        const int32_t t = o->column;
        const int code = presolve_vub_code(pm, t, o->value, e->value, pm->row_rhs[m]);
        if (code == 0) continue;
        if (w->code[t] == 0) {
            w->code[t] = uint8_t(code);
            w->bound_row[t] = m;
            const int k = forcing_value(code);
            w->list[k][w->listed[k]++] = forced_up(code) ? ~t : t;
            continue;
        }
        const double lb = pm->col_lb[t], ub = pm->col_ub[t], v = ub - lb;
        switch (PAIR_TABLE[w->code[t] - 1][code - 1]) {
        case PAIR_DROP:
            presolve_drop_row_linked(pm, m);
            pm->counts.rows_implied_removed = 1;
            break;
        case PAIR_FIX_T_UB:
            rc = presolve_fix_col_with_q(env, pm, t, ub, inf, 1);
            break;
        case PAIR_FIX_T_LB:
            rc = presolve_fix_col_with_q(env, pm, t, lb, inf, 1);
            break;
        case PAIR_FIX_Y0:
            rc = fix_y(env, pm, y, 0.0, y_done);
            break;
        case PAIR_FIX_Y1:
            rc = fix_y(env, pm, y, 1.0, y_done);
            break;
        case PAIR_T_FROM_LB:
        case PAIR_T_FROM_UB: {
            if (pm->col_subst_max_factor[y] * v > limit ||
                pm->col_subst_min_factor[y] * v < 1.0 / limit)
                break;
            const bool from_lb = PAIR_TABLE[w->code[t] - 1][code - 1] == PAIR_T_FROM_LB;
            rc = presolve_vub_queue_subst(env, pm->num_cols, subst, t, y, from_lb ? v : -v,
                                          from_lb ? lb : ub);
            break;
        }
        }
    }
    work_counter_charge(pm->work, units);
    return rc;
}

// Step 4: the codes back to zero.
void clear_codes(PresolveModel *pm, MergeWork *w) {
    for (int k = 0; k < 2; k++) {
        for (int32_t p = 0; p < w->listed[k]; p++) {
            const int32_t entry = w->list[k][p];
            w->code[entry >= 0 ? entry : ~entry] = 0;
        }
        work_counter_charge(pm->work, 2.0 * double(w->listed[k]));
    }
}

// Step 5.1 and 5.2: the rows made of y and forced columns of list k alone,
// each at the side of its least contribution.  Returns their number, in
// w->candidates.
int32_t kept_rows(PresolveModel *pm, int32_t y, int k, MergeWork *w) {
    int32_t *count = w->count.data(), *cand = w->candidates.data();
    int32_t ncand = 0;
    double units = 0.0;
    for (PresolveNode *e = pm->col_head[y]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        units += 5.0;
        const int32_t r = e->row;
        if (pm->row_len[r] <= 2 || count[r] != 0) continue;
        count[r] = 1;
        cand[ncand++] = r;
    }
    for (int32_t p = 0; p < w->listed[k]; p++) {
        const int32_t entry = w->list[k][p];
        const int32_t t = entry >= 0 ? entry : ~entry;
        const bool at_lb = entry >= 0;
        units += 3.0;
        if (pm->col_len[t] < 0 || pm->col_len[t] >= MAX_LISTED_LEN) continue;
        for (PresolveNode *e = pm->col_head[t]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            units += 5.0;
            if (at_lb ? !(e->value > 0.0) : !(e->value <= 0.0)) continue;
            const int32_t r = e->row;
            if (count[r] == 0) cand[ncand++] = r;
            count[r]++;
        }
    }
    int32_t kept = 0;
    for (int32_t p = 0; p < ncand; p++) {
        const int32_t r = cand[p];
        if (count[r] > 1 && count[r] == pm->row_len[r] && pm->row_sense[r] == '<' &&
            pm->row_min_inf[r] == 0 && pm->row_min_gap[r] <= -MIN_SLACK) {
            cand[kept++] = r;
            units += 3.0;
        }
        count[r] = 0;
    }
    work_counter_charge(pm->work, units);
    return kept;
}

// Drops the bound rows of the columns in w->drops.
void apply_drops(PresolveModel *pm, const MergeWork *w, int32_t ndrops) {
    for (int32_t p = 0; p < ndrops; p++) {
        const int32_t r = w->bound_row[w->drops[p]];
        if (pm->row_len[r] < 0) continue;
        presolve_drop_row_linked(pm, r);
        pm->counts.rows_implied_removed = 1;
    }
}

// Step 5.3 for one kept row r and value k of y.  *y_done is set when y was
// fixed.
int strengthen_row(Env *env, PresolveModel *pm, int32_t y, int k, int32_t r, MergeWork *w,
                   bool *y_done) {
    const double s = k == 0 ? -1.0 : 1.0;
    const double tol = env->pv.FeasibilityTol;
    double units = 0.0;
    // 1. The bound rows that the rewritten row implies also in the linear
    // relaxation: moving the column alone across its range uses up all the
    // room the row leaves.  They go only once the row is rewritten (or its
    // columns fixed): while y may still take the value k they carry the
    // forcing.
    int32_t ndrops = 0;
    PresolveNode *y_node = nullptr;
    for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        const int32_t c = e->column;
        if (c < 0) continue;
        units += 5.0;
        if (c == y) {
            y_node = e;
            break;
        }
        const double lb = pm->col_lb[c], ub = pm->col_ub[c];
        if (lb > -INF && ub < INF &&
            (ub - lb) * std::fabs(e->value) + pm->row_min_gap[r] >= -ZERO_TOL)
            w->drops[ndrops++] = c;
    }
    work_counter_charge(pm->work, units);
    const bool dropped = ndrops > 0;
    // 2. y's term out of the row, which then reads as at y = 1 - k: its
    // right-hand side and activity data so read, kept aside until the row
    // is rewritten.
    double rhs = pm->row_rhs[r], min_gap = pm->row_min_gap[r], max_gap = pm->row_max_gap[r];
    if (y_node != nullptr) {
        const double u = y_node->value;
        if (tol < std::fabs(u) + min_gap) {
            // The row cannot hold at the value of y that raises it.  The
            // bound rows stay unless y is fixed where they say nothing.
            const int value = u > 0.0 ? 0 : 1;
            KSM_TRY(fix_y(env, pm, y, double(value), y_done));
            if (value == 1 - k) apply_drops(pm, w, ndrops);
            return 0;
        }
        if (k == 0) {
            rhs -= u;
            if (u > 0.0)
                min_gap += u;
            else
                max_gap += u;
        } else {
            if (u > 0.0)
                max_gap -= u;
            else
                min_gap -= u;
        }
        if (!dropped && pm->row_max_inf[r] == 0 && max_gap <= ZERO_TOL &&
            s * u + min_gap <= ZERO_TOL) {
            // Always met at y = 1 - k, and met by the forced columns at
            // y = k.
            presolve_drop_row_linked(pm, r);
            pm->counts.rows_implied_removed = 1;
            return 0;
        }
    }
    // 3. The rewrite.
    const double big_m = min_gap;
    if (big_m >= -ZERO_TOL) {
        // No room left at y = 1 - k either: every column sits at its least
        // contribution.  The row goes once they are fixed (and y too when
        // y = 1 - k leaves no room at all).
        int32_t nfix = 0;
        for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            const int32_t c = e->column;
            if (c < 0 || c == y) continue;
            w->fixes[nfix] = c;
            w->fix_at[nfix++] = e->value > 0.0 ? pm->col_lb[c] : pm->col_ub[c];
        }
        const double inf = presolve_inf_bound(env);
        for (int32_t p = 0; p < nfix; p++) {
            const int32_t c = w->fixes[p];
            if (pm->col_len[c] < 0) continue;
            work_counter_charge(pm->work, 4.0);
            KSM_TRY(presolve_fix_col_with_q(env, pm, c, w->fix_at[p], inf, 1));
        }
        if (big_m > tol) KSM_TRY(fix_y(env, pm, y, double(k), y_done));
        apply_drops(pm, w, ndrops);
        presolve_drop_row_linked(pm, r);
        pm->counts.rows_implied_removed = 1;
        return 0;
    }
    if (y_node == nullptr && !dropped) return 0;
    if (y_node == nullptr) {
        KSM_TRY(presolve_insert_nonzero(env, pm, r, y, 0.0, &y_node));
        pm->counts.coef_changes++;
    } else if (y_node->value != (k == 0 ? big_m : -big_m)) {
        pm->counts.coef_changes++;
    }
    apply_drops(pm, w, ndrops);
    if (k == 0) {
        y_node->value = big_m;
        rhs += big_m;
    } else {
        y_node->value = -big_m;
    }
    pm->row_rhs[r] = std::fabs(rhs) <= EXACT_TOL ? 0.0 : rhs;
    pm->row_min_gap[r] = min_gap;
    pm->row_max_gap[r] = max_gap - big_m;
    presolve_mark_row(pm->worklist, r);
    presolve_mark_col(pm->worklist, y);
    return 0;
}

// Step 5 for the value k of y.
int strengthen_rows(Env *env, PresolveModel *pm, int32_t y, int k, MergeWork *w, bool *y_done) {
    const int32_t kept = kept_rows(pm, y, k, w);
    for (int32_t p = 0; p < kept && !*y_done; p++) {
        const int32_t r = w->candidates[p];
        if (pm->row_len[r] < 0) continue;
        KSM_TRY(strengthen_row(env, pm, y, k, r, w, y_done));
    }
    return 0;
}

}  // namespace

int presolve_vub_code(const PresolveModel *pm, int32_t t, double a, double w, double rhs) {
    const double lb = pm->col_lb[t], ub = pm->col_ub[t];
    if (!(lb > -INF && ub < INF) || a == 0.0 || w == 0.0) return 0;
    const double v = ub - lb;
    if (!(v > EXACT_TOL) || !(std::fabs(std::fabs(w / a) - v) <= EXACT_TOL)) return 0;
    const double q = rhs / a;
    if (a < 0.0) {
        if (w > 0.0 && std::fabs(q - lb) <= EXACT_TOL) return 1;
        if (w < 0.0 && std::fabs(q - ub) <= EXACT_TOL) return 2;
    } else {
        if (w > 0.0 && std::fabs(q - ub) <= EXACT_TOL) return 3;
        if (w < 0.0 && std::fabs(q - lb) <= EXACT_TOL) return 4;
    }
    return 0;
}

int presolve_vub_queue_subst(Env *env, int32_t num_cols, VubSubstList *list, int32_t t,
                             int32_t y, double multiplier, double constant) {
    if (list->map.data() == nullptr) {
        const int64_t n = num_cols > 0 ? num_cols : 1;
        EnvArray<int32_t> cols, map;
        EnvArray<double> mult, offset;
        KSM_TRY(cols.reserve(env, n));
        KSM_TRY(map.reserve(env, n));
        KSM_TRY(mult.reserve(env, n));
        KSM_TRY(offset.reserve(env, n));
        std::memset(map.data(), 0xff, sizeof(int32_t) * size_t(n));
        list->cols = static_cast<EnvArray<int32_t> &&>(cols);
        list->map = static_cast<EnvArray<int32_t> &&>(map);
        list->mult = static_cast<EnvArray<double> &&>(mult);
        list->offset = static_cast<EnvArray<double> &&>(offset);
        list->count = 0;
    }
    if (list->map[t] >= 0) return 0;
    list->map[t] = y;
    list->mult[t] = multiplier;
    list->offset[t] = constant;
    list->cols[list->count++] = t;
    return 0;
}

int presolve_merge_vubs(Env *env, PresolveModel *pm, Timer *timer) {
    if (pm->col_type == nullptr || pm->worklist == nullptr) return 0;
    int32_t npending = 0;
    int32_t *pending = nullptr;
    presolve_take_pending_cols_2hop(pm->worklist, pm, &npending, &pending);
    if (npending <= 0) return 0;
    MergeWork w;
    KSM_TRY(alloc_work(env, pm, &w));
    VubSubstList subst{};
    PresolveTick tick = presolve_tick_start(pm);
    int stop_rc = 0;
    for (int32_t p = 0; p < npending; p++) {
        const int32_t y = pending[p];
        if (y < 0 || y >= pm->num_cols || pm->col_type[y] != 'B' || !y_free(pm, y) ||
            pm->col_len[y] < 2)
            continue;
        if (timer != nullptr && timer_limit_reached(timer, pm->work)) break;
        stop_rc = presolve_tick(env, pm, &tick);
        if (stop_rc != 0 || tick.early || tick.spent) break;
        bool y_done = false;
        const int rc = pair_scan(env, pm, y, &w, &subst, &y_done);
        if (rc == 0 && !y_done) {
            for (int k = 0; k < 2 && !y_done; k++) {
                if (w.listed[k] < 2 || !y_free(pm, y)) continue;
                const int rc5 = strengthen_rows(env, pm, y, k, &w, &y_done);
                if (rc5 != 0) {
                    clear_codes(pm, &w);
                    return rc5;
                }
            }
        }
        clear_codes(pm, &w);
        w.listed[0] = w.listed[1] = 0;
        if (rc != 0) return rc;
    }
    if (subst.count > 0) {
        int32_t done = 0;
        KSM_TRY(presolve_substitute(pm, env, subst.count, subst.cols.data(), subst.map.data(),
                                    subst.mult.data(), subst.offset.data(), 1, &done));
    }
    return stop_rc;
}
