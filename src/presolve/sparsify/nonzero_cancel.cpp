// Nonzero cancellation: pivots, candidates, multipliers and the combination.
//
// For a pivot line P with n entries, its cross lines are sorted by length;
// the candidates are the other lines of the shortest one (and of the
// second shortest, when a candidate may miss one pivot cross line, whose
// entry then becomes fill).  For each candidate the ratios -a_Lj / a_Pj
// over the shared cross lines are tallied in a positive and a negative
// class; the class chosen gives λ and the number of entries that cancel.
#include "presolve/sparsify/nonzero_cancel.h"

#include <algorithm>
#include <cmath>

#include "presolve/kernel/row_col_tests.h"
#include "presolve/cliques/presolve_clique_table.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

constexpr double ENTRY_TINY = 1e-10;
constexpr double FILL_TINY = 1e-13;
constexpr double RATIO_EQUAL = 1e-13;
constexpr double EMPTY = 1e100;
constexpr int32_t CROSS_LIMIT = 200;
constexpr int32_t COL_PIVOT_LIMIT = 500;
constexpr double PROGRESS_STEP = 1e7;

void charge(const PresolveModel *pm, double units) { work_counter_charge(pm->work, units); }
double work_now(const PresolveModel *pm) { return pm->work != nullptr ? pm->work->work : 0.0; }

// One class of equal multipliers.
struct RatioClass {
    double value;  // EMPTY: no ratio yet
    int32_t count;
    int32_t valid;
};

void tally(RatioClass *c, double r, double band) {
    if (c->value >= EMPTY) {
        *c = {r, 1, 1};
        return;
    }
    const double d = std::fabs(r - c->value);
    const bool smaller = std::fabs(r) < std::fabs(c->value);
    if (d <= RATIO_EQUAL) {
        c->count++;
    } else if (d > band) {
        // A clearly smaller ratio starts the class afresh; a clearly
        // larger one is ignored.
        if (smaller) *c = {r, 1, 1};
    } else {
        // Too close to tell apart: the class cannot be trusted.
        c->valid = 0;
        if (smaller) c->value = r;
    }
}

// Bits of the cached sign pattern of a row.
enum : uint8_t {
    SIGN_KNOWN = 1,
    SIGN_ALL_POS = 2,
    SIGN_ALL_NEG = 4,
};

struct CancelRun {
    PresolveModel *pm;
    Env *env;
    Timer *timer;
    bool rows;  // row mode
    int mode;
    int select;  // KEST_PAR_PRECANCELSELECT
    double band;
    double inf;
    int32_t nlines;
    int32_t ncross;
    // Per cross line: the pivot's coefficient and its position + 1 in the
    // sorted pivot list (0: not the pivot's).
    double *pval;
    int32_t *ppos;
    // Per line.
    int32_t *counter;
    int64_t *hitsum;  // sum of the 1-based positions of the shared pivot cross lines
    RatioClass *pos;
    RatioClass *neg;
    uint8_t *cand;  // 1 candidate, 2 accepted
    uint8_t *sign;  // per row
    double *lambda;
    int32_t *missing;  // the pivot cross line a candidate lacks, or -1
    // Lists.
    int32_t *plist;
    double *pkeys;
    int32_t *clist;
    int32_t nclist;
    int32_t *alist;
    int32_t nalist;
    EnvArray<int32_t> queue;  // rows whose activity data are recomputed
    uint8_t *queued;
    int64_t nqueue;
    // Per row its range slot (the other side of a ranged row), or -1;
    // null without ranged rows.
    int32_t *range_slot;
    double last_check;
    double start_work;
    int64_t combined;
};

PresolveNode *first(const CancelRun *R, int32_t line) {
    return R->rows ? R->pm->row_head[line] : R->pm->col_head[line];
}
PresolveNode *next(const CancelRun *R, const PresolveNode *e) {
    return R->rows ? e->next_in_row : e->next_in_col;
}
int32_t cross_of(const CancelRun *R, const PresolveNode *e) { return R->rows ? e->column : e->row; }
int32_t line_of(const CancelRun *R, const PresolveNode *e) { return R->rows ? e->row : e->column; }
int32_t line_len(const CancelRun *R, int32_t line) {
    return R->rows ? R->pm->row_len[line] : R->pm->col_len[line];
}
int32_t cross_len(const CancelRun *R, int32_t c) {
    return R->rows ? R->pm->col_len[c] : R->pm->row_len[c];
}
bool is_continuous(const PresolveModel *pm, int32_t j) {
    return pm->col_type == nullptr || pm->col_type[j] == 'C';
}
bool is_binary(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr && pm->col_type[j] == 'B';
}

// The queue has room for every row.
void queue_row(CancelRun *R, int32_t r) {
    if (R->queued[r] != 0) return;
    R->queue[R->nqueue++] = r;
    R->queued[r] = 1;
}

// The sign pattern of row r: all positive, all negative or mixed.
uint8_t row_sign(CancelRun *R, int32_t r) {
    if ((R->sign[r] & SIGN_KNOWN) == 0) {
        uint8_t s = SIGN_KNOWN | SIGN_ALL_POS | SIGN_ALL_NEG;
        double units = 0.0;
        for (const PresolveNode *e = R->pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0) continue;
            units += 1.0;
            s &= e->value > 0.0 ? uint8_t(~SIGN_ALL_NEG) : uint8_t(~SIGN_ALL_POS);
        }
        charge(R->pm, units);
        R->sign[r] = s;
    }
    return R->sign[r];
}

// Whether adding a fill entry of value f to row r keeps its sign pattern.
bool keeps_sign(CancelRun *R, int32_t r, double f) {
    const uint8_t s = row_sign(R, r);
    if ((s & SIGN_ALL_POS) != 0 && (s & SIGN_ALL_NEG) == 0) return f > 0.0;
    if ((s & SIGN_ALL_NEG) != 0 && (s & SIGN_ALL_POS) == 0) return f < 0.0;
    return true;
}

int stop_test(CancelRun *R, bool *end) {
    PresolveModel *pm = R->pm;
    *end = false;
    if (R->timer != nullptr && timer_limit_reached(R->timer, pm->work)) {
        *end = true;
        return 0;
    }
    if (work_now(pm) - R->last_check <= PROGRESS_STEP) return 0;
    R->last_check = work_now(pm);
    KSM_TRY(presolve_log_progress(R->env, pm));
    int early = 0;
    KSM_TRY(presolve_check_stop(R->env, pm, &early));
    if (pm->settings.pass_limit < 0 || early != 0 ||
        work_now(pm) - R->start_work > 0.2 * pm->settings.work_budget)
        *end = true;
    return 0;
}

bool pivot_eligible(CancelRun *R, int32_t p) {
    PresolveModel *pm = R->pm;
    if (line_len(R, p) < 2) return false;
    if (R->rows) return pm->row_sense[p] == '=';
    return pm->col_flags[p] == 0 && pm->col_len[p] <= COL_PIVOT_LIMIT &&
           presolve_col_ub_free(pm, R->env, p, pm->work) != 0 &&
           presolve_col_lb_free(pm, R->env, p, pm->work) != 0;
}

// A line that may be combined with the pivot.
bool candidate_usable(CancelRun *R, int32_t l) {
    if (line_len(R, l) <= 0) return false;
    if (R->rows) return true;
    // The multiple of the pivot's cost goes into K's linear cost, which a
    // piecewise-linear objective does not read.
    return (R->pm->col_flags[l] & COLFLAG_PWL) == 0;
}

// Ratios of candidate l against the pivot cross line at position q
// (1-based) with coefficient a_P, for its entry a_L.
void count_entry(CancelRun *R, int32_t l, int32_t q, double a_p, double a_l) {
    R->counter[l]++;
    R->hitsum[l] += q;
    const double r = -a_l / a_p;
    tally(r > 0.0 ? &R->pos[l] : &R->neg[l], r, R->band);
}

// The multiplier chosen for candidate l: *lambda and the count of
// entries that cancel; 0 when no class is valid.
int32_t choose(const CancelRun *R, int32_t l, double *lambda) {
    const RatioClass &p = R->pos[l], &n = R->neg[l];
    const bool pv = p.value < EMPTY && p.valid != 0, nv = n.value < EMPTY && n.valid != 0;
    if (!pv && !nv) return 0;
    const RatioClass *c;
    if (pv && nv) {
        const double mp = std::fabs(p.value), mn = std::fabs(n.value);
        const RatioClass *smaller = mn < mp ? &n : &p;
        if (R->select == 0) {
            c = smaller;
        } else if (R->select == -1 && (mp >= 10.0 * mn || mn >= 10.0 * mp)) {
            c = smaller;
        } else if (p.count != n.count) {
            c = p.count > n.count ? &p : &n;
        } else {
            c = smaller;
        }
    } else {
        c = pv ? &p : &n;
    }
    *lambda = c->value;
    return c->count;
}

// The acceptance rules of a candidate with c cancellations and multiplier
// *lambda (rounded for an integer column pivot); true when accepted.
bool accept(CancelRun *R, int32_t p, int32_t n, int32_t l, int32_t c, double *lambda) {
    PresolveModel *pm = R->pm;
    const int32_t k = R->missing[l];
    const bool fill = k >= 0;
    const int32_t len = line_len(R, l);
    if (c < 1) return false;
    if (fill) {
        if (c < 2) return false;
        if (R->mode == 1 && len - c > 1) return false;
        if (R->mode == 2 && len - c > 1 && !(n > 20 && c >= n - 1)) return false;
    }
    const double lam = *lambda;
    if (std::fabs(lam) < 0.001 || std::fabs(lam) > 1000.0) return false;
    if (R->rows) {
        if (!fill || 1 + len - c < 3 || c >= n - 1) return true;
        return is_binary(pm, k) && keeps_sign(R, l, lam * R->pval[k]);
    }
    if (!is_continuous(pm, p)) {
        if (is_continuous(pm, l)) return false;
        if (lam - std::floor(lam + 1e-10) > 1e-10) return false;
    }
    if (fill) {
        if (R->mode <= 2 && pm->row_len[k] < 3) return false;
        if (is_binary(pm, p) && std::fabs(R->pval[k]) + pm->row_min_gap[k] >= -1e-10) return false;
        if (!keeps_sign(R, k, lam * R->pval[k])) return false;
    }
    if (!is_continuous(pm, p)) *lambda = std::floor(lam + 0.5);
    return true;
}

// Column mode: x_P = x_P' + λ x_K for accepted column K, whose record is
// written.
void combine_columns(CancelRun *R, int32_t p, int32_t k, double lam) {
    PresolveModel *pm = R->pm;
    const double inf = R->inf;
    pm->col_obj[k] += lam * pm->col_obj[p];
    const double lp = pm->col_lb[p], up = pm->col_ub[p];
    const double lk = pm->col_lb[k], uk = pm->col_ub[k];
    // The range of x_P - λ x_K; a side that meets an infinite bound is
    // infinite.
    const double lo_k = lam > 0.0 ? uk : lk, hi_k = lam > 0.0 ? lk : uk;
    const bool lo_inf = lp <= -inf || lo_k <= -inf || lo_k >= inf;
    const bool hi_inf = up >= inf || hi_k <= -inf || hi_k >= inf;
    const double nl = lo_inf ? -inf : lp - lam * lo_k;
    const double nu = hi_inf ? inf : up - lam * hi_k;
    presolve_update_activity_linked(pm, p, lp, up, nl, nu, inf);
    pm->col_lb[p] = nl;
    pm->col_ub[p] = nu;
    pm->counts.bound_changes++;
    for (const PresolveNode *e = pm->col_head[p]; e != nullptr; e = e->next_in_col)
        if (e->column >= 0) queue_row(R, e->row);
    if (!is_continuous(pm, p)) {
        const bool bin = nl == 0.0 && nu == 1.0;
        if (bin && pm->col_type[p] != 'B') pm->load.num_binary++;
        if (!bin && pm->col_type[p] == 'B') pm->load.num_binary--;
        pm->col_type[p] = bin ? 'B' : 'I';
    }
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, k);
}

// Applies the accepted combinations of pivot p (n entries, total cross
// length T).
int apply(CancelRun *R, int32_t p, int32_t n, int64_t T) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    const int update = R->rows ? 0 : 1;
    // What can fail comes first: the records and the clique-table mark.
    for (int32_t q = 0; q < R->nalist; q++) {
        const int32_t l = R->alist[q];
        if (R->rows)
            KSM_TRY(reduction_log_sparsify(env, pm, p, l, R->lambda[l]));
        else
            KSM_TRY(reduction_log_cancel(env, pm, p, l, 1.0, R->lambda[l], 0.0));
    }
    if (!R->rows && is_binary(pm, p) && pm->clique_table != nullptr)
        KSM_TRY(presolve_clique_mark_col(env, pm, pm->clique_table, p));
    if (pm->worklist != nullptr) {
        if (R->rows)
            presolve_mark_row_cols(pm->worklist, pm, p);
        else
            presolve_mark_col_rows(pm->worklist, pm, p);
    }
    int64_t accepted_len = 0;
    for (int32_t q = 0; q < R->nalist; q++) {
        const int32_t l = R->alist[q];
        accepted_len += line_len(R, l);
        if (R->rows) {
            pm->row_rhs[l] += R->lambda[l] * pm->row_rhs[p];
            // The other side of a ranged row moves with the right-hand side.
            if (R->range_slot != nullptr && R->range_slot[l] >= 0)
                pm->ranges.other[R->range_slot[l]] += R->lambda[l] * pm->row_rhs[p];
            if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, l);
            queue_row(R, l);
            R->sign[l] = 0;
        } else {
            combine_columns(R, p, l, R->lambda[l]);
        }
    }
    charge(pm, 5.0 * double(R->nalist));
    // The shared entries, walked along the pivot's cross lines or along
    // the accepted lines, whichever is shorter.
    double units = 0.0;
    int removed = 0;
    if (6 * accepted_len > 6 * T + 3 * int64_t(n)) {
        for (int32_t q = 0; q < n; q++) {
            const int32_t c = R->plist[q];
            PresolveNode *e = R->rows ? pm->col_head[c] : pm->row_head[c];
            for (; e != nullptr; e = R->rows ? e->next_in_col : e->next_in_row) {
                if (e->column < 0) continue;
                const int32_t l = line_of(R, e);
                if (R->cand[l] != 2) continue;
                presolve_add_to_nonzero(env, pm, update, e, R->lambda[l] * R->pval[c], &removed);
                units += 6.0;
            }
        }
    } else {
        for (int32_t q = 0; q < R->nalist; q++) {
            const int32_t l = R->alist[q];
            for (PresolveNode *e = first(R, l); e != nullptr; e = next(R, e)) {
                if (e->column < 0) continue;
                const int32_t c = cross_of(R, e);
                if (R->ppos[c] == 0) continue;
                presolve_add_to_nonzero(env, pm, update, e, R->lambda[l] * R->pval[c], &removed);
                units += 6.0;
            }
        }
    }
    charge(pm, units);
    for (int32_t q = 0; q < R->nalist; q++) {
        const int32_t l = R->alist[q];
        const int32_t k = R->missing[l];
        if (k < 0) continue;
        int inserted = 0;
        KSM_TRY(presolve_insert_fill(env, pm, update, R->rows ? 1 : 0, l, k,
                                     R->lambda[l] * R->pval[k], &inserted));
        if (!R->rows) R->sign[k] = 0;
    }
    if (!R->rows)
        for (const PresolveNode *e = pm->col_head[p]; e != nullptr; e = e->next_in_col)
            if (e->column >= 0) R->sign[e->row] = 0;
    R->combined += R->nalist;
    return 0;
}

// One pivot: collect, count, choose, accept and apply.
int pivot(CancelRun *R, int32_t p) {
    PresolveModel *pm = R->pm;
    int32_t n = 0;
    int64_t T = 0;
    for (const PresolveNode *e = first(R, p); e != nullptr; e = next(R, e)) {
        if (e->column < 0) continue;
        const int32_t c = cross_of(R, e);
        R->plist[n] = c;
        R->pkeys[n] = -double(cross_len(R, c));
        R->pval[c] = e->value;
        T += cross_len(R, c);
        n++;
    }
    charge(pm, 6.0 * double(n) + 3.0);
    sort_dbl_desc_int(n, R->pkeys, R->plist);
    for (int32_t q = 0; q < n; q++) R->ppos[R->plist[q]] = q + 1;
    R->nclist = 0;
    R->nalist = 0;
    int rc = 0;
    if (n >= 2 && cross_len(R, R->plist[0]) <= CROSS_LIMIT) {
        const bool two = R->mode != 0 && n >= 3 && cross_len(R, R->plist[1]) <= CROSS_LIMIT;
        const int32_t need = n - (two ? 1 : 0);
        // Candidates from the shortest (and the second shortest) cross line.
        int64_t G = 0;
        for (int32_t q = 0; q < (two ? 2 : 1); q++) {
            const int32_t c = R->plist[q];
            PresolveNode *e = R->rows ? pm->col_head[c] : pm->row_head[c];
            for (; e != nullptr; e = R->rows ? e->next_in_col : e->next_in_row) {
                if (e->column < 0) continue;
                const int32_t l = line_of(R, e);
                if (l == p || R->cand[l] != 0 || line_len(R, l) < need) continue;
                if (!candidate_usable(R, l)) continue;
                R->cand[l] = 1;
                R->counter[l] = 0;
                R->hitsum[l] = 0;
                R->pos[l] = {EMPTY, 0, 1};
                R->neg[l] = {EMPTY, 0, 1};
                R->clist[R->nclist++] = l;
                G += line_len(R, l);
            }
            charge(pm, double(cross_len(R, c)));
        }
        // Count the shared pivot cross lines and tally the ratios, along
        // the pivot's cross lines or along the candidates.
        double units = 0.0;
        if (T / 4 < G) {
            for (int32_t q = 0; q < n; q++) {
                const int32_t c = R->plist[q];
                PresolveNode *e = R->rows ? pm->col_head[c] : pm->row_head[c];
                for (; e != nullptr; e = R->rows ? e->next_in_col : e->next_in_row) {
                    if (e->column < 0) continue;
                    units += 2.0;
                    const int32_t l = line_of(R, e);
                    if (R->cand[l] == 1) count_entry(R, l, q + 1, R->pval[c], e->value);
                }
            }
        } else {
            for (int32_t q = 0; q < R->nclist; q++) {
                const int32_t l = R->clist[q];
                if (!R->rows && line_len(R, l) > COL_PIVOT_LIMIT) {
                    R->counter[l] = -1;
                    continue;
                }
                for (const PresolveNode *e = first(R, l); e != nullptr; e = next(R, e)) {
                    if (e->column < 0) continue;
                    units += 3.0;
                    const int32_t c = cross_of(R, e);
                    if (R->ppos[c] != 0) count_entry(R, l, R->ppos[c], R->pval[c], e->value);
                }
            }
        }
        charge(pm, units);
        // Choice and acceptance, in candidate order.
        int64_t gain = 0;
        const int64_t all = int64_t(n) * (n + 1) / 2;
        for (int32_t q = 0; q < R->nclist; q++) {
            const int32_t l = R->clist[q];
            const int32_t cnt = R->counter[l];
            if (cnt < need) continue;
            R->missing[l] = cnt == n ? -1 : R->plist[all - R->hitsum[l] - 1];
            if (R->missing[l] >= 0 && R->mode <= 1 && line_len(R, l) > n) continue;
            double lam = 0.0;
            const int32_t c = choose(R, l, &lam);
            charge(pm, 3.0);
            if (!accept(R, p, n, l, c, &lam)) continue;
            R->lambda[l] = lam;
            R->cand[l] = 2;
            R->alist[R->nalist++] = l;
            gain += c - (R->missing[l] >= 0 ? 1 : 0);
        }
        if (R->nalist > 0 && (R->rows || gain > 4)) rc = apply(R, p, n, T);
    }
    // Leave the per-line and per-cross-line arrays clean.
    for (int32_t q = 0; q < R->nclist; q++) R->cand[R->clist[q]] = 0;
    for (int32_t q = 0; q < n; q++) {
        R->pval[R->plist[q]] = 0.0;
        R->ppos[R->plist[q]] = 0;
    }
    return rc;
}

}  // namespace

void presolve_add_to_nonzero(Env *env, PresolveModel *pm, int update, PresolveNode *entry,
                             double delta, int *removed) {
    const int32_t r = entry->row, j = entry->column;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    const double old = entry->value, w = old + delta;
    *removed = 0;
    if (update != 0) presolve_activity_move_col(pm, r, old, lb, ub, inf, -1);
    entry->value = w;
    bool gone = false;
    if (std::fabs(w) < ENTRY_TINY) {
        if (w == 0.0) {
            gone = true;
        } else if (lb > -inf && ub < inf &&
                   0.01 * env->pv.FeasibilityTol >
                       double(std::max(pm->row_len[r], 1)) * (ub - lb) * std::fabs(w)) {
            // The remainder cannot tell over the column's range: its
            // lower-bound part stays in the right-hand side.
            pm->row_rhs[r] -= w * lb;
            gone = true;
        }
    }
    if (gone) {
        pm->row_len[r]--;
        pm->col_len[j]--;
        entry->column = -1;
        *removed = 1;
        if (pm->worklist != nullptr) {
            presolve_mark_row(pm->worklist, r);
            presolve_mark_col(pm->worklist, j);
        }
    } else if (update != 0) {
        presolve_activity_move_col(pm, r, w, lb, ub, inf, 1);
    }
}

int presolve_insert_fill(Env *env, PresolveModel *pm, int update, int row_mode, int32_t line,
                         int32_t cross, double value, int *inserted) {
    *inserted = 0;
    if (std::fabs(value) <= FILL_TINY) return 0;
    const int32_t r = row_mode != 0 ? line : cross, j = row_mode != 0 ? cross : line;
    KSM_TRY(presolve_insert_nonzero(env, pm, r, j, value, nullptr));
    if (update != 0)
        presolve_activity_move_col(pm, r, value, pm->col_lb[j], pm->col_ub[j],
                                   env->pv.KEST_PAR_INFBOUND, 1);
    if (pm->worklist != nullptr) {
        presolve_mark_row(pm->worklist, r);
        presolve_mark_col(pm->worklist, j);
    }
    *inserted = 1;
    return 0;
}

int presolve_cancel(PresolveModel *pm, Env *env, int row_mode, int mode, Timer *timer) {
    CancelRun R{};
    R.pm = pm;
    R.env = env;
    R.timer = timer;
    R.rows = row_mode != 0;
    R.mode = std::clamp(mode, 0, 3);
    R.select = env->pv.KEST_PAR_PRECANCELSELECT;
    static constexpr double BAND_FACTOR[4] = {0.1, 10.0, 100.0, 1000.0};
    R.band = env->pv.FeasibilityTol * BAND_FACTOR[std::clamp(env->pv.NumericFocus, 0, 3)];
    R.inf = env->pv.KEST_PAR_INFBOUND;
    R.nlines = R.rows ? pm->num_rows : pm->num_cols;
    R.ncross = R.rows ? pm->num_cols : pm->num_rows;
    R.last_check = work_now(pm);
    R.start_work = R.last_check;

    int32_t n_lines = 0;
    int32_t *lines = nullptr;
    if (R.rows)
        presolve_take_pending_rows_2hop(pm->worklist, pm, &n_lines, &lines);
    else
        presolve_take_pending_cols_2hop(pm->worklist, pm, &n_lines, &lines);
    if (n_lines == 0) return 0;

    EnvArray<double> pval, pkeys, lambda;
    EnvArray<int64_t> hitsum;
    EnvArray<int32_t> ppos, counter, missing, plist, clist, alist;
    EnvArray<RatioClass> pos, neg;
    EnvArray<uint8_t> cand, sign, queued;
    const int64_t nl = int64_t(R.nlines) + 1, nc = int64_t(R.ncross) + 1;
    KSM_TRY(pval.reserve_zeroed(env, nc));
    KSM_TRY(ppos.reserve_zeroed(env, nc));
    KSM_TRY(pkeys.reserve(env, nc));
    KSM_TRY(plist.reserve(env, nc));
    KSM_TRY(counter.reserve_zeroed(env, nl));
    KSM_TRY(hitsum.reserve_zeroed(env, nl));
    KSM_TRY(missing.reserve(env, nl));
    KSM_TRY(lambda.reserve(env, nl));
    KSM_TRY(pos.reserve(env, nl));
    KSM_TRY(neg.reserve(env, nl));
    KSM_TRY(cand.reserve_zeroed(env, nl));
    KSM_TRY(clist.reserve(env, nl));
    KSM_TRY(alist.reserve(env, nl));
    KSM_TRY(sign.reserve_zeroed(env, int64_t(pm->num_rows) + 1));
    KSM_TRY(queued.reserve_zeroed(env, int64_t(pm->num_rows) + 1));
    KSM_TRY(R.queue.reserve(env, int64_t(pm->num_rows) + 1));
    EnvArray<int32_t> range_slot;
    if (R.rows && pm->ranges.slots > 0 && pm->ranges.rows != nullptr) {
        KSM_TRY(range_slot.reserve(env, int64_t(pm->num_rows) + 1));
        for (int32_t i = 0; i < pm->num_rows; i++) range_slot[i] = -1;
        for (int32_t k = 0; k < pm->ranges.slots; k++) {
            const int32_t r = pm->ranges.rows[k];
            if (r >= 0 && r < pm->num_rows) range_slot[r] = k;
        }
        R.range_slot = range_slot.data();
    }
    R.pval = pval.data();
    R.ppos = ppos.data();
    R.pkeys = pkeys.data();
    R.plist = plist.data();
    R.counter = counter.data();
    R.hitsum = hitsum.data();
    R.missing = missing.data();
    R.lambda = lambda.data();
    R.pos = pos.data();
    R.neg = neg.data();
    R.cand = cand.data();
    R.clist = clist.data();
    R.alist = alist.data();
    R.sign = sign.data();
    R.queued = queued.data();

    int rc = 0;
    for (int32_t q = 0; q < n_lines; q++) {
        const int32_t p = lines[q];
        if (p < 0 || p >= R.nlines || !pivot_eligible(&R, p)) continue;
        bool end = false;
        rc = stop_test(&R, &end);
        if (rc != 0 || end) break;
        rc = pivot(&R, p);
        if (rc != 0) break;
    }
    pm->counts.coef_changes += int32_t(std::min<int64_t>(R.combined, INT32_MAX - pm->counts.coef_changes));
    if (R.nqueue > 0) presolve_compute_row_activity(pm, env, int32_t(R.nqueue), R.queue.data());
    return rc;
}

int presolve_cancel_rows(PresolveModel *pm, Env *env, int mode, Timer *timer) {
    return presolve_cancel(pm, env, 1, mode, timer);
}

int presolve_cancel_cols(PresolveModel *pm, Env *env, int mode, Timer *timer) {
    return presolve_cancel(pm, env, 0, mode, timer);
}
