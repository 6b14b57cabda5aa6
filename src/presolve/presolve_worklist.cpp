// The change tracker's record, its growth and its release.
#include "presolve/presolve_worklist.h"

#include "presolve/presolve_model.h"
#include "runtime/env_array.h"

namespace {

// Grows one mark array and its pending list to hold count + n entries,
// zeroing the new marks.  A pending list holds every index at most once,
// so it never needs more room than the marks.
int grow_marks(Env *env, uint8_t *&marks, int32_t *&pending, int32_t &count, int32_t &capacity,
               int32_t n) {
    if (n <= 0) return 0;
    const int64_t need = static_cast<int64_t>(count) + n;
    if (need > INT32_MAX) return ERR_OUT_OF_MEMORY;
    if (need > capacity) {
        int64_t grown = 2 * static_cast<int64_t>(capacity);
        if (grown < need) grown = need;
        if (grown > INT32_MAX) grown = INT32_MAX;
        KSM_TRY(env_array_resize(env, pending, grown));
        KSM_TRY(env_array_resize(env, marks, grown));
        capacity = static_cast<int32_t>(grown);
    }
    for (int64_t i = count; i < need; i++) marks[i] = 0;
    count = static_cast<int32_t>(need);
    return 0;
}

}  // namespace

int presolve_worklist_create(Env *env, PresolveModel *pm) {
    PresolveWorklist *wl =
        static_cast<PresolveWorklist *>(env_calloc(env, 1, sizeof(PresolveWorklist)));
    if (wl == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    KSM_TRY_GOTO(grow_marks(env, wl->row_changed, wl->pending_rows, wl->num_rows, wl->row_capacity, pm->num_rows));
    KSM_TRY_GOTO(grow_marks(env, wl->col_changed, wl->pending_cols, wl->num_cols, wl->col_capacity, pm->num_cols));
    pm->worklist = wl;
    return 0;

cleanup:
    presolve_worklist_free(&wl, env);
    return rc;
}

void presolve_worklist_free(PresolveWorklist **handle, Env *env) {
    if (handle == nullptr || *handle == nullptr) return;
    PresolveWorklist *wl = *handle;
    env_free(env, wl->row_changed);
    env_free(env, wl->col_changed);
    env_free(env, wl->pending_rows);
    env_free(env, wl->pending_cols);
    env_free(env, wl);
    *handle = nullptr;
}

int presolve_worklist_add_rows(PresolveWorklist *wl, Env *env, int32_t n) {
    return grow_marks(env, wl->row_changed, wl->pending_rows, wl->num_rows, wl->row_capacity, n);
}

int presolve_worklist_add_cols(PresolveWorklist *wl, Env *env, int32_t n) {
    return grow_marks(env, wl->col_changed, wl->pending_cols, wl->num_cols, wl->col_capacity, n);
}

void presolve_mark_col(PresolveWorklist *wl, int32_t column) {
    if (wl->col_changed[column] != 0) return;
    wl->col_changed[column] = 1;
    wl->pending_cols[wl->num_pending_cols++] = column;
}

void presolve_mark_row(PresolveWorklist *wl, int32_t row) {
    if (wl->row_changed[row] != 0) return;
    wl->row_changed[row] = 1;
    wl->pending_rows[wl->num_pending_rows++] = row;
}

void presolve_mark_row_cols(PresolveWorklist *wl, const PresolveModel *pm, int32_t row) {
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) presolve_mark_col(wl, e->column);
}

void presolve_mark_col_rows(PresolveWorklist *wl, const PresolveModel *pm, int32_t column) {
    for (const PresolveNode *e = pm->col_head[column]; e != nullptr; e = e->next_in_col)
        if (e->column >= 0) presolve_mark_row(wl, e->row);
}

void presolve_pending_cols(PresolveWorklist *wl, int32_t *count, int32_t **list) {
    *count = wl->num_pending_cols;
    *list = wl->pending_cols;
}

void presolve_pending_rows(PresolveWorklist *wl, int32_t *count, int32_t **list) {
    *count = wl->num_pending_rows;
    *list = wl->pending_rows;
}

void presolve_take_pending_rows(PresolveWorklist *wl, const PresolveModel *pm, int32_t *count,
                                int32_t **list) {
    // Removed rows leave the list (their marks stay, so that they are not
    // queued again).
    int32_t kept = 0;
    for (int32_t k = 0; k < wl->num_pending_rows; k++) {
        const int32_t r = wl->pending_rows[k];
        if (pm->row_len[r] >= 0) wl->pending_rows[kept++] = r;
    }
    wl->num_pending_rows = kept;
    if (5 * int64_t(wl->num_pending_cols) < pm->num_cols &&
        4 * int64_t(wl->num_pending_rows) < pm->num_rows) {
        for (int32_t k = 0; k < wl->num_pending_cols; k++) {
            const int32_t j = wl->pending_cols[k];
            for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col)
                if (e->column >= 0 && pm->row_len[e->row] >= 0) presolve_mark_row(wl, e->row);
        }
    }
    presolve_pending_rows(wl, count, list);
}

void presolve_reset_pending(PresolveWorklist *wl, const PresolveModel *pm) {
    (void)pm;
    for (int32_t k = 0; k < wl->num_pending_rows; k++) wl->row_changed[wl->pending_rows[k]] = 0;
    for (int32_t k = 0; k < wl->num_pending_cols; k++) wl->col_changed[wl->pending_cols[k]] = 0;
    wl->num_pending_rows = 0;
    wl->num_pending_cols = 0;
}
