// The parallel-objects pass: classes of parallel rows, columns or
// quadratic constraints, found by support keys, value keys and an exact
// comparator, and merged pair by pair by the callbacks of the mode.
//
// In the rows mode of the main presolve, a column with one live entry in a
// candidate row is hidden first (its entry's column stored as -(j+2), the
// row one entry shorter, the row's sense 'T' for an equality or 'P' for an
// inequality), so that rows that differ only by such a slack-like column
// are found parallel and the merge can let the column absorb the
// difference.  Every way out of the pass gives the rows their entries and
// senses back.
#include <cmath>
#include <cstdint>

#include "presolve/driver/presolve_passes.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/parallel/parallel_objects.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Support keys within this of a group's first key share the group.
constexpr double SUPPORT_TOL = 1e-13;
// Value keys and order keys within this count as equal.
constexpr double KEY_TOL = 1e-10;
// Progress is reported after this many comparisons or merges.
constexpr int64_t PROGRESS_EVERY = 10000;
// Classes up to this size are merged pair by pair, larger ones by sweeps.
constexpr int32_t ALL_PAIRS_MAX = 6;
// The gap sequence of the class sort: gap * (1 / 2.2).
constexpr double GAP_SHRINK = 0.45454545454545453;

const ParallelOps kLinkedOps[6] = {
    {parallel_row_support_key, parallel_row_value_key, parallel_row_compare,
     parallel_rows_merge},
    {parallel_col_support_key, parallel_col_value_key, parallel_col_compare,
     parallel_cols_merge},
    {parallel_row_support_key, parallel_row_value_key, parallel_row_compare,
     parallel_rows_to_range},
    {parallel_col_support_key, parallel_col_value_key, parallel_col_compare,
     parallel_cols_merge},
    {parallel_qc_support_key, parallel_qc_value_key, parallel_qc_compare, parallel_qcs_merge},
    {parallel_qpart_support_key, parallel_qpart_value_key, parallel_qpart_compare, nullptr},
};
const ParallelOps kArrayOps[4] = {
    {parallel_row_support_key_arr, parallel_row_value_key_arr, parallel_row_compare_arr,
     parallel_rows_merge_arr},
    {parallel_col_support_key_arr, parallel_col_value_key_arr, parallel_col_compare_arr,
     parallel_cols_merge_arr},
    {parallel_row_support_key_arr, parallel_row_value_key_arr, parallel_row_compare_arr,
     parallel_rows_to_range_arr},
    {parallel_col_support_key_arr, parallel_col_value_key_arr, parallel_col_compare_arr,
     parallel_cols_merge_arr},
};

bool rows_mode(int mode) { return mode == PARALLEL_MODE_ROWS || mode == PARALLEL_MODE_RANGES; }
bool cols_mode(int mode) { return mode == PARALLEL_MODE_COLS || mode == PARALLEL_MODE_INT_COLS; }
bool qc_mode(int mode) { return mode == PARALLEL_MODE_QCONSTRS || mode == PARALLEL_MODE_QPARTS; }

// The matrix lives in the array form (the LP presolve loop's own form).
bool on_arrays(const PresolveModel *pm) {
    return pm->arr.mode != 0 && pm->arr.row_start != nullptr && pm->arr.col_start != nullptr;
}

// Special structure that the column merges must keep away from.
bool special_structure(const PresolveModel *pm) {
    return pm->sos.count > pm->counts.sos_removed || pm->semicont.count > 0 || pm->gencon.count > 0 ||
           pm->nl.num_funcs > 0 || pm->nl.store != nullptr || pm->nl.graph != nullptr ||
           pm->qobj.diag != nullptr || pm->qc.count > 0 || pm->pwl.num_cols > 0 ||
           pm->load.num_scenario_selectors > 0;
}

bool dual_reductions(const PresolveModel *pm) { return pm->settings.dual_reductions != 0; }
bool follow_up_allowed(const Env *env, const PresolveModel *pm, int flag) {
    return flag == 1 && pm->settings.precrush == 0 && env->pv.PreCrush == 0 && dual_reductions(pm);
}

struct ParallelRun {
    PresolveModel *pm;
    Env *env;
    int mode;
    const ParallelOps *ops;
    int32_t n;  // candidates
    EnvArray<int32_t> list;     // candidates, later in class order
    EnvArray<double> scale;     // per position
    EnvArray<double> key;       // per position
    EnvArray<int32_t> start;    // per position: the start of its class
    EnvArray<double> sort_buf;  // keys of one sort
    EnvArray<int32_t> perm;     // positions of one sort
    EnvArray<int32_t> moved_i;  // a permuted range of list
    EnvArray<double> moved_d;   // a permuted range of scale
    EnvArray<int32_t> bounds;   // class boundaries, num_classes + 1
    int32_t num_classes;
    bool hidden;         // singleton entries were hidden
    int32_t qc_cleared;  // quadratic constraints without terms, end set to 0
    EnvArray<int32_t> cleared;
};

bool live(const ParallelRun &W, int32_t object) {
    const PresolveModel *pm = W.pm;
    if (rows_mode(W.mode)) return pm->row_len[object] > 0;
    if (cols_mode(W.mode)) return pm->col_len[object] > 0;
    return pm->qc.quad_end[object] > 0;
}

// Puts the entries of list and scale in [lo, hi) in the order of the keys
// in sort_buf[0 .. hi - lo).
void sort_range_by_buf(ParallelRun &W, int32_t lo, int32_t hi) {
    const int32_t g = hi - lo;
    for (int32_t k = 0; k < g; k++) W.perm[k] = k;
    sort_dbl_asc_int(g, W.sort_buf.data(), W.perm.data());
    for (int32_t k = 0; k < g; k++) {
        W.moved_i[k] = W.list[lo + W.perm[k]];
        W.moved_d[k] = W.scale[lo + W.perm[k]];
    }
    for (int32_t k = 0; k < g; k++) {
        W.list[lo + k] = W.moved_i[k];
        W.scale[lo + k] = W.moved_d[k];
    }
}

// ---- Candidates

void take_row_candidates(ParallelRun &W, EnvArray<uint8_t> &seen) {
    PresolveModel *pm = W.pm;
    auto keep = [&](int32_t r) {
        if (r < 0 || r >= pm->num_rows || seen[r] != 0) return;
        seen[r] = 1;
        if (pm->row_len[r] < 2 || presolve_row_redundant(W.env, pm, r)) return;
        if (W.mode == PARALLEL_MODE_RANGES && pm->row_sense[r] == '=') return;
        W.list[W.n++] = r;
    };
    if (W.mode == PARALLEL_MODE_RANGES) {
        for (int32_t r = 0; r < pm->num_rows; r++) keep(r);
        return;
    }
    int32_t count = 0;
    int32_t *rows = nullptr;
    presolve_take_pending_rows_2hop(pm->worklist, pm, &count, &rows);
    for (int32_t k = 0; k < count; k++) keep(rows[k]);
}

void take_col_candidates(ParallelRun &W, EnvArray<uint8_t> &seen) {
    PresolveModel *pm = W.pm;
    const bool special = special_structure(pm);
    int32_t count = 0;
    int32_t *cols = nullptr;
    presolve_take_pending_cols_2hop(pm->worklist, pm, &count, &cols);
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = cols[k];
        if (j < 0 || j >= pm->num_cols || seen[j] != 0) continue;
        seen[j] = 1;
        if (pm->col_len[j] < 1) continue;
        if (W.mode == PARALLEL_MODE_INT_COLS && (pm->col_type == nullptr || pm->col_type[j] == 'C'))
            continue;
        if (special && pm->col_flags[j] != 0) continue;
        W.list[W.n++] = j;
    }
}

// Sorts the terms of every quadratic constraint; the ones without
// quadratic terms get end 0 until the pass ends.  Returns the number of
// quadratic terms.
int64_t take_qc_candidates(ParallelRun &W) {
    PresolveModel *pm = W.pm;
    int64_t terms = 0;
    for (int32_t q = 0; q < pm->qc.count; q++) {
        const int32_t qb = pm->qc.quad_begin[q], qe = pm->qc.quad_end[q];
        const int32_t lb = pm->qc.lin_begin[q], le = pm->qc.lin_end[q];
        if (le > lb) sort_int_asc_dbl(le - lb, pm->qc.lin_col + lb, pm->qc.lin_val + lb);
        if (qe <= qb) {
            if (qe == qb) {
                W.cleared[W.qc_cleared++] = q;
                pm->qc.quad_end[q] = 0;
            }
            continue;
        }
        sort_int_pair_asc_dbl(qe - qb, pm->qc.quad_col1 + qb, pm->qc.quad_col2 + qb,
                              pm->qc.quad_val + qb);
        terms += qe - qb;
        W.list[W.n++] = q;
    }
    return terms;
}

// ---- Hidden singleton columns (rows mode of the main presolve)

void hide_singletons(ParallelRun &W, int flag) {
    PresolveModel *pm = W.pm;
    Env *env = W.env;
    const bool pwl = follow_up_allowed(env, pm, flag) && env->pv.KEST_PAR_PREPWLRED != 0;
    int32_t kept = 0;
    for (int32_t k = 0; k < W.n; k++) {
        const int32_t r = W.list[k];
        int32_t singles = 0, integral = 0;
        bool drop = false;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr && !drop; e = e->next_in_row) {
            if (e->column < 0 || pm->col_len[e->column] != 1) continue;
            if (pm->col_flags[e->column] != 0) drop = true;
            singles++;
            if (singles > 1 && !pwl) drop = true;
            if (pm->col_type != nullptr && pm->col_type[e->column] != 'C') integral++;
        }
        if (!drop && singles >= 2 && integral > 0) drop = true;
        if (!drop && singles > 0 && pm->row_sense[r] == '<' && !dual_reductions(pm)) drop = true;
        if (drop) continue;
        W.list[kept++] = r;
        if (singles == 0) continue;
        for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0 || pm->col_len[e->column] != 1) continue;
            e->column = -(e->column + 2);
            pm->row_len[r]--;
        }
        pm->row_sense[r] = pm->row_sense[r] == '=' ? 'T' : 'P';
        W.hidden = true;
    }
    W.n = kept;
}

// Gives every candidate row its hidden entries and its sense back.
void unhide_singletons(ParallelRun &W) {
    PresolveModel *pm = W.pm;
    for (int32_t k = 0; k < W.n; k++) {
        const int32_t r = W.list[k];
        const char s = pm->row_sense[r];
        if (s != 'T' && s != 'P') continue;
        const bool removed = pm->row_len[r] < 0;
        for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            if (e->column > -2) continue;
            const int32_t j = -(e->column + 2);
            if (removed) {
                // A removed row keeps no entry: the hidden one goes too.
                e->column = -1;
                if (pm->col_len[j] > 0) pm->col_len[j]--;
                pm->num_nonzeros--;
                continue;
            }
            e->column = j;
            pm->row_len[r]++;
        }
        pm->row_sense[r] = s == 'T' ? '=' : '<';
    }
    W.hidden = false;
}

// ---- Classes

// Groups by support key, then by value key; start[] holds the classes.
void key_classes(ParallelRun &W) {
    for (int32_t k = 0; k < W.n; k++) W.key[k] = W.ops->support_key(W.pm, W.list[k]);
    sort_dbl_asc_int(W.n, W.key.data(), W.list.data());
    int32_t g = 0;
    while (g < W.n) {
        int32_t end = g + 1;
        while (end < W.n && !(W.key[end] > W.key[g] + SUPPORT_TOL)) end++;
        if (end - g < 2) {
            // A class of its own: no value key, no scale of interest.
            W.start[g] = g;
            W.scale[g] = 1.0;
            g = end;
            continue;
        }
        for (int32_t k = g; k < end; k++) {
            double s = 1.0;
            W.sort_buf[k - g] = W.ops->value_key(W.pm, W.list[k], &s);
            W.scale[k] = s;
        }
        sort_range_by_buf(W, g, end);
        for (int32_t k = g; k < end; k++) W.key[k] = W.sort_buf[k - g];
        int32_t first = g;
        for (int32_t k = g; k < end; k++) {
            if (W.key[k] > W.key[first] + KEY_TOL) first = k;
            W.start[k] = first;
        }
        g = end;
    }
}

int compare_at(ParallelRun &W, int32_t p, int32_t q) {
    return W.ops->compare(W.pm, W.list[p], W.list[q], W.scale[p], W.scale[q]);
}

// Sorts the positions [lo, hi) by the comparator: a gapped insertion sort.
void class_sort(ParallelRun &W, int32_t lo, int32_t hi) {
    const int32_t size = hi - lo;
    int32_t gap = size / 2;
    while (gap > 0) {
        for (int32_t i = lo + gap; i < hi; i++) {
            const int32_t obj = W.list[i];
            const double sc = W.scale[i];
            int32_t k = i;
            while (k - gap >= lo &&
                   W.ops->compare(W.pm, obj, W.list[k - gap], sc, W.scale[k - gap]) < 0) {
                W.list[k] = W.list[k - gap];
                W.scale[k] = W.scale[k - gap];
                k -= gap;
            }
            W.list[k] = obj;
            W.scale[k] = sc;
        }
        gap = gap == 2 ? 1 : int32_t(double(gap) * GAP_SHRINK);
    }
}

int exact_classes(ParallelRun &W) {
    int64_t compared = 0, reported = 0;
    int32_t c = 0;
    while (c < W.n) {
        int32_t end = c + 1;
        while (end < W.n && W.start[end] == c) end++;
        if (end - c == 2) {
            if (compare_at(W, c, c + 1) != 0) W.start[c + 1] = c + 1;
            compared += 2;
        } else if (end - c > 2) {
            class_sort(W, c, end);
            int32_t rep = c;
            for (int32_t k = c + 1; k < end; k++) {
                if (compare_at(W, rep, k) != 0) rep = k;
                W.start[k] = rep;
            }
            compared += end - c;
        }
        if (compared - reported >= PROGRESS_EVERY) {
            reported = compared;
            KSM_TRY(presolve_log_progress(W.env, W.pm));
        }
        c = end;
    }
    return 0;
}

// The numerator of the order key of object o.
double order_numerator(const ParallelRun &W, int32_t o) {
    const PresolveModel *pm = W.pm;
    if (rows_mode(W.mode)) return pm->row_rhs[o];
    if (cols_mode(W.mode)) return pm->col_obj[o];
    return pm->qc.rhs[o];
}

// Sorts, inside [lo, hi) already ordered by key(), every run of more than
// two members whose keys agree within KEY_TOL by second().
template <typename Key, typename Second>
void sort_runs(ParallelRun &W, int32_t lo, int32_t hi, Key key, Second second) {
    int32_t r = lo;
    while (r < hi) {
        int32_t end = r + 1;
        const double k0 = key(r);
        while (end < hi && !(key(end) > k0 + KEY_TOL)) end++;
        if (end - r > 2) {
            for (int32_t k = r; k < end; k++) W.sort_buf[k - r] = second(k);
            sort_range_by_buf(W, r, end);
        }
        r = end;
    }
}

void class_order(ParallelRun &W) {
    PresolveModel *pm = W.pm;
    W.num_classes = 0;
    for (int32_t k = 0; k < W.n; k++)
        if (W.start[k] == k) W.bounds[W.num_classes++] = k;
    W.bounds[W.num_classes] = W.n;
    for (int32_t c = 0; c < W.num_classes; c++) {
        const int32_t lo = W.bounds[c], hi = W.bounds[c + 1];
        if (hi - lo < 3) continue;
        bool all_int = cols_mode(W.mode) && pm->load.mip_presolve != 0 && pm->col_type != nullptr;
        for (int32_t k = lo; all_int && k < hi; k++)
            if (pm->col_type[W.list[k]] == 'C') all_int = false;
        auto abs_scale = [&](int32_t k) { return std::fabs(W.scale[k]); };
        if (all_int) {
            for (int32_t k = lo; k < hi; k++) W.sort_buf[k - lo] = abs_scale(k);
            sort_range_by_buf(W, lo, hi);
            if (W.mode == PARALLEL_MODE_COLS)
                sort_runs(W, lo, hi, abs_scale,
                          [&](int32_t k) { return std::fabs(pm->col_obj[W.list[k]]); });
        } else {
            auto ratio = [&](int32_t k) { return order_numerator(W, W.list[k]) / W.scale[k]; };
            for (int32_t k = lo; k < hi; k++) W.sort_buf[k - lo] = ratio(k);
            sort_range_by_buf(W, lo, hi);
            sort_runs(W, lo, hi, ratio, abs_scale);
        }
    }
}

// ---- Merges

struct MergeCount {
    int64_t calls = 0;
};

int merge_at(ParallelRun &W, MergeCount &mc, int32_t p, int32_t q) {
    KSM_TRY(W.ops->merge(W.pm, W.env, W.list[p], W.list[q], W.scale[p], W.scale[q], W.mode));
    if (++mc.calls % PROGRESS_EVERY == 0) {
        KSM_TRY(presolve_log_progress(W.env, W.pm));
        KSM_TRY(presolve_check_stop(W.env, W.pm, nullptr));
    }
    return 0;
}

// Whether the representative at rep stays after a merge with the live
// member at m.
bool keep_representative(const ParallelRun &W, int32_t rep, int32_t m) {
    if (!live(W, W.list[rep])) return false;
    if (W.mode != PARALLEL_MODE_ROWS) return false;
    const char *sense = W.pm->row_sense;
    return parallel_row_keep_first(sense[W.list[rep]], W.scale[rep], sense[W.list[m]],
                                   W.scale[m]) != 0;
}

int sweep_class(ParallelRun &W, MergeCount &mc, int32_t lo, int32_t hi) {
    int32_t rep = lo;
    for (int32_t m = lo + 1; m < hi; m++) {
        if (!live(W, W.list[m])) continue;
        if (!live(W, W.list[rep])) {
            rep = m;
            continue;
        }
        KSM_TRY(merge_at(W, mc, rep, m));
        if (live(W, W.list[m]) && !keep_representative(W, rep, m)) rep = m;
    }
    rep = -1;
    for (int32_t m = hi - 1; m >= lo + 2 && rep < 0; m--)
        if (live(W, W.list[m])) rep = m;
    if (rep < 0) return 0;
    for (int32_t m = rep - 1; m >= lo + 1; m--) {
        if (!live(W, W.list[m])) continue;
        if (!live(W, W.list[rep])) {
            rep = m;
            continue;
        }
        KSM_TRY(merge_at(W, mc, rep, m));
        if (live(W, W.list[m]) && !keep_representative(W, rep, m)) rep = m;
    }
    return 0;
}

int merge_classes(ParallelRun &W) {
    MergeCount mc;
    for (int32_t c = 0; c < W.num_classes; c++) {
        const int32_t lo = W.bounds[c], hi = W.bounds[c + 1];
        const int32_t size = hi - lo;
        if (size < 2) continue;
        if (size == 2) {
            if (live(W, W.list[lo]) && live(W, W.list[lo + 1])) KSM_TRY(merge_at(W, mc, lo, lo + 1));
            continue;
        }
        if (W.mode == PARALLEL_MODE_RANGES) continue;
        if (size <= ALL_PAIRS_MAX) {
            for (int32_t i = lo; i < hi; i++) {
                for (int32_t k = i + 1; k < hi && live(W, W.list[i]); k++) {
                    if (!live(W, W.list[k])) continue;
                    KSM_TRY(merge_at(W, mc, i, k));
                }
            }
            continue;
        }
        KSM_TRY(sweep_class(W, mc, lo, hi));
    }
    return 0;
}

int follow_up(ParallelRun &W, int flag, int32_t *rewritten) {
    PresolveModel *pm = W.pm;
    Env *env = W.env;
    if (W.mode == PARALLEL_MODE_QPARTS) {
        for (int32_t k = 0; k < W.qc_cleared; k++)
            pm->qc.quad_end[W.cleared[k]] = pm->qc.quad_begin[W.cleared[k]];
        W.qc_cleared = 0;
        KSM_TRY(presolve_shared_qparts(env, pm, W.bounds.data(), W.list.data(), W.scale.data(),
                                       W.num_classes, rewritten));
        return presolve_log_progress(env, pm);
    }
    if (W.mode == PARALLEL_MODE_ROWS) {
        if (follow_up_allowed(env, pm, flag) && env->pv.KEST_PAR_PREPWLRED != 0)
            return presolve_parallel_rows_pwl(env, pm, W.num_classes, W.bounds.data(),
                                              W.list.data(), W.scale.data(), pm->work);
        return presolve_log_progress(env, pm);
    }
    if (cols_mode(W.mode) && follow_up_allowed(env, pm, flag) &&
        env->pv.KEST_PAR_PREOBJPWLRED != 0)
        KSM_TRY(presolve_parallel_cols_aggregate(env, pm, W.num_classes, W.bounds.data(),
                                                 W.list.data(), W.scale.data(), pm->work));
    return presolve_log_progress(env, pm);
}

// Everything between the candidates and the follow-up.
int find_and_merge(ParallelRun &W, int flag, int64_t qterms, int32_t *rewritten) {
    PresolveModel *pm = W.pm;
    Env *env = W.env;
    if (W.mode == PARALLEL_MODE_ROWS && pm->load.mip_presolve != 0) {
        hide_singletons(W, flag);
        if (W.n < 2) return 0;
    }
    double units;
    if (qc_mode(W.mode))
        units = 20.0 * double(qterms) * double(W.n) / double(pm->qc.count + 1);
    else
        units = 20.0 * double(pm->num_nonzeros) * double(W.n) /
                double((rows_mode(W.mode) ? pm->num_rows : pm->num_cols) + 1);
    work_counter_charge(pm->work, units);

    key_classes(W);
    KSM_TRY(presolve_log_progress(env, pm));
    KSM_TRY(exact_classes(W));
    KSM_TRY(presolve_log_progress(env, pm));
    class_order(W);
    KSM_TRY(presolve_log_progress(env, pm));
    if (W.mode != PARALLEL_MODE_QPARTS) KSM_TRY(merge_classes(W));
    return follow_up(W, flag, rewritten);
}

int reserve_work(ParallelRun &W) {
    const int64_t n = W.n > 0 ? W.n : 1;
    KSM_TRY(W.scale.reserve(W.env, n));
    KSM_TRY(W.key.reserve(W.env, n));
    KSM_TRY(W.start.reserve(W.env, n));
    KSM_TRY(W.sort_buf.reserve(W.env, n));
    KSM_TRY(W.perm.reserve(W.env, n));
    KSM_TRY(W.moved_i.reserve(W.env, n));
    KSM_TRY(W.moved_d.reserve(W.env, n));
    KSM_TRY(W.bounds.reserve(W.env, n + 1));
    return 0;
}

// The range lists of the ranges mode: a slot per candidate (each range
// takes one candidate away), or none at all.
int reserve_range_lists(ParallelRun &W) {
    PresolveModel *pm = W.pm;
    if (W.n == 0) {
        env_free(W.env, pm->ranges.rows);
        env_free(W.env, pm->ranges.other);
        pm->ranges.rows = nullptr;
        pm->ranges.other = nullptr;
        pm->ranges.capacity = 0;
        return 0;
    }
    if (pm->ranges.capacity >= W.n && pm->ranges.rows != nullptr && pm->ranges.other != nullptr)
        return 0;
    // The capacity grows only once both lists have the room.
    KSM_TRY(env_array_resize(W.env, pm->ranges.rows, W.n));
    KSM_TRY(env_array_resize(W.env, pm->ranges.other, W.n));
    pm->ranges.capacity = W.n;
    return 0;
}

}  // namespace

int presolve_parallel_objects(PresolveModel *pm, Env *env, Timer *timer, int mode, int flag,
                              int restarts) {
    (void)timer;  // the caller times the pass
    if (mode < PARALLEL_MODE_ROWS || mode > PARALLEL_MODE_QPARTS) return ERR_INVALID_ARGUMENT;
    KSM_TRY(presolve_log_progress(env, pm));
    if (mode == PARALLEL_MODE_ROWS || mode == PARALLEL_MODE_RANGES) pm->ranges.slots = 0;
    if (rows_mode(mode) || cols_mode(mode)) {
        const int64_t dim = pm->num_rows > pm->num_cols ? pm->num_rows : pm->num_cols;
        KSM_TRY(presolve_reserve_dim_scratch(env, pm, dim + 2));
    }

    ParallelRun W{};
    W.pm = pm;
    W.env = env;
    W.mode = mode;
    W.ops = mode <= PARALLEL_MODE_INT_COLS && on_arrays(pm) ? &kArrayOps[mode] : &kLinkedOps[mode];
    const int32_t objects = rows_mode(mode) ? pm->num_rows
                            : cols_mode(mode) ? pm->num_cols
                                              : pm->qc.count;
    KSM_TRY(W.list.reserve(env, objects > 0 ? objects : 1));
    int64_t qterms = 0;
    int rc = 0;
    int32_t rewritten = 0;
    if (qc_mode(mode)) {
        KSM_TRY(W.cleared.reserve(env, objects > 0 ? objects : 1));
        qterms = take_qc_candidates(W);
    } else {
        EnvArray<uint8_t> seen;
        KSM_TRY(seen.reserve_zeroed(env, objects > 0 ? objects : 1));
        if (rows_mode(mode))
            take_row_candidates(W, seen);
        else
            take_col_candidates(W, seen);
    }
    if (mode == PARALLEL_MODE_RANGES) KSM_TRY_GOTO(reserve_range_lists(W));
    if (W.n >= 2) {
        KSM_TRY_GOTO(reserve_work(W));
        KSM_TRY_GOTO(find_and_merge(W, flag, qterms, &rewritten));
    }

cleanup:
    for (int32_t k = 0; k < W.qc_cleared; k++)
        pm->qc.quad_end[W.cleared[k]] = pm->qc.quad_begin[W.cleared[k]];
    if (W.hidden) unhide_singletons(W);
    if (rc == 0 && rewritten > 0) {
        PresolvePassCall call = presolve_pass_call(env, pm, PRESOLVE_LOOP_MIP);
        call.restarts = restarts;
        rc = presolve_pass_run_code(presolve_pass_table(), PRESOLVE_PASS_REDUCTION_ROUND, &call);
    }
    return rc;
}
