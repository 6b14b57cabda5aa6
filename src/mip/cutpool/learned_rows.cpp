// The learned-row store: creation and release, staging and marking rows,
// the merge with its column index rebuild, and the row and column queries.
#include "mip/cutpool/learned_rows.h"

#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Rebuilds the column index over the merged rows by a transpose in row
// order, so that every column lists its rows ascending.
// Without room for it the index is dropped, so that no column answers
// with rows that moved.
int rebuild_columns(Env *env, LearnedRowStore *store, WorkCounter *work) {
    const int32_t ncols = store->ncols;
    if (ncols < 0) return 0;
    const int64_t nonzeros = learned_rows_nonzeros(store);
    if (store->col_rows.reserve(env, nonzeros) != 0 ||
        (store->keep_col_values && store->col_vals.reserve(env, nonzeros) != 0)) {
        store->col_rows.reset();
        store->col_vals.reset();
        return ERR_OUT_OF_MEMORY;
    }
    int64_t *begin = store->col_begin.data();
    for (int32_t j = 0; j <= ncols; j++) begin[j] = 0;
    for (int64_t e = 0; e < nonzeros; e++) begin[store->ind[e] + 1]++;
    for (int32_t j = 0; j < ncols; j++) begin[j + 1] += begin[j];
    for (int32_t r = 0; r < store->row_count; r++)
        for (int64_t e = store->row_begin[r]; e < store->row_begin[r + 1]; e++) {
            const int64_t slot = begin[store->ind[e]]++;
            store->col_rows[slot] = r;
            if (store->keep_col_values) store->col_vals[slot] = store->val[e];
        }
    for (int32_t j = ncols; j > 0; j--) begin[j] = begin[j - 1];
    begin[0] = 0;
    work_counter_charge(work, 2.0 * ncols + 3.0 * nonzeros);
    return 0;
}

// Drops the marked rows, moving the others down in order.
void drop_marked_rows(LearnedRowStore *store, WorkCounter *work) {
    int32_t kept = 0;
    int64_t end = 0;
    for (int32_t r = 0; r < store->row_count; r++) {
        const int64_t from = store->row_begin[r];
        const int64_t to = store->row_begin[r + 1];
        if (store->marked[r]) {
            store->marked[r] = 0;
            continue;
        }
        const int64_t start = end;
        for (int64_t e = from; e < to; e++, end++) {
            store->ind[end] = store->ind[e];
            store->val[end] = store->val[e];
        }
        store->rhs[kept] = store->rhs[r];
        store->tag[kept] = store->tag[r];
        if (store->keep_ids) store->id[kept] = store->id[r];
        store->row_begin[kept] = start;
        kept++;
    }
    work_counter_charge(work, 6.0 * store->row_count + 4.0 * end);
    store->row_begin[kept] = end;
    store->row_count = kept;
    store->deletion_count = 0;
}

// Appends the staged rows in staging order and empties the staging list;
// nothing is appended when room for them cannot be made.
int append_staged_rows(Env *env, LearnedRowStore *store, WorkCounter *work) {
    const int32_t staged = store->staged_count;
    if (staged == 0) return 0;
    const int32_t rows = store->row_count;
    const int64_t first = learned_rows_nonzeros(store);
    const int64_t added = store->staged_begin[staged];
    const int64_t total_rows = int64_t(rows) + staged;
    if (total_rows > INT32_MAX) return ERR_OUT_OF_MEMORY;
    KSM_TRY(store->row_begin.grow(env, total_rows + 1));
    KSM_TRY(store->rhs.grow(env, total_rows));
    KSM_TRY(store->tag.grow(env, total_rows));
    if (store->keep_ids) KSM_TRY(store->id.grow(env, total_rows));
    KSM_TRY(store->marked.grow(env, total_rows));
    KSM_TRY(store->ind.grow(env, first + added));
    KSM_TRY(store->val.grow(env, first + added));
    for (int64_t e = 0; e < added; e++) {
        store->ind[first + e] = store->staged_ind[e];
        store->val[first + e] = store->staged_val[e];
    }
    for (int32_t s = 0; s < staged; s++) {
        store->rhs[rows + s] = store->staged_rhs[s];
        store->tag[rows + s] = store->staged_tag[s];
        if (store->keep_ids) store->id[rows + s] = store->staged_id[s];
        store->marked[rows + s] = 0;
        store->row_begin[rows + s + 1] = first + store->staged_begin[s + 1];
    }
    store->row_count = int32_t(total_rows);
    store->staged_count = 0;
    store->staged_begin[0] = 0;
    work_counter_charge(work, 5.0 * staged + 4.0 * added);
    return 0;
}

}  // namespace

int learned_rows_create(Env *env, LearnedRowStore **out, int32_t ncols, int keep_col_values,
                        int keep_ids) {
    LearnedRowStore *store = env_new<LearnedRowStore>(env);
    if (store == nullptr) return ERR_OUT_OF_MEMORY;
    store->ncols = ncols;
    store->keep_col_values = keep_col_values ? 1 : 0;
    store->keep_ids = keep_ids ? 1 : 0;
    int rc = store->row_begin.reserve(env, 1);
    if (rc == 0) rc = store->staged_begin.reserve(env, 1);
    if (rc == 0 && ncols >= 0) rc = store->col_begin.reserve_zeroed(env, int64_t(ncols) + 1);
    if (rc != 0) {
        env_delete(env, store);
        return rc;
    }
    store->row_begin[0] = 0;
    store->staged_begin[0] = 0;
    *out = store;
    return 0;
}

void learned_rows_free(Env *env, LearnedRowStore **store) {
    if (store == nullptr) return;
    env_delete(env, *store);
}

int32_t learned_rows_count(const LearnedRowStore *store) {
    return store != nullptr ? store->row_count : 0;
}

int64_t learned_rows_nonzeros(const LearnedRowStore *store) {
    return store != nullptr ? store->row_begin[store->row_count] : 0;
}

int learned_row_add(Env *env, LearnedRowStore *store, int32_t len, double rhs,
                    const int32_t *ind, const double *val, int32_t tag, int32_t id,
                    WorkCounter *work) {
    if (len < 0) return ERR_INVALID_ARGUMENT;
    if (len > 0 && (ind == nullptr || val == nullptr)) return ERR_NULL_ARGUMENT;
    // A column outside the store would break its column index.
    if (store->ncols >= 0)
        for (int32_t k = 0; k < len; k++)
            if (ind[k] < 0 || ind[k] >= store->ncols) return ERR_INVALID_ARGUMENT;
    const int32_t s = store->staged_count;
    const int64_t first = store->staged_begin[s];
    KSM_TRY(store->staged_begin.grow(env, int64_t(s) + 2));
    KSM_TRY(store->staged_rhs.grow(env, int64_t(s) + 1));
    KSM_TRY(store->staged_tag.grow(env, int64_t(s) + 1));
    if (store->keep_ids) KSM_TRY(store->staged_id.grow(env, int64_t(s) + 1));
    KSM_TRY(store->staged_ind.grow(env, first + len));
    KSM_TRY(store->staged_val.grow(env, first + len));
    for (int32_t k = 0; k < len; k++) {
        store->staged_ind[first + k] = ind[k];
        store->staged_val[first + k] = val[k];
    }
    store->staged_rhs[s] = rhs;
    store->staged_tag[s] = tag;
    if (store->keep_ids) store->staged_id[s] = id;
    store->staged_begin[s + 1] = first + len;
    store->staged_count = s + 1;
    work_counter_charge(work, 2.0 * len + 4.0);
    return 0;
}

int learned_row_delete(Env *env, LearnedRowStore *store, int32_t row) {
    if (row < 0 || row >= store->row_count) return ERR_INVALID_ARGUMENT;
    (void)env;
    if (store->marked[row]) return 0;
    store->marked[row] = 1;
    store->deletion_count++;
    return 0;
}

int learned_rows_merge(Env *env, LearnedRowStore *store, WorkCounter *work) {
    if (store->deletion_count > 0) drop_marked_rows(store, work);
    const int rc = append_staged_rows(env, store, work);
    // After a failed append the index is still rebuilt over the rows that
    // are left; that needs no more room than the index had.
    const int index_rc = rebuild_columns(env, store, work);
    return rc != 0 ? rc : index_rc;
}

int learned_row_get(const LearnedRowStore *store, int32_t row, double *rhs, int32_t *len,
                    const int32_t **ind, const double **val, int32_t *tag, int32_t *id) {
    if (store == nullptr || row < 0 || row >= store->row_count) return ERR_INVALID_ARGUMENT;
    const int64_t first = store->row_begin[row];
    if (rhs != nullptr) *rhs = store->rhs[row];
    if (len != nullptr) *len = int32_t(store->row_begin[row + 1] - first);
    if (ind != nullptr) *ind = store->ind.data() + first;
    if (val != nullptr) *val = store->val.data() + first;
    if (tag != nullptr) *tag = store->tag[row];
    if (id != nullptr) *id = store->keep_ids ? store->id[row] : -1;
    return 0;
}

void learned_rows_of_column(const LearnedRowStore *store, int32_t j, int32_t *count,
                            const int32_t **rows, const double **coefs) {
    int32_t n = 0;
    const int32_t *r = nullptr;
    const double *c = nullptr;
    if (store != nullptr && j >= 0 && j < store->ncols && !store->col_rows.empty()) {
        const int64_t first = store->col_begin[j];
        n = int32_t(store->col_begin[j + 1] - first);
        r = store->col_rows.data() + first;
        if (store->keep_col_values) c = store->col_vals.data() + first;
    }
    if (count != nullptr) *count = n;
    if (rows != nullptr) *rows = r;
    if (coefs != nullptr) *coefs = c;
}
