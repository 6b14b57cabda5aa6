// Sparser equality rows by subtracting other equality rows
// (equality_subtraction.h).
#include "presolve/sparsify/equality_subtraction.h"

#include <algorithm>
#include <cmath>

#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

constexpr double ZERO_TOL = 1e-10;
constexpr double RATIO_TOL = 1e-10;
// A ratio this large in magnitude never counts as a match.
constexpr double RATIO_MAX = 1e6;
// Longest row that is made sparser, and the length from which a row never
// serves as the subtracted one.
constexpr int32_t PIVOT_MAX_LEN = 1000;
constexpr int32_t SOURCE_MAX_LEN = 2000;
// Parts with a column longer than this are skipped.
constexpr int32_t PART_MAX_COL_LEN = 1000;
// Removed entries after which the lists are purged at the end.
constexpr int64_t PURGE_AFTER = 1000000;

struct SubtractRun {
    Env *env;
    PresolveModel *pm;
    int32_t max_len;  // L: the longest pending equality row of more than 3 entries
    // Per row: positions of the part matched so far and the ratio fixed at
    // the first match (0: none yet); the rows set are listed in touched.
    EnvArray<int32_t> matched;
    EnvArray<double> ratio;
    EnvArray<int32_t> touched;
    int32_t num_touched;
    EnvArray<int32_t> full;  // rows that matched every position
    int32_t num_full;
    // Per column: the source row's values for the direct check, R's nodes,
    // and the mark of the part's columns.
    EnvArray<double> scatter;
    EnvArray<PresolveNode *> at;
    EnvArray<uint8_t> in_part;
    // The two parts of R: columns, values and column-length keys.
    EnvArray<int32_t> cols;
    EnvArray<double> vals;
    EnvArray<int32_t> keys;
    EnvArray<int64_t> suffix;  // column lengths of the positions from k on
    // The extra entries of the chosen source row.
    EnvArray<int32_t> extra_col;
    EnvArray<double> extra_val;
    EnvArray<PresolveNode *> added;
    int64_t removed;  // entries removed or cancelled so far
};

bool source_row(const PresolveModel *pm, int32_t q, int32_t r) {
    return q != r && pm->row_len[q] > 0 && pm->row_len[q] < SOURCE_MAX_LEN &&
           pm->row_sense[q] == '=';
}

void clear_touched(SubtractRun *S) {
    for (int32_t t = 0; t < S->num_touched; t++) {
        const int32_t q = S->touched[t];
        S->matched[q] = 0;
        S->ratio[q] = 0.0;
    }
    S->num_touched = 0;
    S->num_full = 0;
}

// Whether v / w is a ratio that may join a match: finite, not zero and
// below RATIO_MAX in magnitude.  A zero ratio would be taken for "no ratio
// yet" and would let a row match a part whose entry it does not cancel.
bool usable_ratio(double v, double w, double *out) {
    if (w == 0.0 || v == 0.0) return false;
    const double q = v / w;
    if (!std::isfinite(q) || std::fabs(q) >= RATIO_MAX) return false;
    *out = q;
    return true;
}

// The direct check of row q on the positions k .. s - 1 of the part.
bool direct_check(SubtractRun *S, int32_t q, int32_t k, int32_t s, const int32_t *c,
                  const double *v) {
    PresolveModel *pm = S->pm;
    double *scat = S->scatter.data();
    int64_t walked = 0;
    for (PresolveNode *e = pm->row_head[q]; e != nullptr; e = e->next_in_row, walked++)
        if (e->column >= 0) scat[e->column] = e->value;
    bool ok = true;
    for (int32_t p = k; p < s && ok; p++) {
        double rq = 0.0;
        ok = usable_ratio(v[p], scat[c[p]], &rq) && std::fabs(S->ratio[q] - rq) <= RATIO_TOL;
    }
    for (PresolveNode *e = pm->row_head[q]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) scat[e->column] = 0.0;
    work_counter_charge(pm->work, 2.0 * double(walked) + double(s - k));
    return ok;
}

// The rows Q that hold every column of the part c/v[0 .. s - 1] in one
// ratio, into S->full.  The part is sorted by increasing column length.
void match_part(SubtractRun *S, int32_t r, int32_t s, int32_t *c, double *v) {
    PresolveModel *pm = S->pm;
    int32_t *key = S->keys.data();
    for (int32_t k = 0; k < s; k++) key[k] = pm->col_len[c[k]];
    sort_int_asc_int_dbl(s, key, c, v);
    int64_t *suffix = S->suffix.data();
    suffix[s] = 0;
    for (int32_t k = s; k-- > 0;) suffix[k] = suffix[k + 1] + key[k];
    int32_t *matched = S->matched.data();
    double *ratio = S->ratio.data();
    for (int32_t k = 0; k < s; k++) {
        int32_t count = 0, last = -1;
        int64_t walked = 0;
        for (PresolveNode *e = pm->col_head[c[k]]; e != nullptr; e = e->next_in_col, walked++) {
            const int32_t q = e->row;
            if (e->column < 0 || !source_row(pm, q, r) || matched[q] != k) continue;
            double rq = 0.0;
            const bool usable = usable_ratio(v[k], e->value, &rq);
            if (k == 0 && ratio[q] == 0.0) {
                // The first match fixes the ratio; an unusable one leaves
                // the row unable to match any later position.
                S->touched[S->num_touched++] = q;
                if (!usable) {
                    matched[q] = -1;
                    continue;
                }
                ratio[q] = rq;
            } else if (!usable || std::fabs(ratio[q] - rq) > RATIO_TOL) {
                continue;
            }
            matched[q]++;
            count++;
            last = q;
            if (k == s - 1) S->full[S->num_full++] = q;
        }
        work_counter_charge(pm->work, double(walked));
        if (count == 0) return;
        if (count == 1 && k + 1 < s && suffix[k + 1] > pm->row_len[last]) {
            if (direct_check(S, last, k + 1, s, c, v)) S->full[S->num_full++] = last;
            return;
        }
    }
}

// R := R - ratio Q for the part c[0 .. s - 1] of R.  What can fail (the new
// entries) comes first and is undone on failure, so that R is either
// changed whole or left as it was.
int subtract(SubtractRun *S, int32_t r, int32_t q, double ratio, int32_t s, const int32_t *c) {
    PresolveModel *pm = S->pm;
    Env *env = S->env;
    PresolveWorklist *wl = pm->worklist;
    uint8_t *in_part = S->in_part.data();
    PresolveNode **at = S->at.data();
    for (int32_t k = 0; k < s; k++) in_part[c[k]] = 1;
    int64_t walked = 0;
    for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row, walked++)
        if (e->column >= 0) at[e->column] = e;
    int32_t m = 0, new_count = 0;
    bool skip = false;
    for (PresolveNode *e = pm->row_head[q]; e != nullptr; e = e->next_in_row, walked++) {
        if (e->column < 0 || in_part[e->column]) continue;
        if (m == s) {  // Q is not shorter than planned: leave R alone
            skip = true;
            break;
        }
        S->extra_col[m] = e->column;
        S->extra_val[m] = e->value;
        if (at[e->column] == nullptr) new_count++;
        m++;
    }
    int rc = 0;
    int32_t num_added = 0;
    if (new_count > 0 && !skip) rc = presolve_grow_node_pool(env, pm, std::max<int64_t>(4096, 10 * m));
    for (int32_t t = 0; rc == 0 && !skip && t < m; t++) {
        const int32_t j = S->extra_col[t];
        if (at[j] != nullptr) continue;
        PresolveNode *node = nullptr;
        rc = presolve_insert_nonzero(env, pm, r, j, -ratio * S->extra_val[t], &node);
        if (rc == 0) {
            S->added[num_added++] = node;
        }
    }
    if (rc != 0) {
        for (int32_t t = 0; t < num_added; t++) {
            PresolveNode *node = S->added[t];
            pm->row_len[r]--;
            pm->col_len[node->column]--;
            node->column = -1;
        }
    } else if (!skip) {
        // The part cancels, Q's other entries come in.
        for (int32_t k = 0; k < s; k++) {
            PresolveNode *e = at[c[k]];
            e->column = -1;
            pm->row_len[r]--;
            pm->col_len[c[k]]--;
            if (wl != nullptr) presolve_mark_col(wl, c[k]);
        }
        S->removed += s;
        for (int32_t t = 0; t < m; t++) {
            const int32_t j = S->extra_col[t];
            if (wl != nullptr) presolve_mark_col(wl, j);
            PresolveNode *e = at[j];
            if (e == nullptr) continue;
            e->value -= ratio * S->extra_val[t];
            if (std::fabs(e->value) <= ZERO_TOL) {
                e->column = -1;
                pm->row_len[r]--;
                pm->col_len[j]--;
                S->removed++;
            }
        }
        pm->row_rhs[r] -= ratio * pm->row_rhs[q];
        presolve_compute_row_activity(pm, env, 1, &r);
        if (wl != nullptr) presolve_mark_row(wl, r);
    }
    for (int32_t k = 0; k < s; k++) {
        in_part[c[k]] = 0;
        at[c[k]] = nullptr;
    }
    for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) at[e->column] = nullptr;
    for (int32_t t = 0; t < m; t++) at[S->extra_col[t]] = nullptr;
    work_counter_charge(pm->work, 2.0 * double(walked) + 4.0 * double(m + s));
    return rc;
}

// Tries the part c/v[0 .. s - 1] of row r (max_col: its longest column);
// *done is set when r was changed.
int try_part(SubtractRun *S, int32_t r, int32_t s, int32_t max_col, int32_t *c, double *v,
             bool *done) {
    *done = false;
    if (s < 2 || s > S->max_len || max_col > PART_MAX_COL_LEN) return 0;
    PresolveModel *pm = S->pm;
    match_part(S, r, s, c, v);
    int32_t best = -1;
    for (int32_t t = 0; t < S->num_full; t++) {
        const int32_t q = S->full[t];
        if (best < 0 || pm->row_len[q] < pm->row_len[best] ||
            (pm->row_len[q] == pm->row_len[best] &&
             std::fabs(1.0 - std::fabs(S->ratio[q])) < std::fabs(1.0 - std::fabs(S->ratio[best]))))
            best = q;
    }
    int rc = 0;
    if (best >= 0 && pm->row_len[best] - s < s) {
        rc = subtract(S, r, best, S->ratio[best], s, c);
        *done = rc == 0;
    }
    clear_touched(S);
    return rc;
}

int run_rows(SubtractRun *S, Timer *timer, int32_t n, const int32_t *list) {
    PresolveModel *pm = S->pm;
    int32_t *c = S->cols.data();
    double *v = S->vals.data();
    PresolveTick tick = presolve_tick_start(pm);
    for (int32_t t = 0; t < n; t++) {
        const int32_t r = list[t];
        const int32_t len = pm->row_len[r];
        if (pm->row_sense[r] == '=' && len >= 4 && len <= PIVOT_MAX_LEN) {
            // Non-negative part from the front, negative part from the back.
            int32_t np = 0, nn = 0, max_p = 0, max_n = 0;
            for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
                if (e->column < 0) continue;
                const int32_t cl = pm->col_len[e->column];
                if (e->value >= 0.0) {
                    c[np] = e->column;
                    v[np++] = e->value;
                    max_p = std::max(max_p, cl);
                } else {
                    nn++;
                    c[PIVOT_MAX_LEN - nn] = e->column;
                    v[PIVOT_MAX_LEN - nn] = e->value;
                    max_n = std::max(max_n, cl);
                }
            }
            work_counter_charge(pm->work, double(len));
            if (np >= 2 && nn >= 2) {
                bool done = false;
                KSM_TRY(try_part(S, r, np, max_p, c, v, &done));
                if (!done)
                    KSM_TRY(try_part(S, r, nn, max_n, c + PIVOT_MAX_LEN - nn,
                                     v + PIVOT_MAX_LEN - nn, &done));
            }
        }
        if (timer != nullptr && timer_limit_reached(timer, pm->work)) break;
        KSM_TRY(presolve_tick(S->env, pm, &tick));
        if (tick.spent) break;
    }
    return 0;
}

}  // namespace

int presolve_sparsify_equalities(Env *env, PresolveModel *pm, Timer *timer) {
    if (pm->arr.mode != 0 || pm->worklist == nullptr) return 0;
    int32_t n = 0;
    int32_t *list = nullptr;
    presolve_take_pending_rows_2hop(pm->worklist, pm, &n, &list);
    if (n < 2) return 0;
    SubtractRun S{};
    S.env = env;
    S.pm = pm;
    for (int32_t t = 0; t < n; t++) {
        const int32_t r = list[t];
        if (pm->row_sense[r] == '=' && pm->row_len[r] > 3)
            S.max_len = std::max(S.max_len, pm->row_len[r]);
    }
    work_counter_charge(pm->work, double(n));
    if (S.max_len == 0) return 0;
    const int32_t m = pm->num_rows, nc = pm->num_cols;
    KSM_TRY(S.matched.reserve_zeroed(env, m));
    KSM_TRY(S.ratio.reserve_zeroed(env, m));
    KSM_TRY(S.touched.reserve(env, m));
    KSM_TRY(S.full.reserve(env, m));
    KSM_TRY(S.scatter.reserve_zeroed(env, nc));
    KSM_TRY(S.at.reserve_zeroed(env, nc));
    KSM_TRY(S.in_part.reserve_zeroed(env, nc));
    KSM_TRY(S.cols.reserve(env, PIVOT_MAX_LEN));
    KSM_TRY(S.vals.reserve(env, PIVOT_MAX_LEN));
    KSM_TRY(S.keys.reserve(env, PIVOT_MAX_LEN));
    KSM_TRY(S.suffix.reserve(env, PIVOT_MAX_LEN + 1));
    KSM_TRY(S.extra_col.reserve(env, PIVOT_MAX_LEN));
    KSM_TRY(S.extra_val.reserve(env, PIVOT_MAX_LEN));
    KSM_TRY(S.added.reserve(env, PIVOT_MAX_LEN));
    KSM_TRY(run_rows(&S, timer, n, list));
    if (S.removed > PURGE_AFTER) presolve_purge_deleted_nonzeros(pm, 1);
    return 0;
}
