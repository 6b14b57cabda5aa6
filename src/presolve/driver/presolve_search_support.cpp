// Support passes of the presolve main loop: probing order and root vectors
// from a MIP search, ordering rows over one-hot encodings, and the export
// of tightened bounds to a helper search.
#include "presolve/driver/presolve_search_support.h"

#include <cmath>
#include <cstring>

#include "model/model.h"
#include "model/model_hooks.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/crush.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Only type 'B' counts: an integer column with bounds 0 and 1 does not, and a model without column
// types has no binaries at all.
bool is_binary(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr && pm->col_type[j] == 'B';
}

// A working-model array of one entry per column capacity, zeroed.
template <typename T>
int zeroed_col_array(Env *env, const PresolveModel *pm, T *&array) {
    // At least one entry is requested, so a model with no columns still gets an array.
    const int64_t cap = pm->col_capacity > 0 ? pm->col_capacity : 1;
    T *fresh = nullptr;
    KSM_TRY(env_array_resize(env, fresh, cap));
    std::memset(static_cast<void *>(fresh), 0, sizeof(T) * size_t(cap));
    // The old array goes only once the new one exists, so a failed allocation leaves the caller's
    // array as it was.
    env_free(env, array);
    array = fresh;
    return 0;
}

// Tolerance of the tests on the encoding rows.
constexpr double ENC_TOL = 1e-10;
// With k at most 20 the coefficient masks fit in 32 bits, and the largest rewritten coefficient is
// 2^19 = 524288.
constexpr int32_t ENC_MIN_K = 3;
constexpr int32_t ENC_MAX_K = 20;
// More rows of each kind than this are needed for the rewrite.
constexpr int32_t ENC_MIN_ROWS = 4;

bool near(double x, double y) { return std::fabs(x - y) <= ENC_TOL; }

// Accepts a row of three or more entries with right-hand side 1 whose live entries are all
// binaries with coefficient 1.
bool is_partition_row(const PresolveModel *pm, int32_t r) {
    if (pm->row_len[r] <= 2 || !near(pm->row_rhs[r], 1.0)) return false;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        // A negative column marks a deleted node that is still linked into the row, so each walk
        // over a row has to step over it.
        if (e->column < 0) continue;
        if (!is_binary(pm, e->column) || !near(e->value, 1.0)) return false;
    }
    return true;
}

// Accepts a row with right-hand side 0 whose positive coefficients are exactly 1..k and whose
// negative ones are exactly -1..-k, in any order. For k = 3 that is x1 + 2 x2 + 3 x3 - y1 - 2 y2 -
// 3 y3 <= 0, with six entries.
bool is_ordering_row(const PresolveModel *pm, int32_t r) {
    const int32_t len = pm->row_len[r];
    if (pm->row_sense[r] != '<' || !near(pm->row_rhs[r], 0.0) || len % 2 != 0) return false;
    const int32_t k = len / 2;
    if (k < ENC_MIN_K || k > ENC_MAX_K) return false;
    uint32_t pos = 0, neg = 0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        if (!is_binary(pm, e->column)) return false;
        const double c = std::round(e->value);
        // Besides rejecting fractional values, this keeps the shift below between 0 and 19; a zero
        // coefficient would shift by -1.
        if (!near(e->value, c) || c == 0.0 || std::fabs(c) > double(k)) return false;
        const uint32_t bit = 1u << (int32_t(std::fabs(c)) - 1);
        uint32_t &mask = c > 0 ? pos : neg;
        // A magnitude seen twice on one side means another is missing, so the row cannot qualify.
        if (mask & bit) return false;
        mask |= bit;
    }
    // For k = 3 both masks must equal 7, one bit for each of the magnitudes 1, 2 and 3.
    const uint32_t all = (1u << k) - 1u;
    return pos == all && neg == all;
}

// Whether the columns of row r whose coefficient has the given sign all
// lie in one common partition row.  part_start/part_list: per column the
// partition rows (numbered) it lies in; count: zeroed per partition row,
// left zeroed; touched: scratch of the same size.
bool share_partition(const PresolveModel *pm, int32_t r, bool positive, const int32_t *part_start,
                     const int32_t *part_list, int32_t *count, int32_t *touched,
                     double *units) {
    // Each member column adds one to the counter of every partition row it lies in, so a row holds
    // all members exactly when its counter reaches their number. With no member of that sign
    // nothing is touched and the answer is false.
    int32_t members = 0, num_touched = 0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0 || (e->value > 0) != positive) continue;
        members++;
        for (int32_t p = part_start[e->column]; p < part_start[e->column + 1]; p++) {
            const int32_t q = part_list[p];
            if (count[q]++ == 0) touched[num_touched++] = q;
        }
        *units += 1.0 + double(part_start[e->column + 1] - part_start[e->column]);
    }
    bool found = false;
    for (int32_t i = 0; i < num_touched; i++) {
        if (count[touched[i]] == members) found = true;
        // Clearing just the touched counters restores the all-zero state the next call relies on,
        // without a sweep over all partition rows.
        count[touched[i]] = 0;
    }
    return found;
}

}  // namespace

// Ranks binaries in three groups: fractional at the root, most fractional first; then those with a
// reduced cost near zero; then the rest by growing absolute reduced cost. Ranks run from total
// down to 1, and 0 stays for unranked columns. Root values 0.9 and 0.5, plus one column from each
// other group, give 3, 4, 2 and 1.
int presolve_rank_probe_cols(PresolveModel *pm, Env *env, const MipPresolveView *view) {
    if (view == nullptr || view->root_x == nullptr || view->root_redcost == nullptr) return 0;
    const int32_t n = view->num_cols < pm->num_cols ? view->num_cols : pm->num_cols;
    const double *x = view->root_x;
    const double *v = view->root_redcost;
    const int64_t len = n > 0 ? n : 1;
    EnvArray<int32_t> cols1, cols2, cols3;
    EnvArray<double> keys1, keys3;
    KSM_TRY(cols1.reserve(env, len));
    KSM_TRY(cols2.reserve(env, len));
    KSM_TRY(cols3.reserve(env, len));
    KSM_TRY(keys1.reserve(env, len));
    KSM_TRY(keys3.reserve(env, len));
    int32_t *rank = nullptr;
    // Allocated after the scratch arrays because it is a bare pointer: no later step can fail and
    // lose it.
    KSM_TRY(zeroed_col_array(env, pm, rank));

    int32_t n1 = 0, n2 = 0, n3 = 0;
    for (int32_t j = 0; j < n; j++) {
        if (!is_binary(pm, j)) continue;
        if (x[j] > 1e-5 && x[j] < 0.99999) {
            cols1[n1] = j;
            keys1[n1++] = std::fmin(x[j], 1.0 - x[j]);
        } else if (std::fabs(v[j]) < 1e-6) {
            cols2[n2++] = j;
        } else {
            cols3[n3] = j;
            keys3[n3++] = std::fabs(v[j]);
        }
    }
    sort_dbl_desc_int(n1, keys1.data(), cols1.data());
    sort_dbl_asc_int(n3, keys3.data(), cols3.data());
    const int32_t total = n1 + n2 + n3;
    int32_t k = 0;
    for (int32_t i = 0; i < n1; i++) rank[cols1[i]] = total - k++;
    for (int32_t i = 0; i < n2; i++) rank[cols2[i]] = total - k++;
    for (int32_t i = 0; i < n3; i++) rank[cols3[i]] = total - k++;
    env_free(env, pm->scratch.probe_rank);
    pm->scratch.probe_rank = rank;
    work_counter_charge(pm->work, 2.0 * double(n) + double(total));
    return 0;
}

// A num_cols of zero or less drops the stored vectors, while a view without root_x leaves them
// untouched. Otherwise both are replaced, and the second becomes null when the view has none.
int presolve_copy_root_vectors(PresolveModel *pm, int32_t num_cols, Env *env,
                               const MipPresolveView *view) {
    if (num_cols <= 0) {
        env_free(env, pm->scratch.root_vec_a);
        env_free(env, pm->scratch.root_vec_b);
        pm->scratch.root_vec_a = nullptr;
        pm->scratch.root_vec_b = nullptr;
        return 0;
    }
    if (view == nullptr || view->root_x == nullptr) return 0;
    // The view's arrays hold one entry per column of the search's model.
    int32_t n = num_cols < pm->num_cols ? num_cols : pm->num_cols;
    // Entries from n up to the column capacity stay zero from the allocation.
    if (view->num_cols < n) n = view->num_cols > 0 ? view->num_cols : 0;
    double *a = nullptr, *b = nullptr;
    KSM_TRY(zeroed_col_array(env, pm, a));
    if (view->root_vec_b != nullptr) {
        const int rc = zeroed_col_array(env, pm, b);
        if (rc != 0) {
            env_free(env, a);
            return rc;
        }
    }
    for (int32_t j = 0; j < n; j++) a[j] = view->root_x[j];
    if (b != nullptr)
        for (int32_t j = 0; j < n; j++) b[j] = view->root_vec_b[j];
    // Both copies are complete here, so an earlier failure has left the stored pair intact.
    env_free(env, pm->scratch.root_vec_a);
    env_free(env, pm->scratch.root_vec_b);
    pm->scratch.root_vec_a = a;
    pm->scratch.root_vec_b = b;
    return 0;
}

// Replaces each coefficient c of a qualifying ordering row by 2^(|c|-1) with the sign of c, so 1,
// 2, 3 become 1, 2, 4. With one column at 1 on each side, the row compares two positions i <= j,
// and 2^(i-1) <= 2^(j-1) holds for the same pairs.
int presolve_rescale_encoding_rows(Env *env, PresolveModel *pm, int32_t *out_count) {
    *out_count = 0;
    if (pm->col_type == nullptr) return 0;
    const int32_t m = pm->num_rows;
    const int32_t n = pm->num_cols;
    double units = 0.0;
    int32_t num_part = 0, num_order = 0;
    EnvArray<int32_t> part_index, order_rows;
    KSM_TRY(part_index.reserve(env, m));
    KSM_TRY(order_rows.reserve(env, m));
    for (int32_t r = 0; r < m; r++) {
        // Rows skipped below keep -1, so the later loops need no other test to find the partition
        // rows.
        part_index[r] = -1;
        if (pm->row_len[r] < 0) continue;
        units += 1.0 + double(pm->row_len[r]);
        if (is_partition_row(pm, r))
            part_index[r] = num_part++;
        else if (is_ordering_row(pm, r))
            order_rows[num_order++] = r;
    }
    // Charged before the early return, so that the scan is counted even when too few rows are
    // found.
    work_counter_charge(pm->work, units);
    units = 0.0;
    if (num_part <= ENC_MIN_ROWS || num_order <= ENC_MIN_ROWS) return 0;

    // Per column the partition rows it lies in.
    EnvArray<int32_t> part_start, part_list, count, touched;
    KSM_TRY(part_start.reserve_zeroed(env, int64_t(n) + 1));
    KSM_TRY(count.reserve_zeroed(env, num_part));
    KSM_TRY(touched.reserve(env, num_part));
    int64_t entries = 0;
    for (int32_t r = 0; r < m; r++) {
        if (part_index[r] < 0) continue;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) {
                // Counting one slot ahead lets the prefix sum yield start positions: columns lying
                // in 2 and 1 partition rows give 0, 2, 1 and then 0, 2, 3.
                part_start[e->column + 1]++;
                entries++;
            }
    }
    for (int32_t j = 0; j < n; j++) part_start[j + 1] += part_start[j];
    KSM_TRY(part_list.reserve(env, entries));
    EnvArray<int32_t> fill;
    KSM_TRY(fill.reserve(env, n));
    // The copy serves as moving write positions, since share_partition still needs part_start
    // unchanged.
    std::memcpy(fill.data(), part_start.data(), sizeof(int32_t) * size_t(n));
    for (int32_t r = 0; r < m; r++) {
        if (part_index[r] < 0) continue;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) part_list[fill[e->column]++] = part_index[r];
    }
    units += 2.0 * double(entries);

    int32_t rewritten = 0;
    for (int32_t i = 0; i < num_order; i++) {
        const int32_t r = order_rows[i];
        // The positive and negative sides are tested separately and may lie in different partition
        // rows.
        if (!share_partition(pm, r, true, part_start.data(), part_list.data(), count.data(),
                             touched.data(), &units) ||
            !share_partition(pm, r, false, part_start.data(), part_list.data(), count.data(),
                             touched.data(), &units))
            continue;
        for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0) continue;
            const double c = std::round(e->value);
            const double power = std::ldexp(1.0, int(std::fabs(c)) - 1);
            e->value = c > 0 ? power : -power;
        }
        // The row's activity data depends on its coefficients, so it is recomputed before the row
        // is marked for further work.
        presolve_compute_row_activity(pm, env, 1, &r);
        if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, r);
        rewritten++;
    }
    work_counter_charge(pm->work, units);
    *out_count = rewritten;
    if (rewritten > 0) pm->counts.enc_rows_rescaled = 1;
    return 0;
}

// Pushes those bounds that are tighter than the model's own onto its bound-change list. It does
// nothing for a model without such a list, and needs the reduction log to build the column map.
int presolve_export_tightened_bounds(Env *env, Model *model, int32_t columns, const double *lb,
                                     const double *ub, WorkCounter *work) {
    const MipHooks &mip = model_hooks()->mip;
    if (model == nullptr || !mip.has_bound_changes(model)) return 0;
    const ReductionLog *log = model->presolve_link.log;
    if (log == nullptr) return ERR_NULL_ARGUMENT;
    EnvArray<int32_t> map;
    KSM_TRY(map.reserve(env, log->num_cols));
    KSM_TRY(crush_col_map_plain(log, map.data()));
    int32_t n = columns < log->num_cols ? columns : log->num_cols;
    // The bounds, the map and the model's arrays share the index i, so the loop stops at the
    // shortest of them.
    if (model->data->num_vars < n) n = model->data->num_vars;
    const double *model_lb = model->data->lin.lb;
    const double *model_ub = model->data->lin.ub;
    for (int32_t i = 0; i < n; i++) {
        // Map values below -1 exclude a column; -1 itself does not.
        if (map[i] < -1) continue;
        // Only a gain above 1e-6 is exported: 0 raised to 1 is pushed, 0 raised to 1e-7 is not. A
        // failing push returns at once, with the earlier changes already handed over.
        if (lb[i] > model_lb[i] + 1e-6) KSM_TRY(mip.push_bound_change(model, i, '>', lb[i]));
        if (ub[i] < model_ub[i] - 1e-6) KSM_TRY(mip.push_bound_change(model, i, '<', ub[i]));
    }
    work_counter_charge(work, 2.0 * double(n > 0 ? n : 0));
    return 0;
}
