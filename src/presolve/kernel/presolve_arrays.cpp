// The switches of the presolve working model's matrix between its linked
// and its array form, and the write-back of array values into the lists.
#include "presolve/kernel/presolve_arrays.h"

#include <algorithm>
#include <cmath>

#include "presolve/kernel/presolve_model.h"
#include "presolve/load/presolved_model_build.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The per-row and per-column arrays of the array form cover every slot
// that the row and column arrays have room for, so that rows and columns
// appended later (presolve_reserve_rows / _cols) fit without a rebuild.
int64_t row_slots(const PresolveModel *pm) { return std::max(pm->row_capacity, pm->num_rows); }
int64_t col_slots(const PresolveModel *pm) { return std::max(pm->col_capacity, pm->num_cols); }

// The entry arrays of the array form, replaced together: a failure leaves
// the old ones in place.
struct EntryArrays {
    EnvArray<int32_t> row_col, col_row;
    EnvArray<double> row_val, col_val;

    int reserve(Env *env, int64_t count) {
        KSM_TRY(row_col.reserve(env, count));
        KSM_TRY(col_row.reserve(env, count));
        KSM_TRY(row_val.reserve(env, count));
        KSM_TRY(col_val.reserve(env, count));
        return 0;
    }
    void install(Env *env, PresolveModel *pm) {
        env_free(env, pm->arr.row_col);
        env_free(env, pm->arr.row_val);
        env_free(env, pm->arr.col_row);
        env_free(env, pm->arr.col_val);
        pm->arr.row_col = row_col.release();
        pm->arr.row_val = row_val.release();
        pm->arr.col_row = col_row.release();
        pm->arr.col_val = col_val.release();
    }
};

// Sizes the start and length arrays for every row and column slot; a
// failed resize leaves that array as it was (content kept).
int size_line_arrays(Env *env, PresolveModel *pm) {
    KSM_TRY(env_array_resize(env, pm->arr.row_start, row_slots(pm) + 1));
    KSM_TRY(env_array_resize(env, pm->arr.col_start, col_slots(pm) + 1));
    KSM_TRY(env_array_resize(env, pm->arr.row_len, std::max<int64_t>(row_slots(pm), 1)));
    KSM_TRY(env_array_resize(env, pm->arr.col_len, std::max<int64_t>(col_slots(pm), 1)));
    return 0;
}

}  // namespace

void presolve_free_array_form(Env *env, PresolveModel *pm) {
    env_free_clear(env, pm->arr.row_start);
    env_free_clear(env, pm->arr.row_len);
    env_free_clear(env, pm->arr.row_col);
    env_free_clear(env, pm->arr.row_val);
    env_free_clear(env, pm->arr.col_start);
    env_free_clear(env, pm->arr.col_len);
    env_free_clear(env, pm->arr.col_row);
    env_free_clear(env, pm->arr.col_val);
    pm->arr.capacity = 0;
}

int presolve_linked_to_arrays(Env *env, PresolveModel *pm) {
    const int32_t n = pm->num_cols, m = pm->num_rows;
    int64_t count = 0;
    for (int32_t j = 0; j < n; j++) count += std::max(pm->col_len[j], 0);
    work_counter_charge(pm->work, 2.0 * n);

    // Everything that can fail comes before the first entry is written.
    KSM_TRY(size_line_arrays(env, pm));
    const bool reuse = pm->arr.capacity >= count && pm->arr.row_col != nullptr &&
                       pm->arr.row_val != nullptr && pm->arr.col_row != nullptr &&
                       pm->arr.col_val != nullptr;
    if (!reuse) {
        EntryArrays fresh;
        KSM_TRY(fresh.reserve(env, std::max<int64_t>(count, 1)));
        fresh.install(env, pm);
    }
    pm->arr.capacity = count;

    int64_t at = 0;
    double units = 0.0;
    for (int32_t i = 0; i < m; i++) {
        pm->arr.row_start[i] = at;
        for (const PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0) continue;
            if (at == count) return ERR_INVALID_ARGUMENT;
            pm->arr.row_col[at] = e->column;
            pm->arr.row_val[at++] = e->value;
        }
        pm->arr.row_len[i] = int32_t(at - pm->arr.row_start[i]);
        units += 3.0 * double(pm->arr.row_len[i]) + 4.0;
    }
    pm->arr.row_start[m] = at;
    if (at != count) return ERR_INVALID_ARGUMENT;

    at = 0;
    for (int32_t j = 0; j < n; j++) {
        pm->arr.col_start[j] = at;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            if (at == count) return ERR_INVALID_ARGUMENT;
            pm->arr.col_row[at] = e->row;
            pm->arr.col_val[at++] = e->value;
        }
        pm->arr.col_len[j] = int32_t(at - pm->arr.col_start[j]);
        units += 3.0 * double(pm->arr.col_len[j]) + 4.0;
    }
    // The closing starts: columns and rows appended later start there.
    pm->arr.col_start[n] = at;
    work_counter_charge(pm->work, units);
    return at == count ? 0 : ERR_INVALID_ARGUMENT;
}

int presolve_arrays_to_linked(PresolveModel *pm, Env *env) {
    const int32_t n = pm->num_cols, m = pm->num_rows;
    if (n > 0 && (pm->arr.col_start == nullptr || pm->arr.col_len == nullptr))
        return ERR_INVALID_ARGUMENT;

    // Each row's range of node slots from the live counts: row i takes
    // start[i] .. start[i + 1] - 1, next[i] is its next free slot.
    EnvArray<int64_t> starts, cursors;
    KSM_TRY(starts.reserve_zeroed(env, int64_t(m) + 2));
    KSM_TRY(cursors.reserve(env, int64_t(m) + 1));
    int64_t *start = starts.data();
    int64_t *next = cursors.data();
    for (int32_t i = 0; i < m; i++) start[i + 1] = start[i] + std::max(pm->row_len[i], 0);
    for (int32_t i = 0; i < m; i++) next[i] = start[i];
    const int64_t live = start[m];
    work_counter_charge(pm->work, 3.0 * m);

    // Node storage: the first block when it holds every live entry and no
    // block was added to it; otherwise one new block of the live entries
    // plus the free count, the old storage released once it is in place.
    if (pm->nodes.blocks != nullptr || pm->nodes.pool == nullptr || pm->nodes.reserve < live) {
        const int64_t capacity = std::max<int64_t>(live + pm->nodes.free_count, 1);
        size_t bytes = 0;
        if (!env_array_bytes<PresolveNode>(capacity, &bytes)) return ERR_OUT_OF_MEMORY;
        PresolveNode *block = static_cast<PresolveNode *>(env_malloc(env, bytes));
        if (block == nullptr) return ERR_OUT_OF_MEMORY;
        presolve_free_node_blocks(env, pm);
        env_free(env, pm->nodes.pool);
        pm->nodes.pool = block;
        pm->nodes.reserve = capacity;
    }
    PresolveNode *nodes = pm->nodes.pool;
    const int64_t capacity = pm->nodes.reserve;
    pm->nodes.free_head = nullptr;
    pm->nodes.free_count = 0;
    pm->nodes.deferred_head = nullptr;
    pm->nodes.deferred_count = 0;
    pm->num_nonzeros = 0;
    for (int32_t i = 0; i < m; i++) pm->row_head[i] = nullptr;

    // Columns in index order, so that each row's slots fill in increasing
    // column order; a column list follows its array.
    bool counts_match = true;
    double units = 0.0;
    for (int32_t j = 0; j < n; j++) {
        pm->col_head[j] = nullptr;
        units += 4.0;
        if (pm->col_len[j] < 0) continue;
        PresolveNode *tail = nullptr;
        int32_t placed = 0;
        const int64_t beg = pm->arr.col_start[j], end = beg + pm->arr.col_len[j];
        units += 7.0 * double(end - beg);
        for (int64_t p = beg; p < end; p++) {
            const int32_t r = pm->arr.col_row[p];
            if (r < 0 || r >= m || pm->row_len[r] < 0) continue;
            if (next[r] == start[r + 1]) return ERR_INVALID_ARGUMENT;
            PresolveNode *e = &nodes[next[r]++];
            e->value = pm->arr.col_val[p];
            e->row = r;
            e->column = j;
            e->next_in_row = nullptr;
            e->next_in_col = nullptr;
            if (tail == nullptr) pm->col_head[j] = e;
            else tail->next_in_col = e;
            tail = e;
            placed++;
        }
        if (placed != pm->col_len[j]) counts_match = false;
    }

    // Rows: consecutive slots.
    for (int32_t i = 0; i < m; i++) {
        if (next[i] != start[i + 1]) counts_match = false;
        const int64_t beg = start[i], end = next[i];
        pm->row_head[i] = beg < end ? &nodes[beg] : nullptr;
        for (int64_t k = beg; k + 1 < end; k++) nodes[k].next_in_row = &nodes[k + 1];
        units += 4.0 * double(end - beg) + 6.0;
    }
    if (!counts_match) return ERR_INVALID_ARGUMENT;

    // The slots behind the live entries are the free list, in slot order.
    for (int64_t k = live; k < capacity; k++) {
        nodes[k].value = 0.0;
        nodes[k].row = -1;
        nodes[k].column = -1;
        nodes[k].next_in_row = nullptr;
        nodes[k].next_in_col = k + 1 < capacity ? &nodes[k + 1] : nullptr;
    }
    pm->nodes.free_head = live < capacity ? &nodes[live] : nullptr;
    pm->nodes.free_count = capacity - live;
    pm->num_nonzeros = live;
    work_counter_charge(pm->work, units + double(capacity - live));
    return 0;
}

int presolve_sync_linked_values(PresolveModel *pm, Env *env) {
    const int32_t n = pm->num_cols, m = pm->num_rows;
    EnvArray<double> scatter;
    KSM_TRY(scatter.reserve_zeroed(env, std::max<int64_t>(m, 1)));
    double *value = scatter.data();
    double units = 0.0;
    for (int32_t j = 0; j < n; j++) {
        units += 4.0;
        if (pm->col_len[j] < 0) continue;
        const int64_t beg = pm->arr.col_start[j], end = beg + pm->arr.col_len[j];
        for (int64_t p = beg; p < end; p++) {
            const int32_t r = pm->arr.col_row[p];
            if (r >= 0 && r < m) value[r] = pm->arr.col_val[p];
        }
        units += 4.0 * double(end - beg);
        for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            const double a = value[e->row];
            if (std::fabs(a) < 1e-16) e->column = -1;
            else if (std::fabs(a - e->value) > 1e-10) e->value = a;
            units += 5.0;
        }
        for (int64_t p = beg; p < end; p++) {
            const int32_t r = pm->arr.col_row[p];
            if (r >= 0 && r < m) value[r] = 0.0;
        }
        units += 3.0 * double(end - beg);
    }
    work_counter_charge(pm->work, units);
    return 0;
}
