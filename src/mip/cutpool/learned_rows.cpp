// The learned-row store: creation and release, staging and marking rows,
// the merge (deletions, appending, the column index updated in its free
// slots or rebuilt), and the row and column queries.
#include "mip/cutpool/learned_rows.h"

#include <algorithm>

#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

void charge(WorkCounter *work, double units) {
    if (work != nullptr) work_counter_charge(work, units);
}

// Exactly count elements (at least one), the content kept.
template <typename T>
int resize_to(Env *env, EnvArray<T> &a, int64_t count) {
    return a.resize(env, std::max<int64_t>(count, 1));
}

int make_arrays(Env *env, LearnedRowStore *s) {
    const int32_t rows = LEARNED_ROWS_ROW_CAPACITY;
    const int64_t nonzeros = LEARNED_ROWS_NONZERO_CAPACITY;
    const int32_t staging = LEARNED_ROWS_STAGING_CAPACITY;
    KSM_TRY(resize_to(env, s->rhs, rows));
    KSM_TRY(resize_to(env, s->row_begin, int64_t(rows) + 1));
    KSM_TRY(resize_to(env, s->ind, nonzeros));
    KSM_TRY(resize_to(env, s->val, nonzeros));
    KSM_TRY(resize_to(env, s->tag, rows));
    if (s->keep_ids) KSM_TRY(resize_to(env, s->id, rows));
    KSM_TRY(resize_to(env, s->deletion_mark, rows));
    for (int32_t r = 0; r < rows; r++) s->deletion_mark[r] = 0;
    KSM_TRY(resize_to(env, s->deletion_list, LEARNED_ROWS_DELETION_CAPACITY));
    KSM_TRY(resize_to(env, s->staged_rhs, staging));
    KSM_TRY(resize_to(env, s->staged_len, staging));
    KSM_TRY(resize_to(env, s->staged_ind, staging));
    KSM_TRY(resize_to(env, s->staged_val, staging));
    KSM_TRY(resize_to(env, s->staged_tag, staging));
    if (s->keep_ids) KSM_TRY(resize_to(env, s->staged_id, staging));
    for (int32_t k = 0; k < staging; k++) {
        s->staged_ind[k] = nullptr;
        s->staged_val[k] = nullptr;
    }
    s->row_capacity = rows;
    s->nonzero_capacity = nonzeros;
    s->staging_capacity = staging;
    s->deletion_capacity = LEARNED_ROWS_DELETION_CAPACITY;
    s->row_begin[0] = 0;
    const int32_t n = s->ncols;
    if (n < 0) return 0;
    // Two free slots per column.
    KSM_TRY(resize_to(env, s->col_begin, int64_t(n) + 1));
    for (int32_t j = 0; j <= n; j++) s->col_begin[j] = int64_t(LEARNED_ROWS_COLUMN_SPARE) * j;
    if (n == 0) return 0;
    KSM_TRY(resize_to(env, s->col_count, n));
    for (int32_t j = 0; j < n; j++) s->col_count[j] = 0;
    const int64_t slots = int64_t(LEARNED_ROWS_COLUMN_SPARE) * n;
    KSM_TRY(resize_to(env, s->col_rows, slots));
    if (s->keep_col_values) KSM_TRY(resize_to(env, s->col_vals, slots));
    return 0;
}

// Frees the arrays of every staged row slot.
void free_staged_rows(Env *env, LearnedRowStore *s) {
    if (s->staged_ind.empty() || s->staged_val.empty()) return;
    for (int32_t k = 0; k < s->staging_capacity; k++) {
        env_array_resize(env, s->staged_ind[k], 0);
        env_array_resize(env, s->staged_val[k], 0);
        s->staged_ind[k] = nullptr;
        s->staged_val[k] = nullptr;
    }
}

// Room for `needed` staged rows: every staging array grows to
// max(2 capacity, needed), the new row slots empty.
int grow_staging(Env *env, LearnedRowStore *s, int32_t needed) {
    const int32_t old = s->staging_capacity;
    const int32_t cap = std::max(2 * old, needed);
    KSM_TRY(resize_to(env, s->staged_ind, cap));
    for (int32_t k = old; k < cap; k++) s->staged_ind[k] = nullptr;
    KSM_TRY(resize_to(env, s->staged_val, cap));
    for (int32_t k = old; k < cap; k++) s->staged_val[k] = nullptr;
    KSM_TRY(resize_to(env, s->staged_rhs, cap));
    KSM_TRY(resize_to(env, s->staged_len, cap));
    KSM_TRY(resize_to(env, s->staged_tag, cap));
    if (s->keep_ids) KSM_TRY(resize_to(env, s->staged_id, cap));
    s->staging_capacity = cap;
    return 0;
}

// Every column answers no rows until the index is rebuilt.
void drop_columns(LearnedRowStore *s) {
    for (int32_t j = 0; j < s->ncols; j++) s->col_count[j] = 0;
    s->columns_dropped = 1;
}

bool has_column_index(const LearnedRowStore *s) { return s->ncols > 0; }

// Phase 1 of the merge: the marked rows leave, the others move down in
// order; the column lists are filtered and renumbered in place.
void apply_deletions(LearnedRowStore *s, WorkCounter *work) {
    int32_t *mark = s->deletion_mark.data();
    int32_t counter = 0;
    int32_t first_marked = -1;
    for (int32_t r = 0; r < s->row_count; r++) {
        if (mark[r] == -1) {
            if (first_marked < 0) first_marked = r;
        } else {
            mark[r] = counter++;
        }
    }
    charge(work, s->row_count);
    if (has_column_index(s) && s->columns_dropped == 0) {
        const bool values = s->keep_col_values != 0;
        int64_t entries = 0;
        for (int32_t j = 0; j < s->ncols; j++) {
            const int64_t begin = s->col_begin[j];
            const int64_t end = begin + s->col_count[j];
            int64_t w = begin;
            for (int64_t e = begin; e < end; e++) {
                const int32_t r = s->col_rows[e];
                if (mark[r] == -1) continue;
                s->col_rows[w] = mark[r];
                if (values) s->col_vals[w] = s->col_vals[e];
                w++;
            }
            entries += end - begin;
            s->col_count[j] = static_cast<int32_t>(w - begin);
        }
        const double unit = values ? 4.0 : 3.0;
        charge(work, unit * entries + unit * s->ncols);
    }
    // Rows from the first marked one on move down.
    if (first_marked >= 0) {
        int32_t dst = first_marked;
        int64_t end = s->row_begin[first_marked];
        int64_t moved = 0;
        for (int32_t r = first_marked; r < s->row_count; r++) {
            const int64_t from = s->row_begin[r];
            const int64_t to = s->row_begin[r + 1];
            if (mark[r] == -1) continue;
            s->row_begin[dst] = end;
            for (int64_t e = from; e < to; e++, end++) {
                s->ind[end] = s->ind[e];
                s->val[end] = s->val[e];
            }
            moved += to - from;
            s->rhs[dst] = s->rhs[r];
            s->tag[dst] = s->tag[r];
            if (s->keep_ids) s->id[dst] = s->id[r];
            dst++;
        }
        s->row_begin[dst] = end;
        charge(work, 6.0 * (s->row_count - first_marked) + 4.0 * moved);
    }
    for (int32_t k = 0; k < s->deletion_count; k++) mark[s->deletion_list[k]] = 0;
    charge(work, 2.0 * s->deletion_count);
    s->row_count = counter;
    s->deletion_count = 0;
}

// Phase 2, first part: room for the staged rows, then the rows appended in
// staging order.  Without room nothing is appended and the rows stay
// staged.
int append_staged(Env *env, LearnedRowStore *s, WorkCounter *work) {
    const int64_t rows_needed = int64_t(s->row_count) + s->staged_count;
    if (rows_needed > INT32_MAX) return ERR_OUT_OF_MEMORY;
    if (rows_needed > s->row_capacity) {
        const int32_t old = s->row_capacity;
        const int64_t wanted = std::max<int64_t>(2 * int64_t(old), rows_needed);
        const int32_t cap = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, wanted));
        KSM_TRY(resize_to(env, s->rhs, cap));
        KSM_TRY(resize_to(env, s->row_begin, int64_t(cap) + 1));
        KSM_TRY(resize_to(env, s->tag, cap));
        if (s->keep_ids) KSM_TRY(resize_to(env, s->id, cap));
        KSM_TRY(resize_to(env, s->deletion_mark, cap));
        for (int32_t r = old; r < cap; r++) s->deletion_mark[r] = 0;
        s->row_capacity = cap;
    }
    const int64_t first = learned_rows_nonzeros(s);
    const int64_t nonzeros_needed = first + s->staged_nonzeros;
    if (nonzeros_needed > s->nonzero_capacity) {
        const int64_t cap = std::max(2 * s->nonzero_capacity, nonzeros_needed);
        KSM_TRY(resize_to(env, s->ind, cap));
        KSM_TRY(resize_to(env, s->val, cap));
        s->nonzero_capacity = cap;
    }
    int64_t end = first;
    for (int32_t k = 0; k < s->staged_count; k++) {
        const int32_t r = s->row_count + k;
        const int32_t len = s->staged_len[k];
        for (int32_t e = 0; e < len; e++, end++) {
            s->ind[end] = s->staged_ind[k][e];
            s->val[end] = s->staged_val[k][e];
        }
        s->rhs[r] = s->staged_rhs[k];
        s->tag[r] = s->staged_tag[k];
        if (s->keep_ids) s->id[r] = s->staged_id[k];
        s->row_begin[r + 1] = end;
        env_array_resize(env, s->staged_ind[k], 0);
        env_array_resize(env, s->staged_val[k], 0);
        s->staged_ind[k] = nullptr;
        s->staged_val[k] = nullptr;
    }
    charge(work, 5.0 * s->staged_count + 4.0 * s->staged_nonzeros);
    s->row_count += s->staged_count;
    s->staged_count = 0;
    s->staged_nonzeros = 0;
    return 0;
}

// Moves the list of column c to start at `to`, entries in an order that
// never overwrites one not yet moved.
void move_list(LearnedRowStore *s, int32_t c, int64_t to, WorkCounter *work) {
    const int64_t from = s->col_begin[c];
    const int32_t n = s->col_count[c];
    const bool values = s->keep_col_values != 0;
    if (to < from) {
        for (int32_t e = 0; e < n; e++) {
            s->col_rows[to + e] = s->col_rows[from + e];
            if (values) s->col_vals[to + e] = s->col_vals[from + e];
        }
    } else if (to > from) {
        for (int32_t e = n - 1; e >= 0; e--) {
            s->col_rows[to + e] = s->col_rows[from + e];
            if (values) s->col_vals[to + e] = s->col_vals[from + e];
        }
    }
    s->col_begin[c] = to;
    charge(work, 2.0 + (values ? 2.0 : 1.0) * n);
}

int64_t physical_gap(const LearnedRowStore *s, int32_t c) {
    return s->col_begin[c + 1] - s->col_begin[c] - s->col_count[c];
}

// The new rows' entries, column-wise: column j's entries are
// at[begin[j] .. begin[j + 1]), rows relative to the first new row,
// ascending.
struct NewEntries {
    EnvArray<int64_t> begin;
    EnvArray<int32_t> rows;
    EnvArray<double> vals;
    EnvArray<int64_t> gap;
    EnvArray<int32_t> left;
};

int transpose_new_rows(Env *env, const LearnedRowStore *s, int32_t first_row, NewEntries *ne) {
    const int32_t n = s->ncols;
    const int64_t first = s->row_begin[first_row];
    const int64_t count = learned_rows_nonzeros(s) - first;
    KSM_TRY(ne->begin.reserve_zeroed(env, int64_t(n) + 1));
    KSM_TRY(ne->rows.reserve(env, count));
    if (s->keep_col_values) KSM_TRY(ne->vals.reserve(env, count));
    KSM_TRY(ne->gap.reserve(env, n));
    KSM_TRY(ne->left.reserve(env, n));
    int64_t *b = ne->begin.data();
    for (int32_t j = 0; j <= n; j++) b[j] = 0;
    for (int64_t e = first; e < first + count; e++) b[s->ind[e] + 1]++;
    for (int32_t j = 0; j < n; j++) b[j + 1] += b[j];
    // Scatter in row order through the starts, then shift them back.
    for (int32_t r = first_row; r < s->row_count; r++)
        for (int64_t e = s->row_begin[r]; e < s->row_begin[r + 1]; e++) {
            const int64_t slot = b[s->ind[e]]++;
            ne->rows[slot] = r - first_row;
            if (s->keep_col_values) ne->vals[slot] = s->val[e];
        }
    for (int32_t j = n; j > 0; j--) b[j] = b[j - 1];
    b[0] = 0;
    return 0;
}

// The reservation pass: whether the new entries of every column fit in
// the free gaps of the column and its two nearest neighbours on each side,
// the gaps taken in the order own, first left, first right, second left,
// second right.  Records for each column the leftmost neighbour used.
bool reserve_gaps(const LearnedRowStore *s, NewEntries *ne, WorkCounter *work) {
    const int32_t n = s->ncols;
    int64_t *gap = ne->gap.data();
    for (int32_t j = 0; j < n; j++) gap[j] = physical_gap(s, j);
    charge(work, 3.0 * n);
    static const int32_t OFFSET[5] = {0, -1, 1, -2, 2};
    static const double COST[5] = {0.0, 2.0, 4.0, 6.0, 8.0};
    for (int32_t j = 0; j < n; j++) {
        ne->left[j] = 0;
        int64_t need = ne->begin[j + 1] - ne->begin[j];
        if (need == 0) continue;
        for (int32_t t = 0; t < 5 && need > 0; t++) {
            const int32_t c = j + OFFSET[t];
            if (c < 0 || c >= n) continue;
            const int64_t take = std::min(gap[c], need);
            if (take <= 0) continue;
            gap[c] -= take;
            need -= take;
            if (OFFSET[t] < ne->left[j]) ne->left[j] = OFFSET[t];
            if (need == 0) charge(work, COST[t]);
        }
        if (need > 0) {
            charge(work, 10.0 + 2.0 * j);
            return false;
        }
    }
    charge(work, 2.0 * n);
    return true;
}

// The move pass: each column with new entries gathers the free slots it
// needs behind its list (sliding the lists of left neighbours left, then
// those to its right rightwards) and takes its new entries there.  False
// when the slots to the right run out.
bool place_new_entries(LearnedRowStore *s, const NewEntries &ne, int32_t first_row,
                       WorkCounter *work) {
    const int32_t n = s->ncols;
    const bool values = s->keep_col_values != 0;
    int32_t updated = 0;
    for (int32_t j = 0; j < n; j++) {
        const int64_t need = ne.begin[j + 1] - ne.begin[j];
        if (need == 0) continue;
        updated++;
        for (int32_t c = j + ne.left[j] + 1; c <= j; c++) {
            const int64_t to = s->col_begin[c - 1] + s->col_count[c - 1];
            if (to < s->col_begin[c]) move_list(s, c, to, work);
        }
        const int64_t own = physical_gap(s, j);
        if (own < need) {
            const int64_t shortfall = need - own;
            int64_t sum = 0;
            int32_t stop = j;
            while (sum < shortfall && stop + 1 < n) {
                stop++;
                sum += physical_gap(s, stop);
                charge(work, 2.0);
            }
            if (sum < shortfall) return false;
            int64_t end = s->col_begin[stop + 1] - (sum - shortfall);
            for (int32_t c = stop; c > j; c--) {
                const int64_t to = end - s->col_count[c];
                if (to != s->col_begin[c]) move_list(s, c, to, work);
                end = to;
            }
        }
        int64_t pos = s->col_begin[j] + s->col_count[j];
        for (int64_t e = ne.begin[j]; e < ne.begin[j + 1]; e++, pos++) {
            s->col_rows[pos] = first_row + ne.rows[e];
            if (values) s->col_vals[pos] = ne.vals[e];
        }
        s->col_count[j] += static_cast<int32_t>(need);
        charge(work, (values ? 3.0 : 2.0) * need);
    }
    charge(work, 8.0 * updated + 1.0 * n);
    return true;
}

// Phase 2, second part: the column index takes the rows from first_row on.
int update_columns(Env *env, LearnedRowStore *s, int32_t first_row, WorkCounter *work) {
    if (!has_column_index(s)) return 0;
    if (s->columns_dropped != 0 || s->col_begin[s->ncols] < learned_rows_nonzeros(s))
        return learned_rows_rebuild_columns(env, s, work);
    if (learned_rows_nonzeros(s) == s->row_begin[first_row]) return 0;
    NewEntries ne;
    if (transpose_new_rows(env, s, first_row, &ne) != 0) {
        drop_columns(s);
        return ERR_OUT_OF_MEMORY;
    }
    if (!reserve_gaps(s, &ne, work) || !place_new_entries(s, ne, first_row, work))
        return learned_rows_rebuild_columns(env, s, work);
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
    const int rc = make_arrays(env, store);
    if (rc != 0) {
        free_staged_rows(env, store);
        env_delete(env, store);
        return rc;
    }
    *out = store;
    return 0;
}

void learned_rows_free(Env *env, LearnedRowStore **store) {
    if (store == nullptr || *store == nullptr) return;
    free_staged_rows(env, *store);
    env_delete(env, *store);
    *store = nullptr;
}

int32_t learned_rows_count(const LearnedRowStore *store) {
    return store != nullptr ? store->row_count : 0;
}

int64_t learned_rows_nonzeros(const LearnedRowStore *store) {
    return store != nullptr ? store->row_begin[store->row_count] : 0;
}

void learned_rows_arrays(const LearnedRowStore *store, const double **rhs,
                         const int64_t **row_begin, const int32_t **ind, const double **val,
                         const int32_t **tag, const int32_t **id) {
    if (store == nullptr) {
        if (rhs != nullptr) *rhs = nullptr;
        if (row_begin != nullptr) *row_begin = nullptr;
        if (ind != nullptr) *ind = nullptr;
        if (val != nullptr) *val = nullptr;
        if (tag != nullptr) *tag = nullptr;
        if (id != nullptr) *id = nullptr;
        return;
    }
    if (rhs != nullptr) *rhs = store->rhs.data();
    if (row_begin != nullptr) *row_begin = store->row_begin.data();
    if (ind != nullptr) *ind = store->ind.data();
    if (val != nullptr) *val = store->val.data();
    if (tag != nullptr) *tag = store->tag.data();
    if (id != nullptr) *id = store->keep_ids ? store->id.data() : nullptr;
}

int learned_rows_stage(Env *env, LearnedRowStore *store, int32_t len, double rhs,
                       const int32_t *ind, const double *val, int32_t tag, int32_t id,
                       WorkCounter *work) {
    if (store == nullptr) return ERR_NULL_ARGUMENT;
    if (len < 0) return ERR_INVALID_ARGUMENT;
    if (len > 0 && (ind == nullptr || val == nullptr)) return ERR_NULL_ARGUMENT;
    // A column outside the store would break its column index.
    if (store->ncols >= 0)
        for (int32_t k = 0; k < len; k++)
            if (ind[k] < 0 || ind[k] >= store->ncols) return ERR_INVALID_ARGUMENT;
    if (store->staged_count == INT32_MAX) return ERR_OUT_OF_MEMORY;
    if (store->staged_count >= store->staging_capacity)
        KSM_TRY(grow_staging(env, store, store->staged_count + 1));
    int32_t *row_ind = nullptr;
    double *row_val = nullptr;
    if (len > 0) {
        KSM_TRY(env_array_resize(env, row_ind, len));
        if (env_array_resize(env, row_val, len) != 0) {
            env_array_resize(env, row_ind, 0);
            return ERR_OUT_OF_MEMORY;
        }
        for (int32_t k = 0; k < len; k++) {
            row_ind[k] = ind[k];
            row_val[k] = val[k];
        }
    }
    const int32_t s = store->staged_count;
    store->staged_ind[s] = row_ind;
    store->staged_val[s] = row_val;
    store->staged_len[s] = len;
    store->staged_rhs[s] = rhs;
    store->staged_tag[s] = tag;
    if (store->keep_ids) store->staged_id[s] = id;
    store->staged_count = s + 1;
    store->staged_nonzeros += len;
    charge(work, 2.0 * len + 4.0);
    return 0;
}

int learned_rows_mark_delete(Env *env, LearnedRowStore *store, int32_t row) {
    if (store == nullptr) return ERR_NULL_ARGUMENT;
    if (row < 0 || row >= store->row_count) return ERR_INVALID_ARGUMENT;
    if (store->deletion_mark[row] < 0) return 0;
    if (store->deletion_count >= store->deletion_capacity) {
        const int32_t cap = std::max(2 * store->deletion_capacity, store->deletion_count + 1);
        KSM_TRY(resize_to(env, store->deletion_list, cap));
        store->deletion_capacity = cap;
    }
    store->deletion_list[store->deletion_count++] = row;
    store->deletion_mark[row] = -1;
    return 0;
}

int learned_rows_merge(Env *env, LearnedRowStore *store, WorkCounter *work) {
    if (store == nullptr) return ERR_NULL_ARGUMENT;
    if (store->deletion_count > 0) apply_deletions(store, work);
    if (store->staged_count == 0) {
        // An index a failed merge dropped comes back with the next merge.
        if (store->columns_dropped != 0) return learned_rows_rebuild_columns(env, store, work);
        return 0;
    }
    const int32_t first_new = store->row_count;
    KSM_TRY(append_staged(env, store, work));
    return update_columns(env, store, first_new, work);
}

int learned_rows_rebuild_columns(Env *env, LearnedRowStore *store, WorkCounter *work) {
    const int32_t n = store->ncols;
    if (n <= 0) return 0;
    const int64_t nonzeros = learned_rows_nonzeros(store);
    const int64_t needed = int64_t(LEARNED_ROWS_COLUMN_SPARE) * n + nonzeros;
    const int64_t capacity = store->col_begin[n];
    if (capacity < needed) {
        const int64_t cap = std::max(needed, 2 * capacity);
        if (resize_to(env, store->col_rows, cap) != 0 ||
            (store->keep_col_values && resize_to(env, store->col_vals, cap) != 0)) {
            drop_columns(store);
            return ERR_OUT_OF_MEMORY;
        }
    }
    int64_t *begin = store->col_begin.data();
    int32_t *count = store->col_count.data();
    for (int32_t j = 0; j < n; j++) count[j] = 0;
    for (int64_t e = 0; e < nonzeros; e++) count[store->ind[e]]++;
    begin[0] = 0;
    for (int32_t j = 0; j < n; j++) begin[j + 1] = begin[j] + count[j] + LEARNED_ROWS_COLUMN_SPARE;
    for (int32_t j = 0; j < n; j++) count[j] = 0;
    for (int32_t r = 0; r < store->row_count; r++)
        for (int64_t e = store->row_begin[r]; e < store->row_begin[r + 1]; e++) {
            const int32_t j = store->ind[e];
            const int64_t slot = begin[j] + count[j]++;
            store->col_rows[slot] = r;
            if (store->keep_col_values) store->col_vals[slot] = store->val[e];
        }
    store->columns_dropped = 0;
    charge(work, 3.0 * n + 3.0 * nonzeros + store->row_count);
    return 0;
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

void learned_rows_column_get(const LearnedRowStore *store, int32_t j, int32_t *count,
                             const int32_t **rows, const double **coefs) {
    int32_t n = 0;
    const int32_t *r = nullptr;
    const double *c = nullptr;
    if (store != nullptr && j >= 0 && j < store->ncols && store->columns_dropped == 0) {
        const int64_t first = store->col_begin[j];
        n = store->col_count[j];
        r = store->col_rows.data() + first;
        if (store->keep_col_values) c = store->col_vals.data() + first;
    }
    if (count != nullptr) *count = n;
    if (rows != nullptr) *rows = r;
    if (coefs != nullptr) *coefs = c;
}
