// Peeling superbasic columns into the basis.
//
// Each available row counts the superbasic columns with an entry in it.  A
// row with exactly one such column swaps its basic slack for that column;
// the column's other rows lose one candidate, and rows that drop to a
// single candidate are queued in turn.  The work is linear in the
// nonzeros of the superbasic columns.
#include "simplex/superbasic.h"

#include <cstdint>

#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "simplex/simplex_work.h"

namespace {

constexpr int32_t ROW_UNAVAILABLE = -1;

// True when superbasic entry k names a column of the matrix with entries.
bool superbasic_column_usable(const SimplexWork *work, int32_t k) {
    int32_t j = work->basis.superbasic_idx[k];
    return j >= 0 && j < work->lp.num_cols && work->lp.col_len[j] > 0;
}

}  // namespace

int warm_start_reduce_superbasics(SimplexWork *work, double *x) {
    if (work == nullptr || work->basis.superbasic_count <= 0) return 0;
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    int32_t *const *set = work->basis.work_sets[work->basis.use_set2 != 0 ? 1 : 0];
    int32_t *start = set[0];  // m + 1
    int32_t *count = set[1];  // m
    int32_t *queue = set[2];  // m: every row is queued at most once
    if (m > 0 && (start == nullptr || count == nullptr || queue == nullptr))
        return ERR_NULL_ARGUMENT;
    const int64_t *beg = work->lp.col_start;
    const int32_t *len = work->lp.col_len;
    const int32_t *ind = work->lp.row_ind;
    const double *val = work->lp.values;
    int32_t *status = work->basis.status;

    // 1. Row activities of the start point.
    for (int32_t i = 0; i < m; i++) x[n + i] = work->lp.rhs[i];
    for (int32_t j = 0; j < n; j++) {
        double xj = x[j];
        if (xj == 0.0) continue;
        for (int64_t p = beg[j]; p < beg[j] + len[j]; p++) x[n + ind[p]] -= val[p] * xj;
    }

    // 2. Available rows: no basic structural entry, a basic slack and a
    // slack value within the tolerance.
    for (int32_t i = 0; i < m; i++) count[i] = status[n + i] >= 0 ? 0 : ROW_UNAVAILABLE;
    for (int32_t j = 0; j < n; j++) {
        if (status[j] < 0) continue;
        for (int64_t p = beg[j]; p < beg[j] + len[j]; p++) count[ind[p]] = ROW_UNAVAILABLE;
    }
    for (int32_t i = 0; i < m; i++)
        if (count[i] == 0 && x[n + i] > work->feas_tol) count[i] = ROW_UNAVAILABLE;

    // 3. Candidates per available row.
    const int32_t num_sb = work->basis.superbasic_count;
    for (int32_t k = 0; k < num_sb; k++) {
        if (!superbasic_column_usable(work, k)) continue;
        int32_t j = work->basis.superbasic_idx[k];
        for (int64_t p = beg[j]; p < beg[j] + len[j]; p++)
            if (count[ind[p]] >= 0) count[ind[p]]++;
    }

    // 4. Buckets: the superbasic slots counted in each row, in list order.
    // start[i] first holds the end of row i's bucket and is moved down to
    // its beginning while the slots are filled in backwards.
    int64_t total = 0;
    for (int32_t i = 0; i < m; i++)
        if (count[i] > 0) total += count[i];
    // The bucket positions are 32-bit.
    if (total + num_sb > INT32_MAX) return ERR_OUT_OF_MEMORY;
    total = 0;
    for (int32_t i = 0; i < m; i++) {
        if (count[i] > 0) total += count[i];
        start[i] = static_cast<int32_t>(total);
    }
    start[m] = static_cast<int32_t>(total);
    int32_t *storage = static_cast<int32_t *>(
        env_malloc(work->model->env, sizeof(int32_t) * static_cast<size_t>(total + num_sb)));
    if (storage == nullptr) return ERR_OUT_OF_MEMORY;
    int32_t *bucket = storage;
    int32_t *taken = storage + total;  // per superbasic slot
    for (int32_t k = num_sb - 1; k >= 0; k--) {
        taken[k] = 0;
        if (!superbasic_column_usable(work, k)) continue;
        int32_t j = work->basis.superbasic_idx[k];
        for (int64_t p = beg[j]; p < beg[j] + len[j]; p++)
            if (count[ind[p]] >= 0) bucket[--start[ind[p]]] = k;
    }

    // 5.-6. Peel rows with a single candidate.
    int32_t tail = 0;
    for (int32_t i = 0; i < m; i++)
        if (count[i] == 1) queue[tail++] = i;
    for (int32_t head = 0; head < tail; head++) {
        int32_t i = queue[head];
        if (count[i] < 0) continue;
        int32_t k = -1;
        for (int32_t q = start[i]; q < start[i + 1]; q++) {
            if (!taken[bucket[q]]) {
                k = bucket[q];
                break;
            }
        }
        if (k < 0) continue;
        int32_t j = work->basis.superbasic_idx[k];
        count[i] = ROW_UNAVAILABLE;
        status[j] = status[n + i];
        status[n + i] = -1;
        taken[k] = 1;
        for (int64_t p = beg[j]; p < beg[j] + len[j]; p++) {
            int32_t r = ind[p];
            if (count[r] < 0) continue;
            if (count[r]-- == 2) queue[tail++] = r;
        }
    }

    // 7. Compact the list.
    int32_t kept = 0;
    for (int32_t k = 0; k < num_sb; k++) {
        if (taken[k]) continue;
        work->basis.superbasic_idx[kept] = work->basis.superbasic_idx[k];
        work->basis.superbasic_val[kept] = work->basis.superbasic_val[k];
        kept++;
    }
    work->basis.superbasic_count = kept;
    env_free(work->model->env, storage);
    return 0;
}
