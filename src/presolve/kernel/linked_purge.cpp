// Purge of deleted entries from the linked form and compaction of its
// node storage.
#include "presolve/kernel/linked_purge.h"

#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Free nodes beyond which a model whose nodes are mostly free is compacted.
constexpr int64_t COMPACT_FREE_NODES = 100000;

// Unlinks the deleted nodes of column j's list; each goes to the front of
// *to (through its next-in-column pointer).  Returns the live nodes seen;
// *walked counts every node.
int64_t unlink_col(PresolveModel *pm, int32_t j, PresolveNode **to, int64_t *moved,
                   int64_t *walked) {
    int64_t live = 0;
    PresolveNode **link = &pm->col_head[j];
    while (*link != nullptr) {
        PresolveNode *e = *link;
        (*walked)++;
        if (e->column >= 0) {
            live++;
            link = &e->next_in_col;
            continue;
        }
        *link = e->next_in_col;
        e->next_in_col = *to;
        *to = e;
        (*moved)++;
    }
    return live;
}

// Unlinks the deleted nodes of row r's list (they sit in the free or the
// deferred list, or still in a column list, already).
void unlink_row(PresolveModel *pm, int32_t r, int64_t *walked) {
    PresolveNode **link = &pm->row_head[r];
    while (*link != nullptr) {
        PresolveNode *e = *link;
        (*walked)++;
        if (e->column >= 0) link = &e->next_in_row;
        else *link = e->next_in_row;
    }
}

// The linked lists rebuilt through the array form; 0 or 10001.
int rebuild_lists(Env *env, PresolveModel *pm) {
    KSM_TRY(presolve_linked_to_arrays(env, pm));
    return presolve_arrays_to_linked(pm, env);
}

}  // namespace

int64_t presolve_purge_deleted_nonzeros(PresolveModel *pm, int32_t full) {
    int64_t walked = 0, lists = 0, rows_walked = 0;
    double units = 0.0;
    if (full == 1) {
        // The deferred nodes are no longer linked from any column; once
        // every row list is walked below they are free.
        if (pm->nodes.deferred_head != nullptr) {
            PresolveNode *tail = pm->nodes.deferred_head;
            int64_t count = 1;
            while (tail->next_in_col != nullptr) {
                tail = tail->next_in_col;
                count++;
            }
            units += 5.0 * double(count);
            tail->next_in_col = pm->nodes.free_head;
            pm->nodes.free_head = pm->nodes.deferred_head;
            pm->nodes.free_count += pm->nodes.deferred_count;
        }
        pm->nodes.deferred_head = nullptr;
        pm->nodes.deferred_count = 0;
        int64_t live = 0, moved = 0;
        for (int32_t j = 0; j < pm->num_cols; j++)
            live += unlink_col(pm, j, &pm->nodes.free_head, &moved, &walked);
        pm->nodes.free_count += moved;
        for (int32_t r = 0; r < pm->num_rows; r++) unlink_row(pm, r, &walked);
        pm->num_nonzeros = live;
        lists = int64_t(pm->num_cols) + pm->num_rows;
        rows_walked = pm->num_rows;
    } else {
        int32_t ncols = 0, nrows = 0;
        int32_t *cols = nullptr, *rows = nullptr;
        presolve_pending_cols(pm->worklist, &ncols, &cols);
        int64_t moved = 0;
        for (int32_t k = 0; k < ncols; k++) unlink_col(pm, cols[k], &pm->nodes.deferred_head, &moved, &walked);
        pm->nodes.deferred_count += moved;
        pm->num_nonzeros -= moved;
        presolve_pending_rows(pm->worklist, &nrows, &rows);
        for (int32_t k = 0; k < nrows; k++) unlink_row(pm, rows[k], &walked);
        lists = int64_t(ncols) + nrows;
        rows_walked = nrows;
    }
    work_counter_charge(pm->work, units + 8.0 * double(walked) + 3.0 * double(lists));
    return rows_walked;
}

int presolve_compact_nodes(Env *env, PresolveModel *pm) {
    const int64_t live = pm->num_nonzeros, free = pm->nodes.free_count;
    int rc = 0;
    if (live > 0 && (2 * pm->nodes.reserve < live + free ||
                     (live < free && free > COMPACT_FREE_NODES && 2 * pm->nodes.compact_mark < free))) {
        pm->nodes.compact_mark = free;
        rc = rebuild_lists(env, pm);
    }
    // The array form was only the vehicle of the rebuild (also when the
    // rebuild failed and the old lists stay); a model whose matrix lives in
    // it keeps it.
    if (pm->arr.mode != 1) presolve_free_array_form(env, pm);
    return rc;
}
