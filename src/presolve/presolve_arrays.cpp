// The array form of the presolve working model's matrix and the rebuilds
// between it and the linked lists.
#include "presolve/presolve_arrays.h"

#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "presolve/presolve_load_internal.h"
#include "presolve/presolve_model.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Matrix entries at or below this magnitude are not loaded.
constexpr double LOAD_ZERO = 1e-13;
// Free nodes of a rebuilt block beyond its live nodes, at least.
constexpr int64_t REBUILD_SLACK_MIN = 10000;

// The eight arrays of both forms, built apart and installed together so
// that a failure leaves the record as it was.
struct ArrayForm {
    // Starts are 64-bit because they index entries, while lengths and indices stay 32-bit. Entries
    // of column j occupy col_start[j] up to col_start[j] + col_len[j], and rows work the same way.
    EnvArray<int64_t> row_start, col_start;
    EnvArray<int32_t> row_len, col_len, row_col, col_row;
    EnvArray<double> row_val, col_val;

    // Sizes the per-row and per-column arrays by the larger of capacity and current count, with
    // one extra start for the end mark. The cast to int64_t comes before the + 1 so that the sum
    // cannot overflow 32 bits.
    int reserve(Env *env, const PresolveModel *pm, int64_t nnz) {
        KSM_TRY(row_start.reserve(env, int64_t(std::max(pm->row_capacity, pm->num_rows)) + 1));
        KSM_TRY(col_start.reserve(env, int64_t(std::max(pm->col_capacity, pm->num_cols)) + 1));
        KSM_TRY(row_len.reserve(env, std::max(pm->row_capacity, pm->num_rows)));
        KSM_TRY(col_len.reserve(env, std::max(pm->col_capacity, pm->num_cols)));
        KSM_TRY(row_col.reserve(env, nnz));
        KSM_TRY(col_row.reserve(env, nnz));
        KSM_TRY(row_val.reserve(env, nnz));
        KSM_TRY(col_val.reserve(env, nnz));
        return 0;
    }

    // Has no step that can fail, so it runs only after the arrays are completely filled. It hands
    // ownership to pm and frees the previous arrays, so pointers taken earlier from pm->arr_* are
    // dead afterwards. Capacity becomes exactly nnz, leaving no spare entries.
    void install(Env *env, PresolveModel *pm, int64_t nnz) {
        env_free(env, pm->arr_row_start);
        env_free(env, pm->arr_row_len);
        env_free(env, pm->arr_row_col);
        env_free(env, pm->arr_row_val);
        env_free(env, pm->arr_col_start);
        env_free(env, pm->arr_col_len);
        env_free(env, pm->arr_col_row);
        env_free(env, pm->arr_col_val);
        pm->arr_row_start = row_start.release();
        pm->arr_row_len = row_len.release();
        pm->arr_row_col = row_col.release();
        pm->arr_row_val = row_val.release();
        pm->arr_col_start = col_start.release();
        pm->arr_col_len = col_len.release();
        pm->arr_col_row = col_row.release();
        pm->arr_col_val = col_val.release();
        pm->arr_capacity = nnz;
    }
};

// Fills the row-wise form from the column-wise one (columns in order, so
// each row lists its entries in column order).
void transpose(const PresolveModel *pm, ArrayForm *f) {
    // A counting sort: count the entries per row, turn the counts into starts, then place the
    // entries. The column form must be complete and the row arrays reserved beforehand.
    const int32_t n = pm->num_cols, m = pm->num_rows;
    for (int32_t i = 0; i < m; i++) f->row_len[i] = 0;
    for (int32_t j = 0; j < n; j++)
        for (int64_t p = f->col_start[j]; p < f->col_start[j] + f->col_len[j]; p++)
            f->row_len[f->col_row[p]]++;
    // Row lengths 2, 0, 3 give starts 0, 2, 2 and the end mark 5. Each length goes back to zero
    // because the next loop uses it as the fill position of its row.
    int64_t at = 0;
    for (int32_t i = 0; i < m; i++) {
        f->row_start[i] = at;
        at += f->row_len[i];
        f->row_len[i] = 0;
    }
    f->row_start[m] = at;
    for (int32_t j = 0; j < n; j++)
        for (int64_t p = f->col_start[j]; p < f->col_start[j] + f->col_len[j]; p++) {
            const int32_t r = f->col_row[p];
            // The slot is the row's start plus the entries already placed there: a row starting at
            // 2 fills slots 2, 3, 4. When the loop ends, row_len holds the full count again.
            const int64_t q = f->row_start[r] + f->row_len[r]++;
            f->row_col[q] = j;
            f->row_val[q] = f->col_val[p];
        }
}

}  // namespace

int presolve_arrays_from_model(Model *model, const ModelData *data, PresolveModel *pm,
                               double gt_sign, int64_t *row_count, int64_t *kept) {
    Env *env = model->env;
    const int32_t n = pm->num_cols, m = pm->num_rows;
    // This count sizes the entry arrays, so the dropping test of the fill loop below has to agree
    // with it.
    int64_t nnz = 0;
    for (int32_t j = 0; j < n; j++) {
        const int64_t beg = data->matrix.col_beg[j];
        for (int64_t p = beg; p < beg + data->matrix.col_len[j]; p++)
            if (std::fabs(data->matrix.coef[p]) > LOAD_ZERO) nnz++;
    }
    ArrayForm f;
    KSM_TRY(f.reserve(env, pm, nnz));
    PresolveEntryCensus census{};
    int64_t at = 0;
    for (int32_t j = 0; j < n; j++) {
        f.col_start[j] = at;
        const int64_t beg = data->matrix.col_beg[j];
        for (int64_t p = beg; p < beg + data->matrix.col_len[j]; p++) {
            const double stored = data->matrix.coef[p];
            if (std::fabs(stored) <= LOAD_ZERO) continue;
            const int32_t r = data->matrix.row_ind[p];
            // Only coefficients of '>' rows are multiplied: with gt_sign -1 a stored 2 is loaded
            // as -2. The right-hand side is not touched here.
            const double a = data->lin.sense[r] == '>' ? gt_sign * stored : stored;
            f.col_row[at] = r;
            f.col_val[at++] = a;
            // The census looks at the value after the sign change, so a stored 1 in a '>' row
            // counts as minus one when gt_sign is -1.
            if (a == 1.0) census.plus_one++;
            else if (a == -1.0) census.minus_one++;
            else census.other++;
        }
        f.col_len[j] = int32_t(at - f.col_start[j]);
        census.longest_col = std::max(census.longest_col, f.col_len[j]);
    }
    // presolve_arrays_to_linked reads this end mark as the total number of entries.
    f.col_start[n] = at;
    transpose(pm, &f);
    // Lengths are copied out before install, which gives the arrays of f away. They count loaded
    // entries only, without the dropped ones.
    for (int32_t i = 0; i < m; i++) row_count[i] = f.row_len[i];
    work_counter_charge(pm->work, 4.0 * double(data->num_nzs) + 3.0 * n + 2.0 * m);
    f.install(env, pm, nnz);
    *kept = nnz;
    presolve_set_structure_code(pm, census);
    return 0;
}

// Writes the live nodes of the column lists into fresh arrays and derives the row form by
// transpose, so the row lists are not read. The linked lists themselves stay unchanged.
int presolve_linked_to_arrays(Env *env, PresolveModel *pm) {
    const int32_t n = pm->num_cols;
    int64_t nnz = 0;
    for (int32_t j = 0; j < n; j++)
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col)
            if (e->column >= 0) nnz++;
    ArrayForm f;
    KSM_TRY(f.reserve(env, pm, nnz));
    int64_t at = 0;
    for (int32_t j = 0; j < n; j++) {
        f.col_start[j] = at;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            // A node with a negative column may still hang in a column list. It is passed over
            // here just as in the count above, which keeps the fill within nnz.
            if (e->column < 0) continue;
            f.col_row[at] = e->row;
            f.col_val[at++] = e->value;
        }
        f.col_len[j] = int32_t(at - f.col_start[j]);
    }
    f.col_start[n] = at;
    transpose(pm, &f);
    work_counter_charge(pm->work, 6.0 * double(nnz) + 2.0 * n + 2.0 * pm->num_rows);
    f.install(env, pm, nnz);
    return 0;
}

// Rebuilds both sets of lists from the column-wise arrays alone; the row-wise arrays are not
// consulted.
int presolve_arrays_to_linked(PresolveModel *pm, Env *env) {
    const int32_t n = pm->num_cols, m = pm->num_rows;
    const int64_t nnz = pm->arr_col_start != nullptr ? pm->arr_col_start[n] : 0;
    // The slack is a tenth of the entries but at least the minimum: 50,000 entries get 60,000
    // nodes, 300,000 get 330,000.
    const int64_t count = nnz + std::max(REBUILD_SLACK_MIN, nnz / 10);
    size_t bytes = 0;
    // Both failure exits come before anything is freed, so the old lists remain usable after an
    // out-of-memory return.
    if (!env_array_bytes<PresolveNode>(count, &bytes)) return ERR_OUT_OF_MEMORY;
    PresolveNode *nodes = static_cast<PresolveNode *>(env_malloc(env, bytes));
    if (nodes == nullptr) return ERR_OUT_OF_MEMORY;

    // The old storage goes; every list is rebuilt below.
    env_free(env, pm->node_pool);
    for (NodeBlock *b = pm->node_blocks; b != nullptr;) {
        // The link is read first because b itself is freed in this pass.
        NodeBlock *next = b->next;
        env_free(env, b->block);
        env_free(env, b);
        b = next;
    }
    pm->node_blocks = nullptr;
    pm->node_pool = nodes;
    pm->node_reserve = count;
    pm->deferred_head = nullptr;
    pm->deferred_count = 0;
    // The heads must be null before the pushes below, since the first node pushed onto a row takes
    // the old head as its successor.
    for (int32_t i = 0; i < m; i++) pm->row_head[i] = nullptr;

    // Columns in reverse order pushed at the front of the row lists leave
    // each row list in column order; each column list is in row order.
    int64_t at = nnz;
    for (int32_t j = n - 1; j >= 0; j--) {
        PresolveNode *next_in_col = nullptr;
        const int64_t beg = pm->arr_col_start[j];
        for (int64_t p = beg + pm->arr_col_len[j] - 1; p >= beg; p--) {
            // Nodes are handed out from the back, so the nodes of a column lie next to each other
            // in array order. With 5 entries and 2 in the last column, that column gets nodes 4
            // and 3, linked 3 then 4.
            PresolveNode *e = &nodes[--at];
            e->value = pm->arr_col_val[p];
            e->row = pm->arr_col_row[p];
            e->column = j;
            e->next_in_col = next_in_col;
            next_in_col = e;
        }
        pm->col_head[j] = next_in_col;
        // A negative length is kept, so the state it records survives the rebuild.
        if (pm->col_len[j] >= 0) pm->col_len[j] = pm->arr_col_len[j];
    }
    for (int32_t j = n - 1; j >= 0; j--)
        for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            e->next_in_row = pm->row_head[e->row];
            pm->row_head[e->row] = e;
        }
    // Rows: the lists are built column by column from the last column, so
    // the front of each row list is its smallest column.
    for (int64_t k = nnz; k < count; k++) {
        // Spare nodes are chained through next_in_col, and column -1 makes them fail the live test
        // used in presolve_linked_to_arrays.
        nodes[k].column = -1;
        nodes[k].row = -1;
        nodes[k].next_in_row = nullptr;
        nodes[k].next_in_col = k + 1 < count ? &nodes[k + 1] : nullptr;
    }
    pm->free_head = nnz < count ? &nodes[nnz] : nullptr;
    pm->free_count = count - nnz;
    pm->num_nonzeros = nnz;
    work_counter_charge(pm->work, 4.0 * double(nnz) + 3.0 * n + 2.0 * m);
    return 0;
}
